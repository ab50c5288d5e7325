// dump_bench: where the time of a dump goes, on a database of some ten
// million value changes.
//
//   dump_bench [CHANGES] [OUT.wdb]
//
// It writes a database of CHANGES changes (default 10,000,000) spread over a
// thousand objects of the common shapes (VHDL std_logic, vectors, integers
// and reals; Verilog scalars, vectors and ints), opens it, and times each
// step of the values section on its own: assembling the changes, decoding
// them, making their text, and the whole section printed into a sink that
// drops it. The difference between the last two is the cost of printing.
// With OUT.wdb the database is also written there, for timing the command.
#include <sys/resource.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/text.h"
#include "wdb/internal.h"
#include "wdbgen/wdbgen.h"

namespace {

using wdbgen::Bytes;

constexpr size_t kObjects = 1000;
constexpr size_t kPerScope = 100;
constexpr uint64_t kStep = 10;  // time between two changes of an object
constexpr uint64_t kArena = 2048;
constexpr size_t kPage = 10240;

enum : uint32_t { kStdLogic, kSlv, kInteger, kReal, kLogic, kBit, kVec, kInt };

// Each object has one of the shapes, in turn.
constexpr size_t kShapes = 7;
struct Shape {
  uint32_t type;
  std::vector<wdbgen::Range> ranges;
  uint32_t bytes;
};

const Shape& shape(size_t i) {
  static const Shape shapes[kShapes] = {
      {kStdLogic, {}, 1}, {kSlv, {{7, 0, -1}}, 8}, {kInteger, {}, 4}, {kReal, {}, 8},
      {kLogic, {}, 8},    {kVec, {{31, 0, -1}}, 8}, {kInt, {}, 8},
  };
  return shapes[i % kShapes];
}

// The image of object i at step n.
void image(size_t i, uint64_t n, uint8_t* out) {
  const uint32_t v = static_cast<uint32_t>(n * 2654435761u + i);
  auto le = [&](uint64_t x, int k) {
    for (int j = 0; j < k; ++j) out[j] = static_cast<uint8_t>(x >> (8 * j));
  };
  switch (i % kShapes) {
    case 0: out[0] = static_cast<uint8_t>(2 + (n & 1)); break;  // '0' or '1'
    case 1:
      for (int b = 0; b < 8; ++b) out[b] = static_cast<uint8_t>(2 + (v >> b & 1));
      break;
    case 2: le(v, 4); break;
    case 3: le(std::bit_cast<uint64_t>(static_cast<double>(n) * 0.5), 8); break;
    case 4: le(n & 1, 8); break;  // the value word, and no Z or X bits
    default: le(v, 8); break;
  }
}

// Pages of one arena, packed in time order as the simulator packs them.
class Packer {
 public:
  explicit Packer(std::vector<wdbgen::Page>* out) : out_(out) { reset(); }
  ~Packer() { flush(); }

  void add(uint64_t t, uint32_t key, const uint8_t* d, uint32_t n) {
    if (buf_.size() + 16 + n > kPage) flush();
    if (count_ == 0) t0_ = t;
    t1_ = t;
    put(t, 8), put(key, 4), put(n, 4);
    buf_.insert(buf_.end(), d, d + n);
    ++count_;
  }

  void flush() {
    if (count_ == 0) return;
    for (int j = 0; j < 8; ++j) {
      buf_[j] = static_cast<uint8_t>(t0_ >> (8 * j));
      buf_[8 + j] = static_cast<uint8_t>(t1_ >> (8 * j));
    }
    for (int j = 0; j < 4; ++j) buf_[16 + j] = static_cast<uint8_t>(count_ >> (8 * j));
    buf_.resize(kPage);
    wdbgen::Page p;
    p.inflatedOverride = std::move(buf_);
    out_->push_back(std::move(p));
    reset();
  }

 private:
  void put(uint64_t v, int k) {
    for (int j = 0; j < k; ++j) buf_.push_back(static_cast<uint8_t>(v >> (8 * j)));
  }
  void reset() {
    buf_.clear();
    buf_.reserve(kPage);
    buf_.resize(20);
    count_ = 0;
  }

