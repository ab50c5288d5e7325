// Value shapes: the one walk of a type. It sizes a type (the byte layout of a
// VHDL type, the bit width of a Verilog type) and compiles it, once per
// declaration, into the shape that every change of the declaration is read
// by; Size, recordBytes and the decoders all ask it.
//
// The walk follows type references that the table reader stored unchecked,
// so it checks each index, counts its depth against nestLimit and its visits
// against kMaxSizeSteps, and refuses sizes past kMaxValueSize before they can
// wrap.
//
// A decoder sizes the parts of a value before it reads them: the element of
// an array, each field of a record, a run of packed bits. Each such sizing is
// a walk of its own, with its own depth and step budget, so a shape is
// compiled as decoding goes: the root as the decoder meets it, and below it
// every part by one such walk, whose failure becomes the part's failure. A
// walk that succeeds also succeeds for every part within it, so inside it
// only the decoder's own refusals remain to be placed: a kind it does not
// read, or a depth past the limit counted from the whole value.
#include <algorithm>
#include <deque>
#include <unordered_map>

#include "strconv/strconv.h"
#include "wdb/values/values.h"

namespace wdb {

// ---------------------------------------------------------------- pool

struct shapePool {
  std::vector<ShapeNode> nodes;
  std::vector<ShapeMember> members;
  std::deque<LiteralTable> tables;
  std::unordered_map<int64_t, const LiteralTable*> tableOf;  // by enumeration type
  std::unordered_multimap<uint64_t, uint32_t> seen;           // node hash → node

  const LiteralTable* literals(const File& f, int64_t t);
  uint32_t add(ShapeNode n, std::span<const ShapeMember> ms);
};

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdULL;
}

uint64_t mixText(uint64_t h, std::string_view s) { return mix(h, std::hash<std::string_view>()(s)); }

bool sameError(const Error& a, const Error& b) {
  const Error* x = &a;
  const Error* y = &b;
  for (;;) {
    if (x->message() != y->message()) return false;
    const Error* cx = x->cause();
    const Error* cy = y->cause();
    if (!cx || !cy) return !cx && !cy;
    x = cx, y = cy;
  }
}

bool sameRanges(std::span<const Range> a, std::span<const Range> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].Left != b[i].Left || a[i].Right != b[i].Right || a[i].Dir != b[i].Dir) return false;
  return true;
}

}  // namespace

const LiteralTable* shapePool::literals(const File& f, int64_t t) {
  auto it = tableOf.find(t);
  if (it != tableOf.end()) return it->second;
  LiteralTable& lt = tables.emplace_back();
  const Type& T = f.Types()[t];
  const std::vector<std::string>& lits = T.As<EnumType>().Literals;
  lt.Texts.reserve(lits.size());
  lt.Single = true;
  for (const std::string& lit : lits) {
    lt.Texts.push_back(literalText(lit));
    if (lt.Texts.back().size() != 1) lt.Single = false;
  }
  if (lt.Single)
    for (size_t i = 0; i < lt.Texts.size() && i < lt.Chars.size(); ++i) lt.Chars[i] = lt.Texts[i][0];
  tableOf.emplace(t, &lt);
  return &lt;
}

uint32_t shapePool::add(ShapeNode n, std::span<const ShapeMember> ms) {
  // Whether decoding the node can fail for some image; a node that cannot
  // is read without looking back.
  auto risky = [&](uint32_t i) { return i != kNoNode && nodes[i].risky; };
  switch (n.Op) {
    case ShapeOp::Fail:
      n.risky = true;
      break;
    case ShapeOp::Enum:
      n.risky = n.Literals->Texts.size() < (n.Width == 4 ? uint64_t{1} << 32 : 256);
      break;
    case ShapeOp::BitEnum:
      n.risky = n.Literals->Texts.size() < 4;
      break;
    case ShapeOp::Array:
    case ShapeOp::Slots:
    case ShapeOp::BitArray:
      n.risky = n.Count > 0 && (n.Stride == 0 || risky(n.Elem));
      break;
    case ShapeOp::Bits:
    case ShapeOp::BitNamed:
    case ShapeOp::Named:
      n.risky = risky(n.Elem);
      break;
    case ShapeOp::Record:
    case ShapeOp::Struct:
    case ShapeOp::BitStruct:
    case ShapeOp::BitUnion:
      n.risky = static_cast<bool>(n.Failure);
      for (const ShapeMember& m : ms) n.risky |= m.Node == kNoNode || m.Size == 0 || risky(m.Node);
      break;
    default:
      break;
  }

  uint64_t h = mix(static_cast<uint64_t>(n.Op), static_cast<uint64_t>(n.Width) << 16 | uint64_t{n.Joined} << 8 |
                                                     static_cast<uint64_t>(n.Number));
  h = mix(h, n.Elem);
  h = mix(h, static_cast<uint64_t>(n.Type));
  h = mix(h, reinterpret_cast<uintptr_t>(n.Of));
  h = mix(h, static_cast<uint64_t>(n.Size));
  h = mix(h, static_cast<uint64_t>(n.Count));
  h = mix(h, static_cast<uint64_t>(n.Stride));
  for (const Range& r : n.Dims) h = mix(mix(mix(h, uint32_t(r.Left)), uint32_t(r.Right)), uint32_t(r.Dir));
  h = mix(h, reinterpret_cast<uintptr_t>(n.Literals));
  h = mixText(h, n.Unit);
  if (n.Failure) h = mixText(h, n.Failure.message());
  for (const ShapeMember& m : ms) h = mix(mix(mix(mixText(h, m.Name), uint64_t(m.Offset)), uint64_t(m.Size)), m.Node);

  auto [lo, hi] = seen.equal_range(h);
  for (auto it = lo; it != hi; ++it) {
    const ShapeNode& o = nodes[it->second];
    if (o.Op != n.Op || o.Width != n.Width || o.Joined != n.Joined || o.Number != n.Number || o.Elem != n.Elem ||
        o.Type != n.Type || o.Of != n.Of || o.Size != n.Size || o.Count != n.Count || o.Stride != n.Stride ||
        !sameRanges(o.Dims, n.Dims) || o.Literals != n.Literals || o.Unit != n.Unit || o.Members != ms.size() ||
        static_cast<bool>(o.Failure) != static_cast<bool>(n.Failure) ||
        (n.Failure && !sameError(o.Failure, n.Failure)))
      continue;
    bool same = true;
    for (size_t k = 0; k < ms.size() && same; ++k) {
      const ShapeMember& a = members[o.First + k];
      same = a.Name == ms[k].Name && a.Offset == ms[k].Offset && a.Size == ms[k].Size && a.Node == ms[k].Node;
    }
    if (same) return it->second;
  }
  n.First = static_cast<uint32_t>(members.size());
  n.Members = static_cast<uint32_t>(ms.size());
  members.insert(members.end(), ms.begin(), ms.end());
  const uint32_t i = static_cast<uint32_t>(nodes.size());
  nodes.push_back(std::move(n));
  seen.emplace(h, i);
  return i;
}

