// The design of the bundled example database: a small mixed-language
// testbench of the kind the tool is for. A VHDL bench drives a clock, steps a
// state machine, holds a configuration record, collects samples in an array
// of integers and tracks a real; a Verilog counter counts under it.
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "wdbgen/designs.h"
#include "wdbgen/words.h"

namespace {

using wdbgen::Bytes;
using wdbgen::words::le;
using wdbgen::words::i32;
using wdbgen::words::f64;
using wdbgen::words::cat;
using wdbgen::words::pair;

enum : uint32_t { kStdLogic, kBoolean, kInteger, kReal, kState, kConfig, kIntArray, kLogic, kVec };

// The objects, in table order; writes name them by these numbers.
enum : size_t { oClk, oState, oCfg, oSamples, oTemp, oCount };

wdbgen::Plan demo() {
  wdbgen::Plan s;
  s.timestamp = 1717171717;
  s.dbgTimestamp = 1717171717;
  s.endTime = 60000;
  s.precision = -12;

  wdbgen::Type stateT = wdbgen::Enum("state_t", {"idle", "load", "count", "done"});
  s.types = {
      wdbgen::Enum("std_logic", {"'U'", "'X'", "'0'", "'1'", "'Z'", "'W'", "'L'", "'H'", "'-'"}),
      wdbgen::Enum("boolean", {"FALSE", "TRUE"}),
      wdbgen::Integer("integer", INT32_MIN, INT32_MAX),
      wdbgen::Real("real"),
      stateT,
      wdbgen::Record("config_t", {{"enable", kBoolean, {}}, {"limit", kInteger, {}}, {"gain", kReal, {}}}),
      wdbgen::Array("int_array", kInteger, {{0, 0, -2}}),
      wdbgen::Enum("logic", {"'0'", "'1'", "'Z'", "'X'"}, 5),
      wdbgen::Array("", kLogic, {{0, 0, -2}}, 1, 3),
  };

  s.files = {{"/home/demo/tb.vhd", "tb.vhd"}, {"/home/demo/counter.sv", "counter.sv"}};
  s.units = {{"", "", 19},
             {"tb", "sim", 9, 5, 0, 0, 12, 0, 3},
             {"counter", "", 0, 1, 5, 1, 1, 1, 1}};
  s.scopes = {{"", 0, 1, 1, 0, 0, 0, 0}, {"tb", 0, 1, 2, 0, 0, 12, 1}, {"dut", 1, 0, 0, 5, 1, 1, 2}};
  s.decls = {
      {"clk", 0, 0, 14, -1, kStdLogic, {}, 14, 5},
      {"state", 0, 0, 15, -1, kState, {}, 14, 5},
      {"cfg", 0, 0, 16, -1, kConfig, {}, 14, 5},
      {"samples", 0, 0, 17, -1, kIntArray, {{0, 3, 1}}, 14, 5},
      {"temp", 0, 0, 18, -1, kReal, {}, 14, 5},
      {"count", 0, 1, 4, -1, kVec, {{7, 0, -1}}, 0, 5},
  };
  // Handles as the simulator hands them out: VHDL values packed, the
  // Verilog value on a word-pair boundary.
  s.objects = {
      {0x00, 1, 0, 0, 0, 0}, {0x01, 1, 0, 0, 1, 0}, {0x08, 1, 0, 0, 2, 0},
      {0x20, 1, 0, 0, 3, 0}, {0x30, 1, 0, 0, 4, 0}, {0x38, 2, 0, 0, 5, 0},
  };
  s.logged = {{0, 5}};

  auto write = [&](uint64_t t, size_t o, Bytes b, uint64_t at = 0) {
    wdbgen::Write w{t, o, std::move(b), std::nullopt};
    if (at != 0) w.at = s.objects[o].handle + at;
    s.writes.push_back(std::move(w));
  };

  // A 10 ns clock: '0' and '1' are literals 2 and 3 of std_logic.
  for (uint64_t t = 0; t <= 60000; t += 5000) write(t, oClk, {uint8_t(t % 10000 == 0 ? 2 : 3)});

  write(0, oState, {0});
  write(10000, oState, {1});
  write(20000, oState, {2});
  write(50000, oState, {3});

  // config_t: enable at 0, limit at 4, gain at 8; 16 bytes in all.
  write(0, oCfg, cat({{0}, Bytes(3, 0), i32(3), f64(0.5)}));
  write(10000, oCfg, cat({{1}, Bytes(3, 0), i32(3), f64(0.5)}));

  // The samples fill in one element at a time.
  write(0, oSamples, Bytes(16, 0));
  write(20000, oSamples, i32(17), 0);
  write(30000, oSamples, i32(-4), 4);
  write(40000, oSamples, i32(250), 8);

  write(0, oTemp, f64(25));
  write(30000, oTemp, f64(25.125));
  write(50000, oTemp, f64(26.5));

  write(0, oCount, pair(0xFF, 0xFF));  // X until loaded
  for (uint32_t n = 0; n <= 3; ++n) write(10000 * (n + 1), oCount, pair(n));
  return s;
}

}  // namespace

namespace wdbgen::designs {

Plan Demo() { return demo(); }

}  // namespace wdbgen::designs
