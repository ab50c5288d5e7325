// What the export commands share: their options (--output, --begin, --end,
// --scope, --gtkw, --no-date, --help, --version), the time a window is given
// in, the output file that appears only when complete, progress on the
// terminal, and the exit statuses. A command names itself and says what its
// output may be; the messages are then one line each, in its name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text.h"
#include "wdb/wdb.h"

namespace cmdline {

// The exit statuses of every command.
constexpr int kExitOK = 0;       // done; notes on stderr may say what was left out
constexpr int kExitFailed = 1;   // the database cannot be read or the output cannot be written
constexpr int kExitUsage = 2;    // a bad command line

// Command is what a command says of itself.
struct Command {
  std::string_view Name;     // as in its messages: wdb2vcd
  std::string_view Help;     // the text of --help
  std::string_view Version;  // the text of --version
  // Whether the output may go to standard output (no -o, or -o -); if not,
  // -o - is refused.
  bool Stdout = true;
};

// A time given on the command line, as the exact fraction Num / 10^Shift of
// the unit it names (Unit empty: database time steps).
struct TimeArg {
  std::string Text;
  uint64_t Num = 0;
  int Shift = 0;
  std::string Unit;
};

struct Args {
  std::string in;
  std::string output;  // empty: standard output, or the command's default
  std::string gtkw;
  bool date = true;
  bool haveBegin = false, haveEnd = false;
  TimeArg begin, end;
  std::vector<std::string> scopes;
};

// Parse reads the command line; --help and --version print and exit 0, a
// bad command line says why and exits kExitUsage.
Args Parse(const Command& cmd, int argc, char** argv);

// BadUsage says why the command line is bad and exits kExitUsage.
[[noreturn]] void BadUsage(const Command& cmd, const std::string& why);

// Window turns --begin and --end into database time steps of f.
wdb::Error Window(const Command& cmd, const Args& a, const wdb::File& f, wdb::Window* w);

// ToSteps converts t exactly to database time steps of stepExp (the power
// of ten of one step, in femtoseconds) times stepScale; false when it is
// past the last one.
bool ToSteps(const TimeArg& t, int stepExp, uint64_t stepScale, bool up, uint64_t* out);

// ParseTime reads s, a number with an optional unit; false when it is not a time.
bool ParseTime(const Command& cmd, const char* opt, const std::string& s, TimeArg* out);

std::string ErrnoText(int e);
void WriteErr(std::string_view s);
void WriteOut(std::string_view s);

// Absolute gives path as seen from anywhere.
std::string Absolute(const std::string& path);

// DateText is the current time as asctime writes it, without the newline.
std::string DateText();

// A file written under a temporary name beside its final one and renamed
// over it only when complete, so that FILE never holds half an output. An
// output that exists and is no regular file (-o /dev/null, a FIFO a viewer
// reads from) is written in place instead: a file renamed over a device
// would replace the device for every other program on the machine.
class AtomicFile {
 public:
  explicit AtomicFile(std::string path) : path_(std::move(path)), tmp_(path_ + ".XXXXXX") {}
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  wdb::Error Open();
  int fd() const { return fd_; }

  // Commit closes the file and puts it in place; sinkErrno is the first
  // write error met, if any.
  wdb::Error Commit(int sinkErrno);

 private:
  std::string path_;
  std::string tmp_;
  int fd_ = -1;
  bool done_ = false;
  bool direct_ = false;  // written in place: a device or a pipe
};

// ExportReading is how every export reads a database (the commands and the
// Python module): by the general rules, each page inflated once by the walk,
// and simulations never closed or cut short read up to where their pages end.
wdb::ReadOptions ExportReading();
// EndWhereKnown ends w where the waveform of f is known to end, for a file
// never closed or cut short.
void EndWhereKnown(const wdb::File& f, wdb::Window* w);

// Open reads the database a.in for an export and turns --begin and --end
// into w: every page is read once in time order, with a small page cache,
// and a simulation never closed is read up to where its listed pages end.
// On failure it prints the one error line and gives false.
bool Open(const Command& cmd, const Args& a, wdb::File* f, wdb::Window* w);

// Notes prints what an export of objects logged objects (notExported of
// them left out) should tell the user: a simulation never closed, nothing
// to export, objects left out.
void Notes(const Command& cmd, const Args& a, const wdb::File& f, size_t objects, size_t notExported);

// Save writes a file beside the export (the --gtkw save file) through
// write, atomically; on failure it prints the one error line and gives
// false.
bool Save(const Command& cmd, const std::string& path, const std::function<void(text::Sink&)>& write);

// Progress shows pages read of all pages on the terminal, no more often than
// every whole percent.
struct Progress {
  std::string_view name;
  uint64_t shown = UINT64_MAX;
  bool any = false;
  void operator()(uint64_t read, uint64_t all);
  // end clears the line.
  void end();
};

}  // namespace cmdline
