// Lines of text written aside by group of variables, and given out in time
// order once their times are settled: the VCD writer's side of a stream in
// turns (sig::Order::Turns).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "wdb/wdb.h"

namespace report {

// Stages keeps, for each group of variables, the lines of the times it has
// heard and not yet given out, each time's in variable order.
//
// The lines go into chunks of a pool that is faulted in whole when made,
// and are never moved: a group's chunks go back to the pool as soon as all
// of its lines have gone out, which in a stream in turns is each time the
// group's turn comes again. On the virtual machines this runs on, memory
// touched page by page costs more than the lines written into it.
class Stages {
 public:
  Stages();
  ~Stages();
  Stages(const Stages&) = delete;
  Stages& operator=(const Stages&) = delete;

  // turn makes group the one whose lines are written next.
  void turn(uint32_t group);
  // begin starts the lines of time t of the group at hand, after those of
  // its earlier times.
  void begin(uint64_t t);
  // room gives room for a line of n bytes; line takes its end, and var.
  char* room(size_t n) {
    Group& g = *g_;
    if (g.open && n <= static_cast<size_t>(g.end - g.at)) [[likely]] return g.at;
    return roomSlow(n);
  }
  void line(char* end, uint32_t var) {
    Group& g = *g_;
    Run& r = g.runs.back();
    if (r.len == 0) r.first = var;
    r.last = var;
    r.len += static_cast<size_t>(end - g.at);
    g.at = end;
  }

  // settle gives out every time up to through, in order: start(t), then
  // the time's lines of all groups in variable order, by text, then
  // finish(). Where two groups' variables interleave at a time, the lines
  // are put in order one by one: each ends in a newline, and varOf tells
  // whose it is.
  void settle(uint64_t through, wdb::FnRef<void(uint64_t)> start, wdb::FnRef<void(std::string_view)> text,
              wdb::FnRef<void()> finish, wdb::FnRef<uint32_t(std::string_view)> varOf);

 private:
  // The lines of one time of a group that lie in one chunk, side by side.
  struct Run {
    uint64_t time;
    const char* text;
    size_t len;
    uint32_t first, last;  // its first and last variable
  };
  struct Group {
    std::vector<char*> chunks;
    std::vector<std::unique_ptr<char[]>> big;  // lines longer than a chunk, one each
    char* at = nullptr;                        // the room left in the chunk at hand
    char* end = nullptr;
    std::vector<Run> runs;  // in time order
    size_t head = 0;        // runs before it have gone out
    bool open = false;      // runs.back() takes the lines that come
  };
  // A group's next run to go out, in the merge of all groups.
  struct Next {
    uint64_t time;
    uint32_t first;  // its first variable
    uint32_t group;
    bool operator>(const Next& o) const { return time != o.time ? time > o.time : first > o.first; }
  };
  struct Piece {
    uint32_t var;
    std::string_view text;
  };
  char* roomSlow(size_t n);
  char* chunk();
  void reset(Group& g);

  static constexpr size_t kChunk = size_t{64} << 10;
  struct BlockFree {
    void operator()(char* p) const;
  };
  std::vector<std::unique_ptr<char, BlockFree>> blocks_;
  std::vector<char*> free_;  // chunks
  std::deque<Group> groups_;  // by number: a group at hand stays where it is
  Group* g_ = nullptr;
  uint64_t time_ = 0;  // of the lines that come
  std::vector<Next> heap_;
  std::vector<const Run*> at_;  // the runs of the time going out
  std::vector<Piece> pieces_;
};

}  // namespace report
