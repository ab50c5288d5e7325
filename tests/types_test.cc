// The byte cursor, the type records and the type table.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "enc.h"
#include "strconv/strconv.h"
#include "wdb/records/records.h"
#include "wdbgen/wdbgen.h"

namespace wdb {
namespace {

using testenc::enc;


// ---------------------------------------------------------------- cursor

TEST(Cursor, GoodReadsAdvanceAndFailedReadsStay) {
  // The cursor reads the bytes that enc wrote back in the same order. i32 reads the word
  // 0xfffffffe as -2, and the position goes 2 + 4 + 8 + 8 = 22, which is 0x16.
  enc e;
  e.u16(0x1234).u32(0xfffffffe).u64(0x0102030405060708).f64(2.5);
  cursor c{e.b, 0, {}};
  EXPECT_EQ(c.u16(), 0x1234);
  EXPECT_EQ(c.p, 2);
  EXPECT_EQ(c.i32(), -2);
  EXPECT_EQ(c.u64(), 0x0102030405060708u);
  EXPECT_EQ(c.f64(), 2.5);
  EXPECT_EQ(c.p, 22);
  EXPECT_TRUE(c.err.ok());

  // A failed read returns zero and leaves p where it was. The error gives the offset in hex and
  // how many bytes were left.
  EXPECT_EQ(c.u32(), 0u);
  EXPECT_EQ(c.p, 22);
  EXPECT_EQ(c.err.message(), "need 4 bytes at 0x16, have 0");
}

// Once the cursor has failed, every later read returns zero or an empty string and need(0) is
// false, even where the bytes would be enough. p and the first message stay unchanged.
TEST(Cursor, FirstErrorSticks) {
  enc e;
  e.u16(7);
  cursor c{e.b, 0, {}};
  EXPECT_EQ(c.u32(), 0u);  // two bytes short
  EXPECT_EQ(c.u16(), 0);   // would fit, but the cursor has failed
  EXPECT_EQ(c.str(), "");
  EXPECT_FALSE(c.need(0));
  EXPECT_EQ(c.p, 0);
  EXPECT_EQ(c.err.message(), "need 4 bytes at 0x0, have 2");
}

// The raw text is 19 bytes, so starting at 20 (0x14) leaves 19 - 20 = -1, and that room is shown
// as negative rather than wrapping around.
TEST(Cursor, PositionPastTheEndReportsNegativeRoom) {
  enc e;
  e.raw("Xilinx ISim DBG 006");
  cursor c{e.b, 20, {}};
  c.u32();
  EXPECT_EQ(c.err.message(), "need 4 bytes at 0x14, have -1");
}

// str reads up to a zero byte and steps past it. "ab" and "" take 3 + 1 = 4 bytes, and "cd" has no
// zero after it, so the read fails at 0x4 with p unmoved.
TEST(Cursor, Str) {
  enc e;
  e.str("ab").str("").raw("cd");
  cursor c{e.b, 0, {}};
  EXPECT_EQ(c.str(), "ab");
  EXPECT_EQ(c.str(), "");
  EXPECT_EQ(c.p, 4);
  EXPECT_EQ(c.str(), "");
  EXPECT_EQ(c.err.message(), "unterminated string at 0x4");
  EXPECT_EQ(c.p, 4);

  // A cursor positioned exactly at the end of its bytes fails the same way.
  cursor atEnd{Bytes(e.b).first(4), 4, {}};
  atEnd.str();
  EXPECT_EQ(atEnd.err.message(), "unterminated string at 0x4");
}

// Each check reads one word, then compares it with a fixed value or an allowed set, and records a
// labelled error when it does not match. The value read is returned even when it is refused, as
// origin 3 and layout 4 show.
TEST(Cursor, WordChecks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    void (*read)(cursor&);
    const char* want;  // "" for no error
  };
  auto w32 = [](uint32_t v) { return enc().u32(v).b; };
  auto w16 = [](uint16_t v) { return enc().u16(v).b; };
  const Case cases[] = {
      {"expect ok", w32(8), [](cursor& c) { c.expect(8, "values word 3"); }, ""},
      {"expect", w32(5), [](cursor& c) { c.expect(8, "values word 3"); }, "values word 3: got 0x5, want 0x8"},
      {"expect16", w16(0xa1), [](cursor& c) { c.expect16(0xa0, "array word 1 high half"); },
       "array word 1 high half: got 0xa1, want 0xa0"},
      {"origin 13", w32(13), [](cursor& c) { EXPECT_EQ(c.origin(), 13u); }, ""},
      {"origin 3", w32(3), [](cursor& c) { EXPECT_EQ(c.origin(), 3u); }, "origin word 0x3"},
      {"layout 6", w16(6), [](cursor& c) { EXPECT_EQ(c.layout(), 6); }, ""},
      {"layout 4", w16(4), [](cursor& c) { EXPECT_EQ(c.layout(), 4); }, "layout word 0x4"},
      {"trailer 4", w32(4), [](cursor& c) { EXPECT_EQ(c.trailer("enum"), 4u); }, ""},
      {"trailer 2", w32(2), [](cursor& c) { c.trailer("enum"); }, "enum trailer: got 0x2, want 0, 1 or 4"},
      // A short read is the error, not the zero it returns.
      {"origin short", w16(1), [](cursor& c) { c.origin(); }, "need 4 bytes at 0x0, have 2"},
      {"expect short", {}, [](cursor& c) { c.expect(0, "x"); }, "need 4 bytes at 0x0, have 0"},
  };
  // A new cursor for each case, so an error left by one case cannot carry into the next.
  for (const Case& k : cases) {
    cursor c{k.bytes, 0, {}};
    k.read(c);
    EXPECT_EQ(c.err.message(), k.want) << k.name;
  }
}

// ---------------------------------------------------------------- records

TEST(Range, LengthAndString) {
  // For a negative Dir the length is first - second + 1, and for a positive Dir it is second -
  // first + 1: 7 downto 0 gives 8, and 0 downto 5 gives -4. A Dir of 0 gives -1 and is printed in
  // its raw form.
  struct Case {
    Range r;
    int64_t length;
    const char* text;
  };
  const Case cases[] = {
      {{7, 0, -1}, 8, "7 downto 0"},
      {{0, 7, 1}, 8, "0 to 7"},
      {{0, -1, 1}, 0, "0 to -1"},
      {{0, 5, -1}, -4, "0 downto 5"},
      {{3, 1, 0}, -1, "(3, 1, dir 0)"},
      {{5, 2, -2}, 4, "(5, 2, dir -2)"},  // any negative Dir counts down
      {{INT32_MIN, INT32_MAX, 1}, 0, "-2147483648 to 2147483647"},  // wraps in 32 bits
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.r.Length(), k.length) << k.text;
    EXPECT_EQ(k.r.String(), k.text);
  }
}

