// The FST writer. A file is: a 330-byte header (written last, over the
// space kept for it), value-change blocks in time order, the geometry (each
// signal's width), and the hierarchy (scopes, variables, attributes) as a
// gzip member. Every block starts with a tag byte and a big-endian length
// that counts itself and the rest of the block but not the tag.
#include "fst/fst.h"

#include <libdeflate.h>
#include <lz4.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "strconv/strconv.h"

namespace fst {

using wdb::Error;
using wdb::Errorf;

namespace {

constexpr size_t kHeaderSize = 330;
// The block tag whose index spells chain offsets and aliases in signed
// varints: what current readers expect most.
constexpr uint8_t kTagValues = 8;
constexpr uint8_t kTagGeometry = 3;
constexpr uint8_t kTagHierarchy = 4;
// A chain this short gains nothing from its own zlib stream and header.
constexpr size_t kPackAbove = 32;

enum SigKind : uint8_t { kBits, kReal, kString };

// How a letter is stored: class 1 for 0 and 1, which pack to one bit; class
// 2 for the other seven, which one-bit signals store as a code.
struct LetterTable {
  uint8_t cls[256]{};
  uint8_t code[256]{};
  constexpr LetterTable() {
    cls[uint8_t('0')] = cls[uint8_t('1')] = 1;
    const char* others = "xzhuwl-";
    const char* upper = "XZHUWL-";
    for (uint8_t i = 0; i < 7; i++) {
      cls[uint8_t(others[i])] = cls[uint8_t(upper[i])] = 2;
      code[uint8_t(others[i])] = code[uint8_t(upper[i])] = i;
    }
  }
};
constexpr LetterTable kLetters;

// The eight letters of a byte's bits, the most significant first, as the
// bytes of a little-endian word: what a packed byte is in the frame.
struct ByteLetters {
  uint64_t word[256]{};
  constexpr ByteLetters() {
    for (unsigned b = 0; b < 256; b++)
      for (unsigned k = 0; k < 8; k++) word[b] |= uint64_t('0' + (b >> (7 - k) & 1)) << (8 * k);
  }
};
constexpr ByteLetters kByteLetters;

// putVarint appends v in 7-bit groups, least significant first. It is on
// the path of every change: the bytes are made on the stack and appended
// at once.
inline void putVarint(std::string& s, uint64_t v) {
  char b[10];
  size_t n = 0;
  while (v >= 0x80) {
    b[n++] = static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  b[n++] = static_cast<char>(v);
  s.append(b, n);
}

void putSvarint(std::string& s, int64_t v) {
  for (;;) {
    const uint8_t b = v & 0x7f;
    v >>= 7;  // arithmetic: the sign stays
    if ((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40))) {
      s.push_back(static_cast<char>(b));
      return;
    }
    s.push_back(static_cast<char>(b | 0x80));
  }
}

void putU64(std::string& s, uint64_t v) {
  for (int i = 7; i >= 0; i--) s.push_back(static_cast<char>(v >> (8 * i)));
}

void putCstr(std::string& s, std::string_view v) {
  s.append(v);
  s.push_back('\0');
}

// varintAt writes v as putVarint does at p and gives the end.
inline char* varintAt(char* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<char>(v);
  return p;
}

// Chain is one signal's encoded changes in the open block. Every change
// asks room for its largest encoding and writes into it directly: the
// path of every change makes no call for a byte or two.
class Chain {
 public:
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  std::string_view view() const { return {p_.get(), n_}; }
  char* room(size_t k) {
    if (cap_ - n_ < k) grow(k);
    return p_.get() + n_;
  }
  void commit(char* end) { n_ = static_cast<size_t>(end - p_.get()); }
  // clear empties the chain and keeps its room for the next block, which
  // is likely to need as much; a chain much larger than its last block
  // needed gives the rest back, so that a burst in one block is not held
  // for the rest of the run.
  void clear() {
    const size_t n = n_;
    n_ = 0;
    if (cap_ > 2 * n + 64) resize(n + n / 4 + 16);
  }

