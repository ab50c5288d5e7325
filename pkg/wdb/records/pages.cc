// Pages: zlib streams that inflate to exactly 10240 bytes of change records,
// and the store that holds them inflated.
//
// Every page inflates through libdeflate's whole-buffer decompressor, which is
// the fast path for a size known in advance. Only a page that it refuses is
// inflated again with zlib, whose streaming inflater tells a bad header from
// corrupt data, a wrong check value and a stream that ends early, and can
// count how far past 10240 bytes a page grows without holding the excess.
#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "wdb/records/records.h"

namespace wdb {
namespace {

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* p) const { libdeflate_free_decompressor(p); }
};

libdeflate_decompressor* decompressor() {
  static thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(
      libdeflate_alloc_decompressor());
  return d.get();
}

// checkZlibHeader refuses what zlib would refuse before any data: a missing
// or malformed two-byte header, or one that asks for a preset dictionary.
Error checkZlibHeader(Bytes in) {
  if (in.size() < 2) return Errorf("zlib: header needs 2 bytes, have {}", in.size());
  const unsigned cmf = in[0], flg = in[1];
  if ((cmf & 0x0f) != Z_DEFLATED || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0)
    return Errorf("zlib: invalid header {:02x} {:02x}", cmf, flg);
  if (flg & 0x20) return Error::New("zlib: preset dictionary not supported");
  return Error();
}

struct ZStream {
  z_stream s{};
  bool live = false;
  ~ZStream() {
    if (live) inflateEnd(&s);  // its result does not matter once we are done
  }
};

// inflateZlib inflates the page with zlib into page (kPageSize bytes) and
// sets *size to the whole inflated size, counting any excess in a scratch
// buffer. Its errors are the inner errors of "page at %#x: inflate".
Error inflateZlib(Bytes in, uint8_t* page, uint64_t* size) {
  ZStream z;
  if (inflateInit(&z.s) != Z_OK) return Errorf("zlib: {}", z.s.msg ? z.s.msg : "cannot start");
  z.live = true;
  const uint8_t* next = in.data();
  uint64_t left = in.size();
  uint8_t scratch[16384];
  *size = 0;
  for (;;) {
    // avail_in is 32 bits wide: feed a huge page in pieces.
    if (z.s.avail_in == 0 && left > 0) {
      const uint64_t n = std::min<uint64_t>(left, 1u << 30);
      z.s.next_in = const_cast<uint8_t*>(next);
      z.s.avail_in = static_cast<uInt>(n);
      next += n;
      left -= n;
    }
    uint8_t* out = *size < kPageSize ? page + *size : scratch;
    const uInt room = *size < kPageSize ? static_cast<uInt>(kPageSize - *size) : sizeof scratch;
    z.s.next_out = out;
    z.s.avail_out = room;
    const int rc = inflate(&z.s, Z_NO_FLUSH);
    *size += room - z.s.avail_out;
    if (rc == Z_STREAM_END) return Error();
    if (rc == Z_DATA_ERROR) return Errorf("zlib: {}", z.s.msg ? z.s.msg : "corrupt data");
    if (rc == Z_NEED_DICT) return Error::New("zlib: preset dictionary not supported");
    if (rc == Z_MEM_ERROR) return Error::New(ErrorKind::NoMemory, "zlib: out of memory");
    // Z_BUF_ERROR: no progress is possible, so the input is used up.
    if (rc == Z_BUF_ERROR || (rc == Z_OK && z.s.avail_in == 0 && left == 0 && z.s.avail_out != 0))
      return Error::New("unexpected EOF");
    if (rc != Z_OK) return Errorf("zlib: error {}", rc);
  }
}

}  // namespace

Error inflatePage(Bytes d, const PageRef& ref, uint8_t* buf) {
  const uint64_t off = ref.Offset;
  if (!fits(off, ref.CompressedLen, d.size()))
    return Errorf(ErrorKind::CutShort, "page at {:#x}: {} bytes run past the file", off, ref.CompressedLen);
  const Bytes in = d.subspan(off, ref.CompressedLen);
  if (Error e = checkZlibHeader(in)) return Wrapf(e, "page at {:#x}", off);
  size_t inUsed = 0, outLen = 0;
  const libdeflate_result rc =
      libdeflate_zlib_decompress_ex(decompressor(), in.data(), in.size(), buf, kPageSize, &inUsed, &outLen);
  if (rc != LIBDEFLATE_SUCCESS) {
    // Refused, or too long for the buffer: zlib says which, and how long.
    uint64_t size = 0;
    if (Error e = inflateZlib(in, buf, &size)) return Wrapf(e, "page at {:#x}: inflate", off);
    outLen = size;
  }
  if (outLen != kPageSize) return Errorf("page at {:#x} inflates to {} bytes, want {}", off, outLen, kPageSize);
  return Error();
}

