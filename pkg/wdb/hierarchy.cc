// The record tables of the debug section: source files, scopes, units, the
// range table, declarations and instance records, and the names of the kinds
// they carry.
//
// Every table but the instance records is read as little-endian signed
// 32-bit words, as many whole words as its region holds:
//
//   source file   2 words   path, local name (pool offsets; negative: none)
//   scope         9 words   name, parent, -, children, first child,
//                           first object, file, line, unit
//   unit          9 words   name, arch (negative: none), kind, decls,
//                           first decl, file, line, entity file, entity line
//   range         6 words   left, -, right, -, dir, -
//   declaration  11 words   name, class, file, line, size, type, ranges,
//                           first range, kind, mode, -
//
// An instance record is 56 bytes: handle (8), - (8), scope (4), offset (4),
// - (4), storage (4), declaration (8, signed), position (4), - (12).
//
// Only the references the rest of the reader follows are checked here: types,
// value classes, range stretches, and the scope and declaration of objects.
// The other indexes (parents, units, files, first child...) are shown as read.
#include <map>

#include "strconv/strconv.h"
#include "wdb/internal.h"

namespace wdb {

const std::map<std::string_view, DeclKind> netKinds = {
    {"wire", DeclKind(3)},  {"uwire", DeclKind(3)},  {"wand", DeclKind(4)},    {"wor", DeclKind(5)},
    {"tri", DeclKind(6)},   {"triand", DeclKind(7)}, {"trior", DeclKind(8)},   {"tri0", DeclKind(9)},
    {"tri1", DeclKind(10)}, {"supply0", DeclKind(12)}, {"supply1", DeclKind(13)},
};

namespace {

constexpr uint64_t kFileWords = 2;
constexpr uint64_t kScopeWords = 9;
constexpr uint64_t kUnitWords = 9;
constexpr uint64_t kRangeWords = 6;
constexpr uint64_t kDeclWords = 11;
constexpr uint64_t kInstanceLen = 56;

// words views a region as the signed 32-bit words it holds; 1 to 3 bytes at
// its end that make no whole word are not part of any record.
struct words {
  Bytes b;
  uint64_t size() const { return b.size() / 4; }
  int32_t operator[](uint64_t i) const { return static_cast<int32_t>(le32(b.data() + 4 * i)); }
};

// optName is a name that the record may leave out with a negative offset.
Error optName(Bytes pool, int32_t off, std::string* out) {
  if (off < 0) return Error();
  return poolString(pool, off, out);
}

Error readFiles(Bytes pool, words w, std::vector<SourceFile>* out) {
  out->reserve(w.size() / kFileWords);
  for (uint64_t i = 0; i + kFileWords <= w.size(); i += kFileWords) {
    SourceFile sf;
    Error err = optName(pool, w[i], &sf.Path);
    if (!err) err = optName(pool, w[i + 1], &sf.Local);
    if (err) return Wrapf(err, "file {}", out->size());
    out->push_back(std::move(sf));
  }
  return Error();
}

Error readScopes(Bytes pool, words w, uint32_t count, std::vector<Scope>* out) {
  if (w.size() < kScopeWords * count) return Errorf("DBG holds {} words for {} scopes", w.size(), count);
  out->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t r = kScopeWords * i;
    Scope sc;
    if (Error err = poolString(pool, w[r], &sc.Name)) return Wrapf(err, "scope {}", i);
    sc.Parent = w[r + 1];
    sc.NumChildren = w[r + 3];
    sc.FirstChild = w[r + 4];
    sc.FirstObject = w[r + 5];
    sc.File = w[r + 6];
    sc.Line = w[r + 7];
    sc.Unit = w[r + 8];
    out->push_back(std::move(sc));
  }
  return Error();
}

Error readUnits(Bytes pool, words w, uint32_t count, std::vector<Unit>* out) {
  if (w.size() < kUnitWords * count) return Errorf("DBG holds {} words for {} units", w.size(), count);
  out->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t r = kUnitWords * i;
    Unit u;
    u.Kind = UnitKind(static_cast<uint32_t>(w[r + 2]));
    u.NumDecls = w[r + 3];
    u.FirstDecl = w[r + 4];
    u.File = w[r + 5];
    u.Line = w[r + 6];
    u.EntityFile = w[r + 7];
    u.EntityLine = w[r + 8];
    Error err = optName(pool, w[r], &u.Name);
    if (!err) err = optName(pool, w[r + 1], &u.Arch);
    if (err) return Wrapf(err, "unit {}", i);
    out->push_back(std::move(u));
  }
  return Error();
}

void readRanges(words w, std::vector<Range>* out) {
  out->reserve(w.size() / kRangeWords);
  for (uint64_t r = 0; r + kRangeWords <= w.size(); r += kRangeWords) out->push_back(Range{w[r], w[r + 2], w[r + 4]});
}

