// Change assembly: how a write is cut into chunks, how a bit field is
// repacked, how the records of one object are joined into writes and applied
// to its image, and every refusal on the way. Databases made by the writer
// assemble to the images that were written, and a plain full-scan assembly
// written here agrees with the reader's on many random databases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "orders.h"
#include "wdb/changes/changes.h"
#include "wdbgen/wdbgen.h"

namespace wdb {
namespace {

using B = std::vector<uint8_t>;
using U = std::vector<uint64_t>;

// ---------------------------------------------------------------- chunks

TEST(Chunks, CountsAndLengths) {
  struct Case {
    uint64_t size;
    uint64_t count, length;
    U lens;
  } cases[] = {
      {0, 1, 0, {0}},
      {274, 1, 274, {274}},
      {275, 2, 137, {137, 138}},
      {276, 4, 69, {69, 69, 69, 69}},
      {300, 4, 75, {75, 75, 75, 75}},
      {1000, 8, 125, U(8, 125)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(Chunks(c.size), std::make_pair(c.count, c.length));
    EXPECT_EQ(chunkLens(c.size), c.lens);
  }
  U lens2048(13, 146);
  lens2048.push_back(150);
  EXPECT_EQ(chunkLens(2048), lens2048);

  // The rest is cut again only from 19239 bytes on.
  EXPECT_EQ(chunkLens(19238).size(), 130u);
  EXPECT_EQ(chunkLens(19238).back(), 275u);
  const U deep = chunkLens(19239);
  EXPECT_EQ(deep.size(), 133u);
  EXPECT_EQ(U(deep.end() - 5, deep.end()), (U{147, 69, 69, 69, 69}));

  // The largest sizes do not wrap the count.
  const unsigned __int128 big = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(Chunks(UINT64_MAX).first, uint64_t(2 * ((big + 322) / 299)));
}

TEST(Chunks, StartsSplitAtArenaBoundaries) {
  struct Case {
    uint64_t at, size;
    U starts;
  } cases[] = {
      {1900, 300, {1900, 1975, 2048, 2050, 2125}},
      {2000, 48, {2000}},         // ends on the boundary: not split
      {2040, 16, {2040, 2048}},   // crosses it
      {1973, 300, {1973, 2048, 2123, 2198}},
      {0, 0, {0}},
      {4095, 2, {4095, 4096}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " at " << c.at);
    EXPECT_EQ(chunkStarts(c.at, c.size), c.starts);
  }

  // The writer cuts its writes by its own code; both must agree everywhere,
  // and every chunk stays within 275 bytes.
  for (uint64_t size = 0; size < 40000; size += size < 600 ? 1 : 97) {
    for (uint64_t at : {0, 5, 1900, 2047, 6000}) {
      ASSERT_EQ(chunkStarts(at, size), wdbgen::ChunkStarts(at, size)) << size << " at " << at;
    }
    const U lens = chunkLens(size);
    uint64_t sum = 0;
    for (uint64_t l : lens) {
      ASSERT_LE(l, 275u);
      sum += l;
    }
    ASSERT_EQ(sum, size);
  }
}

// Two 64-bit values held as one run of word pairs: group g holds bits 32g to
// 32g + 31 of a in its first word and of b in its second.
B pairs(uint64_t a, uint64_t b) {
  B out(16);
  for (int g = 0; g < 2; ++g) {
    const uint32_t wa = uint32_t(a >> (32 * g)), wb = uint32_t(b >> (32 * g));
    std::memcpy(&out[8 * g], &wa, 4);
    std::memcpy(&out[8 * g + 4], &wb, 4);
  }
  return out;
}

B pair(uint32_t a, uint32_t b) {
  B out(8);
  std::memcpy(&out[0], &a, 4);
  std::memcpy(&out[4], &b, 4);
  return out;
}

TEST(ShiftPairs, Repacks) {
  const uint64_t a = 0x0123456789abcdefull, b = 0xfedcba9876543210ull;
  const B in = pairs(a, b);
  struct Case {
    uint64_t shift, nbits;
    B want;
  } cases[] = {
      {20, 20, pair(uint32_t(a >> 20) & 0xfffff, uint32_t(b >> 20) & 0xfffff)},
      {8, 20, pair(uint32_t(a >> 8) & 0xfffff, uint32_t(b >> 8) & 0xfffff)},
      {1, 63, pairs(a >> 1, b >> 1)},
      {0, 32, pair(uint32_t(a), uint32_t(b))},
      {31, 1, pair(uint32_t(a >> 31) & 1, uint32_t(b >> 31) & 1)},
      {5, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nbits << " bits from " << c.shift);
    EXPECT_EQ(shiftPairs(in, c.shift, c.nbits), c.want);
  }
}

// An image's bytes across the edge between the bytes held inline and the
// heap: growing keeps them and zeroes the new ones, an image assigned from
// its own bytes survives the move to the heap, and copies and moves of
// either kind own their bytes.
TEST(ImageBytes, InlineAndHeap) {
  auto bytes = [](const ImageBytes& x) { return B(x.begin(), x.end()); };
  auto ramp = [](size_t n) {
    B b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i + 1);
    return b;
  };
  for (size_t n : {size_t{0}, size_t{5}, size_t{ImageBytes::kInline}, size_t{ImageBytes::kInline + 1}, size_t{300}}) {
    SCOPED_TRACE(n);
    const B r = ramp(n);
    ImageBytes x;
    x.assign(r.data(), r.data() + r.size());
    EXPECT_EQ(bytes(x), r);

    ImageBytes grown = x;
    grown.resize(n + 40);
    B want = r;
    want.resize(n + 40, 0);
    EXPECT_EQ(bytes(grown), want);
    EXPECT_EQ(bytes(x), r);

    // The tail of its own bytes, assigned to a grown image, and a whole
    // copy of a grown image into one held inline.
    grown.assign(grown.data() + 1, grown.data() + grown.size());
    EXPECT_EQ(bytes(grown), B(want.begin() + 1, want.end()));
    ImageBytes small;
    small.assign(3, 0xee);
    small = grown;
    EXPECT_EQ(bytes(small), bytes(grown));

    ImageBytes moved = std::move(x);
    EXPECT_EQ(bytes(moved), r);
    EXPECT_EQ(x.size(), 0u);
    x.assign(2, 7);
    EXPECT_EQ(bytes(x), B(2, 7));
    EXPECT_EQ(bytes(moved), r);
    moved = std::move(grown);
    EXPECT_EQ(bytes(moved), bytes(small));
  }
}

// ---------------------------------------------------------------- databases

// Type indexes of design().
enum : uint32_t { kBit, kBytes, kLogic, kVec, kAnon, kInteger, kAliasInt, kWide };

wdbgen::Plan design() {
  wdbgen::Plan s;
  s.types = {
      wdbgen::Enum("bit", {"'0'", "'1'"}),
      wdbgen::Array("bytes", kBit, {}),  // bounds from the declaration
      wdbgen::Enum("logic", {"'0'", "'1'", "'Z'", "'X'"}, 5),
      wdbgen::Array("vec", kLogic, {}, 5),
      wdbgen::Array("", kLogic, {{63, 0, -1}}, 5),
      wdbgen::Integer("integer", INT32_MIN, INT32_MAX),
      wdbgen::Alias("aint", kInteger),
      wdbgen::Array("wide", kBytes, {}),
  };
  s.scopes = {{}, {"top"}};
  s.classes = {{4, 0, 0}};
  return s;
}

// A VHDL object of n bytes or a Verilog one of n bits, in scope top; returns
// its index.
size_t object(wdbgen::Plan& s, const std::string& name, uint64_t handle, uint32_t offset, uint32_t type, int32_t n) {
  wdbgen::Decl d;
  d.name = name;
  d.type = static_cast<int32_t>(type);
  if (type == kBytes) d.ranges = {{0, n - 1, 1}};
  if (type == kVec) d.ranges = {{n - 1, 0, -1}};
  s.decls.push_back(d);
  s.objects.push_back({handle, 1, offset, 0, static_cast<int64_t>(s.decls.size() - 1), 0});
  return s.objects.size() - 1;
}

// A Verilog time parameter: anonymous type, size word 64, value class 4.
size_t timeParam(wdbgen::Plan& s, const std::string& name, uint64_t handle) {
  wdbgen::Decl d;
  d.name = name;
  d.type = kAnon;
  d.kind = 1;
  d.size = 64;
  d.cls = 0;
  s.decls.push_back(d);
  s.objects.push_back({handle, 1, 0, 0, static_cast<int64_t>(s.decls.size() - 1), 0});
  return s.objects.size() - 1;
}

wdbgen::Write write(uint64_t time, size_t object, B bytes, std::optional<uint64_t> at = std::nullopt) {
  return {time, object, std::move(bytes), at};
}

B iota(size_t n, uint8_t from = 1) {
  B b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(from + i);
  return b;
}

// A page of raw records, for placements the writer would not choose.
wdbgen::Page page(std::vector<wdbgen::RawRecord> records) {
  wdbgen::Page p;
  p.records = std::move(records);
  return p;
}

// Db keeps the bytes that the File views.
struct Db {
  B bytes;
  File f;
  Error err;
};

std::unique_ptr<Db> open(const wdbgen::Plan& s) {
  auto db = std::make_unique<Db>();
  db->bytes = wdbgen::Build(s).bytes;
  db->err = Read(db->bytes, &db->f);
  return db;
}

std::string openErr(const wdbgen::Plan& s) { return open(s)->err.message(); }

std::string show(const std::vector<Change>& cs) {
  std::string out;
  for (const Change& c : cs) {
    out += fmt::format("t={}:", c.Time);
    for (uint8_t b : c.Data) out += fmt::format(" {:02x}", b);
    out += "\n";
  }
  return out;
}

std::vector<Change> changes(const File& f, size_t i) {
  std::vector<Change> out;
  Error e = f.Changes(ObjectId(i), &out);
  EXPECT_EQ(e.message(), "") << "object " << i;
  return out;
}

// windowed is what a merged walk over [begin, end] gives of an object whose
// changes are all: the image in force when the window opens, stamped with
// its beginning, then the changes inside.
std::vector<Change> windowed(const std::vector<Change>& all, uint64_t begin, uint64_t end) {
  std::vector<Change> out;
  const Change* before = nullptr;
  for (const Change& c : all) {
    if (c.Time < begin) before = &c;
    if (c.Time >= begin && c.Time <= end) {
      if (before) out.push_back({begin, before->Data}), before = nullptr;
      out.push_back(c);
    }
  }
  if (before && begin > 0) out.push_back({begin, before->Data});
  return out;
}

// Landed applies writes to images the way the simulator's writes land, to
// state what each object must show.
struct Landed {
  std::vector<Change> cs;
  B cur;
  explicit Landed(size_t size) : cur(size, 0) {}
  Landed& at(uint64_t t, size_t off, const B& b) {
    std::copy(b.begin(), b.end(), cur.begin() + off);
    cs.push_back({t, cur});
    return *this;
  }
};

// Objects of every kind of placement, written in interleaved writes: whole,
// cut into chunks, split at an arena boundary, partly, a word pair alone, a
// time parameter, and one not logged.
struct Interleaved {
  wdbgen::Plan s = design();
  size_t i32, big, cross, part, v, tp, quiet;
  B big1 = iota(1000), big2 = iota(1000, 7), cross1 = iota(300, 3), part1 = iota(600, 9);
  B v1 = iota(24, 100), v2 = iota(8, 200);