std::shared_ptr<shapePool> newShapePool() { return std::make_shared<shapePool>(); }

namespace {

// fastOf picks the fast text of a whole value, when it is one of the
// common shapes.
fastText fastOf(const shapePool& pool, const shapeRef& r) {
  const ShapeNode& n = pool.nodes[r.root];
  if (n.Op == ShapeOp::Real) return fastText::Real;
  if (!r.verilog) {
    if (n.Op == ShapeOp::Enum && n.Width == 1 && n.Literals->Single) return fastText::Enum;
    if (n.Op == ShapeOp::Integer) return fastText::Integer;
    if (n.Op == ShapeOp::Array && n.Joined && n.Stride == 1) {
      const ShapeNode& e = pool.nodes[n.Elem];
      if (e.Op == ShapeOp::Enum && e.Width == 1 && e.Literals->Single) return fastText::Chars;
    }
    return fastText::None;
  }
  if (n.Op != ShapeOp::Bits) return fastText::None;
  const ShapeNode& c = pool.nodes[n.Elem];
  if (c.Op == ShapeOp::BitEnum && c.Literals->Single) return fastText::BitScalar;
  if (c.Op == ShapeOp::BitArray && c.Size <= 32 && c.Stride == 1 && c.Joined) {
    const ShapeNode& e = pool.nodes[c.Elem];
    if (e.Op == ShapeOp::BitEnum && e.Literals->Single) return fastText::BitVector;
  }
  return fastText::None;
}

}  // namespace

shapeRef poolRef(const shapePool& pool, shapeRef r) {
  r.nodes = pool.nodes.data();
  r.members = pool.members.data();
  r.fast = fastOf(pool, r);
  return r;
}

// ---------------------------------------------------------------- the walk

namespace {

Error badIndex(const File& f, int64_t t) { return Errorf("type index {} of {}", t, f.Types().size()); }

Error badKind(const Type& T) {
  return Errorf(ErrorKind::Unsupported, "type {} has kind {}", strconv::Quote(T.Name), String(T.Kind));
}

Error tooLarge(const Type& T, std::string_view unit) {
  return Errorf("type {} is larger than {} {}", strconv::Quote(T.Name), kMaxValueSize, unit);
}

// How a decoder reads the node being walked: a VHDL value; a Verilog value
// that may take whole word pairs (an unpacked array or struct, a real); or a
// part of a run of packed bits.
enum class Mode : uint8_t { VHDL, Slot, Packed };

// Walk is one sizing walk: the visits and the depth it has left. With a pool
// it also compiles what it visits.
struct Walk {
  const File& f;
  shapePool* pool;
  int64_t limit;
  int64_t steps = kMaxSizeSteps;

  Walk(const File& file, shapePool* p) : f(file), pool(p), limit(nestLimit(file)) {}

