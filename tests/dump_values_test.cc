// The values section of the dump: one line per change, its place as the last
// section, and how it ends when a change cannot be assembled or decoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report.h"
#include "text/text.h"
#include "wdb/records/records.h"
#include "wdb/wdb.h"
#include "wdbgen/wdbgen.h"

namespace wdb {
namespace {

using B = std::vector<uint8_t>;

enum : uint32_t { kBoolean, kInteger, kLogic, kVec };

// A design with the scopes top, top.u1 and top.u2 (1, 2, 3) and no objects;
// add puts one in.
wdbgen::Plan design() {
  wdbgen::Plan s;
  s.precision = -10;  // steps of 100ps
  s.types = {wdbgen::Enum("boolean", {"FALSE", "TRUE"}), wdbgen::Integer("integer", INT32_MIN, INT32_MAX),
             wdbgen::Enum("logic", {"'0'", "'1'", "'Z'", "'X'"}, 5), wdbgen::Array("", kLogic, {{0, 0, -2}}, 1, 3)};
  s.scopes = {{}, {"top"}, {"u1", 1}, {"u2", 1}};
  return s;
}

// add declares name in scope and makes one object of it, 16 bytes after the
// last; writes go to that object.
size_t add(wdbgen::Plan& s, uint32_t scope, std::string name, uint32_t type, std::vector<B> images = {},
           std::vector<uint64_t> times = {}, std::vector<wdbgen::Range> ranges = {}) {
  s.decls.push_back({std::move(name), 0, 0, 0, -1, static_cast<int32_t>(type), std::move(ranges), 14, 5});
  const size_t i = s.objects.size();
  s.objects.push_back({16 * i, scope, 0, 0, static_cast<int64_t>(s.decls.size() - 1), 0});
  for (size_t k = 0; k < images.size(); ++k) s.writes.push_back({times[k], i, images[k], std::nullopt});
  return i;
}

B i32(int32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

struct Dumped {
  std::string before;  // every section ahead of the values
  std::string values;
  std::string err;
};

Dumped dump(const File& f, text::Sink* sink = nullptr) {
  text::StringSink own;
  Error e = report::Dump(f, sink ? *sink : own);
  const size_t at = own.data.find("values:\n");
  if (at == std::string::npos) return {own.data, "", e.message()};
  return {own.data.substr(0, at), own.data.substr(at), e.message()};
}

File open(const wdbgen::Plan& s, std::vector<uint8_t>* keep) {
  *keep = wdbgen::Build(s).bytes;
  File f;
  Error e = Read(*keep, &f);
  EXPECT_EQ(e.message(), "");
  return f;
}

TEST(DumpValues, LinesInObjectOrderWithTheirOwnPaths) {
  wdbgen::Plan s = design();
  add(s, 2, "q", kInteger, {i32(5), i32(-6)}, {0, 12345678901});
  // The same declaration in another scope.
  s.objects.push_back({0x100, 3, 0, 0, 0, 0});
  s.writes.push_back({7, 1, i32(8), std::nullopt});
  add(s, 0, "x", kBoolean, {{1}}, {3});
  // No bits: the value's text is empty, and its line still ends in " = ".
  add(s, 1, "e", kVec, {{0}}, {4}, {{0, 1, -1}});
  s.logged = {{0, 3}};
  std::vector<uint8_t> bytes;
  File f = open(s, &bytes);

  const Dumped d = dump(f);
  EXPECT_EQ(d.err, "");
  EXPECT_NE(d.before.find("arenas ("), std::string::npos) << "values come after the arenas";
  EXPECT_EQ(d.values,
            "values:\n"
            "  t=0          top.u1.q = 5\n"
            "  t=12345678901 top.u1.q = -6\n"
            "  t=7          top.u2.q = 8\n"
            "  t=3          .x = TRUE\n"
            "  t=4          top.e = \n");
}

TEST(DumpValues, UnloggedObjectsPrintNothing) {
  wdbgen::Plan s = design();
  add(s, 1, "a", kInteger, {i32(1)}, {0});
  add(s, 1, "b", kInteger, {i32(2)}, {0});
  std::vector<uint8_t> bytes;
  File f = open(s, &bytes);
  const Dumped d = dump(f);
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(d.values, "values:\n");
}

// A change that cannot be decoded ends the dump: the lines before it stay,
// and the error names the object, the time and the unit.
TEST(DumpValues, FailureKeepsTheLinesBefore) {
  wdbgen::Plan s = design();
  add(s, 1, "a", kInteger, {i32(1)}, {0});
  add(s, 1, "flag", kBoolean, {{1}, {7}, {0}}, {0, 12345678901, 12345678902});
  add(s, 1, "after", kInteger, {i32(2)}, {0});
  s.logged = {{0, 2}};
  std::vector<uint8_t> bytes;
  File f = open(s, &bytes);

  const std::string want =
      "values:\n"
      "  t=0          top.a = 1\n"
      "  t=0          top.flag = TRUE\n";
  const std::string err = "top.flag at 12345678901 100ps: flag: boolean: literal index 7 of 2";
  Dumped d = dump(f);
  EXPECT_EQ(d.values, want);
  EXPECT_EQ(d.err, err);

  // A stream that takes nothing does not stop the report early either.
  struct Refuse : text::Sink {
    bool Write(const char*, size_t) override { return false; }
  } refuse;
  EXPECT_EQ(dump(f, &refuse).err, err);
}

// An error of the change assembly is passed on as it is, with no path.
TEST(DumpValues, AssemblyErrorPassesUnchanged) {
  wdbgen::Plan s = design();
  add(s, 1, "a", kInteger, {i32(1)}, {0});
  add(s, 1, "silent", kInteger);
  s.logged = {{0, 0}};
  std::vector<uint8_t> bytes;
  File f = open(s, &bytes);
  // Logged after the open, which would refuse it: the dump meets the
  // assembly's error itself.
  FileAccess::model(f).Objects[1].Logged = true;

  const Dumped d = dump(f);
  EXPECT_EQ(d.values, "values:\n  t=0          top.a = 1\n");
  EXPECT_EQ(d.err, "object handle 0x10 is logged but has no records");
}

}  // namespace
}  // namespace wdb
