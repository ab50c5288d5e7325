// run: the benchmark driver behind `make bench`. For each database it is
// given it makes the database when it is not cached yet, then runs every
// command of kCommands on it in turn, round after round, so that the
// machine's moods fall on all of them alike, and prints the medians.
//
//   run --bin BUILD --dbs DIR [--rounds N] [--before OLD] SIGNALS-CHANGES...
//
// A database is named by its signals and changes, 10k-10m for 10,000
// signals and 10 million changes; it is made by bench/gen as DIR/NAME.wdb.
// A name that ends in -spread is the same count laid out as other
// simulators lay it out: the signals spread over about 921 arenas and every
// period 16 times longer (gen --arenas 921 --slow 4), so that a time step
// touches most arenas with a record or two each.
// With --before, every command but the floor also runs from the build
// directory OLD, in the same rounds, for a before-and-after table.
// The VCD export is measured against GTKWave's fst2vcd writing the same
// waveform from the FST that vcd2fst makes of our VCD (made once and kept as
// DIR/NAME.fst), both to /dev/null in the same rounds; a line after the table
// says whether the export's peak memory stayed under the file's size plus
// 64 MiB.
// The FST export is measured against the pipe users ran before it,
// wdb2vcd into vcd2fst, in the same rounds: both write an FST beside the
// database (DIR/NAME.wdb2fst.fst, DIR/NAME.pipe.fst), and a line after the
// table gives their times, sizes and wdb2fst's peak memory.
// The Python module loads every signal of the database as arrays in one
// call (bench/load_signals.py), against the dump; a line after the table
// says whether its peak memory stayed under the file's size plus the
// arrays it returned plus 64 MiB. It runs only when the module was built.
// Each command runs as a child with its standard output sent to /dev/null;
// its wall time is taken around fork and wait4, its processor time and peak
// resident set from wait4's rusage. On a shared machine the processor time
// is the steadier of the two.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// What is measured; "{db}" stands for the database's path, and the program
// is found under the build directory. The first is the floor every other is
// compared with.
// "{fst}" stands for the FST of the database's VCD, "{out}" for the
// database's path without .wdb, "{bin}" for the build directory the
// command runs from; a program with an absolute path is another project's
// and runs from there, never "before", but for the system's interpreter
// running the module's script from the build directory.
struct Command {
  std::string name;
  std::vector<std::string> argv;
};
const Command kCommands[] = {
    {"floor", {"bench/bench-floor", "{db}"}},
    {"dump", {"sondrak", "-dump", "-in", "{db}"}},
    {"wdb2vcd", {"wdb2vcd", "--no-date", "{db}"}},
    {"fst2vcd", {"/usr/bin/fst2vcd", "-f", "{fst}"}},
    {"wdb2fst", {"wdb2fst", "--no-date", "-o", "{out}.wdb2fst.fst", "{db}"}},
    {"pipe to vcd2fst", {"/bin/sh", "-c", "{bin}/wdb2vcd --no-date {db} | /usr/bin/vcd2fst - {out}.pipe.fst"}},
    {"python", {"/usr/bin/python3", "{bin}/bench/load_signals.py", "{db}"}},
};
constexpr char kVcd2fst[] = "/usr/bin/vcd2fst";
constexpr std::string_view kSpread = "-spread";
constexpr double kMemoryAllowance = 64;  // MiB over the file's size

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kPage = 10240;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

struct Result {
  double seconds;  // wall
  double cpu;      // user and system
  double rssMiB;
};

