// What the reader knows of the database's layout, as data: the magic texts,
// the record sizes, the position, width and sign of every field it takes,
// the roles and size rules of the debug section's regions, and the codes
// whose meaning the reader acts on. The readers of the container, the pages,
// the type table and the debug section hold no place or size of their own,
// so a version that moves a field or grows a record is a row here or in
// format.cc, not a branch in them. The rows of the container and the debug
// section, with what each number means, are in format.cc; the rows of the
// page, the change record and the type table are here, because the readers
// take their positions as constants. docs/format.md describes every row.
//
// This header needs nothing but the standard library, so that the public
// header can read the change records by it.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace wdb {

// ---------------------------------------------------------------- fields

// FieldAt is one number of a fixed-size record: its byte position, its width
// (4 or 8) and whether it is signed. A version whose record lacks the field
// gives it a negative position; the field then reads as 0.
struct FieldAt {
  int64_t pos = -1;
  uint8_t width = 4;
  bool isSigned = false;

  constexpr bool present() const { return pos >= 0; }
  // nth is the field n places further in a run of fields like it: slot n of
  // an array whose slot 0 is this field.
  constexpr FieldAt nth(int64_t n) const { return {pos + int64_t{width} * n, width, isSigned}; }
};

constexpr FieldAt u32At(int64_t pos) { return {pos, 4, false}; }
constexpr FieldAt i32At(int64_t pos) { return {pos, 4, true}; }
constexpr FieldAt u64At(int64_t pos) { return {pos, 8, false}; }
constexpr FieldAt i64At(int64_t pos) { return {pos, 8, true}; }
inline constexpr FieldAt kAbsent{};

static_assert(std::endian::native == std::endian::little, "records are read in place as little-endian");

// load reads field F of the record at p, whose bytes the caller has checked
// are there: with F's position a constant, it is one load of the machine.
// The cursor's get (cursor.h) reads a field whose record is not checked yet.
template <FieldAt F>
inline auto load(const uint8_t* p) {
  static_assert(F.present() && (F.width == 4 || F.width == 8));
  if constexpr (F.width == 8) {
    uint64_t v;
    std::memcpy(&v, p + F.pos, 8);
    if constexpr (F.isSigned) return static_cast<int64_t>(v); else return v;
  } else {
    uint32_t v;
    std::memcpy(&v, p + F.pos, 4);
    if constexpr (F.isSigned) return static_cast<int32_t>(v); else return v;
  }
}

// TextAt is a zero-terminated text in a fixed-width field: where the field
// lies, how wide it is, and the text the reader wants in it.
struct TextAt {
  int64_t pos = 0;
  int64_t width = 0;
  std::string_view text;
};

// ---------------------------------------------------------------- codes

// The words of the records that the reader acts on, by what they mean. A
// word the reader only shows (the dump's "variant", the class word of an
// enumeration, the kinds of units and declarations) has no name here.

// isOneOf says whether v is one of the codes of a set below.
template <typename T, size_t N>
constexpr bool isOneOf(const std::array<T, N>& codes, T v) {
  for (T c : codes)
    if (c == v) return true;
  return false;
}

// The origin word of a type: which language declared it. Every Verilog
// origin is odd. 10 and 13 are 2 and 5 with bit 3 set, seen on VHDL's TIME;
// the reader takes them as 2 and 5.
inline constexpr uint32_t kOriginVerilogBit = 1;
inline constexpr uint32_t kOriginVerilog = 1;         // declared by the design
inline constexpr uint32_t kOriginVhdl = 2;
inline constexpr uint32_t kOriginVerilogBuiltin = 5;  // bit, logic, byte, int, integer, time...
inline constexpr uint32_t kOriginVhdlMarked = 10;
inline constexpr uint32_t kOriginVerilogBuiltinMarked = 13;
inline constexpr uint32_t kOriginCaptured = 0;  // hardware captures, on their built-in types
inline constexpr std::array<uint32_t, 5> kOrigins{kOriginVerilog, kOriginVhdl, kOriginVerilogBuiltin,
                                                  kOriginVhdlMarked, kOriginVerilogBuiltinMarked};

