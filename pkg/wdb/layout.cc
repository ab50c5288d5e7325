// Sizes of values: the byte layout of a VHDL type, the bit width of a Verilog
// type, and the figures the change assembly needs per declaration.
//
// Every walk here follows type references that the table reader stored
// unchecked, so each checks its index, counts its depth against nestLimit,
// and refuses sizes past kMaxValueSize before they can wrap.
#include <algorithm>

#include "strconv/strconv.h"
#include "wdb/internal.h"

namespace wdb {

namespace {

bool valid(const File& f, int64_t t) { return t >= 0 && t < static_cast<int64_t>(f.Types.size()); }

Error badIndex(const File& f, int64_t t) { return Errorf("type index {} of {}", t, f.Types.size()); }

Error badKind(const Type& T) { return Errorf("type {} has kind {}", strconv::Quote(T.Name), String(T.Kind)); }

Error tooLarge(const Type& T, std::string_view unit) {
  return Errorf("type {} is larger than {} {}", strconv::Quote(T.Name), kMaxValueSize, unit);
}

// enter admits one more type into a walk: depth is its nesting level, steps
// the visits the walk has left.
Error enter(const File& f, const Type& T, int64_t depth, int64_t* steps) {
  // The limit never exceeds the number of types, so a chain nested that deep must visit some type
  // twice; a reference cycle is stopped here as well as a deep but finite nesting.
  if (depth >= nestLimit(f)) return tooDeep(T, nestLimit(f));
  // steps is shared by the whole walk, so it bounds the total visits across sibling fields and
  // array elements, not only the depth. The count is taken before the test, which allows
  // kMaxSizeSteps visits in all.
  if (--*steps < 0) return Errorf("type {} takes more than {} steps to size", strconv::Quote(T.Name), kMaxSizeSteps);
  return Error();
}

// Gives the byte size and alignment of a VHDL type. Unconstrained dimensions take their bounds
// from list in walk order: each array consumes its ranges before its element is walked.
Error layoutAt(const File& f, int64_t t, RangeList* list, Layout* out, int64_t depth, int64_t* steps) {
  if (!valid(f, t)) return badIndex(f, t);
  const Type& T = f.Types[t];
  if (Error e = enter(f, T, depth, steps)) return e;
  switch (T.Kind) {
    case Kind::Enum:
      *out = {T.enumSize(), T.enumSize()};
      return Error();
    case Kind::Integer:
      *out = {4, 4};
      return Error();
    case Kind::Real:
    case Kind::Physical:
      *out = {8, 8};
      return Error();
    case Kind::Access:
      *out = {T.Words.size() >= 2 ? int64_t{T.Words[1]} : 0, 8};
      return Error();
    case Kind::File:
      *out = {0, 0};
      return Error();
    case Kind::Array: {
      std::span<const Range> dims;
      // Taking this array's ranges first advances the list, so the nested element array reads the
      // ranges that follow.
      if (Error e = takeRanges(list, T.Dims, T.Name, &dims)) return e;
      int64_t count = 0;
      if (Error e = elemCount(T, dims, &count)) return e;
      Layout el;
      if (Error e = layoutAt(f, T.Elem, list, &el, depth + 1, steps)) return e;
      int64_t size = 0;
      // The element stride is its size rounded to its alignment. For example, an element of size 5
      // and alignment 4 gives a stride of 8, and three of them take 24 bytes.
      if (Error e = scaleSize(T, count, roundUp(el.size, el.align), "bytes", &size)) return e;
      *out = {size, el.align};
      return Error();
    }
    case Kind::Record: {
      int64_t off = 0;
      for (const Field& fd : T.Fields) {
        RangeList fresh;
        Layout fl;
        // A field uses the outer list while it still holds ranges, and otherwise uses ranges of
        // its own from fieldConstraint.
        if (Error e = layoutAt(f, fd.Type, fieldConstraint(f, fd, list, &fresh), &fl, depth + 1, steps)) {
          return Wrapf(e, "{}.{}", T.Name, fd.Name);
        }
        // Both terms are below kMaxValueSize, so the sum cannot wrap.
        off = roundUp(off, fl.align) + fl.size;
        if (off > kMaxValueSize) return tooLarge(T, "bytes");
      }
      *out = {roundUp(off, 8), 8};
      return Error();
    }
    default:
      return badKind(T);
  }
}

// Gives the bit width of a Verilog type. Aliases are resolved first, and ranges found on the alias
// chain replace the caller's list for this type.
Error bitsAt(const File& f, int64_t t, RangeList* list, int64_t* out, int64_t depth, int64_t* steps) {
  RangeList own;
  t = resolveRanges(f, t, &own);
  RangeList* l = own.r.empty() ? list : &own;
  if (!valid(f, t)) return badIndex(f, t);
  const Type& T = f.Types[t];
  if (Error e = enter(f, T, depth, steps)) return e;
  switch (T.Kind) {
    case Kind::Enum:
      *out = 1;
      return Error();
    case Kind::Values: {
      // The element is sized against this type's own ranges, never the caller's list.
      RangeList base = RangeList::of(T.Ranges);
      return bitsAt(f, T.Elem, &base, out, depth + 1, steps);
    }
    case Kind::Real:
    case Kind::DynArray:
    case Kind::Queue:
    case Kind::Assoc:
    case Kind::Class:
    case Kind::String:
      *out = 32;
      return Error();
    case Kind::Array: {
      std::span<const Range> dims;
      if (Error e = arrayDims(f, T, l, &dims)) return e;
      int64_t count = 0;
      if (Error e = elemCount(T, dims, &count)) return e;
      int64_t eb = 0;
      if (Error e = bitsAt(f, T.Elem, l, &eb, depth + 1, steps)) return e;
      return scaleSize(T, count, eb, "bits", out);
    }
    case Kind::Record: {
      int64_t total = 0;
      for (const Field& fd : T.Fields) {
        RangeList fl = RangeList::of(fd.Ranges);
        int64_t bits = 0;
        if (Error e = bitsAt(f, fd.Type, &fl, &bits, depth + 1, steps)) return Wrapf(e, "{}.{}", T.Name, fd.Name);
        // Under layout 2 each field takes whole 32-bit words, and under layout 6 the record is as
        // wide as its widest field. For example, fields of 5 and 40 bits give 32+64 = 96 under
        // layout 2, 40 under layout 6, and 45 otherwise.
        if (T.Layout == 2) bits = roundUp(bits, 32);
        total = T.Layout == 6 ? std::max(total, bits) : total + bits;
        if (total > kMaxValueSize) return tooLarge(T, "bits");
      }
      *out = total;
      return Error();
    }
    default:
      return badKind(T);
  }
}

}  // namespace

int64_t nestLimit(const File& f) { return std::min<int64_t>(static_cast<int64_t>(f.Types.size()), kMaxNesting); }

Error tooDeep(const Type& t, int64_t limit) {
  return Errorf("type {} nests deeper than {} levels", strconv::Quote(t.Name), limit);
}

// This fails only once the budget drops below zero, so spending exactly what is left still
// succeeds.
Error spendEmpty(const Type& t, int64_t n, int64_t* budget) {
  *budget -= n;
  if (*budget < 0) return Errorf("{}: more than {} values of no size", t.Name, kMaxEmptyValues);
  return Error();
}

// Multiplies the range lengths together; lengths of 8 and 4 give 32. A zero length makes the
// product 0 and skips the overflow test, and testing before each multiply keeps the product at
// most kMaxValueSize.
Error elemCount(const Type& t, std::span<const Range> rs, int64_t* out) {
  int64_t n = 1;
  for (const Range& r : rs) {
    // A null range holds no index, however far apart its bounds lie.
    const int64_t len = std::max<int64_t>(r.Length(), 0);
    if (len != 0 && n > kMaxValueSize / len) {
      return Errorf("type {} has more than {} elements", strconv::Quote(t.Name), kMaxValueSize);
    }
    n *= len;
  }
  *out = n;
  return Error();
}

Error scaleSize(const Type& t, int64_t n, int64_t each, std::string_view unit, int64_t* out) {
  // An element of size 0 yields 0 for any count.
  if (each != 0 && n > kMaxValueSize / each) return tooLarge(t, unit);
  *out = n * each;
  return Error();
}

// The walk is remembered per type by the open, so a long alias chain costs
// one step here however often it is sized or decoded.
int64_t resolveRanges(const File& f, int64_t t, RangeList* holder) {
  const aliasWalk w = walkAliases(f, t);
  if (w.ranged >= 0) *holder = RangeList::of(f.Types[w.ranged].Ranges);
  return w.end;
}

Error takeRanges(RangeList* list, int64_t n, std::string_view what, std::span<const Range>* out) {
  // A negative count takes nothing. On a shortfall the list is left as it was, and on success its
  // position moves past the taken ranges.
  n = std::max<int64_t>(n, 0);
  const int64_t left = static_cast<int64_t>(list->size());
  if (left < n) return Errorf("{} needs {} ranges, {} left", what, n, left);
  *out = std::span<const Range>(list->r).subspan(list->pos, static_cast<size_t>(n));
  list->pos += static_cast<size_t>(n);
  return Error();
}

Error takeRanges(RangeList* list, int64_t n, std::string_view what, std::vector<Range>* out) {
  std::span<const Range> s;
  if (Error e = takeRanges(list, n, what, &s)) return e;
  out->assign(s.begin(), s.end());
  return Error();
}

// An alignment of 0 or 1 returns n unchanged, which also avoids dividing by zero for kinds aligned
// to 0. For example, roundUp(13, 8) = 16.
int64_t roundUp(int64_t n, int64_t a) {
  if (a <= 1) return n;
  return (n + a - 1) / a * a;
}

Error layoutOf(const File& f, int64_t t, RangeList* list, Layout* out) {
  // Each top-level call gets a fresh step budget.
  int64_t steps = kMaxSizeSteps;
  return layoutAt(f, t, list, out, 0, &steps);
}

// The returned pointer is either list or fresh, so it stays usable only while the caller's fresh
// lives.
RangeList* fieldConstraint(const File& f, const Field& fd, RangeList* list, RangeList* fresh) {
  if (!list->empty()) return list;
  // A record field's own ranges constrain the record as a whole, which
  // takes no ranges; its fields bring their own.
  if (valid(f, fd.Type) && f.Types[fd.Type].Kind == Kind::Record) {
    *fresh = RangeList{};
  } else {
    *fresh = RangeList::of(fd.Ranges);
  }
  return fresh;
}

// The type's own first Dims ranges are used when there are enough of them. Otherwise the bounds
// are taken from list, which then advances.
Error arrayDims(const File&, const Type& t, RangeList* list, std::span<const Range>* out) {
  const int64_t n = t.Dims;
  // Dir -2 marks own ranges that stand in for bounds given elsewhere.
  if (n >= 1 && static_cast<int64_t>(t.Ranges.size()) >= n && t.Ranges[0].Dir != -2) {
    *out = std::span<const Range>(t.Ranges).first(static_cast<size_t>(n));
    return Error();
  }
  return takeRanges(list, n, t.Name, out);
}

Error arrayDims(const File& f, const Type& t, RangeList* list, std::vector<Range>* out) {
  std::span<const Range> s;
  if (Error e = arrayDims(f, t, list, &s)) return e;
  out->assign(s.begin(), s.end());
  return Error();
}

Error bitsOf(const File& f, int64_t t, RangeList* list, int64_t* out) {
  int64_t steps = kMaxSizeSteps;
  return bitsAt(f, t, list, out, 0, &steps);
}

// The result is in bits for a Verilog type and in bytes otherwise; an error is prefixed with the
// declaration's name.
Error File::Size(const wdb::Decl& dc, int64_t* out) const {
  RangeList list = RangeList::of(dc.Ranges);
  Error e;
  if (verilog(*this, dc.Type)) {
    e = bitsOf(*this, dc.Type, &list, out);
  } else {
    Layout l;
    e = layoutOf(*this, dc.Type, &list, &l);
    if (!e) *out = l.size;
  }
  if (e) return Wrapf(e, "{}", dc.Name);
  return Error();
}

// All six conditions must hold; valid is tested before the type is indexed.
bool timeParam(const File& f, const Decl& dc) {
  return dc.Kind == DeclKind(1) && verilog(f, dc.Type) && valid(f, dc.Type) && f.Types[dc.Type].Name.empty() &&
         dc.Size == 64 && f.ValueClass(dc) == 4;
}

// Verilog bits are rounded up to 32-bit words at 8 bytes each, so 40 bits give 2 words, or 16
// bytes. A time parameter takes 8 bytes without being sized.
Error recordBytes(const File& f, const Decl& dc, int64_t* out) {
  if (timeParam(f, dc)) {
    *out = 8;
    return Error();
  }
  int64_t n = 0;
  if (Error e = f.Size(dc, &n)) return e;
  *out = verilog(f, dc.Type) ? (n + 31) / 32 * 8 : n;
  return Error();
}

bool slotted(const File& f, int64_t t) {
  // The index is tested only after aliases are resolved, and a bad one gives false rather than an
  // error.
  t = resolve(f, t);
  if (!valid(f, t)) return false;
  const Type& T = f.Types[t];
  return T.Kind == Kind::Real || (T.Kind == Kind::Record && T.Layout == 2);
}

}  // namespace wdb
