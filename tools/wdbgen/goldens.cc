// The designs of the writer-made golden databases: one database per family
// of value shapes, each object changing a few times, and a few databases
// whose values section stops at a change that cannot be decoded.
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "wdbgen/designs.h"
#include "wdbgen/words.h"

namespace {

using wdbgen::Bytes;
using wdbgen::words::le;
using wdbgen::words::i32;
using wdbgen::words::f64;
using wdbgen::words::cat;
using wdbgen::words::pair;
using wdbgen::Field;
using wdbgen::Range;

// Design builds the hierarchy of a one-scope testbench: declarations and
// objects are added together, each object on a handle of its own.
struct Design {
  wdbgen::Plan s;
  uint64_t next = 0;

  explicit Design(int32_t precision, std::string scope) {
    s.precision = precision;
    s.files = {{"/src/tb", "tb"}};
    s.units = {{"", "", 19}, {scope, "", 9, 0, 0, 0, 1, 0, 1}};
    s.scopes = {{"", 0, 1, 1, 0, 0, 0, 0}, {scope, 0, 0, 0, 0, 0, 1, 1}};
  }

  // add declares name of type t (with ranges) and places one object of
  // bytes bytes; the return value is the object's number for writes.
  size_t add(std::string name, uint32_t t, std::vector<Range> ranges, uint64_t bytes, int32_t cls = 0,
             uint32_t kind = 14, int32_t size = -1) {
    const int32_t line = static_cast<int32_t>(s.decls.size() + 1);
    s.decls.push_back({std::move(name), cls, 0, line, size, int32_t(t), std::move(ranges), kind, 5});
    s.objects.push_back({next, 1, 0, 0, int64_t(s.decls.size() - 1), 0});
    next = (next + bytes + 7) / 8 * 8;
    s.units[1].numDecls = int32_t(s.decls.size());
    return s.objects.size() - 1;
  }

  void write(uint64_t t, size_t o, Bytes b) { s.writes.push_back({t, o, std::move(b), std::nullopt}); }

