// The container header, the section look-ups and the whole-file open.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "strconv/strconv.h"
#include "wdb/records/records.h"
#include "wdbgen/wdbgen.h"

namespace wdb {
namespace {

using wdbgen::Built;

// Three arena slots (handle space 4097) and two logged ranges, so that every
// field of the trailer has something to damage. The ranges name ten objects
// that each have a value, in arena 0.
Built sample() {
  wdbgen::Plan s;
  s.timestamp = 1700000000;
  s.endTime = 123456;
  s.pageSize = 10240;
  // A slot covers 2048 handles, and 2 * 2048 = 4096 is one short of 4097, so this handle space
  // takes three slots.
  s.handleSpace = 4097;
  s.logged = {{0, 3}, {5, 9}};
  s.types = {wdbgen::Integer("integer", 0, 7)};
  s.decls.resize(1);
  s.decls[0].name = "i";
  for (size_t i = 0; i < 10; ++i) {
    s.objects.push_back({4 * i, 0, 0, 0, 0, 0});
    s.writes.push_back({1, i, {1, 0, 0, 0}, std::nullopt});
  }
  return wdbgen::Build(s);
}

// Opens b.bytes into a throwaway File and returns only the error message, which is empty when the
// open succeeds.
std::string open(const Built& b) {
  File f;
  return Read(b.bytes, &f).message();
}

// Formats a number as the reader's messages do, such as 0xc8 for 200, so expected text can be
// built from offsets the builder reports.
std::string hex(uint64_t v) { return strconv::Hex(v); }

// Only slot 0 of the arena table holds an offset, the start of arena 0's records; the other two
// read as 0. The directory entries come as event, type and debug, in that order.
TEST(Header, ReadsEveryField) {
  Built b = sample();
  File f;
  ASSERT_TRUE(Read(b.bytes, &f).ok());
  const Header& h = f.Raw().Header;
  EXPECT_EQ(h.Timestamp, 1700000000u);
  EXPECT_EQ(h.ArenaOffsets, (std::vector<uint64_t>{b.arenaRecords[0], 0, 0}));
  EXPECT_EQ(h.EndTime, 123456u);
  EXPECT_EQ(h.HandleSpace, 4097u);
  EXPECT_EQ(h.MarkerOffset, b.logged);
  EXPECT_EQ(h.Logged, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 3}, {5, 9}}));
  EXPECT_EQ(h.PageSize, 10240u);
  ASSERT_EQ(h.Dirs.size(), 3u);
  EXPECT_EQ(h.Dirs[0].Name, "WDB.Event");
  EXPECT_EQ(h.Dirs[0].Offset, b.trailer);
  EXPECT_EQ(h.Dirs[1].Name, "Xilinx RTTI");
  EXPECT_EQ(h.Dirs[1].Offset, b.rtti);
  EXPECT_EQ(h.Dirs[1].Length, b.rttiLen);
  EXPECT_EQ(h.Dirs[2].Name, "Xilinx DBG");
  EXPECT_EQ(h.Dirs[2].Offset, b.dbg);
  EXPECT_EQ(h.Dirs[2].Count, 1u);
}

// Each case damages a valid database and returns the whole message the open
// must then give.
struct Damage {
  const char* name;
  std::string (*apply)(Built& b);
};

