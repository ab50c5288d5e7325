// The container: the fixed header, its trailer, the arena table, the logged
// ranges and the three-entry section directory.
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
#include <cstring>

#include "strconv/strconv.h"
#include "wdb/internal.h"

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

Error readHeader(Bytes d, const ContainerLayout& l, Header* out) {
  const uint64_t len = d.size();
  if (len < static_cast<uint64_t>(l.fixedHeader))
    return Errorf("file is {} bytes, shorter than the fixed header", len);
  if (cstring(d.subspan(l.magic.pos, l.magic.width)) != l.magic.text) {
    return Errorf("no {} magic at offset {}", strconv::Quote(l.magic.text), l.magic.pos);
  }
  if (cstring(d.subspan(l.producer.pos, l.producer.width)) != l.producer.text) {
    return Errorf("no {} producer name at offset {:#x}", strconv::Quote(l.producer.text), l.producer.pos);
  }

  Header h;
  cursor c{d, 0, {}};
  h.Timestamp = get<uint32_t>(c, l.timestamp);
  // The trailer sits right in front of directory entry 0, so pointer 0 is
  // what tells where the arena table stops.
  const uint64_t table = static_cast<uint64_t>(l.arenaSlot.pos), slot = l.arenaSlot.width;
  const uint64_t trailerLen = static_cast<uint64_t>(l.trailer.size);
  const uint64_t p0 = get<uint64_t>(c, l.dirPointer);
  const uint64_t t = p0 - trailerLen;
  if (p0 < table + trailerLen || (t - table) % slot != 0 || p0 > len) {
    return Errorf("header trailer at {:#x} does not follow the arena table at {:#x}", t, table);
  }

  const uint64_t slots = (t - table) / slot;
  h.ArenaOffsets.reserve(slots);
  for (uint64_t k = 0; k < slots; ++k)
    h.ArenaOffsets.push_back(get<uint64_t>(c, l.arenaSlot.nth(static_cast<int64_t>(k))));

  const TrailerLayout& tl = l.trailer;
  cursor tr{d.subspan(t, trailerLen), 0, {}};
  h.EndTime = get<uint64_t>(tr, tl.endTime);
  const uint32_t trailerSlots = get<uint32_t>(tr, tl.slots);
  if (trailerSlots != slots) {
    return Errorf("trailer says {} arena table slots, the table has {}", trailerSlots, slots);
  }
  h.HandleSpace = get<uint64_t>(tr, tl.handleSpace);
  // Unsigned arithmetic on purpose: a handle space near 2^64 wraps to a
  // small want and is then refused by the comparison.
  const uint64_t want = (h.HandleSpace + 2047) / 2048;
  if (want != slots) {
    return Errorf("arena table has {} slots, handle space {:#x} wants {}", slots, h.HandleSpace, want);
  }

  const uint64_t count = get<uint64_t>(tr, tl.loggedCount);
  h.MarkerOffset = get<uint64_t>(tr, tl.marker);
  h.PageSize = get<uint32_t>(tr, tl.pageSize);
  if ((h.MarkerOffset == 0) != (count == 0)) {
    return Errorf("marker at {:#x} with {} logged ranges", h.MarkerOffset, count);
  }
  const uint64_t rangeLen = static_cast<uint64_t>(l.logged.size);
  if (h.MarkerOffset > len || count > (len - h.MarkerOffset) / rangeLen) {
    return Errorf("{} logged ranges at {:#x} run past the file", count, h.MarkerOffset);
  }
  h.Logged.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    cursor r{d.subspan(h.MarkerOffset + rangeLen * i, rangeLen), 0, {}};
    const uint64_t first = get<uint64_t>(r, l.logged.first), last = get<uint64_t>(r, l.logged.last);
    if (last < first) return Errorf("logged range {} is [{}, {}]", i, first, last);
    if (i > 0 && h.Logged.back().second >= first) {
      return Errorf("logged range {} starts at {}, after the previous ended at {}", i, first,
                    h.Logged.back().second);
    }
    h.Logged.emplace_back(first, last);
  }

  const DirEntryLayout& el = l.dirEntry;
  const uint64_t entryLen = static_cast<uint64_t>(el.size);
  for (int64_t i = 0; i < l.dirs; ++i) {
    const uint64_t ptr = get<uint64_t>(c, l.dirPointer.nth(i));
    if (!fits(ptr, entryLen, len)) {
      return Errorf("directory pointer {} at {:#x} points past the file", i, ptr);
    }
    cursor e{d.subspan(ptr, entryLen), 0, {}};
    h.Dirs.push_back(DirEntry{cstring(e.b.first(static_cast<size_t>(el.nameWidth))), get<uint64_t>(e, el.count),
                              get<uint64_t>(e, el.offset), get<uint64_t>(e, el.length)});
  }

  *out = std::move(h);
  return Error();
}

}  // namespace wdb
