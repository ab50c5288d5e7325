// Reading an image by its compiled shape. One walk meets the checks, the
// budget of values of no size and the order of the parts, and hands what it
// reads to a sink: the text of the dump, the typed Value tree, or nothing
// (a check). Whatever the sink, a failing image gives the same error at the
// same place.
#include <bit>
#include <charconv>

#include "strconv/strconv.h"
#include "wdb/values/values.h"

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
  for (const NamedValue& nv : n.Of->As<ValuesType>().Values)
    if (nv.High == 0 && nv.Value == v) return &nv;
  return nullptr;
}

// A named value of a Verilog values type holds the number of the bits; one
// with B bits set names no value that reads as a number.
bool names(const NamedValue& nv, uint64_t v) { return nv.High == 0 && nv.Value == v; }

// ---------------------------------------------------------------- sinks

// A sink hears the parts of a value in the order they are written, each
// only once the walk has checked it. An aggregate comes as open, then per
// element or field the element or field call followed by its value, then
// close. chars and letters are a whole vector of one-character literals at
// once; retype says the value just heard stands for node n (a named value
// that names nothing shows its base). Each call is a plain member call the
// compiler inlines into the walk.

// checkSink hears nothing: the walk only checks.
struct checkSink {
  static constexpr bool kEmits = false;
  void literal(const ShapeNode&, uint32_t) {}
  void integer(const ShapeNode&, int64_t) {}
  void real(const ShapeNode&, double) {}
  void physical(const ShapeNode&, int64_t) {}
  void number(const ShapeNode&, uint64_t) {}
  void named(const ShapeNode&, const NamedValue&) {}
  void retype(const ShapeNode&) {}
  void chars(const ShapeNode&, const ShapeNode&, const uint8_t*) {}
  void letters(const ShapeNode&, const ShapeNode&, BitPlace) {}
  void handle(const ShapeNode&, BitPlace) {}
  void open(const ShapeNode&) {}
  void element(const ShapeNode&, int64_t) {}
  void close(const ShapeNode&) {}
  void openRecord(const ShapeNode&) {}
  void field(const ShapeNode&, size_t, const ShapeMember&) {}
  void closeRecord(const ShapeNode&) {}
};

// textSink writes the text of the dump.
struct textSink {
  static constexpr bool kEmits = true;
  TextBuf* out;

  void literal(const ShapeNode& n, uint32_t pos) { out->append(n.Literals->Texts[pos]); }
  void integer(const ShapeNode&, int64_t v) { appendInt(out, v); }
  void real(const ShapeNode&, double v) { appendReal(out, v); }
  void physical(const ShapeNode& n, int64_t v) {
    appendInt(out, v);
    out->push_back(' ');
    out->append(n.Unit);
  }
  void number(const ShapeNode& n, uint64_t v) { appendNumber(out, n.Number, v, n.Size); }
  void named(const ShapeNode&, const NamedValue& nv) { out->append(nv.Name); }
  void retype(const ShapeNode&) {}
  // A string, a vector of std_logic: run together, or in parentheses.
  void chars(const ShapeNode& n, const ShapeNode& e, const uint8_t* p) {
    const LiteralTable& lt = *e.Literals;
    const int64_t c = n.Count;
    char* o = out->ensure(static_cast<size_t>(n.Joined ? c : 3 * c + 1));
    if (n.Joined) {
      for (int64_t i = 0; i < c; ++i) *o++ = lt.Chars[p[i]];
    } else {
      *o++ = '(';
      for (int64_t i = 0; i < c; ++i) {
        if (i > 0) *o++ = ',', *o++ = ' ';
        *o++ = lt.Chars[p[i]];
      }
      *o++ = ')';
    }
    out->advance(o);
  }
  void letters(const ShapeNode& n, const ShapeNode& e, BitPlace b) {
    const struct letters ls(*e.Literals);
    appendLetters(b, n.Count, ls.c, ls.plain, out);
  }
  void handle(const ShapeNode& n, BitPlace b) {
    char* o = out->ensure(static_cast<size_t>(n.Size));
    for (int64_t i = 0; i < n.Size; ++i) *o++ = kCodeChars[b.Code(i)];
    out->advance(o);
  }
  void open(const ShapeNode& n) {
    if (!n.Joined) out->push_back('(');
  }
  void element(const ShapeNode& n, int64_t i) {
    if (!n.Joined && i > 0) out->append(", ");
  }
  void close(const ShapeNode& n) {
    if (!n.Joined) out->push_back(')');
  }
  void openRecord(const ShapeNode&) { out->push_back('('); }
  void field(const ShapeNode&, size_t k, const ShapeMember& m) {
    if (k > 0) out->append(", ");
    out->append(m.Name);
    out->append(" => ");
  }
  void closeRecord(const ShapeNode&) { out->push_back(')'); }
};

