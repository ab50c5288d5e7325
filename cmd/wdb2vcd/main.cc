// wdb2vcd writes the waveforms of a Vivado xsim database (.wdb) as a VCD
// file, for GTKWave, Surfer and every other tool that reads VCD; the name
// follows GTKWave's converters (fst2vcd, vpd2vcd, wlf2vcd).

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"
#include "text/text.h"
#include "wdb/wdb.h"

namespace {

using wdb::Error;
using wdb::Errorf;

constexpr char kVersion[] = "wdb2vcd (sondrak) 0.1\n";

constexpr char kHelp[] =
    "Usage: wdb2vcd [OPTION]... FILE.wdb\n"
    "Write the logged signals of a Vivado xsim waveform database as a VCD file.\n"
    "\n"
    "  -o, --output=FILE  write the VCD to FILE (- for standard output, the default);\n"
    "                     FILE appears only when the whole VCD has been written\n"
    "      --no-date      leave out $date, so that two exports are byte-identical\n"
    "      --begin=TIME   export from TIME on; each signal starts with its value then\n"
    "      --end=TIME     export up to TIME\n"
    "      --scope=PATH   export only the signals at or below the scope PATH (tb.dut);\n"
    "                     may be given more than once\n"
    "      --gtkw=FILE    also write a GTKWave save file that shows every signal\n"
    "  -h, --help         print this help and exit\n"
    "      --version      print the version and exit\n"
    "\n"
    "TIME is a number of database time steps, or a number with a unit:\n"
    "fs, ps, ns, us, ms or s (10ns, 2.5us). For an FST file:\n"
    "  wdb2vcd run.wdb | vcd2fst - run.fst\n"
    "\n"
    "Exit status: 0 on success, 1 when the database cannot be read or the VCD\n"
    "cannot be written, 2 for a bad command line.\n";

// Pages the File keeps inflated beyond the ones a pass needs. The export reads
// each page once in time order, so a cache only costs memory: a small one
// keeps the peak near the file's own size whatever the waveform's length.
constexpr uint64_t kPageBudget = uint64_t{16} << 20;

std::string errnoText(int e) {
  std::string s = std::strerror(e);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

void writeErr(std::string_view s) {
  text::FdSink sink(STDERR_FILENO);
  sink.Write(s.data(), s.size());
}

void writeOut(std::string_view s) {
  text::FdSink sink(STDOUT_FILENO);
  sink.Write(s.data(), s.size());
}

[[noreturn]] void badUsage(const std::string& why) {
  writeErr("wdb2vcd: " + why + "\nTry 'wdb2vcd --help' for more information.\n");
  std::exit(2);
}

// A time given on the command line, as the exact fraction Num / 10^Shift of
// the unit it names (Unit empty: database time steps).
struct TimeArg {
  std::string Text;
  uint64_t Num = 0;
  int Shift = 0;
  std::string Unit;
};

// The power of ten of each unit, in femtoseconds.
int unitExp(std::string_view u) {
  if (u == "fs") return 0;
  if (u == "ps") return 3;
  if (u == "ns") return 6;
  if (u == "us") return 9;
  if (u == "ms") return 12;
  if (u == "s") return 15;
  return -1;
}

bool parseTime(const char* opt, const std::string& s, TimeArg* out) {
  out->Text = s;
  size_t i = 0;
  bool digits = false, point = false;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    digits = true;
    if (out->Num > (UINT64_MAX - 9) / 10) badUsage(std::string(opt) + "=" + s + ": too many digits");
    out->Num = out->Num * 10 + uint64_t(c - '0');
    if (point) out->Shift++;
  }
  if (!digits) return false;
  size_t u = i;
  while (u < s.size() && s[u] == ' ') u++;
  out->Unit = s.substr(u);
  return out->Unit.empty() || unitExp(out->Unit) >= 0;
}

// toSteps converts t exactly to database time steps of stepExp (the power
// of ten of one step, in femtoseconds) times stepScale. A time that falls
// between two steps rounds toward the inside of the window: a beginning up
// and an end down, so that the window holds exactly the changes whose times
// lie inside the times the user gave, and no change outside them.
bool toSteps(const TimeArg& t, int stepExp, uint64_t stepScale, bool up, uint64_t* out) {
  using u128 = unsigned __int128;
  // steps = Num * 10^(unitExp - Shift - stepExp) / stepScale
  int e = t.Unit.empty() ? -t.Shift : unitExp(t.Unit) - t.Shift - stepExp;
  u128 num = t.Num, den = t.Unit.empty() ? 1 : stepScale;
  for (; e > 0; e--) {
    if (num > ~u128{0} / 10) return false;
    num *= 10;
  }
  for (; e < 0; e++) {
    // A denominator above every possible numerator leaves only 0 and 1.
    if (den > u128{UINT64_MAX} * 1000) {
      *out = up && num != 0 ? 1 : 0;
      return true;
    }
    den *= 10;
  }
  u128 q = num / den;
  if (up && q * den != num) q++;
  if (q > UINT64_MAX) return false;
  *out = uint64_t(q);
  return true;
}

// A file written under a temporary name beside its final one and renamed
// over it only when complete, so that FILE never holds half an output. An
// output that exists and is no regular file (-o /dev/null, a FIFO a viewer
// reads from) is written in place instead: a file renamed over a device
// would replace the device for every other program on the machine.
class AtomicFile {
 public:
  explicit AtomicFile(std::string path) : path_(std::move(path)), tmp_(path_ + ".XXXXXX") {}
  ~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!done_ && !direct_ && fd_ != -2) ::unlink(tmp_.c_str());
  }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  Error Open() {
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      direct_ = true;
      do fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      while (fd_ < 0 && errno == EINTR);
      if (fd_ < 0) {
        int e = errno;
        fd_ = -2;
        return Errorf("create {}: {}", path_, errnoText(e));
      }
      return Error();
    }
    fd_ = ::mkostemp(tmp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      int e = errno;
      fd_ = -2;  // nothing to remove
      return Errorf("create {}: {}", path_, errnoText(e));
    }
    // mkstemp makes the file private; the output should have the permissions
    // any new file of the user gets.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return Error();
  }
  int fd() const { return fd_; }

  // Commit closes the file and puts it in place; sinkErrno is the first
  // write error met, if any.
  Error Commit(int sinkErrno) {
    if (sinkErrno != 0) return Errorf("write {}: {}", path_, errnoText(sinkErrno));
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Errorf("write {}: {}", path_, errnoText(errno));
    if (direct_) {
      done_ = true;
      return Error();
    }
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) return Errorf("rename {}: {}", path_, errnoText(errno));
    done_ = true;
    return Error();
  }

 private:
  std::string path_;
  std::string tmp_;
  int fd_ = -1;
  bool done_ = false;
  bool direct_ = false;  // written in place: a device or a pipe
};

