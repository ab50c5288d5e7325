#include "strconv/strconv.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace strconv {
namespace {

// Both forms of each conversion must give the same text, and the buffer form
// must stay inside the bound its caller reserved: the bytes past it are
// guarded.
template <typename Write>
std::string viaBuffer(size_t bound, Write write) {
  std::string buf(bound + 8, '#');
  char* end = write(buf.data());
  EXPECT_LE(size_t(end - buf.data()), bound);
  EXPECT_EQ(buf.substr(bound), std::string(8, '#'));
  return buf.substr(0, size_t(end - buf.data()));
}

TEST(Strconv, Quote) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"abc xyz", R"("abc xyz")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f", 3), R"("\x00\x01\x1f")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},                // é kept
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},      // U+1F600 kept
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},              // U+FFFD itself is printable
      {"\xc2\xa0", R"("\u00a0")"},                       // no-break space
      {"\xc2\x80\xc2\x9f", R"("\u0080\u009f")"},         // C1 controls
      {"\xc2\xad", R"("\u00ad")"},                       // soft hyphen
      {"\xe2\x80\xa8\xef\xbb\xbf", R"("\u2028\ufeff")"},
      {"\xee\x80\x80", R"("\ue000")"},                   // private use
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},           // language tag
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      // Not UTF-8: a stray continuation byte, a truncated rune, an overlong
      // form, a surrogate and a rune past U+10FFFF, each byte by itself.
      {"a\x80z", R"("a\x80z")"},
      {"\xc3", R"("\xc3")"},
      {"\xe2\x82z", R"("\xe2\x82z")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xff", R"("\xff")"},
      // The longest quote per byte: every byte escaped as \xNN.
      {"\xff\xfe\x01", R"("\xff\xfe\x01")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << Quote(c.in);
    EXPECT_EQ(viaBuffer(MaxQuote(c.in.size()), [&](char* out) { return Quote(c.in, out); }), c.want);
  }
}

TEST(Strconv, Real) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1 / 3., "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {-0.00012345678901234567, "-0.00012345678901234567"},
      {1e-05, "1e-05"},
      {1.5e-05, "1.5e-05"},
      {100000, "100000"},
      {123456, "123456"},
      {123456.5, "123456.5"},
      {-123456.78901234567, "-123456.78901234567"},
      {1e+06, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e21, "1e+21"},
      {1.2345e+100, "1.2345e+100"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {-DBL_MIN, "-2.2250738585072014e-308"},
      {std::nan(""), "NaN"},
      {INFINITY, "+Inf"},
      {-INFINITY, "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Real(c.in), c.want) << c.want;
    EXPECT_EQ(viaBuffer(kMaxReal, [&](char* out) { return Real(c.in, out); }), c.want);
  }
}

// Whatever the notation, the text must read back as the same number and fit
// the bound.
TEST(Strconv, RealRoundTrips) {
  uint64_t bits = 0x9E3779B97F4A7C15;
  for (int i = 0; i < 2000; i++) {
    bits ^= bits << 13, bits ^= bits >> 7, bits ^= bits << 17;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    std::string s = viaBuffer(kMaxReal, [&](char* out) { return Real(v, out); });
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
}

TEST(Strconv, Hex) {
  EXPECT_EQ(Hex(0), "0x0");
  EXPECT_EQ(Hex(255), "0xff");
  EXPECT_EQ(Hex(UINT64_MAX), "0xffffffffffffffff");
  struct Case {
    uint64_t v;
    int digits;
    const char* want;
  } cases[] = {
      {4096, 10, "0x0000001000"},
      {26, 5, "0x0001a"},
      {0, 3, "0x000"},
      {0, 0, "0x0"},
      {0xabcdef, 4, "0xabcdef"},  // too wide for the field: printed whole
      {UINT64_MAX, 1, "0xffffffffffffffff"},
      {1, 20, "0x00000000000000000001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(viaBuffer(MaxHex(c.digits), [&](char* out) { return Hex(c.v, c.digits, out); }), c.want);
  }
}

TEST(Strconv, RuneCount) {
  EXPECT_EQ(RuneCount(""), 0u);
  EXPECT_EQ(RuneCount("h\xc3\xa9llo\xf0\x9f\x98\x80"), 6u);  // 6 runes in 10 bytes
  EXPECT_EQ(RuneCount("a\xff\xc3z"), 4u);                    // each bad byte counts as one
  EXPECT_EQ(RuneCount("\xe2\x82"), 2u);                      // a truncated rune too
}

// GTKWave reads a string value or an enum literal as one word: a blank, a
// control byte or a byte past '~' would split or garble it.
TEST(Strconv, GtkwaveEscape) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"idle", "idle"},
      {"", ""},
      {"a b", "a\\040b"},
      {std::string_view("\0\x1f\x7f\xff", 4), "\\000\\037\\177\\377"},
      {"\a\b\f\n\r\t\v", "\\a\\b\\f\\n\\r\\t\\v"},
      {"'\"\\?", "\\'\\\"\\\\\\?"},
      {"!~", "!~"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    GtkwaveEscape(c.in, &out);
    EXPECT_EQ(out, "x" + std::string(c.want)) << c.in;
  }
}

}  // namespace
}  // namespace strconv