// The layout word of an array or a record: how its elements are stored.
inline constexpr uint16_t kLayoutVhdl = 1;          // VHDL: elements back to back, each its own image
inline constexpr uint16_t kLayoutUnpacked = 2;      // Verilog unpacked: a whole word-pair slot per element
inline constexpr uint16_t kLayoutPacked = 3;        // Verilog packed: one run of bits, the first part on top
inline constexpr uint16_t kLayoutPackedUnion = 6;   // Verilog packed union: the parts overlaid
inline constexpr std::array<uint16_t, 4> kLayouts{kLayoutVhdl, kLayoutUnpacked, kLayoutPacked, kLayoutPackedUnion};

// The high half of word 1 of an array and of a record, the same in every
// file.
inline constexpr uint16_t kArrayTag = 160;
inline constexpr uint16_t kRecordTag = 11;

// The trailer word of an enumeration and of a real. An enumeration of
// trailer kTrailerWordValues stores each value as a 32-bit word, any other
// as a byte.
inline constexpr uint32_t kTrailerWordValues = 4;
inline constexpr std::array<uint32_t, 3> kTrailers{0, 1, kTrailerWordValues};
// An integer type closes with this word.
inline constexpr uint32_t kIntegerClose = 1;
// A VHDL record closes with this word after its fields; SystemVerilog
// structs are seen closed by others.
inline constexpr int32_t kRecordClose = -99;

// The tail word of an array: this in the files seen; the dump shows any
// other.
inline constexpr int32_t kArrayTail = -99;

// Word 3 of a values type: how many bytes each named value takes, one word
// pair or two.
inline constexpr uint32_t kValuesOnePair = 8;
inline constexpr uint32_t kValuesTwoPairs = 16;
// In a hardware capture the word counts bits instead, one byte each; a
// number of up to 64 bits is all a named value can be compared with.
inline constexpr uint32_t kValuesMaxBits = 64;

// The direction word of a range. An array's first range of its own that is
// kDirUnbounded gives no bounds: its declaration's ranges do.
inline constexpr int32_t kDirDownto = -1;
inline constexpr int32_t kDirTo = 1;
inline constexpr int32_t kDirUnbounded = -2;

// The storage word of an instance record: 2 for a VHDL generic.
inline constexpr uint32_t kStorageGeneric = 2;

// Word 0 of the value class of a Verilog parameter of type time: its value
// is a plain 64-bit number, not four-state bits.
inline constexpr uint32_t kClassTime = 4;
// The value class index of a captured declaration: captures have none.
inline constexpr int64_t kNoClass = -1;

// ---------------------------------------------------------------- arenas

// Each arena holds the records of this many handle addresses: a handle's
// arena is its quotient, its key in the arena the remainder. The arena
// table has a slot per arena of the handle space.
inline constexpr uint64_t kArenaSpan = 2048;
static_assert(std::has_single_bit(kArenaSpan), "a handle splits into arena and key by its bits");

// ---------------------------------------------------------------- pages

// Every page inflates to this many bytes: a header, change records back to
// back, and zero bytes to the end.
inline constexpr int64_t kInflatedPage = 10240;

// The page header: the time of the page's first change, the time its
// changes span (the last less the first), and how many change records
// follow it. Nothing is read from the span: a page's last time is its last
// record's.
struct PageHeaderLayout {
  static constexpr std::string_view kName = "pageHeader";
  static constexpr std::array<std::string_view, 3> kFields{"t0", "span", "count"};
  int64_t size = 0;
  FieldAt t0, span, count;
};

// The head of a change record: the time of the change, the record's place
// as an address less the first address of its arena, and how many bytes of
// the value follow the head.
struct RecordHeadLayout {
  static constexpr std::string_view kName = "recordHead";
  static constexpr std::array<std::string_view, 3> kFields{"time", "key", "length"};
  int64_t size = 0;
  FieldAt time, key, length;
};

