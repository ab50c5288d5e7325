// The VCD export: the $var line and the value texts of every shape, the
// identifiers, the names, the window, the scope filter, the objects left out,
// and the header of a database that logs nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "report/report.h"
#include "orders.h"
#include "text/text.h"
#include "wdb/wdb.h"
#include "wdbgen/designs.h"
#include "wdbgen/wdbgen.h"

namespace {

using B = std::vector<uint8_t>;

std::string golden(const std::string& name) { return std::string(SONDRAK_SOURCE_DIR) + "/tests/golden/" + name; }

struct Export {
  std::string text;
  std::string err;
  report::VcdResult res;
};

Export vcd(const wdb::File& f, const report::VcdOptions& opt = {}) {
  text::StringSink sink;
  Export x;
  x.err = report::Vcd(f, sink, opt, &x.res).message();
  x.text = std::move(sink.data);
  return x;
}

// Parsed is a VCD read back: each variable by its full dotted name, with its
// $var line and its values as "TIME:TEXT", the text without the identifier.
struct Parsed {
  std::map<std::string, std::string> decl;
  std::map<std::string, std::vector<std::string>> values;
  std::vector<std::string> comments;
  std::string defs;  // every line up to $enddefinitions
};

Parsed parse(const std::string& vcd) {
  Parsed p;
  std::istringstream in(vcd);
  std::vector<std::string> scopes;
  std::map<std::string, std::string> nameOf;  // identifier → full name
  std::string line, time;
  bool defs = true;
  while (std::getline(in, line)) {
    if (defs) {
      p.defs += line + "\n";
      std::istringstream w(line);
      std::string kw, a, b, c, d;
      w >> kw;
      if (kw == "$scope") {
        w >> a >> b;
        scopes.push_back(b);
      } else if (kw == "$upscope") {
        scopes.pop_back();
      } else if (kw == "$var") {
        w >> a >> b >> c >> d;
        std::string full;
        for (const std::string& s : scopes) full += s + ".";
        full += d;
        nameOf[c] = full;
        p.decl[full] = line;
      } else if (kw == "$comment") {
        p.comments.push_back(line);
      } else if (kw == "$enddefinitions") {
        defs = false;
      }
      continue;
    }
    if (line.empty() || line == "$dumpvars" || line == "$end") continue;
    if (line[0] == '#') {
      time = line.substr(1);
      continue;
    }
    std::string text, id;
    if (line[0] == 'b' || line[0] == 'r' || line[0] == 's') {
      const size_t sp = line.find(' ');
      text = line.substr(0, sp);
      id = line.substr(sp + 1);
    } else {
      text = line.substr(0, 1);
      id = line.substr(1);
    }
    p.values[nameOf[id]].push_back(time + ":" + text);
  }
  return p;
}

wdb::File open(const std::string& path) {
  wdb::File f;
  EXPECT_EQ(wdb::ReadFile(path, &f).message(), "");
  return f;
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// The merged walk streams the records of a database whose every arena is in
// time order, as the simulator writes them, and reads object by object when
// an arena goes back in time. The tables of shapes and windows run on both:
// each names a design the writer makes, and is built in time order and
// latest first.
class Orders : public testing::TestWithParam<wdbgen::RecordOrder> {
 protected:
  // Built keeps the bytes that the File views.
  struct Built {
    std::vector<uint8_t> bytes;
    wdb::File f;
  };

  // build opens the design called name with its records in the order of
  // the test, and makes sure the order is the one asked for.
  const wdb::File& build(const std::string& name) {
    auto it = built_.find(name);
    if (it != built_.end()) return it->second->f;
    static const std::map<std::string, wdbgen::Plan (*)()> designs = {
        {"vhdl-shapes", wdbgen::designs::VhdlShapes},
        {"verilog-values", wdbgen::designs::VerilogValues},
        {"verilog-shapes", wdbgen::designs::VerilogShapes},
        {"demo", wdbgen::designs::Demo},
    };
    wdbgen::Plan s = designs.at(name)();
    s.recordOrder = GetParam();
    auto b = std::make_unique<Built>();
    b->bytes = wdbgen::Build(s).bytes;
    EXPECT_EQ(wdb::Read(b->bytes, &b->f).message(), "");
    EXPECT_EQ(goesBack(b->f), GetParam() == wdbgen::RecordOrder::LatestFirst) << name;
    return (built_[name] = std::move(b))->f;
  }

 private:
  // goesBack tells whether some arena has a record earlier than the one
  // before it.
  static bool goesBack(const wdb::File& f) {
    for (size_t k = 0; k < f.Raw().Pages.size(); ++k) {
      uint64_t last = 0;
      for (size_t j = 0; j < f.Raw().Pages[k].size(); ++j) {
        wdb::RecordIter it;
        EXPECT_EQ(f.Records(k, j, &it).message(), "");
        for (wdb::Record r; it.Next(&r); last = r.Time)
          if (r.Time < last) return true;
      }
    }
    return false;
  }

  std::map<std::string, std::unique_ptr<Built>> built_;
};

INSTANTIATE_TEST_SUITE_P(Vcd, Orders, orders::Both(), orders::Name);

// Every shape: its $var line and its value texts, on the writer's databases
// that hold one object of each.
TEST_P(Orders, EveryShape) {
  struct Case {
    const char* file;
    const char* name;
    const char* var;     // the $var line with the identifier as ID
    const char* values;  // TIME:TEXT, blank-separated
  } cases[] = {
      // VHDL: a logic enumeration is a scalar in lower case, a vector of one
      // is a wire as declared; other enumerations, physical values and
      // strings are strings; integers 32 bits; arrays and records scopes.
      {"vhdl-shapes", "tb.clk", "$var wire 1 ID clk $end", "0:u 5:0 10:1 15:-"},
      {"vhdl-shapes", "tb.down", "$var wire 8 ID down [7:0] $end", "0:buuuuuuuu 7:b10xzwlh-"},
      {"vhdl-shapes", "tb.up", "$var wire 4 ID up [0:3] $end", "0:b0110"},
      {"vhdl-shapes", "tb.flag", "$var string 1 ID flag $end", "0:sFALSE 3:sTRUE"},
      {"vhdl-shapes", "tb.ch", "$var string 1 ID ch $end",
       R"(0:sNUL 1:sSOH 2:s\040 3:sa 4:sb 5:s\' 6:s\" 7:s\\)"},
      {"vhdl-shapes", "tb.msg", "$var string 1 ID msg $end", R"(0:sab\040\'\"\\ 9:sNULSOHaaaa)"},
      {"vhdl-shapes", "tb.n", "$var integer 32 ID n $end",
       "0:b00000000000000000000000000000000 1:b11111111111111111111111111111111 "
       "2:b10000000000000000000000000000000 3:b01111111111111111111111111111111"},
      {"vhdl-shapes", "tb.r", "$var real 64 ID r $end",
       "0:r0 1:r-0 2:r1e+06 3:r123456 4:r1.5e-05 5:r0.0001 6:r0.1 7:r2.5 8:r1e+21 9:r5e-324 10:rnan 11:rinf "
       "12:r-inf 13:r-1234.5678"},
      {"vhdl-shapes", "tb.t", "$var string 1 ID t $end", R"(0:s10\040fs 4:s-1000\040fs)"},
      {"vhdl-shapes", "tb.wide", "$var string 1 ID wide $end", "0:sC 6:sA"},
      // Elements are named by their indexes, downto counting down.
      {"vhdl-shapes", "tb.m(0)(2)", "$var integer 32 ID m(0)(2) $end", "0:b00000000000000000000000000000001"},
      {"vhdl-shapes", "tb.m(1)(0)", "$var integer 32 ID m(1)(0) $end", "0:b00000000000000000000000000000110"},
      {"vhdl-shapes", "tb.words(2)", "$var wire 4 ID words(2) [3:0] $end", "0:b0000 8:b-hl1"},
      {"vhdl-shapes", "tb.pairs(0).a", "$var integer 32 ID a $end", "0:b11111111111111111111111111111001"},
      {"vhdl-shapes", "tb.bus.tag", "$var string 1 ID tag $end", R"(0:sab\')"},
      {"vhdl-shapes", "tb.bus.valid", "$var wire 1 ID valid $end", "0:1"},
      {"vhdl-shapes", "tb.nested.p.b", "$var string 1 ID b $end", "0:sTRUE"},
      {"vhdl-shapes", "tb.two.y", "$var wire 2 ID y [0:1] $end", "0:bzw"},
      // Verilog: one packed leaf per run of bits, letters 0 1 z x.
      {"verilog-values", "top.l", "$var wire 1 ID l $end", "0:0 1:1 2:z 3:x"},
      {"verilog-values", "top.v8", "$var wire 8 ID v8 [7:0] $end", "0:b10100101 2:bzzzz1111"},
      {"verilog-values", "top.v70", "$var wire 70 ID v70 [0:69] $end",
       "0:b10101z1000100110101011110011011110111100000001001000110100010101100111 "
       "4:b0000000111011001010100001100100001000011111110110111001011101010011000"},
      {"verilog-values", "top.bv", "$var wire 4 ID bv [4:1] $end", "0:b1001"},
      {"verilog-values", "top.by", "$var integer 8 ID by $end", "0:b10000000 1:b01111111"},
      {"verilog-values", "top.tm", "$var integer 64 ID tm $end",
       "0:b1111111111111111111111111111111111111111111111111111111111111111 "
       "1:b0000000000000000000000000000000000000000000000000000000001100100"},
      {"verilog-values", "top.re", "$var real 64 ID re $end", "0:r3.25 1:r-1e-07"},
      // A packed struct and a packed array of arrays are flat vectors.
      {"verilog-values", "top.ps", "$var wire 8 ID ps [7:0] $end", "0:b10110101 1:b001x1100"},
      {"verilog-values", "top.pa", "$var wire 32 ID pa [31:0] $end",
       "0:b11011110101011011011111011101111 1:b000100100011010001010110zxxx1000"},
      // Elements of unpacked arrays sit beside each other, (i) after the
      // array's name; unpacked structs are scopes.
      {"verilog-values", "top.rs(2)", "$var real 64 ID rs(2) $end", "0:r1.5"},
      {"verilog-values", "top.usa(1).r", "$var real 64 ID r $end", "0:r3"},
      {"verilog-values", "top.usa(0).b", "$var wire 40 ID b [39:0] $end",
       "0:b0000011000000000000000000000000000000101"},
      {"verilog-values", "top.co", "$var string 1 ID co $end", "0:sGREEN 1:s00 2:sZ1"},
      {"verilog-values", "top.nb", "$var wire 4 ID nb [3:0] $end", "0:b1010"},
      {"verilog-shapes", "top.T", "$var real 64 ID T $end", "0:r10"},
      {"verilog-shapes", "top.n", "$var integer 32 ID n $end", "9:b11111111111111111111111111111111"},
      {"demo", "tb.dut.count", "$var wire 8 ID count [7:0] $end",
       "0:bxxxxxxxx 10000:b00000000 20000:b00000001 30000:b00000010 40000:b00000011"},
  };
  std::map<std::string, Parsed> files;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.name);
    if (!files.count(c.file)) {
      Export x = vcd(build(c.file));
      ASSERT_EQ(x.err, "");
      files[c.file] = parse(x.text);
    }
    const Parsed& p = files[c.file];
    auto d = p.decl.find(c.name);
    ASSERT_NE(d, p.decl.end());
    std::string var = d->second;
    // The identifier is the fourth word.
    std::istringstream w(var);
    std::string kw, type, bits, id;
    w >> kw >> type >> bits >> id;
    var.replace(kw.size() + type.size() + bits.size() + 3, id.size(), "ID");
    EXPECT_EQ(var, c.var);
    auto v = p.values.find(c.name);
    EXPECT_EQ(v == p.values.end() ? "" : join(v->second), c.values);
  }
}

