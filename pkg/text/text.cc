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
  size_t n = strconv::MaxHex(digits);
  reserve(n);
  size_t at = buf_.size();
  buf_.resize(at + n);
  buf_.resize(size_t(strconv::Hex(v, digits, buf_.data() + at) - buf_.data()));
  return *this;
}

Out& Out::q(std::string_view v) {
  size_t n = strconv::MaxQuote(v.size());
  reserve(n);
  size_t at = buf_.size();
  buf_.resize(at + n);
  buf_.resize(size_t(strconv::Quote(v, buf_.data() + at) - buf_.data()));
  return *this;
}

Out& Out::g(double v) {
  reserve(strconv::kMaxReal);
  size_t at = buf_.size();
  buf_.resize(at + strconv::kMaxReal);
  buf_.resize(size_t(strconv::Real(v, buf_.data() + at) - buf_.data()));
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
  reserve(strconv::MaxQuote(v.size()));
  size_t at = buf_.size();
  q(v);
  size_t w = Width(std::string_view(buf_).substr(at));
  return w < width ? blanks(width - w) : *this;
}

Out& Out::blanks(size_t n) {
  reserve(n);
  buf_.append(n, ' ');
  return *this;
}

}  // namespace text
