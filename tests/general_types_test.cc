// The type table and the values under the general rules: what the usual
// reading refuses (a named event, origin 0, a record closed by another word
// than -99, values of other widths) and how the general reading reads and
// shows it; and the value shapes that only the general rules give.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "enc.h"
#include "report/report.h"
#include "typetable.h"
#include "wdbgen/wdbgen.h"

namespace wdb {
namespace {

using namespace tables;

using testenc::enc;


// kUsual is the default format; kGeneral and kCapture differ only in their third member, and the
// tests use them as the general reading and the capture reading.
const Format kUsual{};
const Format kGeneral{4, false, false, true};
const Format kCapture{4, false, true, true};

// typeLine is the dump's line of t in the types section, as type 0.
std::string typeLine(const Type& t) {
  // Dumps a model that holds only t and cuts out its one line in the types section; if the section
  // header is missing, the whole dump is returned, so the failing comparison shows it.
  Model m;
  m.Types = {t};
  const File f(std::move(m));
  text::StringSink sink;
  EXPECT_TRUE(report::Dump(f, sink).ok());
  const std::string& s = sink.data;
  const size_t at = s.find("types (1):\n  ");
  if (at == std::string::npos) return s;
  // The marker "types (1):\n  " is 13 bytes, and "[0] " adds 4 more.
  const size_t from = at + 17;  // past "[0] "
  return s.substr(from, s.find('\n', from) - from);
}

// ---------------------------------------------------------------- type records

TEST(GeneralTypes, WhatTheUsualReadingRefusesReadsAndShows) {
  // Each body is read twice: under kUsual, which must refuse it with usual, then under fmt, which
  // must read it and dump line.
  struct Case {
    const char* what;
    uint8_t kind;
    std::vector<uint8_t> body;
    Format fmt;        // the reading that reads it
    const char* usual;  // the usual reading's refusal
    const char* line;   // the dump's line of the type the general reading reads
  } cases[] = {
      {"named event", 0xb, enc().str("ev").u32(1).u32(7).b, kGeneral, "type \"ev\" has unknown kind 0xb",
       "event \"ev\" origin 0x1 words [7]"},
      {"named event of origin 0", 0xb, enc().str("done").u32(0).u32(0).b, kGeneral,
       "type \"done\" has unknown kind 0xb", "event \"done\" origin 0x0 words [0]"},
      {"integer of origin 0", 5, enc().str("INTEGER").u32(0).u32(0x80000000).u32(0x7fffffff).u32(1).b, kCapture,
       "type \"INTEGER\" (integer): origin word 0x0", "integer \"INTEGER\" origin 0x0 -2147483648 to 2147483647"},
      {"real of origin 0", 6, enc().str("real").u32(0).u32(0).f64(-1e308).f64(1e308).u32(0).b, kGeneral,
       "type \"real\" (real): origin word 0x0", "real \"real\" origin 0x0 variant 0 -1e+308 to 1e+308 trailer 0"},
      {"record closed by 44", 17, enc().str("s").u32(5).u16(2).u16(11).u32(1).str("a").u32(3).u32(0).u32(44).b,
       kGeneral, "type \"s\" (record): record trailer: got 44, want -99", "record \"s\" origin 0x5 layout 2 a:[3] tail 44"},
      {"record closed by a negative word", 17, enc().str("u").u32(13).u16(6).u16(11).u32(0).u32(uint32_t(-5)).b,
       kGeneral, "type \"u\" (record): record trailer: got -5, want -99", "record \"u\" origin 0xd layout 6 tail -5"},
      {"values of two word pairs", 4,
       enc().str("wide").u32(1).u32(2).u32(2).u32(16)
           .str("A").u32(5).u32(0).u32(1).u32(0)   // A words 1:5, B words 0
           .str("B").u32(0).u32(2).u32(0).u32(1)   // A words 0, B words 1:2, the number (2^32 + 2) << 64
           .u32(1).range(39, 0, -1).b,
       kGeneral, "type \"wide\" (values): values word 3: got 0x10, want 0x8",
       "values \"wide\" origin 0x1 of [2]: A=4294967301 B=79228162551157825740963053568"},
      {"values of one byte per bit", 4,
       enc().str("state_t").u32(2).u32(3).u32(4).u32(2)
           .str("s0").u8(0).u8(0).str("s1").u8(0).u8(1).str("s2").u8(1).u8(0).str("s3").u8(1).u8(1)
           .u32(1).range(1, 0, -1).b,
       kCapture, "type \"state_t\" (values): values word 3: got 0x2, want 0x8",
       "values \"state_t\" origin 0x2 of [3]: s0=0 s1=1 s2=2 s3=3"},
  };
  for (const Case& c : cases) {
    Type t;
    // The usual reading's refusal is checked first, so a case that both readings accept fails
    // here.
    EXPECT_EQ(readType(c.kind, c.body, kUsual, &t).message(), c.usual) << c.what;
    Type g;
    const Error e = readType(c.kind, c.body, c.fmt, &g);
    ASSERT_TRUE(e.ok()) << c.what << ": " << e.message();
    EXPECT_EQ(typeLine(g), c.line) << c.what;
  }
}

TEST(GeneralTypes, WhatTheUsualReadingReadsReadsTheSame) {
  // Values of one word pair and records closed by -99 read and show alike
  // whichever rules hold; a word pair holds its B word in the high half.
  struct Case {
    uint8_t kind;
    std::vector<uint8_t> body;
    const char* line;
  } cases[] = {
      {4, enc().str("st").u32(1).u32(5).u32(2).u32(8).str("A").u64(1ull << 40).str("B").u64(3).u32(1).range(1, 0, -1).b,
       "values \"st\" origin 0x1 of [5]: A=1099511627776 B=3"},
      {17, enc().str("r").u32(2).u16(1).u16(11).u32(1).str("a").u32(5).u32(0).u32(uint32_t(-99)).b,
       "record \"r\" origin 0x2 layout 1 a:[5]"},
  };
  for (const Case& c : cases) {
    // Each body must read under both formats and dump the same line.
    for (const Format& fmt : {kUsual, kGeneral}) {
      Type t;
      ASSERT_TRUE(readType(c.kind, c.body, fmt, &t).ok()) << c.line;
      EXPECT_EQ(typeLine(t), c.line) << fmt.General;
    }
  }
}

TEST(GeneralTypes, Refusals) {
  struct Case {
    uint8_t kind;
    std::vector<uint8_t> body;
    Format fmt;
    const char* want;
  } cases[] = {
      // Origins other than 0 stay refused.
      {5, enc().str("i").u32(3).u32(0).u32(0).u32(1).b, kGeneral, "type \"i\" (integer): origin word 0x3"},
      {0xb, enc().str("ev").u32(1).b, kGeneral, "type \"ev\" (event): need 4 bytes at 0x7, have 0"},
      {0xb, enc().str("ev").u32(1).u32(0).u32(0).b, kGeneral, "type \"ev\" (event): 4 trailing bytes"},
      {4, enc().str("v").u32(1).u32(0).u32(0).u32(4).u32(0).b, kGeneral,
       "type \"v\" (values): values word 3: got 0x4, want 0x8 or 0x10"},
      {4, enc().str("v").u32(1).u32(0).u32(1).u32(16).str("A").u32(1).u32(0).u32(0).b, kGeneral,
       "type \"v\" (values): need 4 bytes at 0x20, have 0"},
      // A capture's width counts bits, stored a byte each, each 0 or 1.
      {4, enc().str("v").u32(2).u32(0).u32(0).u32(0).u32(0).b, kCapture,
       "type \"v\" (values): values word 3: got 0x0 bits, want 1 to 64"},
      {4, enc().str("v").u32(2).u32(0).u32(0).u32(65).u32(0).b, kCapture,
       "type \"v\" (values): values word 3: got 0x41 bits, want 1 to 64"},
      {4, enc().str("v").u32(2).u32(0).u32(1).u32(3).str("s1").u8(0).u8(2).u8(1).u32(0).b, kCapture,
       "type \"v\" (values): named value \"s1\" bit 1: got 0x2, want 0 or 1"},
      {4, enc().str("v").u32(2).u32(0).u32(1).u32(3).str("s1").u8(0).u8(1).b, kCapture,
       "type \"v\" (values): need 3 bytes at 0x15, have 2"},
  };
  // Each body must be refused with exactly want under its own format.
  for (const Case& c : cases) {
    Type t;
    EXPECT_EQ(readType(c.kind, c.body, c.fmt, &t).message(), c.want);
  }
}

// The writer states the new records; the type table reads them by the rules
// it is given, and the usual rules name the first record they refuse.
TEST(GeneralTypes, WriterMadeTable) {
  // Seven types, one of each new shape; the usual rules stop at the first type, an event of kind
  // 0xb, while the capture rules read all seven.
  wdbgen::Plan p;
  wdbgen::Type ev;
  ev.kind = 0xb;
  ev.name = "go";
  ev.origin = 1;
  ev.words = {3};
  wdbgen::Type logic = wdbgen::Enum("logic", {"0", "1", "X", "Z"});
  wdbgen::Type vec = wdbgen::Array("Logic_Vector", 1, {{0, 0, -2}});
  wdbgen::Type st;
  st.kind = 4;
  st.name = "state_t";
  st.elem = 2;
  // A width of 2 bits, stored one byte per bit; value bytes {1, 0} are read most significant
  // first, so run shows as 2 and idle as 0.
  st.valuesWord3 = 2;
  st.values = {{"idle", 0}, {"run", 0}};
  st.valueBytes = {{0, 0}, {1, 0}};
  st.ranges = {{1, 0, -1}};
  wdbgen::Type integer = wdbgen::Integer("INTEGER", INT32_MIN, INT32_MAX);
  integer.origin = 0;
  wdbgen::Type rec = wdbgen::Record("s", {{"a", 5, {}, 0}}, 5, 2);
  // The record closes with 45 instead of -99, which the dump shows as "tail 45".
  rec.recordClose = 45;
  wdbgen::Type r = wdbgen::Real("real", 5);
  p.types = {ev, logic, vec, st, integer, r, rec};
  const wdbgen::Built b = wdbgen::Build(p);
  // The RTTI section's place and length are taken from where the built file laid it out.
  const DirEntry rtti{"Xilinx RTTI", 1, b.rtti, b.rttiLen};

  std::vector<Type> types;
  EXPECT_EQ(readTypes(b.bytes, rtti, kUsual, &types).message(), "type 0: type \"go\" has unknown kind 0xb");
  ASSERT_TRUE(readTypes(b.bytes, rtti, kCapture, &types).ok());
  Model m;
  m.Types = types;
  const File f(std::move(m));
  text::StringSink sink;
  ASSERT_TRUE(report::Dump(f, sink).ok());
  const std::string& s = sink.data;
  // Only the slice from the types header up to "debug:" is compared.
  const size_t from = s.find("types (7):\n");
  ASSERT_NE(from, std::string::npos);
  EXPECT_EQ(s.substr(from, s.find("debug:") - from),
            "types (7):\n"
            "  [0] event \"go\" origin 0x1 words [3]\n"
            "  [1] enum \"logic\" origin 0x2 variant 0 class 0 trailer 0: 0 1 X Z\n"
            "  [2] array \"Logic_Vector\" origin 0x2 layout 1 of [1] indexed by [0], 1 dim ((0, 0, dir -2))\n"
            "  [3] values \"state_t\" origin 0x2 of [2]: idle=0 run=2\n"
            "  [4] integer \"INTEGER\" origin 0x0 -2147483648 to 2147483647\n"
            "  [5] real \"real\" origin 0x5 variant 0 0 to 0 trailer 0\n"
            "  [6] record \"s\" origin 0x5 layout 2 a:[5] tail 45\n");
}

// ---------------------------------------------------------------- values

// A hardware capture's probe of a VHDL state type: its bits a byte each.
struct captureTable {
  // A logic enum of four letters, a vector of it, and a values type over the vector with three
  // named values, 0 to 2, over two bits downto 1..0.
  Table tb;
  int64_t logic, vec, state;
  std::vector<Range> two{downto(1, 0)};

