// Pages: inflating each zlib stream to exactly 10240 bytes, cutting it into
// change records that view the inflated bytes, and refusing damaged streams
// and pages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "strconv/strconv.h"
#include "wdb/records/records.h"
#include "wdbgen/wdbgen.h"

namespace wdb {
namespace {

using wdbgen::Bytes;

// A file holding one compressed page at offset 3, between bytes that belong
// to no page, so that a reader that strays past the stream or names the
// wrong offset shows it.
struct Placed {
  std::vector<uint8_t> d;
  PageRef ref;
};

Placed place(const Bytes& z) {
  Placed p;
  // Built with one reserve: GCC 12 misreads growing a three-byte vector.
  p.d.reserve(z.size() + 4);
  p.d.assign({0xaa, 0xbb, 0xcc});
  p.d.insert(p.d.end(), z.begin(), z.end());
  p.d.push_back(0xdd);
  p.ref = {3, z.size()};
  return p;
}

std::string read(const Bytes& z) {
  Placed p = place(z);
  Page pg;
  std::vector<uint8_t> buf(kPageSize);
  return readPage(p.d, p.ref, buf.data(), &pg).message();
}

wdbgen::Page twoRecords() {
  wdbgen::Page p;
  p.t0 = 5;
  p.t1 = 9;
  p.records = {{5, 0x1a, {0x01, 0xff}}, {9, 0x7ff, {}}};
  return p;
}

TEST(Page, RecordsViewTheInflatedBytes) {
  Placed p = place(wdbgen::Compress(wdbgen::InflatedPage(twoRecords())));
  Page pg;
  std::vector<uint8_t> buf(kPageSize);
  ASSERT_EQ(readPage(p.d, p.ref, buf.data(), &pg).message(), "");
  EXPECT_EQ(pg.Ref.Offset, 3u);
  EXPECT_EQ(pg.Ref.CompressedLen, p.ref.CompressedLen);
  EXPECT_EQ(pg.T0, 5u);
  EXPECT_EQ(pg.T1, 9u);
  ASSERT_EQ(pg.Count, 2u);
  RecordIter it(buf.data() + 20, pg.Count);
  Record r0, r1, r2;
  ASSERT_TRUE(it.Next(&r0) && it.Next(&r1));
  EXPECT_FALSE(it.Next(&r2));
  EXPECT_EQ(r0.Time, 5u);
  EXPECT_EQ(r0.Key, 0x1au);
  EXPECT_EQ(std::vector<uint8_t>(r0.Data.begin(), r0.Data.end()), (std::vector<uint8_t>{0x01, 0xff}));
  EXPECT_EQ(r0.Data.data(), buf.data() + 36);  // after the page head and record head
  EXPECT_EQ(r1.Key, 0x7ffu);
  EXPECT_TRUE(r1.Data.empty());
}

TEST(Page, EdgesThatPass) {
  // One record whose data runs to the last byte leaves no padding to test.
  wdbgen::Page full;
  full.records = {{1, 2, Bytes(kPageSize - 20 - 16, 0x5a)}};
  Bytes z = wdbgen::Compress(wdbgen::InflatedPage(full));
  EXPECT_EQ(read(z), "");

  // Bytes after the end of the stream, inside the compressed length.
  Bytes tail = wdbgen::Compress(wdbgen::InflatedPage(twoRecords()));
  tail.insert(tail.end(), {0x12, 0x34, 0x56});
  EXPECT_EQ(read(tail), "");

  // A stream of stored blocks.
  EXPECT_EQ(read(wdbgen::Compress(wdbgen::InflatedPage(twoRecords()), 0)), "");

  // No records, all zero after the head.
  EXPECT_EQ(read(wdbgen::Compress(Bytes(kPageSize))), "");
}

// zlib headers: 78 9c is the usual one; 77 09 passes the check sum with the
// compression method 7; 78 20 passes it and asks for a dictionary.
TEST(Page, DamagedStreams) {
  const Bytes good = wdbgen::Compress(wdbgen::InflatedPage(twoRecords()));
  struct Case {
    const char* name;
    Bytes z;
    std::string want;
  };
  auto with = [&](auto damage) {
    Bytes z = good;
    damage(z);
    return z;
  };
  Bytes zeros(1 << 20);
  const Case cases[] = {
      {"no stream", {}, "page at 0x3: zlib: header needs 2 bytes, have 0"},
      {"half a header", {0x78}, "page at 0x3: zlib: header needs 2 bytes, have 1"},
      {"header check sum", with([](Bytes& z) { z[1] ^= 1; }), "page at 0x3: zlib: invalid header 78 9d"},
      {"not deflate", with([](Bytes& z) { z[0] = 0x77, z[1] = 0x09; }), "page at 0x3: zlib: invalid header 77 09"},
      {"window too large", with([](Bytes& z) { z[0] = 0x88, z[1] = 0x1c; }),
       "page at 0x3: zlib: invalid header 88 1c"},
      {"preset dictionary", with([](Bytes& z) { z[0] = 0x78, z[1] = 0x20; }),
       "page at 0x3: zlib: preset dictionary not supported"},
      {"reserved block type", with([](Bytes& z) { z[2] = 0x07; }),
       "page at 0x3: inflate: zlib: invalid block type"},
      {"wrong check value", with([](Bytes& z) { z.back() ^= 0x80; }),
       "page at 0x3: inflate: zlib: incorrect data check"},
      {"check value cut short", Bytes(good.begin(), good.end() - 2), "page at 0x3: inflate: unexpected EOF"},
      {"data cut short", Bytes(good.begin(), good.begin() + good.size() / 2),
       "page at 0x3: inflate: unexpected EOF"},
      {"one byte short", wdbgen::Compress(Bytes(kPageSize - 1)), "page at 0x3 inflates to 10239 bytes, want 10240"},
      {"one byte long", wdbgen::Compress(Bytes(kPageSize + 1)), "page at 0x3 inflates to 10241 bytes, want 10240"},
      {"far too long", wdbgen::Compress(zeros), "page at 0x3 inflates to 1048576 bytes, want 10240"},
      {"empty", wdbgen::Compress(Bytes{}), "page at 0x3 inflates to 0 bytes, want 10240"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.z), c.want) << c.name;
}

TEST(Page, DamagedRecords) {
  struct Case {
    const char* name;
    Bytes inflated;
    std::string want;
  };
  auto page = [](auto damage) {
    Bytes b = wdbgen::InflatedPage(twoRecords());
    damage(b);
    return b;
  };
  auto put32 = [](Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
  };
  // The records of twoRecords(): the first at 20 with 2 bytes of data, the
  // second at 38 with none; the padding starts at 54.
  const Case cases[] = {
      {"data past the page", page([&](Bytes& b) { put32(b, 38 + 12, 10240); }),
       "page at 0x3: record 1: need 10240 bytes at 0x36, have 10186"},
      {"heads past the page", page([&](Bytes& b) { put32(b, 16, 1000); }),
       // Zero padding reads as empty records until a head no longer fits:
       // 636 of them after the two real ones, then 10 bytes are left.
       "page at 0x3: record 638: need 4 bytes at 0x27fe, have 2"},
      {"padding right after the last record", page([](Bytes& b) { b[54] = 1; }),
       "page at 0x3 has non-zero padding after 2 records"},
      {"padding at the very end", page([](Bytes& b) { b[kPageSize - 1] = 0x80; }),
       "page at 0x3 has non-zero padding after 2 records"},
      {"a record the count leaves out", page([&](Bytes& b) { put32(b, 16, 1); }),
       "page at 0x3 has non-zero padding after 1 records"},
      {"no records, then data", page([&](Bytes& b) { put32(b, 16, 0); }),
       "page at 0x3 has non-zero padding after 0 records"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(wdbgen::Compress(c.inflated)), c.want) << c.name;
}

// A database of a few thousand pages: every page is read into a buffer of
// its own, and every record's data lies inside that buffer, whether the File
// keeps its pages or inflates them again when asked.
TEST(Page, ThousandsOfPagesViewTheirOwnBuffers) {
  constexpr size_t kArenas = 3, kPagesPerArena = 1100;
  wdbgen::Plan s;
  s.arenas.resize(kArenas);
  for (size_t k = 0; k < kArenas; ++k) {
    for (size_t j = 0; j < kPagesPerArena; ++j) {
      wdbgen::Page p;
      p.t0 = j;
      p.t1 = j + 1;
      p.records = {{j, uint32_t(k), {uint8_t(j), uint8_t(k)}}, {j + 1, 0x7ff, Bytes(100, uint8_t(j))}};
      s.arenas[k].pages.push_back(std::move(p));
    }
  }
  wdbgen::Built b = wdbgen::Build(s);
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    File f;
    ASSERT_EQ(Read(b.bytes, &f, {.PageBudget = keep ? uint64_t{1} << 30 : 0}).message(), "");
    ASSERT_EQ(f.Raw().Pages.size(), kArenas);
    std::set<const uint8_t*> buffers;
    for (size_t k = 0; k < kArenas; ++k) {
      ASSERT_EQ(f.Raw().Pages[k].size(), kPagesPerArena);
      for (size_t j = 0; j < kPagesPerArena; ++j) {
        const Page& p = f.Raw().Pages[k][j];
        EXPECT_EQ(p.Ref.Offset, b.pages[k][j]);
        EXPECT_EQ(p.T0, j);
        ASSERT_EQ(p.Count, 2u);
        RecordIter it;
        ASSERT_EQ(f.Records(k, j, &it).message(), "");
        Record r[2];
        ASSERT_TRUE(it.Next(&r[0]) && it.Next(&r[1]));
        EXPECT_EQ(r[0].Data[1], uint8_t(k));
        // The page's buffer starts one page head and one record head before
        // its first record's data.
        const uint8_t* lo = r[0].Data.data() - 36;
        if (keep) {
          EXPECT_TRUE(buffers.insert(lo).second);
        }
        for (const Record& x : r) {
          EXPECT_GE(x.Data.data(), lo);
          EXPECT_LE(x.Data.data() + x.Data.size(), lo + kPageSize);
        }
      }
    }
  }
}


// Every record of every page, read page by page.
std::vector<std::string> allRecords(const File& f) {
  std::vector<std::string> out;
  for (size_t k = 0; k < f.Raw().Pages.size(); ++k)
    for (size_t j = 0; j < f.Raw().Pages[k].size(); ++j) {
      RecordIter it;
      if (Error e = f.Records(k, j, &it)) {
        out.push_back(e.message());
        continue;
      }
      for (Record r; it.Next(&r);)
        out.push_back(std::to_string(r.Time) + " " + std::to_string(r.Key) + " " +
                      std::string(r.Data.begin(), r.Data.end()));
    }
  return out;
}

// A file of several MiB of pages, read twice from a mapping whose stretches
// are given back to the system once inflated, and from a pipe, whose bytes
// lie in memory that must never be given back: both passes of both read
// what the bytes in memory hold.
TEST(Page, StretchesGivenBackAreReadAgain) {
  constexpr size_t kArenas = 3, kPagesPerArena = 150;
  std::mt19937 rng(7);
  wdbgen::Plan s;
  s.arenas.resize(kArenas);
  for (size_t k = 0; k < kArenas; ++k)
    for (size_t j = 0; j < kPagesPerArena; ++j) {
      wdbgen::Page p;
      p.t0 = j;
      p.t1 = 0;
      // Noise, so that a page stays near its inflated size and the file
      // spans several stretches.
      Bytes noise(9000);
      for (uint8_t& x : noise) x = static_cast<uint8_t>(rng());
      p.records = {{j, uint32_t(k), std::move(noise)}};
      s.arenas[k].pages.push_back(std::move(p));
    }
  wdbgen::Built b = wdbgen::Build(s);
  ASSERT_GT(b.bytes.size(), size_t{3} << 20);
  const ReadOptions opt{.PageBudget = 0, .OnePass = true};
  File mem;
  ASSERT_EQ(Read(b.bytes, &mem, opt).message(), "");
  const std::vector<std::string> want = allRecords(mem);
  ASSERT_EQ(want.size(), kArenas * kPagesPerArena);

  char dir[] = "/tmp/pages_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/many.wdb", fifo = std::string(dir) + "/pipe";
  {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(b.bytes.data(), 1, b.bytes.size(), out), b.bytes.size());
    ASSERT_EQ(std::fclose(out), 0);
  }
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& from : {path, fifo}) {
    SCOPED_TRACE(from);
    std::thread writer;
    if (from == fifo)
      writer = std::thread([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        for (size_t at = 0; fd >= 0 && at < b.bytes.size();) {
          const ssize_t n = ::write(fd, b.bytes.data() + at, b.bytes.size() - at);
          if (n <= 0) break;
          at += static_cast<size_t>(n);
        }
        if (fd >= 0) ::close(fd);
      });
    File f;
    const Error e = ReadFile(from, &f, opt);
    if (writer.joinable()) writer.join();
    ASSERT_EQ(e.message(), "");
    EXPECT_EQ(allRecords(f), want);
    EXPECT_EQ(allRecords(f), want);
  }
  std::remove(path.c_str());
  std::remove(fifo.c_str());
  rmdir(dir);
}