 private:
  // Chains grow by a quarter: the room past their end, held until the
  // block is written, is most of what the writer holds beyond the changes
  // themselves, and doubling left 60% more than the changes on the
  // benchmark. The copies this costs are paid in the first block only, as
  // the room is kept from block to block.
  void grow(size_t k) { resize(std::max(n_ + k, cap_ + cap_ / 4 + 16)); }
  void resize(size_t cap) {
    std::unique_ptr<char[]> q(new char[cap]);
    if (n_) std::memcpy(q.get(), p_.get(), n_);
    p_ = std::move(q);
    cap_ = cap;
  }
  std::unique_ptr<char[]> p_;
  size_t n_ = 0, cap_ = 0;
};

// Scratch is a buffer reused for every compressed part; unlike a string it
// does not fill the room it grows into, which it would for every chain.
class Scratch {
 public:
  char* room(size_t n) {
    if (n > cap_) {
      p_.reset(new char[n]);
      cap_ = n;
    }
    return p_.get();
  }
  const char* data() const { return p_.get(); }

 private:
  std::unique_ptr<char[]> p_;
  size_t cap_ = 0;
};

// Sig is what a change needs of its signal, in one place: on the benchmark
// the writer's time per change went mostly to waiting for memory.
struct Sig {
  uint32_t width = 0;  // letters; 0 for reals and strings
  SigKind kind = kBits;
  uint32_t last = 0;    // time index of the last change in the open block
  uint64_t at = 0;      // offset of the current value in the frame
  Chain chain;          // the open block's changes
};

}  // namespace

struct Writer::Impl {
  int fd;
  Options opt;
  Error err;

  // Output: bytes not yet written, after `written` bytes in the file.
  std::string out;
  uint64_t written = 0;

  // Declarations.
  std::string hier;
  uint64_t scopes = 0, records = 0;
  int64_t depth = 0;
  uint32_t enumTables = 0;
  std::vector<Sig> sigs;

  // Values.
  bool started = false;
  std::string cur;                  // every signal's value now, as a frame
  std::string frame;                // the open block's starting values
  std::vector<uint64_t> times;      // the open block's time table
  size_t buffered = 0;
  uint64_t blocks = 0, first = 0, last = 0;

  // Compressors and scratch reused by every block. libdeflate writes the
  // zlib format in a fraction of zlib's time.
  libdeflate_compressor* zfast = nullptr;  // opt.Level
  libdeflate_compressor* zbest = nullptr;  // 9, for the small time tables and geometry
  std::unique_ptr<char[]> lz4;  // the state of LZ4_compress_fast_extState
  Scratch packed;
  size_t packedSize = 0;
  std::string index, table;
  std::vector<uint32_t> aliasOf;
  std::unordered_map<size_t, Handle> seen;

  Impl(int f, Options o) : fd(f), opt(std::move(o)) {
    out.assign(kHeaderSize, '\0');
    if (opt.Level < 0 || opt.Level > 9) {
      fail(Errorf("fst: zlib level {}", opt.Level));
      return;
    }
    zfast = libdeflate_alloc_compressor(opt.Level);
    zbest = libdeflate_alloc_compressor(9);
    if (opt.Chains == Pack::Lz4) lz4.reset(new char[static_cast<size_t>(LZ4_sizeofState())]);
    if (!zfast || !zbest) fail(Errorf("fst: a compressor cannot start"));
  }
  ~Impl() {
    libdeflate_free_compressor(zfast);
    libdeflate_free_compressor(zbest);
  }

  void fail(Error e) {
    if (!err) err = std::move(e);
  }

  uint64_t pos() const { return written + out.size(); }

  void writeAll(const char* p, size_t n, uint64_t at) {
    while (n > 0 && !err) {
      ssize_t k = ::pwrite(fd, p, n, static_cast<off_t>(at));
      if (k < 0) {
        if (errno == EINTR) continue;
        fail(Error::Sys(errno, std::string("fst: write: ") + std::strerror(errno)));
        return;
      }
      p += k;
      n -= static_cast<size_t>(k);
      at += static_cast<uint64_t>(k);
    }
  }