  Interleaved() {
    i32 = object(s, "i", 0, 0, kInteger, 0);
    big = object(s, "big", 16, 0, kBytes, 1000);      // eight chunks of 125
    cross = object(s, "cross", 1900, 0, kBytes, 300);  // split at 2048
    part = object(s, "part", 2300, 0, kBytes, 600);
    v = object(s, "v", 3000, 0, kVec, 70);  // three word pairs
    tp = timeParam(s, "t", 3100);
    quiet = object(s, "quiet", 3200, 0, kInteger, 0);
    // Writes of different objects are interleaved in the pages, and i is
    // written twice at time 7.
    s.writes = {
        write(1, i32, {1, 2, 3, 4}),
        write(1, big, big1),
        write(1, cross, cross1),
        write(2, i32, {5, 6, 7, 8}),
        write(1, part, part1),
        write(3, big, big2),
        write(4, part, iota(50, 77), 2300 + 100),  // a lone partial write
        write(5, part, iota(400, 55), 2300 + 150),  // a partial write cut into its own chunks
        write(7, i32, {9, 9}, 0),
        write(7, i32, {8}, 3),
        write(0, v, v1),
        write(6, v, v2, 3008),  // the middle word pair alone
        write(2, tp, iota(12, 40)),  // only the first 8 bytes count
        write(3, quiet, {1, 1, 1, 1}),
    };
    s.logged = {{0, 5}};  // quiet is not logged
  }
};

// The by-object reader takes a shortcut for objects that records hold
// whole when every arena is in time order, and the merged walk streams
// only then: the tables of changes run on both orders.
class Orders : public testing::TestWithParam<wdbgen::RecordOrder> {};
INSTANTIATE_TEST_SUITE_P(Changes, Orders, orders::Both(), orders::Name);

TEST_P(Orders, WrittenImagesComeBack) {
  Interleaved d;
  wdbgen::Plan& s = d.s;
  s.recordOrder = GetParam();
  const size_t i32 = d.i32, big = d.big, cross = d.cross, part = d.part, v = d.v, tp = d.tp, quiet = d.quiet;
  const B &big1 = d.big1, &big2 = d.big2, &cross1 = d.cross1, &part1 = d.part1, &v1 = d.v1, &v2 = d.v2;
  auto db = open(s);
  ASSERT_EQ(db->err.message(), "");
  const File& f = db->f;

  EXPECT_EQ(show(changes(f, i32)),
            show(Landed(4).at(1, 0, {1, 2, 3, 4}).at(2, 0, {5, 6, 7, 8}).at(7, 0, {9, 9}).at(7, 3, {8}).cs));
  EXPECT_EQ(show(changes(f, big)), show(Landed(1000).at(1, 0, big1).at(3, 0, big2).cs));
  EXPECT_EQ(show(changes(f, cross)), show(Landed(300).at(1, 0, cross1).cs));
  EXPECT_EQ(show(changes(f, part)),
            show(Landed(600).at(1, 0, part1).at(4, 100, iota(50, 77)).at(5, 150, iota(400, 55)).cs));
  EXPECT_EQ(show(changes(f, v)), show(Landed(24).at(0, 0, v1).at(6, 8, v2).cs));
  EXPECT_EQ(show(changes(f, tp)), show(Landed(8).at(2, 0, iota(8, 40)).cs));
  EXPECT_TRUE(changes(f, quiet).empty()) << "an object that is not logged has no changes";

  // A File that keeps no pages inflates them again and finds the same
  // records.
  File lean;
  ASSERT_EQ(Read(db->bytes, &lean, {.PageBudget = 0}).message(), "");
  for (size_t i = 0; i < f.Objects().size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(show(changes(lean, i)), show(changes(f, i)));
  }
}

// Windows of the merged walk: the image in force when one opens, stamped
// with its beginning, then the changes inside it, both ends included; on
// both of its paths, keeping the pages or not.
TEST_P(Orders, MergedWindows) {
  Interleaved d;
  d.s.recordOrder = GetParam();
  const B bytes = wdbgen::Build(d.s).bytes;
  const struct {
    uint64_t begin, end;
  } cases[] = {
      {0, UINT64_MAX}, {0, 0}, {1, 1},  // the first changes alone
      {2, 6},                           // ends at changes
      {3, 3}, {7, 7},                   // one time, with changes at it
      {4, 100}, {8, 9},                 // past the last change
      {UINT64_MAX, UINT64_MAX},
  };
  for (uint64_t budget : {uint64_t{1} << 30, uint64_t{0}}) {
    SCOPED_TRACE(budget);
    File f;
    ASSERT_EQ(Read(bytes, &f, {.PageBudget = budget}).message(), "");
    ASSERT_EQ(FileAccess::engine(f)->monotonic, GetParam() == wdbgen::RecordOrder::ByTime)
        << "the path is not the one meant";
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "[" << c.begin << ", " << c.end << "]");
      std::vector<std::vector<Change>> got(f.Objects().size());
      ASSERT_EQ(f.EachChangeMerged({}, {c.begin, c.end},
                                   [&](uint64_t t, ObjectId id, Bytes img) {
                                     const size_t i = id.Index;
                                     got[i].push_back({t, {img.begin(), img.end()}});
                                   })
                    .message(),
                "");
      for (size_t i = 0; i < f.Objects().size(); ++i)
        EXPECT_EQ(show(got[i]), show(windowed(changes(f, i), c.begin, c.end))) << i;
    }
  }
}

