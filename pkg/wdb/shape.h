// Compiled value shapes: how the byte image of one change of a declaration is
// laid out and how it reads as text, worked out once per declaration instead
// of once per change.
//
// A shape is a small tree of nodes. Every node says where its value lies
// relative to its parent and how it is shown; an array has one element node
// however many elements it holds, so a shape is as large as its type, never
// as its value. A node whose decoding cannot succeed whatever the image holds
// (a kind that has no decoding, a constraint list that runs dry, a layout
// never seen) is a Fail node that carries the error, at the place where
// decoding meets it, after everything that is decoded before it.
//
// Two storage worlds meet in a shape. Byte nodes lie at a byte offset: every
// VHDL value, and the Verilog values that take whole word pairs (reals, the
// slots of unpacked arrays and structs, a time parameter). A Bits node is a
// run of Verilog four-state bits kept in 8-byte word pairs: per group of 32
// bits a little-endian word A and then a word B, bit i of the value being bit
// i mod 32 of both words of group i / 32, its code 2·B + A (0, 1, Z, X). The
// parts of a run are bit nodes, which lie at a bit position counted from the
// run's most significant bit.
//
// Walking a shape. The Root lies at the image's first byte. A VHDL image
// holds exactly the root's Size bytes; a Verilog one at least that many (a
// Slots root exactly). Below a byte node at byte p:
//   Array   element i at p + i·Stride;
//   Slots   element i at p + (Count−1−i)·Stride;
//   Record, Struct   each member at p + its Offset;
//   Bits    its Elem at BitPlace{p, Size, 0};
//   Named   its Elem at p.
// Below a bit node at place b:
//   BitArray   element i at b.Sub(i·Stride);
//   BitStruct, BitUnion   each member at b.Sub(its Offset);
//   BitNamed   its Elem, the base value, at b itself.
// An array of several dimensions has its elements in one flat run, the last
// dimension varying fastest; Dims gives each dimension's range, whose
// Length() is its count. A leaf reads with the readers of Shape and
// BitPlace, or as text with Shape::Text; the literals of an Enum or a BitEnum
// are in its Literals, the names of a BitNamed are those of Of's ValuesType. A Fail node,
// and an aggregate's Failure after its members, is where every image fails:
// decoding that reaches it returns its error.
//
// This header is included by wdb.h; include that.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "wdb/wdb.h"

namespace wdb {

// TextBuf is a growable text buffer that a caller reuses for many values: it
// grows by doubling, is never zero-filled, and keeps its room when cleared.
class TextBuf {
 public:
  TextBuf() = default;
  ~TextBuf() { std::free(p_); }
  TextBuf(TextBuf&& o) noexcept : p_(o.p_), n_(o.n_), cap_(o.cap_) { o.p_ = nullptr, o.n_ = o.cap_ = 0; }
  TextBuf& operator=(TextBuf&& o) noexcept {
    std::swap(p_, o.p_), std::swap(n_, o.n_), std::swap(cap_, o.cap_);
    return *this;
  }
  TextBuf(const TextBuf&) = delete;
  TextBuf& operator=(const TextBuf&) = delete;

  const char* data() const { return p_; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  std::string_view view() const { return {p_, n_}; }
  void clear() { n_ = 0; }

  // ensure makes room for n more bytes and returns where they go; advance
  // then takes the end of what was written there.
  char* ensure(size_t n) {
    if (n > cap_ - n_) grow(n);
    return p_ + n_;
  }
  void advance(char* end) { n_ = static_cast<size_t>(end - p_); }
  void append(std::string_view s) {
    if (s.empty()) return;
    std::memcpy(ensure(s.size()), s.data(), s.size());
    n_ += s.size();
  }
  void push_back(char c) {
    *ensure(1) = c;
    ++n_;
  }

 private:
  void grow(size_t n);

  char* p_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;
};

// LiteralTable holds the texts an enumeration's literals show as: a
// character literal 'a' as a, any other literal as it is.
struct LiteralTable {
  std::vector<std::string_view> Texts;  // views into the type's Literals
  // Single: every text is one character, which Chars holds by position (0
  // for a position past the literals).
  bool Single = false;
  std::array<char, 256> Chars{};
};

enum class ShapeOp : uint8_t {
  Fail,  // decoding ends here with Failure
  // Byte nodes.
  Enum,      // Width bytes (1 or 4): the position of a literal, unsigned
  Integer,   // 4 bytes, two's complement
  Real,      // 8 bytes, binary64
  Physical,  // 8 bytes, two's complement count of the base unit Unit
  Array,     // Count elements, element i at i·Stride
  Record,    // Members at their byte offsets
  Slots,     // Verilog unpacked array: element i in slot Count−1−i, at (Count−1−i)·Stride
  Struct,    // Verilog unpacked struct: Members at their byte offsets, the last member first
  Bits,      // a run of Size four-state bits in ⌈Size/32⌉ word pairs; Elem is the run's top part
  Named,     // a hardware capture's values type: Size bytes of one bit each (0 or 1), the most significant
             // first; the name of the value they spell (of Of's ValuesType), else Elem read at the same place
  // Bit nodes.
  BitEnum,    // one code: the position of a literal
  BitNamed,   // an enumeration with named values over the bits of Elem
  BitArray,   // Count elements of Stride bits, element 0 most significant
  BitStruct,  // Members at their bit offsets, the first one most significant
  BitUnion,   // Members overlapping, each in the least significant bits
  BitHandle,  // a handle of a dynamic type: its bits as the letters 0 1 Z X
};

// A BitArray whose type is one of Verilog's integer types reads as a decimal
// number when its bits are all 0 or 1.
enum class ShapeNumber : uint8_t { None, Signed, Unsigned };

inline constexpr uint32_t kNoNode = UINT32_MAX;

struct ShapeMember {
  std::string_view Name;  // the field's name
  // Record, Struct: bytes from the aggregate's first byte. BitStruct,
  // BitUnion: bits from the aggregate's most significant bit.
  int64_t Offset = 0;
  int64_t Size = 0;  // bytes or bits
  // kNoNode for a member that decoding never reaches, because of the
  // aggregate's Failure met before it.
  uint32_t Node = kNoNode;
};

struct ShapeNode {
  ShapeOp Op = ShapeOp::Fail;
  uint8_t Width = 0;       // Enum: bytes of a position, 1 or 4
  bool Joined = false;     // Array, BitArray: shown as its elements' texts run together (a string, a bit vector)
  ShapeNumber Number = ShapeNumber::None;  // BitArray
  uint32_t Elem = kNoNode;  // Array, Slots, BitArray: the element; Bits: the run's part; BitNamed, Named: the base value
  // The type index the Value of this node carries (Verilog: as asked for,
  // aliases included), and the type record that decides its layout and
  // names (aliases followed).
  int64_t Type = 0;
  const wdb::Type* Of = nullptr;
  int64_t Size = 0;    // bytes for a byte node, bits for Bits and a bit node
  int64_t Count = 0;   // Array, Slots, BitArray
  int64_t Stride = 0;  // Array, Slots: bytes; BitArray: bits
  std::span<const Range> Dims;  // Array, Slots, BitArray: the range of each dimension, the first outermost
  uint32_t First = 0;           // Record, Struct, BitStruct, BitUnion: the members, in field order
  uint32_t Members = 0;
  const LiteralTable* Literals = nullptr;  // Enum, BitEnum
  std::string_view Unit;                   // Physical
  // Fail: the error. Record, Struct: the error met after the members that
  // are reached, or none.
  Error Failure;

