// The writer lays a database out front to back in one buffer. Offsets that
// point forward (directory pointers, arena table slots, the marker) are left
// zero when their field is written and patched once the target has a place.
#include "wdbgen/wdbgen.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace wdbgen {
namespace {

constexpr uint64_t kArenaSpan = 2048;      // handle addresses per arena
constexpr size_t kInflatedPage = 10240;    // every page inflates to this
constexpr size_t kPageHead = 20;           // t0, t1, record count
constexpr size_t kRecordHead = 16;         // time, key, length
constexpr size_t kPagesPerRecord = 100;    // page slots of one arena record
constexpr size_t kArenaRecordSize = 1216;
constexpr size_t kHeaderSize = 200;
constexpr size_t kTrailerSize = 72;
constexpr size_t kInstanceSize = 56;

// ---------------------------------------------------------------- bytes

void setLE(Bytes& b, uint64_t off, uint64_t v, int n) {
  for (int i = 0; i < n; i++) b[off + i] = uint8_t(v >> (8 * i));
}

// within hands b back when n bytes at off lie inside it; byte surgery past the
// end of the file is a fault of the test that asks for it.
template <typename B>
B& within(B& b, uint64_t off, uint64_t n) {
  if (off > b.size() || n > b.size() - off)
    throw std::out_of_range("wdbgen: " + std::to_string(n) + " bytes at " + std::to_string(off) +
                            " lie past the " + std::to_string(b.size()) + " byte file");
  return b;
}

uint64_t getLE(const Bytes& b, uint64_t off, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v |= uint64_t(b[off + i]) << (8 * i);
  return v;
}

// Out appends little-endian fields to a byte list.
struct Out {
  Bytes& b;

  uint64_t pos() const { return b.size(); }
  void le(uint64_t v, int n) {
    for (int i = 0; i < n; i++) b.push_back(uint8_t(v >> (8 * i)));
  }
  void u16(uint16_t v) { le(v, 2); }
  void u32(uint32_t v) { le(v, 4); }
  void i32(int32_t v) { le(uint32_t(v), 4); }
  void u64(uint64_t v) { le(v, 8); }
  void f64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    u64(u);
  }
  void bytes(const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }
  void bytes(const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }
  void zeros(size_t n) { b.resize(b.size() + n); }
  // A zero-terminated text.
  void str(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
  }
  // A fixed-width field, zero-padded; a longer text is cut to the width.
  void field(std::string_view s, size_t width) {
    size_t n = std::min(s.size(), width);
    b.insert(b.end(), s.begin(), s.begin() + n);
    zeros(width - n);
  }
  void range(const Range& r) {
    i32(r.left);
    i32(r.right);
    i32(r.dir);
  }
  void ranges(const std::vector<Range>& rs) {
    u32(uint32_t(rs.size()));
    for (const Range& r : rs) range(r);
  }
  // At least n words: the given ones, then zeros for the missing.
  void words(const std::vector<uint32_t>& w, size_t n) {
    for (uint32_t v : w) u32(v);
    for (size_t i = w.size(); i < n; i++) u32(0);
  }
};

// ---------------------------------------------------------------- sizes

int64_t rangeLength(const Range& r) {
  uint32_t l = uint32_t(r.left), h = uint32_t(r.right);
  return int32_t(r.dir < 0 ? l - h + 1 : h - l + 1);
}

int64_t roundUp(int64_t n, int64_t a) { return a <= 1 ? n : (n + a - 1) / a * a; }

// Sizer sizes declarations as the reader will, so that a Decl left at size -1
// gets the size the reader expects: bytes by the VHDL layout rules, bits for a
// Verilog type. A shape it cannot size (a bad type index, an alias cycle, a
// kind without a size) yields nothing; a test of such a shape gives the size.
class Sizer {
 public:
  explicit Sizer(const Plan& s) : s_(s) {}

  bool valid(int64_t t) const { return t >= 0 && t < int64_t(s_.types.size()); }

  int64_t resolve(int64_t t) const {
    for (size_t i = 0; i < s_.types.size() && valid(t) && s_.types[t].kind == 7; i++)
      t = s_.types[t].target;
    return t;
  }

  bool verilog(int64_t t) const {
    t = resolve(t);
    return valid(t) && (s_.types[t].origin & 1) != 0;
  }

  // The declared size of d: bits for a Verilog type, else bytes.
  std::optional<int64_t> size(const Decl& d) const {
    List l{d.ranges};
    int64_t n = 0, align = 0;
    bool ok = verilog(d.type) ? bits(d.type, l, 0, &n) : layout(d.type, l, 0, &n, &align);
    if (!ok) return std::nullopt;
    return n;
  }

