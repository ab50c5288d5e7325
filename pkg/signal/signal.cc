// The model is built in three steps. Each chosen object's compiled shape is
// turned once into items: the scopes its value opens (records, structs,
// elements that have parts) and its variables, each variable with the leaves
// that read it, a leaf knowing where its bits or bytes lie in the object's
// image. The objects are then placed under the scopes of their paths, the
// names repeated within a scope are settled, and the tree is laid out in
// declaration order.
//
// An object whose shape can fail for some image is checked as its changes
// go by: its leaves tell, at no cost worth counting, when a part holds what
// no decoding accepts, and only then is the reader asked for its message. A
// shape whose failures the leaves cannot see (parts of no bytes, which share
// one budget) is decoded whole at every change instead.
//
// The stream keeps per variable the value at the current time and the one
// last heard; a change renders the leaves of its object, and at each new
// time the variables touched are compared and the sink hears those that
// differ.
#include "signal/signal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "strconv/strconv.h"

namespace sig {

using namespace wdb;

namespace {

// How a leaf reads its part of an image.
enum class LeafOp : uint8_t {
  Bit,       // one Verilog bit: one letter
  Bits,      // a run of Verilog bits: letters, most significant first
  Named,     // Verilog enumeration with named values: the value's text
  Real,      // binary64 at a byte offset
  Logic,     // VHDL logic enumeration: one letter
  Literal,   // VHDL other enumeration: the literal's position
  Integer,   // VHDL integer: 32 bits, two's complement
  Text,      // VHDL physical, string of characters: the shape's text
  LogicVec,  // VHDL one-dimensional array of a logic enumeration
};

using LetterTable = std::array<char, 256>;

struct Leaf {
  LeafOp op = LeafOp::Bits;
  uint32_t var = 0;
  uint32_t shape = 0;  // index of the object's shape
  const ShapeNode* node = nullptr;
  int64_t offset = 0;  // bytes from the image's first byte
  int64_t count = 0;   // Bits: bits; LogicVec: elements
  int64_t stride = 0;  // LogicVec: bytes per element
  int64_t at = 0;      // Bit, Bits, Logic, LogicVec: the first letter of the variable it writes
  const LetterTable* letters = nullptr;  // Logic, LogicVec
  uint32_t literals = 0;                 // Literal, Logic, LogicVec: how many
  uint8_t codes = 4;                     // Bit, Bits: how many of the four codes the bits may hold
  // LogicVec: the position whose letter is 0 when the next one's is 1, so
  // that eight elements of those two letters are read as one word; 0xFF
  // when the table has no such pair.
  uint8_t zero = 0xFF;
};

// Step is a leaf as the stream reads it: what a change needs of the leaf
// and no more, so that it lies in half a line. The build checks that every
// field fits.
struct Step {
  LeafOp op = LeafOp::Bits;
  uint8_t codes = 4;    // Bit, Bits
  uint8_t zero = 0xFF;  // LogicVec
  uint8_t wide = 1;     // Logic, Literal, LogicVec: bytes of a position, 1 or 4
  uint32_t var = 0;
  uint32_t offset = 0;
  uint32_t count = 0;  // Bits: bits; LogicVec: elements
  uint32_t at = 0;     // Bit, Bits, Logic, LogicVec: the first letter of the variable it writes
  uint32_t stride = 0;    // LogicVec
  uint32_t literals = 0;  // Literal, Logic, LogicVec
  // Logic, LogicVec: the letter table's place among the model's; Named,
  // Text: the leaf's, among the model's leaves.
  uint32_t aux = 0;
};
static_assert(sizeof(Step) == 32);

// How the changes of an object are checked.
enum class Check : uint8_t {
  None,    // no image fails
  Leaves,  // the leaves see every failure
  Whole,   // every image is decoded whole
};

// One item of an object's declarations, in the order declared.
struct Item {
  enum Kind : uint8_t { Open, Var, Close } kind;
  std::string name;  // Open, Var: sanitized
  ScopeKind scope = ScopeKind::Design;  // Open
  sig::Var var;  // Var
  Leaf leaf;     // Var
  int64_t index = 0;      // Var of the object's root: the one index of a one-element vector
  bool oneIndex = false;  // whether it has one
};

struct Pick {
  size_t object = 0;  // index in File::Objects
  std::vector<Item> items;
  std::string reason;  // not empty: left out, for this reason
  Check check = Check::None;
  bool verilog = false;
  uint32_t firstLeaf = 0, leaves = 0;
  int64_t need = 0;  // the image bytes it reads
};

using detail::Cell;

// realNews tells whether a real's bits now are news against those it had:
// every NaN is the same value to a viewer.
bool realNews(uint64_t now, uint64_t was) {
  return now != was && !(std::isnan(std::bit_cast<double>(now)) && std::isnan(std::bit_cast<double>(was)));
}

// quickKind tells whether step s alone sets the whole of variable cell c, of
// kind k, the way takeQuick assumes for its operation: one letter, a run of
// letters, or a number.
bool quickKind(const Step& s, const Cell& c, VarKind k) {
  const bool bits = k == VarKind::Bits || k == VarKind::Number;
  switch (s.op) {
    case LeafOp::Bit: return bits && c.len == 1 && s.at == 0;
    case LeafOp::Bits: return bits && c.len == s.count && s.at == 0;
    case LeafOp::Logic: return k == VarKind::Logic && c.len == 1 && s.at == 0;
    case LeafOp::LogicVec: return k == VarKind::Logic && c.len == s.count && s.at == 0;
    case LeafOp::Integer: return k == VarKind::Integer;
    case LeafOp::Real: return k == VarKind::Real;
    default: return false;
  }
}

// The letters of the four codes of a Verilog bit.
constexpr char kCodes[4] = {'0', '1', 'z', 'x'};
// Four bits of a run at a time: for A and B nibbles (B·16 + A), the four
// letters, most significant first.
constexpr auto kNibbles = [] {
  std::array<std::array<char, 4>, 256> t{};
  for (int b = 0; b < 16; ++b)
    for (int a = 0; a < 16; ++a)
      for (int i = 0; i < 4; ++i) t[b * 16 + a][3 - i] = kCodes[(b >> i & 1) << 1 | (a >> i & 1)];
  return t;
}();

// Eight bits at a time when none is z or x, as runs mostly are: for a byte
// of A words, its letters, most significant first.
constexpr auto kBytes = [] {
  std::array<std::array<char, 8>, 256> t{};
  for (int a = 0; a < 256; ++a)
    for (int i = 0; i < 8; ++i) t[a][7 - i] = (a >> i & 1) ? '1' : '0';
  return t;
}();

uint32_t word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// bitLetters writes the n bits of the run at words, most significant first.
// codesFit tells whether each of the n bits of the run at words holds one of
// the first codes of the four.
bool codesFit(const uint8_t* words, int64_t n, unsigned codes) {
  for (int64_t b = 0; b < n; b += 32) {
    const uint8_t* g = words + 8 * (b >> 5);
    const uint32_t mask = n - b >= 32 ? ~uint32_t{0} : (uint32_t{1} << (n - b)) - 1;
    const uint32_t a = word(g) & mask, c = word(g + 4) & mask;
    const uint32_t bad = codes == 0 ? mask : codes == 1 ? a | c : codes == 2 ? c : a & c;
    if (bad != 0) return false;
  }
  return true;
}

// simpleCodes is, for the element e of a run of nb bits, how many codes each
// bit may hold when one check of every bit decides it (4: any), or -1 when
// the run's failures need the whole decoding.
int simpleCodes(const Shape& sh, const ShapeNode& e, int64_t nb) {
  if (!e.risky) return 4;
  if (e.Op == ShapeOp::BitEnum && nb == 1) return static_cast<int>(e.Literals->Texts.size());
  if (e.Op == ShapeOp::BitArray && e.Stride == 1 && e.Count == nb && e.Elem != kNoNode &&
      sh.Node(e.Elem).Op == ShapeOp::BitEnum)
    return static_cast<int>(sh.Node(e.Elem).Literals->Texts.size());
  return -1;
}

void bitLetters(const uint8_t* words, int64_t n, char* out) {
  int64_t b = n - 1;  // the next bit to write
  // The bits above the last whole byte, one at a time.
  for (; b >= 0 && (b + 1) % 8 != 0; --b) {
    const uint8_t* g = words + 8 * (b >> 5);
    const unsigned j = static_cast<unsigned>(b & 31);
    *out++ = kCodes[(word(g + 4) >> j & 1) << 1 | (word(g) >> j & 1)];
  }
  for (; b >= 7; b -= 8) {
    const uint8_t* g = words + 8 * (b >> 5);
    const unsigned j = static_cast<unsigned>((b - 7) & 31);
    const unsigned a = word(g) >> j & 0xFF, c = word(g + 4) >> j & 0xFF;
    if (c == 0) {
      std::memcpy(out, kBytes[a].data(), 8);
    } else {
      std::memcpy(out, kNibbles[(c >> 4) << 4 | a >> 4].data(), 4);
      std::memcpy(out + 4, kNibbles[(c & 0xF) << 4 | (a & 0xF)].data(), 4);
    }
    out += 8;
  }
}

// The logic tables of one model, by type.
struct Tables {
  std::unordered_map<const Type*, std::unique_ptr<LetterTable>> letters;

