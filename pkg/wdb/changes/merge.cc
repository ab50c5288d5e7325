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
// while the arena's tables are hot, and each share of a record waits in
// the arena's queue, written front to back. The arenas wait in a heap by
// the last time of the page they are at: no page still to come holds a
// time below the top of that heap, so every time below it is complete.
//
// Complete times go out in batches of some thousand shares. A batch is
// gathered arena after arena, each arena's run of shares read front to
// back, and sorted by time into a buffer small enough to stay in the
// cache; its times then go out in order from there. Handing out each time
// as it completes instead visits every arena's queue at every time, and
// with hundreds of arenas those visits, each a miss of the cache, were
// most of the walk's time.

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
  // record finds its members without a search. Two bytes a key, as the
  // table is made for every arena read; an arena of more members than
  // that counts searches instead.
  std::vector<uint16_t> upTo;
  // Whether each entry lies apart: no other member overlaps it. A record
  // from its start to no further than its end is then its alone, which is
  // most records, and needs no search.
  std::vector<uint8_t> apart;
};

// TimeMap maps the times that records wait at to a small number each, in
// open addressing: it is asked once per arena and time of a page.
class TimeMap {
 public:
  TimeMap() { resize(64); }
  // clear takes every time out and keeps the room.
  void clear() {
    std::fill(vals_.begin(), vals_.end(), kNone);
    n_ = 0;
  }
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

  void batch(size_t n) { batch_ = std::max<size_t>(n, 1); }
  void handOnBy(size_t n) { run_ = std::max<size_t>(n, 1); }
  void groupBy(size_t n) { group_ = n; }
  void turns(const TurnFn* turn, size_t shares, size_t least) {
    turn_ = turn;
    turnShares_ = shares;
    turnLeast_ = std::max<size_t>(least, 1);
  }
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

  // run walks the records up to w.End, handing the changes of each time at
  // or after w.Begin to out; failures of single members are kept in them, and only a
  // failure to read a page ends the walk.
  Error run(Window w, TimeFn out);

