// wdbgen writes waveform databases laid out as the simulator lays them out,
// so that tests can state a database in a few lines, build it, and then damage
// exactly one field of the result.
//
// A Plan describes the database at the level of its records; Build turns it
// into bytes and tells where each structure landed (Built), so that a test can
// poke a field by name rather than by a magic offset.
//
// Layout of a built file, in order: the 200-byte fixed header, the arena
// table, the 72-byte trailer, directory entry 0 ("WDB.Event", pointing at the
// trailer), the type section, directory entry 1 ("Xilinx RTTI"), the debug
// section, directory entry 2 ("Xilinx DBG"), the arena records named by the
// table, their continuation records, the compressed pages, and last the
// logged ranges. The other layouts (Plan::layout) put the three sections, each
// followed by its entry, in another order; the event section is then the
// arena table and the trailer. Further sections (Plan::sections) follow the
// three, each with its entry; the directory lists the entries in file order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wdbgen {

using Bytes = std::vector<uint8_t>;

struct Range {
  int32_t left = 0;
  int32_t right = 0;
  int32_t dir = -1;
};

struct Field {
  std::string name;
  uint32_t type = 0;
  std::vector<Range> ranges;
  int32_t tail = 0;  // written for class members only
};

// One entry of the type table. Only the members of the kind are written, in
// the order the reader reads them. `raw`, when set, replaces the whole body
// after the entry header (for damaged records).
struct Type {
  uint8_t kind = 0;
  uint32_t kindHigh = 0;  // upper 24 bits of the entry's kind word
  std::string name;
  uint32_t origin = 2;    // 2/10 VHDL, 1/5/13 Verilog
  uint16_t layout = 1;    // array, record
  std::optional<uint16_t> layoutHigh;  // default 160 for arrays, 11 for records
  uint32_t variant = 0;   // enum, real
  uint32_t klass = 0;     // enum
  uint32_t trailer = 0;   // enum, real
  std::vector<std::string> literals;                        // enum
  std::vector<std::pair<std::string, uint64_t>> values;     // values
  uint32_t valuesWord3 = 8;                                 // values
  // values: the stored bytes of value i, in place of its 64-bit number, for
  // the widths word 3 may give besides 8 (two word pairs, a capture's bits).
  std::vector<Bytes> valueBytes;
  uint32_t elem = 0;      // values, access, file, array, dynarray, queue, assoc
  int32_t low = 0, high = 0;                                // integer
  uint32_t integerTrailer = 1;                              // integer
  double flow = 0, fhigh = 0;                               // real
  int32_t target = 0;     // alias target; class base (-1 for none)
  std::vector<std::pair<std::string, uint64_t>> units;      // physical
  std::vector<uint32_t> words;  // access/file: 2; dynarray/queue/assoc/class/event: 1
  uint32_t index = 0;           // assoc key type
  std::vector<uint32_t> indexes;  // array: one per dimension (Dims = size)
  std::vector<Range> ranges;      // values, alias, array
  int32_t tail = -99;             // array
  std::vector<Field> fields;      // record, class
  int32_t recordClose = -99;      // record
  std::optional<Bytes> raw;
};

// Shorthands for the common shapes.
Type Enum(std::string name, std::vector<std::string> literals, uint32_t origin = 2);
Type Integer(std::string name, int32_t low, int32_t high);
Type Real(std::string name, uint32_t origin = 2);
Type Physical(std::string name, std::vector<std::pair<std::string, uint64_t>> units);
Type Alias(std::string name, int32_t target, std::vector<Range> ranges = {}, uint32_t origin = 2);
Type Array(std::string name, uint32_t elem, std::vector<Range> ranges, uint32_t origin = 2,
           uint16_t layout = 1);
Type Record(std::string name, std::vector<Field> fields, uint32_t origin = 2, uint16_t layout = 1);
Type String(std::string name = "string");  // Verilog string, origin 1

struct SourceFile {
  std::string path;
  std::string local;
  bool noPath = false;   // write -1 for the path word
  bool noLocal = false;  // write -1 for the local word
};

struct Scope {
  std::string name;
  int32_t parent = 0;
  int32_t numChildren = 0;
  int32_t firstChild = 0;
  int32_t firstObject = 0;
  int32_t file = 0;
  int32_t line = 0;
  int32_t unit = 0;
};

struct Unit {
  std::string name;  // empty: -1 name word
  std::string arch;  // empty: -1 arch word
  uint32_t kind = 9;
  int32_t numDecls = 0;
  int32_t firstDecl = 0;
  int32_t file = 0;
  int32_t line = 0;
  int32_t entityFile = 0;
  int32_t entityLine = 0;
};

struct Decl {
  std::string name;
  int32_t cls = 0;
  int32_t file = 0;
  int32_t line = 0;
  int32_t size = -1;  // -1: the writer computes it (bytes for VHDL, bits for Verilog),
                      // or writes 0 for a shape it cannot size
  int32_t type = 0;
  std::vector<Range> ranges;  // appended to the range table
  uint32_t kind = 14;         // signal
  uint32_t mode = 5;          // none
};

struct Object {
  uint64_t handle = 0;
  uint32_t scope = 0;
  uint32_t offset = 0;
  uint32_t storage = 0;
  int64_t decl = 0;
  uint32_t position = 0;
};

// A raw change record as it stands in an inflated page.
struct RawRecord {
  uint64_t time = 0;
  uint32_t key = 0;
  Bytes data;
};