inline constexpr PageHeaderLayout kPageHeader{.size = 20, .t0 = u64At(0), .span = u64At(8), .count = u32At(16)};
inline constexpr RecordHeadLayout kRecordHead{.size = 16, .time = u64At(0), .key = u32At(8), .length = u32At(12)};

// PageHead and RecordHead are the two heads as read. The readers take them
// from here and nowhere else; the open checks every record of a page
// against it before anything else reads one.
struct PageHead {
  uint64_t t0 = 0, span = 0;
  uint32_t count = 0;
};
struct RecordHead {
  uint64_t time = 0;
  uint32_t key = 0;
  uint32_t length = 0;
};

// pageHead reads the header of the inflated page at p.
inline PageHead pageHead(const uint8_t* p) {
  return {load<kPageHeader.t0>(p), load<kPageHeader.span>(p), load<kPageHeader.count>(p)};
}
// pageRecords is where the first change record of the page at p starts.
inline const uint8_t* pageRecords(const uint8_t* p) { return p + kPageHeader.size; }

// recordHead reads the head of the change record at p; recordBody is where
// its bytes start, and the next record starts length bytes further.
inline RecordHead recordHead(const uint8_t* p) {
  return {load<kRecordHead.time>(p), load<kRecordHead.key>(p), load<kRecordHead.length>(p)};
}
inline const uint8_t* recordBody(const uint8_t* p) { return p + kRecordHead.size; }

// ---------------------------------------------------------------- type table

// The header of the "Xilinx RTTI" section: a magic text, the number of
// types, and where the entries stop and the offset table starts. The
// entries start right after the header.
struct TypeSectionLayout {
  static constexpr std::string_view kName = "typeHeader";
  static constexpr std::array<std::string_view, 3> kFields{"magic", "count", "end"};
  int64_t size = 0;
  TextAt magic;
  FieldAt count, end;
};

// The head of a type entry: the entry's length, head included, and the kind
// word, whose low byte is the kind. The body follows the head.
struct TypeEntryLayout {
  static constexpr std::string_view kName = "typeEntry";
  static constexpr std::array<std::string_view, 2> kFields{"length", "kind"};
  int64_t size = 0;
  FieldAt length, kind;
};

// The offset table holds one slot per type: the offset of its entry.
struct TypeOffsetLayout {
  static constexpr std::string_view kName = "typeOffset";
  static constexpr std::array<std::string_view, 1> kFields{"offset"};
  int64_t size = 0;
  FieldAt offset;
};

inline constexpr TypeSectionLayout kTypeSection{
    .size = 40, .magic = {0, 32, "Xilinx ISim TYPE FILE 001"}, .count = u32At(32), .end = u32At(36)};
inline constexpr TypeEntryLayout kTypeEntry{.size = 8, .length = u32At(0), .kind = u32At(4)};
inline constexpr TypeOffsetLayout kTypeOffset{.size = 8, .offset = u64At(0)};

// ---------------------------------------------------------------- container

// The trailer: end time, arena slot count, handle space, logged ranges and
// page size, at positions from its start.
struct TrailerLayout {
  static constexpr std::string_view kName = "trailer";
  static constexpr std::array<std::string_view, 7> kFields{"endTime", "slots", "handleSpace", "loggedCount", "marker", "pageSize", "table"};
  int64_t size = 0;
  FieldAt endTime, slots, handleSpace, loggedCount, marker, pageSize;
  // The start of the arena table, when the trailer is what places it.
  FieldAt table;
};

// A directory entry: a name in a fixed-width field at its start, then its
// numbers.
struct DirEntryLayout {
  static constexpr std::string_view kName = "dirEntry";
  static constexpr std::array<std::string_view, 3> kFields{"count", "offset", "length"};
  int64_t size = 0;
  int64_t nameWidth = 0;
  FieldAt count, offset, length;
};

// A logged range: an inclusive pair of object indexes.
struct LoggedRangeLayout {
  static constexpr std::string_view kName = "loggedRange";
  static constexpr std::array<std::string_view, 2> kFields{"first", "last"};
  int64_t size = 0;
  FieldAt first, last;
};

