/*
 * Formats numbers, lists and padded text into strings, and holds the out-of-line half of Out. The
 * free functions size a string to an upper bound, format into it, then shrink it to the returned
 * end. Out's inline appenders fall back here when the block lacks room. spill hands the filled
 * part of the block to the sink and rewinds pos_. A failed write only sets failed_, so appends
 * never stop. Quotes, reals and fixed numbers are written in place through reserve and commit,
 * each with its own upper bound.
 */
#include "text/text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "strconv/strconv.h"

namespace text {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The most bytes of %.Nf: DBL_MAX has 309 integer digits; add sign and point.
size_t fixedBound(int decimals) { return 312 + size_t(std::max(decimals, 0)); }

char* fixed(double v, int decimals, char* out) {
  if (std::isnan(v)) return std::char_traits<char>::copy(out, "NaN", 3) + 3;
  if (std::isinf(v)) return std::char_traits<char>::copy(out, v > 0 ? "+Inf" : "-Inf", 4) + 4;
  // A negative decimals count is clamped to 0 both here and in fixedBound, so the limit passed to
  // to_chars always matches the room reserved.
  return std::to_chars(out, out + fixedBound(decimals), v, std::chars_format::fixed, std::max(decimals, 0)).ptr;
}

void appendHexBytes(std::string& dst, std::span<const uint8_t> b) {
  for (size_t i = 0; i < b.size(); i++) {
    if (i > 0) dst += ' ';
    dst += kHexDigits[b[i] >> 4];
    dst += kHexDigits[b[i] & 0xF];
  }
}

template <typename T>
void appendNumber(std::string& dst, T v) {
  char b[24];
  dst.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

template <typename T>
std::string list(std::span<const T> v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); i++) {
    if (i > 0) s += ' ';
    appendNumber(s, v[i]);
  }
  s += ']';
  return s;
}

}  // namespace

std::string HexWidth(uint64_t v, int digits) {
  std::string out(strconv::MaxHex(digits), '\0');
  out.resize(size_t(strconv::Hex(v, digits, out.data()) - out.data()));
  return out;
}

std::string HexBytes(std::span<const uint8_t> b) {
  std::string out;
  // Three bytes per input byte is one more than needed, since n bytes print as 3n-1 characters.
  out.reserve(b.size() * 3);
  appendHexBytes(out, b);
  return out;
}

std::string Fixed(double v, int decimals) {
  std::string out(fixedBound(decimals), '\0');
  out.resize(size_t(fixed(v, decimals, out.data()) - out.data()));
  return out;
}

std::string List(std::span<const uint64_t> v) { return list(v); }
std::string List(std::span<const uint32_t> v) { return list(v); }
std::string List(std::span<const int64_t> v) { return list(v); }

std::string Pairs(std::span<const std::pair<uint64_t, uint64_t>> v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); i++) {
    if (i > 0) s += ' ';
    s += '[';
    appendNumber(s, v[i].first);
    s += ' ';
    appendNumber(s, v[i].second);
    s += ']';
  }
  s += ']';
  return s;
}

size_t Width(std::string_view s) { return strconv::RuneCount(s); }

std::string PadRight(std::string_view s, size_t width) {
  std::string out(s);
  size_t w = Width(s);
  if (w < width) out.append(width - w, ' ');
  return out;
}

std::string PadLeft(std::string_view s, size_t width) {
  size_t w = Width(s);
  std::string out(w < width ? width - w : 0, ' ');
  out += s;
  return out;
}

bool FdSink::Write(const char* p, size_t n) {
  // Once a failure is kept, every later call returns false without touching the descriptor, so
  // output after a lost block never lands out of order.
  if (Errno != 0) return false;
  while (n > 0) {
    ssize_t k = ::write(fd_, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      Errno = errno;
      return false;
    }
    if (k == 0) {  // no progress and no reason given; do not spin
      Errno = EIO;
      return false;
    }
    p += k;
    n -= size_t(k);
  }
  return true;
}

// A capacity of 0 is raised to 1 so that c, after a spill, always has a slot to store into.
Out::Out(Sink& sink, size_t capacity)
    : sink_(sink),
      cap_(std::max<size_t>(capacity, 1)),
      buf_(std::make_unique_for_overwrite<char[]>(cap_)),
      size_(cap_),
      pos_(buf_.get()),
      end_(buf_.get() + cap_) {}