void writeValue(const Value& v, std::string& out, int64_t depth);

// treeSink builds the Value tree. at is the value being filled, or, once it
// is complete, the last one filled; up holds the aggregates open above it.
// An aggregate only ever grows at the innermost level, so the pointers to
// those above stay where they are.
struct treeSink {
  static constexpr bool kEmits = true;
  Value* at;
  std::vector<Value*> up;
  TextBuf scratch;

  Value& leaf(const ShapeNode& n, ValueKind k) {
    at->Type = n.Type;
    at->Kind = k;
    return *at;
  }
  void literal(const ShapeNode& n, uint32_t pos) {
    Value& v = leaf(n, ValueKind::Literal);
    v.Index = pos;
    v.Text.assign(n.Literals->Texts[pos]);
  }
  void integer(const ShapeNode& n, int64_t i) { leaf(n, ValueKind::Int).Int = i; }
  void real(const ShapeNode& n, double r) { leaf(n, ValueKind::Real).Real = r; }
  void physical(const ShapeNode& n, int64_t i) {
    Value& v = leaf(n, ValueKind::Physical);
    v.Int = i;
    v.Text.assign(n.Unit);
  }
  void number(const ShapeNode& n, uint64_t u) {
    if (n.Number == ShapeNumber::Unsigned) {
      leaf(n, ValueKind::Uint).Uint = u;
    } else {
      leaf(n, ValueKind::Int).Int = signedOf(u, n.Size);
    }
  }
  void named(const ShapeNode& n, const NamedValue& nv) {
    Value& v = leaf(n, ValueKind::Literal);
    v.Index = static_cast<uint32_t>(&nv - n.Of->As<ValuesType>().Values.data());
    v.Text = nv.Name;
  }
  void retype(const ShapeNode& n) { at->Type = n.Type; }
  void chars(const ShapeNode& n, const ShapeNode& e, const uint8_t* p) {
    const LiteralTable& lt = *e.Literals;
    const size_t c = static_cast<size_t>(n.Count);
    if (n.Joined) {
      Value& v = leaf(n, ValueKind::String);
      v.Text.resize(c);
      for (size_t i = 0; i < c; ++i) v.Text[i] = lt.Chars[p[i]];
      return;
    }
    Value& v = leaf(n, ValueKind::Array);
    v.Elems.resize(c);
    for (size_t i = 0; i < c; ++i) {
      Value& el = v.Elems[i];
      el.Type = e.Type;
      el.Kind = ValueKind::Literal;
      el.Index = p[i];
      el.Text.assign(1, lt.Chars[p[i]]);
    }
  }
  void letters(const ShapeNode& n, const ShapeNode& e, BitPlace b) {
    scratch.clear();
    textSink{&scratch}.letters(n, e, b);
    leaf(n, ValueKind::Bits).Text.assign(scratch.view());
  }
  void handle(const ShapeNode& n, BitPlace b) {
    scratch.clear();
    textSink{&scratch}.handle(n, b);
    leaf(n, ValueKind::Bits).Text.assign(scratch.view());
  }
  void open(const ShapeNode& n) {
    // A joined aggregate gathers its elements' texts when it closes.
    Value& v = leaf(n, !n.Joined ? ValueKind::Array : n.Op == ShapeOp::BitArray ? ValueKind::Bits : ValueKind::String);
    v.Elems.reserve(static_cast<size_t>(n.Count));
    up.push_back(&v);
  }
  void element(const ShapeNode&, int64_t) { at = &up.back()->Elems.emplace_back(); }
  void close(const ShapeNode& n) {
    at = up.back();
    up.pop_back();
    if (!n.Joined) return;
    for (const Value& e : at->Elems) writeValue(e, at->Text, 0);
    at->Elems.clear();
  }
  void openRecord(const ShapeNode& n) {
    Value& v = leaf(n, ValueKind::Record);
    v.Fields.reserve(n.Members);
    up.push_back(&v);
  }
  void field(const ShapeNode&, size_t, const ShapeMember& m) {
    at = &up.back()->Fields.emplace_back(Value::Field{std::string(m.Name), Value{}}).Value;
  }
  void closeRecord(const ShapeNode&) {
    at = up.back();
    up.pop_back();
  }
};