  bool timeParam(const Decl& d, int32_t sizeWord) const {
    if (d.kind != 1 || !verilog(d.type) || !s_.types[d.type].name.empty() || sizeWord != 64)
      return false;
    return d.cls >= 0 && size_t(d.cls) < s_.classes.size() && s_.classes[d.cls][0] == 4;
  }

  // The bytes one value of d takes in the handle space, 0 when unknown.
  uint64_t recordBytes(const Decl& d, int32_t sizeWord) const {
    if (timeParam(d, sizeWord)) return 8;
    std::optional<int64_t> n = size(d);
    int64_t v = n ? *n : sizeWord;
    if (v <= 0) return 0;
    return verilog(d.type) ? uint64_t((v + 31) / 32) * 8 : uint64_t(v);
  }

 private:
  static constexpr int kMaxDepth = 64;
  static constexpr int64_t kMaxSize = int64_t(1) << 40;

  struct List {
    std::vector<Range> r;
    size_t pos = 0;

    bool take(size_t n, std::vector<Range>* out) {
      if (r.size() - pos < n) return false;
      out->assign(r.begin() + pos, r.begin() + pos + n);
      pos += n;
      return true;
    }
  };

  static bool count(const std::vector<Range>& dims, int64_t* out) {
    int64_t n = 1;
    for (const Range& r : dims) {
      int64_t len = rangeLength(r);
      if (len < 0 || (len > 0 && n > kMaxSize / len)) return false;
      n *= len;
    }
    *out = n;
    return true;
  }

  bool layout(int64_t t, List& l, int depth, int64_t* size, int64_t* align) const {
    if (!valid(t) || depth > kMaxDepth) return false;
    const Type& ty = s_.types[t];
    switch (ty.kind) {
      case 3:
        *size = *align = ty.trailer == 4 ? 4 : 1;
        return true;
      case 5:
        *size = *align = 4;
        return true;
      case 6:
      case 13:
        *size = *align = 8;
        return true;
      case 8:
        *size = ty.words.size() > 1 ? ty.words[1] : 0;
        *align = 8;
        return true;
      case 12:
        *size = *align = 0;
        return true;
      case 16: {
        std::vector<Range> dims;
        int64_t n = 0, es = 0, ea = 0;
        if (!l.take(ty.indexes.size(), &dims) || !count(dims, &n)) return false;
        if (!layout(ty.elem, l, depth + 1, &es, &ea)) return false;
        *size = n * roundUp(es, ea);
        *align = ea;
        return true;
      }
      case 17: {
        int64_t off = 0;
        for (const Field& fd : ty.fields) {
          List fresh;
          if (l.pos >= l.r.size() &&
              !(valid(fd.type) && s_.types[fd.type].kind == 17))
            fresh.r = fd.ranges;
          List& use = l.pos < l.r.size() ? l : fresh;
          int64_t fs = 0, fa = 0;
          if (!layout(fd.type, use, depth + 1, &fs, &fa)) return false;
          off = roundUp(off, fa) + fs;
        }
        *size = roundUp(off, 8);
        *align = 8;
        return true;
      }
      default:
        return false;
    }
  }

  bool bits(int64_t t, List& l, int depth, int64_t* out) const {
    if (depth > kMaxDepth) return false;
    List aliased;
    List* use = &l;
    for (size_t i = 0; i < s_.types.size() && valid(t) && s_.types[t].kind == 7; i++) {
      if (!s_.types[t].ranges.empty()) {
        aliased = List{s_.types[t].ranges};
        use = &aliased;
      }
      t = s_.types[t].target;
    }
    if (!valid(t)) return false;
    const Type& ty = s_.types[t];
    switch (ty.kind) {
      case 3:
        *out = 1;
        return true;
      case 4: {
        List own{ty.ranges};
        return bits(ty.elem, own, depth + 1, out);
      }
      case 6:
      case 19:
      case 20:
      case 21:
      case 23:
      case 24:
        *out = 32;
        return true;
      case 16: {
        size_t n = ty.indexes.size();
        std::vector<Range> dims;
        if (n >= 1 && ty.ranges.size() >= n && ty.ranges[0].dir != -2)
          dims.assign(ty.ranges.begin(), ty.ranges.begin() + n);
        else if (!use->take(n, &dims))
          return false;
        int64_t c = 0, eb = 0;
        if (!count(dims, &c) || !bits(ty.elem, *use, depth + 1, &eb)) return false;
        if (eb > 0 && c > kMaxSize / eb) return false;
        *out = c * eb;
        return true;
      }
      case 17: {
        int64_t total = 0;
        for (const Field& fd : ty.fields) {
          List own{fd.ranges};
          int64_t fb = 0;
          if (!bits(fd.type, own, depth + 1, &fb)) return false;
          if (ty.layout == 2) fb = roundUp(fb, 32);
          total = ty.layout == 6 ? std::max(total, fb) : total + fb;
        }
        *out = total;
        return true;
      }
      default:
        return false;
    }
  }