  // logic is the letter table of a VHDL enumeration, or null when it is not
  // a logic enumeration.
  const LetterTable* logic(const Type& T) {
    auto it = letters.find(&T);
    if (it != letters.end()) return it->second.get();
    auto t = std::make_unique<LetterTable>();
    if (!LogicLetters(T.As<EnumType>().Literals, t.get())) t.reset();
    return letters.emplace(&T, std::move(t)).first->second.get();
  }
};

// elementName is base with one (i) per dimension for flat position p, the
// last dimension varying fastest.
std::string elementName(const std::string& base, std::span<const Range> dims, int64_t p) {
  std::vector<int64_t> idx(dims.size());
  for (size_t d = dims.size(); d-- > 0;) {
    const int64_t len = std::max<int64_t>(dims[d].Length(), 1);
    const int64_t k = p % len;
    p /= len;
    idx[d] = dims[d].Dir == kDirDownto ? int64_t{dims[d].Left} - k : int64_t{dims[d].Left} + k;
  }
  std::string out = base;
  for (int64_t i : idx) {
    out += '(';
    out += std::to_string(i);
    out += ')';
  }
  return out;
}

// Mapper turns the shape of one object into its items. An array adds its
// elements to the scope it is in, under their element names.
struct Mapper {
  const Shape& shape;
  uint32_t shapeIndex;
  Tables& tables;
  std::vector<Item>* items;
  // How many items the object may make: every leaf but an empty string
  // takes at least one byte of the image, so only a shape of elements
  // without bytes, which no real value has, comes near it.
  size_t maxItems;
  std::string reason;
  // Some part's failure is one the leaves cannot see.
  bool whole = false;

  static constexpr int kMaxDepth = 256;

  // room tells whether n more items fit.
  bool room(int64_t n) {
    if (n >= 0 && static_cast<uint64_t>(n) <= maxItems - std::min(maxItems, items->size())) return true;
    return fail("the value has more parts than bytes");
  }

  bool fail(std::string why) {
    reason = std::move(why);
    return false;
  }

  // typeName names the node's type in a reason: its name and its kind.
  static std::string typeName(const ShapeNode& n) {
    if (!n.Of) return "\"\"";
    return strconv::Quote(n.Of->Name) + " (" + String(n.Of->Kind) + ")";
  }

  void open(const std::string& nm, ScopeKind k) {
    Item it{Item::Open, nm, k, {}, {}};
    items->push_back(std::move(it));
  }
  void close() { items->push_back(Item{Item::Close, "", ScopeKind::Design, {}, {}}); }

  void var(std::string nm, VarKind kind, int64_t width, Leaf leaf, const Range* range = nullptr) {
    Item it{Item::Var, std::move(nm), ScopeKind::Design, {}, std::move(leaf)};
    it.var.Kind = kind;
    it.var.Width = width;
    if (range) {
      it.var.HasRange = true;
      it.var.Msb = range->Left;
      it.var.Lsb = range->Right;
      if (range->Left == range->Right && width == 1) {
        it.index = range->Left;
        it.oneIndex = true;
      }
    } else if ((kind == VarKind::Bits || kind == VarKind::Logic) && width > 1) {
      it.var.HasRange = true;
      it.var.Msb = width - 1;
      it.var.Lsb = 0;
    }
    it.leaf.shape = shapeIndex;
    items->push_back(std::move(it));
  }

  // verilog maps a byte node of a Verilog value lying at off.
  bool verilog(const ShapeNode& n, const std::string& nm, int64_t off, int depth) {
    if (depth > kMaxDepth) return fail("the value nests too deep");
    switch (n.Op) {
      case ShapeOp::Fail:
        return fail(n.Failure.message());
      case ShapeOp::Real: {
        Leaf l;
        l.op = LeafOp::Real;
        l.node = &n;
        l.offset = off;
        var(nm, VarKind::Real, 64, std::move(l));
        return true;
      }
      case ShapeOp::Slots: {
        if (n.Elem == kNoNode) return fail("array " + typeName(n) + " has no element type");
        const ShapeNode& e = shape.Node(n.Elem);
        if (!room(n.Count)) return false;
        if (n.Count > 0 && n.Stride == 0) whole = true;
        for (int64_t i = 0; i < n.Count; ++i) {
          if (!verilog(e, elementName(nm, n.Dims, i), off + (n.Count - 1 - i) * n.Stride, depth + 1)) return false;
        }
        return true;
      }
      case ShapeOp::Struct: {
        open(nm, ScopeKind::Struct);
        for (const ShapeMember& m : shape.Members(n)) {
          if (m.Node == kNoNode) return fail(n.Failure ? n.Failure.message() : "a field is never reached");
          if (m.Size == 0) whole = true;
          if (!verilog(shape.Node(m.Node), Sanitize(m.Name), off + m.Offset, depth + 1)) return false;
        }
        if (n.Failure) return fail(n.Failure.message());
        close();
        return true;
      }
      case ShapeOp::Bits:
        return packed(n, nm, off);
      default:
        return fail("type " + typeName(n) + " has no VCD form");
    }
  }

