// What the reader knows of the database's layout, as data: the magic texts,
// the record sizes, and the position, width and sign of every field it
// takes. The readers of the container (container.cc, arena.cc) hold no place
// or size of their own, so a layout that moves a field or grows a record is
// a row of format.cc, not a branch in them. The rows, with what each number
// means, are in format.cc.
#pragma once

#include <cstdint>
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
  // The first records of the arenas form a run that starts this far past
  // the end of the debug section.
  int64_t runGap = 0;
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
  int64_t dirs = 0;
  FieldAt arenaSlot;
  TrailerLayout trailer;
  LoggedRangeLayout logged;
  DirEntryLayout dirEntry;
  ArenaRecordLayout arenaRecord;
};

// usualLayout is the layout of the container the reader opens.
const ContainerLayout& usualLayout();

}  // namespace wdb
