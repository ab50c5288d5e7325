// Value changes: how a write is cut into records, where an object lies in
// the handle space, and the assembly that joins the records of one time
// write by write and applies each write to the object's image. Which records
// reach an assembly, and in what order, is the business of stream.cc.
//
// A write of S bytes at address A is stored as chunks whose places follow
// from S and A alone (chunkStarts), so the records of one write can be told
// apart from those of another write at the same time by their places.
#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <optional>

#include "wdb/changes/changes.h"

namespace wdb {

// ---------------------------------------------------------------- chunks

namespace {

constexpr uint64_t kArenaSize = kArenaSpan;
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

// ---------------------------------------------------------------- place

namespace {

// wholeBytes is the largest record size of the objects at offset 0 at handle,
// or 0 when none has one; an object whose size is an error counts for none.
uint64_t wholeBytes(const File& f, uint64_t handle) {
  uint64_t most = 0;
  for (const Object& p : f.Objects()) {
    if (p.Handle != handle || p.Offset != 0 || !validDecl(f, p.Decl)) continue;
    int64_t n = 0;
    if (recordBytes(f, f.At(p.Decl), &n)) continue;
    if (n > 0) most = std::max(most, static_cast<uint64_t>(n));
  }
  return most;
}

}  // namespace

void sizeDecl(const File& f, const Decl& dc, bool wantBits, Sizing* z) {
  if (!z->done) {
    z->done = true;
    z->bytesErr = recordBytes(f, dc, &z->bytes);
    z->vlog = verilog(f, dc.Type.Index);
    z->timeParam = z->vlog && timeParam(f, dc);
  }
  if (wantBits && !z->sized) {
    z->sized = true;
    z->bitsErr = declSize(f, dc, &z->bits);
  }
}

// An object whose range would pass the end of the 64-bit handle space is
// refused here, before any list or image is sized from it.
Error placeObject(const File& f, const Object& o, const Sizing& z, Place* p) {
  if (z.bytesErr) return z.bytesErr;
  const int64_t n = z.bytes;
  if (n < 0) return Errorf("object handle {:#x} has a size of {} bytes", o.Handle, n);
  auto beyond = [&](uint64_t bytes) {
    return Errorf("object handle {:#x} with {} bytes at offset {} passes the end of the handle space", o.Handle,
                  bytes, o.Offset);
  };
  *p = Place();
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
  // end is never 0: a range of no bytes (a bit field of no bits on a group
  // boundary) starts at least one group past its handle. Such a range has
  // last below first and so no arenas to collect from.
  p->first = p->start / kArenaSize;
  p->last = (p->end - 1) / kArenaSize;

  // The write may cover more than this object: a field or a bit field of a
  // larger value at the same handle is written as part of that value.
  p->whole = p->start;
  p->wholeSize = p->size;
  if (o.Offset != 0) {
    uint64_t most = 0;
    if (FileAccess::engine(f) && !FileAccess::engine(f)->wholes.empty()) {
      const auto& ws = FileAccess::engine(f)->wholes;
      auto it = std::lower_bound(ws.begin(), ws.end(), std::make_pair(o.Handle, uint64_t{0}));
      if (it != ws.end() && it->first == o.Handle) most = it->second;
    } else {
      most = wholeBytes(f, o.Handle);
    }
    // The object's own range ends inside the handle space, so a larger value
    // at its handle can pass the end only by a size no type reaches; such a
    // value is not taken.
    if (most > p->wholeSize && most <= kMaxU64 - o.Handle) {
      p->whole = o.Handle;
      p->wholeSize = most;
    }
  }
  return Error();
}

// ---------------------------------------------------------------- assembly

// ChunkCache holds the chunks of the written value that overlap the object,
// walked once and kept as far as a match has needed them.
class ChunkCache {
 public:
  ChunkCache(const Place& p) : walk_(Cuts(p.whole, p.wholeSize), p.start, p.end) {}

