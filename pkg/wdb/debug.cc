// The debug section ("Xilinx DBG"): its fixed header, the sizes of its
// regions, the value classes, and the record tables of the design hierarchy.
//
// Header (positions from the start of the section, little-endian):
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
#include "strconv/strconv.h"
#include "wdb/internal.h"

namespace wdb {

namespace {

constexpr std::string_view kDbgMagic = "Xilinx ISim DBG 006";
constexpr uint64_t kInstanceLen = 56;

uint64_t roundDown8(uint64_t n) { return n & ~uint64_t(7); }

}  // namespace

Error dbgSection::region(int from, int to, Bytes* out) const {
  const uint64_t a = base + Debug.Offsets[from], b = base + Debug.Offsets[to];
  if (b < a || b > d.size()) return Errorf("DBG region {}..{} spans {:#x}..{:#x}", from, to, a, b);
  *out = d.subspan(a, b - a);
  return Error();
}

Error dbgSection::checkCounts() const {
  for (int k = 4; k <= 17; ++k) {
    Bytes r;
    if (Error err = region(k, k == 17 ? 2 : k + 1, &r)) return err;
    const uint64_t w = Debug.Words[k - 4];
    if (k >= 9 && k <= 11) {
      // Name pools end in zero padding of no fixed length; the header word
      // counts the names' bytes and one terminator.
      size_t n = r.size();
      while (n > 0 && r[n - 1] == 0) --n;
      if (r.empty()) continue;
      if (w != n + 1) {
        return Errorf("DBG header word {} is {} for a {} byte name pool in region {}", k - 4, w, n + 1, k);
      }
      continue;
    }
    uint64_t want = 0;
    switch (k) {
      case 4: want = 24 * w; break;
      case 13:
      case 14: want = 8 * w; break;
      case 15: want = roundDown8(4 * w + 7); break;
      case 17: want = roundDown8(12 * w + 7); break;
      default: want = 0; break;
    }
    if (r.size() != want) {
      return Errorf("DBG header word {} is {}, which does not fit the {} bytes of region {}", k - 4, w,
                    r.size(), k);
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
  const Bytes sec = d.subspan(dbg.Offset, dbg.Length);
  if (cstring(sec) != kDbgMagic) return Errorf("no {} magic at {:#x}", strconv::Quote(kDbgMagic), dbg.Offset);

  dbgSection s{d, dbg.Offset, {}};
  Debug& h = s.Debug;
  cursor c{sec, 20, {}};
  h.Timestamp = c.u32();
  h.Precision = c.i32();
  // Judged before the rest of the header is read, so a wild precision is
  // named even in a header cut short.
  if (!c.err && (h.Precision < -15 || h.Precision > 0)) {
    return Errorf("DBG time precision is 10^{} s, want -15 to 0", h.Precision);
  }
  for (uint32_t& o : h.Offsets) o = c.u32();
  for (uint32_t& n : h.Counts) n = c.u32();
  for (uint32_t& w : h.Words) w = c.u32();
  if (c.err) return Wrapf(c.err, "DBG header");

  h.End = dbg.Offset + h.Offsets[2];
  const uint64_t secEnd = dbg.Offset + dbg.Length;
  if (secEnd < h.End || secEnd - h.End != kInstanceLen * h.Counts[2]) {
    return Errorf(
        "DBG section ends at {:#x} and the directory entry at {:#x}, which does not fit {} instance records",
        h.End, secEnd, h.Counts[2]);
  }
  if (Error err = s.checkCounts()) return err;

  // checkCounts has sized region 17 to hold Words[13] classes, so the
  // reservation is bounded by the file.
  Bytes cls;
  if (Error err = s.region(17, 2, &cls)) return err;
  h.Classes.reserve(h.Words[13]);
  for (uint64_t i = 0; i < h.Words[13]; ++i) {
    const uint8_t* p = cls.data() + 12 * i;
    h.Classes.push_back({le32(p), le32(p + 4), le32(p + 8)});
  }
  f->Debug = h;

  // The record tables need the value classes, which are now in place.
  return readHierarchy(f, s);
}

std::string File::TimeUnit() const {
  int64_t scale = 1;
  int64_t e = Debug.Precision;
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
