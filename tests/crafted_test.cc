// Databases crafted to make the tool run away: types that contain themselves
// or nest ten thousand deep, alias cycles, scopes that are their own
// ancestors, counts near 2^32, handles near 2^64, null ranges, and small
// files that ask the same costly question many times. Each must end with one
// error line or with a correct report, never with a crash, a hang, or memory
// or work that grows faster than the file and the report.
//
// The tool runs under a CPU limit and, unless the address sanitizer needs
// the room, an address space limit, so that a runaway shows as a failed
// case instead of a hung or swapping test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "run_cmd.h"
#include "strconv/strconv.h"
#include "text/text.h"
#include "wdbgen/wdbgen.h"

#if defined(__SANITIZE_ADDRESS__)
#define CRAFTED_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CRAFTED_ASAN 1
#endif
#endif

namespace {

using wdbgen::Built;
using wdbgen::Bytes;
using wdbgen::Plan;

#ifdef CRAFTED_ASAN
constexpr const char* kLimits = "ulimit -t 20";
#else
// 1 GiB of address space, in the kilobytes ulimit counts, and a few seconds
// of CPU: far above what any of these files needs.
constexpr const char* kLimits = "ulimit -v 1048576 && ulimit -t 5";
#endif

std::string hex(uint64_t v) { return strconv::Hex(v); }
std::string dec(uint64_t v) { return std::to_string(v); }
// named is prefix followed by v; appended, not "lit" + string&&, on which
// GCC 12 warns falsely in optimised builds.
std::string named(std::string prefix, uint64_t v) { return prefix.append(std::to_string(v)); }

Bytes i32(int32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes u32(uint32_t v) { return i32(int32_t(v)); }

Bytes pair(uint32_t a, uint32_t b) {
  Bytes out = u32(a), hi = u32(b);
  out.insert(out.end(), hi.begin(), hi.end());
  return out;
}

Bytes cat(std::vector<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A design of one scope, top, and a logged object x of the given type at
// handle 0; the handle space is one arena unless a case says otherwise.
Plan design(std::vector<wdbgen::Type> types, uint32_t type, std::vector<wdbgen::Range> ranges = {}) {
  Plan s;
  s.precision = -12;
  s.types = std::move(types);
  s.scopes = {{}, {.name = "top"}};
  s.decls = {{.name = "x", .type = int32_t(type), .ranges = std::move(ranges)}};
  s.objects = {{.handle = 0, .scope = 1, .decl = 0}};
  s.logged = {{0, 0}};
  s.handleSpace = 2048;
  return s;
}

Plan written(Plan s, std::vector<std::pair<uint64_t, Bytes>> ws) {
  for (auto& [t, b] : ws) s.writes.push_back({t, 0, std::move(b), {}});
  return s;
}

wdbgen::Type raw(uint8_t kind, Bytes body) {
  wdbgen::Type t;
  t.kind = kind;
  t.raw = std::move(body);
  return t;
}

wdbgen::Type noDims(wdbgen::Type t) {
  t.indexes.clear();
  return t;
}

// chain is n record types, each holding the next in its field f, and after
// them an integer.
std::vector<wdbgen::Type> chain(uint32_t n) {
  std::vector<wdbgen::Type> ts;
  ts.reserve(n + 1);
  for (uint32_t i = 0; i < n; ++i) ts.push_back(wdbgen::Record(named("r", i), {{"f", i + 1, {}, 0}}));
  ts.push_back(wdbgen::Integer("integer", INT32_MIN, INT32_MAX));
  return ts;
}

// What a case must end with.
struct Want {
  std::string err;  // the message after the file's path; empty: success
  // The message comes from the values section: no path in front of it, and
  // the report before it stands.
  bool late = false;
  std::vector<std::string> lines;  // whole lines the report must hold
  // err is only the end of the message: what leads to it is a path through
  // the types that the case does not spell out.
  bool tail = false;
};

struct Case {
  const char* name;
  std::function<Plan()> design;
  std::function<void(Built&)> damage;  // may be empty
  std::function<Want(const Built&)> want;
};

std::function<Want(const Built&)> fails(std::string err) {
  return [err](const Built&) { return Want{err, false, {}}; };
}
std::function<Want(const Built&)> failsLate(std::string err, std::vector<std::string> lines = {}) {
  return [err, lines](const Built&) { return Want{err, true, lines}; };
}
std::function<Want(const Built&)> prints(std::vector<std::string> lines) {
  return [lines](const Built&) { return Want{"", false, lines}; };
}

class Crafted : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/crafted_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Built b = wdbgen::Build(c.design());
      if (c.damage) c.damage(b);
      const Want w = c.want(b);
      const std::string path = dir_ + "/" + std::to_string(files_++) + ".wdb";
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.bytes.data()), b.bytes.size());

