// Values of the real databases under tests/golden/real checked against the
// testbench sources beside them (tests/golden/real/sources): each row is a
// value the testbench drives, or a constant it declares, and the time it
// holds from, read back through the library. The golden dumps pin every
// byte; these rows say why those bytes are right.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wdb/wdb.h"

namespace {

struct Held {
  uint64_t time;      // in the database's time unit (ps in all of these)
  std::string value;  // the library's text of the value in force then
};

struct Expect {
  const char* file;
  const char* path;  // as ObjectPath gives it
  std::vector<Held> held;
};

// valueAt is the text of the last change of o at or before t.
std::string valueAt(const wdb::File& f, wdb::ObjectId o, uint64_t t, std::string* err) {
  std::vector<wdb::Change> changes;
  if (wdb::Error e = f.Changes(o, &changes)) {
    *err = e.message();
    return "";
  }
  const wdb::Change* at = nullptr;
  for (const wdb::Change& c : changes)
    if (c.Time <= t) at = &c;
  if (!at) return "<none>";
  wdb::Value v;
  if (wdb::Error e = f.Decode(f.At(o).Decl, at->Data, &v)) {
    *err = e.message();
    return "";
  }
  return f.String(v);
}

const std::vector<Expect>& expectations() {
  static const std::vector<Expect> rows = {
      // tb_bcdToBinary.vhd: the stimulus process and a 100 ns clock.
      {"mit-morteza-bcd-to-binary-tb", "tb_bcdToBinary.bcd_1", {{0, "0111"}, {300000, "1001"}}},
      {"mit-morteza-bcd-to-binary-tb", "tb_bcdToBinary.reset", {{0, "1"}, {100000, "0"}}},
      {"mit-morteza-bcd-to-binary-tb", "tb_bcdToBinary.start", {{0, "0"}, {100000, "1"}, {375000, "0"}}},
      {"mit-morteza-bcd-to-binary-tb", "tb_bcdToBinary.pb", {{0, "0"}, {200000, "1"}, {375000, "0"}}},
      {"mit-morteza-bcd-to-binary-tb", "tb_bcdToBinary.active", {{0, "0"}, {675000, "1"}, {1175000, "0"}}},
      {"mit-morteza-bcd-to-binary-tb", "tb_bcdToBinary.clock", {{0, "1"}, {50000, "0"}, {100000, "1"}}},
      // The two digits 7 and 9 read as 79.
      {"mit-morteza-bcd-to-binary-tb", "tb_bcdToBinary.binary", {{1400000, "1001111"}}},
      // Fifo_tb.vhd: the write process on a 5 ns clock, resets released.
      {"mit-morteza-fifo-tb", "fifo_tb.Wr_data",
       {{10000, "01011100"}, {55000, "10001010"}, {80000, "00100110"}, {110000, "11110010"}, {130000, "01011000"},
        {160000, "11011100"}}},
      {"mit-morteza-fifo-tb", "fifo_tb.We", {{10000, "0"}, {30000, "1"}, {105000, "0"}}},
      {"mit-morteza-fifo-tb", "fifo_tb.Wr_reset", {{0, "1"}, {25000, "0"}}},
      // TX_tb.vhd: the first byte sent and the generics.
      {"mit-morteza-tx-tb", "TX_tb.Byte", {{50000, "11000110"}}},
      {"mit-morteza-tx-tb", "TX_tb.Valid", {{0, "0"}, {50000, "1"}, {60000, "0"}}},
      {"mit-morteza-tx-tb", "TX_tb.Rst", {{0, "1"}, {50000, "0"}}},
      // RX_tb.vhd: reset and the start bit of the first frame.
      {"mit-morteza-rx-tb", "RX_tb.Rst", {{0, "1"}, {20000, "0"}}},
      // RX_tb.vhd: BitTime = 10 ns * (100e6 / 19200 + 1) = 52.09 us; the start
      // bit lasts a clock and a BitTime, then two 1 bits.
      {"mit-morteza-rx-tb", "RX_tb.RX", {{0, "1"}, {40000, "0"}, {52140000, "1"}, {156320000, "0"}}},
      // fc_node_tb.sv: the driven inputs and the outputs its asserts expect.
      // fc_node_tb.sv: logic [3:0][15:0] shows as four 16-bit rows.
      {"mit-codax-fc-node-tb", "fc_node_tb.bias_li", {{0, "0000000000001010"}}},
      {"mit-codax-fc-node-tb", "fc_node_tb.weights_li",
       {{0, "(0000000000000010, 0000000000001010, 0000000000000011, 0000000000000101)"}}},
      {"mit-codax-fc-node-tb", "fc_node_tb.data_li",
       {{100000, "(0000000000000001, 0000000000000011, 0000000000000010, 0000000000000001)"},
        {200000, "(0000000000000010, 0000000000000001, 0000000000000001, 0000000000000010)"},
        {300000, "(0000000000000001, 0000000000000000, 0000000000000001, 0000000000000000)"}}},
      {"mit-codax-fc-node-tb", "fc_node_tb.data_lo",
       {{200000, "0000000000100001"}, {300000, "0000000000010001"}, {400000, "0000000000000000"}}},
      {"mit-codax-fc-node-tb", "fc_node_tb.reset", {{0, "1"}, {100000, "0"}}},
      // conv_layer_tb.sv: reset, the start pulses.
      {"mit-codax-conv-layer-tb", "conv_layer_tb.reset_i", {{0, "1"}, {100000, "0"}}},
      {"mit-codax-conv-layer-tb", "conv_layer_tb.start_i", {{200000, "1"}, {300000, "0"}, {1800000, "1"}, {1900000, "0"}}},
  };
  return rows;
}

TEST(RealValues, MatchTheTestbenchSources) {
  std::map<std::string, wdb::File> files;
  for (const Expect& e : expectations()) {
    SCOPED_TRACE(std::string(e.file) + " " + e.path);
    auto it = files.find(e.file);
    if (it == files.end()) {
      wdb::File f;
      const std::string path = std::string(SONDRAK_SOURCE_DIR) + "/tests/golden/real/" + e.file + ".wdb";
      ASSERT_EQ(wdb::ReadFile(path, &f).message(), "");
      it = files.emplace(e.file, std::move(f)).first;
    }
    const wdb::File& f = it->second;
    std::optional<wdb::ObjectId> obj;
    for (size_t i = 0; i < f.Objects().size(); ++i)
      if (f.ObjectPath(wdb::ObjectId(i)) == e.path) obj = wdb::ObjectId(i);
    ASSERT_TRUE(obj) << "no such object";
    for (const Held& h : e.held) {
      std::string err;
      EXPECT_EQ(valueAt(f, *obj, h.time, &err), h.value) << "at " << h.time;
      EXPECT_EQ(err, "");
    }
  }
}

// adder.v has no testbench (the stimulus came from the simulator's own
// forcing), only its equations: sum = a ^ b and carry = a & b must hold in
// four-state logic after every change of any of the four.
TEST(RealValues, AdderKeepsItsEquations) {
  wdb::File f;
  ASSERT_EQ(wdb::ReadFile(std::string(SONDRAK_SOURCE_DIR) + "/tests/golden/real/mit-alantess-adder.wdb", &f).message(),
            "");
  std::map<std::string, wdb::ObjectId> obj;
  std::vector<uint64_t> times;
  for (size_t i = 0; i < f.Objects().size(); ++i) {
    const wdb::ObjectId o(i);
    obj[f.ObjectPath(o)] = o;
    std::vector<wdb::Change> changes;
    ASSERT_EQ(f.Changes(o, &changes).message(), "");
    for (const wdb::Change& c : changes) times.push_back(c.Time);
  }
  for (const char* name : {"adder.a", "adder.b", "adder.sum", "adder.carry"}) ASSERT_TRUE(obj.count(name)) << name;
  // Four-state and and xor on the letters 0 1 X Z; Z reads as X.
  auto bit = [](const std::string& v) { return v == "0" ? 0 : v == "1" ? 1 : 2; };
  auto letter = [](int b) { return std::string(b == 0 ? "0" : b == 1 ? "1" : "X"); };
  int checked = 0;
  for (uint64_t t : times) {
    std::string err;
    const int a = bit(valueAt(f, obj["adder.a"], t, &err)), b = bit(valueAt(f, obj["adder.b"], t, &err));
    const int andAB = (a == 0 || b == 0) ? 0 : (a == 1 && b == 1) ? 1 : 2;
    const int xorAB = (a == 2 || b == 2) ? 2 : a ^ b;
    EXPECT_EQ(valueAt(f, obj["adder.carry"], t, &err), letter(andAB)) << "at " << t;
    EXPECT_EQ(valueAt(f, obj["adder.sum"], t, &err), letter(xorAB)) << "at " << t;
    EXPECT_EQ(err, "");
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

// Two simulations that were never closed: no end time, no logged object,
// and arena records that list only the pages flushed before the last pause.
// Opened for such a file, the objects the listed pages write are logged:
// in the FIR bench, the signals of the four arenas that list pages, but not
// sin_mem8noisy, part of which lies in an arena that lists none; in the
// shift bench, its 11 signals, all written at time 0 only. The waveform is
// complete up to the earliest end of their arenas' listed pages.
TEST(RealValues, UnclosedSimulationsLogWhatTheirPagesWrite) {
  const struct {
    const char* file;
    size_t logged;
    uint64_t complete;
    const char* some;  // one of the logged objects
  } cases[] = {
      {"ccby-balbi-fir-unclosed", 25, 143710000, "tb_FIR.macc0"},  // 143.71 us, where arena 264's pages end
      {"ccby-balbi-shift-unclosed", 11, 0, "top.result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The larger one (2.8 MB) is not copied here: it is read from the
    // development sample when that is beside the project.
    const std::string kept = std::string(SONDRAK_SOURCE_DIR) + "/tests/golden/real/" + c.file + ".wdb";
    const std::string path = std::filesystem::exists(kept) ? kept : std::string(REALWDB_DIR) + "/" + c.file + ".wdb";
    if (!std::filesystem::exists(path)) {
      std::printf("skipped: %s is not there\n", path.c_str());
      continue;
    }
    wdb::File plain;
    ASSERT_EQ(wdb::ReadFile(path, &plain).message(), "");
    EXPECT_FALSE(plain.Format().Unclosed);
    wdb::File f;
    ASSERT_EQ(wdb::ReadFile(path, &f, {.OnePass = true, .General = true, .Unclosed = true}).message(), "");
    EXPECT_TRUE(f.Format().Unclosed);
    EXPECT_EQ(f.Format().Complete, c.complete);
    size_t logged = 0;
    bool some = false;
    for (size_t i = 0; i < f.Objects().size(); ++i) {
      if (!f.Objects()[i].Logged) continue;
      ++logged;
      some = some || f.ObjectPath(wdb::ObjectId(i)) == c.some;
      EXPECT_FALSE(plain.Objects()[i].Logged);
      EXPECT_NE(f.ObjectPath(wdb::ObjectId(i)), "tb_FIR.sin_mem8noisy");
    }
    EXPECT_EQ(logged, c.logged);
    EXPECT_TRUE(some);
    size_t changes = 0;
    ASSERT_EQ(f.EachChangeMerged({}, {}, [&](uint64_t, wdb::ObjectId, wdb::Bytes) { ++changes; }).message(), "");
    EXPECT_GT(changes, 0u);
  }
}

}  // namespace
