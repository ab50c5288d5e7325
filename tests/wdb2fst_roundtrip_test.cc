// Every FST wdb2fst writes must say what our VCD export says: GTKWave's
// fst2vcd reads the FST back, and each signal must carry, under the same
// name, the same values at the same times as in the VCD wdb2vcd writes of
// the same database. Enumerations are read through the literal table the
// FST carries, so a state shows the name the VCD spells.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>

#include "report/report.h"
#include "run_cmd.h"
#include "text/text.h"
#include "vcdread.h"
#include "wdb/wdb.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    static const std::string kFrom = "abfnrtv", kTo = "\a\b\f\n\r\t\v";
    if (size_t k = kFrom.find(c); k != std::string::npos) {
      out += kTo[k];
    } else if (c >= '0' && c <= '7' && i + 2 < s.size()) {
      out += static_cast<char>((c - '0') << 6 | (s[i + 1] - '0') << 3 | (s[i + 2] - '0'));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// same says whether value a of our VCD's signal is value b of the FST's.
bool same(const VcdSignal& vcd, const VcdSignal& fst, const std::string& a, const std::string& b) {
  if (vcd.type == "real") {
    const double x = std::strtod(a.c_str(), nullptr), y = std::strtod(b.c_str(), nullptr);
    return (std::isnan(x) && std::isnan(y)) || x == y;
  }
  if (vcd.type == "string" && fst.type == "enum") return a == b;  // both escaped alike
  if (vcd.type == "string") return unescape(a) == unescape(b);
  // Readers give one-bit values back in lower case.
  if (vcd.width == 1 && a.size() == 1 && b.size() == 1) return std::tolower(a[0]) == std::tolower(b[0]);
  return a == b;
}

// difference names the first signal whose values differ, or is empty.
std::string difference(const VcdFile& vcd, const VcdFile& fst) {
  if (vcd.timescale != fst.timescale) return "timescale " + vcd.timescale + " vs " + fst.timescale;
  for (const auto& [name, s] : vcd.sigs)
    if (!fst.sigs.count(name)) return "no " + name + " in the FST";
  for (const auto& [name, s] : fst.sigs)
    if (!vcd.sigs.count(name)) return "no " + name + " in the VCD";
  for (const auto& [name, s] : vcd.sigs) {
    const VcdSignal& f = fst.sigs.at(name);
    if (s.changes.size() != f.changes.size())
      return name + ": " + std::to_string(s.changes.size()) + " changes vs " + std::to_string(f.changes.size());
    for (size_t i = 0; i < s.changes.size(); i++) {
      const auto& [t, v] = s.changes[i];
      const auto& [u, w] = f.changes[i];
      if (t != u || !same(s, f, v, w))
        return name + " change " + std::to_string(i) + ": #" + std::to_string(t) + " " + v + " vs #" +
               std::to_string(u) + " " + w;
    }
  }
  return "";
}

class FstRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sondrak-fstrt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // check exports db both ways and compares; the number of variables, or
  // -1 when the database does not open, in which case neither command may
  // leave a file.
  long check(const std::string& db, const std::vector<std::string>& extra = {}) {
    SCOPED_TRACE(db);
    const std::string vcd = dir_ + "/ours.vcd", fst = dir_ + "/ours.fst";
    fs::remove(vcd);
    fs::remove(fst);
    std::vector<std::string> v = {WDB2VCD_BIN, "--no-date", "-o", vcd};
    std::vector<std::string> f = {WDB2FST_BIN, "--no-date", "-o", fst};
    v.insert(v.end(), extra.begin(), extra.end());
    f.insert(f.end(), extra.begin(), extra.end());
    v.push_back(db);
    f.push_back(db);
    CmdResult rv = RunCmd(v), rf = RunCmd(f);
    EXPECT_EQ(rv.status, rf.status) << rv.err << rf.err;
    // The same notes, in the command's own name.
    std::string notes = rv.err;
    for (size_t at = notes.find("wdb2vcd"); at != std::string::npos; at = notes.find("wdb2vcd", at))
      notes.replace(at, 7, "wdb2fst");
    EXPECT_EQ(rf.err, notes);
    if (rf.status != 0) {
      EXPECT_FALSE(fs::exists(fst));
      EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0) << "a file was left";
      return -1;
    }
    VcdFile mine = ReadVcd(readFile(vcd));
    // GTKWave refuses a file without variables, as it refuses such a VCD;
    // the notes above said why there is none.
    if (mine.sigs.empty()) {
      EXPECT_NE(rf.err.find("nothing to export\n") + rf.err.find(" objects not exported\n"), 2 * std::string::npos)
          << rf.err;
      return 0;
    }
    VcdFile back = Fst2Vcd(fst);
    EXPECT_EQ(mine.err, "");
    EXPECT_EQ(back.err, "");
    EXPECT_EQ(difference(mine, back), "");
    fs::remove(vcd);
    fs::remove(fst);
    return long(mine.sigs.size());
  }

  std::string dir_;
};

