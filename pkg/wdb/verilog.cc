// Verilog values: four-state bits kept in 8-byte word pairs, unpacked into
// one code per bit and decoded over the type tree; reals and unpacked shapes
// that take whole word pairs per element or field.
#include <algorithm>
#include <bit>

#include "strconv/strconv.h"
#include "wdb/internal.h"

namespace wdb {

namespace {

constexpr char kCodeChars[] = "01ZX";

bool valid(const File& f, int64_t t) { return t >= 0 && t < static_cast<int64_t>(f.Types.size()); }

Error badIndex(const File& f, int64_t t) { return Errorf("type index {} of {}", t, f.Types.size()); }

// The bytes of n bits: one word pair per started group of 32.
int64_t pairBytes(int64_t bits) { return (bits + 31) / 32 * 8; }

// Every decoder below first follows aliases; an alias with ranges of its own
// brings its own constraint list and leaves the caller's untouched.
struct resolved {
  int64_t t;
  RangeList own;
  RangeList* list;
};

void follow(const File& f, int64_t t, RangeList* caller, resolved* r) {
  r->t = resolveRanges(f, t, &r->own);
  r->list = r->own.r.empty() ? caller : &r->own;
}

Error bitsAt(const File& f, int64_t t, std::span<const uint8_t> codes, RangeList* rs, Value* out, int64_t depth,
             int64_t* empties);

Error decodeArrayBits(const File& f, const Type& T, std::span<const uint8_t> codes, RangeList* l, Value* out,
                      int64_t depth, int64_t* empties) {
  std::span<const Range> dims;
  if (Error e = arrayDims(f, T, l, &dims)) return e;
  int64_t count = 0;
  if (Error e = elemCount(T, dims, &count)) return e;
  // Elements only move the list's read position: restoring it is the copy
  // each element starts from.
  const size_t after = l->pos;
  int64_t eb = 0;
  if (Error e = bitsOf(f, T.Elem, l, &eb)) return e;
  int64_t total = 0;
  if (Error e = scaleSize(T, count, eb, "bits", &total)) return e;
  if (total != static_cast<int64_t>(codes.size())) {
    return Errorf("{}: {} bits for {} elements of {}", T.Name, codes.size(), count, eb);
  }
  if (eb == 0) {
    if (Error e = spendEmpty(T, count, empties)) return e;
  }
  out->Elems.resize(static_cast<size_t>(count));
  // Vectors of scalar bits are most of what a dump prints: their elements
  // are literals read straight off the codes, without a walk each. The walk
  // would refuse the same codes with the same words.
  const bool scalars = eb == 1 && valid(f, T.Elem) && f.Types[T.Elem].Kind == Kind::Enum && depth + 1 < nestLimit(f);
  if (scalars) {
    const Type& E = f.Types[T.Elem];
    for (size_t i = 0; i < codes.size(); ++i) {
      const size_t pos = codes[i];
      if (pos >= E.Literals.size()) return Errorf("{}: literal index {} of {}", E.Name, pos, E.Literals.size());
      out->Elems[i].Type = T.Elem;
      out->Elems[i].Scalar = literalText(E.Literals[pos]);
    }
  } else {
    for (int64_t i = 0; i < count; ++i) {
      l->pos = after;
      auto el = codes.subspan(static_cast<size_t>(i * eb), static_cast<size_t>(eb));
      if (Error e = bitsAt(f, T.Elem, el, l, &out->Elems[i], depth + 1, empties)) return e;
    }
  }
  std::string dec;
  if (integral(T, codes, &dec)) out->Scalar = std::move(dec);
  return Error();
}

Error decodePacked(const File& f, const Type& T, std::span<const uint8_t> codes, Value* out, int64_t depth,
                   int64_t* empties) {
  const size_t n = codes.size();
  out->Fields.resize(T.Fields.size());
  if (T.Layout == 3) {
    // The first field holds the most significant bits.
    int64_t off = 0;
    for (size_t i = 0; i < T.Fields.size(); ++i) {
      const Field& fd = T.Fields[i];
      RangeList fl = RangeList::of(fd.Ranges);
      int64_t bits = 0;
      if (Error e = bitsOf(f, fd.Type, &fl, &bits)) return Wrapf(e, "{}.{}", T.Name, fd.Name);
      const int64_t end = off + bits;
      if (end > static_cast<int64_t>(n)) {
        return Errorf("{}.{}: needs bits {} to {} of {}", T.Name, fd.Name, off, end, n);
      }
      if (bits == 0) {
        if (Error e = spendEmpty(T, 1, empties)) return e;
      }
      fl.pos = 0;
      auto sub = codes.subspan(static_cast<size_t>(off), static_cast<size_t>(bits));
      if (Error e = bitsAt(f, fd.Type, sub, &fl, &out->Fields[i], depth + 1, empties)) {
        return Wrapf(e, "{}.{}", T.Name, fd.Name);
      }
      off = end;
    }
    if (off != static_cast<int64_t>(n)) return Errorf("{}: fields take {} of {} bits", T.Name, off, n);
    return Error();
  }
  if (T.Layout == 6) {
    // Members overlap from the least significant bit up.
    for (size_t i = 0; i < T.Fields.size(); ++i) {
      const Field& fd = T.Fields[i];
      RangeList fl = RangeList::of(fd.Ranges);
      int64_t bits = 0;
      if (Error e = bitsOf(f, fd.Type, &fl, &bits)) return Wrapf(e, "{}.{}", T.Name, fd.Name);
      if (bits > static_cast<int64_t>(n)) return Errorf("{}.{}: needs {} of {} bits", T.Name, fd.Name, bits, n);
      if (bits == 0) {
        if (Error e = spendEmpty(T, 1, empties)) return e;
      }
      fl.pos = 0;
      auto sub = codes.last(static_cast<size_t>(bits));
      if (Error e = bitsAt(f, fd.Type, sub, &fl, &out->Fields[i], depth + 1, empties)) {
        return Wrapf(e, "{}.{}", T.Name, fd.Name);
      }
    }
    return Error();
  }
  return Errorf("{}: an unpacked struct inside a packed value has not been observed", T.Name);
}

Error bitsAt(const File& f, int64_t t, std::span<const uint8_t> codes, RangeList* rs, Value* out, int64_t depth,
             int64_t* empties) {
  resolved r;
  follow(f, t, rs, &r);
  if (!valid(f, r.t)) return badIndex(f, r.t);
  const Type& T = f.Types[r.t];
  if (depth >= nestLimit(f)) return tooDeep(T, nestLimit(f));
  out->Type = t;
  switch (T.Kind) {
    case Kind::Enum: {
      if (codes.size() != 1) return Errorf("{}: {} bits for one literal", T.Name, codes.size());
      const size_t pos = codes[0];
      if (pos >= T.Literals.size()) return Errorf("{}: literal index {} of {}", T.Name, pos, T.Literals.size());
      out->Scalar = literalText(T.Literals[pos]);
      return Error();
    }
    case Kind::Values: {
      RangeList base = RangeList::of(T.Ranges);
      Value bv;
      if (Error e = bitsAt(f, T.Elem, codes, &base, &bv, depth + 1, empties)) return Wrapf(e, "{}", T.Name);
      uint64_t v = 0;
      if (bitsUint(codes, &v)) {
        for (const NamedValue& nv : T.Values) {
          if (nv.Value == v) {
            out->Scalar = nv.Name;
            return Error();
          }
        }
      }
      out->Scalar = f.String(bv);
      return Error();
    }
    case Kind::Array:
      return decodeArrayBits(f, T, codes, r.list, out, depth, empties);
    case Kind::Record:
      return decodePacked(f, T, codes, out, depth, empties);
    case Kind::DynArray:
    case Kind::Queue:
    case Kind::Assoc:
    case Kind::Class:
    case Kind::String: {
      // A handle: its bits have no meaning to decode, only to show.
      std::string s(codes.size(), '0');
      for (size_t i = 0; i < codes.size(); ++i) s[i] = kCodeChars[codes[i] & 3];
      out->Scalar = std::move(s);
      return Error();
    }
    default:
      return Errorf("type {} has kind {}", strconv::Quote(T.Name), String(T.Kind));
  }
}

Error verilogAt(const File& f, int64_t t, Bytes data, RangeList* rs, Value* out, int64_t depth, int64_t* empties) {
  resolved r;
  follow(f, t, rs, &r);
  if (!valid(f, r.t)) return badIndex(f, r.t);
  const Type& T = f.Types[r.t];
  if (depth >= nestLimit(f)) return tooDeep(T, nestLimit(f));
  out->Type = t;
  RangeList* l = r.list;

  if (T.Kind == Kind::Real) {
    if (data.size() < 8) return Errorf("{}: need 8 bytes, have {}", T.Name, data.size());
    out->Scalar = strconv::Real(std::bit_cast<double>(le64(data.data())));
    return Error();
  }

  if (T.Kind == Kind::Array && T.Layout == 2 && slotted(f, T.Elem)) {
    std::span<const Range> dims;
    if (Error e = arrayDims(f, T, l, &dims)) return e;
    int64_t count = 0;
    if (Error e = elemCount(T, dims, &count)) return e;
    const size_t after = l->pos;
    int64_t eb = 0;
    if (Error e = bitsOf(f, T.Elem, l, &eb)) return Wrapf(e, "{}", T.Name);
    l->pos = after;
    const int64_t slot = pairBytes(eb);
    int64_t total = 0;
    if (Error e = scaleSize(T, count, slot, "bytes", &total)) return e;
    if (total != static_cast<int64_t>(data.size())) {
      return Errorf("{}: {} bytes for {} slots of {}", T.Name, data.size(), count, slot);
    }
    if (slot == 0) {
      if (Error e = spendEmpty(T, count, empties)) return e;
    }
    // The last element is stored first.
    out->Elems.resize(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
      l->pos = after;
      Bytes s = data.subspan(static_cast<size_t>((count - 1 - i) * slot), static_cast<size_t>(slot));
      if (Error e = verilogAt(f, T.Elem, s, l, &out->Elems[i], depth + 1, empties)) return e;
    }
    l->pos = after;
    return Error();
  }

  if (T.Kind == Kind::Record && T.Layout == 2) {
    // Unpacked struct: the last field is stored first, each from a pair
    // boundary.
    out->Fields.resize(T.Fields.size());
    int64_t w = 0;
    for (size_t k = T.Fields.size(); k-- > 0;) {
      const Field& fd = T.Fields[k];
      RangeList fl = RangeList::of(fd.Ranges);
      int64_t bits = 0;
      if (Error e = bitsOf(f, fd.Type, &fl, &bits)) return Wrapf(e, "{}.{}", T.Name, fd.Name);
      const int64_t e8 = 8 * w + pairBytes(bits);
      if (static_cast<int64_t>(data.size()) < e8) {
        return Errorf("{}.{}: need {} bytes, have {}", T.Name, fd.Name, e8, data.size());
      }
      if (bits == 0) {
        if (Error e = spendEmpty(T, 1, empties)) return e;
      }
      fl.pos = 0;
      Bytes fb = data.subspan(static_cast<size_t>(8 * w), static_cast<size_t>(e8 - 8 * w));
      if (Error e = verilogAt(f, fd.Type, fb, &fl, &out->Fields[k], depth + 1, empties)) {
        return Wrapf(e, "{}.{}", T.Name, fd.Name);
      }
      w = e8 / 8;
    }
    return Error();
  }

  // One packed run of bits. Its width is asked of the type as passed: an
  // alias's own ranges are part of it.
  const size_t before = rs->pos;
  int64_t n = 0;
  Error e = bitsOf(f, t, rs, &n);
  rs->pos = before;
  if (e) return e;
  std::vector<uint8_t> codes;
  if (Error ue = unpackBits(data, n, &codes)) return Wrapf(ue, "{}", T.Name);
  return bitsAt(f, t, codes, rs, out, depth, empties);
}

}  // namespace

bool bitsUint(std::span<const uint8_t> codes, uint64_t* out) {
  *out = 0;
  if (codes.size() > 64) return false;
  uint64_t v = 0;
  for (uint8_t c : codes) {
    if (c > 1) return false;
    v = v << 1 | c;
  }
  *out = v;
  return true;
}

bool integral(const Type& t, std::span<const uint8_t> codes, std::string* out) {
  if (t.Origin != 5 && t.Origin != 13) return false;
  uint64_t v = 0;
  if (!bitsUint(codes, &v)) return false;
  const std::string& name = t.Name;
  if (name == "byte" || name == "shortint" || name == "int" || name == "integer" || name == "longint") {
    // The width is that of the bits at hand, whatever the name promises.
    const size_t n = codes.size();
    uint64_t u = v;
    if (n >= 1 && n <= 63 && codes[0] == 1) u -= uint64_t{1} << n;  // two's complement of n bits
    *out = fmt::format("{}", static_cast<int64_t>(u));
    return true;
  }
  if (name == "time") {
    *out = fmt::format("{}", v);
    return true;
  }
  return false;
}

Error unpackBits(Bytes data, int64_t n, std::vector<uint8_t>* codes) {
  if (n < 0) return Errorf("{} bits cannot be unpacked", n);
  const int64_t need = pairBytes(n);
  if (static_cast<int64_t>(data.size()) < need) return Errorf("{} bits need {} bytes, have {}", n, need, data.size());
  codes->resize(static_cast<size_t>(n));
  uint8_t* out = codes->data();
  for (int64_t g = 0; g * 32 < n; ++g) {
    const uint32_t a = le32(data.data() + 8 * g), b = le32(data.data() + 8 * g + 4);
    const int64_t top = std::min<int64_t>(32, n - g * 32);
    // Bit i of the value goes to position n - 1 - i: most significant first.
    for (int64_t j = 0; j < top; ++j) {
      out[n - 1 - (g * 32 + j)] = static_cast<uint8_t>((b >> j & 1) << 1 | (a >> j & 1));
    }
  }
  return Error();
}

Error decodeBits(const File& f, int64_t t, std::span<const uint8_t> codes, RangeList* rs, Value* out) {
  int64_t empties = kMaxEmptyValues;
  return bitsAt(f, t, codes, rs, out, 0, &empties);
}

Error decodeVerilog(const File& f, int64_t t, Bytes data, RangeList* rs, Value* out) {
  int64_t empties = kMaxEmptyValues;
  return verilogAt(f, t, data, rs, out, 0, &empties);
}

}  // namespace wdb