  wdbgen::Plan done() {
    s.logged = {{0, s.objects.size() - 1}};
    s.endTime = 1000;
    return s;
  }
};

// VHDL storage: character and named enumerations of both widths, integers,
// reals with the texts that need care, physical values with and without a
// unit of scale 1, strings, vectors in both directions, two-dimensional
// arrays, arrays of arrays and of records, records with constrained fields
// that draw from the declaration's ranges, and nested records.
wdbgen::Plan vhdlShapes() {
  enum : uint32_t {
    kStdLogic, kSlv, kBoolean, kChar, kString, kInteger, kReal, kTime, kDist, kWide,
    kMatrix, kWords, kPair, kPairs, kBus, kNested, kTwo,
  };
  Design d(-12, "tb");
  d.s.types = {
      wdbgen::Enum("std_logic", {"'U'", "'X'", "'0'", "'1'", "'Z'", "'W'", "'L'", "'H'", "'-'"}),
      wdbgen::Array("std_logic_vector", kStdLogic, {{0, 0, -2}}),
      wdbgen::Enum("boolean", {"FALSE", "TRUE"}),
      wdbgen::Enum("character", {"NUL", "SOH", "' '", "'a'", "'b'", "'''", "'\"'", "'\\'"}),
      wdbgen::Array("string", kChar, {{0, 0, -2}}),
      wdbgen::Integer("integer", INT32_MIN, INT32_MAX),
      wdbgen::Real("real"),
      wdbgen::Physical("time", {{"fs", 1}, {"ps", 1000}, {"ns", 1000000}}),
      wdbgen::Physical("dist", {{"mm", 10}, {"cm", 100}}),
      wdbgen::Enum("wide_t", {"A", "B", "C"}),
      wdbgen::Array("matrix_t", kInteger, {{0, 0, -2}, {0, 0, -2}}),
      wdbgen::Array("words_t", kSlv, {{0, 0, -2}}),
      wdbgen::Record("pair_t", {{"a", kInteger, {}}, {"b", kBoolean, {}}}),
      wdbgen::Array("pairs_t", kPair, {{0, 0, -2}}),
      wdbgen::Record("bus_t", {{"data", kSlv, {{7, 0, -1}}}, {"valid", kStdLogic, {}}, {"tag", kString, {{1, 3, 1}}}}),
      wdbgen::Record("nested_t", {{"p", kPair, {}}, {"t", kTime, {}}, {"r", kReal, {}}}),
      wdbgen::Record("two_t", {{"x", kSlv, {}}, {"y", kSlv, {}}}),
  };
  d.s.types[kWide].trailer = 4;

  const size_t clk = d.add("clk", kStdLogic, {}, 1);
  const size_t down = d.add("down", kSlv, {{7, 0, -1}}, 8);
  const size_t up = d.add("up", kSlv, {{0, 3, 1}}, 4);
  const size_t flag = d.add("flag", kBoolean, {}, 1);
  const size_t ch = d.add("ch", kChar, {}, 1);
  const size_t msg = d.add("msg", kString, {{1, 6, 1}}, 6);
  const size_t n = d.add("n", kInteger, {}, 4);
  const size_t r = d.add("r", kReal, {}, 8);
  const size_t t = d.add("t", kTime, {}, 8);
  const size_t dist = d.add("dist", kDist, {}, 8);
  const size_t wide = d.add("wide", kWide, {}, 4);
  const size_t m = d.add("m", kMatrix, {{0, 1, 1}, {2, 0, -1}}, 24);
  const size_t words = d.add("words", kWords, {{0, 2, 1}, {3, 0, -1}}, 12);
  const size_t pairs = d.add("pairs", kPairs, {{1, 0, -1}}, 16);
  const size_t bus = d.add("bus", kBus, {}, 16);
  const size_t nested = d.add("nested", kNested, {}, 24);
  const size_t two = d.add("two", kTwo, {{3, 0, -1}, {0, 1, 1}}, 8);

  d.write(0, clk, {0});
  d.write(5, clk, {2});
  d.write(10, clk, {3});
  d.write(15, clk, {8});
  d.write(0, down, Bytes(8, 0));
  d.write(7, down, {3, 2, 1, 4, 5, 6, 7, 8});
  d.write(0, up, {2, 3, 3, 2});
  d.write(0, flag, {0});
  d.write(3, flag, {1});
  for (uint8_t c = 0; c < 8; ++c) d.write(c, ch, {c});
  d.write(0, msg, {3, 4, 2, 5, 6, 7});
  d.write(9, msg, {0, 1, 3, 3, 3, 3});
  d.write(0, n, i32(0));
  d.write(1, n, i32(-1));
  d.write(2, n, i32(INT32_MIN));
  d.write(3, n, i32(INT32_MAX));
  const double reals[] = {0.0, -0.0, 1e6, 123456.0, 1.5e-5, 0.0001, 0.1, 2.5, 1e21, 5e-324,
                          std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), -1234.5678};
  uint64_t at = 0;
  for (double v : reals) d.write(at++, r, f64(v));
  d.write(0, t, le(10, 8));
  d.write(4, t, le(uint64_t(-1000), 8));
  d.write(0, dist, le(25, 8));
  d.write(0, wide, le(2, 4));
  d.write(6, wide, le(0, 4));
  d.write(0, m, cat({i32(1), i32(2), i32(3), i32(4), i32(5), i32(6)}));
  d.write(0, words, Bytes(12, 2));
  d.write(8, words, {3, 2, 3, 2, 0, 1, 4, 5, 8, 7, 6, 3});
  d.write(0, pairs, cat({i32(7), {1, 0, 0, 0}, i32(-7), {0, 0, 0, 0}}));
  d.write(0, bus, cat({Bytes{3, 2, 3, 2, 3, 2, 3, 2}, {3}, {3, 4, 5}, Bytes(4, 0)}));
  d.write(0, nested, cat({i32(42), {1, 0, 0, 0}, le(3000, 8), f64(0.25)}));
  d.write(0, two, {2, 3, 2, 3, 4, 5, 0, 0});
  return d.done();
}

