// The container: the fixed header, its trailer, the arena table, the logged
// ranges and the section directory.
//
// The usual layout (all little-endian, offsets from the start of the file;
// the numbers are those of its row in format.cc, which this file reads):
//
//   0     24  magic "Xilinx WAVE DATABASE 01", zero-terminated
//   24    24  producer "Xilinx Simulator", zero-terminated
//   56     4  timestamp
//   72    24  three directory pointers; pointer 0 also ends the trailer
//   200  8*n  arena table, one file offset per 2048 handle addresses
//   P0-72 72  trailer: end time, slot count, handle space, logged ranges,
//             page size
//   P0    48  directory entry 0 (name, count, offset, length)
//
// The logged ranges lie where the trailer's marker says, 16 bytes each.
//
// The general rules (the layout's columns in format.cc) hold for every
// container the simulator writes: the count of directory entries is the
// 32-bit word at 192, the trailer is the section of the "WDB.Event" entry and
// names where the arena table starts (anywhere from 200 up to the trailer,
// unaligned in the second layout), and the producer name may be empty.
#include <algorithm>
#include <cstring>

#include "strconv/strconv.h"
#include "wdb/records/records.h"

namespace wdb {

std::string cstring(Bytes b) {
  if (b.empty()) return {};  // an empty view may have no data pointer to search
  const void* z = std::memchr(b.data(), 0, b.size());
  size_t n = z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - b.data()) : b.size();
  return std::string(reinterpret_cast<const char*>(b.data()), n);
}

const DirEntry* Header::Dir(std::string_view name) const {
  for (const DirEntry& e : Dirs) {
    if (e.Name == name) return &e;
  }
  return nullptr;
}

namespace {

// readDirs reads the directory: the entry count where the layout keeps one,
// then one entry per pointer, each of which must lie inside the file.
Error readDirs(Bytes d, const ContainerLayout& l, cursor& c, std::vector<DirEntry>* out) {
  int64_t n = l.minDirs;
  if (l.dirCount.present()) {
    const uint32_t count = get<uint32_t>(c, l.dirCount);
    if (count < l.minDirs || count > l.maxDirs)
      return Errorf("header says {} directory entries, want {} to {}", count, l.minDirs, l.maxDirs);
    n = count;
  }
  const DirEntryLayout& el = l.dirEntry;
  const uint64_t len = d.size(), entryLen = static_cast<uint64_t>(el.size);
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t ptr = get<uint64_t>(c, l.dirPointer.nth(i));
    if (!fits(ptr, entryLen, len)) {
      return Errorf(ErrorKind::CutShort, "directory pointer {} at {:#x} points past the file", i, ptr);
    }
    cursor e{d.subspan(ptr, entryLen), 0, {}};
    out->push_back(DirEntry{cstring(e.b.first(static_cast<size_t>(el.nameWidth))), get<uint64_t>(e, el.count),
                            get<uint64_t>(e, el.offset), get<uint64_t>(e, el.length)});
  }
  return Error();
}

// tablePlace is where the trailer and the arena table lie.
struct tablePlace {
  uint64_t trailer = 0, table = 0, slots = 0;
};

// The usual layout: the trailer lies right in front of the entry pointer 0
// names, and the table runs from its fixed place up to the trailer.
Error tableBeforeEntry0(Bytes d, const ContainerLayout& l, cursor& c, tablePlace* out) {
  const uint64_t table = static_cast<uint64_t>(l.arenaSlot.pos), slot = l.arenaSlot.width;
  const uint64_t trailerLen = static_cast<uint64_t>(l.trailer.size);
  const uint64_t p0 = get<uint64_t>(c, l.dirPointer);
  const uint64_t t = p0 - trailerLen;
  if (p0 < table + trailerLen || (t - table) % slot != 0 || p0 > d.size()) {
    return Errorf("header trailer at {:#x} does not follow the arena table at {:#x}", t, table);
  }
  *out = {t, table, (t - table) / slot};
  return Error();
}

// The general rules: the trailer is the section of its directory entry, 72
// bytes inside the file, and names where the table starts and how many slots
// it has; the table must end exactly at the trailer and start no earlier than
// slot 0 of the usual layout. Nothing needs to be aligned.
Error tableFromTrailer(Bytes d, const ContainerLayout& l, const Header& h, tablePlace* out) {
  const uint64_t trailerLen = static_cast<uint64_t>(l.trailer.size), slot = l.arenaSlot.width;
  const DirEntry* ev = h.Dir(l.trailerEntry);
  if (!ev) return Errorf("no {} directory entry", strconv::Quote(l.trailerEntry));
  if (ev->Length != trailerLen || !fits(ev->Offset, trailerLen, d.size())) {
    return Errorf("header trailer {} at {:#x}+{} is not {} bytes inside the file", strconv::Quote(l.trailerEntry),
                  ev->Offset, ev->Length, trailerLen);
  }
  const uint64_t t = ev->Offset;
  cursor tr{d.subspan(t, trailerLen), 0, {}};
  const uint64_t table = get<uint64_t>(tr, l.trailer.table);
  const uint64_t slots = get<uint32_t>(tr, l.trailer.slots);
  if (table < static_cast<uint64_t>(l.arenaSlot.pos) || table > t || t - table != slots * slot) {
    return Errorf("arena table at {:#x} with {} slots does not end at the trailer at {:#x}", table, slots, t);
  }
  *out = {t, table, slots};
  return Error();
}

}  // namespace

