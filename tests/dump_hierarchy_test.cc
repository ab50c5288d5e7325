// The dump report's sections on the design hierarchy (debug, files, units,
// scopes, declarations, objects) and on the arenas and their pages.
#include <gtest/gtest.h>

#include <string>

#include "strconv/strconv.h"
#include "text/text.h"
#include "wdb/wdb.h"
#include "wdbgen/wdbgen.h"
#include "report/report.h"

namespace wdb {
namespace {

// The report from "debug:" up to the values section.
std::string sections(const File& f) {
  text::StringSink sink;
  (void)report::Dump(f, sink);
  const std::string& r = sink.data;
  const size_t from = r.find("debug:\n");
  if (from == std::string::npos) return "no debug section in:\n" + r;
  // If "values:" is missing, npos - from is huge and substr keeps the rest of the report.
  return r.substr(from, r.find("values:\n", from) - from);
}

// A database with one thing of each shape the report prints differently.
wdbgen::Plan samplePlan() {
  wdbgen::Plan s;
  s.types = {wdbgen::Enum("bit", {"'0'", "'1'"}), wdbgen::Array("bit_vector", 0, {{3, 0, -1}}),
             wdbgen::Enum("logic", {"0", "1", "Z", "X"}, 1)};
  s.precision = -9;
  s.dbgTimestamp = 4660;
  // File 1 has both names empty and is left out of the listing, while the others keep their
  // indexes. File 3's local name equals its path, so no local part prints.
  s.files = {{"/src/tb.vhd", "tb.vhd"},
             {"", "", true, true},
             {"", "dut.v", true, false},
             {"/src/same.vhd", "/src/same.vhd"}};
  s.scopes = {{}, {"tb", 0, 1, 2, 0, 0, 12, 1}, {"dut", 1, 0, 0, 1, 2, 30, 2}};
  s.units = {{"", "", 19}, {"tb", "sim", 9, 2, 0, 0, 10, 0, 11}, {"dut", "", 0, 1, 2, 2, 20, 2, 20}};
  s.decls = {{"clk", 1, 0, 3, 1, 0, {}, 14, 5},
             {"bus", 0, 0, 4, 4, 1, {{3, 0, -1}}, 14, 1},
             {"q", 0, 2, 5, 4, 2, {{3, 0, -1}}, 3, 2}};
  // The arena is the handle divided by 2048 and the key is the remainder. For example, 0x818 =
  // 2072 = 1 × 2048 + 0x18 gives arena 1, key 0x18.
  s.objects = {{0x10, 1, 0, 0, 0, 0}, {0x818, 1, 4, 0, 1, 0}, {0x1000, 2, 0, 2, 2, 3}};
  s.classes = {{4, 0, 1}, {1, 2, 3}};
  // Arena 1 gets neither pages nor a written record and prints as unused. Arena 2 is written with
  // no pages and prints its record with 0 pages.
  s.arenas.resize(3);
  wdbgen::Page p0;
  p0.t0 = 5;
  p0.t1 = 7;
  // A key past the arena's 2048 addresses, wider than the key column.
  p0.records = {{5, 0x1a, {0x01, 0xff}}, {12345678901, 0, {}}, {7, 0x123456, {0xab}}};
  // The second, default page prints t0 0, t1 0 and 0 records.
  s.arenas[0].pages = {p0, wdbgen::Page{}};
  s.arenas[2].written = true;
  return s;
}

TEST(DumpHierarchy, WriterMadeDatabase) {
  wdbgen::Built b = wdbgen::Build(samplePlan());
  File f;
  ASSERT_EQ(Read(b.bytes, &f).message(), "");

  std::string offsets;
  // Each offset brings its own leading space, which is why the offsets label in want is followed
  // by one space fewer.
  for (uint32_t off : b.dbgOffsets) offsets.append(" ").append(strconv::Hex(off));
  // Reads back from the built arena record the compressed length that the report prints for page
  // j.
  auto len = [&](int j) { return std::to_string(b.get32(b.arenaRecords[0] + 808 + 4 * j)); };
  const std::string want =
      "debug:\n"
      "  timestamp      4660\n"
      "  precision      10^-9 s\n"
      "  counts         scopes 3, units 3, objects 3, declarations 3\n"
      "  offsets       " + offsets + "\n"
      // Two ranges; pools of 19, 10 and 53 bytes with their last zero; four
      // files; two classes.
      "  header words   0x2 0x0 0x0 0x0 0x0 0x13 0xa 0x35 0x0 0x4 0x0 0x0 0x0 0x2 0x0 0x0 0x0\n"
      "  value classes  [4 0 1] [1 2 3]\n"
      "files (4):\n"
      "  [0] /src/tb.vhd (local tb.vhd)\n"
      "  [2]  (local dut.v)\n"
      "  [3] /src/same.vhd\n"
      "units (3):\n"
      "  [0] top decls 0+0 file 0 line 0 entity file 0 line 0\n"
      "  [1] entity tb(sim) decls 0+2 file 0 line 10 entity file 0 line 11\n"
      "  [2] module dut() decls 2+1 file 2 line 20 entity file 2 line 20\n"
      "scopes (3):\n"
      "  [0]                          parent 0 children 0+0 first object 0 unit 0 file 0 line 0\n"
      "  [1] tb                       parent 0 children 2+1 first object 0 unit 1 file 0 line 12\n"
      "  [2] tb.dut                   parent 1 children 0+0 first object 1 unit 2 file 2 line 30\n"
      "declarations (3):\n"
      "  [0] signal clk : [0] bit, 1 bytes, file 0 line 3, class 1\n"
      "  [1] signal bus : [1] bit_vector, 4 bytes, file 0 line 4, class 4 port in (3 downto 0)\n"
      "  [2] net q : [2] logic, 4 bits, file 2 line 5, class 4 port out (3 downto 0)\n"
      "objects (3):\n"
      "  [0] handle 0x10 arena 0 key 0x10  tb.clk (not logged)\n"
      "  [1] handle 0x818 arena 1 key 0x18  tb.bus offset 4 position 0 (not logged)\n"
      "  [2] handle 0x1000 arena 2 key 0x0  tb.dut.q (no second handle) storage 2 position 3 (not logged)\n"
      "arenas (3):\n"
      "  [0] record at " + strconv::Hex(b.arenaRecords[0]) + ", 2 pages\n"
      "    page 0 at " + strconv::Hex(b.pages[0][0]) + ", " + len(0) + " bytes compressed, t0 5 t1 7, 3 records\n"
      "      t=5          key 0x0001a  01 ff\n"
      "      t=12345678901 key 0x00000  \n"
      "      t=7          key 0x123456  ab\n"
      "    page 1 at " + strconv::Hex(b.pages[0][1]) + ", " + len(1) + " bytes compressed, t0 0 t1 0, 0 records\n"
      "  [1] unused\n"
      "  [2] record at " + strconv::Hex(b.arenaRecords[2]) + ", 0 pages\n";
  EXPECT_EQ(sections(f), want);
}

TEST(DumpHierarchy, EmptyTables) {
  // A default File still prints every heading: 18 zero offsets, 17 zero header words, and
  // zero-length tables.
  EXPECT_EQ(sections(File{}),
            "debug:\n"
            "  timestamp      0\n"
            "  precision      10^0 s\n"
            "  counts         scopes 0, units 0, objects 0, declarations 0\n"
            "  offsets        0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0\n"
            "  header words   0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0\n"
            "  value classes \n"
            "files (0):\n"
            "units (0):\n"
            "scopes (0):\n"
            "declarations (0):\n"
            "objects (0):\n"
            "arenas (0):\n");
}

// The lines of one section of a hand-made File, heading excluded.
std::string section(const File& f, const std::string& heading) {
  std::string all = sections(f);
  size_t at = all.find("\n" + heading);
  if (at == std::string::npos) return "no " + heading + " in:\n" + all;
  // Skips past the heading's own line. The loop then takes lines while they start with a space,
  // stopping at the next heading.
  at = all.find('\n', at + 1) + 1;
  size_t end = at;
  while (end < all.size() && all[end] == ' ') end = all.find('\n', end) + 1;
  return all.substr(at, end - at);
}
std::string section(Model m, const std::string& heading) { return section(File(std::move(m)), heading); }

TEST(DumpHierarchy, PathsPadTo24) {
  Model f;
  f.Scopes.resize(3);
  // A 24-character name fills the path column exactly. A 25-character one pushes the rest of its
  // line one column right, and the nameless root prints as blanks.
  f.Scopes[1].Name = std::string(24, 'a');
  f.Scopes[2].Name = std::string(25, 'b');
  EXPECT_EQ(section(f, "scopes"),
            "  [0]                          parent 0 children 0+0 first object 0 unit 0 file 0 line 0\n"
            "  [1] aaaaaaaaaaaaaaaaaaaaaaaa parent 0 children 0+0 first object 0 unit 0 file 0 line 0\n"
            "  [2] bbbbbbbbbbbbbbbbbbbbbbbbb parent 0 children 0+0 first object 0 unit 0 file 0 line 0\n");
}

TEST(DumpHierarchy, UnitsWithoutANameShowNoArchitecture) {
  Model f;
  f.Units.resize(2);
  f.Units[0].Arch = "rtl";
  // Kind 6 has no name of its own and prints as unit(0x6). Because this unit has no name, its
  // "rtl" architecture is not shown.
  f.Units[0].Kind = UnitKind(6);
  f.Units[1].Name = "top";
  f.Units[1].Kind = UnitKind(13);
  // A negative FirstDecl prints as a signed number.
  f.Units[1].FirstDecl = -1;
  EXPECT_EQ(section(f, "units"),
            "  [0] unit(0x6) decls 0+0 file 0 line 0 entity file 0 line 0\n"
            "  [1] process top() decls -1+0 file 0 line 0 entity file 0 line 0\n");
}

TEST(DumpHierarchy, DeclarationsAndTheirObjects) {
  Model f;
  wdb::Type vlog;
  vlog.Kind = Kind::Enum;
  vlog.Name = "reg";
  vlog.Origin = 1;
  wdb::Type vhdl = vlog;
  vhdl.Name = "std_logic";
  vhdl.Origin = 2;
  f.Types = {vlog, vhdl};
  f.Scopes.resize(1);
  f.Raw.RangeTable = {{7, 0, -1}, {0, 3, 1}};
  f.Decls.resize(3);
  // A Verilog type sizes in bits whatever the kind; class 0 with no classes.
  f.Decls[0] = {"v", 1, 2, 64, TypeId(0), {}, DeclKind(1), 0, kPortNone};
  // DeclKind 11 and PortMode 9 have no names and print in hex. Both entries of the range table are
  // printed after the port.
  f.Decls[1] = {"p", 0, 9, 1, TypeId(1), std::span<const Range>(f.Raw.RangeTable), DeclKind(11), 0, PortMode(9)};
  // PortMode 0 prints as inout, and kPortNone prints no port at all.
  f.Decls[2] = {"w", 0, 1, 1, TypeId(1), {}, DeclKind(12), 0, PortMode(0)};
  f.Objects.resize(3);
  f.Objects[0].Decl = DeclId(0);
  f.Objects[0].Logged = true;
  f.Objects[1] = {0x7ff, 1, ScopeId(0), DeclId(1), false, false, 0, 0};
  // Logged objects omit "(not logged)". Handle 0x800 is the first key of arena 1.
  f.Objects[2] = {0x800, 0, ScopeId(0), DeclId(2), true, false, 1, 5};
  EXPECT_EQ(section(f, "declarations"),
            "  [0] parameter v : [0] reg, 64 bits, file 1 line 2, class 0\n"
            "  [1] decl(0xb) p : [1] std_logic, 1 bytes, file 0 line 9, class 0 port mode 0x9 (7 downto 0) "
            "(0 to 3)\n"
            "  [2] supply0 w : [1] std_logic, 1 bytes, file 0 line 1, class 0 port inout\n");
  EXPECT_EQ(section(f, "objects"),
            "  [0] handle 0x0 arena 0 key 0x0  .v\n"
            "  [1] handle 0x7ff arena 0 key 0x7ff  .p offset 1 position 0 (not logged)\n"
            "  [2] handle 0x800 arena 1 key 0x0  .w storage 1 position 5\n");
}

TEST(DumpHierarchy, FilesKeepTheirIndexes) {
  Model f;
  // Only files with both names empty are skipped. A path alone still prints an empty local part,
  // and equal names print once.
  f.Files = {{"", ""}, {"", "b.v"}, {"c.v", ""}, {"", ""}, {"e.v", "e.v"}};
  EXPECT_EQ(section(f, "files"),
            "  [1]  (local b.v)\n"
            "  [2] c.v (local )\n"
            "  [4] e.v\n");
}

TEST(DumpHierarchy, ArenasWithoutPages) {
  Model f;
  // A record offset of 0 marks an arena as unused.
  f.Raw.Arenas = {{0, {}}, {0x4c0, {}}, {0, {}}};
  f.Raw.Pages.resize(3);
  EXPECT_EQ(section(f, "arenas"),
            "  [0] unused\n"
            "  [1] record at 0x4c0, 0 pages\n"
            "  [2] unused\n");
}

}  // namespace
}  // namespace wdb
