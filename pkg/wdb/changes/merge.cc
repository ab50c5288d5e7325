// The merged walk: every arena's records are walked once, all arenas side by
// side in time order, and each record goes to the objects it touches. This
// needs no index and holds only the pages each arena is at, so a pass over a
// database of any length runs in bounded memory; the open checks every
// change this way, and EachChangeMerged hands them on.
//
// It gives each object the order the reading by object does: its records in
// time order, those of one time in arena order and then in the order of the
// arena's pages. It relies on each arena's pages coming in time order, which
// the simulator writes; for a file where they do not, the open finds out and
// the reading by object stands in for the merged one.
//
// The work is per page, not per arena and time: a database whose every time
// touches hundreds of arenas with a record or two each must cost what one
// with a few busy arenas costs. So an arena's page is read whole when the
// walk comes to it, each record handed at once to the objects it touches
// while the arena's tables are hot, and the records wait in the arena's
// queue. The arenas wait in a heap by the last time of the page they are at:
// no page still to come holds a time below the top of that heap, so every
// time below it is complete and goes out, arena after arena in arena order,
// and then the arena at the top reads its next page.
#include <algorithm>
#include <bit>
#include <functional>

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

// TimeMap maps the times that records wait at to a small number each, in
// open addressing: it is asked once per arena and time of a page.
class TimeMap {
 public:
  TimeMap() { resize(64); }
  // find gives the number of t, or none.
  static constexpr uint32_t kNone = UINT32_MAX;
  uint32_t find(uint64_t t) const {
    for (size_t i = home(t);; i = (i + 1) & mask_) {
      if (vals_[i] == kNone) return kNone;
      if (keys_[i] == t) return vals_[i];
    }
  }
  void insert(uint64_t t, uint32_t v) {
    if (2 * (n_ + 1) > keys_.size()) grow();
    size_t i = home(t);
    while (vals_[i] != kNone) i = (i + 1) & mask_;
    keys_[i] = t;
    vals_[i] = v;
    ++n_;
  }
  // erase takes t out, moving back the entries after it that would
  // otherwise no longer be found.
  void erase(uint64_t t) {
    size_t i = home(t);
    while (keys_[i] != t || vals_[i] == kNone) i = (i + 1) & mask_;
    for (size_t j = i;;) {
      j = (j + 1) & mask_;
      if (vals_[j] == kNone) break;
      const size_t h = home(keys_[j]);
      // Entry j may fill the hole at i unless its home lies cyclically in
      // (i, j].
      const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
      if (stays) continue;
      keys_[i] = keys_[j];
      vals_[i] = vals_[j];
      i = j;
    }
    vals_[i] = kNone;
    --n_;
  }

 private:
  size_t home(uint64_t t) const { return static_cast<size_t>((t * 0x9E3779B97F4A7C15ull) >> shift_); }
  void resize(size_t cap) {
    keys_.assign(cap, 0);
    vals_.assign(cap, kNone);
    mask_ = cap - 1;
    shift_ = 64 - std::countr_zero(cap);
  }
  void grow() {
    std::vector<uint64_t> keys = std::move(keys_);
    std::vector<uint32_t> vals = std::move(vals_);
    resize(2 * keys.size());
    n_ = 0;
    for (size_t i = 0; i < keys.size(); ++i)
      if (vals[i] != kNone) insert(keys[i], vals[i]);
  }
  std::vector<uint64_t> keys_;
  std::vector<uint32_t> vals_;
  size_t mask_ = 0, n_ = 0;
  int shift_ = 0;
};

// Pass reads the pages of the arenas its members lie in, hands each record
// to the members it touches, and the changes they make of the records of
// each time to its caller.
class Pass {
 public:
  Pass(const File& f, bool keep) : f_(f), keep_(keep) {}
  // hear tells progress each page the walk comes to, with the pages of all
  // the arenas it reads.
  void hear(const PagesFn* progress) { progress_ = progress; }
  // stopWhen ends the walk at the first time after *stop is set.
  void stopWhen(const bool* stop) { stop_ = stop; }

