// A streaming writer of FST, the block-compressed waveform format GTKWave
// and Surfer open. It knows nothing of the database: a caller declares
// scopes and variables, then hands it values time after time, as it would
// write a VCD.
//
// Memory stays bounded whatever the waveform's length: changes are encoded
// as they arrive into one chain per signal, and when the chains reach
// Options::BlockBytes they go out as one value-change block, each chain
// compressed on its own when that makes it shorter. What stays in memory
// for the whole run is the declarations (the hierarchy is written last, as
// the format wants) and each signal's current value (the next block's
// starting frame).
//
// Errors are values: the first misuse or write error is kept, every later
// call is ignored, and Close reports it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wdb/error.h"

namespace fst {

enum class ScopeType : uint8_t {
  Module = 0,
  Task = 1,
  Function = 2,
  Begin = 3,
  Fork = 4,
  Generate = 5,
  Struct = 6,
  Union = 7,
  Class = 8,
  Interface = 9,
  Package = 10,
  Program = 11,
  VhdlArchitecture = 12,
  VhdlProcedure = 13,
  VhdlFunction = 14,
  VhdlRecord = 15,
  VhdlProcess = 16,
  VhdlBlock = 17,
  VhdlForGenerate = 18,
  VhdlIfGenerate = 19,
  VhdlGenerate = 20,
  VhdlPackage = 21,
};

enum class VarType : uint8_t {
  Event = 0,
  Integer = 1,
  Parameter = 2,
  Real = 3,
  RealParameter = 4,
  Reg = 5,
  Supply0 = 6,
  Supply1 = 7,
  Time = 8,
  Tri = 9,
  Triand = 10,
  Trior = 11,
  Trireg = 12,
  Tri0 = 13,
  Tri1 = 14,
  Wand = 15,
  Wire = 16,
  Wor = 17,
  RealTime = 20,
  String = 21,
  Bit = 22,
  Logic = 23,
  Int = 24,
  ShortInt = 25,
  LongInt = 26,
  Byte = 27,
  Enum = 28,
  ShortReal = 29,
};

enum class Dir : uint8_t { Implicit = 0, Input = 1, Output = 2, Inout = 3, Buffer = 4, Linkage = 5 };

enum class FileType : uint8_t { Verilog = 0, Vhdl = 1, Mixed = 2 };

// What a VHDL object is, for the type attribute viewers show.
enum class VhdlVar : uint8_t { None = 0, Signal = 1, Variable = 2, Constant = 3, File = 4, Memory = 5 };
enum class VhdlData : uint8_t {
  None = 0,
  Boolean = 1,
  Bit = 2,
  BitVector = 3,
  StdULogic = 4,
  StdULogicVector = 5,
  StdLogic = 6,
  StdLogicVector = 7,
  Unsigned = 8,
  Signed = 9,
  Integer = 10,
  Real = 11,
  Natural = 12,
  Positive = 13,
  Time = 14,
  Character = 15,
  String = 16,
};

// How the chains of changes are compressed. Both read in GTKWave; LZ4
// takes a fraction of zlib's time for files about a fifth larger.
enum class Pack : uint8_t { Lz4, Zlib };

struct Options {
  int8_t Timescale = -9;  // one time step is 10^Timescale seconds
  int64_t TimeZero = 0;
  FileType File = FileType::Verilog;
  std::string Version;  // at most 127 bytes are kept
  std::string Date;     // at most 118 bytes are kept
  // Encoded changes held before a value-change block is written. Readers
  // unpack a block's chains at once, so this bounds their memory as well
  // as ours.
  size_t BlockBytes = size_t{8} << 20;
  Pack Chains = Pack::Lz4;
  // zlib level (0 to 9) of zlib chains, frames and the hierarchy: on the
  // benchmark, 1 took 15% less time than 4 for the same size.
  int Level = 1;
};

// A signal's handle, from 1 on in declaration order.
using Handle = uint32_t;

class Writer {
 public:
  // The file fd must be open for writing and seekable, and empty; the
  // writer writes from offset 0 and never closes it.
  Writer(int fd, Options opt);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Declarations, all before the first Time. Names must hold no NUL byte.
  void Scope(ScopeType t, std::string_view name, std::string_view component = {});
  void Upscope();
  // A signal of width letters (0 1 x z h u w l -, either case), most
  // significant first.
  Handle Bits(VarType t, Dir d, std::string_view name, uint32_t width);
  Handle Real(VarType t, Dir d, std::string_view name);
  Handle String(VarType t, Dir d, std::string_view name);
  // A second name for the signal of handle h: it shares h's values.
  void Alias(VarType t, Dir d, std::string_view name, Handle h);

  // EnumTable defines the names of the values 0, 1, 2... of a width-bit
  // enumeration and gives the table's number. Viewers tie a table to the
  // next variable declared, so define it right before the first variable
  // that uses it, then call EnumRef for each such variable.
  uint32_t EnumTable(std::string_view type, std::span<const std::string_view> literals, uint32_t width);
  // EnumRef ties table to the variable declared next.
  void EnumRef(uint32_t table);
  // VhdlType names the VHDL type of the variable declared next.
  void VhdlType(std::string_view name, VhdlVar var, VhdlData data);
  void Comment(std::string_view text);

  // Time moves to t, which must not be before the last time given. The
  // values set after it are those at t.
  void Time(uint64_t t);
  void SetBits(Handle h, std::string_view letters);
  // SetUint sets a signal of at most 64 letters to the 0s and 1s of the low
  // width bits of v, as SetBits would, without spelling them out first.
  void SetUint(Handle h, uint64_t v);
  void SetReal(Handle h, double v);
  void SetString(Handle h, std::string_view bytes);

  // Close writes what is held, the declarations and the header, and says
  // whether every step succeeded. It does not close fd.
  wdb::Error Close();

  // The first error met, if any.
  const wdb::Error& Err() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

}  // namespace fst
