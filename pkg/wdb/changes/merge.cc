// The merged walk: every arena's records are walked once, all arenas side by
// side in time order, and each record goes to the objects it touches. This
// needs no index and holds only the pages of the time at hand, so a pass over
// a database of any length runs in bounded memory; the open checks every
// change this way, and EachChangeMerged hands them on.
//
// It gives each object the order the reading by object does: its records in
// time order, those of one time in arena order and then in the order of the
// arena's pages. It relies on each arena's records already coming in time
// order, which the simulator writes; for a file where they do not, the open
// finds out and the reading by object stands in for the merged one.
#include <algorithm>

#include "wdb/changes/changes.h"

namespace wdb {

namespace {

constexpr uint64_t kArenaSize = kArenaSpan;

}  // namespace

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

}  // namespace wdb