Out::~Out() { Flush(); }

void Out::spill() {
  char* b = buf_.get();
  // Nothing buffered means no sink call, so flushing an empty Out never writes.
  if (pos_ == b) return;
  if (!sink_.Write(b, size_t(pos_ - b))) failed_ = true;
  pos_ = b;
}

void Out::Flush() { spill(); }

char* Out::reserveSlow(size_t n) {
  spill();
  // A request between cap_ and size_ reuses a block grown earlier instead of allocating again.
  if (n > size_) {
    // Only for a piece larger than the capacity; commit hands it over at
    // once, and later pieces fill no more than the capacity again.
    buf_ = std::make_unique_for_overwrite<char[]>(n);
    size_ = n;
    pos_ = buf_.get();
    // end_ stays cap_ past the start rather than n, so committing more than cap_ bytes lands past
    // end_ and spills that piece at once.
    end_ = pos_ + cap_;
  }
  return pos_;
}

Out& Out::sSlow(std::string_view v) {
  spill();
  if (v.size() >= cap_) {
    // Too big to be worth a copy: the buffer is empty now, so order is kept
    // by writing straight through.
    if (!sink_.Write(v.data(), v.size())) failed_ = true;
    return *this;
  }
  // This copy fits because the block was just emptied and v is smaller than cap_.
  pos_ = std::char_traits<char>::copy(pos_, v.data(), v.size()) + v.size();
  return *this;
}

// The slow paths of the numbers format into a scratch buffer first, so that
// a number goes to the next block only when its digits do not fit.
Out& Out::dSlow(int64_t v) {
  char b[kMaxInt];
  return s(std::string_view(b, size_t(std::to_chars(b, b + sizeof b, v).ptr - b)));
}

Out& Out::uSlow(uint64_t v) {
  char b[kMaxInt];
  return s(std::string_view(b, size_t(std::to_chars(b, b + sizeof b, v).ptr - b)));
}

Out& Out::uLeftSlow(uint64_t v, size_t width) {
  char b[kMaxInt];
  size_t n = size_t(std::to_chars(b, b + sizeof b, v).ptr - b);
  s(std::string_view(b, n));
  // Blanks follow the digits: uLeftSlow(42, 5) writes "42" and then three blanks.
  return n < width ? blanks(width - n) : *this;
}

Out& Out::q(std::string_view v) {
  commit(strconv::Quote(v, reserve(strconv::MaxQuote(v.size()))));
  return *this;
}

Out& Out::g(double v) {
  commit(strconv::Real(v, reserve(strconv::kMaxReal)));
  return *this;
}

Out& Out::f(double v, int decimals) {
  commit(fixed(v, decimals, reserve(fixedBound(decimals))));
  return *this;
}

Out& Out::dRight(int64_t v, size_t width) {
  char b[kMaxInt];
  size_t n = size_t(std::to_chars(b, b + sizeof b, v).ptr - b);
  // Blanks go before the digits: dRight(-7, 4) measures two characters and writes two blanks and
  // then "-7".
  if (n < width) blanks(width - n);
  return s(std::string_view(b, n));
}

Out& Out::sLeft(std::string_view v, size_t width) {
  s(v);
  // Padding counts runes, not bytes: "é" is two bytes but one rune, so with width 3 it gets two
  // blanks.
  size_t w = Width(v);
  return w < width ? blanks(width - w) : *this;
}

Out& Out::qLeft(std::string_view v, size_t width) {
  char* p = reserve(strconv::MaxQuote(v.size()));
  char* e = strconv::Quote(v, p);
  // The width is taken from the quoted text as it will print, escapes included, and it must be
  // read before commit, which may spill and reuse the block.
  size_t w = Width(std::string_view(p, size_t(e - p)));
  commit(e);
  return w < width ? blanks(width - w) : *this;
}

Out& Out::blanks(size_t n) {
  // A count larger than the capacity grows the block through reserve, and commit then sends the
  // blanks out at once.
  char* p = reserve(n);
  std::memset(p, ' ', n);
  commit(p + n);
  return *this;
}

}  // namespace text