  // packed maps a run of Verilog bits: one leaf.
  bool packed(const ShapeNode& n, const std::string& nm, int64_t off) {
    const int64_t nb = n.Size;
    if (nb == 0) return fail("type " + typeName(n) + " has no bits");
    if (n.Elem == kNoNode) return fail("type " + typeName(n) + " has no VCD form");
    const ShapeNode& e = shape.Node(n.Elem);
    Leaf l;
    l.op = LeafOp::Bits;
    l.node = &n;
    l.offset = off;
    l.count = nb;
    if (e.risky) {
      const ShapeNode& base = e.Op == ShapeOp::BitNamed && e.Elem != kNoNode ? shape.Node(e.Elem) : e;
      const int codes = simpleCodes(shape, base, nb);
      if (codes < 0) whole = true;
      else l.codes = static_cast<uint8_t>(codes);
    }
    switch (e.Op) {
      case ShapeOp::Fail:
        return fail(e.Failure.message());
      case ShapeOp::BitHandle:
        return fail("type " + typeName(e) + " stores only a handle");
      case ShapeOp::BitNamed:
        l.op = LeafOp::Named;
        var(nm, VarKind::String, 1, std::move(l));
        return true;
      case ShapeOp::BitEnum:
        if (nb == 1) {
          l.op = LeafOp::Bit;
          var(nm, VarKind::Bits, 1, std::move(l));
          items->back().var.Scalar = true;
          return true;
        }
        break;
      case ShapeOp::BitArray:
        if (e.Number != ShapeNumber::None) {
          var(nm, VarKind::Number, nb, std::move(l));
          items->back().var.Signed = e.Number == ShapeNumber::Signed;
          return true;
        }
        if (e.Dims.size() == 1 && e.Count == nb) {
          var(nm, VarKind::Bits, nb, std::move(l), &e.Dims[0]);
          return true;
        }
        break;
      default:
        break;
    }
    var(nm, VarKind::Bits, nb, std::move(l));
    return true;
  }

  // vhdl maps a node of a VHDL value lying at off.
  bool vhdl(const ShapeNode& n, const std::string& nm, int64_t off, int depth) {
    if (depth > kMaxDepth) return fail("the value nests too deep");
    Leaf l;
    l.node = &n;
    l.offset = off;
    switch (n.Op) {
      case ShapeOp::Fail:
        return fail(n.Failure.message());
      case ShapeOp::Enum:
        if (const LetterTable* t = tables.logic(*n.Of)) {
          l.op = LeafOp::Logic;
          l.letters = t;
          l.literals = static_cast<uint32_t>(n.Literals->Texts.size());
          var(nm, VarKind::Logic, 1, std::move(l));
          items->back().var.Scalar = true;
        } else {
          l.op = LeafOp::Literal;
          l.literals = static_cast<uint32_t>(n.Literals->Texts.size());
          var(nm, VarKind::Enum, 1, std::move(l));
          items->back().var.Literals = n.Literals;
        }
        return true;
      case ShapeOp::Integer:
        l.op = LeafOp::Integer;
        var(nm, VarKind::Integer, 32, std::move(l));
        return true;
      case ShapeOp::Real:
        l.op = LeafOp::Real;
        var(nm, VarKind::Real, 64, std::move(l));
        return true;
      case ShapeOp::Physical:
        l.op = LeafOp::Text;
        var(nm, VarKind::String, 1, std::move(l));
        return true;
      case ShapeOp::Array: {
        const ShapeNode* e = n.Elem == kNoNode ? nullptr : &shape.Node(n.Elem);
        if (e && n.Dims.size() == 1 && e->Op == ShapeOp::Enum) {
          if (const LetterTable* t = tables.logic(*e->Of)) {
            if (n.Count == 0) return fail("array " + typeName(n) + " has no elements");
            l.op = LeafOp::LogicVec;
            l.letters = t;
            l.literals = static_cast<uint32_t>(e->Literals->Texts.size());
            for (uint32_t b = 0; b + 1 < l.literals && b + 1 < 0xFF; ++b) {
              if ((*t)[b] == '0' && (*t)[b + 1] == '1') {
                l.zero = static_cast<uint8_t>(b);
                break;
              }
            }
            if (n.Stride == 0) whole = true;
            l.count = n.Count;
            l.stride = n.Stride;
            l.node = e;
            var(nm, VarKind::Logic, n.Count, std::move(l), &n.Dims[0]);
            return true;
          }
          if (e->Of && e->Of->charEnum()) {
            if (n.Count > 0 && n.Stride == 0) whole = true;
            l.op = LeafOp::Text;
            var(nm, VarKind::String, 1, std::move(l));
            return true;
          }
        }
        if (n.Count == 0) return fail("array " + typeName(n) + " has no elements");
        if (!e) return fail("array " + typeName(n) + " has no element type");
        if (!room(n.Count)) return false;
        if (n.Stride == 0) whole = true;
        for (int64_t i = 0; i < n.Count; ++i)
          if (!vhdl(*e, elementName(nm, n.Dims, i), off + i * n.Stride, depth + 1)) return false;
        return true;
      }
      case ShapeOp::Record: {
        const std::span<const ShapeMember> ms = shape.Members(n);
        if (ms.empty() && !n.Failure) return fail("record " + typeName(n) + " has no fields");
        open(nm, ScopeKind::Record);
        for (const ShapeMember& m : ms) {
          if (m.Node == kNoNode) return fail(n.Failure ? n.Failure.message() : "a field is never reached");
          if (m.Size == 0) whole = true;
          if (!vhdl(shape.Node(m.Node), Sanitize(m.Name), off + m.Offset, depth + 1)) return false;
        }
        if (n.Failure) return fail(n.Failure.message());
        close();
        return true;
      }
      default:
        return fail("type " + typeName(n) + " has no VCD form");
    }
  }
};

// The scope tree of the chosen objects, by names.
struct ScopeTree {
  struct Level {
    std::string name;
    int64_t scope = -1;  // the first of the file's scopes placed here
    std::vector<uint32_t> children;  // in the order added
    std::vector<uint32_t> objects;   // indexes of chosen, in object order
  };
  std::vector<Level> levels{Level{}};
  std::unordered_map<std::string, uint32_t> childOf;  // the parent level's four bytes and a raw name → level

  uint32_t child(uint32_t parent, const std::string& raw, int64_t scope) {
    std::string key(reinterpret_cast<const char*>(&parent), sizeof parent);
    key += raw;
    auto [it, fresh] = childOf.try_emplace(std::move(key), 0);
    if (fresh) {
      it->second = static_cast<uint32_t>(levels.size());
      levels.push_back({Sanitize(raw), scope, {}, {}});
      levels[parent].children.push_back(it->second);
    }
    return it->second;
  }
};

// The largest image, and the most letters of one variable, the stream
// reads.
constexpr int64_t kMaxImage = int64_t{1} << 28;
constexpr int64_t kMaxLetters = int64_t{1} << 30;

// imageSize is how many bytes an image of the object's root must hold.
int64_t imageSize(const Shape& sh) {
  const ShapeNode& r = sh.Root();
  if (r.Op == ShapeOp::Bits) return (r.Size + 31) / 32 * 8;
  return r.Size;
}

bool letterKind(VarKind k) { return k == VarKind::Bits || k == VarKind::Number || k == VarKind::Logic; }

}  // namespace

std::string Sanitize(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < '!' || static_cast<unsigned char>(c) > '~') c = '_';
  return out;
}

