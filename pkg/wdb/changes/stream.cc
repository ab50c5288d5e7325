// The change streams: which records reach the assembly of an object, and in
// what order. Two drivers share the assembly of changes.cc.
//
// By object: an index of every arena's records by address finds the records
// of one object, which are then put in time order. The dump and Changes read
// this way, object after object.
//
// Merged: every arena's records are walked once, all arenas side by side in
// time order, and each record goes to the objects it touches. This needs no
// index and holds only the pages of the time at hand, so a pass over a
// database of any length runs in bounded memory; the open checks every
// change this way, and EachChangeMerged hands them on.
//
// Both orders are the same for one object: its records in time order, those
// of one time in arena order and then in the order of the arena's pages. The
// merged walk relies on each arena's records already coming in time order,
// which the simulator writes; for a file where they do not, the open finds
// out and the by-object driver stands in for the merged one.
#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "wdb/changes/changes.h"

namespace wdb {

namespace {

constexpr uint64_t kArenaSize = kArenaSpan;

bool validDecl(const File& f, int64_t d) { return d >= 0 && d < static_cast<int64_t>(f.Decls.size()); }

// A record's place in its arena: its page and its offset in the inflated
// page, packed in 64 bits (the offset needs 14).
constexpr int kOffBits = 14;
uint64_t locate(size_t page, size_t off) { return uint64_t{page} << kOffBits | off; }
size_t pageOf(uint64_t loc) { return static_cast<size_t>(loc >> kOffBits); }
size_t offOf(uint64_t loc) { return static_cast<size_t>(loc & ((uint64_t{1} << kOffBits) - 1)); }

// How many records ahead a read by object fetches the heads of: its records
// lie one or two to a page all through an arena far larger than the caches.
constexpr uint32_t kAhead = 32;

// head reads the record whose head starts at p; the open has checked it.
rec head(const uint8_t* p, uint64_t arenaBase) {
  const RecordHead h = recordHead(p);
  return {h.time, arenaBase + h.key, Bytes(recordBody(p), h.length)};
}

}  // namespace

// ---------------------------------------------------------------- index

// The records of one arena by address.
struct ArenaIndex {
  // Records of the arena that share a place and a length.
  struct Extent {
    uint64_t start = 0;
    uint64_t len = 0;
    uint32_t first = 0;  // into locs
    uint32_t count = 0;
  };
  // The extents whose lengths share a bit width. A record reaches back from
  // its end no further than the longest of its tier, so the short records
  // that values are made of are looked up without regard to a long one.
  struct Tier {
    std::vector<Extent> extents;  // by start, then length
    uint64_t maxLen = 0;
  };
  // Each record's place, ascending (arena order) within each extent: 32 bits
  // while the arena's pages are few enough to pack their number with the
  // offset, 64 past that.
  std::vector<uint32_t> locs32;
  std::vector<uint64_t> locs64;
  std::vector<Tier> tiers;
  std::vector<const uint8_t*> pages;  // the arena's inflated pages, held while the index lives
};

namespace {

Error indexArena(const File& f, size_t k, ArenaIndex* a) {
  const std::vector<Page>& pages = f.Pages[k];
  size_t n = 0;
  for (const Page& p : pages) n += p.Count;
  if (n >= std::numeric_limits<uint32_t>::max())
    return Errorf("arena {} holds more than {} records", k, std::numeric_limits<uint32_t>::max());
  a->pages.resize(pages.size());
  for (size_t j = 0; j < pages.size(); ++j)
    if (Error e = f.engine->store.page(k, j, &a->pages[j])) return e;
  const bool wide = pages.size() >= (size_t{1} << (32 - kOffBits));
  std::vector<uint64_t> locs(n);

  // The records in order of key, and of arena order within a key. Keys lie
  // within the arena's 2048 addresses unless the file is odd, so a count per
  // key places each record where it goes; keys spread wider are sorted.
  auto each = [&](auto visit) {
    for (size_t j = 0; j < pages.size(); ++j) {
      const uint8_t* pg = a->pages[j];
      const uint8_t* p = pageRecords(pg);
      for (uint32_t i = 0; i < pages[j].Count; ++i) {
        const RecordHead h = recordHead(p);
        visit(h.key, h.length, locate(j, static_cast<size_t>(p - pg)));
        p = recordBody(p) + h.length;
      }
    }
  };
  auto keyOf = [&](uint64_t loc) { return recordHead(a->pages[pageOf(loc)] + offOf(loc)).key; };
  auto lenOf = [&](uint64_t loc) { return uint64_t{recordHead(a->pages[pageOf(loc)] + offOf(loc)).length}; };
  uint32_t maxKey = 0;
  each([&](uint32_t key, uint32_t, uint64_t) { maxKey = std::max(maxKey, key); });

  // Each run of one key and one length is an extent of the tier of its
  // length; within a key, records of one length keep arena order.
  std::array<ArenaIndex::Tier, 65> tiers;
  auto extent = [&](uint32_t key, uint64_t len, size_t i, size_t e) {
    ArenaIndex::Tier& t = tiers[std::bit_width(len)];
    t.extents.push_back({k * kArenaSize + key, len, static_cast<uint32_t>(i), static_cast<uint32_t>(e - i)});
    t.maxLen = std::max(t.maxLen, len);
  };
  // splitByLength makes the extents of the records [i, j) of one key.
  auto splitByLength = [&](uint32_t key, size_t i, size_t j) {
    std::stable_sort(locs.begin() + i, locs.begin() + j, [&](uint64_t x, uint64_t y) { return lenOf(x) < lenOf(y); });
    while (i < j) {
      const uint64_t len = lenOf(locs[i]);
      size_t e = i + 1;
      while (e < j && lenOf(locs[e]) == len) ++e;
      extent(key, len, i, e);
      i = e;
    }
  };

  if (maxKey < kArenaSize + n) {
    // Keys lie within the arena's 2048 addresses unless the file is odd, so
    // a count per key places each record where it goes, in arena order, and
    // tells whether the key's records all share one length, as the records
    // of a value do: only a key whose records differ is looked at again.
    constexpr uint32_t kMixed = UINT32_MAX;
    std::vector<uint32_t> at(size_t{maxKey} + 2, 0), lens(size_t{maxKey} + 1, 0);
    each([&](uint32_t key, uint32_t len, uint64_t) {
      if (at[size_t{key} + 1]++ == 0) {
        lens[key] = len;
      } else if (lens[key] != len) {
        lens[key] = kMixed;
      }
    });
    for (size_t i = 1; i < at.size(); ++i) at[i] += at[i - 1];
    std::vector<uint32_t> next(at.begin(), at.end() - 1);
    each([&](uint32_t key, uint32_t, uint64_t loc) { locs[next[key]++] = loc; });
    for (uint32_t key = 0; key <= maxKey; ++key) {
      const size_t i = at[key], j = at[size_t{key} + 1];
      if (i == j) continue;
      if (lens[key] != kMixed) {
        extent(key, lens[key], i, j);
      } else {
        splitByLength(key, i, j);
      }
    }
  } else {
    size_t i = 0;
    each([&](uint32_t, uint32_t, uint64_t loc) { locs[i++] = loc; });
    std::stable_sort(locs.begin(), locs.end(), [&](uint64_t x, uint64_t y) { return keyOf(x) < keyOf(y); });
    for (i = 0; i < n;) {
      const uint32_t key = keyOf(locs[i]);
      size_t j = i + 1;
      while (j < n && keyOf(locs[j]) == key) ++j;
      splitByLength(key, i, j);
      i = j;
    }
  }
  if (wide) {
    a->locs64 = std::move(locs);
  } else {
    a->locs32.assign(locs.begin(), locs.end());
  }
  for (ArenaIndex::Tier& t : tiers)
    if (!t.extents.empty()) a->tiers.push_back(std::move(t));
  return Error();
}

// arenaIndex gives the index of arena k, building it, and inflating the
// arena's pages, when the File holds none.
Error arenaIndex(const File& f, size_t k, const ArenaIndex** out) {
  Engine& en = *f.engine;
  if (en.index.size() != f.Pages.size()) en.index.resize(f.Pages.size());
  if (!en.index[k]) {
    auto a = std::make_unique<ArenaIndex>();
    if (Error e = indexArena(f, k, a.get())) return e;
    en.index[k] = std::move(a);
  }
  *out = en.index[k].get();
  return Error();
}

// dropArena lets the pages and the index of arena k go, unless the File
// keeps every page.
void dropArena(const File& f, size_t k) {
  Engine& en = *f.engine;
  if (en.store.keepsAll() || k >= en.index.size() || !en.index[k]) return;
  en.index[k].reset();
  for (size_t j = 0; j < f.Pages[k].size(); ++j) en.store.release(k, j);
}

// collect appends, in arena order, the records of the indexed arena k that
// overlap [start, end): exactly the records a scan of the whole arena would
// keep.
template <typename L>
void collectLocs(const ArenaIndex& a, const std::vector<L>& locs, size_t k, const Place& p, bool timeParam,
                 std::vector<rec>* out, std::vector<L>* scratch) {
  scratch->clear();
  for (const ArenaIndex::Tier& t : a.tiers) {
    // No record of the tier that starts before from is long enough to reach
    // start.
    const uint64_t from = p.start > t.maxLen ? p.start - t.maxLen : 0;
    auto it = std::lower_bound(t.extents.begin(), t.extents.end(), from,
                               [](const ArenaIndex::Extent& e, uint64_t v) { return e.start < v; });
    for (; it != t.extents.end() && it->start < p.end; ++it) {
      if (!(p.start < it->start + it->len)) continue;
      if (timeParam && (it->start != p.start || it->len < 8)) continue;
      scratch->insert(scratch->end(), locs.begin() + it->first, locs.begin() + it->first + it->count);
    }
  }
  if (!std::is_sorted(scratch->begin(), scratch->end())) std::sort(scratch->begin(), scratch->end());
  const uint64_t base = k * kArenaSize;
  const size_t n = scratch->size();
  const L* ls = scratch->data();
  for (size_t i = 0; i < n; ++i) {
    // The heads of later records are fetched early: an object's records lie
    // one or two to a page all through its arena.
    if (i + kAhead < n) __builtin_prefetch(a.pages[pageOf(ls[i + kAhead])] + offOf(ls[i + kAhead]));
    rec r = head(a.pages[pageOf(ls[i])] + offOf(ls[i]), base);
    if (timeParam) r.data = r.data.first(8);
    out->push_back(r);
  }
}

// soleExtent finds the one extent of a that overlaps [start, end), when
// exactly one does.
const ArenaIndex::Extent* soleExtent(const ArenaIndex& a, const Place& p) {
  const ArenaIndex::Extent* found = nullptr;
  for (const ArenaIndex::Tier& t : a.tiers) {
    const uint64_t from = p.start > t.maxLen ? p.start - t.maxLen : 0;
    auto it = std::lower_bound(t.extents.begin(), t.extents.end(), from,
                               [](const ArenaIndex::Extent& e, uint64_t v) { return e.start < v; });
    for (; it != t.extents.end() && it->start < p.end; ++it) {
      if (!(p.start < it->start + it->len)) continue;
      if (found) return nullptr;
      found = &*it;
    }
  }
  return found;
}

// eachWhole hands on the records of e as the object's writes, each a change
// whose image is the record's bytes where they lie.
template <typename L>
void eachWhole(const ArenaIndex& a, const std::vector<L>& locs, const ArenaIndex::Extent& e,
               FnRef<void(uint64_t, Bytes)> fn) {
  for (uint32_t i = e.first; i < e.first + e.count; ++i) {
    if (i + kAhead < e.first + e.count) __builtin_prefetch(a.pages[pageOf(locs[i + kAhead])] + offOf(locs[i + kAhead]));
    const uint8_t* h = a.pages[pageOf(locs[i])] + offOf(locs[i]);
    fn(recordHead(h).time, Bytes(recordBody(h), e.len));
  }
}

Error collect(const File& f, size_t k, const Place& p, bool timeParam, std::vector<rec>* out,
              std::vector<uint32_t>* s32, std::vector<uint64_t>* s64) {
  const ArenaIndex* a = nullptr;
  if (Error e = arenaIndex(f, k, &a)) return e;
  if (!a->locs64.empty()) {
    collectLocs(*a, a->locs64, k, p, timeParam, out, s64);
  } else {
    collectLocs(*a, a->locs32, k, p, timeParam, out, s32);
  }
  return Error();
}

// What the open works out once per object for both drivers.
struct Plan {
  Place place;
  bool vlog = false, timeParam = false;
};

bool byTime(const rec& a, const rec& b) { return a.time < b.time; }

Error planObject(const File& f, const Object& o, Plan* pl) {
  if (!validDecl(f, o.Decl))
    return Errorf("object handle {:#x} has declaration {} of {}", o.Handle, o.Decl, f.Decls.size());
  Sizing own;
  const Sizing* z = &own;
  const Engine* en = f.engine.get();
  if (en && static_cast<size_t>(o.Decl) < en->decls.size() && en->decls[o.Decl].done &&
      (o.Offset == 0 || en->decls[o.Decl].sized)) {
    z = &en->decls[o.Decl];
  } else {
    sizeDecl(f, f.Decls[o.Decl], o.Offset != 0, &own);
  }
  if (Error e = placeObject(f, o, *z, &pl->place)) return e;
  const Place& p = pl->place;
  if (p.last >= f.Arenas.size())
    return Errorf("object handle {:#x} with {} bytes reaches arena {} of {}", o.Handle, p.size, p.last,
                  f.Arenas.size());
  for (uint64_t k = p.first; k <= p.last; ++k)
    if (f.Arenas[k].Offset == 0)
      return Errorf("object handle {:#x} with {} bytes spans arena {}, which was never written", o.Handle, p.size, k);
  pl->vlog = z->vlog;
  pl->timeParam = z->timeParam;
  return Error();
}

// Buffers of the by-object driver, reused from object to object.
struct ByObject {
  std::vector<rec> recs;
  std::vector<uint32_t> s32;
  std::vector<uint64_t> s64;
  // Only the open's check: changes that cannot fail are not made.
  bool checkOnly = false;
};

// eachByObject is the by-object driver.
Error eachByObject(const File& f, size_t i, ByObject& b, FnRef<void(uint64_t, Bytes)> fn) {
  const Object& o = f.Objects[i];
  if (!o.Logged) return Error();
  Plan pl;
  if (Error e = planObject(f, o, &pl)) return e;
  if (!f.engine) return Errorf("object handle {:#x} is logged but has no records", o.Handle);
  const Place& p = pl.place;
  if (f.engine->monotonic && p.first == p.last && p.shift == 0 && !pl.timeParam && p.size < kMaxChunk &&
      !f.Format.Capture) {
    // The common case: every record of the object holds it whole. In an
    // arena in time order they come in time order, each a write of its own.
    const ArenaIndex* a = nullptr;
    if (Error e = arenaIndex(f, p.first, &a)) return e;
    const ArenaIndex::Extent* x = soleExtent(*a, p);
    if (x && x->start == p.start && x->len == p.size) {
      // Writes that each hold the whole object cannot be refused.
      if (b.checkOnly) return Error();
      if (a->locs64.empty()) {
        eachWhole(*a, a->locs32, *x, fn);
      } else {
        eachWhole(*a, a->locs64, *x, fn);
      }
      return Error();
    }
  }
  std::vector<rec>& recs = b.recs;
  recs.clear();
  for (uint64_t k = pl.place.first; k <= pl.place.last; ++k)
    if (Error e = collect(f, k, pl.place, pl.timeParam, &recs, &b.s32, &b.s64)) return e;
  if (recs.empty()) return Errorf("object handle {:#x} is logged but has no records", o.Handle);
  if (!std::is_sorted(recs.begin(), recs.end(), byTime)) std::stable_sort(recs.begin(), recs.end(), byTime);

  Assembly as(o, pl.place, pl.vlog, pl.timeParam, true);
  if (f.Format.Capture) as.samples();
  for (size_t g0 = 0, g1 = 0; g0 < recs.size(); g0 = g1) {
    g1 = g0 + 1;
    while (g1 < recs.size() && recs[g1].time == recs[g0].time) ++g1;
    const uint64_t t = recs[g0].time;
    if (Error e = as.group(std::span<const rec>(recs).subspan(g0, g1 - g0), [&](Bytes img) { fn(t, img); }))
      return e;
  }
  return Error();
}

// arenasOf is the range of arenas whose records object i may hold, empty
// when it holds none or cannot be placed.
std::pair<uint64_t, uint64_t> arenasOf(const File& f, size_t i) {
  const Object& o = f.Objects[i];
  Plan pl;
  if (!o.Logged || planObject(f, o, &pl)) return {1, 0};
  return {pl.place.first, pl.place.last};
}

// byObjects runs the by-object driver over objects in turn. When the File
// does not keep every page, an arena is let go once no later object of the
// list reads it; the arenas of the last object stay, and the next call lets
// them go unless its first object reads them too, so that a caller asking
// for one object after another inflates each arena once. *at is the object
// being read, for the caller's error.
Error byObjects(const File& f, std::span<const size_t> objects, size_t* at, ChangeFn fn, bool checkOnly = false) {
  ByObject b;
  b.checkOnly = checkOnly;
  std::vector<size_t> lastUse;
  const bool drop = f.engine && !f.engine->store.keepsAll();
  if (drop && !objects.empty()) {
    lastUse.assign(f.Arenas.size(), SIZE_MAX);
    for (size_t x = 0; x < objects.size(); ++x) {
      const auto [lo, hi] = arenasOf(f, objects[x]);
      for (uint64_t k = lo; k <= hi && k < lastUse.size(); ++k) lastUse[k] = x;
    }
    const auto [lo, hi] = arenasOf(f, objects[0]);
    for (size_t k = 0; k < f.engine->index.size(); ++k)
      if (k < lo || k > hi) dropArena(f, k);
  }
  for (size_t x = 0; x < objects.size(); ++x) {
    *at = objects[x];
    const size_t i = objects[x];
    if (Error e = eachByObject(f, i, b, [&](uint64_t t, Bytes img) { fn(t, i, img); })) return e;
    if (drop && x + 1 < objects.size()) {
      const auto [lo, hi] = arenasOf(f, i);
      for (uint64_t k = lo; k <= hi && k < lastUse.size(); ++k)
        if (lastUse[k] == x) dropArena(f, k);
    }
  }
  return Error();
}

// ---------------------------------------------------------------- merged

// One object of a merged pass.
struct Member {
  size_t object = 0;
  Plan plan;
  Assembly as;
  std::vector<rec> pending;  // its records of the time at hand
  bool touched = false;
  bool any = false;  // it has had a record
  Error err;         // its first failure; it takes no more records then
};

// The registered objects of one arena, for finding those a record touches.
struct ArenaObjects {
  std::vector<uint32_t> members;  // by start
  std::vector<uint64_t> maxEnd;   // the largest end up to each entry
  // For each key of the arena, how many members start at or before it: a
  // record finds its members without a search.
  std::vector<uint32_t> upTo;
};

// ArenaWalk reads the records of some arenas side by side in time order: a
// cursor on each arena, and the cursors of the earliest time taken together,
// in arena order. Each page is inflated once, and let go once the walk is
// past it.
class ArenaWalk {
 public:
  ArenaWalk(const File& f, bool keep) : f_(f), keep_(keep) {}
  void hear(const PagesFn* progress) { progress_ = progress; }
  void checking(std::vector<std::vector<Page>>* pages) { check_ = pages; }
  bool unordered() const { return unordered_; }

