/*
 * Checks how Values are decoded and printed, using type tables built in memory with Table. The
 * helpers leaf, num, elems and fields build Value trees by hand so String can be tested alone.
 * Typed, DecodeVHDL and Decode pass each image through readBack, which checks that Text matches
 * String of Decode on success and that both give the same error chain on failure. DecodeVHDL also
 * reads the root node of a Shape on its own to check how many bytes it covers.
 * DecodeBoundsWhatTheImageCannotBack checks that counts the image cannot back, and a record that
 * holds itself, are refused.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>

#include "typetable.h"

namespace wdb {
namespace {

using namespace tables;

// Only the kind and text are set and every other member keeps its default, so String sees only
// what a case fills in.
Value leaf(ValueKind k, std::string text = "") {
  Value v;
  v.Kind = k;
  v.Text = std::move(text);
  return v;
}

Value num(int64_t i) {
  Value v = leaf(ValueKind::Int);
  v.Int = i;
  return v;
}

// The children are moved into an Array node in the given order.
Value elems(std::vector<Value> es) {
  Value v = leaf(ValueKind::Array);
  v.Elems = std::move(es);
  return v;
}

// Names are copied and values moved, and fields keep the order they are given in; String prints
// them in that order.
Value fields(std::vector<std::pair<std::string, Value>> fs) {
  Value v = leaf(ValueKind::Record);
  for (auto& [name, f] : fs) v.Fields.push_back({name, std::move(f)});
  return v;
}

// Bytes in image order, least significant first: le({0xFE, 0xFF, 0xFF, 0xFF}) reads as the int32
// -2.
std::vector<uint8_t> le(std::initializer_list<uint8_t> b) { return b; }

// String of a tree made by hand: every kind by what it holds, the type
// index playing no part.
TEST(Value, Text) {
  // No types are added: tb only supplies a File for String, and each tb.string call appends a
  // fresh File to tb.files.
  Table tb;
  // UINT64_MAX is outside int64, so this checks that Uint prints as a full unsigned number.
  Value most = leaf(ValueKind::Uint);
  most.Uint = UINT64_MAX;
  Value real = leaf(ValueKind::Real);
  real.Real = -2.5;
  // A Physical value prints its Int, a space, then its Text as the unit, giving "-10 fs".
  Value time = leaf(ValueKind::Physical, "fs");
  time.Int = -10;
  // Each pass moves deep into a new one-element array, giving 300 levels around an empty array;
  // the expected text has 256 opening brackets, then "...", then 256 closing ones.
  Value deep = leaf(ValueKind::Array);
  for (int i = 0; i < 300; ++i) deep = elems({std::move(deep)});

  struct Case {
    const char* what;
    Value v;
    std::string want;
  } cases[] = {
      {"nested aggregate",
       fields({{"id", num(3)},
               {"pairs", elems({fields({{"a", num(1)}, {"b", num(0)}}), fields({{"a", num(2)}, {"b", num(-1)}})})}}),
       "(id => 3, pairs => ((a => 1, b => 0), (a => 2, b => -1)))"},
      {"no elements", elems({}), "()"},
      {"record without fields", fields({}), "()"},
      {"empty string", leaf(ValueKind::String), ""},
      {"nothing decoded", leaf(ValueKind::None, "ignored"), ""},
      {"unsigned", most, "18446744073709551615"},
      {"real", real, "-2.5"},
      {"physical", time, "-10 fs"},
      {"literal", leaf(ValueKind::Literal, "TRUE"), "TRUE"},
      {"bits", leaf(ValueKind::Bits, "01ZX"), "01ZX"},
      {"string", leaf(ValueKind::String, "ab c"), "ab c"},
      {"a tree deeper than any decoder makes is cut",
       deep, std::string(256, '(') + "..." + std::string(256, ')')},
  };
  // String gets no type information here, so the output depends only on the kind and contents of
  // each node.
  for (const Case& c : cases) EXPECT_EQ(tb.string(c.v), c.want) << c.what;
}

// Decode gives numbers as numbers, literals as their position and text,
// bits and strings as their letters, aggregates as elements and named
// fields; and String of it is what Text gives.
TEST(Value, Typed) {
  Table tb;
  tb.m.Raw.Debug.Classes = {{4, 0, 0}};
  // Trailer 4 makes the literal index take four bytes: le({2, 0, 0, 0}) selects index 2, "c".
  const int64_t wide = tb.enumT("wide", {"a", "b", "c"}, kVHDL, 4);
  // Quoted literals lose their quotes when a string is decoded: indexes 1, 2, 1 read as "aba".
  const int64_t chr = tb.enumT("character", {"NUL", "'a'", "'b'"});
  const int64_t integer = tb.integer("integer");
  const int64_t real = tb.real("real");
  const int64_t fs = tb.physical("time", {{"ps", 1000}, {"fs", 1}});
  // An array of character decodes as a String, with its letters in Text and no Elems.
  const int64_t str = tb.array("string", chr);
  const int64_t ints = tb.array("ints", integer);
  const int64_t level = tb.enumT("level", {"LO", "HI"});
  const int64_t levels = tb.array("levels", level);
  // Field s has its own range 1 to 2, so s takes two bytes. In "array and record" each pair takes
  // eight bytes: n in four, s in two, then two zero bytes.
  const int64_t pair = tb.record("pair", {field("n", integer), field("s", str, {to(1, 2)})});
  const int64_t logic = tb.logic();
  const int64_t v8 = tb.vec("v8", logic, downto(7, 0));
  // Origin 13 makes the same eight bits decode as a signed integer (11111110 reads as -2), unless
  // a bit is Z or X, in which case they stay Bits.
  const int64_t i8 = tb.vec("int", logic, downto(7, 0), 13);
  // Named time with origin 13: sixty-four 1 bits read as Uint UINT64_MAX, not as -1.
  const int64_t t64 = tb.vec("time", logic, downto(63, 0), 13);
  // The named values are matched against v8's bits: 00000101 is 5, which is RUN at index 1, while
  // 6 names nothing and stays Bits of type state.
  const int64_t state = tb.values("state", v8, {{"IDLE", 0}, {"RUN", 5}});
  const int64_t cls = tb.simple(Kind::Class, "c", kVerilog);
  const int64_t vreal = tb.real("vreal", kVerilog);
  // Layout 2 with range 0 to 1: element 0 lies in the last slot, so the bytes are read in reverse
  // slot order.
  const int64_t reals = tb.array("reals", vreal, 1, {to(0, 1)}, kVerilog, 2);
  const int64_t us = tb.record("us", {field("r", vreal), field("v", v8)}, kVerilog, 2);

  // A declaration views its ranges: they outlive it.
  const std::vector<Range> three = {to(1, 3)}, two = {to(0, 1)};
  // 1.0 fills bytes 0 to 7 and 0.5 fills bytes 8 to 15. Because of the reversed slots, the
  // elements read as 0.5 and then 1.0.
  std::vector<uint8_t> twoReals(16);
  const uint64_t one = std::bit_cast<uint64_t>(1.0), half = std::bit_cast<uint64_t>(0.5);
  std::memcpy(&twoReals[0], &one, 8);
  std::memcpy(&twoReals[8], &half, 8);
  // bits gives eight bytes (one word pair) for v, the last field, which takes the first slot. The
  // resize adds room for r's real at offset 8.
  std::vector<uint8_t> structImage = bits("0000ZZ11");
  structImage.resize(16);
  std::memcpy(&structImage[8], &half, 8);

  struct Case {
    const char* what;
    Decl dc;
    std::vector<uint8_t> image;
    std::function<void(const Value&)> check;
  } cases[] = {
      {"integer", decl("sig", integer), le({0xFE, 0xFF, 0xFF, 0xFF}),
       [](const Value& v) {
         EXPECT_EQ(v.Kind, ValueKind::Int);
         EXPECT_EQ(v.Int, -2);
       }},
      {"real", decl("sig", real), std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&half),
                                                       reinterpret_cast<const uint8_t*>(&half) + 8),
       [](const Value& v) {
         EXPECT_EQ(v.Kind, ValueKind::Real);
         EXPECT_EQ(v.Real, 0.5);
       }},
      {"physical", decl("sig", fs), le({10, 0, 0, 0, 0, 0, 0, 0}),
       [](const Value& v) {
         EXPECT_EQ(v.Kind, ValueKind::Physical);
         EXPECT_EQ(v.Int, 10);
         EXPECT_EQ(v.Text, "fs");
       }},
      {"literal of four bytes", decl("sig", wide), le({2, 0, 0, 0}),
       [&](const Value& v) {
         EXPECT_EQ(v.Kind, ValueKind::Literal);
         EXPECT_EQ(v.Index, 2u);
         EXPECT_EQ(v.Text, "c");
         EXPECT_EQ(v.Type, wide);
       }},
      {"string", decl("sig", str, three), le({1, 2, 1}),
       [](const Value& v) {
         EXPECT_EQ(v.Kind, ValueKind::String);
         EXPECT_EQ(v.Text, "aba");
         EXPECT_TRUE(v.Elems.empty());
       }},
      {"array and record", decl("sig", tb.array("pairs", pair), two),
       le({7, 0, 0, 0, 1, 2, 0, 0, 8, 0, 0, 0, 2, 2, 0, 0}),
       [&](const Value& v) {
         ASSERT_EQ(v.Kind, ValueKind::Array);
         ASSERT_EQ(v.Elems.size(), 2u);
         const Value& second = v.Elems[1];
         EXPECT_EQ(second.Kind, ValueKind::Record);
         EXPECT_EQ(second.Type, pair);
         ASSERT_EQ(second.Fields.size(), 2u);
         EXPECT_EQ(second.Fields[0].Name, "n");
         EXPECT_EQ(second.Fields[0].Value.Int, 8);
         EXPECT_EQ(second.Fields[0].Value.Type, integer);
         EXPECT_EQ(second.Fields[1].Name, "s");
         EXPECT_EQ(second.Fields[1].Value.Text, "bb");
       }},
      {"array of integers", decl("sig", ints, two), le({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
       [](const Value& v) {
         ASSERT_EQ(v.Elems.size(), 2u);
         EXPECT_EQ(v.Elems[1].Kind, ValueKind::Int);
         EXPECT_EQ(v.Elems[1].Int, -1);
       }},
      {"an array of literals", decl("sig", levels, two), le({1, 0}),
       [&](const Value& v) {
         ASSERT_EQ(v.Kind, ValueKind::Array);
         ASSERT_EQ(v.Elems.size(), 2u);
         EXPECT_EQ(v.Elems[0].Kind, ValueKind::Literal);
         EXPECT_EQ(v.Elems[0].Index, 1u);
         EXPECT_EQ(v.Elems[0].Text, "HI");
         EXPECT_EQ(v.Elems[0].Type, level);
       }},
      {"four-state bits", decl("sig", v8), bits("01ZX01ZX"),
       [](const Value& v) {
         EXPECT_EQ(v.Kind, ValueKind::Bits);
         EXPECT_EQ(v.Text, "01ZX01ZX");
       }},
      {"a signed integer type", decl("sig", i8), bits("11111110"),
       [](const Value& v) {
         EXPECT_EQ(v.Kind, ValueKind::Int);
         EXPECT_EQ(v.Int, -2);
       }},
      {"an integer type with an X is bits", decl("sig", i8), bits("1111111X"),
       [](const Value& v) {
         EXPECT_EQ(v.Kind, ValueKind::Bits);
         EXPECT_EQ(v.Text, "1111111X");
       }},
      {"time is unsigned", decl("sig", t64), bits(std::string(64, '1')),
       [](const Value& v) {
         EXPECT_EQ(v.Kind, ValueKind::Uint);
         EXPECT_EQ(v.Uint, UINT64_MAX);
       }},
      {"a named value", decl("sig", state), bits("00000101"),
       [&](const Value& v) {
         EXPECT_EQ(v.Kind, ValueKind::Literal);
         EXPECT_EQ(v.Index, 1u);
         EXPECT_EQ(v.Text, "RUN");
         EXPECT_EQ(v.Type, state);
       }},
      {"bits that name no value keep the named type", decl("sig", state), bits("00000110"),
       [&](const Value& v) {
         EXPECT_EQ(v.Kind, ValueKind::Bits);
         EXPECT_EQ(v.Text, "00000110");
         EXPECT_EQ(v.Type, state);
       }},
      {"a handle", decl("sig", cls), bits(std::string(31, '0') + "1"),
       [](const Value& v) {
         EXPECT_EQ(v.Kind, ValueKind::Bits);
         EXPECT_EQ(v.Text, std::string(31, '0') + "1");
       }},
      {"slots", decl("sig", reals), twoReals,
       [](const Value& v) {
         ASSERT_EQ(v.Kind, ValueKind::Array);
         ASSERT_EQ(v.Elems.size(), 2u);
         EXPECT_EQ(v.Elems[0].Real, 0.5) << "element 0 lies in the last slot";
         EXPECT_EQ(v.Elems[1].Real, 1.0);
       }},
      {"unpacked struct: fields in their order", decl("sig", us), structImage,
       [](const Value& v) {
         ASSERT_EQ(v.Kind, ValueKind::Record);
         ASSERT_EQ(v.Fields.size(), 2u);
         EXPECT_EQ(v.Fields[0].Name, "r");
         EXPECT_EQ(v.Fields[0].Value.Real, 0.5);
         EXPECT_EQ(v.Fields[1].Value.Text, "0000ZZ11");
       }},
  };
  // ASSERT inside the loop returns from the whole test, so one failing case skips the remaining
  // cases and the reset check below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // readBack has already required Text and String of Decode to agree, so check only needs to
    // inspect the value's members.
    const ReadBack r = readBack(tb, c.dc, c.image);
    ASSERT_TRUE(r.ok) << r.text;
    c.check(r.value);
  }

  // Decode starts from an empty value, whatever it is handed.
  Value v = leaf(ValueKind::Array);
  // A stale array with three elements: decoding an integer into it must leave Kind Int and Elems
  // empty.
  v.Elems.resize(3);
  // An Error tests true on failure, so ASSERT_FALSE requires the decode to succeed.
  ASSERT_FALSE(tb.decode(decl("sig", integer), le({1, 0, 0, 0}), &v));
  EXPECT_EQ(v.Kind, ValueKind::Int);
  EXPECT_TRUE(v.Elems.empty());
}

TEST(Value, LiteralText) {
  struct Case {
    const char* lit;
    const char* want;
  } cases[] = {{"'a'", "a"}, {"'''", "'"}, {"NUL", "NUL"}, {"FALSE", "FALSE"}, {"''", "''"}, {"'ab'", "'ab'"}};
  // Only a single character between quotes loses them, even an apostrophe ("'''" gives "'"). Bare
  // names, empty quotes and two-character quotes are returned unchanged.
  for (const Case& c : cases) EXPECT_EQ(literalText(c.lit), c.want) << c.lit;
}

TEST(Value, DecodeVHDL) {
  Table tb;
  // With trailer 4, le({2, 1, 0, 0}) reads index 2 + 1*256 = 258, past the 3 literals, and is
  // refused.
  const int64_t wide = tb.enumT("wide", {"a", "b", "c"}, kVHDL, 4);
  const int64_t chr = tb.enumT("character", {"'a'", "'''"});
  const int64_t integer = tb.integer("integer");
  const int64_t real = tb.real("real");
  const int64_t fs = tb.physical("time", {{"ps", 1000}, {"fs", 1}});
  // No unit of scale 1, so the value prints "?" as its unit, as in "10 ?".
  const int64_t noBase = tb.physical("length", {{"m", 1000}});
  const int64_t boolean = tb.enumT("boolean", {"false", "true"});
  // The one-byte boolean field makes a record that the cases read as eight bytes, so seven bytes
  // are refused.
  const int64_t only = tb.record("only", {field("e", boolean)});
  const int64_t ints = tb.array("ints", integer);
  // Both levels are unconstrained and take the declaration's ranges in order: the outer array
  // first, then the inner string.
  const int64_t strs = tb.array("strs", tb.array("string", chr));
  // Each ints field takes the next range: x gets 0 to 0 (one element), y gets 0 to 1 (two), making
  // 16 bytes in all.
  const int64_t two = tb.record("two", {field("x", ints), field("y", ints)});
  const int64_t withPtr = tb.record("holder", {field("p", tb.access("ptr", 8))});
  // Field a needs one range, but the declaration gives none, so the decoder reports "1 ranges, 0
  // left".
  const int64_t needy = tb.record("needy", {field("a", ints)});
  const int64_t intAlias = tb.alias("nat", integer);

  const uint64_t twoAndHalf = std::bit_cast<uint64_t>(2.5);
  std::vector<uint8_t> realBytes(8);
  std::memcpy(realBytes.data(), &twoAndHalf, 8);

  // Each case is read as the whole value of a declaration sig, and its root
  // node on its own, which reads no further than its size: want is the
  // node's text or its error, used its size in bytes (-1: an error is
  // wanted). An image longer than the value is refused by the declaration.
  struct Case {
    const char* what;
    int64_t type;
    std::vector<uint8_t> data;
    std::vector<Range> ranges;
    std::string want;  // the text, or the error
    int64_t used;      // -1: an error is wanted
  } cases[] = {
      {"enum of four bytes past its literals", wide, le({2, 1, 0, 0}), {}, "wide: literal index 258 of 3", -1},
      {"enum of four bytes", wide, le({2, 0, 0, 0, 9}), {}, "c", 4},
      {"integer", integer, le({0xFF, 0xFF, 0xFF, 0xFF}), {}, "-1", 4},
      {"real", real, realBytes, {}, "2.5", 8},
      {"physical", fs, le({10, 0, 0, 0, 0, 0, 0, 0}), {}, "10 fs", 8},
      {"physical without a unit of scale 1", noBase, le({10, 0, 0, 0, 0, 0, 0, 0}), {}, "10 ?", 8},
      {"physical negative", fs, le({0xF6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), {}, "-10 fs", 8},
      {"character apostrophe", chr, le({1}), {}, "'", 1},
      {"record of one enum", only, le({1, 0, 0, 0, 0, 0, 0, 0}), {}, "(e => true)", 8},
      {"record one byte short", only, le({1, 0, 0, 0, 0, 0, 0}), {}, "only: need 8 bytes, have 7", -1},
      {"integer short", integer, le({1, 2}), {}, "integer: need 4 bytes, have 2", -1},
      {"surplus bytes are not the node's concern", integer, le({7, 0, 0, 0, 1}), {}, "7", 4},
      {"array of zero elements still takes its element's ranges", strs, {}, {to(0, -1), to(1, 3), to(0, 0)}, "()", 0},
      {"null range far apart", ints, {}, {to(3, -100)}, "()", 0},
      {"strings", strs, le({0, 1, 1, 0}), {to(0, 1), to(1, 2)}, "(a', 'a)", 4},
      {"fields take consecutive ranges",
       two,
       le({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}),
       {to(0, 0), to(0, 1)},
       "(x => (1), y => (2, 3))",
       16},
      {"array short", ints, le({1, 0, 0, 0}), {to(0, 1)}, "ints: need 8 bytes, have 4", -1},
      {"field of an access type",
       withPtr,
       le({0, 0, 0, 0, 0, 0, 0, 0}),
       {},
       "holder.p: type \"ptr\" has kind access",
       -1},
      {"field short of ranges", needy, {}, {}, "needy.a: ints needs 1 ranges, 0 left", -1},
      {"alias", intAlias, le({0, 0, 0, 0}), {}, "type \"nat\" has kind alias", -1},
      {"type outside the table", 99, {}, {}, fmt::format("type index 99 of {}", tb.m.Types.size()), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The Decl views c.ranges, which lives for the whole iteration, longer than dc and the shape
    // made from it.
    const Decl dc = decl("sig", c.type, c.ranges);
    const ReadBack r = readBack(tb, dc, c.data);
    // Error cases check only the text; Decode prefixes it with the declaration's name and a colon.
    if (c.used < 0) {
      EXPECT_EQ(r.text, "sig: " + c.want);
      continue;
    }
    // The root node is read alone over the full image; its Size is the number of bytes it covers,
    // whatever surplus follows.
    const Shape sh = tb.shape(dc);
    TextBuf node;
    ASSERT_FALSE(sh.Text(sh.Root(), c.data, &node));
    EXPECT_EQ(std::string(node.view()), c.want);
    EXPECT_EQ(sh.Root().Size, c.used);
    // Only an exact-length image decodes as a whole. Otherwise, as with five bytes for an integer,
    // it fails with "decoded 4 of 5 bytes".
    if (c.used == static_cast<int64_t>(c.data.size())) {
      ASSERT_TRUE(r.ok) << r.text;
      EXPECT_EQ(r.text, c.want);
      EXPECT_EQ(r.value.Type, c.type);
    } else {
      EXPECT_EQ(r.text, fmt::format("sig: decoded {} of {} bytes", c.used, c.data.size()));
    }
  }

  // The element of an array of no elements took its bounds all the same:
  // the list's second range, leaving the third.
  const std::vector<Range> three = {to(0, -1), to(1, 3), to(0, 0)};
  // The outer range 0 to -1 gives zero strings, but the element still takes 1 to 3, leaving 0 to 0
  // unused.
  const Shape sh = tb.shape(decl("sig", strs, three));
  ASSERT_EQ(sh.Root().Count, 0);
  const ShapeNode& str = sh.Node(sh.Root().Elem);
  ASSERT_EQ(str.Dims.size(), 1u);
  // A pointer comparison: the node's Dims view the caller's vector, so three must outlive sh.
  EXPECT_EQ(str.Dims.data(), three.data() + 1);
  EXPECT_EQ(str.Count, 3);
}

TEST(Value, DecodeBoundsWhatTheImageCannotBack) {
  Table tb;
  const int64_t integer = tb.integer("integer");
  const int64_t empty = tb.array("empty", integer);
  // Both levels are unconstrained, so the declaration's first range counts the outer arrays and
  // its second the inner integers.
  const int64_t many = tb.array("many", empty);

  // A million null arrays: no bytes, and no million values either.
  const std::vector<Range> million = {to(1, 1 << 20), to(0, -1)};
  EXPECT_EQ(readBack(tb, decl("sig", many, million), {}).text, "sig: many: more than 65536 values of no size");
  // A count the bytes cannot hold is refused before any element is made.
  const std::vector<Range> most = {to(1, INT32_MAX)};
  std::vector<uint8_t> four(4);
  const ReadBack r = readBack(tb, decl("sig", tb.array("ints", integer), most), four);
  EXPECT_EQ(r.text, "sig: ints: need 8589934588 bytes, have 4");
  EXPECT_TRUE(r.value.Elems.empty());

  // A record that holds itself: the field's layout is refused, so the
  // decoder never descends. The field is sized by a walk of its own, which
  // meets the record once more before it gives up.
  Table self;
  // Field type index 0 is the record itself, the first type in self.
  const int64_t rec = self.record("r", {field("f", 0)});
  std::vector<uint8_t> img(64);
  EXPECT_EQ(readBack(self, decl("sig", rec), img).text, "sig: r.f: r.f: type \"r\" nests deeper than 1 levels");
}

TEST(Value, Decode) {
  Table tb;
  tb.m.Raw.Debug.Classes = {{4, 0, 0}};
  const int64_t integer = tb.integer("integer");
  const int64_t inner = tb.record("inner", {field("p", tb.access("ptr", 8))});
  const int64_t outer = tb.record("outer", {field("i", integer), field("in", inner)});
  const int64_t logic = tb.logic();
  // An unnamed 64-bit logic vector serves as tp's type.
  const int64_t anon = tb.vec("", logic, downto(63, 0));
  const int64_t v8 = tb.vec("v8", logic, downto(7, 0));
  const int64_t vreal = tb.real("vreal", kVerilog);

  // With these settings tp reads as a real from its first eight bytes rather than as 64 logic
  // bits: sixteen bytes give 0.5, and four are refused with "need 8".
  Decl tp = decl("tp", anon);
  tp.Kind = DeclKind(1);
  tp.Size = 64;
  tp.Class = 0;

  const uint64_t half = std::bit_cast<uint64_t>(0.5);
  // 0.5 in bytes 0 to 7, then eight 0xEE bytes. The case passes, so the rest of the image is
  // ignored.
  std::vector<uint8_t> sixteen(16, 0xEE);
  std::memcpy(sixteen.data(), &half, 8);
  // 0x81 is 10000001 in v8's low plane with no high-plane bits. The extra bytes are accepted,
  // unlike the surplus on VHDL integer n.
  std::vector<uint8_t> sixteenZeros(16, 0);
  sixteenZeros[0] = 0x81;

  struct Case {
    const char* what;
    Decl dc;
    std::vector<uint8_t> data;
    std::string want;
    bool ok;
  } cases[] = {
      {"time parameter of 16 bytes", tp, sixteen, "0.5", true},
      {"time parameter of 4 bytes", tp, le({0, 0, 0, 0}), "tp: need 8 bytes, have 4", false},
      {"VHDL surplus", decl("n", integer), le({1, 0, 0, 0, 0, 0, 0, 0}), "n: decoded 4 of 8 bytes", false},
      {"VHDL exact", decl("n", integer), le({1, 0, 0, 0}), "1", true},
      {"VHDL error names the declaration, record and field", decl("s", outer), std::vector<uint8_t>(16),
       "s: outer.in: inner.p: type \"ptr\" has kind access", false},
      {"Verilog surplus is fine", decl("v", v8), sixteenZeros, "10000001", true},
      {"Verilog error", decl("r", vreal), le({0, 0}), "r: vreal: need 8 bytes, have 2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadBack r = readBack(tb, c.dc, c.data);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.text, c.want);
    if (r.ok) {
      // A decoded root's Type is the declaration's type index.
      EXPECT_EQ(r.value.Type, static_cast<int64_t>(c.dc.Type.Index));
    }
  }

  // Decode's error wraps the decoder's: the declaration's name in front, and
  // behind it the record's and the field's, down to the innermost message.
  const ReadBack r = readBack(tb, decl("s", outer), std::vector<uint8_t>(16));
  ASSERT_NE(r.err.cause(), nullptr);
  EXPECT_EQ(r.err.cause()->message(), "outer.in: inner.p: type \"ptr\" has kind access");
  EXPECT_EQ(r.err.root().message(), "type \"ptr\" has kind access");
}

}  // namespace
}  // namespace wdb
