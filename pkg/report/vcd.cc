// The VCD export: every logged object as $var lines under $scope lines of
// its hierarchy, then its changes merged in time order.
//
// The work is split so that each change costs only the texts of its leaves.
// Before anything is written, each chosen object's compiled shape is turned
// once into its leaves: a leaf is one $var, and knows where its bits or bytes
// lie in the object's image and how they read. Objects whose shape can fail
// for some image have their changes read once beforehand, so that an object
// that would fail halfway through the values is left out of the header
// instead. The values pass then keeps, per leaf, the text it holds at the
// current time and the text last written; at each new time the leaves that
// changed are written in identifier order when their text differs.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "report/report.h"
#include "strconv/strconv.h"

namespace report {

using namespace wdb;

namespace {

// How a leaf's value reads and is written.
enum class LeafOp : uint8_t {
  Bits,      // Verilog packed run: letters 0 1 z x, most significant first
  Named,     // Verilog enumeration with named values: the value's text, a string
  Real,      // binary64 at a byte offset
  Logic,     // VHDL logic enumeration: one lower-case letter
  Literal,   // VHDL other enumeration: the literal's text, a string
  Integer,   // VHDL integer: 32 bits, two's complement
  Text,      // VHDL physical, string of characters: the shape's text, a string
  LogicVec,  // VHDL one-dimensional array of a logic enumeration
};

// The letter of each position of a VHDL logic enumeration (0 past them).
using LetterTable = std::array<char, 256>;

struct Leaf {
  LeafOp op = LeafOp::Bits;
  bool scalar = false;  // one letter, no blank before the identifier
  uint32_t shape = 0;   // index of the object's shape
  const ShapeNode* node = nullptr;
  int64_t offset = 0;  // bytes from the image's first byte
  int64_t count = 0;   // Bits: bits; LogicVec: elements
  int64_t stride = 0;  // LogicVec: bytes per element
  const LetterTable* letters = nullptr;            // Logic, LogicVec
  const std::vector<std::string>* texts = nullptr;  // Literal: "s" and the escaped literal, by position
  std::array<char, 8> id{};
  uint8_t idLen = 0;
  bool dirty = false;
  bool written = false;
  std::string pending;  // the text at the current time, without the identifier
  std::string last;     // the text last written
};

// One line of an object's declarations, in the order written.
struct Item {
  enum Kind : uint8_t { Open, Var, Close } kind;
  std::string name;   // Open, Var: sanitized
  std::string range;  // Var: "[7:0]" or empty
  VcdVar::Kind type = VcdVar::Kind::Wire;
  int64_t bits = 1;
  Leaf leaf;  // Var
};

struct Chosen {
  size_t object = 0;  // index in File::Objects
  std::vector<Item> items;
  std::string reason;  // not empty: left out, for this reason
  bool risky = false;
  uint32_t firstLeaf = 0, leaves = 0;
};

// sanitize replaces every byte outside lo..hi by '_'.
std::string sanitize(std::string_view s, char lo, char hi) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < static_cast<unsigned char>(lo) ||
        static_cast<unsigned char>(c) > static_cast<unsigned char>(hi))
      c = '_';
  return out;
}

std::string name(std::string_view s) { return sanitize(s, '!', '~'); }

// commentText is s made fit for a $comment: printable, and never "$end".
std::string commentText(std::string_view s) {
  std::string out = sanitize(s, ' ', '~');
  for (size_t at = out.find("$end"); at != std::string::npos; at = out.find("$end", at)) out[at] = '_';
  return out;
}