// The whole of a small export: header, scopes, objects of a level before its
// child scopes, $dumpvars around the first time, and one #T per time at
// which some text changed.
TEST_P(Orders, WholeDemo) {
  const wdb::File& f = build("demo");
  report::VcdOptions opt;
  opt.Date = "Tue Dec 15 10:00:00 2026";
  opt.Window.End = 10000;
  Export x = vcd(f, opt);
  EXPECT_EQ(x.err, "");
  EXPECT_EQ(x.text,
            "$date Tue Dec 15 10:00:00 2026 $end\n"
            "$version sondrak wdb2vcd $end\n"
            "$timescale 1ps $end\n"
            "$scope module tb $end\n"
            "$var wire 1 ! clk $end\n"
            "$var string 1 \" state $end\n"
            "$scope module cfg $end\n"
            "$var string 1 # enable $end\n"
            "$var integer 32 $ limit $end\n"
            "$var real 64 % gain $end\n"
            "$upscope $end\n"
            "$var integer 32 & samples(0) $end\n"
            "$var integer 32 ' samples(1) $end\n"
            "$var integer 32 ( samples(2) $end\n"
            "$var integer 32 ) samples(3) $end\n"
            "$var real 64 * temp $end\n"
            "$scope module dut $end\n"
            "$var wire 8 + count [7:0] $end\n"
            "$upscope $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n"
            "$dumpvars\n"
            "0!\n"
            "sidle \"\n"
            "sFALSE #\n"
            "b00000000000000000000000000000011 $\n"
            "r0.5 %\n"
            "b00000000000000000000000000000000 &\n"
            "b00000000000000000000000000000000 '\n"
            "b00000000000000000000000000000000 (\n"
            "b00000000000000000000000000000000 )\n"
            "r25 *\n"
            "bxxxxxxxx +\n"
            "$end\n"
            "#5000\n"
            "1!\n"
            "#10000\n"
            "0!\n"
            "sload \"\n"
            "sTRUE #\n"
            "b00000000 +\n");
  ASSERT_EQ(x.res.Vars.size(), 11u);
  EXPECT_EQ(x.res.Objects, 6u);
  const report::VcdVar& count = x.res.Vars[10];
  EXPECT_EQ(count.Scopes, (std::vector<std::string>{"tb", "dut"}));
  EXPECT_EQ(count.Name, "count");
  EXPECT_EQ(count.Range, "[7:0]");
  EXPECT_EQ(count.Bits, 8);
  EXPECT_EQ(x.res.Vars[3].Type, report::VcdVar::Kind::Integer);
  EXPECT_EQ(x.res.Vars[3].Scopes, (std::vector<std::string>{"tb", "cfg"}));
}