// A kind with no name is printed as kind( with its value in hex.
TEST(Kind, Names) {
  EXPECT_EQ(String(Kind::Enum), "enum");
  EXPECT_EQ(String(Kind::Physical), "physical");
  EXPECT_EQ(String(Kind::DynArray), "dynarray");
  EXPECT_EQ(String(Kind::String), "string");
  EXPECT_EQ(String(Kind(9)), "kind(0x9)");
  EXPECT_EQ(String(Kind(0)), "kind(0x0)");
}

// BaseUnit gives the name of the unit with scale 1, here fs; with only ps at scale 1000 it gives
// "?". Set<T>() puts a payload of type T in the Type, while charEnum also looks at Kind: the same
// literals give false once the kind is Values.
TEST(Type, BaseUnitAndCharEnum) {
  PhysicalType time;
  time.Units = {{"fs", 1}, {"ps", 1000}};
  EXPECT_EQ(time.BaseUnit(), "fs");
  time.Units = {{"ps", 1000}};
  EXPECT_EQ(time.BaseUnit(), "?");

  Type e;
  e.Kind = Kind::Enum;
  e.Set<EnumType>().Literals = {"NUL", "SOH"};
  EXPECT_FALSE(e.charEnum());
  e.Set<EnumType>().Literals = {"NUL", "'a'"};
  EXPECT_TRUE(e.charEnum());
  e.Set<EnumType>().Literals = {"false", "U"};
  EXPECT_TRUE(e.charEnum());
  e.Kind = Kind::Values;
  EXPECT_FALSE(e.charEnum());
}

