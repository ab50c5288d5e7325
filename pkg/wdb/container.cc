// The container: the fixed header, its trailer, the arena table, the logged
// ranges and the three-entry section directory.
//
// Layout (all little-endian, offsets from the start of the file):
//
//   0     24  magic "Xilinx WAVE DATABASE 01", zero-terminated
//   24    24  producer "Xilinx Simulator", zero-terminated
//   56     4  timestamp
//   72    24  three directory pointers; pointer 0 also ends the trailer
//   200  8*n  arena table, one file offset per 2048 handle addresses
//   P0-72 72  trailer: end time, slot count, handle space, logged ranges,
//             page size
//   P0    48  directory entry 0 (name, count, offset, length)
#include <cstring>

#include "strconv/strconv.h"
#include "wdb/internal.h"

namespace wdb {

namespace {

constexpr uint64_t kFixedHeader = 296;
constexpr uint64_t kArenaTable = 200;
constexpr uint64_t kTrailerLen = 72;
constexpr uint64_t kDirEntryLen = 48;
constexpr std::string_view kMagic = "Xilinx WAVE DATABASE 01";
constexpr std::string_view kProducer = "Xilinx Simulator";

}  // namespace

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

Error readHeader(Bytes d, Header* out) {
  const uint64_t len = d.size();
  if (len < kFixedHeader) return Errorf("file is {} bytes, shorter than the fixed header", len);
  if (cstring(d.subspan(0, 24)) != kMagic) {
    return Errorf("no {} magic at offset 0", strconv::Quote(kMagic));
  }
  if (cstring(d.subspan(24, 24)) != kProducer) {
    return Errorf("no {} producer name at offset 0x18", strconv::Quote(kProducer));
  }

  Header h;
  const uint8_t* p = d.data();
  h.Timestamp = le32(p + 56);
  // The trailer sits right in front of directory entry 0, so pointer 0 is
  // what tells where the arena table stops.
  const uint64_t p0 = le64(p + 72);
  const uint64_t t = p0 - kTrailerLen;
  if (p0 < kArenaTable + kTrailerLen || p0 % 8 != 0 || p0 > len) {
    return Errorf("header trailer at {:#x} does not follow the arena table at {:#x}", t, kArenaTable);
  }

  const uint64_t slots = (t - kArenaTable) / 8;
  h.ArenaOffsets.reserve(slots);
  for (uint64_t off = kArenaTable; off < t; off += 8) h.ArenaOffsets.push_back(le64(p + off));

  h.EndTime = le64(p + t);
  const uint32_t trailerSlots = le32(p + t + 12);
  if (trailerSlots != slots) {
    return Errorf("trailer says {} arena table slots, the table has {}", trailerSlots, slots);
  }
  h.HandleSpace = le64(p + t + 24);
  // Unsigned arithmetic on purpose: a handle space near 2^64 wraps to a
  // small want and is then refused by the comparison.
  const uint64_t want = (h.HandleSpace + 2047) / 2048;
  if (want != slots) {
    return Errorf("arena table has {} slots, handle space {:#x} wants {}", slots, h.HandleSpace, want);
  }

  const uint64_t count = le64(p + t + 48);
  h.MarkerOffset = le64(p + t + 56);
  h.PageSize = le32(p + t + 64);
  if ((h.MarkerOffset == 0) != (count == 0)) {
    return Errorf("marker at {:#x} with {} logged ranges", h.MarkerOffset, count);
  }
  if (h.MarkerOffset > len || count > (len - h.MarkerOffset) / 16) {
    return Errorf("{} logged ranges at {:#x} run past the file", count, h.MarkerOffset);
  }
  h.Logged.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* r = p + h.MarkerOffset + 16 * i;
    const uint64_t first = le64(r), last = le64(r + 8);
    if (last < first) return Errorf("logged range {} is [{}, {}]", i, first, last);
    if (i > 0 && h.Logged.back().second >= first) {
      return Errorf("logged range {} starts at {}, after the previous ended at {}", i, first,
                    h.Logged.back().second);
    }
    h.Logged.emplace_back(first, last);
  }

  for (int i = 0; i < 3; ++i) {
    const uint64_t ptr = le64(p + 72 + 8 * i);
    if (!fits(ptr, kDirEntryLen, len)) {
      return Errorf("directory pointer {} at {:#x} points past the file", i, ptr);
    }
    const uint8_t* e = p + ptr;
    h.Dirs.push_back(DirEntry{cstring(d.subspan(ptr, 24)), le64(e + 24), le64(e + 32), le64(e + 40)});
  }

  *out = std::move(h);
  return Error();
}

}  // namespace wdb