  const Plan& s_;
};

// The size words of the declarations: as given, or computed for -1.
std::vector<int32_t> declSizes(const Plan& s, const Sizer& z) {
  std::vector<int32_t> out;
  out.reserve(s.decls.size());
  for (const Decl& d : s.decls) {
    if (d.size != -1) {
      out.push_back(d.size);
      continue;
    }
    std::optional<int64_t> n = z.size(d);
    out.push_back(n && *n >= 0 && *n <= INT32_MAX ? int32_t(*n) : 0);
  }
  return out;
}

// ---------------------------------------------------------------- chunks

std::pair<uint64_t, uint64_t> chunks(uint64_t size) {
  if (size < 275) return {1, size};
  uint64_t count = 2 * ((size + 322) / 299);
  return {count, size / count};
}

void chunkLens(uint64_t size, std::vector<uint64_t>* out) {
  for (;;) {
    auto [count, length] = chunks(size);
    if (count == 1) {
      out->push_back(size);
      return;
    }
    for (uint64_t i = 0; i + 1 < count; i++) out->push_back(length);
    uint64_t rest = size - (count - 1) * length;
    if (rest <= 275) {
      out->push_back(rest);
      return;
    }
    size = rest;
  }
}

// The addresses at which the records of a write of size bytes at handle start:
// one per chunk, and one more wherever a chunk crosses into the next arena.
void chunkStartsInto(uint64_t handle, uint64_t size, std::vector<uint64_t>* out) {
  std::vector<uint64_t> lens;
  chunkLens(size, &lens);
  uint64_t at = handle;
  for (uint64_t l : lens) {
    out->push_back(at);
    uint64_t boundary = (at / kArenaSpan + 1) * kArenaSpan;
    at += l;
    if (boundary < at) out->push_back(boundary);
  }
}

// ---------------------------------------------------------------- types

Bytes typeBody(const Type& t) {
  if (t.raw) return *t.raw;
  Bytes b;
  Out o{b};
  o.str(t.name);
  auto fields = [&](const std::vector<Field>& fs, bool withTail) {
    o.u32(uint32_t(fs.size()));
    for (const Field& f : fs) {
      o.str(f.name);
      o.u32(f.type);
      o.ranges(f.ranges);
      if (withTail) o.i32(f.tail);
    }
  };
  switch (t.kind) {
    case 3:
      o.u32(t.origin);
      o.u32(t.variant);
      o.u32(t.klass);
      o.u32(uint32_t(t.literals.size()));
      for (const std::string& l : t.literals) o.str(l);
      o.u32(t.trailer);
      break;
    case 4:
      o.u32(t.origin);
      o.u32(t.elem);
      o.u32(uint32_t(t.values.size()));
      o.u32(t.valuesWord3);
      for (size_t i = 0; i < t.values.size(); i++) {
        o.str(t.values[i].first);
        if (i < t.valueBytes.size())
          o.bytes(t.valueBytes[i]);
        else
          o.u64(t.values[i].second);
      }
      o.ranges(t.ranges);
      break;
    case 5:
      o.u32(t.origin);
      o.i32(t.low);
      o.i32(t.high);
      o.u32(t.integerTrailer);
      break;
    case 6:
      o.u32(t.origin);
      o.u32(t.variant);
      o.f64(t.flow);
      o.f64(t.fhigh);
      o.u32(t.trailer);
      break;
    case 7:
      o.u32(t.origin);
      o.u32(uint32_t(t.target));
      o.ranges(t.ranges);
      break;
    case 8:
    case 12:
      o.u32(t.origin);
      o.u32(t.elem);
      o.words(t.words, 2);
      break;
    case 13:
      o.u32(t.origin);
      o.u32(uint32_t(t.units.size()));
      for (const auto& [name, scale] : t.units) {
        o.str(name);
        o.u64(scale);
      }
      break;
    case 16:
      o.u32(t.origin);
      o.u16(t.layout);
      o.u16(t.layoutHigh.value_or(160));
      o.u32(t.elem);
      o.u32(uint32_t(t.indexes.size()));
      for (uint32_t i : t.indexes) o.u32(i);
      o.ranges(t.ranges);
      o.i32(t.tail);
      break;
    case 17:
      o.u32(t.origin);
      o.u16(t.layout);
      o.u16(t.layoutHigh.value_or(11));
      fields(t.fields, false);
      o.i32(t.recordClose);
      break;
    case 19:
    case 20:
    case 21:
      o.u32(t.origin);
      o.u32(t.elem);
      o.words(t.words, 1);
      if (t.kind == 21) o.u32(t.index);
      break;
    case 23:
      o.u32(t.origin);
      o.i32(t.target);
      o.words(t.words, 1);
      fields(t.fields, true);
      break;
    case 24:
      o.u32(t.origin);
      break;
    case 11:  // a Verilog named event
      o.u32(t.origin);
      o.words(t.words, 1);
      break;
    default:
      break;  // an unknown kind: the name alone
  }
  return b;
}

