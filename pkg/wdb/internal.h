// The reader's internal operations, shared between its files and its tests.
// The command never includes this header.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "wdb/records/cursor.h"
#include "wdb/records/format.h"
#include "wdb/wdb.h"

namespace wdb {

// cstring is the text of b up to its first zero byte, or all of b.
std::string cstring(Bytes b);

// fits tells whether [off, off+n) lies inside a buffer of size len, without
// wrap-around.
inline bool fits(uint64_t off, uint64_t n, uint64_t len) { return off <= len && n <= len - off; }

// ---------------------------------------------------------------- stages of Read

Error readHeader(Bytes d, const ContainerLayout& l, Header* out);
// arenaTable is the file offset of the arena table of a header l has read.
uint64_t arenaTable(const ContainerLayout& l, const Header& h);
// readGeneral opens d by the general rules alone, as Read does for a file
// the usual reading refuses; Read is the entry point, this is for tests.
Error readGeneral(Bytes d, File* out, const ReadOptions& opt = {});
// readType reads one type record by the rules fmt says hold; without fmt,
// by the usual reading's.
Error readType(uint8_t kind, Bytes body, const Format& fmt, Type* out);
inline Error readType(uint8_t kind, Bytes body, Type* out) { return readType(kind, body, Format{}, out); }
// fmt says which rules hold: the general reading accepts what only other
// versions and hardware captures write.
Error readTypes(Bytes d, const DirEntry& rtti, const Format& fmt, std::vector<Type>* out);
Error readDebug(File* f, Bytes d, const DirEntry& dbg);
Error readPageDir(Bytes d, const ContainerLayout& l, const Header& h, std::vector<Arena>* out);
Error readArenaRecord(Bytes d, const ArenaRecordLayout& l, uint64_t off, int64_t i, int64_t k, Arena* a,
                      uint64_t* next);
// inflatePage inflates the page at ref into buf (kPageSize bytes) and checks
// that it inflates to exactly that size; readPage also checks its records
// and fills in what the open learns of the page.
Error inflatePage(Bytes d, const PageRef& ref, uint8_t* buf);
Error readPage(Bytes d, const PageRef& ref, uint8_t* buf, Page* out);
// readPages reads every page of every arena in arena order, the sixth stage
// of Read, into a store that holds at most budget bytes of them.
Error readPages(File* f, Bytes d, uint64_t budget);
// checkChanges marks the logged objects and assembles every change once as
// a test of the whole database: the last stage of Read.
Error checkChanges(File* f);

// ---------------------------------------------------------------- debug section

// dbgSection is the debug section while readDebug reads it; it is never
// stored. Offsets in Debug count from base, the section's file offset.
struct dbgSection {
  Bytes d;  // the whole file
  uint64_t base = 0;
  wdb::Debug Debug;
  // The version the section is read by: the one its magic names, and the
  // newest for a section made some other way.
  const DbgFormat* format = &dbgFormats().front();
  // Where each region ends: the usual placement unless the reading places
  // the instance records by the offsets (placeByOffsets).
  DbgPlacement next = usualPlacement(format->regions);
  uint64_t length = 0;  // of the section; the end of its last region

  // region is the file's bytes from base + Offsets[from] to base +
  // Offsets[to], or to the section's end for kSectionEnd, a view; bounded
  // by the end of the file, not the section.
  Error region(int from, int to, Bytes* out) const;
  // span is region k up to the region that follows it.
  Error span(int k, Bytes* out) const { return region(k, next[static_cast<size_t>(k)], out); }
  // placeByOffsets puts the instance records among the other regions where
  // Offsets[2] says, for the general reading.
  void placeByOffsets();
  // checkCounts holds the sizes of regions 4 to 17 against the header words,
  // by the rules of format.
  Error checkCounts() const;
};

// poolString is the name at off in a name pool, up to its zero byte or the
// end of the pool.
Error poolString(Bytes pool, int32_t off, std::string* out);

// readHierarchy is the second half of readDebug: the source files, scopes,
// units, range table, declarations and objects, into f. f->Types and the
// value classes of s must be complete.
Error readHierarchy(File* f, const dbgSection& s);

// netKinds maps each Verilog net keyword to its declaration kind.
extern const std::map<std::string_view, DeclKind> netKinds;

// ---------------------------------------------------------------- type questions

// resolve follows aliases, at most as many steps as there are types.
int64_t resolve(const File& f, int64_t t);
// aliasWalk is what the walk of resolve from a type meets: where it ends, and
// the last alias on the way with ranges of its own (-1: none).
struct aliasWalk {
  int64_t end = 0;
  int64_t ranged = -1;
};
aliasWalk walkAliases(const File& f, int64_t t);
// walkAll records the walk from every type of a whole table in the type
// itself (aliasEnd, aliasRanged), in time linear in the table.
void walkAll(std::vector<Type>* types);
// verilog tells whether t resolves to a type stored by the Verilog scheme.
bool verilog(const File& f, int64_t t);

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

inline bool validType(const File& f, int64_t t) { return t >= 0 && t < static_cast<int64_t>(f.Types.size()); }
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
RangeList* elemConstraint(const File& f, const Type& t, RangeList* list, RangeList* own);
// arrayDims views an array's own ranges when they are its bounds, else takes
// them from list.
Error arrayDims(const File& f, const Type& t, RangeList* list, std::span<const Range>* out);
// layoutOf and bitsOf size a VHDL or a Verilog type by the walk that compiles
// shapes, consuming from list what the type's arrays take.
Error layoutOf(const File& f, int64_t t, RangeList* list, Layout* out);
Error bitsOf(const File& f, int64_t t, RangeList* list, int64_t* out);
bool timeParam(const File& f, const Decl& dc);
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
    // What the shape was compiled from; a declaration changed since is
    // compiled again when asked.
    int64_t type = 0;
    const Range* ranges = nullptr;
    size_t nranges = 0;
    DeclKind kind{};
    int64_t size = 0;
    int64_t cls = 0;
    shapeRef ref;
    bool compiled = false;
  };
  std::shared_ptr<const shapePool> pool;
  std::vector<Entry> decls;  // by declaration index
};