  // checking makes the walk the open's check of the pages as well: each
  // page it reaches for the first time is read in full, its header into
  // *pages, and a page that fails, or records that go back in time within
  // an arena, end the walk; unordered() then tells which.
  void checking(std::vector<std::vector<Page>>* pages) { check_ = pages; }
  bool unordered() const { return unordered_; }

  // expect makes room for n members at once.
  void expect(size_t n) { members_.reserve(n); }

  // add takes object i into the pass; its planning failure is kept as its
  // error and it takes no records.
  void add(size_t i) {
    Member m{i, Assembly(f_.Objects()[i], Place(), false, false, true), Plan(), {}, false, Error()};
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
  bool stopped() const { return stop_ && *stop_; }
  // A record's share for one member, waiting for its time to be complete:
  // small, as every record of the pages the arenas are at has one. Its time
  // and place are read again from the record's head, which lies just
  // before its bytes.
  struct Entry {
    const uint8_t* data;
    uint32_t member;
    uint32_t len;
    uint64_t time() const { return recordHead(data - kRecordHead.size).time; }
  };
  // Lane is an arena being read: the page it is at, and the records of its
  // pages read so far that wait, in the order of the arena.
  struct Lane {
    uint32_t k = 0;
    uint32_t next = 0;  // the next page to read
    std::vector<Entry> q;
    size_t head = 0;    // q before it has gone out
    uint64_t last = 0;  // the latest time read
    bool any = false;   // a record has been read
    bool waits = false; // some entry waits at time queued
    uint64_t queued = 0;
  };
  // Hot is what the walk asks of a member at every record, apart from the
  // member: the members are large and scattered, these are small and side
  // by side, so dispatching a record and queueing it reads no member.
  struct Hot {
    uint64_t start = 0, end = 0;
    // The size a lone record has when it is a whole write of the member;
    // none when no lone record can be.
    uint64_t wholeSize = UINT64_MAX;
    uint32_t touch = 0;  // its place in touched_, while touched
    bool err = false, timeParam = false, touched = false, any = false;
  };
  // A member's records of the time at hand: the first is held here, and
  // when more come they all go to the member's pending list.
  struct Touch {
    uint32_t member;
    bool several;
    rec first;
  };
  // The lanes with records at one time.
  struct Slot {
    std::vector<uint32_t> lanes;
    bool sorted = true;
  };
  // A page read and not yet let go, with the last time it holds.
  struct Held {
    uint64_t last;
    uint32_t k, j;
    bool operator>(const Held& o) const { return last > o.last; }
  };

  void placeMembers();
  // settleMembers hands back to the members what the walk kept of them.
  void settleMembers() {
    for (size_t x = 0; x < members_.size(); ++x) members_[x].any = hot_[x].any;
  }
  void open(Window w, FnRef<void(uint64_t, size_t, Bytes)> out);
  template <typename Sink>
  void dispatch(size_t k, const Record& r, Sink sink);
  Error read(uint32_t lane);
  void wait(uint32_t lane, uint64_t t);
  void take(uint64_t t);
  void flush(uint64_t t, bool emit, FnRef<void(uint64_t, size_t, Bytes)> out);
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
  const bool* stop_ = nullptr;
  uint64_t pagesRead_ = 0, pagesAll_ = 0;
  std::vector<std::vector<Page>>* check_ = nullptr;
  bool unordered_ = false;
  std::vector<Member> members_;
  std::vector<Hot> hot_;  // by member
  std::vector<ArenaObjects> arenas_;
  std::vector<Touch> touched_;

  std::vector<Lane> lanes_;
  // The lanes with pages still to read, by the last time read, the earliest
  // on top; ties in arena order.
  std::vector<std::pair<uint64_t, uint32_t>> ends_;
  // The times records wait at, the earliest on top, and their slots.
  std::vector<uint64_t> times_;
  TimeMap slotOf_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;
  std::vector<Held> held_;  // a heap, the earliest last time on top
};

// placeMembers lists the members of each arena by start, for dispatch.
void Pass::placeMembers() {
  const size_t na = f_.Raw().Pages.size();
  hot_.assign(members_.size(), {});
  for (size_t x = 0; x < members_.size(); ++x) {
    const Member& m = members_[x];
    Hot& h = hot_[x];
    h.err = static_cast<bool>(m.err);
    h.any = m.any;
    if (h.err) continue;
    const Place& p = m.plan.place;
    h.start = p.start;
    h.end = p.end;
    h.wholeSize = p.size < kMaxChunk ? p.size : UINT64_MAX;
    h.timeParam = m.plan.timeParam;
  }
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

template <typename Sink>
void Pass::dispatch(size_t k, const Record& r, Sink sink) {
  const ArenaObjects& ao = arenas_[k];
  const uint64_t a = k * kArenaSize + r.Key, b = a + r.Data.size();
  // The members that start before the record ends, walked back while one of
  // them may still reach into it.
  const size_t n = ao.members.size();
  size_t hi;
  if (r.Key < kArenaSize) {
    hi = ao.upTo[r.Key];
    while (hi < n && hot_[ao.members[hi]].start < b) ++hi;
  } else {
    hi = std::upper_bound(ao.members.begin(), ao.members.end(), b,
                          [&](uint64_t v, uint32_t m) { return v <= hot_[m].start; }) -
         ao.members.begin();
  }
  for (size_t x = hi; x-- > 0 && ao.maxEnd[x] > a;) {
    const Hot& p = hot_[ao.members[x]];
    if (!(a < p.end && p.start < b) || p.err) continue;
    if (p.timeParam && (a != p.start || r.Data.size() < 8)) continue;
    sink(ao.members[x], rec{r.Time, a, p.timeParam ? r.Data.first(8) : r.Data});
  }
}

// read reads the next page of a lane that holds records, queues their
// entries and says the times they wait at; then the lane waits in ends_
// when it has pages left.
Error Pass::read(uint32_t lane) {
  Lane& L = lanes_[lane];
  const std::vector<Page>& pages = f_.Raw().Pages[L.k];
  Engine& en = *FileAccess::engine(f_);
  while (L.next < pages.size()) {
    const uint32_t j = L.next++;
    const uint8_t* pg = nullptr;
    const size_t g = en.store.global(L.k, j);
    if (progress_) (*progress_)(++pagesRead_, pagesAll_);
    if (check_ && !en.checked[g]) {
      if (Error e = en.store.fill(L.k, j, &(*check_)[L.k][j], &pg)) {
        en.failedPage = g;
        return e;
      }
      en.checked[g] = true;
    } else if (Error e = en.store.page(L.k, j, &pg)) {
      return e;
    }
    const uint64_t before = L.last;
    const bool anyBefore = L.any;
    const size_t from = L.q.size();
    bool inOrder = true, behind = false;
    uint64_t prev = 0, most = 0;
    RecordIter it(pageRecords(pg), pages[j].Count);
    Record r;
    const bool some = it.Next(&r);
    if (some) {
      prev = most = r.Time;
      auto sink = [&](uint32_t m, const rec& x) {
        L.q.push_back({x.data.data(), m, static_cast<uint32_t>(x.data.size())});
      };
      do {
        if (r.Time < prev) inOrder = false;
        if (anyBefore && r.Time < before) behind = true;
        prev = r.Time;
        most = std::max(most, r.Time);
        dispatch(L.k, r, sink);
      } while (it.Next(&r));
    }
    if (!inOrder || behind) {
      // A walk that checks the pages stops at records that go back in time,
      // and the open then reads object by object. A walk after an open that
      // left the pages to it puts a page whose own records are jumbled in
      // time order, but cannot take back the times it has handed on.
      unordered_ = true;
      if (check_ || behind) return Errorf("arena {} goes back in time", L.k);
      std::stable_sort(L.q.begin() + static_cast<ptrdiff_t>(from), L.q.end(),
                       [](const Entry& a, const Entry& b) { return a.time() < b.time(); });
      unordered_ = false;
    }
    for (size_t x = from; x < L.q.size(); ++x)
      if (const uint64_t t = L.q[x].time(); !L.waits || t != L.queued) wait(lane, t);
    if (!some) {
      if (!keep_) letGo(L.k, j);
      continue;
    }
    L.any = true;
    L.last = std::max(most, anyBefore ? before : most);
    if (!keep_) {
      held_.push_back({most, L.k, j});
      std::push_heap(held_.begin(), held_.end(), std::greater<Held>());
    }
    if (L.next < pages.size()) {
      ends_.push_back({L.last, lane});
      std::push_heap(ends_.begin(), ends_.end(), std::greater<std::pair<uint64_t, uint32_t>>());
    }
    return Error();
  }
  return Error();
}

// wait notes that a lane has entries at time t.
void Pass::wait(uint32_t lane, uint64_t t) {
  Lane& L = lanes_[lane];
  L.waits = true;
  L.queued = t;
  uint32_t s = slotOf_.find(t);
  if (s == TimeMap::kNone) {
    if (freeSlots_.empty()) {
      s = static_cast<uint32_t>(slots_.size());
      slots_.emplace_back();
    } else {
      s = freeSlots_.back();
      freeSlots_.pop_back();
    }
    slotOf_.insert(t, s);
    times_.push_back(t);
    std::push_heap(times_.begin(), times_.end(), std::greater<uint64_t>());
  }
  Slot& sl = slots_[s];
  if (!sl.lanes.empty() && sl.lanes.back() > lane) sl.sorted = false;
  sl.lanes.push_back(lane);
}

// take hands the entries of time t, which is complete, to their members,
// arena after arena.
void Pass::take(uint64_t t) {
  const uint32_t s = slotOf_.find(t);
  slotOf_.erase(t);
  Slot& sl = slots_[s];
  if (!sl.sorted) std::sort(sl.lanes.begin(), sl.lanes.end());
  for (uint32_t lane : sl.lanes) {
    Lane& L = lanes_[lane];
    const uint64_t base = uint64_t{L.k} * kArenaSize;
    for (; L.head < L.q.size(); ++L.head) {
      const Entry& e = L.q[L.head];
      const RecordHead h = recordHead(e.data - kRecordHead.size);
      if (h.time != t) break;
      Hot& x = hot_[e.member];
      if (x.err) continue;
      x.any = true;
      const rec r{t, base + h.key, Bytes(e.data, e.len)};
      if (!x.touched) {
        x.touched = true;
        x.touch = static_cast<uint32_t>(touched_.size());
        touched_.push_back({e.member, false, r});
        continue;
      }
      Touch& tc = touched_[x.touch];
      std::vector<rec>& pending = members_[e.member].pending;
      if (!tc.several) {
        tc.several = true;
        pending.push_back(tc.first);
      }
      pending.push_back(r);
    }
    if (L.head == L.q.size()) {
      L.q.clear();
      L.head = 0;
      L.waits = false;
    } else if (L.head >= 256 && 2 * L.head >= L.q.size()) {
      L.q.erase(L.q.begin(), L.q.begin() + static_cast<ptrdiff_t>(L.head));
      L.head = 0;
    }
  }
  sl.lanes.clear();
  sl.sorted = true;
  freeSlots_.push_back(s);
}

void Pass::flush(uint64_t t, bool emit, FnRef<void(uint64_t, size_t, Bytes)> out) {
  for (const Touch& tc : touched_) {
    Hot& h = hot_[tc.member];
    Member& m = members_[tc.member];
    h.touched = false;
    if (!tc.several && tc.first.addr == h.start && tc.first.data.size() == h.wholeSize) {
      m.as.takeWhole(tc.first);
      if (emit) out(t, m.object, m.as.image());
      continue;
    }
    // A member's failure is its own: it is kept in the member, and the
    // walk goes on for the others.
    const std::span<const rec> g = tc.several ? std::span<const rec>(m.pending) : std::span<const rec>(&tc.first, 1);
    m.err = m.as.group(g, [&](Bytes img) {
      if (emit) out(t, m.object, img);
    });
    h.err = static_cast<bool>(m.err);
    m.pending.clear();
  }
  touched_.clear();
}

Error Pass::run(Window w, FnRef<void(uint64_t, size_t, Bytes)> out) {
  placeMembers();
  // Only the arenas that some member lies in are read.
  const std::vector<std::vector<Page>>& pages = f_.Raw().Pages;
  for (size_t k = 0; k < arenas_.size(); ++k) {
    if (arenas_[k].members.empty() || pages[k].empty()) continue;
    Lane& L = lanes_.emplace_back();
    L.k = static_cast<uint32_t>(k);
    pagesAll_ += pages[k].size();
  }

  bool opened = false;
  // go hands on every time that waits below limit (and at it, when
  // inclusive) up to w.End, then lets go the pages wholly behind them.
  auto go = [&](uint64_t limit, bool inclusive) {
    while (!times_.empty() && (times_.front() < limit || (inclusive && times_.front() == limit)) &&
           times_.front() <= w.End && !stopped()) {
      const uint64_t t = times_.front();
      std::pop_heap(times_.begin(), times_.end(), std::greater<uint64_t>());
      times_.pop_back();
      if (!opened && t >= w.Begin) {
        open(w, out);
        opened = true;
      }
      take(t);
      flush(t, t >= w.Begin, out);
    }
    if (keep_) return;
    while (!held_.empty() && (held_.front().last < limit || inclusive)) {
      std::pop_heap(held_.begin(), held_.end(), std::greater<Held>());
      letGo(held_.back().k, held_.back().j);
      held_.pop_back();
    }
  };

  Error err;
  for (uint32_t lane = 0; lane < lanes_.size() && !err; ++lane) err = read(lane);
  while (!err && !ends_.empty() && !stopped()) {
    const uint64_t h = ends_.front().first;
    go(h, false);
    if (h > w.End) break;
    const uint32_t lane = ends_.front().second;
    std::pop_heap(ends_.begin(), ends_.end(), std::greater<std::pair<uint64_t, uint32_t>>());
    ends_.pop_back();
    err = read(lane);
  }
  if (err) {
    if (!keep_)
      for (const Held& x : held_) letGo(x.k, x.j);
    held_.clear();
    settleMembers();
    return err;
  }
  go(UINT64_MAX, true);
  settleMembers();
  if (!opened && w.Begin <= w.End && !stopped()) open(w, out);
  return Error();
}

}  // namespace

struct Merge::Walk : Pass {
  using Pass::Pass;
};

Merge::Merge(const File& f, bool keep) : w_(std::make_unique<Walk>(f, keep)) {}
Merge::~Merge() = default;
void Merge::hear(const PagesFn* progress) { w_->hear(progress); }
void Merge::stopWhen(const bool* stop) { w_->stopWhen(stop); }
void Merge::checking(std::vector<std::vector<Page>>* pages) { w_->checking(pages); }
bool Merge::unordered() const { return w_->unordered(); }
void Merge::expect(size_t n) { w_->expect(n); }
void Merge::add(size_t i) { w_->add(i); }
std::vector<Member>& Merge::members() { return w_->members(); }
Error Merge::run(Window w, FnRef<void(uint64_t, size_t, Bytes)> out) { return w_->run(w, out); }

}  // namespace wdb
