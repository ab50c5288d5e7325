// The reader's internal operations, shared between its files and its tests.
// The command never includes this header.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "wdb/cursor.h"
#include "wdb/format.h"
#include "wdb/wdb.h"

namespace wdb {

// cstring is the text of b up to its first zero byte, or all of b.
std::string cstring(Bytes b);

// fits tells whether [off, off+n) lies inside a buffer of size len, without
// wrap-around.
inline bool fits(uint64_t off, uint64_t n, uint64_t len) { return off <= len && n <= len - off; }

// ---------------------------------------------------------------- stages of Read

Error readHeader(Bytes d, const ContainerLayout& l, Header* out);
Error readType(uint8_t kind, Bytes body, Type* out);
Error readTypes(Bytes d, const DirEntry& rtti, std::vector<Type>* out);
Error readDebug(File* f, Bytes d, const DirEntry& dbg);
Error readPageDir(Bytes d, const ContainerLayout& l, const Header& h, const DirEntry& dbg, std::vector<Arena>* out);
Error readArenaRecord(Bytes d, const ArenaRecordLayout& l, uint64_t off, int64_t i, int64_t k, Arena* a,
                      uint64_t* next);
Error readPage(Bytes d, const PageRef& ref, Page* out);
// markLogged and the whole-database change test: the last stage of Read.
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

  // region is the file's bytes from base + Offsets[from] to base +
  // Offsets[to], a view; bounded by the end of the file, not the section.
  Error region(int from, int to, Bytes* out) const;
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

// ---------------------------------------------------------------- layout and sizes

// A constraint list: ranges consumed from the front by unconstrained arrays.
// Held by value with a read position so that copies are cheap views of the
// same ranges.
struct RangeList {
  std::vector<Range> r;
  size_t pos = 0;

  size_t size() const { return r.size() - pos; }
  bool empty() const { return pos >= r.size(); }
  static RangeList of(std::span<const Range> rs) { return RangeList{{rs.begin(), rs.end()}, 0}; }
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

// nestLimit is how deep the types of f may nest: min(types, kMaxNesting).
int64_t nestLimit(const File& f);
Error tooDeep(const Type& t, int64_t limit);
// spendEmpty takes n values of no size, built for t, from *budget.
Error spendEmpty(const Type& t, int64_t n, int64_t* budget);
// elemCount multiplies the lengths of rs, a null range counting 0.
Error elemCount(const Type& t, std::span<const Range> rs, int64_t* out);
// scaleSize is n × each, refused past kMaxValueSize; unit names what is counted.
Error scaleSize(const Type& t, int64_t n, int64_t each, std::string_view unit, int64_t* out);

// resolveRanges follows aliases like resolve. At each alias on the way that
// has ranges of its own, *holder is replaced by a copy of them, so the last
// such alias wins. A replaced holder always holds a range: a caller that
// passes an empty holder of its own learns whether the type brought its own
// constraint and leaves its caller's list unconsumed when it did.
int64_t resolveRanges(const File& f, int64_t t, RangeList* holder);
Error takeRanges(RangeList* list, int64_t n, std::string_view what, std::vector<Range>* out);
// The same, viewing the taken ranges in list instead of copying them.
Error takeRanges(RangeList* list, int64_t n, std::string_view what, std::span<const Range>* out);
int64_t roundUp(int64_t n, int64_t a);
Error layoutOf(const File& f, int64_t t, RangeList* list, Layout* out);
// fieldConstraint returns the list a record field draws from: list itself
// while it holds a range, else *fresh filled for this field alone.
RangeList* fieldConstraint(const File& f, const Field& fd, RangeList* list, RangeList* fresh);
Error arrayDims(const File& f, const Type& t, RangeList* list, std::vector<Range>* out);
Error arrayDims(const File& f, const Type& t, RangeList* list, std::span<const Range>* out);
Error bitsOf(const File& f, int64_t t, RangeList* list, int64_t* out);
bool timeParam(const File& f, const Decl& dc);
Error recordBytes(const File& f, const Decl& dc, int64_t* out);
bool slotted(const File& f, int64_t t);

// ---------------------------------------------------------------- changes

std::vector<uint64_t> chunkLens(uint64_t size);
std::vector<uint64_t> chunkStarts(uint64_t handle, uint64_t size);
std::vector<uint8_t> shiftPairs(Bytes data, uint64_t shift, uint64_t nbits);

// ChangeVisitor receives one change: its time and the object's image, which
// is valid only during the call.
using ChangeVisitor = std::function<void(uint64_t time, Bytes image)>;
// eachChange assembles the changes of o as Changes does, but hands each to
// visit instead of keeping a copy of every image.
Error eachChange(const File& f, const Object& o, const ChangeVisitor& visit);

// ---------------------------------------------------------------- decoding

// literalText shows a character literal 'a' as a and any other literal as is;
// the result views lit, so that a decoder copies the text only into the value.
std::string_view literalText(std::string_view lit);
// appendString appends the text of v, as String of File gives it, to out: a
// caller that writes many values reuses one buffer.
void appendString(const File& f, const Value& v, std::string* out);

Error decode(const File& f, int64_t t, Bytes data, RangeList* rs, Value* out, int64_t* used);
Error decodeBits(const File& f, int64_t t, std::span<const uint8_t> codes, RangeList* rs, Value* out);
bool integral(const Type& t, std::span<const uint8_t> codes, std::string* out);
bool bitsUint(std::span<const uint8_t> codes, uint64_t* out);
Error unpackBits(Bytes data, int64_t n, std::vector<uint8_t>* codes);
Error decodeVerilog(const File& f, int64_t t, Bytes data, RangeList* rs, Value* out);

// ---------------------------------------------------------------- dump

// dumpValues writes the values section, the last of the dump report: a line
// per change of every logged object. It stops at the first change that
// cannot be assembled or decoded and returns that error.
Error dumpValues(const File& f, text::Out& o);

// ---------------------------------------------------------------- probe

double entropy(Bytes b);
inline bool isPrintable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }

}  // namespace wdb