  Error enter(const Type& T, int64_t depth) {
    if (depth >= limit) return tooDeep(T, limit);
    if (--steps < 0) return Errorf("type {} takes more than {} steps to size", strconv::Quote(T.Name), kMaxSizeSteps);
    return Error();
  }
};

uint32_t failNode(shapePool* pool, int64_t asked, const Type* T, Error e) {
  ShapeNode n;
  n.Op = ShapeOp::Fail;
  n.Type = asked;
  n.Of = T;
  n.Failure = std::move(e);
  return pool->add(std::move(n), {});
}

bool joined(const File& f, int64_t elem) {
  const int64_t e = resolve(f, elem);
  return validType(f, e) && f.Types()[e].charEnum();
}

// An access value is stored as a pointer of the size its second word gives.
int64_t accessBytes(const AccessType& a) { return a.Words.size() >= 2 ? int64_t{a.Words[1]} : 0; }

ShapeNumber numberOf(const Type& T) {
  if (T.Origin != kOriginVerilogBuiltin && T.Origin != kOriginVerilogBuiltinMarked) return ShapeNumber::None;
  const std::string& n = T.Name;
  if (n == "byte" || n == "shortint" || n == "int" || n == "integer" || n == "longint") return ShapeNumber::Signed;
  if (n == "time") return ShapeNumber::Unsigned;
  return ShapeNumber::None;
}

// vhdlLeaf is the node of a VHDL scalar t, or kNoNode for another kind.
uint32_t vhdlLeaf(const File& f, shapePool* pool, int64_t t, const Type& T) {
  ShapeNode n;
  n.Type = t;
  n.Of = &T;
  switch (T.Kind) {
    case Kind::Enum:
      n.Op = ShapeOp::Enum;
      n.Width = static_cast<uint8_t>(T.As<EnumType>().Size());
      n.Size = T.As<EnumType>().Size();
      n.Literals = pool->literals(f, t);
      break;
    case Kind::Integer:
      n.Op = ShapeOp::Integer;
      n.Size = 4;
      break;
    case Kind::Real:
      n.Op = ShapeOp::Real;
      n.Size = 8;
      break;
    case Kind::Physical: {
      n.Op = ShapeOp::Physical;
      n.Size = 8;
      n.Unit = "?";
      for (const wdb::TimeUnit& u : T.As<PhysicalType>().Units) {
        if (u.Scale == 1) {
          n.Unit = u.Name;
          break;
        }
      }
      break;
    }
    default:
      return kNoNode;
  }
  return pool->add(std::move(n), {});
}

Error visit(Walk& w, int64_t t, RangeList* list, Mode m, int64_t depth, int64_t at, bool build, Layout* out,
            uint32_t* node);

// step is one visit of a type: where the walk stands, and the node it
// compiles there when below is set. Each kind a decoder reads is sized and
// compiled by a function of its own, in the mode the decoder meets it.
struct step {
  Walk& w;
  const File& f;
  int64_t asked;  // the type as asked for: the node's Type
  int64_t t;      // in a Verilog mode, aliases followed
  const Type& T;
  RangeList* l;  // the ranges the type's arrays take
  Mode m;
  int64_t depth;
  int64_t at;
  bool below;  // compiling, and not past the decoder's depth
  uint32_t* node;
  ShapeNode n;

  // inner visits a part one level down.
  Error inner(int64_t type, RangeList* list, Mode mode, bool build, Layout* out, uint32_t* part) {
    return visit(w, type, list, mode, depth + 1, at + 1, build, out, part);
  }

  Error vhdl(Layout* out);
  Error vhdlArray(Layout* out);
  Error vhdlRecord(Layout* out);
  Error vhdlValues(Layout* out);