Error readPage(Bytes d, const PageRef& ref, uint8_t* buf, Page* out) {
  if (Error e = inflatePage(d, ref, buf)) return e;
  const uint64_t off = ref.Offset;
  Page p;
  p.Ref = ref;
  const PageHead h = pageHead(buf);
  p.T0 = h.t0;
  p.T1 = h.span;
  const uint32_t n = h.count;
  // Every page of a database is walked here, so the walk is a plain one;
  // only a page whose records do not fit is walked again by the cursor,
  // which names the read that fails.
  const uint8_t* q = pageRecords(buf);
  const uint8_t* const end = buf + kPageSize;
  uint32_t i = 0;
  for (; i < n; ++i) {
    if (end - q < kRecordHead.size) break;
    const uint32_t len = recordHead(q).length;
    if (len > static_cast<uint64_t>(end - q - kRecordHead.size)) break;
    q += kRecordHead.size + len;
  }
  if (i < n) {
    // The head's fields in the order they lie, then the body the last of
    // them measures, which starts where the head ends.
    static_assert(kRecordHead.length.pos + kRecordHead.length.width == kRecordHead.size);
    cursor c;
    c.b = Bytes(buf, kPageSize);
    const int64_t at = q - buf;
    get(c, kRecordHead.time, at);
    get(c, kRecordHead.key, at);
    c.need(get(c, kRecordHead.length, at));
    return Wrapf(c.err, "page at {:#x}: record {}", off, i);
  }
  if (!std::all_of(q, end, [](uint8_t b) { return b == 0; }))
    return Errorf("page at {:#x} has non-zero padding after {} records", off, n);
  p.Count = n;
  *out = p;
  return Error();
}

// ---------------------------------------------------------------- store

// Slots are grouped in blocks of 2 MiB, each one huge page where the system
// grants it and faulted in whole when the block is made: on the virtual
// machines this runs on, touching fresh memory page by page costs more than
// inflating into it.
namespace {
constexpr size_t kHuge = size_t{2} << 20;
constexpr uint32_t kBlockSlots = kHuge / kPageSize;
constexpr uint32_t kNoSlot = UINT32_MAX;
}  // namespace

void PageStore::BlockFree::operator()(uint8_t* p) const { std::free(p); }

void PageStore::init(Bytes d, const std::vector<Arena>& arenas, size_t cap) {
  d_ = d;
  first_.assign(arenas.size() + 1, 0);
  for (size_t k = 0; k < arenas.size(); ++k) first_[k + 1] = first_[k] + arenas[k].Pages.size();
  refs_.clear();
  refs_.reserve(first_.back());
  for (const Arena& a : arenas) refs_.insert(refs_.end(), a.Pages.begin(), a.Pages.end());
  slot_.assign(first_.back(), kNoSlot);
  free_.clear();
  info_.clear();
  checked_.clear();
  blocks_.clear();
  slots_ = 0;
  held_ = 0;
  keepAll_ = first_.back() <= cap;
  left_.clear();
  inflated_.clear();
}

// Stretches of 1 MiB: a few dozen system calls for a file of many MiB,
// each on a boundary of the system's pages as the mapping starts on one.
// The arenas' pages are written as the run goes, mixed, so a stretch is
// done when the walk has passed the times it holds.
namespace {
constexpr uint64_t kStretch = uint64_t{1} << 20;

// eachStretch calls f(stretch, bytes) for each stretch page r lies in, with
// the bytes of r inside it. The open has placed every page inside the
// file; one that is not is never inflated, and its stretches are simply
// kept.
template <typename F>
void eachStretch(const PageRef& r, uint64_t size, F f) {
  if (r.Offset > size || r.CompressedLen > size - r.Offset) return;
  for (uint64_t a = r.Offset, end = r.Offset + r.CompressedLen; a < end;) {
    const uint64_t c = a / kStretch, b = std::min(end, (c + 1) * kStretch);
    f(static_cast<size_t>(c), b - a);
    a = b;
  }
}
}  // namespace

