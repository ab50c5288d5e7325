// In-memory type tables for the value tests: each builder appends one Type to
// a File and returns its index, so a test states the tree it needs in a few
// lines without writing a database.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "wdb/values/values.h"

namespace wdb::tables {

inline constexpr uint32_t kVHDL = 2;
inline constexpr uint32_t kVerilog = 5;

inline Range to(int32_t l, int32_t r) { return Range{l, r, 1}; }
inline Range downto(int32_t l, int32_t r) { return Range{l, r, -1}; }

struct Table {
  Model m;
  // The Files made of the tables so far: a shape views the File it came from,
  // so each stays as long as the table.
  mutable std::deque<File> files;

  int64_t add(Type t) {
    m.Types.push_back(std::move(t));
    return static_cast<int64_t>(m.Types.size()) - 1;
  }
  Type& at(int64_t t) { return m.Types[t]; }

  // file makes a File of the tables with dc as its last declaration.
  const File& file(const Decl& dc) const {
    Model c = m;
    c.Decls.push_back(dc);
    return files.emplace_back(std::move(c));
  }
  // file() is a File of the tables as they stand.
  const File& file() const { return files.emplace_back(Model(m)); }
  static DeclId last(const File& f) { return DeclId(f.Decls().size() - 1); }
  Error decode(const Decl& dc, std::span<const uint8_t> image, Value* out) const {
    const File& f = file(dc);
    return f.Decode(last(f), image, out);
  }
  std::string string(const Value& v) const { return file().String(v); }
  Error size(const Decl& dc, int64_t* out) const {
    const File& f = file(dc);
    return f.Size(last(f), out);
  }
  Shape shape(const Decl& dc) const {
    const File& f = file(dc);
    return f.ShapeOf(last(f));
  }

  // A type of kind k with the common members; the builders below fill the rest.
  static Type make(Kind k, std::string name, uint32_t origin) {
    Type t;
    t.Kind = k;
    t.Name = std::move(name);
    t.Origin = origin;
    return t;
  }
  int64_t simple(Kind k, std::string name, uint32_t origin) { return add(make(k, std::move(name), origin)); }