// escape appends s as GTKWave writes a string value.
void escape(std::string_view s, std::string* out) {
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

// realText appends r and the shortest text that reads back as v.
void realText(double v, std::string* out) {
  char buf[strconv::kMaxReal];
  char* e = strconv::Real(v, buf);
  std::string_view t(buf, static_cast<size_t>(e - buf));
  out->push_back('r');
  if (t == "NaN") t = "nan";
  else if (t == "+Inf") t = "inf";
  else if (t == "-Inf") t = "-inf";
  out->append(t);
}

// identifier writes n in base 94, least significant digit first, from '!'.
uint8_t identifier(uint64_t n, char* out) {
  uint8_t k = 0;
  do {
    out[k++] = static_cast<char>(33 + n % 94);
    n /= 94;
  } while (n != 0);
  return k;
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

uint32_t word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// bitLetters writes the n bits of the run at words, most significant first.
void bitLetters(const uint8_t* words, int64_t n, char* out) {
  int64_t b = n - 1;  // the next bit to write
  // The bits above the last whole nibble, one at a time.
  for (; b >= 0 && (b + 1) % 4 != 0; --b) {
    const uint8_t* g = words + 8 * (b >> 5);
    const unsigned j = static_cast<unsigned>(b & 31);
    *out++ = kCodes[(word(g + 4) >> j & 1) << 1 | (word(g) >> j & 1)];
  }
  for (; b >= 3; b -= 4) {
    const uint8_t* g = words + 8 * (b >> 5);
    const unsigned j = static_cast<unsigned>((b - 3) & 31);
    const unsigned k = (word(g + 4) >> j & 0xF) << 4 | (word(g) >> j & 0xF);
    std::memcpy(out, kNibbles[k].data(), 4);
    out += 4;
  }
}

bool logicLiteral(std::string_view l) {
  return l.size() == 3 && l[0] == '\'' && l[2] == '\'' && std::string_view("UX01ZWLH-").find(l[1]) != std::string_view::npos;
}

// The tables shared by the leaves of one export.
struct Tables {
  std::unordered_map<const Type*, std::unique_ptr<LetterTable>> letters;
  std::unordered_map<const Type*, std::unique_ptr<std::vector<std::string>>> literals;

  // logic is the letter table of a VHDL enumeration, or null when it is not
  // a logic enumeration.
  const LetterTable* logic(const Type& T) {
    auto it = letters.find(&T);
    if (it != letters.end()) return it->second.get();
    std::unique_ptr<LetterTable> t;
    const std::vector<std::string>& lits = T.As<EnumType>().Literals;
    bool all = !lits.empty() && lits.size() <= 256;
    for (const std::string& l : lits) all = all && logicLiteral(l);
    if (all) {
      t = std::make_unique<LetterTable>();
      t->fill(0);
      for (size_t i = 0; i < lits.size() && i < t->size(); ++i)
        (*t)[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lits[i][1])));
    }
    return letters.emplace(&T, std::move(t)).first->second.get();
  }

  const std::vector<std::string>* texts(const ShapeNode& n) {
    auto it = literals.find(n.Of);
    if (it != literals.end()) return it->second.get();
    auto t = std::make_unique<std::vector<std::string>>();
    for (std::string_view l : n.Literals->Texts) {
      std::string s = "s";
      escape(l, &s);
      t->push_back(std::move(s));
    }
    return literals.emplace(n.Of, std::move(t)).first->second.get();
  }
};

// elementName is base with one [i] per dimension for flat position p, the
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
    out += '[';
    out += std::to_string(i);
    out += ']';
  }
  return out;
}

