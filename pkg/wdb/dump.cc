// The dump report: every structure the open decoded, section by section, as
// plain text. Each section is one function writing to the report's buffer;
// the sections follow one another with no blank line between them.
#include "wdb/internal.h"

namespace wdb {

namespace {

void dumpHeader(const File& f, text::Out& o) {
  const Header& h = f.Header;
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
  for (const DirEntry& e : f.Header.Dirs) {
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

void dumpType(const Type& t, text::Out& o) {
  switch (t.Kind) {
    case Kind::Enum:
      o.s(" variant ").u(t.Variant).s(" class ").u(t.Class).s(" trailer ").u(t.Trailer).s(": ");
      for (size_t i = 0; i < t.Literals.size(); ++i) {
        if (i > 0) o.c(' ');
        o.s(t.Literals[i]);
      }
      break;
    case Kind::Values:
      o.s(" of [").d(t.Elem).s("]:");
      for (const NamedValue& v : t.Values) o.c(' ').s(v.Name).c('=').u(v.Value);
      break;
    case Kind::Integer:
      o.c(' ').d(t.Low).s(" to ").d(t.High);
      break;
    case Kind::Real:
      o.s(" variant ").u(t.Variant).c(' ').g(t.FLow).s(" to ").g(t.FHigh).s(" trailer ").u(t.Trailer);
      break;
    case Kind::Alias:
      o.s(" of [").d(t.Target).c(']');
      ranges(o, t.Ranges, true);
      break;
    case Kind::Access:
    case Kind::File:
    case Kind::DynArray:
    case Kind::Queue:
    case Kind::Assoc:
      o.s(" of [").d(t.Elem).s("] words ").s(text::List(t.Words));
      if (t.Kind == Kind::Assoc) o.s(" keyed by [").d(t.Index).c(']');
      break;
    case Kind::Physical:
      for (const wdb::TimeUnit& u : t.Units) o.c(' ').s(u.Name).c('=').u(u.Scale);
      break;
    case Kind::Array:
      o.s(" layout ").u(t.Layout).s(" of [").d(t.Elem).s("] indexed by ").s(text::List(t.Indexes));
      o.s(", ").d(t.Dims).s(" dim");
      ranges(o, t.Ranges, true);
      if (t.Tail != -99) o.s(" tail ").d(t.Tail);
      break;
    case Kind::Record:
      o.s(" layout ").u(t.Layout);
      fieldList(o, t.Fields, false);
      break;
    case Kind::Class:
      o.s(" extends [").d(t.Target).s("] id ").u(t.Words.empty() ? 0 : t.Words[0]);
      fieldList(o, t.Fields, true);
      break;
    case Kind::String:
      break;
  }
}

void dumpTypes(const File& f, text::Out& o) {
  o.s("types (").u(f.Types.size()).s("):\n");
  for (size_t i = 0; i < f.Types.size(); ++i) {
    const Type& t = f.Types[i];
    o.s("  [").u(i).s("] ").s(String(t.Kind)).c(' ').q(t.Name).s(" origin ").x(t.Origin);
    dumpType(t, o);
    o.c('\n');
  }
}

}  // namespace

Error File::Dump(text::Sink& w) const {
  // Write failures of w are not errors of the report: Out keeps going and
  // only remembers them, and nothing here asks.
  text::Out o(w);
  dumpHeader(*this, o);
  dumpDirectory(*this, o);
  dumpTypes(*this, o);
  // The sections that follow the types, in order: debug, files, units,
  // scopes, declarations, objects, arenas and values; only values can fail.
  o.Flush();
  return Error();
}

}  // namespace wdb