// ---------------------------------------------------------------- readType

TEST(ReadType, EveryKind) {
  // readType takes the kind byte and the body, and reads the name, the origin word and then the
  // words of that kind. For the enumeration: origin 2, variant 7, class 9, a literal count of 2,
  // the literals, and trailer 4.
  Type t;
  // enum, literals keep their apostrophes
  ASSERT_TRUE(readType(3, enc().str("bit").u32(2).u32(7).u32(9).u32(2).str("'0'").str("'1'").u32(4).b, &t).ok());
  EXPECT_EQ(t.Name, "bit");
  EXPECT_EQ(t.Origin, 2u);
  EXPECT_EQ(t.As<EnumType>().Variant, 7u);
  EXPECT_EQ(t.As<EnumType>().Class, 9u);
  EXPECT_EQ(t.As<EnumType>().Literals, (std::vector<std::string>{"'0'", "'1'"}));
  EXPECT_EQ(t.As<EnumType>().Trailer, 4u);
  EXPECT_EQ(t.As<EnumType>().Size(), 4);

  // A values type: origin 1, element type 5, a count of 2, the fixed word 8, name and 64-bit value
  // pairs, then a range count of 1 and its range.
  ASSERT_TRUE(readType(4, enc().str("st").u32(1).u32(5).u32(2).u32(8).str("A").u64(1ull << 40).str("B").u64(3)
                              .u32(1).range(3, 0, -1).b, &t).ok());
  EXPECT_EQ(t.As<ValuesType>().Elem, 5);
  ASSERT_EQ(t.As<ValuesType>().Values.size(), 2u);
  EXPECT_EQ(t.As<ValuesType>().Values[0].Name, "A");
  EXPECT_EQ(t.As<ValuesType>().Values[0].Value, 1ull << 40);
  ASSERT_EQ(t.As<ValuesType>().Ranges.size(), 1u);
  EXPECT_EQ(t.As<ValuesType>().Ranges[0].String(), "3 downto 0");

  // Integer bounds are 32-bit words read as signed, so uint32_t(-5) comes back as -5; the trailer
  // must be 1.
  ASSERT_TRUE(readType(5, enc().str("integer").u32(2).u32(uint32_t(-5)).u32(9).u32(1).b, &t).ok());
  EXPECT_EQ(t.As<IntegerType>().Low, -5);
  EXPECT_EQ(t.As<IntegerType>().High, 9);

  // Real bounds are 64-bit floats and are kept exactly.
  ASSERT_TRUE(readType(6, enc().str("real").u32(2).u32(1).f64(-1.5).f64(1e300).u32(0).b, &t).ok());
  EXPECT_EQ(t.As<RealType>().Low, -1.5);
  EXPECT_EQ(t.As<RealType>().High, 1e300);

  // A reference read from an unsigned word is zero-extended.
  ASSERT_TRUE(readType(7, enc().str("al").u32(10).u32(0xffffffff).u32(0).b, &t).ok());
  EXPECT_EQ(t.As<AliasType>().Target, 0xffffffffll);
  EXPECT_TRUE(t.As<AliasType>().Ranges.empty());

  // The words after the element type are kept as they are read.
  ASSERT_TRUE(readType(8, enc().str("ptr").u32(2).u32(3).u32(1).u32(8).b, &t).ok());
  EXPECT_EQ(t.As<AccessType>().Elem, 3);
  EXPECT_EQ(t.As<AccessType>().Words, (std::vector<uint32_t>{1, 8}));

  // Units are name and 64-bit scale pairs after their count.
  ASSERT_TRUE(readType(13, enc().str("time").u32(2).u32(2).str("fs").u64(1).str("ps").u64(1000).b, &t).ok());
  ASSERT_EQ(t.As<PhysicalType>().Units.size(), 2u);
  EXPECT_EQ(t.As<PhysicalType>().Units[1].Name, "ps");
  EXPECT_EQ(t.As<PhysicalType>().Units[1].Scale, 1000u);

  // Array: layout 2 and high half 160 (0xa0) as two 16-bit halves, element type 4, two dimensions
  // with index types 6 and 7, two ranges, and the closing word -99. Index holds the first index
  // type.
  ASSERT_TRUE(readType(16, enc().str("v").u32(2).u16(2).u16(160).u32(4).u32(2).u32(6).u32(7).u32(2)
                              .range(7, 0, -1).range(0, 3, 1).u32(uint32_t(-99)).b, &t).ok());
  EXPECT_EQ(t.As<ArrayType>().Layout, 2);
  EXPECT_EQ(t.As<ArrayType>().Elem, 4);
  EXPECT_EQ(t.As<ArrayType>().Dims, 2);
  EXPECT_EQ(t.As<ArrayType>().Indexes, (std::vector<int64_t>{6, 7}));
  EXPECT_EQ(t.As<ArrayType>().Index, 6);
  EXPECT_EQ(t.As<ArrayType>().Ranges.size(), 2u);
  EXPECT_EQ(t.As<ArrayType>().Tail, -99);

  // Dims 0: no index types, Index stays 0.
  ASSERT_TRUE(readType(16, enc().str("").u32(1).u16(1).u16(160).u32(4).u32(0).u32(0).u32(0).b, &t).ok());
  EXPECT_TRUE(t.As<ArrayType>().Indexes.empty());
  EXPECT_EQ(t.As<ArrayType>().Index, 0);

  // Record: layout 1 and high half 11 (0xb), then 2 fields, each a name, a type and a counted list
  // of ranges, then the closing -99. A record field's Tail stays 0.
  ASSERT_TRUE(readType(17, enc().str("rec").u32(2).u16(1).u16(11).u32(2).str("a").u32(5).u32(0)
                              .str("b").u32(4).u32(1).range(7, 0, -1).u32(uint32_t(-99)).b, &t).ok());
  ASSERT_EQ(t.As<RecordType>().Fields.size(), 2u);
  EXPECT_EQ(t.As<RecordType>().Fields[1].Name, "b");
  EXPECT_EQ(t.As<RecordType>().Fields[1].Type, 4);
  EXPECT_EQ(t.As<RecordType>().Fields[1].Ranges.size(), 1u);
  EXPECT_EQ(t.As<RecordType>().Fields[1].Tail, 0);

  // A record with no fields is valid.
  ASSERT_TRUE(readType(17, enc().str("e").u32(2).u16(1).u16(11).u32(0).u32(uint32_t(-99)).b, &t).ok());
  EXPECT_TRUE(t.As<RecordType>().Fields.empty());

  // Kind 21 has a last index word, 9 here, while kind 20 ends after the words and leaves Index at
  // 0.
  ASSERT_TRUE(readType(21, enc().str("aa").u32(1).u32(3).u32(0).u32(9).b, &t).ok());
  EXPECT_EQ(t.As<DynamicType>().Elem, 3);
  EXPECT_EQ(t.As<DynamicType>().Words, (std::vector<uint32_t>{0}));
  EXPECT_EQ(t.As<DynamicType>().Index, 9);
  ASSERT_TRUE(readType(20, enc().str("q").u32(1).u32(3).u32(0).b, &t).ok());
  EXPECT_EQ(t.As<DynamicType>().Index, 0);

  // A class without a base has all 32 bits set, read as -1.
  ASSERT_TRUE(readType(23, enc().str("c").u32(1).u32(0xffffffff).u32(42).u32(1).str("m").u32(5).u32(0).u32(7).b,
                       &t).ok());
  EXPECT_EQ(t.As<ClassType>().Base, -1);
  EXPECT_EQ(t.As<ClassType>().Words, (std::vector<uint32_t>{42}));
  ASSERT_EQ(t.As<ClassType>().Fields.size(), 1u);
  EXPECT_EQ(t.As<ClassType>().Fields[0].Tail, 7);

  // A string type is just a name and an origin, here 13.
  ASSERT_TRUE(readType(24, enc().str("string").u32(13).b, &t).ok());
  EXPECT_EQ(t.Kind, Kind::String);

  // An enumeration with no literals is valid.
  ASSERT_TRUE(readType(3, enc().str("none").u32(2).u32(0).u32(0).u32(0).u32(0).b, &t).ok());
  EXPECT_TRUE(t.As<EnumType>().Literals.empty());
}