// An open that leaves the pages to the passes reads none of them: a page
// that fails is found by the pass that first inflates it, merged or by
// object, with the message the full open gives.
TEST(Changes, OnePassFindsADamagedPageInThePass) {
  Interleaved d;
  B bytes = wdbgen::Build(d.s).bytes;
  File whole;
  ASSERT_EQ(Read(bytes, &whole).message(), "");
  const PageRef* ref = nullptr;
  for (const std::vector<Page>& ps : whole.Raw().Pages)
    if (!ps.empty() && !ref) ref = &ps.back().Ref;
  ASSERT_NE(ref, nullptr);
  bytes[ref->Offset + ref->CompressedLen - 1] ^= 1;  // the stream's check value
  File full;
  const std::string want = Read(bytes, &full).message();
  ASSERT_NE(want.find("page at "), std::string::npos) << want;

  for (uint64_t budget : {uint64_t{1} << 30, uint64_t{0}}) {
    SCOPED_TRACE(budget);
    File f;
    ASSERT_EQ(Read(bytes, &f, {.PageBudget = budget, .OnePass = true}).message(), "");
    EXPECT_EQ(f.EachChangeMerged({}, {}, [](uint64_t, ObjectId, Bytes) {}).message(), want);
    File g;
    ASSERT_EQ(Read(bytes, &g, {.PageBudget = budget, .OnePass = true}).message(), "");
    std::vector<ObjectId> all;
    for (size_t i = 0; i < g.Objects().size(); ++i)
      if (g.Objects()[i].Logged) all.push_back(ObjectId(i));
    EXPECT_EQ(g.EachObjectChange(all, [](uint64_t, ObjectId, Bytes) {}).message(), want);
  }
}

// A simulation that was never closed has no end time and no logged range.
// Opened for it, every object its listed pages write is logged, and the File
// says up to when all of them are complete: the earliest end of the pages
// of their arenas. A closed file, or an open not asking, is read as ever.
TEST(Changes, UnclosedSimulationLogsWhatItsPagesWrite) {
  wdbgen::Plan s = design();
  const size_t a = object(s, "a", 0x100, 0, kVec, 64);          // arena 0
  const size_t quiet = object(s, "quiet", 0x200, 0, kVec, 64);  // arena 0, never written
  const size_t late = object(s, "late", 0x900, 0, kVec, 64);    // arena 1
  const size_t alias = object(s, "alias", 0x900, 0, kVec, 64);  // the same place
  const size_t split = object(s, "split", 0x17f8, 0, kBytes, 16);  // arenas 2 and 3
  s.writes = {write(10, a, pairs(1, 0)), write(20, a, pairs(2, 0)), write(10, late, pairs(3, 0)),
              write(40, late, pairs(4, 0)), write(5, split, {1, 2, 3, 4}, 0x17f8)};
  s.endTime = 0;
  s.logged = {};
  const B bytes = wdbgen::Build(s).bytes;

  for (uint64_t budget : {uint64_t{1} << 30, uint64_t{0}}) {
    for (bool onePass : {false, true}) {
      SCOPED_TRACE(testing::Message() << budget << " " << onePass);
      File f;
      ASSERT_EQ(Read(bytes, &f, {.PageBudget = budget, .OnePass = onePass, .Unclosed = true}).message(), "");
      EXPECT_TRUE(f.Format().Unclosed);
      EXPECT_EQ(f.Format().Complete, 20u) << "arena 0 ends at 20, arena 1 at 40";
      std::vector<bool> logged;
      for (const Object& o : f.Objects()) logged.push_back(o.Logged);
      std::vector<bool> want(f.Objects().size(), false);
      want[a] = want[late] = want[alias] = true;
      EXPECT_EQ(logged, want) << "quiet has no record; split spans an arena that lists no page";
      std::vector<std::vector<Change>> got(f.Objects().size());
      ASSERT_EQ(f.EachChangeMerged({}, {}, [&](uint64_t t, ObjectId id, Bytes img) {
                   got[id.Index].push_back({t, {img.begin(), img.end()}});
                 }).message(),
                "");
      EXPECT_EQ(show(got[a]), show({{10, pairs(1, 0)}, {20, pairs(2, 0)}}));
      EXPECT_EQ(show(got[alias]), show({{10, pairs(3, 0)}, {40, pairs(4, 0)}}));
    }
  }

  File plain;
  ASSERT_EQ(Read(bytes, &plain).message(), "");
  EXPECT_FALSE(plain.Format().Unclosed);
  for (const Object& o : plain.Objects()) EXPECT_FALSE(o.Logged);

  s.endTime = 1000;
  s.logged = {{0, 0}};
  File closed;
  ASSERT_EQ(Read(wdbgen::Build(s).bytes, &closed, {.Unclosed = true}).message(), "");
  EXPECT_FALSE(closed.Format().Unclosed);
  EXPECT_TRUE(closed.Objects()[a].Logged);
  EXPECT_FALSE(closed.Objects()[late].Logged);
  (void)quiet;
}

// A file cut short keeps each arena's pages up to the first past its end.
// A write whose chunks go on in the first missing page would be read as a
// value half old and half new: that change, at the time where the kept
// pages end, is left out, and only it.
TEST(Changes, CutShortLosesOnlyTheWriteCutInTwo) {
  wdbgen::Plan s = design();
  const size_t a = object(s, "a", 0x100, 0, kVec, 64);       // arena 0
  const size_t w = object(s, "w", 0x800, 0, kBytes, 2000);   // arena 1, a write of many chunks
  for (uint8_t t = 1; t <= 8; ++t) {
    s.writes.push_back(write(10 * t, a, pairs(t, 0)));
    s.writes.push_back(write(10 * t, w, B(2000, t)));
  }
  const wdbgen::Built b = wdbgen::Build(s);
  ASSERT_GE(b.pages[1].size(), 2u);
  const B bytes(b.bytes.begin(), b.bytes.begin() + static_cast<ptrdiff_t>(b.pages[1][1]));

  for (uint64_t budget : {uint64_t{1} << 30, uint64_t{0}}) {
    SCOPED_TRACE(budget);
    File f;
    ASSERT_EQ(Read(bytes, &f, {.PageBudget = budget, .OnePass = true, .General = true, .CutShort = true}).message(), "");
    EXPECT_TRUE(f.Format().CutShort);
    EXPECT_EQ(f.Format().CompleteArena, 1);
    // The first page of arena 1 holds four writes whole and the fifth in
    // part.
    const uint64_t h = f.Format().Complete;
    ASSERT_EQ(h, 50u);
    std::vector<std::vector<Change>> got(f.Objects().size());
    ASSERT_EQ(f.EachChangeMerged({}, {0, h}, [&](uint64_t t, ObjectId id, Bytes img) {
                 got[id.Index].push_back({t, {img.begin(), img.end()}});
               }).message(),
              "");
    std::vector<Change> wantA, wantW;
    for (uint8_t t = 1; t <= 5; ++t) wantA.push_back({10u * t, pairs(t, 0)});
    for (uint8_t t = 1; t <= 4; ++t) wantW.push_back({10u * t, B(2000, t)});
    EXPECT_EQ(show(got[a]), show(wantA));
    EXPECT_EQ(show(got[w]), show(wantW));
  }
}

TEST(Changes, BitFields) {
  // A 64-bit Verilog value at 0x100 and fields of it: 20 bits at Offset 20
  // span both word pairs; 20 bits at Offset 40 lie in the second alone.
  wdbgen::Plan s = design();
  const size_t whole = object(s, "whole", 0x100, 0, kVec, 64);
  const size_t lo = object(s, "lo", 0x100, 20, kVec, 20);
  const size_t hi = object(s, "hi", 0x100, 40, kVec, 20);
  const size_t top = object(s, "top", 0x100, 63, kVec, 1);
  const uint64_t a1 = 0x0123456789abcdefull, b1 = 0x00000000ffff0000ull;
  const uint64_t a2 = 0xfedcba9876543210ull, b2 = 0x8000000000000001ull;
  s.writes = {write(10, whole, pairs(a1, b1)), write(20, whole, pairs(a2, b2))};
  s.logged = {{0, 3}};
  auto db = open(s);
  ASSERT_EQ(db->err.message(), "");

  auto field = [](uint64_t a, uint64_t b, int at, int n) {
    const uint64_t mask = (uint64_t{1} << n) - 1;
    return pair(uint32_t((a >> at) & mask), uint32_t((b >> at) & mask));
  };
  EXPECT_EQ(show(changes(db->f, whole)), show({{10, pairs(a1, b1)}, {20, pairs(a2, b2)}}));
  EXPECT_EQ(show(changes(db->f, lo)), show({{10, field(a1, b1, 20, 20)}, {20, field(a2, b2, 20, 20)}}));
  EXPECT_EQ(show(changes(db->f, hi)), show({{10, field(a1, b1, 40, 20)}, {20, field(a2, b2, 40, 20)}}));
  EXPECT_EQ(show(changes(db->f, top)), show({{10, field(a1, b1, 63, 1)}, {20, field(a2, b2, 63, 1)}}));
}

