// wdb reads the waveform databases (.wdb) that the Vivado xsim simulator
// writes. The format is undocumented; this reader carries its own model of it
// and refuses, with one line naming the place and the values that disagree,
// the first thing that does not fit.
//
// Every operation returns an Error (OK when empty) and fills its results
// through pointers; nothing is thrown. Members and operations named with a
// capital are the public interface; lower-case helpers are the reader's own,
// declared in the private header of the layer they belong to
// (records/records.h, values/values.h, changes/changes.h, open.h).
#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wdb/error.h"
#include "wdb/records/format.h"

namespace wdb {

using Bytes = std::span<const uint8_t>;

// ---------------------------------------------------------------- types

struct Range {
  int32_t Left = 0;
  int32_t Right = 0;
  int32_t Dir = 0;  // kDirDownto, kDirTo, or kDirUnbounded (format.h)

  // The number of indexes; 0 or negative for a null range.
  int64_t Length() const;
  std::string String() const;
};

enum class Kind : uint8_t {
  Enum = 3,
  Values = 4,
  Integer = 5,
  Real = 6,
  Alias = 7,
  Access = 8,
  File = 12,
  Event = 11,  // a Verilog named event
  Physical = 13,
  Array = 16,
  Record = 17,
  DynArray = 19,
  Queue = 20,
  Assoc = 21,
  Class = 23,
  String = 24,
};
std::string String(wdb::Kind k);

// A named value of a values type is one number: Value holds its low 64
// bits, High the bits above (the B words of a value of two word pairs).
struct NamedValue {
  std::string Name;
  uint64_t Value = 0;
  uint64_t High = 0;
};

struct TimeUnit {
  std::string Name;
  uint64_t Scale = 0;
};

struct Field {
  std::string Name;
  int64_t Type = 0;
  std::vector<wdb::Range> Ranges;
  int32_t Tail = 0;
};

struct Type {
  wdb::Kind Kind{};
  std::string Name;
  uint32_t Origin = 0;
  uint16_t Layout = 0;
  uint32_t Variant = 0;
  uint32_t Class = 0;
  uint32_t Trailer = 0;
  int32_t Tail = 0;
  int32_t Close = kRecordClose;  // record: the word after the fields
  uint32_t Width = kValuesOnePair;  // values: word 3, how wide each value is stored
  std::vector<std::string> Literals;
  std::vector<NamedValue> Values;
  int64_t Target = 0;
  int32_t Low = 0;
  int32_t High = 0;
  double FLow = 0;
  double FHigh = 0;
  std::vector<wdb::TimeUnit> Units;
  std::vector<uint32_t> Words;
  int64_t Elem = 0;
  int64_t Index = 0;
  int64_t Dims = 0;
  std::vector<int64_t> Indexes;
  std::vector<wdb::Range> Ranges;
  std::vector<wdb::Field> Fields;

  // Where the walk of resolve from this type ends, and the last alias on the
  // way with ranges of its own (-1: none). The open works them out once for
  // every type, so that a long chain of aliases is not walked again at every
  // question; a table made by other hands leaves them kUnwalked.
  static constexpr int64_t kUnwalked = INT64_MIN;
  int64_t aliasEnd = kUnwalked;
  int64_t aliasRanged = kUnwalked;

  // Byte width of a stored enumeration value: 4 when Trailer is 4, else 1.
  int64_t enumSize() const { return Trailer == kTrailerWordValues ? 4 : 1; }
  // Name of the first unit of scale 1, or "?".
  std::string baseUnit() const;
  // An enumeration with a literal of one character or one that begins with '.
  bool charEnum() const;
};

// ---------------------------------------------------------------- container

struct DirEntry {
  std::string Name;
  uint64_t Count = 0;
  uint64_t Offset = 0;
  uint64_t Length = 0;
};

struct Header {
  uint32_t Timestamp = 0;
  std::vector<uint64_t> ArenaOffsets;
  uint64_t EndTime = 0;
  uint64_t HandleSpace = 0;
  uint64_t MarkerOffset = 0;
  std::vector<std::pair<uint64_t, uint64_t>> Logged;
  uint32_t PageSize = 0;
  std::vector<DirEntry> Dirs;

