// Text output for sondrak's reports: the Go-style format verbs that {fmt}
// lacks, and the one output buffer every report line goes through. The
// conversions the reader shares with the reports (quoting, reals, hex) are in
// strconv.
//
// Reports are written with Out, which appends to a buffer it owns and hands
// the buffer to a Sink in large blocks, so that a report of millions of lines
// costs one write call per block rather than one per field, and a field costs
// a few stores rather than a call.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "strconv/strconv.h"

namespace text {

// HexWidth returns v as %#0Nx does with N = digits+2 in Go, where the width
// counts the digits only: HexWidth(4096, 10) is 0x0000001000.
std::string HexWidth(uint64_t v, int digits);

// HexBytes returns b as % x does: two-digit lowercase hex, single blanks.
std::string HexBytes(std::span<const uint8_t> b);

// Fixed returns v with the given number of decimals, as %.Nf does (no
// locale: the point is always '.').
std::string Fixed(double v, int decimals);

// List returns %v of a list of numbers: [1 2 3], [] when empty.
std::string List(std::span<const uint64_t> v);
std::string List(std::span<const uint32_t> v);
std::string List(std::span<const int64_t> v);
// Pairs returns %v of a list of pairs: [[0 3] [5 9]].
std::string Pairs(std::span<const std::pair<uint64_t, uint64_t>> v);

// Width returns the number of characters (UTF-8 runes; a byte that starts no
// valid rune counts as one) in s, the unit in which %-12s and %5d pad.
size_t Width(std::string_view s);

// PadRight returns s followed by blanks up to width characters (%-Ns);
// PadLeft puts the blanks in front (%Ns). A longer s is returned whole.
std::string PadRight(std::string_view s, size_t width);
std::string PadLeft(std::string_view s, size_t width);

// A Sink receives the bytes of a report. Write returns false when the bytes
// could not be written; Out keeps going either way and remembers the failure.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool Write(const char* p, size_t n) = 0;
};

// StringSink collects everything written, for tests and small reports.
class StringSink : public Sink {
 public:
  bool Write(const char* p, size_t n) override {
    data.append(p, n);
    return true;
  }
  std::string data;
};

// NullSink drops everything.
class NullSink : public Sink {
 public:
  bool Write(const char*, size_t) override { return true; }
};

// FdSink writes to a file descriptor, retrying short writes and EINTR. The
// first failure is kept in Errno (0 while every write succeeded) and later
// writes are dropped, so a caller can tell after the fact that output was lost.
class FdSink : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool Write(const char* p, size_t n) override;
  int Errno = 0;

 private:
  int fd_;
};

// Out is the owned output buffer: a raw block of about a megabyte that every
// append writes into, handed to the sink whenever the next piece would not
// fit. Appends never fail; Flush (also run by the destructor) hands over the
// rest, and Failed() tells whether any write to the sink failed.
//
// The small appenders are inline and write in place; a piece goes to the
// out-of-line path only when it does not fit what is left of the block.
class Out {
 public:
  static constexpr size_t kCapacity = size_t(1) << 20;

  explicit Out(Sink& sink, size_t capacity = kCapacity);
  ~Out();
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  // For writers that make their text in place: reserve returns room for n
  // bytes, handing the buffer over first when less is left; commit takes the
  // end of what was written there. A reservation larger than the capacity
  // grows the buffer for that piece, and a piece committed past the capacity
  // goes out at once, by itself.
  char* reserve(size_t n) {
    if (n > size_t(end_ - pos_)) [[unlikely]] return reserveSlow(n);
    return pos_;
  }
  void commit(char* end) {
    pos_ = end;
    if (pos_ > end_) [[unlikely]] spill();
  }

  Out& s(std::string_view v) {  // %s
    if (v.size() > size_t(end_ - pos_)) [[unlikely]] return sSlow(v);
    pos_ = std::char_traits<char>::copy(pos_, v.data(), v.size()) + v.size();
    return *this;
  }
  Out& c(char v) {
    if (pos_ == end_) [[unlikely]] spill();
    *pos_++ = v;
    return *this;
  }
  Out& d(int64_t v) {  // %d
    if (size_t(end_ - pos_) < kMaxInt) [[unlikely]] return dSlow(v);
    pos_ = std::to_chars(pos_, end_, v).ptr;
    return *this;
  }
  Out& u(uint64_t v) {  // %d of an unsigned number
    if (size_t(end_ - pos_) < kMaxInt) [[unlikely]] return uSlow(v);
    pos_ = std::to_chars(pos_, end_, v).ptr;
    return *this;
  }
  Out& x(uint64_t v) { return xw(v, 1); }  // %#x
  Out& xw(uint64_t v, int digits) {        // %#0Nx, width counting digits only
    commit(strconv::Hex(v, digits, reserve(strconv::MaxHex(digits))));
    return *this;
  }
  Out& q(std::string_view v);      // %q
  Out& g(double v);                // %g
  Out& f(double v, int decimals);  // %.Nf
  Out& hexBytes(std::span<const uint8_t> b) {  // % x
    if (b.empty()) return *this;
    char* p = reserve(3 * b.size());
    // Every byte after the first is stored as its four-byte entry " hh?",
    // of which three are kept; reserve left room for the spare one.
    std::memcpy(p, &kHexBytes[b[0]][1], 2);
    p += 2;
    for (size_t i = 1; i < b.size(); i++, p += 3) std::memcpy(p, kHexBytes[b[i]], 4);
    commit(p);
    return *this;
  }
  // %-Nd and %Nd of numbers, %-Ns and %-Nq of text.
  Out& uLeft(uint64_t v, size_t width) {
    if (width > kPadded || size_t(end_ - pos_) < kMaxInt) [[unlikely]] return uLeftSlow(v, width);
    // Blanks first, the digits over them: no count of digits is needed.
    std::memset(pos_, ' ', kPadded);
    char* e = std::to_chars(pos_, end_, v).ptr;
    pos_ = std::max(e, pos_ + width);
    return *this;
  }
  Out& dRight(int64_t v, size_t width);
  Out& sLeft(std::string_view v, size_t width);
  Out& qLeft(std::string_view v, size_t width);
  Out& blanks(size_t n);

  void Flush();
  bool Failed() const { return failed_; }

 private:
  static constexpr size_t kMaxInt = 20;  // digits of UINT64_MAX, or sign and 19
  static constexpr size_t kPadded = 16;  // widths uLeft pads in place
  static_assert(kPadded <= kMaxInt);
  // " hh" and a spare byte for each byte value: % x by table.
  static constexpr auto kHexBytes = [] {
    std::array<char[4], 256> t{};
    constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 256; i++) {
      t[i][0] = ' ';
      t[i][1] = digits[i >> 4];
      t[i][2] = digits[i & 0xF];
      t[i][3] = ' ';
    }
    return t;
  }();

  void spill();
  char* reserveSlow(size_t n);
  Out& sSlow(std::string_view v);
  Out& dSlow(int64_t v);
  Out& uSlow(uint64_t v);
  Out& uLeftSlow(uint64_t v, size_t width);

  Sink& sink_;
  size_t cap_;
  std::unique_ptr<char[]> buf_;
  size_t size_;  // of buf_; above cap_ only after a piece larger than cap_
  char* pos_;
  char* end_;  // buf_ + cap_
  bool failed_ = false;
};

}  // namespace text
