// The debug section of every version (DBG 004, 005, 006) by the general
// reading: the record sizes of each, where the instance records lie among
// the regions, the class table that ends the section, and the value class
// of hardware captures. The usual reading takes DBG 006 alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/ranges.h>

#include "strconv/strconv.h"
#include "wdb/records/records.h"
#include "wdbgen/wdbgen.h"

namespace wdb {
namespace {

namespace fs = std::filesystem;
using wdbgen::Built;

uint64_t offsetAt(int k) { return 28 + 4 * k; }
uint64_t countAt(int i) { return 100 + 4 * i; }
std::string hex(uint64_t v) { return strconv::Hex(v); }

// readUpToDebug runs the stages of the open up to the debug section, the
// debug section by the reading fmt names.
Error readUpToDebug(Bytes d, const Format& fmt, File* f) {
  Model& m = FileAccess::model(*f);
  m.Format = fmt;
  if (Error err = readHeader(d, usualLayout(), &m.Raw.Header)) return err;
  const DirEntry* rtti = m.Raw.Header.Dir("Xilinx RTTI");
  const DirEntry* dbg = m.Raw.Header.Dir("Xilinx DBG");
  if (!rtti || !dbg) return Errorf("no sections");
  if (Error err = readTypes(d, *rtti, m.Format, &m.Types)) return err;
  return readDebug(f, d, *dbg);
}

std::string general(const Built& b, File* f = nullptr, bool capture = false) {
  File own;
  Format fmt;
  fmt.General = true;
  fmt.Capture = capture;
  return readUpToDebug(b.bytes, fmt, f ? f : &own).message();
}

std::string usual(const Built& b) {
  File f;
  return readUpToDebug(b.bytes, Format{}, &f).message();
}

// Two units whose declarations follow each other, three objects with
// positions, one value class, a range.
wdbgen::Plan sample(int version, int instancesAfter = 17) {
  wdbgen::Plan s;
  s.dbgVersion = version;
  s.instancesAfter = instancesAfter;
  s.types = {wdbgen::Enum("bit", {"'0'", "'1'"}), wdbgen::Array("bit_vector", 0, {{7, 0, -1}})};
  s.files = {{"/src/top.vhd", "top.vhd"}};
  s.scopes = {{}, {"top", 0, 1, 2, 0, 0, 3, 0}, {"u", 1, 0, 0, 2, 0, 9, 1}};
  // FirstDecl words that name no declaration, as DBG 005 and 006 files hold.
  s.units = {{"top", "rtl", 9, 2, 77, 0, 1, 0, 1}, {"sub", "rtl", 9, 1, 2075363936, 0, 5, 0, 4}};
  s.decls = {{"clk", 0, 0, 3, -1, 0, {}, 14, 1},
             {"bus", 0, 0, 4, -1, 1, {{7, 0, -1}}, 14, 2},
             {"q", 0, 0, 6, -1, 0, {}, 14, 2}};
  s.objects = {{0, 1, 0, 0, 0, 1}, {8, 1, 0, 0, 1, 2}, {16, 2, 0, 0, 2, 0}};
  s.classes = {{3, 0, 0}};
  return s;
}

TEST(DebugVersions, EveryVersionReadsTheSameHierarchy) {
  struct Case {
    int version, after;
  };
  const Case cases[] = {{6, 17}, {5, 17}, {4, 17}, {4, 1}, {5, 1}, {6, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "DBG 00" << k.version << ", instance records after region " << k.after);
    const wdbgen::Plan plan = sample(k.version, k.after);
    const Built b = wdbgen::Build(plan);
    File f;
    ASSERT_EQ(general(b, &f), "");
    EXPECT_EQ(f.Format().Version, k.version);
    EXPECT_EQ(f.Raw().Debug.Offsets, b.dbgOffsets);
    EXPECT_EQ(f.Raw().Debug.End, b.dbg + b.dbgOffsets[2]);
    EXPECT_EQ(f.Raw().Debug.Classes, (std::vector<std::array<uint32_t, 3>>{{3, 0, 0}}));
    ASSERT_EQ(f.Units().size(), 2u);
    // DBG 004 units do not record their first declaration: it is the sum of
    // the declarations of the units before.
    const std::array<int64_t, 2> first = k.version == 4 ? std::array<int64_t, 2>{0, 2}
                                                        : std::array<int64_t, 2>{77, 2075363936};
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(f.Units()[i].Name, plan.units[i].name);
      EXPECT_EQ(f.Units()[i].FirstDecl, first[i]);
      EXPECT_EQ(f.Units()[i].NumDecls, plan.units[i].numDecls);
      EXPECT_EQ(f.Units()[i].EntityLine, plan.units[i].entityLine);
    }
    ASSERT_EQ(f.Decls().size(), 3u);
    EXPECT_EQ(f.Decls()[1].Name, "bus");
    EXPECT_EQ(f.Decls()[1].Mode, PortMode(2));
    ASSERT_EQ(f.Decls()[1].Ranges.size(), 1u);
    EXPECT_EQ(f.Decls()[1].Ranges[0].Left, 7);
    ASSERT_EQ(f.Objects().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(f.Objects()[i].Handle, plan.objects[i].handle);
      EXPECT_EQ(f.Objects()[i].Scope.Index, plan.objects[i].scope);
      // The writer leaves garbage after DBG 004's 32-bit declaration index.
      EXPECT_EQ(f.Objects()[i].Decl.Index, plan.objects[i].decl);
      // DBG 004 records no position.
      EXPECT_EQ(f.Objects()[i].Position, k.version == 4 ? 0u : plan.objects[i].position);
    }
  }
}

TEST(DebugVersions, TheUsualReadingTakesDbg006Alone) {
  EXPECT_EQ(usual(wdbgen::Build(sample(6))), "");
  for (int v : {4, 5}) {
    const Built b = wdbgen::Build(sample(v));
    EXPECT_EQ(usual(b), "no \"Xilinx ISim DBG 006\" magic at " + hex(b.dbg)) << v;
  }
  // Nor does it look for the instance records anywhere but at the end.
  const Built b = wdbgen::Build(sample(6, 1));
  EXPECT_EQ(usual(b), "DBG section ends at " + hex(b.dbg + b.dbgOffsets[2]) + " and the directory entry at " +
                          hex(b.dbg + b.dbgLen) + ", which does not fit 3 instance records");
}

TEST(DebugVersions, UnknownMagics) {
  const char* magics[] = {"Xilinx ISim DBG 003", "Xilinx ISim DBG 007", "Xilinx ISim DBG 04", "Xilinx ISim DBG 0045"};
  for (const char* m : magics) {
    Built b = wdbgen::Build(sample(4));
    for (size_t i = 0; i < 20; ++i) b.put8(b.dbg + i, 0);
    for (size_t i = 0; m[i] && i < 20; ++i) b.put8(b.dbg + i, static_cast<uint8_t>(m[i]));
    EXPECT_EQ(general(b), "no \"Xilinx ISim DBG 006\" magic at " + hex(b.dbg)) << m;
  }
}

struct Damage {
  const char* name;
  std::string (*apply)(Built& b);
};

void setLength(Built& b, uint64_t n) { b.put64(b.dirs[2] + 40, n); }

// The instance records between the units and the declarations, the class
// table ending the section.
TEST(DebugVersions, PlacementRefusals) {
  const Damage cases[] = {
      {"one instance record more than the gap holds",
       [](Built& b) {
         b.put32(b.dbg + countAt(2), 4);
         return "DBG instance records at " + hex(b.dbg + b.dbgOffsets[2]) + " run to region 3 at " +
                hex(b.dbg + b.dbgOffsets[3]) + ", which does not fit 4 instance records";
       }},
      {"declarations start 8 bytes later",
       [](Built& b) {
         b.put32(b.dbg + offsetAt(3), b.dbgOffsets[3] + 8);
         return "DBG instance records at " + hex(b.dbg + b.dbgOffsets[2]) + " run to region 3 at " +
                hex(b.dbg + b.dbgOffsets[3] + 8) + ", which does not fit 3 instance records";
       }},
      {"instance records before the scopes",
       [](Built& b) {
         // They go after region 0 all the same, and so do not fit.
         b.put32(b.dbg + offsetAt(2), b.dbgOffsets[0] - 8);
         return "DBG instance records at " + hex(b.dbg + b.dbgOffsets[0] - 8) + " run to region 1 at " +
                hex(b.dbg + b.dbgOffsets[1]) + ", which does not fit 3 instance records";
       }},
      {"class table padded though it ends the section",
       [](Built& b) {
         setLength(b, b.dbgLen + 4);
         return std::string("DBG header word 13 is 1, which does not fit the 16 bytes of region 17");
       }},
      {"section ends inside the class table",
       [](Built& b) {
         setLength(b, b.dbgOffsets[17] - 4);
         return "DBG region 17..end spans " + hex(b.dbg + b.dbgOffsets[17]) + ".." + hex(b.dbg + b.dbgOffsets[17] - 4);
       }},
      {"declaration index is a signed 32-bit number",
       [](Built& b) {
         b.put32(b.dbg + b.dbgOffsets[2] + 32, 0xffffffff);
         return std::string("object 0 has declaration -1 of 3");
       }},
  };
  for (const Damage& k : cases) {
    Built b = wdbgen::Build(sample(4, 1));
    ASSERT_EQ(general(b), "");
    const std::string want = k.apply(b);
    EXPECT_EQ(general(b), want) << k.name;
  }
}

// Regions that start where the instance records do: empty ones come first
// when there are records, and an empty instance table comes first of all.
TEST(DebugVersions, PlacementTies) {
  struct Case {
    const char* name;
    int after;
    bool objects, classes;
  };
  const Case cases[] = {
      {"capture: Offsets[2] = [15] = [16] = [17]", 17, true, false},
      {"no objects: Offsets[2] = Offsets[3]", 1, false, true},
      {"no objects, no classes", 17, false, false},
      {"no objects and no classes, Offsets[2] = Offsets[3]", 1, false, false},
  };
  for (const Case& k : cases) {
    for (int v : {4, 5, 6}) {
      SCOPED_TRACE(testing::Message() << k.name << ", DBG 00" << v);
      wdbgen::Plan s = sample(v, k.after);
      if (!k.objects) s.objects.clear();
      if (!k.classes) s.classes.clear();
      const Built b = wdbgen::Build(s);
      if (!k.classes) {
        ASSERT_EQ(b.dbgOffsets[15], b.dbgOffsets[17]);
      }
      if (!k.objects && k.after == 1) {
        ASSERT_EQ(b.dbgOffsets[2], b.dbgOffsets[3]);
      }
      File f;
      ASSERT_EQ(general(b, &f), "");
      EXPECT_EQ(f.Objects().size(), s.objects.size());
      EXPECT_EQ(f.Decls().size(), 3u);
      EXPECT_EQ(f.Raw().Debug.Classes.size(), s.classes.size());
    }
  }
}

TEST(DebugVersions, ValueClassOfCaptures) {
  struct Case {
    int32_t cls;
    bool capture;
    const char* want;
  };
  const Case cases[] = {
      {-1, true, ""},
      {-1, false, "declaration \"clk\" has value class index -1 of 1"},
      {-2, true, "declaration \"clk\" has value class index -2 of 1"},
      {1, true, "declaration \"clk\" has value class index 1 of 1"},
  };
  for (const Case& k : cases) {
    wdbgen::Plan s = sample(4);
    s.decls[0].cls = k.cls;
    const Built b = wdbgen::Build(s);
    File f;
    EXPECT_EQ(general(b, &f, k.capture), k.want) << k.cls << " " << k.capture;
    if (std::string(k.want).empty()) {
      EXPECT_EQ(f.ValueClass(DeclId(0)), 0u);
    }
  }
  // The usual reading knows no captures.
  wdbgen::Plan s = sample(6);
  s.decls[0].cls = -1;
  EXPECT_EQ(usual(wdbgen::Build(s)), "declaration \"clk\" has value class index -1 of 1");
}

// What the reading makes of a debug section, as text to compare.
std::string hierarchy(const File& f) {
  std::string out =
      fmt::format("v{} end {:#x} offsets {} counts {} words {} classes {}\n", f.Format().Version, f.Raw().Debug.End,
                  fmt::join(f.Raw().Debug.Offsets, ","), fmt::join(f.Raw().Debug.Counts, ","),
                  fmt::join(f.Raw().Debug.Words, ","), f.Raw().Debug.Classes.size());
  for (const Scope& s : f.Scopes()) out += fmt::format("s {} {} {} {}\n", s.Name, s.Parent, s.FirstObject, s.Unit);
  for (const Unit& u : f.Units())
    out += fmt::format("u {} {} {} {} {}\n", u.Name, u.Arch, u.FirstDecl, u.NumDecls, u.Line);
  for (const Decl& d : f.Decls())
    out += fmt::format("d {} {} {} {} {}\n", d.Name, d.Class, d.Type.Index, d.Ranges.size(), d.Size);
  for (const Object& o : f.Objects())
    out += fmt::format("o {} {} {} {} {}\n", o.Handle, o.Scope.Index, o.Decl.Index, o.Offset, o.Position);
  for (const SourceFile& s : f.Files()) out += fmt::format("f {} {}\n", s.Path, s.Local);
  return out;
}

// The general reading reproduces the usual one on every database of the
// golden tests that the usual reading reads up to its debug section.
TEST(DebugVersions, GeneralReadingOfTheGoldens) {
  int n = 0;
  for (const char* folder : {"writer", "real"}) {
    const fs::path dir = fs::path(SONDRAK_SOURCE_DIR) / "tests" / "golden" / folder;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() != ".wdb") continue;
      std::ifstream in(e.path(), std::ios::binary);
      const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
      File a, b;
      Format g;
      g.General = true;
      const Error ea = readUpToDebug(d, Format{}, &a);
      const Error eb = readUpToDebug(d, g, &b);
      if (ea && !eb) continue;  // another version or layout, which only the general reading reads
      EXPECT_EQ(ea.message(), eb.message()) << e.path();
      EXPECT_EQ(hierarchy(a), hierarchy(b)) << e.path();
      ++n;
    }
  }
  EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace wdb