  bool get(size_t k, uint64_t* start, uint64_t* l) {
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

 private:
  ChunkWalk walk_;
  bool walked_ = false;
  std::vector<std::pair<uint64_t, uint64_t>> chunks_;
};

Assembly::Assembly(const Object& o, const Place& p, bool vlog, bool timeParam, bool views)
    : vlog_(vlog), timeParam_(timeParam), views_(views), bitField_(p.shift != 0), o_(&o), p_(p) {}
Assembly::~Assembly() = default;
Assembly::Assembly(Assembly&&) noexcept = default;
Assembly& Assembly::operator=(Assembly&&) noexcept = default;

size_t Assembly::find(size_t i, uint64_t addr, uint64_t l, bool anyLen) const {
  for (auto it = std::lower_bound(byAddr_.begin(), byAddr_.end(), std::make_pair(addr, i + 1));
       it != byAddr_.end() && it->first == addr; ++it) {
    const size_t j = it->second;
    if (used_[j] || (!anyLen && len(j) != l)) continue;
    return j;
  }
  return npos;
}

// The chunks are laid out the first time a write is not one whole record,
// which most objects never have: a pass over thousands of them then holds
// no chunk walk for each.
bool Assembly::chunk(size_t k, uint64_t* start, uint64_t* l) {
  if (!chunks_) chunks_ = std::make_unique<ChunkCache>(p_);
  return chunks_->get(k, start, l);
}

// chunkMatch: record i is the first chunk of the written value that touches
// the object, and every later such chunk has its record in the group.
bool Assembly::chunkMatch(size_t i, std::vector<size_t>* w) {
  uint64_t s = 0, l = 0;
  if (!chunk(0, &s, &l) || g_[i].addr != s || len(i) != l) return false;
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
bool Assembly::chunkable(size_t j) const {
  const uint64_t a = g_[j].addr, l = len(j);
  return l > 0 && l <= kMaxChunk && (l >= kMinChunk || a % kArenaSize == 0 || (a + l) % kArenaSize == 0);
}

// runMatch tells whether the records of run are exactly the chunk list of a
// write of total bytes at the first one's address. The count and the last
// entry refuse most runs before the list is walked.
bool Assembly::runMatch(const std::vector<size_t>& run, uint64_t total) const {
  const uint64_t a0 = g_[run[0]].addr;
  const Cuts cuts(a0, total);
  // A chunk is shorter than an arena, so it is split at most once, and only
  // at one of the boundaries inside the write.
  const uint64_t chunks = cuts.chunks(), m = run.size();
  if (m < chunks || m - chunks > total / kArenaSize + 1) return false;
  if (cuts.lastStart() != g_[run.back()].addr) return false;
  ChunkWalk walk(cuts, a0, a0 + total);
  uint64_t s = 0, l = 0;
  size_t k = 0;
  while (walk.next(&s, &l)) {
    if (k >= run.size() || g_[run[k]].addr != s) return false;
    ++k;
  }
  return k == run.size();
}

Error Assembly::runOrSingle(size_t i, std::vector<size_t>* w) const {
  std::vector<size_t> run{i};
  uint64_t total = len(i);
  const uint64_t a0 = g_[i].addr;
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
    return Errorf("object handle {:#x}: a record of {} bytes at {:#x}, time {}, is not a run of chunks", o_->Handle,
                  total, g_[i].addr, g_[i].time);
  if (vlog_ && !timeParam_ && ((g_[i].addr - p_.start) % 8 != 0 || total % 8 != 0))
    return Errorf("object handle {:#x}: record at {:#x} of {} bytes is neither a chunk nor whole word pairs",
                  o_->Handle, g_[i].addr, total);
  w->assign(1, i);
  return Error();
}

// sample applies the records of one time as one write. The first sample
// must hold every byte of the object: a capture starts with all its probes.
Error Assembly::sample(std::span<const rec> g, FnRef<void(Bytes image)> yield) {
  if (first_) {
    std::vector<bool> held(p_.size, false);
    uint64_t n = 0;
    for (const rec& x : g) {
      const uint64_t from = std::max(x.addr, p_.start), to = std::min(x.addr + x.data.size(), p_.end);
      for (uint64_t a = from; a < to; ++a)
        if (!held[a - p_.start]) held[a - p_.start] = true, ++n;
    }
    if (n < p_.size)
      return Errorf("object handle {:#x} with {} bytes has a first sample of {} of its bytes", o_->Handle, p_.size, n);
    cur_.assign(p_.size, 0);
    first_ = false;
  } else {
    settle();
  }
  for (const rec& x : g) {
    const uint64_t from = std::max(x.addr, p_.start), to = std::min(x.addr + x.data.size(), p_.end);
    if (from < to)
      std::copy(x.data.begin() + (from - x.addr), x.data.begin() + (to - x.addr), cur_.begin() + (from - p_.start));
  }
  yield(yieldImage());
  return Error();
}

void Assembly::settle() {
  if (!viewing_) return;
  cur_.assign(view_.data(), view_.data() + view_.size());
  viewing_ = false;
}

Bytes Assembly::yieldImage() {
  const Bytes img = viewing_ ? view_ : Bytes(cur_.data(), cur_.size());
  if (p_.shift == 0) return img;
  shifted_ = shiftPairs(img, p_.shift, p_.nbits);
  return shifted_;
}

Bytes Assembly::shiftedImage() {
  shifted_ = shiftPairs(viewing_ ? view_ : Bytes(cur_.data(), cur_.size()), p_.shift, p_.nbits);
  return shifted_;
}

Error Assembly::group(std::span<const rec> g, FnRef<void(Bytes image)> yield) {
  // Most writes are one record that holds the whole object.
  if (g.size() == 1 && whole(g[0])) {
    takeWhole(g[0]);
    yield(yieldImage());
    return Error();
  }
  if (samples_) return sample(g, yield);
  g_ = g;
  const size_t n = g.size();
  used_.assign(n, false);
  byAddr_.clear();
  if (n > 1) {
    for (size_t i = 0; i < n; ++i) byAddr_.push_back({g[i].addr, i});
    std::sort(byAddr_.begin(), byAddr_.end());
  }
  for (size_t i = 0; i < n; ++i) {
    if (used_[i]) continue;
    if (!chunkMatch(i, &w_))
      if (Error e = runOrSingle(i, &w_)) return e;
    if (first_) {
      uint64_t lo = kMaxU64, hi = 0;
      for (size_t j : w_) {
        lo = std::min(lo, g[j].addr);
        hi = std::max(hi, g[j].addr + len(j));
      }
      if (lo > p_.start || hi < p_.end)
        return Errorf(
            "object handle {:#x} with {} bytes has a first write of {} bytes at {:#x}, which does not cover it",
            o_->Handle, p_.size, hi - lo, lo);
    }
    // A write that one record holds whole becomes the image where it lies.
    if (views_ && w_.size() == 1 && g[w_[0]].addr == p_.start && len(w_[0]) == p_.size) {
      used_[w_[0]] = true;
      view_ = g[w_[0]].data;
      viewing_ = true;
      first_ = false;
      yield(yieldImage());
      continue;
    }
    if (first_) {
      // Only now is the image made: a write that covers the object shows
      // that its size is backed by bytes held in the pages.
      cur_.assign(p_.size, 0);
      first_ = false;
    } else {
      settle();
    }
    for (size_t j : w_) {
      used_[j] = true;
      const rec& x = g[j];
      const uint64_t from = std::max(x.addr, p_.start), to = std::min(x.addr + x.data.size(), p_.end);
      if (from < to)
        std::copy(x.data.begin() + (from - x.addr), x.data.begin() + (to - x.addr), cur_.begin() + (from - p_.start));
    }
    yield(yieldImage());
  }
  return Error();
}

}  // namespace wdb
