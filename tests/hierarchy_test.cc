// The record tables of the debug section (source files, scopes, units,
// ranges, declarations, objects), the names of their kinds, and the paths
// built from them.
#include <gtest/gtest.h>

#include <string>

#include "strconv/strconv.h"
#include "wdb/records/records.h"
#include "wdbgen/wdbgen.h"

namespace wdb {
namespace {

using wdbgen::Built;

// A hierarchy with every kind of record and every way of leaving a name out:
// a file without names, a unit without a name or architecture, a port.
wdbgen::Plan samplePlan() {
  // The record fields below are read back in this same order by ReadsEveryTable, which is the
  // plainest key to them. The refusal cases later damage single words of the image that Build
  // makes from this plan.
  wdbgen::Plan s;
  // There are two types, so a declaration's type index is valid only at 0 or 1, and the refusals
  // expect "type index 2 of 2". A range triple whose third value is -1 prints as downto and one
  // with 1 prints as to, as the checks of {3, 0, -1} and {1, 2, 1} show.
  s.types = {wdbgen::Enum("bit", {"'0'", "'1'"}), wdbgen::Array("bit_vector", 0, {{7, 0, -1}})};
  // File 1 has neither a path nor a local name, and file 2 has only a path. ReadsEveryTable
  // expects each missing name to read back as an empty string.
  s.files = {{"/src/tb.vhd", "tb.vhd"}, {"", "", true, true}, {"/src/dut.vhd", "", false, true}};
  // After the name, the scope numbers are Parent, NumChildren, FirstChild, FirstObject, File, Line
  // and Unit, in the order ReadsEveryTable checks them. Scope 0 is left default.
  s.scopes = {{}, {"tb", 0, 1, 2, 0, 0, 12, 1}, {"dut", 1, 0, 0, 1, 2, 30, 2}};
  // After name and architecture, the unit numbers are Kind, NumDecls, FirstDecl, File, Line,
  // EntityFile and EntityLine. Unit 0 has kind 19, which prints as top. The -1 and -7 of dut check
  // that signed words come back negative.
  s.units = {{"", "", 19}, {"tb", "sim", 9, 2, 0, 0, 10, 0, 11}, {"dut", "", 0, 1, 2, 2, 20, -1, -7}};
  // The declaration fields are Name, Class, File, Line, Size, Type, ranges, Kind and Mode. The
  // ranges of bus and then sub fill a three-entry range table: bus at entries 0 and 1, sub at
  // entry 2. The pointer checks below rely on that layout.
  s.decls = {{"clk", 1, 0, 3, 1, 0, {}, 14, 5},
             {"bus", 0, 2, 4, 8, 1, {{7, 0, -1}, {3, 0, -1}}, 3, 1},
             {"sub", 0, 2, 5, 2, 1, {{1, 2, 1}}, 9, 2}};
  // Object 0's handle 0x1a40 is expected to give arena 3 and key 0x240, the values of 0x1a40 >> 11
  // and 0x1a40 & 0x7ff. Its other numbers come back as Scope 2, Offset 4, Decl 1 and Position 7.
  s.objects = {{0x1a40, 2, 4, 0, 1, 7}, {8, 1, 0, 2, 0, 0}, {0x800, 0, 0, 5, 2, 3}};
  // ValueClass returns the first number of the class a declaration names. So clk, with class 1,
  // maps to 1, and bus, with class 0, maps to 4.
  s.classes = {{4, 0, 1}, {1, 2, 3}};
  return s;
}

// Reads the image and keeps only the error text, which is empty when Read accepts it, so each
// damage case compares a single string.
std::string open(const Built& b) {
  File f;
  return Read(b.bytes, &f).message();
}

TEST(Hierarchy, ReadsEveryTable) {
  Built b = wdbgen::Build(samplePlan());
  File f;
  ASSERT_EQ(Read(b.bytes, &f).message(), "");

  ASSERT_EQ(f.Files().size(), 3u);
  EXPECT_EQ(f.Files()[0].Path, "/src/tb.vhd");
  EXPECT_EQ(f.Files()[0].Local, "tb.vhd");
  EXPECT_EQ(f.Files()[1].Path, "");
  EXPECT_EQ(f.Files()[1].Local, "");
  EXPECT_EQ(f.Files()[2].Path, "/src/dut.vhd");
  EXPECT_EQ(f.Files()[2].Local, "");

  ASSERT_EQ(f.Scopes().size(), 3u);
  const Scope& tb = f.Scopes()[1];
  EXPECT_EQ(tb.Name, "tb");
  EXPECT_EQ(tb.Parent, 0);
  EXPECT_EQ(tb.NumChildren, 1);
  EXPECT_EQ(tb.FirstChild, 2);
  EXPECT_EQ(tb.FirstObject, 0);
  EXPECT_EQ(tb.File, 0);
  EXPECT_EQ(tb.Line, 12);
  EXPECT_EQ(tb.Unit, 1);
  EXPECT_EQ(f.Scopes()[2].Name, "dut");
  EXPECT_EQ(f.Scopes()[2].Parent, 1);

  ASSERT_EQ(f.Units().size(), 3u);
  EXPECT_EQ(f.Units()[0].Name, "");
  EXPECT_EQ(f.Units()[0].Arch, "");
  EXPECT_EQ(f.Units()[0].Kind, UnitKind(19));
  const Unit& dut = f.Units()[2];
  EXPECT_EQ(dut.Name, "dut");
  EXPECT_EQ(dut.Arch, "");
  EXPECT_EQ(dut.Kind, UnitKind(0));
  EXPECT_EQ(dut.NumDecls, 1);
  EXPECT_EQ(dut.FirstDecl, 2);
  EXPECT_EQ(dut.File, 2);
  EXPECT_EQ(dut.Line, 20);
  EXPECT_EQ(dut.EntityFile, -1);  // signed words are sign-extended
  EXPECT_EQ(dut.EntityLine, -7);
  EXPECT_EQ(f.Units()[1].Arch, "sim");

  // Three ranges: two from bus and one from sub, since clk has none.
  ASSERT_EQ(f.Raw().RangeTable.size(), 3u);
  ASSERT_EQ(f.Decls().size(), 3u);
  const Decl& bus = f.Decls()[1];
  EXPECT_EQ(bus.Name, "bus");
  EXPECT_EQ(bus.Class, 0);
  EXPECT_EQ(bus.File, 2);
  EXPECT_EQ(bus.Line, 4);
  EXPECT_EQ(bus.Size, 8);
  EXPECT_EQ(bus.Type.Index, 1u);
  EXPECT_EQ(bus.Kind, DeclKind(3));
  EXPECT_EQ(bus.Mode, PortMode(1));
  // Declarations view the range table; they hold no copies.
  ASSERT_EQ(bus.Ranges.size(), 2u);
  // The span of bus begins at table entry 0, and the span of sub, below, begins at entry 2.
  EXPECT_EQ(bus.Ranges.data(), f.Raw().RangeTable.data());
  EXPECT_EQ(bus.Ranges[1].String(), "3 downto 0");
  ASSERT_EQ(f.Decls()[2].Ranges.size(), 1u);
  EXPECT_EQ(f.Decls()[2].Ranges.data(), f.Raw().RangeTable.data() + 2);
  EXPECT_EQ(f.Decls()[2].Ranges[0].String(), "1 to 2");
  EXPECT_TRUE(f.Decls()[0].Ranges.empty());
  EXPECT_EQ(f.Decls()[0].Class, 1);
  EXPECT_EQ(f.Decls()[0].Mode, kPortNone);

  ASSERT_EQ(f.Objects().size(), 3u);
  const Object& o = f.Objects()[0];
  EXPECT_EQ(o.Handle, 0x1a40u);
  EXPECT_EQ(o.Arena(), 3);
  EXPECT_EQ(o.Key(), 0x240u);
  EXPECT_EQ(o.Scope.Index, 2u);
  EXPECT_EQ(o.Offset, 4u);
  EXPECT_EQ(o.Decl.Index, 1u);
  EXPECT_EQ(o.Position, 7u);
  EXPECT_FALSE(o.Generic);
  // Object 1 is the only one of the three read as Generic. Storage comes from the fourth number of
  // each object in the plan, giving 2 and 5.
  EXPECT_TRUE(f.Objects()[1].Generic);
  EXPECT_EQ(f.Objects()[1].Storage, 2u);
  EXPECT_FALSE(f.Objects()[2].Generic);
  EXPECT_EQ(f.Objects()[2].Storage, 5u);
}

// Field places in the built debug section.
uint64_t offsetAt(const Built& b, int k) { return b.dbg + 28 + 4 * k; }
// The record counts sit in consecutive words from byte 100 of the debug section. Index 0 counts
// scopes, 1 units and 3 declarations, as the refusals that change them show.
uint64_t countAt(const Built& b, int i) { return b.dbg + 100 + 4 * i; }
// Each file record is two words, the path and then the local name. Both are offsets into name pool
// 11, and region 13 holds the file table.
uint64_t fileWord(const Built& b, int i, int w) { return b.dbg + b.dbgOffsets[13] + 8 * i + 4 * w; }
// Scope and unit records are 36 bytes, nine words, with word 0 the name. Scope names and unit
// names and architectures all point into pool 9.
uint64_t scopeWord(const Built& b, int i, int w) { return b.dbg + b.dbgOffsets[0] + 36 * i + 4 * w; }
uint64_t unitWord(const Built& b, int i, int w) { return b.dbg + b.dbgOffsets[1] + 36 * i + 4 * w; }
// Declaration records are 44 bytes: word 0 is the name, 1 the value class, 5 the type index, 6 the
// range count and 7 the first range. Names live in pool 10.
uint64_t declWord(const Built& b, int i, int w) { return b.dbg + b.dbgOffsets[3] + 44 * i + 4 * w; }
// Object records are 56 bytes. The cases below write the scope as a 32-bit word at byte 16 and the
// declaration as a 64-bit word at byte 32.
uint64_t object(const Built& b, int i) { return b.dbg + b.dbgOffsets[2] + 56 * i; }
// The whole words between two region offsets, padding included; the writer
// pads each region to a multiple of 8 in the file.
std::string wordsIn(const Built& b, int from, int to) {
  // For the scope table this is regions 0 to 1; the unit table is measured from region 1 to region
  // 3.
  return std::to_string((b.dbgOffsets[to] - b.dbgOffsets[from]) / 4);
}
// The bytes of a name pool region, padding included.
std::string poolSize(const Built& b, int k) { return std::to_string(b.dbgOffsets[k + 1] - b.dbgOffsets[k]); }

std::string hex(uint64_t v) { return strconv::Hex(v); }

// One damage case: apply edits a freshly built image in place and returns the exact message Read
// must give for it.
struct Damage {
  const char* name;
  std::string (*apply)(Built& b);
};

TEST(Hierarchy, Refusals) {
  const Damage cases[] = {
      {"file path past its pool",
       [](Built& b) {
         // 1000 lies past the file name pool. The message names the record and gives the pool's
         // size in bytes, padding included.
         b.put32(fileWord(b, 2, 0), 1000);
         return "file 2: string offset 1000 outside a " + poolSize(b, 11) + " byte pool";
       }},
      {"file local name past its pool",
       [](Built& b) {
         b.put32(fileWord(b, 0, 1), 5000);
         return "file 0: string offset 5000 outside a " + poolSize(b, 11) + " byte pool";
       }},
      {"files come before scopes",
       [](Built& b) {
         // This scope damage alone would also be refused. Only the file message is expected, so
         // the file table must be checked before the scopes.
         b.put32(scopeWord(b, 1, 0), uint32_t(-1));
         b.put32(fileWord(b, 1, 1), 5000);
         return "file 1: string offset 5000 outside a " + poolSize(b, 11) + " byte pool";
       }},
      {"scope table reversed",
       [](Built& b) {
         // Region 0 now starts four bytes past the start of region 1, so its start exceeds its
         // end. The message prints both bounds as absolute hex positions, with the section base
         // added.
         const uint32_t at = b.dbgOffsets[1] + 4;
         b.put32(offsetAt(b, 0), at);
         return "DBG region 0..1 spans " + hex(b.dbg + at) + ".." + hex(b.dbg + b.dbgOffsets[1]);
       }},
      {"unit table reversed",
       [](Built& b) {
         const uint32_t at = b.dbgOffsets[3] + 4;
         b.put32(offsetAt(b, 1), at);
         return "DBG region 1..3 spans " + hex(b.dbg + at) + ".." + hex(b.dbg + b.dbgOffsets[3]);
       }},
      {"declaration table reversed",
       [](Built& b) {
         const uint32_t at = b.dbgOffsets[4] + 4;
         b.put32(offsetAt(b, 3), at);
         return "DBG region 3..4 spans " + hex(b.dbg + at) + ".." + hex(b.dbg + b.dbgOffsets[4]);
       }},
      {"scope table too small",
       [](Built& b) {
         // Four scopes of nine words each need 36 words, more than the region holds. The message
         // gives the number of words actually present.
         b.put32(countAt(b, 0), 4);
         return "DBG holds " + wordsIn(b, 0, 1) + " words for 4 scopes";
       }},
      {"scope without a name",
       [](Built& b) {
         b.put32(scopeWord(b, 1, 0), uint32_t(-1));
         // An all-ones name offset is reported as -1, so name words are read as signed and a
         // missing name is refused.
         return "scope 1: string offset -1 outside a " + poolSize(b, 9) + " byte pool";
       }},
      {"unit table too small",
       [](Built& b) {
         b.put32(countAt(b, 1), 4);
         return "DBG holds " + wordsIn(b, 1, 3) + " words for 4 units";
       }},
      {"unit name past the pool",
       [](Built& b) {
         b.put32(unitWord(b, 2, 0), 1000);
         return "unit 2: string offset 1000 outside a " + poolSize(b, 9) + " byte pool";
       }},
      {"unit architecture past the pool",
       [](Built& b) {
         // An offset equal to the pool's size, one past its last byte, is already outside the
         // pool.
         const uint32_t end = b.dbgOffsets[10] - b.dbgOffsets[9];
         b.put32(unitWord(b, 1, 1), end);
         return "unit 1: string offset " + std::to_string(end) + " outside a " + poolSize(b, 9) + " byte pool";
       }},
      {"declaration table too small",
       [](Built& b) {
         b.put32(countAt(b, 3), 4);
         return "DBG holds " + wordsIn(b, 3, 4) + " words for 4 declarations";
       }},
      {"declaration without a name",
       [](Built& b) {
         b.put32(declWord(b, 0, 0), uint32_t(-1));
         return "declaration 0: string offset -1 outside a " + poolSize(b, 10) + " byte pool";
       }},
      {"type index one past the table",
       [](Built& b) {
         // Index 2 is one past the two types of the plan. The message names the declaration by its
         // name, which still reads.
         b.put32(declWord(b, 1, 5), 2);
         return std::string("declaration \"bus\" has type index 2 of 2");
       }},
      {"negative type index",
       [](Built& b) {
         b.put32(declWord(b, 0, 5), uint32_t(-1));
         return std::string("declaration \"clk\" has type index -1 of 2");
       }},
      {"value class one past the classes",
       [](Built& b) {
         b.put32(declWord(b, 2, 1), 2);
         return std::string("declaration \"sub\" has value class index 2 of 2");
       }},
      {"negative value class",
       [](Built& b) {
         b.put32(declWord(b, 0, 1), uint32_t(-1));
         return std::string("declaration \"clk\" has value class index -1 of 2");
       }},
      {"ranges past the table",
       [](Built& b) {
         // bus keeps its count of 2 but now starts at 2, covering entries 2 and 3 of a three-entry
         // table, so 2+2 exceeds 3.
         b.put32(declWord(b, 1, 7), 2);
         return std::string("declaration \"bus\" has ranges 2+2 of 3");
       }},
      {"ranges before the table",
       [](Built& b) {
         b.put32(declWord(b, 2, 7), uint32_t(-1));
         return std::string("declaration \"sub\" has ranges -1+1 of 3");
       }},
      {"range count that would wrap 32 bits",
       [](Built& b) {
         // 2 + 2147483647 exceeds the largest signed 32-bit value, so a sum taken in signed 32
         // bits would wrap negative and pass under 3. The refusal shows the check does not wrap.
         b.put32(declWord(b, 2, 6), 0x7fffffff);
         return std::string("declaration \"sub\" has ranges 2+2147483647 of 3");
       }},
      {"object scope with every bit set is unsigned",
       [](Built& b) {
         // Unlike the declaration words, this scope word is unsigned: all ones prints as
         // 4294967295, not -1.
         b.put32(object(b, 0) + 16, 0xffffffff);
         return std::string("object 0 has scope 4294967295 of 3");
       }},
      {"object scope one past the table",
       [](Built& b) {
         b.put32(countAt(b, 0), 2);  // fewer scopes are fine; their objects are not
         return std::string("object 0 has scope 2 of 2");
       }},
      {"object declaration with its top bit set is negative",
       [](Built& b) {
         // The declaration is a signed 64-bit word, so the top bit alone reads as the most
         // negative value.
         b.put64(object(b, 1) + 32, 0x8000000000000000);
         return std::string("object 1 has declaration -9223372036854775808 of 3");
       }},
      {"object declaration one past the table",
       [](Built& b) {
         b.put64(object(b, 2) + 32, 3);
         return std::string("object 2 has declaration 3 of 3");
       }},
  };
  // Each case builds its own image, so no damage carries into the next case.
  for (const Damage& k : cases) {
    Built b = wdbgen::Build(samplePlan());
    std::string want = k.apply(b);
    EXPECT_EQ(open(b), want) << k.name;
  }
}

TEST(Hierarchy, EdgesThatPass) {
  Built b = wdbgen::Build(samplePlan());
  b.put32(declWord(b, 0, 6), 0);  // no ranges: the first-range word is not looked at
  // -5 would lie before the table, yet it passes because the count is 0.
  b.put32(declWord(b, 0, 7), uint32_t(-5));
  b.put32(declWord(b, 1, 6), uint32_t(-1));  // a negative count is no ranges either
  // 99 is far past the three ranges, but it passes because the count is negative.
  b.put32(declWord(b, 1, 7), 99);
  b.put32(declWord(b, 2, 7), 2);  // the last range of the table
  File f;
  ASSERT_EQ(Read(b.bytes, &f).message(), "");
  EXPECT_TRUE(f.Decls()[0].Ranges.empty());
  EXPECT_TRUE(f.Decls()[1].Ranges.empty());
  ASSERT_EQ(f.Decls()[2].Ranges.size(), 1u);
  // Start 2 with count 1 ends exactly at the table's end, which is accepted.
  EXPECT_EQ(f.Decls()[2].Ranges.data(), f.Raw().RangeTable.data() + 2);
}

// With no classes at all, class index 0 is still accepted and ValueClass gives 0. Index 1 is
// refused against a count of 0.
TEST(Hierarchy, ClassZeroWithoutClasses) {
  wdbgen::Plan s = samplePlan();
  s.classes.clear();
  s.decls[0].cls = 0;
  Built b = wdbgen::Build(s);
  File f;
  ASSERT_EQ(Read(b.bytes, &f).message(), "");
  EXPECT_EQ(f.ValueClass(DeclId(0)), 0u);
  b.put32(declWord(b, 2, 1), 1);
  EXPECT_EQ(open(b), "declaration \"sub\" has value class index 1 of 0");
}

TEST(Kinds, Names) {
  const std::pair<uint32_t, const char*> units[] = {
      {0, "module"},   {1, "interface"}, {2, "modport"},        {3, "task"},           {4, "function"},
      {5, "block"},    {6, "unit(0x6)"}, {7, "vprocess"},       {8, "svpackage"},      {9, "entity"},
      {10, "package"}, {11, "unit(0xb)"}, {12, "generate"},     {13, "process"},       {14, "unit(0xe)"},
      {17, "vhdl function"}, {18, "vhdl procedure"}, {19, "top"}, {20, "unit(0x14)"},
  };
  // Unit kinds without a name print their number in hex inside unit(...).
  for (auto [v, name] : units) EXPECT_EQ(String(UnitKind(v)), name) << v;

  const std::pair<uint32_t, const char*> decls[] = {
      {0, "var"},         {1, "parameter"},   {2, "decl(0x2)"},  {3, "net"},       {4, "wand"},
      {5, "wor"},         {6, "tri"},         {7, "triand"},     {8, "trior"},     {9, "tri0"},
      {10, "tri1"},       {11, "decl(0xb)"},  {12, "supply0"},   {13, "supply1"},  {14, "signal"},
      {15, "variable"},   {16, "decl(0x10)"}, {17, "decl(0x11)"}, {18, "generic"}, {19, "constant"},
      {20, "local"},      {21, "signal param"}, {22, "decl(0x16)"}, {0xffffffff, "decl(0xffffffff)"},
  };
  // Unnamed declaration kinds, all ones included, print as decl(...) with the number in hex.
  for (auto [v, name] : decls) EXPECT_EQ(String(DeclKind(v)), name) << v;

  const std::pair<uint32_t, const char*> modes[] = {
      {0, "inout"}, {1, "in"}, {2, "out"}, {3, "buffer"}, {4, "linkage"}, {5, "none"}, {6, "mode 0x6"},
  };
  // Modes past 5 print as "mode" followed by the number in hex.
  for (auto [v, name] : modes) EXPECT_EQ(String(PortMode(v)), name) << v;

  // Both plain nets share kind 3, which prints as net; no keyword has 11.
  EXPECT_EQ(netKinds.at("wire"), DeclKind(3));
  EXPECT_EQ(netKinds.at("uwire"), DeclKind(3));
  // Kind 11 has no name and prints as decl(0xb).
  for (const auto& [word, kind] : netKinds) EXPECT_NE(kind, DeclKind(11)) << word;
}

// Builds a Model that holds only scopes, in the given order, each with its name and parent index.
// The position in the vector is the ScopeId.
Model scopes(std::vector<std::pair<std::string, int64_t>> named) {
  Model m;
  for (auto& [name, parent] : named) {
    Scope s;
    s.Name = name;
    s.Parent = parent;
    m.Scopes.push_back(s);
  }
  return m;
}

TEST(Paths, WalkParentsToTheRoot) {
  // Scope 0 acts as the root, so its own name never appears. Orphan's parent, 7, lies outside the
  // four-scope table.
  Model m = scopes({{"root", -1}, {"tb", 0}, {"dut", 1}, {"orphan", 7}});
  m.Decls.resize(2);
  m.Decls[0].Name = "clk";
  m.Decls[1].Name = "x";
  m.Objects.resize(3);
  m.Objects[0].Scope = ScopeId(2);
  m.Objects[0].Decl = DeclId(0);
  m.Objects[1].Scope = ScopeId(0);
  m.Objects[1].Decl = DeclId(1);
  // Handles made by other hands that name nothing.
  m.Objects[2].Scope = ScopeId(9);
  m.Objects[2].Decl = DeclId(9);
  const File f(std::move(m));
  // Path joins the names from the outermost scope below the root down to the scope itself, with
  // dots: dut's parent is tb, whose parent is the root, giving tb.dut.
  EXPECT_EQ(f.Path(ScopeId(2)), "tb.dut");
  EXPECT_EQ(f.Path(ScopeId(1)), "tb");
  EXPECT_EQ(f.Path(ScopeId(3)), "orphan");  // a parent outside the table ends the walk like the root
  // Scope 0 itself, and any index past the table, gives an empty path.
  for (uint32_t s : {0u, 4u, UINT32_MAX}) EXPECT_EQ(f.Path(ScopeId(s)), "") << s;

  // An object path is its scope's path, then a dot, then its declaration's name.
  EXPECT_EQ(f.ObjectPath(ObjectId(0)), "tb.dut.clk");
  // In the root the scope path is empty, which leaves a leading dot.
  EXPECT_EQ(f.ObjectPath(ObjectId(1)), ".x");
  // With both the scope and the declaration unknown, only the dot is left. An object past the
  // table gives nothing at all.
  EXPECT_EQ(f.ObjectPath(ObjectId(2)), ".");
  EXPECT_EQ(f.ObjectPath(ObjectId(3)), "");
}

TEST(Paths, ParentLoopsEnd) {
  // The walk takes at most as many steps as there are scopes: a chain without
  // a loop never needs more, and a loop is cut after that many names.
  const File f(scopes({{"", -1}, {"a", 2}, {"b", 1}, {"self", 3}}));
  // a's parent is 2 (b), and b's parent is 1 (a). Four scopes allow four names, printed outermost
  // first.
  EXPECT_EQ(f.Path(ScopeId(1)), "b.a.b.a");
  // self is its own parent, so its name repeats four times.
  EXPECT_EQ(f.Path(ScopeId(3)), "self.self.self.self");
}

TEST(Paths, ValueClass) {
  Model m;
  m.Raw.Debug.Classes = {{4, 0, 1}, {1, 2, 3}};
  for (int64_t c : {1, 0, 2, -1}) {
    Decl dc;
    dc.Class = c;
    m.Decls.push_back(dc);
  }
  const File f(std::move(m));
  // Class 1 names {1, 2, 3}, giving 1, and class 0 names {4, 0, 1}, giving 4. Class 2, which is
  // past the two entries, class -1 and a declaration that does not exist all give 0.
  EXPECT_EQ(f.ValueClass(DeclId(0)), 1u);
  EXPECT_EQ(f.ValueClass(DeclId(1)), 4u);
  EXPECT_EQ(f.ValueClass(DeclId(2)), 0u);
  EXPECT_EQ(f.ValueClass(DeclId(3)), 0u);
  EXPECT_EQ(f.ValueClass(DeclId(4)), 0u);  // no such declaration
}

}  // namespace
}  // namespace wdb