      // The shell sets the limits and then becomes the tool.
      const CmdResult r = RunCmd({"/bin/sh", "-c", std::string(kLimits) + " && exec \"$0\" \"$@\"", SONDRAK_BIN,
                                  "-dump", "-in", path});
      ASSERT_NE(r.status, -1) << "the tool was ended by a signal (a crash, or the CPU or memory limit); "
                                << "its error output:\n"
                                << r.err;
      if (w.err.empty()) {
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
      } else {
        const std::string head = "sondrak: " + (w.late ? "" : path + ": ");
        if (w.tail) {
          EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
          EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
          EXPECT_TRUE(r.err.ends_with(w.err + "\n")) << r.err;
        } else {
          EXPECT_EQ(r.err, head + w.err + "\n");
        }
        EXPECT_EQ(r.status, 1);
        if (!w.late) {
          EXPECT_TRUE(r.out.empty()) << "the report begins: " << r.out.substr(0, 200);
        }
      }
      for (const std::string& line : w.lines) {
        EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << "missing line: " << line;
      }
    }
  }

  std::string dir_;
  int files_ = 0;
};

TEST_F(Crafted, TypesThatContainThemselves) {
  check({
      {"a record whose field is the record",
       [] { return design({wdbgen::Record("r", {{"f", 0, {}, 0}})}, 0); }, nullptr,
       fails("object 0 (top.x): x: r.f: type \"r\" nests deeper than 1 levels")},
      {"a packed struct whose field is the struct",
       [] { return design({wdbgen::Record("r", {{"f", 0, {}, 0}}, 5, 3)}, 0); }, nullptr,
       fails("object 0 (top.x): x: r.f: type \"r\" nests deeper than 1 levels")},
      {"an array of itself without dimensions", [] { return design({noDims(wdbgen::Array("a", 0, {}))}, 0); },
       nullptr, fails("object 0 (top.x): x: type \"a\" nests deeper than 1 levels")},
      {"a Verilog array of itself", [] { return design({wdbgen::Array("a", 0, {{1, 0, -1}}, 5)}, 0); }, nullptr,
       fails("object 0 (top.x): x: type \"a\" nests deeper than 1 levels")},
      {"a record and an array that hold each other",
       [] { return design({wdbgen::Record("r", {{"f", 1, {}, 0}}), noDims(wdbgen::Array("a", 0, {}))}, 0); },
       nullptr, fails("object 0 (top.x): x: r.f: type \"r\" nests deeper than 2 levels")},
  });
}

TEST_F(Crafted, TypeTreesThatUnfold) {
  // Every record holds the next one twice: 40 types unfold to 2^40 fields.
  // Sizing visits each field it meets, so the walk is cut off by its budget
  // rather than by the nesting.
  auto doubling = [](uint32_t origin, uint16_t layout) {
    std::vector<wdbgen::Type> ts;
    for (uint32_t i = 0; i < 40; ++i)
      ts.push_back(wdbgen::Record(named("r", i), {{"a", i + 1, {}, 0}, {"b", i + 1, {}, 0}}, origin, layout));
    ts.push_back(wdbgen::Enum("logic", {"'0'", "'1'", "'Z'", "'X'"}, origin));
    return ts;
  };
  // The writer would size the declaration by the same unfolding; it is
  // given a size word instead.
  auto unsized = [](Plan s) {
    s.decls[0].size = 0;
    return s;
  };
  auto cutOff = [](const Built&) {
    return Want{": type \"logic\" takes more than 1048576 steps to size", false, {}, true};
  };
  check({
      {"VHDL records", [&] { return unsized(design(doubling(2, 1), 0)); }, nullptr, cutOff},
      {"packed structs", [&] { return unsized(design(doubling(5, 3), 0)); }, nullptr, cutOff},
  });
}