  // start puts a cursor on the first record of each of arenas, which are in
  // ascending order.
  Error start(std::span<const size_t> arenas);
  bool done() const { return heap_.empty(); }
  // time is the time of the earliest record not yet read.
  uint64_t time() const { return cursors_[heap_.front()].next.Time; }
  // take reads every record of time t, arena after arena, handing each to
  // fn(k, record); then the arenas wait for their next records.
  template <typename Fn>
  Error take(uint64_t t, Fn fn);
  // requeue lets the arenas taken wait for their next records, once the
  // records of their time are all handed on.
  void requeue();
  // finish lets go the pages still held.
  void finish();

 private:
  struct Cursor {
    size_t k = 0;
    size_t j = 0;   // the page being read
    size_t j0 = 0;  // the first page still held
    RecordIter it;
    Record next;
    bool started = false;  // a page has been taken
    bool has = false;      // next holds a record
  };
  Error advance(Cursor& c);
  bool later(size_t a, size_t b) const {
    const Cursor &x = cursors_[a], &y = cursors_[b];
    return x.next.Time != y.next.Time ? x.next.Time > y.next.Time : x.k > y.k;
  }
  // letGo releases a page the walk is past, unless a read by object holds
  // its arena.
  void letGo(size_t k, size_t j) {
    const Engine& en = *f_.engine;
    if (k < en.index.size() && en.index[k]) return;
    f_.engine->store.release(k, j);
  }

