// The debug section ("Xilinx DBG"): its fixed header, the sizes of its
// regions, the value classes, and the record tables of the design hierarchy.
//
// Header of DBG 006, the version this reader was built around (positions
// from the start of the section, little-endian; every version's positions,
// record sizes and region rules are its row in format.cc, keyed by the
// magic):
//
//   0    20  "Xilinx ISim DBG 006", zero-terminated
//   20    4  timestamp
//   24    4  time precision, a signed power of ten in seconds
//   28   72  18 region offsets
//   100  16  4 record counts: scopes, units, instance records, declarations
//   116  68  17 header words; word w sizes region w + 4
//   184      the regions, where the offsets say
//
// Offsets[2] is not the start of a region: it ends region 17 and starts the
// 56-byte instance records, which run exactly to the end of the section.
// Older versions may put the instance records elsewhere among the regions
// (placeByOffsets).
#include "strconv/strconv.h"
#include "wdb/records/records.h"

namespace wdb {

namespace {

uint64_t roundDown8(uint64_t n) { return n & ~uint64_t(7); }

}  // namespace

Error dbgSection::region(int from, int to, Bytes* out) const {
  const uint64_t a = base + Debug.Offsets[from];
  const uint64_t b = base + (to == kSectionEnd ? length : Debug.Offsets[to]);
  if (b < a || b > d.size()) {
    if (to == kSectionEnd) return Errorf("DBG region {}..end spans {:#x}..{:#x}", from, a, b);
    return Errorf("DBG region {}..{} spans {:#x}..{:#x}", from, to, a, b);
  }
  *out = d.subspan(a, b - a);
  return Error();
}

// The regions lie in their order, and the instance records go where
// Offsets[2] says among them: after region 17 in most files, between the
// units and the declarations in some of DBG 004 (Offsets[1] < Offsets[2] <
// Offsets[3], and the records fill exactly the gap). Regions that start at
// the same offset as the instance records are empty when they come first,
// so ties go by size: a table of records follows the empty regions it ties
// with (hardware captures: Offsets[2] = [15] = [16] = [17], no classes),
// and a table of none precedes them, so that a section without objects
// whose Offsets[2] = Offsets[3] still ends its units there, not its
// declarations. The records never precede the scopes, which follow the
// header in every file.
void dbgSection::placeByOffsets() {
  const DbgRegions& r = format->regions;
  const auto& order = r.order;
  const uint32_t at = Debug.Offsets[static_cast<size_t>(r.instances)];
  const bool none = Debug.Counts[2] == 0;
  size_t j = 1;
  for (; j < order.size(); ++j) {
    const uint32_t o = Debug.Offsets[static_cast<size_t>(order[j])];
    if (o > at || (o == at && none)) break;
  }
  for (size_t i = 0; i + 1 < order.size(); ++i) next[static_cast<size_t>(order[i])] = order[i + 1];
  next[static_cast<size_t>(order.back())] = kSectionEnd;
  next[static_cast<size_t>(order[j - 1])] = static_cast<int8_t>(r.instances);
  next[static_cast<size_t>(r.instances)] = j < order.size() ? order[j] : int8_t{kSectionEnd};
}

Error dbgSection::checkCounts() const {
  const auto& sized = format->regions.sized;
  for (size_t i = 0; i < sized.size(); ++i) {
    // Header word i sizes region i + 4.
    const int k = static_cast<int>(i) + 4;
    const RegionSize& rule = sized[i];
    Bytes r;
    if (Error err = span(k, &r)) return err;
    const uint64_t w = Debug.Words[i];
    const uint64_t unit = static_cast<uint64_t>(rule.unit);
    uint64_t want = 0;
    switch (rule.rule) {
      case SizeRule::Pool: {
        // Name pools end in zero padding of no fixed length; the header word
        // counts the names' bytes and one terminator.
        size_t n = r.size();
        while (n > 0 && r[n - 1] == 0) --n;
        if (r.empty()) continue;
        if (w != n + 1) {
          return Errorf("DBG header word {} is {} for a {} byte name pool in region {}", i, w, n + 1, k);
        }
        continue;
      }
      case SizeRule::Exact: want = unit * w; break;
      case SizeRule::Padded:
        // Padding keeps the next region 8-aligned; a region that ends the
        // section has none (a DBG 004 section ends 12 bytes after its one
        // value class, at 0x14b4, when its instance records come earlier).
        want = next[static_cast<size_t>(k)] == kSectionEnd ? unit * w : roundDown8(unit * w + 7);
        break;
    }
    if (r.size() != want) {
      return Errorf("DBG header word {} is {}, which does not fit the {} bytes of region {}", i, w, r.size(), k);
    }
  }
  return Error();
}

Error poolString(Bytes pool, int32_t off, std::string* out) {
  if (off < 0 || static_cast<uint64_t>(off) >= pool.size()) {
    return Errorf("string offset {} outside a {} byte pool", off, pool.size());
  }
  *out = cstring(pool.subspan(static_cast<size_t>(off)));
  return Error();
}

Error readDebug(File* f, Bytes d, const DirEntry& dbg) {
  Model& m = FileAccess::model(*f);
  const Bytes sec = d.subspan(dbg.Offset, dbg.Length);
  const DbgFormat* format = dbgFormat(cstring(sec));
  // A magic of no known version, or of one the reading does not take, is
  // refused naming the newest one's.
  if (!format || !(format->usual || m.Format.General)) {
    // A section that names a debug version of its own is one this reading
    // does not read; anything else in its place is damage.
    const std::string_view newest = dbgFormats().front().magic;
    const bool versioned = cstring(sec).starts_with(newest.substr(0, newest.rfind(' ') + 1));
    return Errorf(versioned ? ErrorKind::Unsupported : ErrorKind::Damaged, "no {} magic at {:#x}",
                  strconv::Quote(dbgFormats().front().magic), dbg.Offset);
  }
  m.Format.Version = format->version;

  dbgSection s{d, dbg.Offset, {}, format};
  s.length = dbg.Length;
  Debug& h = s.Debug;
  const DbgHeaderLayout& l = format->header;
  cursor c{sec, 0, {}};
  h.Timestamp = get<uint32_t>(c, l.timestamp);
  h.Precision = get<int32_t>(c, l.precision);
  // Judged before the rest of the header is read, so a wild precision is
  // named even in a header cut short.
  if (!c.err && (h.Precision < -15 || h.Precision > 0)) {
    return Errorf("DBG time precision is 10^{} s, want -15 to 0", h.Precision);
  }
  c.p = l.offsets.pos;
  for (uint32_t& o : h.Offsets) o = c.u32();
  c.p = l.counts.pos;
  for (uint32_t& n : h.Counts) n = c.u32();
  c.p = l.words.pos;
  for (uint32_t& w : h.Words) w = c.u32();
  if (c.err) return Wrapf(c.err, "DBG header");

  // The usual reading keeps the instance records at the end of the
  // section; the general one finds their place.
  if (m.Format.General) s.placeByOffsets();
  const DbgRegions& rg = format->regions;
  const uint64_t instanceLen = static_cast<uint64_t>(format->instance.size);
  h.End = dbg.Offset + h.Offsets[rg.instances];
  const int after = s.next[static_cast<size_t>(rg.instances)];
  if (after == kSectionEnd) {
    const uint64_t secEnd = dbg.Offset + dbg.Length;
    if (secEnd < h.End || secEnd - h.End != instanceLen * h.Counts[2]) {
      return Errorf(
          "DBG section ends at {:#x} and the directory entry at {:#x}, which does not fit {} instance records",
          h.End, secEnd, h.Counts[2]);
    }
  } else {
    const uint64_t stop = dbg.Offset + h.Offsets[static_cast<size_t>(after)];
    if (stop < h.End || stop - h.End != instanceLen * h.Counts[2]) {
      return Errorf("DBG instance records at {:#x} run to region {} at {:#x}, which does not fit {} instance records",
                    h.End, after, stop, h.Counts[2]);
    }
  }
  if (Error err = s.checkCounts()) return err;

  // checkCounts has sized the classes' region by its header word to hold
  // that many classes, so the reservation is bounded by the file.
  Bytes cls;
  if (Error err = s.span(rg.classes, &cls)) return err;
  const ClassRecord& cr = format->valueClass;
  const uint32_t nclasses = h.Words[static_cast<size_t>(rg.classes - 4)];
  const uint64_t classLen = static_cast<uint64_t>(cr.size);
  h.Classes.reserve(nclasses);
  for (uint64_t i = 0; i < nclasses; ++i) {
    cursor r{cls.subspan(classLen * i, classLen), 0, {}};
    h.Classes.push_back({get<uint32_t>(r, cr.words[0]), get<uint32_t>(r, cr.words[1]), get<uint32_t>(r, cr.words[2])});
  }
  m.Raw.Debug = h;

  // The record tables need the value classes, which are now in place.
  return readHierarchy(f, s);
}

std::string File::TimeUnit() const {
  int64_t scale = 1;
  int64_t e = m_.Raw.Debug.Precision;
  while (e % 3 != 0) {
    scale *= 10;
    --e;
  }
  std::string_view name;
  switch (e) {
    case 0: name = "s"; break;
    case -3: name = "ms"; break;
    case -6: name = "us"; break;
    case -9: name = "ns"; break;
    case -12: name = "ps"; break;
    case -15: name = "fs"; break;
    default: name = "?"; break;  // only a File not made by Read
  }
  if (scale == 1) return std::string(name);
  return fmt::format("{}{}", scale, name);
}

}  // namespace wdb
