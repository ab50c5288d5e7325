// The options, times, output file and progress of the export commands.
#include "common/common.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "text/text.h"

namespace cmdline {

using wdb::Error;
using wdb::Errorf;

std::string ErrnoText(int e) {
  std::string s = std::strerror(e);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

void WriteErr(std::string_view s) {
  text::FdSink sink(STDERR_FILENO);
  sink.Write(s.data(), s.size());
}

void WriteOut(std::string_view s) {
  text::FdSink sink(STDOUT_FILENO);
  sink.Write(s.data(), s.size());
}

void BadUsage(const Command& cmd, const std::string& why) {
  std::string n(cmd.Name);
  WriteErr(n + ": " + why + "\nTry '" + n + " --help' for more information.\n");
  std::exit(kExitUsage);
}

namespace {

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

}  // namespace

bool ParseTime(const Command& cmd, const char* opt, const std::string& s, TimeArg* out) {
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
    if (out->Num > (UINT64_MAX - 9) / 10) BadUsage(cmd, std::string(opt) + "=" + s + ": too many digits");
    out->Num = out->Num * 10 + uint64_t(c - '0');
    if (point) out->Shift++;
  }
  if (!digits) return false;
  size_t u = i;
  while (u < s.size() && s[u] == ' ') u++;
  out->Unit = s.substr(u);
  return out->Unit.empty() || unitExp(out->Unit) >= 0;
}

// ToSteps converts t exactly to database time steps of stepExp (the power
// of ten of one step, in femtoseconds) times stepScale. A time that falls
// between two steps rounds toward the inside of the window: a beginning up
// and an end down, so that the window holds exactly the changes whose times
// lie inside the times the user gave, and no change outside them.
bool ToSteps(const TimeArg& t, int stepExp, uint64_t stepScale, bool up, uint64_t* out) {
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

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!done_ && !direct_ && fd_ != -2) ::unlink(tmp_.c_str());
}

Error AtomicFile::Open() {
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    direct_ = true;
    do fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
      int e = errno;
      fd_ = -2;
      return Error::Sys(e, fmt::format("create {}: {}", path_, ErrnoText(e)));
    }
    return Error();
  }
  fd_ = ::mkostemp(tmp_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    int e = errno;
    fd_ = -2;  // nothing to remove
    return Error::Sys(e, fmt::format("create {}: {}", path_, ErrnoText(e)));
  }
  // mkstemp makes the file private; the output should have the permissions
  // any new file of the user gets.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
  return Error();
}

Error AtomicFile::Commit(int sinkErrno) {
  if (sinkErrno != 0) return Error::Sys(sinkErrno, fmt::format("write {}: {}", path_, ErrnoText(sinkErrno)));
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    int e = errno;
    return Error::Sys(e, fmt::format("write {}: {}", path_, ErrnoText(e)));
  }
  if (direct_) {
    done_ = true;
    return Error();
  }
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
    int e = errno;
    return Error::Sys(e, fmt::format("rename {}: {}", path_, ErrnoText(e)));
  }
  done_ = true;
  return Error();
}


// absolute gives path as seen from anywhere, for the save file that must
// find the VCD wherever GTKWave is started.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> buf(4096);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return path;
  return std::string(buf.data()) + "/" + path;
}

void Progress::operator()(uint64_t read, uint64_t all) {
  uint64_t pct = all == 0 ? 100 : read * 100 / all;
  if (pct == shown) return;
  shown = pct;
  any = true;
  std::string line(1, '\r');
  line.append(name).append(": page ").append(std::to_string(read)).append(" of ").append(std::to_string(all));
  line.append(" (").append(std::to_string(pct)).append("%)");
  WriteErr(line);
}

void Progress::end() {
  if (any) WriteErr("\r\033[K");
}

Args Parse(const Command& cmd, int argc, char** argv) {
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
        if (!ParseTime(cmd, "--begin", optarg, &a.begin)) BadUsage(cmd, "--begin=" + std::string(optarg) + ": not a time");
        break;
      case kEnd:
        a.haveEnd = true;
        if (!ParseTime(cmd, "--end", optarg, &a.end)) BadUsage(cmd, "--end=" + std::string(optarg) + ": not a time");
        break;
      case kScope:
        if (*optarg == '\0') BadUsage(cmd, "--scope needs a scope path");
        a.scopes.push_back(optarg);
        break;
      case kGtkw: a.gtkw = optarg; break;
      case 'h': WriteOut(cmd.Help); std::exit(kExitOK);
      case kVersionOpt: WriteOut(cmd.Version); std::exit(kExitOK);
      case ':':
        if (optopt > 0 && optopt < 128) BadUsage(cmd, "option -" + std::string(1, char(optopt)) + " needs a value");
        BadUsage(cmd, "option " + last + " needs a value");
      default:
        if (optopt > 0 && optopt < 128) BadUsage(cmd, "unknown option -" + std::string(1, char(optopt)));
        if (optopt >= 256) BadUsage(cmd, "option " + last + " takes no value");
        BadUsage(cmd, "unknown option " + last);
    }
  }
  if (optind >= argc) BadUsage(cmd, "no database given");
  if (optind + 1 < argc) BadUsage(cmd, "one database at a time; extra argument " + std::string(argv[optind + 1]));
  a.in = argv[optind];
  if (a.in.empty()) BadUsage(cmd, "the database name is empty");
  if (a.output == "-") {
    if (!cmd.Stdout) BadUsage(cmd, "-o -: the output cannot go to standard output");
    a.output.clear();
  }
  if (cmd.Stdout && !a.gtkw.empty() && a.output.empty())
    BadUsage(cmd, "--gtkw needs --output: the save file names the VCD it opens");
  return a;
}