 private:
  bool stopped() const { return stop_ && *stop_; }
  // A record's share for one member, waiting in its arena's queue for
  // its time to be complete: small, as every record of the pages the
  // arenas are at has one. The record's head, just before its bytes, is
  // read again when the share is gathered.
  struct Entry {
    const uint8_t* data;
    uint32_t member;
    uint32_t slot;  // the time it waits at, in gw_.slots
  };
  // A share gathered into a batch, with what taking it needs.
  struct Ready {
    const uint8_t* data;
    uint64_t addr;
    uint32_t member;
    uint32_t len;
  };
  // Lane is an arena being read: the page it is at, and the shares of its
  // pages read so far that wait, in the order of the arena.
  struct Lane {
    uint32_t k = 0;
    uint32_t next = 0;  // the next page to read
    std::vector<Entry> q;
    size_t head = 0;     // q before it has gone out
    uint64_t last = 0;   // the latest time read
    uint64_t queued = 0;  // the time of its latest share, while it waits
    uint32_t slot = 0;    // and its slot
    uint32_t front = 0;   // the slot of q[head], while q has shares left
    bool waits = false;
    bool any = false;    // a record has been read
  };
  // Hot is what the walk asks of a member at every record, apart from the
  // member: the members are large and scattered, these are small and side
  // by side, so dispatching a record and queueing it reads no member.
  struct Hot {
    uint64_t start = 0, end = 0;
    // The size a lone record has when it is a whole write of the member,
    // which is under kMaxChunk; none when no lone record can be.
    uint32_t wholeSize = UINT32_MAX;
    uint32_t touch = 0;  // its place in touched_, while touched
    uint32_t seen = 0;   // the count of times taken when it last had a share
    bool err = false, timeParam = false, touched = false, any = false;
  };
  // A member's records of the time at hand: the first is held here, and
  // when more come they all go to the member's pending list.
  struct Touch {
    uint32_t member;
    bool several;
    rec first;
  };
  // A time that shares wait at: how many, and where they go in the batch
  // that takes them.
  struct Slot {
    uint32_t count = 0;
    uint32_t at = kOut;
  };
  static constexpr uint32_t kOut = UINT32_MAX;  // not in the batch being gathered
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
  void open(Window w, TimeFn out, uint64_t from, uint64_t to);
  uint32_t groupEnd(uint32_t a) const;
  Error walk(uint32_t a, uint32_t b, Window w, TimeFn out, size_t budget = 0);
  Error takeTurns(Window w, TimeFn out);
  template <typename Sink>
  void dispatch(size_t k, const Record& r, Sink sink);
  Error read(uint32_t lane);
  uint32_t slot(Lane& L, uint64_t t);
  void gather(uint32_t a, uint32_t b);
  void take(uint64_t t, std::span<const Ready> shares);
  bool distinct(std::span<const Ready> shares);
  void takeLone(uint64_t t, std::span<const Ready> shares, bool emit, TimeFn out);
  void flush(uint64_t t, bool emit, TimeFn out);
  void handOn(uint64_t t, TimeFn out);
  void apply(Member& m, Hot& h, std::span<const rec> g, bool emit, TimeFn out);
  // fetchAhead asks, while the i-th of n members is taken, for a member's
  // assembly, then for the image it holds and the bytes it takes, ahead of
  // their turn; at(j) gives the j-th member and its first record's bytes.
  template <typename At>
  void fetchAhead(size_t i, size_t n, At at) {
    constexpr size_t kAhead = 8;
    if (i + kAhead < n) __builtin_prefetch(&members_[at(i + kAhead).first]);
    if (i + kAhead / 2 < n) {
      const auto [x, data] = at(i + kAhead / 2);
      members_[x].as.prefetch();
      __builtin_prefetch(data);
    }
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
  const bool* stop_ = nullptr;
  uint64_t pagesRead_ = 0, pagesAll_ = 0;
  std::vector<std::vector<Page>>* check_ = nullptr;
  bool unordered_ = false;
  std::vector<Member> members_;
  std::vector<Hot> hot_;  // by member
  std::vector<ArenaObjects> arenas_;
  std::vector<Touch> touched_;
  uint32_t tick_ = 0;  // times taken, for Hot::seen
  // The changes of the time being handed on, and the images of a group's
  // writes, kept aside (by their place in changed_ and in spill_).
  std::vector<Changed> changed_;
  std::vector<uint8_t> spill_;
  std::vector<std::pair<size_t, size_t>> spilled_;

  std::vector<Lane> lanes_;
  // The batch being taken: its times in order with their slots, and its
  // shares by time.
  std::vector<std::pair<uint64_t, uint32_t>> batchTimes_;
  std::vector<Ready> ready_;
  std::vector<uint32_t> work_;  // the lanes a batch gathers from
  // The shares a batch gathers, about: enough that each arena's run of
  // them is long, few enough that they stay in the cache until taken.
  size_t batch_ = 8192;
  // A time's changes go out in runs of about this many: the caller then
  // reads each image while the walk's write of it is still in the nearest
  // cache, where a time of thousands of changes would have pushed it out.
  size_t run_ = 64;
  size_t group_ = 0;  // members a group of arenas takes, about; 0 for all
  // Where the walk of a group of lanes is; in turns, each group's lies
  // aside while the others walk.
  struct GroupWalk {
    // The lanes with pages still to read, by the last time read, the
    // earliest on top; ties in arena order.
    std::vector<std::pair<uint64_t, uint32_t>> ends;
    // The times records wait at, the earliest on top, and their slots.
    std::vector<uint64_t> times;
    TimeMap slotOf;
    std::vector<Slot> slots;
    std::vector<uint32_t> freeSlots;
    size_t sinceBatch = 0;   // shares queued since the last batch
    std::vector<Held> held;  // a heap, the earliest last time on top
    // Its lanes' first pages read, the window opened, and the time below
    // which all its changes are out.
    bool started = false, opened = false;
    uint64_t reached = 0;
  };
  GroupWalk gw_;  // the group's at hand

  // Taking turns.
  const TurnFn* turn_ = nullptr;
  size_t turnShares_ = 0, turnLeast_ = 1;
  struct Turning {
    uint32_t a = 0, b = 0;  // its lanes
    bool done = false;
    GroupWalk walk;
  };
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
    h.wholeSize = p.size < kMaxChunk ? static_cast<uint32_t>(p.size) : UINT32_MAX;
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
    // Entry x lies apart when it is not empty, none before it reaches past
    // its start, and the next starts at or after its end (starts are in
    // order): a member empty or shared is left to the search, and so is an
    // empty record, which touches no member.
    const size_t n = ao.members.size();
    ao.apart.assign(n, false);
    for (size_t x = 0; x < n; ++x) {
      const Place& p = members_[ao.members[x]].plan.place;
      ao.apart[x] = p.start < p.end && (x == 0 || ao.maxEnd[x - 1] <= p.start) &&
                    (x + 1 == n || members_[ao.members[x + 1]].plan.place.start >= p.end);
    }
  }
  for (size_t k = 0; k < na; ++k) {
    ArenaObjects& ao = arenas_[k];
    if (ao.members.empty() || ao.members.size() > UINT16_MAX) continue;
    ao.upTo.resize(kArenaSize);
    size_t x = 0;
    for (uint64_t key = 0; key < kArenaSize; ++key) {
      while (x < ao.members.size() && members_[ao.members[x]].plan.place.start <= k * kArenaSize + key) ++x;
      ao.upTo[key] = static_cast<uint16_t>(x);
    }
  }
}