// absolute gives path as seen from anywhere, for the save file that must
// find the VCD wherever GTKWave is started.
std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> buf(4096);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return path;
  return std::string(buf.data()) + "/" + path;
}

// Progress shows pages read of all pages on the terminal, no more often than
// every whole percent.
struct Progress {
  uint64_t shown = UINT64_MAX;
  bool any = false;
  void operator()(uint64_t read, uint64_t all) {
    uint64_t pct = all == 0 ? 100 : read * 100 / all;
    if (pct == shown) return;
    shown = pct;
    any = true;
    writeErr("\rwdb2vcd: page " + std::to_string(read) + " of " + std::to_string(all) + " (" +
             std::to_string(pct) + "%)");
  }
  void end() {
    if (any) writeErr("\r\033[K");
  }
};

struct Args {
  std::string in;
  std::string output;  // empty or "-": standard output
  std::string gtkw;
  bool date = true;
  bool haveBegin = false, haveEnd = false;
  TimeArg begin, end;
  std::vector<std::string> scopes;
};

Args parseArgs(int argc, char** argv) {
  enum { kNoDate = 256, kBegin, kEnd, kScope, kGtkw, kVersionOpt };
  static const option kLong[] = {
      {"output", required_argument, nullptr, 'o'}, {"no-date", no_argument, nullptr, kNoDate},
      {"begin", required_argument, nullptr, kBegin}, {"end", required_argument, nullptr, kEnd},
      {"scope", required_argument, nullptr, kScope}, {"gtkw", required_argument, nullptr, kGtkw},
      {"help", no_argument, nullptr, 'h'},           {"version", no_argument, nullptr, kVersionOpt},
      {nullptr, 0, nullptr, 0},
  };
  Args a;
  opterr = 0;  // the messages are ours, one line each
  for (;;) {
    int c = getopt_long(argc, argv, ":o:h", kLong, nullptr);
    if (c == -1) break;
    // After a long option, optind has passed it; a short one is optopt.
    std::string last = argv[optind - 1];
    last = last.substr(0, last.find('='));
    switch (c) {
      case 'o': a.output = optarg; break;
      case kNoDate: a.date = false; break;
      case kBegin:
        a.haveBegin = true;
        if (!parseTime("--begin", optarg, &a.begin)) badUsage("--begin=" + std::string(optarg) + ": not a time");
        break;
      case kEnd:
        a.haveEnd = true;
        if (!parseTime("--end", optarg, &a.end)) badUsage("--end=" + std::string(optarg) + ": not a time");
        break;
      case kScope:
        if (*optarg == '\0') badUsage("--scope needs a scope path");
        a.scopes.push_back(optarg);
        break;
      case kGtkw: a.gtkw = optarg; break;
      case 'h': writeOut(kHelp); std::exit(0);
      case kVersionOpt: writeOut(kVersion); std::exit(0);
      case ':':
        if (optopt > 0 && optopt < 128) badUsage("option -" + std::string(1, char(optopt)) + " needs a value");
        badUsage("option " + last + " needs a value");
      default:
        if (optopt > 0 && optopt < 128) badUsage("unknown option -" + std::string(1, char(optopt)));
        if (optopt >= 256) badUsage("option " + last + " takes no value");
        badUsage("unknown option " + last);
    }
  }
  if (optind >= argc) badUsage("no database given");
  if (optind + 1 < argc) badUsage("one database at a time; extra argument " + std::string(argv[optind + 1]));
  a.in = argv[optind];
  if (a.in.empty()) badUsage("the database name is empty");
  if (a.output == "-") a.output.clear();
  if (!a.gtkw.empty() && a.output.empty()) badUsage("--gtkw needs --output: the save file names the VCD it opens");
  return a;
}

