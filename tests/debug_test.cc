// The debug section's header, its region sizes, the value classes, name
// pools and the time unit.
#include <gtest/gtest.h>

#include <string>

#include "strconv/strconv.h"
#include "wdb/records/records.h"
#include "wdbgen/wdbgen.h"

namespace wdb {
namespace {

using wdbgen::Built;

// Field places in the debug section's header, relative to the section.
constexpr uint64_t kPrecision = 24;
// Region offset k sits at 28 + 4k, so the offsets of regions 0 to 17 fill bytes 28 to 100 of the
// section, which is where countAt starts.
uint64_t offsetAt(int k) { return 28 + 4 * k; }
// The four counts run from 100 to 116. Index 2 counts the instance records, which the dump report
// calls objects.
uint64_t countAt(int i) { return 100 + 4 * i; }
// Seventeen header words run from 116 to 184, so word 16 is the last four bytes of the header at
// 0xb4.
uint64_t wordAt(int w) { return 116 + 4 * w; }

// A hierarchy with something in every region the header words size: ranges
// (region 4), the three name pools (9, 10, 11), files (13) and classes (17).
Built sample() {
  wdbgen::Plan s;
  s.types = {wdbgen::Enum("bit", {"'0'", "'1'"}), wdbgen::Array("bit_vector", 0, {{7, 0, -1}})};
  s.precision = -9;
  s.dbgTimestamp = 0x1234;
  s.files = {{"/src/top.vhd", "top.vhd"}};
  s.scopes = {{}, {"top", 0, 0, 0, 0, 0, 1, 0}};
  s.units = {{"top", "rtl", 9, 2, 0, 0, 1, 0, 1}};
  s.decls = {{"clk", 0, 0, 3, -1, 0, {}, 14, 5}, {"bus", 1, 0, 4, -1, 1, {{7, 0, -1}}, 14, 5}};
  s.objects = {{0, 1, 0, 0, 0, 0}, {8, 1, 0, 0, 1, 0}};
  // Two classes of three words each give region 17 its 24 bytes, and header word 13 is checked
  // against them.
  s.classes = {{1, 2, 3}, {4, 5, 6}};
  return wdbgen::Build(s);
}

// Runs the whole Read and keeps only its message, so success compares as the empty string.
std::string open(const Built& b) {
  File f;
  return Read(b.bytes, &f).message();
}

TEST(Debug, ReadsTheHeaderAndClasses) {
  Built b = sample();
  File f;
  ASSERT_EQ(Read(b.bytes, &f).message(), "");
  const Debug& d = f.Raw().Debug;
  EXPECT_EQ(d.Timestamp, 0x1234u);
  EXPECT_EQ(d.Precision, -9);
  EXPECT_EQ(d.Offsets, b.dbgOffsets);
  // Counts are scopes, units, objects and declarations. Scopes counts 2 because the empty root
  // scope counts as one.
  EXPECT_EQ(d.Counts, (std::array<uint32_t, 4>{2, 1, 2, 2}));
  EXPECT_EQ(d.Words[0], 1u);   // one range
  EXPECT_EQ(d.Words[9], 1u);   // one source file
  EXPECT_EQ(d.Words[13], 2u);  // two classes
  // End is where the instance records begin, at Offsets[2]. The records fill the rest of the
  // section, up to the length its directory entry gives.
  EXPECT_EQ(d.End, b.dbg + b.dbgOffsets[2]);
  EXPECT_EQ(d.Classes, (std::vector<std::array<uint32_t, 3>>{{1, 2, 3}, {4, 5, 6}}));
}

// Edits the built bytes in place and returns the exact message the reading must then give.
struct Damage {
  const char* name;
  std::string (*apply)(Built& b);
};

std::string hex(uint64_t v) { return strconv::Hex(v); }
// Overwrites the 64-bit length at byte 40 of directory entry 2, which the cases use to cut the
// debug section short.
void setLength(Built& b, uint64_t n) { b.put64(b.dirs[2] + 40, n); }

TEST(Debug, Refusals) {
  const Damage cases[] = {
      {"magic not ended by zero",
       [](Built& b) {
         // Byte 19 is the zero after the 19 characters of the magic, so a nonzero byte there
         // leaves the magic unended.
         b.put8(b.dbg + 19, '7');
         return "no \"Xilinx ISim DBG 006\" magic at " + hex(b.dbg);
       }},
      {"precision below -15",
       [](Built& b) {
         // The two's-complement pattern of -16 reads back as a signed -16.
         b.put32(b.dbg + kPrecision, uint32_t(-16));
         return std::string("DBG time precision is 10^-16 s, want -15 to 0");
       }},
      {"precision above 0",
       [](Built& b) {
         b.put32(b.dbg + kPrecision, 1);
         return std::string("DBG time precision is 10^1 s, want -15 to 0");
       }},
      {"precision judged before a header cut short",
       [](Built& b) {
         b.put32(b.dbg + kPrecision, 1);
         // A length of 28 leaves the precision at 24..28 readable but cuts the rest of the header.
         // The precision error still wins, so precision is judged before the full header is
         // demanded.
         setLength(b, 28);
         return std::string("DBG time precision is 10^1 s, want -15 to 0");
       }},
      {"nothing but the magic",
       [](Built& b) {
         // The section ends at 19, before the field at 20, so the message reports 19 - 20 = -1
         // bytes left.
         setLength(b, 19);
         return std::string("DBG header: need 4 bytes at 0x14, have -1");
       }},
      {"header ends in the counts",
       [](Built& b) {
         // The offsets table ends exactly at 100, so it reads whole. The first count, at 0x64,
         // then has no bytes left.
         setLength(b, 100);
         return std::string("DBG header: need 4 bytes at 0x64, have 0");
       }},
      {"header one byte short",
       [](Built& b) {
         // Word 16 needs 180..184, and a length of 183 leaves three of those four bytes.
         setLength(b, 183);
         return std::string("DBG header: need 4 bytes at 0xb4, have 3");
       }},
      {"one instance record more than the section holds",
       [](Built& b) {
         // Three records where the space from Offsets[2] to the directory length holds only two.
         // The message names both ends.
         b.put32(b.dbg + countAt(2), 3);
         return "DBG section ends at " + hex(b.dbg + b.dbgOffsets[2]) + " and the directory entry at " +
                hex(b.dbg + b.dbgLen) + ", which does not fit 3 instance records";
       }},
      {"instance records begin past the section",
       [](Built& b) {
         // Moving the start of the records past the section's length leaves no room even for the
         // two records the count claims.
         uint32_t past = uint32_t(b.dbgLen + 56);
         b.put32(b.dbg + offsetAt(2), past);
         return "DBG section ends at " + hex(b.dbg + past) + " and the directory entry at " +
                hex(b.dbg + b.dbgLen) + ", which does not fit 2 instance records";
       }},
      {"reversed region",
       [](Built& b) {
         // Setting Offsets[5] one below Offsets[4] reverses region 4. The message gives both ends
         // as addresses in the file.
         b.put32(b.dbg + offsetAt(5), b.dbgOffsets[4] - 1);
         return "DBG region 4..5 spans " + hex(b.dbg + b.dbgOffsets[4]) + ".." + hex(b.dbg + b.dbgOffsets[4] - 1);
       }},
      {"region past the file",
       [](Built& b) {
         // The expected end is dbg plus 0xffffffff computed in 64 bits, with no 32-bit wraparound.
         b.put32(b.dbg + offsetAt(16), 0xffffffff);
         return "DBG region 15..16 spans " + hex(b.dbg + b.dbgOffsets[15]) + ".." + hex(b.dbg + 0xffffffffull);
       }},
      {"range count",
       [](Built& b) {
         // Word 0 is paired with region 4, whose 24 bytes fit the one range of the sample but not
         // two.
         b.put32(b.dbg + wordAt(0), 2);
         return std::string("DBG header word 0 is 2, which does not fit the 24 bytes of region 4");
       }},
      {"range count of 2^32 - 1 cannot overflow",
       [](Built& b) {
         // The largest count must still be refused, so a count times a record size may not wrap
         // around to a size that fits.
         b.put32(b.dbg + wordAt(0), 0xffffffff);
         return std::string("DBG header word 0 is 4294967295, which does not fit the 24 bytes of region 4");
       }},
      {"scope and unit name pool",
       [](Built& b) {
         // The root's empty name, "top", "top" and "rtl", each with its zero:
         // 12 bytes once the last zero is trimmed, and one for it.
         b.put32(b.dbg + wordAt(5), 12);
         return std::string("DBG header word 5 is 12 for a 13 byte name pool in region 9");
       }},
      {"declaration name pool",
       [](Built& b) {
         // The declaration pool "clk" and "bus" with their zeros is 8 bytes, and by the rule above
         // it needs word 8.
         b.put32(b.dbg + wordAt(6), 0);
         return std::string("DBG header word 6 is 0 for a 8 byte name pool in region 10");
       }},
      {"file count",
       [](Built& b) {
         // Word 9 is paired with region 13, whose 8 bytes hold the sample's one file.
         b.put32(b.dbg + wordAt(9), 0);
         return std::string("DBG header word 9 is 0, which does not fit the 8 bytes of region 13");
       }},
      {"region 14 is empty",
       [](Built& b) {
         b.put32(b.dbg + wordAt(10), 1);
         return std::string("DBG header word 10 is 1, which does not fit the 0 bytes of region 14");
       }},
      {"region 15 rounds 4 up to 8",
       [](Built& b) {
         b.put32(b.dbg + wordAt(11), 1);
         return std::string("DBG header word 11 is 1, which does not fit the 0 bytes of region 15");
       }},
      {"class count",
       [](Built& b) {
         b.put32(b.dbg + wordAt(13), 3);
         // Three classes need 36 bytes, which is more than the 24 of region 17.
         return std::string("DBG header word 13 is 3, which does not fit the 24 bytes of region 17");
       }},
      {"one class fewer: 12 rounds up to 16, not 24",
       [](Built& b) {
         // One class takes 12 bytes, and padding may bring it only to 16, so the 24 bytes of
         // region 17 are too many.
         b.put32(b.dbg + wordAt(13), 1);
         return std::string("DBG header word 13 is 1, which does not fit the 24 bytes of region 17");
       }},
  };
  for (const Damage& k : cases) {
    // Each case starts from a fresh build, so damage from earlier cases never carries over.
    Built b = sample();
    std::string want = k.apply(b);
    EXPECT_EQ(open(b), want) << k.name;
  }
}

TEST(Debug, EdgesThatPass) {
  const Damage cases[] = {
      {"precision -15", [](Built& b) { b.put32(b.dbg + kPrecision, uint32_t(-15)); return std::string(); }},
      {"precision 0", [](Built& b) { b.put32(b.dbg + kPrecision, 0); return std::string(); }},
      // Regions 5 to 8, 12 and 16 hold nothing, whatever their words say.
      {"uncompared words",
       [](Built& b) {
         // In the refusals, word w is checked against region w + 4 (0 against 4, 5 against 9, 13
         // against 17). The words listed here are never checked, and 0xdead is simply a large
         // nonzero value.
         for (int w : {1, 2, 3, 4, 8, 12, 14, 15, 16}) b.put32(b.dbg + wordAt(w), 0xdead);
         return std::string();
       }},
  };
  for (const Damage& k : cases) {
    Built b = sample();
    k.apply(b);
    EXPECT_EQ(open(b), "") << k.name;
  }
}

TEST(Debug, NamePools) {
  // No source files: region 11 is empty and passes with any word.
  wdbgen::Plan s;
  Built empty = wdbgen::Build(s);
  // Word 7 is paired with region 11, the pool the file names go to.
  empty.put32(empty.dbg + wordAt(7), 77);
  EXPECT_EQ(open(empty), "");

  // A pool of zeros alone trims to nothing and needs word 1.
  s.files = {{"", "", false, true}};
  // One file whose path and local name are both empty makes a pool of zeros only.
  Built zeros = wdbgen::Build(s);
  EXPECT_EQ(open(zeros), "");
  zeros.put32(zeros.dbg + wordAt(7), 0);
  EXPECT_EQ(open(zeros), "DBG header word 7 is 0 for a 1 byte name pool in region 11");
}

TEST(Debug, NoInstanceRecordsEndTheSectionAtOffset2) {
  Built b = wdbgen::Build(wdbgen::Plan{});
  File f;
  ASSERT_TRUE(Read(b.bytes, &f).ok());
  EXPECT_EQ(f.Raw().Debug.Counts[2], 0u);
  EXPECT_EQ(f.Raw().Debug.End, b.dbg + b.dbgLen);
  // With no records, Offsets[2] must sit exactly at the section's length. The 8 bytes left over
  // here fit zero records no better than they fit any other count.
  b.put32(b.dbg + offsetAt(2), uint32_t(b.dbgLen - 8));
  EXPECT_EQ(open(b), "DBG section ends at " + hex(b.dbg + b.dbgLen - 8) + " and the directory entry at " +
                         hex(b.dbg + b.dbgLen) + ", which does not fit 0 instance records");
}

TEST(Region, BoundedByTheFileNotTheSection) {
  std::vector<uint8_t> file(300);
  // The view spans the whole 300-byte file, with the section at 100. Offsets are relative to the
  // section, so Offsets[4] = 200 lands on byte 300, the end of the file.
  dbgSection s{file, 100, {}};
  s.Debug.Offsets[3] = 10;
  s.Debug.Offsets[4] = 200;  // the end of the file
  s.Debug.Offsets[5] = 201;
  Bytes r;
  ASSERT_TRUE(s.region(3, 4, &r).ok());
  EXPECT_EQ(r.data(), file.data() + 110);
  EXPECT_EQ(r.size(), 190u);
  // 0x12c is 300, the end of the file, and 0x12d is one byte past it.
  EXPECT_EQ(s.region(4, 5, &r).message(), "DBG region 4..5 spans 0x12c..0x12d");
  EXPECT_EQ(s.region(4, 3, &r).message(), "DBG region 4..3 spans 0x12c..0x6e");
  ASSERT_TRUE(s.region(4, 4, &r).ok());
  EXPECT_TRUE(r.empty());
}

TEST(Region, ClassPaddingIsAtMostFour) {
  // Region 17 runs to Offsets[2]; 4 bytes hold no class and no whole padding.
  std::vector<uint8_t> file(64);
  dbgSection s{file, 0, {}};
  // Every region from 4 to 17 starts at 20 and is empty except region 17, which runs to
  // Offsets[2].
  for (int k = 4; k <= 17; ++k) s.Debug.Offsets[k] = 20;
  s.Debug.Offsets[2] = 24;
  EXPECT_EQ(s.checkCounts().message(), "DBG header word 13 is 0, which does not fit the 4 bytes of region 17");
  s.Debug.Words[13] = 1;
  EXPECT_EQ(s.checkCounts().message(), "DBG header word 13 is 1, which does not fit the 4 bytes of region 17");
  // 36 - 20 = 16 bytes: one 12-byte class plus 4 bytes of padding, which passes.
  s.Debug.Offsets[2] = 36;
  EXPECT_TRUE(s.checkCounts().ok());
}

TEST(PoolString, OffsetsInsideAndOutside) {
  const uint8_t pool[] = {'a', 'b', 0, 'c', 'd'};
  std::string out;
  ASSERT_TRUE(poolString(pool, 0, &out).ok());
  EXPECT_EQ(out, "ab");
  ASSERT_TRUE(poolString(pool, 2, &out).ok());
  EXPECT_EQ(out, "");
  ASSERT_TRUE(poolString(pool, 3, &out).ok());
  EXPECT_EQ(out, "cd");  // the last name may run to the end of the pool
  // An offset equal to the pool size is refused, even though it would name an empty string.
  EXPECT_EQ(poolString(pool, 5, &out).message(), "string offset 5 outside a 5 byte pool");
  EXPECT_EQ(poolString(pool, -1, &out).message(), "string offset -1 outside a 5 byte pool");
  EXPECT_EQ(poolString({}, 0, &out).message(), "string offset 0 outside a 0 byte pool");
}

TEST(TimeUnit, EveryPrecision) {
  const char* want[] = {"s",   "100ms", "10ms", "ms",  "100us", "10us", "us",  "100ns",
                        "10ns", "ns",   "100ps", "10ps", "ps",   "100fs", "10fs", "fs"};
  for (int p = 0; p >= -15; --p) {
    Model m;
    m.Raw.Debug.Precision = p;
    // want is indexed by -p, so p = -9 gives index 9, "ns". The steps between named units carry a
    // 100 or 10 prefix.
    EXPECT_EQ(File(std::move(m)).TimeUnit(), want[-p]) << p;
  }
}

}  // namespace
}  // namespace wdb
