// The File's change streams: the pages lent to a walk of the records, and
// the changes of objects, read by object (by_object.cc) or merged in time
// order (merge.cc). Both drivers share the assembly of assembly.cc.
#include <algorithm>

#include <functional>

#include "wdb/changes/changes.h"

namespace wdb {

// ---------------------------------------------------------------- engine

void EngineDeleter::operator()(Engine* e) const { delete e; }

File::File() = default;
File::~File() = default;
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;

File::File(Model m) : m_(std::move(m)) { walks_ = walkAll(m_.Types); }

// ---------------------------------------------------------------- File

Error File::Records(size_t k, size_t j, RecordIter* out) const {
  const std::vector<std::vector<Page>>& pages = m_.Raw.Pages;
  if (k >= pages.size() || j >= pages[k].size()) return Errorf("no page {} in arena {}", j, k);
  if (!engine_) return Errorf("page at {:#x} is not held", pages[k][j].Ref.Offset);
  Engine& en = *engine_;
  // A page lent for a walk of the pages is let go at the next one, unless a
  // read by object holds its arena.
  if (en.lentArena != SIZE_MAX && (en.lentArena >= en.index.size() || !en.index[en.lentArena]))
    en.store.release(en.lentArena, en.lentPage);
  en.lentArena = SIZE_MAX;
  const uint8_t* pg = nullptr;
  if (Error e = en.store.page(k, j, &pg)) return e;
  en.lentArena = k;
  en.lentPage = j;
  *out = RecordIter(pageRecords(pg), pages[k][j].Count);
  return Error();
}

namespace {

// indexes checks that every handle names an object of f and gives their
// indexes, in the order given.
Error indexes(const File& f, std::span<const ObjectId> objects, std::vector<size_t>* out) {
  out->reserve(objects.size());
  for (ObjectId o : objects) {
    if (!f.Has(o)) return Errorf("no object {} of {}", o.Index, f.Objects().size());
    out->push_back(o.Index);
  }
  return Error();
}

}  // namespace

Error File::EachChange(ObjectId o, ChangeFn fn) const { return EachObjectChange(std::span<const ObjectId>(&o, 1), fn); }

Error File::EachObjectChange(std::span<const ObjectId> objects, ChangeFn fn) const {
  std::vector<size_t> is;
  if (Error e = indexes(*this, objects, &is)) return e;
  size_t at = 0;
  const std::vector<size_t>* lost = engine_ && !engine_->lostAtComplete.empty() ? &engine_->lostAtComplete : nullptr;
  return byObjects(*this, is, &at, [&](uint64_t t, size_t i, Bytes img) {
    if (lost && t == m_.Format.Complete && std::binary_search(lost->begin(), lost->end(), i)) return;
    fn(t, ObjectId(i), img);
  });
}

Error File::EachChangeMerged(std::span<const ObjectId> objects, Window w, ChangeFn fn, const PagesFn* progress,
                             const bool* stop) const {
  auto each = [&](uint64_t t, std::span<const Changed> cs) {
    for (const Changed& c : cs) fn(t, c.Object, c.Image);
  };
  return EachTimeMerged(objects, w, each, progress, stop);
}

Error File::EachTimeMerged(std::span<const ObjectId> objects, Window w, TimeFn given, const PagesFn* progress,
                           const bool* stop, Order order, const TurnFn* turn) const {
  const std::vector<wdb::Object>& objs = m_.Objects;
  const std::vector<size_t>* lost = engine_ && !engine_->lostAtComplete.empty() ? &engine_->lostAtComplete : nullptr;
  // The changes at the time where an unclosed file's waveform ends that
  // belong to objects whose pages end before it are left out.
  std::vector<Changed> kept;
  auto keep = [&](uint64_t t, std::span<const Changed> cs) {
    if (t != m_.Format.Complete) return given(t, cs);
    kept.clear();
    for (const Changed& c : cs)
      if (!std::binary_search(lost->begin(), lost->end(), c.Object.Index)) kept.push_back(c);
    if (!kept.empty()) given(t, kept);
  };
  const TimeFn fn = lost ? TimeFn(keep) : given;
  std::vector<size_t> chosen;
  if (objects.empty()) {
    for (size_t i = 0; i < objs.size(); ++i)
      if (objs[i].Logged) chosen.push_back(i);
  } else {
    if (Error e = indexes(*this, objects, &chosen)) return e;
    std::erase_if(chosen, [&](size_t i) { return !objs[i].Logged; });
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  }
  if (!engine_ || !engine_->monotonic) {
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
    std::vector<Changed> cs;
    bool opened = false;  // the images in force at w.Begin have gone out
    if (w.Begin > 0 && w.Begin <= w.End) {
      // The last image of each object before the window opens.
      std::vector<const Held*> last(objs.size(), nullptr);
      for (; x < all.size() && all[x].time < w.Begin; ++x) last[all[x].object] = &all[x];
      for (size_t i : chosen)
        if (last[i]) cs.push_back({ObjectId(i), last[i]->image});
      opened = !cs.empty();
      if (opened) fn(w.Begin, cs);
    }
    while (x < all.size() && all[x].time <= w.End && !(stop && *stop)) {
      const uint64_t t = all[x].time;
      // One group, whose every time is a turn: a time is never parted.
      if (turn && order == Order::Turns && !(opened && t == w.Begin)) {
        (*turn)(0, t);
        if (stop && *stop) break;
      }
      cs.clear();
      for (; x < all.size() && all[x].time == t; ++x)
        if (t >= w.Begin) cs.push_back({ObjectId(all[x].object), all[x].image});
      if (!cs.empty()) fn(t, cs);
    }
    return Error();
  }
  Merge m(*this, engine_->store.keepsAll());
  m.hear(progress);
  m.stopWhen(stop);
  m.batch(engine_->mergeBatch);
  m.handOnBy(engine_->mergeHandOn);
  if (order != Order::Time) m.groupBy(engine_->mergeGroup);
  if (order == Order::Turns && turn) m.turns(turn, engine_->mergeTurns, engine_->mergeTurnLeast);
  m.expect(chosen.size());
  for (size_t i : chosen) m.add(i);
  if (Error e = m.run(w, fn)) return e;
  // The caller has what it came for, or its own reason to end: the
  // members the walk did not finish are not its concern.
  if (stop && *stop) return Error();
  if (engine_->onePass) {
    // The walk stands in for the open's check of the changes it read: the
    // first object in table order that failed is reported as the open
    // reports it.
    const bool whole = w.Begin == 0 && w.End == UINT64_MAX;
    for (Member& x : m.members()) {
      if (!x.err && !x.any && whole)
        x.err = Errorf("object handle {:#x} is logged but has no records", objs[x.object].Handle);
      if (x.err) return Wrapf(x.err, "object {} ({})", x.object, ObjectPath(ObjectId(x.object)));
    }
  }
  for (Member& x : m.members())
    if (x.err) return x.err;
  return Error();
}

Error File::Changes(ObjectId o, std::vector<Change>* out) const {
  out->clear();
  if (!Has(o)) return Errorf("no object {} of {}", o.Index, m_.Objects.size());
  const size_t one[] = {o.Index};
  size_t at = 0;
  Error e = byObjects(*this, one, &at, [out](uint64_t t, size_t, Bytes image) {
    out->push_back(Change{t, std::vector<uint8_t>(image.begin(), image.end())});
  });
  if (e) out->clear();
  return e;
}

}  // namespace wdb