// Each case starts from a fresh sample, so damage never builds up. Directory pointer 0 at byte 72
// puts the trailer 72 bytes before where it points, so 264 gives 0xc0 and 0 wraps to
// 0xffffffffffffffb8; the trailer must start exactly at the end of the arena table, so being four
// bytes off or past the file is refused in the same words.
TEST(Header, Refusals) {
  const Damage cases[] = {
      {"295 bytes",
       [](Built& b) {
         // 295 is one byte below the 296 that EmptyArenaTableAndNoLoggedRanges shows is enough for
         // the fixed header.
         b.bytes.resize(295);
         return std::string("file is 295 bytes, shorter than the fixed header");
       }},
      {"magic",
       [](Built& b) {
         b.put8(0, 'y');
         return std::string("no \"Xilinx WAVE DATABASE 01\" magic at offset 0");
       }},
      {"magic without its zero",
       [](Built& b) {
         // Byte 23 ends the magic field and must be zero, so changing only it still counts as
         // missing magic.
         b.put8(23, '!');
         return std::string("no \"Xilinx WAVE DATABASE 01\" magic at offset 0");
       }},
      {"producer",
       [](Built& b) {
         b.put8(24, 'x');
         return std::string("no \"Xilinx Simulator\" producer name at offset 0x18");
       }},
      {"producer without its zero",
       [](Built& b) {
         // Byte 40 ends the producer field that starts at 0x18, and must likewise be zero.
         b.put8(40, '!');
         return std::string("no \"Xilinx Simulator\" producer name at offset 0x18");
       }},
      {"trailer before the table",
       [](Built& b) {
         b.put64(72, 264);
         return std::string("header trailer at 0xc0 does not follow the arena table at 0xc8");
       }},
      {"trailer pointer zero",
       [](Built& b) {
         b.put64(72, 0);
         return std::string("header trailer at 0xffffffffffffffb8 does not follow the arena table at 0xc8");
       }},
      {"trailer pointer unaligned",
       [](Built& b) {
         b.put64(72, b.trailer + 72 + 4);
         return "header trailer at " + hex(b.trailer + 4) + " does not follow the arena table at 0xc8";
       }},
      {"trailer pointer past the file",
       [](Built& b) {
         // Rounds the file size plus 8 down to a multiple of 8, giving an aligned pointer that
         // still lies past the end of the file.
         uint64_t p0 = (b.bytes.size() + 8) / 8 * 8;
         b.put64(72, p0);
         return "header trailer at " + hex(p0 - 72) + " does not follow the arena table at 0xc8";
       }},
      {"slot count",
       [](Built& b) {
         // The slot count is a 32-bit field 12 bytes into the trailer and must equal the size of
         // the table.
         b.put32(b.trailer + 12, 4);
         return std::string("trailer says 4 arena table slots, the table has 3");
       }},
      {"handle space too small",
       [](Built& b) {
         // The handle space at trailer + 24 must round up, at 2048 handles a slot, to exactly the
         // 3 slots present: 4096 wants 2 and 3 * 2048 + 1 = 6145 wants 4, while all ones is
         // reported as wanting 0.
         b.put64(b.trailer + 24, 4096);
         return std::string("arena table has 3 slots, handle space 0x1000 wants 2");
       }},
      {"handle space too large",
       [](Built& b) {
         b.put64(b.trailer + 24, 3 * 2048 + 1);
         return std::string("arena table has 3 slots, handle space 0x1801 wants 4");
       }},
      {"handle space wraps",
       [](Built& b) {
         b.put64(b.trailer + 24, ~uint64_t(0));
         return std::string("arena table has 3 slots, handle space 0xffffffffffffffff wants 0");
       }},
      {"marker without ranges",
       [](Built& b) {
         // The range count at trailer + 48 and the marker offset at trailer + 56 must be zero
         // together or non-zero together.
         b.put64(b.trailer + 48, 0);
         return "marker at " + hex(b.logged) + " with 0 logged ranges";
       }},
      {"ranges without marker",
       [](Built& b) {
         b.put64(b.trailer + 56, 0);
         return std::string("marker at 0x0 with 2 logged ranges");
       }},
      {"one range too many",
       [](Built& b) {
         // Each logged range is two 64-bit values, start then end, 16 bytes in all, so range 1
         // begins at marker + 16.
         b.put64(b.trailer + 48, 3);
         return "3 logged ranges at " + hex(b.logged) + " run past the file";
       }},
      {"range count whose bytes wrap",
       [](Built& b) {
         // 2^60 ranges of 16 bytes is 2^64 bytes, which is 0 in 64-bit arithmetic, yet the span
         // must still be found to run past the file.
         b.put64(b.trailer + 48, uint64_t(1) << 60);
         return "1152921504606846976 logged ranges at " + hex(b.logged) + " run past the file";
       }},
      {"marker past the file",
       [](Built& b) {
         b.put64(b.trailer + 56, ~uint64_t(0));
         return std::string("2 logged ranges at 0xffffffffffffffff run past the file");
       }},
      {"reversed range",
       [](Built& b) {
         // Ranges are inclusive, ascending and disjoint: range 1 must start after range 0's end of
         // 3, and its start may not pass its own end of 9.
         b.put64(b.logged + 16, 10);
         return std::string("logged range 1 is [10, 9]");
       }},
      {"range starting where the previous ended",
       [](Built& b) {
         b.put64(b.logged + 16, 3);
         return std::string("logged range 1 starts at 3, after the previous ended at 3");
       }},
      {"directory pointer one byte short",
       [](Built& b) {
         // A directory entry is 48 bytes, so one starting 47 bytes from the end is one byte short;
         // pointers 1 and 2 sit at bytes 80 and 88 and are reported as stored.
         uint64_t p = b.bytes.size() - 47;
         b.put64(80, p);
         return "directory pointer 1 at " + hex(p) + " points past the file";
       }},
      {"directory pointer that wraps",
       [](Built& b) {
         // This pointer plus the 48-byte entry wraps past zero, and must still be refused.
         b.put64(88, ~uint64_t(0) - 8);
         return std::string("directory pointer 2 at 0xfffffffffffffff7 points past the file");
       }},
  };
  for (const Damage& k : cases) {
    Built b = sample();
    std::string want = k.apply(b);
    EXPECT_EQ(open(b), want) << k.name;
  }
}