// Mapper turns the shape of one object into its items.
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

  void var(std::string nm, VcdVar::Kind type, int64_t bits, std::string range, Leaf leaf) {
    Item it{Item::Var, std::move(nm), std::move(range), type, bits, std::move(leaf)};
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
        var(nm, VcdVar::Kind::Real, 64, "", std::move(l));
        return true;
      }
      case ShapeOp::Slots: {
        if (n.Elem == kNoNode) return fail("array " + typeName(n) + " has no element type");
        const ShapeNode& e = shape.Node(n.Elem);
        if (!room(n.Count)) return false;
        items->push_back({Item::Open, nm, "", {}, 0, {}});
        for (int64_t i = 0; i < n.Count; ++i) {
          if (!verilog(e, elementName(nm, n.Dims, i), off + (n.Count - 1 - i) * n.Stride, depth + 1)) return false;
        }
        items->push_back({Item::Close, "", "", {}, 0, {}});
        return true;
      }
      case ShapeOp::Struct: {
        items->push_back({Item::Open, nm, "", {}, 0, {}});
        for (const ShapeMember& m : shape.Members(n)) {
          if (m.Node == kNoNode) return fail(n.Failure ? n.Failure.message() : "a field is never reached");
          if (!verilog(shape.Node(m.Node), name(m.Name), off + m.Offset, depth + 1)) return false;
        }
        if (n.Failure) return fail(n.Failure.message());
        items->push_back({Item::Close, "", "", {}, 0, {}});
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
    switch (e.Op) {
      case ShapeOp::Fail:
        return fail(e.Failure.message());
      case ShapeOp::BitHandle:
        return fail("type " + typeName(e) + " stores only a handle");
      case ShapeOp::BitNamed:
        l.op = LeafOp::Named;
        var(nm, VcdVar::Kind::String, 1, "", std::move(l));
        return true;
      case ShapeOp::BitEnum:
        if (nb == 1) {
          l.scalar = true;
          var(nm, VcdVar::Kind::Wire, 1, "", std::move(l));
          return true;
        }
        break;
      case ShapeOp::BitArray:
        if (e.Number != ShapeNumber::None) {
          var(nm, VcdVar::Kind::Integer, nb, "", std::move(l));
          return true;
        }
        if (e.Dims.size() == 1 && e.Count == nb) {
          var(nm, VcdVar::Kind::Wire, nb, "[" + std::to_string(e.Dims[0].Left) + ":" + std::to_string(e.Dims[0].Right) + "]",
              std::move(l));
          return true;
        }
        break;
      default:
        break;
    }
    var(nm, VcdVar::Kind::Wire, nb, "[" + std::to_string(nb - 1) + ":0]", std::move(l));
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
          l.scalar = true;
          l.letters = t;
          var(nm, VcdVar::Kind::Wire, 1, "", std::move(l));
        } else {
          l.op = LeafOp::Literal;
          l.texts = tables.texts(n);
          var(nm, VcdVar::Kind::String, 1, "", std::move(l));
        }
        return true;
      case ShapeOp::Integer:
        l.op = LeafOp::Integer;
        var(nm, VcdVar::Kind::Integer, 32, "", std::move(l));
        return true;
      case ShapeOp::Real:
        l.op = LeafOp::Real;
        var(nm, VcdVar::Kind::Real, 64, "", std::move(l));
        return true;
      case ShapeOp::Physical:
        l.op = LeafOp::Text;
        var(nm, VcdVar::Kind::String, 1, "", std::move(l));
        return true;
      case ShapeOp::Array: {
        const ShapeNode* e = n.Elem == kNoNode ? nullptr : &shape.Node(n.Elem);
        if (e && n.Dims.size() == 1 && e->Op == ShapeOp::Enum) {
          if (const LetterTable* t = tables.logic(*e->Of)) {
            if (n.Count == 0) return fail("array " + typeName(n) + " has no elements");
            l.op = LeafOp::LogicVec;
            l.letters = t;
            l.count = n.Count;
            l.stride = n.Stride;
            l.node = e;
            var(nm, VcdVar::Kind::Wire, n.Count,
                "[" + std::to_string(n.Dims[0].Left) + ":" + std::to_string(n.Dims[0].Right) + "]", std::move(l));
            return true;
          }
          if (e->Of && e->Of->charEnum()) {
            l.op = LeafOp::Text;
            var(nm, VcdVar::Kind::String, 1, "", std::move(l));
            return true;
          }
        }
        if (n.Count == 0) return fail("array " + typeName(n) + " has no elements");
        if (!e) return fail("array " + typeName(n) + " has no element type");
        if (!room(n.Count)) return false;
        items->push_back({Item::Open, nm, "", {}, 0, {}});
        for (int64_t i = 0; i < n.Count; ++i)
          if (!vhdl(*e, elementName(nm, n.Dims, i), off + i * n.Stride, depth + 1)) return false;
        items->push_back({Item::Close, "", "", {}, 0, {}});
        return true;
      }
      case ShapeOp::Record: {
        const std::span<const ShapeMember> ms = shape.Members(n);
        if (ms.empty() && !n.Failure) return fail("record " + typeName(n) + " has no fields");
        items->push_back({Item::Open, nm, "", {}, 0, {}});
        for (const ShapeMember& m : ms) {
          if (m.Node == kNoNode) return fail(n.Failure ? n.Failure.message() : "a field is never reached");
          if (!vhdl(shape.Node(m.Node), name(m.Name), off + m.Offset, depth + 1)) return false;
        }
        if (n.Failure) return fail(n.Failure.message());
        items->push_back({Item::Close, "", "", {}, 0, {}});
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
    std::vector<uint32_t> children;  // in the order added
    std::vector<uint32_t> objects;   // indexes of chosen, in object order
  };
  std::vector<Level> levels{Level{}};
  std::unordered_map<std::string, uint32_t> childOf;  // the parent level's four bytes and a raw name → level

  uint32_t child(uint32_t parent, const std::string& raw) {
    std::string key(reinterpret_cast<const char*>(&parent), sizeof parent);
    key += raw;
    auto [it, fresh] = childOf.try_emplace(std::move(key), 0);
    if (fresh) {
      it->second = static_cast<uint32_t>(levels.size());
      levels.push_back({name(raw), {}, {}});
      levels[parent].children.push_back(it->second);
    }
    return it->second;
  }
};