  const File& f_;
  bool keep_;
  const PagesFn* progress_ = nullptr;
  uint64_t pagesRead_ = 0, pagesAll_ = 0;
  std::vector<std::vector<Page>>* check_ = nullptr;
  bool unordered_ = false;
  std::vector<Cursor> cursors_;
  std::vector<size_t> heap_;  // of cursors with a record, the earliest on top
  std::vector<size_t> now_;   // the cursors taken for the time at hand
};

Error ArenaWalk::start(std::span<const size_t> arenas) {
  for (size_t k : arenas) pagesAll_ += f_.Pages[k].size();
  for (size_t k : arenas) {
    Cursor c;
    c.k = k;
    if (Error e = advance(c)) return e;
    if (c.has) cursors_.push_back(std::move(c));
  }
  heap_.resize(cursors_.size());
  for (size_t i = 0; i < heap_.size(); ++i) heap_[i] = i;
  std::make_heap(heap_.begin(), heap_.end(), [this](size_t a, size_t b) { return later(a, b); });
  return Error();
}

Error ArenaWalk::advance(Cursor& c) {
  const std::vector<Page>& pages = f_.Pages[c.k];
  for (;;) {
    if (c.started && c.it.Next(&c.next)) {
      c.has = true;
      return Error();
    }
    const size_t j = c.started ? c.j + 1 : 0;
    if (j >= pages.size()) {
      c.has = false;
      return Error();
    }
    const uint8_t* pg = nullptr;
    Engine& en = *f_.engine;
    const size_t g = en.store.global(c.k, j);
    if (progress_) (*progress_)(++pagesRead_, pagesAll_);
    if (check_ && !en.checked[g]) {
      if (Error e = en.store.fill(c.k, j, &(*check_)[c.k][j], &pg)) {
        en.failedPage = g;
        return e;
      }
      en.checked[g] = true;
    } else if (Error e = en.store.page(c.k, j, &pg)) {
      return e;
    }
    c.j = j;
    c.started = true;
    c.it = RecordIter(pageRecords(pg), pages[j].Count);
  }
}

template <typename Fn>
Error ArenaWalk::take(uint64_t t, Fn fn) {
  auto later = [this](size_t a, size_t b) { return this->later(a, b); };
  now_.clear();
  while (!heap_.empty() && cursors_[heap_.front()].next.Time == t) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    now_.push_back(heap_.back());
    heap_.pop_back();
  }
  for (size_t c : now_) {
    Cursor& cu = cursors_[c];
    while (cu.has && cu.next.Time == t) {
      fn(cu.k, cu.next);
      if (!cu.it.Next(&cu.next))
        if (Error e = advance(cu)) return e;
    }
    if (cu.has && cu.next.Time < t) {
      // Only a walk that checks the pages can meet this: the open finds
      // out before any other walk runs.
      unordered_ = true;
      return Errorf("arena {} goes back in time", cu.k);
    }
  }
  return Error();
}

void ArenaWalk::requeue() {
  auto later = [this](size_t a, size_t b) { return this->later(a, b); };
  for (size_t c : now_) {
    Cursor& cu = cursors_[c];
    // The pages behind the one being read hold no record still wanted.
    if (!keep_)
      for (; cu.j0 < cu.j; ++cu.j0) letGo(cu.k, cu.j0);
    if (cu.has) {
      heap_.push_back(c);
      std::push_heap(heap_.begin(), heap_.end(), later);
    } else if (!keep_ && cu.started) {
      for (; cu.j0 <= cu.j; ++cu.j0) letGo(cu.k, cu.j0);
    }
  }
  now_.clear();
}

void ArenaWalk::finish() {
  if (keep_) return;
  for (Cursor& cu : cursors_)
    if (cu.started)
      for (; cu.j0 <= cu.j; ++cu.j0) letGo(cu.k, cu.j0);
}

// Merge hands each record of an ArenaWalk to the members it touches, and
// the changes they make of the records of each time to its caller.
class Merge {
 public:
  Merge(const File& f, bool keep) : f_(f), keep_(keep), walk_(f, keep) {}
  // hear tells progress each page the walk comes to, with the pages of all
  // the arenas it reads.
  void hear(const PagesFn* progress) { walk_.hear(progress); }