  void drain() {
    writeAll(out.data(), out.size(), written);
    written += out.size();
    out.clear();
  }
  // The bytes out are written by the quarter MiB: enough for few calls,
  // little to hold.
  void maybeDrain() {
    if (out.size() >= (size_t{1} << 18)) drain();
  }

  // patchU64 overwrites the eight bytes at file offset at.
  void patchU64(uint64_t at, uint64_t v) {
    if (at >= written) {
      const size_t i = static_cast<size_t>(at - written);
      for (int k = 0; k < 8; k++) out[i + static_cast<size_t>(k)] = static_cast<char>(v >> (8 * (7 - k)));
      return;
    }
    std::string b;
    putU64(b, v);
    drain();
    writeAll(b.data(), 8, at);
  }

  // zlib compresses s with c into packed; false when that is not strictly
  // shorter, the rule by which readers tell packed from raw. A room one
  // byte short of s makes libdeflate give up as soon as it cannot win.
  bool zlib(std::string_view s, libdeflate_compressor* c) {
    if (!c || s.size() < 2) return false;
    packedSize = libdeflate_zlib_compress(c, s.data(), s.size(), packed.room(s.size() - 1), s.size() - 1);
    return packedSize != 0;
  }

  // chain compresses a chain as the block's pack type says, by the same rule.
  bool chain(std::string_view s) {
    if (opt.Chains == Pack::Zlib) return zlib(s, zfast);
    if (s.size() > LZ4_MAX_INPUT_SIZE) return false;
    // LZ4 is fastest with room for its worst case. A stream reset for each
    // chain would spare clearing the state, but its table is the one for
    // long inputs, which makes the file 5% larger.
    const int bound = LZ4_compressBound(static_cast<int>(s.size()));
    const int n = LZ4_compress_fast_extState(lz4.get(), s.data(), packed.room(static_cast<size_t>(bound)),
                                             static_cast<int>(s.size()), bound, 1);
    packedSize = n > 0 ? static_cast<size_t>(n) : 0;
    return n > 0 && packedSize < s.size();
  }

  std::string_view stored(bool isPacked, std::string_view plain) const {
    return isPacked ? std::string_view(packed.data(), packedSize) : plain;
  }

  bool declaring(std::string_view what, std::string_view name) {
    if (err) return false;
    if (started) {
      fail(Errorf("fst: {} {} declared after the first time", what, name));
      return false;
    }
    if (name.find('\0') != std::string_view::npos) {
      fail(Errorf("fst: {} name holds a NUL byte", what));
      return false;
    }
    return true;
  }

  Handle var(VarType t, Dir d, std::string_view name, SigKind k, uint32_t width) {
    if (!declaring("variable", name)) return 0;
    if (sigs.size() >= UINT32_MAX - 1) {
      fail(Errorf("fst: too many variables"));
      return 0;
    }
    hier.push_back(static_cast<char>(t));
    hier.push_back(static_cast<char>(d));
    putCstr(hier, name);
    putVarint(hier, k == kReal ? 8 : k == kString ? 0 : width);
    putVarint(hier, 0);
    records++;
    Sig s;
    s.kind = k;
    s.width = k == kBits ? width : 0;
    s.at = cur.size();
    if (k == kBits) cur.append(width, 'x');
    if (k == kReal) {
      const double nan = __builtin_nan("");
      cur.append(reinterpret_cast<const char*>(&nan), 8);
    }
    sigs.push_back(std::move(s));
    return static_cast<Handle>(sigs.size());
  }

  void attr(uint8_t subtype, std::string_view name, uint64_t arg) {
    hier.push_back(static_cast<char>(252));
    hier.push_back(0);  // misc
    hier.push_back(static_cast<char>(subtype));
    putCstr(hier, name);
    putVarint(hier, arg);
  }

  Sig* change(Handle h, SigKind k) {
    if (err) return nullptr;
    if (!started) {
      fail(Errorf("fst: a value set before the first time"));
      return nullptr;
    }
    if (h == 0 || h > sigs.size() || sigs[h - 1].kind != k) {
      fail(Errorf("fst: handle {} is not a signal of that kind", h));
      return nullptr;
    }
    return &sigs[h - 1];
  }

