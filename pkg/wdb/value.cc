// Reading an image by its compiled shape: its text written straight into a
// buffer, or its Value tree for library callers; and the text of a Value
// tree. Both readers meet the checks in the order the shape lays down, so a
// failing image gives the same error whichever is asked.
#include <bit>
#include <charconv>

#include "strconv/strconv.h"
#include "wdb/internal.h"

namespace wdb {

void TextBuf::grow(size_t n) {
  size_t cap = cap_ != 0 ? cap_ : 256;
  while (cap - n_ < n) {
    if (cap > SIZE_MAX / 2) throw std::bad_alloc();
    cap *= 2;
  }
  char* p = static_cast<char*>(std::realloc(p_, cap));
  if (!p) throw std::bad_alloc();
  p_ = p;
  cap_ = cap;
}

std::string_view literalText(std::string_view lit) {
  if (lit.size() == 3 && lit[0] == '\'' && lit[2] == '\'') return lit.substr(1, 1);
  return lit;
}

namespace {

constexpr char kCodeChars[] = "01ZX";

Error tooShort(const ShapeNode& n, int64_t want, int64_t have) {
  return Errorf("{}: need {} bytes, have {}", n.Of->Name, want, have);
}

Error badLiteral(const ShapeNode& n, uint64_t pos) {
  return Errorf("{}: literal index {} of {}", n.Of->Name, pos, n.Literals->Texts.size());
}

Error wrapField(Error e, const ShapeNode& n, const ShapeMember& m) { return Wrapf(e, "{}.{}", n.Of->Name, m.Name); }

void appendInt(TextBuf* out, int64_t v) {
  char* p = out->ensure(20);
  out->advance(std::to_chars(p, p + 20, v).ptr);
}

void appendUint(TextBuf* out, uint64_t v) {
  char* p = out->ensure(20);
  out->advance(std::to_chars(p, p + 20, v).ptr);
}

void appendReal(TextBuf* out, double v) { out->advance(strconv::Real(v, out->ensure(strconv::kMaxReal))); }

std::string realText(double v) { return strconv::Real(v); }

// The number of an integral vector whose bits are all 0 or 1, signed: by
// the width of the bits at hand, whatever the name promises.
int64_t signedOf(uint64_t v, int64_t bits) {
  if (bits >= 1 && bits <= 63 && (v >> (bits - 1) & 1)) v -= uint64_t{1} << bits;  // two's complement of bits
  return static_cast<int64_t>(v);
}

void appendNumber(TextBuf* out, ShapeNumber kind, uint64_t v, int64_t bits) {
  if (kind == ShapeNumber::Unsigned) return appendUint(out, v);
  appendInt(out, signedOf(v, bits));
}

std::string numberText(ShapeNumber kind, uint64_t v, int64_t bits) {
  char buf[24];
  char* end = kind == ShapeNumber::Unsigned ? std::to_chars(buf, buf + sizeof buf, v).ptr
                                            : std::to_chars(buf, buf + sizeof buf, signedOf(v, bits)).ptr;
  return std::string(buf, end);
}

// The letters four-state codes show as: the texts of a table of single
// characters; plain when 0 and 1 are the digits themselves.
struct letters {
  char c[4];
  bool plain;
  explicit letters(const LiteralTable& lt) {
    for (int i = 0; i < 4; ++i) c[i] = lt.Chars[static_cast<size_t>(i)];
    plain = lt.Single && c[0] == '0' && c[1] == '1';
  }
};

// namedOf is the named value whose bits the Size bytes at p of a Named node
// spell, one byte a bit, the most significant first: the value whose stored
// bytes equal them. Null when they spell none.
const NamedValue* namedOf(const ShapeNode& n, const uint8_t* p) {
  if (n.Size > 64) return nullptr;
  uint64_t v = 0;
  for (int64_t i = 0; i < n.Size; ++i) {
    if (p[i] > 1) return nullptr;
    v = v << 1 | p[i];
  }
  for (const NamedValue& nv : n.Of->Values)
    if (nv.High == 0 && nv.Value == v) return &nv;
  return nullptr;
}

// A named value of a Verilog values type holds the number of the bits; one
// with B bits set names no value that reads as a number.
bool names(const NamedValue& nv, uint64_t v) { return nv.High == 0 && nv.Value == v; }

// reader is what both readers share: the shape's nodes and the budget of
// values of no size, which the image does not bound.
struct reader {
  const ShapeNode* nodes;
  const ShapeMember* members;
  int64_t* budget;  // null: already counted by a check of the same node

