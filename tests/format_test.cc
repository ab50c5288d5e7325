// The format tables: how a field of a record is read by its description,
// and how the debug section's version is found by its magic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "strconv/strconv.h"
#include "wdb/records/records.h"
#include "wdbgen/wdbgen.h"

namespace wdb {
namespace {

TEST(FieldAt, ReadsByWidthAndSign) {
  // 8 bytes of record: -2 as a 32-bit word, then 7 with its top bit set.
  const std::vector<uint8_t> rec = {0xfe, 0xff, 0xff, 0xff, 0x07, 0x00, 0x00, 0x80};
  struct Case {
    const char* name;
    FieldAt f;
    int64_t want;
    const char* err;
  };
  const Case cases[] = {
      {"signed 32", i32At(0), -2, ""},
      {"unsigned 32", u32At(0), 0xfffffffe, ""},
      {"second word", i32At(4), int32_t(0x80000007), ""},
      {"64 bits", u64At(0), int64_t(0x80000007fffffffe), ""},
      {"64 bits signed", i64At(0), int64_t(0x80000007fffffffe), ""},
      {"absent", kAbsent, 0, ""},
      {"past the record", u32At(6), 0, "need 4 bytes at 0x6, have 2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    cursor c{rec, 3, {}};
    EXPECT_EQ(get(c, k.f), k.want);
    EXPECT_EQ(c.err.message(), k.err);
    if (!k.f.present()) {
      EXPECT_EQ(c.p, 3);  // an absent field does not move the cursor
    }
  }
}

// The check every row of the tables passes when the reader compiles, on rows
// made wrong: each field is reached by walking the record's members, so a
// field in the wrong place is caught in any member, listed or not.
constexpr ScopeRecord scopeWith(FieldAt unit) {
  return {.size = 36,
          .name = i32At(0),
          .parent = i32At(4),
          .numChildren = i32At(12),
          .firstChild = i32At(16),
          .firstObject = i32At(20),
          .file = i32At(24),
          .line = i32At(28),
          .unit = unit};
}
static_assert(rows::fieldsInside(scopeWith(i32At(32))));
static_assert(rows::fieldsInside(scopeWith(kAbsent)));
static_assert(!rows::fieldsInside(scopeWith(i32At(33))), "a field that runs past its record");
static_assert(!rows::fieldsInside(scopeWith(u64At(32))), "a field made wider than the record has room for");
static_assert(!rows::fieldsInside(scopeWith(FieldAt{32, 2, false})), "a width the readers do not take");
static_assert(!rows::fieldsInside(ClassRecord{.size = 12, .words = {u32At(0), u32At(4), u32At(9)}}),
              "the last slot of an array of fields");
static_assert(!rows::fieldsInside(TypeSectionLayout{.size = 40, .magic = {20, 24, "x"}, .count = u32At(32), .end = u32At(36)}),
              "a text past the header");
// A struct of fields that names them in a different number would not
// compile: eachField asserts that kFields names each one.
static_assert(rows::fieldMembers<InstanceRecord>() == InstanceRecord::kFields.size());

TEST(DbgFormat, FoundByTheWholeMagicOnly) {
  const DbgFormat* f = dbgFormat("Xilinx ISim DBG 006");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->magic, "Xilinx ISim DBG 006");
  for (const char* other : {"", "Xilinx ISim DBG 00", "Xilinx ISim DBG 0060", "Xilinx ISim DBG 007",
                            "xilinx isim dbg 006", "Xilinx ISim TYPE FILE 001"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(dbgFormat(other), nullptr);
  }
}

// A version the table does not know is refused with the message that names
// the newest version's magic, whatever the file's says.
TEST(DbgFormat, AnUnknownMagicIsRefusedNamingTheNewest) {
  wdbgen::Built b = wdbgen::Build(wdbgen::Plan{});
  b.put8(b.dbg + 18, '7');  // "Xilinx ISim DBG 007"
  File f;
  EXPECT_EQ(Read(b.bytes, &f).message(), "no \"Xilinx ISim DBG 006\" magic at " + strconv::Hex(b.dbg));
}

}  // namespace
}  // namespace wdb
