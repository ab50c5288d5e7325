// The record tables of the debug section: source files, scopes, units, the
// range table, declarations and instance records, and the names of the kinds
// they carry.
//
// DBG 006 keeps them thus (fields in the order of their positions; the sizes
// and positions of every version are its row in format.cc):
//
//   source file    8 bytes   path, local name (pool offsets; negative: none)
//   scope         36 bytes   name, parent, -, children, first child,
//                            first object, file, line, unit
//   unit          36 bytes   name, arch (negative: none), kind, decls,
//                            first decl, file, line, entity file, entity line
//   range         24 bytes   left, -, right, -, dir, -
//   declaration   44 bytes   name, class, file, line, size, type, ranges,
//                            first range, kind, mode, -
//   instance      56 bytes   handle (8), - (8), scope (4), offset (4),
//                            - (4), storage (4), declaration (8, signed),
//                            position (4), - (12)
//
// DBG 005 ends the instance record at 48 bytes; DBG 004 drops the unit's
// first decl and the declaration's last word, and its 40-byte instance
// record has a 32-bit declaration and no position (read as 0).
//
// All but the instance records are signed 32-bit words. A table's region may
// hold more than its records; bytes past the last whole record belong to
// none.
//
// Only the references the rest of the reader follows are checked here: types,
// value classes, range stretches, and the scope and declaration of objects.
// The other indexes (parents, units, files, first child...) are shown as read.
#include <map>

#include "strconv/strconv.h"
#include "wdb/records/records.h"

namespace wdb {

const std::map<std::string_view, DeclKind> netKinds = {
    {"wire", DeclKind(3)},  {"uwire", DeclKind(3)},  {"wand", DeclKind(4)},    {"wor", DeclKind(5)},
    {"tri", DeclKind(6)},   {"triand", DeclKind(7)}, {"trior", DeclKind(8)},   {"tri0", DeclKind(9)},
    {"tri1", DeclKind(10)}, {"supply0", DeclKind(12)}, {"supply1", DeclKind(13)},
};

namespace {

// table views a region as back to back records of one size. The messages
// count its size in words.
struct table {
  Bytes b;
  uint64_t size;

  uint64_t records() const { return b.size() / size; }
  uint64_t words() const { return b.size() / 4; }
  // at is a cursor over record i, which must lie inside b.
  cursor at(uint64_t i) const { return cursor{b.subspan(size * i, size), 0, {}}; }
};

table tableOf(Bytes b, int64_t size) { return table{b, static_cast<uint64_t>(size)}; }

// optName is a name that the record may leave out with a negative offset.
Error optName(Bytes pool, int32_t off, std::string* out) {
  if (off < 0) return Error();
  return poolString(pool, off, out);
}

Error readFiles(Bytes pool, const SourceFileRecord& l, table t, std::vector<SourceFile>* out) {
  out->reserve(t.records());
  for (uint64_t i = 0; i < t.records(); ++i) {
    cursor c = t.at(i);
    SourceFile sf;
    Error err = optName(pool, get<int32_t>(c, l.path), &sf.Path);
    if (!err) err = optName(pool, get<int32_t>(c, l.local), &sf.Local);
    if (err) return Wrapf(err, "file {}", out->size());
    out->push_back(std::move(sf));
  }
  return Error();
}

Error readScopes(Bytes pool, const ScopeRecord& l, table t, uint32_t count, std::vector<Scope>* out) {
  if (t.records() < count) return Errorf("DBG holds {} words for {} scopes", t.words(), count);
  out->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    cursor c = t.at(i);
    Scope sc;
    if (Error err = poolString(pool, get<int32_t>(c, l.name), &sc.Name)) return Wrapf(err, "scope {}", i);
    sc.Parent = get(c, l.parent);
    sc.NumChildren = get(c, l.numChildren);
    sc.FirstChild = get(c, l.firstChild);
    sc.FirstObject = get(c, l.firstObject);
    sc.File = get(c, l.file);
    sc.Line = get(c, l.line);
    sc.Unit = get(c, l.unit);
    out->push_back(std::move(sc));
  }
  return Error();
}

Error readUnits(Bytes pool, const UnitRecord& l, table t, uint32_t count, std::vector<Unit>* out) {
  if (t.records() < count) return Errorf("DBG holds {} words for {} units", t.words(), count);
  out->reserve(count);
  // A version whose units do not name their first declaration (DBG 004)
  // keeps each unit's declarations right after those of the units before
  // it: every object of the real files of all versions has its declaration
  // in that stretch of its scope's unit.
  int64_t before = 0;
  for (uint32_t i = 0; i < count; ++i) {
    cursor c = t.at(i);
    Unit u;
    u.Kind = UnitKind(get<uint32_t>(c, l.kind));
    u.NumDecls = get(c, l.numDecls);
    u.FirstDecl = l.firstDecl.present() ? get(c, l.firstDecl) : before;
    // 32-bit counts summed over at most 2^32 units cannot wrap.
    before += u.NumDecls;
    u.File = get(c, l.file);
    u.Line = get(c, l.line);
    u.EntityFile = get(c, l.entityFile);
    u.EntityLine = get(c, l.entityLine);
    Error err = optName(pool, get<int32_t>(c, l.name), &u.Name);
    if (!err) err = optName(pool, get<int32_t>(c, l.arch), &u.Arch);
    if (err) return Wrapf(err, "unit {}", i);
    out->push_back(std::move(u));
  }
  return Error();
}

void readRanges(const RangeRecord& l, table t, std::vector<Range>* out) {
  out->reserve(t.records());
  for (uint64_t i = 0; i < t.records(); ++i) {
    cursor c = t.at(i);
    out->push_back(Range{get<int32_t>(c, l.left), get<int32_t>(c, l.right), get<int32_t>(c, l.dir)});
  }
}

// readDecls needs the range table complete: declarations view into it, and
// it must not grow once they do.
Error readDecls(const File& f, const dbgSection& s, Bytes pool, table t, std::vector<Decl>* out) {
  const DeclRecord& l = s.format->decl;
  const uint32_t count = s.Debug.Counts[3];
  if (t.records() < count) return Errorf("DBG holds {} words for {} declarations", t.words(), count);
  const int64_t ntypes = static_cast<int64_t>(f.Types().size());
  const int64_t nclasses = static_cast<int64_t>(s.Debug.Classes.size());
  const int64_t nranges = static_cast<int64_t>(f.Raw().RangeTable.size());
  out->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    cursor c = t.at(i);
    Decl dc;
    if (Error err = poolString(pool, get<int32_t>(c, l.name), &dc.Name)) return Wrapf(err, "declaration {}", i);
    dc.Class = get(c, l.valueClass);
    dc.File = get(c, l.file);
    dc.Line = get(c, l.line);
    dc.Size = get(c, l.declSize);
    const int64_t type = get(c, l.type);
    dc.Kind = DeclKind(get<uint32_t>(c, l.kind));
    dc.Mode = PortMode(get<uint32_t>(c, l.mode));
    if (type < 0 || type >= ntypes)
      return Errorf("declaration {} has type index {} of {}", strconv::Quote(dc.Name), type, ntypes);
    dc.Type = TypeId(static_cast<size_t>(type));
    // Hardware captures have no value classes, and every declaration's
    // class word there is -1.
    const bool noClass = dc.Class == kNoClass && f.Format().Capture;
    if (!noClass && (dc.Class < 0 || (dc.Class >= nclasses && dc.Class != 0)))
      return Errorf("declaration {} has value class index {} of {}", strconv::Quote(dc.Name), dc.Class, nclasses);
    const int64_t n = get(c, l.numRanges), first = get(c, l.firstRange);
    if (n > 0) {
      // 64-bit sums of two 32-bit words cannot wrap.
      if (first < 0 || first + n > nranges)
        return Errorf("declaration {} has ranges {}+{} of {}", strconv::Quote(dc.Name), first, n, nranges);
      dc.Ranges =
          std::span<const Range>(f.Raw().RangeTable).subspan(static_cast<size_t>(first), static_cast<size_t>(n));
    }
    out->push_back(std::move(dc));
  }
  return Error();
}