TEST_F(Crafted, DeepButFiniteNesting) {
  // Ten thousand records, each the only field of the one before: a chain
  // that ends, but deeper than any walk of the types may go.
  std::string deep = "object 0 (top.x): x: ";
  for (int i = 0; i < 256; ++i) deep += named("r", i) + ".f: ";
  deep += "type \"r256\" nests deeper than 256 levels";
  // A hundred levels are within the limit and decode.
  std::string value;
  for (int i = 0; i < 100; ++i) value += "(f => ";
  value += "5" + std::string(100, ')');
  check({
      {"10000 nested records", [] { return design(chain(10000), 0); }, nullptr, fails(deep)},
      {"100 nested records", [] { return written(design(chain(100), 0), {{0, cat({i32(5), i32(0)})}}); }, nullptr,
       prints({"  t=0          top.x = " + value})},
  });
}

TEST_F(Crafted, AliasCycles) {
  // Ten thousand aliases in a row end at a vector; a cycle ends nowhere and
  // is reported as an alias where a size was wanted.
  auto aliases = [] {
    std::vector<wdbgen::Type> ts = {wdbgen::Enum("logic", {"'0'", "'1'", "'Z'", "'X'"}, 5),
                                    wdbgen::Array("vec", 0, {}, 5)};
    for (int32_t i = 0; i < 10000; ++i) ts.push_back(wdbgen::Alias(named("a", i), i + 1, {}, 5));
    return ts;
  };
  check({
      {"two VHDL aliases of each other",
       [] { return design({wdbgen::Alias("a", 1), wdbgen::Alias("b", 0)}, 0); }, nullptr,
       fails("object 0 (top.x): x: type \"a\" has kind alias")},
      {"a Verilog alias of itself", [] { return design({wdbgen::Alias("a", 0, {}, 5)}, 0); }, nullptr,
       fails("object 0 (top.x): x: type \"a\" has kind alias")},
      {"a record field of a cycle",
       [] {
         return design({wdbgen::Record("r", {{"f", 1, {}, 0}}, 5, 3), wdbgen::Alias("a", 2, {}, 5),
                        wdbgen::Alias("b", 1, {}, 5)},
                       0);
       },
       // The walk stops after as many steps as there are types, here on b.
       nullptr, fails("object 0 (top.x): x: r.f: type \"b\" has kind alias")},
      {"10000 aliases in a row",
       [&] { return written(design(aliases(), 10001, {{3, 0, -1}}), {{0, pair(0x5, 0)}}); }, nullptr,
       prints({"  t=0          top.x = 0101"})},
  });
}

TEST_F(Crafted, ManyObjectsOfALongAliasChain) {
  // Every question about an object's type follows its aliases; twenty
  // thousand objects of a type ten thousand aliases deep must not walk the
  // chain again for each of them.
  auto many = [] {
    std::vector<wdbgen::Type> ts = {wdbgen::Enum("logic", {"'0'", "'1'", "'Z'", "'X'"}, 5),
                                    wdbgen::Array("vec", 0, {}, 5)};
    for (int32_t i = 0; i < 10000; ++i) ts.push_back(wdbgen::Alias(named("a", i), i + 1, {}, 5));
    Plan s = design(ts, 10001, {{3, 0, -1}});
    s.objects.clear();
    for (size_t i = 0; i < 20000; ++i) {
      s.objects.push_back({.handle = 8 * i, .scope = 1, .decl = 0});
      s.writes.push_back({0, i, pair(0x5, 0), {}});
    }
    s.logged = {{0, s.objects.size() - 1}};
    s.handleSpace = 8 * s.objects.size();
    return s;
  };
  check({
      {"20000 objects", many, nullptr,
       prints({"  [19999] handle 0x270f8 arena 78 key 0xf8  top.x", "  t=0          top.x = 0101"})},
  });
}

