// The signal layer: which enumerations are logic, the names of elements and
// of objects that repeat a name in one scope, and the stream's rule of one
// last value per time, heard only when it changed, inside the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/common.h"
#include "signal/signal.h"
#include "wdb/changes/changes.h"
#include "wdb/wdb.h"
#include "wdbgen/wdbgen.h"

namespace {

using B = std::vector<uint8_t>;

// A database of objects in one scope, of a few VHDL types.
struct Design {
  wdbgen::Plan plan;
  B bytes;
  wdb::File f;

  enum : uint32_t { kBit, kVec, kInteger, kCapture, kCaptureVec, kReal };

  Design() {
    plan.types = {wdbgen::Enum("std_logic", {"'U'", "'X'", "'0'", "'1'", "'Z'", "'W'", "'L'", "'H'", "'-'"}),
                  wdbgen::Array("std_logic_vector", kBit, {{0, 0, -2}}),
                  wdbgen::Integer("integer", INT32_MIN, INT32_MAX),
                  wdbgen::Enum("logic", {"0", "1", "X", "Z"}),
                  wdbgen::Array("Logic_Vector", kCapture, {{0, 0, -2}}),
                  wdbgen::Real("real")};
    plan.scopes = {{}, {"top"}};
  }

  size_t add(std::string name, uint32_t type, std::vector<std::pair<uint64_t, B>> writes,
             std::vector<wdbgen::Range> ranges = {}) {
    plan.decls.push_back({std::move(name), 0, 0, 0, -1, static_cast<int32_t>(type), std::move(ranges), 14, 5});
    const size_t i = plan.objects.size();
    plan.objects.push_back({0x10000 * (i + 1), 1, 0, 0, static_cast<int64_t>(plan.decls.size() - 1), 0});
    for (auto& [t, b] : writes) plan.writes.push_back({t, i, b, std::nullopt});
    return i;
  }

  void build() {
    plan.logged = {{0, plan.objects.size() - 1}};
    bytes = wdbgen::Build(plan).bytes;
    ASSERT_EQ(wdb::Read(bytes, &f).message(), "");
  }
};

// Heard is what a sink hears, one "TIME NAME=VALUE" a change.
struct Heard : sig::Sink {
  const sig::Model* m = nullptr;
  std::vector<std::string> lines;
  void At(uint64_t time, std::span<const uint32_t> changed) override {
    for (uint32_t v : changed) {
      const sig::Var& var = m->Vars()[v];
      const sig::Value x = m->Now(v);
      std::string text;
      switch (var.Kind) {
        case sig::VarKind::Integer: text = std::to_string(x.Integer); break;
        case sig::VarKind::Real: text = std::to_string(x.Real); break;
        case sig::VarKind::Enum: text = std::to_string(x.Integer) + ":" + std::string(x.Bytes); break;
        case sig::VarKind::String: text = std::string(x.Bytes); break;
        default: text = std::string(x.Letters); break;
      }
      lines.push_back(std::to_string(time) + " " + var.Name + "=" + text);
    }
  }
};

// Settling hears a stream in turns as a sink that writes in time order
// does: the lines of each time wait until it is settled, and then go out
// by time, those of one time by variable. Each At must come after what is
// settled, and what is settled never goes back.
struct Settling : Heard {
  struct Line {
    uint64_t time;
    uint32_t var;
    std::string text;
  };
  std::vector<Line> waiting;
  uint64_t through = 0;
  bool any = false;  // something is settled
  uint32_t turns = 0;
  void At(uint64_t time, std::span<const uint32_t> changed) override {
    if (any) {
      EXPECT_GT(time, through);
    }
    std::vector<std::string> before;
    before.swap(lines);
    Heard::At(time, changed);
    for (size_t i = 0; i < changed.size(); ++i) waiting.push_back({time, changed[i], lines[i]});
    lines.swap(before);
  }
  void Turn(uint32_t) override { ++turns; }
  void Settled(uint64_t t) override {
    if (any) {
      EXPECT_GE(t, through);
    }
    any = true;
    through = t;
    std::stable_sort(waiting.begin(), waiting.end(),
                     [](const Line& a, const Line& b) { return a.time != b.time ? a.time < b.time : a.var < b.var; });
    size_t n = 0;
    while (n < waiting.size() && waiting[n].time <= t) lines.push_back(waiting[n++].text);
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<ptrdiff_t>(n));
  }
};

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// byVariable is heard lines of "TIME NAME=VALUE", those of each variable
// together, in the order heard.
std::vector<std::string> byVariable(std::vector<std::string> lines) {
  auto name = [](const std::string& l) { return l.substr(l.find(' ') + 1, l.find('=') - l.find(' ') - 1); };
  std::stable_sort(lines.begin(), lines.end(),
                   [&](const std::string& a, const std::string& b) { return name(a) < name(b); });
  return lines;
}