// readObjects relies on readDebug's check that the instance records fill
// their region from Debug.End; the test here only keeps a dbgSection
// made some other way from reading outside the file.
Error readObjects(const dbgSection& s, int64_t nscopes, int64_t ndecls, std::vector<Object>* out) {
  const InstanceRecord& l = s.format->instance;
  const uint32_t count = s.Debug.Counts[2];
  const uint64_t size = static_cast<uint64_t>(l.size);
  if (!fits(s.Debug.End, size * count, s.d.size()))
    return Errorf(ErrorKind::CutShort, "DBG instance records at {:#x} run past the file", s.Debug.End);
  const table t = tableOf(s.d.subspan(s.Debug.End, size * count), l.size);
  out->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    cursor c = t.at(i);
    Object o;
    o.Handle = get<uint64_t>(c, l.handle);
    const int64_t scope = get(c, l.scope);
    o.Offset = get<uint32_t>(c, l.offset);
    o.Storage = get<uint32_t>(c, l.storage);
    o.Generic = o.Storage == kStorageGeneric;
    const int64_t decl = get(c, l.decl);
    o.Position = get<uint32_t>(c, l.position);
    if (scope < 0 || scope >= nscopes) return Errorf("object {} has scope {} of {}", i, scope, nscopes);
    if (decl < 0 || decl >= ndecls) return Errorf("object {} has declaration {} of {}", i, decl, ndecls);
    o.Scope = ScopeId(static_cast<size_t>(scope));
    o.Decl = DeclId(static_cast<size_t>(decl));
    out->push_back(o);
  }
  return Error();
}

}  // namespace

Error readHierarchy(File* f, const dbgSection& s) {
  Model& m = FileAccess::model(*f);
  const DbgFormat& fm = *s.format;
  const DbgRegions& rg = fm.regions;
  Bytes names, declNames, fileNames, fileTable, scopes, units, ranges, decls;
  if (Error err = s.span(rg.scopeNames, &names)) return err;
  if (Error err = s.span(rg.declNames, &declNames)) return err;
  if (Error err = s.span(rg.fileNames, &fileNames)) return err;
  if (Error err = s.span(rg.files, &fileTable)) return err;
  if (Error err = readFiles(fileNames, fm.file, tableOf(fileTable, fm.file.size), &m.Files)) return err;

  if (Error err = s.span(rg.scopes, &scopes)) return err;
  if (Error err = readScopes(names, fm.scope, tableOf(scopes, fm.scope.size), s.Debug.Counts[0], &m.Scopes)) return err;

  if (Error err = s.span(rg.units, &units)) return err;
  if (Error err = readUnits(names, fm.unit, tableOf(units, fm.unit.size), s.Debug.Counts[1], &m.Units)) return err;

  if (Error err = s.span(rg.ranges, &ranges)) return err;
  readRanges(fm.range, tableOf(ranges, fm.range.size), &m.Raw.RangeTable);

  if (Error err = s.span(rg.decls, &decls)) return err;
  if (Error err = readDecls(*f, s, declNames, tableOf(decls, fm.decl.size), &m.Decls)) return err;

  return readObjects(s, static_cast<int64_t>(m.Scopes.size()), static_cast<int64_t>(m.Decls.size()), &m.Objects);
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
