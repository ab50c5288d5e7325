// wdb2vcd as a user meets it: the built binary run with arguments, its
// standard output, standard error, exit status and the files it leaves.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_cmd.h"
#include "wdbgen/designs.h"
#include "wdbgen/wdbgen.h"

namespace {

namespace fs = std::filesystem;

const std::string kDemo = SONDRAK_SOURCE_DIR "/examples/demo.wdb";
const std::string kGolden = SONDRAK_SOURCE_DIR "/tests/golden";
const std::string kHint = "Try 'wdb2vcd --help' for more information.\n";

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

// The "#T" lines of a VCD, in order.
std::vector<std::string> times(const std::string& vcd) {
  std::vector<std::string> out;
  std::istringstream in(vcd);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] == '#') out.push_back(line.substr(1));
  return out;
}

class Wdb2vcd : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wdb2vcd-cli-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& data) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  CmdResult run(std::vector<std::string> args, const char* stdoutPath = nullptr) {
    args.insert(args.begin(), WDB2VCD_BIN);
    return RunCmd(args, stdoutPath);
  }

  std::string dir_;
};

TEST_F(Wdb2vcd, HelpAndVersion) {
  for (const char* arg : {"-h", "--help"}) {
    CmdResult r = run({arg});
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.err, "") << arg;
    EXPECT_EQ(r.out.rfind("Usage: wdb2vcd [OPTION]... FILE.wdb\n", 0), 0u) << r.out;
    for (const char* opt : {"--output", "--no-date", "--begin", "--end", "--scope", "--gtkw", "--version"})
      EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
  }
  CmdResult r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("wdb2vcd ", 0), 0u) << r.out;
}

// Every mistake in the command line: one line that says what is wrong, the
// hint, exit 2, nothing on standard output and no file left behind.
TEST_F(Wdb2vcd, BadCommandLines) {
  const std::string out = dir_ + "/out.vcd";
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{}, "no database given"},
      {{kDemo, kDemo}, "one database at a time; extra argument " + kDemo},
      {{"--frob", kDemo}, "unknown option --frob"},
      {{"--frob=1", kDemo}, "unknown option --frob"},
      {{"-x", kDemo}, "unknown option -x"},
      {{kDemo, "-o"}, "option -o needs a value"},
      {{kDemo, "--begin"}, "option --begin needs a value"},
      {{"--no-date=yes", kDemo}, "option --no-date takes no value"},
      {{"--begin=soon", kDemo}, "--begin=soon: not a time"},
      {{"--end=10 parsecs", kDemo}, "--end=10 parsecs: not a time"},
      {{"--begin=ns", kDemo}, "--begin=ns: not a time"},
      {{"--end=1.2.3ns", kDemo}, "--end=1.2.3ns: not a time"},
      {{"--begin=-5", kDemo}, "--begin=-5: not a time"},
      {{"--scope=", kDemo}, "--scope needs a scope path"},
      {{"--gtkw=" + dir_ + "/a.gtkw", kDemo}, "--gtkw needs --output: the save file names the VCD it opens"},
      {{"-o", out, "--begin=20ns", "--end=10ns", kDemo}, "--begin=20ns is after --end=10ns (time unit ps)"},
      // 10^23 ps do not fit 64 bits of time steps.
      {{"-o", out, "--begin=100000000000s", kDemo},
       "--begin=100000000000s is past the last time a database can hold (time unit ps)"},
  };
  for (const Case& c : cases) {
    CmdResult r = run(c.args);
    std::string cmd;
    for (const std::string& a : c.args) cmd += " " + a;
    EXPECT_EQ(r.status, 2) << cmd;
    EXPECT_EQ(r.err, "wdb2vcd: " + c.reason + "\n" + kHint) << cmd;
    EXPECT_EQ(r.out, "") << cmd;
  }
  EXPECT_EQ(listDir(dir_), std::vector<std::string>{});
}