// The window: the value in force when it opens comes first, stamped with its
// beginning; nothing after its end.
TEST_P(Orders, Window) {
  const wdb::File& f = build("demo");
  struct Case {
    uint64_t begin, end;
    const char* values;  // of tb.dut.count
  } cases[] = {
      {0, UINT64_MAX, "0:bxxxxxxxx 10000:b00000000 20000:b00000001 30000:b00000010 40000:b00000011"},
      {20000, 30000, "20000:b00000001 30000:b00000010"},  // at changes
      {15000, 25000, "15000:b00000000 20000:b00000001"},  // between them
      {45000, 90000, "45000:b00000011"},                  // after the last
      {0, 9999, "0:bxxxxxxxx"},
      {20000, 20000, "20000:b00000001"},  // one time, a change at it
      {0, 0, "0:bxxxxxxxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.begin);
    report::VcdOptions opt;
    opt.Window = {c.begin, c.end};
    opt.Scopes = {"tb.dut"};
    Export x = vcd(f, opt);
    EXPECT_EQ(x.err, "");
    Parsed p = parse(x.text);
    EXPECT_EQ(join(p.values["tb.dut.count"]), c.values);
    EXPECT_EQ(p.values.size(), 1u);
    EXPECT_EQ(x.text.substr(x.text.find("$enddefinitions $end\n") + 21, 3 + std::to_string(c.begin).size()),
              "#" + std::to_string(c.begin) + "\n$");
  }
}

// The scope filter keeps the objects at or below a scope, by whole names.
TEST(Vcd, ScopeFilter) {
  wdb::File f = open(golden("writer/demo.wdb"));
  struct Case {
    std::vector<std::string> scopes;
    size_t objects;
    const char* defs;  // the declarations, ids left out
  } cases[] = {
      {{"tb.dut"}, 1, "tb dut count"},
      {{"tb.du"}, 0, ""},
      {{"tb.dut", "tb.dut.x"}, 1, "tb dut count"},
      {{"nothing", "tb"}, 6, "tb clk state cfg enable limit gain samples(0) samples(1) samples(2) "
                             "samples(3) temp dut count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.scopes));
    report::VcdOptions opt;
    opt.Scopes = c.scopes;
    Export x = vcd(f, opt);
    EXPECT_EQ(x.err, "");
    EXPECT_EQ(x.res.Objects, c.objects);
    std::vector<std::string> names;
    std::istringstream in(x.text);
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::string kw, a, b, cc, d;
      w >> kw;
      if (kw == "$scope") w >> a >> b, names.push_back(b);
      if (kw == "$var") w >> a >> b >> cc >> d, names.push_back(d);
    }
    EXPECT_EQ(join(names), c.defs);
  }
}

// A writer's database of one design whose objects show the rules that need
// other data: names, identifiers, texts that repeat, objects left out.
struct Design {
  wdbgen::Plan plan;
  B bytes;
  wdb::File f;

  enum : uint32_t { kBoolean, kInteger, kLogic, kVec, kReal, kOdd, kFlags, kAccess, kStr, kVerilogBit };

  static wdbgen::Type access() {
    wdbgen::Type t;
    t.kind = 8;
    t.name = "ptr";
    t.elem = kInteger;
    t.words = {0, 8};
    return t;
  }

  Design() {
    plan.precision = -10;  // steps of 100ps
    plan.types = {wdbgen::Enum("boolean", {"FALSE", "TRUE"}),
                  wdbgen::Integer("integer", INT32_MIN, INT32_MAX),
                  wdbgen::Enum("std_logic", {"'U'", "'X'", "'0'", "'1'", "'Z'", "'W'", "'L'", "'H'", "'-'"}),
                  wdbgen::Array("std_logic_vector", kLogic, {{0, 0, -2}}),
                  wdbgen::Real("real"),
                  wdbgen::Enum("odd", {"a\nb", "\x80\x01", "'?'", "back\\"}),
                  wdbgen::Array("flags", kBoolean, {{0, 0, -2}}),
                  access(),
                  wdbgen::Array("string", kOdd, {{0, 0, -2}}),
                  wdbgen::Enum("bit", {"'0'", "'1'"}, 5)};
    plan.scopes = {{}, {"my top"}, {"d\xc3\xa9j\xe0", 1}};
  }

  size_t add(uint32_t scope, std::string name, uint32_t type, std::vector<std::pair<uint64_t, B>> writes,
             std::vector<wdbgen::Range> ranges = {}) {
    plan.decls.push_back({std::move(name), 0, 0, 0, -1, static_cast<int32_t>(type), std::move(ranges), 14, 5});
    const size_t i = plan.objects.size();
    uint64_t at = 0;
    for (const wdbgen::Object& o : plan.objects) at = std::max<uint64_t>(at, o.handle + 0x10000);
    plan.objects.push_back({at, scope, 0, 0, static_cast<int64_t>(plan.decls.size() - 1), 0});
    for (auto& [t, b] : writes) plan.writes.push_back({t, i, b, std::nullopt});
    return i;
  }

  void build() {
    plan.logged = {{0, plan.objects.size() - 1}};
    bytes = wdbgen::Build(plan).bytes;
    ASSERT_EQ(wdb::Read(bytes, &f).message(), "");
  }
};

B f64(double v) {
  B b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

// Identifiers count in base 94 from '!', least significant digit first:
// the vars of one large aggregate show 0, 93, 94 and 94².
TEST(Vcd, Identifiers) {
  Design d;
  d.add(1, "f", Design::kFlags, {{0, B(94 * 94 + 1, 1)}}, {{0, 94 * 94, 1}});
  d.build();
  Export x = vcd(d.f);
  ASSERT_EQ(x.err, "");
  Parsed p = parse(x.text);
  ASSERT_EQ(x.res.Vars.size(), 94u * 94 + 1);
  EXPECT_EQ(p.decl["my_top.f(0)"], "$var string 1 ! f(0) $end");
  EXPECT_EQ(p.decl["my_top.f(93)"], "$var string 1 ~ f(93) $end");
  EXPECT_EQ(p.decl["my_top.f(94)"], "$var string 1 !\" f(94) $end");
  EXPECT_EQ(p.decl["my_top.f(8836)"], "$var string 1 !!\" f(8836) $end");
  EXPECT_EQ(join(p.values["my_top.f(8836)"]), "0:sTRUE");
}

// Names: every byte outside ! to ~ becomes _, in scopes, objects and the
// paths of comments; string values escape as GTKWave does; a leaf is written
// only when its text changes, and within one time only its last text counts.
TEST(Vcd, NamesTextsAndRepeats) {
  Design d;
  d.add(2, "s p\x7f", Design::kLogic, {{0, {2}}, {5, {3}}, {5, {2}}, {9, {2}}, {12, {3}}, {12, {3}}});
  d.add(1, "o", Design::kOdd, {{0, {0}}, {1, {1}}, {2, {2}}, {3, {3}}});
  d.add(1, "r", Design::kReal,
        {{0, f64(0.1 + 0.2)}, {1, f64(1.0 / 0.0)}, {2, f64(-1.0 / 0.0)}, {3, f64(0.0 / 0.0)}, {4, f64(-0.0)}});
  d.add(1, "e", Design::kAccess, {{0, B(8, 0)}});
  d.add(1, "s", Design::kStr, {{0, {2, 0, 3}}}, {{1, 3, 1}});
  d.build();
  Export x = vcd(d.f);
  ASSERT_EQ(x.err, "");
  Parsed p = parse(x.text);
  EXPECT_EQ(p.decl["my_top.d__j_.s_p_"], "$var wire 1 $ s_p_ $end");
  // Times 5 and 9 end where they began: no line, and no #5 or #9.
  EXPECT_EQ(join(p.values["my_top.d__j_.s_p_"]), "0:0 12:1");
  EXPECT_EQ(x.text.find("#5\n"), std::string::npos);
  EXPECT_EQ(x.text.find("#9\n"), std::string::npos);
  EXPECT_EQ(join(p.values["my_top.o"]), R"(0:sa\nb 1:s\200\001 2:s\? 3:sback\\)");
  EXPECT_EQ(join(p.values["my_top.r"]), "0:r0.30000000000000004 1:rinf 2:r-inf 3:rnan 4:r-0");
  EXPECT_EQ(join(p.values["my_top.s"]), R"(0:s\?a\nbback\\)");
  // The access value is left out at its place, named in a comment.
  EXPECT_EQ(p.comments,
            (std::vector<std::string>{"$comment my top.e not exported: type \"ptr\" has kind access $end"}));
  EXPECT_EQ(x.res.NotExported, (std::vector<std::string>{"my top.e"}));
  // Objects of a level come before its child scopes.
  EXPECT_LT(p.defs.find("$var string 1 ! o $end"), p.defs.find("$scope module d__j_ $end"));
  EXPECT_EQ(x.text.back(), '\n');
}

// Objects that cannot be exported for what their types are: left out at
// their place, named in a comment, before the header is written.
TEST(Vcd, LeftOut) {
  struct Case {
    const char* file;
    std::vector<std::string> comments;
  } cases[] = {
      {"verilog-shapes",
       {"$comment top.name not exported: type \"string\" (string) stores only a handle $end",
        "$comment top.obj not exported: type \"item\" (class) stores only a handle $end"}},
      {"vhdl-empty-record", {"$comment tb.e not exported: record \"empty_t\" (record) has no fields $end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    wdb::File f = open(golden(std::string("writer/") + c.file + ".wdb"));
    Export x = vcd(f);
    EXPECT_EQ(x.err, "");
    Parsed p = parse(x.text);
    EXPECT_EQ(p.comments, c.comments);
    EXPECT_EQ(x.res.NotExported.size(), p.comments.size());
  }
}

// A value the reader cannot decode ends the export at its time, with the
// object's path, the reason and the time: the times before it are written
// whole, nothing of its own time is, and no object is left out for it.
TEST(Vcd, ValueThatDoesNotDecode) {
  struct Case {
    const char* file;
    std::string err;
    const char* last;  // the last time line written
    const char* failed;  // the time line of the failure
  } cases[] = {
      {"vhdl-bad-literal", "tb.cfg: rec_t.s: state_t: literal index 7 of 4 at 20 ps", "#0\n", "#20\n"},
      {"verilog-bad-bit", "top.s: s_t.flag: bit: literal index 2 of 2 at 5 ns", "#0\n", "#5\n"},
      // The usual reading compiles a nested array of reals to a part that
      // fails whatever the image holds.
      {"verilog-nested-reals", "top.w: type \"real\" has kind real at 0 ns", nullptr, "#0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    wdb::File f = open(golden(std::string("writer/") + c.file + ".wdb"));
    Export x = vcd(f);
    EXPECT_EQ(x.err, c.err);
    Parsed p = parse(x.text);
    EXPECT_EQ(p.comments, std::vector<std::string>{});
    EXPECT_EQ(x.res.NotExported.size(), 0u);
    EXPECT_NE(x.text.find("$enddefinitions $end\n"), std::string::npos);
    if (c.last) {
      EXPECT_NE(x.text.find(c.last), std::string::npos) << x.text;
    }
    EXPECT_EQ(x.text.find(c.failed), std::string::npos) << x.text;
  }
}

// Each kind of part that can hold what no decoding accepts is caught as the
// values go by, and at the time it first does: a scalar and a vector of
// logic letters, an enumeration, a string of characters past their tables.
TEST(Vcd, EveryPartThatDoesNotDecode) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<std::pair<uint64_t, B>> writes;
    std::vector<wdbgen::Range> ranges;
    std::string err;
  } cases[] = {
      {"logic", Design::kLogic, {{0, {2}}, {3, {3}}, {5, {9}}}, {}, "my top.x: std_logic: literal index 9 of 9 at 5 100ps"},
      {"vector", Design::kVec, {{0, {2, 3, 2}}, {4, {2, 200, 3}}}, {{0, 2, 1}},
       "my top.x: std_logic: literal index 200 of 9 at 4 100ps"},
      {"enumeration", Design::kBoolean, {{0, {1}}, {2, {2}}}, {}, "my top.x: boolean: literal index 2 of 2 at 2 100ps"},
      {"string", Design::kStr, {{0, {0, 1}}, {7, {1, 4}}}, {{1, 2, 1}}, "my top.x: odd: literal index 4 of 4 at 7 100ps"},
      // A Verilog two-state bit whose image says x.
      {"two-state bit", Design::kVerilogBit, {{0, {0, 0, 0, 0, 0, 0, 0, 0}}, {6, {1, 0, 0, 0, 1, 0, 0, 0}}}, {},
       "my top.x: bit: literal index 3 of 2 at 6 100ps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Design d;
    d.add(1, "x", c.type, c.writes, c.ranges);
    d.build();
    Export x = vcd(d.f);
    EXPECT_EQ(x.err, c.err);
    // The times before the failure are there, the failure's own is not.
    EXPECT_NE(x.text.find("#0\n"), std::string::npos) << x.text;
    EXPECT_EQ(x.text.find("#" + std::to_string(c.writes.back().first) + "\n"), std::string::npos) << x.text;
  }
}

// A time unit with no VCD name is an error before anything is written.
TEST(Vcd, UnknownTimeUnit) {
  wdb::Model m;
  m.Raw.Debug.Precision = -18;
  const wdb::File f(std::move(m));
  Export x = vcd(f);
  EXPECT_NE(x.err, "");
  EXPECT_EQ(x.text, "");
}

// A database that logs nothing gets the header alone.
TEST(Vcd, NothingLogged) {
  wdb::File f = open(golden("real/mit-alantess-half-adder-tb.wdb"));
  Export x = vcd(f);
  EXPECT_EQ(x.err, "");
  EXPECT_EQ(x.res.Objects, 0u);
  EXPECT_EQ(x.text, "$version sondrak wdb2vcd $end\n$timescale 1ps $end\n$enddefinitions $end\n");
}

// The real databases: each exports without error, with times that strictly
// increase, and the progress of the walk heard to its end.
TEST(Vcd, RealDatabases) {
  const char* names[] = {"apache-dhruv-superscalar-testbench", "ccby-balbi-fsm-ila", "ccby-balbi-random-sequence-ila",
                         "ccby-balbi-random-sequence-top",
                         "mit-alantess-adder", "mit-codax-conv-layer-tb", "mit-codax-fc-node-tb",
                         "mit-morteza-bcd-to-binary-tb", "mit-morteza-fifo-tb", "mit-morteza-tx-tb",
                         "mit-soc-lab-design-wrapper", "mit-soc-lab-dual-port-ram", "mit-soc-lab-ila",
                         "mit-soc-lab-test-numarator"};
  for (const char* n : names) {
    SCOPED_TRACE(n);
    wdb::File f = open(golden(std::string("real/") + n + ".wdb"));
    report::VcdOptions opt;
    uint64_t heard = 0, read = 0, all = 0;
    opt.Progress = [&](uint64_t r, uint64_t a) { ++heard, read = r, all = a; };
    Export x = vcd(f, opt);
    ASSERT_EQ(x.err, "");
    // The walk tells how far it has come, up to all of its pages.
    if (x.res.Objects > 0) {
      EXPECT_GT(heard, 0u);
      EXPECT_EQ(read, all);
    }
    std::istringstream in(x.text);
    int64_t last = -1;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] != '#') continue;
      const int64_t t = std::stoll(line.substr(1));
      EXPECT_GT(t, last);
      last = t;
    }
    EXPECT_EQ(x.text.back(), '\n');
  }
}

}  // namespace