// Writer holds the state of one export.
struct Writer {
  const File& f;
  text::Out& o;
  VcdResult* res;
  std::vector<Shape> shapes;
  std::vector<Chosen> chosen;
  std::vector<Leaf> leaves;  // by identifier
  std::vector<int32_t> chosenOf;  // File object → index in chosen, or -1
  Tables tables;                  // the leaves point into it
  TextBuf scratch;

  Writer(const File& file, text::Out& out, VcdResult* r)
      : f(file), o(out), res(r), chosenOf(file.Objects().size(), -1) {}

  void choose(const VcdOptions& opt);
  Error checkRisky();
  ScopeTree scopeTree() const;
  Error values(const VcdOptions& opt);

  // Header: the declarations of the scope tree, depth first.
  void declare(ScopeTree& tree) {
    std::vector<std::string> scopes;  // for VcdVar
    // An explicit stack: the tree is as deep as the file's scopes.
    struct Frame {
      uint32_t level;
      size_t next;  // next child to visit
    };
    std::vector<Frame> stack{{0, 0}};
    objectsOf(tree.levels[0], &scopes);
    while (!stack.empty()) {
      Frame& fr = stack.back();
      const ScopeTree::Level& lv = tree.levels[fr.level];
      if (fr.next == lv.children.size()) {
        stack.pop_back();
        if (!stack.empty()) {
          o.s("$upscope $end\n");
          scopes.pop_back();
        }
        continue;
      }
      const uint32_t c = lv.children[fr.next++];
      const ScopeTree::Level& cl = tree.levels[c];
      o.s("$scope module ").s(cl.name).s(" $end\n");
      scopes.push_back(cl.name);
      objectsOf(cl, &scopes);
      stack.push_back({c, 0});
    }
  }

  void objectsOf(const ScopeTree::Level& lv, std::vector<std::string>* scopes) {
    for (uint32_t ci : lv.objects) {
      Chosen& c = chosen[ci];
      if (!c.reason.empty()) {
        // An object of the root has no scope path in front of its name.
        std::string path = f.ObjectPath(ObjectId(c.object));
        if (!path.empty() && path[0] == '.') path.erase(0, 1);
        o.s("$comment ").s(commentText(path)).s(" not exported: ").s(commentText(c.reason)).s(" $end\n");
        res->NotExported.push_back(std::move(path));
        continue;
      }
      c.firstLeaf = static_cast<uint32_t>(leaves.size());
      const size_t depth = scopes->size();
      for (Item& it : c.items) {
        switch (it.kind) {
          case Item::Open:
            o.s("$scope module ").s(it.name).s(" $end\n");
            scopes->push_back(it.name);
            break;
          case Item::Close:
            o.s("$upscope $end\n");
            scopes->pop_back();
            break;
          case Item::Var: {
            Leaf& l = leaves.emplace_back(std::move(it.leaf));
            l.idLen = identifier(leaves.size() - 1, l.id.data());
            static constexpr std::string_view kTypes[] = {"wire", "integer", "real", "string"};
            o.s("$var ").s(kTypes[static_cast<int>(it.type)]).c(' ').d(it.bits).c(' ');
            o.s(std::string_view(l.id.data(), l.idLen)).c(' ').s(it.name);
            if (!it.range.empty()) o.c(' ').s(it.range);
            o.s(" $end\n");
            res->Vars.push_back({*scopes, it.name, it.range, it.type, it.bits});
            break;
          }
        }
      }
      scopes->resize(depth);
      c.leaves = static_cast<uint32_t>(leaves.size()) - c.firstLeaf;
      c.items = {};
    }
  }