  // checking makes the walk the open's check of the pages as well: each
  // page it reaches for the first time is read in full, its header into
  // *pages, and a page that fails, or records that go back in time within
  // an arena, end the walk; unordered() then tells which.
  void checking(std::vector<std::vector<Page>>* pages) { walk_.checking(pages); }
  bool unordered() const { return walk_.unordered(); }

  // add takes object i into the pass; its planning failure is kept as its
  // error and it takes no records.
  void add(size_t i) {
    Member m{i, Plan(), Assembly(f_.Objects[i], Place(), false, false, true), {}, false, false, Error()};
    m.err = planObject(f_, f_.Objects[i], &m.plan);
    if (!m.err) {
      m.as = Assembly(f_.Objects[i], m.plan.place, m.plan.vlog, m.plan.timeParam, keep_);
      if (f_.Format.Capture) m.as.samples();
    }
    members_.push_back(std::move(m));
  }

  std::vector<Member>& members() { return members_; }

  // run walks the records up to w.End, handing each change at or after
  // w.Begin to out; failures of single members are kept in them, and only a
  // failure to read a page ends the walk.
  Error run(Window w, FnRef<void(uint64_t, size_t, Bytes)> out);

 private:
  void placeMembers();
  void open(Window w, FnRef<void(uint64_t, size_t, Bytes)> out);
  void dispatch(size_t k, const Record& r);
  void flush(uint64_t t, bool emit, FnRef<void(uint64_t, size_t, Bytes)> out);

