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
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "wdb/error.h"
#include "wdb/records/format.h"

namespace wdb {

using Bytes = std::span<const uint8_t>;

// ---------------------------------------------------------------- handles

// Id names an entry of one of a File's tables by its index there: a value a
// caller keeps and passes back instead of a reference into the table. The
// records the open reads hold only handles it has checked; File::At gives
// the entry a handle names.
template <typename T>
struct Id {
  uint32_t Index = 0;

  constexpr Id() = default;
  constexpr explicit Id(size_t i) : Index(static_cast<uint32_t>(i)) {}
  friend constexpr bool operator==(Id, Id) = default;
  friend constexpr auto operator<=>(Id, Id) = default;
};

struct Type;
struct Scope;
struct Decl;
struct Object;
using TypeId = Id<Type>;
using ScopeId = Id<Scope>;
using DeclId = Id<Decl>;
using ObjectId = Id<Object>;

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

// A member of a record or a class. Type is the type table's index as the
// file gives it: a damaged table may name a type it does not have.
struct Field {
  std::string Name;
  int64_t Type = 0;
  std::vector<wdb::Range> Ranges;
  int32_t Tail = 0;  // class members only
};

// What each kind of type holds beyond its kind, name and origin: one payload
// per kind (or group of kinds stored alike), so that code which has switched
// on the kind reads only what that kind has. Type indexes inside a payload
// (Elem, Target, Index, Base) are the file's, as unchecked as Field::Type.

struct EnumType {
  uint32_t Variant = 0;
  uint32_t Class = 0;
  std::vector<std::string> Literals;
  uint32_t Trailer = 0;

  // Byte width of a stored value: 4 when Trailer is 4, else 1.
  int64_t Size() const { return Trailer == kTrailerWordValues ? 4 : 1; }
};

// Named values of a Verilog base type (a SystemVerilog enum).
struct ValuesType {
  int64_t Elem = 0;                 // the base type
  uint32_t Width = kValuesOnePair;  // word 3: how wide each value is stored
  std::vector<NamedValue> Values;
  std::vector<wdb::Range> Ranges;
};

struct IntegerType {
  int32_t Low = 0;
  int32_t High = 0;
};

struct RealType {
  uint32_t Variant = 0;
  double Low = 0;
  double High = 0;
  uint32_t Trailer = 0;
};

struct AliasType {
  int64_t Target = 0;
  std::vector<wdb::Range> Ranges;
};

// An access or a file type.
struct AccessType {
  int64_t Elem = 0;
  std::vector<uint32_t> Words;
};

struct PhysicalType {
  std::vector<wdb::TimeUnit> Units;

  // Name of the first unit of scale 1, or "?".
  std::string BaseUnit() const;
};

struct ArrayType {
  uint16_t Layout = 0;
  int64_t Elem = 0;
  int64_t Dims = 0;
  std::vector<int64_t> Indexes;  // one index type per dimension
  int64_t Index = 0;             // the first of Indexes, or 0
  std::vector<wdb::Range> Ranges;
  int32_t Tail = 0;
};

struct RecordType {
  uint16_t Layout = 0;
  std::vector<wdb::Field> Fields;
  int32_t Close = kRecordClose;  // the word after the fields
};

// A dynamic array, a queue or an associative array.
struct DynamicType {
  int64_t Elem = 0;
  std::vector<uint32_t> Words;
  int64_t Index = 0;  // an associative array's key type
};

struct ClassType {
  int64_t Base = -1;  // -1 when the class has no base
  std::vector<uint32_t> Words;
  std::vector<wdb::Field> Fields;
};

struct EventType {
  std::vector<uint32_t> Words;
};

struct Type {
  using Payload = std::variant<std::monostate, EnumType, ValuesType, IntegerType, RealType, AliasType, AccessType,
                               PhysicalType, ArrayType, RecordType, DynamicType, ClassType, EventType>;

  wdb::Kind Kind{};
  std::string Name;
  uint32_t Origin = 0;
  // The payload of Kind; a string type has none.
  Payload Info;

