// The byte cursor: bounded little-endian reads with a sticky first error.
// The checked words of the type records (origin, layout, trailer) are cursor
// reads too, so that a record reads as one run of calls and is judged once.
#include <bit>
#include <cstring>

#include "wdb/records/cursor.h"

namespace wdb {

bool cursor::refuse(int64_t n) {
  if (!err) err = Errorf("need {} bytes at {:#x}, have {}", n, p, static_cast<int64_t>(b.size()) - p);
  return false;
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

uint32_t cursor::origin(bool zero) {
  uint32_t v = u32();
  if (!err && !(zero && v == kOriginCaptured) && !isOneOf(kOrigins, v)) err = Errorf("origin word {:#x}", v);
  return v;
}

uint16_t cursor::layout() {
  uint16_t v = u16();
  if (!err && !isOneOf(kLayouts, v)) err = Errorf("layout word {:#x}", v);
  return v;
}

uint32_t cursor::trailer(std::string_view what) {
  uint32_t v = u32();
  if (!err && !isOneOf(kTrailers, v)) err = Errorf("{} trailer: got {:#x}, want 0, 1 or 4", what, v);
  return v;
}

}  // namespace wdb
