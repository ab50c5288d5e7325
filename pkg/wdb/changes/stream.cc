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
  size_t i = 0;
  if (!indexIn<wdb::Object>(Objects, &o, &i))
    return Errorf("object handle {:#x} is not an object of this file", o.Handle);
  const size_t one[] = {i};
  size_t at = 0;
  Error e = byObjects(*this, one, &at, [out](uint64_t t, size_t, Bytes image) {
    out->push_back(Change{t, std::vector<uint8_t>(image.begin(), image.end())});
  });
  if (e) out->clear();
  return e;
}

}  // namespace wdb