// The type section: magic, count and end of the entries, the entries from 40,
// then the offset table.
void writeTypes(const Plan& s, Out& o, Built* out) {
  uint64_t base = o.pos();
  o.field("Xilinx ISim TYPE FILE 001", 32);
  o.u32(uint32_t(s.types.size()));
  uint64_t endAt = o.pos();
  o.u32(0);
  std::vector<uint64_t> rel;
  rel.reserve(s.types.size());
  for (const Type& t : s.types) {
    Bytes body = typeBody(t);
    rel.push_back(o.pos() - base);
    out->typeEntries.push_back(o.pos());
    o.u32(uint32_t(8 + body.size()));
    o.u32(uint32_t(t.kind) | t.kindHigh << 8);
    o.bytes(body);
  }
  setLE(o.b, endAt, o.pos() - base, 4);
  for (uint64_t r : rel) o.u64(r);
  out->rtti = base;
  out->rttiLen = o.pos() - base;
}

// ---------------------------------------------------------------- debug

// Pool collects zero-terminated names; each name is stored where it is added.
struct Pool {
  Bytes b;

  int32_t add(std::string_view s) {
    int32_t at = int32_t(b.size());
    Out{b}.str(s);
    return at;
  }
  // The header word: trimmed length + 1, or 0 for an empty pool.
  uint32_t word() const {
    size_t n = b.size();
    while (n > 0 && b[n - 1] == 0) n--;
    return b.empty() ? 0 : uint32_t(n + 1);
  }
};

// The debug section: header, then the regions in offset order (0, 1, 3..17)
// with the instance records (region 2) after instancesAfter, each padded to
// 8 bytes but the last, which ends the section.
void writeDebug(const Plan& s, const std::vector<int32_t>& sizes, Out& o, Built* out) {
  std::vector<Scope> scopes = s.scopes;
  if (scopes.empty()) scopes.push_back(Scope{});

  Pool names, declNames, fileNames;
  std::array<Bytes, 18> region;

  Out sc{region[0]};
  for (const Scope& x : scopes) {
    sc.i32(names.add(x.name));
    sc.i32(x.parent);
    sc.i32(0);
    sc.i32(x.numChildren);
    sc.i32(x.firstChild);
    sc.i32(x.firstObject);
    sc.i32(x.file);
    sc.i32(x.line);
    sc.i32(x.unit);
  }

  const int v = s.dbgVersion;
  Out un{region[1]};
  for (const Unit& u : s.units) {
    un.i32(u.name.empty() ? -1 : names.add(u.name));
    un.i32(u.arch.empty() ? -1 : names.add(u.arch));
    un.u32(u.kind);
    un.i32(u.numDecls);
    if (v != 4) un.i32(u.firstDecl);
    un.i32(u.file);
    un.i32(u.line);
    un.i32(u.entityFile);
    un.i32(u.entityLine);
  }

  Out dc{region[3]}, rg{region[4]};
  uint32_t nranges = 0;
  for (size_t i = 0; i < s.decls.size(); i++) {
    const Decl& d = s.decls[i];
    dc.i32(declNames.add(d.name));
    dc.i32(d.cls);
    dc.i32(d.file);
    dc.i32(d.line);
    dc.i32(sizes[i]);
    dc.i32(d.type);
    dc.i32(int32_t(d.ranges.size()));
    dc.i32(d.ranges.empty() ? 0 : int32_t(nranges));
    dc.u32(d.kind);
    dc.u32(d.mode);
    if (v != 4) dc.i32(0);
    for (const Range& r : d.ranges) {
      rg.i32(r.left);
      rg.i32(0);
      rg.i32(r.right);
      rg.i32(0);
      rg.i32(r.dir);
      rg.i32(0);
      nranges++;
    }
  }

  Out ft{region[13]};
  for (const SourceFile& f : s.files) {
    ft.i32(f.noPath ? -1 : fileNames.add(f.path));
    ft.i32(f.noLocal ? -1 : fileNames.add(f.local));
  }

  region[9] = std::move(names.b);
  region[10] = std::move(declNames.b);
  region[11] = std::move(fileNames.b);

  Out cl{region[17]};
  for (const auto& c : s.classes) {
    for (uint32_t w : c) cl.u32(w);
  }

  std::array<uint32_t, 17> words{};
  words[0] = nranges;
  words[5] = Pool{region[9]}.word();
  words[6] = Pool{region[10]}.word();
  words[7] = Pool{region[11]}.word();
  words[9] = uint32_t(s.files.size());
  words[13] = uint32_t(s.classes.size());

  uint64_t base = o.pos();
  o.field("Xilinx ISim DBG 00" + std::to_string(v), 20);
  o.u32(s.dbgTimestamp);
  o.i32(s.precision);
  uint64_t offsetsAt = o.pos();
  o.zeros(18 * 4);
  o.u32(uint32_t(scopes.size()));
  o.u32(uint32_t(s.units.size()));
  o.u32(uint32_t(s.objects.size()));
  o.u32(uint32_t(s.decls.size()));
  for (uint32_t w : words) o.u32(w);

  Out in{region[2]};
  for (const Object& x : s.objects) {
    in.u64(x.handle);
    in.u64(0);
    in.u32(x.scope);
    in.u32(x.offset);
    in.u32(0);
    in.u32(x.storage);
    if (v == 4) {
      in.i32(int32_t(x.decl));
      in.u32(0x7ff6);  // not part of the declaration
      continue;
    }
    in.u64(uint64_t(x.decl));
    in.u32(x.position);
    if (v == 5) {
      in.u32(0x5aeef0b7);
      continue;
    }
    in.zeros(12);
  }

  // Every region is padded to 8 but the one that ends the section.
  //
  // The simulator pads each region to 8 bytes from the section's start, so
  // the section is as long however it is placed, and in the second layout
  // what follows it is not aligned. The usual layout here pads from the
  // file's start, as the writer always has: its databases stay as they were.
  const uint64_t padFrom = s.layout == Layout::Usual ? 0 : base;
  std::vector<int> order = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  order.insert(std::find(order.begin(), order.end(), s.instancesAfter) + 1, 2);
  std::array<uint32_t, 18>& offs = out->dbgOffsets;
  for (int k : order) {
    offs[k] = uint32_t(o.pos() - base);
    o.bytes(region[k]);
    if (k != order.back()) o.zeros((8 - (o.pos() - padFrom) % 8) % 8);
  }
  for (size_t k = 0; k < 18; k++) setLE(o.b, offsetsAt + 4 * k, offs[k], 4);
  out->dbg = base;
  out->dbgLen = o.pos() - base;
}