// For each known kind, an empty body fails on the name, and the message names the kind. Kind 9 is
// reported as an unknown kind instead.
TEST(ReadType, EmptyBodyFailsInTheName) {
  for (uint8_t k : {3, 4, 5, 6, 7, 8, 12, 13, 16, 17, 19, 20, 21, 23, 24}) {
    Type t;
    Error err = readType(k, {}, &t);
    EXPECT_EQ(err.message(), "type \"\" (" + String(Kind(k)) + "): unterminated string at 0x0");
  }
  Type t;
  EXPECT_EQ(readType(9, {}, &t).message(), "type \"\" has unknown kind 0x9");
}

// Each message starts with the quoted type name and kind. The offsets count from the start of the
// body: for file, "f" and its zero take 2 bytes and three words take 12, so the fourth word is
// needed at 14, which is 0xe.
TEST(ReadType, Refusals) {
  struct Case {
    uint8_t kind;
    std::vector<uint8_t> body;
    const char* want;
  };
  // -99 is the closing word that array, record and class bodies carry.
  const uint32_t m99 = uint32_t(-99);
  const Case cases[] = {
      {24, enc().str("string").u32(13).raw("x").b, "type \"string\" (string): 1 trailing bytes"},
      {5, enc().str("i").u32(3).u32(0).u32(0).u32(1).b, "type \"i\" (integer): origin word 0x3"},
      {5, enc().str("i").u32(2).u32(0).u32(0).u32(2).b, "type \"i\" (integer): integer trailer: got 0x2, want 0x1"},
      {3, enc().str("e").u32(2).u32(0).u32(0).u32(0).u32(2).b,
       "type \"e\" (enum): enum trailer: got 0x2, want 0, 1 or 4"},
      {6, enc().str("r").u32(2).u32(0).f64(0).f64(1).u32(3).b,
       "type \"r\" (real): real trailer: got 0x3, want 0, 1 or 4"},
      {4, enc().str("v").u32(1).u32(0).u32(0).u32(5).u32(0).b,
       "type \"v\" (values): values word 3: got 0x5, want 0x8"},
      {16, enc().str("a").u32(2).u16(1).u16(0xa1).u32(0).u32(0).u32(0).u32(m99).b,
       "type \"a\" (array): array word 1 high half: got 0xa1, want 0xa0"},
      // The layout code is judged before the high half.
      {16, enc().str("a").u32(2).u16(4).u16(0xa1).u32(0).u32(0).u32(0).u32(m99).b,
       "type \"a\" (array): layout word 0x4"},
      {17, enc().str("r").u32(2).u16(1).u16(0xc).u32(0).u32(m99).b,
       "type \"r\" (record): record word 1 high half: got 0xc, want 0xb"},
      {17, enc().str("r").u32(2).u16(1).u16(11).u32(0).u32(0).b,
       "type \"r\" (record): record trailer: got 0, want -99"},
      // A field loop cut short still reads the closing word, which then
      // reports nothing new: the first error stands.
      {17, enc().str("r").u32(2).u16(1).u16(11).u32(1).str("f").b,
       "type \"r\" (record): need 4 bytes at 0x10, have 0"},
      {7, enc().raw("alias").b, "type \"\" (alias): unterminated string at 0x0"},
      {12, enc().str("f").u32(2).u32(0).u32(0).b, "type \"f\" (file): need 4 bytes at 0xe, have 0"},
      {23, enc().str("c").u32(1).u32(0).u32(0).u32(1).str("m").u32(0).u32(0).b,
       "type \"c\" (class): need 4 bytes at 0x1c, have 0"},
      // A name is quoted with its non-printable bytes escaped.
      {99, enc().str("a\tb").b, "type \"a\\tb\" has unknown kind 0x63"},
  };
  for (const Case& k : cases) {
    Type t;
    EXPECT_EQ(readType(k.kind, k.body, &t).message(), k.want);
  }
}