TEST(Changes, OfAHandleThatNamesNoObject) {
  // A handle past the table, made by other hands, is refused by name rather
  // than read as whatever object lies near.
  wdbgen::Plan s = design();
  const size_t whole = object(s, "whole", 0x100, 0, kVec, 64);
  s.writes = {write(10, whole, pairs(1, 0))};
  s.logged = {{0, 0}};
  auto db = open(s);
  ASSERT_EQ(db->err.message(), "");
  const size_t n = db->f.Objects().size();
  for (ObjectId o : {ObjectId(n), ObjectId(UINT32_MAX)}) {
    std::vector<Change> out{{1, {1}}};
    EXPECT_EQ(db->f.Changes(o, &out).message(), fmt::format("no object {} of {}", o.Index, n));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(db->f.EachChange(o, [](uint64_t, ObjectId, Bytes) {}).message(),
              fmt::format("no object {} of {}", o.Index, n));
  }
  EXPECT_EQ(show(changes(db->f, whole)), show({{10, pairs(1, 0)}}));
}

TEST(Changes, FieldsOfALargerValueTakeItsChunks) {
  // A VHDL value of 600 bytes written whole, and a field of it 250 bytes in:
  // the field's records are the chunks of the whole value that touch it.
  wdbgen::Plan s = design();
  const size_t whole = object(s, "whole", 0x40, 0, kBytes, 600);
  const size_t fld = object(s, "fld", 0x40, 250, kBytes, 100);
  const B w1 = iota(600), w2 = iota(600, 33);
  s.writes = {write(1, whole, w1), write(2, whole, w2), write(3, fld, iota(100, 90))};
  s.logged = {{0, 1}};
  auto db = open(s);
  ASSERT_EQ(db->err.message(), "");
  EXPECT_EQ(show(changes(db->f, fld)), show(Landed(100)
                                                .at(1, 0, B(w1.begin() + 250, w1.begin() + 350))
                                                .at(2, 0, B(w2.begin() + 250, w2.begin() + 350))
                                                .at(3, 0, iota(100, 90))
                                                .cs));
  EXPECT_EQ(show(changes(db->f, whole)), show(Landed(600).at(1, 0, w1).at(2, 0, w2).at(3, 250, iota(100, 90)).cs));
}

TEST(Changes, Collection) {
  // A 100-byte VHDL object at 2000, spanning arenas 0 and 1.
  wdbgen::Plan s = design();
  const size_t o = object(s, "o", 2000, 0, kBytes, 100);
  s.handleSpace = 3 * 2048;
  s.arenas.resize(3);
  const B first = iota(100);
  s.writes = {write(1, o, first)};  // 2000+48 in arena 0, 2048+52 in arena 1
  s.arenas[0].pages = {page({
      {5, 1990, iota(20, 50)},  // starts before the object, ends inside
      {6, 1990, iota(10, 60)},  // ends just before it: not collected
      {7, 2060, iota(4, 70)},   // a key past 2047: an address of arena 1
  })};
  s.arenas[1].pages = {page({
      {5, 2090 - 2048, iota(20, 80)},  // starts inside, ends after
      {6, 2100 - 2048, iota(4, 90)},   // starts at the end: not collected
  })};
  s.arenas[2].pages = {page({{5, 0, iota(8)}})};  // not an arena of the object
  s.logged = {{0, 0}};
  auto db = open(s);
  ASSERT_EQ(db->err.message(), "");
  // The two records of time 5 are two writes, arena 0's first.
  EXPECT_EQ(show(changes(db->f, o)), show(Landed(100)
                                              .at(1, 0, first)
                                              .at(5, 0, B{60, 61, 62, 63, 64, 65, 66, 67, 68, 69})
                                              .at(5, 90, iota(10, 80))
                                              .at(7, 60, iota(4, 70))
                                              .cs));
}

TEST(Changes, RecordsWithoutData) {
  // Records of no bytes inside the object, one where a run of records ends
  // on an arena boundary: each is a write of its own that changes nothing,
  // and the search for the run's next record ends. The object's own chunks
  // are 1960 and 2048, so the records of time 2 are no chunk match.
  wdbgen::Plan s = design();
  const size_t o = object(s, "o", 1960, 0, kBytes, 176);
  const size_t v = object(s, "v", 192, 0, kVec, 64);
  s.writes = {write(1, o, iota(176)), write(1, v, iota(16, 100))};
  s.arenas.resize(2);
  s.arenas[0].pages = {page({{2, 1968, iota(80, 30)}, {2, 200, {}}, {2, 192, iota(8, 50)}})};
  s.arenas[1].pages = {page({{2, 0, {}}, {2, 0, {}}, {2, 0, iota(80, 40)}})};
  s.logged = {{0, 1}};
  auto db = open(s);
  ASSERT_EQ(db->err.message(), "");
  Landed m(176);
  m.at(1, 0, iota(176)).at(2, 8, iota(80, 30)).at(2, 0, {}).at(2, 0, {}).at(2, 88, iota(80, 40));
  EXPECT_EQ(show(changes(db->f, o)), show(m.cs));
  Landed mv(16);
  mv.at(1, 0, iota(16, 100)).at(2, 8, {}).at(2, 0, iota(8, 50));
  EXPECT_EQ(show(changes(db->f, v)), show(mv.cs));
}

// A hardware capture writes every probe bit as a record of one byte, at
// consecutive handles, and all the bits of one sample at one time: each time
// is one change of the object, by object and merged alike, and the first
// sample must hold every byte.
TEST(Changes, CaptureSamples) {
  wdbgen::Plan s = design();
  const size_t two = object(s, "two", 1, 0, kBytes, 2);    // handles 1 and 2
  const size_t one = object(s, "one", 3, 0, kBytes, 1);    // handle 3
  const size_t late = object(s, "late", 4, 0, kBytes, 2);  // handles 4 and 5
  s.arenas.resize(1);
  s.arenas[0].pages = {page({{0, 1, {1}}, {0, 2, {0}}, {0, 3, {1}}, {0, 4, {1}},  // late's byte 5 is missing
                             {7, 2, {1}}, {7, 3, {0}}, {9, 1, {0}}, {9, 2, {0}}, {9, 5, {1}}})};
  auto db = open(s);  // nothing logged: the open passes
  ASSERT_EQ(db->err.message(), "");
  File& f = db->f;
  wdb::Model& m = FileAccess::model(f);
  m.Format.Capture = true;
  for (Object& o : m.Objects) o.Logged = true;

  EXPECT_EQ(show(changes(f, two)), show({{0, {1, 0}}, {7, {1, 1}}, {9, {0, 0}}}));
  EXPECT_EQ(show(changes(f, one)), show({{0, {1}}, {7, {0}}}));
  std::vector<Change> none;
  EXPECT_EQ(f.Changes(ObjectId(late), &none).message(),
            "object handle 0x4 with 2 bytes has a first sample of 1 of its bytes");

  // Merged, the same changes, one per object and time.
  const ObjectId chosen[] = {ObjectId(two), ObjectId(one)};
  std::vector<std::vector<Change>> got(f.Objects().size());
  ASSERT_EQ(f.EachChangeMerged(chosen, {},
                               [&](uint64_t t, ObjectId id, Bytes img) {
                                 const size_t i = id.Index;
                                 got[i].push_back({t, {img.begin(), img.end()}});
                               })
                .message(),
            "");
  EXPECT_EQ(show(got[two]), show(changes(f, two)));
  EXPECT_EQ(show(got[one]), show(changes(f, one)));
}