// A database that cannot be read gets the line sondrak -dump gives it, with
// wdb2vcd's name in front, exit 1, and with -o no file at all.
TEST_F(Wdb2vcd, UnreadableDatabaseIsOneLine) {
  const std::string garbage = write("garbage.wdb", std::string(300, 'g'));
  // A DBG 004 file whose arena table names a record inside the sections
  // before it: slot 5 of the table at 0xc8 says 0x100.
  std::string bad = readFile(kGolden + "/real/ccby-balbi-fir-truncated.wdb");
  ASSERT_GT(bad.size(), 0x100u);
  bad.replace(0xc8 + 8 * 5, 8, std::string("\x00\x01\0\0\0\0\0\0", 8));
  const std::string damaged = write("damaged.wdb", bad);
  for (const std::string& db : {dir_ + "/missing.wdb", garbage, damaged}) {
    CmdResult dump = RunCmd({SONDRAK_BIN, "-dump", "-in", db});
    ASSERT_EQ(dump.status, 1) << db;
    ASSERT_EQ(dump.err.rfind("sondrak: ", 0), 0u) << dump.err;
    std::string want = "wdb2vcd: " + dump.err.substr(9);
    // The dump keeps the usual reading's verdict on a file of another
    // shape; the export reads by the general rules alone, whose message
    // says what is wrong with this one.
    if (db == damaged) want = "wdb2vcd: " + db + ": arena record 5 at 0x100 lies before 0x5eb7\n";
    EXPECT_NE(want.find(db + ": "), std::string::npos) << want;

    CmdResult r = run({db});
    EXPECT_EQ(r.status, 1) << db;
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.out, "");

    r = run({"-o", dir_ + "/out.vcd", "--gtkw", dir_ + "/out.gtkw", db});
    EXPECT_EQ(r.status, 1) << db;
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(listDir(dir_), (std::vector<std::string>{"damaged.wdb", "garbage.wdb"})) << db;
  }
}

// -o writes exactly what standard output gets, leaves no temporary file, and
// cannot create a file in a folder that is not there.
TEST_F(Wdb2vcd, OutputFile) {
  CmdResult toStdout = run({"--no-date", kDemo});
  ASSERT_EQ(toStdout.status, 0) << toStdout.err;
  EXPECT_EQ(toStdout.err, "");
  ASSERT_NE(toStdout.out.find("$enddefinitions $end\n"), std::string::npos) << toStdout.out;

  const std::string out = dir_ + "/demo.vcd";
  for (const char* form : {"-o", "--output", "--output="}) {
    std::vector<std::string> args = {"--no-date", kDemo};
    if (std::string(form) == "--output=") {
      args.push_back(form + out);
    } else {
      args.push_back(form);
      args.push_back(out);
    }
    CmdResult r = run(args);
    EXPECT_EQ(r.status, 0) << form << r.err;
    EXPECT_EQ(r.out, "") << form;
    EXPECT_EQ(readFile(out), toStdout.out) << form;
    EXPECT_EQ(listDir(dir_), std::vector<std::string>{"demo.vcd"}) << form;
  }
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  CmdResult dash = run({"--no-date", "-o", "-", kDemo});
  EXPECT_EQ(dash.status, 0);
  EXPECT_EQ(dash.out, toStdout.out);

  CmdResult r = run({"-o", dir_ + "/no/such/dir/x.vcd", kDemo});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wdb2vcd: create " + dir_ + "/no/such/dir/x.vcd: no such file or directory\n");
}

// $date is there unless --no-date, and only --no-date makes exports equal.
TEST_F(Wdb2vcd, Date) {
  CmdResult dated = run({kDemo});
  ASSERT_EQ(dated.status, 0) << dated.err;
  EXPECT_EQ(dated.out.rfind("$date ", 0), 0u) << dated.out.substr(0, 80);
  EXPECT_NE(dated.out.find(" $end\n$version sondrak wdb2vcd $end\n"), std::string::npos);
  CmdResult a = run({"--no-date", kDemo}), b = run({kDemo, "--no-date"});
  EXPECT_EQ(a.out.rfind("$version sondrak wdb2vcd $end\n", 0), 0u) << a.out.substr(0, 80);
  EXPECT_EQ(a.out, b.out);
}

