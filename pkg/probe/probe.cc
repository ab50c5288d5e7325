// The probe: a byte-level survey of any input, made without interpreting it
// as a database, so that it still says something useful about a file the
// reader refuses.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "probe/probe.h"

namespace probe {

namespace {

bool isPrintable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// entropyOf is the Shannon entropy, in bits per byte, of a distribution given
// as 256 counts summing to total. The values are visited in increasing order
// so that every caller gets the same rounding for the same counts.
double entropyOf(const std::array<int64_t, 256>& counts, int64_t total) {
  if (total == 0) return 0;
  double sum = 0;
  for (int64_t c : counts) {
    if (c == 0) continue;
    double p = static_cast<double>(c) / static_cast<double>(total);
    sum -= p * std::log2(p);
  }
  return sum;
}

// countBytes counts the byte values of one block. Four interleaved tables
// keep a run of equal bytes from waiting on one counter's previous increment.
void countBytes(const uint8_t* p, size_t n, std::array<int64_t, 256>* out) {
  uint32_t c[4][256] = {};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    c[0][p[i]]++;
    c[1][p[i + 1]]++;
    c[2][p[i + 2]]++;
    c[3][p[i + 3]]++;
  }
  for (; i < n; i++) c[0][p[i]]++;
  for (size_t v = 0; v < 256; v++) (*out)[v] = int64_t{c[0][v]} + c[1][v] + c[2][v] + c[3][v];
}

// fill reads from r until buf is full, the input ends or a read fails, and
// returns the number of bytes obtained. A Source may return fewer bytes than
// asked without having ended, so one short read says nothing.
size_t fill(Source& r, uint8_t* buf, size_t size, Error* err) {
  size_t n = 0;
  while (n < size) {
    size_t got = r.Read(buf + n, size - n, err);
    n += std::min(got, size - n);
    if (*err || got == 0) break;
  }
  return n;
}

// runScanner collects the printable runs. Its buffer lives across blocks so
// that a run crossing a block boundary comes out as one run, and it is reused
// for every run so that scanning allocates only when a run is kept.
class runScanner {
 public:
  explicit runScanner(std::vector<StringRun>* out) : out_(out) {}

  void scan(const uint8_t* p, size_t n, int64_t offset) {
    size_t i = 0;
    while (i < n) {
      size_t j = i;
      while (j < n && isPrintable(p[j])) j++;
      if (j > i) {
        if (run_.empty()) start_ = offset + static_cast<int64_t>(i);
        run_.append(reinterpret_cast<const char*>(p + i), j - i);
      }
      if (j < n) {
        if (!run_.empty()) end();
        j++;  // the byte that ended the run
      }
      i = j;
    }
  }

  void end() {
    if (run_.size() >= kMinRun) out_->push_back(StringRun{start_, run_});
    run_.clear();
  }

 private:
  std::vector<StringRun>* out_;
  std::string run_;
  int64_t start_ = 0;
};

}  // namespace

double Entropy(Bytes b) {
  std::array<int64_t, 256> counts{};
  for (uint8_t c : b) counts[c]++;
  return entropyOf(counts, static_cast<int64_t>(b.size()));
}

size_t MemSource::Read(uint8_t* p, size_t n, Error*) {
  size_t k = std::min({n, chunk_, b_.size() - pos_});
  if (k > 0) std::memcpy(p, b_.data() + pos_, k);
  pos_ += k;
  return k;
}

Error Survey(Source& r, int64_t size, Report* out) {
  if (size < 0) return wdb::Errorf("negative size: {}", size);

  Report rep;
  rep.Size = size;
  uint8_t buf[kBlockSize];
  int64_t offset = 0;
  runScanner runs(&rep.Strings);

  for (;;) {
    Error err;
    size_t n = fill(r, buf, sizeof buf, &err);
    if (n > 0) {
      if (rep.Header.size() < kHeaderLen) {
        size_t k = std::min(n, kHeaderLen - rep.Header.size());
        rep.Header.insert(rep.Header.end(), buf, buf + k);
      }
      std::array<int64_t, 256> counts;
      countBytes(buf, n, &counts);
      for (size_t v = 0; v < 256; v++) rep.Histogram[v] += counts[v];
      runs.scan(buf, n, offset);
      rep.Blocks.push_back(Block{offset, static_cast<int64_t>(n),
                                 entropyOf(counts, static_cast<int64_t>(n))});
      offset += static_cast<int64_t>(n);
    }
    if (err) return Wrapf(std::move(err), "reading at offset {}", offset);
    if (n < sizeof buf) break;
  }
  runs.end();
  *out = std::move(rep);
  return Error();
}

double Report::MeanEntropy() const {
  int64_t total = std::accumulate(Histogram.begin(), Histogram.end(), int64_t{0});
  return entropyOf(Histogram, total);
}

std::vector<StringRun> Report::TopStrings(int64_t n) const {
  size_t keep = std::min(Strings.size(), static_cast<size_t>(std::max<int64_t>(n, 0)));
  // Ordering indexes with file order as the tie-break gives exactly what a
  // stable sort by length would, while only the kept runs are sorted fully
  // and copied.
  std::vector<size_t> idx(Strings.size());
  std::iota(idx.begin(), idx.end(), size_t{0});
  std::partial_sort(idx.begin(), idx.begin() + static_cast<ptrdiff_t>(keep), idx.end(),
                    [this](size_t a, size_t b) {
                      size_t la = Strings[a].Text.size(), lb = Strings[b].Text.size();
                      return la != lb ? la > lb : a < b;
                    });
  std::vector<StringRun> top;
  top.reserve(keep);
  for (size_t i = 0; i < keep; i++) top.push_back(Strings[idx[i]]);
  return top;
}

std::string Report::HeaderDump() const {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t line = 0; line < Header.size(); line += 16) {
    size_t n = std::min<size_t>(16, Header.size() - line);
    for (int shift = 28; shift >= 0; shift -= 4) s += kHex[(line >> shift) & 0xF];
    s += "  ";
    for (size_t i = 0; i < 16; i++) {
      if (i < n) {
        uint8_t b = Header[line + i];
        s += kHex[b >> 4];
        s += kHex[b & 0xF];
        s += ' ';
      } else {
        s += "   ";
      }
      if (i == 7) s += ' ';
      if (i == 15) s += " |";
    }
    for (size_t i = 0; i < n; i++) {
      uint8_t b = Header[line + i];
      s += isPrintable(b) ? static_cast<char>(b) : '.';
    }
    s += "|\n";
  }
  return s;
}

}  // namespace probe