// Each offset is where the short read falls. For the enumeration, "e" and its zero take 2 bytes
// and four words take 16, so the second literal starts unterminated at 20, which is 0x14.
TEST(ReadType, HugeCountsCostOnlyTheBody) {
  // Counts of 2^32 - 1 in a short body end at the first short read.
  struct Case {
    uint8_t kind;
    std::vector<uint8_t> body;
    const char* want;
  };
  const uint32_t big = 0xffffffff;
  const Case cases[] = {
      {3, enc().str("e").u32(2).u32(0).u32(0).u32(big).str("a").b, "type \"e\" (enum): unterminated string at 0x14"},
      {7, enc().str("a").u32(2).u32(0).u32(big).range(1, 0, -1).b, "type \"a\" (alias): need 4 bytes at 0x1a, have 0"},
      {13, enc().str("t").u32(2).u32(big).b, "type \"t\" (physical): unterminated string at 0xa"},
      {16, enc().str("a").u32(2).u16(1).u16(160).u32(0).u32(big).b, "type \"a\" (array): need 4 bytes at 0x12, have 0"},
      {17, enc().str("r").u32(2).u16(1).u16(11).u32(big).b, "type \"r\" (record): unterminated string at 0xe"},
  };
  for (const Case& k : cases) {
    Type t;
    EXPECT_EQ(readType(k.kind, k.body, &t).message(), k.want);
  }
}

