// The rows of the format tables: the container layout and each version of
// the debug section the reader knows. Positions count from the start of the
// structure they belong to: the file for the fixed header, the trailer or
// record for its fields, the section for the debug header.
//
// Every row is checked when this file compiles: each field lies inside its
// record, and each region that holds records is sized by that record. So a
// cursor over one record never fails to read a field of it, and the readers
// do not test for that. The check reaches the fields by walking each record
// struct's members (rows:: in format.h), so no list of them is kept by hand;
// formatRows hands the same walk to the test that holds docs/format.md to
// the rows.
#include "wdb/records/format.h"

#include <initializer_list>

namespace wdb {
namespace {

constexpr ContainerLayout kUsual{
    .fixedHeader = 296,
    .magic = {0, 24, "Xilinx WAVE DATABASE 01"},
    .producer = {24, 24, "Xilinx Simulator"},
    .timestamp = u32At(56),
    .dirPointer = u64At(72),
    // Three entries, in this order: "WDB.Event", "Xilinx RTTI", "Xilinx DBG".
    .dirCount = kAbsent,
    .minDirs = 3,
    .maxDirs = 3,
    .emptyProducer = false,
    .trailerEntry = "",
    .arenaSlot = u64At(200),  // one slot per 2048 handle addresses
    .trailer =
        {
            .size = 72,
            .endTime = u64At(0),
            .slots = u32At(12),
            .handleSpace = u64At(24),
            .loggedCount = u64At(48),
            .marker = u64At(56),
            .pageSize = u32At(64),
            .table = kAbsent,  // the table ends at the trailer: see the pointers above
        },
    .logged = {.size = 16, .first = u64At(0), .last = u64At(8)},
    .dirEntry = {.size = 48, .nameWidth = 24, .count = u64At(24), .offset = u64At(32), .length = u64At(40)},
    .arenaRecord =
        {
            .size = 1216,
            .pages = 100,
            .next = u64At(0),
            .pageOffset = u64At(8),
            .pageLength = u32At(808),
            // The simulator writes a 64-bit word here whose upper half may
            // hold leftover pointer bits; only the low half is the count.
            .count = u32At(1208),
            // One directory entry's size: the 48 bytes are not read.
            .runGap = 48,
            .after = {"Xilinx DBG"},
            .run = true,
        },
};

// The general rules differ from the usual layout only in these columns; every
// other number is the same.
constexpr ContainerLayout generalRules() {
  ContainerLayout l = kUsual;
  // The count of entries is at 192 (the usual files have 3, captures and some
  // older simulations a fourth such as "WDB.StringMap"); their pointers run
  // on from 72.
  l.dirCount = u32At(192);
  l.minDirs = 2;
  l.maxDirs = 8;
  l.emptyProducer = true;
  // The trailer is found by name and places the arena table, which may lie
  // anywhere from 200 up to it, with no alignment: the second layout puts
  // the type table at 200, then the debug section, then the event section.
  l.trailerEntry = "WDB.Event";
  l.trailer.table = u64At(32);
  // Records, pages, logged ranges and later sections may interleave: each
  // record only lies past all three sections.
  l.arenaRecord.after = {"Xilinx RTTI", "Xilinx DBG", "WDB.Event"};
  l.arenaRecord.run = false;
  return l;
}

constexpr ContainerLayout kGeneral = generalRules();

// The regions and their size rules are the same in every version: the
// sections of DBG 004 and 005 meet each rule of 006 (the instance records
// aside, whose place the reader finds from Offsets[2]).
constexpr DbgRegions kRegions{
    // Offsets[2] starts the instance records, which lie among these where
    // it says: after region 17 in most files, so that the units run on to
    // Offsets[3].
    .order = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
    .scopes = 0,
    .units = 1,
    .decls = 3,
    .ranges = 4,
    .scopeNames = 9,
    .declNames = 10,
    .fileNames = 11,
    .files = 13,
    .classes = 17,
    .instances = 2,
    .sized = {{
        {SizeRule::Exact, 24},   // 4: ranges
        {SizeRule::Exact, 0},    // 5
        {SizeRule::Exact, 0},    // 6
        {SizeRule::Exact, 0},    // 7
        {SizeRule::Exact, 0},    // 8
        {SizeRule::Pool, 0},     // 9: scope and unit names
        {SizeRule::Pool, 0},     // 10: declaration names
        {SizeRule::Pool, 0},     // 11: source file names
        {SizeRule::Exact, 0},    // 12
        {SizeRule::Exact, 8},    // 13: source files
        {SizeRule::Exact, 8},    // 14: not read
        {SizeRule::Padded, 4},   // 15: not read
        {SizeRule::Exact, 0},    // 16
        {SizeRule::Padded, 12},  // 17: value classes
    }},
};

constexpr DbgFormat kDbg006{
    .magic = "Xilinx ISim DBG 006",
    .version = 6,
    .usual = true,
    // The magic text fills the first 20 bytes.
    .header = {.size = 184,
               .timestamp = u32At(20),
               .precision = i32At(24),
               .offsets = u32At(28),
               .counts = u32At(100),
               .words = u32At(116)},
    .regions = kRegions,
    // Every table but the instance records is signed 32-bit words.
    .file = {.size = 8, .path = i32At(0), .local = i32At(4)},
    .scope =
        {
            .size = 36,
            .name = i32At(0),
            .parent = i32At(4),
            .numChildren = i32At(12),
            .firstChild = i32At(16),
            .firstObject = i32At(20),
            .file = i32At(24),
            .line = i32At(28),
            .unit = i32At(32),
        },
    .unit =
        {
            .size = 36,
            .name = i32At(0),
            .arch = i32At(4),
            .kind = i32At(8),
            .numDecls = i32At(12),
            .firstDecl = i32At(16),
            .file = i32At(20),
            .line = i32At(24),
            .entityFile = i32At(28),
            .entityLine = i32At(32),
        },
    .range = {.size = 24, .left = i32At(0), .right = i32At(8), .dir = i32At(16)},
    .decl =
        {
            .size = 44,
            .name = i32At(0),
            .valueClass = i32At(4),
            .file = i32At(8),
            .line = i32At(12),
            .declSize = i32At(16),
            .type = i32At(20),
            .numRanges = i32At(24),
            .firstRange = i32At(28),
            .kind = i32At(32),
            .mode = i32At(36),
        },
    .instance =
        {
            .size = 56,
            .handle = u64At(0),
            .scope = u32At(16),
            .offset = u32At(20),
            .storage = u32At(28),
            .decl = i64At(32),
            .position = u32At(40),
        },
    .valueClass = {.size = 12, .words = {u32At(0), u32At(4), u32At(8)}},
};

// DBG 005 (Vivado 2022.2) is 006 with shorter instance records: the
// position still at 40 (the ports' order in the real files), then 4 bytes
// of garbage that no field claims.
constexpr DbgFormat kDbg005 = [] {
  DbgFormat f = kDbg006;
  f.magic = "Xilinx ISim DBG 005";
  f.version = 5;
  f.usual = false;
  f.instance.size = 48;
  return f;
}();

// DBG 004 (Vivado 2019.1 to 2022.1): units without their first declaration
// (8 words), declarations without 006's last word (10 words), and instance
// records of 40 bytes with no position. The declaration index is 32 bits
// here: the 4 bytes after it hold garbage in real files (0x271, 0x7ff6), so
// a 64-bit read would name declarations that do not exist.
constexpr DbgFormat kDbg004 = [] {
  DbgFormat f = kDbg006;
  f.magic = "Xilinx ISim DBG 004";
  f.version = 4;
  f.usual = false;
  f.unit = {
      .size = 32,
      .name = i32At(0),
      .arch = i32At(4),
      .kind = i32At(8),
      .numDecls = i32At(12),
      .firstDecl = kAbsent,
      .file = i32At(16),
      .line = i32At(20),
      .entityFile = i32At(24),
      .entityLine = i32At(28),
  };
  f.decl.size = 40;
  f.instance = {
      .size = 40,
      .handle = u64At(0),
      .scope = u32At(16),
      .offset = u32At(20),
      .storage = u32At(28),
      .decl = i32At(32),
      .position = kAbsent,
  };
  return f;
}();

constexpr DbgFormat kDbgFormats[] = {kDbg006, kDbg005, kDbg004};

// ---------------------------------------------------------------- checks of the rows

constexpr bool inside(int64_t size, std::initializer_list<FieldAt> fields) {
  for (const FieldAt& f : fields) {
    if (!f.present()) continue;
    if ((f.width != 4 && f.width != 8) || f.pos + f.width > size) return false;
  }
  return true;
}

// Beyond each field lying inside its record (rows::allInside), the runs of
// fields that a field's slot 0 starts lie inside too, and the rules that
// tie the numbers together hold.
constexpr bool fieldsInside(const ContainerLayout& l) {
  const ArenaRecordLayout& a = l.arenaRecord;
  return rows::allInside(l) && inside(l.fixedHeader, {l.dirPointer.nth(l.maxDirs - 1)}) && l.minDirs >= 1 &&
         l.minDirs <= l.maxDirs && (l.dirCount.present() || l.minDirs == l.maxDirs) &&
         l.dirPointer.nth(l.maxDirs).pos <= l.arenaSlot.pos && l.dirEntry.nameWidth <= l.dirEntry.size &&
         inside(a.size, {a.pageOffset.nth(a.pages - 1), a.pageLength.nth(a.pages - 1)}) &&
         a.pageOffset.nth(a.pages).pos <= a.pageLength.pos;
}

constexpr bool fieldsInside(const DbgFormat& f) {
  const DbgHeaderLayout& h = f.header;
  // The runs fill the Offsets, Counts and Words of Debug.
  return rows::allInside(f) &&
         inside(h.size, {h.offsets.nth(f.regions.order.size()), h.counts.nth(3), h.words.nth(16)}) &&
         f.magic.size() < static_cast<size_t>(h.timestamp.pos);
}

// The tables read as words count their size in words in their messages, so
// their records are whole words.
constexpr bool wholeWords(const DbgFormat& f) {
  for (int64_t size : {f.file.size, f.scope.size, f.unit.size, f.range.size, f.decl.size})
    if (size <= 0 || size % 4 != 0) return false;
  return f.instance.size > 0 && f.valueClass.size > 0;
}

// A table whose region a header word sizes is sized by its own record.
constexpr bool sizedBy(const DbgRegions& r, int k, SizeRule rule, int64_t unit) {
  if (k < 4 || k > 17) return false;
  const RegionSize& rs = r.sized[static_cast<size_t>(k - 4)];
  return rs.rule == rule && rs.unit == unit;
}

constexpr bool regionsFitRecords(const DbgFormat& f) {
  const DbgRegions& r = f.regions;
  const int64_t cls = f.valueClass.size;
  return sizedBy(r, r.ranges, SizeRule::Exact, f.range.size) && sizedBy(r, r.files, SizeRule::Exact, f.file.size) &&
         (sizedBy(r, r.classes, SizeRule::Exact, cls) || sizedBy(r, r.classes, SizeRule::Padded, cls)) &&
         sizedBy(r, r.scopeNames, SizeRule::Pool, 0) && sizedBy(r, r.declNames, SizeRule::Pool, 0) &&
         sizedBy(r, r.fileNames, SizeRule::Pool, 0);
}

// The order names every region but the instance records once, so a
// placement gives each region one successor.
constexpr bool orderComplete(const DbgRegions& r) {
  if (r.instances < 0 || r.instances > 17) return false;
  std::array<bool, 18> seen{};
  seen[static_cast<size_t>(r.instances)] = true;
  for (int8_t k : r.order) {
    if (k < 0 || k > 17 || seen[static_cast<size_t>(k)]) return false;
    seen[static_cast<size_t>(k)] = true;
  }
  return true;
}

constexpr bool rowSound(const DbgFormat& f) {
  return fieldsInside(f) && wholeWords(f) && regionsFitRecords(f) && orderComplete(f.regions);
}

static_assert(fieldsInside(kUsual) && fieldsInside(kGeneral));
static_assert(rows::allInside(kPageHeader) && rows::allInside(kRecordHead));
static_assert(rows::allInside(kTypeSection) && rows::allInside(kTypeEntry) && rows::allInside(kTypeOffset));
// The readers take these fields into words of these widths.
static_assert(kPageHeader.t0.width == 8 && kPageHeader.span.width == 8 && kPageHeader.count.width == 4);
static_assert(kRecordHead.time.width == 8 && kRecordHead.key.width == 4 && kRecordHead.length.width == 4);
static_assert(!kRecordHead.key.isSigned && !kRecordHead.length.isSigned && !kPageHeader.count.isSigned);
static_assert(kTypeEntry.length.width == 4 && kTypeSection.count.width == 4 && kTypeSection.end.width == 4);
// The records start after the page header and fit the page.
static_assert(kPageHeader.size + kRecordHead.size <= kInflatedPage);
// The magic text and its terminator fit its field, ahead of the numbers.
static_assert(kTypeSection.magic.text.size() < static_cast<size_t>(kTypeSection.magic.width) &&
              kTypeSection.magic.width <= kTypeSection.count.pos);
static_assert(rowSound(kDbg006) && rowSound(kDbg005) && rowSound(kDbg004));
// The usual reading takes the newest version alone.
static_assert(kDbgFormats[0].usual && !kDbg005.usual && !kDbg004.usual);

}  // namespace

const ContainerLayout& usualLayout() { return kUsual; }
const ContainerLayout& generalLayout() { return kGeneral; }

std::span<const DbgFormat> dbgFormats() { return kDbgFormats; }

std::vector<FieldRow> formatRows() {
  std::vector<FieldRow> out;
  auto add = [&](std::string_view table, const auto& top) {
    rows::eachRecord(top, [&](const auto& r) {
      using R = std::remove_cvref_t<decltype(r)>;
      rows::eachField(r, [&](const rows::Slot& s) {
        if (s.present) out.push_back({table, R::kName, s.name, s.slot, s.pos, s.width, s.type});
      });
      out.push_back({table, R::kName, "", -1, rows::sizeOf(r), 0, ' '});
    });
  };
  add("usual", kUsual);
  add("general", kGeneral);
  for (const DbgFormat& f : kDbgFormats) add(f.version == 6 ? "dbg006" : f.version == 5 ? "dbg005" : "dbg004", f);
  add("page", kPageHeader);
  add("page", kRecordHead);
  add("types", kTypeSection);
  add("types", kTypeEntry);
  add("types", kTypeOffset);
  return out;
}

const DbgFormat* dbgFormat(std::string_view magic) {
  for (const DbgFormat& f : kDbgFormats)
    if (f.magic == magic) return &f;
  return nullptr;
}

}  // namespace wdb
