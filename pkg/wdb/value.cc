// VHDL values: the decoder of machine-record byte images, the text form of
// every value tree, and the one decoding entry.
#include <bit>

#include "strconv/strconv.h"
#include "wdb/internal.h"

namespace wdb {

namespace {

bool valid(const File& f, int64_t t) { return t >= 0 && t < static_cast<int64_t>(f.Types.size()); }

Error tooShort(const Type& T, int64_t want, size_t have) {
  return Errorf("{}: need {} bytes, have {}", T.Name, want, have);
}

// writeValue appends the text of v to out. Decoders build trees no deeper
// than the type table nests; a tree made by other hands is cut at kMaxNesting
// levels rather than run off the stack.
void writeValue(const File& f, const Value& v, std::string& out, int64_t depth) {
  if (!v.Scalar.empty()) {
    out += v.Scalar;
    return;
  }
  const int64_t t = resolve(f, v.Type);
  if (!valid(f, t)) return;
  if (depth >= kMaxNesting) {
    out += "...";
    return;
  }
  const Type& T = f.Types[t];
  if (T.Kind == Kind::Record) {
    out += '(';
    for (size_t i = 0; i < v.Fields.size(); ++i) {
      if (i > 0) out += ", ";
      if (i < T.Fields.size()) out += T.Fields[i].Name;
      out += " => ";
      writeValue(f, v.Fields[i], out, depth + 1);
    }
    out += ')';
    return;
  }
  if (T.Kind == Kind::Array) {
    const int64_t e = resolve(f, T.Elem);
    if (valid(f, e) && f.Types[e].charEnum()) {
      // A string: the characters themselves, as the elements' literals.
      for (const Value& el : v.Elems) out += el.Scalar;
      return;
    }
    out += '(';
    for (size_t i = 0; i < v.Elems.size(); ++i) {
      if (i > 0) out += ", ";
      writeValue(f, v.Elems[i], out, depth + 1);
    }
    out += ')';
  }
}

// decodeAt is decode at a nesting depth, drawing values of no size from
// *empties.
Error decodeAt(const File& f, int64_t t, Bytes data, RangeList* rs, Value* out, int64_t* used, int64_t depth,
               int64_t* empties) {
  *used = 0;
  if (!valid(f, t)) return Errorf("type index {} of {}", t, f.Types.size());
  const Type& T = f.Types[t];
  if (depth >= nestLimit(f)) return tooDeep(T, nestLimit(f));
  out->Type = t;
  switch (T.Kind) {
    case Kind::Enum: {
      const int64_t w = T.enumSize();
      if (data.size() < static_cast<size_t>(w)) return tooShort(T, w, data.size());
      const uint64_t pos = w == 4 ? le32(data.data()) : data[0];
      if (pos >= T.Literals.size()) return Errorf("{}: literal index {} of {}", T.Name, pos, T.Literals.size());
      out->Scalar = literalText(T.Literals[pos]);
      *used = w;
      return Error();
    }
    case Kind::Integer:
      if (data.size() < 4) return tooShort(T, 4, data.size());
      out->Scalar = fmt::format("{}", static_cast<int32_t>(le32(data.data())));
      *used = 4;
      return Error();
    case Kind::Real:
      if (data.size() < 8) return tooShort(T, 8, data.size());
      out->Scalar = strconv::Real(std::bit_cast<double>(le64(data.data())));
      *used = 8;
      return Error();
    case Kind::Physical:
      if (data.size() < 8) return tooShort(T, 8, data.size());
      out->Scalar = fmt::format("{} {}", static_cast<int64_t>(le64(data.data())), T.baseUnit());
      *used = 8;
      return Error();
    case Kind::Array: {
      // The array's bounds always come from the constraint list; its own
      // ranges describe the subtype, which the declaration already applied.
      std::span<const Range> dims;
      if (Error e = takeRanges(rs, T.Dims, T.Name, &dims)) return e;
      int64_t count = 0;
      if (Error e = elemCount(T, dims, &count)) return e;
      // The elements only move the list's read position, so a copy of the
      // list is its position: every element starts from after the bounds.
      const size_t after = rs->pos;
      Layout el;
      if (Error e = layoutOf(f, T.Elem, rs, &el)) return e;
      const int64_t stride = roundUp(el.size, el.align);
      int64_t total = 0;
      if (Error e = scaleSize(T, count, stride, "bytes", &total)) return e;
      if (data.size() < static_cast<uint64_t>(total)) return tooShort(T, total, data.size());
      if (stride == 0) {
        if (Error e = spendEmpty(T, count, empties)) return e;
      }
      out->Elems.resize(static_cast<size_t>(count));
      for (int64_t i = 0; i < count; ++i) {
        rs->pos = after;
        int64_t n = 0;
        Bytes el = data.subspan(static_cast<size_t>(i * stride), static_cast<size_t>(stride));
        if (Error e = decodeAt(f, T.Elem, el, rs, &out->Elems[i], &n, depth + 1, empties)) {
          return e;
        }
      }
      *used = total;
      return Error();
    }
    case Kind::Record: {
      int64_t off = 0;
      out->Fields.resize(T.Fields.size());
      for (size_t i = 0; i < T.Fields.size(); ++i) {
        const Field& fd = T.Fields[i];
        RangeList fresh;
        RangeList* l = fieldConstraint(f, fd, rs, &fresh);
        const size_t start = l->pos;
        Layout fl;
        if (Error e = layoutOf(f, fd.Type, l, &fl)) return Wrapf(e, "{}.{}", T.Name, fd.Name);
        off = roundUp(off, fl.align);
        const int64_t end = off + fl.size;
        if (data.size() < static_cast<uint64_t>(end)) return tooShort(T, end, data.size());
        if (fl.size == 0) {
          if (Error e = spendEmpty(T, 1, empties)) return e;
        }
        l->pos = start;
        int64_t n = 0;
        Bytes fb = data.subspan(static_cast<size_t>(off), static_cast<size_t>(fl.size));
        if (Error e = decodeAt(f, fd.Type, fb, l, &out->Fields[i], &n, depth + 1, empties)) {
          return Wrapf(e, "{}.{}", T.Name, fd.Name);
        }
        off = end;
      }
      const int64_t size = roundUp(off, 8);
      if (data.size() < static_cast<uint64_t>(size)) return tooShort(T, size, data.size());
      *used = size;
      return Error();
    }
    default:
      return Errorf("type {} has kind {}", strconv::Quote(T.Name), String(T.Kind));
  }
}

}  // namespace

std::string_view literalText(std::string_view lit) {
  if (lit.size() == 3 && lit[0] == '\'' && lit[2] == '\'') return lit.substr(1, 1);
  return lit;
}

std::string File::String(const Value& v) const {
  std::string out;
  writeValue(*this, v, out, 0);
  return out;
}

void appendString(const File& f, const Value& v, std::string* out) { writeValue(f, v, *out, 0); }

Error decode(const File& f, int64_t t, Bytes data, RangeList* rs, Value* out, int64_t* used) {
  int64_t empties = kMaxEmptyValues;
  Error e = decodeAt(f, t, data, rs, out, used, 0, &empties);
  if (e) *used = 0;
  return e;
}

Error File::Decode(const wdb::Decl& dc, Bytes data, Value* out) const {
  RangeList rs = RangeList::of(dc.Ranges);
  if (timeParam(*this, dc)) {
    // A time parameter holds a plain number, not four-state bits.
    if (data.size() < 8) return Errorf("{}: need 8 bytes, have {}", dc.Name, data.size());
    out->Type = dc.Type;
    out->Scalar = strconv::Real(std::bit_cast<double>(le64(data.data())));
    return Error();
  }
  if (verilog(*this, dc.Type)) {
    if (Error e = decodeVerilog(*this, dc.Type, data, &rs, out)) return Wrapf(e, "{}", dc.Name);
    return Error();
  }
  int64_t used = 0;
  if (Error e = decode(*this, dc.Type, data, &rs, out, &used)) return Wrapf(e, "{}", dc.Name);
  if (used != static_cast<int64_t>(data.size())) {
    return Errorf("{}: decoded {} of {} bytes", dc.Name, used, data.size());
  }
  return Error();
}

}  // namespace wdb