TEST_F(Crafted, ManyObjectsOfOneLargeDeclaration) {
  // Three thousand objects share one declaration whose type unfolds to 2^18
  // fields, all of files, which take no bytes: a small database, yet sizing
  // the declaration again for every object costs 2^18 steps each time. The
  // last object is refused, so that nothing is printed.
  auto shared = [] {
    std::vector<wdbgen::Type> ts;
    for (uint32_t i = 0; i < 17; ++i) {
      ts.push_back(wdbgen::Record(named("r", i), {{"a", i + 1, {}, 0}, {"b", i + 1, {}, 0}}));
    }
    wdbgen::Type file;
    file.kind = 12;
    file.name = "f";
    ts.push_back(file);
    ts.push_back(wdbgen::Integer("integer", INT32_MIN, INT32_MAX));
    Plan s = design(ts, 0);
    s.decls.push_back({.name = "last", .type = 18, .ranges = {}});
    s.objects.assign(3000, {.handle = 0, .scope = 1, .decl = 0});
    s.objects.push_back({.handle = 1 << 20, .scope = 1, .decl = 1});
    s.logged = {{0, s.objects.size() - 1}};
    s.handleSpace = (1 << 20) + 8;
    s.writes = {{0, 0, {0}, {}}};
    return s;
  };
  check({
      {"3000 objects", shared, nullptr,
       fails("object 3000 (top.last): object handle 0x100000 with 4 bytes spans arena 512, which was never written")},
  });
}

TEST_F(Crafted, ScopeParentLoops) {
  // Scopes 1 and 2 are each other's parent, and scope 3 its own; every path
  // still ends, after as many steps as there are scopes.
  auto loops = [] {
    Plan s = design({wdbgen::Integer("integer", INT32_MIN, INT32_MAX)}, 0);
    s.scopes = {{}, {.name = "a", .parent = 2}, {.name = "b", .parent = 1}, {.name = "c", .parent = 3}};
    s.objects.push_back({.handle = 4, .scope = 3, .decl = 0});
    s.logged = {{0, 1}};
    return written(s, {{0, i32(5)}});
  };
  auto loopsWrittenBoth = [loops] {
    Plan s = loops();
    s.writes.push_back({1, 1, i32(6), {}});
    return s;
  };
  const std::string rest = " parent %d children 0+0 first object 0 unit 0 file 0 line 0";
  auto scope = [&](int i, const std::string& path, int parent) {
    std::string line = "  [" + dec(i) + "] " + text::PadRight(path, 24) + rest;
    return line.replace(line.find("%d"), 2, dec(parent));
  };
  check({
      {"parents in a loop", loopsWrittenBoth, nullptr,
       prints({scope(1, "b.a.b.a", 2), scope(2, "a.b.a.b", 1), scope(3, "c.c.c.c", 3),
               "  [0] handle 0x0 arena 0 key 0x0  b.a.b.a.x", "  [1] handle 0x4 arena 0 key 0x4  c.c.c.c.x",
               "  t=0          b.a.b.a.x = 5", "  t=1          c.c.c.c.x = 6"})},
  });
}

