// gen: writes a benchmark database of many signals and changes, laid out as
// the simulator lays out a long run.
//
//   gen --signals N --changes M [--arenas A] [--slow S] --out FILE.wdb
//
// The signals take the common shapes in fixed proportions: VHDL std_logic,
// std_logic_vector of 8 and 32 bits, integer and real; Verilog logic, vectors
// of 32 and 64 bits, and int. Time advances in steps; at step 0 every signal
// gets its first value, after that each changes every 1, 2, 4 or 8 steps, and
// the changes of one step are logged signal by signal into the page of the
// signal's arena, as the simulator logs them. A full page is compressed and
// written at once, so pages of different arenas follow one another in the
// order they fill. Generation stops after exactly M changes. The output depends on
// nothing but N, M and the two shape flags.
//
// By default the values lie packed one after another, so a few dozen arenas
// hold them all and each arena has many records at every step. Other
// simulators' runs look different: --arenas A spreads the signals evenly
// over about A arenas, so that a step touches most arenas with a record or
// two each, and --slow S makes every period 2^S times longer, so that the
// same changes take that many more time steps. A walk that merges the arenas
// side by side pays per arena and time, and shows it on such a database.
//
// The database's structures (header, types, hierarchy) come from the
// project's writer; the arena records and pages, which it would hold in
// memory, are streamed here. Beside FILE.wdb goes FILE.wdb.info with the
// counts the benchmark reports: signals, changes, pages.
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wdbgen/wdbgen.h"

namespace {

constexpr uint64_t kArenaSpan = 2048;  // handle addresses per arena
constexpr size_t kPage = 10240;        // every page inflates to this
constexpr size_t kPageHead = 20;       // t0, t1, record count
constexpr size_t kRecordHead = 16;     // time, key, length
constexpr size_t kPageSlots = 100;     // page slots of one arena record
constexpr size_t kArenaRecord = 8 + kPageSlots * 12 + 8;
constexpr size_t kHeaderSize = 200;    // the arena table follows it
constexpr size_t kSlotsAt = 12;        // in the trailer: the arena table's slots
constexpr size_t kMarkerAt = 56;       // in the trailer: the logged ranges' offset
constexpr uint64_t kStep = 1000;       // ps between two time steps
constexpr size_t kPerScope = 100;

// Type indexes of the type table below.
enum : uint32_t { kStdLogic, kSlv, kInteger, kReal, kLogic, kBit, kVec, kInt };

enum Form { kLogic1, kLogicVec, kInt32, kFloat, kVlogBit, kVlogVec, kVlogInt };

struct Shape {
  uint32_t type;
  std::vector<wdbgen::Range> ranges;
  Form form;
  uint32_t bytes;  // of one value in the handle space
};

const Shape kShapes[] = {
    {kStdLogic, {}, kLogic1, 1},             // 0 std_logic
    {kSlv, {{7, 0, -1}}, kLogicVec, 8},      // 1 std_logic_vector(7 downto 0)
    {kSlv, {{31, 0, -1}}, kLogicVec, 32},    // 2 std_logic_vector(31 downto 0)
    {kInteger, {}, kInt32, 4},               // 3 integer
    {kReal, {}, kFloat, 8},                  // 4 real
    {kLogic, {}, kVlogBit, 8},               // 5 logic
    {kVec, {{31, 0, -1}}, kVlogVec, 8},      // 6 logic [31:0]
    {kVec, {{63, 0, -1}}, kVlogVec, 16},     // 7 logic [63:0]
    {kInt, {}, kVlogInt, 8},                 // 8 int
};
// The shape of signal i is kMix[i % 20]: 30% std_logic, 15% logic, and the
// rest spread over vectors and numbers.
constexpr uint8_t kMix[20] = {0, 5, 1, 3, 0, 6, 8, 0, 5, 2, 0, 4, 3, 5, 6, 0, 7, 8, 1, 0};

const Shape& shapeOf(size_t i) { return kShapes[kMix[i % 20]]; }

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EB;
  return x ^ (x >> 31);
}

