// Every VCD wdb2vcd writes must be one that GTKWave reads as we meant it:
// vcd2fst turns it into an FST, fst2vcd back into a VCD, both must succeed,
// and each signal must carry the same values at the same times in the VCD
// that comes back as in ours. fst2vcd renames the identifiers, may shorten
// vectors and writes the values of one time in its own order, so the check
// reads both files into value sequences per signal and compares those.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_cmd.h"

namespace {

namespace fs = std::filesystem;

// One variable of a VCD: its full name, declared type and width, and its
// values in time order, a value being kept only when it differs from the
// one before.
struct Signal {
  std::string type;
  std::string bits;
  std::vector<std::pair<uint64_t, std::string>> values;
};

struct Vcd {
  std::string timescale;
  std::map<std::string, Signal> signals;  // by scope path and name
  std::string error;                      // what did not parse
};

// unescape reads a string value as GTKWave escapes it.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      default:
        if (c >= '0' && c <= '7' && i + 2 < s.size()) {
          out += char((c - '0') * 64 + (s[i + 1] - '0') * 8 + (s[i + 2] - '0'));
          i += 2;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// normal gives a value in one form whatever the writer: a vector extended
// to its width as VCD extends it (0 for a leading 1 or 0, x or z for
// themselves), a real as its number, a string unescaped.
std::string normal(const Signal& sig, char kind, const std::string& v) {
  if (kind == 'b') {
    size_t n = std::strtoull(sig.bits.c_str(), nullptr, 10);
    std::string s = v;
    if (s.size() < n) {
      char fill = s.empty() || s[0] == '1' ? '0' : s[0];
      s.insert(0, n - s.size(), fill);
    }
    return s;
  }
  if (kind == 'r') {
    double d = std::strtod(v.c_str(), nullptr);
    if (std::isnan(d)) return "r nan";
    std::ostringstream o;
    o.precision(17);
    o << d;
    return "r" + o.str();
  }
  if (kind == 's') return "s" + unescape(v);
  return v;  // a scalar's letter
}

Vcd parse(const std::string& text) {
  Vcd vcd;
  std::map<std::string, std::vector<std::string>> ids;  // identifier → names
  std::vector<std::string> scopes;
  std::istringstream in(text);
  std::string tok;
  uint64_t now = 0;
  bool defs = true;
  auto fail = [&](const std::string& what) {
    if (vcd.error.empty()) vcd.error = what;
  };
  auto set = [&](const std::string& id, char kind, const std::string& v) {
    auto it = ids.find(id);
    if (it == ids.end()) return fail("value for unknown identifier " + id);
    for (const std::string& name : it->second) {
      Signal& s = vcd.signals[name];
      std::string n = normal(s, kind, v);
      if (!s.values.empty() && s.values.back().first == now) s.values.pop_back();
      if (s.values.empty() || s.values.back().second != n) s.values.push_back({now, n});
    }
  };
  while (in >> tok) {
    if (defs) {
      if (tok == "$scope") {
        std::string kind, name;
        in >> kind >> name;
        scopes.push_back(name);
      } else if (tok == "$upscope") {
        scopes.pop_back();
      } else if (tok == "$var") {
        std::string type, bits, id, name;
        in >> type >> bits >> id >> name;
        std::string full;
        for (const std::string& s : scopes) full += s + ".";
        full += name;
        if (vcd.signals.count(full)) fail("two variables named " + full);
        vcd.signals[full] = {type, bits, {}};
        ids[id].push_back(full);
      } else if (tok == "$timescale") {
        std::string t;
        while (in >> t && t != "$end") vcd.timescale += t;
        continue;
      } else if (tok == "$enddefinitions") {
        defs = false;
      }
      if (tok.size() > 1 && tok[0] == '$' && tok != "$end") {
        // Skip to this keyword's $end.
        std::string t;
        while (in >> t && t != "$end") {
        }
      }
      continue;
    }
    if (tok == "$dumpvars" || tok == "$end" || tok == "$dumpall" || tok == "$dumpon" || tok == "$dumpoff") continue;
    if (tok == "$comment") {
      std::string t;
      while (in >> t && t != "$end") {
      }
      continue;
    }
    char c = tok[0];
    if (c == '#') {
      uint64_t t = std::strtoull(tok.c_str() + 1, nullptr, 10);
      if (t < now) fail("time goes back at " + tok);
      now = t;
    } else if (c == 'b' || c == 'B' || c == 'r' || c == 'R' || c == 's' || c == 'S') {
      std::string id;
      in >> id;
      set(id, char(std::tolower(c)), tok.substr(1));
    } else if (std::strchr("01xzXZuwlhUWLH-", c)) {
      set(tok.substr(1), 'v', std::string(1, char(std::tolower(c))));
    } else {
      fail("unknown token " + tok);
    }
  }
  return vcd;
}

// difference names the first way in which two VCDs say different things,
// or is empty when they say the same.
std::string difference(const Vcd& a, const Vcd& b) {
  if (a.timescale != b.timescale) return "timescale " + a.timescale + " against " + b.timescale;
  for (const auto& [name, sig] : b.signals)
    if (!a.signals.count(name)) return name + " is only in the second";
  for (const auto& [name, sig] : a.signals) {
    auto it = b.signals.find(name);
    if (it == b.signals.end()) return name + " is only in the first";
    const Signal& o = it->second;
    // An FST gives a string no width.
    if (sig.type != o.type || (sig.type != "string" && sig.bits != o.bits))
      return name + ": " + sig.type + " " + sig.bits + " against " + o.type + " " + o.bits;
    for (size_t i = 0; i < std::max(sig.values.size(), o.values.size()); i++) {
      auto text = [](const Signal& s, size_t i) {
        return i < s.values.size() ? s.values[i].second + " at " + std::to_string(s.values[i].first) : "nothing";
      };
      if (i >= sig.values.size() || i >= o.values.size() || sig.values[i] != o.values[i])
        return name + " change " + std::to_string(i) + ": " + text(sig, i) + " against " + text(o, i);
    }
  }
  return "";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// tool finds one of GTKWave's converters; the test needs them.
std::string tool(const char* name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string p = std::string(dir) + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

class RoundTrip : public testing::Test {
 protected:
  void SetUp() override {
    vcd2fst_ = tool("vcd2fst");
    fst2vcd_ = tool("fst2vcd");
    ASSERT_FALSE(vcd2fst_.empty() || fst2vcd_.empty())
        << "GTKWave's vcd2fst and fst2vcd are missing: install the Debian package gtkwave (make deps)";
    char tmpl[] = "/tmp/wdb2vcd-rt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // check exports db and compares it with what comes back through an FST.
  // It returns the number of variables, and -1 when the database does not
  // open.
  long check(const std::string& db) {
    SCOPED_TRACE(db);
    const std::string ours = dir_ + "/ours.vcd", fst = dir_ + "/x.fst", back = dir_ + "/back.vcd";
    CmdResult r = RunCmd({WDB2VCD_BIN, "--no-date", "-o", ours, db});
    if (r.status == 1) return -1;
    EXPECT_EQ(r.status, 0) << r.err;
    Vcd mine = parse(readFile(ours));
    EXPECT_EQ(mine.error, "");
    // GTKWave refuses a VCD without variables; wdb2vcd says why on stderr:
    // nothing is logged, or nothing could be exported.
    if (mine.signals.empty()) {
      const bool said = r.err.find(" logs no signal; nothing to export\n") != std::string::npos ||
                        r.err.find(" hold no signal; nothing to export\n") != std::string::npos ||
                        r.err.find(" no change was written before the cut, nothing to export\n") != std::string::npos ||
                        r.err.find(" objects not exported\n") != std::string::npos;
      EXPECT_TRUE(said) << r.err;
      return 0;
    }
    CmdResult a = RunCmd({vcd2fst_, ours, fst});
    EXPECT_EQ(a.status, 0) << a.out << a.err;
    CmdResult b = RunCmd({fst2vcd_, "-f", fst, "-o", back});
    EXPECT_EQ(b.status, 0) << b.out << b.err;
    Vcd theirs = parse(readFile(back));
    fs::remove(fst);
    fs::remove(back);
    EXPECT_EQ(theirs.error, "");
    EXPECT_EQ(difference(mine, theirs), "");
    return long(mine.signals.size());
  }

  std::string vcd2fst_, fst2vcd_, dir_;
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

// The comparison itself: what fst2vcd changes (identifiers, the order of
// one time's values, shortened vectors, another text of a real or a string,
// a repeated value) is no difference; a changed value or time is.
TEST(VcdCompare, SeesValuesNotForm) {
  const std::string ours =
      "$timescale 1ps $end\n$scope module t $end\n$var wire 4 ! v [3:0] $end\n$var real 64 \" r $end\n"
      "$var string 1 # s $end\n$var wire 1 $ c $end\n$upscope $end\n$enddefinitions $end\n"
      "#0\n$dumpvars\nb0001 !\nr0.5 \"\nsa\\040b #\nx$\n$end\n#10\nbz01x !\n1$\n#20\nr-1e+300 \"\n";
  const std::string same =
      "$date x $end\n$timescale\n 1ps\n$end\n$scope module t $end\n$var wire 1 A c $end\n$var wire 4 B v [3:0] $end\n"
      "$var real 64 C r $end\n$var string 0 D s $end\n$upscope $end\n$enddefinitions $end\n"
      "#0\n$dumpvars\nxA\nb1 B\nr0.50 C\nsa\\x20b D\n$end\n#10\n1A\nbz01x B\n#15\n1A\n#20\nr-1e300 C\n";
  Vcd a = parse(ours), b = parse(same);
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(b.error, "");
  EXPECT_EQ(a.signals.size(), 4u);
  // \x20 is not an escape we write; fst2vcd writes a blank as \040 too.
  b = parse(std::string(same).replace(same.find("\\x20"), 4, "\\040"));
  EXPECT_EQ(difference(a, b), "");
  struct Case {
    std::string from, to;
  } changed[] = {{"bz01x B", "bz011 B"}, {"#20\n", "#21\n"}, {"r0.50 C", "r0.51 C"}, {"#15\n1A", "#15\n0A"},
                 {"$var wire 4 B v", "$var wire 5 B v"}, {"module t", "module u"}};
  for (const Case& c : changed) {
    std::string other = std::string(same).replace(same.find("\\x20"), 4, "\\040");
    const size_t at = other.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    other.replace(at, c.from.size(), c.to);
    EXPECT_NE(difference(a, parse(other)), "") << c.from << " -> " << c.to;
  }
}

TEST_F(RoundTrip, Demo) { EXPECT_EQ(check(SONDRAK_SOURCE_DIR "/examples/demo.wdb"), 11); }

// The writer's databases hold every value shape of both languages. Two hold
// a value that does not decode, which ends their export.
TEST_F(RoundTrip, WriterDatabases) {
  const std::vector<std::string> failing = {"verilog-bad-bit.wdb", "vhdl-bad-literal.wdb"};
  std::vector<std::string> dbs = wdbs(SONDRAK_SOURCE_DIR "/tests/golden/writer");
  ASSERT_GE(dbs.size(), 5u);
  for (const std::string& db : dbs) {
    const std::string name = fs::path(db).filename().string();
    const bool fails = std::find(failing.begin(), failing.end(), name) != failing.end();
    EXPECT_EQ(check(db) < 0, fails) << db;
  }
}

// Every real database, those the dump refuses (an .err golden) included:
// the export reads what each holds.
TEST_F(RoundTrip, RealDatabases) {
  std::vector<std::string> dbs = wdbs(SONDRAK_SOURCE_DIR "/tests/golden/real");
  ASSERT_GE(dbs.size(), 10u);
  long vars = 0;
  for (const std::string& db : dbs) {
    long n = check(db);
    EXPECT_GE(n, 0) << db << " does not open";
    vars += std::max(n, 0L);
  }
  EXPECT_GT(vars, 100);
}

// The databases of the development sample that may not be copied here.
// REALWDB_DIR in the environment names the folder when it is elsewhere.
TEST_F(RoundTrip, SampleDatabases) {
  const char* env = std::getenv("REALWDB_DIR");
  const std::string dir = env && *env ? env : REALWDB_DIR;
  if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not there; its gpl- databases were not checked";
  std::vector<std::string> dbs = wdbs(dir, "gpl-");
  ASSERT_FALSE(dbs.empty()) << "no gpl- database in " << dir;
  for (const std::string& db : dbs) EXPECT_GE(check(db), 0) << db << " does not open";
}

}  // namespace
