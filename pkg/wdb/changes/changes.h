// The changes: how an object's writes are cut into records and joined again,
// and the streams of records that reach that assembly, by object or merged
// in time order. Private to the reader and its tests; built on the values,
// which size what a write holds.
#pragma once

#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "wdb/values/values.h"

namespace wdb {

// ---------------------------------------------------------------- changes

// IndexFn is ChangeFn inside the reader, which names objects by their index.
using IndexFn = FnRef<void(uint64_t time, size_t object, Bytes image)>;

// A lone record this long must be a chunk of a longer write.
inline constexpr uint64_t kMaxChunk = 275;

std::vector<uint64_t> chunkLens(uint64_t size);
std::vector<uint64_t> chunkStarts(uint64_t handle, uint64_t size);
std::vector<uint8_t> shiftPairs(Bytes data, uint64_t shift, uint64_t nbits);

// What the assembly asks of a declaration, answered once per declaration:
// sizing walks the type tree, which a damaged table can make long, and many
// objects share one declaration.
struct Sizing {
  bool done = false;
  Error bytesErr;  // of recordBytes
  int64_t bytes = 0;
  bool vlog = false, timeParam = false;
  bool sized = false;  // bits were asked for
  Error bitsErr;       // of Size, for a bit field
  int64_t bits = 0;
};
void sizeDecl(const File& f, const Decl& dc, bool wantBits, Sizing* z);

// Place is where an object's bytes lie in the handle space, and how its
// image is repacked when it is a bit field.
struct Place {
  uint64_t start = 0, size = 0, end = 0;
  uint64_t shift = 0, nbits = 0;
  uint64_t first = 0, last = 0;  // its arenas
  // The value whose writes carry the object's bytes: itself, or a larger
  // value at its handle when it is a field of one.
  uint64_t whole = 0, wholeSize = 0;
};

// rec is one change record as the assembly sees it: its time, its address
// in the handle space, and its bytes.
struct rec {
  uint64_t time = 0;
  uint64_t addr = 0;
  Bytes data;
};

class ChunkCache;

// copyImage copies an image of n bytes. Most images are a few bytes, one
// per change; copied in place of the call to a general copy, whose cost
// is mostly the call.
inline void copyImage(uint8_t* to, const uint8_t* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    // Two words that overlap when n is below 16.
    uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// ImageBytes holds an object's image: most images are a few bytes and lie
// inside it, beside what a whole write touches, so that copying one in
// misses the cache no more than reading the assembly; a longer one lies on
// the heap. It offers what the assembly asks of a vector of bytes.
class ImageBytes {
 public:
  static constexpr uint32_t kInline = 32;
  ImageBytes() = default;
  ImageBytes(const ImageBytes& o) { assign(o.begin(), o.end()); }
  ImageBytes(ImageBytes&& o) noexcept { take(o); }
  ImageBytes& operator=(const ImageBytes& o) {
    if (this != &o) assign(o.begin(), o.end());
    return *this;
  }
  ImageBytes& operator=(ImageBytes&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  ~ImageBytes() { release(); }

  size_t size() const { return n_; }
  uint8_t* data() { return p_; }
  const uint8_t* data() const { return p_; }
  uint8_t* begin() { return p_; }
  uint8_t* end() { return p_ + n_; }
  const uint8_t* begin() const { return p_; }
  const uint8_t* end() const { return p_ + n_; }

  // resize makes n bytes, the new ones zero, as a vector's resize does.
  void resize(size_t n) {
    reserve(n);
    if (n > n_) std::memset(p_ + n_, 0, n - n_);
    n_ = static_cast<uint32_t>(n);
  }
  void assign(size_t n, uint8_t v) {
    reserve(n);
    std::memset(p_, v, n);
    n_ = static_cast<uint32_t>(n);
  }
  void assign(const uint8_t* first, const uint8_t* last) {
    const size_t n = static_cast<size_t>(last - first);
    if (n == 0) {
      n_ = 0;  // first may be null
      return;
    }
    if (n > cap_) {
      // first may lie in the bytes held, which reserve lets go.
      ImageBytes t;
      t.reserve(n);
      std::memcpy(t.p_, first, n);
      t.n_ = static_cast<uint32_t>(n);
      *this = std::move(t);
      return;
    }
    std::memmove(p_, first, n);
    n_ = static_cast<uint32_t>(n);
  }

 private:
  // reserve makes room for n bytes, keeping those held. Memory that runs
  // out ends the program as it does for a vector, and an image of 4 GiB or
  // more counts as such.
  void reserve(size_t n) {
    if (n <= cap_) return;
    if (n > UINT32_MAX) throw std::bad_alloc();
    auto* q = new uint8_t[n];
    std::memcpy(q, p_, n_);
    release();
    p_ = q;
    cap_ = static_cast<uint32_t>(n);
  }
  void release() {
    if (p_ != in_) delete[] p_;
    p_ = in_;
    cap_ = kInline;
  }
  void take(ImageBytes& o) {
    n_ = o.n_;
    if (o.p_ == o.in_) {
      p_ = in_;
      cap_ = kInline;
      std::memcpy(in_, o.in_, o.n_);
    } else {
      p_ = o.p_;
      cap_ = o.cap_;
      o.p_ = o.in_;
      o.cap_ = kInline;
    }
    o.n_ = 0;
  }

  uint8_t* p_ = in_;
  uint32_t n_ = 0, cap_ = kInline;
  uint8_t in_[kInline];
};

// Assembly is the running state of one object's changes: it takes the
// object's records one time at a time, joins them write by write and applies
// each write to the object's image.
class Assembly {
 public:
  // views says whether the record bytes stay where they are for the life of
  // the assembly: then an image that one record holds whole is handed on in
  // place and copied only when a later write changes part of it.
  Assembly(const Object& o, const Place& p, bool vlog, bool timeParam, bool views);
  ~Assembly();
  Assembly(Assembly&&) noexcept;
  Assembly& operator=(Assembly&&) noexcept;

  // samples makes the records of each time one write: in a hardware
  // capture every probe bit is a record of its own, and all the bits of one
  // sample are one change.
  void samples() { samples_ = true; }

  // group takes the records of one time, in the order they were collected,
  // and yields the image after each write.
  Error group(std::span<const rec> g, FnRef<void(Bytes image)> yield);
  // whole tells whether r alone, as all the records of its time, is one
  // write that holds the whole object: whatever chunk list the written
  // value has, such a record is a write of its own (a chunk, or a lone
  // record shorter than a chunk in whole word pairs) that covers it.
  bool whole(const rec& r) const { return r.addr == p_.start && r.data.size() == p_.size && p_.size < kMaxChunk; }
  // takeWhole applies such a write; the image is then r's bytes.
  void takeWhole(const rec& r) {
    first_ = false;
    if (views_) {
      view_ = r.data;
      viewing_ = true;
    } else {
      viewing_ = false;
      if (cur_.size() != r.data.size()) cur_.resize(r.data.size());
      copyImage(cur_.data(), r.data.data(), r.data.size());
    }
  }
  // image is the image after the last write; started tells whether there
  // was one. It is asked for at every change, and only a bit field needs
  // more than the bytes held.
  Bytes image() {
    if (bitField_) [[unlikely]] return shiftedImage();
    return viewing_ ? view_ : Bytes(cur_.data(), cur_.size());
  }
  bool started() const { return !first_; }
  // prefetch asks for the image's bytes ahead of a write.
  void prefetch() const { __builtin_prefetch(cur_.data()); }

 private:
  // settle copies an image held in place into the assembly's own bytes,
  // before a write changes part of it.
  void settle();
  static constexpr size_t npos = SIZE_MAX;
  uint64_t len(size_t i) const { return g_[i].data.size(); }
  size_t find(size_t i, uint64_t addr, uint64_t l, bool anyLen) const;
  bool chunk(size_t k, uint64_t* start, uint64_t* l);
  bool chunkMatch(size_t i, std::vector<size_t>* w);
  bool chunkable(size_t j) const;
  bool runMatch(const std::vector<size_t>& run, uint64_t total) const;
  Error runOrSingle(size_t i, std::vector<size_t>* w) const;
  Error sample(std::span<const rec> g, FnRef<void(Bytes image)> yield);
  Bytes yieldImage();
  Bytes shiftedImage();

  // What a whole write and the image after it touch comes first, in the
  // first 56 bytes: most changes of a pass read and write nothing else,
  // and a pass over many objects then misses the cache once per change,
  // not once per field.
  ImageBytes cur_;
  bool vlog_, timeParam_, views_;
  bool bitField_;  // p_.shift != 0, kept beside the fields a whole write touches
  bool samples_ = false;
  bool first_ = true;
  bool viewing_ = false;  // the image is view_, and cur_ is behind it
  Bytes view_;            // the image in place
  const Object* o_;
  Place p_;
  std::unique_ptr<ChunkCache> chunks_;
  std::span<const rec> g_;
  std::vector<bool> used_;
  std::vector<std::pair<uint64_t, size_t>> byAddr_;
  std::vector<size_t> w_;
  std::vector<uint8_t> shifted_;
};

// placeObject works out where o lies and which value carries its writes.
Error placeObject(const File& f, const Object& o, const Sizing& z, Place* p);

// ---------------------------------------------------------------- engine

struct ArenaIndex;

class Engine {
 public:
  Engine();
  ~Engine();
  Bytes d;
  PageStore store;
  bool monotonic = true;  // every arena's records come in time order
  // The shares the merged walk gathers into one batch of complete times;
  // tests make it small, so that small files go out in many batches.
  size_t mergeBatch = 8192;
  // The changes of a time the merged walk hands on in one call; tests make
  // it small, so that a time goes out in several calls.
  size_t mergeHandOn = 64;
  // The objects a walk in Order::Object or Order::Turns takes in one group,
  // about: what a loader keeps of each, some hundreds of bytes, then stays
  // in the processor's second-level cache, and each time still has changes
  // of hundreds of objects. On the benchmark's databases 256 loaded every
  // signal fastest, of 128 to 2048. Tests make it small, so that small
  // files are walked in several groups.
  size_t mergeGroup = 256;
  // The changes a walk in Order::Turns lets all groups have gone ahead of
  // the one furthest behind, about: a group's turn is this shared among
  // the groups, and no shorter than mergeTurnLeast. The caller holds that
  // many until they are settled. A turn costs the reload of its group's
  // state into the cache, and what is held costs memory, which on the
  // virtual machines this runs on is slow to touch for the first time: on
  // the benchmark's databases 2^19 exported fastest of 2^17 to 2^22, the
  // VCD writer holding some 15 MiB. Tests make both small, so that small
  // files are walked in many turns.
  size_t mergeTurns = size_t{1} << 19;
  size_t mergeTurnLeast = 1024;
  // The open left the pages to the passes (ReadOptions::OnePass): each is
  // checked when first inflated, and a pass reports the changes the open
  // would have refused.
  bool onePass = false;
  std::vector<Sizing> decls;
  // For every handle that holds an object at a non-zero offset: the largest
  // record size of the objects at offset 0 there, when one has any. Sorted.
  std::vector<std::pair<uint64_t, uint64_t>> wholes;
  // Per arena, built on the first read by object that needs it.
  std::vector<std::unique_ptr<ArenaIndex>> index;
  // Pages checked so far, while the open's walk checks them; empty once
  // every page is, and the number of the page that failed the walk.
  std::vector<bool> checked;
  size_t failedPage = SIZE_MAX;
  // The page Records lent last, when the store does not keep it.
  size_t lentArena = SIZE_MAX, lentPage = 0;
  // Objects whose change at Format::Complete may have gone on in a page past
  // the end of a file cut short; the merged walk leaves that change out.
  // Sorted.
  std::vector<size_t> lostAtComplete;
};

// ---------------------------------------------------------------- by object

// validDecl tells whether d names a declaration of f.
inline bool validDecl(const File& f, DeclId d) { return f.Has(d); }

// What the open works out once per object for both drivers.
struct Plan {
  Place place;
  bool vlog = false, timeParam = false;
};

// planObject sizes and places o, refusing a place outside the arenas written.
Error planObject(const File& f, const Object& o, Plan* pl);

// byObjects runs the by-object driver over objects in turn. When the File
// does not keep every page, an arena is let go once no later object of the
// list reads it; the arenas of the last object stay, and the next call lets
// them go unless its first object reads them too, so that a caller asking
// for one object after another inflates each arena once. *at is the object
// being read, for the caller's error. checkOnly is the open's check, which
// skips the changes that cannot fail.
Error byObjects(const File& f, std::span<const size_t> objects, size_t* at, IndexFn fn, bool checkOnly = false);

// ---------------------------------------------------------------- merged

// One object of a merged pass.
struct alignas(64) Member {
  size_t object = 0;
  Assembly as;
  Plan plan;
  // Its records of the time at hand, when there are several; the walk
  // holds a lone one itself.
  std::vector<rec> pending;
  bool any = false;  // it has had a record
  Error err;         // its first failure; it takes no more records then
};

// Merge is a pass of the merged walk over some objects: each record of
// their arenas, walked side by side in time order, goes to the members it
// touches, and the changes they make of the records of each time go to its
// caller. Each page is inflated once, and let go once the walk is past it.
class Merge {
 public:
  Merge(const File& f, bool keep);
  ~Merge();
  // hear tells progress each page the walk comes to, with the pages of all
  // the arenas it reads.
  void hear(const PagesFn* progress);
  // stopWhen ends the walk at the first time after *stop is set.
  void stopWhen(const bool* stop);

  // checking makes the walk the open's check of the pages as well: each
  // page it reaches for the first time is read in full, its header into
  // *pages, and a page that fails, or records that go back in time within
  // an arena, end the walk; unordered() then tells which.
  void checking(std::vector<std::vector<Page>>* pages);
  bool unordered() const;

  // batch sets how many shares the walk gathers before it hands out the
  // times that are complete.
  void batch(size_t n);
  // handOnBy sets how many changes of a time the walk gathers before it
  // hands them on.
  void handOnBy(size_t n);
  // groupBy walks the arenas in groups of about n members each, one group
  // after the other, each merged in time order; 0, the default, walks
  // them all as one.
  void groupBy(size_t n);
  // turns makes the groups take turns, the one furthest behind next, and
  // tells turn of each: all of them ahead of it by about shares changes,
  // each turn no shorter than least.
  void turns(const TurnFn* turn, size_t shares, size_t least);
  // expect makes room for n members at once: the members are large, and a
  // list grown by doubling would hold half as many again at its peak.
  void expect(size_t n);
  // add takes object i into the pass; its planning failure is kept as its
  // error and it takes no records.
  void add(size_t i);
  std::vector<Member>& members();

  // run walks the records up to w.End, handing the changes of each time
  // at or after w.Begin to out; failures of single members are kept in them, and only a
  // failure to read a page ends the walk.
  Error run(Window w, TimeFn out);

 private:
  struct Walk;
  std::unique_ptr<Walk> w_;
};

}  // namespace wdb