// ---------------------------------------------------------------- the walk

// walk reads a value by its shape into a sink, which it is, so that the
// sink's state is its own. The budget is shared with any check it runs
// first; null when the values were counted already.
template <class Sink>
struct walk : Sink {
  const ShapeNode* nodes;
  const ShapeMember* members;
  int64_t* budget;

  walk(Sink s, const ShapeNode* n, const ShapeMember* m, int64_t* b)
      : Sink(std::move(s)), nodes(n), members(m), budget(b) {}

  std::span<const ShapeMember> mems(const ShapeNode& n) const { return {members + n.First, n.Members}; }
  const ShapeNode& node(uint32_t i) const { return nodes[i]; }

  Error spend(const ShapeNode& n, int64_t k) {
    if (!budget) return Error();
    *budget -= k;
    if (*budget < 0) return Errorf("{}: more than {} values of no size", n.Of->Name, kMaxEmptyValues);
    return Error();
  }

  // check is a walk of the same value that only checks, in the order the
  // decoder reads: how a part read in another order than it is written (an
  // unpacked struct, the base of a named value, the bits under a decimal)
  // finds its error before anything of it is written.
  walk<checkSink> check() const { return {checkSink{}, nodes, members, budget}; }

  // quiet runs f with the budget switched off: for a part whose check has
  // counted its values already.
  template <typename F>
  Error quiet(F f) {
    int64_t* keep = budget;
    budget = nullptr;
    Error e = f();
    budget = keep;
    return e;
  }

  Error bytes(const ShapeNode& n, const uint8_t* p, int64_t avail);
  Error bits(const ShapeNode& n, BitPlace b);
  Error structFields(const ShapeNode& n, const uint8_t* p);
  [[gnu::always_inline]] Error elements(const ShapeNode& n, const ShapeNode& e, BitPlace b);
};