bool LogicLetters(std::span<const std::string> literals, std::array<char, 256>* letters) {
  if (literals.empty() || literals.size() > letters->size()) return false;
  letters->fill(0);
  for (size_t i = 0; i < literals.size(); ++i) {
    std::string_view l = literals[i];
    if (l.size() == 3 && l[0] == '\'' && l[2] == '\'') l = l.substr(1, 1);
    if (l.size() != 1) return false;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(l[0])));
    if (std::string_view("uxz01wlh-").find(c) == std::string_view::npos) return false;
    (*letters)[i] = c;
  }
  return true;
}

// Heard lists the variables whose value is news at a time: each at most
// once, so room for all is made once and adding one is a store.
struct Heard {
  explicit Heard(size_t vars) : v(new uint32_t[std::max<size_t>(vars, 1)]) {}
  void add(uint32_t x) { v[n++] = x; }
  template <typename Fn>
  void drop(Fn fn) {
    n = static_cast<size_t>(std::remove_if(v.get(), v.get() + n, fn) - v.get());
  }
  std::span<uint32_t> view() { return {v.get(), n}; }
  std::unique_ptr<uint32_t[]> v;
  size_t n = 0;
};

struct Model::Impl {
  const File* f = nullptr;
  std::vector<Shape> shapes;
  std::vector<Pick> chosen;
  std::vector<int32_t> chosenOf;  // File object → index in chosen, or -1
  // What a change of each chosen object needs, apart from the picks so that
  // the walk reads a few bytes per change: 48 bytes.
  struct Reading {
    // The step of an object that has one, which most have: a change then
    // reads it with the rest, not from a list far away.
    Step lone;
    uint32_t need = 0;  // image bytes
    uint32_t firstStep = 0, steps = 0;
    Check check = Check::None;
    bool live = false;   // mapped
    bool exact = false;  // decoded only from an image of exactly need bytes
    // Its lone step sets the whole of a variable no other object sets, of
    // the kind the step's operation renders, and an image that fails fails
    // in that step: most objects, whose changes then take the short way of
    // takeQuick.
    bool quick = false;
  };
  static_assert(sizeof(Reading) == 48);
  std::vector<Reading> readings;  // by index in chosen
  std::vector<Leaf> leaves;       // by object, in object order
  std::vector<Step> steps;        // the leaves as the stream reads them
  std::vector<Cell> cells;        // by variable
  std::vector<char> letters;      // the two halves of letters of each letter variable
  std::vector<detail::Text> texts;  // of each String variable
  std::vector<VarKind> kinds;     // by variable
  bool ownObjects = true;         // no variable is set by two objects
  std::vector<const LetterTable*> letterTables;  // by Step::aux
  Tables tables;
  TextBuf scratch;

  void choose(const Options& opt);
  ScopeTree scopeTree() const;

  // now is where the letters of cell c at the current time lie.
  char* now(Cell& c) { return letters.data() + c.at + (c.flip ? c.len : 0); }
  const char* was(const Cell& c) const { return letters.data() + c.at + (c.flip ? 0 : c.len); }

  // render writes step s's part of image into its variable's value now.
  // It returns false when the part holds what no decoding accepts (a
  // literal past its table, a code its bits do not have), which only a
  // risky object's can.
  [[gnu::always_inline]] bool render(const Step& s, Cell& c, wdb::Bytes image) {
    const uint8_t* p = image.data() + s.offset;
    switch (s.op) {
      case LeafOp::Bit: {
        const unsigned code = BitPlace{p, 1, 0}.Code(0);
        now(c)[s.at] = kCodes[code];
        return code < s.codes;
      }
      case LeafOp::Bits:
        bitLetters(p, s.count, now(c) + s.at);
        return s.codes == 4 || codesFit(p, s.count, s.codes);
      case LeafOp::Named: {
        const Leaf& l = leaves[s.aux];
        const Shape& sh = shapes[l.shape];
        scratch.clear();
        const bool ok = !sh.Text(sh.Node(l.node->Elem), BitPlace{p, l.count, 0}, &scratch);
        texts[c.at].now.assign(scratch.view());
        return ok;
      }
      case LeafOp::Real:
        c.now = std::bit_cast<uint64_t>(Shape::RealAt(p));
        return true;
      case LeafOp::Logic: {
        const uint32_t pos = Shape::EnumPos(s.wide, p);
        const char ch = (*letterTables[s.aux])[pos & 0xFF];
        now(c)[s.at] = ch ? ch : 'x';
        return pos < s.literals;
      }
      case LeafOp::Literal: {
        const uint32_t pos = Shape::EnumPos(s.wide, p);
        c.now = std::min(pos, s.literals);
        return pos < s.literals;
      }
      case LeafOp::Integer:
        c.now = static_cast<uint64_t>(static_cast<int64_t>(Shape::IntegerAt(p)));
        return true;
      case LeafOp::Text: {
        const Leaf& l = leaves[s.aux];
        const Shape& sh = shapes[l.shape];
        scratch.clear();
        const bool ok = !sh.Text(*l.node, wdb::Bytes(p, image.size() - s.offset), &scratch);
        texts[c.at].now.assign(scratch.view());
        return ok;
      }
      case LeafOp::LogicVec: {
        char* out = now(c) + s.at;
        const char* table = letterTables[s.aux]->data();
        const int64_t n = s.count;
        if (s.wide == 1 && s.stride == 1) {
          // Positions of one byte side by side: a position past the
          // literals is the one whose letter is 0.
          int64_t i = 0;
          if (s.zero != 0xFF) {
            // Values are mostly 0s and 1s: eight positions that are all
            // zero or zero + 1 take their letters by one subtraction. A
            // position outside the two leaves a byte above 1 (the lowest
            // such cannot have borrowed), and the table reads from there.
            constexpr uint64_t kOnes = 0x0101010101010101;
            const uint64_t base = kOnes * s.zero;
            for (; i + 8 <= n; i += 8) {
              uint64_t x;
              std::memcpy(&x, p + i, 8);
              const uint64_t d = x - base;
              if ((d & ~kOnes) != 0) break;
              const uint64_t w = d + kOnes * '0';
              std::memcpy(out + i, &w, 8);
            }
          }
          bool past = false;
          for (; i < n; ++i) {
            const char ch = table[p[i]];
            out[i] = ch;
            past |= ch == 0;
          }
          if (past)
            for (int64_t k = 0; k < n; ++k) out[k] = out[k] ? out[k] : 'x';
          return !past;
        }
        uint32_t most = 0;
        for (int64_t i = 0; i < n; ++i) {
          const uint32_t pos = Shape::EnumPos(s.wide, p + i * s.stride);
          most = std::max(most, pos);
          const char ch = table[pos & 0xFF];
          out[i] = ch ? ch : 'x';
        }
        return most < s.literals;
      }
    }
    return true;
  }

  // take renders step s of a change at the time of epoch into its
  // variable; changed hears the variable when its value is news, again
  // when that is for the end of the time to judge.
  [[gnu::always_inline]] bool take(const Step& s, wdb::Bytes image, uint32_t epoch, Heard& changed,
                                   std::vector<uint32_t>& again) {
    Cell& cell = cells[s.var];
    if (cell.epoch == epoch) {
      again.push_back(s.var);
      return render(s, cell, image);
    }
    cell.epoch = epoch;
    cell.fresh = !cell.heard;
    cell.heard = true;
    save(s.var, cell);
    const bool ok = render(s, cell, image);
    if (!cell.alone)
      again.push_back(s.var);
    else if (news(s.var, cell))
      changed.add(s.var);
    return ok;
  }