// ---------------------------------------------------------------- container

void writeDirEntry(Out& o, std::string_view name, uint64_t off, uint64_t len) {
  o.field(name, 24);
  o.u64(1);
  o.u64(off);
  o.u64(len);
}

// Where a write lands: where the test says, else at the object's value, which
// for a Verilog object is its handle (a bit field's offset counts bits).
uint64_t writeAddress(const Plan& s, const Sizer& z, const Write& w) {
  if (w.at) return *w.at;
  const Object& x = s.objects.at(w.object);
  bool vlog = x.decl >= 0 && size_t(x.decl) < s.decls.size() && z.verilog(s.decls[x.decl].type);
  return vlog ? x.handle : x.handle + x.offset;
}

// The default handle space reaches just past the highest byte that an object
// or a write occupies, and far enough that every arena the Plan lists has a
// slot.
uint64_t handleSpace(const Plan& s, const Sizer& z, const std::vector<int32_t>& sizes) {
  if (s.handleSpace) return *s.handleSpace;
  uint64_t hs = s.arenas.empty() ? 0 : (s.arenas.size() - 1) * kArenaSpan + 1;
  for (const Write& w : s.writes) hs = std::max(hs, writeAddress(s, z, w) + w.bytes.size());
  for (const Object& x : s.objects) {
    uint64_t end = x.handle + 1;
    if (x.decl >= 0 && size_t(x.decl) < s.decls.size()) {
      const Decl& d = s.decls[x.decl];
      uint64_t n = std::max<uint64_t>(z.recordBytes(d, sizes[x.decl]), 1);
      if (!z.verilog(d.type)) {
        end = x.handle + x.offset + n;
      } else if (x.offset == 0) {
        end = x.handle + n;
      } else {
        std::optional<int64_t> bits = z.size(d);
        uint64_t last = (x.offset + uint64_t(std::max<int64_t>(bits.value_or(1), 1)) - 1) / 32;
        end = x.handle + 8 * (last + 1);
      }
    }
    hs = std::max(hs, end);
  }
  return hs;
}

// The fixed header; the directory is filled in once the entries have places.
void writeFixedHeader(const Plan& s, Out& o) {
  o.field("Xilinx WAVE DATABASE 01", 24);
  o.field(s.producer, 24);
  o.zeros(8);
  o.u32(s.timestamp);
  o.zeros(12);
  o.zeros(kHeaderSize - o.pos());  // directory pointers, entry sizes, count
}