// Verilog storage: four-state and two-state vectors of every width class
// (one bit, 33 bits, beyond 64 bits), the integral types with their
// decimals, packed structs, unions and multi-dimensional packed arrays,
// unpacked arrays of packed elements, of reals and of unpacked structs,
// named values that match and that do not, handles, aliases that carry
// their own ranges, a time parameter and a bit field.
wdbgen::Plan verilogValues() {
  enum : uint32_t {
    kLogic, kVec, kBit, kBitVec, kByte, kShort, kInt, kLong, kInteger, kTime, kReal, kPs, kPu, kVecArr,
    kUnpacked, kReals, kUs, kUsArr, kColor, kState, kStr, kClass, kDyn, kQueue, kAssoc, kNibble, kNib2, kAnon,
  };
  Design d(-9, "top");
  d.s.types = {
      wdbgen::Enum("logic", {"'0'", "'1'", "'Z'", "'X'"}, 5),
      wdbgen::Array("", kLogic, {{0, 0, -2}}, 1, 3),
      wdbgen::Enum("bit", {"'0'", "'1'"}, 5),
      wdbgen::Array("", kBit, {{0, 0, -2}}, 1, 3),
      wdbgen::Array("byte", kBit, {{7, 0, -1}}, 5, 3),
      wdbgen::Array("shortint", kBit, {{15, 0, -1}}, 5, 3),
      wdbgen::Array("int", kBit, {{31, 0, -1}}, 5, 3),
      wdbgen::Array("longint", kBit, {{63, 0, -1}}, 5, 3),
      wdbgen::Array("integer", kLogic, {{31, 0, -1}}, 5, 3),
      wdbgen::Array("time", kLogic, {{63, 0, -1}}, 5, 3),
      wdbgen::Real("real", 1),
      wdbgen::Record("ps_t", {{"hi", kVec, {{3, 0, -1}}}, {"mid", kLogic, {}}, {"lo", kBitVec, {{2, 0, -1}}}}, 1, 3),
      wdbgen::Record("pu_t", {{"w", kVec, {{15, 0, -1}}}, {"b", kByte, {}}}, 1, 6),
      wdbgen::Array("", kVec, {{0, 0, -2}}, 1, 3),
      wdbgen::Array("", kVec, {{0, 0, -2}}, 1, 2),
      wdbgen::Array("", kReal, {{0, 2, 1}}, 1, 2),
      wdbgen::Record("us_t", {{"a", kVec, {{7, 0, -1}}}, {"r", kReal, {}}, {"b", kVec, {{39, 0, -1}}}}, 1, 2),
      wdbgen::Array("", kUs, {{0, 1, 1}}, 1, 2),
      wdbgen::Type{},
      wdbgen::Type{},
      wdbgen::String(),
      wdbgen::Type{},
      wdbgen::Type{},
      wdbgen::Type{},
      wdbgen::Type{},
      wdbgen::Alias("nibble", kVec, {{3, 0, -1}}, 1),
      wdbgen::Alias("nib2", kNibble, {}, 1),
      wdbgen::Array("", kLogic, {{63, 0, -1}}, 1, 3),
  };
  auto& color = d.s.types[kColor];
  color.kind = 4, color.name = "color_t", color.origin = 1, color.elem = kVec;
  color.values = {{"RED", 1}, {"GREEN", 2}, {"BLUE", 3}};
  color.ranges = {{1, 0, -1}};
  auto& state = d.s.types[kState];
  state.kind = 4, state.name = "state_t", state.origin = 1, state.elem = kBitVec;
  state.values = {{"IDLE", 0}, {"RUN", 5}};
  state.ranges = {{2, 0, -1}};
  auto& cls = d.s.types[kClass];
  cls.kind = 23, cls.name = "item", cls.origin = 1, cls.target = -1, cls.words = {3};
  cls.fields = {{"id", kInt, {}, 0}};
  auto& dyn = d.s.types[kDyn];
  dyn.kind = 19, dyn.name = "", dyn.origin = 1, dyn.elem = kInt, dyn.words = {4};
  auto& q = d.s.types[kQueue];
  q.kind = 20, q.name = "", q.origin = 1, q.elem = kByte, q.words = {1};
  auto& as = d.s.types[kAssoc];
  as.kind = 21, as.name = "", as.origin = 1, as.elem = kInt, as.words = {4}, as.index = kInt;
  d.s.classes = {{1, 0, 0}, {4, 0, 0}};

  const size_t l = d.add("l", kLogic, {}, 8, 0, 0);
  const size_t b = d.add("b", kBit, {}, 8, 0, 0);
  const size_t v8 = d.add("v8", kVec, {{7, 0, -1}}, 8, 0, 3);
  const size_t v33 = d.add("v33", kVec, {{32, 0, -1}}, 16, 0, 3);
  const size_t v70 = d.add("v70", kVec, {{0, 69, 1}}, 24, 0, 0);
  const size_t bv = d.add("bv", kBitVec, {{4, 1, -1}}, 8, 0, 0);
  const size_t by = d.add("by", kByte, {}, 8, 0, 0);
  const size_t sh = d.add("sh", kShort, {}, 8, 0, 0);
  const size_t in = d.add("in", kInt, {}, 8, 0, 0);
  const size_t lo = d.add("lo", kLong, {}, 16, 0, 0);
  const size_t ig = d.add("ig", kInteger, {}, 8, 0, 0);
  const size_t tm = d.add("tm", kTime, {}, 16, 0, 0);
  const size_t re = d.add("re", kReal, {}, 8, 0, 0);
  const size_t ps = d.add("ps", kPs, {}, 8, 0, 0);
  const size_t pu = d.add("pu", kPu, {}, 8, 0, 0);
  const size_t pa = d.add("pa", kVecArr, {{3, 0, -1}, {7, 0, -1}}, 8, 0, 0);
  const size_t ua = d.add("ua", kUnpacked, {{0, 2, 1}, {3, 0, -1}}, 8, 0, 0);
  const size_t rs = d.add("rs", kReals, {}, 24, 0, 0);
  const size_t us = d.add("us", kUs, {}, 32, 0, 0);
  const size_t usa = d.add("usa", kUsArr, {}, 64, 0, 0);
  const size_t co = d.add("co", kColor, {}, 8, 0, 0);
  const size_t st = d.add("st", kState, {}, 8, 0, 0);
  const size_t str = d.add("str", kStr, {}, 8, 0, 0);
  const size_t obj = d.add("obj", kClass, {}, 8, 0, 0);
  const size_t dy = d.add("dy", kDyn, {}, 8, 0, 0);
  const size_t qu = d.add("qu", kQueue, {}, 8, 0, 0);
  const size_t aa = d.add("aa", kAssoc, {}, 8, 0, 0);
  const size_t nb = d.add("nb", kNibble, {}, 8, 0, 0);
  const size_t n2 = d.add("n2", kNib2, {}, 8, 0, 0);
  const size_t tp = d.add("T", kAnon, {}, 8, 1, 1, 64);

  d.write(0, l, pair(0));
  d.write(1, l, pair(1));
  d.write(2, l, pair(0, 1));
  d.write(3, l, pair(1, 1));
  d.write(0, b, pair(1));
  d.write(0, v8, pair(0xa5));
  d.write(2, v8, pair(0x0f, 0xf0));
  d.write(0, v33, cat({pair(0xffffffff, 0), pair(1, 0)}));
  d.write(0, v70, cat({pair(0x01234567), pair(0x89abcdef), pair(0x2a, 0x01)}));
  d.write(0, bv, pair(0x9));
  d.write(0, by, pair(0x80));
  d.write(1, by, pair(0x7f));
  d.write(0, sh, pair(0xfffe));
  d.write(0, in, pair(0x80000000));
  d.write(1, in, pair(12345));
  d.write(0, lo, cat({pair(0xffffffff), pair(0xffffffff)}));
  d.write(1, lo, cat({pair(0), pair(0x80000000)}));
  d.write(0, ig, pair(0, 0xffffffff));
  d.write(1, ig, pair(0xfffffff6));
  d.write(2, ig, pair(0x3, 0x2));
  d.write(0, tm, cat({pair(0xffffffff), pair(0xffffffff)}));
  d.write(1, tm, cat({pair(100), pair(0)}));
  d.write(0, re, f64(3.25));
  d.write(1, re, f64(-1e-7));
  d.write(0, ps, pair(0xb5));
  d.write(1, ps, pair(0x3c, 0x10));
  d.write(0, pu, pair(0xbeef));
  d.write(0, pa, pair(0xdeadbeef));
  d.write(1, pa, pair(0x12345678, 0x000000f0));
  d.write(0, ua, pair(0xabc));
  d.write(0, rs, cat({f64(1.5), f64(-2.0), f64(1e-7)}));
  d.write(0, us, cat({pair(0x12345678), pair(0x9a), f64(0.5), pair(0x7e)}));
  d.write(0, usa, cat({pair(1), pair(2), f64(3), pair(4), pair(5), pair(6), f64(7), pair(8)}));
  d.write(0, co, pair(2));
  d.write(1, co, pair(0));
  d.write(2, co, pair(1, 2));
  d.write(0, st, pair(5));
  d.write(1, st, pair(6));
  d.write(0, str, pair(0x6e616d65));
  d.write(0, obj, pair(0, 0xffffffff));
  d.write(0, dy, pair(1));
  d.write(0, qu, pair(2, 1));
  d.write(0, aa, pair(3));
  d.write(0, nb, pair(0xa));
  d.write(0, n2, pair(0x5, 0x8));
  d.write(0, tp, f64(10.0));

  // A bit field of 20 bits at bit 20 of v70's first groups: its changes
  // are repacked from the writes of the whole vector.
  d.s.decls.push_back({"field", 0, 0, 99, -1, int32_t(kVec), {{19, 0, -1}}, 0, 5});
  d.s.objects.push_back({d.s.objects[v70].handle, 1, 20, 0, int64_t(d.s.decls.size() - 1), 0});
  d.s.units[1].numDecls = int32_t(d.s.decls.size());
  d.write(4, v70, cat({pair(0xfedcba98), pair(0x76543210), pair(0, 0)}));
  return d.done();
}

