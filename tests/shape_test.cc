// Compiled value shapes. Text writes an image's text straight from the
// declaration's shape and Decode builds the value tree by the same walk: on
// the changes of the golden databases, and on images made up for every shape
// in them, both must read alike, to the byte and to the error with its whole
// chain of causes. Then the rules of order the goldens do not reach, and the
// public description of a shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "typetable.h"

namespace wdb {
namespace {

using namespace tables;
namespace fs = std::filesystem;

std::vector<fs::path> goldenDatabases() {
  std::vector<fs::path> out;
  for (const char* folder : {"writer", "real"}) {
    const fs::path dir = fs::path(SONDRAK_SOURCE_DIR) / "tests" / "golden" / folder;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".wdb") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// readAlike reads an image of declaration d by readBack and, with fresh,
// again through a shape compiled on the spot rather than the one f keeps.
ReadBack readAlike(const File& f, DeclId d, Bytes image, bool fresh) {
  ReadBack r = readBack(f, d, image);
  if (!fresh) return r;
  const std::shared_ptr<shapePool> pool = newShapePool();
  const shapeRef s = poolRef(*pool, compileShape(f, f.At(d), pool.get()));
  TextBuf buf;
  const Error e = textOf(f.At(d), s, image, &buf);
  EXPECT_TRUE(sameChain(e, r.err)) << "kept: " << r.err.message() << "\n  compiled: " << e.message();
  if (!e) {
    EXPECT_EQ(std::string(buf.view()), r.text);
  }
  return r;
}

// shapeKey is what makes declarations read alike, as the open shares their
// shapes: one type, equal ranges, the same reading as a time parameter.
std::string shapeKey(const File& f, const Decl& dc) {
  std::string key(reinterpret_cast<const char*>(&dc.Type), sizeof dc.Type);
  key.push_back(timeParam(f, dc) ? 't' : 'v');
  for (const Range& r : dc.Ranges) key.append(reinterpret_cast<const char*>(&r), sizeof r);
  return key;
}

// Images for a declaration whose values take size bytes: of that size and
// around it (only of that size, for a declaration whose shape has had the
// rest), some of random bytes and some of small ones, which more often name
// a literal that exists.
std::vector<std::vector<uint8_t>> madeUp(int64_t size, bool few, std::mt19937_64& rng) {
  const bool known = size >= 0 && size <= 4096;
  const size_t n = known ? static_cast<size_t>(size) : 8;
  std::vector<size_t> sizes = {n};
  if (!few) {
    sizes = {0, 1, 7, 8, 9, 16};
    if (known) {
      for (size_t s : {n, n, n, n, n + 1, n + 8}) sizes.push_back(s);
      if (n > 0) sizes.push_back(n - 1);
    }
  }
  std::vector<std::vector<uint8_t>> out;
  for (size_t s : sizes) {
    for (int kind = 0; kind < 3; ++kind) {
      std::vector<uint8_t> img(s);
      for (uint8_t& b : img) {
        const uint64_t r = rng();
        b = kind == 0 ? static_cast<uint8_t>(r) : kind == 1 ? static_cast<uint8_t>(r % 4) : static_cast<uint8_t>(r % 2);
      }
      // Four-state words with few Z and X bits: the high words mostly clear.
      if (kind == 2)
        for (size_t i = 4; i < s; i += 8)
          for (size_t j = i; j < i + 4 && j < s; ++j) img[j] = rng() % 16 == 0 ? static_cast<uint8_t>(rng()) : 0;
      out.push_back(std::move(img));
    }
  }
  return out;
}

// One walk writes the text and builds the tree, so where they could part is
// in how a shape's nodes are heard, not in how many images pass: each shape
// reads a bounded number of distinct changes and the made-up images once,
// and each declaration checks its kept shape against a fresh one on a few.
TEST(Shapes, GoldenDatabasesReadAlike) {
  constexpr size_t kChangesPerShape = 64, kCopiesPerDecl = 4;
  const std::vector<fs::path> dbs = goldenDatabases();
  ASSERT_FALSE(dbs.empty());
  std::mt19937_64 rng(20240610);
  size_t changes = 0, madeUpImages = 0, failed = 0;
  for (const fs::path& db : dbs) {
    SCOPED_TRACE(db.filename().string());
    File f;
    fs::path err = db;
    if (fs::exists(err.replace_extension(".err")) && ReadFile(db.string(), &f)) continue;  // refused at the open
    ASSERT_EQ(ReadFile(db.string(), &f).message(), "");
    ASSERT_TRUE(FileAccess::shapes(f));

    // The changes the dump prints, or fails on: per shape those not seen.
    std::unordered_map<std::string, std::unordered_set<std::string>> seen;
    std::vector<size_t> copies(f.Decls().size());
    for (size_t i = 0; i < f.Objects().size(); ++i) {
      const DeclId d = f.Objects()[i].Decl;
      std::unordered_set<std::string>& images = seen[shapeKey(f, f.At(d))];
      Error e = f.EachChange(ObjectId(i), [&](uint64_t, ObjectId, Bytes image) {
        if (images.size() >= kChangesPerShape) return;
        if (!images.emplace(reinterpret_cast<const char*>(image.data()), image.size()).second) return;
        const ReadBack r = readAlike(f, d, image, copies[d.Index]++ < kCopiesPerDecl);
        ++changes;
        failed += !r.ok;
      });
      ASSERT_FALSE(e) << e.message();
    }

    // Images made up for every shape, logged or not, through every
    // declaration's own shape and a fresh one.
    std::unordered_set<std::string> shapes;
    for (size_t i = 0; i < f.Decls().size(); ++i) {
      const Decl& dc = f.Decls()[i];
      SCOPED_TRACE(dc.Name);
      int64_t size = -1;
      if (recordBytes(f, dc, &size)) size = -1;
      const bool few = !shapes.insert(shapeKey(f, dc)).second;
      for (const std::vector<uint8_t>& img : madeUp(size, few, rng)) {
        const ReadBack r = readAlike(f, DeclId(i), img, true);
        ++madeUpImages;
        failed += !r.ok;
      }
    }
  }
  EXPECT_GT(changes, 100u);
  EXPECT_GT(madeUpImages, 1000u);
  EXPECT_GT(failed, 100u) << "the made-up images should also exercise the errors";
}

// A part that cannot be read whatever the image holds fails where the
// decoder meets it: after what is read before it, which may fail first.
TEST(Shapes, FailuresKeepTheirPlace) {
  Table tb;
  const int64_t boolean = tb.enumT("boolean", {"false", "true"});
  const int64_t ptr = tb.access("ptr", 8);
  const int64_t logic = tb.logic();
  const int64_t bit = tb.enumT("bit", {"'0'", "'1'"}, kVerilog);
  const int64_t b8 = tb.vec("b8", bit, downto(7, 0));
  const int64_t holder = tb.record("holder", {field("ok", boolean), field("p", ptr)});
  const int64_t dangling = tb.record("dangling", {field("ok", boolean), field("x", 99)});
  const int64_t us = tb.record("us", {field("a", bit), field("b", b8)}, kVerilog, 2);
  const int64_t usLast = tb.record("us_last", {field("a", b8), field("x", 99)}, kVerilog, 2);
  const int64_t usFirst = tb.record("us_first", {field("x", 99), field("b", b8)}, kVerilog, 2);
  const int64_t named = tb.values("state", b8, {{"A", 1}});
  const int64_t intOfBits = tb.vec("int", bit, downto(7, 0), 13);
  const int64_t v8 = tb.vec("v8", logic, downto(7, 0));
  const int64_t eps = tb.record("eps", {}, kVerilog, 3);
  const std::vector<Range> many = {to(1, 40000)};
  const int64_t ea = tb.array("ea", eps, 1, many, kVerilog);
  const int64_t eb = tb.array("eb", eps, 1, many, kVerilog);
  const int64_t empties = tb.record("empties", {field("a", ea), field("b", eb)}, kVerilog, 2);
  const std::string idx = fmt::format("type index 99 of {}", tb.m.Types.size());

  std::vector<uint8_t> bad2 = bits("Z"), good2 = bits("1");
  auto img = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* what;
    int64_t type;
    std::vector<uint8_t> image;
    std::string want;
  } cases[] = {
      // VHDL: a field of an access type is sized, then refused when read.
      {"a bad literal before the refused field", holder, std::vector<uint8_t>(16, 5),
       "sig: holder.ok: boolean: literal index 5 of 2"},
      {"the refused field", holder, img({{1}, std::vector<uint8_t>(15)}),
       "sig: holder.p: type \"ptr\" has kind access"},
      {"an image too short for the refused field", holder, img({{1}, std::vector<uint8_t>(8)}),
       "sig: holder: need 16 bytes, have 9"},
      // A field that cannot even be sized ends the record where it stands.
      {"a bad literal before the unsized field", dangling, {7}, "sig: dangling.ok: boolean: literal index 7 of 2"},
      {"the unsized field", dangling, {1}, "sig: dangling.x: " + idx},
      // A Verilog unpacked struct is read last field first.
      {"both fields bad: the last is named", us, img({bits("ZZ000000"), bad2}), "sig: us.b: bit: literal index 2 of 2"},
      {"the first field bad", us, img({bits("00000000"), bad2}), "sig: us.a: bit: literal index 2 of 2"},
      {"short: the last field is read before the check", us, bits("Z0000000"),
       "sig: us.b: bit: literal index 2 of 2"},
      {"short", us, bits("00000000"), "sig: us.a: need 16 bytes, have 8"},
      {"an unsized last field comes first", usLast, img({bits("ZZ"), bits("ZZ")}), "sig: us_last.x: " + idx},
      {"an unsized first field comes after the last field's bits", usFirst, img({bits("Z"), bits("Z")}),
       "sig: us_first.b: bit: literal index 2 of 2"},
      {"an unsized first field", usFirst, img({bits("1"), bits("1")}), "sig: us_first.x: " + idx},
      // The base of a named value and the bits under a number are read first.
      {"named value over a bad base", named, bits("0000000Z"), "sig: state: bit: literal index 2 of 2"},
      {"named value", named, bits("00000001"), "A"},
      {"number over bad bits", intOfBits, bits("0000X000"), "sig: bit: literal index 3 of 2"},
      {"number", intOfBits, bits("11111110"), "-2"},
      {"four-state vector", v8, bits("01ZX01ZX"), "01ZX01ZX"},
      // Values of no size are counted in reading order: the last field of
      // the struct spends first, so the first field passes the budget.
      {"values of no size", empties, {}, "sig: empties.a: ea: more than 65536 values of no size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readBack(tb, decl("sig", c.type), c.image).text, c.want);
  }
}

// A decoder sizes each part of a value by a walk of its own, with its own
// depth: a chain of records too deep for the limit is refused one level
// further down than Size, which walks the whole value in one.
TEST(Shapes, PartsAreSizedOnTheirOwn) {
  Table tb;
  for (int i = 0; i < 300; ++i) tb.record(fmt::format("r{}", i), {field("f", i + 1)});
  tb.integer("integer");
  const Decl dc = decl("sig", 0);
  std::string path;
  for (int i = 0; i < 256; ++i) path += fmt::format("r{}.f: ", i);
  int64_t n = 0;
  EXPECT_EQ(tb.size(dc, &n).message(), fmt::format("sig: {}type \"r256\" nests deeper than 256 levels", path));
  path += "r256.f: ";
  EXPECT_EQ(readBack(tb, dc, std::vector<uint8_t>(8)).text,
            fmt::format("sig: {}type \"r257\" nests deeper than 256 levels", path));
}

// Fields of one type share one node, so a type that unfolds to thousands of
// fields costs a node per level; its text is still every field's.
TEST(Shapes, SharedPartsAreCompiledOnce) {
  Table tb;
  const int64_t leaf = tb.enumT("bit", {"'0'", "'1'"});
  int64_t t = leaf;
  for (int i = 0; i < 12; ++i) t = tb.record(fmt::format("r{}", i), {field("a", t), field("b", t)});
  const Decl dc = decl("sig", t);
  const Shape sh = tb.shape(dc);
  const auto ms = sh.Members(sh.Root());
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].Node, ms[1].Node);
  EXPECT_EQ(ms[1].Offset, 8 << 10);

