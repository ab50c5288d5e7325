// The golden dumps: every database under tests/golden is dumped by the
// command and its output compared byte for byte with the output recorded
// beside it (NAME.dump or NAME.dump.sum; NAME.err and exit status 1 when the
// dump fails).
// Whatever the reader becomes inside, these bytes stay the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "common/common.h"
#include "report/report.h"
#include "run_cmd.h"
#include "text/text.h"
#include "wdb/changes/changes.h"
#include "wdb/wdb.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// goldens lists the databases of one folder of tests/golden, in name order.
std::vector<fs::path> goldens(const std::string& folder) {
  std::vector<fs::path> out;
  const fs::path dir = fs::path(SONDRAK_SOURCE_DIR) / "tests" / "golden" / folder;
  if (fs::is_directory(dir))
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".wdb") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The first line at which two texts part, for a failure message that shows
// where rather than two pages of dump.
std::string firstDifference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
    if (ea && eb) return "texts differ only in their last line end";
    if (ea || eb || la != lb)
      return "line " + std::to_string(line) + ":\n  want " + (ea ? "<end>" : la) + "\n  got  " + (eb ? "<end>" : lb);
  }
}

// Golden is the dump recorded for a database: its whole text in NAME.dump,
// or, for the dumps of megabytes, only their size and CRC-32 in
// NAME.dump.sum ("size N crc32 HEX"), which tells any change of a byte
// without keeping the text in the repository.
struct Golden {
  bool found = false, whole = false;
  std::string text;
  uint64_t size = 0;
  unsigned long crc = 0;
};

Golden recorded(const fs::path& db, const std::string& ext = ".dump") {
  Golden g;
  fs::path dump = db;
  dump.replace_extension(ext);
  if (fs::exists(dump)) {
    g.found = g.whole = true;
    g.text = slurp(dump);
    return g;
  }
  fs::path sum = dump;
  sum += ".sum";
  std::istringstream in(fs::exists(sum) ? slurp(sum) : "");
  std::string sizeWord, crcWord;
  in >> sizeWord >> g.size >> crcWord >> std::hex >> g.crc;
  g.found = in && sizeWord == "size" && crcWord == "crc32";
  return g;
}

// differs says how got departs from the golden g, or nothing when it does
// not. A dump kept only by its sum is left in the temporary folder for a
// look when it departs.
std::string differs(const Golden& g, const fs::path& db, const std::string& got, const std::string& ext = ".dump") {
  if (g.whole) return got == g.text ? "" : firstDifference(g.text, got);
  const unsigned long crc =
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(got.data()), static_cast<uInt>(got.size()));
  if (got.size() == g.size && crc == g.crc) return "";
  const fs::path out = fs::temp_directory_path() / (db.stem().string() + ext);
  std::ofstream(out, std::ios::binary) << got;
  std::ostringstream m;
  m << "size " << got.size() << " crc32 " << std::hex << crc << " differ from the sum; the dump is in " << out.string();
  return m.str();
}

void checkFolder(const std::string& folder) {
  const std::vector<fs::path> dbs = goldens(folder);
  ASSERT_FALSE(dbs.empty()) << "no golden databases in tests/golden/" << folder;
  for (const fs::path& db : dbs) {
    SCOPED_TRACE(db.filename().string());
    fs::path err = db;
    err.replace_extension(".err");
    const Golden want = recorded(db);
    ASSERT_TRUE(want.found) << "no recorded dump beside it";
    const std::string wantErr = fs::exists(err) ? slurp(err) : "";
    // From the database's folder, so that a path in a message is its name.
    const CmdResult r = RunCmd({SONDRAK_BIN, "-dump", "-in", db.filename().string()}, nullptr,
                               db.parent_path().c_str());
    const std::string diff = differs(want, db, r.out);
    EXPECT_TRUE(diff.empty()) << diff;
    EXPECT_EQ(r.err, wantErr);
    EXPECT_EQ(r.status, wantErr.empty() ? 0 : 1);
  }
}

TEST(Golden, WriterMadeDatabases) { checkFolder("writer"); }

TEST(Golden, RealDatabases) { checkFolder("real"); }

// What wdb2vcd writes for each real database, recorded the same way
// (NAME.vcd, or NAME.vcd.sum for an export of megabytes), and its line on
// standard error in NAME.vcd.err when it has one. Every real database is
// exported, those the dump refuses included.
TEST(Golden, RealDatabasesAsVcd) {
  const std::vector<fs::path> dbs = goldens("real");
  ASSERT_FALSE(dbs.empty());
  for (const fs::path& db : dbs) {
    SCOPED_TRACE(db.filename().string());
    const Golden want = recorded(db, ".vcd");
    ASSERT_TRUE(want.found) << "no recorded VCD beside it";
    fs::path err = db;
    err.replace_extension(".vcd.err");
    const std::string wantErr = fs::exists(err) ? slurp(err) : "";
    const CmdResult r = RunCmd({WDB2VCD_BIN, "--no-date", db.filename().string()}, nullptr, db.parent_path().c_str());
    const std::string diff = differs(want, db, r.out, ".vcd");
    EXPECT_TRUE(diff.empty()) << diff;
    EXPECT_EQ(r.err, wantErr);
    EXPECT_EQ(r.status, 0);
  }
}

// The export walks the database a few signals at a time, the groups taking
// turns, and writes each group's lines aside until their times are
// settled. In groups of one to three objects and turns of a few changes,
// where groups interleave at nearly every time, the bytes are the same.
TEST(Golden, RealDatabasesAsVcdInShortTurns) {
  size_t round = 0;
  for (const fs::path& db : goldens("real")) {
    SCOPED_TRACE(db.filename().string());
    const Golden want = recorded(db, ".vcd");
    ASSERT_TRUE(want.found);
    wdb::File f;
    if (wdb::Error e = wdb::ReadFile(db.string(), &f, cmdline::ExportReading())) continue;  // the command's refusal
    wdb::Engine& en = *wdb::FileAccess::engine(f);
    en.mergeGroup = 1 + round % 3;
    en.mergeTurns = 1 + round % 5 * 16;
    en.mergeTurnLeast = 1;
    ++round;
    text::StringSink out;
    EXPECT_EQ(report::Vcd(f, out, {}, nullptr).message(), "");
    const std::string diff = differs(want, db, out.data, ".vcd");
    EXPECT_TRUE(diff.empty()) << diff;
  }
}

// A File that holds no page beyond a pass inflates each again where the
// command's File reads it from memory: the report must not tell them apart.
TEST(Golden, SameDumpWithoutHeldPages) {
  for (const std::string folder : {"writer", "real"}) {
    for (const fs::path& db : goldens(folder)) {
      SCOPED_TRACE(db.filename().string());
      fs::path err = db;
      err.replace_extension(".err");
      const std::string wantErr = fs::exists(err) ? slurp(err) : "";
      const std::string bytes = slurp(db);
      wdb::File f;
      if (wdb::Error e = wdb::Read(wdb::Bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), &f,
                                   {.PageBudget = 0})) {
        // Refused at the open: the command names the file before the message.
        EXPECT_EQ("sondrak: " + db.filename().string() + ": " + e.message() + "\n", wantErr);
        continue;
      }
      text::StringSink out;
      const wdb::Error e = report::Dump(f, out);
      const std::string diff = differs(recorded(db), db, out.data);
      EXPECT_TRUE(diff.empty()) << diff;
      EXPECT_EQ(e ? "sondrak: " + e.message() + "\n" : "", wantErr);
    }
  }
}

}  // namespace
