// probe surveys any input byte by byte, without interpreting it as a
// database: its size, the entropy of the whole and of each block, a hex dump
// of its first bytes and its runs of printable characters. It says something
// useful about a file that the reader refuses, and knows nothing of the
// format, so it lives beside the reader, not in it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wdb/error.h"

namespace probe {

using wdb::Error;
using Bytes = std::span<const uint8_t>;

// Source yields the bytes of an input in order. Read fills up to n bytes of
// p and returns how many it filled; 0 means the input has ended. A failed read
// sets *err and may still report bytes it filled before failing.
class Source {
 public:
  virtual ~Source() = default;
  virtual size_t Read(uint8_t* p, size_t n, Error* err) = 0;
};

// MemSource serves a byte list, in reads of at most Chunk bytes.
class MemSource : public Source {
 public:
  explicit MemSource(Bytes b, size_t chunk = SIZE_MAX) : b_(b), chunk_(chunk) {}
  size_t Read(uint8_t* p, size_t n, Error* err) override;

 private:
  Bytes b_;
  size_t chunk_;
  size_t pos_ = 0;
};

struct Block {
  int64_t Offset = 0;
  int64_t Length = 0;
  double Entropy = 0;
};

struct StringRun {
  int64_t Offset = 0;
  std::string Text;
};

struct Report {
  int64_t Size = 0;
  std::vector<uint8_t> Header;
  std::vector<Block> Blocks;
  std::vector<StringRun> Strings;
  std::array<int64_t, 256> Histogram{};

  double MeanEntropy() const;
  std::vector<StringRun> TopStrings(int64_t n) const;
  std::string HeaderDump() const;
};

inline constexpr int64_t kBlockSize = 4096;
inline constexpr size_t kHeaderLen = 64;
inline constexpr size_t kMinRun = 6;

// Survey reads r byte by byte without interpreting it; size is stored as
// Report::Size.
Error Survey(Source& r, int64_t size, Report* out);

// Entropy is the Shannon entropy of b, in bits per byte.
double Entropy(Bytes b);

}  // namespace probe