// open hands on the images in force when the window opens of the members
// that lie in arenas from to to, object by object, in table order.
void Pass::open(Window w, TimeFn out, uint64_t from, uint64_t to) {
  if (w.Begin == 0 || w.Begin > w.End) return;
  changed_.clear();
  for (Member& m : members_)
    if (!m.err && m.as.started() && m.plan.place.last >= from && m.plan.place.first <= to)
      changed_.push_back({ObjectId(m.object), m.as.image()});
  if (!changed_.empty()) out(w.Begin, changed_);
}

template <typename Sink>
void Pass::dispatch(size_t k, const Record& r, Sink sink) {
  const ArenaObjects& ao = arenas_[k];
  const uint64_t a = k * kArenaSize + r.Key, b = a + r.Data.size();
  // The members that start before the record ends, walked back while one of
  // them may still reach into it.
  const size_t n = ao.members.size();
  size_t hi;
  if (r.Key < kArenaSize && !ao.upTo.empty()) {
    hi = ao.upTo[r.Key];
    if (hi > 0 && ao.apart[hi - 1]) {
      const uint32_t m = ao.members[hi - 1];
      const Hot& p = hot_[m];
      if (p.start == a && a < b && b <= p.end) {
        if (p.err || (p.timeParam && r.Data.size() < 8)) return;
        sink(m, rec{r.Time, a, p.timeParam ? r.Data.first(8) : r.Data});
        return;
      }
    }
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

// read reads the next page of a lane that holds records and queues their
// shares; then the lane waits in gw_.ends when it has pages left.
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
    // The shares already gone out make room before the queue grows: with
    // hundreds of arenas, queues that grow instead hold most of the walk's
    // memory.
    if (L.head > 0 && L.q.size() + pages[j].Count > L.q.capacity()) {
      L.q.erase(L.q.begin(), L.q.begin() + static_cast<ptrdiff_t>(L.head));
      L.head = 0;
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
      const uint64_t first = r.Time;
      prev = first;
      auto sink = [&](uint32_t m, const rec& x) { L.q.push_back({x.data.data(), m, slot(L, x.time)}); };
      do {
        if (r.Time < prev) inOrder = false;
        prev = r.Time;
        dispatch(L.k, r, sink);
      } while (it.Next(&r));
      // In order, the first time is the least and the last the most; the
      // times of a page out of order, which a walk that checks refuses, are
      // read again for both.
      uint64_t least = first;
      most = prev;
      if (!inOrder) {
        RecordIter again(pageRecords(pg), pages[j].Count);
        for (Record x; again.Next(&x);) {
          least = std::min(least, x.Time);
          most = std::max(most, x.Time);
        }
      }
      behind = anyBefore && least < before;
    }
    gw_.sinceBatch += L.q.size() - from;
    if (!inOrder || behind) {
      // A walk that checks the pages stops at records that go back in time,
      // and the open then reads object by object. A walk after an open that
      // left the pages to it puts a page whose own records are jumbled in
      // time order, but cannot take back the times it has handed on.
      unordered_ = true;
      if (check_ || behind) return Errorf("arena {} goes back in time", L.k);
      std::stable_sort(L.q.begin() + static_cast<ptrdiff_t>(from), L.q.end(), [](const Entry& a, const Entry& b) {
        return recordHead(a.data - kRecordHead.size).time < recordHead(b.data - kRecordHead.size).time;
      });
      unordered_ = false;
    }
    if (from == L.head && from < L.q.size()) L.front = L.q[from].slot;
    if (!some) {
      if (!keep_) letGo(L.k, j);
      continue;
    }
    L.any = true;
    L.last = std::max(most, anyBefore ? before : most);
    if (!keep_) {
      gw_.held.push_back({most, L.k, j});
      std::push_heap(gw_.held.begin(), gw_.held.end(), std::greater<Held>());
    }
    if (L.next < pages.size()) {
      gw_.ends.push_back({L.last, lane});
      std::push_heap(gw_.ends.begin(), gw_.ends.end(), std::greater<std::pair<uint64_t, uint32_t>>());
    }
    return Error();
  }
  return Error();
}

