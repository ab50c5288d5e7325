// Arena records: the page directory of each arena of the handle space.
//
// A record holds the offset of its continuation record (0 for none), an
// array of page offset slots (u64), an array of compressed length slots
// (u32) and the count of slots in use; the slots past the count are zero.
// Its size, the number of slots and every position are the container
// layout's in format.cc: 1216 bytes and 100 slots in the usual one.
//
// The arena table names one record per written arena. In the usual layout
// the records it names form one run of 1216-byte records starting 48 bytes
// past the end of the debug section (past its directory entry). By the
// general rules each merely lies 48 bytes or more past the end of the last of
// the type, debug and event sections, for records, pages and later sections
// may interleave. Either way a full record may continue in a record anywhere
// later in the file.
#include <algorithm>
#include <unordered_map>

#include "wdb/records/records.h"

namespace wdb {
namespace {

bool allZero(const uint8_t* p, const uint8_t* end) {
  for (; p < end; ++p)
    if (*p != 0) return false;
  return true;
}

}  // namespace

Error readArenaRecord(Bytes d, const ArenaRecordLayout& l, uint64_t off, int64_t i, int64_t k, Arena* a,
                      uint64_t* next, Cut* cut, bool* stopped) {
  const uint64_t size = static_cast<uint64_t>(l.size), slots = static_cast<uint64_t>(l.pages);
  if (!fits(off, size, d.size()))
    return Errorf(ErrorKind::CutShort, "arena record {} continuation {} at {:#x} runs past the file", i, k, off);
  bool past = stopped && *stopped;
  cursor r{d.subspan(off, size), 0, {}};
  *next = get<uint64_t>(r, l.next);
  const uint64_t count = get<uint64_t>(r, l.count);
  if (count > slots)
    return Errorf("arena record {} continuation {} names {} pages, more than {}", i, k, count, slots);
  if (*next != 0 && count != slots)
    return Errorf("arena record {} continuation {} names {} pages and still continues at {:#x}", i, k, count,
                  *next);
  for (uint64_t j = 0; j < count; ++j) {
    const auto n = static_cast<int64_t>(j);
    PageRef ref{get<uint64_t>(r, l.pageOffset.nth(n)), get<uint64_t>(r, l.pageLength.nth(n))};
    if (past) continue;
    if (!fits(ref.Offset, ref.CompressedLen, d.size())) {
      std::string what = fmt::format("arena {} page {} at {:#x}+{} runs past the file", i, a->Pages.size(),
                                     ref.Offset, ref.CompressedLen);
      if (!cut) return Error::New(ErrorKind::CutShort, what);
      // Pages are written as they fill, so an arena's pages inside the file
      // are a prefix of its waveform; a page after one that is missing would
      // leave a hole in time, and is not kept.
      cut->note(ref.Offset, what);
      cut->stops[static_cast<size_t>(i)] = std::move(what);
      past = *stopped = true;
      continue;
    }
    a->Pages.push_back(ref);
  }
  // The slots past the count must be zero, in both arrays.
  const uint8_t* rec = r.b.data();
  const auto n = static_cast<int64_t>(count);
  if (!allZero(rec + l.pageOffset.nth(n).pos, rec + l.pageOffset.nth(l.pages).pos))
    return Errorf("arena record {} continuation {} has a non-zero offset slot past page {}", i, k, count);
  if (!allZero(rec + l.pageLength.nth(n).pos, rec + l.pageLength.nth(l.pages).pos))
    return Errorf("arena record {} continuation {} has a non-zero length slot past page {}", i, k, count);
  return Error();
}

Error readPageDir(Bytes d, const ContainerLayout& cl, const Header& h, std::vector<Arena>* out, Cut* cut) {
  const ArenaRecordLayout& l = cl.arenaRecord;
  const uint64_t size = static_cast<uint64_t>(l.size), gap = static_cast<uint64_t>(l.runGap);
  // The open has checked that each of these sections is in the directory and
  // lies inside the file, so the sums cannot wrap.
  uint64_t base = 0;
  for (std::string_view name : l.after) {
    if (name.empty()) continue;
    const DirEntry* e = h.Dir(name);
    if (e) base = std::max(base, e->Offset + e->Length);
  }
  const uint64_t first = base + gap;
  std::vector<Arena> arenas(h.ArenaOffsets.size());
  std::unordered_map<uint64_t, int64_t> named;
  named.reserve(h.ArenaOffsets.size());
  if (cut) cut->stops.assign(h.ArenaOffsets.size(), {});

  for (size_t i = 0; i < h.ArenaOffsets.size(); ++i) {
    const uint64_t off = h.ArenaOffsets[i];
    if (off == 0) continue;
    if (!l.run) {
      if (off < first) return Errorf("arena record {} at {:#x} lies before {:#x}", i, off, first);
    } else if (off < first || (off - base) % size != gap) {
      return Errorf("arena record {} at {:#x} is not {:#x} plus a multiple of {:#x}", i, off, first, size);
    }
    auto [it, fresh] = named.emplace(off, static_cast<int64_t>(i));
    if (!fresh) return Errorf("arena table slots {} and {} both name the record at {:#x}", it->second, i, off);

    Arena& a = arenas[i];
    a.Offset = off;
    // Each continuation must lie past the record naming it and inside the
    // file, so the chain ends after at most (file size / record size) records.
    uint64_t rec = off;
    bool stopped = false;
    for (int64_t k = 0; rec != 0 && !stopped; ++k) {
      uint64_t next = 0;
      if (cut && !fits(rec, size, d.size())) {
        // The record is missing, and with it every page it lists and every
        // record after it: the arena ends with the pages before.
        std::string what = k == 0 ? fmt::format("arena record {} at {:#x} runs past the file", i, rec)
                                  : fmt::format("arena record {} continuation {} at {:#x} runs past the file", i, k, rec);
        cut->note(rec, what);
        cut->stops[i] = std::move(what);
        break;
      }
      if (Error e = readArenaRecord(d, l, rec, static_cast<int64_t>(i), k, &a, &next, cut, &stopped)) return e;
      if (next != 0 && next <= rec)
        return Errorf("arena record {} continuation {} at {:#x} points back to {:#x}", i, k, rec, next);
      rec = next;
    }
  }

  // The named records must be exactly the first N places of the run; N is at
  // most the number of slots, so first + m × size stays far from wrapping for
  // any place that lies in the file, and places past the file are never named.
  for (uint64_t m = 0; l.run && m < named.size(); ++m) {
    const uint64_t at = first + m * size;
    if (!named.contains(at)) return Errorf("no arena table slot names the record at {:#x}", at);
  }
  *out = std::move(arenas);
  return Error();
}

}  // namespace wdb