// An arena record: the page directory of one arena, or a continuation of
// it. The page slots are two arrays, offsets and lengths, each of pages
// slots starting at its slot 0.
struct ArenaRecordLayout {
  static constexpr std::string_view kName = "arenaRecord";
  static constexpr std::array<std::string_view, 4> kFields{"next", "pageOffset", "pageLength", "count"};
  int64_t size = 0;
  int64_t pages = 0;
  FieldAt next;        // the continuation record; 0 for none
  FieldAt pageOffset;  // offset slot 0
  FieldAt pageLength;  // length slot 0
  FieldAt count;       // the page slots in use
  // The first records of the arenas lie this far or further past the end
  // of the last of the sections named here (one directory entry's size).
  int64_t runGap = 0;
  std::array<std::string_view, 3> after;
  // Whether they form a run of records with no gap, starting right there.
  bool run = false;
};

// ContainerLayout is where the container keeps its fixed header, the
// directory pointers, the arena table, the trailer, the directory entries
// and the arena records.
struct ContainerLayout {
  static constexpr std::string_view kName = "fixedHeader";
  static constexpr std::array<std::string_view, 6> kFields{"magic", "producer", "timestamp", "dirPointer", "dirCount", "arenaSlot"};
  int64_t fixedHeader = 0;  // no file is shorter
  TextAt magic;
  TextAt producer;
  FieldAt timestamp;
  // Directory pointer 0; the others follow it. The trailer lies right in
  // front of the entry pointer 0 names, and the arena table runs from slot 0
  // up to the trailer.
  FieldAt dirPointer;
  // The number of directory entries: the 32-bit word at dirCount, from
  // minDirs to maxDirs, or exactly minDirs when the layout has no such word.
  FieldAt dirCount;
  int64_t minDirs = 0, maxDirs = 0;
  // The producer name may also be empty (hardware captures write none).
  bool emptyProducer = false;
  // The trailer is the section of the directory entry of this name; for an
  // empty name it lies right in front of the entry pointer 0 names.
  std::string_view trailerEntry;
  // Arena table slot 0: where the table is when the trailer does not say,
  // and the earliest place it may start when it does.
  FieldAt arenaSlot;
  TrailerLayout trailer;
  LoggedRangeLayout logged;
  DirEntryLayout dirEntry;
  ArenaRecordLayout arenaRecord;
};

// usualLayout is the layout of the container the reader opens first;
// generalLayout holds the rules that every container the simulator writes
// follows, which the reader falls back on.
const ContainerLayout& usualLayout();
const ContainerLayout& generalLayout();

// ---------------------------------------------------------------- debug section

// The fixed header: timestamp and precision, then three runs of unsigned
// 32-bit words starting where given: the 18 region offsets, the 4 record
// counts and the 17 header words of Debug.
struct DbgHeaderLayout {
  static constexpr std::string_view kName = "dbgHeader";
  static constexpr std::array<std::string_view, 5> kFields{"timestamp", "precision", "offsets", "counts", "words"};
  int64_t size = 0;
  FieldAt timestamp, precision;
  FieldAt offsets, counts, words;  // slot 0 of each run
};

