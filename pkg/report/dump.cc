// The dump report: every structure the open decoded, section by section, as
// plain text. Each section is one function writing to the report's buffer;
// the sections follow one another with no blank line between them.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "report/report.h"

namespace report {

using namespace wdb;

namespace {

void dumpHeader(const File& f, text::Out& o) {
  const Header& h = f.Raw().Header;
  o.s("header:\n");
  o.s("  timestamp      ").u(h.Timestamp).c('\n');
  o.s("  end time       ").u(h.EndTime).c(' ').s(f.TimeUnit()).c('\n');
  o.s("  handle space   ").x(h.HandleSpace).c('\n');
  o.s("  logged ranges  at ").x(h.MarkerOffset).s(": ").s(text::Pairs(h.Logged)).c('\n');
  o.s("  page size      ").u(h.PageSize).c('\n');
  o.s("  arena table    ").u(h.ArenaOffsets.size()).s(" slots:");
  for (uint64_t off : h.ArenaOffsets) o.c(' ').x(off);
  o.c('\n');
}

void dumpDirectory(const File& f, text::Out& o) {
  o.s("directory:\n");
  for (const DirEntry& e : f.Raw().Header.Dirs) {
    o.s("  ").qLeft(e.Name, 12).s(" count ").u(e.Count).s("  offset ").x(e.Offset).s("  length ").u(e.Length);
    o.c('\n');
  }
}

void ranges(text::Out& o, std::span<const Range> rs, bool spaced) {
  for (const Range& r : rs) {
    if (spaced) o.c(' ');
    o.c('(').s(r.String()).c(')');
  }
}

void fieldList(text::Out& o, const std::vector<Field>& fs, bool tails) {
  for (const Field& fd : fs) {
    o.c(' ').s(fd.Name).s(":[").d(fd.Type).c(']');
    ranges(o, fd.Ranges, false);
    if (tails && fd.Tail != 0) o.s(" tail ").d(fd.Tail);
  }
}

// number writes High·2^64 + Value of a named value in decimal.
void number(text::Out& o, const NamedValue& v) {
  if (v.High == 0) {
    o.u(v.Value);
    return;
  }
  __extension__ using u128 = unsigned __int128;
  u128 n = u128{v.High} << 64 | v.Value;
  char buf[40];
  char* p = buf + sizeof buf;
  for (; n != 0; n /= 10) *--p = static_cast<char>('0' + static_cast<int>(n % 10));
  o.s(std::string_view(p, static_cast<size_t>(buf + sizeof buf - p)));
}

// elemWords is how the dump shows a type that points at or holds elements of
// another: an access or file type, a dynamic array, a queue, an associative
// array.
void elemWords(text::Out& o, int64_t elem, const std::vector<uint32_t>& words) {
  o.s(" of [").d(elem).s("] words ").s(text::List(words));
}

void dumpType(const Type& t, text::Out& o) {
  switch (t.Kind) {
    case Kind::Enum: {
      const EnumType& e = t.As<EnumType>();
      o.s(" variant ").u(e.Variant).s(" class ").u(e.Class).s(" trailer ").u(e.Trailer).s(": ");
      for (size_t i = 0; i < e.Literals.size(); ++i) {
        if (i > 0) o.c(' ');
        o.s(e.Literals[i]);
      }
      break;
    }
    case Kind::Values: {
      const ValuesType& v = t.As<ValuesType>();
      o.s(" of [").d(v.Elem).s("]:");
      for (const NamedValue& nv : v.Values) {
        o.c(' ').s(nv.Name).c('=');
        number(o, nv);
      }
      break;
    }
    case Kind::Integer:
      o.c(' ').d(t.As<IntegerType>().Low).s(" to ").d(t.As<IntegerType>().High);
      break;
    case Kind::Real: {
      const RealType& r = t.As<RealType>();
      o.s(" variant ").u(r.Variant).c(' ').g(r.Low).s(" to ").g(r.High).s(" trailer ").u(r.Trailer);
      break;
    }
    case Kind::Alias:
      o.s(" of [").d(t.As<AliasType>().Target).c(']');
      ranges(o, t.As<AliasType>().Ranges, true);
      break;
    case Kind::Access:
    case Kind::File:
      elemWords(o, t.As<AccessType>().Elem, t.As<AccessType>().Words);
      break;
    case Kind::DynArray:
    case Kind::Queue:
    case Kind::Assoc: {
      const DynamicType& d = t.As<DynamicType>();
      elemWords(o, d.Elem, d.Words);
      if (t.Kind == Kind::Assoc) o.s(" keyed by [").d(d.Index).c(']');
      break;
    }
    case Kind::Physical:
      for (const wdb::TimeUnit& u : t.As<PhysicalType>().Units) o.c(' ').s(u.Name).c('=').u(u.Scale);
      break;
    case Kind::Array: {
      const ArrayType& a = t.As<ArrayType>();
      o.s(" layout ").u(a.Layout).s(" of [").d(a.Elem).s("] indexed by ").s(text::List(a.Indexes));
      o.s(", ").d(a.Dims).s(" dim");
      ranges(o, a.Ranges, true);
      if (a.Tail != kArrayTail) o.s(" tail ").d(a.Tail);
      break;
    }
    case Kind::Record: {
      const RecordType& r = t.As<RecordType>();
      o.s(" layout ").u(r.Layout);
      fieldList(o, r.Fields, false);
      if (r.Close != kRecordClose) o.s(" tail ").d(r.Close);
      break;
    }
    case Kind::Class: {
      const ClassType& c = t.As<ClassType>();
      o.s(" extends [").d(c.Base).s("] id ").u(c.Words.empty() ? 0 : c.Words[0]);
      fieldList(o, c.Fields, true);
      break;
    }
    case Kind::String:
      break;
    case Kind::Event:
      o.s(" words ").s(text::List(t.As<EventType>().Words));
      break;
  }
}

void dumpTypes(const File& f, text::Out& o) {
  o.s("types (").u(f.Types().size()).s("):\n");
  for (size_t i = 0; i < f.Types().size(); ++i) {
    const Type& t = f.Types()[i];
    o.s("  [").u(i).s("] ").s(String(t.Kind)).c(' ').q(t.Name).s(" origin ").x(t.Origin);
    dumpType(t, o);
    o.c('\n');
  }
}

void dumpDebug(const File& f, text::Out& o) {
  const Debug& h = f.Raw().Debug;
  o.s("debug:\n");
  o.s("  timestamp      ").u(h.Timestamp).c('\n');
  o.s("  precision      10^").d(h.Precision).s(" s\n");
  o.s("  counts         scopes ").u(h.Counts[0]).s(", units ").u(h.Counts[1]).s(", objects ").u(h.Counts[2]);
  o.s(", declarations ").u(h.Counts[3]).c('\n');
  o.s("  offsets       ");
  for (uint32_t v : h.Offsets) o.c(' ').x(v);
  o.s("\n  header words  ");
  for (uint32_t v : h.Words) o.c(' ').x(v);
  o.s("\n  value classes ");
  for (const auto& c : h.Classes) o.s(" [").u(c[0]).c(' ').u(c[1]).c(' ').u(c[2]).c(']');
  o.c('\n');
}

void dumpFiles(const File& f, text::Out& o) {
  o.s("files (").u(f.Files().size()).s("):\n");
  for (size_t i = 0; i < f.Files().size(); ++i) {
    const SourceFile& sf = f.Files()[i];
    // A file without names keeps its index but gets no line.
    if (sf.Path.empty() && sf.Local.empty()) continue;
    o.s("  [").u(i).s("] ").s(sf.Path);
    if (sf.Local != sf.Path) o.s(" (local ").s(sf.Local).c(')');
    o.c('\n');
  }
}

void dumpUnits(const File& f, text::Out& o) {
  o.s("units (").u(f.Units().size()).s("):\n");
  for (size_t i = 0; i < f.Units().size(); ++i) {
    const Unit& u = f.Units()[i];
    o.s("  [").u(i).s("] ").s(String(u.Kind));
    if (!u.Name.empty()) o.c(' ').s(u.Name).c('(').s(u.Arch).c(')');
    o.s(" decls ").d(u.FirstDecl).c('+').d(u.NumDecls).s(" file ").d(u.File).s(" line ").d(u.Line);
    o.s(" entity file ").d(u.EntityFile).s(" line ").d(u.EntityLine).c('\n');
  }
}

void dumpScopes(const File& f, text::Out& o) {
  o.s("scopes (").u(f.Scopes().size()).s("):\n");
  for (size_t i = 0; i < f.Scopes().size(); ++i) {
    const Scope& sc = f.Scopes()[i];
    o.s("  [").u(i).s("] ").sLeft(f.Path(ScopeId(i)), 24).s(" parent ").d(sc.Parent);
    o.s(" children ").d(sc.FirstChild).c('+').d(sc.NumChildren).s(" first object ").d(sc.FirstObject);
    o.s(" unit ").d(sc.Unit).s(" file ").d(sc.File).s(" line ").d(sc.Line).c('\n');
  }
}

void dumpDecls(const File& f, text::Out& o) {
  o.s("declarations (").u(f.Decls().size()).s("):\n");
  for (size_t i = 0; i < f.Decls().size(); ++i) {
    const Decl& dc = f.Decls()[i];
    // The open has checked every type index; a File built by hand may not.
    const bool typed = f.Has(dc.Type);
    o.s("  [").u(i).s("] ").s(String(dc.Kind)).c(' ').s(dc.Name).s(" : [").u(dc.Type.Index).s("] ");
    o.s(typed ? std::string_view(f.At(dc.Type).Name) : std::string_view());
    o.s(", ").d(dc.Size).s(typed && f.Verilog(dc.Type) ? " bits" : " bytes");
    o.s(", file ").d(dc.File).s(" line ").d(dc.Line).s(", class ").u(f.ValueClass(DeclId(i)));
    if (dc.Mode != kPortNone) o.s(" port ").s(String(dc.Mode));
    ranges(o, dc.Ranges, true);
    o.c('\n');
  }
}

void dumpObjects(const File& f, text::Out& o) {
  o.s("objects (").u(f.Objects().size()).s("):\n");
  for (size_t i = 0; i < f.Objects().size(); ++i) {
    const Object& ob = f.Objects()[i];
    o.s("  [").u(i).s("] handle ").x(ob.Handle).s(" arena ").d(ob.Arena()).s(" key ").x(ob.Key());
    o.s("  ").s(f.ObjectPath(ObjectId(i)));
    if (ob.Offset != 0) o.s(" offset ").u(ob.Offset);
    if (ob.Generic) o.s(" (no second handle)");
    if (ob.Storage != 0) o.s(" storage ").u(ob.Storage);
    const bool port = f.Has(ob.Decl) && f.At(ob.Decl).Mode != kPortNone;
    if (port) o.s(" position ").u(ob.Position);
    if (!ob.Logged) o.s(" (not logged)");
    o.c('\n');
  }
}

// kHexPair holds, for each byte value, its two lowercase hex digits and a
// blank: "% x" is one four-byte store per byte.
constexpr auto kHexPair = [] {
  std::array<std::array<char, 4>, 256> t{};
  constexpr char digits[] = "0123456789abcdef";
  for (int i = 0; i < 256; i++) t[i] = {' ', digits[i >> 4], digits[i & 0xF], ' '};
  return t;
}();

// timeField writes "%-10d" of t at p, which has room for 20 digits.
char* timeField(char* p, uint64_t t) {
  std::memset(p, ' ', 10);  // the digits go over the blanks
  char* e = std::to_chars(p, p + 20, t).ptr;
  return std::max(e, p + 10);
}

// recordLine writes "      t=%-10d key %#05x  % x\n" in one piece: the dump
// prints this line once for every change record of the file.
void recordLine(text::Out& o, const Record& r) {
  const size_t n = r.Data.size();
  char* p = o.reserve(8 + 20 + 7 + 16 + 2 + 3 * n + 2);
  std::memcpy(p, "      t=", 8);
  p = timeField(p + 8, r.Time);
  std::memcpy(p, " key 0x", 7);
  p += 7;
  uint32_t key = r.Key;
  if (key < 0x100000) {
    // Five digits, the common width: two bytes by table, and one more.
    p[0] = "0123456789abcdef"[key >> 16];
    std::memcpy(p + 1, kHexPair[(key >> 8) & 0xFF].data() + 1, 2);
    std::memcpy(p + 3, kHexPair[key & 0xFF].data() + 1, 2);
    p += 5;
  } else {
    const int digits = (35 - std::countl_zero(key)) / 4;
    for (int i = digits; i-- > 0; key >>= 4) p[i] = "0123456789abcdef"[key & 0xF];
    p += digits;
  }
  *p++ = ' ';
  if (n == 0) {
    *p++ = ' ';
  } else {
    // " hh" per byte; the spare fourth byte of each store is overwritten by
    // the next one, or by the line end.
    for (uint8_t b : r.Data) {
      std::memcpy(p, kHexPair[b].data(), 4);
      p += 3;
    }
  }
  *p++ = '\n';
  o.commit(p);
}

void dumpArenas(const File& f, text::Out& o) {
  o.s("arenas (").u(f.Raw().Arenas.size()).s("):\n");
  for (size_t i = 0; i < f.Raw().Arenas.size(); ++i) {
    const Arena& a = f.Raw().Arenas[i];
    if (a.Offset == 0) {
      o.s("  [").u(i).s("] unused\n");
      continue;
    }
    o.s("  [").u(i).s("] record at ").x(a.Offset).s(", ").u(a.Pages.size()).s(" pages\n");
    if (i >= f.Raw().Pages.size()) continue;
    for (size_t j = 0; j < f.Raw().Pages[i].size(); ++j) {
      const Page& p = f.Raw().Pages[i][j];
      o.s("    page ").u(j).s(" at ").x(p.Ref.Offset).s(", ").u(p.Ref.CompressedLen).s(" bytes compressed, t0 ");
      o.u(p.T0).s(" t1 ").u(p.T1).s(", ").u(p.Count).s(" records\n");
      RecordIter it;
      if (f.Records(i, j, &it)) continue;  // the open has read every page once
      for (Record r; it.Next(&r);) recordLine(o, r);
    }
  }
}

// dumpValues writes the values section, the last of the report: a line per
// change of every logged object. It stops at the first change that cannot
// be decoded and returns that error.
Error dumpValues(const File& f, text::Out& o) {
  o.s("values:\n");
  // Buffers reused for every line: the object's path with " = ", made at its
  // first change, and the value's text.
  std::string lead;
  TextBuf text;
  std::vector<ObjectId> all(f.Objects().size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = ObjectId(i);
  // The open has assembled every object once already, so the assembly
  // cannot fail here after some of an object's lines are out.
  size_t at = SIZE_MAX;
  Error bad;
  Error e = f.EachObjectChange(all, [&](uint64_t time, ObjectId id, Bytes image) {
    if (bad) return;
    if (id.Index != at) {
      at = id.Index;
      lead = f.ObjectPath(id) + " = ";
    }
    text.clear();
    if (Error de = f.Text(f.At(id).Decl, image, &text)) {
      bad = Wrapf(de, "{} at {} {}", f.ObjectPath(id), time, f.TimeUnit());
      return;
    }
    // "  t=%-10d %s = %s\n" in one piece.
    char* p = o.reserve(4 + 20 + 1 + lead.size() + text.size() + 1);
    std::memcpy(p, "  t=", 4);
    p = timeField(p + 4, time);
    *p++ = ' ';
    std::memcpy(p, lead.data(), lead.size());
    p += lead.size();
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p += text.size();
    *p++ = '\n';
    o.commit(p);
  });
  if (e) return e;
  return bad;
}

}  // namespace

Error Dump(const File& f, text::Sink& w) {
  // Write failures of w are not errors of the report: Out keeps going and
  // only remembers them, and nothing here asks.
  text::Out o(w);
  dumpHeader(f, o);
  dumpDirectory(f, o);
  dumpTypes(f, o);
  dumpDebug(f, o);
  dumpFiles(f, o);
  dumpUnits(f, o);
  dumpScopes(f, o);
  dumpDecls(f, o);
  dumpObjects(f, o);
  dumpArenas(f, o);
  // The only section that can fail comes last: what was written before the
  // failing change stays written.
  Error e = dumpValues(f, o);
  o.Flush();
  return e;
}

}  // namespace report
