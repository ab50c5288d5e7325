// enc writes record bodies by hand, little-endian, for the records and the
// damage that the writer cannot state.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

namespace wdb::testenc {

struct enc {
  std::vector<uint8_t> b;
  enc& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  enc& u16(uint16_t v) { return le(v, 2); }
  enc& u32(uint32_t v) { return le(v, 4); }
  enc& u64(uint64_t v) { return le(v, 8); }
  enc& f64(double v) { return u64(std::bit_cast<uint64_t>(v)); }
  enc& str(std::string_view s) {
    raw(s);
    b.push_back(0);
    return *this;
  }
  enc& raw(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  enc& range(int32_t l, int32_t r, int32_t d) { return u32(l).u32(r).u32(d); }

 private:
  enc& le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
};

}  // namespace wdb::testenc