// The window: each end in database steps or with a unit; a time between two
// steps rounds inwards, so that the window holds exactly the changes whose
// times lie inside the one given. The demo's unit is ps; its clock changes
// every 5 ns, its other signals at multiples of 10 ns, up to 60 ns.
TEST_F(Wdb2vcd, Window) {
  struct Case {
    std::vector<std::string> args;
    std::string first, last;  // the first and last #T
  } cases[] = {
      {{}, "0", "60000"},
      {{"--begin=10000"}, "10000", "60000"},
      {{"--begin=10ns"}, "10000", "60000"},
      {{"--begin=10 ns"}, "10000", "60000"},
      {{"--begin=0.01us", "--end=0.00003ms"}, "10000", "30000"},
      {{"--begin=10000000fs", "--end=30ns"}, "10000", "30000"},
      // Between two steps: the beginning rounds up, the end down.
      {{"--begin=10.0004ns", "--end=29.9996ns"}, "10001", "25000"},
      {{"--end=30.0004ns"}, "0", "30000"},
      {{"--begin=9999.5", "--end=25000.5"}, "10000", "25000"},
      // A window that opens between changes starts with the values then.
      {{"--begin=12ns", "--end=13ns"}, "12000", "12000"},
      {{"--end=0"}, "0", "0"},
      {{"--begin=1s"}, "1000000000000", "1000000000000"},
      {{"--end=1000000000000s"}, "0", "60000"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--no-date");
    args.push_back(kDemo);
    CmdResult r = run(args);
    std::string cmd;
    for (const std::string& a : c.args) cmd += " " + a;
    ASSERT_EQ(r.status, 0) << cmd << r.err;
    std::vector<std::string> t = times(r.out);
    ASSERT_FALSE(t.empty()) << cmd;
    EXPECT_EQ(t.front(), c.first) << cmd;
    EXPECT_EQ(t.back(), c.last) << cmd;
  }
}

// --scope keeps the objects at or below each scope given, and only those.
TEST_F(Wdb2vcd, Scopes) {
  auto vars = [](const std::string& vcd) {
    std::vector<std::string> names;
    std::istringstream in(vcd);
    for (std::string line; std::getline(in, line);) {
      std::istringstream l(line);
      std::string kw, type, bits, id, name;
      if (l >> kw >> type >> bits >> id >> name && kw == "$var") names.push_back(name);
    }
    return names;
  };
  CmdResult all = run({"--no-date", kDemo});
  ASSERT_EQ(all.status, 0);
  EXPECT_EQ(vars(all.out).size(), 11u) << all.out;  // the demo's six objects

  CmdResult dut = run({"--no-date", "--scope=tb.dut", kDemo});
  ASSERT_EQ(dut.status, 0) << dut.err;
  EXPECT_EQ(vars(dut.out), std::vector<std::string>{"count"});
  EXPECT_NE(dut.out.find("$scope module tb $end\n$scope module dut $end\n"), std::string::npos) << dut.out;

  CmdResult tb = run({"--no-date", "--scope", "tb", "--scope=tb.dut", kDemo});
  EXPECT_EQ(tb.out, all.out);

  CmdResult none = run({"--no-date", "--scope=tb.nowhere", kDemo});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.err, "wdb2vcd: " + kDemo + " logs no signal at or below the scopes given; nothing to export\n");
  EXPECT_EQ(vars(none.out).size(), 0u);
}