// The event section: the arena table (zero until the arenas are placed), the
// trailer, and its directory entry.
void writeEvents(const Plan& s, uint64_t hs, uint64_t slots, Out& o, Built* out) {
  out->table = o.pos();
  o.zeros(slots * 8);

  out->trailer = o.pos();
  o.u64(s.endTime);
  o.u32(0);
  o.u32(uint32_t(slots));
  o.u64(0);
  o.u64(hs);
  o.u64(out->table);
  o.zeros(8);
  o.u64(s.logged.size());
  o.u64(0);  // marker offset
  o.u32(s.pageSize);
  o.u32(0);

  out->dirs.push_back(o.pos());
  writeDirEntry(o, "WDB.Event", out->trailer, kTrailerSize);
}

// The directory: one pointer from 72 and one entry size from 152 per entry,
// and their count at 192; there is room for ten.
void writeDirectory(Out& o, const Built& out) {
  if (out.dirs.size() > 10) throw std::invalid_argument("wdbgen: more than ten directory entries");
  for (size_t i = 0; i < out.dirs.size(); i++) {
    setLE(o.b, 72 + 8 * i, out.dirs[i], 8);
    setLE(o.b, 152 + 4 * i, 48, 4);
  }
  setLE(o.b, 192, out.dirs.size(), 4);
}

// ---------------------------------------------------------------- pages

// A piece of a write as it goes into a page.
struct Piece {
  uint64_t time;
  uint32_t key;
  uint32_t len;
  const uint8_t* data;
};

// PageBuilder packs change records into one inflated page.
class PageBuilder {
 public:
  explicit PageBuilder(size_t limit) : limit_(limit) { reset(); }

  bool empty() const { return count_ == 0; }
  // Whether a record of n data bytes still goes in.
  bool fits(size_t n) const {
    if (limit_ != 0 && count_ >= limit_) return false;
    return buf_.size() + kRecordHead + n <= kInflatedPage;
  }
  void add(const Piece& p) {
    if (count_ == 0) t0_ = p.time;
    t1_ = p.time;
    Out o{buf_};
    o.u64(p.time);
    o.u32(p.key);
    o.u32(p.len);
    o.bytes(p.data, p.len);
    count_++;
  }
  // The finished page; the builder starts a new one.
  Bytes take() {
    setLE(buf_, 0, t0_, 8);
    setLE(buf_, 8, t1_, 8);
    setLE(buf_, 16, count_, 4);
    if (buf_.size() < kInflatedPage) buf_.resize(kInflatedPage);
    Bytes done = std::move(buf_);
    reset();
    return done;
  }

 private:
  void reset() {
    buf_.clear();
    buf_.reserve(kInflatedPage);
    buf_.resize(kPageHead);
    count_ = 0;
    t0_ = t1_ = 0;
  }

  size_t limit_;
  Bytes buf_;
  uint32_t count_ = 0;
  uint64_t t0_ = 0, t1_ = 0;
};

Bytes compressedPage(const Page& p) {
  Bytes z = Compress(p.inflatedOverride.empty() ? InflatedPage(p) : p.inflatedOverride, p.level);
  z.insert(z.end(), p.trailing.begin(), p.trailing.end());
  return z;
}

// The compressed pages of every arena slot: the pages the Plan gives, then pages
// packed from the writes, in the Plan's record order.
std::vector<std::vector<Bytes>> planPages(const Plan& s, const Sizer& z, uint64_t slots) {
  std::vector<std::vector<Piece>> pieces(slots);
  std::vector<uint64_t> starts;
  for (const Write& w : s.writes) {
    uint64_t at = writeAddress(s, z, w);
    uint64_t end = at + w.bytes.size();
    starts.clear();
    chunkStartsInto(at, w.bytes.size(), &starts);
    for (size_t i = 0; i < starts.size(); i++) {
      uint64_t a = starts[i], b = i + 1 < starts.size() ? starts[i + 1] : end;
      uint64_t k = a / kArenaSpan;
      if (k >= slots) continue;  // beyond the handle space: no slot holds it
      pieces[k].push_back(Piece{w.time, uint32_t(a - k * kArenaSpan), uint32_t(b - a),
                                w.bytes.data() + (a - at)});
    }
  }

  // The pieces of one write share its time, so a stable sort keeps them in
  // the order of its chunks.
  for (std::vector<Piece>& ps : pieces) {
    if (s.recordOrder == RecordOrder::ByTime) {
      std::stable_sort(ps.begin(), ps.end(), [](const Piece& a, const Piece& b) { return a.time < b.time; });
    } else if (s.recordOrder == RecordOrder::LatestFirst) {
      std::stable_sort(ps.begin(), ps.end(), [](const Piece& a, const Piece& b) { return a.time > b.time; });
    }
  }

  std::vector<std::vector<Bytes>> out(slots);
  PageBuilder pb(s.recordsPerPage);
  for (uint64_t k = 0; k < slots; k++) {
    if (k < s.arenas.size()) {
      for (const Page& p : s.arenas[k].pages) out[k].push_back(compressedPage(p));
    }
    for (const Piece& p : pieces[k]) {
      if (!pb.empty() && !pb.fits(p.len)) out[k].push_back(Compress(pb.take()));
      pb.add(p);
    }
    if (!pb.empty()) out[k].push_back(Compress(pb.take()));
  }
  return out;
}