TEST(Header, EdgesThatPass) {
  const Damage cases[] = {
      {"free bytes after the producer name",
       [](Built& b) {
         // Bytes 41 to 47, after the zero at 40 that ends the producer name, are not checked.
         for (int i = 41; i < 48; ++i) b.put8(i, 0xff);
         return std::string();
       }},
      {"handle space of two slots and one address",
       [](Built& b) {
         // 2 * 2048 + 1 needs a third slot for its last handle, and 3 * 2048 fills three exactly,
         // so both agree with the table.
         b.put64(b.trailer + 24, 2 * 2048 + 1);
         return std::string();
       }},
      {"handle space of exactly three slots",
       [](Built& b) {
         b.put64(b.trailer + 24, 3 * 2048);
         return std::string();
       }},
      {"a range of one index, then one right after",
       [](Built& b) {
         // Range 0 becomes [3, 3], a single index, and range 1 [4, 9] starts at the very next
         // index, which is enough to follow it.
         b.put64(b.logged, 3);
         b.put64(b.logged + 16, 4);
         return std::string();
       }},
  };
  for (const Damage& k : cases) {
    Built b = sample();
    k.apply(b);
    EXPECT_EQ(open(b), "") << k.name;
  }
}

TEST(Header, HandleSpaceSlots) {
  // The writer sizes the table from the handle space; the reader must agree.
  for (auto [hs, slots] : {std::pair<uint64_t, size_t>{0, 0}, {1, 1}, {2048, 1}, {2049, 2}}) {
    wdbgen::Plan s;
    s.handleSpace = hs;
    Built b = wdbgen::Build(s);
    File f;
    ASSERT_TRUE(Read(b.bytes, &f).ok()) << hs;
    EXPECT_EQ(f.Raw().Header.ArenaOffsets.size(), slots) << hs;
  }
}

TEST(Header, EmptyArenaTableAndNoLoggedRanges) {
  // A default Plan has no arena slots and no logged ranges, so the trailer starts right at the
  // table's offset of 200.
  Built b = wdbgen::Build(wdbgen::Plan{});
  ASSERT_EQ(b.trailer, 200u);  // directory pointer 0 is 272
  File f;
  ASSERT_TRUE(Read(b.bytes, &f).ok());
  EXPECT_TRUE(f.Raw().Header.ArenaOffsets.empty());
  EXPECT_TRUE(f.Raw().Header.Logged.empty());
  EXPECT_EQ(f.Raw().Header.MarkerOffset, 0u);

  // An empty table still wants a handle space of 0 and a slot count of 0.
  Built one = b;
  one.put64(b.trailer + 24, 1);
  EXPECT_EQ(open(one), "arena table has 0 slots, handle space 0x1 wants 1");
  Built count = b;
  count.put32(b.trailer + 12, 1);
  EXPECT_EQ(open(count), "trailer says 1 arena table slots, the table has 0");

  // 296 bytes are enough for the fixed header; here they then end inside
  // directory entry 0.
  b.bytes.resize(296);
  // Entry 0 at 0x110, which is 272, would need 48 bytes, through 320, but only 24 remain.
  EXPECT_EQ(open(b), "directory pointer 0 at 0x110 points past the file");
}

TEST(Header, DirFindsTheFirstOfAName) {
  // Dir matches the whole name exactly and returns the first entry with it; a prefix, or the name
  // with a trailing space, gives nullptr.
  Header h;
  // The third field is the Offset that tells the two entries of the same name apart.
  h.Dirs = {{"Xilinx DBG", 1, 10, 0}, {"Xilinx RTTI", 1, 20, 0}, {"Xilinx DBG", 1, 30, 0}};
  ASSERT_NE(h.Dir("Xilinx DBG"), nullptr);
  EXPECT_EQ(h.Dir("Xilinx DBG")->Offset, 10u);
  EXPECT_EQ(h.Dir("Xilinx RTT"), nullptr);
  EXPECT_EQ(h.Dir("Xilinx RTTI "), nullptr);
}