template <class Sink>
Error walk<Sink>::bytes(const ShapeNode& n, const uint8_t* p, int64_t avail) {
  switch (n.Op) {
    case ShapeOp::Fail:
      return n.Failure;
    case ShapeOp::Enum: {
      if (avail < n.Width) return tooShort(n, n.Width, avail);
      const uint32_t pos = Shape::EnumPos(n, p);
      if (pos >= n.Literals->Texts.size()) return badLiteral(n, pos);
      this->literal(n, pos);
      return Error();
    }
    case ShapeOp::Integer:
      if (avail < 4) return tooShort(n, 4, avail);
      this->integer(n, Shape::IntegerAt(p));
      return Error();
    case ShapeOp::Real:
      if (avail < 8) return tooShort(n, 8, avail);
      this->real(n, Shape::RealAt(p));
      return Error();
    case ShapeOp::Physical:
      if (avail < 8) return tooShort(n, 8, avail);
      this->physical(n, Shape::PhysicalAt(p));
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
        for (int64_t i = 0; i < n.Count; ++i)
          if (lt.Chars[p[i]] == 0) return badLiteral(e, p[i]);
        this->chars(n, e, p);
        return Error();
      }
      this->open(n);
      for (int64_t i = 0; i < n.Count; ++i) {
        this->element(n, i);
        if (Error err = bytes(e, p + i * n.Stride, n.Stride)) return err;
      }
      this->close(n);
      return Error();
    }
    case ShapeOp::Record: {
      this->openRecord(n);
      const std::span<const ShapeMember> ms = mems(n);
      for (size_t k = 0; k < ms.size(); ++k) {
        const ShapeMember& m = ms[k];
        const int64_t end = m.Offset + m.Size;
        if (avail < end) return tooShort(n, end, avail);
        if (m.Size == 0)
          if (Error e = spend(n, 1)) return e;
        this->field(n, k, m);
        if (Error e = bytes(node(m.Node), p + m.Offset, m.Size)) return wrapField(e, n, m);
      }
      if (n.Failure) return n.Failure;
      if (avail < n.Size) return tooShort(n, n.Size, avail);
      this->closeRecord(n);
      return Error();
    }
    case ShapeOp::Slots: {
      if (avail != n.Size) return Errorf("{}: {} bytes for {} slots of {}", n.Of->Name, avail, n.Count, n.Stride);
      if (n.Stride == 0)
        if (Error e = spend(n, n.Count)) return e;
      const ShapeNode& e = node(n.Elem);
      this->open(n);
      // The last element is stored first.
      for (int64_t i = 0; i < n.Count; ++i) {
        this->element(n, i);
        if (Error err = bytes(e, p + (n.Count - 1 - i) * n.Stride, n.Stride)) return err;
      }
      this->close(n);
      return Error();
    }
    case ShapeOp::Struct: {
      if constexpr (Sink::kEmits) {
        // Read last field first, written first field first: a struct that
        // may fail is checked in reading order before it is written.
        if (n.risky || avail < n.Size) {
          if (Error e = check().bytes(n, p, avail)) return e;
          return quiet([&] { return structFields(n, p); });
        }
        return structFields(n, p);
      }
      const std::span<const ShapeMember> ms = mems(n);
      for (size_t k = ms.size(); k-- > 0;) {
        const ShapeMember& m = ms[k];
        if (m.Node == kNoNode) break;
        const int64_t end = m.Offset + m.Size;
        if (avail < end) return Errorf("{}.{}: need {} bytes, have {}", n.Of->Name, m.Name, end, avail);
        if (m.Size == 0)
          if (Error e = spend(n, 1)) return e;
        if (Error e = bytes(node(m.Node), p + m.Offset, m.Size)) return wrapField(e, n, m);
      }
      return n.Failure;
    }
    case ShapeOp::Bits: {
      const int64_t need = pairBytes(n.Size);
      if (avail < need) {
        return Wrapf(Errorf("{} bits need {} bytes, have {}", n.Size, need, avail), "{}", n.Of->Name);
      }
      return bits(node(n.Elem), BitPlace{p, n.Size, 0});
    }
    case ShapeOp::Named: {
      if (avail < n.Size) return tooShort(n, n.Size, avail);
      if (const NamedValue* nv = namedOf(n, p)) {
        this->named(n, *nv);
        return Error();
      }
      if (Error e = bytes(node(n.Elem), p, n.Size)) return Wrapf(e, "{}", n.Of->Name);
      this->retype(n);
      return Error();
    }
    default:
      return Errorf("{}: a part of packed bits read as bytes", n.Of ? n.Of->Name : "");
  }
}

template <class Sink>
Error walk<Sink>::structFields(const ShapeNode& n, const uint8_t* p) {
  this->openRecord(n);
  const std::span<const ShapeMember> ms = mems(n);
  for (size_t k = 0; k < ms.size(); ++k) {
    const ShapeMember& m = ms[k];
    this->field(n, k, m);
    if (Error e = bytes(node(m.Node), p + m.Offset, m.Size)) return wrapField(e, n, m);
  }
  this->closeRecord(n);
  return Error();
}

// The elements of a packed array, in order.
template <class Sink>
inline Error walk<Sink>::elements(const ShapeNode& n, const ShapeNode& e, BitPlace b) {
  this->open(n);
  for (int64_t i = 0; i < n.Count; ++i) {
    this->element(n, i);
    if (Error err = bits(e, b.Sub(i * n.Stride))) return err;
  }
  this->close(n);
  return Error();
}

