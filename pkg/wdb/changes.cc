// Value changes: the records of one object gathered from its arenas, ordered
// by time, joined write by write, and applied to a running image.
//
// A write of S bytes at address A is stored as chunks whose places follow
// from S and A alone (chunkStarts), so the records of one write can be told
// apart from those of another write at the same time by their places.
#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <optional>

#include "wdb/internal.h"

namespace wdb {

// ---------------------------------------------------------------- chunks

namespace {

constexpr uint64_t kArenaSize = 2048;
constexpr uint64_t kMaxChunk = 275;  // a lone record this long must be chunked
// A write cut into several chunks has no chunk shorter than this (276 bytes
// make four of 69); a shorter record of such a write is a piece split off at
// an arena boundary.
constexpr uint64_t kMinChunk = 69;
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// arenaEnd is the first arena boundary above at. The last arena of the
// address space has none; its end saturates, which no sum of an address and
// a length can pass.
uint64_t arenaEnd(uint64_t at) {
  return at / kArenaSize == kMaxU64 / kArenaSize ? kMaxU64 : (at / kArenaSize + 1) * kArenaSize;
}

// A stretch of equally long chunks of one level of chunkLens.
struct Segment {
  uint64_t base = 0;
  uint64_t n = 0;
  uint64_t len = 0;
};

// Cuts lays out chunkLens(size) from address at as a few arithmetic runs,
// without a list of every chunk: each level of the recursion leaves a rest
// about 150 times smaller, so even 2^64 bytes take fewer than 12 runs.
struct Cuts {
  std::array<Segment, 16> seg;
  size_t n = 0;

  Cuts(uint64_t at, uint64_t size) {
    for (;;) {
      const auto [count, length] = Chunks(size);
      if (count == 1) {
        seg[n++] = {at, 1, size};
        return;
      }
      seg[n++] = {at, count - 1, length};
      at += (count - 1) * length;
      const uint64_t rest = size - (count - 1) * length;
      if (rest <= kMaxChunk) {
        seg[n++] = {at, 1, rest};
        return;
      }
      size = rest;
    }
  }

  // chunks is the number of chunks before arena splits.
  uint64_t chunks() const {
    uint64_t c = 0;
    for (size_t i = 0; i < n; ++i) c += seg[i].n;
    return c;
  }

  // lastStart is the last entry of chunkStarts: the last chunk's start, or
  // the boundary it is split at.
  uint64_t lastStart() const {
    const Segment& g = seg[n - 1];
    const uint64_t s = g.base + (g.n - 1) * g.len, b = arenaEnd(s);
    return b < s + g.len ? b : s;
  }
};

// ChunkWalk yields, in order, the entries of chunkStarts(at, size) (each
// chunk, split where it crosses an arena boundary) that overlap [lo, hi),
// with their lengths, without building the whole list: an object deep inside
// a large value visits only the chunks near it.
class ChunkWalk {
 public:
  ChunkWalk(const Cuts& cuts, uint64_t lo, uint64_t hi) : cuts_(cuts), lo_(lo), hi_(hi) { seek(); }

  // next gives the next overlapping entry; false when there is none.
  bool next(uint64_t* start, uint64_t* len) {
    for (;;) {
      if (pendingLen_ != 0) {  // the second piece of a split chunk
        const uint64_t s = pendingStart_, l = pendingLen_;
        pendingLen_ = 0;
        if (overlaps(s, l)) {
          *start = s, *len = l;
          return true;
        }
        continue;
      }
      if (si_ >= cuts_.n) return false;
      const Segment& g = cuts_.seg[si_];
      if (i_ >= g.n) {
        ++si_;
        seek();
        continue;
      }
      const uint64_t a = g.base + i_ * g.len;
      if (a >= hi_) {
        si_ = cuts_.n;
        return false;
      }
      ++i_;
      const uint64_t b = arenaEnd(a);
      uint64_t first = g.len;
      if (b < a + g.len) {
        first = b - a;
        pendingStart_ = b;
        pendingLen_ = a + g.len - b;
      }
      if (overlaps(a, first)) {
        *start = a, *len = first;
        return true;
      }
    }
  }

 private:
  bool overlaps(uint64_t s, uint64_t l) const { return s < hi_ && lo_ < s + l; }