bool written(const Plan& s, const std::vector<std::vector<Bytes>>& pages, uint64_t k) {
  if (k < s.arenas.size() && s.arenas[k].written) return *s.arenas[k].written;
  return !pages[k].empty();
}

// The arena records, first records of all written arenas in slot order, then
// the continuation records, then the pages; fills the arena table.
void writeArenas(const Plan& s, const std::vector<std::vector<Bytes>>& pages, Out& o,
                 Built* out) {
  uint64_t slots = pages.size();
  out->arenaRecords.assign(slots, 0);
  out->continuations.assign(slots, {});
  out->pages.assign(slots, {});

  // Place every record and page before writing any, so that each record can
  // name its pages and its continuation.
  std::vector<uint64_t> chain(slots, 0);  // records per written arena
  uint64_t nrec = 0;
  for (uint64_t k = 0; k < slots; k++) {
    if (!written(s, pages, k)) continue;
    chain[k] = std::max<uint64_t>(1, (pages[k].size() + kPagesPerRecord - 1) / kPagesPerRecord);
    out->arenaRecords[k] = o.pos() + nrec * kArenaRecordSize;
    nrec++;
  }
  for (uint64_t k = 0; k < slots; k++) {
    for (uint64_t c = 1; c < chain[k]; c++) {
      out->continuations[k].push_back(o.pos() + nrec * kArenaRecordSize);
      nrec++;
    }
  }
  uint64_t at = o.pos() + nrec * kArenaRecordSize;
  for (uint64_t k = 0; k < slots; k++) {
    if (chain[k] == 0) continue;
    for (const Bytes& p : pages[k]) {
      out->pages[k].push_back(at);
      at += p.size();
    }
  }

  // Record c of arena k's chain names pages 100c to 100c + 99.
  auto record = [&](uint64_t k, uint64_t c) {
    uint64_t first = c * kPagesPerRecord;
    uint64_t n = std::min<uint64_t>(kPagesPerRecord, pages[k].size() - first);
    o.u64(c + 1 < chain[k] ? out->continuations[k][c] : 0);
    for (uint64_t j = 0; j < kPagesPerRecord; j++) o.u64(j < n ? out->pages[k][first + j] : 0);
    for (uint64_t j = 0; j < kPagesPerRecord; j++)
      o.u32(j < n ? uint32_t(pages[k][first + j].size()) : 0);
    o.u64(n);
  };
  for (uint64_t k = 0; k < slots; k++) {
    if (chain[k] > 0) record(k, 0);
  }
  for (uint64_t k = 0; k < slots; k++) {
    for (uint64_t c = 1; c < chain[k]; c++) record(k, c);
  }
  for (uint64_t k = 0; k < slots; k++) {
    if (chain[k] == 0) continue;
    for (const Bytes& p : pages[k]) o.bytes(p);
  }
  for (uint64_t k = 0; k < slots; k++) setLE(o.b, out->table + 8 * k, out->arenaRecords[k], 8);
}

void writeLogged(const Plan& s, Out& o, Built* out) {
  if (s.logged.empty()) return;
  out->logged = o.pos();
  for (const auto& [first, last] : s.logged) {
    o.u64(first);
    o.u64(last);
  }
  setLE(o.b, out->trailer + 56, out->logged, 8);
}

}  // namespace

// ---------------------------------------------------------------- public

Type Enum(std::string name, std::vector<std::string> literals, uint32_t origin) {
  Type t;
  t.kind = 3;
  t.name = std::move(name);
  t.literals = std::move(literals);
  t.origin = origin;
  return t;
}

Type Integer(std::string name, int32_t low, int32_t high) {
  Type t;
  t.kind = 5;
  t.name = std::move(name);
  t.low = low;
  t.high = high;
  return t;
}

Type Real(std::string name, uint32_t origin) {
  Type t;
  t.kind = 6;
  t.name = std::move(name);
  t.origin = origin;
  return t;
}

Type Physical(std::string name, std::vector<std::pair<std::string, uint64_t>> units) {
  Type t;
  t.kind = 13;
  t.name = std::move(name);
  t.units = std::move(units);
  return t;
}

Type Alias(std::string name, int32_t target, std::vector<Range> ranges, uint32_t origin) {
  Type t;
  t.kind = 7;
  t.name = std::move(name);
  t.target = target;
  t.ranges = std::move(ranges);
  t.origin = origin;
  return t;
}