  std::vector<wdbgen::Page>* out_;
  Bytes buf_;
  uint32_t count_ = 0;
  uint64_t t0_ = 0, t1_ = 0;
};

// name is prefix and n; built by appending, which GCC 12 does not mistake
// for an overlapping copy as it does "s" + std::to_string(n).
std::string name(std::string prefix, size_t n) { return prefix.append(std::to_string(n)); }

wdbgen::Plan plan(uint64_t changes) {
  wdbgen::Plan s;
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
  s.scopes = {{}, {"top", 0, int32_t(kObjects / kPerScope), 2}};
  for (size_t k = 0; k < kObjects / kPerScope; ++k) s.scopes.push_back({name("blk", k), 1});

  // Every object gets a word pair of its own, 256 to an arena.
  for (size_t i = 0; i < kObjects; ++i) {
    const Shape& sh = shape(i);
    s.decls.push_back({name("s", i), 0, 0, 0, -1, int32_t(sh.type), sh.ranges, 14, 5});
    s.objects.push_back({8 * i, uint32_t(2 + i / kPerScope), 0, 0, int64_t(i), 0});
  }
  s.logged = {{0, kObjects - 1}};

  const uint64_t steps = (changes + kObjects - 1) / kObjects;
  const size_t arenas = (8 * kObjects + kArena - 1) / kArena;
  s.arenas.resize(arenas);
  uint8_t img[8];
  for (size_t k = 0; k < arenas; ++k) {
    Packer pk(&s.arenas[k].pages);
    const size_t lo = k * kArena / 8, hi = std::min(kObjects, (k + 1) * kArena / 8);
    for (uint64_t n = 0; n < steps; ++n) {
      for (size_t i = lo; i < hi; ++i) {
        image(i, n, img);
        pk.add(n * kStep, uint32_t(8 * i - k * kArena), img, shape(i).bytes);
      }
    }
  }
  return s;
}

// cpu is the processor time of this process so far: other work on a shared
// machine slows a step down less than it stretches the wall clock.
double cpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto s = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

long peakMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

[[noreturn]] void fail(const char* what, const wdb::Error& e) {
  std::fprintf(stderr, "dump_bench: %s: %s\n", what, e.message().c_str());
  std::exit(1);
}

// best runs step kRuns times and gives its shortest processor time.
constexpr int kRuns = 3;
template <typename Step>
double best(Step step) {
  double least = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    const double t = cpu();
    step();
    least = std::min(least, cpu() - t);
  }
  return least;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t changes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;

  double t = cpu();
  const Bytes db = wdbgen::Build(plan(changes)).bytes;
  std::printf("built        %6.2f s  %zu bytes, %zu objects\n", cpu() - t, db.size(), kObjects);
  if (argc > 2) {
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(db.data(), 1, db.size(), out) != db.size() || std::fclose(out) != 0) {
      std::fprintf(stderr, "dump_bench: cannot write %s\n", argv[2]);
      return 1;
    }
  }

  wdb::File f;
  t = cpu();
  if (wdb::Error e = wdb::Read(db, &f)) fail("read", e);
  std::printf("read         %6.2f s  peak %ld MiB\n", cpu() - t, peakMiB());

  // The steps of the values section one after another, each assembling the
  // changes the way the section does, one image at a time.
  uint64_t n = 0, textBytes = 0;
  std::string line;
  wdb::Error bad;
  auto each = [&](bool decode, bool text) {
    n = textBytes = 0;
    for (const wdb::Object& o : f.Objects) {
      wdb::Error e = wdb::eachChange(f, o, [&](uint64_t, wdb::Bytes image) {
        ++n;
        if (!decode) return;
        wdb::Value v;
        if (wdb::Error de = f.Decode(f.Decls[o.Decl], image, &v)) bad = de;
        if (!text) return;
        line.clear();
        wdb::appendString(f, v, &line);
        textBytes += line.size();
      });
      if (e) fail("changes", e);
    }
    if (bad) fail("decode", bad);
  };
  const double assemble = best([&] { each(false, false); });
  const double decode = best([&] { each(true, false); });
  const double text = best([&] { each(true, true); });

  text::NullSink null;
  const double values = best([&] {
    text::Out o(null);
    if (wdb::Error e = wdb::dumpValues(f, o)) fail("values", e);
  });
  const double dump = best([&] {
    if (wdb::Error e = f.Dump(null)) fail("dump", e);
  });

  std::printf("changes   %9llu    %llu bytes of value text\n", static_cast<unsigned long long>(n),
              static_cast<unsigned long long>(textBytes));
  std::printf("assemble     %6.2f s\n", assemble);
  std::printf("+ decode     %6.2f s\n", decode);
  std::printf("+ text       %6.2f s\n", text);
  std::printf("+ print      %6.2f s  the values section; printing takes %.2f s\n", values, values - text);
  std::printf("whole dump   %6.2f s  peak %ld MiB\n", dump, peakMiB());
  return 0;
}