  // The first entry of Dirs named name, or nullptr.
  const DirEntry* Dir(std::string_view name) const;
};

struct PageRef {
  uint64_t Offset = 0;
  uint64_t CompressedLen = 0;
};

struct Arena {
  uint64_t Offset = 0;  // first arena record; 0 for an arena never written
  std::vector<PageRef> Pages;
};

inline constexpr size_t kPageSize = kInflatedPage;

// One change record of a page: its time, its place relative to the first
// address of its arena, and its bytes.
struct Record {
  uint64_t Time = 0;
  uint32_t Key = 0;
  Bytes Data;  // a view into the page's inflated bytes
};

// What the open learned of one page. Its records are read from its inflated
// bytes, which the File holds for as long as its ReadOptions say.
struct Page {
  PageRef Ref;
  uint64_t T0 = 0;
  uint64_t T1 = 0;
  uint32_t Count = 0;  // change records
};

// RecordIter walks the change records of one inflated page, in page order.
// The open has checked every record against the page, so Next only counts.
class RecordIter {
 public:
  RecordIter() = default;
  RecordIter(const uint8_t* records, uint32_t count) : p_(records), left_(count) {}

  bool Next(Record* r) {
    if (left_ == 0) return false;
    --left_;
    const RecordHead h = recordHead(p_);
    r->Time = h.time;
    r->Key = h.key;
    r->Data = Bytes(recordBody(p_), h.length);
    p_ = recordBody(p_) + h.length;
    return true;
  }

 private:
  const uint8_t* p_ = nullptr;
  uint32_t left_ = 0;
};

// ---------------------------------------------------------------- debug

struct Debug {
  uint32_t Timestamp = 0;
  int32_t Precision = 0;
  std::array<uint32_t, 18> Offsets{};
  std::array<uint32_t, 4> Counts{};  // scopes, units, instance records, declarations
  std::array<uint32_t, 17> Words{};
  std::vector<std::array<uint32_t, 3>> Classes;
  uint64_t End = 0;  // file offset of the instance records
};

enum class UnitKind : uint32_t {};
enum class DeclKind : uint32_t {};
enum class PortMode : uint32_t {};
inline constexpr PortMode kPortNone = PortMode(5);
// A Verilog parameter, whose kind the reader acts on; the other kinds are
// only named (String).
inline constexpr DeclKind kDeclParameter = DeclKind(1);
std::string String(UnitKind k);
std::string String(DeclKind k);
std::string String(PortMode m);

struct SourceFile {
  std::string Path;
  std::string Local;
};

struct Scope {
  std::string Name;
  int64_t Parent = 0;
  int64_t FirstChild = 0;
  int64_t NumChildren = 0;
  int64_t FirstObject = 0;
  int64_t File = 0;
  int64_t Line = 0;
  int64_t Unit = 0;
};

struct Unit {
  std::string Name;
  std::string Arch;
  UnitKind Kind{};
  int64_t FirstDecl = 0;
  int64_t NumDecls = 0;
  int64_t File = 0;
  int64_t Line = 0;
  int64_t EntityFile = 0;
  int64_t EntityLine = 0;
};

struct Decl {
  std::string Name;
  int64_t File = 0;
  int64_t Line = 0;
  int64_t Size = 0;
  int64_t Type = 0;
  std::span<const wdb::Range> Ranges;  // a view into File::RangeTable
  DeclKind Kind{};
  int64_t Class = 0;
  PortMode Mode = kPortNone;
};

struct Object {
  uint64_t Handle = 0;
  uint32_t Offset = 0;
  int64_t Scope = 0;
  int64_t Decl = 0;
  bool Logged = false;
  bool Generic = false;
  uint32_t Storage = 0;
  uint32_t Position = 0;