  // delta is the time-index step of sig's change now, which becomes its last.
  uint64_t delta(Sig& s) {
    const uint32_t now = static_cast<uint32_t>(times.size() - 1);
    const uint64_t d = now - s.last;
    s.last = now;
    return d;
  }

  void flushBlock();
  void writeGeometry();
  void writeHierarchy();
  void writeHeader();
};

Writer::Writer(int fd, Options opt) : p_(std::make_unique<Impl>(fd, std::move(opt))) {}
Writer::~Writer() = default;

const Error& Writer::Err() const { return p_->err; }

void Writer::Scope(ScopeType t, std::string_view name, std::string_view component) {
  if (!p_->declaring("scope", name) || !p_->declaring("scope", component)) return;
  p_->hier.push_back(static_cast<char>(254));
  p_->hier.push_back(static_cast<char>(t));
  putCstr(p_->hier, name);
  putCstr(p_->hier, component);
  p_->scopes++;
  p_->depth++;
}

void Writer::Upscope() {
  if (!p_->declaring("upscope", "")) return;
  if (p_->depth == 0) return p_->fail(Errorf("fst: upscope at the top"));
  p_->hier.push_back(static_cast<char>(255));
  p_->depth--;
}

Handle Writer::Bits(VarType t, Dir d, std::string_view name, uint32_t width) {
  if (width == 0 || width == UINT32_MAX) {
    // Width 0 reads as a string, all ones as the string marker.
    p_->fail(Errorf("fst: variable {} of width {}", name, width));
    return 0;
  }
  return p_->var(t, d, name, kBits, width);
}

Handle Writer::Real(VarType t, Dir d, std::string_view name) { return p_->var(t, d, name, kReal, 0); }

Handle Writer::String(VarType t, Dir d, std::string_view name) { return p_->var(t, d, name, kString, 0); }

void Writer::Alias(VarType t, Dir d, std::string_view name, Handle h) {
  if (!p_->declaring("variable", name)) return;
  if (h == 0 || h > p_->sigs.size()) return p_->fail(Errorf("fst: alias {} of unknown handle {}", name, h));
  const Sig& s = p_->sigs[h - 1];
  p_->hier.push_back(static_cast<char>(t));
  p_->hier.push_back(static_cast<char>(d));
  putCstr(p_->hier, name);
  putVarint(p_->hier, s.kind == kReal ? 8 : s.kind == kString ? 0 : s.width);
  putVarint(p_->hier, h);
  p_->records++;
}

uint32_t Writer::EnumTable(std::string_view type, std::span<const std::string_view> literals, uint32_t width) {
  if (!p_->declaring("enumeration", type)) return 0;
  if (width == 0 || width > 64 || (width < 64 && literals.size() > (uint64_t{1} << width))) {
    p_->fail(Errorf("fst: enumeration {} of {} literals in {} bits", type, literals.size(), width));
    return 0;
  }
  std::string def;
  strconv::GtkwaveEscape(type, &def);
  def.push_back(' ');
  def.append(std::to_string(literals.size()));
  for (std::string_view l : literals) {
    def.push_back(' ');
    strconv::GtkwaveEscape(l, &def);
  }
  for (uint64_t i = 0; i < literals.size(); i++) {
    def.push_back(' ');
    for (uint32_t b = width; b-- > 0;) def.push_back(b < 64 && (i >> b & 1) ? '1' : '0');
  }
  const uint32_t n = ++p_->enumTables;
  p_->attr(7, def, n);
  return n;
}

void Writer::EnumRef(uint32_t table) {
  if (!p_->declaring("enumeration", "")) return;
  if (table == 0 || table > p_->enumTables) return p_->fail(Errorf("fst: enumeration table {} undefined", table));
  p_->attr(7, "", table);
}

void Writer::VhdlType(std::string_view name, VhdlVar var, VhdlData data) {
  if (!p_->declaring("type", name)) return;
  p_->attr(2, name, uint64_t{static_cast<uint8_t>(var)} << 10 | static_cast<uint8_t>(data));
}

void Writer::Comment(std::string_view text) {
  if (!p_->declaring("comment", text)) return;
  std::string t(text);
  for (char& c : t)
    if (c == '\n' || c == '\r') c = ' ';
  p_->attr(0, t, 0);
}

void Writer::Time(uint64_t t) {
  Impl& p = *p_;
  if (p.err) return;
  if (!p.started) {
    p.started = true;
    p.aliasOf.resize(p.sigs.size());
    p.frame = p.cur;
    p.first = t;
  } else if (t <= p.times.back()) {
    if (t < p.times.back()) p.fail(Errorf("fst: time {} after time {}", t, p.times.back()));
    return;
  } else if (p.buffered >= p.opt.BlockBytes) {
    p.flushBlock();
  }
  if (p.times.size() >= (size_t{1} << 28)) {
    // One-bit changes carry the time-index step shifted by four in 32 bits.
    p.flushBlock();
  }
  p.times.push_back(t);
  p.last = t;
}

void Writer::SetBits(Handle h, std::string_view v) {
  Sig* s = p_->change(h, kBits);
  if (!s) return;
  if (v.size() != s->width) return p_->fail(Errorf("fst: value of {} letters for a signal of {}", v.size(), s->width));
  Chain& c = s->chain;
  const size_t was = c.size();
  const uint64_t d = p_->delta(*s);
  const size_t n = v.size();
  const char* q = v.data();
  char* const now = p_->cur.data() + s->at;
  if (n == 1) {
    const uint8_t ch = static_cast<uint8_t>(q[0]);
    const uint8_t cls = kLetters.cls[ch];
    if (cls == 0) return p_->fail(Errorf("fst: letter {:#x} is no logic value", ch));
    char* w = c.room(10);
    if (cls == 1) w = varintAt(w, d << 2 | uint64_t(ch - '0') << 1);
    else w = varintAt(w, d << 4 | uint64_t(kLetters.code[ch]) << 1 | 1);
    c.commit(w);
    *now = q[0];
  } else {
    char* const start = c.room(10 + n);
    // Most values are all 0 and 1: eight letters at a time are copied to
    // the frame, checked and packed into one byte, the first letter the
    // most significant bit.
    char* w = varintAt(start, d << 1);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t x;
      std::memcpy(&x, q + i, 8);
      std::memcpy(now + i, &x, 8);
      x -= 0x3030303030303030ULL;
      if (x & 0xFEFEFEFEFEFEFEFEULL) break;
      *w++ = static_cast<char>((x * 0x8040201008040201ULL) >> 56);
    }
    bool binary = i + 8 > n;
    if (binary && i < n) {
      unsigned last = 0;
      for (size_t k = i; k < n; k++) {
        now[k] = q[k];
        const unsigned bit = static_cast<unsigned char>(q[k]) - '0';
        binary = binary && bit <= 1;
        last |= (bit & 1) << (7 - (k - i));
      }
      *w++ = static_cast<char>(last);
    }
    if (!binary) {
      bool bad = false;
      for (size_t k = 0; k < n; k++) bad |= kLetters.cls[static_cast<uint8_t>(q[k])] == 0;
      if (bad) return p_->fail(Errorf("fst: a value of handle {} holds a byte that is no logic value", h));
      w = varintAt(start, d << 1 | 1);
      std::memcpy(w, q, n);
      w += n;
      std::memcpy(now, q, n);
    }
    c.commit(w);
  }
  p_->buffered += c.size() - was;
}