  // seek skips the chunks of the current segment that end at or before lo.
  void seek() {
    i_ = 0;
    if (si_ < cuts_.n) {
      const Segment& g = cuts_.seg[si_];
      if (g.len > 0 && lo_ > g.base) i_ = std::min(g.n, (lo_ - g.base) / g.len);
    }
  }

  Cuts cuts_;
  size_t si_ = 0;
  uint64_t i_ = 0;
  uint64_t pendingStart_ = 0, pendingLen_ = 0;
  uint64_t lo_, hi_;
};

}  // namespace

std::pair<uint64_t, uint64_t> Chunks(uint64_t size) {
  if (size < kMaxChunk) return {1, size};
  // (size + 322) / 299, without the sum that wraps for the largest sizes.
  const uint64_t count = 2 * (size / 299 + (size % 299 + 322) / 299);
  return {count, size / count};
}

std::vector<uint64_t> chunkLens(uint64_t size) {
  const Cuts c(0, size);
  std::vector<uint64_t> out;
  for (size_t i = 0; i < c.n; ++i) out.insert(out.end(), c.seg[i].n, c.seg[i].len);
  return out;
}

std::vector<uint64_t> chunkStarts(uint64_t handle, uint64_t size) {
  std::vector<uint64_t> out;
  uint64_t at = handle;
  for (uint64_t l : chunkLens(size)) {
    out.push_back(at);
    const uint64_t b = arenaEnd(at);
    at += l;
    if (b < at) out.push_back(b);
  }
  return out;
}

std::vector<uint8_t> shiftPairs(Bytes data, uint64_t shift, uint64_t nbits) {
  std::vector<uint8_t> out(((nbits + 31) / 32) * 8, 0);
  auto bit = [&](uint64_t word, uint64_t b) -> unsigned {  // word 0 or 1 of group b/32
    const uint64_t at = (b / 32) * 8 + word * 4;
    if (!fits(at, 4, data.size())) return 0;
    return (le32(data.data() + at) >> (b % 32)) & 1u;
  };
  for (uint64_t i = 0; i < nbits; ++i) {
    for (uint64_t w = 0; w < 2; ++w) {
      if (bit(w, shift + i)) out[(i / 32) * 8 + w * 4 + (i % 32) / 8] |= uint8_t(1u << (i % 8));
    }
  }
  return out;
}

// ---------------------------------------------------------------- index

struct ChangeIndex {
  // Records of one arena that share a place and a length.
  struct Extent {
    uint64_t start = 0;
    uint64_t len = 0;
    uint32_t first = 0;  // into ords
    uint32_t count = 0;
  };
  // The extents whose lengths share a bit width. A record reaches back from
  // its end no further than the longest of its tier, so the short records
  // that values are made of are looked up without regard to a long one.
  struct Tier {
    std::vector<Extent> extents;  // by start, then length
    uint64_t maxLen = 0;
  };
  struct ArenaIx {
    std::vector<const Record*> recs;  // in arena order: page, then place
    std::vector<Tier> tiers;
    std::vector<uint32_t> ords;  // indexes into recs, ascending per extent
  };
  std::vector<ArenaIx> arenas;
  // What the assembly asks of a declaration, answered once per declaration:
  // sizing walks the type tree, which a damaged table can make long, and
  // many objects share one declaration.
  struct Sizing {
    bool done = false;
    Error bytesErr;  // of recordBytes
    int64_t bytes = 0;
    bool vlog = false, timeParam = false;
    bool sized = false;  // bits were asked for
    Error bitsErr;       // of Size, for a bit field
    int64_t bits = 0;
  };
  std::vector<Sizing> decls;
  // For every handle that holds an object at a non-zero offset: the largest
  // record size of the objects at offset 0 there, when one has any. Sorted.
  std::vector<std::pair<uint64_t, uint64_t>> wholes;
};

namespace {

Error indexArena(const std::vector<Page>& pages, uint64_t k, ChangeIndex::ArenaIx* a) {
  size_t n = 0;
  for (const Page& p : pages) n += p.Records.size();
  if (n >= std::numeric_limits<uint32_t>::max())
    return Errorf("arena {} holds more than {} records", k, std::numeric_limits<uint32_t>::max());
  a->recs.reserve(n);
  uint32_t maxKey = 0;
  for (const Page& p : pages) {
    for (const Record& r : p.Records) {
      a->recs.push_back(&r);
      maxKey = std::max(maxKey, r.Key);
    }
  }

  // The records in order of key, and of arena order within a key. Keys lie
  // within the arena's 2048 addresses unless the file is odd, so a count per
  // key does it; keys spread wider are sorted.
  std::vector<uint32_t>& ords = a->ords;
  ords.resize(n);
  if (maxKey < kArenaSize + n) {
    std::vector<uint32_t> at(size_t{maxKey} + 2, 0);
    for (const Record* r : a->recs) ++at[size_t{r->Key} + 1];
    for (size_t i = 1; i < at.size(); ++i) at[i] += at[i - 1];
    for (uint32_t o = 0; o < n; ++o) ords[at[a->recs[o]->Key]++] = o;
  } else {
    for (uint32_t o = 0; o < n; ++o) ords[o] = o;
    std::sort(ords.begin(), ords.end(), [a](uint32_t x, uint32_t y) {
      const uint32_t kx = a->recs[x]->Key, ky = a->recs[y]->Key;
      return kx != ky ? kx < ky : x < y;
    });
  }

  // Then by length within a key, arena order kept; each run of one key and
  // one length is an extent of the tier of its length.
  std::array<ChangeIndex::Tier, 65> tiers;
  auto len = [a](uint32_t o) { return uint64_t{a->recs[o]->Data.size()}; };
  for (size_t i = 0; i < n;) {
    const uint32_t key = a->recs[ords[i]]->Key;
    size_t j = i + 1;
    bool mixed = false;
    for (; j < n && a->recs[ords[j]]->Key == key; ++j) mixed |= len(ords[j]) != len(ords[i]);
    if (mixed)
      std::stable_sort(ords.begin() + i, ords.begin() + j, [&](uint32_t x, uint32_t y) { return len(x) < len(y); });
    while (i < j) {
      size_t e = i + 1;
      while (e < j && len(ords[e]) == len(ords[i])) ++e;
      ChangeIndex::Tier& t = tiers[std::bit_width(len(ords[i]))];
      t.extents.push_back({k * kArenaSize + key, len(ords[i]), static_cast<uint32_t>(i), static_cast<uint32_t>(e - i)});
      t.maxLen = std::max(t.maxLen, len(ords[i]));
      i = e;
    }
  }
  for (ChangeIndex::Tier& t : tiers)
    if (!t.extents.empty()) a->tiers.push_back(std::move(t));
  return Error();
}

bool validDecl(const File& f, int64_t d) { return d >= 0 && d < static_cast<int64_t>(f.Decls.size()); }

using Sizing = ChangeIndex::Sizing;

// size answers for dc what the assembly asks; bits only when wantBits, as
// only a Verilog bit field needs them.
void size(const File& f, const Decl& dc, bool wantBits, Sizing* z) {
  if (!z->done) {
    z->done = true;
    z->bytesErr = recordBytes(f, dc, &z->bytes);
    z->vlog = verilog(f, dc.Type);
    z->timeParam = z->vlog && timeParam(f, dc);
  }
  if (wantBits && !z->sized) {
    z->sized = true;
    z->bitsErr = f.Size(dc, &z->bits);
  }
}

// wholeBytes is the largest record size of the objects at offset 0 at handle,
// or 0 when none has one; an object whose size is an error counts for none.
uint64_t wholeBytes(const File& f, uint64_t handle) {
  uint64_t most = 0;
  for (const Object& p : f.Objects) {
    if (p.Handle != handle || p.Offset != 0 || !validDecl(f, p.Decl)) continue;
    int64_t n = 0;
    if (recordBytes(f, f.Decls[p.Decl], &n)) continue;
    if (n > 0) most = std::max(most, static_cast<uint64_t>(n));
  }
  return most;
}

Error buildIndex(const File& f, ChangeIndex* ix) {
  ix->arenas.resize(f.Pages.size());
  for (size_t k = 0; k < f.Pages.size(); ++k)
    if (Error e = indexArena(f.Pages[k], k, &ix->arenas[k])) return e;

  ix->decls.resize(f.Decls.size());
  for (const Object& o : f.Objects)
    if (validDecl(f, o.Decl)) size(f, f.Decls[o.Decl], o.Offset != 0, &ix->decls[o.Decl]);

  // The largest value at each handle that holds fields, found once here
  // rather than once per field or bit field that lies inside it.
  std::vector<uint64_t> hosts;
  for (const Object& o : f.Objects)
    if (o.Offset != 0) hosts.push_back(o.Handle);
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  ix->wholes.reserve(hosts.size());
  for (uint64_t h : hosts) ix->wholes.push_back({h, 0});
  for (const Object& p : f.Objects) {
    if (p.Offset != 0 || !validDecl(f, p.Decl)) continue;
    auto it = std::lower_bound(ix->wholes.begin(), ix->wholes.end(), std::make_pair(p.Handle, uint64_t{0}));
    if (it == ix->wholes.end() || it->first != p.Handle) continue;
    const Sizing& z = ix->decls[p.Decl];
    if (!z.bytesErr && z.bytes > 0) it->second = std::max(it->second, static_cast<uint64_t>(z.bytes));
  }
  return Error();
}

// rec is one change record of the object being assembled.
struct rec {
  uint64_t time = 0;
  uint64_t addr = 0;
  Bytes data;
};

// collect appends, in page order, the records of arena k that overlap
// [start, end): exactly the records a scan of the whole arena would keep.
void collect(const ChangeIndex::ArenaIx& a, uint64_t k, uint64_t start, uint64_t end, bool timeParam,
             std::vector<rec>* out, std::vector<uint32_t>* scratch) {
  scratch->clear();
  for (const ChangeIndex::Tier& t : a.tiers) {
    // No record of the tier that starts before from is long enough to reach
    // start.
    const uint64_t from = start > t.maxLen ? start - t.maxLen : 0;
    auto it = std::lower_bound(t.extents.begin(), t.extents.end(), from,
                               [](const ChangeIndex::Extent& e, uint64_t v) { return e.start < v; });
    for (; it != t.extents.end() && it->start < end; ++it) {
      if (!(start < it->start + it->len)) continue;
      if (timeParam && (it->start != start || it->len < 8)) continue;
      scratch->insert(scratch->end(), a.ords.begin() + it->first, a.ords.begin() + it->first + it->count);
    }
  }
  if (!std::is_sorted(scratch->begin(), scratch->end())) std::sort(scratch->begin(), scratch->end());
  for (uint32_t o : *scratch) {
    const Record* r = a.recs[o];
    out->push_back({r->Time, k * kArenaSize + r->Key, timeParam ? r->Data.first(8) : r->Data});
  }
}

// The object's bytes in the handle space, and how its image is repacked.
struct Place {
  uint64_t start = 0, size = 0, end = 0;
  uint64_t shift = 0, nbits = 0;
};

// place works out the bytes of the handle space that hold o. An object whose
// range would pass the end of the 64-bit handle space is refused here,
// before any list or image is sized from it.
Error place(const Object& o, const Sizing& z, Place* p) {
  if (z.bytesErr) return z.bytesErr;
  const int64_t n = z.bytes;
  if (n < 0) return Errorf("object handle {:#x} has a size of {} bytes", o.Handle, n);
  auto beyond = [&](uint64_t bytes) {
    return Errorf("object handle {:#x} with {} bytes at offset {} passes the end of the handle space", o.Handle,
                  bytes, o.Offset);
  };
  p->size = n == 0 ? 1 : static_cast<uint64_t>(n);
  if (z.vlog && o.Offset != 0) {
    // A bit field: its range is the whole word pairs that hold its bits.
    if (z.bitsErr) return z.bitsErr;
    const int64_t bits = z.bits;
    if (bits < 0) return Errorf("object handle {:#x} is a bit field of {} bits", o.Handle, bits);
    p->nbits = static_cast<uint64_t>(bits);
    // Sizes stay far below 2^64, so neither the sum nor the products wrap.
    const uint64_t pa = o.Offset / 32, pb = (o.Offset + p->nbits - 1) / 32;
    // A field of no bits on a group boundary ends before its first group.
    p->size = pb < pa ? 0 : 8 * (pb - pa + 1);
    if (o.Handle > kMaxU64 - 8 * pa) return beyond(p->size);
    p->start = o.Handle + 8 * pa;
    p->shift = o.Offset - 32 * pa;
  } else {
    if (o.Handle > kMaxU64 - o.Offset) return beyond(p->size);
    p->start = o.Handle + o.Offset;
  }
  if (p->start > kMaxU64 - p->size) return beyond(p->size);
  p->end = p->start + p->size;
  return Error();
}

// Assembler joins the records of one object, write by write.
class Assembler {
 public:
  Assembler(const Object& o, const Place& p, bool vlog, bool timeParam, uint64_t whole, uint64_t wholeSize,
            const std::vector<rec>& recs)
      : o_(o), p_(p), vlog_(vlog), timeParam_(timeParam), recs_(recs), walk_(Cuts(whole, wholeSize), p.start, p.end) {}