  const File& f_;
  bool keep_;
  ArenaWalk walk_;
  std::vector<Member> members_;
  std::vector<ArenaObjects> arenas_;
  std::vector<uint32_t> touched_;
};

// placeMembers lists the members of each arena by start, for dispatch.
void Merge::placeMembers() {
  const size_t na = f_.Pages.size();
  arenas_.assign(na, {});
  for (size_t x = 0; x < members_.size(); ++x) {
    const Member& m = members_[x];
    if (m.err) continue;
    for (uint64_t k = m.plan.place.first; k <= m.plan.place.last && k < na; ++k)
      arenas_[k].members.push_back(static_cast<uint32_t>(x));
  }
  for (ArenaObjects& ao : arenas_) {
    std::stable_sort(ao.members.begin(), ao.members.end(), [&](uint32_t a, uint32_t b) {
      return members_[a].plan.place.start < members_[b].plan.place.start;
    });
    ao.maxEnd.resize(ao.members.size());
    uint64_t most = 0;
    for (size_t x = 0; x < ao.members.size(); ++x) ao.maxEnd[x] = most = std::max(most, members_[ao.members[x]].plan.place.end);
  }
  for (size_t k = 0; k < na; ++k) {
    ArenaObjects& ao = arenas_[k];
    if (ao.members.empty()) continue;
    ao.upTo.resize(kArenaSize);
    size_t x = 0;
    for (uint64_t key = 0; key < kArenaSize; ++key) {
      while (x < ao.members.size() && members_[ao.members[x]].plan.place.start <= k * kArenaSize + key) ++x;
      ao.upTo[key] = static_cast<uint32_t>(x);
    }
  }
}

// open hands on the images in force when the window opens, object by
// object, in table order.
void Merge::open(Window w, FnRef<void(uint64_t, size_t, Bytes)> out) {
  if (w.Begin == 0 || w.Begin > w.End) return;
  for (Member& m : members_)
    if (!m.err && m.as.started()) out(w.Begin, m.object, m.as.image());
}

void Merge::dispatch(size_t k, const Record& r) {
  const ArenaObjects& ao = arenas_[k];
  const uint64_t a = k * kArenaSize + r.Key, b = a + r.Data.size();
  // The members that start before the record ends, walked back while one of
  // them may still reach into it.
  const size_t n = ao.members.size();
  size_t hi;
  if (r.Key < kArenaSize) {
    hi = ao.upTo[r.Key];
    while (hi < n && members_[ao.members[hi]].plan.place.start < b) ++hi;
  } else {
    hi = std::upper_bound(ao.members.begin(), ao.members.end(), b,
                          [&](uint64_t v, uint32_t m) { return v <= members_[m].plan.place.start; }) -
         ao.members.begin();
  }
  for (size_t x = hi; x-- > 0 && ao.maxEnd[x] > a;) {
    Member& m = members_[ao.members[x]];
    const Place& p = m.plan.place;
    if (!(a < p.end && p.start < b) || m.err) continue;
    if (m.plan.timeParam && (a != p.start || r.Data.size() < 8)) continue;
    m.pending.push_back({r.Time, a, m.plan.timeParam ? r.Data.first(8) : r.Data});
    m.any = true;
    if (!m.touched) {
      m.touched = true;
      touched_.push_back(ao.members[x]);
    }
  }
}

void Merge::flush(uint64_t t, bool emit, FnRef<void(uint64_t, size_t, Bytes)> out) {
  for (uint32_t x : touched_) {
    Member& m = members_[x];
    m.touched = false;
    if (m.err) {
    } else if (m.pending.size() == 1 && m.as.whole(m.pending[0])) {
      m.as.takeWhole(m.pending[0]);
      if (emit) out(t, m.object, m.as.image());
    } else {
      // A member's failure is its own: it is kept in the member, and the
      // walk goes on for the others.
      m.err = m.as.group(m.pending, [&](Bytes img) {
        if (emit) out(t, m.object, img);
      });
    }
    m.pending.clear();
  }
  touched_.clear();
}

Error Merge::run(Window w, FnRef<void(uint64_t, size_t, Bytes)> out) {
  placeMembers();
  // Only the arenas that some member lies in are read.
  std::vector<size_t> arenas;
  for (size_t k = 0; k < arenas_.size(); ++k)
    if (!arenas_[k].members.empty()) arenas.push_back(k);
  if (Error e = walk_.start(arenas)) return e;

  bool opened = false;
  while (!walk_.done()) {
    const uint64_t t = walk_.time();
    if (t > w.End) break;
    if (!opened && t >= w.Begin) {
      open(w, out);
      opened = true;
    }
    if (Error e = walk_.take(t, [this](size_t k, const Record& r) { dispatch(k, r); })) return e;
    flush(t, t >= w.Begin, out);
    walk_.requeue();
  }
  if (!opened && w.Begin <= w.End) open(w, out);
  walk_.finish();
  return Error();
}

}  // namespace