// slot gives the slot of time t, where a share of lane L is to wait, and
// counts the share; a time no share waits at yet gets a slot of its own.
uint32_t Pass::slot(Lane& L, uint64_t t) {
  if (!L.waits || L.queued != t) {
    uint32_t s = gw_.slotOf.find(t);
    if (s == TimeMap::kNone) {
      if (gw_.freeSlots.empty()) {
        s = static_cast<uint32_t>(gw_.slots.size());
        gw_.slots.emplace_back();
      } else {
        s = gw_.freeSlots.back();
        gw_.freeSlots.pop_back();
      }
      gw_.slotOf.insert(t, s);
      gw_.times.push_back(t);
      std::push_heap(gw_.times.begin(), gw_.times.end(), std::greater<uint64_t>());
    }
    L.waits = true;
    L.queued = t;
    L.slot = s;
  }
  ++gw_.slots[L.slot].count;
  return L.slot;
}

// gather sorts the shares of the batch's times into ready_, by time, and
// those of one time in arena order, then in the order of each arena's
// pages: lanes are in arena order and each lane's queue in its own. The
// batch is of the group of lanes a to b, before b: the slots of the shares
// of another group's lanes are that group's.
void Pass::gather(uint32_t a, uint32_t b) {
  uint32_t n = 0;
  for (auto& [t, s] : batchTimes_) {
    gw_.slots[s].at = n;
    n += gw_.slots[s].count;
  }
  ready_.resize(n);
  // The lanes with shares in the batch: each is read from its head, and
  // the heads of the next ones are fetched while one is read.
  work_.clear();
  for (uint32_t x = a; x < b; ++x) {
    const Lane& L = lanes_[x];
    if (L.head < L.q.size() && gw_.slots[L.front].at != kOut) work_.push_back(x);
  }
  constexpr size_t kAhead = 8;
  for (size_t w = 0; w < work_.size(); ++w) {
    if (w + 2 < work_.size()) {
      const Lane& F = lanes_[work_[w + 2]];
      __builtin_prefetch(F.q.data() + F.head);
    }
    if (w + 1 < work_.size()) {
      const Lane& N = lanes_[work_[w + 1]];
      for (size_t x = N.head; x < N.q.size() && x < N.head + 4; ++x)
        __builtin_prefetch(N.q[x].data - kRecordHead.size);
    }
    Lane& L = lanes_[work_[w]];
    // A lane's queue is in time order, and the batch is every time below
    // some time: its shares are a run from the head.
    const Entry* q = L.q.data();
    const size_t size = L.q.size();
    size_t i = L.head;
    const uint64_t base = uint64_t{L.k} * kArenaSize;
    for (; i < size; ++i) {
      if (i + kAhead < size) __builtin_prefetch(q[i + kAhead].data - kRecordHead.size);
      uint32_t& at = gw_.slots[q[i].slot].at;
      if (at == kOut) break;
      const RecordHead h = recordHead(q[i].data - kRecordHead.size);
      ready_[at++] = {q[i].data, base + h.key, q[i].member, h.length};
    }
    L.head = i;
    if (L.head == size) {
      L.q.clear();
      L.head = 0;
      L.waits = false;
      continue;
    }
    L.front = q[i].slot;
    if (L.head >= 256 && 2 * L.head >= size) {
      L.q.erase(L.q.begin(), L.q.begin() + static_cast<ptrdiff_t>(L.head));
      L.head = 0;
    }
  }
}

