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

TEST(Verilog, UnpackBits) {
  std::vector<uint8_t> got;
  ASSERT_FALSE(unpackBits(pairs({{5, 6}}), 4, &got));
  EXPECT_EQ(got, (std::vector<uint8_t>{0, 3, 2, 1}));

  // Bit 32 lives in bit 0 of the second pair.
  std::vector<uint8_t> b33 = pairs({{0, 0}, {1, 1}});
  ASSERT_FALSE(unpackBits(b33, 33, &got));
  ASSERT_EQ(got.size(), 33u);
  EXPECT_EQ(got[0], 3);
  EXPECT_EQ(std::count(got.begin(), got.end(), 0), 32);

  b33.pop_back();
  EXPECT_EQ(unpackBits(b33, 33, &got).message(), "33 bits need 16 bytes, have 15");
  ASSERT_FALSE(unpackBits({}, 0, &got));
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(unpackBits({}, -1, &got));
}

TEST(Verilog, BitsUintAndIntegral) {
  struct Case {
    std::string codes;
    bool ok;
    uint64_t want;
  } cases[] = {{"", true, 0},           {"101", true, 5},  {"1Z", false, 0},
               {repeat("1", 64), true, UINT64_MAX}, {repeat("0", 65), false, 0}};
  for (const Case& c : cases) {
    uint64_t v = 7;
    EXPECT_EQ(bitsUint(codes(c.codes), &v), c.ok) << c.codes;
    EXPECT_EQ(v, c.want) << c.codes;
  }

  Type t;
  t.Origin = 13;
  struct Named {
    const char* name;
    std::string codes;
    const char* want;  // nullptr: no decimal
  } named[] = {
      {"integer", "1", "-1"},
      {"shortint", "0111111111111111", "32767"},
      {"shortint", "1000000000000000", "-32768"},
      {"int", repeat("1", 32), "-1"},
      {"longint", "1" + repeat("0", 63), "-9223372036854775808"},
      {"time", "1" + repeat("0", 63), "9223372036854775808"},
      {"logic", "1", nullptr},
      {"int", "X", nullptr},
  };
  for (const Named& c : named) {
    t.Name = c.name;
    std::string got;
    const bool ok = integral(t, codes(c.codes), &got);
    EXPECT_EQ(ok, c.want != nullptr) << c.name << " " << c.codes;
    if (ok && c.want) {
      EXPECT_EQ(got, c.want) << c.name << " " << c.codes;
    }
  }
}

