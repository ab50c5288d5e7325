// Arena records: the run of records the arena table names, their chains of
// continuation records, the page slots, and the refusals of each.
#include <gtest/gtest.h>

#include <string>

#include "strconv/strconv.h"
#include "wdb/records/records.h"
#include "wdbgen/wdbgen.h"

namespace wdb {
namespace {

using wdbgen::Built;

// A record is 1216 bytes (0x4c0): an 8-byte continuation offset at its start, 100 offset slots of
// 8 bytes from byte 8, 100 length slots of 4 bytes from byte 808, and the 8-byte page count word
// at byte 1208.
constexpr uint64_t kRecord = 1216;
constexpr uint64_t kCount = 1208;

wdbgen::Page page(uint64_t t) {
  wdbgen::Page p;
  p.t0 = p.t1 = t;
  p.records = {{t, 0, {uint8_t(t)}}};
  return p;
}

// Four arena slots: arena 0 with one page, arena 1 never written, arena 2
// with 150 pages (a full record and a continuation of 50), arena 3 with two.
// The writer puts the first records of arenas 0, 2 and 3 at the first three
// places of the run, and the continuation right after them.
Built sample() {
  wdbgen::Plan s;
  s.arenas.resize(4);
  s.arenas[0].pages = {page(1)};
  for (uint64_t j = 0; j < 150; ++j) s.arenas[2].pages.push_back(page(j));
  s.arenas[3].pages = {page(7), page(8)};
  return wdbgen::Build(s);
}

// Returns the open's message, which is empty when the read succeeds.
std::string open(const Built& b) {
  File f;
  return Read(b.bytes, &f).message();
}

std::string hex(uint64_t v) { return strconv::Hex(v); }
// Arena table slot i is an 8-byte record offset at file byte 200 + 8i.
uint64_t slot(int i) { return 200 + 8 * uint64_t(i); }
// The run of records starts 48 bytes past the end of the region at b.dbg.
uint64_t first(const Built& b) { return b.dbg + b.dbgLen + 48; }
// Arena 2 has 150 pages, so its chain has exactly one continuation; this is its offset.
uint64_t cont(const Built& b) { return b.continuations[2][0]; }
uint64_t offsetSlot(uint64_t rec, int j) { return rec + 8 + 8 * uint64_t(j); }
// Length slots follow all 100 offset slots: 8 + 100 * 8 = 808.
uint64_t lengthSlot(uint64_t rec, int j) { return rec + 808 + 4 * uint64_t(j); }

TEST(Arenas, ChainsAndSlots) {
  Built b = sample();
  File f;
  ASSERT_EQ(Read(b.bytes, &f).message(), "");
  ASSERT_EQ(f.Raw().Arenas.size(), 4u);
  // Written arenas take consecutive places of the run; arena 1 is skipped, so arena 2 is one
  // record past arena 0.
  EXPECT_EQ(f.Raw().Arenas[0].Offset, first(b));
  EXPECT_EQ(f.Raw().Arenas[1].Offset, 0u);
  EXPECT_TRUE(f.Raw().Arenas[1].Pages.empty());
  EXPECT_EQ(f.Raw().Arenas[2].Offset, first(b) + kRecord);
  EXPECT_EQ(f.Raw().Arenas[3].Offset, first(b) + 2 * kRecord);
  // The continuation's pages follow the first record's, in slot order.
  ASSERT_EQ(f.Raw().Arenas[2].Pages.size(), 150u);
  // Pages 0 to 99 come from the first record's slots, and pages 100 to 149 from the continuation's
  // slots 0 to 49.
  for (size_t j = 0; j < 150; ++j) EXPECT_EQ(f.Raw().Arenas[2].Pages[j].Offset, b.pages[2][j]) << j;
  EXPECT_EQ(f.Raw().Arenas[2].Pages[100].CompressedLen, b.get32(lengthSlot(cont(b), 0)));
  // The last page ends where the file does.
  const PageRef& last = f.Raw().Arenas[3].Pages[1];
  EXPECT_EQ(last.Offset + last.CompressedLen, b.bytes.size());

  // Every page is read, one list per arena, in arena order.
  ASSERT_EQ(f.Raw().Pages.size(), 4u);
  EXPECT_EQ(f.Raw().Pages[0].size(), 1u);
  EXPECT_TRUE(f.Raw().Pages[1].empty());
  ASSERT_EQ(f.Raw().Pages[2].size(), 150u);
  // page(j) stamps every page with time j, so page 120 has T0 120.
  EXPECT_EQ(f.Raw().Pages[2][120].T0, 120u);
  EXPECT_EQ(f.Raw().Pages[2][120].Ref.Offset, b.pages[2][120]);
  RecordIter it;
  // Reads page 1 of arena 3, which sample() built as page(8).
  ASSERT_EQ(f.Records(3, 1, &it).message(), "");
  Record r;
  ASSERT_TRUE(it.Next(&r));
  EXPECT_EQ(r.Time, 8u);
}

struct Damage {
  const char* name;
  // Damages b in place and returns the exact message the open must give.
  std::string (*apply)(Built& b);
};

TEST(Arenas, Refusals) {
  const Damage cases[] = {
      {"slot between two places of the run",
       [](Built& b) {
         b.put64(slot(0), first(b) + 8);
         // An offset 8 bytes into the first place is inside the run but not on a record boundary.
         return "arena record 0 at " + hex(first(b) + 8) + " is not " + hex(first(b)) + " plus a multiple of 0x4c0";
       }},
      {"slot before the run",
       [](Built& b) {
         b.put64(slot(3), first(b) - kRecord);
         return "arena record 3 at " + hex(first(b) - kRecord) + " is not " + hex(first(b)) +
                " plus a multiple of 0x4c0";
       }},
      {"two slots name one record",
       [](Built& b) {
         b.put64(slot(3), b.arenaRecords[2]);
         return "arena table slots 2 and 3 both name the record at " + hex(b.arenaRecords[2]);
       }},
      {"record past the end of the file",
       [](Built& b) {
         // Takes the largest whole number of records that fit after first(b); fewer than 1216
         // bytes remain past that place, so a record there cannot fit.
         const uint64_t past = first(b) + (b.bytes.size() - first(b)) / kRecord * kRecord;
         b.put64(slot(0), past);
         return "arena record 0 continuation 0 at " + hex(past) + " runs past the file";
       }},
      {"continuation past the end of the file",
       [](Built& b) {
         // A record here would end one byte past the file. It is the second link of arena 2's
         // chain, so the message names continuation 1.
         const uint64_t at = b.bytes.size() - kRecord + 1;
         b.put64(b.arenaRecords[2], at);
         return "arena record 2 continuation 1 at " + hex(at) + " runs past the file";
       }},
      {"continuation at the record itself",
       [](Built& b) {
         b.put64(b.arenaRecords[2], b.arenaRecords[2]);
         return "arena record 2 continuation 0 at " + hex(b.arenaRecords[2]) + " points back to " +
                hex(b.arenaRecords[2]);
       }},
      {"continuation before the record",
       [](Built& b) {
         b.put64(b.arenaRecords[2], b.arenaRecords[0]);
         return "arena record 2 continuation 0 at " + hex(b.arenaRecords[2]) + " points back to " +
                hex(b.arenaRecords[0]);
       }},
      {"101 pages",
       [](Built& b) {
         b.put32(b.arenaRecords[0] + kCount, 101);
         return std::string("arena record 0 continuation 0 names 101 pages, more than 100");
       }},
      {"101 pages with a set upper half",
       [](Built& b) {
         // The low half is 0x65, which is 101. The set upper half does not hide the excess count.
         b.put64(b.arenaRecords[0] + kCount, 0x1eb00000065);
         return std::string("arena record 0 continuation 0 names 101 pages, more than 100");
       }},
      {"continues though not full",
       [](Built& b) {
         // Only a full record of 100 pages may continue. This one still has its continuation
         // offset.
         b.put32(b.arenaRecords[2] + kCount, 99);
         return "arena record 2 continuation 0 names 99 pages and still continues at " + hex(cont(b));
       }},
      {"page past the end of the file",
       [](Built& b) {
         // Makes page 0 of arena 0 one byte longer than the bytes left after its offset.
         const uint64_t at = b.pages[0][0], len = b.bytes.size() - at + 1;
         b.put32(lengthSlot(b.arenaRecords[0], 0), uint32_t(len));
         return "arena 0 page 0 at " + hex(at) + "+" + std::to_string(len) + " runs past the file";
       }},
      {"page of a continuation counts across the chain",
       [](Built& b) {
         // Slot 1 of the continuation is page 101 of the arena, 100 from the first record plus 1.
         // With an offset this high, adding the length passes 64 bits, yet the page is still
         // reported as running past the file.
         b.put64(offsetSlot(cont(b), 1), 0xfffffffffffffff0);
         return "arena 2 page 101 at 0xfffffffffffffff0+" + std::to_string(b.get32(lengthSlot(cont(b), 1))) +
                " runs past the file";
       }},
      {"stray byte in the last offset slot",
       [](Built& b) {
         // Byte 807 is the last byte of offset slot 99. Arena 3 lists only 2 pages, so every slot
         // from index 2 on must be zero.
         b.put8(b.arenaRecords[3] + 807, 1);
         return std::string("arena record 3 continuation 0 has a non-zero offset slot past page 2");
       }},
      {"stray byte in the last length slot",
       [](Built& b) {
         // Byte 1207 is the last byte of length slot 99.
         b.put8(b.arenaRecords[3] + 1207, 1);
         return std::string("arena record 3 continuation 0 has a non-zero length slot past page 2");
       }},
      {"stray byte in a continuation",
       [](Built& b) {
         // The continuation lists 50 pages, so offset slot 50 is the first one that must be zero.
         b.put8(offsetSlot(cont(b), 50), 1);
         return std::string("arena record 2 continuation 1 has a non-zero offset slot past page 50");
       }},
      {"a place of the run that no slot names",
       [](Built& b) {
         // Clearing arena 2's slot leaves the second place of the run unnamed.
         b.put64(slot(2), 0);
         return "no arena table slot names the record at " + hex(first(b) + kRecord);
       }},
      {"a broken chain is found before a gap in the run",
       [](Built& b) {
         // There are two faults, a gap at the first place and a count of 101 in arena 3. The
         // expected message is the chain's, so chains are checked before the run's gaps.
         b.put64(slot(0), 0);
         b.put32(b.arenaRecords[3] + kCount, 101);
         return std::string("arena record 3 continuation 0 names 101 pages, more than 100");
       }},
  };
  for (const Damage& k : cases) {
    // Each case starts from a fresh sample, so damage never carries over from an earlier case.
    Built b = sample();
    std::string want = k.apply(b);
    EXPECT_EQ(open(b), want) << k.name;
  }
}

TEST(Arenas, PageCountIsTheLowHalfOfItsWord) {
  // Simulator-written records leave bits in the upper half of the count word.
  Built b = sample();
  // Writes to the upper 4 bytes of the count word. The page counts still come from the low 4 bytes
  // alone.
  b.put32(b.arenaRecords[3] + kCount + 4, 491);
  b.put32(b.arenaRecords[2] + kCount + 4, 0xffffffff);
  File f;
  ASSERT_EQ(Read(b.bytes, &f).message(), "");
  EXPECT_EQ(f.Raw().Arenas[3].Pages.size(), 2u);
  EXPECT_EQ(f.Raw().Arenas[2].Pages.size(), 150u);
}

TEST(Arenas, SlotsMayNameThePlacesInAnyOrder) {
  Built b = sample();
  // Swapping the two slots makes arena 0 own arena 3's record of two pages, and arena 3 own arena
  // 0's record of one page.
  b.put64(slot(0), b.arenaRecords[3]);
  b.put64(slot(3), b.arenaRecords[0]);
  File f;
  ASSERT_EQ(Read(b.bytes, &f).message(), "");
  EXPECT_EQ(f.Raw().Arenas[0].Pages.size(), 2u);
  EXPECT_EQ(f.Raw().Arenas[3].Pages.size(), 1u);
  // Page 1 of arena 0 is now the page(8) that sample() gave to arena 3.
  EXPECT_EQ(f.Raw().Pages[0][1].T0, 8u);
}

TEST(Arenas, EmptyAndFullRecords) {
  wdbgen::Plan s;
  // The handle space sets the table to 4 slots of 2048 handles each, one more than the plan's 3
  // arenas. That last slot stays empty.
  s.handleSpace = 4 * 2048;
  s.arenas.resize(3);
  s.arenas[0].written = true;  // a record that lists no pages
  for (uint64_t j = 0; j < 100; ++j) s.arenas[2].pages.push_back(page(j));
  Built b = wdbgen::Build(s);
  // A record holds exactly 100 page slots, so 100 pages need no continuation.
  EXPECT_TRUE(b.continuations[2].empty());
  File f;
  ASSERT_EQ(Read(b.bytes, &f).message(), "");
  ASSERT_EQ(f.Raw().Arenas.size(), 4u);
  EXPECT_NE(f.Raw().Arenas[0].Offset, 0u);
  EXPECT_TRUE(f.Raw().Arenas[0].Pages.empty());
  EXPECT_EQ(f.Raw().Arenas[2].Pages.size(), 100u);
  EXPECT_EQ(f.Raw().Arenas[3].Offset, 0u);
  EXPECT_EQ(f.Raw().Pages.size(), 4u);

  // A table of empty slots names no record and leaves the run unchecked.
  wdbgen::Plan none;
  // With 3 slots and no arenas in the plan, every slot is 0.
  none.handleSpace = 3 * 2048;
  Built nb = wdbgen::Build(none);
  File nf;
  ASSERT_EQ(Read(nb.bytes, &nf).message(), "");
  ASSERT_EQ(nf.Raw().Arenas.size(), 3u);
  for (const Arena& a : nf.Raw().Arenas) EXPECT_EQ(a.Offset, 0u);
  EXPECT_EQ(nf.Raw().Pages.size(), 3u);
}

TEST(Arenas, ADamagedPageEndsTheOpen) {
  Built b = sample();
  const uint64_t at = b.pages[2][130];
  // Flips the low bit of the second byte of the page's zlib stream, which breaks its header check.
  // The open then fails with that page's offset.
  b.put8(at + 1, b.bytes[at + 1] ^ 1);
  EXPECT_EQ(open(b), "page at " + hex(at) + ": zlib: invalid header 78 9d");
}

}  // namespace
}  // namespace wdb