// ---------------------------------------------------------------- engine

Engine::Engine() = default;
Engine::~Engine() = default;
void EngineDeleter::operator()(Engine* e) const { delete e; }

File::File() = default;
File::~File() = default;
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;

Error readPages(File* f, Bytes d, uint64_t budget) {
  auto en = std::unique_ptr<Engine, EngineDeleter>(new Engine());
  en->d = d;
  f->Pages.assign(f->Arenas.size(), {});
  for (size_t k = 0; k < f->Arenas.size(); ++k) {
    f->Pages[k].resize(f->Arenas[k].Pages.size());
    for (size_t j = 0; j < f->Pages[k].size(); ++j) f->Pages[k][j].Ref = f->Arenas[k].Pages[j];
  }
  en->store.init(d, f->Arenas, budget / kPageSize);
  if (!en->store.keepsAll()) {
    // Pages that are not kept are checked by the open's walk over the
    // changes, which then inflates each page once instead of twice.
    en->checked.assign(en->store.count(), false);
    f->engine = std::move(en);
    return Error();
  }
  for (size_t k = 0; k < f->Pages.size(); ++k) {
    uint64_t last = 0;
    for (size_t j = 0; j < f->Pages[k].size(); ++j) {
      const uint8_t* pg = nullptr;
      if (Error e = en->store.fill(k, j, &f->Pages[k][j], &pg)) return e;
      RecordIter it(pageRecords(pg), f->Pages[k][j].Count);
      for (Record r; it.Next(&r); last = r.Time) en->monotonic &= r.Time >= last;
    }
  }
  f->engine = std::move(en);
  return Error();
}

