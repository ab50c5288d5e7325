// Arena records: the page directory of each arena of the handle space.
//
// The arena table names one record per written arena. The records it names
// form one run of 1216-byte records starting 48 bytes past the end of the
// debug section (past its directory entry); a full record may continue in a
// record anywhere later in the file.
#include <unordered_map>

#include "wdb/internal.h"

namespace wdb {
namespace {

constexpr uint64_t kRecordSize = 1216;
constexpr uint64_t kMaxPages = 100;
constexpr uint64_t kOffsetSlots = 8;     // 100 × u64 page offsets
constexpr uint64_t kLengthSlots = 808;   // 100 × u32 compressed lengths
constexpr uint64_t kCountField = 1208;
// The run of records starts one directory entry past the debug section.
constexpr uint64_t kRunGap = 48;

bool allZero(const uint8_t* p, const uint8_t* end) {
  for (; p < end; ++p)
    if (*p != 0) return false;
  return true;
}

}  // namespace

Error readArenaRecord(Bytes d, uint64_t off, int64_t i, int64_t k, Arena* a, uint64_t* next) {
  if (!fits(off, kRecordSize, d.size()))
    return Errorf("arena record {} continuation {} at {:#x} runs past the file", i, k, off);
  const uint8_t* r = d.data() + off;
  *next = le64(r);
  // Only the low half of the count word is the count: simulator-written files
  // carry leftover pointer bits in the upper half.
  const uint64_t count = le32(r + kCountField);
  if (count > kMaxPages)
    return Errorf("arena record {} continuation {} names {} pages, more than {}", i, k, count, kMaxPages);
  if (*next != 0 && count != kMaxPages)
    return Errorf("arena record {} continuation {} names {} pages and still continues at {:#x}", i, k, count,
                  *next);
  for (uint64_t j = 0; j < count; ++j) {
    PageRef ref{le64(r + kOffsetSlots + 8 * j), le32(r + kLengthSlots + 4 * j)};
    if (!fits(ref.Offset, ref.CompressedLen, d.size()))
      return Errorf("arena {} page {} at {:#x}+{} runs past the file", i, a->Pages.size(), ref.Offset,
                    ref.CompressedLen);
    a->Pages.push_back(ref);
  }
  if (!allZero(r + kOffsetSlots + 8 * count, r + kLengthSlots))
    return Errorf("arena record {} continuation {} has a non-zero offset slot past page {}", i, k, count);
  if (!allZero(r + kLengthSlots + 4 * count, r + kCountField))
    return Errorf("arena record {} continuation {} has a non-zero length slot past page {}", i, k, count);
  return Error();
}

Error readPageDir(Bytes d, const Header& h, const DirEntry& dbg, std::vector<Arena>* out) {
  // The open has checked that the debug section lies inside the file, so
  // this sum cannot wrap.
  const uint64_t base = dbg.Offset + dbg.Length;
  const uint64_t first = base + kRunGap;
  std::vector<Arena> arenas(h.ArenaOffsets.size());
  std::unordered_map<uint64_t, int64_t> named;
  named.reserve(h.ArenaOffsets.size());

  for (size_t i = 0; i < h.ArenaOffsets.size(); ++i) {
    const uint64_t off = h.ArenaOffsets[i];
    if (off == 0) continue;
    if (off < first || (off - base) % kRecordSize != kRunGap)
      return Errorf("arena record {} at {:#x} is not {:#x} plus a multiple of {:#x}", i, off, first, kRecordSize);
    auto [it, fresh] = named.emplace(off, static_cast<int64_t>(i));
    if (!fresh) return Errorf("arena table slots {} and {} both name the record at {:#x}", it->second, i, off);

    Arena& a = arenas[i];
    a.Offset = off;
    // Each continuation must lie past the record naming it and inside the
    // file, so the chain ends after at most size/1216 records.
    uint64_t rec = off;
    for (int64_t k = 0; rec != 0; ++k) {
      uint64_t next = 0;
      if (Error e = readArenaRecord(d, rec, static_cast<int64_t>(i), k, &a, &next)) return e;
      if (next != 0 && next <= rec)
        return Errorf("arena record {} continuation {} at {:#x} points back to {:#x}", i, k, rec, next);
      rec = next;
    }
  }

  // The named records must be exactly the first N places of the run; N is at
  // most the number of slots, so first + m × 1216 stays far from wrapping for
  // any place that lies in the file, and places past the file are never named.
  for (uint64_t m = 0; m < named.size(); ++m) {
    const uint64_t at = first + m * kRecordSize;
    if (!named.contains(at)) return Errorf("no arena table slot names the record at {:#x}", at);
  }
  *out = std::move(arenas);
  return Error();
}

}  // namespace wdb