// Each of these stops the values section at a change that cannot be
// decoded, after a line that can.

// A record field whose enumeration position lies past its literals.
wdbgen::Plan vhdlBadLiteral() {
  enum : uint32_t { kState, kInteger, kRec };
  Design d(-12, "tb");
  d.s.types = {
      wdbgen::Enum("state_t", {"idle", "run", "stop", "wait"}),
      wdbgen::Integer("integer", INT32_MIN, INT32_MAX),
      wdbgen::Record("rec_t", {{"n", kInteger, {}}, {"s", kState, {}}}),
  };
  const size_t o = d.add("cfg", kRec, {}, 8);
  d.write(0, o, cat({i32(5), {1, 0, 0, 0}}));
  d.write(20, o, cat({i32(6), {7, 0, 0, 0}}));
  return d.done();
}

// A two-state bit inside a packed struct that holds a Z.
wdbgen::Plan verilogBadBit() {
  enum : uint32_t { kBit, kVec, kRec };
  Design d(-9, "top");
  d.s.types = {
      wdbgen::Enum("bit", {"'0'", "'1'"}, 5),
      wdbgen::Array("", kBit, {{0, 0, -2}}, 1, 3),
      wdbgen::Record("s_t", {{"v", kVec, {{2, 0, -1}}}, {"flag", kBit, {}}}, 1, 3),
  };
  const size_t o = d.add("s", kRec, {}, 8, 0, 0);
  d.write(0, o, pair(0x9));
  d.write(5, o, pair(0x0, 0x1));
  return d.done();
}

