// Text output for sondrak's reports: the Go-style format verbs that {fmt}
// lacks, and the one output buffer every report line goes through. The
// conversions the reader shares with the reports (quoting, reals, hex) are in
// strconv.
//
// Reports are written with Out, which appends to a buffer it owns and hands
// the buffer to a Sink in large blocks, so that a report of millions of lines
// costs one write call per block rather than one per field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Out is the owned output buffer. Appends never fail; when the buffer passes
// its capacity it is handed to the sink. Flush (also run by the destructor)
// hands over the rest. Failed() tells whether any write to the sink failed.
class Out {
 public:
  explicit Out(Sink& sink, size_t capacity = 1 << 16);
  ~Out();
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  Out& s(std::string_view v);  // %s
  Out& c(char v);
  Out& d(int64_t v);   // %d
  Out& u(uint64_t v);  // %d of an unsigned number
  Out& x(uint64_t v);  // %#x
  Out& xw(uint64_t v, int digits);  // %#0Nx, width counting digits only
  Out& q(std::string_view v);  // %q
  Out& g(double v);            // %g
  Out& f(double v, int decimals);  // %.Nf
  Out& hexBytes(std::span<const uint8_t> b);  // % x
  // %-Nd and %Nd of numbers, %-Ns and %-Nq of text.
  Out& uLeft(uint64_t v, size_t width);
  Out& dRight(int64_t v, size_t width);
  Out& sLeft(std::string_view v, size_t width);
  Out& qLeft(std::string_view v, size_t width);
  Out& blanks(size_t n);

  void Flush();
  bool Failed() const { return failed_; }

 private:
  void reserve(size_t n) {
    if (buf_.size() + n > cap_) spill();
  }
  void spill();

  Sink& sink_;
  size_t cap_;
  std::string buf_;
  bool failed_ = false;
};

}  // namespace text