  Error verilog(Layout* out);
  Error bitValues(int64_t* bits);
  void words(bool slotReal);
  Error verilogArray(bool slotArray, Mode parts, int64_t* bits);
  Error verilogRecord(bool slotStruct, Mode parts, int64_t* bits);
};

// visit sizes type t as a part of a value, consuming from *list what its
// arrays take: its byte layout in VHDL mode, its bits in *out.size
// otherwise. With build it also compiles the node a decoder in mode m meets
// at depth, counted from the whole value.
Error visit(Walk& w, int64_t t, RangeList* list, Mode m, int64_t depth, int64_t at, bool build, Layout* out,
            uint32_t* node) {
  const File& f = w.f;
  const int64_t asked = t;
  RangeList own;
  RangeList* l = list;
  if (m != Mode::VHDL) {
    t = resolveRanges(f, t, &own);
    if (!own.r.empty()) l = &own;
  }
  if (!validType(f, t)) return badIndex(f, t);
  const Type& T = f.Types()[t];
  if (Error e = w.enter(T, depth)) return e;
  // The decoder counts its depth from the whole value, not from where this
  // walk began: past the limit it refuses the node, and what lies below is
  // only sized.
  const bool deep = build && at >= w.limit;
  *node = kNoNode;
  step s{w, f, asked, t, T, l, m, depth, at, build && !deep, node, {}};
  s.n.Type = asked;
  s.n.Of = &T;
  if (Error e = m == Mode::VHDL ? s.vhdl(out) : s.verilog(out)) return e;
  if (deep) *node = failNode(w.pool, asked, &T, tooDeep(T, w.limit));
  return Error();
}

// ---------------------------------------------------------------- VHDL

Error step::vhdl(Layout* out) {
  switch (T.Kind) {
    case Kind::Enum:
    case Kind::Integer:
    case Kind::Real:
    case Kind::Physical:
      *out = T.Kind == Kind::Enum      ? Layout{T.As<EnumType>().Size(), T.As<EnumType>().Size()}
             : T.Kind == Kind::Integer ? Layout{4, 4}
                                       : Layout{8, 8};
      if (below) *node = vhdlLeaf(f, w.pool, t, T);
      return Error();
    case Kind::Access:
    case Kind::File:
      // Sized, but not read: a decoder refuses these kinds.
      *out = T.Kind == Kind::File ? Layout{0, 0} : Layout{accessBytes(T.As<AccessType>()), 8};
      if (below) *node = failNode(w.pool, asked, &T, badKind(T));
      return Error();
    case Kind::Array:
      return vhdlArray(out);
    case Kind::Record:
      return vhdlRecord(out);
    case Kind::Values:
      return vhdlValues(out);
    default:
      return badKind(T);
  }
}

Error step::vhdlArray(Layout* out) {
  const ArrayType& A = T.As<ArrayType>();
  std::span<const Range> dims;
  if (Error e = takeRanges(l, A.Dims, T.Name, &dims)) return e;
  int64_t count = 0;
  if (Error e = elemCount(T, dims, &count)) return e;
  Layout el;
  uint32_t en = kNoNode;
  RangeList own;
  if (Error e = inner(A.Elem, elemConstraint(f, A, l, &own), m, below, &el, &en)) return e;
  const int64_t stride = roundUp(el.size, el.align);
  int64_t size = 0;
  if (Error e = scaleSize(T, count, stride, "bytes", &size)) return e;
  *out = {size, el.align};
  if (!below) return Error();
  n.Op = ShapeOp::Array;
  n.Size = size;
  n.Count = count;
  n.Stride = stride;
  n.Elem = en;
  n.Dims = dims;
  n.Joined = joined(f, A.Elem);
  *node = w.pool->add(std::move(n), {});
  return Error();
}

Error step::vhdlRecord(Layout* out) {
  std::vector<ShapeMember> ms;
  int64_t off = 0;
  for (const Field& fd : T.As<RecordType>().Fields) {
    RangeList fresh;
    Layout fl;
    uint32_t fn = kNoNode;
    if (Error e = inner(fd.Type, fieldConstraint(f, fd, l, &fresh), m, below, &fl, &fn)) {
      return Wrapf(e, "{}.{}", T.Name, fd.Name);
    }
    // Both terms are below kMaxValueSize, so the sum cannot wrap.
    off = roundUp(off, fl.align);
    if (below) ms.push_back({fd.Name, off, fl.size, fn});
    off += fl.size;
    if (off > kMaxValueSize) return tooLarge(T, "bytes");
  }
  *out = {roundUp(off, 8), 8};
  if (!below) return Error();
  n.Op = ShapeOp::Record;
  n.Size = out->size;
  *node = w.pool->add(std::move(n), ms);
  return Error();
}

// Only a hardware capture stores a VHDL values type: its Width bits one byte
// each, laid out as its element under the type's own ranges. Elsewhere it
// has no decoding.
Error step::vhdlValues(Layout* out) {
  if (!f.Format().Capture) return badKind(T);
  const ValuesType& V = T.As<ValuesType>();
  RangeList base = RangeList::of(V.Ranges);
  Layout el;
  uint32_t en = kNoNode;
  if (Error e = inner(V.Elem, &base, m, below, &el, &en)) return e;
  if (el.size != int64_t{V.Width}) {
    return Errorf("type {} holds values of {} bits in {} bytes", strconv::Quote(T.Name), V.Width, el.size);
  }
  *out = el;
  if (!below) return Error();
  n.Op = ShapeOp::Named;
  n.Size = el.size;
  n.Elem = en;
  *node = w.pool->add(std::move(n), {});
  return Error();
}

// ---------------------------------------------------------------- Verilog

// A Verilog value. Where the decoder may still meet whole word pairs, a real,
// an unpacked array of such pairs and an unpacked struct take them; anything
// else there is a run of packed bits, whose parts are all packed.
Error step::verilog(Layout* out) {
  const bool slotReal = m == Mode::Slot && T.Kind == Kind::Real;
  const bool slotArray = m == Mode::Slot && T.Kind == Kind::Array && T.As<ArrayType>().Layout == kLayoutUnpacked &&
                         slotted(f, T.As<ArrayType>().Elem);
  const bool slotStruct = m == Mode::Slot && T.Kind == Kind::Record && T.As<RecordType>().Layout == kLayoutUnpacked;
  const bool run = m == Mode::Slot && !slotReal && !slotArray && !slotStruct;
  const Mode parts = slotArray || slotStruct ? Mode::Slot : Mode::Packed;
  int64_t bits = 0;
  switch (T.Kind) {
    case Kind::Enum:
      bits = 1;
      if (below) {
        n.Op = ShapeOp::BitEnum;
        n.Size = 1;
        n.Literals = w.pool->literals(f, t);
        *node = w.pool->add(std::move(n), {});
      }
      break;
    case Kind::Values:
      if (Error e = bitValues(&bits)) return e;
      break;
    case Kind::Real:
    case Kind::DynArray:
    case Kind::Queue:
    case Kind::Assoc:
    case Kind::Class:
    case Kind::String:
      bits = 32;
      if (below) words(slotReal);
      break;
    case Kind::Array:
      if (Error e = verilogArray(slotArray, parts, &bits)) return e;
      break;
    case Kind::Record:
      if (Error e = verilogRecord(slotStruct, parts, &bits)) return e;
      break;
    default:
      return badKind(T);
  }
  out->size = bits;
  out->align = 1;
  if (below && run) {
    ShapeNode r;
    r.Op = ShapeOp::Bits;
    r.Type = asked;
    r.Of = &T;
    r.Size = bits;
    r.Elem = *node;
    *node = w.pool->add(std::move(r), {});
  }
  return Error();
}

Error step::bitValues(int64_t* bits) {
  const ValuesType& V = T.As<ValuesType>();
  RangeList base = RangeList::of(V.Ranges);
  Layout b;
  uint32_t bn = kNoNode;
  if (Error e = inner(V.Elem, &base, Mode::Packed, below, &b, &bn)) return e;
  *bits = b.size;
  if (!below) return Error();
  n.Op = ShapeOp::BitNamed;
  n.Size = b.size;
  n.Elem = bn;
  *node = w.pool->add(std::move(n), {});
  return Error();
}

// A real, or a handle of a dynamic type: 32 bits of a run, but a real that
// takes a whole word pair is a number of its own.
void step::words(bool slotReal) {
  if (slotReal) {
    n.Op = ShapeOp::Real;
    n.Size = 8;
  } else if (T.Kind == Kind::Real) {
    n.Op = ShapeOp::Fail;  // a real has no packed bits to read
    n.Failure = badKind(T);
  } else {
    n.Op = ShapeOp::BitHandle;
    n.Size = 32;
  }
  *node = w.pool->add(std::move(n), {});
}

Error step::verilogArray(bool slotArray, Mode parts, int64_t* bits) {
  std::span<const Range> dims;
  if (Error e = arrayDims(f, T, l, &dims)) return e;
  int64_t count = 0;
  if (Error e = elemCount(T, dims, &count)) return e;
  Layout eb;
  uint32_t en = kNoNode;
  if (Error e = inner(T.As<ArrayType>().Elem, l, parts, below, &eb, &en)) return e;
  if (Error e = scaleSize(T, count, eb.size, "bits", bits)) return e;
  if (!below) return Error();
  n.Count = count;
  n.Elem = en;
  n.Dims = dims;
  if (slotArray) {
    n.Op = ShapeOp::Slots;
    n.Stride = pairBytes(eb.size);
    if (Error e = scaleSize(T, count, n.Stride, "bytes", &n.Size)) {
      *node = failNode(w.pool, asked, &T, e);
      return Error();
    }
  } else {
    n.Op = ShapeOp::BitArray;
    n.Size = *bits;
    n.Stride = eb.size;
    n.Joined = joined(f, T.As<ArrayType>().Elem);
    n.Number = numberOf(T);
  }
  *node = w.pool->add(std::move(n), {});
  return Error();
}

Error step::verilogRecord(bool slotStruct, Mode parts, int64_t* bits) {
  const RecordType& R = T.As<RecordType>();
  // Packed, only a packed struct and a packed union are read.
  const bool reads = slotStruct || R.Layout == kLayoutPacked || R.Layout == kLayoutPackedUnion;
  const bool fields = below && reads;
  std::vector<ShapeMember> ms;
  int64_t total = 0;
  for (const Field& fd : R.Fields) {
    RangeList fl = RangeList::of(fd.Ranges);
    Layout b;
    uint32_t fn = kNoNode;
    if (Error e = inner(fd.Type, &fl, parts, fields, &b, &fn)) return Wrapf(e, "{}.{}", T.Name, fd.Name);
    if (fields) ms.push_back({fd.Name, 0, b.size, fn});
    const int64_t fb = R.Layout == kLayoutUnpacked ? roundUp(b.size, 32) : b.size;
    total = R.Layout == kLayoutPackedUnion ? std::max(total, fb) : total + fb;
    if (total > kMaxValueSize) return tooLarge(T, "bits");
  }
  *bits = total;
  if (!below) return Error();
  if (!reads) {
    *node = failNode(w.pool, asked, &T,
                     Errorf("{}: an unpacked struct inside a packed value has not been observed", T.Name));
    return Error();
  }
  n.Size = total;
  if (slotStruct) {
    // The last field is stored first, each from a pair boundary.
    n.Op = ShapeOp::Struct;
    int64_t p = 0;
    for (size_t k = ms.size(); k-- > 0;) {
      ms[k].Offset = p;
      ms[k].Size = pairBytes(ms[k].Size);
      p += ms[k].Size;
    }
    n.Size = p;
  } else if (R.Layout == kLayoutPacked) {
    n.Op = ShapeOp::BitStruct;
    int64_t p = 0;
    for (ShapeMember& mb : ms) {
      mb.Offset = p;
      p += mb.Size;
    }
  } else {
    n.Op = ShapeOp::BitUnion;
    for (ShapeMember& mb : ms) mb.Offset = total - mb.Size;
  }
  *node = w.pool->add(std::move(n), ms);
  return Error();
}

// part compiles a part of the value that the decoder sizes by a walk of its
// own before it reads it; the walk's failure is the part's.
Error part(const File& f, shapePool* pool, int64_t t, RangeList* list, Mode m, int64_t at, Layout* out,
           uint32_t* node) {
  Walk w(f, pool);
  return visit(w, t, list, m, 0, at, true, out, node);
}

// A record whose members cannot all lie within kMaxValueSize bytes: the
// first member that ends past it cannot fit any image, so decoding ends
// there and what follows it is never reached.
bool pastAnyImage(int64_t end) { return end > kMaxValueSize; }

// The root of a VHDL value, as the decoder meets it: not sized as a whole,
// its parts each sized on their own.
uint32_t vhdlRoot(const File& f, shapePool* pool, int64_t t, RangeList* rs) {
  if (!validType(f, t)) return failNode(pool, t, nullptr, badIndex(f, t));
  const Type& T = f.Types()[t];
  const int64_t limit = nestLimit(f);
  if (limit <= 0) return failNode(pool, t, &T, tooDeep(T, limit));
  if (uint32_t leaf = vhdlLeaf(f, pool, t, T); leaf != kNoNode) return leaf;
  ShapeNode n;
  n.Type = t;
  n.Of = &T;
  if (T.Kind == Kind::Array) {
    const ArrayType& A = T.As<ArrayType>();
    // The bounds always come from the constraint list; the array's own
    // ranges describe the subtype, which the declaration already applied.
    std::span<const Range> dims;
    if (Error e = takeRanges(rs, A.Dims, T.Name, &dims)) return failNode(pool, t, &T, e);
    int64_t count = 0;
    if (Error e = elemCount(T, dims, &count)) return failNode(pool, t, &T, e);
    Layout el;
    uint32_t en = kNoNode;
    RangeList inner;
    if (Error e = part(f, pool, A.Elem, elemConstraint(f, A, rs, &inner), Mode::VHDL, 1, &el, &en)) {
      return failNode(pool, t, &T, e);
    }
    const int64_t stride = roundUp(el.size, el.align);
    int64_t size = 0;
    if (Error e = scaleSize(T, count, stride, "bytes", &size)) return failNode(pool, t, &T, e);
    n.Op = ShapeOp::Array;
    n.Size = size;
    n.Count = count;
    n.Stride = stride;
    n.Elem = en;
    n.Dims = dims;
    n.Joined = joined(f, A.Elem);
    return pool->add(std::move(n), {});
  }
  if (T.Kind == Kind::Record) {
    n.Op = ShapeOp::Record;
    std::vector<ShapeMember> ms;
    int64_t off = 0;
    for (const Field& fd : T.As<RecordType>().Fields) {
      RangeList fresh;
      Layout fl;
      uint32_t fn = kNoNode;
      if (Error e = part(f, pool, fd.Type, fieldConstraint(f, fd, rs, &fresh), Mode::VHDL, 1, &fl, &fn)) {
        n.Failure = Wrapf(e, "{}.{}", T.Name, fd.Name);
        break;
      }
      off = roundUp(off, fl.align);
      ms.push_back({fd.Name, off, fl.size, fn});
      off += fl.size;
      if (pastAnyImage(off)) break;
    }
    n.Size = roundUp(off, 8);
    return pool->add(std::move(n), ms);
  }
  if (T.Kind == Kind::Values && f.Format().Capture) {
    // Sized whole: its bounds are its own.
    Layout l;
    uint32_t vn = kNoNode;
    if (Error e = part(f, pool, t, rs, Mode::VHDL, 0, &l, &vn)) return failNode(pool, t, &T, e);
    return vn;
  }
  return failNode(pool, t, &T, badKind(T));
}

// The root of a Verilog value, as the decoder meets it.
uint32_t verilogRoot(const File& f, shapePool* pool, int64_t t, RangeList* rs) {
  RangeList own;
  const int64_t rt = resolveRanges(f, t, &own);
  RangeList* l = own.r.empty() ? rs : &own;
  if (!validType(f, rt)) return failNode(pool, t, nullptr, badIndex(f, rt));
  const Type& T = f.Types()[rt];
  const int64_t limit = nestLimit(f);
  if (limit <= 0) return failNode(pool, t, &T, tooDeep(T, limit));
  ShapeNode n;
  n.Type = t;
  n.Of = &T;

  if (T.Kind == Kind::Real) {
    n.Op = ShapeOp::Real;
    n.Size = 8;
    return pool->add(std::move(n), {});
  }

  if (T.Kind == Kind::Array && T.As<ArrayType>().Layout == kLayoutUnpacked && slotted(f, T.As<ArrayType>().Elem)) {
    std::span<const Range> dims;
    if (Error e = arrayDims(f, T, l, &dims)) return failNode(pool, t, &T, e);
    int64_t count = 0;
    if (Error e = elemCount(T, dims, &count)) return failNode(pool, t, &T, e);
    Layout eb;
    uint32_t en = kNoNode;
    if (Error e = part(f, pool, T.As<ArrayType>().Elem, l, Mode::Slot, 1, &eb, &en)) {
      return failNode(pool, t, &T, Wrapf(e, "{}", T.Name));
    }
    const int64_t slot = pairBytes(eb.size);
    int64_t total = 0;
    if (Error e = scaleSize(T, count, slot, "bytes", &total)) return failNode(pool, t, &T, e);
    n.Op = ShapeOp::Slots;
    n.Size = total;
    n.Count = count;
    n.Stride = slot;
    n.Elem = en;
    n.Dims = dims;
    return pool->add(std::move(n), {});
  }

  if (T.Kind == Kind::Record && T.As<RecordType>().Layout == kLayoutUnpacked) {
    // Unpacked struct: the last field is stored first, each from a pair
    // boundary, and read first.
    n.Op = ShapeOp::Struct;
    const std::vector<Field>& fields = T.As<RecordType>().Fields;
    std::vector<ShapeMember> ms(fields.size());
    for (size_t k = 0; k < ms.size(); ++k) ms[k].Name = fields[k].Name;
    int64_t p = 0;
    for (size_t k = fields.size(); k-- > 0;) {
      const Field& fd = fields[k];
      RangeList fl = RangeList::of(fd.Ranges);
      Layout b;
      uint32_t fn = kNoNode;
      if (Error e = part(f, pool, fd.Type, &fl, Mode::Slot, 1, &b, &fn)) {
        n.Failure = Wrapf(e, "{}.{}", T.Name, fd.Name);
        break;
      }
      ms[k] = {fd.Name, p, pairBytes(b.size), fn};
      p += ms[k].Size;
      if (pastAnyImage(p)) break;
    }
    n.Size = p;
    return pool->add(std::move(n), ms);
  }

  // One packed run of bits. Its width is asked of the type as passed: an
  // alias's own ranges are part of it.
  Layout b;
  uint32_t pn = kNoNode;
  if (Error e = part(f, pool, t, rs, Mode::Packed, 0, &b, &pn)) return failNode(pool, t, &T, e);
  n.Op = ShapeOp::Bits;
  n.Size = b.size;
  n.Elem = pn;
  return pool->add(std::move(n), {});
}

}  // namespace