// spawn runs argv with standard output going to fd out, and waits for it.
Result spawn(const std::vector<std::string>& argv, int out) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid < 0) die("fork: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    if (dup2(out, STDOUT_FILENO) < 0) _exit(127);
    execv(args[0], args.data());
    std::fprintf(stderr, "bench: cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) die("wait4: " + std::string(std::strerror(errno)));
  clock_gettime(CLOCK_MONOTONIC, &t1);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(argv[0] + " failed on " + argv.back());
  auto sec = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
  return {double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9,
          sec(ru.ru_utime) + sec(ru.ru_stime), double(ru.ru_maxrss) / 1024.0};
}

// capture runs argv and returns what it wrote on standard output.
std::string capture(const std::vector<std::string>& argv) {
  char path[] = "/tmp/bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) die("mkstemp: " + std::string(std::strerror(errno)));
  unlink(path);
  spawn(argv, fd);
  std::string s;
  char buf[4096];
  ssize_t n;
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  close(fd);
  return s;
}

// number reads 10k, 100m, 10000 and the like.
uint64_t number(const std::string& s) {
  char* end = nullptr;
  uint64_t v = std::strtoull(s.c_str(), &end, 10);
  if (end == s.c_str()) die("bad number in " + s);
  if (*end == 'k') v *= 1000, end++;
  else if (*end == 'm') v *= 1000000, end++;
  if (*end != '\0') die("bad number " + s);
  return v;
}

// The counts gen wrote beside the database: "name value" lines.
std::map<std::string, uint64_t> readInfo(const std::string& path) {
  std::map<std::string, uint64_t> m;
  std::ifstream in(path);
  std::string k;
  uint64_t v;
  while (in >> k >> v) m[k] = v;
  return m;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin, dbs, before;
  int rounds = 5;
  std::vector<std::string> names;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if ((a == "--bin" || a == "--dbs" || a == "--rounds" || a == "--before") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--bin") bin = v;
      if (a == "--dbs") dbs = v;
      if (a == "--before") before = v;
      if (a == "--rounds") rounds = std::max(1, std::atoi(v.c_str()));
    } else if (!a.empty() && a[0] != '-') {
      names.push_back(a);
    } else {
      die("usage: run --bin BUILD --dbs DIR [--rounds N] [--before OLD] SIGNALS-CHANGES...");
    }
  }
  if (bin.empty() || dbs.empty() || names.empty())
    die("usage: run --bin BUILD --dbs DIR [--rounds N] [--before OLD] SIGNALS-CHANGES...");
  // What runs, in the order of a round: name and the directory of its program.
  std::vector<std::pair<std::string, std::string>> runs;
  std::vector<const Command*> of;
  for (const Command& c : kCommands) {
    if (c.name == "python" && !exists(bin + "/bench/load_signals.py")) continue;
    runs.push_back({c.name, bin});
    of.push_back(&c);
    const bool ours = c.argv[0][0] != '/' || c.name == "python";
    if (!before.empty() && of.size() > 1 && ours &&
        (c.name != "python" || exists(before + "/bench/load_signals.py"))) {
      runs.push_back({c.name + " before", before});
      of.push_back(&c);
    }
  }
  mkdir(dbs.c_str(), 0777);
  int null = open("/dev/null", O_WRONLY);
  if (null < 0) die("cannot open /dev/null");

  std::vector<std::string> table = {
      "| database | file MiB | inflated MiB | changes | command | wall s | spread | x floor | cpu s | x floor | M changes/s | "
      "peak RSS MiB | file + 2 x inflated |",
      "|---|--:|--:|--:|---|--:|--:|--:|--:|--:|--:|--:|--:|"};
  std::vector<std::string> notes;
  for (const std::string& name : names) {
    size_t dash = name.find('-');
    if (dash == std::string::npos) die("a database is named SIGNALS-CHANGES, such as 10k-10m: " + name);
    std::string counts = name.substr(dash + 1);
    std::vector<std::string> shape;
    if (counts.ends_with(kSpread)) {
      counts.resize(counts.size() - kSpread.size());
      shape = {"--arenas", "921", "--slow", "4"};
    }
    const std::string db = dbs + "/" + name + ".wdb";
    if (!exists(db) || !exists(db + ".info")) {
      std::fprintf(stderr, "bench: making %s\n", db.c_str());
      std::vector<std::string> gen = {bin + "/bench/bench-gen", "--signals", std::to_string(number(name.substr(0, dash))),
                                      "--changes", std::to_string(number(counts)), "--out", db};
      gen.insert(gen.end(), shape.begin(), shape.end());
      Result r = spawn(gen, STDERR_FILENO);
      std::fprintf(stderr, "bench: made %s in %.1f s\n", db.c_str(), r.seconds);
    }
    std::map<std::string, uint64_t> info = readInfo(db + ".info");
    const uint64_t changes = info["changes"], pages = info["pages"];
    struct stat st;
    if (stat(db.c_str(), &st) != 0) die("cannot stat " + db);

    // The FST that fst2vcd reads: vcd2fst of our own VCD, made once.
    const std::string fst = dbs + "/" + name + ".fst";
    if (!exists(fst)) {
      const std::string vcd = dbs + "/" + name + ".vcd";
      std::fprintf(stderr, "bench: making %s\n", fst.c_str());
      Result r = spawn({bin + "/wdb2vcd", "--no-date", "-o", vcd, db}, STDERR_FILENO);
      Result f = spawn({kVcd2fst, vcd, fst + ".tmp"}, STDERR_FILENO);
      unlink(vcd.c_str());
      if (rename((fst + ".tmp").c_str(), fst.c_str()) != 0) die("cannot make " + fst);
      std::fprintf(stderr, "bench: made %s in %.1f s (VCD %.1f s)\n", fst.c_str(), r.seconds + f.seconds, r.seconds);
    }

    std::vector<std::vector<std::string>> argvs;
    const std::string out = db.substr(0, db.size() - 4);
    // A command run "before" writes beside the others' output, not over it:
    // the sizes compared after the table are those of this build's files.
    const std::string outBefore = out + ".before";
    for (size_t c = 0; c < runs.size(); c++) {
      std::vector<std::string> a;
      const std::string& o = runs[c].first.ends_with(" before") ? outBefore : out;
      for (std::string s : of[c]->argv) {
        for (auto [key, value] : {std::pair<std::string_view, const std::string&>{"{db}", db}, {"{fst}", fst},
                                  {"{out}", o}, {"{bin}", runs[c].second}})
          for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
            s.replace(at, key.size(), value);
        a.push_back(s);
      }
      if (a[0][0] != '/') a[0] = runs[c].second + "/" + a[0];
      argvs.push_back(a);
    }
    // The floor must see every change the generator made, one record each.
    const std::string floorSays = capture(argvs[0]);
    unsigned long long fp = 0, fr = 0;
    if (std::sscanf(floorSays.c_str(), "pages %llu records %llu", &fp, &fr) != 2 || fp != pages || fr != changes)
      die("the floor read " + floorSays + " of " + db + ", whose info says " + std::to_string(pages) + " pages, " +
          std::to_string(changes) + " changes");

    // What the module's script holds: its arrays' bytes count in its
    // memory allowance.
    double arraysMiB = 0;
    for (size_t c = 0; c < argvs.size(); c++) {
      if (runs[c].first != "python") continue;
      const std::string says = capture(argvs[c]);
      unsigned long long sigs = 0, got = 0, bytes = 0;
      if (std::sscanf(says.c_str(), "signals %llu changes %llu bytes %llu", &sigs, &got, &bytes) != 3 || got == 0)
        die("the module's script said " + says + " of " + db);
      arraysMiB = double(bytes) / kMiB;
    }

    std::vector<std::vector<Result>> results(argvs.size());
    for (int r = 0; r < rounds; r++) {
      for (size_t c = 0; c < argvs.size(); c++) {
        results[c].push_back(spawn(argvs[c], null));
        std::fprintf(stderr, "bench: %s round %d %s %.2f s %.0f MiB\n", name.c_str(), r + 1, runs[c].first.c_str(),
                     results[c].back().seconds, results[c].back().rssMiB);
      }
    }
    double floorTime = 0, floorCpu = 0, vcdTime = 0, fstTime = 0, oursTime = 0, pipeTime = 0, oursPeak = 0;
    double dumpTime = 0, pyTime = 0;
    for (size_t c = 0; c < argvs.size(); c++) {
      std::vector<double> t, u, m;
      for (const Result& x : results[c]) t.push_back(x.seconds), u.push_back(x.cpu), m.push_back(x.rssMiB);
      const double mt = median(t), mu = median(u);
      if (c == 0) floorTime = mt, floorCpu = mu;
      const double file = double(st.st_size) / kMiB;
      if (runs[c].first == "wdb2vcd") {
        vcdTime = mt;
        const double peak = *std::max_element(m.begin(), m.end());
        char line[256];
        std::snprintf(line, sizeof line, "%s: wdb2vcd peak RSS %.0f MiB, %s file + %.0f MiB = %.0f MiB", name.c_str(),
                      peak, peak < file + kMemoryAllowance ? "under" : "OVER", kMemoryAllowance,
                      file + kMemoryAllowance);
        notes.push_back(line);
      }
      if (runs[c].first == "fst2vcd") fstTime = mt;
      if (runs[c].first == "wdb2fst") oursTime = mt, oursPeak = *std::max_element(m.begin(), m.end());
      if (runs[c].first == "pipe to vcd2fst") pipeTime = mt;
      if (runs[c].first == "dump") dumpTime = mt;
      if (runs[c].first == "python") {
        pyTime = mt;
        const double peak = *std::max_element(m.begin(), m.end());
        const double allowed = file + arraysMiB + kMemoryAllowance;
        char line[256];
        std::snprintf(line, sizeof line, "%s: python peak RSS %.0f MiB, %s file + arrays %.0f MiB + %.0f MiB = %.0f MiB",
                      name.c_str(), peak, peak < allowed ? "under" : "OVER", arraysMiB, kMemoryAllowance, allowed);
        notes.push_back(line);
      }
      const double spread = (*std::max_element(t.begin(), t.end()) - *std::min_element(t.begin(), t.end())) / mt;
      char row[512];
      const double inflated = double(pages) * kPage / kMiB;
      std::snprintf(row, sizeof row,
                    "| %s | %.0f | %.0f | %llu | %s | %.2f | %.0f%% | %.1f | %.2f | %.1f | %.2f | %.0f | %.0f |",
                    name.c_str(), file, inflated, (unsigned long long)changes, runs[c].first.c_str(), mt,
                    100 * spread, mt / floorTime, mu, mu / floorCpu, double(changes) / mt / 1e6, median(m),
                    file + 2 * inflated);
      table.push_back(row);
    }
    if (pyTime > 0 && dumpTime > 0) {
      char line[256];
      std::snprintf(line, sizeof line,
                    "%s: python loads every signal as arrays in %.2f s (%.2f M changes/s), the dump takes %.2f s: "
                    "%.2f x the time of the dump",
                    name.c_str(), pyTime, double(changes) / pyTime / 1e6, dumpTime, pyTime / dumpTime);
      notes.push_back(line);
    }
    if (vcdTime > 0 && fstTime > 0) {
      char line[256];
      std::snprintf(line, sizeof line, "%s: wdb2vcd %.2f s, fst2vcd %.2f s: wdb2vcd takes %.2f x the time of fst2vcd",
                    name.c_str(), vcdTime, fstTime, vcdTime / fstTime);
      notes.push_back(line);
    }
    struct stat a, b;
    if (oursTime > 0 && pipeTime > 0 && stat((out + ".wdb2fst.fst").c_str(), &a) == 0 &&
        stat((out + ".pipe.fst").c_str(), &b) == 0) {
      const double file = double(st.st_size) / kMiB;
      char line[512];
      std::snprintf(line, sizeof line,
                    "%s: wdb2fst %.2f s, wdb2vcd | vcd2fst %.2f s: %.1f x faster; FST %.1f MiB, vcd2fst's %.1f MiB: "
                    "%.2f x its size; wdb2fst peak RSS %.0f MiB, %s file + %.0f MiB = %.0f MiB",
                    name.c_str(), oursTime, pipeTime, pipeTime / oursTime, double(a.st_size) / kMiB,
                    double(b.st_size) / kMiB, double(a.st_size) / double(b.st_size), oursPeak,
                    oursPeak < file + kMemoryAllowance ? "under" : "OVER", kMemoryAllowance, file + kMemoryAllowance);
      notes.push_back(line);
    }
    unlink((out + ".wdb2fst.fst").c_str());
    unlink((outBefore + ".wdb2fst.fst").c_str());
    unlink((out + ".pipe.fst").c_str());
  }
  std::printf("\nmedians of %d interleaved rounds; spread is (max-min)/median of the wall times;\n"
              "M changes/s is value changes (lines of the dump's values section) per wall second\n\n",
              rounds);
  for (const std::string& line : table) std::printf("%s\n", line.c_str());
  std::printf("\n");
  for (const std::string& line : notes) std::printf("%s\n", line.c_str());
  return 0;
}
