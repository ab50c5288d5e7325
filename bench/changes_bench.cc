// changes_bench: the cost of assembling the value changes of every object,
// which the open does once as a test of the whole database.
//
//   changes_bench [OBJECTS [RECORDS [OUT.wdb]]]
//   changes_bench -measure FILE.wdb
//
// It writes a database of OBJECTS objects (default 100,000) and about
// RECORDS change records (default 10,000,000), the writes of all objects
// interleaved time step by time step as the simulator logs them, with one
// object in a hundred a 1000-byte value cut into chunks. The database goes to
// a temporary file, and the program runs itself again on that file, so that
// the peak memory it reports is that of the open alone. It times the whole
// open, then the last stage again on its own (index and assembly), then every
// object's changes made into lists as the dump makes them. With OUT.wdb the
// database is kept there, and -measure times the open of any database.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "wdb/internal.h"
#include "wdbgen/wdbgen.h"

namespace {

enum : uint32_t { kLogic, kVec, kBit, kBytes };
constexpr size_t kBigEvery = 100;  // one object in this many is large
constexpr int32_t kBigBytes = 1000;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long peakKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

wdbgen::Plan design(size_t objects, uint64_t records) {
  wdbgen::Plan s;
  s.types = {wdbgen::Enum("logic", {"'0'", "'1'", "'Z'", "'X'"}, 5),
             wdbgen::Array("vec", kLogic, {{31, 0, -1}}, 5), wdbgen::Enum("bit", {"'0'", "'1'"}),
             wdbgen::Array("bytes", kBit, {{0, kBigBytes - 1, 1}})};
  s.scopes = {{}, {"top"}};
  wdbgen::Decl small;
  small.name = "v";
  small.type = kVec;
  wdbgen::Decl big;
  big.name = "mem";
  big.type = kBytes;
  big.ranges = {{0, kBigBytes - 1, 1}};
  s.decls = {small, big};
  // A large object's write is eight records; the steps are counted so that
  // the records come to about the number asked for.
  uint64_t perStep = 0, handle = 0;
  for (size_t i = 0; i < objects; ++i) {
    const bool isBig = i % kBigEvery == kBigEvery - 1;
    s.objects.push_back({handle, 1, 0, 0, isBig ? 1 : 0, 0});
    handle += isBig ? kBigBytes : 8;
    perStep += isBig ? 8 : 1;
  }
  s.logged = {{0, objects - 1}};
  const uint64_t steps = std::max<uint64_t>(1, records / perStep);
  s.writes.reserve(steps * objects);
  for (uint64_t t = 0; t < steps; ++t) {
    for (size_t i = 0; i < objects; ++i) {
      const bool isBig = i % kBigEvery == kBigEvery - 1;
      wdbgen::Bytes b(isBig ? kBigBytes : 8, uint8_t(t + i));
      s.writes.push_back({10 * t, i, std::move(b), std::nullopt});
    }
  }
  return s;
}

int measure(const char* path) {
  auto t0 = std::chrono::steady_clock::now();
  wdb::File f;
  if (wdb::Error e = wdb::ReadFile(path, &f)) {
    std::fprintf(stderr, "changes_bench: %s\n", e.message().c_str());
    return 1;
  }
  const double open = seconds(t0);
  uint64_t records = 0;
  for (const auto& pages : f.Pages)
    for (const wdb::Page& p : pages) records += p.Records.size();
  const long openPeak = peakKiB();

  t0 = std::chrono::steady_clock::now();
  if (wdb::Error e = wdb::checkChanges(&f)) {
    std::fprintf(stderr, "changes_bench: %s\n", e.message().c_str());
    return 1;
  }
  const double stage = seconds(t0);

  t0 = std::chrono::steady_clock::now();
  uint64_t changes = 0;
  std::vector<wdb::Change> cs;
  for (const wdb::Object& o : f.Objects) {
    if (wdb::Error e = f.Changes(o, &cs)) {
      std::fprintf(stderr, "changes_bench: %s\n", e.message().c_str());
      return 1;
    }
    changes += cs.size();
  }
  const double lists = seconds(t0);

  std::printf("objects %zu, records %llu, changes %llu, arenas %zu\n", f.Objects.size(),
              static_cast<unsigned long long>(records), static_cast<unsigned long long>(changes), f.Arenas.size());
  std::printf("open (all stages)       %7.3f s  %6.2f M records/s\n", open, records / open / 1e6);
  std::printf("last stage again        %7.3f s  %6.2f M records/s\n", stage, records / stage / 1e6);
  std::printf("Changes of every object %7.3f s  %6.2f M records/s\n", lists, records / lists / 1e6);
  std::printf("peak RSS after open     %7.1f MiB\n", openPeak / 1024.0);
  std::printf("peak RSS at the end     %7.1f MiB\n", peakKiB() / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "-measure") return measure(argv[2]);
  const size_t objects = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const uint64_t records = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000000;
  if (objects == 0) {
    std::fprintf(stderr, "usage: changes_bench [OBJECTS [RECORDS]]\n");
    return 2;
  }

  char tmp[] = "/tmp/changes_bench_XXXXXX";
  const bool keep = argc > 3;
  const char* path = keep ? argv[3] : tmp;
  const int fd = keep ? open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : mkstemp(tmp);
  if (fd < 0) {
    std::perror("changes_bench: open");
    return 1;
  }
  {
    auto t0 = std::chrono::steady_clock::now();
    const wdbgen::Built b = wdbgen::Build(design(objects, records));
    for (size_t off = 0; off < b.bytes.size();) {
      const ssize_t n = write(fd, b.bytes.data() + off, b.bytes.size() - off);
      if (n <= 0) {
        std::perror("changes_bench: write");
        return 1;
      }
      off += static_cast<size_t>(n);
    }
    std::printf("wrote %.1f MiB in %.1f s\n", b.bytes.size() / 1048576.0, seconds(t0));
  }
  close(fd);
  std::fflush(stdout);

  // A fresh process, so that its peak memory is the open's own.
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/proc/self/exe", argv[0], "-measure", path, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!keep) unlink(path);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