TEST(Changes, Refusals) {
  struct Case {
    const char* what;
    std::function<void(wdbgen::Plan&)> build;
    std::string err;
  } cases[] = {
      {"reaches past the last arena",
       [](wdbgen::Plan& s) {
         object(s, "o", 2000, 0, kBytes, 100);
         s.handleSpace = 2048;
         s.writes = {write(1, 0, iota(48))};
       },
       "object 0 (top.o): object handle 0x7d0 with 100 bytes reaches arena 1 of 1"},
      {"spans an arena never written",
       [](wdbgen::Plan& s) {
         object(s, "o", 2000, 0, kBytes, 100);
         s.handleSpace = 4096;
         s.writes = {write(1, 0, iota(48))};
       },
       "object 0 (top.o): object handle 0x7d0 with 100 bytes spans arena 1, which was never written"},
      {"no records",
       [](wdbgen::Plan& s) {
         object(s, "o", 16, 0, kInteger, 0);
         object(s, "p", 32, 0, kInteger, 0);
         s.writes = {write(1, 1, iota(4))};
       },
       "object 0 (top.o): object handle 0x10 is logged but has no records"},
      {"a time parameter keeps only 8 bytes or more at its start",
       [](wdbgen::Plan& s) {
         timeParam(s, "t", 16);
         s.arenas.resize(1);
         s.arenas[0].pages = {page({{1, 16, iota(7)}, {1, 15, iota(9)}})};
       },
       "object 0 (top.t): object handle 0x10 is logged but has no records"},
      {"a lone record of 275 bytes or more",
       [](wdbgen::Plan& s) {
         object(s, "o", 16, 0, kBytes, 300);
         s.arenas.resize(1);
         s.arenas[0].pages = {page({{5, 16, iota(300)}})};
       },
       "object 0 (top.o): object handle 0x10: a record of 300 bytes at 0x10, time 5, is not a run of chunks"},
      {"a Verilog record off its word pairs",
       [](wdbgen::Plan& s) {
         object(s, "v", 16, 0, kVec, 64);
         s.writes = {write(1, 0, iota(16)), write(2, 0, iota(8), 20)};
       },
       "object 0 (top.v): object handle 0x10: record at 0x14 of 8 bytes is neither a chunk nor whole word pairs"},
      {"a Verilog record of part of a word pair",
       [](wdbgen::Plan& s) {
         object(s, "v", 16, 0, kVec, 64);
         s.writes = {write(1, 0, iota(16)), write(2, 0, iota(4), 24)};
       },
       "object 0 (top.v): object handle 0x10: record at 0x18 of 4 bytes is neither a chunk nor whole word pairs"},
      {"a first write that leaves bytes unwritten",
       [](wdbgen::Plan& s) {
         object(s, "o", 16, 0, kBytes, 16);
         s.writes = {write(1, 0, iota(8), 16), write(2, 0, iota(16))};
       },
       "object 0 (top.o): object handle 0x10 with 16 bytes has a first write of 8 bytes at 0x10, which does not "
       "cover it"},
      {"a chunk written before the write's first chunk starts a write of its own",
       [](wdbgen::Plan& s) {
         object(s, "o", 16, 0, kBytes, 300);
         s.arenas.resize(1);
         s.arenas[0].pages = {page({{1, 16 + 75, iota(75)}, {1, 16, iota(75)}, {1, 166, iota(75)}, {1, 241, iota(75)}})};
       },
       "object 0 (top.o): object handle 0x10 with 300 bytes has a first write of 75 bytes at 0x5b, which does not "
       "cover it"},
      {"a logged range past the objects",
       [](wdbgen::Plan& s) {
         object(s, "o", 16, 0, kInteger, 0);
         s.writes = {write(1, 0, iota(4))};
         s.logged = {{0, 0}, {1, 1}};
       },
       "logged range [1, 1] names an object past the 1 objects"},
      {"a size the layout refuses",
       [](wdbgen::Plan& s) {
         object(s, "o", 16, 0, kInteger, 0);
         object(s, "bad", 32, 0, kAliasInt, 0);
         s.writes = {write(1, 0, iota(4))};
       },
       "object 1 (top.bad): bad: type \"aint\" has kind alias"},
      {"a size that no arena table reaches is refused before anything is built",
       [](wdbgen::Plan& s) {
         object(s, "o", 16, 0, kWide, 0);
         s.decls[0].ranges = {{1, INT32_MAX, 1}, {0, 1023, 1}};
         s.handleSpace = 2048;
         s.writes = {write(1, 0, iota(4), 16)};
       },
       "object 0 (top.o): object handle 0x10 with 2199023254528 bytes reaches arena 1073741823 of 1"},
      {"a handle that passes the end of the handle space",
       [](wdbgen::Plan& s) {
         object(s, "o", UINT64_MAX - 7, 0, kBytes, 16);
         s.handleSpace = 2048;
       },
       "object 0 (top.o): object handle 0xfffffffffffffff8 with 16 bytes at offset 0 passes the end of the handle "
       "space"},
      {"a handle and offset that pass it",
       [](wdbgen::Plan& s) {
         object(s, "o", UINT64_MAX - 1, 4, kInteger, 0);
         s.handleSpace = 2048;
       },
       "object 0 (top.o): object handle 0xfffffffffffffffe with 4 bytes at offset 4 passes the end of the handle "
       "space"},
      {"a bit field whose word pairs pass it",
       [](wdbgen::Plan& s) {
         object(s, "o", UINT64_MAX - 8, 64, kVec, 8);
         s.handleSpace = 2048;
       },
       "object 0 (top.o): object handle 0xfffffffffffffff7 with 8 bytes at offset 64 passes the end of the handle "
       "space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wdbgen::Plan s = design();
    c.build(s);
    if (s.logged.empty()) s.logged = {{0, s.objects.size() - 1}};
    EXPECT_EQ(openErr(s), c.err);
  }
}

// ---------------------------------------------------------------- reference

// refChanges assembles the changes of o exactly as the rules read, with
// nothing clever: every record of every arena of the object is looked at, the
// chunk lists are built whole by the writer's own code, and the search of a
// run skips the records already in it.
Error refAssemble(const File& f, const Object& o, std::vector<Change>* out) {
  if (!o.Logged) return Error();
  const Decl& dc = f.At(o.Decl);
  int64_t rb = 0;
  if (Error e = recordBytes(f, dc, &rb)) return e;
  int64_t size = rb == 0 ? 1 : rb;
  uint64_t start = o.Handle + o.Offset, shift = 0, nbits = 0;
  const bool vlog = verilog(f, dc.Type.Index);
  if (vlog && o.Offset != 0) {
    int64_t bits = 0;
    if (Error e = declSize(f, dc, &bits)) return e;
    nbits = uint64_t(bits);
    const int64_t pa = o.Offset / 32, pb = (int64_t(o.Offset) + bits - 1) / 32;
    start = o.Handle + 8 * pa;
    size = 8 * (pb - pa + 1);
    shift = o.Offset - 32 * pa;
  }
  const uint64_t end = start + uint64_t(size);
  const uint64_t first = start / 2048, last = (end - 1) / 2048;
  if (last >= f.Raw().Arenas.size())
    return Errorf("object handle {:#x} with {} bytes reaches arena {} of {}", o.Handle, size, last,
                  f.Raw().Arenas.size());
  const bool tp = vlog && timeParam(f, dc);
  struct R {
    uint64_t time, addr;
    Bytes data;
  };
  std::vector<R> recs;
  for (uint64_t k = first; k <= last; ++k) {
    if (f.Raw().Arenas[k].Offset == 0)
      return Errorf("object handle {:#x} with {} bytes spans arena {}, which was never written", o.Handle, size, k);
    for (size_t j = 0; j < f.Raw().Pages[k].size(); ++j) {
      RecordIter it;
      if (Error e = f.Records(k, j, &it)) return e;
      for (Record r; it.Next(&r);) {
        const uint64_t addr = k * 2048 + r.Key;
        if (!(addr < end && start < addr + r.Data.size())) continue;
        if (tp && (addr != start || r.Data.size() < 8)) continue;
        recs.push_back({r.Time, addr, tp ? r.Data.first(8) : r.Data});
      }
    }
  }
  if (recs.empty()) return Errorf("object handle {:#x} is logged but has no records", o.Handle);
  std::stable_sort(recs.begin(), recs.end(), [](const R& a, const R& b) { return a.time < b.time; });

  uint64_t whole = start, wholeSize = uint64_t(size);
  if (o.Offset != 0) {
    for (const Object& p : f.Objects()) {
      if (p.Handle != o.Handle || p.Offset != 0) continue;
      int64_t n = 0;
      if (recordBytes(f, f.At(p.Decl), &n)) continue;
      if (n > 0 && uint64_t(n) > wholeSize) whole = o.Handle, wholeSize = uint64_t(n);
    }
  }
  const U starts = wdbgen::ChunkStarts(whole, wholeSize);
  std::vector<size_t> over;  // the chunks that overlap the object
  for (size_t p = 0; p < starts.size(); ++p) {
    const uint64_t plen = (p + 1 < starts.size() ? starts[p + 1] : whole + wholeSize) - starts[p];
    if (starts[p] < end && start < starts[p] + plen) over.push_back(p);
  }
  auto chunkLen = [&](size_t p) { return (p + 1 < starts.size() ? starts[p + 1] : whole + wholeSize) - starts[p]; };

  B cur;
  for (size_t g0 = 0, g1 = 0; g0 < recs.size(); g0 = g1) {
    for (g1 = g0; g1 < recs.size() && recs[g1].time == recs[g0].time;) ++g1;
    std::vector<bool> used(recs.size());
    for (size_t i = g0; i < g1; ++i) {
      if (used[i]) continue;
      auto len = [&](size_t j) { return uint64_t(recs[j].data.size()); };
      std::vector<size_t> w;
      bool matched = false;
      if (!over.empty() && recs[i].addr == starts[over[0]] && len(i) == chunkLen(over[0])) {
        matched = true;
        w = {i};
        for (size_t q = 1; q < over.size() && matched; ++q) {
          size_t found = SIZE_MAX;
          for (size_t j = i + 1; j < g1; ++j) {
            if (!used[j] && recs[j].addr == starts[over[q]] && len(j) == chunkLen(over[q])) {
              found = j;
              break;
            }
          }
          if (found == SIZE_MAX) matched = false;
          w.push_back(found);
        }
      }
      if (!matched) {
        std::vector<size_t> run{i};
        uint64_t total = len(i);
        for (;;) {
          size_t found = SIZE_MAX;
          for (size_t j = i + 1; j < g1; ++j) {
            if (!used[j] && std::find(run.begin(), run.end(), j) == run.end() &&
                recs[j].addr == recs[i].addr + total) {
              found = j;
              break;
            }
          }
          if (found == SIZE_MAX) break;
          run.push_back(found);
          total += len(found);
        }
        while (run.size() >= 2) {
          const U cs = wdbgen::ChunkStarts(recs[i].addr, total);
          bool same = cs.size() == run.size();
          for (size_t k = 0; same && k < run.size(); ++k) same = cs[k] == recs[run[k]].addr;
          if (same) break;
          total -= len(run.back());
          run.pop_back();
        }
        if (run.size() == 1) {
          if (total >= 275)
            return Errorf("object handle {:#x}: a record of {} bytes at {:#x}, time {}, is not a run of chunks",
                          o.Handle, total, recs[i].addr, recs[i].time);
          if (vlog && !tp && ((recs[i].addr - start) % 8 != 0 || total % 8 != 0))
            return Errorf("object handle {:#x}: record at {:#x} of {} bytes is neither a chunk nor whole word pairs",
                          o.Handle, recs[i].addr, total);
        }
        w = run;
      }
      if (out->empty()) {
        uint64_t lo = UINT64_MAX, hi = 0;
        for (size_t j : w) lo = std::min(lo, recs[j].addr), hi = std::max(hi, recs[j].addr + len(j));
        if (lo > start || hi < end)
          return Errorf(
              "object handle {:#x} with {} bytes has a first write of {} bytes at {:#x}, which does not cover it",
              o.Handle, size, hi - lo, lo);
        cur.assign(uint64_t(size), 0);
      }
      for (size_t j : w) {
        used[j] = true;
        for (uint64_t a = std::max(recs[j].addr, start); a < std::min(recs[j].addr + len(j), end); ++a)
          cur[a - start] = recs[j].data[a - recs[j].addr];
      }
      out->push_back({recs[g0].time, shift != 0 ? shiftPairs(cur, shift, nbits) : cur});
    }
  }
  return Error();
}

Error refChanges(const File& f, const Object& o, std::vector<Change>* out) {
  out->clear();
  Error e = refAssemble(f, o, out);
  if (e) out->clear();
  return e;
}

// A random database: a few arenas, objects of both languages with fields and
// bit fields sharing handles, records of writes cut as the simulator cuts
// them, shuffled a little, with stray records of every awkward shape among
// them, over pages of random fill. With inTime, each arena's records are then
// put in time order, as the simulator writes them.
wdbgen::Plan randomDb(std::mt19937_64& rng, bool inTime = false) {
  auto pick = [&](uint64_t n) { return n == 0 ? 0 : rng() % n; };
  auto chance = [&](int percent) { return int(rng() % 100) < percent; };
  wdbgen::Plan s = design();
  const uint64_t arenas = 1 + pick(4);
  s.handleSpace = arenas * 2048;
  s.arenas.resize(arenas);

  // Objects: a value at a handle, then maybe fields inside it.
  struct Obj {
    uint64_t start, size;
  };
  std::vector<Obj> objs;
  const int nvalues = 1 + int(pick(6));
  for (int v = 0; v < nvalues; ++v) {
    const uint64_t handle =
        (chance(30) ? pick(arenas) * 2048 + arenas * 2048 - (chance(50) ? pick(40) : 0) : pick(arenas * 2048)) %
        (arenas * 2048);
    const int kind = int(pick(4));
    if (kind == 0) {  // VHDL bytes
      const int32_t n = chance(30) ? 270 + int32_t(pick(400)) : 1 + int32_t(pick(40));
      object(s, "b", handle, 0, kBytes, n);
      objs.push_back({handle, uint64_t(n)});
      if (chance(50)) {
        const uint32_t off = uint32_t(pick(uint64_t(n)));
        const int32_t m = 1 + int32_t(pick(uint64_t(n)));
        object(s, "f", handle, off, kBytes, m);
        objs.push_back({handle + off, uint64_t(m)});
      }
    } else if (kind == 1) {  // Verilog vector
      const uint64_t h = handle / 8 * 8;
      const int32_t n = chance(20) ? 200 + int32_t(pick(2000)) : 1 + int32_t(pick(100));
      object(s, "v", h, 0, kVec, n);
      objs.push_back({h, uint64_t((n + 31) / 32 * 8)});
      for (int k = int(pick(3)); k > 0; --k) {
        const uint32_t off = 1 + uint32_t(pick(uint64_t(n)));
        const int32_t m = int32_t(pick(uint64_t(n)));  // 0 bits too
        object(s, "bf", h, off, kVec, m);
      }
    } else if (kind == 2) {
      timeParam(s, "t", handle);
      objs.push_back({handle, 8});
    } else {
      object(s, "i", handle, 0, kInteger, 0);
      objs.push_back({handle, 4});
    }
  }

  // Records, per arena, in the order made.
  std::vector<std::vector<wdbgen::RawRecord>> recs(arenas);
  auto put = [&](uint64_t t, uint64_t addr, B data, uint64_t keyArena) {
    if (keyArena >= arenas) return;
    recs[keyArena].push_back({t, uint32_t(addr - keyArena * 2048), std::move(data)});
  };
  auto rbytes = [&](uint64_t n) {
    B b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
  };
  auto cutWrite = [&](uint64_t t, uint64_t at, uint64_t n) {
    const B data = rbytes(n);
    const U starts = wdbgen::ChunkStarts(at, n);
    for (size_t i = 0; i < starts.size(); ++i) {
      const uint64_t b = i + 1 < starts.size() ? starts[i + 1] : at + n;
      put(t, starts[i], B(data.begin() + (starts[i] - at), data.begin() + (b - at)), starts[i] / 2048);
    }
  };
  const int nwrites = int(pick(30));
  for (int w = 0; w < nwrites; ++w) {
    const Obj& o = objs[pick(objs.size())];
    const uint64_t t = pick(6);
    if (chance(55)) {
      cutWrite(t, o.start, o.size + (chance(10) ? pick(300) : 0));
    } else if (chance(60)) {
      const uint64_t off = pick(o.size);
      uint64_t n = 1 + pick(o.size - off);
      if (chance(30)) n = n / 8 * 8 + 8;
      cutWrite(t, o.start + (chance(30) ? off / 8 * 8 : off), n);
    } else if (chance(30)) {
      // A record of no data where a write of the object ends or starts.
      const uint64_t off = pick(o.size + 1);
      put(t, o.start + off, {}, (o.start + off) / 2048);
      cutWrite(t, o.start + (chance(50) ? 0 : off), chance(50) ? off : o.size - off);
    } else {
      // Strays: no data, too long, off the object, a key past its arena.
      const uint64_t addr = o.start + pick(o.size + 8) - (chance(20) ? pick(8) : 0);
      const uint64_t lens[] = {0, 1, 4, 8, 16, 69, 75, 150, 274, 275, 300};
      const uint64_t n = lens[pick(std::size(lens))];
      uint64_t k = addr / 2048;
      if (chance(10) && k > 0) k -= 1;
      put(t, addr, rbytes(n), k);
    }
  }

  for (uint64_t k = 0; k < arenas; ++k) {
    std::vector<wdbgen::RawRecord>& rs = recs[k];
    // A few neighbours swapped: records of one write need not stand together.
    for (size_t n = pick(rs.size() + 1); n > 0 && rs.size() > 1; --n) {
      const size_t i = pick(rs.size() - 1);
      std::swap(rs[i], rs[i + 1]);
    }
    if (inTime)
      std::stable_sort(rs.begin(), rs.end(),
                       [](const wdbgen::RawRecord& a, const wdbgen::RawRecord& b) { return a.time < b.time; });
    if (rs.empty()) {
      s.arenas[k].written = chance(50);
      continue;
    }
    wdbgen::Page p;
    size_t fill = 20;
    for (wdbgen::RawRecord& r : rs) {
      if (!p.records.empty() && (fill + 16 + r.data.size() > kPageSize || chance(15))) {
        s.arenas[k].pages.push_back(std::move(p));
        p = {};
        fill = 20;
      }
      fill += 16 + r.data.size();
      p.records.push_back(std::move(r));
    }
    s.arenas[k].pages.push_back(std::move(p));
  }
  return s;
}

TEST(Changes, AgreeWithAFullScanOnRandomDatabases) {
  std::mt19937_64 rng(20240611);
  int assembled = 0, refused = 0, outOfOrder = 0, jumbledPages = 0, backInTime = 0;
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE(round);
    wdbgen::Plan s = randomDb(rng);
    auto db = open(s);  // nothing logged: the open passes
    ASSERT_EQ(db->err.message(), "");
    File& f = db->f;
    std::string firstErr;
    for (size_t i = 0; i < f.Objects().size(); ++i) {
      SCOPED_TRACE(i);
      FileAccess::model(f).Objects[i].Logged = true;
      std::vector<Change> got, want;
      const Error e = f.Changes(ObjectId(i), &got);
      const Error r = refChanges(f, f.Objects()[i], &want);
      ASSERT_EQ(e.message(), r.message());
      ASSERT_EQ(show(got), show(want));
      if (r) {
        ++refused;
        if (firstErr.empty()) firstErr = fmt::format("object {} ({}): {}", i, f.ObjectPath(ObjectId(i)), r.message());
      } else {
        ++assembled;
      }
    }
    if (round % 10 == 0) {
      // The open's own pass over every object stops at the first refusal,
      // whether it keeps the pages or checks them in its walk.
      s.logged = {{0, s.objects.size() - 1}};
      EXPECT_EQ(openErr(s), firstErr);
      const B bytes = wdbgen::Build(s).bytes;
      File lean;
      EXPECT_EQ(Read(bytes, &lean, {.PageBudget = 0}).message(), firstErr);
    }
    if (firstErr.empty() && !FileAccess::engine(f)->monotonic) {
      // Records out of time order leave no merged walk; the merged stream
      // still gives each object's changes in order.
      std::vector<std::vector<Change>> got(f.Objects().size());
      ASSERT_EQ(f.EachChangeMerged({}, {},
                                   [&](uint64_t t, ObjectId id, Bytes img) {
                                     const size_t i = id.Index;
                                     got[i].push_back({t, {img.begin(), img.end()}});
                                   })
                    .message(),
                "");
      for (size_t i = 0; i < f.Objects().size(); ++i) {
        std::vector<Change> want;
        ASSERT_EQ(f.Changes(ObjectId(i), &want).message(), "");
        EXPECT_EQ(show(got[i]), show(want)) << i;
      }
      ++outOfOrder;

      // Opened for one pass, nothing has looked at the order: the walk puts
      // a page whose own records are jumbled in time order, and ends at
      // records earlier than what their arena gave before. The reading by
      // object finds the order itself.
      File one;
      ASSERT_EQ(Read(db->bytes, &one, {.PageBudget = 0, .OnePass = true}).message(), "");
      for (size_t i = 0; i < one.Objects().size(); ++i) FileAccess::model(one).Objects[i].Logged = true;
      std::vector<std::vector<Change>> merged(one.Objects().size());
      const Error e = one.EachChangeMerged({}, {}, [&](uint64_t t, ObjectId id, Bytes img) {
        merged[id.Index].push_back({t, {img.begin(), img.end()}});
      });
      if (e) {
        EXPECT_NE(e.message().find(" goes back in time"), std::string::npos) << e.message();
        ++backInTime;
      } else {
        ++jumbledPages;
      }
      for (size_t i = 0; i < one.Objects().size(); ++i) {
        std::vector<Change> want, byObject;
        ASSERT_EQ(f.Changes(ObjectId(i), &want).message(), "");
        ASSERT_EQ(one.Changes(ObjectId(i), &byObject).message(), "");
        EXPECT_EQ(show(byObject), show(want)) << i;
        if (!e) {
          EXPECT_EQ(show(merged[i]), show(want)) << i;
        }
      }
    }
  }
  // Both outcomes must be common, or the comparison shows little.
  EXPECT_GT(assembled, 1000);
  EXPECT_GT(refused, 1000);
  EXPECT_GT(outOfOrder, 20);
  EXPECT_GT(jumbledPages, 5);
  EXPECT_GT(backInTime, 5);
}