  // takeQuick is take for a reading that is quick: one switch on the
  // step's operation keeps the old value, renders the new one and tells
  // whether it is news, where take asks the variable's kind twice and the
  // operation once. A variable changed again at the same time goes the
  // long way, to be judged when the time ends. It returns what render
  // does.
  [[gnu::always_inline]] bool takeQuick(const Step& s, wdb::Bytes image, uint32_t epoch, Heard& changed,
                                        std::vector<uint32_t>& again) {
    Cell& cell = cells[s.var];
    if (cell.epoch == epoch) [[unlikely]] {
      again.push_back(s.var);
      return render(s, cell, image);
    }
    cell.epoch = epoch;
    const bool fresh = !cell.heard;
    cell.fresh = fresh;
    cell.heard = true;
    const uint8_t* p = image.data() + s.offset;
    bool news, ok = true;
    switch (s.op) {
      case LeafOp::Bit: {
        // A lone letter's two halves lie side by side, now at flip.
        char* a = letters.data() + cell.at;
        cell.flip = !cell.flip;
        const unsigned code = BitPlace{p, 1, 0}.Code(0);
        a[cell.flip] = kCodes[code];
        news = a[cell.flip] != a[!cell.flip];
        ok = code < s.codes;
        break;
      }
      case LeafOp::Logic: {
        char* a = letters.data() + cell.at;
        cell.flip = !cell.flip;
        const uint32_t pos = Shape::EnumPos(s.wide, p);
        const char ch = (*letterTables[s.aux])[pos & 0xFF];
        a[cell.flip] = ch ? ch : 'x';
        news = a[cell.flip] != a[!cell.flip];
        ok = pos < s.literals;
        break;
      }
      case LeafOp::Integer:
        cell.was = cell.now;
        cell.now = static_cast<uint64_t>(static_cast<int64_t>(Shape::IntegerAt(p)));
        news = cell.now != cell.was;
        break;
      case LeafOp::Real:
        cell.was = cell.now;
        cell.now = std::bit_cast<uint64_t>(Shape::RealAt(p));
        news = realNews(cell.now, cell.was);
        break;
      default:
        // Bits and LogicVec: a run of letters.
        cell.flip = !cell.flip;
        ok = render(s, cell, image);
        news = !sameBytes(letters.data() + cell.at, letters.data() + cell.at + cell.len, cell.len);
        break;
    }
    if (fresh || news) changed.add(s.var);
    return ok;
  }

  // failure is the message that ends a stream at an image of object ci that
  // the reader cannot decode, or none when it can after all.
  Error failure(const Pick& c, uint64_t time, wdb::Bytes image) {
    const DeclId d = f->Objects()[c.object].Decl;
    scratch.clear();
    Error de = f->Text(d, image, &scratch);
    if (!de) return Error();
    // The reader names the declaration first; the path names the object.
    std::string why = de.message();
    const std::string& name = f->At(d).Name;
    if (why.size() > name.size() + 1 && why.compare(0, name.size(), name) == 0 && why[name.size()] == ':' &&
        why[name.size() + 1] == ' ')
      why.erase(0, name.size() + 2);
    std::string path = f->ObjectPath(ObjectId(c.object));
    if (!path.empty() && path[0] == '.') path.erase(0, 1);
    return Errorf("{}: {} at {} {}", path, why, time, f->TimeUnit());
  }

  // save makes the value of var v before the time at hand the one it had
  // when the time began: its first change at a time calls it, before
  // rendering, while the cell is at hand. Letters change halves, and the
  // letters now are copied over only when other leaves than the one about
  // to render set them.
  [[gnu::always_inline]] void save(uint32_t v, Cell& c) {
    switch (kinds[v]) {
      case VarKind::Integer:
      case VarKind::Enum:
      case VarKind::Real:
        c.was = c.now;
        break;
      case VarKind::String:
        std::swap(texts[c.at].now, texts[c.at].was);
        break;
      default:
        c.flip = !c.flip;
        if (!c.alone) copyBytes(now(c), was(c), c.len);
        break;
    }
  }

  // news tells whether var v's value now is news: heard for the first time
  // at the time at hand, or other than when the time began.
  [[gnu::always_inline]] bool news(uint32_t v, const Cell& c) {
    if (c.fresh) return true;
    switch (kinds[v]) {
      case VarKind::Integer:
      case VarKind::Enum:
        return c.now != c.was;
      case VarKind::Real:
        return realNews(c.now, c.was);
      case VarKind::String:
        return texts[c.at].now != texts[c.at].was;
      default: {
        const char* a = letters.data() + c.at;
        if (c.len == 1) return a[0] != a[1];
        return !sameBytes(a, a + c.len, c.len);
      }
    }
  }

  // copyBytes copies n bytes eight at a time: values of letters are mostly
  // short, where a call to memcpy costs more than the copy.
  static void copyBytes(char* to, const char* from, size_t n) {
    if (n > 64) {
      std::memcpy(to, from, n);
      return;
    }
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t x;
      std::memcpy(&x, from + i, 8);
      std::memcpy(to + i, &x, 8);
    }
    for (; i < n; ++i) to[i] = from[i];
  }

  // sameBytes compares n bytes eight at a time, for the same reason.
  static bool sameBytes(const char* a, const char* b, size_t n) {
    if (n > 64) return std::memcmp(a, b, n) == 0;
    uint64_t diff = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      diff |= x ^ y;
    }
    for (; i < n; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
  }
};

Model::Model() : impl_(std::make_unique<Impl>()) {}
Model::~Model() = default;
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;

