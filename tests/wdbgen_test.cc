// The writer is checked here at the byte level, without the reader: every
// structure is found through the header's own pointers and compared with the
// layout the reader expects, so that a fault in the writer cannot hide behind
// the same fault in the reader.
#include "wdbgen/wdbgen.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

namespace wdbgen {
namespace {

// ---------------------------------------------------------------- helpers

// Le builds expected bytes by hand.
struct Le {
  Bytes b;
  Le& u16(uint16_t v) { return n(v, 2); }
  Le& u32(uint32_t v) { return n(v, 4); }
  Le& i32(int32_t v) { return n(uint32_t(v), 4); }
  Le& u64(uint64_t v) { return n(v, 8); }
  Le& str(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return *this;
  }
  Le& n(uint64_t v, int w) {
    for (int i = 0; i < w; i++) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
};

Bytes slice(const Built& b, uint64_t off, uint64_t n) {
  EXPECT_LE(off + n, b.bytes.size());
  return Bytes(b.bytes.begin() + off, b.bytes.begin() + off + n);
}

std::string text(const Built& b, uint64_t off, size_t width) {
  std::string s;
  for (size_t i = 0; i < width && b.bytes[off + i] != 0; i++) s += char(b.bytes[off + i]);
  return s;
}

// A zero-terminated name at off.
std::string name(const Built& b, uint64_t off) {
  std::string s;
  while (b.bytes.at(off) != 0) s += char(b.bytes[off++]);
  return s;
}

// inflate returns the inflated bytes of the zlib stream at off; one byte more
// than a page holds is room to see a page that is too long.
Bytes inflate(const Built& b, uint64_t off, uint64_t len) {
  Bytes out(10241);
  uLongf n = out.size();
  uLong src = len;
  EXPECT_EQ(uncompress2(out.data(), &n, b.bytes.data() + off, &src), Z_OK);
  out.resize(n);
  return out;
}

uint64_t getLE(const Bytes& b, size_t off, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v |= uint64_t(b.at(off + i)) << (8 * i);
  return v;
}
uint64_t get64(const Bytes& b, size_t off) { return getLE(b, off, 8); }
uint32_t get32(const Bytes& b, size_t off) { return uint32_t(getLE(b, off, 4)); }

struct ParsedPage {
  uint64_t t0 = 0, t1 = 0;
  uint32_t count = 0;
  std::vector<RawRecord> records;
  bool zeroTail = true;
};

ParsedPage parse(const Bytes& p) {
  ParsedPage out;
  out.t0 = get64(p, 0);
  out.t1 = get64(p, 8);
  out.count = get32(p, 16);
  size_t at = 20;
  for (uint32_t i = 0; i < out.count; i++) {
    RawRecord r;
    r.time = get64(p, at);
    r.key = get32(p, at + 8);
    uint32_t len = get32(p, at + 12);
    r.data.assign(p.begin() + at + 16, p.begin() + at + 16 + len);
    out.records.push_back(r);
    at += 16 + len;
  }
  for (; at < p.size(); at++) out.zeroTail = out.zeroTail && p[at] == 0;
  return out;
}

// The pages of arena k as the arena records list them, following continuations.
struct ArenaPages {
  std::vector<uint64_t> records;  // the chain
  std::vector<uint64_t> counts;   // page count of each record
  std::vector<std::pair<uint64_t, uint32_t>> pages;
};

ArenaPages arenaPages(const Built& b, uint64_t k) {
  ArenaPages out;
  for (uint64_t rec = b.get64(200 + 8 * k); rec != 0; rec = b.get64(rec)) {
    out.records.push_back(rec);
    uint64_t n = b.get64(rec + 1208);
    out.counts.push_back(n);
    for (uint64_t j = 0; j < n && j < 100; j++)
      out.pages.push_back({b.get64(rec + 8 + 8 * j), b.get32(rec + 808 + 4 * j)});
    for (uint64_t j = n; j < 100; j++) {
      EXPECT_EQ(b.get64(rec + 8 + 8 * j), 0u) << "offset slot " << j;
      EXPECT_EQ(b.get32(rec + 808 + 4 * j), 0u) << "length slot " << j;
    }
  }
  return out;
}

// All records of arena k, in page order.
std::vector<RawRecord> arenaRecords(const Built& b, uint64_t k) {
  std::vector<RawRecord> out;
  for (auto [off, len] : arenaPages(b, k).pages) {
    Bytes p = inflate(b, off, len);
    EXPECT_EQ(p.size(), 10240u);
    ParsedPage pp = parse(p);
    EXPECT_TRUE(pp.zeroTail);
    out.insert(out.end(), pp.records.begin(), pp.records.end());
  }
  return out;
}

// Shorthands for the Plan records a test names; the rest keep their defaults.
Decl decl(std::string name, int32_t type, std::vector<Range> ranges = {}) {
  Decl d;
  d.name = std::move(name);
  d.type = type;
  d.ranges = std::move(ranges);
  return d;
}

Object object(uint64_t handle, int64_t decl, uint32_t offset = 0, uint32_t scope = 0) {
  Object o;
  o.handle = handle;
  o.decl = decl;
  o.offset = offset;
  o.scope = scope;
  return o;
}

Write write(uint64_t time, Bytes bytes, std::optional<uint64_t> at, size_t object = 0) {
  Write w;
  w.time = time;
  w.object = object;
  w.bytes = std::move(bytes);
  w.at = at;
  return w;
}

Page page(uint64_t t0, uint64_t t1, std::vector<RawRecord> records) {
  Page p;
  p.t0 = t0;
  p.t1 = t1;
  p.records = std::move(records);
  return p;
}

Bytes iota(size_t n, uint8_t from = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t(from + i);
  return b;
}

// ---------------------------------------------------------------- chunks

TEST(ChunkStarts, CutsWritesAsTheSimulator) {
  struct Case {
    uint64_t at, size;
    std::vector<uint64_t> want;
  } cases[] = {
      {0, 0, {0}},
      {0, 274, {0}},
      {0, 275, {0, 137}},
      {0, 276, {0, 69, 138, 207}},
      {0, 300, {0, 75, 150, 225}},
      {0, 1000, {0, 125, 250, 375, 500, 625, 750, 875}},
      {1900, 300, {1900, 1975, 2048, 2050, 2125}},
      {2000, 48, {2000}},        // ends exactly on the boundary: not split
      {2040, 16, {2040, 2048}},  // a lone chunk split at the boundary
      {4095, 2, {4095, 4096}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChunkStarts(c.at, c.size), c.want) << c.size << " bytes at " << c.at;
  }
}

TEST(ChunkStarts, WholeArenaIsThirteenChunksAndALongerLast) {
  std::vector<uint64_t> want;
  for (uint64_t i = 0; i < 14; i++) want.push_back(2048 + 146 * i);
  EXPECT_EQ(ChunkStarts(2048, 2048), want);
}

TEST(ChunkStarts, LongRestIsCutAgain) {
  // 19238 bytes: 129 chunks of 147 and a rest of 275, which stays whole;
  // 19239 bytes leave a rest of 276, cut again into four of 69. Placed at
  // 2^20 the chunks cross boundaries at 9 multiples of 2048, none of them
  // in the last five chunks.
  uint64_t at = uint64_t(1) << 20;
  std::vector<uint64_t> a = ChunkStarts(at, 19238);
  ASSERT_EQ(a.size(), 130u + 9);
  EXPECT_EQ(a.back(), at + 19238 - 275);
  std::vector<uint64_t> b = ChunkStarts(at, 19239);
  ASSERT_EQ(b.size(), 133u + 9);
  std::vector<uint64_t> tail(b.end() - 5, b.end());
  EXPECT_EQ(tail, (std::vector<uint64_t>{at + 18816, at + 18963, at + 19032, at + 19101,
                                          at + 19170}));
}

// ---------------------------------------------------------------- container

TEST(Container, HeaderTrailerAndDirectory) {
  Plan s;
  s.timestamp = 0x12345678;
  s.endTime = 777;
  s.pageSize = 4096;
  s.handleSpace = 5000;
  s.types = {Integer("integer", -5, 5)};
  Built b = Build(s);

  EXPECT_EQ(text(b, 0, 24), "Xilinx WAVE DATABASE 01");
  EXPECT_EQ(b.bytes[23], 0);
  EXPECT_EQ(text(b, 24, 24), "Xilinx Simulator");
  EXPECT_EQ(b.bytes[40], 0);
  EXPECT_EQ(b.get32(56), 0x12345678u);

  const uint64_t slots = 3;  // ceil(5000 / 2048)
  uint64_t p0 = b.get64(72);
  EXPECT_EQ(b.trailer, 200 + 8 * slots);
  EXPECT_EQ(p0, b.trailer + 72);
  EXPECT_EQ(p0, b.dirs[0]);
  EXPECT_EQ(b.get64(80), b.dirs[1]);
  EXPECT_EQ(b.get64(88), b.dirs[2]);
  // The directory's entry sizes and count, as the simulator writes them.
  for (uint64_t i = 0; i < 3; i++) EXPECT_EQ(b.get32(152 + 4 * i), 48u) << "entry " << i;
  EXPECT_EQ(b.get32(164), 0u);
  EXPECT_EQ(b.get32(192), 3u);

  uint64_t t = b.trailer;
  EXPECT_EQ(b.get64(t), 777u);
  EXPECT_EQ(b.get32(t + 12), slots);
  EXPECT_EQ(b.get64(t + 24), 5000u);
  EXPECT_EQ(b.get64(t + 48), 0u);
  EXPECT_EQ(b.get64(t + 56), 0u);
  EXPECT_EQ(b.get32(t + 64), 4096u);
  EXPECT_EQ(b.get64(t + 32), 200u);  // where the arena table starts
  for (uint64_t k = 0; k < slots; k++) EXPECT_EQ(b.get64(200 + 8 * k), 0u) << "slot " << k;

  // Each section lies right after the entry before it, and each entry right
  // after its section: the simulator's order.
  struct Dir {
    std::string name;
    uint64_t off, len;
  } want[] = {
      {"WDB.Event", t, 72},
      {"Xilinx RTTI", b.rtti, b.rttiLen},
      {"Xilinx DBG", b.dbg, b.dbgLen},
  };
  for (int i = 0; i < 3; i++) {
    uint64_t d = b.dirs[i];
    EXPECT_EQ(text(b, d, 24), want[i].name);
    EXPECT_EQ(b.get64(d + 32), want[i].off) << want[i].name;
    EXPECT_EQ(b.get64(d + 40), want[i].len) << want[i].name;
  }
  EXPECT_EQ(b.rtti, b.dirs[0] + 48);
  EXPECT_EQ(b.dirs[1], b.rtti + b.rttiLen);
  EXPECT_EQ(b.dbg, b.dirs[1] + 48);
  EXPECT_EQ(b.dirs[2], b.dbg + b.dbgLen);
  // No arena was written, nothing is logged: the file ends with entry 2.
  EXPECT_EQ(b.bytes.size(), b.dirs[2] + 48);
}

TEST(Container, SlotsCoverTheHandleSpace) {
  struct Case {
    std::string what;
    Plan plan;
    uint64_t space, slots;
  };
  auto vhdl = [](uint64_t handle, uint32_t offset) {
    Plan s;
    s.types = {Integer("integer", 0, 9)};
    s.decls = {decl("x", 0)};
    s.objects = {object(handle, 0, offset)};
    return s;
  };
  Plan verilog;
  verilog.types = {Enum("logic", {"0", "1", "Z", "X"}, 5),
                   Array("v", 0, {{39, 0, -1}}, 1, 3)};
  verilog.decls = {decl("v", 1)};
  verilog.objects = {object(100, 0)};
  Plan pastObjects;
  pastObjects.writes = {write(0, Bytes(10), 9000)};
  Plan arenas;
  arenas.arenas.resize(3);
  Plan none;
  auto given = [](uint64_t hs) {
    Plan s;
    s.handleSpace = hs;
    return s;
  };
  Case cases[] = {
      {"nothing", none, 0, 0},
      {"vhdl integer at 5000+4", vhdl(5000, 4), 5008, 3},
      {"40 Verilog bits take two word pairs", verilog, 116, 1},
      {"a write past the objects", pastObjects, 9010, 5},
      {"three listed arenas", arenas, 4097, 3},
      {"given 1", given(1), 1, 1},
      {"given 2048", given(2048), 2048, 1},
      {"given 2049", given(2049), 2049, 2},
  };
  for (const Case& c : cases) {
    Built b = Build(c.plan);
    EXPECT_EQ(b.get64(b.trailer + 24), c.space) << c.what;
    EXPECT_EQ(b.get32(b.trailer + 12), c.slots) << c.what;
    EXPECT_EQ(b.trailer, 200 + 8 * c.slots) << c.what;
  }
}

TEST(Container, LoggedRangesComeLast) {
  Plan s;
  s.logged = {{0, 3}, {5, 5}};
  Built b = Build(s);
  EXPECT_EQ(b.get64(b.trailer + 48), 2u);
  EXPECT_EQ(b.get64(b.trailer + 56), b.logged);
  EXPECT_EQ(b.bytes.size(), b.logged + 32);
  EXPECT_EQ(slice(b, b.logged, 32), Le().u64(0).u64(3).u64(5).u64(5).b);
}

TEST(Container, BuildIsDeterministicAndSurgeryIsBounded) {
  Plan s;
  s.types = {Integer("integer", 0, 9)};
  s.decls = {decl("x", 0)};
  s.objects = {object(0, 0)};
  s.writes = {write(1, {1, 2, 3, 4}, std::nullopt, 0)};
  s.logged = {{0, 0}};
  Built a = Build(s), b = Build(s);
  EXPECT_EQ(a.bytes, b.bytes);

  a.put32(b.trailer + 12, 7);
  EXPECT_EQ(a.get32(b.trailer + 12), 7u);
  a.put16(0, 0x4142);
  EXPECT_EQ(text(a, 0, 2), "BA");
  uint64_t n = a.bytes.size();
  EXPECT_THROW(a.put64(n - 7, 0), std::out_of_range);
  EXPECT_THROW(a.get32(n), std::out_of_range);
  EXPECT_NO_THROW(a.put8(n - 1, 1));
}

// ---------------------------------------------------------------- types

TEST(Types, SectionFrame) {
  Plan s;
  Type high = Integer("h", 0, 1);
  high.kindHigh = 0xa00000;
  Type raw;
  raw.kind = 9;
  raw.raw = Bytes{1, 2, 3};
  s.types = {Enum("bit", {"'0'", "'1'"}), high, String(), raw};
  Built b = Build(s);

  uint64_t r = b.rtti;
  EXPECT_EQ(slice(b, r, 26), Le().str("Xilinx ISim TYPE FILE 001").b);
  EXPECT_EQ(b.get32(r + 32), 4u);
  uint64_t end = b.get32(r + 36);
  ASSERT_EQ(b.typeEntries.size(), 4u);
  EXPECT_EQ(b.typeEntries[0], r + 40);
  // Entries back to back from 40 to end, then one 64-bit offset per entry
  // up to the end of the section.
  uint64_t q = r + 40;
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(b.typeEntries[i], q) << i;
    EXPECT_EQ(b.get64(r + end + 8 * i), q - r) << i;
    q += b.get32(q);
  }
  EXPECT_EQ(q, r + end);
  EXPECT_EQ(b.rttiLen, end + 8 * 4);