  std::span<const ShapeMember> mems(const ShapeNode& n) const { return {members + n.First, n.Members}; }
  const ShapeNode& node(uint32_t i) const { return nodes[i]; }

  Error spend(const ShapeNode& n, int64_t k) {
    if (!budget) return Error();
    *budget -= k;
    if (*budget < 0) return Errorf("{}: more than {} values of no size", n.Of->Name, kMaxEmptyValues);
    return Error();
  }
};

// ---------------------------------------------------------------- text

// textReader writes text; with Emit false it only checks, in the order the
// decoder reads, which is how a part read in another order than it is
// written (an unpacked struct, the base of a named value, the bits under a
// decimal) finds its error before its text is written.
struct textReader : reader {
  TextBuf* out;

  template <bool Emit>
  Error bytes(const ShapeNode& n, const uint8_t* p, int64_t avail);
  template <bool Emit>
  Error bits(const ShapeNode& n, BitPlace b);

  // quiet runs f with the budget switched off: for text of a part whose
  // check has counted its values already.
  template <typename F>
  Error quiet(F f) {
    int64_t* keep = budget;
    budget = nullptr;
    Error e = f();
    budget = keep;
    return e;
  }

  Error structText(const ShapeNode& n, const uint8_t* p);

  // The elements of a packed array, checked or written in order.
  template <bool Emit>
  Error elements(const ShapeNode& n, const ShapeNode& e, BitPlace b) {
    if (Emit && !n.Joined) out->push_back('(');
    for (int64_t i = 0; i < n.Count; ++i) {
      if (Emit && !n.Joined && i > 0) out->append(", ");
      if (Error err = bits<Emit>(e, b.Sub(i * n.Stride))) return err;
    }
    if (Emit && !n.Joined) out->push_back(')');
    return Error();
  }
};

template <bool Emit>
Error textReader::bytes(const ShapeNode& n, const uint8_t* p, int64_t avail) {
  switch (n.Op) {
    case ShapeOp::Fail:
      return n.Failure;
    case ShapeOp::Enum: {
      if (avail < n.Width) return tooShort(n, n.Width, avail);
      const uint32_t pos = Shape::EnumPos(n, p);
      if (pos >= n.Literals->Texts.size()) return badLiteral(n, pos);
      if (Emit) out->append(n.Literals->Texts[pos]);
      return Error();
    }
    case ShapeOp::Integer:
      if (avail < 4) return tooShort(n, 4, avail);
      if (Emit) appendInt(out, Shape::IntegerAt(p));
      return Error();
    case ShapeOp::Real:
      if (avail < 8) return tooShort(n, 8, avail);
      if (Emit) appendReal(out, Shape::RealAt(p));
      return Error();
    case ShapeOp::Physical:
      if (avail < 8) return tooShort(n, 8, avail);
      if (Emit) {
        appendInt(out, Shape::PhysicalAt(p));
        out->push_back(' ');
        out->append(n.Unit);
      }
      return Error();
    case ShapeOp::Array: {
      if (avail < n.Size) return tooShort(n, n.Size, avail);
      if (n.Stride == 0)
        if (Error e = spend(n, n.Count)) return e;
      const ShapeNode& e = node(n.Elem);
      if (n.Count > 0 && e.Op == ShapeOp::Enum && e.Width == 1 && e.Literals->Single && n.Stride == 1) {
        // Literals of one byte and one character each: a string, a vector
        // of std_logic.
        const LiteralTable& lt = *e.Literals;
        const int64_t c = n.Count;
        char* o = Emit ? out->ensure(static_cast<size_t>(n.Joined ? c : 3 * c + 1)) : nullptr;
        if (Emit && !n.Joined) *o++ = '(';
        for (int64_t i = 0; i < c; ++i) {
          const char ch = lt.Chars[p[i]];
          if (ch == 0) return badLiteral(e, p[i]);
          if (!Emit) continue;
          if (!n.Joined && i > 0) *o++ = ',', *o++ = ' ';
          *o++ = ch;
        }
        if (Emit) {
          if (!n.Joined) *o++ = ')';
          out->advance(o);
        }
        return Error();
      }
      if (Emit && !n.Joined) out->push_back('(');
      for (int64_t i = 0; i < n.Count; ++i) {
        if (Emit && !n.Joined && i > 0) out->append(", ");
        if (Error err = bytes<Emit>(e, p + i * n.Stride, n.Stride)) return err;
      }
      if (Emit && !n.Joined) out->push_back(')');
      return Error();
    }
    case ShapeOp::Record: {
      if (Emit) out->push_back('(');
      const std::span<const ShapeMember> ms = mems(n);
      for (size_t k = 0; k < ms.size(); ++k) {
        const ShapeMember& m = ms[k];
        const int64_t end = m.Offset + m.Size;
        if (avail < end) return tooShort(n, end, avail);
        if (m.Size == 0)
          if (Error e = spend(n, 1)) return e;
        if (Emit) {
          if (k > 0) out->append(", ");
          out->append(m.Name);
          out->append(" => ");
        }
        if (Error e = bytes<Emit>(node(m.Node), p + m.Offset, m.Size)) return wrapField(e, n, m);
      }
      if (n.Failure) return n.Failure;
      if (avail < n.Size) return tooShort(n, n.Size, avail);
      if (Emit) out->push_back(')');
      return Error();
    }
    case ShapeOp::Slots: {
      if (avail != n.Size) return Errorf("{}: {} bytes for {} slots of {}", n.Of->Name, avail, n.Count, n.Stride);
      if (n.Stride == 0)
        if (Error e = spend(n, n.Count)) return e;
      const ShapeNode& e = node(n.Elem);
      if (Emit) out->push_back('(');
      // The last element is stored first.
      for (int64_t i = 0; i < n.Count; ++i) {
        if (Emit && i > 0) out->append(", ");
        if (Error err = bytes<Emit>(e, p + (n.Count - 1 - i) * n.Stride, n.Stride)) return err;
      }
      if (Emit) out->push_back(')');
      return Error();
    }
    case ShapeOp::Struct: {
      if (Emit) {
        // Read last field first, written first field first: a struct that
        // may fail is checked in reading order before its text is written.
        if (n.risky || avail < n.Size) {
          if (Error e = bytes<false>(n, p, avail)) return e;
          return quiet([&] { return structText(n, p); });
        }
        return structText(n, p);
      }
      const std::span<const ShapeMember> ms = mems(n);
      for (size_t k = ms.size(); k-- > 0;) {
        const ShapeMember& m = ms[k];
        if (m.Node == kNoNode) break;
        const int64_t end = m.Offset + m.Size;
        if (avail < end) return Errorf("{}.{}: need {} bytes, have {}", n.Of->Name, m.Name, end, avail);
        if (m.Size == 0)
          if (Error e = spend(n, 1)) return e;
        if (Error e = bytes<false>(node(m.Node), p + m.Offset, m.Size)) return wrapField(e, n, m);
      }
      return n.Failure;
    }
    case ShapeOp::Bits: {
      const int64_t need = pairBytes(n.Size);
      if (avail < need) {
        return Wrapf(Errorf("{} bits need {} bytes, have {}", n.Size, need, avail), "{}", n.Of->Name);
      }
      return bits<Emit>(node(n.Elem), BitPlace{p, n.Size, 0});
    }
    case ShapeOp::Named: {
      if (avail < n.Size) return tooShort(n, n.Size, avail);
      if (const NamedValue* nv = namedOf(n, p)) {
        if (Emit) out->append(nv->Name);
        return Error();
      }
      if (Error e = bytes<Emit>(node(n.Elem), p, n.Size)) return Wrapf(e, "{}", n.Of->Name);
      return Error();
    }
    default:
      return Errorf("{}: a part of packed bits read as bytes", n.Of ? n.Of->Name : "");
  }
}

Error textReader::structText(const ShapeNode& n, const uint8_t* p) {
  out->push_back('(');
  const std::span<const ShapeMember> ms = mems(n);
  for (size_t k = 0; k < ms.size(); ++k) {
    const ShapeMember& m = ms[k];
    if (k > 0) out->append(", ");
    out->append(m.Name);
    out->append(" => ");
    if (Error e = bytes<true>(node(m.Node), p + m.Offset, m.Size)) return wrapField(e, n, m);
  }
  out->push_back(')');
  return Error();
}

template <bool Emit>
Error textReader::bits(const ShapeNode& n, BitPlace b) {
  switch (n.Op) {
    case ShapeOp::Fail:
      return n.Failure;
    case ShapeOp::BitEnum: {
      const unsigned c = b.Code(0);
      if (c >= n.Literals->Texts.size()) return badLiteral(n, c);
      if (Emit) out->append(n.Literals->Texts[c]);
      return Error();
    }
    case ShapeOp::BitNamed: {
      const ShapeNode& base = node(n.Elem);
      const bool checked = Emit ? base.risky : true;
      if (checked)
        if (Error e = bits<false>(base, b)) return Wrapf(e, "{}", n.Of->Name);
      if (!Emit) return Error();
      uint64_t v = 0;
      if (runUint(b, n.Size, &v)) {
        for (const NamedValue& nv : n.Of->Values) {
          if (names(nv, v)) {
            out->append(nv.Name);
            return Error();
          }
        }
      }
      return quiet([&] { return bits<true>(base, b); });
    }
    case ShapeOp::BitArray: {
      if (n.Stride == 0)
        if (Error e = spend(n, n.Count)) return e;
      const ShapeNode& e = node(n.Elem);
      const bool vector = e.Op == ShapeOp::BitEnum && n.Stride == 1;
      if (vector) {
        unsigned c = 0;
        if (firstBadCode(b, n.Count, e.Literals->Texts.size(), &c) >= 0) return badLiteral(e, c);
        if (!Emit) return Error();
        uint64_t v = 0;
        if (n.Number != ShapeNumber::None && runUint(b, n.Size, &v)) {
          appendNumber(out, n.Number, v, n.Size);
          return Error();
        }
        const LiteralTable& lt = *e.Literals;
        if (n.Joined && lt.Single) {
          const letters ls(lt);
          appendLetters(b, n.Count, ls.c, ls.plain, out);
          return Error();
        }
        if (!n.Joined) out->push_back('(');
        for (int64_t i = 0; i < n.Count; ++i) {
          if (!n.Joined && i > 0) out->append(", ");
          out->append(lt.Texts[b.Code(i)]);
        }
        if (!n.Joined) out->push_back(')');
        return Error();
      }
      if (Emit && n.Number != ShapeNumber::None) {
        // The decimal is made after the elements are read: they may fail.
        const bool checked = e.risky && n.Count > 0;
        if (checked)
          if (Error err = elements<false>(n, e, b)) return err;
        uint64_t v = 0;
        if (runUint(b, n.Size, &v)) {
          appendNumber(out, n.Number, v, n.Size);
          return Error();
        }
        if (checked) return quiet([&] { return elements<true>(n, e, b); });
      }
      return elements<Emit>(n, e, b);
    }
    case ShapeOp::BitStruct:
    case ShapeOp::BitUnion: {
      if (Emit) out->push_back('(');
      const std::span<const ShapeMember> ms = mems(n);
      for (size_t k = 0; k < ms.size(); ++k) {
        const ShapeMember& m = ms[k];
        if (m.Size == 0)
          if (Error e = spend(n, 1)) return e;
        if (Emit) {
          if (k > 0) out->append(", ");
          out->append(m.Name);
          out->append(" => ");
        }
        if (Error e = bits<Emit>(node(m.Node), b.Sub(m.Offset))) return wrapField(e, n, m);
      }
      if (Emit) out->push_back(')');
      return Error();
    }
    case ShapeOp::BitHandle:
      if (Emit) {
        char* o = out->ensure(static_cast<size_t>(n.Size));
        for (int64_t i = 0; i < n.Size; ++i) *o++ = kCodeChars[b.Code(i)];
        out->advance(o);
      }
      return Error();
    default:
      return Errorf("{}: bytes read as packed bits", n.Of ? n.Of->Name : "");
  }
}

// ---------------------------------------------------------------- values

// valueReader builds the Value tree, in the order the decoder reads.
struct valueReader : reader {
  const File& f;