void PageStore::giveBack() {
  left_.assign(static_cast<size_t>((d_.size() + kStretch - 1) / kStretch), 0);
  inflated_.assign(refs_.size(), false);
  for (const PageRef& r : refs_) eachStretch(r, d_.size(), [&](size_t c, uint64_t n) { left_[c] += n; });
}

void PageStore::inflated(size_t g) {
  if (left_.empty() || inflated_[g]) return;
  inflated_[g] = true;
  eachStretch(refs_[g], d_.size(), [&](size_t c, uint64_t n) {
    if ((left_[c] -= n) != 0) return;
    const uint64_t from = uint64_t{c} * kStretch;
    ::madvise(const_cast<uint8_t*>(d_.data()) + from, static_cast<size_t>(std::min(kStretch, d_.size() - from)),
              MADV_DONTNEED);
  });
}

uint8_t* PageStore::at(uint32_t slot) const {
  return blocks_[slot / kBlockSlots].get() + size_t{slot % kBlockSlots} * kPageSize;
}

// grow adds a block of want slots, a whole huge page when want fills one.
bool PageStore::grow(size_t want) {
  uint8_t* b = nullptr;
  if (want == kBlockSlots) {
    b = static_cast<uint8_t*>(std::aligned_alloc(kHuge, kHuge));
    if (b) {
      ::madvise(b, kHuge, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
      ::madvise(b, kHuge, MADV_POPULATE_WRITE);  // older kernels refuse; then pages fault in as used
#endif
    }
  } else {
    b = static_cast<uint8_t*>(std::malloc(want * kPageSize));
  }
  if (!b) return false;
  blocks_.emplace_back(b);
  return true;
}

bool PageStore::take(size_t g, uint32_t* slot) {
  const size_t total = first_.back();
  if (keepAll_) {
    // Every page has a slot of its own, in arena order.
    while (blocks_.size() <= g / kBlockSlots) {
      const size_t from = blocks_.size() * kBlockSlots;
      if (!grow(std::min<size_t>(kBlockSlots, total - from))) return false;
    }
    *slot = static_cast<uint32_t>(g);
    return true;
  }
  if (!free_.empty()) {
    *slot = free_.back();
    free_.pop_back();
    return true;
  }
  if (slots_ % kBlockSlots == 0 && !grow(total < kBlockSlots ? std::max<size_t>(total, 1) : kBlockSlots))
    return false;
  *slot = slots_++;
  return true;
}

Error PageStore::noRoom(size_t k, size_t j) const {
  return Errorf(ErrorKind::NoMemory, "page at {:#x}: no memory to inflate it", refs_[first_[k] + j].Offset);
}

void PageStore::checkFirst(std::vector<std::vector<Page>>& pages) {
  info_.resize(pages.size());
  for (size_t k = 0; k < pages.size(); ++k) info_[k] = pages[k].data();
  checked_.assign(first_.back(), false);
}

Error PageStore::page(size_t k, size_t j, const uint8_t** out) {
  const size_t g = first_[k] + j;
  if (slot_[g] == kNoSlot) {
    uint32_t s = 0;
    if (!take(g, &s)) return noRoom(k, j);
    const bool check = !checked_.empty() && !checked_[g];
    if (Error e = check ? readPage(d_, refs_[g], at(s), &info_[k][j]) : inflatePage(d_, refs_[g], at(s))) {
      if (!keepAll_) free_.push_back(s);
      return e;
    }
    if (check) checked_[g] = true;
    inflated(g);
    slot_[g] = s;
    ++held_;
  }
  *out = at(slot_[g]);
  return Error();
}

Error PageStore::fill(size_t k, size_t j, Page* info, const uint8_t** out) {
  const size_t g = first_[k] + j;
  if (slot_[g] == kNoSlot) {
    uint32_t s = 0;
    if (!take(g, &s)) return noRoom(k, j);
    if (Error e = readPage(d_, refs_[g], at(s), info)) {
      if (!keepAll_) free_.push_back(s);
      return e;
    }
    inflated(g);
    slot_[g] = s;
    ++held_;
  }
  *out = at(slot_[g]);
  return Error();
}

void PageStore::release(size_t k, size_t j) {
  const size_t g = first_[k] + j;
  if (keepAll_ || slot_[g] == kNoSlot) return;
  free_.push_back(slot_[g]);
  slot_[g] = kNoSlot;
  --held_;
}

}  // namespace wdb