Type Array(std::string name, uint32_t elem, std::vector<Range> ranges, uint32_t origin,
           uint16_t layout) {
  Type t;
  t.kind = 16;
  t.name = std::move(name);
  t.elem = elem;
  t.indexes.assign(std::max<size_t>(ranges.size(), 1), 0);
  t.ranges = std::move(ranges);
  t.origin = origin;
  t.layout = layout;
  return t;
}

Type Record(std::string name, std::vector<Field> fields, uint32_t origin, uint16_t layout) {
  Type t;
  t.kind = 17;
  t.name = std::move(name);
  t.fields = std::move(fields);
  t.origin = origin;
  t.layout = layout;
  return t;
}

Type String(std::string name) {
  Type t;
  t.kind = 24;
  t.name = std::move(name);
  t.origin = 1;
  return t;
}

void Built::put8(uint64_t off, uint8_t v) { setLE(within(bytes, off, 1), off, v, 1); }
void Built::put16(uint64_t off, uint16_t v) { setLE(within(bytes, off, 2), off, v, 2); }
void Built::put32(uint64_t off, uint32_t v) { setLE(within(bytes, off, 4), off, v, 4); }
void Built::put64(uint64_t off, uint64_t v) { setLE(within(bytes, off, 8), off, v, 8); }
uint32_t Built::get32(uint64_t off) const { return uint32_t(getLE(within(bytes, off, 4), off, 4)); }
uint64_t Built::get64(uint64_t off) const { return getLE(within(bytes, off, 8), off, 8); }

Bytes Compress(const Bytes& inflated, int level) {
  uLongf n = compressBound(uLong(inflated.size()));
  Bytes z(n);
  if (compress2(z.data(), &n, inflated.data(), uLong(inflated.size()), level) != Z_OK)
    throw std::runtime_error("wdbgen: compress2 failed");
  z.resize(n);
  return z;
}

Bytes InflatedPage(const Page& p) {
  Bytes b;
  b.reserve(kInflatedPage);
  Out o{b};
  o.u64(p.t0);
  o.u64(p.t1);
  o.u32(p.countOverride.value_or(uint32_t(p.records.size())));
  for (const RawRecord& r : p.records) {
    o.u64(r.time);
    o.u32(r.key);
    o.u32(uint32_t(r.data.size()));
    o.bytes(r.data);
  }
  // Records that overflow the page are left to overflow: the reader must see
  // the page as too long.
  if (b.size() < kInflatedPage) b.resize(kInflatedPage);
  return b;
}

std::vector<uint64_t> ChunkStarts(uint64_t handle, uint64_t size) {
  std::vector<uint64_t> out;
  chunkStartsInto(handle, size, &out);
  return out;
}

Built Build(const Plan& plan) {
  Built out;
  Out o{out.bytes};
  Sizer z(plan);
  std::vector<int32_t> sizes = declSizes(plan, z);
  uint64_t hs = handleSpace(plan, z, sizes);
  uint64_t slots = (hs + kArenaSpan - 1) / kArenaSpan;

  // Pages are compressed first so that the buffer, which is dominated by
  // them in a large database, grows only once.
  std::vector<std::vector<Bytes>> pages = planPages(plan, z, slots);
  uint64_t pageBytes = 0, npages = 0;
  for (const auto& a : pages) {
    npages += a.size();
    for (const Bytes& p : a) pageBytes += p.size();
  }
  out.bytes.reserve(kHeaderSize + 8 * slots + pageBytes +
                    (slots + npages / kPagesPerRecord) * kArenaRecordSize +
                    kInstanceSize * plan.objects.size() + 64 * 1024);

  writeFixedHeader(plan, o);
  auto events = [&] { writeEvents(plan, hs, slots, o, &out); };
  auto types = [&] {
    writeTypes(plan, o, &out);
    out.dirs.push_back(o.pos());
    writeDirEntry(o, "Xilinx RTTI", out.rtti, out.rttiLen);
  };
  auto debug = [&] {
    writeDebug(plan, sizes, o, &out);
    out.dirs.push_back(o.pos());
    writeDirEntry(o, "Xilinx DBG", out.dbg, out.dbgLen);
  };
  switch (plan.layout) {
    case Layout::Usual: events(), types(), debug(); break;
    case Layout::Second: types(), debug(), events(); break;
    case Layout::DebugFirst: debug(), types(), events(); break;
  }
  for (const Section& sec : plan.sections) {
    out.sections.push_back(o.pos());
    o.bytes(sec.bytes);
    out.dirs.push_back(o.pos());
    writeDirEntry(o, sec.name, out.sections.back(), sec.bytes.size());
  }
  writeDirectory(o, out);
  writeArenas(plan, pages, o, &out);
  writeLogged(plan, o, &out);
  return out;
}

}  // namespace wdbgen
