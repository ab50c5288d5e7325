// The type records of the "Xilinx RTTI" section, and the two questions asked
// of the type table.
//
// The section's header, the entry heads and the offset table are rows of
// the format tables (format.h): a header, then the entries back to back,
// each a head and a record body, then from the header's end word an offset
// table that names each entry again.
#include <bit>
#include <cstring>

#include "strconv/strconv.h"
#include "wdb/records/records.h"

namespace wdb {

// ---------------------------------------------------------------- records

int64_t Range::Length() const {
  // 32-bit wrap-around is part of the contract: a range whose span does not
  // fit 32 bits gives the same length the simulator's own arithmetic does.
  const uint32_t l = static_cast<uint32_t>(Left), r = static_cast<uint32_t>(Right);
  const uint32_t n = Dir < 0 ? l - r + 1 : r - l + 1;
  return static_cast<int32_t>(n);
}

std::string Range::String() const {
  if (Dir == kDirDownto) return fmt::format("{} downto {}", Left, Right);
  if (Dir == kDirTo) return fmt::format("{} to {}", Left, Right);
  return fmt::format("({}, {}, dir {})", Left, Right, Dir);
}

std::string String(wdb::Kind k) {
  switch (k) {
    case Kind::Enum: return "enum";
    case Kind::Values: return "values";
    case Kind::Integer: return "integer";
    case Kind::Real: return "real";
    case Kind::Alias: return "alias";
    case Kind::Access: return "access";
    case Kind::File: return "file";
    case Kind::Physical: return "physical";
    case Kind::Array: return "array";
    case Kind::Record: return "record";
    case Kind::DynArray: return "dynarray";
    case Kind::Queue: return "queue";
    case Kind::Assoc: return "assoc";
    case Kind::Class: return "class";
    case Kind::String: return "string";
    case Kind::Event: return "event";
  }
  return fmt::format("kind({:#x})", static_cast<unsigned>(k));
}

std::string PhysicalType::BaseUnit() const {
  for (const wdb::TimeUnit& u : Units) {
    if (u.Scale == 1) return u.Name;
  }
  return "?";
}

bool Type::charEnum() const {
  if (Kind != Kind::Enum) return false;
  for (const std::string& l : As<EnumType>().Literals) {
    if (l.size() == 1 || (!l.empty() && l[0] == '\'')) return true;
  }
  return false;
}

namespace {

// Every counted loop below also stops at the cursor's first error: each
// turn reads at least one byte or fails, so a damaged count of 2^32 costs no
// more than the body is long.
std::vector<Range> readRanges(cursor& c) {
  std::vector<Range> rs;
  const uint32_t n = c.u32();
  for (uint32_t i = 0; i < n && !c.err; ++i) {
    Range r;
    r.Left = c.i32();
    r.Right = c.i32();
    r.Dir = c.i32();
    if (!c.err) rs.push_back(r);
  }
  return rs;
}

// Record and class members share their start; only class members carry a
// tail word after their ranges.
void readFields(cursor& c, bool tails, std::vector<Field>* out) {
  const uint32_t n = c.u32();
  for (uint32_t i = 0; i < n && !c.err; ++i) {
    Field fd;
    fd.Name = c.str();
    fd.Type = c.u32();
    fd.Ranges = readRanges(c);
    if (tails) fd.Tail = c.i32();
    if (!c.err) out->push_back(std::move(fd));
  }
}

// A Verilog named event is known to the general reading only: the usual one
// has never met it and refuses it as an unknown kind.
bool knownKind(uint8_t k, const Format& fmt) {
  switch (static_cast<Kind>(k)) {
    case Kind::Event:
      return fmt.General;
    case Kind::Enum:
    case Kind::Values:
    case Kind::Integer:
    case Kind::Real:
    case Kind::Alias:
    case Kind::Access:
    case Kind::File:
    case Kind::Physical:
    case Kind::Array:
    case Kind::Record:
    case Kind::DynArray:
    case Kind::Queue:
    case Kind::Assoc:
    case Kind::Class:
    case Kind::String:
      return true;
  }
  return false;
}

// valuesWidth reads word 3 of a values type: how wide each named value is
// stored. The usual reading knows 8 bytes, one word pair. The general one
// also reads 16, two word pairs; in a hardware capture the word counts bits,
// each stored as a byte of its own, and a number of up to 64 bits is all a
// named value can be compared with.
uint32_t valuesWidth(cursor& c, const Format& fmt) {
  if (!fmt.General) {
    c.expect(kValuesOnePair, "values word 3");
    return kValuesOnePair;
  }
  const uint32_t w = c.u32();
  if (c.err) return w;
  if (fmt.Capture) {
    if (w < 1 || w > kValuesMaxBits) c.err = Errorf("values word 3: got {:#x} bits, want 1 to 64", w);
  } else if (w != kValuesOnePair && w != kValuesTwoPairs) {
    c.err = Errorf("values word 3: got {:#x}, want 0x8 or 0x10", w);
  }
  return w;
}

// namedValue reads the stored number of a named value of width w (see
// valuesWidth). Word pairs hold the A words of the number, then its B
// words: one pair is read as a single 64-bit word, as A | B << 32, and two
// as A1:A0 | B1:B0 << 64. Bits of a capture come most significant first.
void namedValue(cursor& c, uint32_t w, const Format& fmt, NamedValue* v) {
  if (!fmt.Capture && w == kValuesOnePair) {
    v->Value = c.u64();
    return;
  }
  if (!fmt.Capture) {
    const uint64_t a0 = c.u32(), b0 = c.u32(), a1 = c.u32(), b1 = c.u32();
    v->Value = a0 | a1 << 32;
    v->High = b0 | b1 << 32;
    return;
  }
  if (!c.need(w)) return;
  for (uint32_t i = 0; i < w; ++i) {
    const uint8_t bit = c.b[static_cast<size_t>(c.p) + i];
    if (bit > 1) {
      c.err = Errorf("named value {} bit {}: got {:#x}, want 0 or 1", strconv::Quote(v->Name), i, bit);
      return;
    }
    v->Value = v->Value << 1 | bit;
  }
  c.p += w;
}

}  // namespace

Error readType(uint8_t kind, Bytes body, const Format& fmt, Type* out) {
  cursor c{body, 0, {}};
  Type& t = *out;
  t = Type();
  t.Kind = static_cast<Kind>(kind);
  t.Name = c.str();
  if (!knownKind(kind, fmt)) return Errorf(ErrorKind::Unsupported, "type {} has unknown kind {:#x}", strconv::Quote(t.Name), kind);

  // Words are counted from 0 at the origin word; the expect messages name
  // them that way.
  // Hardware captures write origin 0 on their built-in types.
  t.Origin = c.origin(fmt.General);
  switch (t.Kind) {
    case Kind::Enum: {
      EnumType& e = t.Set<EnumType>();
      e.Variant = c.u32();
      e.Class = c.u32();
      const uint32_t n = c.u32();
      for (uint32_t i = 0; i < n && !c.err; ++i) {
        std::string lit = c.str();
        if (!c.err) e.Literals.push_back(std::move(lit));
      }
      e.Trailer = c.trailer("enum");
      break;
    }
    case Kind::Values: {
      ValuesType& v = t.Set<ValuesType>();
      v.Elem = c.u32();
      const uint32_t n = c.u32();
      v.Width = valuesWidth(c, fmt);
      for (uint32_t i = 0; i < n && !c.err; ++i) {
        NamedValue nv;
        nv.Name = c.str();
        namedValue(c, v.Width, fmt, &nv);
        if (!c.err) v.Values.push_back(std::move(nv));
      }
      v.Ranges = readRanges(c);
      break;
    }
    case Kind::Integer: {
      IntegerType& it = t.Set<IntegerType>();
      it.Low = c.i32();
      it.High = c.i32();
      c.expect(kIntegerClose, "integer trailer");
      break;
    }
    case Kind::Real: {
      RealType& r = t.Set<RealType>();
      r.Variant = c.u32();
      r.Low = c.f64();
      r.High = c.f64();
      r.Trailer = c.trailer("real");
      break;
    }
    case Kind::Alias: {
      AliasType& a = t.Set<AliasType>();
      a.Target = c.u32();
      a.Ranges = readRanges(c);
      break;
    }
    case Kind::Access:
    case Kind::File: {
      AccessType& a = t.Set<AccessType>();
      a.Elem = c.u32();
      a.Words.push_back(c.u32());
      a.Words.push_back(c.u32());
      break;
    }
    case Kind::Physical: {
      PhysicalType& ph = t.Set<PhysicalType>();
      const uint32_t n = c.u32();
      for (uint32_t i = 0; i < n && !c.err; ++i) {
        wdb::TimeUnit u;
        u.Name = c.str();
        u.Scale = c.u64();
        if (!c.err) ph.Units.push_back(std::move(u));
      }
      break;
    }
    case Kind::Array: {
      ArrayType& a = t.Set<ArrayType>();
      a.Layout = c.layout();
      c.expect16(kArrayTag, "array word 1 high half");
      a.Elem = c.u32();
      const uint32_t dims = c.u32();
      a.Dims = dims;
      for (uint32_t i = 0; i < dims && !c.err; ++i) {
        const uint32_t ix = c.u32();
        if (!c.err) a.Indexes.push_back(ix);
      }
      if (!a.Indexes.empty()) a.Index = a.Indexes[0];
      a.Ranges = readRanges(c);
      a.Tail = c.i32();
      break;
    }
    case Kind::Record: {
      RecordType& r = t.Set<RecordType>();
      r.Layout = c.layout();
      c.expect16(kRecordTag, "record word 1 high half");
      readFields(c, false, &r.Fields);
      // The usual reading knows records closed by -99 only; the general one
      // keeps any other word (SystemVerilog structs are seen closed by 44
      // and 45) for the dump to show.
      r.Close = c.i32();
      if (!c.err && r.Close != kRecordClose && !fmt.General)
        c.err = Errorf("record trailer: got {}, want {}", r.Close, kRecordClose);
      break;
    }
    case Kind::DynArray:
    case Kind::Queue:
    case Kind::Assoc: {
      DynamicType& dy = t.Set<DynamicType>();
      dy.Elem = c.u32();
      dy.Words.push_back(c.u32());
      if (t.Kind == Kind::Assoc) dy.Index = c.u32();
      break;
    }
    case Kind::Class: {
      ClassType& cl = t.Set<ClassType>();
      cl.Base = c.i32();
      cl.Words.push_back(c.u32());
      readFields(c, true, &cl.Fields);
      break;
    }
    case Kind::String:
      break;
    case Kind::Event:
      t.Set<EventType>().Words.push_back(c.u32());
      break;
  }

  if (c.err) return Wrapf(c.err, "type {} ({})", strconv::Quote(t.Name), String(t.Kind));
  if (c.p != static_cast<int64_t>(body.size())) {
    return Errorf("type {} ({}): {} trailing bytes", strconv::Quote(t.Name), String(t.Kind),
                  static_cast<int64_t>(body.size()) - c.p);
  }
  return Error();
}

// ---------------------------------------------------------------- type table

Error readTypes(Bytes d, const DirEntry& rtti, const Format& fmt, std::vector<Type>* out) {
  constexpr TypeSectionLayout l = kTypeSection;
  constexpr TypeEntryLayout e = kTypeEntry;
  constexpr uint64_t header = l.size, head = e.size, slot = kTypeOffset.size;
  const Bytes s = d.subspan(rtti.Offset, rtti.Length);
  if (cstring(s) != l.magic.text) return Errorf("no {} magic at {:#x}", strconv::Quote(l.magic.text), rtti.Offset);
  const uint64_t len = s.size();
  if (len < header) return Errorf("type table is {} bytes, shorter than its header", len);
  const uint64_t count = load<l.count>(s.data());
  const uint64_t end = load<l.end>(s.data());
  if (len < end) return Errorf("type table entries end at {:#x}, past the section", end);

  std::vector<Type> types;
  // A damaged count may claim 2^32 - 1 types; no more can exist than entry
  // heads fit between the header and end.
  types.reserve(std::min(count, end > header ? (end - header) / head : 0));
  uint64_t p = header;
  for (uint64_t i = 0; i < count; ++i) {
    if (p + head > end) return Errorf("type {} starts at {:#x}, past the entries", i, p);
    const uint64_t n = load<e.length>(s.data() + p);
    const uint8_t kind = static_cast<uint8_t>(load<e.kind>(s.data() + p));
    if (n < head || p + n > end) return Errorf("type {} has length {} at {:#x}", i, n, p);
    Type t;
    if (Error err = readType(kind, s.subspan(p + head, n - head), fmt, &t)) return Wrapf(err, "type {}", i);
    types.push_back(std::move(t));
    p += n;
  }

  if (len < end + slot * count) return Errorf("type offset table runs past the section");
  // The table is held against the entries only now, so that a damaged entry
  // is named as such even when the table is damaged too.
  uint64_t q = header;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = load<kTypeOffset.offset>(s.data() + end + slot * i);
    if (at != q) {
      return Errorf("type {} ({}) is at {:#x} but the offset table says {:#x}", i, types[i].Name, q, at);
    }
    q += load<e.length>(s.data() + q);
  }
  *out = std::move(types);
  return Error();
}