// cstring reads up to the first zero byte or the end of the span, whichever comes first; an empty
// span or a leading zero gives "".
TEST(Cstring, StopsAtTheFirstZero) {
  const uint8_t a[] = {'a', 'b', 0, 'c'};
  EXPECT_EQ(cstring(a), "ab");
  const uint8_t b[] = {'a', 'b'};
  EXPECT_EQ(cstring(b), "ab");
  const uint8_t z[] = {0, 'x'};
  EXPECT_EQ(cstring(z), "");
  EXPECT_EQ(cstring({}), "");
}

// Names sit at the start of each directory entry, with the section's offset at entry + 32 and its
// length at entry + 40. The type section is checked before the debug section, both for a missing
// entry and for a bad range, and entries are found by name, not position, so swapping pointers 1
// and 2 still opens.
TEST(Sections, Refusals) {
  const Damage cases[] = {
      {"no type section",
       [](Built& b) {
         // Changing byte 7 of the name to a lower-case letter loses the entry, so names are
         // matched with case.
         b.put8(b.dirs[1] + 7, 'r');
         return std::string("no \"Xilinx RTTI\" directory entry");
       }},
      {"no debug section",
       [](Built& b) {
         b.put8(b.dirs[2], 'x');
         return std::string("no \"Xilinx DBG\" directory entry");
       }},
      {"neither: the type section is named first",
       [](Built& b) {
         b.put8(b.dirs[2], 'x');
         b.put8(b.dirs[1], 'x');
         return std::string("no \"Xilinx RTTI\" directory entry");
       }},
      {"type section one byte past the end",
       [](Built& b) {
         // Offset plus length may not exceed the file size: one byte more than the bytes from the
         // section's start is refused, while exactly that many passes in
         // ASectionMayEndAtTheEndOfTheFile.
         uint64_t n = b.bytes.size() - b.rtti + 1;
         b.put64(b.dirs[1] + 40, n);
         return "section \"Xilinx RTTI\" at " + hex(b.rtti) + "+" + std::to_string(n) + " runs past the file";
       }},
      {"debug section whose end wraps",
       [](Built& b) {
         // Offset all ones plus length 2 wraps to 1, which would look in bounds if the wrap were
         // missed.
         b.put64(b.dirs[2] + 32, ~uint64_t(0));
         b.put64(b.dirs[2] + 40, 2);
         return std::string("section \"Xilinx DBG\" at 0xffffffffffffffff+2 runs past the file");
       }},
      {"both: the type section is named first",
       [](Built& b) {
         b.put64(b.dirs[2] + 32, b.bytes.size());
         b.put64(b.dirs[1] + 32, b.bytes.size());
         return "section \"Xilinx RTTI\" at " + hex(b.bytes.size()) + "+" + std::to_string(b.rttiLen) +
                " runs past the file";
       }},
      {"directory entries in another order",
       [](Built& b) {
         uint64_t p1 = b.get64(80), p2 = b.get64(88);
         b.put64(80, p2);
         b.put64(88, p1);
         return std::string();
       }},
  };
  for (const Damage& k : cases) {
    Built b = sample();
    std::string want = k.apply(b);
    EXPECT_EQ(open(b), want) << k.name;
  }
}

TEST(Sections, ASectionMayEndAtTheEndOfTheFile) {
  // The bytes past the type table's offset table are not examined, so the
  // section can be stretched to the very end.
  Built b = sample();
  b.put64(b.dirs[1] + 40, b.bytes.size() - b.rtti);
  EXPECT_EQ(open(b), "");
}

// The sample carries all four kinds of type, a file and a class. Every byte gets three edits, then
// the file is cut to every shorter length, each on a fresh copy; only the message's shape is
// checked, not whether the open succeeds.
TEST(Damage, EveryByteAndEveryLength) {
  // Under the sanitizers this shows that no damage to the stages read so far
  // makes the reader look outside the file or trust a count it cannot hold;
  // without them it still shows that every refusal is one line.
  wdbgen::Plan s;
  s.handleSpace = 4097;
  s.logged = {{0, 3}, {5, 9}};
  s.types = {wdbgen::Enum("bit", {"'0'", "'1'"}), wdbgen::Array("bv", 0, {{7, 0, -1}}),
             wdbgen::Record("r", {{"a", 0, {{1, 0, -1}}, 0}}), wdbgen::Physical("time", {{"fs", 1}})};
  s.files = {{"a.vhd", "a.vhd"}};
  s.classes = {{1, 2, 3}};
  const Built b = wdbgen::Build(s);
  auto check = [](const std::vector<uint8_t>& d, const std::string& what) {
    File f;
    Error err = Read(d, &f);
    EXPECT_EQ(err.message().find('\n'), std::string::npos) << what;
  };
  for (size_t off = 0; off < b.bytes.size(); ++off) {
    // Cleared, top bit flipped, every bit flipped.
    for (int how = 0; how < 3; ++how) {
      std::vector<uint8_t> d = b.bytes;
      // how 0 clears the byte, 1 flips bit 7 and 2 flips all eight; the int results of ^ and ~ are
      // cut back to one byte on assignment.
      d[off] = how == 0 ? 0 : how == 1 ? d[off] ^ 0x80 : ~d[off];
      check(d, "byte " + std::to_string(off));
    }
  }
  for (size_t n = 0; n < b.bytes.size(); ++n) {
    // Lengths 0 through size - 1 cover every cut, including those inside the 296-byte fixed
    // header.
    check(std::vector<uint8_t>(b.bytes.begin(), b.bytes.begin() + n), "length " + std::to_string(n));
  }
}