// Signal i changes at steps n with n % period == phase, and at step 0.
struct Signal {
  uint64_t handle;
  uint32_t arena;
  uint32_t key;
  uint8_t periodLog;
  uint32_t phase;
  const Shape* shape;
};

void le(uint8_t* p, uint64_t v, int n) {
  for (int j = 0; j < n; j++) p[j] = uint8_t(v >> (8 * j));
}

// The image of the c-th value of signal i. The first value is what a
// simulation starts with: 'U' for VHDL logic, X for Verilog.
void image(size_t i, const Shape& sh, uint64_t c, uint8_t* out) {
  const uint64_t h = mix(i << 32 ^ c);
  switch (sh.form) {
    case kLogic1: out[0] = c == 0 ? 0 : uint8_t(2 + (c & 1)); break;  // 'U', then '0'/'1'
    case kLogicVec:
      for (uint32_t b = 0; b < sh.bytes; b++) out[b] = c == 0 ? 0 : uint8_t(2 + (h >> (b % 64) & 1));
      break;
    case kInt32: le(out, i % 2 ? uint32_t(h) : uint32_t(c * (i % 7 + 1)), 4); break;
    case kFloat: {
      double v = i % 2 ? double(c) * 0.1 : double(c) * 0.5 - double(i);
      le(out, std::bit_cast<uint64_t>(v), 8);
      break;
    }
    case kVlogBit: le(out, c == 0 ? 0x100000001 : (c & 1), 8); break;  // a and b words
    case kVlogVec:
      for (uint32_t g = 0; g < sh.bytes / 8; g++) {
        le(out + 8 * g, c == 0 ? ~uint64_t(0) : uint32_t(h >> (32 * (g & 1))), 8);
      }
      break;
    case kVlogInt: le(out, uint32_t(c * 3 + i), 8); break;
  }
}

// One arena's page in the making.
struct Packer {
  uint8_t buf[kPage];
  size_t used = kPageHead;
  uint32_t count = 0;
  uint64_t t0 = 0, t1 = 0;
};

struct PageRef {
  uint64_t offset;
  uint32_t len;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "gen: %s\n", what.c_str());
  std::exit(1);
}

std::string name(std::string prefix, size_t n) { return prefix.append(std::to_string(n)); }

wdbgen::Plan plan(const std::vector<Signal>& sigs, uint64_t endTime) {
  wdbgen::Plan s;
  s.endTime = endTime;
  s.types = {
      wdbgen::Enum("std_logic", {"'U'", "'X'", "'0'", "'1'", "'Z'", "'W'", "'L'", "'H'", "'-'"}),
      wdbgen::Array("std_logic_vector", kStdLogic, {{0, 0, -2}}),
      wdbgen::Integer("integer", INT32_MIN, INT32_MAX),
      wdbgen::Real("real"),
      wdbgen::Enum("logic", {"'0'", "'1'", "'Z'", "'X'"}, 5),
      wdbgen::Enum("bit", {"'0'", "'1'"}, 5),
      wdbgen::Array("", kLogic, {{0, 0, -2}}, 1, 3),
      wdbgen::Array("int", kBit, {{31, 0, -1}}, 5, 3),
  };
  const size_t n = sigs.size(), blocks = (n + kPerScope - 1) / kPerScope;
  s.scopes = {{}, {"top", 0, int32_t(blocks), 2}};
  for (size_t k = 0; k < blocks; k++) s.scopes.push_back({name("blk", k), 1});
  for (size_t i = 0; i < n; i++) {
    const Shape& sh = *sigs[i].shape;
    s.decls.push_back({name("s", i), 0, 0, 0, -1, int32_t(sh.type), sh.ranges, 14, 5});
    s.objects.push_back({sigs[i].handle, uint32_t(2 + i / kPerScope), 0, 0, int64_t(i), 0});
  }
  s.logged = {{0, n - 1}};
  return s;
}