shapeRef compileShape(const File& f, const Decl& dc, shapePool* pool) {
  shapeRef r;
  if (timeParam(f, dc)) {
    // A time parameter holds a plain number, not four-state bits.
    ShapeNode n;
    n.Op = ShapeOp::Real;
    n.Type = dc.Type.Index;
    n.Of = &f.Types()[dc.Type.Index];
    n.Size = 8;
    r.root = pool->add(std::move(n), {});
    r.timeParam = r.verilog = true;
    return r;
  }
  RangeList rs = RangeList::of(dc.Ranges);
  r.verilog = verilog(f, dc.Type.Index);
  r.root = r.verilog ? verilogRoot(f, pool, dc.Type.Index, &rs) : vhdlRoot(f, pool, dc.Type.Index, &rs);
  return r;
}

// ---------------------------------------------------------------- the File's shapes

void compileShapes(File* f) {
  auto table = std::make_shared<ShapeTable>();
  auto pool = newShapePool();
  table->decls.resize(f->Decls().size());
  std::vector<bool> logged(f->Decls().size(), false);
  for (const Object& o : f->Objects())
    if (o.Logged && o.Decl.Index < logged.size()) logged[o.Decl.Index] = true;
  // Declarations of one type and equal ranges read alike.
  std::unordered_map<std::string, shapeRef> byKey;
  std::string key;
  for (size_t i = 0; i < f->Decls().size(); ++i) {
    if (!logged[i]) continue;
    const Decl& dc = f->Decls()[i];
    const bool tp = timeParam(*f, dc);
    key.assign(reinterpret_cast<const char*>(&dc.Type.Index), sizeof dc.Type.Index);
    key.push_back(tp ? 't' : 'v');
    for (const Range& r : dc.Ranges) key.append(reinterpret_cast<const char*>(&r), sizeof r);
    auto [it, fresh] = byKey.try_emplace(key);
    if (fresh) it->second = compileShape(*f, dc, pool.get());
    ShapeTable::Entry& e = table->decls[i];
    e.ref = it->second;
    e.compiled = true;
  }
  // The pool is complete: its nodes stay where they are from here on, and
  // what found equal nodes is no longer needed.
  pool->seen = {};
  pool->tableOf = {};
  for (ShapeTable::Entry& e : table->decls)
    if (e.compiled) e.ref = poolRef(*pool, e.ref);
  table->pool = std::move(pool);
  FileAccess::shapesSlot(*f) = std::move(table);
}

