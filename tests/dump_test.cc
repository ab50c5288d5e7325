// The dump report's frame and its header, directory and types sections.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "text/text.h"
#include "wdb/wdb.h"
#include "wdbgen/wdbgen.h"
#include "report/report.h"

namespace wdb {
namespace {

// The sections this file checks come first; later ones begin at "debug:".
std::string firstSections(const File& f) {
  // Runs the full dump into a string and keeps the text before the first "debug:" line; if no such
  // line exists, find returns npos and substr keeps the whole text. The EXPECT makes a failed Dump
  // visible without stopping the test.
  text::StringSink sink;
  EXPECT_TRUE(report::Dump(f, sink).ok());
  return sink.data.substr(0, sink.data.find("debug:\n"));
}
// Takes the Model by value and moves it into the File it builds, so callers can pass a temporary
// or a copy they no longer need.
std::string firstSections(Model m) { return firstSections(File(std::move(m))); }

// Builds a model with a filled header and directory but no types, so the types section prints as
// "types (0):".
Model headerOnly() {
  Model f;
  Header& h = f.Raw.Header;
  h.Timestamp = 1700000000;
  // The middle slot is zero. It is still listed, as "0x0", and the count reads "3 slots".
  h.ArenaOffsets = {0x1000, 0, 0x2000};
  h.EndTime = 5000;
  h.HandleSpace = 0x1801;
  h.MarkerOffset = 0x2a0;
  // Printed after the marker offset as nested pairs: "at 0x2a0: [[0 3] [5 9]]".
  h.Logged = {{0, 3}, {5, 9}};
  h.PageSize = 10240;
  // Each quoted name is padded to 12 columns and then followed by one space. "\"WDB.Event\"" (11
  // characters) gets two spaces, and "\"Xilinx RTTI\"" (13 characters) overflows and gets one.
  h.Dirs = {{"WDB.Event", 1, 0xe0, 72}, {"Xilinx RTTI", 1, 0x128, 500}, {"Xilinx DBG", 7, 0x400, 900}};
  // The precision picks the unit after the end time. Here -10 prints "100ps", while the other
  // tests expect -9 as "ns" and -12 as "ps".
  f.Raw.Debug.Precision = -10;
  return f;
}

TEST(Dump, HeaderAndDirectory) {
  EXPECT_EQ(firstSections(headerOnly()),
            "header:\n"
            "  timestamp      1700000000\n"
            "  end time       5000 100ps\n"
            "  handle space   0x1801\n"
            "  logged ranges  at 0x2a0: [[0 3] [5 9]]\n"
            "  page size      10240\n"
            "  arena table    3 slots: 0x1000 0x0 0x2000\n"
            "directory:\n"
            "  \"WDB.Event\"  count 1  offset 0xe0  length 72\n"
            "  \"Xilinx RTTI\" count 1  offset 0x128  length 500\n"
            "  \"Xilinx DBG\" count 7  offset 0x400  length 900\n"
            "types (0):\n");
}

// Empty lists still print their labels: no ranges gives "[]" after "at 0x0", and no slots gives "0
// slots:" with nothing after the colon.
TEST(Dump, NoRangesNoSlotsAndANameToEscape) {
  Model f = headerOnly();
  f.Raw.Header.ArenaOffsets.clear();
  f.Raw.Header.Logged.clear();
  f.Raw.Header.MarkerOffset = 0;
  // The control byte is printed escaped as \x01. Padding counts the escaped form: the 7 characters
  // "a\x01" plus quotes are followed by 6 spaces, making 13 columns.
  f.Raw.Header.Dirs[0].Name = "a\x01";
  f.Raw.Debug.Precision = -9;
  EXPECT_EQ(firstSections(f),
            "header:\n"
            "  timestamp      1700000000\n"
            "  end time       5000 ns\n"
            "  handle space   0x1801\n"
            "  logged ranges  at 0x0: []\n"
            "  page size      10240\n"
            "  arena table    0 slots:\n"
            "directory:\n"
            "  \"a\\x01\"      count 1  offset 0xe0  length 72\n"
            "  \"Xilinx RTTI\" count 1  offset 0x128  length 500\n"
            "  \"Xilinx DBG\" count 7  offset 0x400  length 900\n"
            "types (0):\n");
}

// Origin defaults to 2. Every type line prints it in hex, so 13 shows as 0xd and 10 as 0xa.
Type make(Kind k, std::string name, uint32_t origin = 2) {
  Type t;
  t.Kind = k;
  t.Name = std::move(name);
  t.Origin = origin;
  return t;
}

// Each type's line starts with its index in Types, its kind word and its quoted name. The rest of
// the line depends on the kind's payload.
TEST(Dump, EveryKindOfType) {
  Model f = headerOnly();
  std::vector<Type>& ts = f.Types;

  Type t = make(Kind::Enum, "bit");
  t.Set<EnumType>({.Variant = 1, .Class = 2, .Literals = {"'0'", "'1'"}});
  ts.push_back(t);

  // Assigning a fresh Type drops the previous payload, which is why this enum prints variant 0 and
  // class 0.
  t = make(Kind::Enum, "");
  ts.push_back(t);  // no literals: nothing after the colon and blank

  // Value numbers print unsigned: ~0 appears as 18446744073709551615.
  t = make(Kind::Values, "state_t", 13);
  // The ranges are never printed for this kind.
  t.Set<ValuesType>({.Elem = 3, .Values = {{"A", 1}, {"B", ~uint64_t(0)}}, .Ranges = {{3, 0, -1}}});
  ts.push_back(t);

  t = make(Kind::Integer, "integer");
  t.Set<IntegerType>({-5, 9});
  ts.push_back(t);

  // The large bound prints as 1e+300. The trailer is shown after the range.
  t = make(Kind::Real, "real");
  t.Set<RealType>({.Variant = 1, .Low = -1.5, .High = 1e300, .Trailer = 4});
  ts.push_back(t);

  // A range whose direction is -1 prints as "downto", and one whose direction is 1 prints as "to".
  // The range with direction 0 is shown raw, as "(0, 1, dir 0)", inside the parentheses every
  // range gets.
  t = make(Kind::Alias, "byte", 10);
  t.Set<AliasType>({4, {{7, 0, -1}, {0, 1, 0}}});
  ts.push_back(t);

  t = make(Kind::Access, "ptr");
  t.Set<AccessType>({3, {1, 8}});
  ts.push_back(t);

  // A file type reuses the access payload and prints the same "of [..] words [..]" shape.
  t = make(Kind::File, "text");
  t.Set<AccessType>({0, {0, 0}});
  ts.push_back(t);

  t = make(Kind::Physical, "time");
  t.Set<PhysicalType>({{{"fs", 1}, {"ps", 1000}}});
  ts.push_back(t);

  // No element is set, so it prints "of [0]". The indexes, the dimension count and each range
  // follow. The tail of -99 does not appear.
  t = make(Kind::Array, "matrix");
  t.Set<ArrayType>(
      {.Layout = 1, .Dims = 2, .Indexes = {4, 5}, .Index = 4, .Ranges = {{7, 0, -1}, {0, 3, 1}}, .Tail = -99});
  ts.push_back(t);

  t = make(Kind::Array, "");
  // Set with no argument yields the default payload, so only the layout changes. The result is
  // empty indexes, 0 dims and an explicit "tail 0".
  t.Set<ArrayType>().Layout = 2;  // tail 0: only -99 is left out
  ts.push_back(t);

  // Each field prints as name:[type], with its ranges appended without spaces.
  t = make(Kind::Record, "rec");
  // A record member's tail is not shown.
  t.Set<RecordType>({.Layout = 1, .Fields = {{"a", 3, {}, 0}, {"b", 9, {{7, 0, -1}, {3, 0, -1}}, 5}}});
  ts.push_back(t);

  // The three dynamic kinds share one payload. Only assoc adds "keyed by [Index]".
  t = make(Kind::DynArray, "da", 1);
  t.Set<DynamicType>({.Elem = 3, .Words = {0}});
  ts.push_back(t);

  t = make(Kind::Queue, "q", 1);
  t.Set<DynamicType>({.Elem = 3, .Words = {2}});
  ts.push_back(t);

  t = make(Kind::Assoc, "aa", 1);
  t.Set<DynamicType>({.Elem = 3, .Words = {0}, .Index = 5});
  ts.push_back(t);

  // The tab in the name is escaped as \t, and the base of -1 prints signed. The field with tail 7
  // shows "tail 7", while the field with tail 0 shows none.
  t = make(Kind::Class, "c\t1", 1);
  t.Set<ClassType>({.Base = -1, .Words = {42}, .Fields = {{"m", 5, {{1, 2, 1}}, 7}, {"n", 3, {}, 0}}});
  ts.push_back(t);

  // A string type has no payload, so its line ends at the origin.
  t = make(Kind::String, "string", 13);
  ts.push_back(t);

  std::string out = firstSections(f);
  // Skips the header and directory, which the earlier tests already check.
  out = out.substr(out.find("types ("));
  EXPECT_EQ(out,
            "types (17):\n"
            "  [0] enum \"bit\" origin 0x2 variant 1 class 2 trailer 0: '0' '1'\n"
            "  [1] enum \"\" origin 0x2 variant 0 class 0 trailer 0: \n"
            "  [2] values \"state_t\" origin 0xd of [3]: A=1 B=18446744073709551615\n"
            "  [3] integer \"integer\" origin 0x2 -5 to 9\n"
            "  [4] real \"real\" origin 0x2 variant 1 -1.5 to 1e+300 trailer 4\n"
            "  [5] alias \"byte\" origin 0xa of [4] (7 downto 0) ((0, 1, dir 0))\n"
            "  [6] access \"ptr\" origin 0x2 of [3] words [1 8]\n"
            "  [7] file \"text\" origin 0x2 of [0] words [0 0]\n"
            "  [8] physical \"time\" origin 0x2 fs=1 ps=1000\n"
            "  [9] array \"matrix\" origin 0x2 layout 1 of [0] indexed by [4 5], 2 dim (7 downto 0) (0 to 3)\n"
            "  [10] array \"\" origin 0x2 layout 2 of [0] indexed by [], 0 dim tail 0\n"
            "  [11] record \"rec\" origin 0x2 layout 1 a:[3] b:[9](7 downto 0)(3 downto 0)\n"
            "  [12] dynarray \"da\" origin 0x1 of [3] words [0]\n"
            "  [13] queue \"q\" origin 0x1 of [3] words [2]\n"
            "  [14] assoc \"aa\" origin 0x1 of [3] words [0] keyed by [5]\n"
            "  [15] class \"c\\t1\" origin 0x1 extends [-1] id 42 m:[5](1 to 2) tail 7 n:[3]\n"
            "  [16] string \"string\" origin 0xd\n");
}

// Goes through the generator and Read rather than a hand-built Model. Directory offsets and
// lengths, the two zero arena slots and the string's origin 0x1 therefore come from what Build
// lays out and Read recovers.
TEST(Dump, AnOpenedDatabase) {
  wdbgen::Plan s;
  s.timestamp = 1700000000;
  s.endTime = 2500;
  s.handleSpace = 2049;
  s.types = {wdbgen::Enum("std_logic", {"'U'", "'X'", "'0'", "'1'", "'Z'", "'W'", "'L'", "'H'", "'-'"}),
             wdbgen::Array("std_logic_vector", 0, {{7, 0, -1}}),
             wdbgen::Integer("integer", INT32_MIN, INT32_MAX), wdbgen::Real("real"),
             wdbgen::Physical("time", {{"fs", 1}, {"ps", 1000}, {"ns", 1000000}}),
             wdbgen::Alias("byte", 1, {{7, 0, -1}}),
             wdbgen::Record("pair", {{"lo", 2, {}, 0}, {"hi", 1, {{3, 0, -1}}, 0}}), wdbgen::String()};
  s.precision = -12;
  wdbgen::Built b = wdbgen::Build(s);
  File f;
  // Comparing the message rather than ok() makes a failed read print its reason.
  ASSERT_EQ(Read(b.bytes, &f).message(), "");
  EXPECT_EQ(firstSections(f),
            "header:\n"
            "  timestamp      1700000000\n"
            "  end time       2500 ps\n"
            "  handle space   0x801\n"
            "  logged ranges  at 0x0: []\n"
            "  page size      10240\n"
            "  arena table    2 slots: 0x0 0x0\n"
            "directory:\n"
            "  \"WDB.Event\"  count 1  offset 0xd8  length 72\n"
            "  \"Xilinx RTTI\" count 1  offset 0x150  length 489\n"
            "  \"Xilinx DBG\" count 1  offset 0x369  length 231\n"
            "types (8):\n"
            "  [0] enum \"std_logic\" origin 0x2 variant 0 class 0 trailer 0: 'U' 'X' '0' '1' 'Z' 'W' 'L' 'H' '-'\n"
            "  [1] array \"std_logic_vector\" origin 0x2 layout 1 of [0] indexed by [0], 1 dim (7 downto 0)\n"
            "  [2] integer \"integer\" origin 0x2 -2147483648 to 2147483647\n"
            "  [3] real \"real\" origin 0x2 variant 0 0 to 0 trailer 0\n"
            "  [4] physical \"time\" origin 0x2 fs=1 ps=1000 ns=1000000\n"
            "  [5] alias \"byte\" origin 0x2 of [1] (7 downto 0)\n"
            "  [6] record \"pair\" origin 0x2 layout 1 lo:[2] hi:[1](3 downto 0)\n"
            "  [7] string \"string\" origin 0x1\n");
}

// A sink that refuses every write and counts the attempts.
class RefusingSink : public text::Sink {
 public:
  // Fails every write and counts the calls, so the test can see how often Dump writes.
  bool Write(const char*, size_t) override {
    ++calls;
    return false;
  }
  int calls = 0;
};

// A refusing sink does not turn into an error from Dump.
TEST(Dump, WriteFailuresAreNotErrors) {
  Model m = headerOnly();
  m.Types.push_back(make(Kind::String, "string", 1));
  const File f(std::move(m));
  RefusingSink sink;
  EXPECT_TRUE(report::Dump(f, sink).ok());
  // The report is buffered: a small one reaches the sink in one write, not
  // one per field.
  EXPECT_EQ(sink.calls, 1);
}

}  // namespace
}  // namespace wdb