Error readHeader(Bytes d, const ContainerLayout& l, Header* out, Cut* cut) {
  const uint64_t len = d.size();
  if (len < static_cast<uint64_t>(l.fixedHeader)) {
    // A short file that begins as a database does is one cut short; any
    // other is not a database, however few its bytes.
    const Bytes lead = d.subspan(std::min<uint64_t>(len, static_cast<uint64_t>(l.magic.pos)));
    const size_t n = std::min(lead.size(), l.magic.text.size());
    const bool begins = n > 0 && std::equal(lead.begin(), lead.begin() + static_cast<ptrdiff_t>(n), l.magic.text.begin());
    return Errorf(begins ? ErrorKind::CutShort : ErrorKind::NotDatabase,
                  "file is {} bytes, shorter than the fixed header", len);
  }
  if (cstring(d.subspan(l.magic.pos, l.magic.width)) != l.magic.text) {
    return Errorf(ErrorKind::NotDatabase, "no {} magic at offset {}", strconv::Quote(l.magic.text), l.magic.pos);
  }
  const std::string producer = cstring(d.subspan(l.producer.pos, l.producer.width));
  if (producer != l.producer.text && !(l.emptyProducer && producer.empty())) {
    return Errorf("no {} producer name at offset {:#x}", strconv::Quote(l.producer.text), l.producer.pos);
  }

  Header h;
  cursor c{d, 0, {}};
  h.Timestamp = get<uint32_t>(c, l.timestamp);
  // A layout that finds its trailer by name reads the directory first; the
  // usual one finds it by pointer 0 and reads the directory last.
  tablePlace at;
  if (l.trailerEntry.empty()) {
    if (Error err = tableBeforeEntry0(d, l, c, &at)) return err;
  } else {
    if (Error err = readDirs(d, l, c, &h.Dirs)) return err;
    if (Error err = tableFromTrailer(d, l, h, &at)) return err;
  }

  const uint64_t t = at.trailer, trailerLen = static_cast<uint64_t>(l.trailer.size);
  h.ArenaOffsets.reserve(at.slots);
  const FieldAt slot0{static_cast<int64_t>(at.table), l.arenaSlot.width, false};
  for (uint64_t k = 0; k < at.slots; ++k) h.ArenaOffsets.push_back(get<uint64_t>(c, slot0.nth(static_cast<int64_t>(k))));

  const TrailerLayout& tl = l.trailer;
  cursor tr{d.subspan(t, trailerLen), 0, {}};
  h.EndTime = get<uint64_t>(tr, tl.endTime);
  const uint32_t trailerSlots = get<uint32_t>(tr, tl.slots);
  if (trailerSlots != at.slots) {
    return Errorf("trailer says {} arena table slots, the table has {}", trailerSlots, at.slots);
  }
  h.HandleSpace = get<uint64_t>(tr, tl.handleSpace);
  // Unsigned arithmetic on purpose: a handle space near 2^64 wraps to a
  // small want and is then refused by the comparison.
  const uint64_t want = (h.HandleSpace + kArenaSpan - 1) / kArenaSpan;
  if (want != at.slots) {
    return Errorf("arena table has {} slots, handle space {:#x} wants {}", at.slots, h.HandleSpace, want);
  }

  const uint64_t count = get<uint64_t>(tr, tl.loggedCount);
  h.MarkerOffset = get<uint64_t>(tr, tl.marker);
  h.PageSize = get<uint32_t>(tr, tl.pageSize);
  if ((h.MarkerOffset == 0) != (count == 0)) {
    return Errorf("marker at {:#x} with {} logged ranges", h.MarkerOffset, count);
  }
  const uint64_t rangeLen = static_cast<uint64_t>(l.logged.size);
  uint64_t ranges = count;
  if (h.MarkerOffset > len || count > (len - h.MarkerOffset) / rangeLen) {
    std::string what = fmt::format("{} logged ranges at {:#x} run past the file", count, h.MarkerOffset);
    if (!cut) return Error::New(ErrorKind::CutShort, what);
    // A closed file cut short: the simulator writes the ranges at close,
    // near the end, so the objects are then told by their changes, as in a
    // simulation never closed.
    cut->note(h.MarkerOffset, std::move(what));
    cut->logged = true;
    ranges = 0;
  }
  h.Logged.reserve(ranges);
  for (uint64_t i = 0; i < ranges; ++i) {
    cursor r{d.subspan(h.MarkerOffset + rangeLen * i, rangeLen), 0, {}};
    const uint64_t first = get<uint64_t>(r, l.logged.first), last = get<uint64_t>(r, l.logged.last);
    if (last < first) return Errorf("logged range {} is [{}, {}]", i, first, last);
    if (i > 0 && h.Logged.back().second >= first) {
      return Errorf("logged range {} starts at {}, after the previous ended at {}", i, first,
                    h.Logged.back().second);
    }
    h.Logged.emplace_back(first, last);
  }

  if (l.trailerEntry.empty()) {
    if (Error err = readDirs(d, l, c, &h.Dirs)) return err;
  }
  *out = std::move(h);
  return Error();
}

}  // namespace wdb
