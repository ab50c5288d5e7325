// The values: the one walk of a type that sizes it and compiles its shape,
// and the reading of an image by that shape into text or a value tree.
// Private to the reader and its tests; built on the format records.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "wdb/records/records.h"

namespace wdb {

// ---------------------------------------------------------------- layout and shapes

// A constraint list: ranges consumed from the front by unconstrained arrays.
// It views ranges the File owns (a declaration's, a type's, a field's), so a
// copy is a cheap second read position over the same ranges.
struct RangeList {
  std::span<const Range> r;
  size_t pos = 0;

  size_t size() const { return r.size() - pos; }
  bool empty() const { return pos >= r.size(); }
  static RangeList of(std::span<const Range> rs) { return RangeList{rs, 0}; }
};

struct Layout {
  int64_t size = 0;
  int64_t align = 0;
};

// Bounds on what a damaged type table can make the value code do. A chain of
// nested types longer than the table passes some type twice, so that type
// contains itself; the fixed cap keeps long finite chains off the stack.
inline constexpr int64_t kMaxNesting = 256;
// Sizes in bytes or bits and element counts above this are refused: no value
// comes near it, and below it a sum of two sizes cannot wrap.
inline constexpr int64_t kMaxValueSize = int64_t{1} << 48;
// Types shared by several fields make the type tree of a value a graph that
// can unfold to far more nodes than the table holds; sizing one type visits
// at most this many.
inline constexpr int64_t kMaxSizeSteps = int64_t{1} << 20;
// Values of no size take nothing from the image, so the image does not bound
// how many of them one decoding builds; this does.
inline constexpr int64_t kMaxEmptyValues = int64_t{1} << 16;

inline bool validType(const File& f, int64_t t) { return t >= 0 && t < static_cast<int64_t>(f.Types().size()); }
// nestLimit is how deep the types of f may nest: min(types, kMaxNesting).
int64_t nestLimit(const File& f);
Error tooDeep(const Type& t, int64_t limit);
// elemCount multiplies the lengths of rs, a null range counting 0.
Error elemCount(const Type& t, std::span<const Range> rs, int64_t* out);
// scaleSize is n × each, refused past kMaxValueSize; unit names what is counted.
Error scaleSize(const Type& t, int64_t n, int64_t each, std::string_view unit, int64_t* out);

// resolveRanges follows aliases like resolve. At each alias on the way that
// has ranges of its own, *holder is re-pointed to them, so the last such
// alias wins. A re-pointed holder always holds a range: a caller that passes
// an empty holder of its own learns whether the type brought its own
// constraint and leaves its caller's list unconsumed when it did.
int64_t resolveRanges(const File& f, int64_t t, RangeList* holder);
// takeRanges views the first n ranges of list and moves past them.
Error takeRanges(RangeList* list, int64_t n, std::string_view what, std::span<const Range>* out);
int64_t roundUp(int64_t n, int64_t a);
// The bytes of n bits: one word pair per started group of 32.
inline int64_t pairBytes(int64_t bits) { return (bits + 31) / 32 * 8; }
// fieldConstraint returns the list a record field draws from: list itself
// while it holds a range, else *fresh filled for this field alone.
RangeList* fieldConstraint(const File& f, const Field& fd, RangeList* list, RangeList* fresh);
// elemConstraint returns the list a VHDL array's element draws from: list
// itself, unless the array's dimensions have used it up. Then, in the
// general reading, an element that is an array still needing ranges takes
// the array type's ranges after its own dimensions: a declaration of an
// array of vectors may name the outer range alone (DBG-004 constants of
// array (0 to 3) of std_logic_vector(7 downto 0) do), the type the rest.
RangeList* elemConstraint(const File& f, const ArrayType& t, RangeList* list, RangeList* own);
// arrayDims views an array's own ranges when they are its bounds, else takes
// them from list.
Error arrayDims(const File& f, const Type& t, RangeList* list, std::span<const Range>* out);
// layoutOf and bitsOf size a VHDL or a Verilog type by the walk that compiles
// shapes, consuming from list what the type's arrays take.
Error layoutOf(const File& f, int64_t t, RangeList* list, Layout* out);
Error bitsOf(const File& f, int64_t t, RangeList* list, int64_t* out);
bool timeParam(const File& f, const Decl& dc);
// noDecl is the error for a handle that names no declaration of f.
Error noDecl(const File& f, DeclId d);
// declSize is File::Size of a declaration of f.
Error declSize(const File& f, const Decl& dc, int64_t* out);
Error recordBytes(const File& f, const Decl& dc, int64_t* out);
bool slotted(const File& f, int64_t t);

// shapePool holds compiled nodes. Equal nodes are kept once, so that a type
// whose fields share a type costs its distinct parts, not its unfolding.
struct shapePool;

// The common shapes whose text is written without walking the shape: a
// whole value that is one scalar or one vector of one-character literals.
enum class fastText : uint8_t {
  None,
  Enum,       // a VHDL enumeration of one byte
  Chars,      // a VHDL array of such an enumeration, shown as a string
  Integer,    // a VHDL integer
  Real,       // a real, VHDL or Verilog, or a time parameter
  BitScalar,  // one four-state bit
  BitVector,  // a vector of four-state bits of up to 32 bits, maybe a number
};

// A compiled shape as the decoders use it: where its nodes are, its root,
// and how the root is entered.
struct shapeRef {
  const ShapeNode* nodes = nullptr;
  const ShapeMember* members = nullptr;
  uint32_t root = 0;
  bool timeParam = false;
  bool verilog = false;
  fastText fast = fastText::None;
};

// ShapeTable is the File's compiled shapes: one per declaration that has a
// logged object, shared between declarations of the same type and ranges.
struct ShapeTable {
  struct Entry {
    shapeRef ref;
    bool compiled = false;
  };
  std::shared_ptr<const shapePool> pool;
  std::vector<Entry> decls;  // by declaration index
};

// compileShapes compiles the shape of every declaration that has a logged
// object into the File's table: the stage of Read after the last.
void compileShapes(File* f);
// compileShape compiles the shape of dc into pool.
shapeRef compileShape(const File& f, const Decl& dc, shapePool* pool);
// findShape is the shape f keeps for declaration d, or null when it keeps
// none: the File's records never change, so a shape compiled by the open
// holds for as long as the File does.
inline const shapeRef* findShape(const File& f, DeclId d) {
  const ShapeTable* t = FileAccess::shapes(f).get();
  if (!t || d.Index >= t->decls.size()) return nullptr;
  const ShapeTable::Entry& e = t->decls[d.Index];
  return e.compiled ? &e.ref : nullptr;
}
std::shared_ptr<shapePool> newShapePool();
shapeRef poolRef(const shapePool& pool, shapeRef r);

// literalText shows a character literal 'a' as a and any other literal as is;
// the result views lit.
std::string_view literalText(std::string_view lit);

// textOf is Text of dc by its shape s.
Error textOf(const Decl& dc, const shapeRef& s, Bytes image, TextBuf* out);

// ---------------------------------------------------------------- four-state bits

// planeBits reads n ≤ 64 bits of one word plane (0: A, 1: B) of a run, from
// value bit lo up, as a number.
uint64_t planeBits(const uint8_t* words, int64_t lo, int64_t n, int plane);
// runUint reads the n ≤ 64 bits of a node at b as a number, when none is Z
// or X.
bool runUint(BitPlace b, int64_t n, uint64_t* out);
// firstBadCode finds the first (most significant) of n codes at b that is
// not below literals, the count of a scalar type's literals, with its code;
// -1 when there is none.
int64_t firstBadCode(BitPlace b, int64_t n, size_t literals, unsigned* code);
// appendLetters writes n codes at b as letters[code], most significant
// first; plain says letters begins with the digits 0 and 1.
void appendLetters(BitPlace b, int64_t n, const char letters[4], bool plain, TextBuf* out);

}  // namespace wdb