  // For the reader: whether decoding this node can fail for some image
  // (a literal past the table, a failure inside, values of no size).
  bool risky = false;
};

// BitPlace is where a bit node lies: the word pairs of its run, the run's
// width in bits, and the node's first bit counted from the run's most
// significant bit.
struct BitPlace {
  const uint8_t* Words = nullptr;
  int64_t Width = 0;
  int64_t At = 0;

  // Code is the code (0, 1, 2 for Z, 3 for X) of bit i of the node, its
  // most significant bit being 0.
  unsigned Code(int64_t i) const {
    const int64_t b = Width - 1 - At - i;
    const uint8_t* g = Words + 8 * (b >> 5);
    const unsigned j = static_cast<unsigned>(b & 31);
    const uint32_t a = uint32_t(g[0]) | uint32_t(g[1]) << 8 | uint32_t(g[2]) << 16 | uint32_t(g[3]) << 24;
    const uint32_t c = uint32_t(g[4]) | uint32_t(g[5]) << 8 | uint32_t(g[6]) << 16 | uint32_t(g[7]) << 24;
    return (c >> j & 1) << 1 | (a >> j & 1);
  }
  BitPlace Sub(int64_t offset) const { return {Words, Width, At + offset}; }
};

// Shape is the compiled shape of one declaration: read-only, cheap to copy,
// valid as long as the File it came from (and the declaration's ranges).
class Shape {
 public:
  Shape() = default;

  const ShapeNode& Root() const { return nodes_[root_]; }
  const ShapeNode& Node(uint32_t i) const { return nodes_[i]; }
  std::span<const ShapeMember> Members(const ShapeNode& n) const { return {members_ + n.First, n.Members}; }
  // Verilog: the declaration's values are stored by the Verilog scheme.
  bool Verilog() const { return verilog_; }
  // TimeParam: the declaration is a Verilog time parameter, whose image is
  // a plain binary64 number; the Root is then a Real node.
  bool TimeParam() const { return timeParam_; }

  // Text appends to out the text of node n lying at bytes (a byte node, at
  // least its Size long or decoding fails as it does) or at bits (a bit
  // node), as it reads inside String of the whole value; or returns the
  // error that decoding meets there.
  Error Text(const ShapeNode& n, Bytes bytes, TextBuf* out) const;
  Error Text(const ShapeNode& n, BitPlace bits, TextBuf* out) const;

  // Leaf readers: the numbers a byte node holds at p, which must hold its
  // Size bytes.
  static uint32_t EnumPos(const ShapeNode& n, const uint8_t* p) { return EnumPos(n.Width, p); }
  // The same for a reader that keeps only the node's Width.
  static uint32_t EnumPos(uint8_t width, const uint8_t* p) {
    return width == 4 ? static_cast<uint32_t>(u64(p, 4)) : p[0];
  }
  static int32_t IntegerAt(const uint8_t* p) { return static_cast<int32_t>(u64(p, 4)); }
  static double RealAt(const uint8_t* p) {
    const uint64_t u = u64(p, 8);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
  }
  static int64_t PhysicalAt(const uint8_t* p) { return static_cast<int64_t>(u64(p, 8)); }

 private:
  friend class File;
  // u64 reads n little-endian bytes at p.
  static uint64_t u64(const uint8_t* p, int n) {
    if constexpr (std::endian::native == std::endian::little) {
      uint64_t v = 0;
      std::memcpy(&v, p, static_cast<size_t>(n));
      return v;
    }
    uint64_t v = 0;
    for (int i = n; i-- > 0;) v = v << 8 | p[i];
    return v;
  }

  std::shared_ptr<const void> keep_;  // owns the nodes
  const ShapeNode* nodes_ = nullptr;
  const ShapeMember* members_ = nullptr;
  uint32_t root_ = 0;
  bool timeParam_ = false;
  bool verilog_ = false;
};

}  // namespace wdb