  EXPECT_EQ(b.get32(b.typeEntries[1] + 4), 0xa0000005u);
  EXPECT_EQ(b.get32(b.typeEntries[3]), 8u + 3);
  EXPECT_EQ(b.get32(b.typeEntries[3] + 4), 9u);
  EXPECT_EQ(slice(b, b.typeEntries[3] + 8, 3), (Bytes{1, 2, 3}));
}

TEST(Types, BodiesHoldTheWordsInReadingOrder) {
  Type values;
  values.kind = 4;
  values.name = "e";
  values.origin = 1;
  values.elem = 2;
  values.values = {{"A", 1}, {"B", 7}};
  values.ranges = {{1, 0, -1}};

  Type access;
  access.kind = 8;
  access.name = "p";
  access.elem = 1;
  access.words = {0, 8};

  Type assoc;
  assoc.kind = 21;
  assoc.origin = 1;
  assoc.elem = 3;
  assoc.words = {4};
  assoc.index = 5;

  Type klass;
  klass.kind = 23;
  klass.name = "C";
  klass.origin = 13;
  klass.target = -1;
  klass.words = {42};
  klass.fields = {Field{"m", 2, {}, 7}};

  Type real = Real("r");
  real.variant = 3;
  real.trailer = 1;

  struct Case {
    std::string what;
    Type type;
    Bytes want;
  } cases[] = {
      {"enum", Enum("bit", {"'0'", "'1'"}),
       Le().str("bit").u32(2).u32(0).u32(0).u32(2).str("'0'").str("'1'").u32(0).b},
      {"values", values,
       Le().str("e").u32(1).u32(2).u32(2).u32(8).str("A").u64(1).str("B").u64(7)
           .u32(1).i32(1).i32(0).i32(-1).b},
      {"integer", Integer("integer", -3, 9),
       Le().str("integer").u32(2).i32(-3).i32(9).u32(1).b},
      {"real", real,
       Le().str("r").u32(2).u32(3).u64(0).u64(0).u32(1).b},
      {"alias", Alias("a", 4, {{7, 0, -1}}),
       Le().str("a").u32(2).u32(4).u32(1).i32(7).i32(0).i32(-1).b},
      {"access", access, Le().str("p").u32(2).u32(1).u32(0).u32(8).b},
      {"physical", Physical("time", {{"fs", 1}, {"ps", 1000}}),
       Le().str("time").u32(2).u32(2).str("fs").u64(1).str("ps").u64(1000).b},
      {"array", Array("bv", 0, {{7, 0, -1}}),
       Le().str("bv").u32(2).u16(1).u16(160).u32(0).u32(1).u32(0).u32(1).i32(7).i32(0)
           .i32(-1).i32(-99).b},
      {"record", Record("rec", {Field{"a", 1, {{3, 0, -1}}}, Field{"b", 2, {}}}, 2, 2),
       Le().str("rec").u32(2).u16(2).u16(11).u32(2).str("a").u32(1).u32(1).i32(3).i32(0)
           .i32(-1).str("b").u32(2).u32(0).i32(-99).b},
      {"assoc", assoc, Le().str("").u32(1).u32(3).u32(4).u32(5).b},
      {"class", klass,
       Le().str("C").u32(13).i32(-1).u32(42).u32(1).str("m").u32(2).u32(0).i32(7).b},
      {"string", String(), Le().str("string").u32(1).b},
  };
  for (const Case& c : cases) {
    Plan s;
    s.types = {c.type};
    Built b = Build(s);
    uint64_t e = b.typeEntries.at(0);
    EXPECT_EQ(b.get32(e), 8 + c.want.size()) << c.what;
    EXPECT_EQ(b.get32(e + 4), c.type.kind) << c.what;
    EXPECT_EQ(slice(b, e + 8, c.want.size()), c.want) << c.what;
  }
}

// ---------------------------------------------------------------- debug

// A small design: two files, a root and one child scope, one unit, three
// declarations (one with ranges), three objects and one value class.
Plan design() {
  Plan s;
  s.dbgTimestamp = 0xabcdef;
  s.precision = -9;
  s.types = {Enum("bit", {"'0'", "'1'"}), Array("bit_vector", 0, {}), Integer("integer", 0, 9)};
  s.files = {SourceFile{"/src/top.vhd", "top.vhd"}, SourceFile{"", "", true, true}};
  s.scopes.resize(2);
  s.scopes[0].name = "root";
  s.scopes[0].numChildren = 1;
  s.scopes[0].firstChild = 1;
  s.scopes[1].name = "top";
  s.scopes[1].line = 3;
  s.units.resize(2);
  s.units[0].name = "top";
  s.units[0].arch = "rtl";
  s.units[0].numDecls = 3;
  s.units[0].line = 2;
  s.units[1].kind = 13;
  s.decls = {decl("clk", 0), decl("bus", 1, {{7, 0, -1}}), decl("n", 2)};
  s.decls[1].line = 6;
  s.decls[2].size = 123;
  s.decls[2].kind = 18;
  s.decls[2].mode = 1;
  s.objects = {object(0, 0, 0, 1), object(8, 1, 0, 1), object(16, 2, 2, 1)};
  s.objects[1].position = 4;
  s.objects[2].storage = 2;
  s.classes = {{{1, 2, 3}}};
  return s;
}

TEST(Debug, HeaderRegionsAndSizeRules) {
  Built b = Build(design());
  uint64_t d = b.dbg;
  EXPECT_EQ(slice(b, d, 20), Le().str("Xilinx ISim DBG 006").b);
  EXPECT_EQ(b.get32(d + 20), 0xabcdefu);
  EXPECT_EQ(int32_t(b.get32(d + 24)), -9);

  std::array<uint32_t, 18> off;
  for (int k = 0; k < 18; k++) off[k] = b.get32(d + 28 + 4 * k);
  EXPECT_EQ(off, b.dbgOffsets);
  std::array<uint32_t, 4> counts;
  for (int k = 0; k < 4; k++) counts[k] = b.get32(d + 100 + 4 * k);
  EXPECT_EQ(counts, (std::array<uint32_t, 4>{2, 2, 3, 3}));
  std::array<uint32_t, 17> w;
  for (int k = 0; k < 17; k++) w[k] = b.get32(d + 116 + 4 * k);

  // Regions follow the header in the order 0, 1, 3, 4, ..., 17; region 1
  // runs to Offsets[3] and region 17 to Offsets[2], where the instance
  // records begin and fill the section.
  EXPECT_EQ(off[0], 184u);
  const int order[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 2};
  for (size_t i = 1; i < std::size(order); i++)
    EXPECT_LE(off[order[i - 1]], off[order[i]]) << "region " << order[i];
  EXPECT_EQ(off[2] + 56 * 3, b.dbgLen);
  auto size = [&](int k) { return uint64_t(off[k == 1 ? 3 : k == 17 ? 2 : k + 1]) - off[k]; };
  EXPECT_GE(size(0), 36u * 2);
  EXPECT_GE(size(1), 36u * 2);
  EXPECT_GE(size(3), 44u * 3);

  // Every rule the reader holds the regions to.
  EXPECT_EQ(w[0], 1u);  // the one range of bus
  EXPECT_EQ(size(4), 24u * w[0]);
  for (int k : {5, 6, 7, 8, 12, 16}) EXPECT_EQ(size(k), 0u) << "region " << k;
  for (int k : {9, 10, 11}) {
    uint64_t n = size(k);
    while (n > 0 && b.bytes[d + off[k] + n - 1] == 0) n--;
    EXPECT_EQ(w[k - 4], size(k) == 0 ? 0 : n + 1) << "pool " << k;
  }
  EXPECT_EQ(w[9], 2u);
  EXPECT_EQ(size(13), 8u * w[9]);
  EXPECT_EQ(size(14), 8u * w[10]);
  EXPECT_EQ(size(15), (4u * w[11] + 7) / 8 * 8);
  EXPECT_EQ(w[13], 1u);
  EXPECT_EQ(size(17), 16u);
  EXPECT_EQ(slice(b, d + off[17], 12), Le().u32(1).u32(2).u32(3).b);
}

// DBG 004 and 005: the magic, the shorter records, and the instance
// records between the units and the declarations with the class table
// ending the section unpadded.
TEST(Debug, OlderVersions) {
  struct Case {
    int version, after;
    uint64_t unit, decl, instance;
  };
  const Case cases[] = {{5, 17, 36, 44, 48}, {4, 17, 32, 40, 40}, {4, 1, 32, 40, 40}, {5, 1, 36, 44, 48}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "DBG 00" << k.version << " after " << k.after);
    Plan p = design();
    p.dbgVersion = k.version;
    p.instancesAfter = k.after;
    Built b = Build(p);
    const uint64_t d = b.dbg;
    const auto& off = b.dbgOffsets;
    EXPECT_EQ(slice(b, d, 20), Le().str("Xilinx ISim DBG 00" + std::to_string(k.version)).b);
    const uint64_t next2 = k.after == 17 ? b.dbgLen : off[3];
    EXPECT_EQ(next2 - off[2], k.instance * 3);
    EXPECT_EQ(uint64_t(k.after == 17 ? off[3] : off[2]) - off[1], k.unit * 2);
    EXPECT_GE(uint64_t(off[4]) - off[3], k.decl * 3);
    // The class table: padded to 8 when the instance records follow it.
    EXPECT_EQ(uint64_t(k.after == 17 ? off[2] : b.dbgLen) - off[17], k.after == 17 ? 16u : 12u);
    // Each object's declaration index; DBG 004 keeps it in 32 bits and
    // garbage after it, DBG 005 garbage after the position.
    for (uint64_t i = 0; i < 3; ++i) {
      const uint64_t at = d + off[2] + k.instance * i;
      EXPECT_EQ(b.get32(at + 32), uint32_t(p.objects[i].decl));
      EXPECT_NE(b.get32(at + k.instance - 4), 0u);
    }
  }
}

TEST(Debug, RecordsAndNamePools) {
  Built b = Build(design());
  uint64_t d = b.dbg;
  const auto& off = b.dbgOffsets;
  auto word = [&](int region, uint64_t rec, int size, int w) {
    return int32_t(b.get32(d + off[region] + rec * size + 4 * w));
  };
  auto pool = [&](int region, int32_t at) {
    EXPECT_GE(at, 0);
    return name(b, d + off[region] + at);
  };

  // Files: path and local in pool 11, -1 for a missing name.
  EXPECT_EQ(pool(11, 0), "/src/top.vhd");  // the first name starts the pool
  EXPECT_EQ(pool(11, word(13, 0, 8, 0)), "/src/top.vhd");
  EXPECT_EQ(pool(11, word(13, 0, 8, 1)), "top.vhd");
  EXPECT_EQ(word(13, 1, 8, 0), -1);
  EXPECT_EQ(word(13, 1, 8, 1), -1);

  // Scopes: name in pool 9, then parent, -, numChildren, firstChild,
  // firstObject, file, line, unit.
  EXPECT_EQ(pool(9, word(0, 0, 36, 0)), "root");
  EXPECT_EQ(word(0, 0, 36, 3), 1);
  EXPECT_EQ(word(0, 0, 36, 4), 1);
  EXPECT_EQ(pool(9, word(0, 1, 36, 0)), "top");
  EXPECT_EQ(word(0, 1, 36, 7), 3);

  // Units share pool 9; no name or architecture is -1.
  EXPECT_EQ(pool(9, word(1, 0, 36, 0)), "top");
  EXPECT_EQ(pool(9, word(1, 0, 36, 1)), "rtl");
  EXPECT_EQ(word(1, 0, 36, 2), 9);
  EXPECT_EQ(word(1, 0, 36, 3), 3);
  EXPECT_EQ(word(1, 0, 36, 6), 2);
  EXPECT_EQ(word(1, 1, 36, 0), -1);
  EXPECT_EQ(word(1, 1, 36, 1), -1);
  EXPECT_EQ(word(1, 1, 36, 2), 13);

  // Declarations: name, class, file, line, size, type, range count, first
  // range, kind, mode. bit_vector(7 downto 0) of a 1-byte enum is 8 bytes.
  struct Want {
    std::string name;
    int32_t size, type, nranges, kind, mode;
  } want[] = {{"clk", 1, 0, 0, 14, 5}, {"bus", 8, 1, 1, 14, 5}, {"n", 123, 2, 0, 18, 1}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(pool(10, word(3, i, 44, 0)), want[i].name);
    EXPECT_EQ(word(3, i, 44, 4), want[i].size) << want[i].name;
    EXPECT_EQ(word(3, i, 44, 5), want[i].type) << want[i].name;
    EXPECT_EQ(word(3, i, 44, 6), want[i].nranges) << want[i].name;
    EXPECT_EQ(word(3, i, 44, 8), want[i].kind) << want[i].name;
    EXPECT_EQ(word(3, i, 44, 9), want[i].mode) << want[i].name;
  }
  EXPECT_EQ(word(3, 1, 44, 3), 6);
  EXPECT_EQ(word(3, 1, 44, 7), 0);
  // The range table holds left, -, right, -, dir.
  EXPECT_EQ(word(4, 0, 24, 0), 7);
  EXPECT_EQ(word(4, 0, 24, 2), 0);
  EXPECT_EQ(word(4, 0, 24, 4), -1);

  // Instance records: handle, -, scope, offset, -, storage, decl, position.
  uint64_t obj = d + off[2] + 2 * 56;
  EXPECT_EQ(b.get64(obj), 16u);
  EXPECT_EQ(b.get32(obj + 16), 1u);
  EXPECT_EQ(b.get32(obj + 20), 2u);
  EXPECT_EQ(b.get32(obj + 28), 2u);
  EXPECT_EQ(b.get64(obj + 32), 2u);
  EXPECT_EQ(b.get32(d + off[2] + 56 + 40), 4u);
}

TEST(Debug, EmptyPlanWritesARootAndEmptyPools) {
  Built b = Build(Plan{});
  uint64_t d = b.dbg;
  const auto& off = b.dbgOffsets;
  EXPECT_EQ(b.get32(d + 100), 1u);  // one scope, the root
  for (int k : {1, 2, 3}) EXPECT_EQ(b.get32(d + 100 + 4 * k), 0u);
  // The root's empty name is a pool of one zero byte, word 1; the other pools
  // are empty, word 0.
  EXPECT_EQ(b.get32(d + 116 + 4 * 5), 1u);
  EXPECT_EQ(b.get32(d + 116 + 4 * 6), 0u);
  EXPECT_EQ(b.get32(d + 116 + 4 * 7), 0u);
  EXPECT_EQ(off[11], off[12]);
  EXPECT_EQ(off[2], b.dbgLen);
}

TEST(Debug, DefaultSizesFollowTheLayoutRules) {
  // Types: 0 enum of 2, 1 integer, 2 real, 3 record of the three, 4 array of
  // that record, 5 enum with trailer 4, 6 Verilog logic, 7 logic vector,
  // 8 unpacked struct (layout 2) of a 3- and a 40-bit member, 9 packed union
  // (layout 6) of the same, 10 an alias of 7 with its own range, 11 an alias
  // of an integer.
  Plan s;
  Type wide = Enum("w", {"a"});
  wide.trailer = 4;
  Field f3{"a", 7, {{2, 0, -1}}}, f40{"b", 7, {{39, 0, -1}}};
  s.types = {Enum("bit", {"'0'", "'1'"}),
             Integer("integer", 0, 9),
             Real("real"),
             Record("r", {Field{"e", 0, {}}, Field{"i", 1, {}}, Field{"x", 2, {}}}),
             Array("ra", 3, {}),
             wide,
             Enum("logic", {"0", "1", "Z", "X"}, 5),
             Array("lv", 6, {{0, 0, -2}}, 1, 3),
             Record("us", {f3, f40}, 1, 2),
             Record("pu", {f3, f40}, 1, 6),
             Alias("byte", 7, {{7, 0, -1}}, 1),
             Alias("int", 1)};
  struct Case {
    Decl decl;
    int32_t want;
  } cases[] = {
      {decl("rec", 3), 16},
      {decl("arr", 4, {{0, 2, 1}}), 48},
      {decl("wide", 5), 4},
      {decl("v8", 7, {{7, 0, -1}}), 8},
      {decl("v40", 7, {{39, 0, -1}}), 40},
      {decl("us", 8), 96},
      {decl("pu", 9), 40},
      {decl("byte", 10), 8},
      {decl("given", 1), 77},
      {decl("alias of integer", 11), 0},  // VHDL layout does not follow aliases
      {decl("bad type", 99), 0},
      {decl("missing ranges", 7), 0},
  };
  cases[8].decl.size = 77;
  for (const Case& c : cases) s.decls.push_back(c.decl);
  Built b = Build(s);
  for (size_t i = 0; i < std::size(cases); i++) {
    uint64_t rec = b.dbg + b.dbgOffsets[3] + 44 * i;
    EXPECT_EQ(int32_t(b.get32(rec + 16)), cases[i].want) << cases[i].decl.name;
  }
}

// ---------------------------------------------------------------- arenas

TEST(Arenas, RecordsFollowTheDebugSectionInSlotOrder) {
  Plan s;
  s.arenas.resize(4);
  Page p1 = page(1, 2, {RawRecord{5, 7, {9, 8, 7}}});
  Page p2 = page(3, 4, {});
  p2.trailing = {0xde, 0xad};
  p2.level = 1;
  s.arenas[0].pages = {p1, p2};
  s.arenas[2].written = true;                   // a record without pages
  s.arenas[3].pages = {p1};
  s.arenas[3].written = false;                  // pages nobody names
  Built b = Build(s);

  uint64_t base = b.dbg + b.dbgLen + 48;
  EXPECT_EQ(b.arenaRecords, (std::vector<uint64_t>{base, 0, base + 1216, 0}));
  for (uint64_t k = 0; k < 4; k++) EXPECT_EQ(b.get64(200 + 8 * k), b.arenaRecords[k]);

  ArenaPages a0 = arenaPages(b, 0);
  EXPECT_EQ(a0.counts, (std::vector<uint64_t>{2}));
  ASSERT_EQ(a0.pages.size(), 2u);
  EXPECT_EQ(b.pages[0], (std::vector<uint64_t>{a0.pages[0].first, a0.pages[1].first}));
  // Pages follow the records, back to back; the trailing bytes count in the
  // compressed length.
  EXPECT_EQ(a0.pages[0].first, base + 2 * 1216);
  EXPECT_EQ(a0.pages[1].first, a0.pages[0].first + a0.pages[0].second);
  EXPECT_EQ(a0.pages[1].second, Compress(InflatedPage(p2), 1).size() + 2);
  EXPECT_EQ(b.bytes.size(), a0.pages[1].first + a0.pages[1].second);
  EXPECT_EQ(slice(b, a0.pages[1].first + a0.pages[1].second - 2, 2), (Bytes{0xde, 0xad}));

  Bytes in = inflate(b, a0.pages[0].first, a0.pages[0].second);
  ASSERT_EQ(in.size(), 10240u);
  EXPECT_EQ(in, InflatedPage(p1));
  ParsedPage pp = parse(in);
  EXPECT_EQ(pp.t0, 1u);
  EXPECT_EQ(pp.t1, 2u);
  ASSERT_EQ(pp.records.size(), 1u);
  EXPECT_EQ(pp.records[0].time, 5u);
  EXPECT_EQ(pp.records[0].key, 7u);
  EXPECT_EQ(pp.records[0].data, (Bytes{9, 8, 7}));
  EXPECT_TRUE(pp.zeroTail);

  ArenaPages a2 = arenaPages(b, 2);
  EXPECT_EQ(a2.counts, (std::vector<uint64_t>{0}));
  EXPECT_TRUE(b.pages[3].empty());
}

TEST(Arenas, MoreThanHundredPagesContinue) {
  Plan s;
  s.arenas.resize(2);
  s.arenas[0].pages.resize(250);
  s.arenas[1].pages.resize(100);  // exactly full: no continuation
  Built b = Build(s);

  uint64_t base = b.dbg + b.dbgLen + 48;
  ArenaPages a0 = arenaPages(b, 0), a1 = arenaPages(b, 1);
  EXPECT_EQ(a0.counts, (std::vector<uint64_t>{100, 100, 50}));
  EXPECT_EQ(a1.counts, (std::vector<uint64_t>{100}));
  // First records of all arenas come first, the continuations after them.
  EXPECT_EQ(a0.records, (std::vector<uint64_t>{base, base + 2 * 1216, base + 3 * 1216}));
  EXPECT_EQ(a1.records, (std::vector<uint64_t>{base + 1216}));
  EXPECT_EQ(b.continuations[0], (std::vector<uint64_t>{base + 2 * 1216, base + 3 * 1216}));
  EXPECT_TRUE(b.continuations[1].empty());
  ASSERT_EQ(a0.pages.size(), 250u);
  EXPECT_EQ(a0.pages[0].first, base + 4 * 1216);
  for (size_t j = 0; j < 250; j++) EXPECT_EQ(a0.pages[j].first, b.pages[0][j]) << j;
  EXPECT_EQ(a1.pages[0].first, a0.pages[249].first + a0.pages[249].second);
}

TEST(Arenas, PageOverridesAreWrittenAsGiven) {
  Plan s;
  s.arenas.resize(1);
  Page p = page(0, 0, {RawRecord{1, 0, {1}}, RawRecord{2, 1, {2}}});
  p.countOverride = 9;
  Page q;
  q.inflatedOverride = Bytes(10239, 0);
  s.arenas[0].pages = {p, q};
  Built b = Build(s);
  ArenaPages a = arenaPages(b, 0);
  Bytes in = inflate(b, a.pages[0].first, a.pages[0].second);
  EXPECT_EQ(get32(in, 16), 9u);
  EXPECT_EQ(inflate(b, a.pages[1].first, a.pages[1].second).size(), 10239u);
}

// ---------------------------------------------------------------- writes

TEST(Writes, ChunksSplitAtArenaBoundaries) {
  Plan s;
  s.types = {Integer("integer", 0, 9)};
  s.arenas.resize(1);
  s.arenas[0].pages = {page(0, 0, {RawRecord{0, 3, {0xee}}})};
  Bytes v = iota(300);
  s.writes = {write(42, v, 1900)};
  Built b = Build(s);
  ASSERT_EQ(b.arenaRecords.size(), 2u);

  // The given page comes first, then the records of the write: 1900 and 1975
  // in arena 0; 2048, 2050 and 2125 in arena 1, keyed from 2048.
  std::vector<RawRecord> a0 = arenaRecords(b, 0), a1 = arenaRecords(b, 1);
  ASSERT_EQ(arenaPages(b, 0).pages.size(), 2u);
  ASSERT_EQ(a0.size(), 3u);
  ASSERT_EQ(a1.size(), 3u);
  struct Want {
    const RawRecord& r;
    uint32_t key;
    size_t from, len;
  } want[] = {{a0[1], 1900, 0, 75},  {a0[2], 1975, 75, 73}, {a1[0], 0, 148, 2},
              {a1[1], 2, 150, 75},   {a1[2], 77, 225, 75}};
  for (const Want& w : want) {
    EXPECT_EQ(w.r.key, w.key);
    EXPECT_EQ(w.r.time, 42u);
    EXPECT_EQ(w.r.data, Bytes(v.begin() + w.from, v.begin() + w.from + w.len)) << w.key;
  }
}

TEST(Writes, DefaultAddressAndRecordsPerPage) {
  Plan s;
  s.types = {Integer("integer", 0, 9), Enum("logic", {"0", "1", "Z", "X"}, 5)};
  s.decls = {decl("i", 0), decl("l", 1)};
  s.objects = {object(100, 0, 4), object(200, 1, 3)};
  s.writes = {write(1, {1, 2, 3, 4}, std::nullopt, 0), write(2, Bytes(8, 1), std::nullopt, 1),
              write(3, {5, 6, 7, 8}, std::nullopt, 0)};
  s.recordsPerPage = 2;
  Built b = Build(s);
  // VHDL at Handle + Offset; Verilog at Handle (a bit field's offset counts
  // bits, and its writes are of the whole value).
  ArenaPages a = arenaPages(b, 0);
  ASSERT_EQ(a.pages.size(), 2u);
  ParsedPage p0 = parse(inflate(b, a.pages[0].first, a.pages[0].second));
  ParsedPage p1 = parse(inflate(b, a.pages[1].first, a.pages[1].second));
  ASSERT_EQ(p0.records.size(), 2u);
  ASSERT_EQ(p1.records.size(), 1u);
  EXPECT_EQ(p0.records[0].key, 104u);
  EXPECT_EQ(p0.records[1].key, 200u);
  EXPECT_EQ(p1.records[0].key, 104u);
  EXPECT_EQ(p1.records[0].data, (Bytes{5, 6, 7, 8}));
  EXPECT_EQ(p0.t0, 1u);
  EXPECT_EQ(p0.t1, 2u);
  EXPECT_EQ(p1.t0, 3u);
}

TEST(Writes, ManyWritesFillPagesAndKeepTheirOrder) {
  // 2000 writes of 200 bytes to one object: 216 bytes per record, so 47 to a
  // page of 10220 usable bytes.
  Plan s;
  s.handleSpace = 2048;
  const int n = 2000;
  for (int i = 0; i < n; i++)
    s.writes.push_back(write(uint64_t(i), Bytes(200, uint8_t(i)), 16));
  Built b = Build(s);
  ArenaPages a = arenaPages(b, 0);
  EXPECT_EQ(a.pages.size(), size_t((n + 46) / 47));
  EXPECT_EQ(a.counts.size(), 1u);
  std::vector<RawRecord> recs = arenaRecords(b, 0);
  ASSERT_EQ(recs.size(), size_t(n));
  for (int i = 0; i < n; i++) {
    ASSERT_EQ(recs[i].time, uint64_t(i));
    ASSERT_EQ(recs[i].key, 16u);
    ASSERT_EQ(recs[i].data, Bytes(200, uint8_t(i)));
  }
  ParsedPage first = parse(inflate(b, a.pages[0].first, a.pages[0].second));
  EXPECT_EQ(first.count, 47u);
}

// The records of the writes lie in time order unless the Plan asks for
// another; in every order the writes of one time keep theirs, and a write
// cut into chunks keeps its chunks in order.
TEST(Writes, RecordOrders) {
  Plan s;
  s.handleSpace = 4096;
  s.writes = {write(5, {1}, 10), write(2, iota(300), 100), write(5, {2}, 20), write(0, {3}, 10),
              write(2, {4}, 2040)};
  struct Case {
    RecordOrder order;
    // time:key of each record of arena 0, in page order
    std::vector<std::string> want;
  } cases[] = {
      {RecordOrder::ByTime, {"0:10", "2:100", "2:175", "2:250", "2:325", "2:2040", "5:10", "5:20"}},
      {RecordOrder::AsWritten, {"5:10", "2:100", "2:175", "2:250", "2:325", "5:20", "0:10", "2:2040"}},
      {RecordOrder::LatestFirst, {"5:10", "5:20", "2:100", "2:175", "2:250", "2:325", "2:2040", "0:10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.order));
    s.recordOrder = c.order;
    std::vector<std::string> got;
    for (const RawRecord& r : arenaRecords(Build(s), 0)) got.push_back(std::to_string(r.time) + ":" + std::to_string(r.key));
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace wdbgen
