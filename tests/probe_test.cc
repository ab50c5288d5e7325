/*
 * Checks the probe's Survey pass and its Report through gtest. Each case feeds a byte vector
 * through a MemSource, mostly at every read size in kChunks, and expects the same 4096-byte
 * blocks, entropies, 64-byte header and printable runs whatever the size. Survey takes the total
 * size from its caller rather than counting bytes, and on a failed read leaves the Report as it
 * was; failingSource drives that path. The Report cases then check HeaderDump's fixed columns and
 * TopStrings' stable longest-first order, on reports from Survey or filled in by hand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "strconv/strconv.h"
#include "probe/probe.h"

namespace probe {
namespace {

// Copies the characters byte for byte, so embedded NULs and bytes above 0x7f survive into the
// input, as the Runs cases need.
std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// Reads of these sizes must all give the same report: the probe may not
// assume that one read fills one block.
const size_t kChunks[] = {1, 7, 4095, SIZE_MAX};

// Survey gets d.size() as the size because it does not count the bytes itself. A failure is
// reported with EXPECT rather than ASSERT, so the caller still gets a report to compare and the
// trace names the case.
Report probe(const std::vector<uint8_t>& d, size_t chunk = SIZE_MAX) {
  MemSource src(d, chunk);
  Report rep;
  Error err = Survey(src, static_cast<int64_t>(d.size()), &rep);
  EXPECT_TRUE(err.ok()) << err.message();
  return rep;
}

// failingSource serves good bytes up to failAt and then fails. With
// withBytes the failing read also hands over the bytes before failAt, as a
// read that fails partway may.
class failingSource : public Source {
 public:
  failingSource(size_t failAt, bool withBytes) : failAt_(failAt), withBytes_(withBytes) {}
  size_t Read(uint8_t* p, size_t n, Error* err) override {
    // k is what is left before failAt_ and drops to 0 once pos_ reaches it. For failAt 8292 with
    // withBytes, the third 4096-byte read gets k = 100 and fails while still returning those 100
    // bytes, so the error lands at offset 8192 + 100. Without withBytes, a short read is returned
    // clean and the next read, with k = 0, fails.
    size_t k = std::min(n, failAt_ - pos_);
    if (k < n && (withBytes_ || k == 0)) *err = wdb::Errorf("disk on fire");
    // Only the count of bytes matters to these cases, so every byte served is 'x'.
    for (size_t i = 0; i < k; i++) p[i] = 'x';
    pos_ += k;
    return k;
  }

 private:
  size_t failAt_;
  bool withBytes_;
  size_t pos_ = 0;
};

TEST(Probe, EmptyInput) {
  MemSource src({});
  Report rep;
  ASSERT_TRUE(Survey(src, 999, &rep).ok());
  // No bytes arrive, yet the report still holds the caller's 999.
  EXPECT_EQ(rep.Size, 999);  // taken from the caller, not counted
  EXPECT_TRUE(rep.Header.empty());
  EXPECT_TRUE(rep.Blocks.empty());
  EXPECT_TRUE(rep.Strings.empty());
  // An empty input gives a mean entropy of 0 rather than a division by zero, and a header dump
  // with no lines at all.
  EXPECT_EQ(rep.MeanEntropy(), 0);
  EXPECT_EQ(rep.HeaderDump(), "");
}

TEST(Probe, NegativeSize) {
  MemSource src({});
  Report rep;
  EXPECT_EQ(Survey(src, -1, &rep).message(), "negative size: -1");
}

TEST(Probe, BlocksAreWholeWhateverTheReadSize) {
  struct Case {
    size_t size;
    std::vector<std::pair<int64_t, int64_t>> blocks;  // offset, length
  } cases[] = {
      {4096, {{0, 4096}}},
      {4097, {{0, 4096}, {4096, 1}}},
      {8192 + 100, {{0, 4096}, {4096, 4096}, {8192, 100}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> d(c.size);
    // Byte i holds i mod 256, so each full 4096-byte block holds every byte value exactly 16
    // times.
    for (size_t i = 0; i < d.size(); i++) d[i] = static_cast<uint8_t>(i);
    for (size_t chunk : kChunks) {
      SCOPED_TRACE(testing::Message() << "size " << c.size << " chunk " << chunk);
      Report rep = probe(d, chunk);
      std::vector<std::pair<int64_t, int64_t>> got;
      for (const Block& b : rep.Blocks) got.emplace_back(b.Offset, b.Length);
      EXPECT_EQ(got, c.blocks);
      EXPECT_EQ(rep.Blocks[0].Entropy, 8.0);  // every byte value 16 times
      // The header is the first 64 bytes even when reads of 1 or 7 bytes deliver them in pieces.
      EXPECT_EQ(rep.Header, std::vector<uint8_t>(d.begin(), d.begin() + 64));
    }
  }
}

// Each block holds one repeated byte, so each block's entropy is 0, while the whole input is half
// 'a' and half 'b', which is 1 bit. MeanEntropy must therefore come from the whole-input
// Histogram, not from averaging the blocks, which would give 0.
TEST(Probe, MeanEntropyIsOfTheWholeInputNotOfTheBlocks) {
  std::vector<uint8_t> d(8192, 'a');
  std::fill(d.begin() + 4096, d.end(), 'b');
  Report rep = probe(d);
  ASSERT_EQ(rep.Blocks.size(), 2u);
  EXPECT_EQ(rep.Blocks[0].Entropy, 0);
  EXPECT_EQ(rep.Blocks[1].Entropy, 0);
  EXPECT_EQ(rep.MeanEntropy(), 1.0);
  EXPECT_EQ(rep.Histogram['a'], 4096);
  EXPECT_EQ(rep.Histogram['b'], 4096);
}

TEST(Probe, Entropy) {
  // Entropy is in bits per byte over the byte frequencies. "abab" has two equally likely values,
  // giving log2 2 = 1, and "abcd" has four, giving log2 4 = 2.
  EXPECT_EQ(Entropy({}), 0);
  EXPECT_EQ(Entropy(bytesOf("aaaa")), 0);
  EXPECT_EQ(Entropy(bytesOf("abab")), 1.0);
  EXPECT_EQ(Entropy(bytesOf("abcd")), 2.0);
}

// A run needs at least six printable bytes: "abcde" gives nothing and "abcdef" gives a run. Tab,
// CR, LF, 0x7f, 0x80 and 0xff all end a run, while a space belongs to one. In the fifth case "abc"
// before the tab is too short, "defghi" starts at 4, "\r" sits at 10 so "jklmnop" starts at 11,
// and "\n" sits at 18 so "qrstuv" starts at 19.
TEST(Probe, Runs) {
  struct Case {
    std::string in;
    std::vector<std::pair<int64_t, std::string>> runs;
  } cases[] = {
      {std::string("\0abcde\0", 7), {}},
      {std::string("\0abcdef\0", 8), {{1, "abcdef"}}},
      {"abcdef", {{0, "abcdef"}}},  // reaches the end of the input
      {"abcde", {}},
      {"abc\tdefghi\rjklmnop\nqrstuv", {{4, "defghi"}, {11, "jklmnop"}, {19, "qrstuv"}}},
      {"abcdef\x7fghijkl\x80\xff mn op", {{0, "abcdef"}, {7, "ghijkl"}, {15, " mn op"}}},
  };
  for (const Case& c : cases) {
    for (size_t chunk : kChunks) {
      // The input is quoted so that NULs and high bytes print legibly in a failure trace.
      SCOPED_TRACE(testing::Message() << strconv::Quote(c.in) << " chunk " << chunk);
      Report rep = probe(bytesOf(c.in), chunk);
      std::vector<std::pair<int64_t, std::string>> got;
      for (const StringRun& r : rep.Strings) got.emplace_back(r.Offset, r.Text);
      EXPECT_EQ(got, c.runs);
    }
  }
}

TEST(Probe, RunAcrossBlockBoundaryIsOneRun) {
  // A 12-byte run placed at 4090 spans bytes 4090 to 4101, six on each side of the 4096 block
  // boundary. The zeros around it keep it the only run.
  std::vector<uint8_t> d(4096 + 20, 0);
  std::string s = "boundary-run";
  std::copy(s.begin(), s.end(), d.begin() + 4090);
  for (size_t chunk : kChunks) {
    SCOPED_TRACE(chunk);
    Report rep = probe(d, chunk);
    ASSERT_EQ(rep.Strings.size(), 1u);
    EXPECT_EQ(rep.Strings[0].Offset, 4090);
    EXPECT_EQ(rep.Strings[0].Text, s);
  }
}

TEST(Probe, ReadFailure) {
  struct Case {
    size_t failAt;
    bool withBytes;
    std::string msg;
  } cases[] = {
      // The third block's read fails before any byte of it arrives.
      {8192, false, "reading at offset 8192: disk on fire"},
      // The failing read hands over 100 bytes first; they count.
      {8192 + 100, true, "reading at offset 8292: disk on fire"},
  };
  for (const Case& c : cases) {
    failingSource src(c.failAt, c.withBytes);
    Report rep;
    // A size of 77 is set beforehand, so the last check can tell that Survey left the report
    // untouched.
    rep.Size = 77;
    // The claimed size of 1 MiB lies past failAt, so the failure always comes before the input
    // ends.
    Error err = Survey(src, 1 << 20, &rep);
    EXPECT_EQ(err.message(), c.msg);
    // root() unwraps the offset context and gives back the source's own error.
    EXPECT_EQ(err.root().message(), "disk on fire");
    EXPECT_EQ(rep.Size, 77);  // no report on failure
  }
}

TEST(Report, HeaderDumpOfShortHeaderKeepsColumns) {
  // The 20-byte input gives a header of 20 bytes, since it is shorter than 64. NUL, 0x7f and 0x80
  // show as '.' in the text column and the space shows as itself, while the short second line is
  // padded so its bars line up with the full line's.
  Report rep = probe(bytesOf(std::string("ABCDEFGHIJKLMNOP\0\x7f\x80 ", 20)));
  ASSERT_EQ(rep.Header.size(), 20u);
  std::string want =
      "00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABCDEFGHIJKLMNOP|\n"
      "00000010  00 7f 80 20                                       |... |\n";
  EXPECT_EQ(rep.HeaderDump(), want);
}

// A full line is 8 offset digits, two spaces, two groups of eight "xx " fields joined by an extra
// space and two spaces, which puts the first bar at index 60. Sixteen characters and a closing bar
// follow, for 78 characters, that is 62 plus the byte count.
TEST(Report, HeaderDumpShortLineAtEveryLength) {
  // Whatever the length of the last line, its bars stand where a full
  // line's do.
  for (size_t n = 1; n <= 64; n++) {
    std::string dump = probe(std::vector<uint8_t>(n, 'z')).HeaderDump();
    size_t lines = 0;
    for (size_t at = 0; at < dump.size(); lines++) {
      size_t end = dump.find('\n', at);
      ASSERT_NE(end, std::string::npos) << n;
      std::string line = dump.substr(at, end - at);
      // Every line holds 16 bytes except the last, which holds what remains of n.
      size_t bytes = std::min<size_t>(16, n - lines * 16);
      EXPECT_EQ(line.size(), 62 + bytes) << n;
      EXPECT_EQ(line[60], '|') << n;
      EXPECT_EQ(line.back(), '|') << n;
      at = end + 1;
    }
    // The dump has one line per started 16 bytes: n = 17 gives 2 lines.
    EXPECT_EQ(lines, (n + 15) / 16);
  }
}

TEST(Report, HeaderHoldsAtMost64Bytes) {
  std::vector<uint8_t> d(100);
  for (size_t i = 0; i < d.size(); i++) d[i] = static_cast<uint8_t>(i);
  for (size_t chunk : kChunks) {
    Report rep = probe(d, chunk);
    EXPECT_EQ(rep.Header, std::vector<uint8_t>(d.begin(), d.begin() + 64));
  }
  // 100 input bytes still give a 64-byte header, so the dump has four lines. Each full line is 78
  // characters plus a newline, so skipping 3 * 79 leaves exactly the line at 0x30, whose bytes
  // 0x30 to 0x3f are the digits and punctuation shown.
  std::string dump = probe(d).HeaderDump();
  EXPECT_EQ(dump.substr(3 * 79),
            "00000030  30 31 32 33 34 35 36 37  38 39 3a 3b 3c 3d 3e 3f  |0123456789:;<=>?|\n");
}

TEST(Report, TopStringsLongestFirstTiesInFileOrder) {
  Report rep;
  // Many runs of one length, so that an unstable sort would show.
  for (int i = 0; i < 40; i++) rep.Strings.push_back({i * 10, "six-" + std::to_string(10 + i)});
  // Inserting shifts later indexes, so the runs end up in file order as eight-AA, seven-B,
  // eight-CC, placed among the six-character runs "six-10" to "six-49".
  rep.Strings.insert(rep.Strings.begin() + 5, {1000, "eight-AA"});
  rep.Strings.insert(rep.Strings.begin() + 20, {2000, "seven-B"});
  rep.Strings.insert(rep.Strings.begin() + 30, {3000, "eight-CC"});
  // A copy of the file order is kept to show at the end that TopStrings does not reorder Strings
  // in place.
  const std::vector<StringRun> file = rep.Strings;

  auto texts = [](const std::vector<StringRun>& v) {
    std::vector<std::string> t;
    for (const StringRun& r : v) t.push_back(r.Text);
    return t;
  };
  std::vector<std::string> all = texts(rep.TopStrings(100));
  ASSERT_EQ(all.size(), 43u);
  // Longest first, and runs of equal length keep their file order: eight-AA before eight-CC, then
  // seven-B, then all forty six-character runs as inserted.
  std::vector<std::string> want = {"eight-AA", "eight-CC", "seven-B"};
  for (int i = 0; i < 40; i++) want.push_back("six-" + std::to_string(10 + i));
  EXPECT_EQ(all, want);

  // A limit below the count returns a prefix of the full ordering.
  EXPECT_EQ(texts(rep.TopStrings(4)), std::vector<std::string>(want.begin(), want.begin() + 4));
  EXPECT_TRUE(rep.TopStrings(0).empty());
  // A zero or negative limit yields an empty list rather than an error.
  EXPECT_TRUE(rep.TopStrings(-1).empty());
  EXPECT_EQ(texts(rep.Strings), texts(file));  // left in file order
}

}  // namespace
}  // namespace probe
