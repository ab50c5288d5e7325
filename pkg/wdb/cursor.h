// The byte cursor every structure of the database is read with, and the
// little-endian loads it is built on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wdb/wdb.h"

namespace wdb {

// cursor reads little-endian numbers from b. The first error sticks: later
// reads return zero values and do not move p. Positions in its messages are
// indexes into b.
struct cursor {
  Bytes b;
  int64_t p = 0;
  Error err;

  bool need(int64_t n);
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  int32_t i32() { return static_cast<int32_t>(u32()); }
  double f64();
  std::string str();
  void expect(uint32_t want, std::string_view what);
  void expect16(uint16_t want, std::string_view what);
  uint32_t origin();
  uint16_t layout();
  uint32_t trailer(std::string_view what);
};

// Little-endian loads from a place the caller has already bounds-checked.
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

}  // namespace wdb