template <class Sink>
Error walk<Sink>::bits(const ShapeNode& n, BitPlace b) {
  switch (n.Op) {
    case ShapeOp::Fail:
      return n.Failure;
    case ShapeOp::BitEnum: {
      const unsigned c = b.Code(0);
      if (c >= n.Literals->Texts.size()) return badLiteral(n, c);
      this->literal(n, c);
      return Error();
    }
    case ShapeOp::BitNamed: {
      const ShapeNode& base = node(n.Elem);
      if (!Sink::kEmits || base.risky)
        if (Error e = check().bits(base, b)) return Wrapf(e, "{}", n.Of->Name);
      if constexpr (!Sink::kEmits) return Error();
      uint64_t v = 0;
      if (runUint(b, n.Size, &v)) {
        for (const NamedValue& nv : n.Of->As<ValuesType>().Values) {
          if (names(nv, v)) {
            this->named(n, nv);
            return Error();
          }
        }
      }
      return quiet([&] {
        Error e = bits(base, b);
        if (!e) this->retype(n);
        return e;
      });
    }
    case ShapeOp::BitArray: {
      if (n.Stride == 0)
        if (Error e = spend(n, n.Count)) return e;
      const ShapeNode& e = node(n.Elem);
      if (e.Op == ShapeOp::BitEnum && n.Stride == 1) {
        // A vector of scalar bits: checked at once, word by word.
        unsigned c = 0;
        if (firstBadCode(b, n.Count, e.Literals->Texts.size(), &c) >= 0) return badLiteral(e, c);
        if constexpr (!Sink::kEmits) return Error();
        uint64_t v = 0;
        if (n.Number != ShapeNumber::None && runUint(b, n.Size, &v)) {
          this->number(n, v);
          return Error();
        }
        if (n.Joined && e.Literals->Single) {
          this->letters(n, e, b);
          return Error();
        }
        this->open(n);
        for (int64_t i = 0; i < n.Count; ++i) {
          this->element(n, i);
          this->literal(e, b.Code(i));
        }
        this->close(n);
        return Error();
      }
      if (Sink::kEmits && n.Number != ShapeNumber::None) {
        // The decimal is made after the elements are read: they may fail.
        const bool checked = e.risky && n.Count > 0;
        if (checked)
          if (Error err = check().elements(n, e, b)) return err;
        uint64_t v = 0;
        if (runUint(b, n.Size, &v)) {
          this->number(n, v);
          return Error();
        }
        if (checked) return quiet([&] { return elements(n, e, b); });
      }
      return elements(n, e, b);
    }
    case ShapeOp::BitStruct:
    case ShapeOp::BitUnion: {
      this->openRecord(n);
      const std::span<const ShapeMember> ms = mems(n);
      for (size_t k = 0; k < ms.size(); ++k) {
        const ShapeMember& m = ms[k];
        if (m.Size == 0)
          if (Error e = spend(n, 1)) return e;
        this->field(n, k, m);
        if (Error e = bits(node(m.Node), b.Sub(m.Offset))) return wrapField(e, n, m);
      }
      this->closeRecord(n);
      return Error();
    }
    case ShapeOp::BitHandle:
      // A handle: its bits have no meaning to decode, only to show.
      this->handle(n, b);
      return Error();
    default:
      return Errorf("{}: bytes read as packed bits", n.Of ? n.Of->Name : "");
  }
}

// ---------------------------------------------------------------- tree text