  // width is the values type's width in bits; 3 does not fit the two one-byte bits of the range
  // and is refused below.
  explicit captureTable(Format fmt, uint32_t width = 2) {
    tb.m.Format = fmt;
    logic = tb.enumT("logic", {"0", "1", "X", "Z"});
    vec = tb.array("Logic_Vector", logic, 1, {{0, 0, -2}});
    Type t = Table::make(Kind::Values, "state_t", kVHDL);
    t.Set<ValuesType>(
        {.Elem = vec, .Width = width, .Values = {{"s0", 0, 0}, {"s1", 1, 0}, {"s2", 2, 0}}, .Ranges = two});
    state = tb.add(std::move(t));
  }
};

// A capture value is one byte per bit; {0, 1} reads as 1 and is named s1. {1, 1} is 3, which no
// value names, so the bits are shown. A byte of 2 is the logic letter X, and 4 lies past the four
// letters.
TEST(GeneralValues, CaptureValuesShowTheNamedValueElseTheBits) {
  captureTable c(kCapture);
  const Decl dc = decl("state", c.state, c.two);
  int64_t size = 0;
  // Two bits at one byte each make a 2-byte value.
  ASSERT_TRUE(c.tb.size(dc, &size).ok());
  EXPECT_EQ(size, 2);
  struct Case {
    std::vector<uint8_t> image;
    const char* want;
  } cases[] = {
      {{0, 0}, "s0"},
      {{0, 1}, "s1"},
      {{1, 0}, "s2"},
      {{1, 1}, "11"},  // no name spells 11
      {{1, 2}, "1X"},  // bytes that are not bits name nothing
      {{4, 0}, "state: state_t: logic: literal index 4 of 4"},
      {{0, 1, 0}, "state: decoded 2 of 3 bytes"},
      {{1}, "state: state_t: need 2 bytes, have 1"},
  };
  for (const Case& k : cases) EXPECT_EQ(readBack(c.tb, dc, k.image).text, k.want) << k.want;
}

// Under the usual and general formats the values type is not decoded at all; only the capture
// format names values.
TEST(GeneralValues, CaptureValuesOnlyInCaptures) {
  // Outside a capture a VHDL values type has no decoding, as in the usual
  // reading; a width its element does not fill is refused.
  for (const Format& fmt : {kUsual, kGeneral}) {
    captureTable c(fmt);
    EXPECT_EQ(readBack(c.tb, decl("state", c.state, c.two), std::vector<uint8_t>{0, 1}).text,
              "state: type \"state_t\" has kind values");
  }
  captureTable c(kCapture, 3);
  EXPECT_EQ(readBack(c.tb, decl("state", c.state, c.two), std::vector<uint8_t>{0, 1, 0}).text,
            "state: type \"state_t\" holds values of 3 bits in 2 bytes");
}

// Both a Verilog event and a VHDL event are refused for size and for value with the same message.
TEST(GeneralValues, AnEventHasNoLayout) {
  // Like every kind without a layout: not sized, and no value to show.
  Table tb;
  tb.m.Format = kGeneral;
  Type ev = Table::make(Kind::Event, "go", kVerilog);
  ev.Set<EventType>().Words = {0};
  const int64_t t = tb.add(ev);
  const int64_t vt = tb.add(Table::make(Kind::Event, "done", kVHDL));
  int64_t size = 0;
  EXPECT_EQ(tb.size(decl("e", t), &size).message(), "e: type \"go\" has kind event");
  EXPECT_EQ(readBack(tb, decl("e", t), bits("1")).text, "e: type \"go\" has kind event");
  EXPECT_EQ(readBack(tb, decl("v", vt), std::vector<uint8_t>{0}).text, "v: type \"done\" has kind event");
}

TEST(GeneralValues, WideNamedValuesNameOnlyWithoutBWords) {
  // Verilog values of two word pairs: a value's B words set name no number.
  Table tb;
  tb.m.Format = kGeneral;
  const int64_t logic = tb.logic();
  const int64_t vec = tb.vec("", logic, downto(39, 0));
  // A holds 2^35 with no B word; B holds 5 with its B word set.
  const int64_t v = tb.values("wide", vec, {{"A", uint64_t{1} << 35, 0}, {"B", 5, 1}}, {downto(39, 0)});
  // The values type is copied and set back with a Width of 16, the width the table reading takes
  // for two word pairs.
  tb.at(v).Set(ValuesType(tb.at(v).As<ValuesType>())).Width = 16;
  const Decl dc = decl("w", v);
  const std::string five(37, '0');
  // 40 bits with bit 35 set make 2^35, which is A's value.
  EXPECT_EQ(readBack(tb, dc, bits("00001" + std::string(35, '0'))).text, "A");
  // 5 matches B's A word, but B's B word is set, so no name fits and the bits are shown.
  EXPECT_EQ(readBack(tb, dc, bits(five + "101")).text, five + "101");
}

TEST(GeneralValues, ArrayOfArraysTakesTheElementRangesFromItsType) {
  Table tb;
  const int64_t logic = tb.enumT("std_logic", {"'U'", "'X'", "'0'", "'1'"});
  const int64_t slv = tb.array("std_logic_vector", logic, 1, {{0, 0, -2}});
  // ram's type holds two ranges, 0 to 1 outer and 3 downto 0 inner, so under the general rules
  // each element is 4 letters.
  const int64_t ram = tb.array("ram_type", slv, 1, {to(0, 1), downto(3, 0)});
  // loose's second range is the element's own {0, 0, -2}, which gives no bounds, so it is refused
  // under both formats.
  const int64_t loose = tb.array("loose_t", slv, 1, {to(0, 1), {0, 0, -2}});
  const std::vector<Range> outer{to(0, 1)}, both{to(0, 1), downto(1, 0)};
  // The bytes index std_logic's literals, where 2 is '0' and 3 is '1'. Eight bytes split 4 + 4
  // give "0101" and "1100"; four bytes under the declared 1 downto 0 split 2 + 2 give "10" and
  // "01".
  const std::vector<uint8_t> eight{2, 3, 2, 3, 3, 3, 2, 2}, four{3, 2, 2, 3};
  struct Case {
    const char* what;
    Decl dc;
    std::vector<uint8_t> image;
    const char* usual;
    const char* general;
  } cases[] = {
      {"declaration names the outer range only", decl("mem", ram, outer), eight,
       "mem: std_logic_vector needs 1 ranges, 0 left", "(0101, 1100)"},
      {"declaration names both: its ranges hold", decl("mem", ram, both), four, "(10, 01)", "(10, 01)"},
      {"the type's ranges after its dimensions are not bounds", decl("mem", loose, outer), four,
       "mem: std_logic_vector needs 1 ranges, 0 left", "mem: std_logic_vector needs 1 ranges, 0 left"},
  };
  // Each declaration is read under the usual format, then under the general one, against the same
  // table.
  for (const Case& c : cases) {
    tb.m.Format = kUsual;
    EXPECT_EQ(readBack(tb, c.dc, c.image).text, c.usual) << c.what;
    tb.m.Format = kGeneral;
    EXPECT_EQ(readBack(tb, c.dc, c.image).text, c.general) << c.what;
  }
  tb.m.Format = kGeneral;
  int64_t size = 0;
  // Two elements of 4 letters each make 8 bytes.
  ASSERT_TRUE(tb.size(decl("mem", ram, outer), &size).ok());
  EXPECT_EQ(size, 8);
}

// Each double is appended as its eight bytes in the machine's own byte order.
std::vector<uint8_t> reals(std::initializer_list<double> ds) {
  std::vector<uint8_t> out;
  for (double d : ds) {
    uint8_t b[8];
    std::memcpy(b, &d, 8);
    out.insert(out.end(), b, b + 8);
  }
  return out;
}

TEST(GeneralValues, NestedUnpackedArraysAreSlottedAtEachLevel) {
  Table tb;
  const int64_t real = tb.real("real", kVerilog);
  // The last argument, 2, gives a row whose elements are each slotted; packedRow below passes 1
  // and is not slotted.
  const int64_t row = tb.array("", real, 1, {to(0, 2)}, kVerilog, 2);
  const int64_t w = tb.array("", row, 1, {to(0, 1)}, kVerilog, 2);
  const int64_t packedRow = tb.array("", real, 1, {to(0, 2)}, kVerilog, 1);
  const int64_t wp = tb.array("", packedRow, 1, {to(0, 1)}, kVerilog, 2);
  const Decl dc = decl("w", w);
  // Stored from the highest slot down: w[1][2] first, w[0][0] last.
  const std::vector<uint8_t> image = reals({1, 2, 3, 4, 5, 6});

  tb.m.Format = kUsual;
  // Under the usual rules an unpacked row of reals is not slotted, and the read stops at the real
  // element.
  EXPECT_FALSE(slotted(tb.file(), row));
  EXPECT_EQ(readBack(tb, dc, image).text, "w: type \"real\" has kind real");
  tb.m.Format = kGeneral;
  EXPECT_TRUE(slotted(tb.file(), row));
  EXPECT_FALSE(slotted(tb.file(), packedRow));
  EXPECT_TRUE(slotted(tb.file(), w));
  // The image is stored highest slot first, so the six reals 1 to 6 read back as w[0] = (6, 5, 4)
  // and w[1] = (3, 2, 1).
  EXPECT_EQ(readBack(tb, dc, image).text, "((6, 5, 4), (3, 2, 1))");
  int64_t bytes = 0;
  ASSERT_TRUE(recordBytes(tb.file(), dc, &bytes).ok());
  // Two rows of three 8-byte reals make 48 bytes.
  EXPECT_EQ(bytes, 48);
  // Five reals make 40 bytes, short of the 2 × 24 the two slots need, and the read is refused.
  EXPECT_EQ(readBack(tb, dc, reals({1, 2, 3, 4, 5})).text, "w: : 40 bytes for 2 slots of 24");
  // A packed row of reals stays what it is.
  EXPECT_EQ(readBack(tb, decl("wp", wp), image).text, "wp: type \"real\" has kind real");
}

}  // namespace
}  // namespace wdb
