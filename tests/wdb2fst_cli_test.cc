// wdb2fst as a user meets it: the built binary run with arguments, its
// standard error, exit status and the files it leaves. The options it
// shares with wdb2vcd are tested there; here what differs: an FST never
// goes to standard output, and its default name follows the database's.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_cmd.h"
#include "vcdread.h"

namespace {

namespace fs = std::filesystem;

const std::string kDemo = SONDRAK_SOURCE_DIR "/examples/demo.wdb";
// A value that no decoding accepts ends the export after the file was
// begun: the FST written so far must not stay.
const std::string kBadLiteral = SONDRAK_SOURCE_DIR "/tests/golden/writer/vhdl-bad-literal.wdb";
const std::string kHint = "Try 'wdb2fst --help' for more information.\n";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Wdb2fst : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wdb2fst-cli-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

// Every refusal is one line on stderr, the status says which kind, and no
// file is left behind, not even a temporary one.
TEST_F(Wdb2fst, RefusalsLeaveNoFile) {
  const std::string out = dir_ + "/out.fst";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"-o", "-", kDemo}, 2, "wdb2fst: -o -: the output cannot go to standard output\n" + kHint},
      {{"-o", out}, 2, "wdb2fst: no database given\n" + kHint},
      {{"-o", out, "--begin=20", "--end=10", kDemo}, 2,
       "wdb2fst: --begin=20 is after --end=10 (time unit ps)\n" + kHint},
      {{"-o", out, dir_ + "/missing.wdb"}, 1, ""},
      {{"-o", out, kBadLiteral}, 1,
       "wdb2fst: " + kBadLiteral + ": tb.cfg: rec_t.s: state_t: literal index 7 of 4 at 20 ps\n"},
      {{"-o", dir_ + "/no/such/dir/x.fst", kDemo}, 1,
       "wdb2fst: create " + dir_ + "/no/such/dir/x.fst: no such file or directory\n"},
      // A device is written in place; this one takes nothing.
      {{"-o", "/dev/full", kDemo}, 1, "wdb2fst: write /dev/full: no space left on device\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {WDB2FST_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CmdResult r = RunCmd(argv);
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(r.status, c.status);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.status == 2 ? 2 : 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(listDir(dir_).empty()) << listDir(dir_).front();
  }
}

// Without -o the FST goes beside the database, named after it; the save
// file names it by its absolute path.
TEST_F(Wdb2fst, DefaultOutputAndSaveFile) {
  fs::copy_file(kDemo, dir_ + "/run.wdb");
  fs::copy_file(kDemo, dir_ + "/plain");
  CmdResult r = RunCmd({WDB2FST_BIN, "--gtkw=" + dir_ + "/run.gtkw", "run.wdb"}, nullptr, dir_.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = RunCmd({WDB2FST_BIN, "plain"}, nullptr, dir_.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listDir(dir_), (std::vector<std::string>{"plain", "plain.fst", "run.fst", "run.gtkw", "run.wdb"}));
  const std::string gtkw = readFile(dir_ + "/run.gtkw");
  EXPECT_NE(gtkw.find("[dumpfile] \"" + dir_ + "/run.fst\"\n"), std::string::npos) << gtkw;
  EXPECT_EQ(gtkw.rfind("[*] written by sondrak wdb2fst\n", 0), 0u) << gtkw;
  VcdFile f = Fst2Vcd(dir_ + "/run.fst");
  EXPECT_EQ(f.err, "");
  EXPECT_EQ(f.sigs.size(), 11u);
}

// --no-date makes two exports of one database the same bytes.
TEST_F(Wdb2fst, NoDateIsReproducible) {
  ASSERT_EQ(RunCmd({WDB2FST_BIN, "--no-date", "-o", dir_ + "/a.fst", kDemo}).status, 0);
  ASSERT_EQ(RunCmd({WDB2FST_BIN, "--no-date", "-o", dir_ + "/b.fst", kDemo}).status, 0);
  EXPECT_EQ(readFile(dir_ + "/a.fst"), readFile(dir_ + "/b.fst"));
}

}  // namespace