// The records of the debug section's tables, one struct per table: the
// record's size and where it keeps each field the reader takes.
struct SourceFileRecord {
  static constexpr std::string_view kName = "file";
  static constexpr std::array<std::string_view, 2> kFields{"path", "local"};
  int64_t size = 0;
  FieldAt path, local;
};
struct ScopeRecord {
  static constexpr std::string_view kName = "scope";
  static constexpr std::array<std::string_view, 8> kFields{"name", "parent", "numChildren", "firstChild", "firstObject", "file", "line", "unit"};
  int64_t size = 0;
  FieldAt name, parent, numChildren, firstChild, firstObject, file, line, unit;
};
struct UnitRecord {
  static constexpr std::string_view kName = "unit";
  static constexpr std::array<std::string_view, 9> kFields{"name", "arch", "kind", "numDecls", "firstDecl", "file", "line", "entityFile", "entityLine"};
  int64_t size = 0;
  // A unit without firstDecl has its first declaration counted by the
  // reader (hierarchy.cc), not read as 0.
  FieldAt name, arch, kind, numDecls, firstDecl, file, line, entityFile, entityLine;
};
struct RangeRecord {
  static constexpr std::string_view kName = "range";
  static constexpr std::array<std::string_view, 3> kFields{"left", "right", "dir"};
  int64_t size = 0;
  FieldAt left, right, dir;
};
struct DeclRecord {
  static constexpr std::string_view kName = "decl";
  static constexpr std::array<std::string_view, 10> kFields{"name", "valueClass", "file", "line", "declSize", "type", "numRanges", "firstRange", "kind", "mode"};
  int64_t size = 0;
  FieldAt name, valueClass, file, line, declSize, type, numRanges, firstRange, kind, mode;
};
struct InstanceRecord {
  static constexpr std::string_view kName = "instance";
  static constexpr std::array<std::string_view, 6> kFields{"handle", "scope", "offset", "storage", "decl", "position"};
  int64_t size = 0;
  FieldAt handle, scope, offset, storage, decl, position;
};
struct ClassRecord {
  static constexpr std::string_view kName = "valueClass";
  static constexpr std::array<std::string_view, 1> kFields{"words"};
  int64_t size = 0;
  std::array<FieldAt, 3> words;
};

// How a header word sizes its region.
enum class SizeRule : uint8_t {
  Exact,   // unit × word bytes; a unit of 0 makes the region empty
  Padded,  // unit × word bytes, padded to a multiple of 8 when another
           // region follows; exact when the region ends the section
  Pool,    // a name pool: the word counts the names' bytes and one
           // terminator, and zero bytes of no fixed number follow
};

// RegionSize is the rule by which header word k - 4 sizes region k.
struct RegionSize {
  SizeRule rule = SizeRule::Exact;
  int64_t unit = 0;
};

// DbgRegions says which region holds which table and in what order the
// regions lie. A region runs from its offset to the offset of the region
// that follows it, and the last one to the end of the section; where the
// instance records go among the others is the reader's placement rule
// (debug.cc), not a row. Header word w sizes region w + 4; sized holds their
// rules in that order.
struct DbgRegions {
  // Every region but the instance records, in the order they lie.
  std::array<int8_t, 17> order{};
  int scopes = 0, units = 0, decls = 0, ranges = 0;
  int scopeNames = 0, declNames = 0, fileNames = 0, files = 0;
  int classes = 0;
  int instances = 0;
  std::array<RegionSize, 14> sized;
};

// kSectionEnd stands for the end of the section where a region index would.
inline constexpr int kSectionEnd = -1;

// DbgPlacement is, for each region, the region that follows it, or
// kSectionEnd.
using DbgPlacement = std::array<int8_t, 18>;

// usualPlacement lays the regions out in their order with the instance
// records after the last of them, ending the section.
constexpr DbgPlacement usualPlacement(const DbgRegions& r) {
  DbgPlacement next{};
  for (size_t j = 0; j + 1 < r.order.size(); ++j) next[static_cast<size_t>(r.order[j])] = r.order[j + 1];
  next[static_cast<size_t>(r.order.back())] = static_cast<int8_t>(r.instances);
  next[static_cast<size_t>(r.instances)] = kSectionEnd;
  return next;
}

// DbgFormat is one version of the debug section, known by its magic text.
struct DbgFormat {
  std::string_view magic;
  int version = 0;  // the number the magic ends in
  // Whether the usual reading takes this version; the general reading
  // takes every row.
  bool usual = false;
  DbgHeaderLayout header;
  DbgRegions regions;
  SourceFileRecord file;
  ScopeRecord scope;
  UnitRecord unit;
  RangeRecord range;
  DeclRecord decl;
  InstanceRecord instance;
  ClassRecord valueClass;
};