  // As is the payload of type P; a type that holds another kind answers with
  // an empty one, so that a question asked of the wrong kind reads zeros
  // rather than memory it does not own.
  template <typename P>
  const P& As() const {
    if (const P* p = std::get_if<P>(&Info)) return *p;
    static const P none{};
    return none;
  }
  template <typename P>
  P& Set(P p = {}) {
    return Info.emplace<P>(std::move(p));
  }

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
  uint64_t T0 = 0;     // the header's first time
  uint64_t T1 = 0;     // the header's second word: the time the records span, last less first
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
  TypeId Type;
  std::span<const wdb::Range> Ranges;  // a view into the range table (Raw)
  DeclKind Kind{};
  int64_t Class = 0;
  PortMode Mode = kPortNone;
};

struct Object {
  uint64_t Handle = 0;
  uint32_t Offset = 0;
  ScopeId Scope;
  DeclId Decl;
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

// ChangeFn receives one change: its time, the object, and the object's whole
// image after it. The image is valid only during the call.
using ChangeFn = FnRef<void(uint64_t time, ObjectId object, Bytes image)>;

// Changed is one change of a time: the object and its whole image after it.
struct Changed {
  ObjectId Object;
  Bytes Image;
};
// TimeFn receives changes of one time together, a run of them, so that a
// caller with work per change can fetch ahead what the next ones need. The
// images are valid only during the call.
using TimeFn = FnRef<void(uint64_t time, std::span<const Changed> changes)>;

// PagesFn hears how far a walk over the pages has come: pages read, of all.
using PagesFn = FnRef<void(uint64_t read, uint64_t all)>;

// A stretch of time, both ends included.
struct Window {
  uint64_t Begin = 0;
  uint64_t End = UINT64_MAX;
};

// How much order a merged walk keeps.
enum class Order : uint8_t {
  Time,    // every change in time order
  Object,  // each object's changes in time order, and no more
  Turns,   // as Object, the groups taking turns, each told with what is settled
};

// TurnFn hears, before each turn of a walk in Order::Turns, the group whose
// changes come next, and the time before which every change of every group
// has come.
using TurnFn = FnRef<void(uint32_t group, uint64_t settled)>;

// ---------------------------------------------------------------- file

// What the open found a database to be.
struct Format {
  int Version = 6;            // debug-section version: 4, 5 or 6
  bool SecondLayout = false;  // type table at 200, then the debug section, then the event section
  bool Capture = false;       // a hardware logic-analyser capture: no producer name
  bool General = false;       // read by the general rules: the usual reading refused the file
  // The simulation was never closed, and ReadOptions::Unclosed took the
  // objects its listed pages write as logged. Its pages that the arena
  // records do not list yet cannot be read, so the waveform is complete up
  // to Complete: the earliest time at which the listed pages of an arena
  // of a logged object end. Changes at Complete itself may go on in a page
  // that is not listed.
  bool Unclosed = false;
  uint64_t Complete = 0;
  // The file ends before structures it names (a copy taken while the
  // simulator still wrote, a run that crashed), and ReadOptions::CutShort
  // kept of each arena its pages up to the first that lies past the end.
  // The objects are then those its kept pages write, as for a simulation
  // never closed, and Complete is where their arenas' kept pages end.
  // CutPlace says where the file ends: the structure that set Complete when
  // one did, else the first in file order, as "<structure> runs past the
  // file"; CutAt is the file's size.
  bool CutShort = false;
  uint64_t CutAt = 0;
  std::string CutPlace{};
  // The arena whose pages end at Complete, when an object is logged by
  // its changes (Unclosed or CutShort); -1 otherwise.
  int64_t CompleteArena = -1;
};

struct ReadOptions {
  // How many bytes of inflated pages the File may hold. When every page
  // fits, each is inflated once, by the open, and kept: every later pass
  // reads memory. When they do not, a page is held only while a pass needs
  // it and inflated again by the next pass that does, which bounds memory
  // whatever the length of the waveform. 0 holds no page beyond a pass.
  uint64_t PageBudget = uint64_t{4} << 30;
  // OnePass leaves the pages to the passes, for a caller that reads the
  // changes once, as an export does: the open reads every structure but
  // inflates no page and assembles no change, and each page is checked in
  // full the first time a pass inflates it. A page or a change that the
  // open would have refused then ends the pass that meets it, with the
  // message the open would have given; what a pass does not read is not
  // checked. The dump, which shows every page, leaves it off.
  bool OnePass = false;
  // General opens by the general rules alone, which read every layout and
  // version the reader knows, and gives their message when they refuse.
  // Off, the usual reading decides every file of its own shape and gives
  // the message when both refuse, as the dump must.
  bool General = false;
  // Unclosed reads a simulation that was never closed (end time 0, no
  // logged range, not a capture) as the waveform its listed pages hold: an
  // object is logged when its place meets a record of them and every arena
  // it spans lists pages. Format then says so, and up to when every logged
  // object is complete. Off, such a file logs nothing, as the dump shows it.
  bool Unclosed = false;
  // CutShort, with General, reads a file that ends before structures it
  // names for what it holds whole: of each arena the records and pages up
  // to the first that runs past the end, and the objects those pages write
  // (Format::CutShort). The type and debug sections must be whole. Off, the
  // first structure past the end is the error, as the dump gives it.
  bool CutShort = false;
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

// Raw is what the container and the debug section say as the file writes
// it: the directory, the arenas and their pages, the section's header words
// and its range table. The model is read from it; the dump shows it.
struct Raw {
  wdb::Header Header;
  wdb::Debug Debug;
  std::vector<wdb::Arena> Arenas;
  std::vector<std::vector<Page>> Pages;  // one list per arena
  // Decl::Ranges view into it.
  std::vector<wdb::Range> RangeTable;
};

// Model is a File's tables as plain data: what the open fills in, and what a
// caller fills in by hand to make a File of (File(Model)).
struct Model {
  wdb::Format Format;
  std::vector<wdb::Type> Types;
  std::vector<wdb::Scope> Scopes;
  std::vector<wdb::Unit> Units;
  std::vector<wdb::Decl> Decls;
  std::vector<SourceFile> Files;
  std::vector<wdb::Object> Objects;
  wdb::Raw Raw;
};

// File is an opened database. It is built once and only read after that: its
// tables are read through spans and handles, never changed. It is move-only
// because declarations and records view memory it owns. Reading changes may
// inflate pages into the File's own cache, so one File is not for two
// threads at once.
class File {
 public:
  File();
  ~File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // A File put together from tables by hand has no pages: it decodes images
  // and answers questions of its types, and every object has no changes.
  explicit File(Model m);

