// The golden dumps: every database under tests/golden is dumped by the
// command and its output compared byte for byte with the output recorded
// beside it (NAME.dump; NAME.err and exit status 1 when the dump fails).
// Whatever the reader becomes inside, these bytes stay the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "run_cmd.h"
#include "text/text.h"
#include "wdb/wdb.h"
#include "report/report.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// recorded is the dump stored for db: NAME.dump, or NAME.dump.gz for the
// dumps too large to keep as text. found is false when there is neither.
std::string recorded(const fs::path& db, bool* found) {
  fs::path dump = db;
  dump.replace_extension(".dump");
  *found = true;
  if (fs::exists(dump)) return slurp(dump);
  fs::path gz = dump;
  gz += ".gz";
  std::string out;
  gzFile in = gzopen(gz.c_str(), "rb");
  if (!in) {
    *found = false;
    return out;
  }
  char buf[1 << 16];
  for (int n; (n = gzread(in, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  gzclose(in);
  return out;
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

void checkFolder(const std::string& folder) {
  const std::vector<fs::path> dbs = goldens(folder);
  ASSERT_FALSE(dbs.empty()) << "no golden databases in tests/golden/" << folder;
  for (const fs::path& db : dbs) {
    SCOPED_TRACE(db.filename().string());
    fs::path err = db;
    err.replace_extension(".err");
    bool found = false;
    const std::string want = recorded(db, &found);
    ASSERT_TRUE(found) << "no recorded dump beside it";
    const std::string wantErr = fs::exists(err) ? slurp(err) : "";
    // From the database's folder, so that a path in a message is its name.
    const CmdResult r = RunCmd({SONDRAK_BIN, "-dump", "-in", db.filename().string()}, nullptr,
                               db.parent_path().c_str());
    EXPECT_TRUE(r.out == want) << firstDifference(want, r.out);
    EXPECT_EQ(r.err, wantErr);
    EXPECT_EQ(r.status, wantErr.empty() ? 0 : 1);
  }
}

TEST(Golden, WriterMadeDatabases) { checkFolder("writer"); }

TEST(Golden, RealDatabases) { checkFolder("real"); }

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
      bool found = false;
      const std::string want = recorded(db, &found);
      text::StringSink out;
      const wdb::Error e = report::Dump(f, out);
      EXPECT_TRUE(out.data == want) << firstDifference(want, out.data);
      EXPECT_EQ(e ? "sondrak: " + e.message() + "\n" : "", wantErr);
    }
  }
}

}  // namespace
