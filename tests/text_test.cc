/*
 * Tests the text helpers and the buffered writer Out against each other. The string functions
 * (HexWidth, HexBytes, List, Pairs, Fixed, Width, the padding pair and strconv's Quote, Real and
 * Hex) are the reference text. Out appends into a buffer of a set capacity and hands each full
 * block to a Sink, sends a piece longer than the buffer on its own, and passes what is left over
 * on Flush or when it is destroyed. A failed sink write is remembered by Out while later appends
 * still go on, and FdSink keeps the first errno it meets.
 */
#include "text/text.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "strconv/strconv.h"

namespace text {
namespace {

// digits is the least number of hex digits after 0x, padded with zeros, so 26 with 5 gives
// 0x0001a; a value with more digits than that is never cut.
TEST(Text, HexWidth) {
  struct Case {
    uint64_t v;
    int digits;
    const char* want;
  } cases[] = {
      {4096, 10, "0x0000001000"},
      {26, 5, "0x0001a"},
      {0, 3, "0x000"},
      {0xabcdef, 4, "0xabcdef"},  // too wide for the field: printed whole
      {1, 20, "0x00000000000000000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexWidth(c.v, c.digits), c.want);
}

// Each byte becomes two lowercase hex digits, with one blank between bytes and none at the end; an
// empty span gives an empty string.
TEST(Text, HexBytes) {
  const uint8_t b[] = {0x00, 0x0a, 0xff, 0x7f};
  EXPECT_EQ(HexBytes({}), "");
  EXPECT_EQ(HexBytes(std::span(b, 1)), "00");
  EXPECT_EQ(HexBytes(b), "00 0a ff 7f");
}

// List writes decimal values between brackets, split by single blanks, for each integer type
// shown; a signed value keeps its minus sign, INT64_MIN included. Pairs nests each pair in its own
// brackets.
TEST(Text, ListAndPairs) {
  EXPECT_EQ(List(std::span<const uint64_t>()), "[]");
  EXPECT_EQ(List(std::vector<uint64_t>{1, 2, 3}), "[1 2 3]");
  EXPECT_EQ(List(std::vector<uint32_t>{4294967295u}), "[4294967295]");
  EXPECT_EQ(List(std::vector<int64_t>{-1, 0, INT64_MIN}), "[-1 0 -9223372036854775808]");
  using P = std::pair<uint64_t, uint64_t>;
  EXPECT_EQ(Pairs(std::span<const P>()), "[]");
  EXPECT_EQ(Pairs(std::vector<P>{{0, 3}, {5, 9}}), "[[0 3] [5 9]]");
}

// 7.9125 has no exact binary form and its double lies just below it, so three decimals give 7.912.
// The exact tie 2.5 at zero decimals gives 2. 1e21 is written out in full, never in exponent form,
// and Inf and NaN are spelled as Real spells them.
TEST(Text, Fixed) {
  struct Case {
    double v;
    int decimals;
    const char* want;
  } cases[] = {
      {0, 3, "0.000"},       {7.912, 3, "7.912"},  {7.9125, 3, "7.912"},  // binary 7.9125 is below
      {2.5, 0, "2"},         {-1.5, 2, "-1.50"},   {1e21, 1, "1000000000000000000000.0"},
      {INFINITY, 3, "+Inf"}, {std::nan(""), 3, "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(Fixed(c.v, c.decimals), c.want);
}

// Width counts runes, with each byte that is not part of valid UTF-8 counted as one. Padding goes
// by width, not bytes: s is 10 bytes but 6 wide, so padding to 8 adds two blanks. A string already
// as wide as the target, or wider, comes back unchanged.
TEST(Text, WidthAndPadding) {
  const std::string s = "h\xc3\xa9llo\xf0\x9f\x98\x80";  // 6 runes in 10 bytes
  EXPECT_EQ(Width(""), 0u);
  EXPECT_EQ(Width(s), 6u);
  EXPECT_EQ(Width("a\xff\xc3z"), 4u);  // each bad byte counts as one
  EXPECT_EQ(PadRight(s, 8), s + "  ");
  EXPECT_EQ(PadLeft(s, 8), "  " + s);
  EXPECT_EQ(PadRight(s, 3), s);
  EXPECT_EQ(PadLeft(s, 6), s);
  EXPECT_EQ(PadLeft("", 2), "  ");
}

// Writes every verb of Out once, and the same text built from the string
// functions into want.
void writeAll(Out& o, std::string& want) {
  const uint8_t b[] = {1, 0xab};
  const std::string name = "n\xc3\xa9\n";
  // s and c append a string and a char, d and u signed and unsigned decimals, and x and xw hex
  // without and with a digit count.
  o.s("s=").s(name).c(';').d(-42).c(' ').u(UINT64_MAX).c(' ').x(0).c(' ').xw(4096, 10);
  // q quotes as strconv::Quote does, g formats as strconv::Real, f as Fixed with its count of
  // decimals, and hexBytes as HexBytes.
  o.c(' ').q(name).c(' ').g(1.5e-05).c(' ').f(7.9125, 3).c(' ').hexBytes(b).c('|');
  // The Left verbs pad on the right and the Right verbs on the left. sLeft measures name by width:
  // n, é and the newline make 3 runes in 4 bytes, so 3 blanks follow. qLeft pads the quoted text,
  // not the raw one.
  o.uLeft(12, 5).c('|').dRight(-7, 4).c('|').sLeft(name, 6).c('|').qLeft(name, 9).c('|');
  // 123456 is wider than 3 and is written whole; blanks(2) writes two spaces.
  o.uLeft(123456, 3).c('|').blanks(2).c('\n');
  want += "s=" + name + ";-42 18446744073709551615 " + strconv::Hex(0) + " " + HexWidth(4096, 10);
  // Appended piece by piece: GCC 12 warns falsely on "literal" + string&&.
  for (const std::string& piece : {strconv::Quote(name), strconv::Real(1.5e-05), Fixed(7.9125, 3), HexBytes(b)}) want.append(" ").append(piece);
  want += "|";
  // Each padded field is built with the opposite-named function: uLeft matches PadRight and dRight
  // matches PadLeft.
  want += PadRight("12", 5) + "|" + PadLeft("-7", 4) + "|" + PadRight(name, 6) + "|" +
          PadRight(strconv::Quote(name), 9) + "|";
  want += "123456|  \n";
}

// With the default capacity the whole of writeAll fits in the buffer, so the sink gets the text
// only when o is destroyed.
TEST(Out, MatchesStringFunctions) {
  StringSink sink;
  std::string want;
  {
    Out o(sink);
    writeAll(o, want);
    EXPECT_EQ(sink.data, "");  // nothing leaves before the buffer fills
  }
  EXPECT_EQ(sink.data, want);
  // The raw newline in name passes through s unescaped; only q escapes it.
  EXPECT_EQ(want.substr(0, 10), "s=n\xc3\xa9\n;-42");
}

// Records every block handed over and fails the ones it is told to.
class BlockSink : public Sink {
 public:
  // The count of blocks after this one is at least 1, so the default failAt of 0 never fails a
  // write. Any other value fails only the block with that 1-based number.
  bool Write(const char* p, size_t n) override {
    blocks.emplace_back(p, n);
    return blocks.size() != failAt;
  }
  std::vector<std::string> blocks;
  size_t failAt = 0;
};

// A capacity of 24 forces many hand-overs across 20 rounds of writeAll. Every block must be
// non-empty and the blocks joined must equal want exactly.
TEST(Out, SmallCapacitySpillsInOrder) {
  BlockSink sink;
  std::string want;
  {
    Out o(sink, 24);
    for (int i = 0; i < 20; i++) writeAll(o, want);
    o.s(std::string(40, 'L'));  // longer than the buffer: written straight through
    want += std::string(40, 'L');
    o.c('$');
    want += '$';
    // Flush passes the trailing '$' while o is still alive, so Failed can be checked after it.
    o.Flush();
    EXPECT_FALSE(o.Failed());
  }
  std::string got;
  for (const auto& b : sink.blocks) {
    got += b;
    EXPECT_FALSE(b.empty());
    // Only a single piece longer than the buffer may make a longer block.
    if (b.size() > 24) {
      EXPECT_EQ(b, std::string(40, 'L'));
    }
  }
  EXPECT_EQ(got, want);
  // Twenty rounds of well over 24 bytes each cannot fit in 20 blocks of at most 24.
  EXPECT_GT(sink.blocks.size(), 20u);
}

// reserve(n) returns room for n bytes, and commit(end) keeps the bytes written up to end. If the
// room does not fit behind the buffered text, that text is handed over first.
TEST(Out, ReserveAndCommit) {
  BlockSink sink;
  {
    Out o(sink, 16);
    o.s("abc");
    char* p = o.reserve(10);  // fits behind "abc"
    std::memcpy(p, "0123456789", 10);
    o.commit(p + 10);
    // 16 - 13 leaves 3 bytes, fewer than 8, so the 13 buffered bytes become a block before the
    // pointer is returned.
    p = o.reserve(8);  // 3 left: "abc0123456789" goes first
    EXPECT_EQ(sink.blocks, std::vector<std::string>{"abc0123456789"});
    o.commit(p);  // nothing written is nothing added
    p = o.reserve(40);  // past the capacity: a buffer of its own
    std::memset(p, 'B', 40);
    o.commit(p + 40);
    EXPECT_EQ(sink.blocks.back(), std::string(40, 'B'));
    // Even though 100 is more than the capacity of 16, only 4 bytes are committed, so they stay in
    // the buffer and join with the '!' after them.
    p = o.reserve(100);  // reserved large, used little: stays in the buffer
    std::memcpy(p, "tail", 4);
    o.commit(p + 4);
    o.c('!');
  }
  // The last block, "tail!", is handed over when o is destroyed.
  EXPECT_EQ(sink.blocks, (std::vector<std::string>{"abc0123456789", std::string(40, 'B'), "tail!"}));
}

// Each appender against its string function, at every place a block can
// end: the inline paths and the out-of-line ones must agree to the byte.
TEST(Out, EveryCapacityKeepsTheText) {
  // Every byte value once, so hexBytes meets each possible byte.
  std::vector<uint8_t> all(256);
  for (size_t i = 0; i < all.size(); i++) all[i] = uint8_t(i);
  // The quote and the two-byte é give q and qLeft something to escape and something whose width
  // differs from its byte count.
  const std::string name = "n\xc3\xa9\"x";
  struct Piece {
    std::function<void(Out&)> write;
    std::string want;
  };
  const Piece pieces[] = {
      {[](Out& o) { o.s("t=").uLeft(0, 10); }, "t=" + PadRight("0", 10)},
      {[](Out& o) { o.uLeft(1234567890, 10); }, "1234567890"},
      {[](Out& o) { o.uLeft(UINT64_MAX, 10); }, "18446744073709551615"},
      {[](Out& o) { o.uLeft(42, 16); }, PadRight("42", 16)},
      {[](Out& o) { o.uLeft(42, 30); }, PadRight("42", 30)},
      {[](Out& o) { o.uLeft(7, 0); }, "7"},
      {[](Out& o) { o.d(INT64_MIN).c(' ').d(-1).c(' ').u(0); }, "-9223372036854775808 -1 0"},
      {[](Out& o) { o.x(0).xw(26, 5).xw(UINT64_MAX, 1).xw(1, 20); },
       "0x00x0001a0xffffffffffffffff" + HexWidth(1, 20)},
      {[&](Out& o) { o.hexBytes(all); }, HexBytes(all)},
      {[&](Out& o) { o.hexBytes(std::span(all).subspan(171, 1)); }, "ab"},
      {[](Out& o) { o.hexBytes({}); }, ""},
      {[&](Out& o) { o.q(name).qLeft(name, 12).sLeft(name, 6).c('|'); },
       strconv::Quote(name) + PadRight(strconv::Quote(name), 12) + PadRight(name, 6) + "|"},
      {[](Out& o) { o.g(-2.2250738585072014e-308).f(1e21, 1).dRight(-7, 4); },
       "-2.2250738585072014e-308" + Fixed(1e21, 1) + "  -7"},
      {[](Out& o) { o.blanks(3).s("").c('\n'); }, "   \n"},
  };
  // The longest expected text bounds a block when cap is smaller, since a piece longer than the
  // buffer goes out as a block of its own.
  size_t longest = 0;
  for (const Piece& p : pieces) longest = std::max(longest, p.want.size());
  // 20 is the length of both UINT64_MAX and INT64_MIN in decimal, so 19, 20 and 21 fall on both
  // sides of it. 1 << 20 holds all three rounds in one block.
  for (size_t cap : {1, 2, 3, 7, 16, 19, 20, 21, 24, 37, 100, 1000, 1 << 20}) {
    SCOPED_TRACE(cap);
    BlockSink sink;
    std::string want;
    {
      Out o(sink, cap);
      // Three rounds shift where each piece starts within a block, so a piece meets several split
      // points at the same capacity.
      for (int round = 0; round < 3; round++) {
        for (const Piece& p : pieces) {
          p.write(o);
          want += p.want;
        }
      }
    }
    std::string got;
    for (const auto& b : sink.blocks) {
      got += b;
      EXPECT_FALSE(b.empty());
      // No block may be empty or longer than the larger of the capacity and the longest piece.
      EXPECT_LE(b.size(), std::max(cap, longest));
    }
    EXPECT_EQ(got, want);
  }
}

TEST(Out, SinkFailureIsRememberedAndAppendsGoOn) {
  BlockSink sink;
  sink.failAt = 1;
  // The first block handed over is made to fail.
  Out o(sink, 16);
  // "first block" is 11 bytes and fits in the 16-byte buffer, so nothing is handed over yet.
  o.s("first block");
  EXPECT_FALSE(o.Failed());
  o.s("!!!!!!");  // no room: hands "first block" over, which fails
  EXPECT_TRUE(o.Failed());
  // After the failure, appends still fill the buffer and Flush still hands it over; Failed stays
  // true even though this second write succeeds.
  o.s("later").u(7).Flush();
  EXPECT_TRUE(o.Failed());
  ASSERT_EQ(sink.blocks.size(), 2u);
  EXPECT_EQ(sink.blocks[0], "first block");
  // The bytes that followed the failure still reach the sink, in order.
  EXPECT_EQ(sink.blocks[1], "!!!!!!later7");
}

TEST(FdSink, WritesAndKeepsFirstError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdSink good(fds[1]);
  {
    // A capacity of 4 is smaller than "to the pipe", so the text reaches the pipe in more than one
    // write.
    Out o(good, 4);
    o.s("to the pipe").c('\n');
    o.Flush();
    EXPECT_FALSE(o.Failed());
  }
  EXPECT_EQ(good.Errno, 0);
  char buf[64];
  // A single read is enough here, since the 12 bytes fit in the pipe and were all written before
  // it.
  ssize_t n = read(fds[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "to the pipe\n");
  close(fds[0]);
  close(fds[1]);

  // Writes to /dev/full fail with ENOSPC, which lets the error path run without a real full disk.
  int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  FdSink bad(full);
  Out o(bad);
  o.s("lost").Flush();
  EXPECT_TRUE(o.Failed());
  EXPECT_EQ(bad.Errno, ENOSPC);
  // After the first error, later writes return false and Errno keeps the first error.
  EXPECT_FALSE(bad.Write("x", 1));  // dropped, first error kept
  EXPECT_EQ(bad.Errno, ENOSPC);
  close(full);
}

}  // namespace
}  // namespace text