  int64_t Arena() const { return static_cast<int64_t>(Handle / kArenaSpan); }
  uint32_t Key() const { return static_cast<uint32_t>(Handle % kArenaSpan); }
};

// ---------------------------------------------------------------- values

// One value change of one object: its time and the object's whole byte image
// after the change.
struct Change {
  uint64_t Time = 0;
  std::vector<uint8_t> Data;
};

// What a decoded value holds, and so which members of Value carry it.
enum class ValueKind : uint8_t {
  None,      // nothing decoded
  Int,       // Int: a VHDL integer, or a Verilog integer type whose bits are all 0 or 1
  Uint,      // Uint: a Verilog unsigned integer type (time) whose bits are all 0 or 1
  Real,      // Real
  Physical,  // Int counts the base unit, whose name is Text
  Literal,   // Index is the literal's position (of a values type: the named value's), Text its text
  Bits,      // Text: four-state bits as letters, the most significant first (a Verilog vector, a handle)
  String,    // Text: an array shown as its elements' characters run together (a string, a std_logic_vector)
  Array,     // Elems, the leftmost element first
  Record,    // Fields, in the type's field order
};

// A decoded value: typed, so that a caller reads numbers as numbers and never
// parses text. Type is the type index the value was read as.
struct Value {
  struct Field;

  int64_t Type = 0;
  ValueKind Kind = ValueKind::None;
  uint32_t Index = 0;
  int64_t Int = 0;
  uint64_t Uint = 0;
  double Real = 0;
  std::string Text;
  std::vector<Value> Elems;
  std::vector<Field> Fields;
};

struct Value::Field {
  std::string Name;
  wdb::Value Value;
};

// Chunks gives how a write of size bytes is cut: count chunks of length bytes
// (the last ones may differ, see the change assembly).
std::pair<uint64_t, uint64_t> Chunks(uint64_t size);

// FnRef is a borrowed callable: one indirect call per use, no allocation, and
// nothing kept once the call that takes it returns. The change streams hand
// every change to one.
template <typename Sig>
class FnRef;
template <typename R, typename... A>
class FnRef<R(A...)> {
 public:
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FnRef> && std::is_invocable_r_v<R, F&, A...>)
  FnRef(F&& f)  // NOLINT: implicit, as a lambda argument
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// ChangeFn receives one change: its time, the object's index in Objects, and
// the object's whole image after it. The image is valid only during the call.
using ChangeFn = FnRef<void(uint64_t time, size_t object, Bytes image)>;

// PagesFn hears how far a walk over the pages has come: pages read, of all.
using PagesFn = FnRef<void(uint64_t read, uint64_t all)>;

// A stretch of time, both ends included.
struct Window {
  uint64_t Begin = 0;
  uint64_t End = UINT64_MAX;
};

// ---------------------------------------------------------------- file

// What the open found a database to be.
struct Format {
  int Version = 6;            // debug-section version: 4, 5 or 6
  bool SecondLayout = false;  // type table at 200, then the debug section, then the event section
  bool Capture = false;       // a hardware logic-analyser capture: no producer name
  bool General = false;       // read by the general rules: the usual reading refused the file
};

struct ReadOptions {
  // How many bytes of inflated pages the File may hold. When every page
  // fits, each is inflated once, by the open, and kept: every later pass
  // reads memory. When they do not, a page is held only while a pass needs
  // it and inflated again by the next pass that does, which bounds memory
  // whatever the length of the waveform. 0 holds no page beyond a pass.
  uint64_t PageBudget = uint64_t{4} << 30;
};

// The reader's working state behind a File: the inflated pages and what the
// change streams build over them.
class Engine;
struct EngineDeleter {
  void operator()(Engine* e) const;
};
// ShapeTable holds the compiled value shapes of the declarations (built by
// the open).
struct ShapeTable;
// Compiled value shapes and the text buffer they write to: wdb/shape.h,
// included at the end of this header.
class Shape;
class TextBuf;

// File is an opened database. It is built once by Read and only read after
// that; it is move-only because declarations and records view memory it owns.
// Reading changes may inflate pages into the File's own cache, so one File
// is not for two threads at once.
class File {
 public:
  File();
  ~File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  wdb::Format Format;
  wdb::Header Header;
  wdb::Debug Debug;
  std::vector<wdb::Type> Types;
  std::vector<wdb::Scope> Scopes;
  std::vector<wdb::Unit> Units;
  std::vector<wdb::Decl> Decls;
  std::vector<SourceFile> Files;
  std::vector<wdb::Object> Objects;
  std::vector<wdb::Arena> Arenas;
  std::vector<std::vector<Page>> Pages;  // one list per arena
  // The range table of the debug section; Decl::Ranges view into it.
  std::vector<wdb::Range> RangeTable;

