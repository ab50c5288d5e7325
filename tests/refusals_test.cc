// Every refusal as the user meets it: a database that the writer builds and
// one lambda damages, the tool run on it with -dump, and the whole error line
// it prints. An open that fails prints nothing on standard output and names
// the file in front of the message; a value that cannot be decoded ends the
// report after the lines before it, and its line names the object instead.
//
// The unit tests of each stage hold the finer cases; these hold each message
// once, through the command, so that a message that no file can reach any
// more, or one that lost its context on the way out, shows here.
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
#include "wdb/wdb.h"
#include "wdbgen/wdbgen.h"

namespace {

using wdbgen::Built;
using wdbgen::Bytes;
using wdbgen::Plan;

// Expected messages build their offsets through the same strconv::Hex form that the tool prints.
std::string hex(uint64_t v) { return strconv::Hex(v); }
std::string dec(uint64_t v) { return std::to_string(v); }

// Little-endian: i32(5) is 05 00 00 00 and i32(-1) is four 0xff bytes.
Bytes i32(int32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// One Verilog word pair: the value bits a and the second plane b.
Bytes pair(uint32_t a, uint32_t b) {
  // The a plane comes first and b follows, 8 bytes in all: pair(0xa5, 0) is a5 00 00 00 00 00 00
  // 00.
  Bytes out = i32(int32_t(a));
  Bytes hi = i32(int32_t(b));
  out.insert(out.end(), hi.begin(), hi.end());
  return out;
}

// ---------------------------------------------------------------- the design

// Type indexes of base().
enum : uint32_t { kBit, kBitVector, kInteger, kPair, kLogic, kVec };

// A small design that every stage reads without complaint: VHDL and Verilog
// types, one source file, the scopes top and top.dut, five logged objects in
// two arenas (v alone in arena 1), two writes at time 5, and a value class.
Plan base() {
  Plan s;
  // A precision of 10^-12 s makes times print in ps, as the late messages' "at 7 ps" show.
  s.precision = -12;
  // The indexes follow the enum above. The trailing 5 on logic and vec sets the origin that these
  // cases also give to the Verilog types in the decode tests.
  s.types = {
      wdbgen::Enum("bit", {"'0'", "'1'"}),
      wdbgen::Array("bit_vector", kBit, {}),
      wdbgen::Integer("integer", INT32_MIN, INT32_MAX),
      wdbgen::Record("pair", {{"a", kInteger, {}, 0}, {"b", kBit, {}, 0}}),
      wdbgen::Enum("logic", {"'0'", "'1'", "'Z'", "'X'"}, 5),
      wdbgen::Array("vec", kLogic, {}, 5),
  };
  s.files = {{"/src/top.vhd", "top.vhd"}};
  // Scope 0 is the empty root. Top has one child starting at scope 2, and dut, whose parent is 1,
  // owns objects from index 2 on, so clk and bus sit in top while count, p and v sit in dut.
  s.scopes = {{}, {.name = "top", .numChildren = 1, .firstChild = 2}, {.name = "dut", .parent = 1, .firstObject = 2}};
  s.units = {{.name = "top", .arch = "rtl", .kind = 9, .numDecls = 5}};
  // A range is {left, right, direction}: {7, 0, -1} is 7 downto 0, while {0, 299, 1} later is an
  // ascending 300-element range.
  s.decls = {
      {.name = "clk", .type = kBit, .ranges = {}},
      {.name = "bus", .type = kBitVector, .ranges = {{7, 0, -1}}},
      {.name = "count", .type = kInteger, .ranges = {}},
      {.name = "p", .type = kPair, .ranges = {}},
      {.name = "v", .type = kVec, .ranges = {{7, 0, -1}}},
  };
  // Handles 0 to 48 fall in arena 0. Handle 2112 is 2048 + 64, which places v in arena 1, since
  // each arena covers 2048 handles.
  s.objects = {
      {.handle = 0, .scope = 1, .decl = 0},    {.handle = 16, .scope = 1, .decl = 1},
      {.handle = 32, .scope = 2, .decl = 2},   {.handle = 48, .scope = 2, .decl = 3},
      {.handle = 2112, .scope = 2, .decl = 4},
  };
  // A single value class, which is why the declaration value class index 1 below is out of range
  // at "of 1".
  s.classes = {{1, 2, 3}};
  // One logged range with both ends inclusive, objects 0 through 4.
  s.logged = {{0, 4}};
  // Each write is {time, object, bytes, offset}. Every object gets a value at time 0, and clk and
  // count change again at time 5. For p, the integer 7 and the bit 1 take 4 bytes each.
  s.writes = {
      {0, 0, {1}, {}},         {0, 1, {1, 0, 1, 0, 1, 0, 1, 0}, {}}, {0, 2, i32(5), {}},
      {0, 3, {7, 0, 0, 0, 1, 0, 0, 0}, {}}, {0, 4, pair(0xa5, 0), {}}, {5, 0, {0}, {}},
      {5, 2, i32(-1), {}},
  };
  return s;
}

// add declares name in scope top with one object of it at handle, logged;
// returns the object's index.
size_t add(Plan& s, std::string name, uint32_t type, uint64_t handle, std::vector<wdbgen::Range> ranges = {}) {
  // The declaration index written into the object is the one just pushed.
  s.decls.push_back({.name = std::move(name), .type = int32_t(type), .ranges = std::move(ranges)});
  s.objects.push_back({.handle = handle, .scope = 1, .decl = int64_t(s.decls.size() - 1)});
  // Widening the last logged range to the new object works only because that range already ends at
  // the previous last object, as base()'s {0, 4} does.
  s.logged.back().second = s.objects.size() - 1;
  // On base() the new object is always number 5, which the messages of the cases name.
  return s.objects.size() - 1;
}

// add appends a type and returns its index.
uint32_t add(Plan& s, wdbgen::Type t) {
  s.types.push_back(std::move(t));
  // On base() the first added type gets index 6 and a second gets 7.
  return uint32_t(s.types.size() - 1);
}

// ---------------------------------------------------------------- places

// The places of the container header, and of the fields of the debug section.
constexpr uint64_t kSlots = 200;
// Offsets of the DBG header fields. The region offset table starts at byte 28, the record counts
// at 100 and the header words at 116, each entry 4 bytes wide.
uint64_t dbgOffset(const Built& b, int k) { return b.dbg + 28 + 4 * uint64_t(k); }
uint64_t dbgCount(const Built& b, int i) { return b.dbg + 100 + 4 * uint64_t(i); }
uint64_t dbgWord(const Built& b, int w) { return b.dbg + 116 + 4 * uint64_t(w); }
// dbgOffsets holds offsets within the DBG section, so adding b.dbg gives an absolute file position
// that put and get accept.
uint64_t region(const Built& b, int k) { return b.dbg + b.dbgOffsets[k]; }
uint64_t regionLen(const Built& b, int from, int to) { return b.dbgOffsets[to] - b.dbgOffsets[from]; }
// Record strides per region: file records take 8 bytes in region 13, scopes and units 36 in
// regions 0 and 1, declarations 44 in region 3, and instances 56 in region 2.
uint64_t fileWord(const Built& b, int i, int w) { return region(b, 13) + 8 * uint64_t(i) + 4 * uint64_t(w); }
uint64_t scopeWord(const Built& b, int i, int w) { return region(b, 0) + 36 * uint64_t(i) + 4 * uint64_t(w); }
uint64_t unitWord(const Built& b, int i, int w) { return region(b, 1) + 36 * uint64_t(i) + 4 * uint64_t(w); }
uint64_t declWord(const Built& b, int i, int w) { return region(b, 3) + 44 * uint64_t(i) + 4 * uint64_t(w); }
uint64_t instance(const Built& b, int i) { return region(b, 2) + 56 * uint64_t(i); }

// The run of arena records starts one directory entry past the debug section.
uint64_t run(const Built& b) { return b.dbg + b.dbgLen + 48; }
// Within an arena record, the continuation pointer sits at +0. Four-byte length slots run from
// +808 up to the page count at +1208, giving 100 slots, which matches the 100-page limit below.
uint64_t pageCount(const Built& b, int k) { return b.arenaRecords[k] + 1208; }
uint64_t lengthSlot(const Built& b, int k, int j) { return b.arenaRecords[k] + 808 + 4 * uint64_t(j); }

// The word at offset 36 of the type section is where its entries end, relative to the section
// start. The type offset table follows it.
uint64_t typeEnd(const Built& b) { return b.get32(b.rtti + 36); }

// ---------------------------------------------------------------- running

// An Open case ends the open: its message comes after the file's path.
struct Open {
  const char* name;
  // A null design builds base() unchanged.
  std::function<void(Plan&)> design;          // changes to base(); none for base() itself
  std::function<std::string(Built&)> damage;  // byte surgery; returns the message
};

// A Late case opens and then fails in the values section: the report stands
// up to the values given, and the message names the object, not the file.
struct Late {
  const char* name;
  // Applied to a Plan with only precision and the root and top scopes, so the design must supply
  // every type, declaration, object and write.
  std::function<void(Plan&)> design;  // fills an empty Plan
  // Compared from "values:" on, so the lines before the values section do not affect these cases.
  std::string values;                 // the report from "values:" on
  std::string err;
};

// Each test gets a fresh temporary directory for the databases it writes, removed with everything
// in it after the test.
class Refusals : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so dir_ is read from the template only after the call
    // succeeds.
    char tmpl[] = "/tmp/refusals_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const Bytes& bytes) {
    // files_ makes each written path unique within a test, so cases never overwrite each other's
    // databases.
    std::string path = dir_ + "/" + std::to_string(files_++) + ".wdb";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  static CmdResult dump(const std::string& path) { return RunCmd({SONDRAK_BIN, "-dump", "-in", path}); }

  void checkOpen(const std::vector<Open>& cases) {
    for (const Open& c : cases) {
      SCOPED_TRACE(c.name);
      Plan s = base();
      if (c.design) c.design(s);
      Built b = wdbgen::Build(s);
      // damage edits the built bytes in place before they are written, and its returned text is
      // the whole expected message.
      const std::string want = c.damage ? c.damage(b) : "";
      const std::string path = write(b.bytes);
      const CmdResult r = dump(path);
      // An open failure prints the program name and the file's path before the message, exits with
      // status 1 and writes nothing to standard output.
      EXPECT_EQ(r.err, "sondrak: " + path + ": " + want + "\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      // An open that holds no pages checks them in its walk over the
      // changes; the first refusal must be the same.
      wdb::File f;
      EXPECT_EQ(wdb::Read(b.bytes, &f, {.PageBudget = 0}).message(), want);
    }
  }

  void checkLate(const std::vector<Late>& cases) {
    for (const Late& c : cases) {
      SCOPED_TRACE(c.name);
      Plan s;
      s.precision = -12;
      s.scopes = {{}, {.name = "top"}};
      c.design(s);
      const CmdResult r = dump(write(wdbgen::Build(s).bytes));
      // If the dump has no values section, a placeholder is compared instead, so the mismatch says
      // so rather than comparing an empty tail.
      const size_t at = r.out.find("values:\n");
      EXPECT_EQ(at == std::string::npos ? "(no values section)\n" : r.out.substr(at), c.values);
      // A late failure names the object and time, not the file path.
      EXPECT_EQ(r.err, "sondrak: " + c.err + "\n");
      EXPECT_EQ(r.status, 1);
    }
  }

  std::string dir_;
  int files_ = 0;
};

// If this fails, every Open case below fails for a reason of its own rather than for its damage.
TEST_F(Refusals, TheBaseDesignOpens) {
  // Every case below damages this design; it must itself be clean.
  const CmdResult r = dump(write(wdbgen::Build(base()).bytes));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("objects (5):\n"), std::string::npos) << r.out;
}

TEST_F(Refusals, FilesThatCannotBeRead) {
  // The file system's own words, after the program's name: these come from
  // the read, before there is a database to name.
  const std::string missing = dir_ + "/missing.wdb";
  CmdResult r = dump(missing);
  // These messages come before any database exists, so they carry the operation and path in front
  // and no "path: " prefix of their own.
  EXPECT_EQ(r.err, "sondrak: open " + missing + ": no such file or directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");

  r = dump(dir_);
  EXPECT_EQ(r.err, "sondrak: read " + dir_ + ": is a directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");

  // An empty file reaches the header check. Its name is rebuilt from files_ - 1, the counter value
  // write() just used.
  r = dump(write({}));
  EXPECT_EQ(r.err, "sondrak: " + dir_ + "/" + std::to_string(files_ - 1) +
                       ".wdb: file is 0 bytes, shorter than the fixed header\n");
}

TEST_F(Refusals, ContainerHeaderAndDirectory) {
  checkOpen({
      {"short file", nullptr,
       [](Built& b) {
         // Cut to 295 bytes, one byte short of the fixed header.
         b.bytes.resize(295);
         return std::string("file is 295 bytes, shorter than the fixed header");
       }},
      {"magic", nullptr,
       [](Built& b) {
         b.put8(0, 'y');
         return std::string("no \"Xilinx WAVE DATABASE 01\" magic at offset 0");
       }},
      {"producer", nullptr,
       [](Built& b) {
         // Offset 40 lies inside the producer name that begins at 0x18.
         b.put8(40, '!');
         return std::string("no \"Xilinx Simulator\" producer name at offset 0x18");
       }},
      {"trailer before the arena table", nullptr,
       [](Built& b) {
         b.put64(72, 264);
         return std::string("header trailer at 0xc0 does not follow the arena table at 0xc8");
       }},
      {"slot count", nullptr,
       [](Built& b) {
         // The trailer's slot count at +12 disagrees with the two slots that base() builds.
         b.put32(b.trailer + 12, 3);
         return std::string("trailer says 3 arena table slots, the table has 2");
       }},
      {"handle space", nullptr,
       [](Built& b) {
         // 4097 handles, at 2048 per arena, need 3 slots where the table has 2.
         b.put64(b.trailer + 24, 2 * 2048 + 1);
         return std::string("arena table has 2 slots, handle space 0x1001 wants 3");
       }},
      {"marker without ranges", nullptr,
       [](Built& b) {
         // Clearing the marker while base() still logs one range.
         b.put64(b.trailer + 56, 0);
         return std::string("marker at 0x0 with 1 logged ranges");
       }},
      {"logged ranges past the file", nullptr,
       [](Built& b) {
         // 2^60 ranges of 16 bytes cannot fit in any file, so the count alone puts them past the
         // end.
         b.put64(b.trailer + 48, uint64_t(1) << 60);
         return "1152921504606846976 logged ranges at " + hex(b.logged) + " run past the file";
       }},
      {"reversed logged range", nullptr,
       [](Built& b) {
         // Range 0's start becomes 5 while its end stays 4.
         b.put64(b.logged, 5);
         return std::string("logged range 0 is [5, 4]");
       }},
      {"overlapping logged ranges", [](Plan& s) { s.logged = {{0, 1}, {2, 4}}; },
       [](Built& b) {
         // The design splits the ranges into {0,1} and {2,4}. Moving range 1's start to 1 makes it
         // start where range 0 ended, which counts as an overlap.
         b.put64(b.logged + 16, 1);
         return std::string("logged range 1 starts at 1, after the previous ended at 1");
       }},
      {"directory pointer", nullptr,
       [](Built& b) {
         // Only 47 bytes remain at p, one short of a 48-byte directory entry.
         const uint64_t p = b.bytes.size() - 47;
         b.put64(88, p);
         return "directory pointer 2 at " + hex(p) + " points past the file";
       }},
      {"no type section", nullptr,
       [](Built& b) {
         // Changing one letter of the RTTI entry's name makes the directory lookup fail.
         b.put8(b.dirs[1] + 7, 'r');
         return std::string("no \"Xilinx RTTI\" directory entry");
       }},
      {"no debug section", nullptr,
       [](Built& b) {
         b.put8(b.dirs[2], 'x');
         return std::string("no \"Xilinx DBG\" directory entry");
       }},
      {"debug section past the file", nullptr,
       [](Built& b) {
         // One byte more than remains after the section's start.
         const uint64_t n = b.bytes.size() - b.dbg + 1;
         b.put64(b.dirs[2] + 40, n);
         return "section \"Xilinx DBG\" at " + hex(b.dbg) + "+" + dec(n) + " runs past the file";
       }},
  });
}

TEST_F(Refusals, ArenaRecords) {
  checkOpen({
      {"record off the run", nullptr,
       [](Built& b) {
         // Records must sit at the run's start plus a multiple of 0x4c0 (1216). Eight bytes off
         // breaks that.
         b.put64(kSlots, run(b) + 8);
         return "arena record 0 at " + hex(run(b) + 8) + " is not " + hex(run(b)) + " plus a multiple of 0x4c0";
       }},
      {"two slots, one record", nullptr,
       [](Built& b) {
         // Slot 1 now names slot 0's record, and the duplicate is refused.
         b.put64(kSlots + 8, b.arenaRecords[0]);
         return "arena table slots 0 and 1 both name the record at " + hex(b.arenaRecords[0]);
       }},
      {"continuation pointing back", nullptr,
       [](Built& b) {
         // A full record may continue; the empty page slots fit anywhere.
         b.put32(pageCount(b, 0), 100);
         // The record's continuation pointer, at its first 8 bytes, now points to itself.
         b.put64(b.arenaRecords[0], b.arenaRecords[0]);
         return "arena record 0 continuation 0 at " + hex(b.arenaRecords[0]) + " points back to " +
                hex(b.arenaRecords[0]);
       }},
      {"a place of the run that no slot names", nullptr,
       [](Built& b) {
         // Zeroing slot 0 leaves the first record of the run unnamed by any slot.
         b.put64(kSlots, 0);
         return "no arena table slot names the record at " + hex(run(b));
       }},
      {"record past the file", nullptr,
       [](Built& b) {
         // Rounds the space after the run down to whole 1216-byte records. The first place where a
         // whole record no longer fits is the one given to slot 1.
         const uint64_t past = run(b) + (b.bytes.size() - run(b)) / 1216 * 1216;
         b.put64(kSlots + 8, past);
         return "arena record 1 continuation 0 at " + hex(past) + " runs past the file";
       }},
      {"continuation past the file", nullptr,
       [](Built& b) {
         // 1215 bytes from the end, one short of a full record.
         const uint64_t at = b.bytes.size() - 1215;
         b.put32(pageCount(b, 1), 100);
         b.put64(b.arenaRecords[1], at);
         return "arena record 1 continuation 1 at " + hex(at) + " runs past the file";
       }},
      {"more than 100 pages", nullptr,
       [](Built& b) {
         // 101 pages in one continuation, one over the 100 slots a record holds.
         b.put32(pageCount(b, 0), 101);
         return std::string("arena record 0 continuation 0 names 101 pages, more than 100");
       }},
      {"continues though not full", nullptr,
       [](Built& b) {
         // The record lists 1 page, fewer than 100, yet its continuation pointer is non-zero.
         b.put64(b.arenaRecords[0], b.arenaRecords[1]);
         return "arena record 0 continuation 0 names 1 pages and still continues at " + hex(b.arenaRecords[1]);
       }},
      {"page past the file", nullptr,
       [](Built& b) {
         // The page's length is set one byte past the end of the file.
         const uint64_t at = b.pages[0][0], n = b.bytes.size() - at + 1;
         b.put32(lengthSlot(b, 0, 0), uint32_t(n));
         return "arena 0 page 0 at " + hex(at) + "+" + dec(n) + " runs past the file";
       }},
      {"offset slot past the count", nullptr,
       [](Built& b) {
         // Byte 807 is the last byte before the length slots. With one page listed, it lies in an
         // unused offset slot, which must stay zero.
         b.put8(b.arenaRecords[0] + 807, 1);
         return std::string("arena record 0 continuation 0 has a non-zero offset slot past page 1");
       }},
      {"length slot past the count", nullptr,
       [](Built& b) {
         // Byte 1207 is the last byte of the length slots, past the one page in use.
         b.put8(b.arenaRecords[1] + 1207, 1);
         return std::string("arena record 1 continuation 0 has a non-zero length slot past page 1");
       }},
  });
}

// A page of one empty record, whose inflated bytes a case then damages.
wdbgen::Page rawPage(std::function<void(Bytes&)> damage) {
  wdbgen::Page p;
  // One record of no bytes for handle 0x7f0 at time 1, enough to give the page a parseable layout
  // for the damage to break.
  p.records = {{1, 0x7f0, {}}};
  Bytes inflated = wdbgen::InflatedPage(p);
  damage(inflated);
  // The builder compresses these damaged inflated bytes in place of the ones it would derive from
  // the records.
  p.inflatedOverride = std::move(inflated);
  return p;
}

// design puts p first among the pages of arena 0.
std::function<void(Plan&)> firstPage(wdbgen::Page p) {
  // Only arena 0 is given this page, so its pages[0][0] is the one the message names.
  return [p](Plan& s) {
    s.arenas.resize(1);
    s.arenas[0].pages = {p};
  };
}

TEST_F(Refusals, Pages) {
  checkOpen({
      {"zlib header", nullptr,
       [](Built& b) {
         const uint64_t at = b.pages[0][0];
         // zlib requires the two header bytes, read as a big-endian number, to be a multiple of
         // 31. 78 9c passes, and flipping the low bit to 9d fails.
         b.put8(at + 1, b.bytes[at + 1] ^ 1);
         return "page at " + hex(at) + ": zlib: invalid header 78 9d";
       }},
      {"preset dictionary", nullptr,
       [](Built& b) {
         const uint64_t at = b.pages[1][0];
         // 0x20 sets the FDICT flag, and 0x7820 = 30752 = 31 * 992 still passes the header check.
         // So the refusal is for the dictionary, not the checksum.
         b.put8(at + 1, 0x20);
         return "page at " + hex(at) + ": zlib: preset dictionary not supported";
       }},
      {"no room for the zlib header", nullptr,
       [](Built& b) {
         // A length of 1 leaves only one of the two zlib header bytes.
         b.put32(lengthSlot(b, 0, 0), 1);
         return "page at " + hex(b.pages[0][0]) + ": zlib: header needs 2 bytes, have 1";
       }},
      {"reserved block type", nullptr,
       [](Built& b) {
         const uint64_t at = b.pages[0][0];
         // In the first deflate block header, 0x07 sets BFINAL and BTYPE 11, the block type that
         // deflate reserves.
         b.put8(at + 2, 0x07);
         return "page at " + hex(at) + ": inflate: zlib: invalid block type";
       }},
      {"wrong check value", nullptr,
       [](Built& b) {
         // The stream's last byte belongs to its Adler-32 trailer, so flipping its top bit leaves
         // the data intact but the check wrong.
         const uint64_t at = b.pages[0][0], last = at + b.get32(lengthSlot(b, 0, 0)) - 1;
         b.put8(last, b.bytes[last] ^ 0x80);
         return "page at " + hex(at) + ": inflate: zlib: incorrect data check";
       }},
      {"stream cut short", nullptr,
       [](Built& b) {
         // Two bytes short, the stream ends inside its trailer.
         b.put32(lengthSlot(b, 1, 0), b.get32(lengthSlot(b, 1, 0)) - 2);
         return "page at " + hex(b.pages[1][0]) + ": inflate: unexpected EOF";
       }},
      {"inflated size", firstPage([] {
         wdbgen::Page p;
         // One byte short of the 10240 bytes a page must inflate to.
         p.inflatedOverride = Bytes(10239);
         return p;
       }()),
       [](Built& b) { return "page at " + hex(b.pages[0][0]) + " inflates to 10239 bytes, want 10240"; }},
      {"record past the page", firstPage(rawPage([](Bytes& z) { z[32 + 1] = 0x28; })),  // length 10240
       [](Built& b) { return "page at " + hex(b.pages[0][0]) + ": record 0: need 10240 bytes at 0x24, have 10204"; }},
      {"padding", firstPage(rawPage([](Bytes& z) { z.back() = 1; })),
       [](Built& b) { return "page at " + hex(b.pages[0][0]) + " has non-zero padding after 1 records"; }},
  });
}

// A type appended to base() as type 6, for the damaged records.
std::function<void(Plan&)> withType(wdbgen::Type t) {
  // Type 6 is added with no object using it, so the refusal comes from reading the type table
  // alone.
  return [t](Plan& s) { add(s, t); };
}

// The body replaces the generated fields, so the record holds exactly these bytes after its kind.
wdbgen::Type raw(uint8_t kind, Bytes body) {
  wdbgen::Type t;
  t.kind = kind;
  t.raw = std::move(body);
  return t;
}

template <typename F>
wdbgen::Type with(wdbgen::Type t, F f) {
  f(t);
  return t;
}

// Changes no bytes: the refusal comes from the design alone.
std::function<std::string(Built&)> says(std::string msg) {
  return [msg](Built&) { return msg; };
}

TEST_F(Refusals, TypeRecords) {
  using wdbgen::Type;
  // Kinds in these messages: 4 is values, 5 integer, 8 access, 24 string. This values type gives
  // word 3 the value 5 where 8 is required.
  Type values;
  values.kind = 4;
  values.name = "vals";
  values.valuesWord3 = 5;
  // Kind 9 has no reading, so only its name appears in the message.
  Type unknown;
  unknown.kind = 9;
  unknown.name = "k";
  checkOpen({
      {"record cut short", withType(raw(5, {'n', 0, 2, 0})),
       says("type 6: type \"n\" (integer): need 4 bytes at 0x2, have 2")},
      {"unterminated name", withType(raw(5, {'a', 'b', 'c'})),
       says("type 6: type \"\" (integer): unterminated string at 0x0")},
      {"integer trailer", withType(with(wdbgen::Integer("int2", 0, 1), [](Type& t) { t.integerTrailer = 2; })),
       says("type 6: type \"int2\" (integer): integer trailer: got 0x2, want 0x1")},
      {"values word 3", withType(values), says("type 6: type \"vals\" (values): values word 3: got 0x5, want 0x8")},
      {"array word 1", withType(with(wdbgen::Array("arr", kBit, {}), [](Type& t) { t.layoutHigh = 0xa1; })),
       says("type 6: type \"arr\" (array): array word 1 high half: got 0xa1, want 0xa0")},
      {"record word 1", withType(with(wdbgen::Record("rec", {}), [](Type& t) { t.layoutHigh = 12; })),
       says("type 6: type \"rec\" (record): record word 1 high half: got 0xc, want 0xb")},
      {"origin", withType(wdbgen::Enum("e", {}, 3)), says("type 6: type \"e\" (enum): origin word 0x3")},
      {"layout", withType(wdbgen::Array("arr", kBit, {}, 2, 4)),
       says("type 6: type \"arr\" (array): layout word 0x4")},
      {"enum trailer", withType(with(wdbgen::Enum("e", {"A"}), [](Type& t) { t.trailer = 2; })),
       says("type 6: type \"e\" (enum): enum trailer: got 0x2, want 0, 1 or 4")},
      {"real trailer", withType(with(wdbgen::Real("r"), [](Type& t) { t.trailer = 3; })),
       says("type 6: type \"r\" (real): real trailer: got 0x3, want 0, 1 or 4")},
      {"record closing word", withType(with(wdbgen::Record("rec", {}), [](Type& t) { t.recordClose = 0; })),
       says("type 6: type \"rec\" (record): record trailer: got 0, want -99")},
      {"unknown kind", withType(unknown), says("type 6: type \"k\" has unknown kind 0x9")},
      {"trailing bytes", withType(raw(24, {'s', 0, 13, 0, 0, 0, 0xee})),
       says("type 6: type \"s\" (string): 1 trailing bytes")},
  });
}

TEST_F(Refusals, TypeTable) {
  checkOpen({
      {"magic", nullptr,
       [](Built& b) {
         // Offset 25 falls within the type file magic.
         b.put8(b.rtti + 25, '!');
         return "no \"Xilinx ISim TYPE FILE 001\" magic at " + hex(b.rtti);
       }},
      {"shorter than its header", nullptr,
       [](Built& b) {
         // 39 bytes cannot hold the table header.
         b.put64(b.dirs[1] + 40, 39);
         return std::string("type table is 39 bytes, shorter than its header");
       }},
      {"entries past the section", nullptr,
       [](Built& b) {
         // The entries' end word is placed one byte past the section.
         b.put32(b.rtti + 36, uint32_t(b.rttiLen + 1));
         return "type table entries end at " + hex(b.rttiLen + 1) + ", past the section";
       }},
      {"one type more than the entries", nullptr,
       [](Built& b) {
         // The count at +32 claims 7 types, but only six entries exist before typeEnd.
         b.put32(b.rtti + 32, 7);
         return "type 6 starts at " + hex(typeEnd(b)) + ", past the entries";
       }},
      {"entry length", nullptr,
       [](Built& b) {
         // The first word of an entry is its length. Type 2's becomes 7, and the message gives its
         // offset within the section.
         b.put32(b.typeEntries[2], 7);
         return "type 2 has length 7 at " + hex(b.typeEntries[2] - b.rtti);
       }},
      {"offset table past the section", nullptr,
       [](Built& b) {
         // Shortened by one byte, the section no longer holds the last byte of the offset table.
         b.put64(b.dirs[1] + 40, b.rttiLen - 1);
         return std::string("type offset table runs past the section");
       }},
      {"offset table entry", nullptr,
       [](Built& b) {
         const uint64_t at = b.typeEntries[2] - b.rtti;
         // The offset table starts at typeEnd with 8 bytes per type, so type 2's slot is at +16.
         // Its value is set one past the entry's real offset.
         b.put64(b.rtti + typeEnd(b) + 16, at + 1);
         return "type 2 (integer) is at " + hex(at) + " but the offset table says " + hex(at + 1);
       }},
  });
}

TEST_F(Refusals, DebugHeaderAndRegions) {
  checkOpen({
      {"magic", nullptr,
       [](Built& b) {
         // Offset 19 falls within the DBG magic.
         b.put8(b.dbg + 19, '7');
         return "no \"Xilinx ISim DBG 006\" magic at " + hex(b.dbg);
       }},
      {"precision", nullptr,
       [](Built& b) {
         // Precisions from 10^-15 to 10^0 s are accepted, and -16 is one past the finest.
         b.put32(b.dbg + 24, uint32_t(-16));
         return std::string("DBG time precision is 10^-16 s, want -15 to 0");
       }},
      {"header cut short", nullptr,
       [](Built& b) {
         // At 100 bytes the section ends just where the counts begin, so the first 4-byte count at
         // 0x64 has nothing left to read.
         b.put64(b.dirs[2] + 40, 100);
         return std::string("DBG header: need 4 bytes at 0x64, have 0");
       }},
      {"instance records", nullptr,
       [](Built& b) {
         // Six 56-byte instance records are claimed for the five objects, and they no longer fit
         // between region 2 and the directory entry.
         b.put32(dbgCount(b, 2), 6);
         return "DBG section ends at " + hex(region(b, 2)) + " and the directory entry at " + hex(b.dbg + b.dbgLen) +
                ", which does not fit 6 instance records";
       }},
      {"reversed region", nullptr,
       [](Built& b) {
         // Region 5 is made to start one byte before region 4.
         b.put32(dbgOffset(b, 5), b.dbgOffsets[4] - 1);
         return "DBG region 4..5 spans " + hex(region(b, 4)) + ".." + hex(region(b, 4) - 1);
       }},
      {"name pool", nullptr,
       [](Built& b) {
         // The scope and unit names, the last zero trimmed, and one for it.
         uint64_t n = regionLen(b, 9, 10);
         while (n > 0 && b.bytes[region(b, 9) + n - 1] == 0) --n;
         // The message gives the pool length as the trimmed names plus one terminating zero.
         b.put32(dbgWord(b, 5), 1);
         return "DBG header word 5 is 1 for a " + dec(n + 1) + " byte name pool in region 9";
       }},
      {"range count", nullptr,
       [](Built& b) {
         // 99 ranges need more bytes than region 4 holds.
         b.put32(dbgWord(b, 0), 99);
         return "DBG header word 0 is 99, which does not fit the " + dec(regionLen(b, 4, 5)) + " bytes of region 4";
       }},
  });
}

TEST_F(Refusals, HierarchyRecords) {
  checkOpen({
      {"file name", nullptr,
       [](Built& b) {
         // Word 1 of file record 0 is its name's offset in the pool spanning regions 11 to 12.
         b.put32(fileWord(b, 0, 1), 1000);
         return "file 0: string offset 1000 outside a " + dec(regionLen(b, 11, 12)) + " byte pool";
       }},
      {"scope table", nullptr,
       [](Built& b) {
         // Nine scopes of 36 bytes need more 4-byte words than regions 0 to 1 hold.
         b.put32(dbgCount(b, 0), 9);
         return "DBG holds " + dec(regionLen(b, 0, 1) / 4) + " words for 9 scopes";
       }},
      {"scope name", nullptr,
       [](Built& b) {
         // -1 read as a signed offset lies outside the scope and unit name pool in regions 5 to
         // 10.
         b.put32(scopeWord(b, 2, 0), uint32_t(-1));
         return "scope 2: string offset -1 outside a " + dec(regionLen(b, 5, 10)) + " byte pool";
       }},
      {"unit table", nullptr,
       [](Built& b) {
         // The unit count is checked against the words of regions 1 to 3.
         b.put32(dbgCount(b, 1), 4);
         return "DBG holds " + dec(regionLen(b, 1, 3) / 4) + " words for 4 units";
       }},
      {"unit architecture", nullptr,
       [](Built& b) {
         // Word 1 of unit 0 is its architecture name's offset, in the same pool as the scope
         // names.
         b.put32(unitWord(b, 0, 1), 1000);
         return "unit 0: string offset 1000 outside a " + dec(regionLen(b, 5, 10)) + " byte pool";
       }},
      {"declaration table", nullptr,
       [](Built& b) {
         // Nine 44-byte declarations cannot fit region 3.
         b.put32(dbgCount(b, 3), 9);
         return "DBG holds " + dec(regionLen(b, 3, 4) / 4) + " words for 9 declarations";
       }},
      {"declaration name", nullptr,
       [](Built& b) {
         // Declaration names come from their own pool, region 10 to 11.
         b.put32(declWord(b, 2, 0), uint32_t(-1));
         return "declaration 2: string offset -1 outside a " + dec(regionLen(b, 10, 11)) + " byte pool";
       }},
      {"declaration type", nullptr,
       [](Built& b) {
         // Word 5 is the type index, and base() has 6 types.
         b.put32(declWord(b, 2, 5), 99);
         return std::string("declaration \"count\" has type index 99 of 6");
       }},
      {"declaration value class", nullptr,
       [](Built& b) {
         // Word 1 is the value class index, and base() has one class.
         b.put32(declWord(b, 2, 1), 1);
         return std::string("declaration \"count\" has value class index 1 of 1");
       }},
      {"declaration ranges", nullptr,
       [](Built& b) {
         // Word 6 makes bus claim 5 ranges starting at 0, while the table holds 2, one for bus and
         // one for v.
         b.put32(declWord(b, 1, 6), 5);
         return std::string("declaration \"bus\" has ranges 0+5 of 2");
       }},
      {"object scope", nullptr,
       [](Built& b) {
         // The 32-bit scope field at +16 prints unsigned, as 4294967295, against 3 scopes.
         b.put32(instance(b, 0) + 16, 0xffffffff);
         return std::string("object 0 has scope 4294967295 of 3");
       }},
      {"object declaration", nullptr,
       [](Built& b) {
         // The 64-bit declaration field at +32 reads as signed, so 2^63 prints as the minimum
         // int64.
         b.put64(instance(b, 1) + 32, uint64_t(1) << 63);
         return std::string("object 1 has declaration -9223372036854775808 of 5");
       }},
  });
}

// A page of raw records for arena 0, ahead of the pages of the writes.
std::function<void(Plan&)> rawRecords(std::vector<wdbgen::RawRecord> rs) {
  // Each raw record is {time, handle, bytes} and is placed as written, without the checks the
  // writes get.
  return [rs](Plan& s) {
    wdbgen::Page p;
    p.records = rs;
    s.arenas.resize(1);
    s.arenas[0].pages = {p};
  };
}

TEST_F(Refusals, ValueChanges) {
  checkOpen({
      {"past the last arena",
       [](Plan& s) {
         // Handle 4094 plus 4 bytes reaches 4098, past the 4096 handles of two arenas.
         add(s, "far", kInteger, 2 * 2048 - 2);
         s.handleSpace = 2 * 2048;
       },
       says("object 5 (top.far): object handle 0xffe with 4 bytes reaches arena 2 of 2")},
      {"an arena never written",
       [](Plan& s) {
         // Handle 4100 lies in arena 2, which covers 4096 to 6143, and no write lands there.
         add(s, "far", kInteger, 2 * 2048 + 4);
         s.handleSpace = 3 * 2048;
       },
       says("object 5 (top.far): object handle 0x1004 with 4 bytes spans arena 2, which was never written")},
      {"no records", [](Plan& s) { add(s, "quiet", kInteger, 1024); },
       says("object 5 (top.quiet): object handle 0x400 is logged but has no records")},
      {"a lone record of 300 bytes",
       [](Plan& s) {
         // Bit_vector 0 to 299 is 300 bytes at handle 256, written as a single 300-byte record.
         add(s, "big", kBitVector, 256, {{0, 299, 1}});
         rawRecords({{5, 256, Bytes(300)}})(s);
       },
       says("object 5 (top.big): object handle 0x100: a record of 300 bytes at 0x100, time 5, is not a run of chunks")},
      {"a Verilog record off its word pairs",
       [](Plan& s) {
         // Handle 2176 is 0x880. A 64-bit logic vector takes two 8-byte word pairs, 16 bytes.
         const size_t w = add(s, "w", kVec, 2176, {{63, 0, -1}});
         s.writes.push_back({1, w, Bytes(16), {}});
         // An 8-byte write at 2180 starts 4 bytes into a word pair.
         s.writes.push_back({2, w, Bytes(8), 2180});
       },
       says("object 5 (top.w): object handle 0x880: record at 0x884 of 8 bytes is neither a chunk nor whole word "
            "pairs")},
      {"a first write that does not cover the object",
       [](Plan& s) {
         // The object needs 16 bytes, but its first write at time 1 carries only 8.
         const size_t h = add(s, "half", kBitVector, 256, {{0, 15, 1}});
         s.writes.push_back({1, h, Bytes(8), {}});
         s.writes.push_back({2, h, Bytes(16), {}});
       },
       says("object 5 (top.half): object handle 0x100 with 16 bytes has a first write of 8 bytes at 0x100, which "
            "does not cover it")},
      {"a logged range past the objects", [](Plan& s) { s.logged = {{0, 4}, {5, 5}}; },
       says("logged range [5, 5] names an object past the 5 objects")},
      {"a handle at the end of the handle space",
       [](Plan& s) {
         // 0xfffffffffffffff8 plus 16 bytes would go past 2^64.
         add(s, "edge", kBitVector, UINT64_MAX - 7, {{0, 15, 1}});
         s.handleSpace = 2 * 2048;
       },
       says("object 5 (top.edge): object handle 0xfffffffffffffff8 with 16 bytes at offset 0 passes the end of the "
            "handle space")},
  });
}

TEST_F(Refusals, Sizes) {
  checkOpen({
      {"an array without bounds", [](Plan& s) { add(s, "nb", kBitVector, 256); },
       says("object 5 (top.nb): nb: bit_vector needs 1 ranges, 0 left")},
      {"an element type outside the table",
       [](Plan& s) { add(s, "x", add(s, wdbgen::Array("bad", 99, {})), 256, {{1, 0, -1}}); },
       says("object 5 (top.x): x: type index 99 of 7")},
      {"a record field of a kind without a layout",
       [](Plan& s) {
         // An alias has no layout of its own, even though it aliases integer.
         const uint32_t alias = add(s, wdbgen::Alias("aint", kInteger));
         add(s, "x", add(s, wdbgen::Record("r", {{"f", alias, {}, 0}})), 256);
       },
       says("object 5 (top.x): x: r.f: type \"aint\" has kind alias")},
      {"a Verilog integer",
       [](Plan& s) {
         wdbgen::Type t = wdbgen::Integer("int", 0, 1);
         // Origin 5 on an integer gives a kind that the Verilog layouts do not accept.
         t.origin = 5;
         add(s, "x", add(s, t), 256);
       },
       says("object 5 (top.x): x: type \"int\" has kind integer")},
  });
}

// In the cases below the object is number 0, top.x, at handle 0; each
// design adds its types and writes.
void object(Plan& s, uint32_t type, std::vector<wdbgen::Range> ranges = {}) {
  // Declaration 0 and object 0 are right only because checkLate's plan starts with none.
  s.decls.push_back({.name = "x", .type = int32_t(type), .ranges = std::move(ranges)});
  s.objects.push_back({.handle = 0, .scope = 1, .decl = 0});
  // Only this object is logged, so the report's values are its alone.
  s.logged = {{0, 0}};
}

void writes(Plan& s, std::vector<std::pair<uint64_t, Bytes>> ws) {
  // Every write goes to object 0 with no offset, covering the whole object.
  for (auto& [t, b] : ws) s.writes.push_back({t, 0, std::move(b), {}});
}

TEST_F(Refusals, ValuesThatCannotBeDecoded) {
  checkLate({
      {"an enumeration position",
       [](Plan& s) {
         s.types = {wdbgen::Enum("bit", {"'0'", "'1'"})};
         object(s, 0);
         // The 1 at time 0 decodes fine. Then 7 at 7 ps is past the two literals.
         writes(s, {{0, {1}}, {7, {7}}});
       },
       "values:\n  t=0          top.x = 1\n", "top.x at 7 ps: x: bit: literal index 7 of 2"},
      {"a record field",
       [](Plan& s) {
         s.types = base().types;
         object(s, kPair);
         // The integer 7 then the bit 1, 4 bytes each, decode at 0. The bit 9 at 3 ps does not.
         writes(s, {{0, {7, 0, 0, 0, 1, 0, 0, 0}}, {3, {7, 0, 0, 0, 9, 0, 0, 0}}});
       },
       "values:\n  t=0          top.x = (a => 7, b => 1)\n", "top.x at 3 ps: x: pair.b: bit: literal index 9 of 2"},
      {"a value of no bytes",
       [](Plan& s) {
         // Its image is still one byte long, and the record uses none of it.
         s.types = {wdbgen::Record("empty", {})};
         // The empty record decodes no bytes of its one-byte image, so the first write already
         // fails and no value line is printed.
         object(s, 0);
         writes(s, {{2, {0}}});
       },
       "values:\n", "top.x at 2 ps: x: decoded 0 of 1 bytes"},
      {"an access value",
       [](Plan& s) {
         wdbgen::Type acc;
         acc.kind = 8;
         acc.name = "acc";
         // Kind 8 is access, and an 8-byte value is written for it.
         acc.words = {0, 8};
         s.types = {acc};
         object(s, 0);
         writes(s, {{0, Bytes(8)}});
       },
       "values:\n", "top.x at 0 ps: x: type \"acc\" has kind access"},
      {"a Verilog bit of two literals",
       [](Plan& s) {
         s.types = {wdbgen::Enum("bit2", {"'0'", "'1'"}, 5), wdbgen::Array("vec2", 0, {}, 5)};
         // vec2 is 3 downto 0 over the two-literal bit2.
         object(s, 1, {{3, 0, -1}});
         // pair(0xa, 0) prints 1010. pair(0, 1) sets bit 0 in the second plane, whose Z would be
         // literal index 2 of 2.
         writes(s, {{0, pair(0xa, 0)}, {2, pair(0, 1)}});  // bit 0 is Z
       },
       "values:\n  t=0          top.x = 1010\n", "top.x at 2 ps: x: bit2: literal index 2 of 2"},
      {"the base of named values",
       [](Plan& s) {
         wdbgen::Type vals;
         vals.kind = 4;
         vals.name = "vals";
         vals.origin = 5;
         vals.elem = 1;
         vals.values = {{"A", 1}, {"B", 2}};
         // vals maps 1 to A and 2 to B over a two-bit vec2, 1 downto 0. pair(1, 0) shows A, and a
         // set b bit then fails in the bit2 underneath.
         vals.ranges = {{1, 0, -1}};
         s.types = {wdbgen::Enum("bit2", {"'0'", "'1'"}, 5), wdbgen::Array("vec2", 0, {}, 5), vals};
         object(s, 2);
         writes(s, {{0, pair(1, 0)}, {4, pair(0, 1)}});
       },
       "values:\n  t=0          top.x = A\n", "top.x at 4 ps: x: vals: bit2: literal index 2 of 2"},
      {"an unpacked struct in a packed value",
       [](Plan& s) {
         // The trailing 5, 1 make rec a Verilog record that is unpacked, given as the whole 8-byte
         // value.
         s.types = {wdbgen::Enum("bit2", {"'0'", "'1'"}, 5), wdbgen::Record("rec", {{"f", 0, {}, 0}}, 5, 1)};
         object(s, 1);
         writes(s, {{0, Bytes(8)}});
       },
       "values:\n", "top.x at 0 ps: x: rec: an unpacked struct inside a packed value has not been observed"},
      {"a real in a packed array",
       [](Plan& s) {
         s.types = {wdbgen::Real("real", 5), wdbgen::Array("reals", 0, {}, 5)};
         // Two 8-byte real slots, 1 downto 0, for 16 bytes.
         object(s, 1, {{1, 0, -1}});
         writes(s, {{0, Bytes(16)}});
       },
       "values:\n", "top.x at 0 ps: x: type \"real\" has kind real"},
      {"slots of no reals",
       [](Plan& s) {
         // A null range: no slots, yet the image has its one byte.
         s.types = {wdbgen::Real("real", 5), wdbgen::Array("reals", 0, {{0, 1, -1}}, 5, 2)};
         // The range 0 downto 1 is null: no slots, yet one byte arrives.
         object(s, 1);
         writes(s, {{0, {0}}});
       },
       "values:\n", "top.x at 0 ps: x: reals: 1 bytes for 0 slots of 8"},
  });
}

}  // namespace
