// strconv turns numbers and strings into the text both the reader's error
// messages and the reports print: Go-style quoting, the shortest real that
// reads back, hexadecimal. It depends on nothing but the standard library, so
// the reader can use it without pulling in the report side.
//
// Each conversion comes twice: returning a std::string, for error messages
// and tests, and writing at a caller's buffer and returning the end, for the
// hot paths of a report. The buffer forms never allocate and never look at
// the locale. Hex, on the hot path of every report line that has an address,
// is inline.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace strconv {

// Quote returns s in double quotes as Go's %q writes it: \" and \\, the
// escapes \a \b \f \n \r \t \v, other control bytes and bytes that are not
// valid UTF-8 as \xNN, non-printable runes as \uNNNN or \UNNNNNNNN, printable
// text unchanged.
std::string Quote(std::string_view s);
// The most bytes the quote of n bytes takes: every byte as \xNN.
constexpr size_t MaxQuote(size_t n) { return 4 * n + 2; }
// Quote writes the quote of s at out, which has room for MaxQuote(s.size())
// bytes, and returns the end.
char* Quote(std::string_view s, char* out);

// Real returns the shortest decimal text that reads back as v: plain notation
// when the decimal exponent lies in -4..5, else d.ddde±XX; "NaN", "+Inf",
// "-Inf", and "-0" for negative zero. It is Go's %g with no precision.
std::string Real(double v);
// The most bytes of a Real: sign, 17 digits, point and "e-308".
constexpr size_t kMaxReal = 24;
// Real writes the text of v at out, which has room for kMaxReal bytes, and
// returns the end.
char* Real(double v, char* out);

// Hex returns v as %#x does: 0x and lowercase digits, 0x0 for zero.
std::string Hex(uint64_t v);
// The most bytes of a Hex with at least the given number of digits.
constexpr size_t MaxHex(int digits) { return 2 + (digits > 16 ? size_t(digits) : 16); }
// Hex writes v as %#x with at least digits digits, zeros in front (Go's
// %#0Nx with N = digits+2: Hex(4096, 10, out) writes 0x0000001000), at out,
// which has room for MaxHex(digits) bytes, and returns the end.
inline char* Hex(uint64_t v, int digits, char* out) {
  const int n = v == 0 ? 1 : (67 - std::countl_zero(v)) / 4;
  *out++ = '0';
  *out++ = 'x';
  for (int i = n; i < digits; i++) *out++ = '0';
  char* end = out + n;
  for (char* p = end; p != out; v >>= 4) *--p = "0123456789abcdef"[v & 0xF];
  return end;
}

// GtkwaveEscape appends s to out as GTKWave writes a string value or an
// enum literal: one blank-free word, with the C escapes \a \b \f \n \r \t
// \v \' \" \\ \? and every other byte outside '!'..'~' as three octal
// digits. The VCD and FST writers both use it, so that a name or a value
// reads the same in either.
void GtkwaveEscape(std::string_view s, std::string* out);

// RuneCount returns the number of UTF-8 runes in s, a byte that starts no
// valid rune counting as one: the unit in which text is padded to a width.
size_t RuneCount(std::string_view s);

}  // namespace strconv
