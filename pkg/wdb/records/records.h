// The format records: the readers of the container, the arenas and their
// pages, the debug section with its hierarchy, and the type table, each by
// the format tables. Private to the reader and its tests; nothing here knows
// what a value or a change is.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wdb/records/cursor.h"
#include "wdb/records/format.h"
#include "wdb/wdb.h"

namespace wdb {

// FileAccess is the reader's own way into a File: the open's stages fill in
// its tables and working state, which no caller of the public model can.
struct FileAccess {
  using Walk = File::Walk;
  static Model& model(File& f) { return f.m_; }
  static std::vector<Walk>& walks(File& f) { return f.walks_; }
  static const std::vector<Walk>& walks(const File& f) { return f.walks_; }
  static Engine* engine(const File& f) { return f.engine_.get(); }
  static std::unique_ptr<Engine, EngineDeleter>& engineSlot(File& f) { return f.engine_; }
  static const std::shared_ptr<const ShapeTable>& shapes(const File& f) { return f.shapes_; }
  static std::shared_ptr<const ShapeTable>& shapesSlot(File& f) { return f.shapes_; }
  static std::shared_ptr<const void>& storage(File& f) { return f.storage_; }
};

// cstring is the text of b up to its first zero byte, or all of b.
std::string cstring(Bytes b);

// indexIn finds the index of *p in v when p points at an element of v. A
// copy, or an element of another vector, is no element of v: the total order
// of pointers asks it, since subtracting pointers into different arrays is
// undefined.
template <typename T>
bool indexIn(std::span<const T> v, const T* p, size_t* out) {
  const std::less<const T*> before;
  if (before(p, v.data()) || !before(p, v.data() + v.size())) return false;
  *out = static_cast<size_t>(p - v.data());
  return true;
}

// fits tells whether [off, off+n) lies inside a buffer of size len, without
// wrap-around.
inline bool fits(uint64_t off, uint64_t n, uint64_t len) { return off <= len && n <= len - off; }

// ---------------------------------------------------------------- stages of Read

// Cut is what an open that keeps the complete part of a file cut short
// learns of the structures the file names but does not hold. Without one,
// each such structure is the error it has always been.
struct Cut {
  // The first structure past the end in file order: where the copy stopped.
  uint64_t at = UINT64_MAX;
  std::string place;  // "<structure> runs past the file", the reader's own words
  // Per arena, the structure that stopped it, empty for an arena held whole.
  std::vector<std::string> stops;
  bool logged = false;  // the trailer's logged ranges lie past the end
  bool any() const { return at != UINT64_MAX; }
  void note(uint64_t off, std::string what) {
    if (off < at) {
      at = off;
      place = std::move(what);
    }
  }
};

// readHeader reads the fixed header, the arena table, the trailer and the
// directory. Given cut, logged ranges that lie past the end of the file are
// noted there and left unread.
Error readHeader(Bytes d, const ContainerLayout& l, Header* out, Cut* cut = nullptr);
// readType reads one type record by the rules fmt says hold; without fmt,
// by the usual reading's.
Error readType(uint8_t kind, Bytes body, const Format& fmt, Type* out);
inline Error readType(uint8_t kind, Bytes body, Type* out) { return readType(kind, body, Format{}, out); }
// fmt says which rules hold: the general reading accepts what only other
// versions and hardware captures write.
Error readTypes(Bytes d, const DirEntry& rtti, const Format& fmt, std::vector<Type>* out);
Error readDebug(File* f, Bytes d, const DirEntry& dbg);
// readPageDir reads the arena records into out. Given cut, each arena keeps
// the records and pages that lie wholly inside the file up to the first that
// does not, which is noted there.
Error readPageDir(Bytes d, const ContainerLayout& l, const Header& h, std::vector<Arena>* out, Cut* cut = nullptr);
// readArenaRecord reads record k of arena i's chain at off. Given cut, a page
// that runs past the file ends the arena's pages there: *stopped is set and
// the pages after it are not kept.
Error readArenaRecord(Bytes d, const ArenaRecordLayout& l, uint64_t off, int64_t i, int64_t k, Arena* a,
                      uint64_t* next, Cut* cut = nullptr, bool* stopped = nullptr);
// inflatePage inflates the page at ref into buf (kPageSize bytes) and checks
// that it inflates to exactly that size; readPage also checks its records
// and fills in what the open learns of the page.
Error inflatePage(Bytes d, const PageRef& ref, uint8_t* buf);
Error readPage(Bytes d, const PageRef& ref, uint8_t* buf, Page* out);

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
// units, range table, declarations and objects, into f. f->Types() and the
// value classes of s must be complete.
Error readHierarchy(File* f, const dbgSection& s);

// valueClass is File::ValueClass of a declaration of f.
uint32_t valueClass(const File& f, const Decl& dc);

// netKinds maps each Verilog net keyword to its declaration kind.
extern const std::map<std::string_view, DeclKind> netKinds;

// ---------------------------------------------------------------- type questions

// resolve follows aliases, at most as many steps as there are types.
int64_t resolve(const File& f, int64_t t);
// aliasWalk is what the walk of resolve from a type meets: where it ends, and
// the last alias on the way with ranges of its own (-1: none).
using aliasWalk = FileAccess::Walk;
// The ranged alias of a walk that enters a cycle, found only when asked.
inline constexpr int64_t kUnwalked = INT64_MIN;
aliasWalk walkAliases(const File& f, int64_t t);
// walkAll works out the walk from every type of a whole table, in time
// linear in the table; the File keeps them, so that resolve is one look-up.
std::vector<aliasWalk> walkAll(std::span<const Type> types);
// verilog tells whether t resolves to a type stored by the Verilog scheme.
bool verilog(const File& f, int64_t t);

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
  // checkFirst makes page read each page in full the first time it
  // inflates it, as fill does, its header into pages[k][j]; an open that
  // leaves the pages to the passes sets it. The vectors of pages must not
  // move while the store is in use.
  void checkFirst(std::vector<std::vector<Page>>& pages);
  bool keepsAll() const { return keepAll_; }
  size_t count() const { return first_.back(); }
  // global is the number of page j of arena k among all pages.
  size_t global(size_t k, size_t j) const { return first_[k] + j; }
  // giveBack tells the store that its bytes are a private, read-only
  // mapping of a file: from then on, each stretch of the file whose pages
  // have all been inflated is given back to the system. A pass reads each
  // page's compressed bytes once, so on a large file the mapping would
  // otherwise hold the whole file resident by its end; a later read of
  // those bytes faults them in again from the system's cache. Bytes that
  // are not a file's mapping must never be given back: the system would
  // zero them.
  void giveBack();

 private:
  struct BlockFree {
    void operator()(uint8_t* p) const;
  };
  bool grow(size_t want);
  bool take(size_t g, uint32_t* slot);
  uint8_t* at(uint32_t slot) const;
  Error noRoom(size_t k, size_t j) const;
  void inflated(size_t g);

  Bytes d_;
  std::vector<PageRef> refs_;     // every page, arena by arena
  std::vector<size_t> first_{0};  // global number of page 0 of each arena
  std::vector<uint32_t> slot_;    // per global page: its slot, or none
  std::vector<uint32_t> free_;
  std::vector<Page*> info_;     // per arena, when pages are checked on first use
  std::vector<bool> checked_;   // per global page, then
  std::vector<std::unique_ptr<uint8_t, BlockFree>> blocks_;
  uint32_t slots_ = 0;
  size_t held_ = 0;
  bool keepAll_ = false;
  // While giving back: per stretch of the file, the bytes of its pages not
  // inflated yet; and per global page, whether it has been.
  std::vector<uint64_t> left_;
  std::vector<bool> inflated_;
};

}  // namespace wdb
