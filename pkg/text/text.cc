#include "text/text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <system_error>

namespace text {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// decode reads one rune at p as Go's utf8.DecodeRune does: an overlong form,
// a surrogate, a rune past U+10FFFF or a truncated sequence is one bad byte,
// reported with width 1 and rune -1.
struct rune {
  int32_t r;
  size_t width;
};

rune decode(const unsigned char* p, size_t n) {
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  // The bounds of the second byte depend on the first; they exclude the
  // overlong forms, surrogates and anything past U+10FFFF.
  size_t w;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    w = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    w = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    w = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {-1, 1};
  }
  if (n < w || p[1] < lo || p[1] > hi) return {-1, 1};
  int32_t r = b0 & (0x7F >> w);
  r = (r << 6) | (p[1] & 0x3F);
  for (size_t i = 2; i < w; i++) {
    if ((p[i] & 0xC0) != 0x80) return {-1, 1};
    r = (r << 6) | (p[i] & 0x3F);
  }
  return {r, w};
}

// Runes that are not printable above ASCII: controls, separators other than
// the ASCII blank, format characters, surrogates, private use,
// noncharacters and the planes with nothing assigned. Letters, marks,
// numbers, punctuation and symbols are the rest; unassigned code points
// inside otherwise used blocks count as printable, which only matters for
// text no tool writes.
constexpr std::pair<int32_t, int32_t> kNotPrint[] = {
    {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},
    {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0x1FFFE, 0x1FFFF}, {0x2FFFE, 0x2FFFF}, {0x3FFFE, 0xE00FF},
    {0xE01F0, 0x10FFFF},
};

bool printable(int32_t r) {
  if (r < 0x7F) return r >= 0x20;
  auto it = std::upper_bound(std::begin(kNotPrint), std::end(kNotPrint), r,
                             [](int32_t v, const auto& range) { return v < range.first; });
  return it == std::begin(kNotPrint) || r > std::prev(it)->second;
}

void appendHex(std::string& dst, const char* esc, uint32_t v, int digits) {
  dst += esc;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) dst += kHexDigits[(v >> shift) & 0xF];
}

void appendQuote(std::string& dst, std::string_view s) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  dst += '"';
  for (size_t i = 0; i < n;) {
    rune d = decode(p + i, n - i);
    if (d.r < 0) {
      appendHex(dst, "\\x", p[i], 2);
      i++;
      continue;
    }
    int32_t r = d.r;
    if (r == '"' || r == '\\') {
      dst += '\\';
      dst += char(r);
    } else if (printable(r)) {
      dst.append(s.data() + i, d.width);
    } else {
      switch (r) {
        case '\a': dst += "\\a"; break;
        case '\b': dst += "\\b"; break;
        case '\f': dst += "\\f"; break;
        case '\n': dst += "\\n"; break;
        case '\r': dst += "\\r"; break;
        case '\t': dst += "\\t"; break;
        case '\v': dst += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            appendHex(dst, "\\x", uint32_t(r), 2);
          } else if (r < 0x10000) {
            appendHex(dst, "\\u", uint32_t(r), 4);
          } else {
            appendHex(dst, "\\U", uint32_t(r), 8);
          }
      }
    }
    i += d.width;
  }
  dst += '"';
}

// The longest quote of n bytes: every byte as \xNN.
size_t quoteBound(size_t n) { return 4 * n + 2; }

// Enough for any shortest double: sign, 17 digits, point, and either an
// exponent or up to four leading zeros.
constexpr size_t kRealBound = 32;

void appendReal(std::string& dst, double v) {
  if (std::isnan(v)) {
    dst += "NaN";
    return;
  }
  if (std::isinf(v)) {
    dst += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  // Scientific form gives the shortest round-trip digits and the decimal
  // exponent of the first one, from which both notations are laid out.
  char sci[32];
  char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') {
    dst += '-';
    p++;
  }
  char digits[20];
  int nd = 0;
  for (; *p != 'e'; p++) {
    if (*p != '.') digits[nd++] = *p;
  }
  p++;  // 'e'
  bool negExp = *p == '-';
  int exp = 0;
  std::from_chars(p + 1, end, exp);
  if (negExp) exp = -exp;

  if (exp < -4 || exp > 5) {
    dst += digits[0];
    if (nd > 1) {
      dst += '.';
      dst.append(digits + 1, nd - 1);
    }
    dst += 'e';
    dst += negExp ? '-' : '+';
    if (exp < 0) exp = -exp;
    if (exp < 10) dst += '0';
    char e[4];
    dst.append(e, std::to_chars(e, e + sizeof e, exp).ptr);
    return;
  }
  // Plain: dp digits before the point, the rest after it.
  int dp = exp + 1;
  if (dp <= 0) {
    dst += '0';
  } else {
    for (int i = 0; i < dp; i++) dst += i < nd ? digits[i] : '0';
  }
  if (nd > dp) {
    dst += '.';
    for (int i = dp; i < nd; i++) dst += i < 0 ? '0' : digits[i];
  }
}

