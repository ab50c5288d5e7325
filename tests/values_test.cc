// Every shape of value a database can hold, written by the project's writer,
// opened, and read back through the values section of the dump: each change
// must print the value that was written.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <string>
#include <vector>

#include "text/text.h"
#include "typetable.h"
#include "wdb/values/values.h"
#include "wdbgen/wdbgen.h"
#include "report/report.h"

namespace wdb {
namespace {

using B = std::vector<uint8_t>;
using R = wdbgen::Range;

// v's lowest n bytes, least significant first; bytes beyond the eighth are zero.
B le(uint64_t v, int n) {
  B out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}
// The cast through uint32_t keeps negative values to four bytes: i32(-1) gives four 0xFF bytes.
B i32(int32_t v) { return le(static_cast<uint32_t>(v), 4); }
// The double's bit pattern, as eight little-endian bytes.
B f64(double v) { return le(std::bit_cast<uint64_t>(v), 8); }

B cat(std::initializer_list<B> parts) {
  B out;
  for (const B& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Word pairs (A, B) as stored, one per group of 32 bits.
B pairs(std::initializer_list<std::pair<uint32_t, uint32_t>> ws) {
  // Each pair becomes A's four bytes then B's, so {{1, 0}} is 1, 0, 0, 0, 0, 0, 0, 0.
  B out;
  for (auto [a, b] : ws) out = cat({out, le(a, 4), le(b, 4)});
  return out;
}

using tables::bits;

std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Type indexes of the table below.
enum : uint32_t {
  // These must follow the order of the vector that types returns, because types refer to each
  // other by these indexes.
  kStdUlogic, kCharacter, kState4, kBoolean, kInteger, kReal, kTime, kSlv, kString, kRam, kIntArray, kPair,
  kPairArray, kPacket, kMatrix,
  kLogic, kBit, kVec, kInteger4, kInt, kByte, kLongint, kVTime, kVReal, kPacked2D, kPktS, kUnionT, kReals,
  kUsT, kUsArr, kStateT, kVString, kClass, kWordT,
};

std::vector<wdbgen::Type> types() {
  using wdbgen::Alias, wdbgen::Array, wdbgen::Enum, wdbgen::Integer, wdbgen::Physical, wdbgen::Real, wdbgen::Record;
  using T = wdbgen::Type;
  // Direction -2 leaves the dimension open, to be bounded by the declaration's or field's ranges.
  const R open{0, 0, -2};
  T state4 = Enum("state4", {"idle", "busy", "done"});
  // A four-byte literal index, which is why st is written with i32.
  state4.trailer = 4;
  T ram = Array("ram_type", kSlv, {{0, 3, 1}, {7, 0, -1}});
  ram.indexes = {kInteger};  // one dimension; the second range belongs to the element
  // Both dimensions are open, so grid's two ranges, 0 to 1 and 0 to 2, bound it: six integers.
  T matrix = Array("matrix", kInteger, {open, open});
  T stateT;
  stateT.kind = 4;
  stateT.name = "state_t";
  stateT.origin = 5;
  stateT.elem = kVec;
  // One range 1 to 0 over kVec gives two bits, so a write of 3 (11) names no value and prints its
  // bits.
  stateT.ranges = {{1, 0, -1}};
  stateT.values = {{"IDLE", 0}, {"A", 1}, {"B", 2}};
  T cls;
  cls.kind = 23;
  cls.name = "Packet";
  cls.origin = 5;
  cls.target = -1;
  cls.words = {7};
  // Position in this list is the type index, matching the enum above.
  return {
      Enum("std_ulogic", {"'U'", "'X'", "'0'", "'1'", "'Z'", "'W'", "'L'", "'H'", "'-'"}),
      Enum("character", {"NUL", "' '", "'A'", "'B'", "'h'", "'i'", "'''"}),
      state4,
      Enum("boolean", {"FALSE", "TRUE"}),
      Integer("integer", INT32_MIN, INT32_MAX),
      Real("real"),
      Physical("time", {{"fs", 1}, {"ps", 1000}, {"ns", 1000000}}),
      Array("std_logic_vector", kStdUlogic, {open}),
      Array("string", kCharacter, {open}),
      ram,
      Array("int_array", kInteger, {open}),
      Record("pair", {{"a", kInteger, {}}, {"b", kBoolean, {}}}),
      Array("pair_array", kPair, {open}),
      Record("packet", {{"id", kInteger, {}},
                        {"tag", kString, {{1, 3, 1}}},
                        {"data", kSlv, {{3, 0, -1}}},
                        {"p", kPair, {}},
                        {"pairs", kPairArray, {{0, 1, 1}}},
                        {"when", kTime, {}},
                        {"ratio", kReal, {}}}),
      matrix,
      Enum("logic", {"'0'", "'1'", "'Z'", "'X'"}, 5),
      Enum("bit", {"'0'", "'1'"}, 5),
      Array("", kLogic, {open}, 1, 3),
      Array("integer", kLogic, {{31, 0, -1}}, 5, 3),
      Array("int", kBit, {{31, 0, -1}}, 5, 3),
      Array("byte", kBit, {{7, 0, -1}}, 5, 3),
      Array("longint", kBit, {{63, 0, -1}}, 5, 3),
      Array("time", kLogic, {{63, 0, -1}}, 5, 3),
      Real("real", 5),
      Array("", kVec, {open}, 1, 3),
      Record("pkt_s", {{"valid", kLogic, {}}, {"data", kVec, {{7, 0, -1}}}, {"tag", kByte, {}}}, 5, 3),
      Record("u_t", {{"w", kVec, {{15, 0, -1}}}, {"b", kByte, {}}}, 5, 6),
      Array("", kVReal, {open}, 1, 2),
      Record("us_t", {{"r", kVReal, {}}, {"n", kInt, {}}, {"v", kVec, {{39, 0, -1}}}}, 5, 2),
      Array("", kUsT, {open}, 1, 2),
      stateT,
      wdbgen::String("string"),
      cls,
      Alias("word_t", kVec, {{15, 0, -1}}, 5),
  };
}

// One write to an object and the text its change must print. A bit field
// has no writes of its own: its entries name only the texts it must show.
struct Wrote {
  uint64_t time;
  B image;
  std::string want;
  uint64_t at = 0;  // bytes into the object
};

struct Obj {
  std::string name;
  uint32_t type;
  std::vector<R> ranges;
  std::vector<Wrote> writes;
  // A time parameter, or a bit field of the object fieldOf.
  uint32_t kind = 14;
  int32_t size = -1;
  int32_t cls = 0;
  std::string fieldOf = {};
  uint32_t offset = 0;
};

std::vector<Obj> objects() {
  const std::string w40 = "0001001000110100010101100111100010011010";  // 0x123456789a
  // Object order is also declaration order, and want is built in that order. Later writes at an
  // offset change only their bytes: bus's one byte at offset 1 turns "01ZX" into "0UZX".
  return {
      // VHDL.
      {"clk", kStdUlogic, {}, {{0, {0}, "U"}, {5000, {3}, "1"}, {10000, {2}, "0"}}},
      {"ch", kCharacter, {}, {{0, {0}, "NUL"}, {10, {6}, "'"}, {20, {2}, "A"}}},
      {"st", kState4, {}, {{0, i32(0), "idle"}, {30, i32(2), "done"}}},
      {"ok", kBoolean, {}, {{0, {1}, "TRUE"}}},
      {"n", kInteger, {}, {{0, i32(INT32_MIN), "-2147483648"}, {1, i32(INT32_MAX), "2147483647"}, {2, i32(-1), "-1"}}},
      {"r",
       kReal,
       {},
       {{0, f64(2.5), "2.5"},
        {1, f64(1e-05), "1e-05"},
        {2, f64(0.0001), "0.0001"},
        {3, f64(123456), "123456"},
        {4, f64(1e21), "1e+21"},
        {5, f64(-0.0), "-0"}}},
      {"delay", kTime, {}, {{0, le(1500000, 8), "1500000 fs"}, {7, le(uint64_t(-3), 8), "-3 fs"}}},
      {"bus", kSlv, {{3, 0, -1}}, {{0, {2, 3, 4, 1}, "01ZX"}, {40, {0}, "0UZX", 1}}},
      {"msg", kString, {{1, 5, 1}}, {{0, {4, 5, 1, 2, 3}, "hi AB"}, {50, {0, 6, 1, 0, 2}, "NUL' NULA"}}},
      {"ram",
       kRam,
       {{0, 3, 1}, {7, 0, -1}},
       {{0, cat({B(7, 2), {3}, B(6, 2), {3, 2}, B(8, 0), B(8, 1)}), "(00000001, 00000010, UUUUUUUU, XXXXXXXX)"},
        {60, {3, 3, 3, 3, 2, 2, 2, 2}, "(00000001, 00000010, 11110000, XXXXXXXX)", 16}}},
      {"ints", kIntArray, {{0, 2, 1}}, {{0, cat({i32(1), i32(-2), i32(300)}), "(1, -2, 300)"}}},
      {"pkt",
       kPacket,
       {},
       {{0,
         cat({i32(7), {4, 5, 2}, {2, 3, 1, 4}, B(5, 0), i32(-1), {1}, B(3, 0), i32(2), {0}, B(3, 0), i32(3), {1},
              B(3, 0), le(5000, 8), f64(0.75)}),
         "(id => 7, tag => hiA, data => 01XZ, p => (a => -1, b => TRUE), "
         "pairs => ((a => 2, b => FALSE), (a => 3, b => TRUE)), when => 5000 fs, ratio => 0.75)"}}},
      {"grid",
       kMatrix,
       {{0, 1, 1}, {0, 2, 1}},
       {{0, cat({i32(1), i32(2), i32(3), i32(4), i32(5), i32(6)}), "(1, 2, 3, 4, 5, 6)"}}},

      // Verilog.
      {"vclk",
       kLogic,
       {},
       {{0, pairs({{0, 0}}), "0"}, {1, pairs({{1, 0}}), "1"}, {2, pairs({{0, 1}}), "Z"}, {3, pairs({{1, 1}}), "X"}}},
      {"en", kBit, {}, {{0, pairs({{1, 0}}), "1"}}},
      {"nib", kVec, {{3, 0, -1}}, {{0, pairs({{5, 6}}), "0XZ1"}}},
      {"v8", kVec, {{7, 0, -1}}, {{0, bits("01ZX1010"), "01ZX1010"}}},
      {"wide",
       kVec,
       {{69, 0, -1}},
       {{0, bits("1X" + rep("0", 32) + "Z" + rep("0", 34) + "1"), "1X" + rep("0", 32) + "Z" + rep("0", 34) + "1"},
        // A later write of one word pair leaves the others as they were.
        {70, pairs({{0xFFFFFFFF, 0}}), "1X" + rep("0", 4) + rep("1", 32) + rep("0", 31) + "1", 8}}},
      {"cnt", kInteger4, {}, {{0, pairs({{0xFFFFFFFB, 0}}), "-5"}, {80, pairs({{0xFFFFFFFF, 1}}), rep("1", 31) + "X"}}},
      {"i", kInt, {}, {{0, pairs({{0x7FFFFFFF, 0}}), "2147483647"}}},
      {"b8", kByte, {}, {{0, pairs({{0x80, 0}}), "-128"}, {90, pairs({{0x7F, 0}}), "127"}}},
      {"li", kLongint, {}, {{0, pairs({{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}}), "-1"}}},
      {"t", kVTime, {}, {{0, pairs({{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}}), "18446744073709551615"}}},
      {"vr", kVReal, {}, {{0, f64(0.1), "0.1"}, {100, f64(1e100), "1e+100"}}},
      {"pa",
       kPacked2D,
       {{3, 0, -1}, {7, 0, -1}},
       {{0, pairs({{0x01020304, 0}}), "(00000001, 00000010, 00000011, 00000100)"}}},
      {"ps", kPktS, {}, {{0, pairs({{0x1A5FF, 0}}), "(valid => 1, data => 10100101, tag => -1)"}}},
      {"pu", kUnionT, {}, {{0, pairs({{0xFF01, 0}}), "(w => 1111111100000001, b => 1)"}}},
      // The last element of an unpacked array, and the last field of an
      // unpacked struct, take the first slot.
      {"rs", kReals, {{0, 2, 1}}, {{0, cat({f64(3.5), f64(2.5), f64(1.5)}), "(1.5, 2.5, 3.5)"}}},
      {"us",
       kUsT,
       {},
       {{0, cat({pairs({{1, 0}, {0x80, 0}}), pairs({{0xFFFFFFF9, 0}}), f64(-2.25)}),
         "(r => -2.25, n => -7, v => 1" + rep("0", 38) + "1)"}}},
      {"usa",
       kUsArr,
       {{0, 1, 1}},
       {{0,
         cat({pairs({{0, 0xFFFFFFFF}, {0, 0xFFFFFFFF}}), pairs({{2, 0}}), f64(2), pairs({{0, 0}, {0, 0}}),
              pairs({{1, 0}}), f64(1)}),
         "((r => 1, n => 1, v => " + rep("0", 40) + "), (r => 2, n => 2, v => " + rep("Z", 40) + "))"}}},
      {"state",
       kStateT,
       {},
       {{0, pairs({{0, 0}}), "IDLE"}, {110, pairs({{2, 0}}), "B"}, {120, pairs({{3, 0}}), "11"},
        {130, pairs({{3, 1}}), "1X"}}},
      {"name", kVString, {}, {{0, pairs({{0x12345678, 0}}), "00010010001101000101011001111000"}}},
      {"handle", kClass, {}, {{0, pairs({{0x0000FFFF, 0xFF00FF00}}), "ZZZZZZZZ00000000XXXXXXXX11111111"}}},
      {"w16", kWordT, {}, {{0, pairs({{0xBEEF, 0}}), "1011111011101111"}}},
      {"period", kVec, {}, {{0, f64(2.5e-09), "2.5e-09"}}, 1, 64, 1},
      {"word",
       kVec,
       {{39, 0, -1}},
       {{0, pairs({{0x3456789A, 0}, {0x12, 0}}), w40},
        {140, pairs({{0x3456789A, 0}, {0xFF, 0xFF}}), "XXXXXXXX" + w40.substr(8)}}},
      {"word_hi", kVec, {{19, 0, -1}}, {{0, {}, w40.substr(0, 20)}, {140, {}, "XXXXXXXX001101000101"}}, 14, -1, 0,
       "word", 20},
  };
}

wdbgen::Plan plan(const std::vector<Obj>& objs) {
  wdbgen::Plan s;
  s.types = types();
  s.scopes = {{}, {"top"}};
  s.classes = {{0, 0, 0}, {4, 0, 0}};
  // Starting near the end of arena 0 puts some values across the boundary.
  uint64_t h = 0x780;
  for (size_t i = 0; i < objs.size(); ++i) {
    const Obj& o = objs[i];
    // Each object gets its own declaration, numbered by its position in objs.
    s.decls.push_back({o.name, o.cls, 0, static_cast<int32_t>(i), o.size, static_cast<int32_t>(o.type), o.ranges,
                       o.kind, 5});
    uint64_t handle = h;
    // A bit field shares the handle of its parent, found among the earlier objects, so the parent
    // must be listed first; the field does not move h.
    if (!o.fieldOf.empty()) {
      for (size_t j = 0; j < i; ++j)
        if (objs[j].name == o.fieldOf) handle = s.objects[j].handle;
    } else {
      // Space is reserved from the first write's size, rounded up to 8: clk's one byte moves h
      // from 0x780 to 0x788. Later writes must fit inside it.
      h = (h + o.writes[0].image.size() + 7) / 8 * 8;
    }
    s.objects.push_back({handle, 1, o.offset, 0, static_cast<int64_t>(i), 0});
    for (const Wrote& w : o.writes) {
      // A bit field's entries carry no image: they only add expected lines.
      if (w.image.empty()) continue;
      wdbgen::Write wr{w.time, i, w.image, std::nullopt};
      // at counts bytes from the object's handle; a zero at leaves wr.at unset.
      if (w.at != 0) wr.at = handle + w.at;
      s.writes.push_back(wr);
    }
  }
  // All objects, from 0 to the last, are logged.
  s.logged = {{0, objs.size() - 1}};
  return s;
}

// The whole dump is written, and the text from "values:" on is kept; if that header is missing,
// the full dump is returned so a failure shows what was printed.
std::string valuesSection(const File& f, Error* err) {
  text::StringSink sink;
  *err = report::Dump(f, sink);
  const size_t at = sink.data.find("values:\n");
  return at == std::string::npos ? sink.data : sink.data.substr(at);
}

// Splits on newlines. A trailing newline adds no empty last line: "a\n" gives only "a".
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  for (size_t p = 0, q; p < s.size(); p = q + 1) {
    q = s.find('\n', p);
    if (q == std::string::npos) q = s.size();
    out.push_back(s.substr(p, q - p));
  }
  return out;
}

TEST(Values, EveryShapeDumpsWhatWasWritten) {
  const std::vector<Obj> objs = objects();
  wdbgen::Built b = wdbgen::Build(plan(objs));
  File f;
  // An empty message means Read succeeded.
  ASSERT_EQ(Read(b.bytes, &f).message(), "");

  std::string want = "values:\n";
  for (const Obj& o : objs) {
    // The time is left-aligned in ten columns, matching the dump's format.
    for (const Wrote& w : o.writes) want += fmt::format("  t={:<10} top.{} = {}\n", w.time, o.name, w.want);
  }
  Error err;
  const std::string got = valuesSection(f, &err);
  EXPECT_EQ(err.message(), "");
  // Line by line first, so that a fault names its object.
  const std::vector<std::string> gotLines = lines(got), wantLines = lines(want);
  for (size_t i = 0; i < std::min(gotLines.size(), wantLines.size()); ++i) EXPECT_EQ(gotLines[i], wantLines[i]);
  // The final full comparison catches lines that one side has and the other lacks.
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace wdb