  std::vector<uint8_t> img(size_t{8} << 11);
  const ReadBack r = readBack(tb, dc, img);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(std::count(r.text.begin(), r.text.end(), '0'), 4096);
}

// The public description of a shape: what a writer outside the reader walks
// to find each leaf of a value and read it.
TEST(Shapes, Description) {
  Table tb;
  tb.m.Raw.Debug.Classes = {{4, 0, 0}};
  const int64_t boolean = tb.enumT("boolean", {"FALSE", "TRUE"});
  const int64_t integer = tb.integer("integer");
  const int64_t real = tb.real("real");
  const int64_t stdLogic = tb.enumT("std_logic", {"'U'", "'X'", "'0'", "'1'"});
  const int64_t slv = tb.array("std_logic_vector", stdLogic, 1, {Range{0, 0, -2}});
  const int64_t rec = tb.record("rec", {field("e", boolean), field("i", integer), field("r", real)});
  const int64_t logic = tb.logic();
  const int64_t v3 = tb.vec("v3", logic, downto(2, 0));
  const int64_t v5 = tb.vec("v5", logic, downto(4, 0));
  const int64_t v8 = tb.vec("v8", logic, downto(7, 0));
  const int64_t v40 = tb.vec("v40", logic, downto(39, 0));
  const int64_t i32 = tb.vec("int", logic, downto(31, 0), 13);
  const int64_t vreal = tb.real("vreal", kVerilog);
  const int64_t reals = tb.array("reals", vreal, 1, {to(0, 2)}, kVerilog, 2);
  const int64_t us = tb.record("us", {field("r", vreal), field("n", i32), field("v", v40)}, kVerilog, 2);
  const int64_t ps = tb.record("ps", {field("a", v3), field("b", v5)}, kVerilog, 3);
  const int64_t pu = tb.record("pu", {field("a", v8), field("b", v3)}, kVerilog, 6);
  const int64_t state = tb.values("state", v8, {{"IDLE", 0}});
  const int64_t cls = tb.simple(Kind::Class, "c", kVerilog);
  const int64_t anon = tb.vec("", logic, downto(63, 0));

  // VHDL: a record's members at aligned byte offsets; an array's bounds from
  // the declaration.
  Shape sh = tb.shape(decl("sig", rec));
  EXPECT_FALSE(sh.Verilog());
  EXPECT_EQ(sh.Root().Op, ShapeOp::Record);
  EXPECT_EQ(sh.Root().Size, 16);
  auto ms = sh.Members(sh.Root());
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[0].Name, "e");
  EXPECT_EQ(sh.Node(ms[0].Node).Op, ShapeOp::Enum);
  EXPECT_EQ(ms[1].Offset, 4);
  EXPECT_EQ(sh.Node(ms[1].Node).Op, ShapeOp::Integer);
  EXPECT_EQ(ms[2].Offset, 8);
  EXPECT_EQ(ms[2].Size, 8);