// inFileOrder checks that the changes of one time come in the order their
// records lie in the file: each object's first record of that time, arena
// by arena and page by page, no earlier than the one before it.
void inFileOrder(const File& f, const std::vector<std::pair<uint64_t, size_t>>& seen) {
  struct Pos {
    size_t k, j, i;
    auto operator<=>(const Pos&) const = default;
  };
  std::map<std::pair<uint64_t, size_t>, Pos> first;  // (time, object)
  for (size_t o = 0; o < f.Objects().size(); ++o) {
    Plan pl;
    if (!f.Objects()[o].Logged || planObject(f, f.Objects()[o], &pl)) continue;
    const Place& p = pl.place;
    for (size_t k = p.first; k <= p.last && k < f.Raw().Pages.size(); ++k)
      for (size_t j = 0; j < f.Raw().Pages[k].size(); ++j) {
        RecordIter it;
        ASSERT_EQ(f.Records(k, j, &it).message(), "");
        size_t i = 0;
        for (Record r; it.Next(&r); ++i) {
          const uint64_t a = k * kArenaSpan + r.Key, b = a + r.Data.size();
          if (!(a < p.end && p.start < b) || (pl.timeParam && (a != p.start || r.Data.size() < 8))) continue;
          first.try_emplace({r.Time, o}, Pos{k, j, i});
        }
      }
  }
  for (size_t x = 1; x < seen.size(); ++x) {
    if (seen[x].first != seen[x - 1].first || seen[x].second == seen[x - 1].second) continue;
    const auto a = first.find(seen[x - 1]), b = first.find(seen[x]);
    ASSERT_TRUE(a != first.end() && b != first.end());
    EXPECT_LE(a->second, b->second) << "objects " << seen[x - 1].second << " and " << seen[x].second << " at "
                                     << seen[x].first;
  }
}