std::vector<std::string> split(const std::string& joined) {
  std::vector<std::string> out;
  for (size_t at = 0; at <= joined.size();) {
    const size_t end = std::min(joined.find(", ", at), joined.size());
    out.push_back(joined.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// declared is the variables of a model as "NAME KIND WIDTH [MSB:LSB]".
std::string declared(const sig::Model& m) {
  static const char* kinds[] = {"bits", "number", "logic", "integer", "real", "string", "enum"};
  std::vector<std::string> out;
  for (const sig::Var& v : m.Vars()) {
    std::string s = v.Name + " " + kinds[static_cast<int>(v.Kind)] + " " + std::to_string(v.Width);
    if (v.HasRange) s += " [" + std::to_string(v.Msb) + ":" + std::to_string(v.Lsb) + "]";
    out.push_back(s);
  }
  return join(out);
}

TEST(Signal, LogicLetters) {
  struct Case {
    std::vector<std::string> literals;
    const char* letters;  // nullptr: not logic
  } cases[] = {
      {{"'U'", "'X'", "'0'", "'1'", "'Z'", "'W'", "'L'", "'H'", "'-'"}, "ux01zwlh-"},
      {{"0", "1", "X", "Z"}, "01xz"},  // a capture's probes: bare letters
      {{"'0'", "1", "x"}, "01x"},      // quoted or not, any case
      {{"'0'", "'1'"}, "01"},          // VHDL's bit
      {{"FALSE", "TRUE"}, nullptr},
      {{"'a'", "'0'"}, nullptr},
      {{"10"}, nullptr},
      {{"'0"}, nullptr},
      {{}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.literals));
    std::array<char, 256> t;
    const bool logic = sig::LogicLetters(c.literals, &t);
    ASSERT_EQ(logic, c.letters != nullptr);
    if (logic) {
      EXPECT_EQ(std::string(t.data(), c.literals.size()), c.letters);
    }
  }
}

// Objects of one name in one scope: one vector when they are one-letter
// elements of one type with distinct contiguous indices, else told apart.
TEST(Signal, RepeatedNames) {
  using R = std::vector<wdbgen::Range>;
  struct Member {
    uint32_t type;
    R ranges;
  };
  struct Case {
    const char* what;
    std::vector<Member> members;
    const char* vars;
  } cases[] = {
      {"a register's bits, most significant first",
       {{Design::kCaptureVec, {{3, 3, 1}}}, {Design::kCaptureVec, {{2, 2, 1}}}, {Design::kCaptureVec, {{1, 1, 1}}},
        {Design::kCaptureVec, {{0, 0, 1}}}},
       "p logic 4 [3:0]"},
      {"in any order, downto or to", {{Design::kVec, {{5, 5, -1}}}, {Design::kVec, {{7, 7, 1}}}, {Design::kVec, {{6, 6, -1}}}},
       "p logic 3 [7:5]"},
      {"a gap: each by its index", {{Design::kVec, {{3, 3, -1}}}, {Design::kVec, {{1, 1, -1}}}},
       "p(3) logic 1 [3:3], p(1) logic 1 [1:1]"},
      {"one index twice: by suffix", {{Design::kVec, {{2, 2, -1}}}, {Design::kVec, {{2, 2, -1}}}},
       "p logic 1 [2:2], p_1 logic 1 [2:2]"},
      {"two types: by index", {{Design::kVec, {{1, 1, -1}}}, {Design::kCaptureVec, {{0, 0, -1}}}},
       "p(1) logic 1 [1:1], p(0) logic 1 [0:0]"},
      {"whole vectors", {{Design::kVec, {{1, 0, -1}}}, {Design::kVec, {{1, 0, -1}}}, {Design::kInteger, {}}},
       "p logic 2 [1:0], p_1 logic 2 [1:0], p_2 integer 32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Design d;
    for (const Member& m : c.members) {
      const size_t bytes = m.type == Design::kInteger ? 4 : static_cast<size_t>(std::abs(m.ranges[0].left - m.ranges[0].right)) + 1;
      d.add("p", m.type, {{0, B(bytes, 2)}}, m.ranges);
    }
    d.build();
    sig::Model m;
    ASSERT_EQ(m.Build(d.f, {}).message(), "");
    EXPECT_EQ(declared(m), c.vars);
  }
}

// The bits of a register made of objects each come from the object of
// their index, whenever it changes; letters not yet set are x.
TEST(Signal, RegisterOfObjects) {
  Design d;
  // 0 and 1 are positions 0 and 1 of the capture's literals.
  d.add("q", Design::kCaptureVec, {{0, {1}}, {2, {0}}}, {{2, 2, 1}});
  d.add("q", Design::kCaptureVec, {{0, {0}}, {1, {1}}}, {{1, 1, 1}});
  d.add("q", Design::kCaptureVec, {{1, {1}}, {2, {1}}}, {{0, 0, 1}});
  d.build();
  sig::Model m;
  ASSERT_EQ(m.Build(d.f, {}).message(), "");
  ASSERT_EQ(declared(m), "q logic 3 [2:0]");
  Heard h;
  h.m = &m;
  ASSERT_EQ(m.Stream({}, h).message(), "");
  EXPECT_EQ(join(h.lines), "0 q=10x, 1 q=111, 2 q=011");
  // A variable of several objects, each in an arena of its own, is heard
  // in time order even when asked for in variable order.
  wdb::FileAccess::engine(d.f)->mergeGroup = 1;
  Heard v;
  v.m = &m;
  ASSERT_EQ(m.Stream({}, v, nullptr, sig::Order::Variable).message(), "");
  EXPECT_EQ(join(v.lines), "0 q=10x, 1 q=111, 2 q=011");
}

// Elements sit in the array's scope, named by their indexes.
TEST(Signal, ElementNames) {
  Design d;
  d.plan.types.push_back(wdbgen::Array("ints", Design::kInteger, {{0, 0, -2}}));
  d.add("n", 6, {{0, B(8, 0)}}, {{1, 0, -1}});
  d.build();
  sig::Model m;
  ASSERT_EQ(m.Build(d.f, {}).message(), "");
  EXPECT_EQ(declared(m), "n(1) integer 32, n(0) integer 32");
  for (const sig::Var& v : m.Vars()) EXPECT_EQ(m.Scopes()[v.Scope].Name, "top") << v.Name;
}

// A scope says what made it: the design's units by the database's kind, a
// record value by its own.
TEST(Signal, ScopeKinds) {
  wdb::File f;
  ASSERT_EQ(wdb::ReadFile(std::string(SONDRAK_SOURCE_DIR) + "/tests/golden/writer/demo.wdb", &f).message(), "");
  sig::Model m;
  ASSERT_EQ(m.Build(f, {}).message(), "");
  std::vector<std::string> got;
  for (const sig::Scope& sc : m.Scopes()) {
    std::string s = sc.Name;
    s.append(1, ':').append(std::to_string(static_cast<int>(sc.Kind)));
    if (sc.HasUnit) s.append(1, ':').append(wdb::String(sc.Unit));
    got.push_back(s);
  }
  EXPECT_EQ(join(got), ":0, tb:0:entity, cfg:1, dut:0:module");
  EXPECT_EQ(m.Scopes()[m.Scopes()[3].Parent].Name, "tb");
}

// At one time only the last value counts, and only when it differs from
// the one last heard; the window opens with each value then in force.
TEST(Signal, StreamLastValueAndWindow) {
  Design d;
  d.add("b", Design::kBit, {{0, {2}}, {5, {3}}, {5, {2}}, {7, {3}}, {7, {3}}, {9, {3}}, {12, {2}}});
  d.add("i", Design::kInteger, {{0, B{1, 0, 0, 0}}, {7, B{1, 0, 0, 0}}, {8, B{2, 0, 0, 0}}});
  d.add("r", Design::kReal, {{0, B(8, 0)}, {3, B{0, 0, 0, 0, 0, 0, 0, 0x80}}, {4, B{0, 0, 0, 0, 0, 0, 0xf8, 0x7f}},
                             {6, B{1, 0, 0, 0, 0, 0, 0xf8, 0x7f}}});
  // A vector read eight letters at a time and then one by one: a letter
  // other than 0 and 1 in either part, and changes in either part alone.
  d.add("v", Design::kVec,
        {{0, {2, 3, 2, 3, 2, 3, 2, 3, 2, 3}},
         {5, {2, 3, 2, 3, 2, 3, 2, 3, 2, 3}},
         {7, {2, 3, 2, 3, 2, 3, 2, 3, 2, 2}},
         {8, {0, 3, 2, 3, 2, 3, 2, 3, 2, 2}},
         {9, {2, 3, 2, 3, 2, 3, 2, 4, 2, 2}},
         {12, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}}},
        {{9, 0, -1}});
  d.build();
  struct Case {
    wdb::Window w;
    const char* heard;
  } cases[] = {
      {{},
       "0 b=0, 0 i=1, 0 r=0.000000, 0 v=0101010101, 3 r=-0.000000, 4 r=nan, 7 b=1, 7 v=0101010100, 8 i=2, "
       "8 v=u101010100, 9 v=0101010z00, 12 b=0, 12 v=1111111111"},
      {{6, 10},
       "6 b=0, 6 i=1, 6 r=nan, 6 v=0101010101, 7 b=1, 7 v=0101010100, 8 i=2, 8 v=u101010100, 9 v=0101010z00"},
      {{8, 8}, "8 b=1, 8 i=2, 8 r=nan, 8 v=u101010100"},
  };
  // Each object lies in an arena of its own, and in variable order a group
  // takes one: each variable's changes are still those of time order.
  wdb::FileAccess::engine(d.f)->mergeGroup = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w.Begin) + ".." + std::to_string(c.w.End));
    sig::Model m;
    ASSERT_EQ(m.Build(d.f, {}).message(), "");
    Heard h;
    h.m = &m;
    ASSERT_EQ(m.Stream(c.w, h).message(), "");
    EXPECT_EQ(join(h.lines), c.heard);
    Heard v;
    v.m = &m;
    ASSERT_EQ(m.Stream(c.w, v, nullptr, sig::Order::Variable).message(), "");
    EXPECT_EQ(byVariable(v.lines), byVariable(split(c.heard)));
    if (c.w.End == UINT64_MAX) {
      EXPECT_NE(v.lines, h.lines) << "not walked a group at a time";
    }
    // In turns of one change each, what is settled goes out as in time
    // order, and at the end all is.
    wdb::FileAccess::engine(d.f)->mergeTurns = wdb::FileAccess::engine(d.f)->mergeTurnLeast = 1;
    Settling s;
    s.m = &m;
    ASSERT_EQ(m.Stream(c.w, s, nullptr, sig::Order::Turns).message(), "");
    EXPECT_EQ(join(s.lines), c.heard);
    EXPECT_TRUE(s.waiting.empty());
    EXPECT_EQ(s.through, UINT64_MAX);
    EXPECT_GE(s.turns, 4u);  // a group of each object
  }
}

