// The byte cursor every structure of the database is read with, and the
// little-endian loads it is built on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wdb/records/format.h"
#include "wdb/wdb.h"

namespace wdb {

// Little-endian loads from a place the caller has already bounds-checked.
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// cursor reads little-endian numbers from b. The first error sticks: later
// reads return zero values and do not move p. Positions in its messages are
// indexes into b.
//
// The number reads are inline: hundreds of thousands of records are read
// with them in one open.
struct cursor {
  Bytes b;
  int64_t p = 0;
  Error err;

  bool need(int64_t n) {
    const int64_t len = static_cast<int64_t>(b.size());
    if (!err && p >= 0 && p <= len && n >= 0 && n <= len - p) return true;
    return refuse(n);
  }
  uint16_t u16() {
    if (!need(2)) return 0;
    const uint16_t v = le16(b.data() + p);
    p += 2;
    return v;
  }
  uint32_t u32() {
    if (!need(4)) return 0;
    const uint32_t v = le32(b.data() + p);
    p += 4;
    return v;
  }
  uint64_t u64() {
    if (!need(8)) return 0;
    const uint64_t v = le64(b.data() + p);
    p += 8;
    return v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  double f64();
  std::string str();
  void expect(uint32_t want, std::string_view what);
  void expect16(uint16_t want, std::string_view what);
  // origin reads the origin word; zero says whether 0 is accepted.
  uint32_t origin(bool zero = false);
  uint16_t layout();
  uint32_t trailer(std::string_view what);

  // refuse is need's way out: false, and the error for n bytes at p unless
  // an earlier one stands.
  bool refuse(int64_t n);
};

// get reads f with c, a cursor over the record: a 4-byte field sign-extended
// or not as f says, an 8-byte field as its 64 bits. An absent field reads as
// 0 without touching c. base is where the record starts in c's bytes.
inline int64_t get(cursor& c, FieldAt f, int64_t base = 0) {
  if (!f.present()) return 0;
  c.p = base + f.pos;
  if (f.width == 8) return static_cast<int64_t>(c.u64());
  const uint32_t v = c.u32();
  return f.isSigned ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
}

// The same, converted to the type of the member it fills.
template <typename T>
T get(cursor& c, FieldAt f) {
  return static_cast<T>(get(c, f));
}

}  // namespace wdb