void Writer::SetUint(Handle h, uint64_t v) {
  Sig* s = p_->change(h, kBits);
  if (!s) return;
  const uint32_t n = s->width;
  if (n > 64) return p_->fail(Errorf("fst: a number set on a signal of {} letters", n));
  Chain& c = s->chain;
  const size_t was = c.size();
  const uint64_t d = p_->delta(*s);
  char* const now = p_->cur.data() + s->at;
  if (n == 1) {
    const uint64_t bit = v & 1;
    c.commit(varintAt(c.room(10), d << 2 | bit << 1));
    *now = static_cast<char>('0' + bit);
  } else {
    // The packed form is the value's bits from the most significant on,
    // the last byte filled with zeros on the right.
    const uint32_t bytes = (n + 7) / 8;
    const uint64_t x = v << (64 - n);  // left-aligned, the bits past the width gone
    char* w = varintAt(c.room(18), d << 1);
    for (uint32_t i = 0; i < bytes; i++) {
      const uint8_t b = static_cast<uint8_t>(x >> (56 - 8 * i));
      w[i] = static_cast<char>(b);
      const uint64_t letters = kByteLetters.word[b];
      if (8 * i + 8 <= n) {
        std::memcpy(now + 8 * i, &letters, 8);
      } else {
        for (uint32_t k = 0; k < n - 8 * i; k++) now[8 * i + k] = static_cast<char>(letters >> (8 * k));
      }
    }
    c.commit(w + bytes);
  }
  p_->buffered += c.size() - was;
}

