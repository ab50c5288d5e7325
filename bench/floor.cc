// floor: the least any dump of a database must do, for the benchmark to
// measure the dump against. It maps the file, follows the arena table and the
// arena records with their continuations, inflates every page with libdeflate
// into one reused buffer, and walks each page's change records, summing their
// times, keys and lengths so that nothing can be left out by the compiler.
//
//   floor FILE.wdb
//
// It prints the page and record counts and the sum. It knows only the
// container's layout, not the reader's code, and trusts the file no further
// than needed not to read outside it.
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kEventEntry = 72;   // where the header names the directory entry of the trailer
constexpr uint64_t kEntryOffset = 32;  // in a directory entry: after the name and the count
constexpr uint64_t kArenaTable = 200;  // first slot of the arena table
constexpr uint64_t kSlotsAt = 12;      // in the trailer: u32 number of slots
constexpr uint64_t kPageSlots = 100;   // page slots of one arena record
constexpr uint64_t kRecordSize = 8 + kPageSlots * 12 + 8;  // next, offsets, lengths, count
constexpr size_t kPage = 10240;

const uint8_t* base;
uint64_t size;

void inside(uint64_t off, uint64_t n) {
  if (off > size || n > size - off) {
    std::fprintf(stderr, "floor: %llu bytes at %llu lie past the file\n", (unsigned long long)n,
                 (unsigned long long)off);
    std::exit(1);
  }
}

uint64_t le(uint64_t off, int n) {
  inside(off, uint64_t(n));
  uint64_t v = 0;
  std::memcpy(&v, base + off, size_t(n));  // little-endian machine
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor FILE.wdb\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  size = uint64_t(st.st_size);
  base = static_cast<const uint8_t*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  if (base == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }

  libdeflate_decompressor* z = libdeflate_alloc_decompressor();
  static uint8_t page[kPage];
  uint64_t pages = 0, records = 0, sum = 0;
  const uint64_t slots = le(le(le(kEventEntry, 8) + kEntryOffset, 8) + kSlotsAt, 4);
  for (uint64_t k = 0; k < slots; k++) {
    // A chain longer than the file has records would be a loop.
    uint64_t chain = 0;
    for (uint64_t rec = le(kArenaTable + 8 * k, 8); rec != 0 && chain++ < size / kRecordSize; rec = le(rec, 8)) {
      const uint64_t n = le(rec + 8 + kPageSlots * 12, 8);
      for (uint64_t j = 0; j < n && j < kPageSlots; j++) {
        const uint64_t at = le(rec + 8 + 8 * j, 8), len = le(rec + 8 + 8 * kPageSlots + 4 * j, 4);
        inside(at, len);
        size_t got = 0;
        if (libdeflate_zlib_decompress(z, base + at, len, page, kPage, &got) != LIBDEFLATE_SUCCESS ||
            got != kPage) {
          std::fprintf(stderr, "floor: page at %llu does not inflate\n", (unsigned long long)at);
          return 1;
        }
        pages++;
        uint32_t count;
        std::memcpy(&count, page + 16, 4);
        size_t p = 20;
        for (uint32_t r = 0; r < count && p + 16 <= kPage; r++) {
          uint64_t t;
          uint32_t key, dlen;
          std::memcpy(&t, page + p, 8);
          std::memcpy(&key, page + p + 8, 4);
          std::memcpy(&dlen, page + p + 12, 4);
          sum += t + key + dlen;
          p += 16 + size_t(dlen);
          records++;
        }
      }
    }
  }
  libdeflate_free_decompressor(z);
  std::printf("pages %llu records %llu sum %llu\n", (unsigned long long)pages, (unsigned long long)records,
              (unsigned long long)sum);
  return 0;
}