  const std::vector<Range> nibble = {downto(3, 0)};
  sh = tb.shape(decl("sig", slv, nibble));
  EXPECT_EQ(sh.Root().Op, ShapeOp::Array);
  EXPECT_TRUE(sh.Root().Joined);
  EXPECT_EQ(sh.Root().Count, 4);
  EXPECT_EQ(sh.Root().Stride, 1);
  EXPECT_EQ(sh.Root().Dims.data(), nibble.data());
  const ShapeNode& sl = sh.Node(sh.Root().Elem);
  EXPECT_EQ(sl.Op, ShapeOp::Enum);
  EXPECT_EQ(sl.Width, 1);
  ASSERT_TRUE(sl.Literals);
  EXPECT_EQ(sl.Literals->Texts[3], "1");
  const uint8_t one[4] = {3, 9, 9, 9};
  EXPECT_EQ(Shape::EnumPos(sl, one), 3u);

  // Verilog slots: the last element in the first slot; the last field of an
  // unpacked struct first, each from a pair boundary.
  sh = tb.shape(decl("sig", reals));
  EXPECT_TRUE(sh.Verilog());
  EXPECT_EQ(sh.Root().Op, ShapeOp::Slots);
  EXPECT_EQ(sh.Root().Count, 3);
  EXPECT_EQ(sh.Root().Stride, 8);
  EXPECT_EQ(sh.Node(sh.Root().Elem).Op, ShapeOp::Real);
  std::vector<uint8_t> slots(24);
  for (int i = 0; i < 3; ++i) {
    const uint64_t u = std::bit_cast<uint64_t>(1.0 + i);
    std::memcpy(&slots[8 * static_cast<size_t>(i)], &u, 8);
  }
  EXPECT_EQ(Shape::RealAt(&slots[static_cast<size_t>((sh.Root().Count - 1 - 0) * sh.Root().Stride)]), 3.0)
      << "element 0 lies in the last slot";
  EXPECT_EQ(readBack(tb, decl("sig", reals), slots).text, "(3, 2, 1)");