  const wdb::Format& Format() const { return m_.Format; }
  std::span<const wdb::Type> Types() const { return m_.Types; }
  std::span<const wdb::Scope> Scopes() const { return m_.Scopes; }
  std::span<const wdb::Unit> Units() const { return m_.Units; }
  std::span<const wdb::Decl> Decls() const { return m_.Decls; }
  std::span<const SourceFile> Files() const { return m_.Files; }
  std::span<const wdb::Object> Objects() const { return m_.Objects; }
  // The records as the file writes them, for a caller that shows the file
  // rather than the waveform.
  const wdb::Raw& Raw() const { return m_.Raw; }

  // At is the entry a handle names. The File's own records hold only handles
  // that name one; a handle of no entry, made by other hands, gives an empty
  // entry.
  const wdb::Type& At(TypeId id) const { return at(m_.Types, id.Index); }
  const wdb::Scope& At(ScopeId id) const { return at(m_.Scopes, id.Index); }
  const wdb::Decl& At(DeclId id) const { return at(m_.Decls, id.Index); }
  const wdb::Object& At(ObjectId id) const { return at(m_.Objects, id.Index); }
  // Has tells whether a handle names an entry of this File.
  bool Has(TypeId id) const { return id.Index < m_.Types.size(); }
  bool Has(DeclId id) const { return id.Index < m_.Decls.size(); }
  bool Has(ObjectId id) const { return id.Index < m_.Objects.size(); }

  // Records gives the change records of page j of arena k, inflating the
  // page when the File does not hold it.
  Error Records(size_t k, size_t j, RecordIter* out) const;

  // EachChange hands the value changes of object o to fn, in time order: one
  // per write, each with the object's whole image after it. An object that
  // is not logged has none.
  Error EachChange(ObjectId o, ChangeFn fn) const;

  // EachObjectChange does what EachChange does for each of the objects in
  // turn, in the order given, and lets the pages of an arena go once no later
  // object of the list needs them.
  Error EachObjectChange(std::span<const ObjectId> objects, ChangeFn fn) const;