  // render sets the pending text of l from the image.
  void render(Leaf& l, Bytes image) {
    std::string& s = l.pending;
    s.clear();
    const uint8_t* p = image.data() + l.offset;
    const Shape& sh = shapes[l.shape];
    switch (l.op) {
      case LeafOp::Bits: {
        if (l.scalar) {
          s.push_back(kCodes[BitPlace{p, 1, 0}.Code(0)]);
          return;
        }
        s.resize(static_cast<size_t>(l.count) + 1);
        s[0] = 'b';
        bitLetters(p, l.count, s.data() + 1);
        return;
      }
      case LeafOp::Named: {
        scratch.clear();
        (void)sh.Text(sh.Node(l.node->Elem), BitPlace{p, l.count, 0}, &scratch);
        s.push_back('s');
        escape(scratch.view(), &s);
        return;
      }
      case LeafOp::Real:
        realText(Shape::RealAt(p), &s);
        return;
      case LeafOp::Logic: {
        const char c = (*l.letters)[Shape::EnumPos(*l.node, p) & 0xFF];
        s.push_back(c ? c : 'x');
        return;
      }
      case LeafOp::Literal: {
        const uint32_t pos = Shape::EnumPos(*l.node, p);
        if (pos < l.texts->size()) s = (*l.texts)[pos];
        else s = "s";
        return;
      }
      case LeafOp::Integer: {
        const uint32_t v = static_cast<uint32_t>(Shape::IntegerAt(p));
        s.resize(33);
        s[0] = 'b';
        for (int i = 0; i < 32; ++i) s[1 + i] = static_cast<char>('0' + (v >> (31 - i) & 1));
        return;
      }
      case LeafOp::Text: {
        scratch.clear();
        (void)sh.Text(*l.node, Bytes(p, image.size() - static_cast<size_t>(l.offset)), &scratch);
        s.push_back('s');
        escape(scratch.view(), &s);
        return;
      }
      case LeafOp::LogicVec: {
        s.resize(static_cast<size_t>(l.count) + 1);
        s[0] = 'b';
        char* out = s.data() + 1;
        for (int64_t i = 0; i < l.count; ++i) {
          const char c = (*l.letters)[Shape::EnumPos(*l.node, p + i * l.stride) & 0xFF];
          out[i] = c ? c : 'x';
        }
        return;
      }
    }
  }
};

// imageSize is how many bytes an image of the object's root must hold.
int64_t imageSize(const Shape& sh) {
  const ShapeNode& r = sh.Root();
  if (r.Op == ShapeOp::Bits) return (r.Size + 31) / 32 * 8;
  return r.Size;
}