std::vector<std::string> wdbs(const std::string& dir, const std::string& prefix = "") {
  std::vector<std::string> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (e.path().extension() == ".wdb" && n.rfind(prefix, 0) == 0) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The comparison sees a changed value, time or name.
TEST(FstCompare, SeesChanges) {
  const std::string vcd =
      "$timescale 1ps $end\n$scope module t $end\n$var wire 4 ! v [3:0] $end\n$var string 1 \" s $end\n"
      "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\nb0001 !\nsIDLE \"\n$end\n#10\nbz01x !\nsRUN \"\n";
  const std::string fst =
      "$timescale\n 1ps\n$end\n$scope module t $end\n$var wire 4 A v [3:0] $end\n"
      "$attrbegin misc 07 st 2 IDLE RUN 00 01 1 $end\n$attrbegin misc 07 \"\" 1 $end\n$var enum 2 B s $end\n"
      "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\nb1 A\nb0 B\n$end\n#10\nbz01x A\nb1 B\n";
  EXPECT_EQ(difference(ReadVcd(vcd), ReadVcd(fst)), "");
  const std::pair<std::string, std::string> changed[] = {
      {"bz01x A", "bz011 A"}, {"#10", "#11"}, {"b1 B", "b0 B"}, {"module t", "module u"}, {"RUN 00", "RAN 00"}};
  for (const auto& [from, to] : changed) {
    std::string other = fst;
    other.replace(other.find(from), from.size(), to);
    EXPECT_NE(difference(ReadVcd(vcd), ReadVcd(other)), "") << from << " -> " << to;
  }
}

TEST_F(FstRoundTrip, Demo) {
  EXPECT_EQ(check(SONDRAK_SOURCE_DIR "/examples/demo.wdb"), 11);
  // Windows that open and close between changes, in the middle of a block.
  EXPECT_EQ(check(SONDRAK_SOURCE_DIR "/examples/demo.wdb", {"--begin=15", "--end=35"}), 11);
  EXPECT_GE(check(SONDRAK_SOURCE_DIR "/examples/demo.wdb", {"--scope=tb.dut"}), 1);
}

TEST_F(FstRoundTrip, WriterDatabases) {
  std::vector<std::string> dbs = wdbs(SONDRAK_SOURCE_DIR "/tests/golden/writer");
  ASSERT_GE(dbs.size(), 5u);
  // Two hold a value no decoding accepts, which ends the export.
  const std::vector<std::string> failing = {"verilog-bad-bit.wdb", "vhdl-bad-literal.wdb"};
  for (const std::string& db : dbs) {
    const std::string name = fs::path(db).filename();
    const bool fails = std::find(failing.begin(), failing.end(), name) != failing.end();
    EXPECT_EQ(check(db) < 0, fails) << db;
  }
}

TEST_F(FstRoundTrip, RealDatabases) {
  std::vector<std::string> dbs = wdbs(SONDRAK_SOURCE_DIR "/tests/golden/real");
  ASSERT_GE(dbs.size(), 10u);
  long vars = 0;
  for (const std::string& db : dbs) {
    long n = check(db);
    EXPECT_GE(n, 0) << db;
    vars += std::max(n, 0L);
  }
  EXPECT_GT(vars, 100);
}

// Blocks of a few changes, so that every database with more than a
// handful of changes spans many, and windows that open and close inside
// blocks: the values each block starts from and the changes each holds
// must still be those of the VCD export of the same window.
TEST_F(FstRoundTrip, SmallBlocksAndWindows) {
  std::vector<std::string> dbs = wdbs(SONDRAK_SOURCE_DIR "/tests/golden/writer");
  dbs.push_back(SONDRAK_SOURCE_DIR "/examples/demo.wdb");
  dbs.push_back(SONDRAK_SOURCE_DIR "/tests/golden/real/mit-morteza-fifo-tb.wdb");
  dbs.push_back(SONDRAK_SOURCE_DIR "/tests/golden/real/mit-codax-fc-node-tb.wdb");
  int multiBlock = 0;
  for (const std::string& db : dbs) {
    SCOPED_TRACE(db);
    wdb::File f;
    if (wdb::ReadFile(db, &f)) continue;
    const uint64_t end = f.Raw().Header.EndTime;
    for (const wdb::Window w : {wdb::Window{}, wdb::Window{end / 3 + 1, end / 3 * 2 + 1}}) {
      const std::string vcd = dir_ + "/w.vcd", fst = dir_ + "/w.fst";
      report::VcdOptions vo;
      vo.Window = w;
      report::FstOptions fo;
      fo.Window = w;
      fo.BlockBytes = 16;
      int vfd = ::open(vcd.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int ffd = ::open(fst.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(vfd, 0);
      ASSERT_GE(ffd, 0);
      report::VcdResult vr, fr;
      wdb::Error ve, fe;
      {
        text::FdSink sink(vfd);
        ve = report::Vcd(f, sink, vo, &vr);
      }
      fe = report::Fst(f, ffd, fo, &fr);
      ::close(vfd);
      ::close(ffd);
      EXPECT_EQ(ve.message(), fe.message());
      if (ve || vr.Vars.empty()) continue;
      VcdFile mine = ReadVcd(readFile(vcd));
      VcdFile back = Fst2Vcd(fst);
      ASSERT_EQ(back.err, "");
      EXPECT_EQ(difference(mine, back), "") << "window " << w.Begin << ".." << w.End;
      // Tag 8 value-change blocks after the 330-byte header: more than one
      // for the larger databases.
      const std::string bytes = readFile(fst);
      int blocks = 0;
      for (size_t at = 330; at + 9 <= bytes.size();) {
        blocks += bytes[at] == 8;
        uint64_t len = 0;
        for (size_t i = 1; i <= 8; i++) len = len << 8 | static_cast<uint8_t>(bytes[at + i]);
        at += 1 + len;
      }
      multiBlock += blocks > 3;
    }
  }
  EXPECT_GE(multiBlock, 4);
}

TEST_F(FstRoundTrip, SampleDatabases) {
  const char* env = std::getenv("REALWDB_DIR");
  const std::string dir = env && *env ? env : REALWDB_DIR;
  if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not there";
  for (const std::string& db : wdbs(dir)) check(db);
}

}  // namespace