// writeValue appends the text of v to out. Decoders build trees no deeper
// than the type table nests; a tree made by other hands is cut at kMaxNesting
// levels rather than run off the stack.
void writeValue(const Value& v, std::string& out, int64_t depth) {
  char buf[32];
  switch (v.Kind) {
    case ValueKind::None:
      return;
    case ValueKind::Int:
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.Int).ptr);
      return;
    case ValueKind::Uint:
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.Uint).ptr);
      return;
    case ValueKind::Real:
      out += strconv::Real(v.Real);
      return;
    case ValueKind::Physical:
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.Int).ptr);
      out += ' ';
      out += v.Text;
      return;
    case ValueKind::Literal:
    case ValueKind::Bits:
    case ValueKind::String:
      out += v.Text;
      return;
    case ValueKind::Array:
    case ValueKind::Record:
      break;
  }
  if (depth >= kMaxNesting) {
    out += "...";
    return;
  }
  out += '(';
  if (v.Kind == ValueKind::Array) {
    for (size_t i = 0; i < v.Elems.size(); ++i) {
      if (i > 0) out += ", ";
      writeValue(v.Elems[i], out, depth + 1);
    }
  } else {
    for (size_t i = 0; i < v.Fields.size(); ++i) {
      if (i > 0) out += ", ";
      out += v.Fields[i].Name;
      out += " => ";
      writeValue(v.Fields[i].Value, out, depth + 1);
    }
  }
  out += ')';
}

// shapeFor is the shape f keeps for declaration d, or one compiled into
// *own.
const shapeRef& shapeFor(const File& f, DeclId d, std::shared_ptr<shapePool>* own, shapeRef* tmp) {
  if (const shapeRef* s = findShape(f, d)) return *s;
  *own = newShapePool();
  *tmp = poolRef(**own, compileShape(f, f.At(d), own->get()));
  return *tmp;
}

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

// read walks a whole image of dc into the sink: a time parameter is a plain
// number, named after the declaration alone; a VHDL image holds exactly the
// value.
template <class Sink>
Error read(const Decl& dc, const shapeRef& s, Bytes image, Sink out) {
  const ShapeNode& root = s.nodes[s.root];
  const int64_t n = static_cast<int64_t>(image.size());
  if (s.timeParam) {
    if (n < 8) return Errorf("{}: need 8 bytes, have {}", dc.Name, n);
    out.real(root, Shape::RealAt(image.data()));
    return Error();
  }
  int64_t budget = kMaxEmptyValues;
  walk<Sink> w(std::move(out), s.nodes, s.members, &budget);
  if (Error e = w.bytes(root, image.data(), n)) return Wrapf(e, "{}", dc.Name);
  if (!s.verilog && root.Size != n) return Errorf("{}: decoded {} of {} bytes", dc.Name, root.Size, n);
  return Error();
}

}  // namespace

Error textOf(const Decl& dc, const shapeRef& s, Bytes image, TextBuf* out) {
  if (s.fast != fastText::None && fastTextOf(s, s.nodes[s.root], image, out)) return Error();
  return read(dc, s, image, textSink{out});
}

namespace {

[[gnu::noinline]] Error compiledText(const File& f, DeclId d, Bytes image, TextBuf* out) {
  if (!f.Has(d)) return noDecl(f, d);
  std::shared_ptr<shapePool> own;
  shapeRef tmp;
  return textOf(f.At(d), shapeFor(f, d, &own, &tmp), image, out);
}

}  // namespace

Error File::Text(DeclId d, Bytes image, TextBuf* out) const {
  if (const shapeRef* s = findShape(*this, d)) return textOf(At(d), *s, image, out);
  return compiledText(*this, d, image, out);
}

Error File::Decode(DeclId d, Bytes data, Value* out) const {
  *out = Value{};
  if (!Has(d)) return noDecl(*this, d);
  std::shared_ptr<shapePool> own;
  shapeRef tmp;
  const shapeRef& s = shapeFor(*this, d, &own, &tmp);
  *out = Value{};
  return read(At(d), s, data, treeSink{out, {}, {}});
}

std::string File::String(const Value& v) const {
  std::string out;
  writeValue(v, out, 0);
  return out;
}

Error Shape::Text(const ShapeNode& n, Bytes bytes, TextBuf* out) const {
  int64_t budget = kMaxEmptyValues;
  walk<textSink> w(textSink{out}, nodes_, members_, &budget);
  return w.bytes(n, bytes.data(), static_cast<int64_t>(bytes.size()));
}

Error Shape::Text(const ShapeNode& n, BitPlace bits, TextBuf* out) const {
  int64_t budget = kMaxEmptyValues;
  walk<textSink> w(textSink{out}, nodes_, members_, &budget);
  return w.bits(n, bits);
}

}  // namespace wdb