// Walked a group at a time, a stream meets the failures of later groups
// after those of earlier ones; it ends with the failure of the least time
// all the same, the first of that time in time order, and a second stream
// of the model reads every object again.
TEST(Signal, VariableOrderFailsAtTheLeastTime) {
  struct Case {
    uint64_t first, second;  // when each of two objects, in arena order, fails
    const char* err;
  } cases[] = {
      {5, 3, "top.b: std_logic: literal index 9 of 9 at 3 ps"},
      {3, 5, "top.a: std_logic: literal index 9 of 9 at 3 ps"},
      {4, 4, "top.a: std_logic: literal index 9 of 9 at 4 ps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    Design d;
    d.add("a", Design::kBit, {{0, {2}}, {1, {3}}, {c.first, {9}}, {6, {2}}});
    d.add("b", Design::kBit, {{0, {2}}, {2, {3}}, {c.second, {9}}, {6, {2}}});
    d.add("i", Design::kInteger, {{0, B{1, 0, 0, 0}}, {7, B{2, 0, 0, 0}}});
    d.build();
    wdb::FileAccess::engine(d.f)->mergeGroup = 1;
    sig::Model m;
    ASSERT_EQ(m.Build(d.f, {}).message(), "");
    for (sig::Order o : {sig::Order::Time, sig::Order::Variable, sig::Order::Variable}) {
      Heard h;
      h.m = &m;
      EXPECT_EQ(m.Stream({}, h, nullptr, o).message(), c.err);
    }
    // In turns, every time before the failure is settled and none after:
    // a writer in time order writes what it would in time order.
    Heard h;
    h.m = &m;
    ASSERT_EQ(m.Stream({}, h).message(), c.err);
    wdb::FileAccess::engine(d.f)->mergeTurns = wdb::FileAccess::engine(d.f)->mergeTurnLeast = 1;
    Settling s;
    s.m = &m;
    EXPECT_EQ(m.Stream({}, s, nullptr, sig::Order::Turns).message(), c.err);
    EXPECT_EQ(join(s.lines), join(h.lines));
    EXPECT_EQ(s.through, std::min(c.first, c.second) - 1);
  }
}

// An object that reaches past the handle space the arenas cover is left
// out with its reason, before anything is sized by its declaration: in this
// fuzzer-made file of 4 KiB, top.n is declared 1,845,493,761 bits wide.
TEST(Signal, ObjectPastTheHandleSpaceIsLeftOut) {
  wdb::File f;
  ASSERT_EQ(wdb::ReadFile(std::string(SONDRAK_SOURCE_DIR) + "/tests/golden/fuzz/object-past-handle-space.wdb", &f,
                          cmdline::ExportReading())
                .message(),
            "");
  sig::Model m;
  ASSERT_EQ(m.Build(f, {}).message(), "");
  bool left = false;
  for (const sig::Omitted& om : m.Left()) {
    if (om.Path != "top.n") continue;
    left = true;
    EXPECT_EQ(om.Reason.rfind("it reaches past the handle space (handle ", 0), 0u) << om.Reason;
  }
  EXPECT_TRUE(left);
  for (const sig::Var& v : m.Vars()) EXPECT_LT(v.Width, 1 << 20) << v.Name;
}

// Variables of text alone: the model holds no letters at all. Under UBSan
// this once failed: the stream fetched ahead the letters of every variable
// a few changes before its turn, at an offset into letters that were not
// there, so it takes a time of more than a few changes.
TEST(Signal, TextsWithoutLetters) {
  Design d;
  d.plan.types.push_back(wdbgen::Physical("time", {{"fs", 1}, {"ps", 1000}}));
  auto fs = [](uint64_t v) {
    B b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
  };
  std::string want;
  for (int i = 0; i < 8; ++i) {
    const std::string name = std::string(1, static_cast<char>('a' + i));
    d.add(name, 6, {{0, fs(i)}, {1, fs(i)}, {2, fs(i + 1)}});
    want += (want.empty() ? "" : ", ") + ("0 " + name + "=" + std::to_string(i) + " fs");
  }
  for (int i = 0; i < 8; ++i) want += ", 2 " + std::string(1, static_cast<char>('a' + i)) + "=" + std::to_string(i + 1) + " fs";
  d.build();
  sig::Model m;
  ASSERT_EQ(m.Build(d.f, {}).message(), "");
  Heard h;
  h.m = &m;
  ASSERT_EQ(m.Stream({}, h).message(), "");
  EXPECT_EQ(join(h.lines), want);
}

// A value larger than the stream reads is left out with its reason, and
// nothing is sized by it: here a std_logic_vector of 300 million elements,
// which the handle space covers.
TEST(Signal, ValueTooLargeIsLeftOut) {
  Design d;
  d.add("small", Design::kBit, {{0, {2}}});
  d.add("wide", Design::kVec, {}, {{299999999, 0, -1}});
  d.plan.logged = {{0, 1}};
  d.bytes = wdbgen::Build(d.plan).bytes;
  ASSERT_EQ(wdb::Read(d.bytes, &d.f, cmdline::ExportReading()).message(), "");
  sig::Model m;
  ASSERT_EQ(m.Build(d.f, {}).message(), "");
  EXPECT_EQ(declared(m), "small logic 1");
  ASSERT_EQ(m.Left().size(), 1u);
  EXPECT_EQ(m.Left()[0].Path, "top.wide");
  EXPECT_EQ(m.Left()[0].Reason, "its value is too large (300000000 bytes, 300000000 letters)");
}

// The capture whose 16 probes carry one name: one 16-bit register, its
// value counting up from 0x2EAF by one per sample.
TEST(Signal, CaptureOfOneRegister) {
  wdb::File f;
  ASSERT_EQ(wdb::ReadFile(std::string(SONDRAK_SOURCE_DIR) + "/tests/golden/real/ccby-balbi-random-sequence-ila.wdb", &f)
                .message(),
            "");
  sig::Model m;
  ASSERT_EQ(m.Build(f, {}).message(), "");
  uint32_t reg = UINT32_MAX;
  for (uint32_t v = 0; v < m.Vars().size(); ++v) {
    const sig::Var& var = m.Vars()[v];
    EXPECT_NE(var.Kind, sig::VarKind::String) << var.Name;  // probes are bits
    if (var.Name == "riduttore_reg_n_0_") {
      EXPECT_EQ(reg, UINT32_MAX) << "two variables of one name";
      reg = v;
    }
  }
  ASSERT_NE(reg, UINT32_MAX);
  EXPECT_EQ(m.Vars()[reg].Width, 16);
  EXPECT_EQ(m.Vars()[reg].Msb, 15);
  EXPECT_EQ(m.Vars()[reg].Lsb, 0);
  struct Values : sig::Sink {
    const sig::Model* m;
    uint32_t reg;
    std::vector<std::pair<uint64_t, unsigned long>> seen;
    void At(uint64_t time, std::span<const uint32_t> changed) override {
      for (uint32_t v : changed)
        if (v == reg) seen.emplace_back(time, std::stoul(std::string(m->Now(v).Letters), nullptr, 2));
    }
  } s;
  s.m = &m;
  s.reg = reg;
  ASSERT_EQ(m.Stream({}, s).message(), "");
  ASSERT_GE(s.seen.size(), 4u);
  EXPECT_EQ(s.seen[0], std::make_pair(uint64_t{0}, 0x2EAFul));
  EXPECT_EQ(s.seen[1], std::make_pair(uint64_t{1}, 0x2EB0ul));
  EXPECT_EQ(s.seen[3], std::make_pair(uint64_t{3}, 0x2EB2ul));
}

}  // namespace