struct Page {
  uint64_t t0 = 0;
  uint64_t t1 = 0;
  std::vector<RawRecord> records;
  std::optional<uint32_t> countOverride;  // record count word, when damaged
  Bytes inflatedOverride;  // when non-empty: these bytes are compressed instead
  Bytes trailing;          // bytes after the zlib stream, inside the compressed length
  int level = 6;           // zlib level
};

struct Arena {
  std::optional<bool> written;  // default: written when it has pages or writes
  std::vector<Page> pages;      // more than 100 make continuation records
};

// A write of bytes at one time to one object's value, stored as the simulator
// stores it: cut into chunks, split at arena boundaries, spread over pages.
struct Write {
  uint64_t time = 0;
  size_t object = 0;
  Bytes bytes;
  std::optional<uint64_t> at;  // handle-space address; default Handle (+Offset for VHDL)
  // Records that fall past the last arena table slot are dropped.
};

// The order of the three sections after the fixed header.
enum class Layout {
  Usual,       // events (arena table, trailer), types, debug
  Second,      // types, debug, events: the table is not aligned
  DebugFirst,  // debug, types, events: as hardware captures are written
};

// The order in which the records that writes become lie in the pages of
// their arena. The simulator writes each arena in time order; the other
// orders are for readers that must cope with an arena that goes back.
enum class RecordOrder {
  ByTime,       // by time, the writes of one time in the order they are given
  AsWritten,    // in the order of Plan::writes
  LatestFirst,  // by time, latest first, the writes of one time in the order
                // given: back in time wherever an arena holds two times
};

// A section of the directory beyond the three, such as "WDB.StringMap".
struct Section {
  std::string name;
  Bytes bytes;
};

struct Plan {
  Layout layout = Layout::Usual;
  std::string producer = "Xilinx Simulator";  // empty in hardware captures
  std::vector<Section> sections;              // written after the three
  uint32_t timestamp = 0x5f5e1000;
  uint64_t endTime = 1000;
  uint32_t pageSize = 10240;
  // Default: just past the highest byte an object or a write occupies, and
  // far enough that every listed arena has a slot; 0 for none of these.
  std::optional<uint64_t> handleSpace;
  std::vector<std::pair<uint64_t, uint64_t>> logged;

  std::vector<Type> types;

  uint32_t dbgTimestamp = 0x5f5e1000;
  int32_t precision = -12;
  // The debug section's version, 4, 5 or 6: its magic and its record sizes.
  // DBG 005 writes 48-byte instance records; DBG 004 writes units without
  // their first declaration, 10-word declarations and 40-byte instance
  // records with a 32-bit declaration and no position. The bytes that no
  // field of 004 and 005 claims are written as garbage, as the simulator
  // leaves them.
  int dbgVersion = 6;
  // The region the instance records follow: 17, ending the section, or an
  // earlier one (1 puts them between the units and the declarations, as
  // some DBG 004 files do); the class table then ends the section
  // unpadded.
  int instancesAfter = 17;
  std::vector<SourceFile> files;
  std::vector<Scope> scopes;  // scope 0 is the root; empty: one root is written
  std::vector<Unit> units;
  std::vector<Decl> decls;
  std::vector<Object> objects;
  std::vector<std::array<uint32_t, 3>> classes;

  std::vector<Arena> arenas;  // by arena index; missing ones are empty
  std::vector<Write> writes;  // appended to the pages of their arenas
  size_t recordsPerPage = 0;  // 0: as many as fit in a page
  RecordOrder recordOrder = RecordOrder::ByTime;  // of the records from writes
  // Pages packed from writes have t0 and t1 = the times of their first and
  // last records.
};

// Where Build put things, as file offsets.
struct Built {
  Bytes bytes;
  uint64_t trailer = 0;                // T; the "WDB.Event" entry is at T + 72
  uint64_t table = 0;                  // the arena table; it ends at T
  std::vector<uint64_t> dirs;          // directory entries, in file order
  std::vector<uint64_t> sections;      // Plan::sections
  uint64_t rtti = 0, rttiLen = 0;      // type section
  std::vector<uint64_t> typeEntries;   // entry i of the type section
  uint64_t dbg = 0, dbgLen = 0;        // debug section
  std::array<uint32_t, 18> dbgOffsets{};  // region offsets, relative to dbg
  std::vector<uint64_t> arenaRecords;  // the first record of each arena, 0 when unused
  std::vector<std::vector<uint64_t>> continuations;  // per arena
  std::vector<std::vector<uint64_t>> pages;          // per arena: compressed page offsets
  uint64_t logged = 0;                 // marker offset

  // Byte surgery on the built file.
  void put8(uint64_t off, uint8_t v);
  void put16(uint64_t off, uint16_t v);
  void put32(uint64_t off, uint32_t v);
  void put64(uint64_t off, uint64_t v);
  uint32_t get32(uint64_t off) const;
  uint64_t get64(uint64_t off) const;
};

Built Build(const Plan& plan);

// The zlib stream of an inflated page, for tests of the page reader.
Bytes Compress(const Bytes& inflated, int level = 6);
// The inflated bytes of a page.
Bytes InflatedPage(const Page& p);

// chunk starts of a write of size bytes at handle, as the simulator cuts it.
std::vector<uint64_t> ChunkStarts(uint64_t handle, uint64_t size);

}  // namespace wdbgen
