#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "typetable.h"

namespace wdb {
namespace {

using namespace tables;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// join is its parts run together; built by appending, which GCC 12 does not
// mistake for an overlapping copy as it does "1" + std::string&&.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

// Word pairs (A, B) as stored, one per group of 32 bits.
std::vector<uint8_t> pairs(std::initializer_list<std::pair<uint32_t, uint32_t>> ws) {
  std::vector<uint8_t> out;
  for (auto [a, b] : ws) {
    for (uint32_t w : {a, b}) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
  }
  return out;
}

std::vector<uint8_t> reals(std::initializer_list<double> vs) {
  std::vector<uint8_t> out;
  for (double v : vs) {
    const uint64_t u = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  return out;
}

// The letters of n bits of a run, worked out bit by bit from the words: the
// reference for the table that reads a byte of each word at a time.
std::string slowLetters(const std::vector<uint8_t>& w, size_t n) {
  std::string out;
  for (size_t i = n; i-- > 0;) {
    auto word = [&](size_t at) {
      return uint32_t(w[at]) | uint32_t(w[at + 1]) << 8 | uint32_t(w[at + 2]) << 16 | uint32_t(w[at + 3]) << 24;
    };
    const uint32_t a = word(8 * (i / 32)), b = word(8 * (i / 32) + 4);
    out += "01ZX"[(b >> (i % 32) & 1) << 1 | (a >> (i % 32) & 1)];
  }
  return out;
}

// How four-state bits are read from their word pairs: a vector of the
// four-state scalar shows each bit as the letter of its code, most
// significant first, whatever the width and wherever a byte starts.
TEST(Verilog, WordPairs) {
  Table tb;
  const int64_t logic = tb.logic();
  const int64_t v4 = tb.vec("v4", logic, downto(3, 0));
  const int64_t v33 = tb.vec("v33", logic, downto(32, 0));
  const int64_t v0 = tb.vec("v0", logic, downto(0, 1));

  // The word pair A = 5, B = 6 over 4 bits: codes 0 3 2 1.
  EXPECT_EQ(readBack(tb, decl("sig", v4), pairs({{5, 6}})).text, "0XZ1");
  // Bit 32 lives in bit 0 of the second pair.
  std::vector<uint8_t> b33 = pairs({{0, 0}, {1, 1}});
  EXPECT_EQ(readBack(tb, decl("sig", v33), b33).text, join({"X", repeat("0", 32)}));
  b33.pop_back();
  EXPECT_EQ(readBack(tb, decl("sig", v33), b33).text, "sig: v33: 33 bits need 16 bytes, have 15");
  // No bits: nothing to read, nothing to show.
  EXPECT_EQ(readBack(tb, decl("sig", v0), {}).text, "");

  // Every width up to three word pairs, over words that mix all four codes
  // and bytes of only 0 and 1, against the bit-by-bit reading.
  const std::vector<uint8_t> words = pairs({{0x9A5C33F0, 0x00FF0F00}, {0x12345678, 0}, {0xFFFFFFFF, 0x80000001}});
  for (int32_t n = 1; n <= 96; ++n) {
    SCOPED_TRACE(n);
    const int64_t v = tb.vec(fmt::format("v{}", n), logic, downto(n - 1, 0));
    std::vector<uint8_t> img(words.begin(), words.begin() + 8 * ((n + 31) / 32));
    EXPECT_EQ(readBack(tb, decl("sig", v), img).text, slowLetters(img, static_cast<size_t>(n)));
  }
}

// The integral types read as numbers when every bit is 0 or 1: signed by the
// width of the bits at hand, time unsigned; any Z or X, or more than 64 bits,
// shows the bits themselves.
TEST(Verilog, Numbers) {
  Table tb;
  const int64_t logic = tb.logic();
  struct Case {
    const char* name;
    std::string bits;
    std::string want;
  } cases[] = {
      {"integer", "1", "-1"},
      {"shortint", "0111111111111111", "32767"},
      {"shortint", "1000000000000000", "-32768"},
      {"int", repeat("1", 32), "-1"},
      {"longint", join({"1", repeat("0", 63)}), "-9223372036854775808"},
      {"time", join({"1", repeat("0", 63)}), "9223372036854775808"},
      {"logic", "1", "1"},
      {"int", "X", "X"},
      // The reading of bits as a number.
      {"time", "", "0"},
      {"time", "101", "5"},
      {"time", "1Z", "1Z"},
      {"time", repeat("1", 64), "18446744073709551615"},
      {"time", repeat("0", 65), repeat("0", 65)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.name, c.bits));
    const int32_t n = static_cast<int32_t>(c.bits.size());
    const int64_t t = tb.vec(c.name, logic, downto(n - 1, 0), 13);
    EXPECT_EQ(readBack(tb, decl("sig", t), bits(c.bits)).text, c.want);
  }
}

TEST(Verilog, PackedBits) {
  Table tb;
  const int64_t logic = tb.logic();
  const int64_t bit = tb.enumT("bit", {"'0'", "'1'"}, kVerilog);
  const int64_t v2 = tb.vec("v2", logic, downto(1, 0));
  const int64_t v3 = tb.vec("v3", logic, downto(2, 0));
  const int64_t v4 = tb.vec("v4", logic, downto(3, 0));
  const int64_t v5 = tb.vec("v5", logic, downto(4, 0));
  const int64_t v8 = tb.vec("v8", logic, downto(7, 0));
  const int64_t i32 = tb.vec("int", logic, downto(31, 0));
  const int64_t i32v = tb.vec("int", logic, downto(31, 0), 1);
  const int64_t byte = tb.vec("byte", logic, downto(7, 0));
  const int64_t time = tb.vec("time", logic, downto(63, 0));
  const int64_t longint = tb.vec("longint", logic, downto(63, 0));
  const int64_t state = tb.values("state", v2, {{"A", 1}, {"B", 2}});
  const int64_t ps = tb.record("ps", {field("a", v3), field("b", v5)}, kVerilog, 3);
  const int64_t pu = tb.record("pu", {field("a", v8), field("b", v4)}, kVerilog, 6);
  const int64_t us = tb.record("us", {field("a", v8)}, kVerilog, 2);
  const int64_t usv = tb.vec("usv", us, downto(0, 0));
  const int64_t cls = tb.simple(Kind::Class, "c", kVerilog);
  const int64_t real = tb.real("vreal", kVerilog);
  const int64_t withReal = tb.record("pr", {field("r", real)}, kVerilog, 3);
  const int64_t open = tb.array("open", logic, 1, {Range{0, 0, -2}}, kVerilog);
  const int64_t al = tb.alias("al", open, {downto(3, 0)}, kVerilog);
  const int64_t eps = tb.record("eps", {}, kVerilog, 3);
  const int64_t empties = tb.vec("empties", eps, to(1, 1 << 20));
  const int64_t bits2 = tb.vec("bits2", bit, downto(1, 0));

  // Each case is read as a declaration sig whose image holds the bits. The
  // width is always the type's: bits beyond it are not read.
  struct Case {
    const char* what;
    int64_t type;
    std::string bits;
    std::string want;  // text, or the error
    bool ok;
    std::vector<Range> ranges = {};
  } cases[] = {
      {"int of all ones", i32, repeat("1", 32), "-1", true},
      {"int with an X shows its bits", i32, repeat("1", 31) + "X", repeat("1", 31) + "X", true},
      {"byte", byte, "10000000", "-128", true},
      {"time", time, repeat("1", 64), "18446744073709551615", true},
      {"longint", longint, repeat("1", 64), "-1", true},
      {"int of origin 1 has no decimal", i32v, repeat("1", 32), repeat("1", 32), true},
      {"named value", state, "10", "B", true},
      {"no name for the number", state, "11", "11", true},
      {"no number", state, "1X", "1X", true},
      {"packed struct", ps, "10111000", "(a => 101, b => 11000)", true},
      {"packed struct with a bit left over: the struct reads its own 8", ps, "101110001", "(a => 011, b => 10001)",
       true},
      {"packed struct short: the struct reads its own 8", ps, "1011100", "(a => 010, b => 11100)", true},
      {"packed union", pu, "10100110", "(a => 10100110, b => 0110)", true},
      {"packed union short: the union reads its own 8", pu, "101", "(a => 00000101, b => 0101)", true},
      {"two-state bit given Z", bit, "Z", "sig: bit: literal index 2 of 2", false},
      {"two-state bits given X, the first bad code named", bits2, "1X", "sig: bit: literal index 3 of 2", false},
      {"enum given two bits reads one", logic, "10", "0", true},
      {"class handle", cls, repeat("01ZX", 8), repeat("01ZX", 8), true},
      {"vector given five bits reads its four", v4, "10101", "0101", true},
      {"real inside packed bits", withReal, repeat("0", 32), "sig: pr.r: type \"vreal\" has kind real", false},
      {"unpacked struct inside packed bits", usv, repeat("0", 8),
       "sig: us: an unpacked struct inside a packed value has not been observed", false},
      {"bounds from the list", open, "01", "01", true, {downto(1, 0), to(0, 0)}},
      {"bounds from an alias leave the list", al, "0XZ1", "0XZ1", true, {downto(1, 0)}},
      {"a million values of no size", empties, "", "sig: empties: more than 65536 values of no size", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadBack r = readBack(tb, decl("sig", c.type, c.ranges), bits(c.bits));
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.text, c.want);
    if (r.ok) {
      EXPECT_EQ(r.value.Type, c.type);
    }
  }

  // Bounds from the list take its first range; an alias's own replace it.
  const std::vector<Range> list = {downto(1, 0), to(0, 0)};
  const Shape fromList = tb.shape(decl("sig", open, list));
  const ShapeNode& vec = fromList.Node(fromList.Root().Elem);
  ASSERT_EQ(vec.Dims.size(), 1u);
  EXPECT_EQ(vec.Dims.data(), list.data());
  const File& af = tb.file(decl("sig", al, list));
  const Shape fromAlias = af.ShapeOf(Table::last(af));
  EXPECT_EQ(fromAlias.Node(fromAlias.Root().Elem).Dims.data(), af.Types()[al].As<AliasType>().Ranges.data());

  // The first field of a packed struct holds the most significant bits and a
  // union member the least.
  ReadBack r = readBack(tb, decl("sig", ps), bits("10111000"));
  ASSERT_EQ(r.value.Fields.size(), 2u);
  EXPECT_EQ(r.value.Fields[0].Value.Kind, ValueKind::Bits);
  EXPECT_EQ(r.value.Fields[0].Value.Text, "101");
  r = readBack(tb, decl("sig", pu), bits("10100110"));
  ASSERT_EQ(r.value.Fields.size(), 2u);
  EXPECT_EQ(r.value.Fields[1].Name, "b");
  EXPECT_EQ(r.value.Fields[1].Value.Text, "0110");

  // A named-value type whose base is itself: refused when its width is
  // asked, before any bit is read.
  Table self;
  const int64_t sv = self.values("v", 0, {});
  EXPECT_EQ(readBack(self, decl("sig", sv), bits("1")).text, "sig: type \"v\" nests deeper than 1 levels");
}

TEST(Verilog, DecodeVerilog) {
  Table tb;
  const int64_t logic = tb.logic();
  const int64_t v4 = tb.vec("v4", logic, downto(3, 0));
  const int64_t v8 = tb.vec("v8", logic, downto(7, 0));
  const int64_t v33 = tb.vec("v33", logic, downto(32, 0));
  const int64_t v40 = tb.vec("v40", logic, downto(39, 0));
  const int64_t real = tb.real("vreal", kVerilog);
  const int64_t ra = tb.array("ra", real, 1, {to(0, 2)}, kVerilog, 2);
  const int64_t raOpen = tb.array("ra_open", real, 1, {Range{0, 0, -2}}, kVerilog, 2);
  const int64_t nested = tb.array("nested", ra, 1, {to(0, 1)}, kVerilog, 2);
  const int64_t us = tb.record("us", {field("a", v8), field("b", v40)}, kVerilog, 2);
  const int64_t open = tb.array("open", logic, 1, {Range{0, 0, -2}}, kVerilog);
  const int64_t al = tb.alias("al", open, {downto(3, 0)}, kVerilog);
  const int64_t wide = tb.vec("wide", logic, downto((1 << 30) - 1, 0));

  std::vector<uint8_t> usImg(24, 0);
  usImg[0] = 1;      // b, the last field, is stored first
  usImg[16] = 0xFF;  // a
  std::vector<uint8_t> ra25 = reals({1, 2, 3});
  ra25.push_back(0);

  struct Case {
    const char* what;
    int64_t type;
    std::vector<uint8_t> data;
    std::string want;
    bool ok;
    std::vector<Range> ranges = {};
  } cases[] = {
      {"real", real, reals({-0.25}), "-0.25", true},
      {"real of 7 bytes", real, std::vector<uint8_t>(7), "vreal: need 8 bytes, have 7", false},
      {"packed word pair", v4, pairs({{5, 6}}), "0XZ1", true},
      {"33 bits", v33, pairs({{1, 0}, {1, 0}}), join({"1", repeat("0", 31), "1"}), true},
      {"33 bits one byte short", v33, std::vector<uint8_t>(15), "v33: 33 bits need 16 bytes, have 15", false},
      {"unpacked reals, last element first", ra, reals({1, 2, 3}), "(3, 2, 1)", true},
      {"unpacked reals of 25 bytes", ra, ra25, "ra: 25 bytes for 3 slots of 8", false},
      {"unpacked reals, bounds from the list", raOpen, reals({1, 2}), "(2, 1)", true, {to(0, 1)}},
      {"count the bytes cannot hold", raOpen, reals({1}), "ra_open: 8 bytes for 2147483647 slots of 8", false,
       {to(1, INT32_MAX)}},
      {"unpacked struct, last field first", us, usImg, join({"(a => 11111111, b => ", repeat("0", 39), "1)"}), true},
      {"unpacked struct short", us, std::vector<uint8_t>(20), "us.a: need 24 bytes, have 20", false},
      {"unpacked arrays of unpacked reals are packed", nested, std::vector<uint8_t>(48),
       "type \"vreal\" has kind real", false},
      {"alias with ranges of its own", al, pairs({{5, 6}}), "0XZ1", true, {downto(7, 0)}},
      {"huge vector, few bytes", wide, std::vector<uint8_t>(8), "wide: 1073741824 bits need 268435456 bytes, have 8",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadBack r = readBack(tb, decl("sig", c.type, c.ranges), c.data);
    if (!c.ok) {
      EXPECT_EQ(r.text, "sig: " + c.want);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, c.want);
    EXPECT_EQ(r.value.Type, c.type) << "an alias stays the value's type";
  }

  // The element of the unpacked reals takes its bounds from the list, and the
  // alias brings its own, leaving the declaration's.
  const std::vector<Range> two = {to(0, 1)}, eight = {downto(7, 0)};
  EXPECT_EQ(tb.shape(decl("sig", raOpen, two)).Root().Dims.data(), two.data());
  const File& f = tb.file(decl("sig", al, eight));
  const Shape sh = f.ShapeOf(Table::last(f));
  EXPECT_EQ(sh.Node(sh.Root().Elem).Dims.data(), f.Types()[al].As<AliasType>().Ranges.data());
}

}  // namespace
}  // namespace wdb
