// What the reader knows of the database's layout, as data: the magic texts,
// the record sizes, the position, width and sign of every field it takes,
// the roles and size rules of the debug section's regions, and the codes
// whose meaning the reader acts on. The readers of the container, the pages,
// the type table and the debug section hold no place or size of their own,
// so a version that moves a field or grows a record is a row here or in
// format.cc, not a branch in them. The rows of the container and the debug
// section, with what each number means, are in format.cc; the rows of the
// page, the change record and the type table are here, because the readers
// take their positions as constants.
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

// The page header: the times of the page's first and last change, and how
// many change records follow it.
struct PageHeaderLayout {
  int64_t size = 0;
  FieldAt t0, t1, count;
};

// The head of a change record: the time of the change, the record's place
// as an address less the first address of its arena, and how many bytes of
// the value follow the head.
struct RecordHeadLayout {
  int64_t size = 0;
  FieldAt time, key, length;
};

inline constexpr PageHeaderLayout kPageHeader{.size = 20, .t0 = u64At(0), .t1 = u64At(8), .count = u32At(16)};
inline constexpr RecordHeadLayout kRecordHead{.size = 16, .time = u64At(0), .key = u32At(8), .length = u32At(12)};

// PageHead and RecordHead are the two heads as read. The readers take them
// from here and nowhere else; the open checks every record of a page
// against it before anything else reads one.
struct PageHead {
  uint64_t t0 = 0, t1 = 0;
  uint32_t count = 0;
};
struct RecordHead {
  uint64_t time = 0;
  uint32_t key = 0;
  uint32_t length = 0;
};

// pageHead reads the header of the inflated page at p.
inline PageHead pageHead(const uint8_t* p) {
  return {load<kPageHeader.t0>(p), load<kPageHeader.t1>(p), load<kPageHeader.count>(p)};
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
  int64_t size = 0;
  TextAt magic;
  FieldAt count, end;
};

// The head of a type entry: the entry's length, head included, and the kind
// word, whose low byte is the kind. The body follows the head.
struct TypeEntryLayout {
  int64_t size = 0;
  FieldAt length, kind;
};

// The offset table holds one slot per type: the offset of its entry.
struct TypeOffsetLayout {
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
  int64_t size = 0;
  FieldAt endTime, slots, handleSpace, loggedCount, marker, pageSize;
  // The start of the arena table, when the trailer is what places it.
  FieldAt table;
};

// A directory entry: a name in a fixed-width field at its start, then its
// numbers.
struct DirEntryLayout {
  int64_t size = 0;
  int64_t nameWidth = 0;
  FieldAt count, offset, length;
};

// A logged range: an inclusive pair of object indexes.
struct LoggedRangeLayout {
  int64_t size = 0;
  FieldAt first, last;
};

// An arena record: the page directory of one arena, or a continuation of
// it. The page slots are two arrays, offsets and lengths, each of pages
// slots starting at its slot 0.
struct ArenaRecordLayout {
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
  FieldAt timestamp, precision;
  int64_t offsets = 0, counts = 0, words = 0;
};

// The records of the debug section's tables, one struct per table: the
// record's size and where it keeps each field the reader takes.
struct SourceFileRecord {
  int64_t size = 0;
  FieldAt path, local;
};
struct ScopeRecord {
  int64_t size = 0;
  FieldAt name, parent, numChildren, firstChild, firstObject, file, line, unit;
};
struct UnitRecord {
  int64_t size = 0;
  // A unit without firstDecl has its first declaration counted by the
  // reader (hierarchy.cc), not read as 0.
  FieldAt name, arch, kind, numDecls, firstDecl, file, line, entityFile, entityLine;
};
struct RangeRecord {
  int64_t size = 0;
  FieldAt left, right, dir;
};
struct DeclRecord {
  int64_t size = 0;
  FieldAt name, valueClass, file, line, declSize, type, numRanges, firstRange, kind, mode;
};
struct InstanceRecord {
  int64_t size = 0;
  FieldAt handle, scope, offset, storage, decl, position;
};
struct ClassRecord {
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

}  // namespace wdb