// A database that logs nothing gets its header, no variable, and a line
// saying why (GTKWave refuses such a file without a word).
TEST_F(Wdb2vcd, NothingLogged) {
  wdbgen::Plan p;
  p.types = {wdbgen::Enum("std_logic", {"'U'", "'X'", "'0'", "'1'", "'Z'", "'W'", "'L'", "'H'", "'-'"})};
  p.files = {{"/x/tb.vhd", "tb.vhd"}};
  p.units = {{"", "", 19}, {"tb", "sim", 9, 1, 0, 0, 12, 0, 3}};
  p.scopes = {{"", 0, 1, 1, 0, 0, 0, 0}, {"tb", 0, 0, 0, 0, 0, 12, 1}};
  p.decls = {{"clk", 0, 0, 14, -1, 0, {}, 14, 5}};
  p.objects = {{0x00, 1, 0, 0, 0, 0}};
  const wdbgen::Bytes b = wdbgen::Build(p).bytes;
  const std::string db = write("quiet.wdb", std::string(b.begin(), b.end()));
  ASSERT_EQ(RunCmd({SONDRAK_BIN, "-dump", "-in", db}).status, 0);

  CmdResult r = run({"--no-date", db});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "wdb2vcd: " + db + " logs no signal; nothing to export\n");
  EXPECT_EQ(r.out.find("$var"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("$timescale 1ps $end\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("$enddefinitions $end\n"), std::string::npos) << r.out;
}

// A simulation that was never closed holds a waveform up to where the pages
// its arena records list end: that much is exported, and stderr says so in
// one line; the exit is a success.
TEST_F(Wdb2vcd, UnclosedSimulation) {
  struct Case {
    const char* file;
    size_t vars;
    std::string last;  // the last time written
    std::string err;
  };
  const Case cases[] = {
      {"ccby-balbi-shift-unclosed.wdb", 11, "0", "exported 11 signals with changes up to 0 ps"},
      {"ccby-balbi-fir-unclosed.wdb", 25, "143710000", "exported 25 signals with changes up to 143710000 ps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The larger one (2.8 MB) is not copied here: it is read from the
    // development sample when that is beside the project.
    std::string db = kGolden + "/real/" + c.file;
    if (!fs::exists(db)) db = std::string(REALWDB_DIR) + "/" + c.file;
    if (!fs::exists(db)) {
      std::printf("skipped: %s is not there\n", db.c_str());
      continue;
    }
    CmdResult r = run({"--no-date", db});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "wdb2vcd: " + db + ": the simulation was never closed; " + c.err +
                         ", where the pages written so far end\n");
    size_t vars = 0;
    for (size_t at = r.out.find("$var "); at != std::string::npos; at = r.out.find("$var ", at + 1)) ++vars;
    EXPECT_EQ(vars, c.vars);
    const std::vector<std::string> ts = times(r.out);
    ASSERT_FALSE(ts.empty());
    EXPECT_EQ(ts.back(), c.last);
  }
}

// Three VHDL integers in arenas 0, 1 and 2, three records to a page, so
// that arenas 0 and 1 hold four pages each and arena 2 one: a at 10, 20, ...
// 100 (value t), b at 5, 15, ... 95 (value t), c at 50 and 100.
wdbgen::Built threeArenas() {
  wdbgen::Plan p;
  p.types = {wdbgen::Integer("integer", INT32_MIN, INT32_MAX)};
  p.files = {{"/x/tb.vhd", "tb.vhd"}};
  p.units = {{"", "", 19}, {"tb", "sim", 9, 3, 0, 0, 12, 0, 3}};
  p.scopes = {{"", 0, 1, 1, 0, 0, 0, 0}, {"tb", 0, 0, 0, 0, 0, 12, 1}};
  p.decls = {{"a", 0, 0, 14, -1, 0, {}, 14, 5}, {"b", 0, 0, 15, -1, 0, {}, 14, 5}, {"c", 0, 0, 16, -1, 0, {}, 14, 5}};
  p.objects = {{0x000, 1, 0, 0, 0, 0}, {0x800, 1, 0, 0, 1, 1}, {0x1000, 1, 0, 0, 2, 2}};
  auto value = [](uint32_t v) { return wdbgen::Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
  for (uint32_t t = 10; t <= 100; t += 10) p.writes.push_back({t, 0, value(t), {}});
  for (uint32_t t = 5; t <= 95; t += 10) p.writes.push_back({t, 1, value(t), {}});
  for (uint32_t t : {50, 100}) p.writes.push_back({t, 2, value(t), {}});
  p.recordsPerPage = 3;
  p.endTime = 100;
  p.logged = {{0, 2}};
  return wdbgen::Build(p);
}

// The changes of each variable of a VCD, by name: "time=value" in order.
std::map<std::string, std::vector<std::string>> waves(const std::string& vcd) {
  std::map<std::string, std::string> name;  // id -> name
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream in(vcd);
  std::string t;
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string kw, type, bits, id, n;
    if (line.rfind("$var ", 0) == 0 && l >> kw >> type >> bits >> id >> n) {
      name[id] = n;
      out[n];
    } else if (!line.empty() && line[0] == '#') {
      t = line.substr(1);
    } else if (!line.empty() && line[0] == 'b') {
      const size_t sp = line.find(' ');
      if (sp == std::string::npos || !name.contains(line.substr(sp + 1))) continue;
      out[name[line.substr(sp + 1)]].push_back(t + "=" + std::to_string(std::stoul(line.substr(1, sp - 1), nullptr, 2)));
    }
  }
  return out;
}

std::vector<std::string> every(uint32_t from, uint32_t to, uint32_t step = 10) {
  std::vector<std::string> out;
  for (uint32_t t = from; t <= to; t += step) out.push_back(std::to_string(t) + "=" + std::to_string(t));
  return out;
}

std::string hex(uint64_t x) {
  char b[32];
  std::snprintf(b, sizeof b, "%#llx", static_cast<unsigned long long>(x));
  return b;
}

// A copy of a database cut short exports what its arenas hold whole up to
// the earliest end among them, and says where the file ends in one line;
// the dump refuses the copy as ever. What the cut takes decides the line:
// a page, an arena record, the logged ranges of a closed file; a cut inside
// a section, or a page inside the file that is damaged, is an error.
TEST_F(Wdb2vcd, CutShort) {
  const wdbgen::Built b = threeArenas();
  auto page = [&](size_t k, size_t j) {
    const uint64_t end = j + 1 < b.pages[k].size() ? b.pages[k][j + 1] : k + 1 < b.pages.size() ? b.pages[k + 1][0] : b.logged;
    return "arena " + std::to_string(k) + " page " + std::to_string(j) + " at " + hex(b.pages[k][j]) + "+" +
           std::to_string(end - b.pages[k][j]) + " runs past the file";
  };
  struct Case {
    const char* what;
    uint64_t cut;
    std::string place;  // in the export's line; empty: the export fails
    std::string tail;   // of the export's line, or its error
    std::map<std::string, std::vector<std::string>> wave;
  };
  const Case cases[] = {
      {"inside a page of arena 1", b.pages[1][2] + 5, page(1, 2),
       "exported 2 signals with changes up to 55 ps, where the pages of arena 1 end",
       {{"a", every(10, 50)}, {"b", every(5, 55)}}},
      {"between two pages of arena 0", b.pages[0][2], page(0, 2),
       "exported 1 signals with changes up to 60 ps, where the pages of arena 0 end",
       {{"a", every(10, 60)}}},
      {"inside the record of arena 1", b.arenaRecords[1] + 100,
       "arena record 1 at " + hex(b.arenaRecords[1]) + " runs past the file",
       "no change was written before the cut, nothing to export", {}},
      {"inside the logged ranges", b.logged + 4, "1 logged ranges at " + hex(b.logged) + " run past the file",
       "exported 3 signals with changes up to 95 ps, where the pages of arena 1 end",
       {{"a", every(10, 90)}, {"b", every(5, 95)}, {"c", {"50=50"}}}},
      {"inside the debug section", b.dbg + 40, "", "directory pointer 2 at " + hex(b.dirs[2]) + " points past the file", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string db = write("cut.wdb", std::string(b.bytes.begin(), b.bytes.begin() + c.cut));
    CmdResult r = run({"--no-date", db});
    if (c.place.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "wdb2vcd: " + db + ": " + c.tail + "\n");
      continue;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "wdb2vcd: " + db + ": cut short at " + std::to_string(c.cut) + " bytes (" + c.place + "); " +
                         c.tail + "\n");
    EXPECT_EQ(waves(r.out), c.wave) << r.out;
    CmdResult dump = RunCmd({SONDRAK_BIN, "-dump", "-in", db});
    EXPECT_EQ(dump.status, 1);
    // The writer puts the logged ranges last, and the header is read first.
    EXPECT_EQ(dump.err, "sondrak: " + db + ": 1 logged ranges at " + hex(b.logged) + " run past the file\n");
  }

  // A page that lies inside the file and does not inflate is damage, not
  // the cut: the export fails on it as on any damaged file.
  std::string bytes(b.bytes.begin(), b.bytes.begin() + b.pages[1][2] + 5);
  bytes[b.pages[0][1] + 2] ^= 0x55;
  const std::string db = write("damaged.wdb", bytes);
  CmdResult r = run({"--no-date", db});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(": page at " + hex(b.pages[0][1])), std::string::npos) << r.err;
}

// The real databases: a file of the sample whose copy stopped before any
// arena record, and a closed run cut while its last page, which holds arena
// 2's whole waveform, was still in memory.
TEST_F(Wdb2vcd, RealFilesCutShort) {
  const std::string fir = kGolden + "/real/ccby-balbi-fir-truncated.wdb";
  CmdResult r = run({"--no-date", fir});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "wdb2vcd: " + fir + ": cut short at 24247 bytes (arena record 5 at 0x5eb7 runs past the file); " +
                       "no change was written before the cut, nothing to export\n");
  EXPECT_EQ(r.out.find("$var"), std::string::npos);

  const std::string rx = readFile(kGolden + "/real/mit-morteza-rx-tb.wdb");
  ASSERT_GT(rx.size(), 1700000u);
  const std::string db = write("rx.wdb", rx.substr(0, 1700000));
  r = run({"--no-date", db});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "wdb2vcd: " + db + ": cut short at 1700000 bytes (arena 2 page 1 at 0x344309+496 runs past the " +
                       "file); exported 22 signals with changes up to 0 ps, where the pages of arena 2 end\n");
  EXPECT_EQ(times(r.out), std::vector<std::string>{"0"});
  CmdResult dump = RunCmd({SONDRAK_BIN, "-dump", "-in", db});
  EXPECT_EQ(dump.status, 1);
  EXPECT_EQ(dump.err, "sondrak: " + db + ": 4 logged ranges at 0x343a1b run past the file\n");
}