  // EachChangeMerged hands fn the changes of the chosen objects (all logged
  // objects when objects is empty) merged in time order. Only the window is
  // delivered: each object's image in force when the window opens comes
  // first, stamped w.Begin, in table order; then every change inside the
  // window, those of one time in the order their records lie in the file.
  // No page past w.End is read, and memory stays bounded by the objects and
  // the page each arena is at, whatever the length of the waveform.
  // progress, when given, hears each page the walk comes to: the pages read
  // so far and all the pages of the arenas it reads. stop, when given, ends
  // the walk without an error once fn has set it: a caller that meets a value
  // it cannot use reads no further.
  Error EachChangeMerged(std::span<const ObjectId> objects, Window w, ChangeFn fn,
                         const PagesFn* progress = nullptr, const bool* stop = nullptr) const;
  // EachTimeMerged is EachChangeMerged with the changes of each time handed
  // on together, in the same order; one time may come in more than one
  // call (the images in force when the window opens come in one of their
  // own). stop is heard between calls.
  //
  // With Order::Object the arenas are walked a group at a time, one group
  // after the other, each merged in time order as above: every object's
  // changes come in time order, each after its image in force when the
  // window opens, but the times of two groups interleave in no order and a
  // time may come again. A caller that keeps each object's changes apart,
  // as a loader of whole signals does, runs faster so: what it keeps of the
  // objects of a group stays in the cache while the group is walked, where
  // a walk of all arenas side by side touches every object between two
  // changes of one.
  //
  // With Order::Turns the groups take turns instead, the one furthest
  // behind in time next, each turn some thousand changes long; turn hears
  // each turn before it starts, with the group and the time before which
  // every change has come. A caller that must give out its results in time
  // order holds those of each group until they are settled, at most a
  // turn's worth a group, and has most of the speed of Order::Object.
  Error EachTimeMerged(std::span<const ObjectId> objects, Window w, TimeFn fn, const PagesFn* progress = nullptr,
                       const bool* stop = nullptr, Order order = Order::Time, const TurnFn* turn = nullptr) const;

  // Changes collects the changes of o, each with a copy of its image.
  Error Changes(ObjectId o, std::vector<Change>* out) const;

  // Decode turns the byte image of one change of a declaration into a value.
  Error Decode(DeclId dc, Bytes data, Value* out) const;
  // String writes a value tree as the text Text gives for the image it was
  // decoded from.
  std::string String(const Value& v) const;
  // Text appends to out the text of the value the image holds, exactly what
  // String gives for the value Decode makes of it, without making the value;
  // or it returns the error Decode returns, and what it appended is then of
  // no use. A caller that writes many values reuses one buffer.
  Error Text(DeclId dc, Bytes image, TextBuf* out) const;
  // ShapeOf is the compiled shape of dc's values (wdb/shape.h): how an image
  // is laid out and how its parts read. It views the File.
  wdb::Shape ShapeOf(DeclId dc) const;

  // Verilog tells whether values of type t are stored by the Verilog scheme
  // (four-state bits in word pairs) rather than the VHDL one.
  bool Verilog(TypeId t) const;

  // Size is the declared size of dc: bits for a Verilog type, else bytes.
  Error Size(DeclId dc, int64_t* out) const;

  // Path is the dotted hierarchical name of a scope; the root's is empty.
  std::string Path(ScopeId scope) const;
  // ObjectPath is Path of the object's scope, ".", and its declaration's
  // name; empty for a handle of no object.
  std::string ObjectPath(ObjectId o) const;
  // ValueClass is the first word of dc's value class, or 0.
  uint32_t ValueClass(DeclId dc) const;
  // TimeUnit is the text of one time step, such as ns or 100ps.
  std::string TimeUnit() const;

 private:
  friend struct FileAccess;  // the reader's own stages: records/records.h

  template <typename T>
  static const T& at(const std::vector<T>& v, uint32_t i) {
    if (i < v.size()) return v[i];
    static const T none{};
    return none;
  }

  Model m_;
  // Where the walk of aliases from each type ends, and the last alias on
  // the way with ranges of its own (-1: none): worked out once for the whole
  // table, so that a long chain is not walked again at every question.
  struct Walk {
    int64_t end = 0;
    int64_t ranged = -1;
  };
  std::vector<Walk> walks_;
  // The file's bytes, when the File owns them (ReadFile); Read leaves the
  // caller's bytes with the caller.
  std::shared_ptr<const void> storage_;
  // The reader's working state; null for a File put together by hand.
  std::unique_ptr<Engine, EngineDeleter> engine_;
  // The shapes of the declarations that have logged objects, compiled once
  // by Read after its last stage. Decode, Text and ShapeOf compile one for
  // any other declaration each time they are asked.
  std::shared_ptr<const ShapeTable> shapes_;
};

// Read opens the database whose whole bytes are d. The File views d, which
// must outlive it.
Error Read(Bytes d, File* out, const ReadOptions& opt = {});

// ReadFile maps or reads the file at path and opens it; errors carry the path
// in front.
Error ReadFile(const std::string& path, File* out, const ReadOptions& opt = {});

}  // namespace wdb

#include "wdb/shape.h"