TEST(Verilog, DecodeBits) {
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
  const int64_t cls = tb.simple(Kind::Class, "c", kVerilog);
  const int64_t real = tb.real("vreal", kVerilog);
  const int64_t open = tb.array("open", logic, 1, {Range{0, 0, -2}}, kVerilog);
  const int64_t al = tb.alias("al", open, {downto(3, 0)}, kVerilog);
  const int64_t eps = tb.record("eps", {}, kVerilog, 3);
  const int64_t empties = tb.vec("empties", eps, to(1, 1 << 20));

  struct Case {
    const char* what;
    int64_t type;
    std::string codes;
    std::string want;  // text, or the error
    bool ok;
    std::vector<Range> ranges = {};
    size_t left = 0;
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
      {"packed struct with a bit left over", ps, "101110001", "ps: fields take 8 of 9 bits", false},
      {"packed struct short", ps, "1011100", "ps.b: needs bits 3 to 8 of 7", false},
      {"packed union", pu, "10100110", "(a => 10100110, b => 0110)", true},
      {"packed union short", pu, "101", "pu.a: needs 8 of 3 bits", false},
      {"two-state bit given Z", bit, "Z", "bit: literal index 2 of 2", false},
      {"enum given two bits", logic, "10", "logic: 2 bits for one literal", false},
      {"class handle", cls, repeat("01ZX", 8), repeat("01ZX", 8), true},
      {"vector of the wrong width", v4, "10101", "v4: 5 bits for 4 elements of 1", false},
      {"real inside packed bits", real, repeat("0", 32), "type \"vreal\" has kind real", false},
      {"unpacked struct inside packed bits", us, repeat("0", 8),
       "us: an unpacked struct inside a packed value has not been observed", false},
      {"bounds from the list", open, "01", "01", true, {downto(1, 0), to(0, 0)}, 1},
      {"bounds from an alias leave the list", al, "0XZ1", "0XZ1", true, {downto(1, 0)}, 1},
      {"a million values of no size", empties, "", "empties: more than 65536 values of no size", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RangeList rs = RangeList::of(c.ranges);
    Value v;
    Error e = decodeBits(tb.f, c.type, codes(c.codes), &rs, &v);
    if (!c.ok) {
      EXPECT_EQ(e.message(), c.want);
      continue;
    }
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(tb.f.String(v), c.want);
    EXPECT_EQ(v.Type, c.type);
    EXPECT_EQ(rs.size(), c.left);
  }

  // The first field of a packed struct holds the most significant bits and a
  // union member the least.
  Value v;
  RangeList rs;
  ASSERT_FALSE(decodeBits(tb.f, ps, codes("10111000"), &rs, &v));
  ASSERT_EQ(v.Fields[0].Elems.size(), 3u);
  ASSERT_FALSE(decodeBits(tb.f, pu, codes("10100110"), &rs, &v));
  EXPECT_EQ(v.Fields[1].Elems.size(), 4u);

  // A named-value type whose base is itself.
  Table self;
  const int64_t sv = self.values("v", 0, {});
  EXPECT_EQ(decodeBits(self.f, sv, codes("1"), &rs, &v).message(), "v: type \"v\" nests deeper than 1 levels");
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
    size_t left = 0;
  } cases[] = {
      {"real", real, reals({-0.25}), "-0.25", true},
      {"real of 7 bytes", real, std::vector<uint8_t>(7), "vreal: need 8 bytes, have 7", false},
      {"packed word pair", v4, pairs({{5, 6}}), "0XZ1", true},
      {"33 bits", v33, pairs({{1, 0}, {1, 0}}), "1" + repeat("0", 31) + "1", true},
      {"33 bits one byte short", v33, std::vector<uint8_t>(15), "v33: 33 bits need 16 bytes, have 15", false},
      {"unpacked reals, last element first", ra, reals({1, 2, 3}), "(3, 2, 1)", true},
      {"unpacked reals of 25 bytes", ra, ra25, "ra: 25 bytes for 3 slots of 8", false},
      {"unpacked reals, bounds from the list", raOpen, reals({1, 2}), "(2, 1)", true, {to(0, 1)}, 0},
      {"count the bytes cannot hold", raOpen, reals({1}), "ra_open: 8 bytes for 2147483647 slots of 8", false,
       {to(1, INT32_MAX)}},
      {"unpacked struct, last field first", us, usImg, "(a => 11111111, b => " + repeat("0", 39) + "1)", true},
      {"unpacked struct short", us, std::vector<uint8_t>(20), "us.a: need 24 bytes, have 20", false},
      {"unpacked arrays of unpacked reals are packed", nested, std::vector<uint8_t>(48),
       "type \"vreal\" has kind real", false},
      {"alias with ranges of its own", al, pairs({{5, 6}}), "0XZ1", true, {downto(7, 0)}, 1},
      {"huge vector, few bytes", wide, std::vector<uint8_t>(8), "wide: 1073741824 bits need 268435456 bytes, have 8",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RangeList rs = RangeList::of(c.ranges);
    Value v;
    Error e = decodeVerilog(tb.f, c.type, c.data, &rs, &v);
    if (!c.ok) {
      EXPECT_EQ(e.message(), c.want);
      continue;
    }
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(tb.f.String(v), c.want);
    EXPECT_EQ(v.Type, c.type) << "an alias stays the value's type";
    EXPECT_EQ(rs.size(), c.left);
  }
}

}  // namespace
}  // namespace wdb