// take hands the shares of time t, which is complete, to their members.
void Pass::take(uint64_t t, std::span<const Ready> shares) {
  const Ready* es = shares.data();
  const size_t n = shares.size();
  // The members ahead are fetched while this one is taken.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < n && i < kAhead; ++i) __builtin_prefetch(&hot_[es[i].member]);
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(&hot_[es[i + kAhead].member]);
    const Ready& e = es[i];
    Hot& x = hot_[e.member];
    if (x.err) continue;
    x.any = true;
    const rec r{t, e.addr, Bytes(e.data, x.timeParam ? 8 : e.len)};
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
}

// distinct tells whether the shares of a time are each of another member,
// as they mostly are: each then is its member's only record of the time.
bool Pass::distinct(std::span<const Ready> shares) {
  if (++tick_ == 0) {
    // After four billion times the count starts over: no member may keep
    // a count that the next times reach again.
    for (Hot& h : hot_) h.seen = 0;
    tick_ = 1;
  }
  constexpr size_t kAhead = 8;
  const Ready* es = shares.data();
  const size_t n = shares.size();
  for (size_t i = 0; i < n && i < kAhead; ++i) __builtin_prefetch(&hot_[es[i].member]);
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(&hot_[es[i + kAhead].member]);
    Hot& x = hot_[es[i].member];
    if (x.seen == tick_) return false;
    x.seen = tick_;
  }
  return true;
}

// takeLone takes the shares of time t when each is its member's only
// record at t: what take and flush do, without gathering the records of a
// member first.
void Pass::takeLone(uint64_t t, std::span<const Ready> shares, bool emit, TimeFn out) {
  changed_.clear();
  spill_.clear();
  spilled_.clear();
  const Ready* es = shares.data();
  const size_t n = shares.size();
  for (size_t i = 0; i < n; ++i) {
    fetchAhead(i, n, [&](size_t j) { return std::pair(es[j].member, es[j].data); });
    const Ready& e = es[i];
    Hot& h = hot_[e.member];
    if (h.err) continue;
    h.any = true;
    const rec r{t, e.addr, Bytes(e.data, h.timeParam ? 8 : e.len)};
    apply(members_[e.member], h, std::span<const rec>(&r, 1), emit, out);
  }
  handOn(t, out);
}

// apply applies g, all the records of member m at one time, and gathers
// the changes they make, handing them on by runs. A lone record that
// writes the whole member is taken as it is. A member's failure is its
// own: it is kept in the member, and the walk goes on for the others. Each
// write of a group is a change, and the assembly's image is overwritten by
// the next: the images are kept aside, and placed when the changes are
// handed on.
void Pass::apply(Member& m, Hot& h, std::span<const rec> g, bool emit, TimeFn out) {
  const uint64_t t = g[0].time;
  if (g.size() == 1 && g[0].addr == h.start && g[0].data.size() == h.wholeSize) {
    m.as.takeWhole(g[0]);
    if (emit) changed_.push_back({ObjectId(m.object), m.as.image()});
  } else {
    m.err = m.as.group(g, [&](Bytes img) {
      if (!emit) return;
      spilled_.push_back({changed_.size(), spill_.size()});
      changed_.push_back({ObjectId(m.object), Bytes(static_cast<const uint8_t*>(nullptr), img.size())});
      spill_.insert(spill_.end(), img.begin(), img.end());
    });
    h.err = static_cast<bool>(m.err);
  }
  if (changed_.size() >= run_) handOn(t, out);
}

void Pass::flush(uint64_t t, bool emit, TimeFn out) {
  const size_t n = touched_.size();
  changed_.clear();
  spill_.clear();
  spilled_.clear();
  for (size_t i = 0; i < n; ++i) {
    fetchAhead(i, n, [&](size_t j) { return std::pair(touched_[j].member, touched_[j].first.data.data()); });
    const Touch& tc = touched_[i];
    Hot& h = hot_[tc.member];
    Member& m = members_[tc.member];
    h.touched = false;
    apply(m, h, tc.several ? std::span<const rec>(m.pending) : std::span<const rec>(&tc.first, 1), emit, out);
    m.pending.clear();
  }
  touched_.clear();
  handOn(t, out);
}

// handOn hands out the changes gathered of time t, the images kept aside
// put in place.
void Pass::handOn(uint64_t t, TimeFn out) {
  if (changed_.empty()) return;
  for (auto [c, at] : spilled_) changed_[c].Image = Bytes(spill_.data() + at, changed_[c].Image.size());
  out(t, changed_);
  changed_.clear();
  spill_.clear();
  spilled_.clear();
}