// ---------------------------------------------------------------- questions

aliasWalk walkAliases(const File& f, int64_t t) {
  const std::span<const Type> ts = f.Types();
  const int64_t n = static_cast<int64_t>(ts.size());
  const std::vector<aliasWalk>& walks = FileAccess::walks(f);
  if (t >= 0 && t < n && walks.size() == ts.size()) {
    const aliasWalk& w = walks[static_cast<size_t>(t)];
    if (w.ranged != kUnwalked) return w;
  }
  // A cycle of aliases would never end; no chain without one is longer
  // than the table.
  aliasWalk w;
  for (int64_t steps = 0; steps < n && t >= 0 && t < n && ts[t].Kind == Kind::Alias; ++steps) {
    const AliasType& a = ts[t].As<AliasType>();
    if (!a.Ranges.empty()) w.ranged = t;
    t = a.Target;
  }
  w.end = t;
  return w;
}

int64_t resolve(const File& f, int64_t t) {
  const std::vector<aliasWalk>& walks = FileAccess::walks(f);
  if (t >= 0 && static_cast<size_t>(t) < walks.size() && walks.size() == f.Types().size()) return walks[t].end;
  return walkAliases(f, t).end;
}

// The aliases form chains that end at a type of another kind, at an index
// outside the table, or in a cycle. Each chain is walked once, and every
// alias on it learns its end from the next one. A walk that enters a cycle
// is cut off after as many steps as there are types, so where it stops
// depends on how far from the cycle it started: the stop is worked out from
// that distance. Such a walk ends on an alias, which every question refuses
// whatever ranges it met on the way; the ranged alias it reports is the one
// the step-by-step walk would meet last.
std::vector<aliasWalk> walkAll(std::span<const Type> ts) {
  const int64_t n = static_cast<int64_t>(ts.size());
  std::vector<aliasWalk> ws(ts.size());
  auto alias = [&](int64_t t) { return t >= 0 && t < n && ts[t].Kind == Kind::Alias; };
  auto target = [&](int64_t t) { return ts[t].As<AliasType>().Target; };
  enum : uint8_t { kNew, kOnPath, kDone };
  std::vector<uint8_t> state(static_cast<size_t>(n), kNew);
  // For an alias whose walk enters a cycle: the cycle, the place in it where
  // the walk enters, and the steps taken before.
  std::vector<std::vector<int64_t>> cycles;
  std::vector<int64_t> cycleOf(static_cast<size_t>(n), -1), entry(static_cast<size_t>(n), 0),
      before(static_cast<size_t>(n), 0);
  std::vector<int64_t> path;
  std::vector<int64_t> cyclic;  // aliases whose walk ends in a cycle
  for (int64_t s = 0; s < n; ++s) {
    if (!alias(s)) {
      ws[s] = {s, -1};
      continue;
    }
    if (state[s] != kNew) continue;
    path.clear();
    int64_t t = s;
    while (alias(t) && state[t] == kNew) {
      state[t] = kOnPath;
      path.push_back(t);
      t = target(t);
    }
    size_t tail = path.size();
    if (alias(t) && state[t] == kOnPath) {
      // A new cycle: the end of the path from t on.
      while (path[tail - 1] != t) --tail;
      --tail;
      const int64_t id = static_cast<int64_t>(cycles.size());
      cycles.emplace_back(path.begin() + static_cast<ptrdiff_t>(tail), path.end());
      const std::vector<int64_t>& c = cycles.back();
      const int64_t len = static_cast<int64_t>(c.size());
      for (int64_t i = 0; i < len; ++i) {
        const int64_t m = c[static_cast<size_t>(i)];
        state[m] = kDone;
        cycleOf[m] = id;
        entry[m] = i;
        ws[m].end = c[static_cast<size_t>((i + n) % len)];
        cyclic.push_back(m);
      }
    }
    // path[0, tail) leads to t, the last one first.
    for (size_t j = tail; j-- > 0;) {
      const int64_t p = path[j], next = j + 1 < tail ? path[j + 1] : t;
      state[p] = kDone;
      if (alias(next) && cycleOf[next] >= 0) {
        const std::vector<int64_t>& c = cycles[static_cast<size_t>(cycleOf[next])];
        const int64_t len = static_cast<int64_t>(c.size());
        cycleOf[p] = cycleOf[next];
        entry[p] = entry[next];
        before[p] = before[next] + 1;
        // No walk passes more aliases than the table holds before its cycle.
        ws[p].end = c[static_cast<size_t>((entry[p] + n - before[p]) % len)];
        cyclic.push_back(p);
        continue;
      }
      // The walk from next has its end; a range met after p outranks p's.
      ws[p].end = alias(next) ? ws[next].end : next;
      const int64_t later = alias(next) ? ws[next].ranged : -1;
      ws[p].ranged = later >= 0 || ts[p].As<AliasType>().Ranges.empty() ? later : p;
    }
  }
  // The ranges a walk into a cycle meets depend on how far it went round:
  // such a walk is taken step by step when it is asked for (walkAliases).
  for (int64_t p : cyclic) ws[p].ranged = kUnwalked;
  return ws;
}

bool verilog(const File& f, int64_t t) {
  t = resolve(f, t);
  if (t < 0 || t >= static_cast<int64_t>(f.Types().size())) return false;
  return (f.Types()[t].Origin & kOriginVerilogBit) != 0;
}

bool File::Verilog(TypeId t) const { return verilog(*this, t.Index); }

}  // namespace wdb