// readDecls needs the range table complete: declarations view into it, and
// it must not grow once they do.
Error readDecls(const File& f, const dbgSection& s, Bytes pool, words w, std::vector<Decl>* out) {
  const uint32_t count = s.Debug.Counts[3];
  if (w.size() < kDeclWords * count) return Errorf("DBG holds {} words for {} declarations", w.size(), count);
  const int64_t ntypes = static_cast<int64_t>(f.Types.size());
  const int64_t nclasses = static_cast<int64_t>(s.Debug.Classes.size());
  const int64_t nranges = static_cast<int64_t>(f.RangeTable.size());
  out->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t r = kDeclWords * i;
    Decl dc;
    if (Error err = poolString(pool, w[r], &dc.Name)) return Wrapf(err, "declaration {}", i);
    dc.Class = w[r + 1];
    dc.File = w[r + 2];
    dc.Line = w[r + 3];
    dc.Size = w[r + 4];
    dc.Type = w[r + 5];
    dc.Kind = DeclKind(static_cast<uint32_t>(w[r + 8]));
    dc.Mode = PortMode(static_cast<uint32_t>(w[r + 9]));
    if (dc.Type < 0 || dc.Type >= ntypes)
      return Errorf("declaration {} has type index {} of {}", strconv::Quote(dc.Name), dc.Type, ntypes);
    if (dc.Class < 0 || (dc.Class >= nclasses && dc.Class != 0))
      return Errorf("declaration {} has value class index {} of {}", strconv::Quote(dc.Name), dc.Class, nclasses);
    const int64_t n = w[r + 6], first = w[r + 7];
    if (n > 0) {
      // 64-bit sums of two 32-bit words cannot wrap.
      if (first < 0 || first + n > nranges)
        return Errorf("declaration {} has ranges {}+{} of {}", strconv::Quote(dc.Name), first, n, nranges);
      dc.Ranges = std::span<const Range>(f.RangeTable).subspan(static_cast<size_t>(first), static_cast<size_t>(n));
    }
    out->push_back(std::move(dc));
  }
  return Error();
}

// readObjects relies on readDebug's check that the instance records fill the
// section from Debug.End to its end; the test here only keeps a dbgSection
// made some other way from reading outside the file.
Error readObjects(const dbgSection& s, int64_t nscopes, int64_t ndecls, std::vector<Object>* out) {
  const uint32_t count = s.Debug.Counts[2];
  if (!fits(s.Debug.End, kInstanceLen * count, s.d.size()))
    return Errorf("DBG instance records at {:#x} run past the file", s.Debug.End);
  out->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = s.d.data() + s.Debug.End + kInstanceLen * i;
    Object o;
    o.Handle = le64(p);
    o.Scope = le32(p + 16);
    o.Offset = le32(p + 20);
    o.Storage = le32(p + 28);
    o.Generic = o.Storage == 2;
    o.Decl = static_cast<int64_t>(le64(p + 32));
    o.Position = le32(p + 40);
    if (o.Scope >= nscopes) return Errorf("object {} has scope {} of {}", i, o.Scope, nscopes);
    if (o.Decl < 0 || o.Decl >= ndecls) return Errorf("object {} has declaration {} of {}", i, o.Decl, ndecls);
    out->push_back(o);
  }
  return Error();
}

}  // namespace

Error readHierarchy(File* f, const dbgSection& s) {
  // Regions 5 to 8 and 12 are empty, so these spans are the pools of regions
  // 9, 10 and 11 and the file table of region 13.
  Bytes names, declNames, fileNames, fileTable, scopes, units, ranges, decls;
  if (Error err = s.region(5, 10, &names)) return err;
  if (Error err = s.region(10, 11, &declNames)) return err;
  if (Error err = s.region(11, 12, &fileNames)) return err;
  if (Error err = s.region(12, 14, &fileTable)) return err;
  if (Error err = readFiles(fileNames, words{fileTable}, &f->Files)) return err;

  if (Error err = s.region(0, 1, &scopes)) return err;
  if (Error err = readScopes(names, words{scopes}, s.Debug.Counts[0], &f->Scopes)) return err;

  if (Error err = s.region(1, 3, &units)) return err;
  if (Error err = readUnits(names, words{units}, s.Debug.Counts[1], &f->Units)) return err;

  if (Error err = s.region(4, 5, &ranges)) return err;
  readRanges(words{ranges}, &f->RangeTable);

  if (Error err = s.region(3, 4, &decls)) return err;
  if (Error err = readDecls(*f, s, declNames, words{decls}, &f->Decls)) return err;

  return readObjects(s, static_cast<int64_t>(f->Scopes.size()), static_cast<int64_t>(f->Decls.size()), &f->Objects);
}

std::string String(UnitKind k) {
  switch (static_cast<uint32_t>(k)) {
    case 0: return "module";
    case 1: return "interface";
    case 2: return "modport";
    case 3: return "task";
    case 4: return "function";
    case 5: return "block";
    case 7: return "vprocess";
    case 8: return "svpackage";
    case 9: return "entity";
    case 10: return "package";
    case 12: return "generate";
    case 13: return "process";
    case 17: return "vhdl function";
    case 18: return "vhdl procedure";
    case 19: return "top";
  }
  return fmt::format("unit({:#x})", static_cast<uint32_t>(k));
}

std::string String(DeclKind k) {
  const uint32_t v = static_cast<uint32_t>(k);
  switch (v) {
    case 0: return "var";
    case 1: return "parameter";
    case 3: return "net";
    case 14: return "signal";
    case 15: return "variable";
    case 18: return "generic";
    case 19: return "constant";
    case 20: return "local";
    case 21: return "signal param";
  }
  // Every net kind but 3 has exactly one keyword, and 3 is named above.
  for (const auto& [word, kind] : netKinds)
    if (kind == k) return std::string(word);
  return fmt::format("decl({:#x})", v);
}

std::string String(PortMode m) {
  switch (static_cast<uint32_t>(m)) {
    case 0: return "inout";
    case 1: return "in";
    case 2: return "out";
    case 3: return "buffer";
    case 4: return "linkage";
    case 5: return "none";
  }
  return fmt::format("mode {:#x}", static_cast<uint32_t>(m));
}

}  // namespace wdb