// dbgFormats lists the versions the reader knows, newest first; a section of
// no known version is refused naming the first one's magic.
std::span<const DbgFormat> dbgFormats();
// dbgFormat is the version whose magic is exactly magic, or nullptr.
const DbgFormat* dbgFormat(std::string_view magic);

// ---------------------------------------------------------------- the rows walked

// The structs above are walked member by member (each is an aggregate, so
// structured bindings take it apart), which is how the check that every
// field lies inside its record, in format.cc, reaches every field: one added
// to a struct is checked without being listed anywhere. A record struct
// names its fields in kFields, in the order they are declared, for
// docs/format.md and its test; a field missing from kFields stops the build.
namespace rows {

struct anyMember {
  template <typename T>
  constexpr operator T() const noexcept;  // only ever named, never called
};

// memberCount is how many members T has: how many values of any type T{...}
// takes.
template <typename T, typename... A>
constexpr size_t memberCount() {
  if constexpr (requires { T{A{}..., anyMember{}}; })
    return memberCount<T, A..., anyMember>();
  else
    return sizeof...(A);
}

// eachMember calls f with each member of t, in the order declared.
template <typename T, typename F>
constexpr void eachMember(const T& t, F&& f) {
  constexpr size_t n = memberCount<T>();
  static_assert(n >= 1 && n <= 16, "a record struct of more members needs a line here");
  auto all = [&](const auto&... m) { (f(m), ...); };
  // clang-format off
  if constexpr (n == 1) { const auto& [a] = t; all(a); }
  else if constexpr (n == 2) { const auto& [a, b] = t; all(a, b); }
  else if constexpr (n == 3) { const auto& [a, b, c] = t; all(a, b, c); }
  else if constexpr (n == 4) { const auto& [a, b, c, d] = t; all(a, b, c, d); }
  else if constexpr (n == 5) { const auto& [a, b, c, d, e] = t; all(a, b, c, d, e); }
  else if constexpr (n == 6) { const auto& [a, b, c, d, e, g] = t; all(a, b, c, d, e, g); }
  else if constexpr (n == 7) { const auto& [a, b, c, d, e, g, h] = t; all(a, b, c, d, e, g, h); }
  else if constexpr (n == 8) { const auto& [a, b, c, d, e, g, h, i] = t; all(a, b, c, d, e, g, h, i); }
  else if constexpr (n == 9) { const auto& [a, b, c, d, e, g, h, i, j] = t; all(a, b, c, d, e, g, h, i, j); }
  else if constexpr (n == 10) { const auto& [a, b, c, d, e, g, h, i, j, k] = t; all(a, b, c, d, e, g, h, i, j, k); }
  else if constexpr (n == 11) { const auto& [a, b, c, d, e, g, h, i, j, k, l] = t; all(a, b, c, d, e, g, h, i, j, k, l); }
  else if constexpr (n == 12) { const auto& [a, b, c, d, e, g, h, i, j, k, l, m] = t; all(a, b, c, d, e, g, h, i, j, k, l, m); }
  else if constexpr (n == 13) { const auto& [a, b, c, d, e, g, h, i, j, k, l, m, o] = t; all(a, b, c, d, e, g, h, i, j, k, l, m, o); }
  else if constexpr (n == 14) { const auto& [a, b, c, d, e, g, h, i, j, k, l, m, o, p] = t; all(a, b, c, d, e, g, h, i, j, k, l, m, o, p); }
  else if constexpr (n == 15) { const auto& [a, b, c, d, e, g, h, i, j, k, l, m, o, p, q] = t; all(a, b, c, d, e, g, h, i, j, k, l, m, o, p, q); }
  else { const auto& [a, b, c, d, e, g, h, i, j, k, l, m, o, p, q, r] = t; all(a, b, c, d, e, g, h, i, j, k, l, m, o, p, q, r); }
  // clang-format on
}

template <typename M>
inline constexpr bool isFieldArray = false;
template <size_t N>
inline constexpr bool isFieldArray<std::array<FieldAt, N>> = true;

template <typename M>
inline constexpr bool isField = std::is_same_v<M, FieldAt> || std::is_same_v<M, TextAt> || isFieldArray<M>;

// A record struct: one that names its fields.
template <typename R>
concept Record = requires {
  R::kName;
  R::kFields;
};

// fieldMembers is how many of R's members are fields.
template <Record R>
constexpr size_t fieldMembers() {
  size_t n = 0;
  eachMember(R{}, [&](const auto& m) { n += isField<std::remove_cvref_t<decltype(m)>>; });
  return n;
}

// Slot is one field as it lies: a number of 4 or 8 bytes ('u' unsigned, 'i'
// signed) or a text ('t'). slot is its place in an array of fields, or -1.
struct Slot {
  std::string_view name;
  int64_t slot = -1;
  int64_t pos = 0, width = 0;
  char type = 'u';
  bool present = false;
};

constexpr Slot slotOf(std::string_view name, int64_t slot, FieldAt f) {
  return {name, slot, f.pos, f.width, f.isSigned ? 'i' : 'u', f.present()};
}

// eachField calls f with each field of r, in the order declared.
template <Record R, typename F>
constexpr void eachField(const R& r, F&& f) {
  static_assert(fieldMembers<R>() == R::kFields.size(), "kFields names each field of the record once");
  size_t j = 0;
  eachMember(r, [&](const auto& m) {
    using M = std::remove_cvref_t<decltype(m)>;
    if constexpr (std::is_same_v<M, FieldAt>) {
      f(slotOf(R::kFields[j++], -1, m));
    } else if constexpr (std::is_same_v<M, TextAt>) {
      f(Slot{R::kFields[j++], -1, m.pos, m.width, 't', true});
    } else if constexpr (isFieldArray<M>) {
      for (size_t i = 0; i < m.size(); ++i) f(slotOf(R::kFields[j], static_cast<int64_t>(i), m[i]));
      ++j;
    }
  });
}

// sizeOf is the size of record r, which its fields lie within.
template <Record R>
constexpr int64_t sizeOf(const R& r) {
  if constexpr (requires { r.fixedHeader; })
    return r.fixedHeader;
  else
    return r.size;
}

// eachRecord calls f with t if it is a record and with every record among
// its members, at any depth; t is a record or a struct of them.
template <typename T, typename F>
constexpr void eachRecord(const T& t, F&& f) {
  if constexpr (Record<T>) f(t);
  eachMember(t, [&](const auto& m) {
    if constexpr (Record<std::remove_cvref_t<decltype(m)>>) eachRecord(m, f);
  });
}

// fieldsInside says whether every present field of r lies inside it, with
// a width of 4 or 8 for a number.
template <Record R>
constexpr bool fieldsInside(const R& r) {
  const int64_t size = sizeOf(r);
  bool ok = size > 0;
  eachField(r, [&](const Slot& s) {
    if (!s.present) return;
    const bool width = s.type == 't' ? s.width > 0 : s.width == 4 || s.width == 8;
    if (!width || s.pos < 0 || s.pos > size - s.width) ok = false;
  });
  return ok;
}

// allInside is fieldsInside of every record in t.
template <typename T>
constexpr bool allInside(const T& t) {
  bool ok = true;
  eachRecord(t, [&](const auto& r) { ok = ok && fieldsInside(r); });
  return ok;
}

}  // namespace rows

// FieldRow is one field of one record of the tables, or with an empty field
// name the record's end: what docs/format.md states of it. table names the
// row the record belongs to: "usual" and "general" for the container,
// "dbg006" and so on for the debug section, "page" and "types" for the rows
// above.
struct FieldRow {
  std::string_view table;
  std::string_view record;
  std::string_view field;
  int64_t slot = -1;
  int64_t pos = 0;
  int64_t width = 0;
  char type = 'u';
};

// formatRows lists every present field of every record of every row, by the
// walk that checks them.
std::vector<FieldRow> formatRows();

}  // namespace wdb
