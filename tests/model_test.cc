// The public model of an opened database: tables read through spans and
// handles, and what every question does with a handle that names nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "wdb/wdb.h"
#include "wdbgen/designs.h"
#include "wdbgen/wdbgen.h"

namespace wdb {
namespace {

// Nothing a caller reaches through a File can change it.
template <typename Span>
constexpr bool constElements = std::is_const_v<typename Span::element_type>;
static_assert(constElements<decltype(std::declval<const File&>().Types())>);
static_assert(constElements<decltype(std::declval<const File&>().Scopes())>);
static_assert(constElements<decltype(std::declval<const File&>().Units())>);
static_assert(constElements<decltype(std::declval<const File&>().Decls())>);
static_assert(constElements<decltype(std::declval<const File&>().Files())>);
static_assert(constElements<decltype(std::declval<const File&>().Objects())>);
static_assert(std::is_same_v<decltype(std::declval<const File&>().At(DeclId())), const Decl&>);
static_assert(std::is_same_v<decltype(std::declval<const File&>().Raw()), const Raw&>);
// Handles of one table do not pass for another's.
static_assert(!std::is_convertible_v<DeclId, ObjectId> && !std::is_convertible_v<size_t, DeclId>);

struct Opened {
  std::vector<uint8_t> bytes;
  File f;
};

Opened demo() {
  Opened o;
  o.bytes = wdbgen::Build(wdbgen::designs::Demo()).bytes;
  EXPECT_EQ(Read(o.bytes, &o.f).message(), "");
  return o;
}

// Every handle the open's records hold names an entry, and the answers by
// handle are those of the entry it names.
TEST(Model, HandlesOfTheRecordsNameTheirEntries) {
  const Opened o = demo();
  const File& f = o.f;
  ASSERT_FALSE(f.Objects().empty());
  size_t logged = 0;
  for (size_t i = 0; i < f.Objects().size(); ++i) {
    const ObjectId id(i);
    const Object& ob = f.At(id);
    EXPECT_EQ(&ob, &f.Objects()[i]);
    ASSERT_TRUE(f.Has(ob.Decl));
    const Decl& dc = f.At(ob.Decl);
    ASSERT_TRUE(f.Has(dc.Type));
    const std::string path = f.ObjectPath(id);
    EXPECT_EQ(path, f.Path(ob.Scope) + "." + dc.Name);
    if (!ob.Logged) continue;
    ++logged;
    std::vector<Change> cs;
    ASSERT_EQ(f.Changes(id, &cs).message(), "") << path;
    ASSERT_FALSE(cs.empty()) << path;
    Value v;
    EXPECT_EQ(f.Decode(ob.Decl, cs.back().Data, &v).message(), "") << path;
    EXPECT_EQ(v.Type, static_cast<int64_t>(dc.Type.Index)) << path;
    EXPECT_EQ(f.ShapeOf(ob.Decl).Root().Type, static_cast<int64_t>(dc.Type.Index)) << path;
  }
  EXPECT_GT(logged, 3u);
}

// A handle made by other hands that names no entry is refused by name, or
// reads as an empty entry; it never reads memory the table does not own.
TEST(Model, HandlesThatNameNothing) {
  const Opened o = demo();
  const File& f = o.f;
  const size_t nd = f.Decls().size(), no = f.Objects().size();
  for (uint32_t past : {uint32_t{0}, uint32_t{1}, UINT32_MAX - static_cast<uint32_t>(no)}) {
    const DeclId d(nd + past);
    const ObjectId ob(no + past);
    SCOPED_TRACE(past);
    const std::string noDecl = fmt::format("no declaration {} of {}", d.Index, nd);
    const std::string noObject = fmt::format("no object {} of {}", ob.Index, no);

    EXPECT_FALSE(f.Has(d));
    EXPECT_FALSE(f.Has(ob));
    EXPECT_EQ(f.At(d).Name, "");
    EXPECT_EQ(f.At(ob).Handle, 0u);
    EXPECT_EQ(f.ValueClass(d), 0u);

    const std::vector<uint8_t> image(8);
    Value v;
    v.Kind = ValueKind::Int;
    EXPECT_EQ(f.Decode(d, image, &v).message(), noDecl);
    EXPECT_EQ(v.Kind, ValueKind::None);
    TextBuf buf;
    EXPECT_EQ(f.Text(d, image, &buf).message(), noDecl);
    int64_t size = 7;
    EXPECT_EQ(f.Size(d, &size).message(), noDecl);
    const Shape sh = f.ShapeOf(d);
    EXPECT_EQ(sh.Root().Op, ShapeOp::Fail);
    EXPECT_EQ(sh.Root().Failure.message(), noDecl);

    std::vector<Change> cs{{1, {1}}};
    EXPECT_EQ(f.Changes(ob, &cs).message(), noObject);
    EXPECT_TRUE(cs.empty());
    size_t heard = 0;
    auto hear = [&](uint64_t, ObjectId, Bytes) { ++heard; };
    EXPECT_EQ(f.EachChange(ob, hear).message(), noObject);
    const ObjectId some[] = {ObjectId(0), ob};
    EXPECT_EQ(f.EachObjectChange(some, hear).message(), noObject);
    EXPECT_EQ(f.EachChangeMerged(some, {}, hear).message(), noObject);
    EXPECT_EQ(heard, 0u) << "no change is handed on before the handles are checked";
  }
}

// A type is its kind's payload; asked for another kind's, it reads empty.
TEST(Model, PayloadOfAnotherKindReadsEmpty) {
  const Opened o = demo();
  const File& f = o.f;
  bool sawArray = false, sawEnum = false;
  for (const Type& t : f.Types()) {
    if (t.Kind == Kind::Array) {
      sawArray = true;
      EXPECT_GE(t.As<ArrayType>().Dims, 1) << t.Name;
      EXPECT_TRUE(t.As<EnumType>().Literals.empty()) << t.Name;
      EXPECT_TRUE(t.As<RecordType>().Fields.empty()) << t.Name;
    }
    if (t.Kind == Kind::Enum) {
      sawEnum = true;
      EXPECT_FALSE(t.As<EnumType>().Literals.empty()) << t.Name;
      EXPECT_EQ(t.As<ArrayType>().Dims, 0) << t.Name;
      EXPECT_TRUE(t.As<AliasType>().Ranges.empty()) << t.Name;
    }
  }
  EXPECT_TRUE(sawArray && sawEnum);
}

// A File made of tables by hand answers questions of them and has no pages.
TEST(Model, FileOfTablesMadeByHand) {
  Model m;
  Type integer;
  integer.Kind = Kind::Integer;
  integer.Name = "integer";
  integer.Origin = 2;
  integer.Set<IntegerType>({INT32_MIN, INT32_MAX});
  m.Types.push_back(integer);
  m.Scopes.resize(2);
  m.Scopes[1].Name = "top";
  Decl dc;
  dc.Name = "n";
  dc.Type = TypeId(0);
  m.Decls.push_back(dc);
  Object ob;
  ob.Scope = ScopeId(1);
  ob.Decl = DeclId(0);
  ob.Logged = true;
  m.Objects.push_back(ob);
  const File f(std::move(m));

  EXPECT_EQ(f.ObjectPath(ObjectId(0)), "top.n");
  TextBuf buf;
  ASSERT_EQ(f.Text(DeclId(0), std::vector<uint8_t>{0xfe, 0xff, 0xff, 0xff}, &buf).message(), "");
  EXPECT_EQ(buf.view(), "-2");
  std::vector<Change> cs;
  // It has no pages to read the changes from.
  EXPECT_EQ(f.Changes(ObjectId(0), &cs).message(), "object handle 0x0 with 4 bytes reaches arena 0 of 0");
}

}  // namespace
}  // namespace wdb