Shape File::ShapeOf(DeclId d) const {
  Shape s;
  shapeRef r;
  if (const shapeRef* have = findShape(*this, d)) {
    r = *have;
    s.keep_ = shapes_;
  } else if (!Has(d)) {
    std::shared_ptr<shapePool> pool = newShapePool();
    shapeRef none;
    none.root = failNode(pool.get(), 0, nullptr, noDecl(*this, d));
    r = poolRef(*pool, none);
    s.keep_ = std::move(pool);
  } else {
    std::shared_ptr<shapePool> pool = newShapePool();
    r = poolRef(*pool, compileShape(*this, At(d), pool.get()));
    s.keep_ = std::move(pool);
  }
  s.nodes_ = r.nodes;
  s.members_ = r.members;
  s.root_ = r.root;
  s.timeParam_ = r.timeParam;
  s.verilog_ = r.verilog;
  return s;
}

// ---------------------------------------------------------------- sizes

int64_t nestLimit(const File& f) { return std::min<int64_t>(static_cast<int64_t>(f.Types().size()), kMaxNesting); }

Error tooDeep(const Type& t, int64_t limit) {
  return Errorf("type {} nests deeper than {} levels", strconv::Quote(t.Name), limit);
}

Error elemCount(const Type& t, std::span<const Range> rs, int64_t* out) {
  int64_t n = 1;
  for (const Range& r : rs) {
    // A null range holds no index, however far apart its bounds lie.
    const int64_t len = std::max<int64_t>(r.Length(), 0);
    if (len != 0 && n > kMaxValueSize / len) {
      return Errorf("type {} has more than {} elements", strconv::Quote(t.Name), kMaxValueSize);
    }
    n *= len;
  }
  *out = n;
  return Error();
}