namespace {

// checkPages finishes the check of the pages that a walk has not read, in
// arena order: the first page of the file that fails is the one reported,
// wherever the walk stopped.
Error checkPages(File* f) {
  Engine& en = *f->engine;
  if (en.checked.empty()) return Error();
  for (size_t k = 0; k < f->Pages.size(); ++k) {
    uint64_t last = 0;
    for (size_t j = 0; j < f->Pages[k].size(); ++j) {
      const size_t g = en.store.global(k, j);
      if (g == en.failedPage) {
        // Read again for its error: the walk's was kept by the walk.
        const uint8_t* pg = nullptr;
        Page info;
        Error e = en.store.fill(k, j, &info, &pg);
        return e ? e : Errorf("page at {:#x} failed and then did not", f->Pages[k][j].Ref.Offset);
      }
      if (en.checked[g]) continue;
      const uint8_t* pg = nullptr;
      if (Error e = en.store.fill(k, j, &f->Pages[k][j], &pg)) return e;
      RecordIter it(pageRecords(pg), f->Pages[k][j].Count);
      for (Record r; it.Next(&r); last = r.Time) en.monotonic &= r.Time >= last;
      en.store.release(k, j);
      en.checked[g] = true;
    }
  }
  en.checked.clear();
  return Error();
}

}  // namespace

