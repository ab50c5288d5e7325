// The little-endian words the designs' values are written in, shared by the
// designs of the demo, the golden databases and the fuzzing seeds.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>

#include "wdbgen/wdbgen.h"

namespace wdbgen::words {

// le is the n low bytes of v, least significant first.
inline Bytes le(uint64_t v, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}
inline Bytes i32(int32_t v) { return le(static_cast<uint32_t>(v), 4); }
inline Bytes f64(double v) { return le(std::bit_cast<uint64_t>(v), 8); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One Verilog word pair: the value word, then the word that marks Z and X
// bits.
inline Bytes pair(uint32_t a, uint32_t b = 0) { return cat({le(a, 4), le(b, 4)}); }

}  // namespace wdbgen::words
