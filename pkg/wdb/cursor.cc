// The byte cursor: bounded little-endian reads with a sticky first error.
// The checked words of the type records (origin, layout, trailer) are cursor
// reads too, so that a record reads as one run of calls and is judged once.
#include <bit>
#include <cstring>

#include "wdb/cursor.h"

namespace wdb {

bool cursor::need(int64_t n) {
  if (err) return false;
  const int64_t len = static_cast<int64_t>(b.size());
  if (p >= 0 && p <= len && n >= 0 && n <= len - p) return true;
  err = Errorf("need {} bytes at {:#x}, have {}", n, p, len - p);
  return false;
}

uint16_t cursor::u16() {
  if (!need(2)) return 0;
  uint16_t v = le16(b.data() + p);
  p += 2;
  return v;
}

uint32_t cursor::u32() {
  if (!need(4)) return 0;
  uint32_t v = le32(b.data() + p);
  p += 4;
  return v;
}

uint64_t cursor::u64() {
  if (!need(8)) return 0;
  uint64_t v = le64(b.data() + p);
  p += 8;
  return v;
}

double cursor::f64() { return std::bit_cast<double>(u64()); }

std::string cursor::str() {
  if (err) return {};
  const int64_t len = static_cast<int64_t>(b.size());
  const void* z = nullptr;
  if (p >= 0 && p < len) z = std::memchr(b.data() + p, 0, static_cast<size_t>(len - p));
  if (!z) {
    err = Errorf("unterminated string at {:#x}", p);
    return {};
  }
  const auto* start = reinterpret_cast<const char*>(b.data() + p);
  const auto* end = static_cast<const char*>(z);
  p += end - start + 1;
  return std::string(start, end);
}

void cursor::expect(uint32_t want, std::string_view what) {
  uint32_t v = u32();
  if (!err && v != want) err = Errorf("{}: got {:#x}, want {:#x}", what, v, want);
}

void cursor::expect16(uint16_t want, std::string_view what) {
  uint16_t v = u16();
  if (!err && v != want) err = Errorf("{}: got {:#x}, want {:#x}", what, v, want);
}

uint32_t cursor::origin() {
  uint32_t v = u32();
  if (!err && v != 1 && v != 2 && v != 5 && v != 10 && v != 13) err = Errorf("origin word {:#x}", v);
  return v;
}

uint16_t cursor::layout() {
  uint16_t v = u16();
  if (!err && v != 1 && v != 2 && v != 3 && v != 6) err = Errorf("layout word {:#x}", v);
  return v;
}

uint32_t cursor::trailer(std::string_view what) {
  uint32_t v = u32();
  if (!err && v != 0 && v != 1 && v != 4) err = Errorf("{} trailer: got {:#x}, want 0, 1 or 4", what, v);
  return v;
}

}  // namespace wdb