// Shapes that real files of the usual shape write and that the strict
// reading, the dump's, refuses: a struct closing with 44 or 45 instead of
// -99, values stored in two word pairs (word 3 of 16), nested unpacked
// arrays of reals. Each is one field of a writer-made database changed from
// what the strict reading knows; the export reads them all, with the values.
TEST_F(Wdb2vcd, StrictlyRefusedShapes) {
  // One word pair: value and unknown bits, 32 bits each.
  auto pair = [](uint32_t a) {
    return wdbgen::Bytes{uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24), 0, 0, 0, 0};
  };
  auto find = [](const wdbgen::Plan& p, const std::string& name) {
    for (size_t i = 0; i < p.objects.size(); ++i)
      if (p.decls[static_cast<size_t>(p.objects[i].decl)].name == name) return i;
    ADD_FAILURE() << "no object " << name;
    return size_t{0};
  };
  auto typeOf = [&](wdbgen::Plan& p, const std::string& name) -> wdbgen::Type& {
    return p.types[static_cast<size_t>(p.decls[static_cast<size_t>(p.objects[find(p, name)].decl)].type)];
  };
  struct Case {
    const char* what;
    std::string object;  // written 0 at 0 and the value at 10
    uint32_t value;
    std::function<void(wdbgen::Plan&)> vary;
    std::string refusal;  // what the dump says
    std::string change;   // in the export
  };
  const std::vector<Case> cases = {
      {"struct closing 44", "ps", 0xa5, [&](wdbgen::Plan& p) { typeOf(p, "ps").recordClose = 44; },
       "type 11: type \"ps_t\" (record): record trailer: got 44, want -99", "#10\nb10100101 .\n"},
      {"struct closing 45", "ps", 0xa5, [&](wdbgen::Plan& p) { typeOf(p, "ps").recordClose = 45; },
       "type 11: type \"ps_t\" (record): record trailer: got 45, want -99", "#10\nb10100101 .\n"},
      {"values in two word pairs", "st", 5,
       [&](wdbgen::Plan& p) {
         wdbgen::Type& t = typeOf(p, "st");
         t.valuesWord3 = 16;
         for (const auto& [name, v] : t.values) {
           wdbgen::Bytes b(16, 0);
           b[0] = uint8_t(v);
           t.valueBytes.push_back(b);
         }
       },
       "type 19: type \"state_t\" (values): values word 3: got 0x10, want 0x8", "#10\nsRUN ?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wdbgen::Plan p = wdbgen::designs::VerilogValues();
    const size_t o = find(p, c.object);
    p.writes.push_back({0, o, pair(0), {}});
    p.writes.push_back({10, o, pair(c.value), {}});
    const wdbgen::Bytes plain = wdbgen::Build(p).bytes;
    c.vary(p);
    const wdbgen::Bytes b = wdbgen::Build(p).bytes;
    const std::string base = write("plain.wdb", std::string(plain.begin(), plain.end()));
    const std::string db = write("shape.wdb", std::string(b.begin(), b.end()));
    ASSERT_EQ(RunCmd({SONDRAK_BIN, "-dump", "-in", base}).status, 0);
    CmdResult dump = RunCmd({SONDRAK_BIN, "-dump", "-in", db});
    EXPECT_EQ(dump.status, 1);
    EXPECT_EQ(dump.err, "sondrak: " + db + ": " + c.refusal + "\n");
    // The varied field changes nothing of what the database holds: the
    // export is the one of the database the strict reading reads.
    CmdResult want = run({"--no-date", base});
    CmdResult r = run({"--no-date", db});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, want.err);
    EXPECT_EQ(r.out, want.out);
    EXPECT_NE(r.out.find(c.change), std::string::npos) << r.out;
  }

  // An unpacked array of unpacked arrays of reals: the strict reading has
  // no shape for it and the dump stops at its first change; the general
  // rules read each element.
  wdbgen::Plan p = wdbgen::designs::VerilogNestedReals();
  const size_t w = find(p, "w");
  wdbgen::Bytes reals;
  for (double x : {1.5, -2.0, 0.25, 3.0}) {
    reals.resize(reals.size() + 8);
    std::memcpy(reals.data() + reals.size() - 8, &x, 8);
  }
  p.writes.push_back({10, w, reals, {}});
  const wdbgen::Bytes b = wdbgen::Build(p).bytes;
  const std::string db = write("reals.wdb", std::string(b.begin(), b.end()));
  CmdResult dump = RunCmd({SONDRAK_BIN, "-dump", "-in", db});
  EXPECT_EQ(dump.status, 1);
  EXPECT_EQ(dump.err, "sondrak: top.w at 0 ns: w: type \"real\" has kind real\n");
  CmdResult r = run({"--no-date", db});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("$var real 64 \" w(0)(0) $end\n$var real 64 # w(0)(1) $end\n"
                       "$var real 64 $ w(1)(0) $end\n$var real 64 % w(1)(1) $end\n"),
            std::string::npos)
      << r.out;
  // Unpacked elements are stored last first, as for a one-dimensional array.
  EXPECT_NE(r.out.find("#10\nr3 \"\nr0.25 #\nr-2 $\nr1.5 %\n"), std::string::npos) << r.out;
}