  Error run(const ChangeVisitor& visit);

 private:
  static constexpr size_t npos = SIZE_MAX;
  uint64_t len(size_t i) const { return recs_[i].data.size(); }
  // find is the first record after i in the group whose mark is clear, at
  // addr, and (unless anyLen) of length l.
  size_t find(size_t i, uint64_t addr, uint64_t l, bool anyLen) const;
  bool chunk(size_t k, uint64_t* start, uint64_t* l);
  bool chunkMatch(size_t i, std::vector<size_t>* w);
  bool chunkable(size_t j) const;
  bool runMatch(const std::vector<size_t>& run, uint64_t total) const;
  Error runOrSingle(size_t i, std::vector<size_t>* w) const;

  const Object& o_;
  const Place& p_;
  const bool vlog_, timeParam_;
  const std::vector<rec>& recs_;
  // The chunks of the written value that overlap the object, walked once
  // and kept as far as a match has needed them.
  ChunkWalk walk_;
  bool walked_ = false;
  std::vector<std::pair<uint64_t, uint64_t>> chunks_;
  // The current group [g0, g1), its used marks, and its records by address.
  size_t g0_ = 0, g1_ = 0;
  std::vector<bool> used_;
  std::vector<std::pair<uint64_t, size_t>> byAddr_;
};

size_t Assembler::find(size_t i, uint64_t addr, uint64_t l, bool anyLen) const {
  for (auto it = std::lower_bound(byAddr_.begin(), byAddr_.end(), std::make_pair(addr, i + 1));
       it != byAddr_.end() && it->first == addr; ++it) {
    const size_t j = it->second;
    if (used_[j - g0_] || (!anyLen && len(j) != l)) continue;
    return j;
  }
  return npos;
}

bool Assembler::chunk(size_t k, uint64_t* start, uint64_t* l) {
  while (chunks_.size() <= k && !walked_) {
    uint64_t s = 0, n = 0;
    if (walk_.next(&s, &n)) {
      chunks_.push_back({s, n});
    } else {
      walked_ = true;
    }
  }
  if (k >= chunks_.size()) return false;
  *start = chunks_[k].first, *l = chunks_[k].second;
  return true;
}

// chunkMatch: record i is the first chunk of the written value that touches
// the object, and every later such chunk has its record in the group.
bool Assembler::chunkMatch(size_t i, std::vector<size_t>* w) {
  uint64_t s = 0, l = 0;
  if (!chunk(0, &s, &l) || recs_[i].addr != s || len(i) != l) return false;
  w->assign(1, i);
  for (size_t k = 1; chunk(k, &s, &l); ++k) {
    const size_t j = find(i, s, l, false);
    if (j == npos) return false;
    w->push_back(j);
  }
  return true;
}

// chunkable tells whether record j could stand in a chunk list of two or more
// entries: every such entry holds data, none is longer than a chunk, and one
// shorter than any chunk of a cut write touches an arena boundary. A run
// that takes a record failing this can match at no length that includes it.
bool Assembler::chunkable(size_t j) const {
  const uint64_t a = recs_[j].addr, l = len(j);
  return l > 0 && l <= kMaxChunk && (l >= kMinChunk || a % kArenaSize == 0 || (a + l) % kArenaSize == 0);
}

// runMatch tells whether the records of run are exactly the chunk list of a
// write of total bytes at the first one's address. The count and the last
// entry refuse most runs before the list is walked.
bool Assembler::runMatch(const std::vector<size_t>& run, uint64_t total) const {
  const uint64_t a0 = recs_[run[0]].addr;
  const Cuts cuts(a0, total);
  // A chunk is shorter than an arena, so it is split at most once, and only
  // at one of the boundaries inside the write.
  const uint64_t chunks = cuts.chunks(), m = run.size();
  if (m < chunks || m - chunks > total / kArenaSize + 1) return false;
  if (cuts.lastStart() != recs_[run.back()].addr) return false;
  ChunkWalk walk(cuts, a0, a0 + total);
  uint64_t s = 0, l = 0;
  size_t k = 0;
  while (walk.next(&s, &l)) {
    if (k >= run.size() || recs_[run[k]].addr != s) return false;
    ++k;
  }
  return k == run.size();
}

Error Assembler::runOrSingle(size_t i, std::vector<size_t>* w) const {
  std::vector<size_t> run{i};
  uint64_t total = len(i);
  const uint64_t a0 = recs_[i].addr;
  // The run stops before a record that no chunk list can hold; that also
  // ends the search at a record without data, which would otherwise be
  // found again and again where the run ends.
  if (chunkable(i)) {
    for (;;) {
      const size_t j = find(i, a0 + total, 0, true);
      if (j == npos || !chunkable(j)) break;
      run.push_back(j);
      total += len(j);
    }
  }
  while (run.size() >= 2) {
    if (runMatch(run, total)) {
      *w = std::move(run);
      return Error();
    }
    total -= len(run.back());
    run.pop_back();
  }
  if (total >= kMaxChunk)
    return Errorf("object handle {:#x}: a record of {} bytes at {:#x}, time {}, is not a run of chunks", o_.Handle,
                  total, recs_[i].addr, recs_[i].time);
  if (vlog_ && !timeParam_ && ((recs_[i].addr - p_.start) % 8 != 0 || total % 8 != 0))
    return Errorf("object handle {:#x}: record at {:#x} of {} bytes is neither a chunk nor whole word pairs",
                  o_.Handle, recs_[i].addr, total);
  w->assign(1, i);
  return Error();
}

Error Assembler::run(const ChangeVisitor& visit) {
  std::vector<uint8_t> cur, shifted;
  std::vector<size_t> w;
  bool first = true;
  for (g0_ = 0; g0_ < recs_.size(); g0_ = g1_) {
    g1_ = g0_ + 1;
    while (g1_ < recs_.size() && recs_[g1_].time == recs_[g0_].time) ++g1_;
    used_.assign(g1_ - g0_, false);
    byAddr_.clear();
    if (g1_ - g0_ > 1) {
      for (size_t i = g0_; i < g1_; ++i) byAddr_.push_back({recs_[i].addr, i});
      std::sort(byAddr_.begin(), byAddr_.end());
    }

    for (size_t i = g0_; i < g1_; ++i) {
      if (used_[i - g0_]) continue;
      if (!chunkMatch(i, &w))
        if (Error e = runOrSingle(i, &w)) return e;
      if (first) {
        uint64_t lo = kMaxU64, hi = 0;
        for (size_t j : w) {
          lo = std::min(lo, recs_[j].addr);
          hi = std::max(hi, recs_[j].addr + len(j));
        }
        if (lo > p_.start || hi < p_.end)
          return Errorf(
              "object handle {:#x} with {} bytes has a first write of {} bytes at {:#x}, which does not cover it",
              o_.Handle, p_.size, hi - lo, lo);
        // Only now is the image made: a write that covers the object shows
        // that its size is backed by bytes held in the pages.
        cur.assign(p_.size, 0);
        first = false;
      }
      for (size_t j : w) {
        used_[j - g0_] = true;
        const rec& x = recs_[j];
        const uint64_t from = std::max(x.addr, p_.start), to = std::min(x.addr + x.data.size(), p_.end);
        if (from < to)
          std::copy(x.data.begin() + (from - x.addr), x.data.begin() + (to - x.addr), cur.begin() + (from - p_.start));
      }
      if (p_.shift != 0) {
        shifted = shiftPairs(cur, p_.shift, p_.nbits);
        visit(recs_[g0_].time, shifted);
      } else {
        visit(recs_[g0_].time, cur);
      }
    }
  }
  return Error();
}

}  // namespace

Error eachChange(const File& f, const Object& o, const ChangeVisitor& visit) {
  if (!o.Logged) return Error();
  if (!validDecl(f, o.Decl))
    return Errorf("object handle {:#x} has declaration {} of {}", o.Handle, o.Decl, f.Decls.size());
  Sizing own;
  const Sizing* z = &own;
  if (f.Index && static_cast<size_t>(o.Decl) < f.Index->decls.size() && f.Index->decls[o.Decl].done &&
      (o.Offset == 0 || f.Index->decls[o.Decl].sized)) {
    z = &f.Index->decls[o.Decl];
  } else {
    size(f, f.Decls[o.Decl], o.Offset != 0, &own);
  }
  Place p;
  if (Error e = place(o, *z, &p)) return e;

  // end is never 0: a range of no bytes (a bit field of no bits on a group
  // boundary) starts at least one group past its handle. Such a range has
  // last below first and so no arenas to collect from.
  const uint64_t first = p.start / kArenaSize, last = (p.end - 1) / kArenaSize;
  if (last >= f.Arenas.size())
    return Errorf("object handle {:#x} with {} bytes reaches arena {} of {}", o.Handle, p.size, last,
                  f.Arenas.size());

  const bool vlog = z->vlog, tp = z->timeParam;
  std::vector<rec> recs;
  std::vector<uint32_t> scratch;
  for (uint64_t k = first; k <= last; ++k) {
    if (f.Arenas[k].Offset == 0)
      return Errorf("object handle {:#x} with {} bytes spans arena {}, which was never written", o.Handle, p.size, k);
    if (k >= f.Pages.size()) continue;
    if (f.Index) {
      collect(f.Index->arenas[k], k, p.start, p.end, tp, &recs, &scratch);
    } else {
      // A File built without the open has no index; one for just the
      // arenas at hand gives the same records.
      ChangeIndex::ArenaIx a;
      if (Error e = indexArena(f.Pages[k], k, &a)) return e;
      collect(a, k, p.start, p.end, tp, &recs, &scratch);
    }
  }
  if (recs.empty()) return Errorf("object handle {:#x} is logged but has no records", o.Handle);
  auto byTime = [](const rec& a, const rec& b) { return a.time < b.time; };
  if (!std::is_sorted(recs.begin(), recs.end(), byTime)) std::stable_sort(recs.begin(), recs.end(), byTime);

  // The write may cover more than this object: a field or a bit field of a
  // larger value at the same handle is written as part of that value.
  uint64_t whole = p.start, wholeSize = p.size;
  if (o.Offset != 0) {
    uint64_t most = 0;
    if (f.Index) {
      const auto& ws = f.Index->wholes;
      auto it = std::lower_bound(ws.begin(), ws.end(), std::make_pair(o.Handle, uint64_t{0}));
      if (it != ws.end() && it->first == o.Handle) most = it->second;
    } else {
      most = wholeBytes(f, o.Handle);
    }
    // The object's own range ends inside the handle space, so a larger value
    // at its handle can pass the end only by a size no type reaches; such a
    // value is not taken.
    if (most > wholeSize && most <= kMaxU64 - o.Handle) {
      whole = o.Handle;
      wholeSize = most;
    }
  }

  Assembler as(o, p, vlog, tp, whole, wholeSize, recs);
  return as.run(visit);
}

Error File::Changes(const wdb::Object& o, std::vector<Change>* out) const {
  out->clear();
  Error e = eachChange(*this, o, [out](uint64_t t, Bytes image) {
    out->push_back(Change{t, std::vector<uint8_t>(image.begin(), image.end())});
  });
  if (e) out->clear();
  return e;
}

Error checkChanges(File* f) {
  const uint64_t n = f->Objects.size();
  for (const auto& [lo, hi] : f->Header.Logged) {
    if (hi >= n) return Errorf("logged range [{}, {}] names an object past the {} objects", lo, hi, n);
    for (uint64_t i = lo; i <= hi; ++i) f->Objects[i].Logged = true;
  }
  auto ix = std::make_shared<ChangeIndex>();
  if (Error e = buildIndex(*f, ix.get())) return e;
  f->Index = std::move(ix);
  // The images are looked at and let go one by one: the test must not hold
  // every change of a large object at once.
  for (size_t i = 0; i < f->Objects.size(); ++i) {
    if (Error e = eachChange(*f, f->Objects[i], [](uint64_t, Bytes) {}))
      return Wrapf(e, "object {} ({})", i, f->ObjectPath(f->Objects[i]));
  }
  return Error();
}

}  // namespace wdb