// run makes the changes in order and hands each to add(signal, time, image,
// bytes); it stops after the given number.
template <typename Add>
void run(const std::vector<Signal>& sigs, uint64_t changes, Add add) {
  uint8_t img[64];
  uint64_t made = 0;
  for (uint64_t n = 0; made < changes; n++) {
    for (size_t i = 0; i < sigs.size() && made < changes; i++) {
      const Signal& s = sigs[i];
      const uint64_t period = uint64_t(1) << s.periodLog;
      if (n != 0 && (n & (period - 1)) != s.phase) continue;
      image(i, *s.shape, n == 0 ? 0 : n / period + 1, img);
      add(s, n * kStep, img, s.shape->bytes);
      made++;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t signals = 0, changes = 0, spread = 0, slow = 0;
  std::string out;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--signals") {
      signals = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (flag == "--changes") {
      changes = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (flag == "--arenas") {
      spread = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (flag == "--slow") {
      slow = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (flag == "--out") {
      out = argv[i + 1];
    } else {
      die("unknown flag " + flag);
    }
  }
  if (signals == 0 || changes == 0 || out.empty() || argc % 2 == 0)
    die("usage: gen --signals N --changes M [--arenas A] [--slow S] --out FILE.wdb");
  if (slow > 16) die("--slow is at most 16");

  // Handles in declaration order, each value 8-byte aligned and inside one
  // arena; spread, signal i starts no lower than its share of A arenas.
  std::vector<Signal> sigs(signals);
  uint64_t next = 0;
  for (size_t i = 0; i < signals; i++) {
    const Shape& sh = shapeOf(i);
    uint64_t at = (next + 7) / 8 * 8;
    if (spread) at = std::max<uint64_t>(at, (i * spread * kArenaSpan / signals + 7) / 8 * 8);
    if (at / kArenaSpan != (at + sh.bytes - 1) / kArenaSpan) at = (at / kArenaSpan + 1) * kArenaSpan;
    next = at + sh.bytes;
    const uint64_t h = mix(i), periodLog = h % 4 + slow;
    sigs[i] = {at, uint32_t(at / kArenaSpan), uint32_t(at % kArenaSpan), uint8_t(periodLog),
               uint32_t((h >> 8) % (uint64_t(1) << periodLog)), &sh};
  }
  const size_t arenas = size_t((next + kArenaSpan - 1) / kArenaSpan);

  // Where the pages of each arena go is known only as they fill; how many
  // each gets is counted first, so that the arena records can be placed in
  // front of the pages, as the writer places them.
  std::vector<uint64_t> npages(arenas, 0);
  uint64_t endTime = 0;
  {
    std::vector<size_t> used(arenas, 0);
    run(sigs, changes, [&](const Signal& s, uint64_t t, const uint8_t*, uint32_t n) {
      endTime = t;
      size_t& u = used[s.arena];
      if (u != 0 && u + kRecordHead + n > kPage) npages[s.arena]++, u = 0;
      if (u == 0) u = kPageHead;
      u += kRecordHead + n;
    });
    for (size_t k = 0; k < arenas; k++) npages[k] += used[k] != 0;
  }
  wdbgen::Built built = wdbgen::Build(plan(sigs, endTime));
  if (built.logged == 0) die("the writer wrote no logged ranges");
  const wdbgen::Bytes& b = built.bytes;

  if (built.get32(built.trailer + kSlotsAt) != arenas) die("the writer made a different arena table");
  std::vector<uint64_t> first(arenas, 0);
  std::vector<std::vector<uint64_t>> cont(arenas);
  uint64_t at = built.logged, totalPages = 0;
  for (size_t k = 0; k < arenas; k++) {
    if (npages[k] == 0) continue;
    first[k] = at;
    at += kArenaRecord;
  }
  for (size_t k = 0; k < arenas; k++) {
    for (uint64_t c = 1; c * kPageSlots < npages[k]; c++) cont[k].push_back(at), at += kArenaRecord;
    totalPages += npages[k];
  }
  const uint64_t recordsEnd = at;

  const std::string tmp = out + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) die("cannot create " + tmp);
  static char iobuf[1 << 20];
  std::setvbuf(f, iobuf, _IOFBF, sizeof iobuf);
  auto put = [&](const void* p, size_t n) {
    if (std::fwrite(p, 1, n, f) != n) die("cannot write " + tmp);
  };
  put(b.data(), built.logged);
  std::vector<uint8_t> zeros(recordsEnd - built.logged, 0);
  put(zeros.data(), zeros.size());

  libdeflate_compressor* z = libdeflate_alloc_compressor(6);
  std::vector<uint8_t> zbuf(libdeflate_zlib_compress_bound(z, kPage));
  std::vector<Packer> packers(arenas);
  std::vector<std::vector<PageRef>> refs(arenas);
  auto flush = [&](size_t k) {
    Packer& p = packers[k];
    le(p.buf, p.t0, 8);
    le(p.buf + 8, p.t1, 8);
    le(p.buf + 16, p.count, 4);
    std::memset(p.buf + p.used, 0, kPage - p.used);
    size_t n = libdeflate_zlib_compress(z, p.buf, kPage, zbuf.data(), zbuf.size());
    if (n == 0) die("a page does not compress");
    refs[k].push_back({at, uint32_t(n)});
    put(zbuf.data(), n);
    at += n;
    p.used = kPageHead;
    p.count = 0;
  };
  run(sigs, changes, [&](const Signal& s, uint64_t t, const uint8_t* img, uint32_t n) {
    Packer& p = packers[s.arena];
    if (p.count != 0 && p.used + kRecordHead + n > kPage) flush(s.arena);
    if (p.count == 0) p.t0 = t;
    p.t1 = t;
    le(p.buf + p.used, t, 8);
    le(p.buf + p.used + 8, s.key, 4);
    le(p.buf + p.used + 12, n, 4);
    std::memcpy(p.buf + p.used + kRecordHead, img, n);
    p.used += kRecordHead + n;
    p.count++;
  });
  for (size_t k = 0; k < arenas; k++) {
    if (packers[k].count != 0) flush(k);
  }
  libdeflate_free_compressor(z);
  const uint64_t logged = at;
  put(b.data() + built.logged, b.size() - built.logged);
  if (std::fflush(f) != 0) die("cannot write " + tmp);

  // Now that every page has its place: the arena records, the arena table
  // and the trailer's pointer to the logged ranges.
  auto pwrite = [&](const std::vector<uint8_t>& v, uint64_t off) {
    if (::pwrite(fileno(f), v.data(), v.size(), off_t(off)) != ssize_t(v.size())) die("cannot write " + tmp);
  };
  std::vector<uint8_t> rec(kArenaRecord);
  for (size_t k = 0; k < arenas; k++) {
    if (refs[k].size() != npages[k]) die("page count changed between the passes");
    for (size_t c = 0; c * kPageSlots < refs[k].size(); c++) {
      std::fill(rec.begin(), rec.end(), 0);
      le(rec.data(), c < cont[k].size() ? cont[k][c] : 0, 8);
      const size_t n = std::min(kPageSlots, refs[k].size() - c * kPageSlots);
      for (size_t j = 0; j < n; j++) {
        const PageRef& r = refs[k][c * kPageSlots + j];
        le(rec.data() + 8 + 8 * j, r.offset, 8);
        le(rec.data() + 8 + 8 * kPageSlots + 4 * j, r.len, 4);
      }
      le(rec.data() + 8 + 12 * kPageSlots, n, 8);
      pwrite(rec, c == 0 ? first[k] : cont[k][c - 1]);
    }
    std::vector<uint8_t> slot(8);
    le(slot.data(), first[k], 8);
    pwrite(slot, kHeaderSize + 8 * k);
  }
  std::vector<uint8_t> marker(8);
  le(marker.data(), logged, 8);
  pwrite(marker, built.trailer + kMarkerAt);
  if (std::fclose(f) != 0) die("cannot write " + tmp);

  std::FILE* info = std::fopen((out + ".info").c_str(), "w");
  if (!info) die("cannot create " + out + ".info");
  std::fprintf(info, "signals %llu\nchanges %llu\npages %llu\n", (unsigned long long)signals,
               (unsigned long long)changes, (unsigned long long)totalPages);
  if (std::fclose(info) != 0) die("cannot write " + out + ".info");
  if (std::rename(tmp.c_str(), out.c_str()) != 0) die("cannot rename " + tmp);
  return 0;
}