void Writer::SetReal(Handle h, double v) {
  Sig* s = p_->change(h, kReal);
  if (!s) return;
  Chain& c = s->chain;
  char* w = varintAt(c.room(18), p_->delta(*s) << 1 | 1);
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  char le[8];
  for (int i = 0; i < 8; i++) le[i] = static_cast<char>(bits >> (8 * i));
  std::memcpy(w, le, 8);
  c.commit(w + 8);
  std::memcpy(p_->cur.data() + s->at, le, 8);
  p_->buffered += 10;
}

void Writer::SetString(Handle h, std::string_view v) {
  Sig* s = p_->change(h, kString);
  if (!s) return;
  if (v.size() > UINT32_MAX) return p_->fail(Errorf("fst: a string of {} bytes", v.size()));
  Chain& c = s->chain;
  const size_t was = c.size();
  char* w = varintAt(c.room(20 + v.size()), p_->delta(*s) << 1);
  w = varintAt(w, v.size());
  std::memcpy(w, v.data(), v.size());
  c.commit(w + v.size());
  p_->buffered += c.size() - was;
}

void Writer::Impl::flushBlock() {
  if (times.empty() || err) return;
  const uint32_t n = static_cast<uint32_t>(sigs.size());

  // A chain equal to an earlier one in this block is stored once: ports
  // passed down a hierarchy carry the same changes under many names.
  uint64_t mem = 0;
  seen.clear();
  for (uint32_t h = 0; h < n; h++) {
    aliasOf[h] = 0;
    const std::string_view c = sigs[h].chain.view();
    if (c.empty()) continue;
    mem += c.size();
    auto [it, fresh] = seen.try_emplace(std::hash<std::string_view>{}(c), h + 1);
    if (!fresh && sigs[it->second - 1].chain.view() == c) aliasOf[h] = it->second;
  }

  const uint64_t at = pos();
  out.push_back(static_cast<char>(kTagValues));
  putU64(out, 0);  // the length, once known
  putU64(out, times.front());
  putU64(out, times.back());
  putU64(out, mem);
  putVarint(out, frame.size());
  const std::string_view f = stored(zlib(frame, zfast), frame);
  putVarint(out, f.size());
  putVarint(out, n);
  out.append(f);
  putVarint(out, n);
  out.push_back(opt.Chains == Pack::Lz4 ? '4' : 'Z');
  const uint64_t base = pos() - 1;  // chain offsets count from the pack byte

  index.clear();
  uint64_t prev = 0, empties = 0;
  auto endRun = [&] {
    if (empties) putVarint(index, empties << 1);
    empties = 0;
  };
  for (uint32_t h = 0; h < n; h++) {
    const std::string_view c = sigs[h].chain.view();
    if (c.empty()) {
      empties++;
      continue;
    }
    endRun();
    if (aliasOf[h]) {
      putSvarint(index, 1 - 2 * static_cast<int64_t>(aliasOf[h]));
      continue;
    }
    const uint64_t off = pos() - base;
    putSvarint(index, static_cast<int64_t>((off - prev) * 2 + 1));
    prev = off;
    if (c.size() > kPackAbove && chain(c)) {
      putVarint(out, c.size());
      out.append(packed.data(), packedSize);
    } else {
      putVarint(out, 0);
      out.append(c);
    }
    maybeDrain();
  }
  endRun();
  out.append(index);
  putU64(out, index.size());

  table.clear();
  uint64_t t0 = 0;
  for (uint64_t t : times) {
    putVarint(table, t - t0);
    t0 = t;
  }
  const std::string_view t = stored(zlib(table, zbest), table);
  out.append(t);
  putU64(out, table.size());
  putU64(out, t.size());
  putU64(out, times.size());
  patchU64(at + 1, pos() - at - 1);
  maybeDrain();
  blocks++;

  // The next block starts from the values now, at this block's last time,
  // which it repeats as its first entry.
  frame = cur;
  for (uint32_t h = 0; h < n; h++) {
    sigs[h].chain.clear();
    sigs[h].last = 0;
  }
  buffered = 0;
  const uint64_t end = times.back();
  times.clear();
  times.push_back(end);
}