  Error bytes(const ShapeNode& n, const uint8_t* p, int64_t avail, Value* out);
  Error bits(const ShapeNode& n, BitPlace b, Value* out);
};


Error valueReader::bytes(const ShapeNode& n, const uint8_t* p, int64_t avail, Value* out) {
  if (n.Op == ShapeOp::Fail) return n.Failure;
  out->Type = n.Type;
  switch (n.Op) {
    case ShapeOp::Enum: {
      if (avail < n.Width) return tooShort(n, n.Width, avail);
      const uint32_t pos = Shape::EnumPos(n, p);
      if (pos >= n.Literals->Texts.size()) return badLiteral(n, pos);
      out->Scalar.assign(n.Literals->Texts[pos]);
      return Error();
    }
    case ShapeOp::Integer:
      if (avail < 4) return tooShort(n, 4, avail);
      out->Scalar = fmt::format("{}", Shape::IntegerAt(p));
      return Error();
    case ShapeOp::Real:
      if (avail < 8) return tooShort(n, 8, avail);
      out->Scalar = realText(Shape::RealAt(p));
      return Error();
    case ShapeOp::Physical:
      if (avail < 8) return tooShort(n, 8, avail);
      out->Scalar = fmt::format("{} {}", Shape::PhysicalAt(p), n.Unit);
      return Error();
    case ShapeOp::Array: {
      if (avail < n.Size) return tooShort(n, n.Size, avail);
      if (n.Stride == 0)
        if (Error e = spend(n, n.Count)) return e;
      out->Elems.resize(static_cast<size_t>(n.Count));
      const ShapeNode& e = node(n.Elem);
      if (e.Op == ShapeOp::Enum && e.Width == 1 && n.Stride == 1) {
        // Literals of one byte each: a string, a vector of std_logic.
        for (int64_t i = 0; i < n.Count; ++i) {
          if (p[i] >= e.Literals->Texts.size()) return badLiteral(e, p[i]);
          out->Elems[i].Type = e.Type;
          out->Elems[i].Scalar.assign(e.Literals->Texts[p[i]]);
        }
        return Error();
      }
      for (int64_t i = 0; i < n.Count; ++i)
        if (Error err = bytes(e, p + i * n.Stride, n.Stride, &out->Elems[i])) return err;
      return Error();
    }
    case ShapeOp::Record: {
      out->Fields.resize(n.Of->Fields.size());
      const std::span<const ShapeMember> ms = mems(n);
      for (size_t k = 0; k < ms.size(); ++k) {
        const ShapeMember& m = ms[k];
        const int64_t end = m.Offset + m.Size;
        if (avail < end) return tooShort(n, end, avail);
        if (m.Size == 0)
          if (Error e = spend(n, 1)) return e;
        if (Error e = bytes(node(m.Node), p + m.Offset, m.Size, &out->Fields[k])) return wrapField(e, n, m);
      }
      if (n.Failure) return n.Failure;
      if (avail < n.Size) return tooShort(n, n.Size, avail);
      return Error();
    }
    case ShapeOp::Slots: {
      if (avail != n.Size) return Errorf("{}: {} bytes for {} slots of {}", n.Of->Name, avail, n.Count, n.Stride);
      if (n.Stride == 0)
        if (Error e = spend(n, n.Count)) return e;
      // The last element is stored first.
      out->Elems.resize(static_cast<size_t>(n.Count));
      for (int64_t i = 0; i < n.Count; ++i) {
        const uint8_t* s = p + (n.Count - 1 - i) * n.Stride;
        if (Error e = bytes(node(n.Elem), s, n.Stride, &out->Elems[i])) return e;
      }
      return Error();
    }
    case ShapeOp::Struct: {
      // The last field is stored first, and read first.
      out->Fields.resize(n.Of->Fields.size());
      const std::span<const ShapeMember> ms = mems(n);
      for (size_t k = ms.size(); k-- > 0;) {
        const ShapeMember& m = ms[k];
        if (m.Node == kNoNode) break;
        const int64_t end = m.Offset + m.Size;
        if (avail < end) return Errorf("{}.{}: need {} bytes, have {}", n.Of->Name, m.Name, end, avail);
        if (m.Size == 0)
          if (Error e = spend(n, 1)) return e;
        if (Error e = bytes(node(m.Node), p + m.Offset, m.Size, &out->Fields[k])) return wrapField(e, n, m);
      }
      return n.Failure;
    }
    case ShapeOp::Bits: {
      const int64_t need = pairBytes(n.Size);
      if (avail < need) {
        return Wrapf(Errorf("{} bits need {} bytes, have {}", n.Size, need, avail), "{}", n.Of->Name);
      }
      return bits(node(n.Elem), BitPlace{p, n.Size, 0}, out);
    }
    case ShapeOp::Named: {
      if (avail < n.Size) return tooShort(n, n.Size, avail);
      if (const NamedValue* nv = namedOf(n, p)) {
        out->Scalar = nv->Name;
        return Error();
      }
      Value bv;
      if (Error e = bytes(node(n.Elem), p, n.Size, &bv)) return Wrapf(e, "{}", n.Of->Name);
      out->Scalar = f.String(bv);
      return Error();
    }
    default:
      return Errorf("{}: a part of packed bits read as bytes", n.Of ? n.Of->Name : "");
  }
}

Error valueReader::bits(const ShapeNode& n, BitPlace b, Value* out) {
  if (n.Op == ShapeOp::Fail) return n.Failure;
  out->Type = n.Type;
  switch (n.Op) {
    case ShapeOp::BitEnum: {
      const unsigned c = b.Code(0);
      if (c >= n.Literals->Texts.size()) return badLiteral(n, c);
      out->Scalar.assign(n.Literals->Texts[c]);
      return Error();
    }
    case ShapeOp::BitNamed: {
      Value bv;
      if (Error e = bits(node(n.Elem), b, &bv)) return Wrapf(e, "{}", n.Of->Name);
      uint64_t v = 0;
      if (runUint(b, n.Size, &v)) {
        for (const NamedValue& nv : n.Of->Values) {
          if (names(nv, v)) {
            out->Scalar = nv.Name;
            return Error();
          }
        }
      }
      out->Scalar = f.String(bv);
      return Error();
    }
    case ShapeOp::BitArray: {
      if (n.Stride == 0)
        if (Error e = spend(n, n.Count)) return e;
      out->Elems.resize(static_cast<size_t>(n.Count));
      const ShapeNode& e = node(n.Elem);
      if (e.Op == ShapeOp::BitEnum && n.Stride == 1) {
        // A vector of scalar bits: its elements are literals read straight
        // off the codes.
        unsigned c = 0;
        if (firstBadCode(b, n.Count, e.Literals->Texts.size(), &c) >= 0) return badLiteral(e, c);
        for (int64_t i = 0; i < n.Count; ++i) {
          out->Elems[i].Type = e.Type;
          out->Elems[i].Scalar.assign(e.Literals->Texts[b.Code(i)]);
        }
      } else {
        for (int64_t i = 0; i < n.Count; ++i)
          if (Error err = bits(e, b.Sub(i * n.Stride), &out->Elems[i])) return err;
      }
      uint64_t v = 0;
      if (n.Number != ShapeNumber::None && runUint(b, n.Size, &v)) out->Scalar = numberText(n.Number, v, n.Size);
      return Error();
    }
    case ShapeOp::BitStruct:
    case ShapeOp::BitUnion: {
      out->Fields.resize(n.Of->Fields.size());
      const std::span<const ShapeMember> ms = mems(n);
      for (size_t k = 0; k < ms.size(); ++k) {
        const ShapeMember& m = ms[k];
        if (m.Size == 0)
          if (Error e = spend(n, 1)) return e;
        if (Error e = bits(node(m.Node), b.Sub(m.Offset), &out->Fields[k])) return wrapField(e, n, m);
      }
      return Error();
    }
    case ShapeOp::BitHandle: {
      // A handle: its bits have no meaning to decode, only to show.
      std::string s(static_cast<size_t>(n.Size), '0');
      for (int64_t i = 0; i < n.Size; ++i) s[static_cast<size_t>(i)] = kCodeChars[b.Code(i)];
      out->Scalar = std::move(s);
      return Error();
    }
    default:
      return Errorf("{}: bytes read as packed bits", n.Of ? n.Of->Name : "");
  }
}

// ---------------------------------------------------------------- tree text

// writeValue appends the text of v to out. Decoders build trees no deeper
// than the type table nests; a tree made by other hands is cut at kMaxNesting
// levels rather than run off the stack.
void writeValue(const File& f, const Value& v, std::string& out, int64_t depth) {
  if (!v.Scalar.empty()) {
    out += v.Scalar;
    return;
  }
  const int64_t t = resolve(f, v.Type);
  if (!validType(f, t)) return;
  if (depth >= kMaxNesting) {
    out += "...";
    return;
  }
  const Type& T = f.Types[t];
  if (T.Kind == Kind::Record) {
    out += '(';
    for (size_t i = 0; i < v.Fields.size(); ++i) {
      if (i > 0) out += ", ";
      if (i < T.Fields.size()) out += T.Fields[i].Name;
      out += " => ";
      writeValue(f, v.Fields[i], out, depth + 1);
    }
    out += ')';
    return;
  }
  if (T.Kind == Kind::Array) {
    const int64_t e = resolve(f, T.Elem);
    if (validType(f, e) && f.Types[e].charEnum()) {
      // A string: the characters themselves, as the elements' literals.
      for (const Value& el : v.Elems) out += el.Scalar;
      return;
    }
    out += '(';
    for (size_t i = 0; i < v.Elems.size(); ++i) {
      if (i > 0) out += ", ";
      writeValue(f, v.Elems[i], out, depth + 1);
    }
    out += ')';
  }
}

// shapeFor is the shape f keeps for dc, or one compiled into *own.
const shapeRef& shapeFor(const File& f, const Decl& dc, std::shared_ptr<shapePool>* own, shapeRef* tmp) {
  if (const shapeRef* s = findShape(f, dc)) return *s;
  *own = newShapePool();
  *tmp = poolRef(**own, compileShape(f, dc, own->get()));
  return *tmp;
}

}  // namespace

namespace {

// fastTextOf writes the text of the common shapes, and tells whether it
// did: an image of another size, a literal past the table, is left to the
// walk, which knows every error. It writes nothing before it knows.
bool fastTextOf(const shapeRef& s, const ShapeNode& root, Bytes image, TextBuf* out) {
  const uint8_t* p = image.data();
  const size_t n = image.size();
  switch (s.fast) {
    case fastText::Enum: {
      if (n != 1) return false;
      const char c = root.Literals->Chars[p[0]];
      if (c == 0) return false;
      out->push_back(c);
      return true;
    }
    case fastText::Chars: {
      if (n != static_cast<size_t>(root.Size)) return false;
      const LiteralTable& lt = *s.nodes[root.Elem].Literals;
      char* o = out->ensure(n);
      for (size_t i = 0; i < n; ++i) {
        const char c = lt.Chars[p[i]];
        if (c == 0) return false;
        o[i] = c;
      }
      out->advance(o + n);
      return true;
    }
    case fastText::Integer:
      if (n != 4) return false;
      appendInt(out, Shape::IntegerAt(p));
      return true;
    case fastText::Real:
      // A VHDL real must be the whole image; a Verilog one ignores the rest.
      if (n < 8 || (!s.verilog && n != 8)) return false;
      appendReal(out, Shape::RealAt(p));
      return true;
    case fastText::BitScalar: {
      if (n < 8) return false;
      const unsigned c = (p[4] & 1u) << 1 | (p[0] & 1u);
      const char ch = s.nodes[root.Elem].Literals->Chars[c];
      if (ch == 0) return false;
      out->push_back(ch);
      return true;
    }
    case fastText::BitVector: {
      if (n < 8) return false;
      const ShapeNode& v = s.nodes[root.Elem];
      const LiteralTable& lt = *s.nodes[v.Elem].Literals;
      const int64_t bits = v.Size;
      const uint32_t mask = bits >= 32 ? ~uint32_t{0} : (uint32_t{1} << bits) - 1;
      const uint32_t a = le32(p) & mask, b = le32(p + 4) & mask;
      // Codes past the literals: 2 and 3 for two, 3 for three.
      const size_t lits = lt.Texts.size();
      const bool bad = lits == 0 ? bits > 0 : lits == 1 ? (a | b) != 0 : lits == 2 ? b != 0 : lits == 3 && (a & b) != 0;
      if (bad) return false;
      if (b == 0 && v.Number != ShapeNumber::None) {
        appendNumber(out, v.Number, a, bits);
        return true;
      }
      const letters ls(lt);
      appendLetters(BitPlace{p, bits, 0}, bits, ls.c, ls.plain, out);
      return true;
    }
    case fastText::None:
      break;
  }
  return false;
}

}  // namespace

Error textOf(const Decl& dc, const shapeRef& s, Bytes image, TextBuf* out) {
  const ShapeNode& root = s.nodes[s.root];
  if (s.fast != fastText::None && fastTextOf(s, root, image, out)) return Error();
  const int64_t n = static_cast<int64_t>(image.size());
  if (s.timeParam) {
    // Named after the declaration alone: the number has no type to name.
    if (n < 8) return Errorf("{}: need 8 bytes, have {}", dc.Name, n);
    appendReal(out, Shape::RealAt(image.data()));
    return Error();
  }
  int64_t budget = kMaxEmptyValues;
  textReader r{{s.nodes, s.members, &budget}, out};
  if (Error e = r.bytes<true>(root, image.data(), n)) return Wrapf(e, "{}", dc.Name);
  if (!s.verilog && root.Size != n) return Errorf("{}: decoded {} of {} bytes", dc.Name, root.Size, n);
  return Error();
}

namespace {

[[gnu::noinline]] Error compiledText(const File& f, const Decl& dc, Bytes image, TextBuf* out) {
  std::shared_ptr<shapePool> own;
  shapeRef tmp;
  return textOf(dc, shapeFor(f, dc, &own, &tmp), image, out);
}

}  // namespace

Error File::Text(const wdb::Decl& dc, Bytes image, TextBuf* out) const {
  if (const shapeRef* s = findShape(*this, dc)) return textOf(dc, *s, image, out);
  return compiledText(*this, dc, image, out);
}

Error File::Decode(const wdb::Decl& dc, Bytes data, Value* out) const {
  std::shared_ptr<shapePool> own;
  shapeRef tmp;
  const shapeRef& s = shapeFor(*this, dc, &own, &tmp);
  const int64_t n = static_cast<int64_t>(data.size());
  if (s.timeParam) {
    if (n < 8) return Errorf("{}: need 8 bytes, have {}", dc.Name, n);
    out->Type = dc.Type;
    out->Scalar = realText(Shape::RealAt(data.data()));
    return Error();
  }
  int64_t budget = kMaxEmptyValues;
  valueReader r{{s.nodes, s.members, &budget}, *this};
  const ShapeNode& root = s.nodes[s.root];
  if (Error e = r.bytes(root, data.data(), n, out)) return Wrapf(e, "{}", dc.Name);
  if (!s.verilog && root.Size != n) return Errorf("{}: decoded {} of {} bytes", dc.Name, root.Size, n);
  return Error();
}

std::string File::String(const Value& v) const {
  std::string out;
  writeValue(*this, v, out, 0);
  return out;
}

Error Shape::Text(const ShapeNode& n, Bytes bytes, TextBuf* out) const {
  int64_t budget = kMaxEmptyValues;
  textReader r{{nodes_, members_, &budget}, out};
  return r.bytes<true>(n, bytes.data(), static_cast<int64_t>(bytes.size()));
}

Error Shape::Text(const ShapeNode& n, BitPlace bits, TextBuf* out) const {
  int64_t budget = kMaxEmptyValues;
  textReader r{{nodes_, members_, &budget}, out};
  return r.bits<true>(n, bits);
}

}  // namespace wdb