wdb::ReadOptions ExportReading() {
  wdb::ReadOptions ro;
  // Pages the File keeps inflated beyond the ones a pass needs. An export
  // reads each page once in time order, so a cache only costs memory: a
  // small one keeps the peak near the file's own size whatever the
  // waveform's length.
  ro.PageBudget = uint64_t{16} << 20;
  ro.OnePass = true;
  ro.General = true;
  ro.Unclosed = true;
  ro.CutShort = true;
  return ro;
}

void EndWhereKnown(const wdb::File& f, wdb::Window* w) {
  // A simulation never closed holds its waveform only up to where the pages
  // its arena records list end, and a file cut short up to where the pages
  // it holds end; past that a signal's value is not known.
  if (f.Format().Unclosed || f.Format().CutShort) w->End = std::min(w->End, f.Format().Complete);
}

bool Open(const Command& cmd, const Args& a, wdb::File* f, wdb::Window* w) {
  Error err = wdb::ReadFile(a.in, f, ExportReading());
  if (!err) err = Window(cmd, a, *f, w);
  if (err) {
    WriteErr(std::string(cmd.Name) + ": " + err.message() + "\n");
    return false;
  }
  EndWhereKnown(*f, w);
  return true;
}

void Notes(const Command& cmd, const Args& a, const wdb::File& f, size_t objects, size_t notExported) {
  const std::string n(cmd.Name);
  if (f.Format().CutShort) {
    // A file both never closed and cut short is told by the cut: that is
    // what the user can do something about (copy it again when the
    // simulator has finished).
    bool logs = false;
    for (const wdb::Object& o : f.Objects()) logs = logs || o.Logged;
    std::string line = n + ": " + a.in + ": cut short at " + std::to_string(f.Format().CutAt) + " bytes (" +
                       f.Format().CutPlace + "); ";
    if (!logs)
      line += "no change was written before the cut, nothing to export\n";
    else
      line += "exported " + std::to_string(objects) + " signals with changes up to " +
              std::to_string(f.Format().Complete) + " " + f.TimeUnit() + ", where the pages of arena " +
              std::to_string(f.Format().CompleteArena) + " end\n";
    WriteErr(line);
  } else if (f.Format().Unclosed && objects == 0) {
    WriteErr(n + ": " + a.in + ": the simulation was never closed, and the pages written so far hold no signal; " +
             "nothing to export\n");
  } else if (f.Format().Unclosed) {
    WriteErr(n + ": " + a.in + ": the simulation was never closed; exported " + std::to_string(objects) +
             " signals with changes up to " + std::to_string(f.Format().Complete) + " " + f.TimeUnit() +
             ", where the pages written so far end\n");
  } else if (objects == 0) {
    bool logs = false;
    for (const wdb::Object& o : f.Objects()) logs = logs || o.Logged;
    if (!logs || a.scopes.empty())
      WriteErr(n + ": " + a.in + " logs no signal; nothing to export\n");
    else
      WriteErr(n + ": " + a.in + " logs no signal at or below the scopes given; nothing to export\n");
  }
  if (notExported != 0) WriteErr(n + ": " + std::to_string(notExported) + " objects not exported\n");
}

bool Save(const Command& cmd, const std::string& path, const std::function<void(text::Sink&)>& write) {
  AtomicFile g(path);
  Error e = g.Open();
  if (!e) {
    text::FdSink gs(g.fd());
    write(gs);
    e = g.Commit(gs.Errno);
  }
  if (e) WriteErr(std::string(cmd.Name) + ": " + e.message() + "\n");
  return !e;
}

// Window turns --begin and --end into database time steps.
Error Window(const Command& cmd, const Args& a, const wdb::File& f, wdb::Window* w) {
  if (!a.haveBegin && !a.haveEnd) return Error();
  // The time unit is a multiple (1, 10, 100) of a power of a thousand.
  std::string unit = f.TimeUnit();
  size_t i = 0;
  uint64_t scale = 0;
  while (i < unit.size() && unit[i] >= '0' && unit[i] <= '9') scale = scale * 10 + uint64_t(unit[i++] - '0');
  if (i == 0) scale = 1;
  int exp = unitExp(std::string_view(unit).substr(i));
  if (exp < 0 || scale == 0 || scale > 1000) return Errorf("{}: time unit {} is unknown", a.in, unit);
  if (a.haveBegin && !ToSteps(a.begin, exp, scale, true, &w->Begin))
    BadUsage(cmd, "--begin=" + a.begin.Text + " is past the last time a database can hold (time unit " + unit + ")");
  if (a.haveEnd && !ToSteps(a.end, exp, scale, false, &w->End)) w->End = UINT64_MAX;
  if (w->Begin > w->End)
    BadUsage(cmd, "--begin=" + a.begin.Text + " is after --end=" + a.end.Text + " (time unit " + unit + ")");
  return Error();
}

// DateText is the current time as asctime writes it, without the newline.
std::string DateText() {
  time_t now = ::time(nullptr);
  tm t{};
  char buf[64];
  if (::localtime_r(&now, &t) == nullptr || ::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &t) == 0) return "";
  return buf;
}

}  // namespace cmdline