namespace {

// The save file: each trace spelled as GTKWave names the facility, under a
// comment naming its scope, and a first view that holds the whole run.
TEST(Vcd, SaveFileTraces) {
  using K = report::VcdVar::Kind;
  report::VcdResult res;
  res.Vars = {
      {{"tb"}, "x", "[3:3]", K::Wire, 1},              // a 1-bit vector is x[3]
      {{"tb"}, "v", "[7:0]", K::Wire, 8},
      {{"tb"}, "z", "[0:0]", K::Wire, 1},
      {{"tb"}, "up", "[0:3]", K::Wire, 4},
      {{"tb", "dut"}, "n", "", K::Integer, 32},
      {{"tb", "dut"}, "count_reg[7]", "", K::Wire, 1},  // a netlist name stays
      {{"tb", "dut"}, "s[2]", "", K::String, 1},        // GTKWave drops the last [..] of a string
      {{"tb", "dut"}, "a.b", "[1:0]", K::Wire, 2},
      {{"tb", "dut"}, "x", "", K::Wire, 1},
  };
  res.First = 0;
  res.Last = 6000;
  res.Scale = 10;
  text::StringSink sink;
  report::Gtkw(res, "/w/demo.vcd", sink);
  const std::string& g = sink.data;
  std::string traces;
  for (size_t at = 0; at < g.size();) {
    const size_t end = g.find('\n', at);
    const std::string line = g.substr(at, end - at);
    at = end + 1;
    if (line[0] != '[' && line[0] != '@' && line[0] != '*') traces += line + "\n";
  }
  EXPECT_EQ(traces,
            "-tb\ntb.x[3]\ntb.v[7:0]\ntb.z[0]\ntb.up[0:3]\n"
            "-tb.dut\ntb.dut.n\ntb.dut.count_reg[7]\ntb.dut.s\ntb.dut.\\a.b[1:0]\ntb.dut.x\n");
  EXPECT_NE(g.find("[timestart] 0\n"), std::string::npos) << g;
  EXPECT_NE(g.find("[size] 1200 700\n"), std::string::npos) << g;
  // 60000 ps over 600 pixels at 200 per frame: 2^-14.288 of one.
  EXPECT_NE(g.find("\n*-14.703000 0 -1 -1"), std::string::npos) << g;
}

}  // namespace
