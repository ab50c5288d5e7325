// The reports: what the commands print of a database, built on the reader's
// public interface and written through the text unit's one output buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "probe/probe.h"
#include "text/text.h"
#include "wdb/wdb.h"

namespace report {

// Dump writes every structure of the database as text to w: the container
// header and directory, the types, the design hierarchy, the arenas with
// every raw change record, and every value change of every logged object.
// Write errors of w are ignored; only the values section can fail, and the
// lines before the failing change stay written.
wdb::Error Dump(const wdb::File& f, text::Sink& w);

// Probe prints the survey of the file in, as the probe mode shows it: size,
// mean entropy, the header's hex dump, the entropy of each block (the first
// maxBlocks) and the maxStrings longest printable runs.
void Probe(const std::string& in, const probe::Report& rep, int64_t maxStrings, int64_t maxBlocks, text::Out& out);

// ---------------------------------------------------------------- VCD

// VcdOptions says what Vcd writes.
struct VcdOptions {
  // The $date text (as asctime gives it, without the newline); empty leaves
  // $date out, so that two exports of one database are byte-identical.
  std::string Date;
  // Only the changes inside the window; each signal's value in force when
  // it opens comes first.
  wdb::Window Window;
  // Only the objects at or below these scopes, each a hierarchical path as
  // File::Path gives it ("tb.dut"); none for every logged object.
  std::vector<std::string> Scopes;
  // Hears the pages read of all pages now and then; may be empty.
  std::function<void(uint64_t read, uint64_t all)> Progress;
};

// VcdVar is one $var as written, for a save file that shows it.
struct VcdVar {
  enum class Kind : uint8_t { Wire, Integer, Real, String };
  std::vector<std::string> Scopes;  // the $scope names above it, outermost first, as written
  std::string Name;                 // its reference as written, without a range
  std::string Range;                // "[7:0]", or empty
  Kind Type = Kind::Wire;
  int64_t Bits = 1;
  // An FST enumeration: a Wire of its position's bits, which GTKWave shows
  // by its literals only in binary.
  bool Enum = false;
};

// VcdResult tells the caller what an export held.
struct VcdResult {
  std::vector<VcdVar> Vars;              // in the order written (identifier order)
  // The first and last #times written, in the timescale's steps, and the
  // timescale's 1, 10 or 100; Last < First when no value was written.
  uint64_t First = 1, Last = 0;
  int Scale = 1;
  size_t Objects = 0;                    // logged objects chosen for export, those left out included
  std::vector<std::string> NotExported;  // paths of the objects left out, with a $comment in their place
};

// Vcd writes the logged objects of f and their changes to w as a VCD file.
// A database whose time unit is unknown is an error before anything is
// written; an object that cannot be exported is left out and named in a
// $comment and in res->NotExported.
wdb::Error Vcd(const wdb::File& f, text::Sink& w, const VcdOptions& opt, VcdResult* res);

// ---------------------------------------------------------------- FST

// FstOptions says what Fst writes.
struct FstOptions {
  std::string Date;  // the header's date text; may be empty
  wdb::Window Window;
  std::vector<std::string> Scopes;
  std::function<void(uint64_t read, uint64_t all)> Progress;
  // Encoded changes held before a value-change block is written; 0 for
  // the writer's default.
  size_t BlockBytes = 0;
};

// Fst writes the logged objects of f and their changes to fd, a seekable
// file, as an FST file: the variables, names and values of the VCD export,
// with FST's types of variables and scopes and the literals of
// enumerations. res tells what was written, as Vcd's does. A failed write
// is an IO error that keeps the system's error number.
wdb::Error Fst(const wdb::File& f, int fd, const FstOptions& opt, VcdResult* res);

// Gtkw writes a GTKWave save file that opens the VCD at vcdPath with every
// variable of res shown, in the order written, vectors in hexadecimal, each
// scope's variables under a comment naming the scope, and the whole run in
// the first view. by names the command that wrote the export.
void Gtkw(const VcdResult& res, std::string_view vcdPath, text::Sink& w, std::string_view by = "wdb2vcd");

}  // namespace report
