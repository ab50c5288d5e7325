// Probes any input, served in uneven reads so that blocks and runs are cut
// at every kind of boundary.
#include <cstddef>
#include <cstdint>

#include "probe/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses the read size; the rest is the file.
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] * 37;
  probe::MemSource src(probe::Bytes(data + 1, size - 1), chunk);
  probe::Report r;
  if (probe::Survey(src, static_cast<int64_t>(size - 1), &r)) return 0;
  (void)r.MeanEntropy();
  (void)r.TopStrings(40);
  (void)r.HeaderDump();
  return 0;
}