Error scaleSize(const Type& t, int64_t n, int64_t each, std::string_view unit, int64_t* out) {
  if (each != 0 && n > kMaxValueSize / each) return tooLarge(t, unit);
  *out = n * each;
  return Error();
}

// The walk is remembered per type by the open, so a long alias chain costs
// one step here however often it is sized or decoded.
int64_t resolveRanges(const File& f, int64_t t, RangeList* holder) {
  const aliasWalk w = walkAliases(f, t);
  if (w.ranged >= 0) *holder = RangeList::of(f.Types()[w.ranged].As<AliasType>().Ranges);
  return w.end;
}

Error takeRanges(RangeList* list, int64_t n, std::string_view what, std::span<const Range>* out) {
  n = std::max<int64_t>(n, 0);
  const int64_t left = static_cast<int64_t>(list->size());
  if (left < n) return Errorf("{} needs {} ranges, {} left", what, n, left);
  *out = list->r.subspan(list->pos, static_cast<size_t>(n));
  list->pos += static_cast<size_t>(n);
  return Error();
}

int64_t roundUp(int64_t n, int64_t a) {
  if (a <= 1) return n;
  return (n + a - 1) / a * a;
}

RangeList* fieldConstraint(const File& f, const Field& fd, RangeList* list, RangeList* fresh) {
  if (!list->empty()) return list;
  // A record field's own ranges constrain the record as a whole, which
  // takes no ranges; its fields bring their own.
  if (validType(f, fd.Type) && f.Types()[fd.Type].Kind == Kind::Record) {
    *fresh = RangeList{};
  } else {
    *fresh = RangeList::of(fd.Ranges);
  }
  return fresh;
}