Error checkChanges(File* f) {
  const uint64_t n = f->Objects.size();
  // A hardware capture names no logged ranges, yet its pages hold every
  // probe: each of its objects is logged.
  if (f->Format.Capture)
    for (Object& o : f->Objects) o.Logged = true;
  for (const auto& [lo, hi] : f->Header.Logged) {
    if (hi >= n) {
      // Every page is checked before the objects are.
      if (Error e = checkPages(f)) return e;
      return Errorf("logged range [{}, {}] names an object past the {} objects", lo, hi, n);
    }
    for (uint64_t i = lo; i <= hi; ++i) f->Objects[i].Logged = true;
  }
  Engine& en = *f->engine;

  // What each declaration of a logged object asks of its type, once.
  en.decls.resize(f->Decls.size());
  for (const Object& o : f->Objects)
    if (o.Logged && validDecl(*f, o.Decl)) sizeDecl(*f, f->Decls[o.Decl], o.Offset != 0, &en.decls[o.Decl]);

  // The largest value at each handle that holds fields, found once here
  // rather than once per field or bit field that lies inside it.
  std::vector<uint64_t> hosts;
  for (const Object& o : f->Objects)
    if (o.Logged && o.Offset != 0) hosts.push_back(o.Handle);
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  if (!hosts.empty()) {
    for (uint64_t h : hosts) en.wholes.push_back({h, 0});
    for (const Object& p : f->Objects) {
      if (p.Offset != 0 || !validDecl(*f, p.Decl)) continue;
      auto it = std::lower_bound(en.wholes.begin(), en.wholes.end(), std::make_pair(p.Handle, uint64_t{0}));
      if (it == en.wholes.end() || it->first != p.Handle) continue;
      Sizing& z = en.decls[p.Decl];
      sizeDecl(*f, f->Decls[p.Decl], false, &z);
      if (!z.bytesErr && z.bytes > 0) it->second = std::max(it->second, static_cast<uint64_t>(z.bytes));
    }
  }

  auto failed = [&](size_t i, const Error& e) { return Wrapf(e, "object {} ({})", i, f->ObjectPath(f->Objects[i])); };
  auto eachObject = [&]() -> Error {
    std::vector<size_t> all(f->Objects.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    size_t at = 0;
    if (Error e = byObjects(*f, all, &at, [](uint64_t, size_t, Bytes) {}, true)) return failed(at, e);
    return Error();
  };
  // Records out of time order within an arena leave no merged walk: each
  // object on its own. So too when every page is kept: the index of the
  // records by address that this builds is the one the readers by object
  // use next, and an object whose every record holds it whole is checked
  // without a look at its records.
  if (!en.monotonic || en.store.keepsAll()) return eachObject();

  // One pass over every record checks every object, and the pages as it
  // reads them; the first object in table order that fails is the one
  // reported, and only when no page does.
  Merge m(*f, en.store.keepsAll());
  if (!en.checked.empty()) m.checking(&f->Pages);
  for (size_t i = 0; i < f->Objects.size(); ++i)
    if (f->Objects[i].Logged) m.add(i);
  Error walk = m.run(Window(), [](uint64_t, size_t, Bytes) {});
  if (Error e = checkPages(f)) return e;
  if (m.unordered()) {
    en.monotonic = false;
    return eachObject();
  }
  if (walk) return walk;
  for (Member& x : m.members()) {
    if (!x.err && !x.any) x.err = Errorf("object handle {:#x} is logged but has no records", f->Objects[x.object].Handle);
    if (x.err) return failed(x.object, x.err);
  }
  return Error();
}

// ---------------------------------------------------------------- File

Error File::Records(size_t k, size_t j, RecordIter* out) const {
  if (k >= Pages.size() || j >= Pages[k].size()) return Errorf("no page {} in arena {}", j, k);
  if (!engine) return Errorf("page at {:#x} is not held", Pages[k][j].Ref.Offset);
  Engine& en = *engine;
  // A page lent for a walk of the pages is let go at the next one, unless a
  // read by object holds its arena.
  if (en.lentArena != SIZE_MAX && (en.lentArena >= en.index.size() || !en.index[en.lentArena]))
    en.store.release(en.lentArena, en.lentPage);
  en.lentArena = SIZE_MAX;
  const uint8_t* pg = nullptr;
  if (Error e = en.store.page(k, j, &pg)) return e;
  en.lentArena = k;
  en.lentPage = j;
  *out = RecordIter(pageRecords(pg), Pages[k][j].Count);
  return Error();
}

Error File::EachChange(size_t i, ChangeFn fn) const {
  if (i >= Objects.size()) return Errorf("no object {} of {}", i, Objects.size());
  const size_t one[] = {i};
  size_t at = 0;
  return byObjects(*this, one, &at, fn);
}

Error File::EachObjectChange(std::span<const size_t> objects, ChangeFn fn) const {
  for (size_t i : objects)
    if (i >= Objects.size()) return Errorf("no object {} of {}", i, Objects.size());
  size_t at = 0;
  return byObjects(*this, objects, &at, fn);
}

Error File::EachChangeMerged(std::span<const size_t> objects, Window w, ChangeFn fn, const PagesFn* progress) const {
  std::vector<size_t> chosen;
  if (objects.empty()) {
    for (size_t i = 0; i < Objects.size(); ++i)
      if (Objects[i].Logged) chosen.push_back(i);
  } else {
    for (size_t i : objects) {
      if (i >= Objects.size()) return Errorf("no object {} of {}", i, Objects.size());
      if (Objects[i].Logged) chosen.push_back(i);
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  }
  if (!engine || !engine->monotonic) {
    // No merged walk is sound: every chosen object's changes are gathered
    // whole and put in time order, which costs memory in their number.
    struct Held {
      uint64_t time;
      size_t object;
      std::vector<uint8_t> image;
    };
    std::vector<Held> all;
    size_t at = 0;
    if (Error e = byObjects(*this, chosen, &at,
                            [&](uint64_t t, size_t i, Bytes img) { all.push_back({t, i, {img.begin(), img.end()}}); }))
      return e;
    std::stable_sort(all.begin(), all.end(), [](const Held& a, const Held& b) { return a.time < b.time; });
    size_t x = 0;
    if (w.Begin > 0 && w.Begin <= w.End) {
      // The last image of each object before the window opens.
      std::vector<const Held*> last(Objects.size(), nullptr);
      for (; x < all.size() && all[x].time < w.Begin; ++x) last[all[x].object] = &all[x];
      for (size_t i : chosen)
        if (last[i]) fn(w.Begin, i, last[i]->image);
    }
    for (; x < all.size() && all[x].time <= w.End; ++x)
      if (all[x].time >= w.Begin) fn(all[x].time, all[x].object, all[x].image);
    return Error();
  }
  Merge m(*this, engine->store.keepsAll());
  m.hear(progress);
  for (size_t i : chosen) m.add(i);
  if (Error e = m.run(w, [&](uint64_t t, size_t i, Bytes img) { fn(t, i, img); })) return e;
  for (Member& x : m.members())
    if (x.err) return x.err;
  return Error();
}

Error File::Changes(const wdb::Object& o, std::vector<Change>* out) const {
  out->clear();
  const size_t i = static_cast<size_t>(&o - Objects.data());
  if (i >= Objects.size()) return Errorf("object handle {:#x} is not an object of this file", o.Handle);
  const size_t one[] = {i};
  size_t at = 0;
  Error e = byObjects(*this, one, &at, [out](uint64_t t, size_t, Bytes image) {
    out->push_back(Change{t, std::vector<uint8_t>(image.begin(), image.end())});
  });
  if (e) out->clear();
  return e;
}

}  // namespace wdb