void appendFixed(std::string& dst, double v, int decimals) {
  if (std::isnan(v)) {
    dst += "NaN";
    return;
  }
  if (std::isinf(v)) {
    dst += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (decimals < 0) decimals = 0;
  // DBL_MAX has 309 integer digits; add sign and point.
  size_t at = dst.size();
  dst.resize(at + 312 + size_t(decimals));
  char* end = std::to_chars(dst.data() + at, dst.data() + dst.size(), v, std::chars_format::fixed,
                            decimals)
                  .ptr;
  dst.resize(size_t(end - dst.data()));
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

void appendHexWidth(std::string& dst, uint64_t v, int digits) {
  char b[16];
  char* end = std::to_chars(b, b + sizeof b, v, 16).ptr;
  int n = int(end - b);
  dst += "0x";
  if (digits > n) dst.append(size_t(digits - n), '0');
  dst.append(b, end);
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

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendQuote(out, s);
  return out;
}

std::string Real(double v) {
  std::string out;
  appendReal(out, v);
  return out;
}

std::string Hex(uint64_t v) { return HexWidth(v, 1); }

std::string HexWidth(uint64_t v, int digits) {
  std::string out;
  appendHexWidth(out, v, digits);
  return out;
}

std::string HexBytes(std::span<const uint8_t> b) {
  std::string out;
  out.reserve(b.size() * 3);
  appendHexBytes(out, b);
  return out;
}

std::string Fixed(double v, int decimals) {
  std::string out;
  appendFixed(out, v, decimals);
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

size_t Width(std::string_view s) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  size_t count = 0;
  for (size_t i = 0; i < s.size(); count++) {
    i += p[i] < 0x80 ? 1 : decode(p + i, s.size() - i).width;
  }
  return count;
}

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

Out::Out(Sink& sink, size_t capacity) : sink_(sink), cap_(capacity) { buf_.reserve(capacity); }

Out::~Out() { Flush(); }

void Out::spill() {
  if (buf_.empty()) return;
  if (!sink_.Write(buf_.data(), buf_.size())) failed_ = true;
  buf_.clear();
}

void Out::Flush() { spill(); }

Out& Out::s(std::string_view v) {
  reserve(v.size());
  if (v.size() >= cap_) {
    // Too big to be worth a copy: the buffer is empty after reserve, so
    // order is kept by writing straight through.
    if (!sink_.Write(v.data(), v.size())) failed_ = true;
    return *this;
  }
  buf_.append(v);
  return *this;
}

Out& Out::c(char v) {
  reserve(1);
  buf_ += v;
  return *this;
}

Out& Out::d(int64_t v) {
  char b[24];
  return s(std::string_view(b, size_t(std::to_chars(b, b + sizeof b, v).ptr - b)));
}

Out& Out::u(uint64_t v) {
  char b[24];
  return s(std::string_view(b, size_t(std::to_chars(b, b + sizeof b, v).ptr - b)));
}

Out& Out::x(uint64_t v) { return xw(v, 1); }

Out& Out::xw(uint64_t v, int digits) {
  reserve(18 + size_t(std::max(digits, 0)));
  appendHexWidth(buf_, v, digits);
  return *this;
}

Out& Out::q(std::string_view v) {
  reserve(quoteBound(v.size()));
  appendQuote(buf_, v);
  return *this;
}

Out& Out::g(double v) {
  reserve(kRealBound);
  appendReal(buf_, v);
  return *this;
}

Out& Out::f(double v, int decimals) {
  reserve(312 + size_t(std::max(decimals, 0)));
  appendFixed(buf_, v, decimals);
  return *this;
}

Out& Out::hexBytes(std::span<const uint8_t> b) {
  reserve(3 * b.size());
  appendHexBytes(buf_, b);
  return *this;
}

Out& Out::uLeft(uint64_t v, size_t width) {
  char b[24];
  size_t n = size_t(std::to_chars(b, b + sizeof b, v).ptr - b);
  s(std::string_view(b, n));
  return n < width ? blanks(width - n) : *this;
}

Out& Out::dRight(int64_t v, size_t width) {
  char b[24];
  size_t n = size_t(std::to_chars(b, b + sizeof b, v).ptr - b);
  if (n < width) blanks(width - n);
  return s(std::string_view(b, n));
}

Out& Out::sLeft(std::string_view v, size_t width) {
  s(v);
  size_t w = Width(v);
  return w < width ? blanks(width - w) : *this;
}

Out& Out::qLeft(std::string_view v, size_t width) {
  reserve(quoteBound(v.size()));
  size_t at = buf_.size();
  appendQuote(buf_, v);
  size_t w = Width(std::string_view(buf_).substr(at));
  return w < width ? blanks(width - w) : *this;
}

Out& Out::blanks(size_t n) {
  reserve(n);
  buf_.append(n, ' ');
  return *this;
}

}  // namespace text