// choose takes the objects chosen: logged, and at or below one of the
// scopes asked for, each mapped to its variables or given the reason it is
// left out.
void Writer::choose(const VcdOptions& opt) {
  std::vector<int8_t> inScope(f.Scopes().size(), -1);
  auto chosenScope = [&](int64_t s) {
    if (opt.Scopes.empty()) return true;
    const bool valid = s >= 0 && s < static_cast<int64_t>(f.Scopes().size());
    if (valid && inScope[s] >= 0) return inScope[s] == 1;
    const std::string p = f.Path(ScopeId(static_cast<size_t>(s)));
    bool in = false;
    for (const std::string& want : opt.Scopes) {
      in = in || want.empty() || p == want ||
           (p.size() > want.size() && p.compare(0, want.size(), want) == 0 && p[want.size()] == '.');
    }
    if (valid) inScope[s] = in ? 1 : 0;
    return in;
  };

  for (size_t i = 0; i < f.Objects().size(); ++i) {
    const Object& ob = f.Objects()[i];
    if (!ob.Logged || !chosenScope(ob.Scope.Index)) continue;
    chosenOf[i] = static_cast<int32_t>(chosen.size());
    Chosen& c = chosen.emplace_back();
    c.object = i;
    if (!f.Has(ob.Decl)) {
      c.reason = "no declaration";
      continue;
    }
    const Decl& dc = f.At(ob.Decl);
    const uint32_t si = static_cast<uint32_t>(shapes.size());
    shapes.push_back(f.ShapeOf(ob.Decl));
    const Shape& sh = shapes.back();
    Mapper m{sh, si, tables, &c.items, 2 * static_cast<size_t>(std::max<int64_t>(imageSize(sh), 0)) + 16, {}};
    const std::string nm = name(dc.Name);
    const bool ok = sh.Verilog() ? m.verilog(sh.Root(), nm, 0, 0) : m.vhdl(sh.Root(), nm, 0, 0);
    if (!ok) {
      c.reason = m.reason.empty() ? "it cannot be mapped" : m.reason;
      c.items.clear();
      continue;
    }
    c.risky = sh.Root().risky;
  }
}

// checkRisky reads first the changes of the objects whose decoding may
// fail: one that fails anywhere is left out of the export.
Error Writer::checkRisky() {
  std::vector<ObjectId> check;
  for (const Chosen& c : chosen)
    if (c.reason.empty() && c.risky) check.push_back(ObjectId(c.object));
  if (check.empty()) return Error();
  TextBuf buf;
  return f.EachObjectChange(check, [&](uint64_t time, ObjectId id, Bytes image) {
    Chosen& c = chosen[static_cast<size_t>(chosenOf[id.Index])];
    if (!c.reason.empty()) return;
    buf.clear();
    if (Error de = f.Text(f.At(id).Decl, image, &buf)) {
      c.reason = de.message() + " at " + std::to_string(time) + " " + f.TimeUnit();
    }
  });
}

// scopeTree places each chosen object under the scopes of its path.
ScopeTree Writer::scopeTree() const {
  ScopeTree tree;
  std::vector<int64_t> levelOf(f.Scopes().size(), -1);
  std::vector<int64_t> chain;
  for (size_t ci = 0; ci < chosen.size(); ++ci) {
    const Object& ob = f.Objects()[chosen[ci].object];
    // The chain from the object's scope up to the root, or to a scope
    // already placed.
    chain.clear();
    int64_t s = ob.Scope.Index;
    const int64_t n = static_cast<int64_t>(f.Scopes().size());
    uint32_t lv = 0;
    for (int64_t steps = 0; s > 0 && s < n && steps < n; ++steps) {
      if (levelOf[s] >= 0) {
        lv = static_cast<uint32_t>(levelOf[s]);
        break;
      }
      chain.push_back(s);
      s = f.Scopes()[s].Parent;
    }
    for (size_t k = chain.size(); k-- > 0;) {
      lv = tree.child(lv, f.Scopes()[chain[k]].Name);
      levelOf[chain[k]] = lv;
    }
    tree.levels[lv].objects.push_back(static_cast<uint32_t>(ci));
  }
  return tree;
}

// Values writes the value changes of the merged walk: the texts of each
// leaf a change touches wait until the time ends, and only those that
// differ from the last written go out, under one #T.
struct Values {
  Writer& wr;
  std::vector<int64_t> need;  // per chosen object, the image bytes it reads
  std::vector<uint32_t> dirty;
  uint64_t now = 0;
  bool first = true;