// ---------------------------------------------------------------- ReadFile

class TempDir : public ::testing::Test {
 protected:
  // Like the CLI fixture, each test gets a directory from mkdtemp that TearDown removes with its
  // contents.
  void SetUp() override {
    char tmpl[] = "/tmp/container_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir_ + "/" + name;
    // The vector's bytes are written raw, and the temporary stream closes at the end of the
    // statement, so the file is complete when the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  std::string dir_;
};

// A non-null storage() shows the File holds its own backing bytes; removing the path and then
// moving the File must leave types and directory names readable.
TEST_F(TempDir, ReadFileOpensAndKeepsTheBytes) {
  Built b = sample();
  std::string path = write("ok.wdb", b.bytes);
  File f;
  ASSERT_TRUE(ReadFile(path, &f).ok());
  EXPECT_NE(FileAccess::storage(f), nullptr);
  // The file is gone from the directory, the mapping is not.
  std::filesystem::remove(path);
  File moved = std::move(f);
  EXPECT_EQ(moved.Types()[0].Name, "integer");
  EXPECT_EQ(moved.Raw().Header.Dirs[2].Name, "Xilinx DBG");
}

TEST_F(TempDir, ReadFileErrors) {
  Built bad = sample();
  bad.put8(0, 'y');
  std::string badPath = write("bad.wdb", bad.bytes);
  std::string emptyPath = write("empty.wdb", {});
  File f;
  // Errors about the contents get the path and ": " in front; open and read failures put the verb
  // first, then the path, and a directory opens but fails on its first read.
  EXPECT_EQ(ReadFile(badPath, &f).message(), badPath + ": no \"Xilinx WAVE DATABASE 01\" magic at offset 0");
  EXPECT_EQ(ReadFile(emptyPath, &f).message(), emptyPath + ": file is 0 bytes, shorter than the fixed header");
  EXPECT_EQ(ReadFile(dir_ + "/missing.wdb", &f).message(),
            "open " + dir_ + "/missing.wdb: no such file or directory");
  EXPECT_EQ(ReadFile(dir_, &f).message(), "read " + dir_ + ": is a directory");
  // The cause is kept under the path.
  Error err = ReadFile(badPath, &f);
  ASSERT_NE(err.cause(), nullptr);
  EXPECT_EQ(err.cause()->message(), "no \"Xilinx WAVE DATABASE 01\" magic at offset 0");
}

TEST(ReadFile, ReadsAStreamThatCannotBeMapped) {
  // A pipe has no size to map; its bytes are read to the end instead.
  Built b = sample();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    size_t off = 0;
    // The child loops because write may take fewer bytes than asked, and exits 1 if a write fails;
    // the parent reads meanwhile, so data larger than the pipe buffer cannot stall.
    while (off < b.bytes.size()) {
      ssize_t n = ::write(fds[1], b.bytes.data() + off, b.bytes.size() - off);
      if (n <= 0) _exit(1);
      off += size_t(n);
    }
    _exit(0);
  }
  // Closing the parent's write end leaves the child as the only writer, so ReadFile sees end of
  // file once the child exits.
  close(fds[1]);
  File f;
  // /dev/fd/N opens the same pipe that the descriptor refers to, giving ReadFile a path with no
  // size to map.
  Error err = ReadFile("/dev/fd/" + std::to_string(fds[0]), &f);
  close(fds[0]);
  EXPECT_EQ(err.message(), "");
  EXPECT_EQ(f.Types().size(), 1u);
  int status = 0;
  // Reaps the child; its exit status is not checked.
  waitpid(pid, &status, 0);
}

}  // namespace
}  // namespace wdb