// An object that cannot be exported: its $comment in the VCD, the count on
// stderr, exit 0, and the rest of the waveform written.
TEST_F(Wdb2vcd, NotExported) {
  const std::string db = kGolden + "/writer/vhdl-empty-record.wdb";
  CmdResult r = run({"--no-date", db});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "wdb2vcd: 1 objects not exported\n");
  EXPECT_NE(r.out.find("$comment tb.e not exported: "), std::string::npos) << r.out;
}

// A value that cannot be decoded ends the export: one line naming the object,
// the reason and the time, exit 1; standard output keeps what was written
// before that time, and -o leaves no file.
TEST_F(Wdb2vcd, ValueThatDoesNotDecode) {
  const std::string db = kGolden + "/writer/vhdl-bad-literal.wdb";
  const std::string want = "wdb2vcd: " + db + ": tb.cfg: rec_t.s: state_t: literal index 7 of 4 at 20 ps\n";
  CmdResult r = run({"--no-date", db});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, want);
  EXPECT_NE(r.out.find("$enddefinitions $end\n#0\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("#20\n"), std::string::npos) << r.out;

  r = run({"--no-date", "-o", dir_ + "/out.vcd", "--gtkw", dir_ + "/out.gtkw", db});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, want);
  EXPECT_EQ(listDir(dir_), std::vector<std::string>{});
}

