// The signal layer: a database as a waveform viewer sees it, decided once
// for every export (VCD, FST, a script's arrays).
//
// A Model is built once per export: each logged object chosen is mapped to
// the variables a viewer shows (bits with their range, logic letters,
// integers, reals, strings, enumerations with their literals), placed in a
// tree of scopes under names unique within their scope, or left out with the
// reason. Model::Stream then walks the changes once in time order and hands
// a sink, per time, the variables whose value changed, each value typed:
// a sink formats, it never parses.
//
// Naming. A scope or variable keeps the name the database gives it, every
// byte outside '!'..'~' made '_'; a name the simulator spelled with brackets
// (a netlist net count_reg[7]) stays so. Elements of an array sit beside
// the array's other elements in the array's parent scope, each named by the
// array's name and one parenthesized index per dimension: x(0), m(0)(1), a
// vector element v(3) with its own range [7:0]. Objects of one name in one
// scope that are one-bit elements of one type with distinct contiguous
// indices (a capture's probes of one register) are one vector [hi:lo], bit i
// read from the object of index i; any other repeat is told apart by its
// index, x(3), when each has a distinct one, else by a suffix _1, _2... in
// declaration order, skipping names already taken.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wdb/wdb.h"

namespace sig {

// VarKind is how a variable's values read.
enum class VarKind : uint8_t {
  Bits,     // Verilog four-state bits: letters 0 1 z x, most significant first
  Number,   // Verilog integer types: four-state bits as Bits, that read as a number
  Logic,    // VHDL logic: the nine letters u x 0 1 z w l h -, most significant first
  Integer,  // a 32-bit VHDL integer
  Real,     // binary64
  String,   // bytes: a VHDL string or physical value, a Verilog named value
  Enum,     // the position of one of Literals
};

// ScopeKind says what made a scope.
enum class ScopeKind : uint8_t {
  Design,  // a scope of the database's hierarchy: an instance, a process, a block
  Record,  // a VHDL record value
  Struct,  // a Verilog unpacked struct value
};

struct Var {
  std::string Name;  // unique among the variables of its scope
  uint32_t Scope = 0;
  VarKind Kind = VarKind::Bits;
  bool Scalar = false;  // Bits, Logic: one letter without a range
  bool Signed = false;  // Number: the letters are a two's-complement number
  int64_t Width = 1;    // letters (Bits, Number, Logic); 32 (Integer); 64 (Real); 1 (String, Enum)
  // Bits, Logic of more than one letter, or of one element of a range: the
  // declared range, Msb the index of the first letter.
  bool HasRange = false;
  int64_t Msb = 0, Lsb = 0;
  const wdb::LiteralTable* Literals = nullptr;  // Enum
  wdb::ObjectId Object;  // the (first) object it reads
};

// An object chosen but left out, with why.
struct Omitted {
  wdb::ObjectId Object;
  std::string Path;    // its hierarchical path, as File::ObjectPath gives it without the leading '.'
  std::string Reason;
};

// Entry is one thing declared in a scope, in the order declared.
struct Entry {
  enum Kind : uint8_t { Scope, Var, Omitted } Kind;
  uint32_t Index;  // into Model::Scopes, Vars or Omitted
};

struct Scope {
  std::string Name;
  ScopeKind Kind = ScopeKind::Design;
  // Design: the kind of the unit the database says the scope is an
  // instance of (module, entity, process...: String(UnitKind) names it),
  // when it says.
  bool HasUnit = false;
  wdb::UnitKind Unit{};
  uint32_t Parent = 0;  // the root is its own parent
  std::vector<Entry> Entries;
};

// Value is a variable's value at the current time, valid until the sink
// returns.
struct Value {
  std::string_view Letters;  // Bits, Number, Logic
  int64_t Integer = 0;       // Integer; Enum: the literal's position (Literals size for one past them)
  double Real = 0;           // Real
  std::string_view Bytes;    // String; Enum: the literal's text (empty past them)
};

namespace detail {
// A variable's values: the one at the current time and the one before it.
// It is small, as a change reads and writes it: 32 bytes, with the letters
// of a letter kind apart, both values side by side.
struct alignas(32) Cell {
  uint64_t now = 0, was = 0;  // Integer, Enum: the number; Real: the binary64's bits
  uint32_t epoch = 0;         // the stream's count of times when last touched
  // Letter kinds: the first of its two halves of letters; String: its place
  // among the texts.
  uint32_t at = 0;
  uint32_t len = 0;  // letters
  bool heard = false;
  bool fresh = false;  // first heard at the time of epoch
  bool alone = false;  // one object's leaf sets it all
  bool flip = false;   // the second half holds the letters now
};
static_assert(sizeof(Cell) == 32);
// The bytes of a String variable, which vary in length.
struct Text {
  std::string now, was;
};
}  // namespace detail

// Sink hears the stream: once per time at which a value changed.
class Sink {
 public:
  virtual ~Sink() = default;
  // At hears the variables whose value at time differs from the one last
  // heard (every variable the first time it is heard), in variable order;
  // Model::Now reads each.
  virtual void At(uint64_t time, std::span<const uint32_t> changed) = 0;
  // In a stream in Order::Turns, Turn tells that the variables heard next
  // are of group, up to the next turn; and Settled that every time up to
  // through has been heard in full: no At for it is to come. Of one group,
  // the times come in order.
  virtual void Turn(uint32_t group) { (void)group; }
  virtual void Settled(uint64_t through) { (void)through; }
};

// How much order a stream keeps.
enum class Order : uint8_t {
  Time,      // every time in order
  Variable,  // each variable's times in order, and no more
  Turns,     // as Variable, with what is settled told as it is
};

struct Options {
  // Only the objects at or below these scopes, each a hierarchical path as
  // File::Path gives it ("tb.dut"); none for every logged object.
  std::vector<std::string> Scopes;
};

class Model {
 public:
  Model();
  ~Model();
  Model(Model&&) noexcept;
  Model& operator=(Model&&) noexcept;