// compileShapes compiles the shape of every declaration that has a logged
// object into f->Shapes: the stage of Read after the last.
void compileShapes(File* f);
// compileShape compiles the shape of dc into pool.
shapeRef compileShape(const File& f, const Decl& dc, shapePool* pool);
// findShape is the shape f keeps for dc, or null when dc has none there:
// only a declaration of the File itself has one kept for it; a copy, or one
// made by other hands, is compiled when asked.
inline const shapeRef* findShape(const File& f, const Decl& dc) {
  if (!f.Shapes) return nullptr;
  const std::less<const Decl*> before;
  const Decl* first = f.Decls.data();
  if (before(&dc, first) || !before(&dc, first + f.Decls.size())) return nullptr;
  const size_t i = static_cast<size_t>(&dc - first);
  if (i >= f.Shapes->decls.size()) return nullptr;
  const ShapeTable::Entry& e = f.Shapes->decls[i];
  if (!e.compiled || e.type != dc.Type || e.ranges != dc.Ranges.data() || e.nranges != dc.Ranges.size() ||
      e.kind != dc.Kind || e.size != dc.Size || e.cls != dc.Class)
    return nullptr;
  return &e.ref;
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

// ---------------------------------------------------------------- pages

// PageStore holds inflated pages in slots, inflating a page the first time
// it is asked for. When every page of the file fits the budget the open
// gives it, each page has a slot of its own and stays once inflated, so
// every pass after the first reads memory. Otherwise a page stays until it
// is released and its slot is reused, so memory follows the pages held at
// once, not the pages read.
class PageStore {
 public:
  void init(Bytes d, const std::vector<Arena>& arenas, size_t cap);
  // page gives the inflated bytes of page j of arena k.
  Error page(size_t k, size_t j, const uint8_t** out);
  // fill reads page j of arena k for the open: inflated and every record
  // checked, its header into *info.
  Error fill(size_t k, size_t j, Page* info, const uint8_t** out);
  // release lets the page go, unless the store keeps every page.
  void release(size_t k, size_t j);
  bool keepsAll() const { return keepAll_; }
  size_t count() const { return first_.back(); }
  // global is the number of page j of arena k among all pages.
  size_t global(size_t k, size_t j) const { return first_[k] + j; }

 private:
  struct BlockFree {
    void operator()(uint8_t* p) const;
  };
  bool grow(size_t want);
  bool take(size_t g, uint32_t* slot);
  uint8_t* at(uint32_t slot) const;
  Error noRoom(size_t k, size_t j) const;

  Bytes d_;
  std::vector<PageRef> refs_;     // every page, arena by arena
  std::vector<size_t> first_{0};  // global number of page 0 of each arena
  std::vector<uint32_t> slot_;    // per global page: its slot, or none
  std::vector<uint32_t> free_;
  std::vector<std::unique_ptr<uint8_t, BlockFree>> blocks_;
  uint32_t slots_ = 0;
  size_t held_ = 0;
  bool keepAll_ = false;
};

// ---------------------------------------------------------------- changes

// A lone record this long must be a chunk of a longer write.
inline constexpr uint64_t kMaxChunk = 275;

std::vector<uint64_t> chunkLens(uint64_t size);
std::vector<uint64_t> chunkStarts(uint64_t handle, uint64_t size);
std::vector<uint8_t> shiftPairs(Bytes data, uint64_t shift, uint64_t nbits);

// What the assembly asks of a declaration, answered once per declaration:
// sizing walks the type tree, which a damaged table can make long, and many
// objects share one declaration.
struct Sizing {
  bool done = false;
  Error bytesErr;  // of recordBytes
  int64_t bytes = 0;
  bool vlog = false, timeParam = false;
  bool sized = false;  // bits were asked for
  Error bitsErr;       // of Size, for a bit field
  int64_t bits = 0;
};
void sizeDecl(const File& f, const Decl& dc, bool wantBits, Sizing* z);

// Place is where an object's bytes lie in the handle space, and how its
// image is repacked when it is a bit field.
struct Place {
  uint64_t start = 0, size = 0, end = 0;
  uint64_t shift = 0, nbits = 0;
  uint64_t first = 0, last = 0;  // its arenas
  // The value whose writes carry the object's bytes: itself, or a larger
  // value at its handle when it is a field of one.
  uint64_t whole = 0, wholeSize = 0;
};

// rec is one change record as the assembly sees it: its time, its address
// in the handle space, and its bytes.
struct rec {
  uint64_t time = 0;
  uint64_t addr = 0;
  Bytes data;
};

class ChunkCache;

// Assembly is the running state of one object's changes: it takes the
// object's records one time at a time, joins them write by write and applies
// each write to the object's image.
class Assembly {
 public:
  // views says whether the record bytes stay where they are for the life of
  // the assembly: then an image that one record holds whole is handed on in
  // place and copied only when a later write changes part of it.
  Assembly(const Object& o, const Place& p, bool vlog, bool timeParam, bool views);
  ~Assembly();
  Assembly(Assembly&&) noexcept;
  Assembly& operator=(Assembly&&) noexcept;

  // samples makes the records of each time one write: in a hardware
  // capture every probe bit is a record of its own, and all the bits of one
  // sample are one change.
  void samples() { samples_ = true; }

  // group takes the records of one time, in the order they were collected,
  // and yields the image after each write.
  Error group(std::span<const rec> g, FnRef<void(Bytes image)> yield);
  // whole tells whether r alone, as all the records of its time, is one
  // write that holds the whole object: whatever chunk list the written
  // value has, such a record is a write of its own (a chunk, or a lone
  // record shorter than a chunk in whole word pairs) that covers it.
  bool whole(const rec& r) const { return r.addr == p_.start && r.data.size() == p_.size && p_.size < kMaxChunk; }
  // takeWhole applies such a write; the image is then r's bytes.
  void takeWhole(const rec& r) {
    first_ = false;
    if (views_) {
      view_ = r.data;
    } else {
      view_ = Bytes();
      cur_.assign(r.data.begin(), r.data.end());
    }
  }
  // image is the image after the last write; started tells whether there
  // was one.
  Bytes image();
  bool started() const { return !first_; }

 private:
  // settle copies an image held in place into the assembly's own bytes,
  // before a write changes part of it.
  void settle();
  static constexpr size_t npos = SIZE_MAX;
  uint64_t len(size_t i) const { return g_[i].data.size(); }
  size_t find(size_t i, uint64_t addr, uint64_t l, bool anyLen) const;
  bool chunk(size_t k, uint64_t* start, uint64_t* l);
  bool chunkMatch(size_t i, std::vector<size_t>* w);
  bool chunkable(size_t j) const;
  bool runMatch(const std::vector<size_t>& run, uint64_t total) const;
  Error runOrSingle(size_t i, std::vector<size_t>* w) const;
  Error sample(std::span<const rec> g, FnRef<void(Bytes image)> yield);
  Bytes yieldImage();

  const Object* o_;
  Place p_;
  bool vlog_, timeParam_, views_;
  bool samples_ = false;
  bool first_ = true;
  std::unique_ptr<ChunkCache> chunks_;
  std::span<const rec> g_;
  std::vector<bool> used_;
  std::vector<std::pair<uint64_t, size_t>> byAddr_;
  std::vector<size_t> w_;
  std::vector<uint8_t> cur_, shifted_;
  Bytes view_;  // the image in place, when cur_ is behind it
};

// placeObject works out where o lies and which value carries its writes.
Error placeObject(const File& f, const Object& o, const Sizing& z, Place* p);

// ---------------------------------------------------------------- engine

struct ArenaIndex;

class Engine {
 public:
  Engine();
  ~Engine();
  Bytes d;
  PageStore store;
  bool monotonic = true;  // every arena's records come in time order
  std::vector<Sizing> decls;
  // For every handle that holds an object at a non-zero offset: the largest
  // record size of the objects at offset 0 there, when one has any. Sorted.
  std::vector<std::pair<uint64_t, uint64_t>> wholes;
  // Per arena, built on the first read by object that needs it.
  std::vector<std::unique_ptr<ArenaIndex>> index;
  // Pages checked so far, while the open's walk checks them; empty once
  // every page is, and the number of the page that failed the walk.
  std::vector<bool> checked;
  size_t failedPage = SIZE_MAX;
  // The page Records lent last, when the store does not keep it.
  size_t lentArena = SIZE_MAX, lentPage = 0;
};

}  // namespace wdb