// ---------------------------------------------------------------- questions

TEST(Resolve, FollowsAliasesAndStopsOnCycles) {
  // Builds an alias with the given target and origin.
  auto alias = [](int64_t target, uint32_t origin) {
    Type t;
    t.Kind = Kind::Alias;
    t.Origin = origin;
    t.Set<AliasType>().Target = target;
    return t;
  };
  // Type 0 is an integer with origin 1. Type 1 points to it, 2 reaches it through 1, 3 points to
  // itself, and 4 points outside the table.
  Model m;
  m.Types.resize(1);
  m.Types[0].Kind = Kind::Integer;
  m.Types[0].Origin = 1;
  m.Types.push_back(alias(0, 2));   // -> 0
  m.Types.push_back(alias(1, 0));   // -> 1 -> 0
  m.Types.push_back(alias(3, 5));   // -> itself
  m.Types.push_back(alias(77, 1));  // -> nowhere
  // A copy made before the move, whose end type has origin 10 instead.
  Model vhdl = m;
  vhdl.Types[0].Origin = 10;
  const File f(std::move(m));

  // resolve follows aliases to a non-alias type. A cycle ends on the alias itself, a target
  // outside the table is returned as it is, and -1 stays -1.
  EXPECT_EQ(resolve(f, 0), 0);
  EXPECT_EQ(resolve(f, 2), 0);
  EXPECT_EQ(resolve(f, 3), 3);
  EXPECT_EQ(resolve(f, 4), 77);
  EXPECT_EQ(resolve(f, -1), -1);

  EXPECT_TRUE(verilog(f, 2));  // the target's origin decides, not the alias's
  EXPECT_TRUE(verilog(f, 3));  // a cycle ends on the alias itself
  EXPECT_FALSE(verilog(f, 4));
  // Type 5 is past the table.
  EXPECT_FALSE(verilog(f, 5));
  EXPECT_FALSE(verilog(File(std::move(vhdl)), 2));
}