void Writer::Impl::writeGeometry() {
  std::string g;
  for (const Sig& s : sigs) putVarint(g, s.kind == kBits ? s.width : s.kind == kReal ? 0 : UINT32_MAX);
  const std::string_view st = stored(zlib(g, zbest), g);
  out.push_back(static_cast<char>(kTagGeometry));
  putU64(out, 24 + st.size());
  putU64(out, g.size());
  putU64(out, sigs.size());
  out.append(st);
}

void Writer::Impl::writeHierarchy() {
  // Readers want a gzip member here, not the bare zlib stream of the
  // other parts.
  z_stream g{};
  if (deflateInit2(&g, opt.Level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail(Errorf("fst: zlib cannot start"));
  std::string gz(deflateBound(&g, hier.size()) + 32, '\0');
  g.next_in = reinterpret_cast<Bytef*>(hier.data());
  g.avail_in = static_cast<uInt>(hier.size());
  g.next_out = reinterpret_cast<Bytef*>(gz.data());
  g.avail_out = static_cast<uInt>(gz.size());
  const int r = deflate(&g, Z_FINISH);
  gz.resize(g.total_out);
  deflateEnd(&g);
  if (r != Z_STREAM_END) return fail(Errorf("fst: the hierarchy does not compress"));
  out.push_back(static_cast<char>(kTagHierarchy));
  putU64(out, 16 + gz.size());
  putU64(out, hier.size());
  out.append(gz);
}

void Writer::Impl::writeHeader() {
  std::string h;
  h.push_back(0);
  putU64(h, kHeaderSize - 1);
  putU64(h, blocks ? first : 0);
  putU64(h, blocks ? last : 0);
  // e, whose bytes tell readers the order of every double in the file.
  const double e = 2.718281828459045;
  uint64_t eb;
  std::memcpy(&eb, &e, 8);
  for (int i = 0; i < 8; i++) h.push_back(static_cast<char>(eb >> (8 * i)));
  putU64(h, opt.BlockBytes);
  putU64(h, scopes);
  putU64(h, records);
  putU64(h, sigs.size());
  putU64(h, blocks);
  h.push_back(static_cast<char>(opt.Timescale));
  std::string text(128, '\0');
  opt.Version.copy(text.data(), 127);
  h.append(text);
  text.assign(119, '\0');
  opt.Date.copy(text.data(), 118);
  h.append(text);
  h.push_back(static_cast<char>(opt.File));
  putU64(h, static_cast<uint64_t>(opt.TimeZero));
  drain();
  writeAll(h.data(), h.size(), 0);
}

Error Writer::Close() {
  Impl& p = *p_;
  if (p.err) return p.err;
  while (p.depth > 0) {
    p.hier.push_back(static_cast<char>(255));
    p.depth--;
  }
  // Readers refuse a file of signals without a value-change block: one of
  // a single time and no change says that nothing is known.
  if (!p.started && !p.sigs.empty()) Time(0);
  p.flushBlock();
  p.writeGeometry();
  p.writeHierarchy();
  p.writeHeader();
  p.drain();
  return p.err;
}

}  // namespace fst