  int64_t enumT(std::string name, std::vector<std::string> lits, uint32_t origin = kVHDL, uint32_t trailer = 0) {
    Type t = make(Kind::Enum, std::move(name), origin);
    EnumType& e = t.Set<EnumType>();
    e.Trailer = trailer;
    e.Literals = std::move(lits);
    return add(std::move(t));
  }
  // The four-state scalar of Verilog, its literals in code order.
  int64_t logic() { return enumT("logic", {"'0'", "'1'", "'Z'", "'X'"}, kVerilog); }
  int64_t integer(std::string name, uint32_t origin = kVHDL) {
    Type t = make(Kind::Integer, std::move(name), origin);
    t.Set<IntegerType>({INT32_MIN, INT32_MAX});
    return add(std::move(t));
  }
  int64_t real(std::string name, uint32_t origin = kVHDL) {
    Type t = make(Kind::Real, std::move(name), origin);
    t.Set<RealType>();
    return add(std::move(t));
  }
  int64_t physical(std::string name, std::vector<TimeUnit> units) {
    Type t = make(Kind::Physical, std::move(name), kVHDL);
    t.Set<PhysicalType>().Units = std::move(units);
    return add(std::move(t));
  }
  int64_t access(std::string name, uint32_t bytes) {
    Type t = make(Kind::Access, std::move(name), kVHDL);
    t.Set<AccessType>().Words = {0, bytes};
    return add(std::move(t));
  }
  // An array of dims dimensions; ranges are its own (its bounds unless the
  // first one's Dir is -2).
  int64_t array(std::string name, int64_t elem, int64_t dims = 1, std::vector<Range> ranges = {},
                uint32_t origin = kVHDL, uint16_t layout = 1) {
    Type t = make(Kind::Array, std::move(name), origin);
    ArrayType& a = t.Set<ArrayType>();
    a.Layout = layout;
    a.Tail = -99;
    a.Elem = elem;
    a.Dims = dims;
    a.Ranges = std::move(ranges);
    return add(std::move(t));
  }
  int64_t vec(std::string name, int64_t elem, Range r, uint32_t origin = kVerilog) {
    return array(std::move(name), elem, 1, {r}, origin);
  }
  int64_t record(std::string name, std::vector<Field> fields, uint32_t origin = kVHDL, uint16_t layout = 1) {
    Type t = make(Kind::Record, std::move(name), origin);
    RecordType& r = t.Set<RecordType>();
    r.Layout = layout;
    r.Fields = std::move(fields);
    return add(std::move(t));
  }
  int64_t alias(std::string name, int64_t target, std::vector<Range> ranges = {}, uint32_t origin = kVHDL) {
    Type t = make(Kind::Alias, std::move(name), origin);
    t.Set<AliasType>({target, std::move(ranges)});
    return add(std::move(t));
  }
  int64_t values(std::string name, int64_t base, std::vector<NamedValue> vals, std::vector<Range> ranges = {}) {
    Type t = make(Kind::Values, std::move(name), kVerilog);
    ValuesType& v = t.Set<ValuesType>();
    v.Values = std::move(vals);
    v.Elem = base;
    v.Ranges = std::move(ranges);
    return add(std::move(t));
  }
};

inline Field field(std::string name, int64_t type, std::vector<Range> ranges = {}) {
  Field fd;
  fd.Name = std::move(name);
  fd.Type = type;
  fd.Ranges = std::move(ranges);
  return fd;
}

inline Decl decl(std::string name, int64_t type) {
  Decl d;
  d.Name = std::move(name);
  d.Type = TypeId(static_cast<size_t>(type));
  return d;
}
// A declaration viewing ranges, which must outlive it.
inline Decl decl(std::string name, int64_t type, const std::vector<Range>& ranges) {
  Decl d = decl(std::move(name), type);
  d.Ranges = ranges;
  return d;
}

// The word pairs of a text of 0, 1, Z and X, most significant bit first, as
// a Verilog value of that many bits is stored: per group of 32 bits a word A
// of the low plane, then a word B of the high plane.
inline std::vector<uint8_t> bits(std::string_view s) {
  const size_t n = s.size();
  std::vector<uint32_t> w((n + 31) / 32 * 2, 0);
  for (size_t i = 0; i < n; ++i) {
    const char c = s[n - 1 - i];  // bit i
    const uint32_t m = 1u << (i % 32);
    if (c == '1' || c == 'X') w[i / 32 * 2] |= m;
    if (c == 'Z' || c == 'X') w[i / 32 * 2 + 1] |= m;
  }
  std::vector<uint8_t> out;
  for (uint32_t v : w)
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  return out;
}

// sameChain tells whether two errors say the same thing at every level of
// their chains of causes.
inline bool sameChain(const Error& a, const Error& b) {
  if (a.message() != b.message()) return false;
  const Error* x = a.cause();
  const Error* y = b.cause();
  if (!x || !y) return !x && !y;
  return sameChain(*x, *y);
}

// ReadBack is what an image of a declaration reads as: its text, or the message
// of the error decoding it meets.
struct ReadBack {
  bool ok = false;
  std::string text;
  Value value;
  Error err;
};

// readBack reads an image both ways, with Text and with String of Decode,
// and requires them to agree to the byte and, on a failure, to the error and
// its whole chain of causes.
inline ReadBack readBack(const File& f, DeclId dc, std::span<const uint8_t> image) {
  ReadBack r;
  r.err = f.Decode(dc, image, &r.value);
  TextBuf buf;
  const Error te = f.Text(dc, image, &buf);
  EXPECT_TRUE(sameChain(te, r.err)) << "Text: " << te.message() << "\nDecode: " << r.err.message();
  if (r.err) {
    r.text = r.err.message();
    return r;
  }
  r.ok = true;
  r.text = f.String(r.value);
  EXPECT_EQ(std::string(buf.view()), r.text) << "Text and String of Decode disagree";
  return r;
}

// The same for a declaration made by hand over the tables of tb.
inline ReadBack readBack(const Table& tb, const Decl& dc, std::span<const uint8_t> image) {
  const File& f = tb.file(dc);
  return readBack(f, Table::last(f), image);
}

}  // namespace wdb::tables
