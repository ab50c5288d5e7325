#include "report/stage.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <span>

namespace report {

namespace {
constexpr size_t kBlock = size_t{2} << 20;  // one huge page, where the system grants it
}  // namespace

void Stages::BlockFree::operator()(char* p) const { std::free(p); }

Stages::Stages() { turn(0); }
Stages::~Stages() = default;

char* Stages::chunk() {
  if (free_.empty()) {
    char* b = static_cast<char*>(std::aligned_alloc(kBlock, kBlock));
    if (!b) throw std::bad_alloc();
    ::madvise(b, kBlock, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    ::madvise(b, kBlock, MADV_POPULATE_WRITE);  // older kernels refuse; then pages fault in as used
#endif
    blocks_.emplace_back(b);
    for (size_t at = kBlock; at > 0; at -= kChunk) free_.push_back(b + at - kChunk);
  }
  char* c = free_.back();
  free_.pop_back();
  return c;
}

void Stages::turn(uint32_t group) {
  if (groups_.size() <= group) groups_.resize(size_t{group} + 1);
  g_ = &groups_[group];
  g_->open = false;
}

void Stages::begin(uint64_t t) {
  time_ = t;
  g_->open = false;
}

// roomSlow starts a run: at the time's first line, or when the chunk at
// hand is full.
char* Stages::roomSlow(size_t n) {
  Group& g = *g_;
  if (n > static_cast<size_t>(g.end - g.at)) {
    // A run lies in one chunk: the time's lines go on in a run of the next.
    if (n > kChunk) {
      g.big.emplace_back(new char[n]);
      g.at = g.big.back().get();
      g.end = g.at + n;
    } else {
      g.chunks.push_back(chunk());
      g.at = g.chunks.back();
      g.end = g.at + kChunk;
    }
  }
  g.runs.push_back({time_, g.at, 0, 0, 0});
  g.open = true;
  return g.at;
}

void Stages::reset(Group& g) {
  free_.insert(free_.end(), g.chunks.begin(), g.chunks.end());
  g.chunks.clear();
  g.big.clear();
  g.runs.clear();
  g.head = 0;
  g.at = g.end = nullptr;
  g.open = false;
}

void Stages::settle(uint64_t through, wdb::FnRef<void(uint64_t)> start, wdb::FnRef<void(std::string_view)> text,
                    wdb::FnRef<void()> finish, wdb::FnRef<uint32_t(std::string_view)> varOf) {
  // Each group's runs are in time order: they are merged by time, those
  // of one time by their first variable.
  heap_.clear();
  auto push = [&](uint32_t x) {
    Group& g = groups_[x];
    if (g.head < g.runs.size() && g.runs[g.head].time <= through) {
      const Run& r = g.runs[g.head];
      // The group's run after it goes out some runs of other groups later.
      if (g.head + 1 < g.runs.size()) {
        __builtin_prefetch(&g.runs[g.head + 1]);
        __builtin_prefetch(r.text + r.len);
      }
      heap_.push_back({r.time, r.first, x});
      std::push_heap(heap_.begin(), heap_.end(), std::greater<Next>());
    }
  };
  for (uint32_t x = 0; x < groups_.size(); ++x) push(x);
  while (!heap_.empty()) {
    const uint64_t t = heap_.front().time;
    at_.clear();
    while (!heap_.empty() && heap_.front().time == t) {
      const uint32_t x = heap_.front().group;
      std::pop_heap(heap_.begin(), heap_.end(), std::greater<Next>());
      heap_.pop_back();
      Group& g = groups_[x];
      at_.push_back(&g.runs[g.head++]);
      push(x);
    }
    // Mostly each run's variables all come before the next one's; where
    // they interleave, the lines are put in order one by one.
    bool apart = true;
    for (size_t i = 1; i < at_.size(); ++i) apart &= at_[i - 1]->last < at_[i]->first;
    start(t);
    if (apart) {
      for (const Run* r : at_) text(std::string_view(r->text, r->len));
    } else {
      pieces_.clear();
      for (const Run* r : at_) {
        std::string_view rest(r->text, r->len);
        while (!rest.empty()) {
          const std::string_view ln = rest.substr(0, rest.find('\n') + 1);
          pieces_.push_back({varOf(ln), ln});
          rest.remove_prefix(ln.size());
        }
      }
      std::stable_sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) { return a.var < b.var; });
      for (const Piece& pc : pieces_) text(pc.text);
    }
    finish();
  }
  for (Group& g : groups_)
    if (g.head == g.runs.size() && !g.runs.empty()) reset(g);
}

}  // namespace report