// choose takes the objects chosen: logged, and at or below one of the
// scopes asked for, each mapped to its items or given the reason it is left
// out.
void Model::Impl::choose(const Options& opt) {
  std::vector<int8_t> inScope(f->Scopes().size(), -1);
  auto chosenScope = [&](int64_t s) {
    if (opt.Scopes.empty()) return true;
    const bool valid = s >= 0 && s < static_cast<int64_t>(f->Scopes().size());
    if (valid && inScope[s] >= 0) return inScope[s] == 1;
    const std::string p = f->Path(ScopeId(static_cast<size_t>(s)));
    bool in = false;
    for (const std::string& want : opt.Scopes) {
      in = in || want.empty() || p == want ||
           (p.size() > want.size() && p.compare(0, want.size(), want) == 0 && p[want.size()] == '.');
    }
    if (valid) inScope[s] = in ? 1 : 0;
    return in;
  };

  const uint64_t space = f->Raw().Header.HandleSpace;
  for (size_t i = 0; i < f->Objects().size(); ++i) {
    const Object& ob = f->Objects()[i];
    if (!ob.Logged || !chosenScope(ob.Scope.Index)) continue;
    chosenOf[i] = static_cast<int32_t>(chosen.size());
    Pick& c = chosen.emplace_back();
    c.object = i;
    if (!f->Has(ob.Decl)) {
      c.reason = "no declaration";
      continue;
    }
    const Decl& dc = f->At(ob.Decl);
    const uint32_t si = static_cast<uint32_t>(shapes.size());
    shapes.push_back(f->ShapeOf(ob.Decl));
    const Shape& sh = shapes.back();
    // The arenas cover the handle space the header gives, and no further:
    // an object that reaches past it has no record of its end, and no
    // change of it is ever whole. Its declaration alone, which a damaged
    // table can make any size, would otherwise size its letters.
    if (const int64_t need = imageSize(sh);
        need > 0 && (ob.Handle > space || static_cast<uint64_t>(need) > space - ob.Handle)) {
      c.reason = fmt::format("it reaches past the handle space (handle {:#x}, {} bytes, handle space {:#x})",
                             ob.Handle, need, space);
      continue;
    }
    Mapper m{sh, si, tables, &c.items, 2 * static_cast<size_t>(std::max<int64_t>(imageSize(sh), 0)) + 16, {}};
    const std::string nm = Sanitize(dc.Name);
    const bool ok = sh.Verilog() ? m.verilog(sh.Root(), nm, 0, 0) : m.vhdl(sh.Root(), nm, 0, 0);
    if (!ok) {
      c.reason = m.reason.empty() ? "it cannot be mapped" : m.reason;
      c.items.clear();
      continue;
    }
    if (sh.Root().risky) c.check = m.whole ? Check::Whole : Check::Leaves;
    c.verilog = sh.Verilog();
    c.need = imageSize(sh);
    // The stream addresses an image, and the letters of a variable, in 32
    // bits; no real value comes near the bounds, and a damaged declaration
    // that claims more is left out rather than read.
    int64_t widest = 0;
    for (const Item& it : c.items)
      if (it.kind == Item::Var) widest = std::max(widest, it.var.Width);
    if (c.need > kMaxImage || widest > kMaxLetters) {
      c.reason = fmt::format("its value is too large ({} bytes, {} letters)", c.need, widest);
      c.items.clear();
      continue;
    }
  }
}

// scopeTree places each chosen object under the scopes of its path.
ScopeTree Model::Impl::scopeTree() const {
  ScopeTree tree;
  std::vector<int64_t> levelOf(f->Scopes().size(), -1);
  std::vector<int64_t> chain;
  for (size_t ci = 0; ci < chosen.size(); ++ci) {
    const Object& ob = f->Objects()[chosen[ci].object];
    // The chain from the object's scope up to the root, or to a scope
    // already placed.
    chain.clear();
    int64_t s = ob.Scope.Index;
    const int64_t n = static_cast<int64_t>(f->Scopes().size());
    uint32_t lv = 0;
    for (int64_t steps = 0; s > 0 && s < n && steps < n; ++steps) {
      if (levelOf[s] >= 0) {
        lv = static_cast<uint32_t>(levelOf[s]);
        break;
      }
      chain.push_back(s);
      s = f->Scopes()[s].Parent;
    }
    for (size_t k = chain.size(); k-- > 0;) {
      lv = tree.child(lv, f->Scopes()[chain[k]].Name, chain[k]);
      levelOf[chain[k]] = lv;
    }
    tree.levels[lv].objects.push_back(static_cast<uint32_t>(ci));
  }
  return tree;
}

namespace {

// A variable of one object's root, the only item of its object: the ones
// whose names may repeat within a scope.
Item* rootVar(Pick& c) {
  if (!c.reason.empty() || c.items.size() != 1 || c.items[0].kind != Item::Var) return nullptr;
  return &c.items[0];
}

// settleNames makes the names of the objects of one scope unique. A group
// of one-letter vectors of one type with distinct contiguous indices
// becomes one vector, the first member carrying it and the others writing
// into it (into[k] the member whose variable member k writes, -1 for its
// own); another repeat is told apart by index or by suffix.
void settleNames(std::vector<Pick>& chosen, std::span<const uint32_t> objects, std::vector<int32_t>* into) {
  std::map<std::string, std::vector<uint32_t>> byName;
  std::set<std::string> taken;
  for (uint32_t ci : objects) {
    Pick& c = chosen[ci];
    if (!c.reason.empty()) continue;
    for (const Item& it : c.items) {
      if (it.kind != Item::Close) taken.insert(it.name);
    }
    if (Item* v = rootVar(c)) byName[v->name].push_back(ci);
  }
  for (auto& [nm, members] : byName) {
    if (members.size() < 2) continue;
    const Item& first = *rootVar(chosen[members[0]]);
    bool oneType = true, indexed = true;
    std::set<int64_t> indices;
    for (uint32_t ci : members) {
      const Item& it = *rootVar(chosen[ci]);
      oneType = oneType && letterKind(it.var.Kind) && it.var.Kind == first.var.Kind && it.leaf.node &&
                first.leaf.node && it.leaf.node->Of == first.leaf.node->Of && it.leaf.op == first.leaf.op;
      indexed = indexed && it.oneIndex;
      if (it.oneIndex) indices.insert(it.index);
    }
    indexed = indexed && indices.size() == members.size();
    if (oneType && indexed && *indices.rbegin() - *indices.begin() + 1 == static_cast<int64_t>(members.size())) {
      const int64_t hi = *indices.rbegin(), lo = *indices.begin();
      Item& carrier = *rootVar(chosen[members[0]]);
      carrier.var.Width = hi - lo + 1;
      carrier.var.HasRange = true;
      carrier.var.Msb = hi;
      carrier.var.Lsb = lo;
      carrier.var.Scalar = false;
      for (uint32_t ci : members) {
        Item& it = *rootVar(chosen[ci]);
        it.leaf.at = hi - it.index;
        if (ci != members[0]) (*into)[ci] = static_cast<int32_t>(members[0]);
      }
      continue;
    }
    if (indexed) {
      for (uint32_t ci : members) {
        Item& it = *rootVar(chosen[ci]);
        it.name += "(" + std::to_string(it.index) + ")";
      }
      continue;
    }
    int n = 0;
    for (size_t k = 1; k < members.size(); ++k) {
      std::string s;
      do s = nm + "_" + std::to_string(++n);
      while (taken.count(s));
      taken.insert(s);
      rootVar(chosen[members[k]])->name = std::move(s);
    }
  }
}

}  // namespace

