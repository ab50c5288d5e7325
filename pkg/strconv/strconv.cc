#include "strconv/strconv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

namespace strconv {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// decode reads one rune at p as Go's utf8.DecodeRune does: an overlong form,
// a surrogate, a rune past U+10FFFF or a truncated sequence is one bad byte,
// reported with width 1 and rune -1.
struct rune {
  int32_t r;
  size_t width;
};

rune decode(const unsigned char* p, size_t n) {
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  // The bounds of the second byte depend on the first; they exclude the
  // overlong forms, surrogates and anything past U+10FFFF.
  size_t w;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    w = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    w = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    w = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {-1, 1};
  }
  if (n < w || p[1] < lo || p[1] > hi) return {-1, 1};
  int32_t r = b0 & (0x7F >> w);
  r = (r << 6) | (p[1] & 0x3F);
  for (size_t i = 2; i < w; i++) {
    if ((p[i] & 0xC0) != 0x80) return {-1, 1};
    r = (r << 6) | (p[i] & 0x3F);
  }
  return {r, w};
}

// Runes that are not printable above ASCII: controls, separators other than
// the ASCII blank, format characters, surrogates, private use,
// noncharacters and the planes with nothing assigned. Letters, marks,
// numbers, punctuation and symbols are the rest; unassigned code points
// inside otherwise used blocks count as printable, which only matters for
// text no tool writes.
constexpr std::pair<int32_t, int32_t> kNotPrint[] = {
    {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},
    {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0x1FFFE, 0x1FFFF}, {0x2FFFE, 0x2FFFF}, {0x3FFFE, 0xE00FF},
    {0xE01F0, 0x10FFFF},
};

bool printable(int32_t r) {
  if (r < 0x7F) return r >= 0x20;
  auto it = std::upper_bound(std::begin(kNotPrint), std::end(kNotPrint), r,
                             [](int32_t v, const auto& range) { return v < range.first; });
  return it == std::begin(kNotPrint) || r > std::prev(it)->second;
}

char* escape(char* out, char kind, uint32_t v, int digits) {
  *out++ = '\\';
  *out++ = kind;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) *out++ = kHexDigits[(v >> shift) & 0xF];
  return out;
}

char* copy(char* out, std::string_view s) {
  std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

}  // namespace

char* Quote(std::string_view s, char* out) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  *out++ = '"';
  for (size_t i = 0; i < n;) {
    rune d = decode(p + i, n - i);
    if (d.r < 0) {
      out = escape(out, 'x', p[i], 2);
      i++;
      continue;
    }
    int32_t r = d.r;
    if (r == '"' || r == '\\') {
      *out++ = '\\';
      *out++ = char(r);
    } else if (printable(r)) {
      out = copy(out, s.substr(i, d.width));
    } else {
      switch (r) {
        case '\a': out = copy(out, "\\a"); break;
        case '\b': out = copy(out, "\\b"); break;
        case '\f': out = copy(out, "\\f"); break;
        case '\n': out = copy(out, "\\n"); break;
        case '\r': out = copy(out, "\\r"); break;
        case '\t': out = copy(out, "\\t"); break;
        case '\v': out = copy(out, "\\v"); break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out = escape(out, 'x', uint32_t(r), 2);
          } else if (r < 0x10000) {
            out = escape(out, 'u', uint32_t(r), 4);
          } else {
            out = escape(out, 'U', uint32_t(r), 8);
          }
      }
    }
    i += d.width;
  }
  *out++ = '"';
  return out;
}

std::string Quote(std::string_view s) {
  std::string out(MaxQuote(s.size()), '\0');
  out.resize(size_t(Quote(s, out.data()) - out.data()));
  return out;
}

char* Real(double v, char* out) {
  if (std::isnan(v)) return copy(out, "NaN");
  if (std::isinf(v)) return copy(out, v > 0 ? "+Inf" : "-Inf");
  // The scientific form has the shortest round-trip digits and the decimal
  // exponent of the first one; it is already the exponent notation wanted,
  // down to the two-digit minimum of the exponent.
  char sci[32];
  char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* p = sci;
  char* e = static_cast<char*>(std::memchr(sci, 'e', size_t(end - sci)));
  int exp = 0;
  for (const char* q = e + 2; q < end; q++) exp = exp * 10 + (*q - '0');
  if (e[1] == '-') exp = -exp;
  if (exp < -4 || exp > 5) return copy(out, std::string_view(sci, size_t(end - sci)));

  if (*p == '-') *out++ = *p++;
  char digits[20];
  int nd = 0;
  for (; p < e; p++) {
    if (*p != '.') digits[nd++] = *p;
  }
  // Plain: dp digits before the point, the rest after it.
  int dp = exp + 1;
  if (dp <= 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = dp; i < 0; i++) *out++ = '0';
    return copy(out, std::string_view(digits, size_t(nd)));
  }
  for (int i = 0; i < dp; i++) *out++ = i < nd ? digits[i] : '0';
  if (nd > dp) {
    *out++ = '.';
    out = copy(out, std::string_view(digits + dp, size_t(nd - dp)));
  }
  return out;
}

std::string Real(double v) {
  char b[kMaxReal];
  return std::string(b, Real(v, b));
}

std::string Hex(uint64_t v) {
  char b[MaxHex(1)];
  return std::string(b, Hex(v, 1, b));
}

size_t RuneCount(std::string_view s) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  size_t count = 0;
  for (size_t i = 0; i < s.size(); count++) {
    i += p[i] < 0x80 ? 1 : decode(p + i, s.size() - i).width;
  }
  return count;
}

void GtkwaveEscape(std::string_view s, std::string* out) {
  for (unsigned char c : s) {
    const char* e = nullptr;
    switch (c) {
      case '\a': e = "\\a"; break;
      case '\b': e = "\\b"; break;
      case '\f': e = "\\f"; break;
      case '\n': e = "\\n"; break;
      case '\r': e = "\\r"; break;
      case '\t': e = "\\t"; break;
      case '\v': e = "\\v"; break;
      case '\'': e = "\\'"; break;
      case '"': e = "\\\""; break;
      case '\\': e = "\\\\"; break;
      case '?': e = "\\?"; break;
      default: break;
    }
    if (e) {
      out->append(e);
    } else if (c >= 33 && c <= 126) {
      out->push_back(static_cast<char>(c));
    } else {
      const char oct[4] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + (c >> 3 & 7)),
                           static_cast<char>('0' + (c & 7))};
      out->append(oct, 4);
    }
  }
}

}  // namespace strconv