// The save file names the VCD by its absolute path and shows every variable
// the VCD declares, vectors in hexadecimal.
TEST_F(Wdb2vcd, SaveFile) {
  CmdResult r = RunCmd({WDB2VCD_BIN, "--no-date", "-o", "demo.vcd", "--gtkw=demo.gtkw", kDemo}, nullptr, dir_.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listDir(dir_), (std::vector<std::string>{"demo.gtkw", "demo.vcd"}));
  const std::string vcd = readFile(dir_ + "/demo.vcd"), gtkw = readFile(dir_ + "/demo.gtkw");
  EXPECT_NE(gtkw.find("[dumpfile] \"" + dir_ + "/demo.vcd\"\n"), std::string::npos) << gtkw;
  // Each $var under its scopes, as GTKWave names it: tb.dut.count[7:0],
  // tb.cfg.limit.
  std::vector<std::string> scopes;
  std::istringstream in(vcd);
  size_t vars = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string kw, type, bits, id, name, range;
    l >> kw;
    if (kw == "$scope") {
      l >> type >> name;
      scopes.push_back(name);
    } else if (kw == "$upscope") {
      scopes.pop_back();
    } else if (kw == "$var") {
      l >> type >> bits >> id >> name >> range;
      std::string trace;
      for (const std::string& s : scopes) trace += s + ".";
      // GTKWave names a wire with its range, other variables without.
      trace += name + (type == "wire" && range != "$end" ? range : "");
      size_t at = gtkw.find("\n" + trace + "\n");
      ASSERT_NE(at, std::string::npos) << trace << "\n" << gtkw;
      // The flags in force for it: the last @ line before it.
      size_t flags = gtkw.rfind("\n@", at);
      ASSERT_NE(flags, std::string::npos);
      const std::string f = gtkw.substr(flags + 1, gtkw.find('\n', flags + 1) - flags - 1);
      if (type == "wire") {
        EXPECT_EQ(f, bits == "1" ? "@28" : "@22") << trace;
      }
      vars++;
    }
  }
  EXPECT_EQ(vars, 11u) << vcd;
}