TEST(Resolve, RememberedWalksAgreeWithTheWalk) {
  // Random tables of chains, cycles with tails leading in, targets outside
  // the table, and ranges on some aliases: what walkAll records for each
  // type is what walking from it finds.
  std::mt19937 rng(7);
  // Up to 12 types, about three in four of them aliases, with targets up to n + 1, so some point
  // outside the table. A third of them carry a range.
  for (int round = 0; round < 2000; ++round) {
    const int64_t n = 1 + rng() % 12;
    std::vector<Type> ts(static_cast<size_t>(n));
    for (Type& t : ts) {
      t.Kind = rng() % 4 ? Kind::Alias : Kind::Integer;
      AliasType& a = t.Set<AliasType>();
      a.Target = rng() % (n + 2);
      if (rng() % 3 == 0) a.Ranges = {{1, 0, -1}};
    }
    // A File keeps the walks worked out for its table; one without them
    // walks step by step at every question.
    Model m;
    m.Types = ts;
    // Both Files are built from copies of the same Model. Clearing plain's remembered walks forces
    // it to walk step by step at every question.
    File walked{Model(m)};
    File plain{Model(m)};
    FileAccess::walks(plain).clear();
    // The types asked about run from -1 to n + 1, so negative and outside types are covered as
    // well.
    for (int64_t t = -1; t <= n + 1; ++t) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", type " << t);
      EXPECT_EQ(resolve(walked, t), resolve(plain, t));
      const aliasWalk a = walkAliases(walked, t), b = walkAliases(plain, t);
      EXPECT_EQ(a.end, b.end);
      EXPECT_EQ(a.ranged, b.ranged);
    }
  }
}

// ---------------------------------------------------------------- type table

std::vector<wdbgen::Type> threeTypes() {
  return {wdbgen::Enum("bit", {"'0'", "'1'"}), wdbgen::Integer("integer", -10, 10),
          wdbgen::Array("bit_vector", 0, {{7, 0, -1}})};
}

// Build turns the plan into image bytes and records the offsets that the tests below change.
wdbgen::Built build(std::vector<wdbgen::Type> types) {
  wdbgen::Plan s;
  s.types = std::move(types);
  return wdbgen::Build(s);
}

// Gives the message from Read, which is empty when the read succeeds.
std::string open(const wdbgen::Built& b) {
  File f;
  return Read(b.bytes, &f).message();
}

TEST(ReadTypes, ReadsEveryEntryInOrder) {
  auto types = threeTypes();
  types[0].kindHigh = 1;  // kind word 0x103 is still an enumeration
  wdbgen::Built b = build(types);
  File f;
  ASSERT_TRUE(Read(b.bytes, &f).ok());
  ASSERT_EQ(f.Types().size(), 3u);
  EXPECT_EQ(f.Types()[0].Kind, Kind::Enum);
  EXPECT_EQ(f.Types()[1].Name, "integer");
  EXPECT_EQ(f.Types()[2].As<ArrayType>().Ranges.size(), 1u);
}

// 40 is the header size: the count is at rtti + 32 and the end of the entries at rtti + 36. With a
// count of 0, any end value is accepted.
TEST(ReadTypes, EmptyTables) {
  // No count, whatever end says, reads no entry; the header alone is a table.
  for (uint32_t end : {40u, 39u, 0u}) {
    wdbgen::Built b = build(threeTypes());
    b.put32(b.rtti + 32, 0);
    b.put32(b.rtti + 36, end);
    File f;
    ASSERT_TRUE(Read(b.bytes, &f).ok()) << end;
    EXPECT_TRUE(f.Types().empty());
  }
  wdbgen::Built b = build(threeTypes());
  b.put32(b.rtti + 32, 0);
  b.put32(b.rtti + 36, 40);
  // The section length at dirs[1] + 40 is set to 40, so the section holds the header alone.
  b.put64(b.dirs[1] + 40, 40);
  File f;
  EXPECT_TRUE(Read(b.bytes, &f).ok());
}

