// The rows of the format tables: the container layout. Positions count from
// the start of the structure they belong to: the file for the fixed header,
// the trailer or record for its fields.
//
// Every row is checked when this file compiles: each field lies inside its
// record. So a cursor over one record never fails to read a field of it, and
// the readers do not test for that.
#include "wdb/format.h"

#include <initializer_list>

namespace wdb {
namespace {

constexpr ContainerLayout kUsual{
    .fixedHeader = 296,
    .magic = {0, 24, "Xilinx WAVE DATABASE 01"},
    .producer = {24, 24, "Xilinx Simulator"},
    .timestamp = u32At(56),
    .dirPointer = u64At(72),
    .dirs = 3,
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
        },
};

// ---------------------------------------------------------------- checks of the rows

constexpr bool inside(int64_t size, std::initializer_list<FieldAt> fields) {
  for (const FieldAt& f : fields) {
    if (!f.present()) continue;
    if ((f.width != 4 && f.width != 8) || f.pos + f.width > size) return false;
  }
  return true;
}

constexpr bool fieldsInside(const ContainerLayout& l) {
  const TrailerLayout& t = l.trailer;
  const DirEntryLayout& e = l.dirEntry;
  const ArenaRecordLayout& a = l.arenaRecord;
  return l.magic.pos + l.magic.width <= l.fixedHeader && l.producer.pos + l.producer.width <= l.fixedHeader &&
         inside(l.fixedHeader, {l.timestamp, l.dirPointer.nth(l.dirs - 1)}) &&
         inside(t.size, {t.endTime, t.slots, t.handleSpace, t.loggedCount, t.marker, t.pageSize}) &&
         inside(l.logged.size, {l.logged.first, l.logged.last}) && e.nameWidth <= e.size &&
         inside(e.size, {e.count, e.offset, e.length}) &&
         inside(a.size, {a.next, a.count, a.pageOffset.nth(a.pages - 1), a.pageLength.nth(a.pages - 1)}) &&
         a.pageOffset.nth(a.pages).pos <= a.pageLength.pos;
}

static_assert(fieldsInside(kUsual));

}  // namespace

const ContainerLayout& usualLayout() { return kUsual; }

}  // namespace wdb
