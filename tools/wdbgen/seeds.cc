// The designs of the writer-made fuzzing seeds: small databases that
// between them reach every structure the reader knows, so that mutations
// start from files that open all the way.
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "wdbgen/designs.h"
#include "wdbgen/words.h"

namespace {

using wdbgen::Bytes;
using wdbgen::words::le;
using wdbgen::words::cat;
using wdbgen::words::pair;

void write(wdbgen::Plan& s, uint64_t t, size_t o, Bytes b, std::optional<uint64_t> at = std::nullopt) {
  s.writes.push_back({t, o, std::move(b), at});
}

// Verilog storage: packed vectors and structs, unions, named values, the
// slotted shapes (unpacked arrays of reals, unpacked structs), handles, a
// time parameter and a bit field inside a larger vector.
wdbgen::Plan verilogShapes() {
  enum : uint32_t { kLogic, kVec, kStruct, kUnion, kReal, kReals, kUStruct, kNamed, kStr, kClass, kTime, kInt };
  wdbgen::Plan s;
  s.precision = -9;
  s.types = {
      wdbgen::Enum("logic", {"'0'", "'1'", "'Z'", "'X'"}, 5),
      wdbgen::Array("", kLogic, {{0, 0, -2}}, 1, 3),
      wdbgen::Record("pkt_t", {{"kind", kVec, {{2, 0, -1}}}, {"len", kVec, {{4, 0, -1}}}}, 1, 3),
      wdbgen::Record("u_t", {{"w", kVec, {{7, 0, -1}}}, {"n", kVec, {{3, 0, -1}}}}, 1, 6),
      wdbgen::Real("real", 1),
      wdbgen::Array("", kReal, {{0, 2, 1}}, 1, 2),
      wdbgen::Record("us_t", {{"a", kVec, {{7, 0, -1}}}, {"b", kVec, {{39, 0, -1}}}}, 1, 2),
      wdbgen::Type{},
      wdbgen::String(),
      wdbgen::Type{},
      wdbgen::Type{},
      wdbgen::Array("int", kLogic, {{31, 0, -1}}, 5, 3),
  };
  wdbgen::Type& named = s.types[kNamed];
  named.kind = 4;
  named.name = "color_t";
  named.origin = 1;
  named.elem = kVec;
  named.values = {{"RED", 1}, {"GREEN", 2}};
  named.ranges = {{1, 0, -1}};
  wdbgen::Type& cls = s.types[kClass];
  cls.kind = 23;
  cls.name = "item";
  cls.origin = 1;
  cls.target = -1;
  cls.words = {7};
  cls.fields = {{"id", kInt, {}, 0}};
  s.types[kTime] = wdbgen::Array("", kLogic, {{63, 0, -1}}, 1, 3);

  s.files = {{"top.sv", "top.sv"}};
  s.units = {{"", "", 19}, {"top", "", 0, 10, 0, 0, 1, 0, 1}};
  s.scopes = {{"", 0, 1, 1, 0, 0, 0, 0}, {"top", 0, 0, 0, 0, 0, 1, 1}};
  s.classes = {{1, 0, 0}, {4, 0, 0}};
  s.decls = {
      {"bus", 0, 0, 2, -1, kVec, {{69, 0, -1}}, 0, 5},  // three word pairs
      {"pkt", 0, 0, 3, -1, kStruct, {}, 0, 5},
      {"u", 0, 0, 4, -1, kUnion, {}, 0, 5},
      {"gains", 0, 0, 5, -1, kReals, {}, 0, 5},
      {"us", 0, 0, 6, -1, kUStruct, {}, 0, 5},
      {"color", 0, 0, 7, -1, kNamed, {}, 0, 5},
      {"name", 0, 0, 8, -1, kStr, {}, 0, 5},
      {"obj", 0, 0, 9, -1, kClass, {}, 0, 5},
      {"T", 1, 0, 10, 64, kTime, {}, 1, 5},  // a time parameter
      {"field", 0, 0, 11, -1, kVec, {{19, 0, -1}}, 0, 5},
      {"n", 0, 0, 12, -1, kInt, {}, 0, 1},
  };
  s.objects = {
      {0x000, 1, 0, 0, 0, 0}, {0x018, 1, 0, 0, 1, 0}, {0x020, 1, 0, 0, 2, 0}, {0x028, 1, 0, 0, 3, 0},
      {0x040, 1, 0, 0, 4, 0}, {0x058, 1, 0, 0, 5, 0}, {0x060, 1, 0, 0, 6, 0}, {0x068, 1, 0, 0, 7, 0},
      {0x070, 1, 0, 2, 8, 0}, {0x000, 1, 20, 0, 9, 0}, {0x078, 1, 0, 0, 10, 3},
  };
  s.logged = {{0, 10}};

  write(s, 0, 0, cat({pair(0, ~0u), pair(0, ~0u), pair(0, 0x3f)}));
  write(s, 5, 0, cat({pair(0xdeadbeef), pair(0x12345678), pair(0x21)}));
  write(s, 0, 1, pair(0x2b));
  write(s, 0, 2, pair(0xa5));
  write(s, 0, 3, cat({le(std::bit_cast<uint64_t>(1.5), 8), le(std::bit_cast<uint64_t>(-2.0), 8),
                      le(std::bit_cast<uint64_t>(1e-7), 8)}));
  write(s, 0, 4, cat({pair(1), pair(2), pair(3)}));
  write(s, 0, 5, pair(2));
  write(s, 7, 5, pair(3, 1));
  write(s, 0, 6, pair(0x6e616d65));
  write(s, 0, 7, pair(0, ~0u));
  write(s, 0, 8, le(std::bit_cast<uint64_t>(10.0), 8));
  write(s, 9, 10, pair(0xffffffff));
  return s;
}

// One arena written page after page: more pages than one arena record
// holds, so its record continues.
wdbgen::Plan manyPages() {
  wdbgen::Plan s;
  s.types = {wdbgen::Integer("integer", -2147483647 - 1, 2147483647)};
  s.files = {{"tb.vhd", ""}};
  s.units = {{"tb", "sim", 9, 1, 0, 0, 1, 0, 1}};
  s.scopes = {{"", 0, 1, 1, 0, 0, 0, 0}, {"tb", 0, 0, 0, 0, 0, 1, 0}};
  s.decls = {{"n", 0, 0, 3, -1, 0, {}, 14, 5}};
  s.objects = {{0, 1, 0, 0, 0, 0}};
  s.logged = {{0, 0}};
  s.recordsPerPage = 1;
  for (uint32_t t = 0; t < 104; ++t) write(s, t, 0, le(t * 7, 4));
  return s;
}

// A value larger than one chunk, placed so that its chunks cross an arena
// boundary, written whole and then in part.
wdbgen::Plan chunked() {
  wdbgen::Plan s;
  s.types = {wdbgen::Enum("bit", {"'0'", "'1'"}), wdbgen::Array("bit_vector", 0, {{0, 0, -2}})};
  s.files = {{"tb.vhd", "tb.vhd"}};
  s.units = {{"tb", "sim", 9, 1, 0, 0, 1, 0, 1}};
  s.scopes = {{"", 0, 1, 1, 0, 0, 0, 0}, {"tb", 0, 0, 0, 0, 0, 1, 0}};
  s.decls = {{"wide", 0, 0, 4, -1, 1, {{0, 299, 1}}, 14, 5}};
  s.objects = {{1900, 1, 0, 0, 0, 0}};
  s.logged = {{0, 0}};
  Bytes v(300);
  for (size_t i = 0; i < v.size(); ++i) v[i] = i % 3 == 0;
  write(s, 0, 0, v);
  write(s, 10, 0, {1, 1, 1, 1}, 2046);
  return s;
}

// The second layout: the type table at 200, then the debug section, then the
// event section, with a fourth section before the records.
wdbgen::Plan secondLayout() {
  wdbgen::Plan s = chunked();
  s.layout = wdbgen::Layout::Second;
  s.sections = {{"WDB.StringMap", le(101, 4)}};
  return s;
}

// A hardware capture: no producer name, the debug section first, no logged
// ranges; each probe bit is a byte at its own handle, every probe written at
// sample 0 and some at later samples.
wdbgen::Plan capture() {
  wdbgen::Plan s;
  s.layout = wdbgen::Layout::DebugFirst;
  s.producer = "";
  s.sections = {{"WDB.StringMap", Bytes(16)}};
  s.types = {wdbgen::Enum("bit", {"'0'", "'1'"}), wdbgen::Array("bit_vector", 0, {{0, 0, -2}})};
  s.files = {{"", ""}};
  s.units = {{"", "", 9, 3, 0, 0, 0, 0, 0}};
  s.decls = {{"$TRIGGER", 0, 0, 0, -1, 0, {}, 14, 5},
             {"probe0[0:1]", 0, 0, 0, -1, 1, {{0, 1, 1}}, 14, 5},
             {"probe1", 0, 0, 0, -1, 0, {}, 14, 5}};
  s.objects = {{1, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 1, 1}, {4, 0, 0, 0, 2, 2}};
  s.endTime = 1024;
  write(s, 0, 0, {0});
  write(s, 0, 1, {0}, 2);
  write(s, 0, 1, {1}, 3);
  write(s, 0, 2, {1});
  write(s, 512, 0, {1});
  write(s, 512, 1, {1}, 2);
  write(s, 700, 2, {0});
  return s;
}

// The older versions of the debug section: DBG 005 with the Verilog shapes,
// and DBG 004 with its instance records between the units and the
// declarations, two units whose declarations follow each other, and no
// value class, so that the regions after the declarations tie.
wdbgen::Plan dbg005() {
  wdbgen::Plan s = verilogShapes();
  s.dbgVersion = 5;
  return s;
}

wdbgen::Plan dbg004() {
  wdbgen::Plan s = chunked();
  s.dbgVersion = 4;
  s.instancesAfter = 1;
  s.types.push_back(wdbgen::Integer("integer", -2147483647 - 1, 2147483647));
  s.units.push_back({"pkg", "", 10, 1, 0, 0, 1, 0, 1});
  s.scopes[0].numChildren = 2;
  s.scopes.push_back({"pkg", 0, 0, 0, 1, 0, 1, 1});
  s.decls.push_back({"n", 0, 0, 2, -1, 2, {}, 19, 5});
  s.objects.push_back({12, 2, 0, 2, 1, 0});
  s.classes.clear();
  return s;
}

}  // namespace

namespace wdbgen::designs {

Plan VerilogShapes() { return verilogShapes(); }
Plan ManyPages() { return manyPages(); }
Plan Chunked() { return chunked(); }
Plan SecondLayout() { return secondLayout(); }
Plan Capture() { return capture(); }
Plan Dbg005() { return dbg005(); }
Plan Dbg004() { return dbg004(); }

}  // namespace wdbgen::designs