Error Pass::run(Window w, TimeFn out) {
  placeMembers();
  // Only the arenas that some member lies in are read.
  const std::vector<std::vector<Page>>& pages = f_.Raw().Pages;
  for (size_t k = 0; k < arenas_.size(); ++k) {
    if (arenas_[k].members.empty() || pages[k].empty()) continue;
    Lane& L = lanes_.emplace_back();
    L.k = static_cast<uint32_t>(k);
    pagesAll_ += pages[k].size();
  }
  // With no lane to walk no member has an image, and the window opens on
  // nothing.
  Error err;
  if (turn_ && !lanes_.empty()) {
    err = takeTurns(w, out);
    settleMembers();
    return err;
  }
  for (uint32_t a = 0; a < lanes_.size() && !err && !stopped();) {
    const uint32_t b = groupEnd(a);
    err = walk(a, b, w, out);
    a = b;
  }
  settleMembers();
  return err;
}

// groupEnd gives the lane after the group that starts at lane a: lanes
// while their members are no more than group_, at least one, and never
// parting two arenas that one member lies in, whose records only a walk of
// both puts in order.
uint32_t Pass::groupEnd(uint32_t a) const {
  const uint32_t n = static_cast<uint32_t>(lanes_.size());
  if (group_ == 0) return n;
  size_t count = 0;
  uint64_t reach = 0;  // the last arena a member of the group lies in
  uint32_t b = a;
  for (; b < n; ++b) {
    const ArenaObjects& ao = arenas_[lanes_[b].k];
    if (b > a && reach < lanes_[b].k && count + ao.members.size() > group_) break;
    count += ao.members.size();
    for (uint32_t x : ao.members) reach = std::max(reach, members_[x].plan.place.last);
  }
  return b;
}

// takeTurns walks the groups in turns, the group furthest behind in time
// next, each turn until about a share of turnShares_ changes have gone
// out. Every group is then at most a turn ahead of the settled time, so
// what a caller holds back until it is settled stays bounded, and a turn
// is long enough that the objects of its group stay in the cache through
// it.
Error Pass::takeTurns(Window w, TimeFn out) {
  std::vector<Turning> groups;
  for (uint32_t a = 0; a < lanes_.size();) {
    const uint32_t b = groupEnd(a);
    groups.push_back({});
    groups.back().a = a;
    groups.back().b = b;
    a = b;
  }
  const size_t budget = std::max(turnShares_ / groups.size(), turnLeast_);
  // A turn ends at the first batch past its budget.
  batch_ = std::min(batch_, budget);
  Error err;
  while (!err && !stopped()) {
    size_t g = groups.size();
    for (size_t x = 0; x < groups.size(); ++x)
      if (!groups[x].done && (g == groups.size() || groups[x].walk.reached < groups[g].walk.reached)) g = x;
    if (g == groups.size()) break;
    Turning& G = groups[g];
    (*turn_)(static_cast<uint32_t>(g), G.walk.reached);
    if (stopped()) break;
    std::swap(gw_, G.walk);
    err = walk(G.a, G.b, w, out, budget);
    G.done = err || gw_.reached == UINT64_MAX;
    std::swap(gw_, G.walk);
  }
  // A walk that ended early lets go of the pages its groups still hold.
  if (!keep_)
    for (Turning& G : groups)
      for (const Held& x : G.walk.held) letGo(x.k, x.j);
  return err;
}

