// The general reading of the container and the choice between the two
// readings: what the general rules accept, the message of each rule they
// hold, and that the usual reading's verdict stands wherever it is the judge.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "report/report.h"
#include "strconv/strconv.h"
#include "text/text.h"
#include "wdb/open.h"
#include "wdbgen/wdbgen.h"

namespace wdb {
namespace {

namespace fs = std::filesystem;
using wdbgen::Built;

std::string hex(uint64_t v) { return strconv::Hex(v); }

// Twelve integers, the last in arena 1, all logged and each written once;
// laid out as the plan says, with a fourth section after the three.
wdbgen::Plan plan(wdbgen::Layout layout, std::string producer) {
  wdbgen::Plan s;
  s.layout = layout;
  s.producer = std::move(producer);
  s.sections = {{"WDB.StringMap", wdbgen::Bytes(16, 0)}};
  s.endTime = 99;
  s.types = {wdbgen::Integer("int", 0, 7)};
  s.decls.resize(1);
  s.decls[0].name = "i";
  for (uint64_t i = 0; i < 12; ++i) {
    const uint64_t handle = i < 11 ? 4 * i : 2048 + 8;
    s.objects.push_back({handle, 0, 0, 0, 0, 0});
    s.writes.push_back({1 + i, i, {uint8_t(i % 8), 0, 0, 0}, std::nullopt});
  }
  s.logged = {{0, 11}};
  return s;
}

Built second() { return wdbgen::Build(plan(wdbgen::Layout::Second, "Xilinx Simulator")); }
Built capture() { return wdbgen::Build(plan(wdbgen::Layout::DebugFirst, "")); }

std::string general(const Built& b) {
  File f;
  return readGeneral(b.bytes, &f).message();
}

// The end of the last of the three sections, where the records may begin
// 48 bytes later.
uint64_t lastOfThree(const Built& b) { return std::max({b.rtti + b.rttiLen, b.dbg + b.dbgLen, b.trailer + 72}); }

TEST(GeneralContainer, OpensTheOtherLayouts) {
  struct Case {
    const char* what;
    Built b;
    bool capture;
  } cases[] = {{"second layout", second(), false}, {"capture, debug section first", capture(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The table right after the event section's predecessor: not aligned,
    // and the records not right after the three sections.
    ASSERT_NE(c.b.table % 8, 0u);
    ASSERT_GT(c.b.arenaRecords[0], lastOfThree(c.b) + 48);
    File f;
    ASSERT_EQ(Read(c.b.bytes, &f).message(), "");
    EXPECT_TRUE(f.Format().General);
    EXPECT_TRUE(f.Format().SecondLayout);
    EXPECT_EQ(f.Format().Capture, c.capture);
    EXPECT_EQ(f.Format().Version, 6);
    ASSERT_EQ(f.Raw().Header.Dirs.size(), 4u);
    EXPECT_EQ(f.Raw().Header.Dirs[3].Name, "WDB.StringMap");
    EXPECT_EQ(f.Raw().Header.Dirs[3].Offset, c.b.sections[0]);
    EXPECT_EQ(f.Raw().Header.ArenaOffsets, c.b.arenaRecords);
    EXPECT_EQ(f.Raw().Header.EndTime, 99u);
    ASSERT_EQ(f.Objects().size(), 12u);
    std::vector<Change> got;
    ASSERT_EQ(f.Changes(ObjectId(11), &got).message(), "");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Time, 12u);
  }
}

// Each case damages one field of a file only the general rules read, and
// gives their whole message.
struct Damage {
  const char* name;
  std::string (*apply)(Built& b);
};

TEST(GeneralContainer, Refusals) {
  const Damage cases[] = {
      {"producer", [](Built& b) {
         b.put8(24, 'x');
         return std::string("no \"Xilinx Simulator\" producer name at offset 0x18");
       }},
      {"one directory entry", [](Built& b) {
         b.put32(192, 1);
         return std::string("header says 1 directory entries, want 2 to 8");
       }},
      {"nine directory entries", [](Built& b) {
         b.put32(192, 9);
         return std::string("header says 9 directory entries, want 2 to 8");
       }},
      {"a directory pointer past the file", [](Built& b) {
         b.put64(72 + 8 * 3, b.bytes.size() - 47);
         return "directory pointer 3 at " + hex(b.bytes.size() - 47) + " points past the file";
       }},
      {"no event entry", [](Built& b) {
         b.put8(b.dirs[2], 'w');
         return std::string("no \"WDB.Event\" directory entry");
       }},
      {"trailer of 71 bytes", [](Built& b) {
         b.put64(b.dirs[2] + 40, 71);
         return "header trailer \"WDB.Event\" at " + hex(b.trailer) + "+71 is not 72 bytes inside the file";
       }},
      {"trailer past the file", [](Built& b) {
         const uint64_t t = b.bytes.size() - 71;
         b.put64(b.dirs[2] + 32, t);
         return "header trailer \"WDB.Event\" at " + hex(t) + "+72 is not 72 bytes inside the file";
       }},
      {"trailer offset that wraps", [](Built& b) {
         b.put64(b.dirs[2] + 32, ~uint64_t(0) - 8);
         return std::string("header trailer \"WDB.Event\" at 0xfffffffffffffff7+72 is not 72 bytes inside the file");
       }},
      {"table one byte on", [](Built& b) {
         b.put64(b.trailer + 32, b.table + 1);
         return "arena table at " + hex(b.table + 1) + " with 2 slots does not end at the trailer at " + hex(b.trailer);
       }},
      {"one slot more", [](Built& b) {
         b.put32(b.trailer + 12, 3);
         return "arena table at " + hex(b.table) + " with 3 slots does not end at the trailer at " + hex(b.trailer);
       }},
      {"table past the trailer", [](Built& b) {
         b.put64(b.trailer + 32, b.trailer + 16);
         return "arena table at " + hex(b.trailer + 16) + " with 2 slots does not end at the trailer at " +
                hex(b.trailer);
       }},
      {"table starting in the fixed header", [](Built& b) {
         // Slot count and start agree, but the start lies before 200.
         const uint64_t slots = (b.trailer - 199 + 7) / 8;
         b.put32(b.trailer + 12, uint32_t(slots));
         b.put64(b.trailer + 32, b.trailer - 8 * slots);
         return "arena table at " + hex(b.trailer - 8 * slots) + " with " + std::to_string(slots) +
                " slots does not end at the trailer at " + hex(b.trailer);
       }},
      {"handle space", [](Built& b) {
         b.put64(b.trailer + 24, 2048);
         return std::string("arena table has 2 slots, handle space 0x800 wants 1");
       }},
      {"record in the last section's entry", [](Built& b) {
         const uint64_t at = lastOfThree(b) + 47;
         b.put64(b.table, at);
         return "arena record 0 at " + hex(at) + " lies before " + hex(at + 1);
       }},
      {"record inside the debug section", [](Built& b) {
         b.put64(b.table + 8, b.dbg + 8);
         return "arena record 1 at " + hex(b.dbg + 8) + " lies before " + hex(lastOfThree(b) + 48);
       }},
      {"two slots, one record", [](Built& b) {
         b.put64(b.table + 8, b.arenaRecords[0]);
         return "arena table slots 0 and 1 both name the record at " + hex(b.arenaRecords[0]);
       }},
      {"record past the file", [](Built& b) {
         b.put64(b.table + 8, b.bytes.size());
         return "arena record 1 continuation 0 at " + hex(b.bytes.size()) + " runs past the file";
       }},
  };
  for (const Damage& k : cases) {
    Built b = second();
    const std::string want = k.apply(b);
    EXPECT_EQ(general(b), want) << k.name;
  }
}

TEST(GeneralContainer, EdgesThatPass) {
  const Damage cases[] = {
      {"three entries: the count leaves the fourth out", [](Built& b) {
         b.put32(192, 3);
         return std::string();
       }},
  };
  for (const Damage& k : cases) {
    Built b = second();
    k.apply(b);
    EXPECT_EQ(general(b), "") << k.name;
  }
}

// A file of the usual shape is judged by the usual reading alone, even where
// the general rules would take it; another file it refuses is read by them,
// and when they refuse it too, the usual message is given.
TEST(Dispatch, TheUsualReadingDecidesItsOwnShape) {
  // The usual layout with a fourth section before the records: the usual
  // reading wants the records right after the debug section.
  wdbgen::Plan s = plan(wdbgen::Layout::Usual, "Xilinx Simulator");
  const Built four = wdbgen::Build(s);
  EXPECT_EQ(general(four), "");
  File f;
  EXPECT_EQ(Read(four.bytes, &f).message(), "arena record 0 at " + hex(four.arenaRecords[0]) + " is not " +
                                                 hex(four.dirs[2] + 48) + " plus a multiple of 0x4c0");

  // The same with no producer name is a capture, not of the usual shape.
  s.producer = "";
  const Built cap = wdbgen::Build(s);
  ASSERT_EQ(Read(cap.bytes, &f).message(), "");
  EXPECT_TRUE(f.Format().General && f.Format().Capture);
  EXPECT_FALSE(f.Format().SecondLayout);

  // A debug section of another version, cut short after its entry as a
  // simulation that never closed the database leaves it: the records lie
  // past the end, and the usual reading's message is given.
  s.producer = "Xilinx Simulator";
  s.sections.clear();
  s.logged.clear();
  Built cut = wdbgen::Build(s);
  cut.put8(cut.dbg + 18, '4');
  cut.bytes.resize(cut.dirs[2] + 48);
  EXPECT_EQ(Read(cut.bytes, &f).message(), "no \"Xilinx ISim DBG 006\" magic at " + hex(cut.dbg));

  // A file the usual reading opens keeps the usual format.
  s.writes.clear();
  s.logged.clear();
  ASSERT_EQ(Read(wdbgen::Build(s).bytes, &f).message(), "");
  EXPECT_FALSE(f.Format().General || f.Format().Capture || f.Format().SecondLayout);
}

// ---------------------------------------------------------------- golden dumps

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The general rules hold for every file of the usual shape: read by them
// alone, every golden database the usual reading reads dumps exactly as
// recorded.
TEST(GeneralGolden, SameDumpAsTheUsualReading) {
  int n = 0;
  for (const std::string folder : {"writer", "real"}) {
    const fs::path dir = fs::path(SONDRAK_SOURCE_DIR) / "tests" / "golden" / folder;
    std::vector<fs::path> dbs;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".wdb") dbs.push_back(e.path());
    std::sort(dbs.begin(), dbs.end());
    for (const fs::path& db : dbs) {
      fs::path dump = db, err = db;
      dump.replace_extension(".dump");
      err.replace_extension(".err");
      if (!fs::exists(dump)) continue;
      const std::string bytes = slurp(db);
      const Bytes d(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      // Only the files the usual reading reads.
      {
        File usual;
        if (Read(d, &usual) || usual.Format().General) continue;
      }
      SCOPED_TRACE(folder + "/" + db.filename().string());
      ++n;
      File f;
      ASSERT_EQ(readGeneral(d, &f).message(), "");
      EXPECT_TRUE(f.Format().General);
      EXPECT_FALSE(f.Format().Capture || f.Format().SecondLayout);
      text::StringSink out;
      const Error e = report::Dump(f, out);
      if (db.filename() == "verilog-nested-reals.wdb") {
        // The one thing the general rules read beyond the usual reading: an
        // unpacked array of slotted unpacked arrays (real w[2][3]), where the
        // usual dump stops with its error. The lines before it are the same.
        EXPECT_EQ(out.data.compare(0, slurp(dump).size(), slurp(dump)), 0) << "the dumps differ";
        EXPECT_GT(out.data.size(), slurp(dump).size());
        EXPECT_EQ(e.message(), "");
        continue;
      }
      EXPECT_TRUE(out.data == slurp(dump)) << "the dumps differ";
      EXPECT_EQ(e ? "sondrak: " + e.message() + "\n" : "", fs::exists(err) ? slurp(err) : "");
    }
  }
  EXPECT_GE(n, 13);
}

}  // namespace
}  // namespace wdb
