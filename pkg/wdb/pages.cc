// Pages: zlib streams that inflate to exactly 10240 bytes of change records.
//
// Every page inflates through libdeflate's whole-buffer decompressor, which is
// the fast path for a size known in advance. Only a page that it refuses is
// inflated again with zlib, whose streaming inflater tells a bad header from
// corrupt data, a wrong check value and a stream that ends early, and can
// count how far past 10240 bytes a page grows without holding the excess.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "wdb/internal.h"

namespace wdb {
namespace {

constexpr int64_t kPageHeader = 20;
constexpr int64_t kRecordHead = 16;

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
    if (rc == Z_MEM_ERROR) return Error::New("zlib: out of memory");
    // Z_BUF_ERROR: no progress is possible, so the input is used up.
    if (rc == Z_BUF_ERROR || (rc == Z_OK && z.s.avail_in == 0 && left == 0 && z.s.avail_out != 0))
      return Error::New("unexpected EOF");
    if (rc != Z_OK) return Errorf("zlib: error {}", rc);
  }
}

}  // namespace

Error readPage(Bytes d, const PageRef& ref, Page* out) {
  const uint64_t off = ref.Offset;
  if (!fits(off, ref.CompressedLen, d.size()))
    return Errorf("page at {:#x}: {} bytes run past the file", off, ref.CompressedLen);
  const Bytes in = d.subspan(off, ref.CompressedLen);
  if (Error e = checkZlibHeader(in)) return Wrapf(e, "page at {:#x}", off);

  auto buf = std::make_unique_for_overwrite<uint8_t[]>(kPageSize);
  size_t inUsed = 0, outLen = 0;
  const libdeflate_result rc =
      libdeflate_zlib_decompress_ex(decompressor(), in.data(), in.size(), buf.get(), kPageSize, &inUsed, &outLen);
  if (rc != LIBDEFLATE_SUCCESS) {
    // Refused, or too long for the buffer: zlib says which, and how long.
    uint64_t size = 0;
    if (Error e = inflateZlib(in, buf.get(), &size)) return Wrapf(e, "page at {:#x}: inflate", off);
    outLen = size;
  }
  if (outLen != kPageSize) return Errorf("page at {:#x} inflates to {} bytes, want {}", off, outLen, kPageSize);

  Page p;
  p.Ref = ref;
  cursor c;
  c.b = Bytes(buf.get(), kPageSize);
  p.T0 = c.u64();
  p.T1 = c.u64();
  const uint32_t n = c.u32();
  // No record is shorter than its head, which bounds what a damaged count
  // can make us reserve.
  p.Records.reserve(std::min<uint64_t>(n, (kPageSize - kPageHeader) / kRecordHead));
  for (uint32_t i = 0; i < n; ++i) {
    Record r;
    r.Time = c.u64();
    r.Key = c.u32();
    const uint32_t len = c.u32();
    if (!c.need(len)) break;
    r.Data = c.b.subspan(static_cast<size_t>(c.p), len);
    c.p += len;
    p.Records.push_back(r);
  }
  if (c.err) return Wrapf(c.err, "page at {:#x}: record {}", off, p.Records.size());
  if (!std::all_of(buf.get() + c.p, buf.get() + kPageSize, [](uint8_t b) { return b == 0; }))
    return Errorf("page at {:#x} has non-zero padding after {} records", off, n);
  p.Inflated = std::move(buf);
  *out = std::move(p);
  return Error();
}

}  // namespace wdb