  sh = tb.shape(decl("sig", us));
  EXPECT_EQ(sh.Root().Op, ShapeOp::Struct);
  EXPECT_EQ(sh.Root().Size, 32);
  ms = sh.Members(sh.Root());
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[2].Name, "v");
  EXPECT_EQ(ms[2].Offset, 0);
  EXPECT_EQ(ms[2].Size, 16);
  EXPECT_EQ(ms[1].Offset, 16);
  EXPECT_EQ(ms[0].Offset, 24);
  EXPECT_EQ(sh.Node(ms[0].Node).Op, ShapeOp::Real);
  const ShapeNode& n = sh.Node(ms[1].Node);
  ASSERT_EQ(n.Op, ShapeOp::Bits);
  EXPECT_EQ(n.Size, 32);
  EXPECT_EQ(sh.Node(n.Elem).Op, ShapeOp::BitArray);
  EXPECT_EQ(sh.Node(n.Elem).Number, ShapeNumber::Signed);

  // Packed runs: a struct's first member most significant, a union's
  // members in the least significant bits; the bits of a member read in
  // place.
  sh = tb.shape(decl("sig", ps));
  ASSERT_EQ(sh.Root().Op, ShapeOp::Bits);
  EXPECT_EQ(sh.Root().Size, 8);
  const ShapeNode& st = sh.Node(sh.Root().Elem);
  EXPECT_EQ(st.Op, ShapeOp::BitStruct);
  ms = sh.Members(st);
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[1].Offset, 3);
  EXPECT_EQ(ms[1].Size, 5);
  const std::vector<uint8_t> word = bits("101ZX001");
  const BitPlace run{word.data(), 8, 0};
  EXPECT_EQ(run.Code(3), 2u);
  TextBuf t;
  ASSERT_FALSE(sh.Text(sh.Node(ms[1].Node), run.Sub(ms[1].Offset), &t));
  EXPECT_EQ(std::string(t.view()), "ZX001");
  const ShapeNode& b = sh.Node(ms[1].Node);
  EXPECT_EQ(b.Op, ShapeOp::BitArray);
  EXPECT_TRUE(b.Joined);
  ASSERT_EQ(b.Dims.size(), 1u);
  EXPECT_EQ(b.Dims[0].Left, 4);
  EXPECT_EQ(sh.Node(b.Elem).Op, ShapeOp::BitEnum);

  sh = tb.shape(decl("sig", pu));
  ms = sh.Members(sh.Node(sh.Root().Elem));
  EXPECT_EQ(sh.Node(sh.Root().Elem).Op, ShapeOp::BitUnion);
  EXPECT_EQ(ms[0].Offset, 0);
  EXPECT_EQ(ms[1].Offset, 5);

  sh = tb.shape(decl("sig", state));
  EXPECT_EQ(sh.Node(sh.Root().Elem).Op, ShapeOp::BitNamed);
  sh = tb.shape(decl("sig", cls));
  EXPECT_EQ(sh.Node(sh.Root().Elem).Op, ShapeOp::BitHandle);

  // A time parameter: a plain number.
  Decl tp = decl("tp", anon);
  tp.Kind = DeclKind(1);
  tp.Size = 64;
  sh = tb.shape(tp);
  EXPECT_TRUE(sh.TimeParam());
  EXPECT_EQ(sh.Root().Op, ShapeOp::Real);
  const uint64_t half = std::bit_cast<uint64_t>(0.5);
  uint8_t raw[8];
  std::memcpy(raw, &half, 8);
  EXPECT_EQ(Shape::RealAt(raw), 0.5);

  // A type that cannot be read: a Fail node with the error.
  sh = tb.shape(decl("sig", 99));
  EXPECT_EQ(sh.Root().Op, ShapeOp::Fail);
  EXPECT_EQ(sh.Root().Failure.message(), fmt::format("type index 99 of {}", tb.m.Types.size()));
}

TEST(Shapes, TextBuf) {
  TextBuf b;
  EXPECT_TRUE(b.empty());
  b.append("");
  EXPECT_EQ(b.size(), 0u);
  std::string want;
  for (int i = 0; i < 1000; ++i) {
    b.append("ab");
    b.push_back('c');
    want += "abc";
  }
  char* p = b.ensure(3);
  std::memcpy(p, "xyz", 3);
  b.advance(p + 2);
  want += "xy";
  EXPECT_EQ(std::string(b.view()), want);
  const char* kept = b.data();
  b.clear();
  EXPECT_TRUE(b.empty());
  b.append("q");
  EXPECT_EQ(b.data(), kept) << "clearing keeps the room";
  TextBuf moved = std::move(b);
  EXPECT_EQ(std::string(moved.view()), "q");
}

}  // namespace
}  // namespace wdb