// The open checks every page before any object: a damaged page is reported
// before a refused object however early in time the object's records lie,
// and the first damaged page in arena order wins, whether the open keeps the
// pages or checks them in its walk over the changes.
TEST(Page, DamagedPagesComeBeforeObjectsAndInArenaOrder) {
  auto plan = [] {
    wdbgen::Plan s;
    s.types = {wdbgen::Integer("integer", INT32_MIN, INT32_MAX)};
    s.scopes = {{}, {"top"}};
    s.decls.resize(2);
    s.decls[0].name = "a";
    s.decls[1].name = "b";
    // Arena 0 holds no object; a in arena 1, b in arena 2.
    s.objects = {{2048, 1, 0, 0, 0, 0}, {4096, 1, 0, 0, 1, 0}};
    s.logged = {{0, 1}};
    s.arenas.resize(3);
    auto page = [](uint64_t t, wdbgen::Bytes data) {
      wdbgen::Page p;
      p.t0 = p.t1 = t;
      p.records = {{t, 0, std::move(data)}};
      return p;
    };
    s.arenas[0].pages = {wdbgen::Page{}, wdbgen::Page{}};
    // a's first write covers only half of it: a is refused at time 0.
    s.arenas[1].pages = {page(0, {1, 2})};
    s.arenas[2].pages = {page(5, {1, 2, 3, 4}), page(9, {5, 6, 7, 8})};
    return s;
  };
  auto spoil = [](wdbgen::Built& b, size_t k, size_t j) { b.put8(b.pages[k][j] + 1, 0); };
  const auto pageMsg = [](const wdbgen::Built& b, size_t k, size_t j) {
    return "page at " + strconv::Hex(b.pages[k][j]) + ": zlib: invalid header 78 00";
  };
  const wdbgen::Built clean = wdbgen::Build(plan());
  wdbgen::Built late = clean, both = clean;
  spoil(late, 2, 1);
  spoil(both, 2, 1);
  spoil(both, 0, 1);
  const struct {
    const char* name;
    const wdbgen::Built& b;
    std::string want;
  } cases[] = {
      {"an object", clean, "object 0 (top.a): object handle 0x800 with 4 bytes has a first write of 2 bytes at 0x800, "
                           "which does not cover it"},
      {"a late page", late, pageMsg(late, 2, 1)},
      {"two pages", both, pageMsg(both, 0, 1)},
  };
  for (const auto& c : cases) {
    for (uint64_t budget : {uint64_t{1} << 30, uint64_t{0}}) {
      SCOPED_TRACE(testing::Message() << c.name << ", budget " << budget);
      File f;
      EXPECT_EQ(Read(c.b.bytes, &f, {.PageBudget = budget}).message(), c.want);
    }
  }
}

}  // namespace
}  // namespace wdb