TEST_F(Crafted, HugeCounts) {
  auto small = [] { return written(design({wdbgen::Integer("integer", INT32_MIN, INT32_MAX)}, 0), {{0, i32(5)}}); };
  auto withType = [](wdbgen::Type t) {
    return [t] { return design({wdbgen::Integer("integer", INT32_MIN, INT32_MAX), t}, 0); };
  };
  auto emptyPage = [] {
    Plan s = design({wdbgen::Integer("integer", INT32_MIN, INT32_MAX)}, 0);
    wdbgen::Page p;
    p.countOverride = 0xffffffff;
    s.arenas.resize(1);
    s.arenas[0].pages = {p};
    return s;
  };
  const uint64_t ints = uint64_t(INT32_MAX) * 4;  // bytes of 2^31 - 1 integers
  check({
      {"2^32 - 1 types", small, [](Built& b) { b.put32(b.rtti + 32, 0xffffffff); },
       [](const Built& b) {
         return Want{"type 1 starts at " + hex(b.get32(b.rtti + 36)) + ", past the entries", false, {}};
       }},
      {"2^32 - 1 ranges of an alias",
       withType(raw(7, cat({{'a', 0}, u32(2), u32(0), u32(0xffffffff)}))), nullptr,
       fails("type 1: type \"a\" (alias): need 4 bytes at 0xe, have 0")},
      {"2^32 - 1 fields of a record",
       withType(raw(17, cat({{'r', 0}, u32(2), {1, 0, 11, 0}, u32(0xffffffff)}))), nullptr,
       fails("type 1: type \"r\" (record): unterminated string at 0xe")},
      {"2^32 - 1 records in a page", emptyPage, nullptr,
       [](const Built& b) {
         return Want{"page at " + hex(b.pages[0][0]) + ": record 638: need 4 bytes at 0x2800, have 0", false, {}};
       }},
      {"2^32 - 1 scopes", small, [](Built& b) { b.put32(b.dbg + 100, 0xffffffff); },
       [](const Built& b) {
         return Want{"DBG holds " + dec((b.dbgOffsets[1] - b.dbgOffsets[0]) / 4) + " words for 4294967295 scopes",
                     false,
                     {}};
       }},
      {"2^32 - 1 instance records", small, [](Built& b) { b.put32(b.dbg + 108, 0xffffffff); },
       [](const Built& b) {
         return Want{"DBG section ends at " + hex(b.dbg + b.dbgOffsets[2]) + " and the directory entry at " +
                         hex(b.dbg + b.dbgLen) + ", which does not fit 4294967295 instance records",
                     false,
                     {}};
       }},
      {"2^31 - 1 ranges of a declaration", small,
       [](Built& b) { b.put32(b.dbg + b.dbgOffsets[3] + 4 * 6, 0x7fffffff); },
       fails("declaration \"x\" has ranges 0+2147483647 of 0")},
      {"2^31 - 1 integers",
       [] {
         return design({wdbgen::Integer("integer", INT32_MIN, INT32_MAX), wdbgen::Array("ints", 0, {})}, 1,
                       {{0, INT32_MAX - 1, 1}});
       },
       nullptr,
       fails("object 0 (top.x): object handle 0x0 with " + dec(ints) + " bytes reaches arena " +
             dec((ints - 1) / 2048) + " of 1")},
      {"(2^31 - 1)^2 integers",
       [] {
         wdbgen::Type m = wdbgen::Array("m", 0, {});
         m.indexes = {0, 0};
         return design({wdbgen::Integer("integer", INT32_MIN, INT32_MAX), m}, 1,
                       {{0, INT32_MAX - 1, 1}, {0, INT32_MAX - 1, 1}});
       },
       nullptr, fails("object 0 (top.x): x: type \"m\" has more than 281474976710656 elements")},
      {"2^31 - 1 times 2^17 integers",
       [] {
         wdbgen::Type m = wdbgen::Array("m", 0, {});
         m.indexes = {0, 0};
         return design({wdbgen::Integer("integer", INT32_MIN, INT32_MAX), m}, 1,
                       {{0, INT32_MAX - 1, 1}, {0, (1 << 17) - 1, 1}});
       },
       nullptr, fails("object 0 (top.x): x: type \"m\" is larger than 281474976710656 bytes")},
      {"2^31 - 1 records of no bytes",
       [] {
         return written(design({wdbgen::Record("empty", {}), wdbgen::Array("es", 0, {})}, 1, {{0, INT32_MAX - 1, 1}}),
                        {{0, {0}}});
       },
       nullptr, failsLate("top.x at 0 ps: x: es: more than 65536 values of no size", {"values:"})},
      {"2^31 - 1 structs of no bits",
       [] {
         return written(
             design({wdbgen::Record("none", {}, 5, 3), wdbgen::Array("ns", 0, {}, 5)}, 1, {{INT32_MAX - 1, 0, -1}}),
             {{0, {0}}});
       },
       nullptr, failsLate("top.x at 0 ps: x: ns: more than 65536 values of no size", {"values:"})},
  });
}