// walk walks lanes a to b, before b, merged in time order: to their end,
// or with a budget, until about that many shares have gone out and the
// next time is not yet complete; gw_.reached then tells the time below which
// every change of the lanes has gone out, UINT64_MAX once all have.
Error Pass::walk(uint32_t a, uint32_t b, Window w, TimeFn out, size_t budget) {
  // The images in force when the window opens are those of the group's
  // members: a walk in one group opens every member.
  const bool all = a == 0 && b == lanes_.size();
  const uint64_t from = all ? 0 : lanes_[a].k, to = all ? UINT64_MAX : lanes_[b - 1].k;
  bool& opened = gw_.opened;  // of the group at hand
  size_t gone = 0;  // shares gone out
  // go hands on every time that waits below limit (and at it, when
  // inclusive) up to w.End, then lets go the pages wholly behind them.
  auto go = [&](uint64_t limit, bool inclusive) {
    gw_.sinceBatch = 0;
    // A batch takes the earliest complete times while their shares fit,
    // at least one time, so that the buffer stays small when many times
    // complete at once.
    for (;;) {
      batchTimes_.clear();
      size_t shares = 0;
      while (!gw_.times.empty() && (gw_.times.front() < limit || (inclusive && gw_.times.front() == limit)) &&
             gw_.times.front() <= w.End) {
        const uint64_t t = gw_.times.front();
        const uint32_t s = gw_.slotOf.find(t);
        if (!batchTimes_.empty() && shares + gw_.slots[s].count > batch_) break;
        shares += gw_.slots[s].count;
        std::pop_heap(gw_.times.begin(), gw_.times.end(), std::greater<uint64_t>());
        gw_.times.pop_back();
        gw_.slotOf.erase(t);
        batchTimes_.push_back({t, s});
      }
      if (batchTimes_.empty()) break;
      gather(a, b);
      size_t at = 0;
      for (auto [t, s] : batchTimes_) {
        const uint32_t n = gw_.slots[s].count;
        gw_.slots[s] = Slot();
        gw_.freeSlots.push_back(s);
        if (stopped()) continue;
        if (!opened && t >= w.Begin) {
          open(w, out, from, to);
          opened = true;
        }
        const std::span<const Ready> shares = std::span<const Ready>(ready_).subspan(at, n);
        at += n;
        gone += n;
        if (distinct(shares)) {
          takeLone(t, shares, t >= w.Begin, out);
          continue;
        }
        take(t, shares);
        flush(t, t >= w.Begin, out);
      }
    }
    if (keep_) return;
    while (!gw_.held.empty() && (gw_.held.front().last < limit || inclusive)) {
      std::pop_heap(gw_.held.begin(), gw_.held.end(), std::greater<Held>());
      letGo(gw_.held.back().k, gw_.held.back().j);
      gw_.held.pop_back();
    }
  };
  Error err;
  if (!gw_.started) {
    gw_.started = true;
    for (uint32_t lane = a; lane < b && !err; ++lane) err = read(lane);
  }
  while (!err && !gw_.ends.empty() && !stopped()) {
    const uint64_t h = gw_.ends.front().first;
    if (gw_.sinceBatch >= batch_ || h > w.End) {
      go(h, false);
      // No page still to come holds a time below h. The images in force
      // when the window opens go out before the turn ends past its
      // beginning, even if no change of the group lies between them.
      if (budget && gone >= budget && h <= w.End) {
        if (!opened && w.Begin < h && !stopped()) {
          open(w, out, from, to);
          opened = true;
        }
        gw_.reached = h;
        return Error();
      }
    }
    if (h > w.End) break;
    const uint32_t lane = gw_.ends.front().second;
    std::pop_heap(gw_.ends.begin(), gw_.ends.end(), std::greater<std::pair<uint64_t, uint32_t>>());
    gw_.ends.pop_back();
    err = read(lane);
  }
  if (err) {
    if (!keep_)
      for (const Held& x : gw_.held) letGo(x.k, x.j);
    gw_.held.clear();
    return err;
  }
  go(UINT64_MAX, true);
  if (!opened && w.Begin <= w.End && !stopped()) open(w, out, from, to);
  gw_.started = opened = false;
  gw_.reached = UINT64_MAX;
  if (!all) {
    // The next group starts afresh: what waits past the window's end is
    // never taken, and the group's queues give their room back.
    gw_.ends.clear();
    gw_.times.clear();
    gw_.slotOf.clear();
    gw_.slots.clear();
    gw_.freeSlots.clear();
    for (uint32_t lane = a; lane < b; ++lane) std::vector<Entry>().swap(lanes_[lane].q);
  }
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
void Merge::batch(size_t n) { w_->batch(n); }
void Merge::handOnBy(size_t n) { w_->handOnBy(n); }
void Merge::groupBy(size_t n) { w_->groupBy(n); }
void Merge::turns(const TurnFn* turn, size_t shares, size_t least) { w_->turns(turn, shares, least); }
void Merge::expect(size_t n) { w_->expect(n); }
void Merge::add(size_t i) { w_->add(i); }
std::vector<Member>& Merge::members() { return w_->members(); }
Error Merge::run(Window w, TimeFn out) { return w_->run(w, out); }

}  // namespace wdb