RangeList* elemConstraint(const File& f, const ArrayType& t, RangeList* list, RangeList* own) {
  if (!f.Format().General || !list->empty()) return list;
  if (!validType(f, t.Elem)) return list;
  const Type& E = f.Types()[t.Elem];
  if (E.Kind != Kind::Array || E.As<ArrayType>().Dims <= 0) return list;
  const size_t dims = static_cast<size_t>(std::max<int64_t>(t.Dims, 0));
  // Dir -2 marks ranges that stand in for bounds given elsewhere.
  if (t.Ranges.size() <= dims || t.Ranges[dims].Dir == kDirUnbounded) return list;
  *own = RangeList{t.Ranges, dims};
  return own;
}

Error arrayDims(const File&, const Type& t, RangeList* list, std::span<const Range>* out) {
  const ArrayType& a = t.As<ArrayType>();
  const int64_t n = a.Dims;
  // Dir -2 marks own ranges that stand in for bounds given elsewhere.
  if (n >= 1 && static_cast<int64_t>(a.Ranges.size()) >= n && a.Ranges[0].Dir != kDirUnbounded) {
    *out = std::span<const Range>(a.Ranges).first(static_cast<size_t>(n));
    return Error();
  }
  return takeRanges(list, n, t.Name, out);
}

Error layoutOf(const File& f, int64_t t, RangeList* list, Layout* out) {
  Walk w(f, nullptr);
  uint32_t node = kNoNode;
  return visit(w, t, list, Mode::VHDL, 0, 0, false, out, &node);
}

Error bitsOf(const File& f, int64_t t, RangeList* list, int64_t* out) {
  Walk w(f, nullptr);
  Layout l;
  uint32_t node = kNoNode;
  if (Error e = visit(w, t, list, Mode::Packed, 0, 0, false, &l, &node)) return e;
  *out = l.size;
  return Error();
}

Error declSize(const File& f, const Decl& dc, int64_t* out) {
  RangeList list = RangeList::of(dc.Ranges);
  Error e;
  if (verilog(f, dc.Type.Index)) {
    e = bitsOf(f, dc.Type.Index, &list, out);
  } else {
    Layout l;
    e = layoutOf(f, dc.Type.Index, &list, &l);
    if (!e) *out = l.size;
  }
  if (e) return Wrapf(e, "{}", dc.Name);
  return Error();
}

Error noDecl(const File& f, DeclId d) { return Errorf("no declaration {} of {}", d.Index, f.Decls().size()); }

Error File::Size(DeclId d, int64_t* out) const {
  if (!Has(d)) return noDecl(*this, d);
  return declSize(*this, At(d), out);
}

bool timeParam(const File& f, const Decl& dc) {
  return dc.Kind == kDeclParameter && verilog(f, dc.Type.Index) && validType(f, dc.Type.Index) &&
         f.Types()[dc.Type.Index].Name.empty() && dc.Size == 64 && valueClass(f, dc) == kClassTime;
}

Error recordBytes(const File& f, const Decl& dc, int64_t* out) {
  if (timeParam(f, dc)) {
    *out = 8;
    return Error();
  }
  int64_t n = 0;
  if (Error e = declSize(f, dc, &n)) return e;
  *out = verilog(f, dc.Type.Index) ? pairBytes(n) : n;
  return Error();
}

bool slotted(const File& f, int64_t t) {
  // The general reading also slots an unpacked array whose element is
  // slotted, at each level: real w[2][3] is two slots of three slots each,
  // every level taking its elements from the highest slot down. The walk
  // down the levels stops where the types would nest too deep to size.
  const int64_t limit = nestLimit(f);
  for (int64_t level = 0;; ++level) {
    t = resolve(f, t);
    if (!validType(f, t)) return false;
    const Type& T = f.Types()[t];
    if (T.Kind == Kind::Real || (T.Kind == Kind::Record && T.As<RecordType>().Layout == kLayoutUnpacked)) return true;
    if (!f.Format().General || T.Kind != Kind::Array || level >= limit) return false;
    const ArrayType& A = T.As<ArrayType>();
    if (A.Layout != kLayoutUnpacked) return false;
    t = A.Elem;
  }
}

}  // namespace wdb
