/*
 * Tests how the layout code sizes the types of a Table. It checks byte sizes and alignments for
 * VHDL types and bit and byte sizes for Verilog types, the error messages it reports, its caps on
 * size, depth and work, and how ranges are drawn from a declaration's list. Each test builds types
 * in a fresh Table by index, then asks layoutOf, declSize, tb.size or recordBytes about a decl
 * made with decl(). A RangeList is consumed as calls take ranges from it, so the order of calls on
 * one list matters, and a failed take leaves it unchanged.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "typetable.h"

namespace wdb {
namespace {

using namespace tables;

// Returns the message declSize reports for a declaration that must fail. If declSize succeeds
// instead, the test fails and shows the size it computed.
std::string sizeErr(const File& f, const Decl& dc) {
  int64_t n = 0;
  Error e = declSize(f, dc, &n);
  EXPECT_TRUE(e) << "size " << n;
  return e.message();
}

// Worked sizes: rec puts e at 0, i at 4 and r (8 bytes) at 8, giving 16 bytes aligned to 8. recs
// with to(0, 2) holds 3 of them, so 48. mat with to(0, 1) and downto(2, 0) holds 2 × 3 integers of
// 4 bytes, so 24. Records align to 8 even when they are empty or hold one enum.
TEST(Layout, VHDLSizes) {
  Table tb;
  const int64_t boolean = tb.enumT("boolean", {"false", "true"});
  const int64_t integer = tb.integer("integer");
  const int64_t real = tb.real("real");
  const int64_t rec = tb.record("rec", {field("e", boolean), field("i", integer), field("r", real)});
  const int64_t recs = tb.array("recs", rec);
  const int64_t only = tb.record("only", {field("e", boolean)});
  const int64_t wide = tb.enumT("wide", {"a", "b", "c"}, kVHDL, 4);
  const int64_t empty = tb.record("empty", {});
  const int64_t file = tb.simple(Kind::File, "text", kVHDL);
  const int64_t ptr = tb.access("ptr", 12);
  const int64_t time = tb.physical("time", {{"fs", 1}, {"ps", 1000}});
  const int64_t mat = tb.array("mat", integer, 2);

  struct Case {
    const char* what;
    int64_t type;
    std::vector<Range> ranges;
    int64_t size, align;
  } cases[] = {
      {"record of enum, integer, real", rec, {}, 16, 8},
      {"array of three such records", recs, {to(0, 2)}, 48, 8},
      {"record of one enum", only, {}, 8, 8},
      {"enum with trailer 4", wide, {}, 4, 4},
      {"empty record", empty, {}, 0, 8},
      {"file", file, {}, 0, 0},
      {"access", ptr, {}, 12, 8},
      {"physical", time, {}, 8, 8},
      {"two dimensions", mat, {to(0, 1), downto(2, 0)}, 24, 4},
      {"one null dimension", mat, {to(0, 1), to(3, 0)}, 0, 4},
      {"null range far apart", recs, {to(5, -100)}, 0, 8},
  };
  // Each case runs layoutOf on a list of the case's ranges, then checks that tb.size on a
  // declaration carrying the same ranges gives the same size.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RangeList list = RangeList::of(c.ranges);
    Layout l;
    // The call in the message runs only when the assertion fails, and it reuses the list the first
    // call may have consumed.
    ASSERT_FALSE(layoutOf(tb.file(), c.type, &list, &l)) << layoutOf(tb.file(), c.type, &list, &l).message();
    EXPECT_EQ(l.size, c.size);
    EXPECT_EQ(l.align, c.align);
    EXPECT_TRUE(list.empty()) << "the arrays take every range given";
    int64_t n = -1;
    ASSERT_FALSE(tb.size(decl("sig", c.type, c.ranges), &n));
    EXPECT_EQ(n, c.size);
  }

  // The record's fields lie at 0, 4 and 8: the decoder walks the same offsets.
  std::vector<uint8_t> img(16, 0);
  // A little-endian read of the four bytes at 4 gives 7. The enum byte 1 selects "true", and the
  // real is 2.5's raw bits in native byte order.
  img[0] = 1;
  img[4] = 7;
  const uint64_t bits = std::bit_cast<uint64_t>(2.5);
  std::memcpy(&img[8], &bits, 8);
  Value v;
  ASSERT_FALSE(tb.decode(decl("sig", rec), img, &v));
  EXPECT_EQ(tb.string(v), "(e => true, i => 7, r => 2.5)");
}

// Bytes grow in steps of 8: up to 32 bits fit in 8 bytes, while 33 and 40 bits take 16. The packed
// struct sums its fields (3 + 40 = 43), the union takes the wider one (40), and the unpacked
// struct's 96 matches 32 + 64. A null range gives 0 bits and 0 bytes.
TEST(Layout, VerilogSizes) {
  Table tb;
  const int64_t logic = tb.logic();
  const int64_t v3 = tb.vec("v3", logic, downto(2, 0));
  const int64_t v8 = tb.vec("v8", logic, downto(7, 0));
  const int64_t v32 = tb.vec("v32", logic, downto(31, 0));
  const int64_t v33 = tb.vec("v33", logic, downto(32, 0));
  const int64_t v40 = tb.vec("v40", logic, downto(39, 0));
  const int64_t unpacked = tb.record("us", {field("a", v3), field("b", v40)}, kVerilog, 2);
  const int64_t packed = tb.record("ps", {field("a", v3), field("b", v40)}, kVerilog, 3);
  const int64_t uni = tb.record("pu", {field("a", v3), field("b", v40)}, kVerilog, 6);
  const int64_t real = tb.real("real", kVerilog);
  const int64_t reals = tb.array("reals", real, 1, {to(0, 2)}, kVerilog, 2);
  const int64_t cls = tb.simple(Kind::Class, "c", kVerilog);
  const int64_t named = tb.values("state", v8, {{"A", 1}});
  const int64_t a1 = tb.alias("a1", v8, {}, kVerilog);
  const int64_t a2 = tb.alias("a2", a1, {}, kVHDL);  // only the end of the chain decides
  // Range{0, 0, -2} takes its bounds from the declaration, so the case's downto(15, 0) gives 16
  // bits.
  const int64_t open = tb.array("open", logic, 1, {Range{0, 0, -2}}, kVerilog);
  const int64_t scalar0 = tb.array("dims0", logic, 0, {}, kVerilog);
  const int64_t null = tb.vec("null", logic, downto(0, 5));

  struct Case {
    const char* what;
    int64_t type;
    std::vector<Range> ranges;
    int64_t bits, bytes;
  } cases[] = {
      {"scalar", logic, {}, 1, 8},
      {"7 downto 0", v8, {}, 8, 8},
      {"32 bits", v32, {}, 32, 8},
      {"33 bits", v33, {}, 33, 16},
      {"40 bits", v40, {}, 40, 16},
      {"unpacked struct", unpacked, {}, 96, 24},
      {"packed struct", packed, {}, 43, 16},
      {"packed union", uni, {}, 40, 16},
      {"real", real, {}, 32, 8},
      {"unpacked reals", reals, {}, 96, 24},
      {"class handle", cls, {}, 32, 8},
      {"named values", named, {}, 8, 8},
      {"alias chain", a2, {}, 8, 8},
      {"bounds from the declaration", open, {downto(15, 0)}, 16, 8},
      {"no dimensions", scalar0, {}, 1, 8},
      {"null range", null, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decl dc = decl("sig", c.type, c.ranges);
    int64_t bits = -1, bytes = -1;
    ASSERT_FALSE(tb.size(dc, &bits)) << tb.size(dc, &bits).message();
    EXPECT_EQ(bits, c.bits);
    ASSERT_FALSE(recordBytes(tb.file(), dc, &bytes));
    EXPECT_EQ(bytes, c.bytes);
  }
}

// Errors are prefixed with the declaration name and, inside a record, the record.field path.
// Neither layoutOf nor recordBytes resolves an alias or an alias cycle here: both are refused as
// kind alias.
TEST(Layout, Errors) {
  Table tb;
  const int64_t integer = tb.integer("integer");
  const int64_t m2 = tb.array("m2", integer, 2);
  const int64_t intAlias = tb.alias("int_alias", integer);
  const int64_t vint = tb.integer("int", kVerilog);
  const int64_t ptrRec = tb.record("holder", {field("p", tb.simple(Kind::Values, "v", kVHDL))});
  const int64_t dangling = tb.record("dangling", {field("x", 99)});
  const int64_t loop = tb.alias("loop", 0, {}, kVerilog);
  // The alias is pointed at itself after creation to form a cycle.
  tb.at(loop).Set<AliasType>().Target = loop;
  // The type count, taken after every type is added, appears in the out-of-table message.
  const int64_t n = static_cast<int64_t>(tb.m.Types.size());

  const std::vector<Range> one = {to(0, 3)};
  struct Case {
    const char* what;
    Decl dc;
    std::string want;
  } cases[] = {
      {"too few ranges", decl("sig", m2, one), "sig: m2 needs 2 ranges, 1 left"},
      {"layoutOf follows no alias", decl("sig", intAlias), "sig: type \"int_alias\" has kind alias"},
      {"Verilog integer has no bits", decl("sig", vint), "sig: type \"int\" has kind integer"},
      {"field of a kind without layout", decl("sig", ptrRec), "sig: holder.p: type \"v\" has kind values"},
      {"field type outside the table", decl("sig", dangling),
       fmt::format("sig: dangling.x: type index 99 of {}", n)},
      {"alias cycle", decl("sig", loop), "sig: type \"loop\" has kind alias"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sizeErr(tb.file(), c.dc), c.want);
    int64_t bytes = 0;
    EXPECT_EQ(recordBytes(tb.file(), c.dc, &bytes).message(), c.want) << "passed on unchanged";
  }

  // The unwrapped message, and a failed take leaves the list as it was.
  RangeList list = RangeList::of(one);
  Layout l;
  // layoutOf's own message has no declaration prefix.
  EXPECT_EQ(layoutOf(tb.file(), m2, &list, &l).message(), "m2 needs 2 ranges, 1 left");
  EXPECT_EQ(list.size(), 1u);
  std::span<const Range> got;
  // Asking for 2 ranges when 1 is left fails and takes none.
  EXPECT_EQ(takeRanges(&list, 2, "what", &got).message(), "what needs 2 ranges, 1 left");
  EXPECT_EQ(list.size(), 1u);
}

// The limit 281474976710656 is 2^48. outer with two ranges of 2^30 holds 2^60 integers. square's
// two ranges of INT32_MAX elements each exceed 2^48 elements. wider is 2^20 vectors of 2^30 bits,
// so 2^50 bits.
TEST(Layout, HugeCountsAreRefused) {
  Table tb;
  const int64_t integer = tb.integer("integer");
  const int64_t inner = tb.array("inner", integer);
  const int64_t outer = tb.array("outer", inner);
  const int64_t square = tb.array("square", integer, 2);
  const int64_t logic = tb.logic();
  const int64_t wide = tb.vec("wide", logic, downto(int32_t{1} << 30, 1));
  const int64_t wider = tb.array("wider", wide, 1, {downto(int32_t{1} << 20, 1)}, kVerilog);

  const std::vector<Range> big = {to(1, 1 << 30), to(1, 1 << 30)};
  const std::vector<Range> huge = {to(0, INT32_MAX - 1), to(0, INT32_MAX - 1)};
  struct Case {
    const char* what;
    Decl dc;
    std::string want;
  } cases[] = {
      {"size past the limit", decl("sig", outer, big), "sig: type \"outer\" is larger than 281474976710656 bytes"},
      {"count past the limit", decl("sig", square, huge),
       "sig: type \"square\" has more than 281474976710656 elements"},
      {"bits past the limit", decl("sig", wider), "sig: type \"wider\" is larger than 281474976710656 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sizeErr(tb.file(), c.dc), c.want);
  }

  // A vector of 2^30 bits is large but real.
  int64_t bits = 0, bytes = 0;
  ASSERT_FALSE(tb.size(decl("sig", wide), &bits));
  EXPECT_EQ(bits, int64_t{1} << 30);
  ASSERT_FALSE(recordBytes(tb.file(), decl("sig", wide), &bytes));
  // 2^30 bits take 2^28 bytes, the same 1 byte per 4 bits as 32 bits in 8 bytes.
  EXPECT_EQ(bytes, int64_t{1} << 28);
}

TEST(Layout, TypesThatContainThemselves) {
  {
    Table tb;
    // Type index 0 is r itself, so r's field holds r.
    const int64_t r = tb.record("r", {field("f", 0)});
    EXPECT_EQ(sizeErr(tb.file(), decl("sig", r)), "sig: r.f: type \"r\" nests deeper than 1 levels");
  }
  {
    Table tb;
    // The array's element type 0 is the array itself.
    const int64_t a = tb.array("a", 0, 1, {to(0, 1)}, kVerilog);
    EXPECT_EQ(sizeErr(tb.file(), decl("sig", a)), "sig: type \"a\" nests deeper than 1 levels");
  }
  {
    // Through an array of no dimensions, which takes no ranges.
    Table tb;
    // Field f names type 1, the array created next, whose element is r. The cycle runs through two
    // types, so the cap reported is 2 levels.
    const int64_t r = tb.record("r", {field("f", 1)});
    tb.array("a", r, 0);
    EXPECT_EQ(sizeErr(tb.file(), decl("sig", r)), "sig: r.f: type \"r\" nests deeper than 2 levels");
  }
  {
    // Through a named-value type's base.
    Table tb;
    // The named-value type's base 0 is itself.
    const int64_t v = tb.values("v", 0, {});
    EXPECT_EQ(sizeErr(tb.file(), decl("sig", v)), "sig: type \"v\" nests deeper than 1 levels");
  }
}

TEST(Layout, DeepAndWideTypesAreBounded) {
  // A finite chain deeper than the fixed cap: each record holds the next.
  auto chain = [](int depth) {
    auto tb = std::make_unique<Table>();
    // Record ri's field names type i + 1, so r0 heads the chain and the enum "leaf" ends it at
    // index depth.
    for (int i = 0; i < depth; ++i) tb->record(fmt::format("r{}", i), {field("f", i + 1)});
    tb->enumT("leaf", {"x"});
    return tb;
  };
  int64_t n = 0;
  auto ok = chain(200);
  ASSERT_FALSE(ok->size(decl("sig", 0), &n));
  // A 200-deep chain sizes to 8, the size of a record holding one enum.
  EXPECT_EQ(n, 8);
  auto deep = chain(300);
  std::string msg = sizeErr(deep->file(), decl("sig", 0));
  // With 300 records the walk stops at r256, past the 256-level cap.
  EXPECT_NE(msg.find("type \"r256\" nests deeper than 256 levels"), std::string::npos) << msg.substr(0, 200);

  // Two fields of the type below, 40 times over: 2^40 paths from few types.
  Table tb;
  tb.enumT("leaf", {"x"}, kVerilog);
  // Each record has two fields of the one below, so sizing r40 visits the leaf 2^40 times from
  // only 41 types. The step cap of 1048576 (2^20) ends the walk.
  for (int i = 1; i <= 40; ++i) tb.record(fmt::format("r{}", i), {field("a", i - 1), field("b", i - 1)}, kVerilog, 3);
  msg = sizeErr(tb.file(), decl("sig", 40));
  EXPECT_NE(msg.find("takes more than 1048576 steps to size"), std::string::npos) << msg;
  // Relabelling every type as VHDL checks that the same step cap holds on the VHDL path.
  for (Type& t : tb.m.Types) t.Origin = kVHDL;
  msg = sizeErr(tb.file(), decl("sig", 40));
  EXPECT_NE(msg.find("takes more than 1048576 steps to size"), std::string::npos) << msg;
}

TEST(Layout, ConstraintList) {
  Table tb;
  const int64_t logic = tb.logic();
  const int64_t integer = tb.integer("integer");
  const int64_t v8 = tb.vec("v8", logic, downto(7, 0));
  const int64_t a1 = tb.alias("a1", v8, {to(0, 1)}, kVerilog);
  const int64_t a2 = tb.alias("a2", a1);
  const int64_t a3 = tb.alias("a3", a2, {to(0, 3)}, kVerilog);
  const int64_t rec = tb.record("rec", {field("i", integer)});
  const int64_t arr = tb.array("arr", integer, 1, {Range{0, 0, -2}});

  // resolveRanges: the last alias with ranges wins; none leaves the holder.
  const std::vector<Range> five = {to(5, 5)};
  RangeList holder = RangeList::of(five);
  // The chain is a3 (to(0, 3)) → a2 (none) → a1 (to(0, 1)) → v8. The holder ends with a1's to(0,
  // 1), and the call returns v8.
  EXPECT_EQ(resolveRanges(tb.file(), a3, &holder), v8);
  ASSERT_EQ(holder.size(), 1u);
  EXPECT_EQ(holder.r[0].Right, 1);
  RangeList kept = RangeList::of(five);
  EXPECT_EQ(resolveRanges(tb.file(), v8, &kept), v8);
  EXPECT_EQ(kept.r[0].Left, 5);

  // fieldConstraint: the caller's list while it lasts, then the field's own
  // ranges, never a record field's.
  const std::vector<Range> one = {to(0, 1)};
  RangeList full = RangeList::of(one);
  RangeList empty;
  RangeList fresh;
  // With a range left in the caller's list, that list is returned and fresh is untouched.
  EXPECT_EQ(fieldConstraint(tb.file(), field("a", arr, {to(0, 9)}), &full, &fresh), &full);
  // Once the caller's list is empty, the field's own to(0, 9) is used through fresh.
  RangeList* got = fieldConstraint(tb.file(), field("a", arr, {to(0, 9)}), &empty, &fresh);
  ASSERT_EQ(got, &fresh);
  EXPECT_EQ(got->size(), 1u);
  // A record field's own ranges are ignored, so the result is empty.
  got = fieldConstraint(tb.file(), field("r", rec, {to(0, 9)}), &empty, &fresh);
  EXPECT_TRUE(got->empty());

  // arrayDims: own bounds unless marked -2; Dims 0 takes nothing.
  const std::vector<Range> bounds = {to(0, 2)};
  RangeList list = RangeList::of(bounds);
  std::span<const Range> dims;
  // v8 has its own bounds 7 downto 0, so the list keeps its one range.
  ASSERT_FALSE(arrayDims(tb.file(), tb.at(v8), &list, &dims));
  EXPECT_EQ(dims[0].Left, 7);
  EXPECT_EQ(list.size(), 1u);
  // arr is marked -2, so it takes to(0, 2) and empties the list.
  ASSERT_FALSE(arrayDims(tb.file(), tb.at(arr), &list, &dims));
  EXPECT_EQ(dims[0].Right, 2);
  EXPECT_TRUE(list.empty());
  // A copy with Dims 0 takes no range from the list.
  Type none = tb.at(arr);
  none.Set(ArrayType(none.As<ArrayType>())).Dims = 0;
  ASSERT_FALSE(arrayDims(tb.file(), none, &list, &dims));
  EXPECT_TRUE(dims.empty());

  // A record's fields draw from the declaration's list in turn, and a field
  // reached after it ran dry uses its own ranges.
  const int64_t twoArrays =
      tb.record("two", {field("a", arr), field("b", arr), field("c", arr, {to(0, 7)})});
  const std::vector<Range> r2 = {to(0, 1), to(0, 3), to(0, 99)}, r3 = {to(0, 1), to(0, 3)};
  RangeList decl2 = RangeList::of(r2);
  Layout l;
  ASSERT_FALSE(layoutOf(tb.file(), twoArrays, &decl2, &l));
  EXPECT_EQ(l.size, (2 + 4 + 100) * 4) << "c took the list's third range while one was left";
  RangeList decl3 = RangeList::of(r3);
  ASSERT_FALSE(layoutOf(tb.file(), twoArrays, &decl3, &l));
  EXPECT_EQ(l.size, (2 + 4 + 8) * 4);
}

// Rounds n up to a multiple of a; an a of 0 or 1 leaves n unchanged. For example, 9 with a = 4
// gives 12.
TEST(Layout, RoundUp) {
  struct Case {
    int64_t n, a, want;
  } cases[] = {{0, 8, 0}, {1, 8, 8}, {9, 4, 12}, {16, 8, 16}, {5, 1, 5}, {5, 0, 5}};
  for (const Case& c : cases) EXPECT_EQ(roundUp(c.n, c.a), c.want) << c.n << " " << c.a;
}

TEST(Layout, RecordBytesAndTimeParameters) {
  Table tb;
  // A decl's Class indexes these entries. The case names call entry 0 value class 4 and entry 1
  // value class 3, and Class 7 matches no entry.
  tb.m.Raw.Debug.Classes = {{4, 0, 0}, {3, 0, 0}};
  const int64_t logic = tb.logic();
  const int64_t unsized = tb.array("", logic, 1, {}, kVerilog);  // no bounds anywhere
  const int64_t anon = tb.vec("", logic, downto(63, 0));
  const int64_t named = tb.vec("t", logic, downto(63, 0));
  const int64_t vhdl = tb.real("");

  // A parameter as the case names use it: DeclKind 1, size 64, class entry 0.
  auto param = [](int64_t type) {
    Decl d = decl("p", type);
    d.Kind = DeclKind(1);
    d.Size = 64;
    d.Class = 0;
    return d;
  };
  struct Case {
    const char* what;
    Decl dc;
    bool time;
    int64_t bytes;
  } cases[] = {
      {"anonymous type, width never asked", param(unsized), true, 8},
      {"anonymous vector", param(anon), true, 8},
      {"named type", param(named), false, 16},
      {"VHDL type", param(vhdl), false, 8},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  Case c = {"not a parameter", param(anon), false, 16};
  c.dc.Kind = DeclKind(0);
  all.push_back(c);
  c = {"size 32", param(anon), false, 16};
  c.dc.Size = 32;
  all.push_back(c);
  c = {"value class 3", param(anon), false, 16};
  c.dc.Class = 1;
  all.push_back(c);
  c = {"no value class", param(anon), false, 16};
  c.dc.Class = 7;
  all.push_back(c);
  for (const Case& k : all) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(timeParam(tb.file(), k.dc), k.time);
    int64_t n = 0;
    ASSERT_FALSE(recordBytes(tb.file(), k.dc, &n));
    EXPECT_EQ(n, k.bytes);
  }
}

// Verilog reals, aliases of them and unpacked records are slotted. A packed record, a Verilog
// integer and index 99, which lies outside the table, are not.
TEST(Layout, Slotted) {
  Table tb;
  const int64_t real = tb.real("real", kVerilog);
  const int64_t realAlias = tb.alias("r", real, {}, kVerilog);
  const int64_t unpacked = tb.record("us", {field("x", real)}, kVerilog, 2);
  const int64_t packed = tb.record("ps", {field("x", tb.logic())}, kVerilog, 3);
  const int64_t integer = tb.integer("int", kVerilog);
  struct Case {
    int64_t t;
    bool want;
  } cases[] = {{real, true}, {realAlias, true}, {unpacked, true}, {packed, false}, {integer, false}, {99, false}};
  for (const Case& c : cases) EXPECT_EQ(slotted(tb.file(), c.t), c.want) << c.t;
}

}  // namespace
}  // namespace wdb