// window turns --begin and --end into database time steps.
Error window(const Args& a, const wdb::File& f, wdb::Window* w) {
  if (!a.haveBegin && !a.haveEnd) return Error();
  // The time unit is a multiple (1, 10, 100) of a power of a thousand.
  std::string unit = f.TimeUnit();
  size_t i = 0;
  uint64_t scale = 0;
  while (i < unit.size() && unit[i] >= '0' && unit[i] <= '9') scale = scale * 10 + uint64_t(unit[i++] - '0');
  if (i == 0) scale = 1;
  int exp = unitExp(std::string_view(unit).substr(i));
  if (exp < 0 || scale == 0 || scale > 1000) return Errorf("{}: time unit {} is unknown", a.in, unit);
  if (a.haveBegin && !toSteps(a.begin, exp, scale, true, &w->Begin))
    badUsage("--begin=" + a.begin.Text + " is past the last time a database can hold (time unit " + unit + ")");
  if (a.haveEnd && !toSteps(a.end, exp, scale, false, &w->End)) w->End = UINT64_MAX;
  if (w->Begin > w->End)
    badUsage("--begin=" + a.begin.Text + " is after --end=" + a.end.Text + " (time unit " + unit + ")");
  return Error();
}

// dateText is the current time as asctime writes it, without the newline.
std::string dateText() {
  time_t now = ::time(nullptr);
  tm t{};
  char buf[64];
  if (::localtime_r(&now, &t) == nullptr || ::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &t) == 0) return "";
  return buf;
}

int run(const Args& a) {
  wdb::File f;
  wdb::ReadOptions ro;
  ro.PageBudget = kPageBudget;
  ro.OnePass = true;
  ro.General = true;
  if (Error err = wdb::ReadFile(a.in, &f, ro)) {
    writeErr("wdb2vcd: " + err.message() + "\n");
    return 1;
  }
  report::VcdOptions opt;
  if (Error err = window(a, f, &opt.Window)) {
    writeErr("wdb2vcd: " + err.message() + "\n");
    return 1;
  }
  if (a.date) opt.Date = dateText();
  opt.Scopes = a.scopes;
  Progress progress;
  if (::isatty(STDERR_FILENO)) opt.Progress = [&progress](uint64_t r, uint64_t all) { progress(r, all); };

  std::unique_ptr<AtomicFile> file;
  int fd = STDOUT_FILENO;
  if (!a.output.empty()) {
    file = std::make_unique<AtomicFile>(a.output);
    if (Error err = file->Open()) {
      writeErr("wdb2vcd: " + err.message() + "\n");
      return 1;
    }
    fd = file->fd();
  }
  text::FdSink sink(fd);
  report::VcdResult res;
  Error err = report::Vcd(f, sink, opt, &res);
  progress.end();
  if (err) {
    writeErr("wdb2vcd: " + a.in + ": " + err.message() + "\n");
    return 1;
  }
  if (file) {
    err = file->Commit(sink.Errno);
  } else if (sink.Errno == EPIPE) {
    // Only reachable when SIGPIPE is blocked: the reader left, nothing was
    // lost that anyone wanted.
    return 0;
  } else if (sink.Errno != 0) {
    err = Errorf("write /dev/stdout: {}", errnoText(sink.Errno));
  }
  if (err) {
    writeErr("wdb2vcd: " + err.message() + "\n");
    return 1;
  }

  if (!a.gtkw.empty()) {
    AtomicFile g(a.gtkw);
    if (Error e = g.Open()) {
      writeErr("wdb2vcd: " + e.message() + "\n");
      return 1;
    }
    text::FdSink gs(g.fd());
    report::Gtkw(res, absolute(a.output), gs);
    if (Error e = g.Commit(gs.Errno)) {
      writeErr("wdb2vcd: " + e.message() + "\n");
      return 1;
    }
  }

  if (res.Objects == 0) {
    bool logs = false;
    for (const wdb::Object& o : f.Objects()) logs = logs || o.Logged;
    if (!logs || a.scopes.empty())
      writeErr("wdb2vcd: " + a.in + " logs no signal; nothing to export\n");
    else
      writeErr("wdb2vcd: " + a.in + " logs no signal at or below the scopes given; nothing to export\n");
  }
  if (!res.NotExported.empty()) writeErr("wdb2vcd: " + std::to_string(res.NotExported.size()) + " objects not exported\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that stops early (wdb2vcd ... | head) ends the program quietly,
  // as it ends other Unix tools, even when our parent ignored SIGPIPE.
  signal(SIGPIPE, SIG_DFL);
  return run(parseArgs(argc, argv));
}
