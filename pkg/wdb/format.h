// What the reader knows of the database's layout, as data: the magic texts,
// the record sizes, the position, width and sign of every field it takes,
// and the roles and size rules of the debug section's regions. The readers
// of the container (container.cc, arena.cc) and of the debug section
// (debug.cc, hierarchy.cc) hold no place or size of their own, so a version
// that moves a field or grows a record is a row of format.cc, not a branch
// in them. The rows, with what each number means, are in format.cc.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "wdb/cursor.h"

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

// get reads f with c, a cursor over the record: a 4-byte field sign-extended
// or not as f says, an 8-byte field as its 64 bits. An absent field reads as
// 0 without touching c.
inline int64_t get(cursor& c, FieldAt f) {
  if (!f.present()) return 0;
  c.p = f.pos;
  if (f.width == 8) return static_cast<int64_t>(c.u64());
  const uint32_t v = c.u32();
  return f.isSigned ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
}

// The same, converted to the type of the member it fills.
template <typename T>
T get(cursor& c, FieldAt f) {
  return static_cast<T>(get(c, f));
}

// TextAt is a zero-terminated text in a fixed-width field: where the field
// lies, how wide it is, and the text the reader wants in it.
struct TextAt {
  int64_t pos = 0;
  int64_t width = 0;
  std::string_view text;
};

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