  // Records gives the change records of page j of arena k, inflating the
  // page when the File does not hold it.
  Error Records(size_t k, size_t j, RecordIter* out) const;

  // EachChange hands the value changes of object i to fn, in time order: one
  // per write, each with the object's whole image after it. An object that
  // is not logged has none.
  Error EachChange(size_t i, ChangeFn fn) const;

  // EachObjectChange does what EachChange does for each of the objects in
  // turn, in the order given, and lets the pages of an arena go once no later
  // object of the list needs them.
  Error EachObjectChange(std::span<const size_t> objects, ChangeFn fn) const;

  // EachChangeMerged hands fn the changes of the chosen objects (all logged
  // objects when objects is empty) merged in time order. Only the window is
  // delivered: each object's image in force when the window opens comes
  // first, stamped w.Begin, in table order; then every change inside the
  // window, those of one time in the order their records lie in the file.
  // No page past w.End is read, and memory stays bounded by the objects and
  // the pages of one time, whatever the length of the waveform.
  // progress, when given, hears each page the walk comes to: the pages read
  // so far and all the pages of the arenas it reads.
  Error EachChangeMerged(std::span<const size_t> objects, Window w, ChangeFn fn,
                         const PagesFn* progress = nullptr) const;

  // Changes collects the changes of o, each with a copy of its image.
  Error Changes(const wdb::Object& o, std::vector<Change>* out) const;

  // Decode turns the byte image of one change of a declaration into a value.
  Error Decode(const wdb::Decl& dc, Bytes data, Value* out) const;
  // String writes a value tree as the text Text gives for the image it was
  // decoded from.
  std::string String(const Value& v) const;
  // Text appends to out the text of the value the image holds, exactly what
  // String gives for the value Decode makes of it, without making the value;
  // or it returns the error Decode returns, and what it appended is then of
  // no use. A caller that writes many values reuses one buffer.
  Error Text(const wdb::Decl& dc, Bytes image, TextBuf* out) const;
  // ShapeOf is the compiled shape of dc's values (wdb/shape.h): how an image
  // is laid out and how its parts read. It views the File and dc's ranges.
  wdb::Shape ShapeOf(const wdb::Decl& dc) const;

  // Verilog tells whether values of type t are stored by the Verilog scheme
  // (four-state bits in word pairs) rather than the VHDL one.
  bool Verilog(int64_t t) const;

  // Size is the declared size of dc: bits for a Verilog type, else bytes.
  Error Size(const wdb::Decl& dc, int64_t* out) const;

  // Path is the dotted hierarchical name of a scope; the root's is empty.
  std::string Path(int64_t scope) const;
  // ObjectPath is Path of the object's scope, ".", and its declaration's name.
  std::string ObjectPath(const wdb::Object& o) const;
  // ValueClass is the first word of dc's value class, or 0.
  uint32_t ValueClass(const wdb::Decl& dc) const;
  // TimeUnit is the text of one time step, such as ns or 100ps.
  std::string TimeUnit() const;

  // The file's bytes, when the File owns them (ReadFile); Read leaves the
  // caller's bytes with the caller.
  std::shared_ptr<const void> Storage;

  // The reader's working state; null for a File put together by hand, which
  // then has no pages to read.
  std::unique_ptr<Engine, EngineDeleter> engine;
  // The shapes of the declarations that have logged objects, compiled once
  // by Read after its last stage. Decode, Text and ShapeOf compile one for
  // any other declaration each time they are asked.
  std::shared_ptr<const ShapeTable> Shapes;
};

// Read opens the database whose whole bytes are d. The File views d, which
// must outlive it.
Error Read(Bytes d, File* out, const ReadOptions& opt = {});

// ReadFile maps or reads the file at path and opens it; errors carry the path
// in front.
Error ReadFile(const std::string& path, File* out, const ReadOptions& opt = {});

}  // namespace wdb

#include "wdb/shape.h"