TEST(ReadTypes, Refusals) {
  struct Case {
    const char* name;
    void (*damage)(wdbgen::Built&);
    std::string want;
  };
  // Each case changes one part of a valid image. Each entry has an 8-byte head, whose first word
  // is its length and must be at least 8, followed by its body. An 8-byte offset table follows the
  // entries, with each offset counted from rtti. In "bad record", 8 skips the head and 8 skips
  // "integer" and its zero, which lands on the origin word.
  const Case cases[] = {
      {"magic not ended by zero", [](wdbgen::Built& b) { b.put8(b.rtti + 25, 'x'); },
       "no \"Xilinx ISim TYPE FILE 001\" magic at {rtti}"},
      {"section shorter than its header", [](wdbgen::Built& b) { b.put64(b.dirs[1] + 40, 39); },
       "type table is 39 bytes, shorter than its header"},
      {"entries past the section", [](wdbgen::Built& b) { b.put32(b.rtti + 36, uint32_t(b.rttiLen + 1)); },
       "type table entries end at {len+1}, past the section"},
      {"count beyond the entries", [](wdbgen::Built& b) { b.put32(b.rtti + 32, 4); },
       "type 3 starts at {end}, past the entries"},
      {"entry length below 8", [](wdbgen::Built& b) { b.put32(b.typeEntries[1], 7); },
       "type 1 has length 7 at {t1}"},
      {"entry length past end", [](wdbgen::Built& b) { b.put32(b.typeEntries[2], 0xffffffff); },
       "type 2 has length 4294967295 at {t2}"},
      {"empty body", [](wdbgen::Built& b) { b.put32(b.typeEntries[2], 8); },
       "type 2: type \"\" (array): unterminated string at 0x0"},
      {"bad record", [](wdbgen::Built& b) { b.put8(b.typeEntries[1] + 8 + 8, 3); },
       "type 1: type \"integer\" (integer): origin word 0x3"},
      {"offset table cut short", [](wdbgen::Built& b) { b.put64(b.dirs[1] + 40, b.get32(b.rtti + 36) + 8 * 3 - 1); },
       "type offset table runs past the section"},
      {"no entries but a count", [](wdbgen::Built& b) { b.put32(b.rtti + 36, 39); b.put32(b.rtti + 32, 1); },
       "type 0 starts at 0x28, past the entries"},
      {"offset table off by one", [](wdbgen::Built& b) { b.put64(b.rtti + b.get32(b.rtti + 36) + 16, b.typeEntries[2] - b.rtti + 1); },
       "type 2 (bit_vector) is at {t2} but the offset table says {t2+1}"},
  };
  for (const Case& k : cases) {
    wdbgen::Built b = build(threeTypes());
    k.damage(b);
    // The end of the entries is read after the change, so {end} shows the changed value.
    const uint64_t end = b.get32(b.rtti + 36);
    std::string want = k.want;
    // Replaces the first copy of key in the expected message with v in hex. Only {rtti} is an
    // offset within the whole image; the other keys are offsets from rtti.
    auto sub = [&](std::string key, uint64_t v) {
      if (size_t at = want.find(key); at != std::string::npos) want.replace(at, key.size(), strconv::Hex(v));
    };
    sub("{rtti}", b.rtti);
    sub("{len+1}", b.rttiLen + 1);
    sub("{end}", end);
    sub("{t1}", b.typeEntries[1] - b.rtti);
    sub("{t2+1}", b.typeEntries[2] - b.rtti + 1);
    sub("{t2}", b.typeEntries[2] - b.rtti);
    EXPECT_EQ(open(b), want) << k.name;
  }
}

}  // namespace
}  // namespace wdb
