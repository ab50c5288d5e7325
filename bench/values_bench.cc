// values_bench: what turning value changes into text costs, per change.
//
//   values_bench FILE.wdb
//
// It opens FILE, gathers the image of every change of every logged object
// with Changes into one buffer, and then times, over all of them, File::Text
// into one reused buffer against Decode followed by String, the value tree
// made and printed per change. Only the public header is used. Times are the
// shortest processor time of five runs: on a shared machine a run is slowed
// by others far more often than sped up.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wdb/wdb.h"

namespace {

double cpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto s = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

// One gathered change: where its image lies in the buffer, and whose it is.
struct Image {
  size_t at;
  uint32_t len;
  uint32_t decl;
};

[[noreturn]] void fail(const char* what, const wdb::Error& e) {
  std::fprintf(stderr, "values_bench: %s: %s\n", what, e.message().c_str());
  std::exit(1);
}

template <typename Step>
double best(Step step) {
  double least = 1e300;
  for (int i = 0; i < 5; ++i) {
    const double t = cpu();
    step();
    least = std::min(least, cpu() - t);
  }
  return least;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: values_bench FILE.wdb\n");
    return 2;
  }
  wdb::File f;
  double t = cpu();
  if (wdb::Error e = wdb::ReadFile(argv[1], &f)) fail("read", e);
  std::printf("open           %6.2f s\n", cpu() - t);

  std::vector<uint8_t> bytes;
  std::vector<Image> images;
  std::vector<wdb::Change> cs;
  for (size_t i = 0; i < f.Objects().size(); ++i) {
    if (wdb::Error e = f.Changes(wdb::ObjectId(i), &cs)) fail("changes", e);
    for (const wdb::Change& c : cs) {
      images.push_back({bytes.size(), static_cast<uint32_t>(c.Data.size()), f.Objects()[i].Decl.Index});
      bytes.insert(bytes.end(), c.Data.begin(), c.Data.end());
    }
  }
  const double n = static_cast<double>(images.size());
  std::printf("changes     %9zu  %zu image bytes\n", images.size(), bytes.size());

  auto image = [&](const Image& m) { return wdb::Bytes(bytes.data() + m.at, m.len); };
  uint64_t textBytes = 0, treeBytes = 0;
  wdb::TextBuf buf;
  const double text = best([&] {
    textBytes = 0;
    for (const Image& m : images) {
      buf.clear();
      if (wdb::Error e = f.Text(wdb::DeclId(m.decl), image(m), &buf)) fail("text", e);
      textBytes += buf.size();
    }
  });
  const double tree = best([&] {
    treeBytes = 0;
    for (const Image& m : images) {
      wdb::Value v;
      if (wdb::Error e = f.Decode(wdb::DeclId(m.decl), image(m), &v)) fail("decode", e);
      treeBytes += f.String(v).size();
    }
  });
  std::printf("Text           %6.2f s  %6.1f ns per change  %llu bytes of text\n", text, text * 1e9 / n,
              static_cast<unsigned long long>(textBytes));
  std::printf("Decode+String  %6.2f s  %6.1f ns per change  %llu bytes of text\n", tree, tree * 1e9 / n,
              static_cast<unsigned long long>(treeBytes));
  return textBytes == treeBytes ? 0 : 1;
}