TEST_F(Crafted, HandlesNear2To64) {
  auto at = [](uint64_t handle, uint32_t offset, std::vector<wdbgen::Type> types, std::vector<wdbgen::Range> rs) {
    return [=] {
      Plan s = design(types, uint32_t(types.size() - 1), rs);
      s.objects[0].handle = handle;
      s.objects[0].offset = offset;
      return s;
    };
  };
  const std::vector<wdbgen::Type> bytes = {wdbgen::Enum("bit", {"'0'", "'1'"}), wdbgen::Array("bytes", 0, {})};
  const std::vector<wdbgen::Type> bit = {wdbgen::Enum("bit", {"'0'", "'1'"})};
  const std::vector<wdbgen::Type> vec = {wdbgen::Enum("logic", {"'0'", "'1'", "'Z'", "'X'"}, 5),
                                         wdbgen::Array("vec", 0, {}, 5)};
  const std::vector<wdbgen::Type> integer = {wdbgen::Integer("integer", INT32_MIN, INT32_MAX)};
  auto small = [] { return written(design({wdbgen::Integer("integer", INT32_MIN, INT32_MAX)}, 0), {{0, i32(5)}}); };
  check({
      {"16 bytes 8 short of the end", at(UINT64_MAX - 7, 0, bytes, {{0, 15, 1}}), nullptr,
       fails("object 0 (top.x): object handle 0xfffffffffffffff8 with 16 bytes at offset 0 passes the end of the "
             "handle space")},
      {"the last handle", at(UINT64_MAX, 0, bit, {}), nullptr,
       fails("object 0 (top.x): object handle 0xffffffffffffffff with 1 bytes at offset 0 passes the end of the "
             "handle space")},
      {"an offset past the end", at(UINT64_MAX - 1, 4, integer, {}), nullptr,
       fails("object 0 (top.x): object handle 0xfffffffffffffffe with 4 bytes at offset 4 passes the end of the "
             "handle space")},
      {"a bit field whose word pairs pass the end", at(UINT64_MAX - 8, 64, vec, {{7, 0, -1}}), nullptr,
       fails("object 0 (top.x): object handle 0xfffffffffffffff7 with 8 bytes at offset 64 passes the end of the "
             "handle space")},
      {"a handle space of 2^64 - 1", small, [](Built& b) { b.put64(b.trailer + 24, UINT64_MAX); },
       fails("arena table has 1 slots, handle space 0xffffffffffffffff wants 0")},
      {"a page near 2^64", small, [](Built& b) { b.put64(b.arenaRecords[0] + 8, 0xfffffffffffffff0); },
       [](const Built& b) {
         return Want{"arena 0 page 0 at 0xfffffffffffffff0+" + dec(b.get32(b.arenaRecords[0] + 808)) +
                         " runs past the file",
                     false,
                     {}};
       }},
      {"a section at 2^64 - 1", small, [](Built& b) { b.put64(b.dirs[2] + 32, UINT64_MAX); },
       [](const Built& b) {
         return Want{"section \"Xilinx DBG\" at 0xffffffffffffffff+" + dec(b.dbgLen) + " runs past the file", false,
                     {}};
       }},
  });
}

TEST_F(Crafted, NullRangesAreEmpty) {
  // A range whose Length is negative holds no index: an empty array, read
  // from no bytes at all.
  check({
      {"a VHDL array beside a field",
       [] {
         return written(design({wdbgen::Integer("integer", INT32_MIN, INT32_MAX), wdbgen::Array("ints", 0, {}),
                                wdbgen::Record("r", {{"a", 1, {}, 0}, {"b", 0, {}, 0}})},
                               2, {{0, 5, -1}}),
                        {{0, cat({i32(5), i32(0)})}});
       },
       nullptr, prints({"  t=0          top.x = (a => (), b => 5)"})},
      {"a Verilog vector",
       [] {
         return written(design({wdbgen::Enum("logic", {"'0'", "'1'", "'Z'", "'X'"}, 5), wdbgen::Array("vec", 0, {}, 5)},
                               1, {{0, INT32_MIN, 1}}),
                        {{0, {0}}});
       },
       nullptr, prints({"  t=0          top.x = "})},
      {"a packed struct field",
       [] {
         return written(design({wdbgen::Enum("logic", {"'0'", "'1'", "'Z'", "'X'"}, 5), wdbgen::Array("vec", 0, {}, 5),
                                wdbgen::Record("s", {{"f", 1, {{0, 5, -1}}, 0}, {"g", 1, {{1, 0, -1}}, 0}}, 5, 3)},
                               2),
                        {{0, pair(2, 0)}});
       },
       nullptr, prints({"  t=0          top.x = (f => , g => 10)"})},
  });
}

}  // namespace