Error Model::Build(const File& f, const Options& opt) {
  impl_ = std::make_unique<Impl>();
  cells_ = nullptr;
  letters_ = nullptr;
  texts_ = nullptr;
  kinds_ = nullptr;
  scopes_.clear();
  vars_.clear();
  omitted_.clear();
  Impl& m = *impl_;
  m.f = &f;
  m.chosenOf.assign(f.Objects().size(), -1);
  m.choose(opt);
  chosen_ = m.chosen.size();
  ScopeTree tree = m.scopeTree();

  std::vector<int32_t> into(m.chosen.size(), -1);
  for (const ScopeTree::Level& lv : tree.levels) settleNames(m.chosen, lv.objects, &into);

  // The tree laid out depth first: a scope's objects, then its children.
  scopes_.push_back(Scope{"", ScopeKind::Design, false, {}, 0, {}});
  std::vector<uint32_t> varOf(m.chosen.size(), UINT32_MAX);  // a root variable's index
  auto place = [&](uint32_t scope, const ScopeTree::Level& lv) {
    for (uint32_t ci : lv.objects) {
      Pick& c = m.chosen[ci];
      if (!c.reason.empty()) {
        std::string path = f.ObjectPath(ObjectId(c.object));
        if (!path.empty() && path[0] == '.') path.erase(0, 1);
        scopes_[scope].Entries.push_back({Entry::Omitted, static_cast<uint32_t>(omitted_.size())});
        omitted_.push_back({ObjectId(c.object), std::move(path), c.reason});
        continue;
      }
      c.firstLeaf = static_cast<uint32_t>(m.leaves.size());
      uint32_t at = scope;
      for (Item& it : c.items) {
        switch (it.kind) {
          case Item::Open: {
            const uint32_t s = static_cast<uint32_t>(scopes_.size());
            scopes_[at].Entries.push_back({Entry::Scope, s});
            scopes_.push_back(Scope{it.name, it.scope, false, {}, at, {}});
            at = s;
            break;
          }
          case Item::Close:
            at = scopes_[at].Parent;
            break;
          case Item::Var: {
            uint32_t v;
            if (into[ci] >= 0) {
              v = varOf[static_cast<size_t>(into[ci])];
            } else {
              v = static_cast<uint32_t>(vars_.size());
              scopes_[at].Entries.push_back({Entry::Var, v});
              Var& nv = vars_.emplace_back(std::move(it.var));
              nv.Name = std::move(it.name);
              nv.Scope = at;
              nv.Object = ObjectId(c.object);
              varOf[ci] = v;
            }
            it.leaf.var = v;
            m.leaves.push_back(it.leaf);
            break;
          }
        }
      }
      c.leaves = static_cast<uint32_t>(m.leaves.size()) - c.firstLeaf;
      c.items = {};
    }
  };
  struct Frame {
    uint32_t level, scope;
    size_t next;  // next child to visit
  };
  std::vector<Frame> stack{{0, 0, 0}};
  place(0, tree.levels[0]);
  while (!stack.empty()) {
    Frame& fr = stack.back();
    const ScopeTree::Level& lv = tree.levels[fr.level];
    if (fr.next == lv.children.size()) {
      stack.pop_back();
      continue;
    }
    const uint32_t c = lv.children[fr.next++];
    const uint32_t s = static_cast<uint32_t>(scopes_.size());
    scopes_[fr.scope].Entries.push_back({Entry::Scope, s});
    Scope& sc = scopes_.emplace_back(Scope{tree.levels[c].name, ScopeKind::Design, false, {}, fr.scope, {}});
    const int64_t fs = tree.levels[c].scope;
    if (fs >= 0 && fs < static_cast<int64_t>(f.Scopes().size())) {
      const int64_t u = f.Scopes()[fs].Unit;
      if (u >= 0 && u < static_cast<int64_t>(f.Units().size())) {
        sc.HasUnit = true;
        sc.Unit = f.Units()[u].Kind;
      }
    }
    place(s, tree.levels[c]);
    stack.push_back({c, s, 0});
  }

  m.cells.resize(vars_.size());
  m.kinds.resize(vars_.size());
  size_t letters = 0;
  for (size_t v = 0; v < vars_.size(); ++v) {
    Cell& c = m.cells[v];
    m.kinds[v] = vars_[v].Kind;
    if (letterKind(vars_[v].Kind)) {
      c.at = static_cast<uint32_t>(letters);
      c.len = static_cast<uint32_t>(vars_[v].Width);
      letters += 2 * c.len;
    } else if (vars_[v].Kind == VarKind::String) {
      c.at = static_cast<uint32_t>(m.texts.size());
      m.texts.emplace_back();
    }
  }
  if (letters > UINT32_MAX) return Errorf("the variables take {} letters, more than {}", letters, UINT32_MAX);
  m.letters.assign(letters, 'x');
  std::vector<uint8_t> sources(vars_.size(), 0);
  for (const Leaf& l : m.leaves) sources[l.var] = static_cast<uint8_t>(std::min(sources[l.var] + 1, 2));
  for (size_t v = 0; v < vars_.size(); ++v) m.cells[v].alone = sources[v] == 1;
  // A stream in variable order is one in object order, when no two
  // objects set one variable.
  std::vector<uint32_t> owner(vars_.size(), UINT32_MAX);
  m.ownObjects = true;
  for (size_t ci = 0; ci < m.chosen.size(); ++ci) {
    const Pick& c = m.chosen[ci];
    for (size_t i = c.firstLeaf; i < size_t{c.firstLeaf} + c.leaves; ++i) {
      uint32_t& o = owner[m.leaves[i].var];
      if (o != UINT32_MAX && o != ci) m.ownObjects = false;
      o = static_cast<uint32_t>(ci);
    }
  }

  std::unordered_map<const LetterTable*, uint32_t> tableAt;
  m.steps.resize(m.leaves.size());
  for (size_t i = 0; i < m.leaves.size(); ++i) {
    const Leaf& l = m.leaves[i];
    Step& st = m.steps[i];
    st.op = l.op;
    st.codes = l.codes;
    st.zero = l.zero;
    st.wide = l.node ? l.node->Width : 1;
    st.var = l.var;
    // Choose has kept every image under kMaxImage bytes, and so every
    // offset, count and stride within it.
    st.offset = static_cast<uint32_t>(l.offset);
    st.count = static_cast<uint32_t>(l.count);
    st.at = static_cast<uint32_t>(l.at);
    st.stride = static_cast<uint32_t>(l.stride);
    st.literals = l.literals;
    st.aux = static_cast<uint32_t>(i);
    if (l.letters) {
      auto [it, added] = tableAt.try_emplace(l.letters, static_cast<uint32_t>(m.letterTables.size()));
      if (added) m.letterTables.push_back(l.letters);
      st.aux = it->second;
    }
  }
  m.readings.resize(m.chosen.size());
  for (size_t ci = 0; ci < m.chosen.size(); ++ci) {
    const Pick& c = m.chosen[ci];
    if (!c.reason.empty()) continue;
    Impl::Reading& r = m.readings[ci];
    r.need = static_cast<uint32_t>(c.need);
    r.firstStep = c.firstLeaf;
    r.steps = c.leaves;
    r.check = c.check;
    r.live = true;
    r.exact = c.check != Check::None && !c.verilog;
    if (c.leaves == 1) {
      r.lone = m.steps[c.firstLeaf];
      r.quick = r.check != Check::Whole && m.cells[r.lone.var].alone &&
                quickKind(r.lone, m.cells[r.lone.var], m.kinds[r.lone.var]);
    }
  }
  cells_ = m.cells.data();
  letters_ = m.letters.data();
  texts_ = m.texts.data();
  kinds_ = m.kinds.data();
  return Error();
}

bool Model::CanTurn() const { return impl_->ownObjects; }