// An output that is no regular file is written in place, not replaced by a
// file renamed over it: -o /dev/null must leave the device a device, and a
// FIFO must carry the export to whoever reads it.
TEST_F(Wdb2vcd, OutputThatIsNoFile) {
  const std::string fifo = dir_ + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The read end is open before the export starts, so that its open of the
  // write end does not wait; the demo's export fits the pipe's buffer, so
  // the export ends before anything is read, and an export that never wrote
  // to the pipe leaves it empty rather than the test waiting.
  const int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  CmdResult r = run({"--no-date", "-o", fifo, kDemo});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(rd, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  close(rd);
  EXPECT_EQ(got, run({"--no-date", kDemo}).out);
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(listDir(dir_), std::vector<std::string>{"pipe"});

  // A device takes the bytes itself, so its own error is the one told.
  r = run({"-o", "/dev/full", kDemo});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wdb2vcd: write /dev/full: no space left on device\n");
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A report that cannot be written is a failure, as in sondrak.
TEST_F(Wdb2vcd, FullDisk) {
  CmdResult r = run({kDemo}, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wdb2vcd: write /dev/stdout: no space left on device\n");
}

// A reader that leaves early ends the export quietly, killed by SIGPIPE as
// Unix tools are, with nothing on stderr, even when SIGPIPE was ignored by
// whoever started it.
TEST_F(Wdb2vcd, ClosedPipe) {
  const std::string big = kGolden + "/real/mit-morteza-rx-tb.wdb";
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGPIPE, SIG_IGN);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    execl(WDB2VCD_BIN, WDB2VCD_BIN, big.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  close(out[0]);  // the reader is gone before the first byte
  std::string errText;
  char buf[512];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) errText.append(buf, size_t(n));
  close(err[0]);
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(ws) ? WTERMSIG(ws) == SIGPIPE : WEXITSTATUS(ws) == 0) << ws;
  EXPECT_EQ(errText, "");
}

}  // namespace
