// Reading by object: an index of every arena's records by address finds
// the records of one object, which are then put in time order. The dump and
// Changes read this way, object after object; so does every reading of a
// file whose arenas are not in time order, where no merged walk is sound.
#include <algorithm>
#include <limits>

#include "wdb/changes/changes.h"

namespace wdb {

namespace {

constexpr uint64_t kArenaSize = kArenaSpan;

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
  bool ordered = true;                // its records come in time order
};

// The engine owns the indexes, so it is made and let go where they are whole.
Engine::Engine() = default;
Engine::~Engine() = default;

namespace {

Error indexArena(const File& f, size_t k, ArenaIndex* a) {
  const std::vector<Page>& pages = f.Raw().Pages[k];
  // The pages first: an open that leaves them to the passes knows their
  // record counts only once they are read.
  a->pages.resize(pages.size());
  for (size_t j = 0; j < pages.size(); ++j)
    if (Error e = FileAccess::engine(f)->store.page(k, j, &a->pages[j])) return e;
  size_t n = 0;
  for (const Page& p : pages) n += p.Count;
  if (n >= std::numeric_limits<uint32_t>::max())
    return Errorf("arena {} holds more than {} records", k, std::numeric_limits<uint32_t>::max());
  if (FileAccess::engine(f)->onePass) {
    // Nothing has looked at the order of the records yet.
    uint64_t last = 0;
    for (size_t j = 0; j < pages.size() && a->ordered; ++j) {
      RecordIter it(pageRecords(a->pages[j]), pages[j].Count);
      for (Record r; it.Next(&r); last = r.Time)
        if (r.Time < last) a->ordered = false;
    }
  }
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
  Engine& en = *FileAccess::engine(f);
  if (en.index.size() != f.Raw().Pages.size()) en.index.resize(f.Raw().Pages.size());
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
  Engine& en = *FileAccess::engine(f);
  if (en.store.keepsAll() || k >= en.index.size() || !en.index[k]) return;
  en.index[k].reset();
  for (size_t j = 0; j < f.Raw().Pages[k].size(); ++j) en.store.release(k, j);
}

// eachOverlap hands fn every extent of a that overlaps [p.start, p.end),
// tier by tier, until fn returns false.
template <typename F>
void eachOverlap(const ArenaIndex& a, const Place& p, F&& fn) {
  for (const ArenaIndex::Tier& t : a.tiers) {
    // No record of the tier that starts before from is long enough to reach
    // start.
    const uint64_t from = p.start > t.maxLen ? p.start - t.maxLen : 0;
    auto it = std::lower_bound(t.extents.begin(), t.extents.end(), from,
                               [](const ArenaIndex::Extent& e, uint64_t v) { return e.start < v; });
    for (; it != t.extents.end() && it->start < p.end; ++it)
      if (p.start < it->start + it->len && !fn(*it)) return;
  }
}

// collect appends, in arena order, the records of the indexed arena k that
// overlap [start, end): exactly the records a scan of the whole arena would
// keep.
template <typename L>
void collectLocs(const ArenaIndex& a, const std::vector<L>& locs, size_t k, const Place& p, bool timeParam,
                 std::vector<rec>* out, std::vector<L>* scratch) {
  scratch->clear();
  eachOverlap(a, p, [&](const ArenaIndex::Extent& e) {
    if (!timeParam || (e.start == p.start && e.len >= 8))
      scratch->insert(scratch->end(), locs.begin() + e.first, locs.begin() + e.first + e.count);
    return true;
  });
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
  bool many = false;
  eachOverlap(a, p, [&](const ArenaIndex::Extent& e) {
    many = found != nullptr;
    found = &e;
    return !many;
  });
  return many ? nullptr : found;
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

}  // namespace

Error planObject(const File& f, const Object& o, Plan* pl) {
  if (!validDecl(f, o.Decl))
    return Errorf("object handle {:#x} has declaration {} of {}", o.Handle, o.Decl.Index, f.Decls().size());
  Sizing own;
  const Sizing* z = &own;
  const Engine* en = FileAccess::engine(f);
  if (en && o.Decl.Index < en->decls.size() && en->decls[o.Decl.Index].done &&
      (o.Offset == 0 || en->decls[o.Decl.Index].sized)) {
    z = &en->decls[o.Decl.Index];
  } else {
    sizeDecl(f, f.At(o.Decl), o.Offset != 0, &own);
  }
  if (Error e = placeObject(f, o, *z, &pl->place)) return e;
  const Place& p = pl->place;
  if (p.last >= f.Raw().Arenas.size())
    return Errorf("object handle {:#x} with {} bytes reaches arena {} of {}", o.Handle, p.size, p.last,
                  f.Raw().Arenas.size());
  for (uint64_t k = p.first; k <= p.last; ++k)
    if (f.Raw().Arenas[k].Offset == 0)
      return Errorf("object handle {:#x} with {} bytes spans arena {}, which was never written", o.Handle, p.size, k);
  pl->vlog = z->vlog;
  pl->timeParam = z->timeParam;
  return Error();
}

namespace {

bool byTime(const rec& a, const rec& b) { return a.time < b.time; }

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
  const Object& o = f.Objects()[i];
  if (!o.Logged) return Error();
  Plan pl;
  if (Error e = planObject(f, o, &pl)) return e;
  if (!FileAccess::engine(f)) return Errorf("object handle {:#x} is logged but has no records", o.Handle);
  const Place& p = pl.place;
  if (FileAccess::engine(f)->monotonic && p.first == p.last && p.shift == 0 && !pl.timeParam && p.size < kMaxChunk &&
      !f.Format().Capture) {
    // The common case: every record of the object holds it whole. In an
    // arena in time order they come in time order, each a write of its own.
    const ArenaIndex* a = nullptr;
    if (Error e = arenaIndex(f, p.first, &a)) return e;
    const ArenaIndex::Extent* x = soleExtent(*a, p);
    if (x && x->start == p.start && x->len == p.size && a->ordered) {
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
  if (f.Format().Capture) as.samples();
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
  const Object& o = f.Objects()[i];
  Plan pl;
  if (!o.Logged || planObject(f, o, &pl)) return {1, 0};
  return {pl.place.first, pl.place.last};
}

}  // namespace

Error byObjects(const File& f, std::span<const size_t> objects, size_t* at, IndexFn fn, bool checkOnly) {
  ByObject b;
  b.checkOnly = checkOnly;
  std::vector<size_t> lastUse;
  const bool drop = FileAccess::engine(f) && !FileAccess::engine(f)->store.keepsAll();
  if (drop && !objects.empty()) {
    lastUse.assign(f.Raw().Arenas.size(), SIZE_MAX);
    for (size_t x = 0; x < objects.size(); ++x) {
      const auto [lo, hi] = arenasOf(f, objects[x]);
      for (uint64_t k = lo; k <= hi && k < lastUse.size(); ++k) lastUse[k] = x;
    }
    const auto [lo, hi] = arenasOf(f, objects[0]);
    for (size_t k = 0; k < FileAccess::engine(f)->index.size(); ++k)
      if (k < lo || k > hi) dropArena(f, k);
  }
  const bool onePass = FileAccess::engine(f) && FileAccess::engine(f)->onePass;
  for (size_t x = 0; x < objects.size(); ++x) {
    *at = objects[x];
    const size_t i = objects[x];
    if (onePass) {
      // The open has not read the object's changes: its pages are read here
      // first, so that a page that fails is reported as the open reports
      // it, and a change that fails as the open names its object.
      const auto [lo, hi] = arenasOf(f, i);
      for (uint64_t k = lo; k <= hi && k < f.Raw().Pages.size(); ++k) {
        const ArenaIndex* a = nullptr;
        if (Error e = arenaIndex(f, k, &a)) return e;
      }
      if (Error e = eachByObject(f, i, b, [&](uint64_t t, Bytes img) { fn(t, i, img); }))
        return Wrapf(e, "object {} ({})", i, f.ObjectPath(ObjectId(i)));
    } else if (Error e = eachByObject(f, i, b, [&](uint64_t t, Bytes img) { fn(t, i, img); })) {
      return e;
    }
    if (drop && x + 1 < objects.size()) {
      const auto [lo, hi] = arenasOf(f, i);
      for (uint64_t k = lo; k <= hi && k < lastUse.size(); ++k)
        if (lastUse[k] == x) dropArena(f, k);
    }
  }
  return Error();
}

}  // namespace wdb
