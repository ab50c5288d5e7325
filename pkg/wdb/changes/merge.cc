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

// The walk and the pass keep internal linkage: the compiler then sees every
// call of their parts and inlines the ones on the path of each record.
namespace {

constexpr uint64_t kArenaSize = kArenaSpan;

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
    const Engine& en = *FileAccess::engine(f_);
    if (k < en.index.size() && en.index[k]) return;
    FileAccess::engine(f_)->store.release(k, j);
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
  for (size_t k : arenas) pagesAll_ += f_.Raw().Pages[k].size();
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
  const std::vector<Page>& pages = f_.Raw().Pages[c.k];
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
    Engine& en = *FileAccess::engine(f_);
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

// Pass hands each record of an ArenaWalk to the members it touches, and
// the changes they make of the records of each time to its caller.
class Pass {
 public:
  Pass(const File& f, bool keep) : f_(f), keep_(keep), walk_(f, keep) {}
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
    Member m{i, Plan(), Assembly(f_.Objects()[i], Place(), false, false, true), {}, false, false, Error()};
    m.err = planObject(f_, f_.Objects()[i], &m.plan);
    if (!m.err) {
      m.as = Assembly(f_.Objects()[i], m.plan.place, m.plan.vlog, m.plan.timeParam, keep_);
      if (f_.Format().Capture) m.as.samples();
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
void Pass::placeMembers() {
  const size_t na = f_.Raw().Pages.size();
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
void Pass::open(Window w, FnRef<void(uint64_t, size_t, Bytes)> out) {
  if (w.Begin == 0 || w.Begin > w.End) return;
  for (Member& m : members_)
    if (!m.err && m.as.started()) out(w.Begin, m.object, m.as.image());
}

void Pass::dispatch(size_t k, const Record& r) {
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

void Pass::flush(uint64_t t, bool emit, FnRef<void(uint64_t, size_t, Bytes)> out) {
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

Error Pass::run(Window w, FnRef<void(uint64_t, size_t, Bytes)> out) {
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

struct Merge::Walk : Pass {
  using Pass::Pass;
};

Merge::Merge(const File& f, bool keep) : w_(std::make_unique<Walk>(f, keep)) {}
Merge::~Merge() = default;
void Merge::hear(const PagesFn* progress) { w_->hear(progress); }
void Merge::checking(std::vector<std::vector<Page>>* pages) { w_->checking(pages); }
bool Merge::unordered() const { return w_->unordered(); }
void Merge::add(size_t i) { w_->add(i); }
std::vector<Member>& Merge::members() { return w_->members(); }
Error Merge::run(Window w, FnRef<void(uint64_t, size_t, Bytes)> out) { return w_->run(w, out); }

}  // namespace wdb