Error Model::Stream(Window w, Sink& sink, const PagesFn* progress, Order order) {
  Impl& m = *impl_;
  const bool turns = order == Order::Turns && m.ownObjects;
  const bool byObject = (order == Order::Variable || turns) && m.ownObjects;
  // In time order a sink that asked for turns hears each time settled as
  // soon as the next begins.
  const bool settleEach = order == Order::Turns && !turns;
  std::vector<ObjectId> objects;
  for (const Pick& c : m.chosen)
    if (c.reason.empty() && c.leaves != 0) objects.push_back(ObjectId(c.object));
  if (objects.empty()) return Error();

  // Each stream hears every variable afresh.
  for (Cell& c : m.cells) {
    c.heard = c.fresh = c.flip = false;
    c.epoch = 0;
  }
  std::fill(m.letters.begin(), m.letters.end(), 'x');
  // A variable's first change at a time keeps the value it had, renders
  // the new one and tells at once whether it is news, while the cell is
  // at hand: a second look at every cell when the time ends would miss
  // the cache again for each. A variable that changes again at that time,
  // or is set by several objects, is judged again when the time ends.
  uint32_t epoch = 1;
  Heard changed(m.cells.size());
  std::vector<uint32_t> again;
  uint64_t now = 0;
  auto flush = [&] {
    if (!again.empty()) {
      std::sort(again.begin(), again.end());
      again.erase(std::unique(again.begin(), again.end()), again.end());
      changed.drop([&](uint32_t v) { return std::binary_search(again.begin(), again.end(), v); });
      for (uint32_t v : again)
        if (m.news(v, m.cells[v])) changed.add(v);
      again.clear();
    }
    if (++epoch == 0) {
      // After four billion times the count starts over: no cell may keep
      // a count that the next times reach again.
      for (Cell& c : m.cells) c.epoch = 0;
      epoch = 1;
    }
    if (changed.n == 0) return;
    // The changes of one time often come in variable order already.
    const std::span<uint32_t> vs = changed.view();
    if (!std::is_sorted(vs.begin(), vs.end())) std::sort(vs.begin(), vs.end());
    sink.At(now, vs);
    changed.n = 0;
    if (settleEach) sink.Settled(now);
  };
  // A value that cannot be decoded ends the stream before its time is
  // heard: what was heard stays, nothing after it is.
  Error bad;
  bool stop = false;
  // In object order a failure cannot end the walk, as a later group may
  // fail at an earlier time: the failure of the least time is kept, of
  // one time the first, and the object that failed is read no further.
  uint64_t badTime = 0;
  // In turns the groups interleave: of one time the failure of the first
  // group is kept, as time order hands on the groups' changes in their
  // order.
  uint32_t group = 0, badGroup = 0;
  std::vector<std::pair<size_t, Impl::Reading>> dead;
  // fail ends the stream at an image of object id that the reader cannot
  // decode, unless it can after all; false when it ends it.
  auto fail = [&](uint64_t time, ObjectId id, wdb::Bytes image) {
    const auto ci = static_cast<size_t>(m.chosenOf[id.Index]);
    Error e = m.failure(m.chosen[ci], time, image);
    if (!e) return true;
    if (!byObject) {
      bad = std::move(e);
      stop = true;
      return false;
    }
    if (!bad || time < badTime || (turns && time == badTime && group < badGroup)) {
      bad = std::move(e);
      badTime = time;
      badGroup = group;
    }
    dead.push_back({ci, m.readings[ci]});
    m.readings[ci].live = m.readings[ci].quick = false;
    return true;
  };
  // onChange takes one change; false when it ends the stream.
  auto onChange = [&](uint64_t time, ObjectId id, wdb::Bytes image, const Impl::Reading& c) {
    const size_t size = image.size();
    // Every object must hold its whole value in each image; the open has
    // made them so, and a short one is refused here rather than read.
    const bool fits = size >= c.need;
    if (!fits && c.check == Check::None) return true;
    // A VHDL image holds exactly its value; one of another size is the
    // reader's to judge.
    bool ok = fits && (!c.exact || size == c.need);
    if (fits) {
      if (c.steps == 1) {
        ok &= m.take(c.lone, image, epoch, changed, again);
      } else {
        for (const Step& s : std::span<const Step>(m.steps.data() + c.firstStep, c.steps)) ok &= m.take(s, image, epoch, changed, again);
      }
    }
    if ((!ok && c.check != Check::None) || c.check == Check::Whole) return fail(time, id, image);
    return true;
  };
  // quick is onChange for a reading that is quick: the same rules, asked
  // in the order that most changes answer at once.
  auto quick = [&](uint64_t time, const wdb::Changed& ch, const Impl::Reading& c) {
    const size_t size = ch.Image.size();
    if (size >= c.need && m.takeQuick(c.lone, ch.Image, epoch, changed, again) && (!c.exact || size == c.need))
      return true;
    return c.check == Check::None || fail(time, ch.Object, ch.Image);
  };
  // The changes of a time lie far apart in the tables: what the next ones
  // need is fetched while one is rendered.
  auto onTime = [&](uint64_t time, std::span<const wdb::Changed> cs) {
    if (stop) return;
    if (time != now) {
      flush();
      now = time;
    }
    const size_t n = cs.size();
    // The reading of change j waits at ring[j % kAhead] from kAhead changes
    // before its turn, when it is looked up and fetched.
    constexpr size_t kAhead = 8;
    // An object the model does not read has a reading that is neither
    // quick nor live, so that the common change asks one question.
    static const Impl::Reading kUnread;
    const Impl::Reading* ring[kAhead];
    auto look = [&](size_t j) {
      const int32_t ci = m.chosenOf[cs[j].Object.Index];
      const Impl::Reading* r = ci < 0 ? &kUnread : &m.readings[static_cast<size_t>(ci)];
      __builtin_prefetch(cs[j].Image.data());
      __builtin_prefetch(r);
      __builtin_prefetch(reinterpret_cast<const char*>(r) + sizeof *r - 1);
      ring[j % kAhead] = r;
    };
    for (size_t j = 0; j < n && j < kAhead; ++j) look(j);
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead / 2 < n) {
        if (const Impl::Reading* r = ring[(i + kAhead / 2) % kAhead]; r->steps == 1) {
          const Cell& c = m.cells[r->lone.var];
          __builtin_prefetch(&c);
          // Only a letter variable has letters; a model may have none.
          if (c.len != 0) __builtin_prefetch(m.letters.data() + c.at);
        }
      }
      const Impl::Reading* c = ring[i % kAhead];
      if (i + kAhead < n) look(i + kAhead);
      // A quick reading is live. Only an image that fails ends the stream.
      if (!(c->quick ? quick(time, cs[i], *c) : !c->live || onChange(time, cs[i].Object, cs[i].Image, *c))) break;
    }
  };
  // A turn begins when the last has handed on all its times: the last of
  // them is heard, and what is settled is told, up to the first failure.
  // Once the failure's time is settled the rest is of no use.
  auto onTurn = [&](uint32_t g, uint64_t settled) {
    flush();
    group = g;
    if (bad && settled > badTime) {
      settled = badTime;
      stop = true;
    }
    if (settled > 0) sink.Settled(settled - 1);
    sink.Turn(g);
  };
  const wdb::TurnFn turn(onTurn);
  const wdb::Order walk = turns ? wdb::Order::Turns : byObject ? wdb::Order::Object : wdb::Order::Time;
  Error err = m.f->EachTimeMerged(objects, w, onTime, progress, &stop, walk, turns ? &turn : nullptr);
  for (auto& [ci, r] : dead) m.readings[ci] = r;
  if (bad) {
    // Every group has come past the failure, unless the walk failed.
    if (turns && !err) {
      flush();
      if (badTime > 0) sink.Settled(badTime - 1);
    }
    return bad;
  }
  flush();
  if (order == Order::Turns && !err) sink.Settled(UINT64_MAX);
  return err;
}

}  // namespace sig