  void flush() {
    if (dirty.empty()) return;
    text::Out& o = wr.o;
    // The changes of one time often come in identifier order already.
    if (!std::is_sorted(dirty.begin(), dirty.end())) std::sort(dirty.begin(), dirty.end());
    bool stamped = false;
    for (uint32_t id : dirty) {
      Leaf& l = wr.leaves[id];
      l.dirty = false;
      if (l.written && l.pending == l.last) continue;
      if (!stamped) {
        o.c('#').u(now).c('\n');
        if (first) o.s("$dumpvars\n");
        stamped = true;
      }
      char* p = o.reserve(l.pending.size() + 1 + l.idLen + 1);
      std::memcpy(p, l.pending.data(), l.pending.size());
      p += l.pending.size();
      if (!l.scalar) *p++ = ' ';
      std::memcpy(p, l.id.data(), l.idLen);
      p += l.idLen;
      *p++ = '\n';
      o.commit(p);
      std::swap(l.pending, l.last);
      l.written = true;
    }
    if (stamped && first) {
      o.s("$end\n");
      first = false;
    }
    dirty.clear();
  }

  void change(uint64_t time, size_t i, Bytes image) {
    if (time != now) {
      flush();
      now = time;
    }
    const int32_t ci = wr.chosenOf[i];
    if (ci < 0) return;
    const Chosen& c = wr.chosen[static_cast<size_t>(ci)];
    if (!c.reason.empty() || static_cast<int64_t>(image.size()) < need[static_cast<size_t>(ci)]) return;
    for (uint32_t id = c.firstLeaf; id < c.firstLeaf + c.leaves; ++id) {
      Leaf& l = wr.leaves[id];
      wr.render(l, image);
      if (!l.dirty) {
        l.dirty = true;
        dirty.push_back(id);
      }
    }
  }
};

Error Writer::values(const VcdOptions& opt) {
  std::vector<ObjectId> exported;
  Values v{*this, std::vector<int64_t>(chosen.size(), 0), {}};
  for (size_t ci = 0; ci < chosen.size(); ++ci) {
    const Chosen& c = chosen[ci];
    if (!c.reason.empty() || c.leaves == 0) continue;
    exported.push_back(ObjectId(c.object));
    // Every object must hold its whole value in each image; the open has
    // made them so, and a short one is refused here rather than read.
    v.need[ci] = imageSize(shapes[leaves[c.firstLeaf].shape]);
  }
  if (exported.empty()) return Error();
  auto onChange = [&v](uint64_t time, ObjectId id, Bytes image) { v.change(time, id.Index, image); };
  Error err;
  if (opt.Progress) {
    auto hear = [&](uint64_t read, uint64_t all) { opt.Progress(read, all); };
    const PagesFn progress(hear);
    err = f.EachChangeMerged(exported, opt.Window, onChange, &progress);
  } else {
    err = f.EachChangeMerged(exported, opt.Window, onChange);
  }
  v.flush();
  return err;
}

}  // namespace

Error Vcd(const File& f, text::Sink& w, const VcdOptions& opt, VcdResult* res) {
  VcdResult own;
  if (!res) res = &own;
  *res = VcdResult{};
  std::string unit = f.TimeUnit();
  if (unit.empty() || unit == "?" || unit.find('?') != std::string::npos) {
    return Errorf("time unit {} has no VCD timescale", strconv::Quote(unit));
  }
  if (unit[0] < '0' || unit[0] > '9') unit.insert(0, "1");

  text::Out o(w);
  Writer wr(f, o, res);
  wr.choose(opt);
  res->Objects = wr.chosen.size();
  if (Error e = wr.checkRisky()) return e;
  ScopeTree tree = wr.scopeTree();

  // The header and the declarations.
  if (!opt.Date.empty()) o.s("$date ").s(opt.Date).s(" $end\n");
  o.s("$version sondrak wdb2vcd $end\n");
  o.s("$timescale ").s(unit).s(" $end\n");
  wr.declare(tree);
  o.s("$enddefinitions $end\n");

  Error err = wr.values(opt);
  o.Flush();
  return err;
}

}  // namespace report