// A record with no fields takes no bytes, yet its image holds one.
wdbgen::Plan vhdlEmptyRecord() {
  Design d(-12, "tb");
  d.s.types = {wdbgen::Record("empty_t", {})};
  const size_t o = d.add("e", 0, {}, 1);
  d.write(0, o, {0});
  return d.done();
}

// An unpacked array of unpacked arrays of reals is no slotted shape: it is
// read as one run of bits, in which a real cannot stand.
wdbgen::Plan verilogNestedReals() {
  enum : uint32_t { kReal, kInner, kOuter, kLogic };
  Design d(-9, "top");
  d.s.types = {
      wdbgen::Real("real", 1),
      wdbgen::Array("", kReal, {{0, 1, 1}}, 1, 2),
      wdbgen::Array("", kInner, {{0, 1, 1}}, 1, 2),
      wdbgen::Enum("logic", {"'0'", "'1'", "'Z'", "'X'"}, 5),
  };
  const size_t ok = d.add("ok", kLogic, {}, 8, 0, 0);
  const size_t o = d.add("w", kOuter, {}, 32, 0, 0);
  d.write(0, ok, pair(1));
  d.write(0, o, Bytes(32, 0));
  return d.done();
}

}  // namespace

namespace wdbgen::designs {

Plan VhdlShapes() { return vhdlShapes(); }
Plan VerilogValues() { return verilogValues(); }
Plan VhdlBadLiteral() { return vhdlBadLiteral(); }
Plan VerilogBadBit() { return verilogBadBit(); }
Plan VhdlEmptyRecord() { return vhdlEmptyRecord(); }
Plan VerilogNestedReals() { return verilogNestedReals(); }

}  // namespace wdbgen::designs
