// Verilog four-state bits as they are stored: word pairs read a byte of
// each word at a time by table, straight into text.
#include <algorithm>
#include <bit>

#include "wdb/values/values.h"

namespace wdb {

namespace {

// kSpread[b] holds the eight bits of b as eight bytes of 0 or 1, the most
// significant bit in the first byte in memory.
constexpr std::array<uint64_t, 256> makeSpread() {
  std::array<uint64_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    uint64_t v = 0;
    for (unsigned j = 0; j < 8; ++j) v |= uint64_t((b >> (7 - j)) & 1) << (8 * j);
    t[b] = v;
  }
  return t;
}
constexpr std::array<uint64_t, 256> kSpread = makeSpread();
static_assert(std::endian::native == std::endian::little, "kSpread lays bytes out little-endian");

uint32_t word(const uint8_t* p) { return le32(p); }

// Value bit i of a run lies in group i / 32; its bit there is i % 32.
const uint8_t* group(const uint8_t* words, int64_t i) { return words + 8 * (i >> 5); }

}  // namespace

uint64_t planeBits(const uint8_t* words, int64_t lo, int64_t n, int plane) {
  uint64_t v = 0;
  for (int64_t got = 0; got < n;) {
    const int64_t i = lo + got;
    const unsigned j = static_cast<unsigned>(i & 31);
    const int64_t take = std::min<int64_t>(32 - j, n - got);
    const uint64_t w = word(group(words, i) + 4 * plane) >> j;
    const uint64_t mask = take >= 64 ? ~uint64_t{0} : (uint64_t{1} << take) - 1;
    v |= (w & mask) << got;
    got += take;
  }
  return v;
}

bool runUint(BitPlace b, int64_t n, uint64_t* out) {
  if (n > 64) return false;
  const int64_t lo = b.Width - b.At - n;
  if (planeBits(b.Words, lo, n, 1) != 0) return false;
  *out = planeBits(b.Words, lo, n, 0);
  return true;
}

int64_t firstBadCode(BitPlace b, int64_t n, size_t literals, unsigned* code) {
  if (literals >= 4 || n <= 0) return -1;
  const int64_t hi = b.Width - 1 - b.At, lo = hi - n + 1;
  for (int64_t g = hi >> 5; g >= (lo >> 5); --g) {
    const uint8_t* p = b.Words + 8 * g;
    const uint32_t a = word(p), c = word(p + 4);
    // The bits of this group inside [lo, hi].
    const int64_t top = std::min<int64_t>(hi - 32 * g, 31), bottom = std::max<int64_t>(lo - 32 * g, 0);
    const uint32_t in = static_cast<uint32_t>((top == 31 ? ~uint64_t{0} : (uint64_t{2} << top) - 1) &
                                              ~((uint64_t{1} << bottom) - 1));
    uint32_t bad = literals == 0 ? in : literals == 1 ? a | c : literals == 2 ? c : a & c;
    bad &= in;
    if (bad != 0) {
      const int j = 31 - std::countl_zero(bad);
      *code = (c >> j & 1) << 1 | (a >> j & 1);
      return hi - (32 * g + j);
    }
  }
  return -1;
}

void appendLetters(BitPlace b, int64_t n, const char letters[4], bool plain, TextBuf* out) {
  char* o = out->ensure(static_cast<size_t>(n));
  int64_t i = b.Width - 1 - b.At;  // the next value bit to write
  const int64_t lo = i - n + 1;
  while (i >= lo) {
    if ((i & 7) == 7 && i - 7 >= lo) {
      // A whole byte of each word: eight codes by table.
      const uint8_t* p = group(b.Words, i) + ((i & 31) >> 3);
      const uint64_t a = kSpread[p[0]], c = kSpread[p[4]];
      if (c == 0 && plain) {
        const uint64_t s = a + 0x3030303030303030ULL;  // '0' + bit
        std::memcpy(o, &s, 8);
      } else {
        const uint64_t codes = a | c << 1;
        for (int j = 0; j < 8; ++j) o[j] = letters[codes >> (8 * j) & 3];
      }
      o += 8;
      i -= 8;
      continue;
    }
    const uint8_t* p = group(b.Words, i);
    const unsigned j = static_cast<unsigned>(i & 31);
    *o++ = letters[(word(p + 4) >> j & 1) << 1 | (word(p) >> j & 1)];
    --i;
  }
  out->advance(o);
}

}  // namespace wdb