// A page whose own records are jumbled, in a walk that has not checked the
// pages: its least time decides whether the arena went back, and its most
// how long the page is held, whichever records hold them.
TEST(Changes, JumbledPageOfAnUncheckedWalk) {
  struct Case {
    const char* name;
    std::vector<wdbgen::RawRecord> second;  // arena 0's second page, after times 5 and 6
    std::string err;
  } cases[] = {
      {"the least last, below the page before", {{7, 0x40, iota(4, 1)}, {3, 0x40, iota(4, 2)}},
       "arena 0 goes back in time"},
      // Arena 1's times make the walk let go of pages between 7 and 9: the
      // page is held until its time 9 is handed on.
      {"the most first", {{9, 0x40, iota(4, 3)}, {7, 0x40, iota(4, 4)}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wdbgen::Plan s = design();
    const size_t a = object(s, "a", 0x40, 0, kBytes, 4);
    const size_t b = object(s, "b", 0x840, 0, kBytes, 4);
    s.handleSpace = 2 * 2048;
    s.arenas.resize(2);
    s.arenas[0].pages = {page({{5, 0x40, iota(4, 5)}, {6, 0x40, iota(4, 6)}}), page(c.second),
                         page({{10, 0x40, iota(4, 7)}})};
    s.arenas[1].pages = {page({{8, 0x40, iota(4, 8)}}), page({{11, 0x40, iota(4, 9)}})};
    s.logged = {{0, 1}};
    const B bytes = wdbgen::Build(s).bytes;
    File f;
    ASSERT_EQ(Read(bytes, &f, {.PageBudget = 0, .OnePass = true}).message(), "");
    // Complete times go out, and pages are let go, after every page read.
    FileAccess::engine(f)->mergeBatch = 1;
    std::vector<std::vector<Change>> merged(2);
    const Error e = f.EachChangeMerged({}, {}, [&](uint64_t t, ObjectId id, Bytes img) {
      merged[id.Index].push_back({t, {img.begin(), img.end()}});
    });
    EXPECT_EQ(e.message(), c.err);
    if (e) continue;
    for (size_t i : {a, b}) EXPECT_EQ(show(merged[i]), show(changes(f, i))) << i;
  }
}

// The merged walk: the open checks every object in one pass over the records
// of all arenas in time order, and EachChangeMerged hands the changes on.
// Where each arena's records come in time order, both must agree with the
// full scan object by object, whether the File keeps its pages or not.
TEST(Changes, MergedWalkAgreesOnRandomDatabases) {
  std::mt19937_64 rng(20261215);
  int passed = 0, refused = 0;
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE(round);
    wdbgen::Plan s = randomDb(rng, true);
    auto plain = open(s);
    ASSERT_EQ(plain->err.message(), "");
    File& ref = plain->f;
    std::string firstErr;
    std::vector<std::vector<Change>> want(ref.Objects().size());
    for (size_t i = 0; i < ref.Objects().size(); ++i) {
      FileAccess::model(ref).Objects[i].Logged = true;
      if (Error r = refChanges(ref, ref.Objects()[i], &want[i]); r && firstErr.empty())
        firstErr = fmt::format("object {} ({}): {}", i, ref.ObjectPath(ObjectId(i)), r.message());
    }
    s.logged = {{0, s.objects.size() - 1}};
    const B bytes = wdbgen::Build(s).bytes;
    for (uint64_t budget : {uint64_t{1} << 30, uint64_t{0}}) {
      SCOPED_TRACE(budget);
      File f;
      ASSERT_EQ(Read(bytes, &f, {.PageBudget = budget}).message(), firstErr);
      if (!firstErr.empty()) continue;
      ASSERT_TRUE(FileAccess::engine(f)->monotonic) << "the merged walk is not what runs";
      // Small batches, so that these small files go out in many.
      FileAccess::engine(f)->mergeBatch = round % 3 == 0 ? 8192 : 1 + rng() % 8;
      // And a time's changes in runs of one to four, so that a time goes
      // out in several calls, the images of a group's writes among them.
      FileAccess::engine(f)->mergeHandOn = round % 2 == 0 ? 64 : 1 + rng() % 4;

      // Everything, in time order, each object's changes in its own order,
      // and those of one time in the order of the file.
      std::vector<std::vector<Change>> got(f.Objects().size());
      std::vector<std::pair<uint64_t, size_t>> seen;
      uint64_t last = 0;
      ASSERT_EQ(f.EachChangeMerged({}, {},
                                   [&](uint64_t t, ObjectId id, Bytes img) {
                                     const size_t i = id.Index;
                                     EXPECT_GE(t, last);
                                     last = t;
                                     got[i].push_back({t, {img.begin(), img.end()}});
                                     seen.push_back({t, i});
                                   })
                    .message(),
                "");
      for (size_t i = 0; i < f.Objects().size(); ++i) EXPECT_EQ(show(got[i]), show(want[i])) << i;
      inFileOrder(f, seen);

      // The same changes a time at a time, a time in one call or in
      // several.
      std::vector<std::pair<uint64_t, size_t>> together;
      ASSERT_EQ(f.EachTimeMerged({}, {},
                                 [&](uint64_t t, std::span<const Changed> cs) {
                                   EXPECT_FALSE(cs.empty());
                                   if (!together.empty()) {
                                     EXPECT_GE(t, together.back().first);
                                   }
                                   for (const Changed& c : cs) together.push_back({t, c.Object.Index});
                                 })
                    .message(),
                "");
      EXPECT_EQ(together, seen);

      // A window: the image in force when it opens, then what lies inside.
      const uint64_t begin = rng() % 7, end = begin + rng() % 4;
      std::vector<std::vector<Change>> inWindow(f.Objects().size()), expect(f.Objects().size());
      for (size_t i = 0; i < f.Objects().size(); ++i) expect[i] = windowed(want[i], begin, end);
      ASSERT_EQ(f.EachChangeMerged({}, {begin, end},
                                   [&](uint64_t t, ObjectId id, Bytes img) {
                                     const size_t i = id.Index;
                                     EXPECT_GE(t, begin);
                                     EXPECT_LE(t, end);
                                     inWindow[i].push_back({t, {img.begin(), img.end()}});
                                   })
                    .message(),
                "");
      for (size_t i = 0; i < f.Objects().size(); ++i) EXPECT_EQ(show(inWindow[i]), show(expect[i])) << i;

      // In object order, a group of arenas at a time: each object's
      // changes are still its own, whole and in time order, and so are
      // those inside the window. In turns as well, and no change comes
      // before a time its turn calls settled; each object's times stay in
      // one group's turns.
      FileAccess::engine(f)->mergeGroup = 1 + rng() % 3;
      FileAccess::engine(f)->mergeTurns = 1 + rng() % 8;
      FileAccess::engine(f)->mergeTurnLeast = 1;
      for (const Order order : {Order::Object, Order::Turns})
        for (const Window& ow : {Window{}, Window{begin, end}}) {
          SCOPED_TRACE(ow.Begin);
          SCOPED_TRACE(order == Order::Turns ? "turns" : "object");
          std::vector<std::vector<Change>> byObject(f.Objects().size());
          std::vector<uint32_t> groupOf(f.Objects().size(), UINT32_MAX);
          uint64_t settled = 0;
          uint32_t group = 0;
          size_t turns = 0;
          auto onTurn = [&](uint32_t g, uint64_t s) {
            EXPECT_GE(s, settled);
            settled = s;
            group = g;
            ++turns;
          };
          const TurnFn turn(onTurn);
          ASSERT_EQ(f.EachTimeMerged(
                         {}, ow,
                         [&](uint64_t t, std::span<const Changed> cs) {
                           EXPECT_GE(t, settled);
                           for (const Changed& c : cs) {
                             byObject[c.Object.Index].push_back({t, {c.Image.begin(), c.Image.end()}});
                             if (order != Order::Turns) continue;
                             uint32_t& g = groupOf[c.Object.Index];
                             EXPECT_TRUE(g == UINT32_MAX || g == group) << c.Object.Index;
                             g = group;
                           }
                         },
                         nullptr, nullptr, order, &turn)
                        .message(),
                    "");
          for (size_t i = 0; i < f.Objects().size(); ++i)
            EXPECT_EQ(show(byObject[i]), show(ow.End == UINT64_MAX ? want[i] : expect[i])) << i;
          if (order == Order::Object) {
            EXPECT_EQ(turns, 0u);
          }
        }

      // Object by object, one list of them.
      std::vector<ObjectId> all(f.Objects().size());
      for (size_t i = 0; i < all.size(); ++i) all[i] = ObjectId(i);
      std::vector<std::vector<Change>> each(f.Objects().size());
      ASSERT_EQ(f.EachObjectChange(all,
                                   [&](uint64_t t, ObjectId id, Bytes img) {
                                     const size_t i = id.Index;
                                     each[i].push_back({t, {img.begin(), img.end()}});
                                   })
                    .message(),
                "");
      for (size_t i = 0; i < f.Objects().size(); ++i) EXPECT_EQ(show(each[i]), show(want[i])) << i;
    }

    // An open that leaves the pages to the passes: the walk itself then
    // finds what the open would have refused, with the open's message.
    for (uint64_t budget : {uint64_t{1} << 30, uint64_t{0}}) {
      SCOPED_TRACE(budget);
      File f;
      ASSERT_EQ(Read(bytes, &f, {.PageBudget = budget, .OnePass = true}).message(), "");
      FileAccess::engine(f)->mergeBatch = 1 + rng() % 8;
      std::vector<std::vector<Change>> got(f.Objects().size());
      const Error e = f.EachChangeMerged({}, {}, [&](uint64_t t, ObjectId id, Bytes img) {
        got[id.Index].push_back({t, {img.begin(), img.end()}});
      });
      ASSERT_EQ(e.message(), firstErr);
      if (!firstErr.empty()) continue;
      for (size_t i = 0; i < f.Objects().size(); ++i) EXPECT_EQ(show(got[i]), show(want[i])) << i;
    }
    // And so in object order, which meets the pages in another order.
    {
      File f;
      ASSERT_EQ(Read(bytes, &f, {.PageBudget = 0, .OnePass = true}).message(), "");
      FileAccess::engine(f)->mergeGroup = 1 + rng() % 3;
      std::vector<std::vector<Change>> got(f.Objects().size());
      const Error e = f.EachTimeMerged(
          {}, {},
          [&](uint64_t t, std::span<const Changed> cs) {
            for (const Changed& c : cs) got[c.Object.Index].push_back({t, {c.Image.begin(), c.Image.end()}});
          },
          nullptr, nullptr, Order::Object);
      ASSERT_EQ(e.message(), firstErr);
      if (firstErr.empty()) {
        for (size_t i = 0; i < f.Objects().size(); ++i) EXPECT_EQ(show(got[i]), show(want[i])) << i;
      }
    }
    ++(firstErr.empty() ? passed : refused);
  }
  // Both outcomes must be common, or the comparison shows little.
  EXPECT_GT(passed, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace wdb
