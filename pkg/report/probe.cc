// The probe report: one file surveyed byte by byte, nothing interpreted.
#include <algorithm>

#include "report/report.h"

namespace report {

void Probe(const std::string& in, const probe::Report& rep, int64_t maxStrings, int64_t maxBlocks, text::Out& out) {
  out.s("file:          ").s(in).c('\n');
  out.s("size:          ").d(rep.Size).s(" bytes\n");
  out.s("mean entropy:  ").f(rep.MeanEntropy(), 3).s(" bits/byte\n");
  out.s("\nheader:\n").s(rep.HeaderDump()).c('\n');

  // Only the first maxBlocks blocks get a line; the rest are counted once and the loop stops. For
  // example, 12 blocks with maxBlocks 10 gives ten lines and then "... 2 more blocks".
  out.s("entropy by ").d(probe::kBlockSize).s("-byte block (first ").d(maxBlocks).s("):\n");
  const int64_t nblocks = static_cast<int64_t>(rep.Blocks.size());
  for (int64_t i = 0; i < nblocks; i++) {
    if (i >= maxBlocks) {
      out.s("  ... ").d(nblocks - maxBlocks).s(" more blocks\n");
      break;
    }
    const probe::Block& b = rep.Blocks[static_cast<size_t>(i)];
    out.s("  ").xw(static_cast<uint64_t>(b.Offset), 10).s("  ").dRight(b.Length, 5);
    out.s(" B  ").f(b.Entropy, 3).c('\n');
  }

  const int64_t nruns = static_cast<int64_t>(rep.Strings.size());
  // The count shown is the smaller of maxStrings and the number of runs, for example "3 of 40"
  // when maxStrings is 3; TopStrings decides which runs follow.
  out.s("\nlongest printable runs (").d(std::min(maxStrings, nruns)).s(" of ").d(nruns);
  out.s("):\n");
  for (const probe::StringRun& r : rep.TopStrings(maxStrings)) {
    out.s("  ").xw(static_cast<uint64_t>(r.Offset), 10).s("  ").q(r.Text).c('\n');
  }
}

}  // namespace report