  // Build decides the model of f's logged objects, from their declarations
  // alone: it reads no change. An object it cannot map is left out, with
  // the reason. f must outlive the model.
  wdb::Error Build(const wdb::File& f, const Options& opt);

  // Scopes[0] is the root, nameless; the order is that of declaration.
  std::span<const Scope> Scopes() const { return scopes_; }
  std::span<const Var> Vars() const { return vars_; }
  std::span<const Omitted> Left() const { return omitted_; }
  // The logged objects chosen, those left out included.
  size_t Chosen() const { return chosen_; }
  // CanTurn tells whether a stream can go through the database a group of
  // variables at a time: when no variable is set by two objects.
  bool CanTurn() const;

  // Stream walks the changes inside w in time order; each variable's value
  // in force when the window opens comes first, at w.Begin. At each time
  // only the last value of a variable counts, and only when it differs
  // from the last one heard. An error of the walk ends it, and so does a
  // value the reader cannot decode, with an error naming the object's path,
  // the reason and the time; what was heard stays heard, and the time of
  // the failure is not.
  //
  // Order::Variable lets the stream go through the database a group of
  // variables at a time, when each variable is set by one object: then
  // each variable's times come in order, but those of two variables
  // interleave in no order and a time may be heard more than once, each
  // time with other variables. A sink that keeps each variable's changes
  // apart is faster so. A failing value ends it with the error of the
  // least time, and of that time the first in the groups' order: the
  // error of time order, unless the window's first time fails in two
  // groups, where time order names the images in force when the window
  // opens first. What was heard before is then of no use.
  //
  // Order::Turns goes through the database a group of variables at a time
  // as Variable does, the groups taking turns, and tells the sink each time
  // the heard times are settled up to some time: a sink that gives out its
  // results in time order holds them until then, at most some hundred
  // thousand changes, and so runs at most of the speed of Variable. At the
  // end all is settled, unless the stream failed: then it is settled up to
  // the failure's time, excluded, as far as the walk came, and the error is
  // Variable's. When a variable is set by several objects (CanTurn says
  // no), the stream is in time order and each time is settled once heard.
  wdb::Error Stream(wdb::Window w, Sink& sink, const wdb::PagesFn* progress = nullptr, Order order = Order::Time);

  // Now is var's value at the time being heard.
  Value Now(uint32_t var) const {
    Value v;
    switch (kinds_[var]) {
      case VarKind::Integer:
        v.Integer = Integer(var);
        break;
      case VarKind::Enum:
        v.Integer = Integer(var);
        if (static_cast<size_t>(v.Integer) < vars_[var].Literals->Texts.size())
          v.Bytes = vars_[var].Literals->Texts[static_cast<size_t>(v.Integer)];
        break;
      case VarKind::Real:
        v.Real = Real(var);
        break;
      case VarKind::String:
        v.Bytes = Bytes(var);
        break;
      default:
        v.Letters = Letters(var);
        break;
    }
    return v;
  }
  // The parts of Now for a sink that knows the variable's kind: the
  // letters (Bits, Number, Logic), the number (Integer, Enum), the real,
  // the bytes (String).
  std::string_view Letters(uint32_t var) const {
    const detail::Cell& c = cells_[var];
    return {letters_ + c.at + (c.flip ? c.len : 0), c.len};
  }
  int64_t Integer(uint32_t var) const { return static_cast<int64_t>(cells_[var].now); }
  double Real(uint32_t var) const { return std::bit_cast<double>(cells_[var].now); }
  std::string_view Bytes(uint32_t var) const { return texts_[cells_[var].at].now; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  // The values and kinds of the variables, held by impl_.
  const detail::Cell* cells_ = nullptr;
  const char* letters_ = nullptr;
  const detail::Text* texts_ = nullptr;
  const VarKind* kinds_ = nullptr;
  std::vector<Scope> scopes_;
  std::vector<Var> vars_;
  std::vector<Omitted> omitted_;
  size_t chosen_ = 0;
};

// Sanitize replaces every byte outside '!'..'~' of s by '_'.
std::string Sanitize(std::string_view s);

// LogicLetters tells whether the literals of an enumeration are all logic
// letters (0 1 X Z U W L H -, bare or in single quotes, any case), and
// fills letters[i] with literal i's letter in lower case.
bool LogicLetters(std::span<const std::string> literals, std::array<char, 256>* letters);

// Walk visits the hierarchy of m depth first, in the order a declaration
// section lists it: open(scope) before a scope's entries and close() after
// them, omitted(index) and var(index) where they stand. The root is not
// opened. The stack is explicit, since the tree is as deep as the file's
// scopes.
template <typename Open, typename Close, typename OmittedFn, typename VarFn>
void Walk(const Model& m, Open open, Close close, OmittedFn omitted, VarFn var) {
  struct Frame {
    uint32_t scope;
    size_t next;  // the next entry to visit
  };
  std::vector<Frame> stack{{0, 0}};
  while (!stack.empty()) {
    Frame& fr = stack.back();
    const Scope& sc = m.Scopes()[fr.scope];
    if (fr.next == sc.Entries.size()) {
      stack.pop_back();
      if (!stack.empty()) close();
      continue;
    }
    const Entry e = sc.Entries[fr.next++];
    switch (e.Kind) {
      case Entry::Scope:
        open(e.Index);
        stack.push_back({e.Index, 0});
        break;
      case Entry::Omitted:
        omitted(e.Index);
        break;
      case Entry::Var:
        var(e.Index);
        break;
    }
  }
}

}  // namespace sig
