// sondrak prints what it finds in a Vivado xsim waveform database: by
// default a byte-level probe of any file, with -dump every structure the
// reader decodes.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flags.h"
#include "report/report.h"
#include "text/text.h"
#include "wdb/wdb.h"

namespace {

using wdb::Error;
using wdb::Errorf;

constexpr char kDescription[] =
    "sondrak reads Vivado xsim waveform databases (.wdb).\n"
    "\n"
    "The .wdb format is undocumented. What this tool knows about it was\n"
    "worked out by an AI agent running experiments on files that Vivado\n"
    "2025.2 wrote for small designs, and reading the bytes that came out.\n"
    "No AMD documentation, source or binary was used. The decoding is\n"
    "checked against a truth file written per design from its VHDL or\n"
    "Verilog source, and every claim is scoped to Vivado 2025.2.\n"
    "It is not a specification. Where a wrong answer would be silent and\n"
    "expensive, open the database in Vivado instead.\n";

// errnoText is the system's message for an errno value in the lower-case
// form every other error line of the tool has ("no such file or directory").
std::string errnoText(int e) {
  std::string s = std::strerror(e);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

void writeAll(int fd, const std::string& s) {
  text::FdSink sink(fd);
  sink.Write(s.data(), s.size());
}

void usage(const flags::FlagSet& fs) {
  writeAll(STDERR_FILENO, kDescription + std::string("\nFlags:\n") + fs.Defaults());
}

// stdoutError reports output that never reached standard output, so that a
// lost report does not end in success.
Error stdoutError(const text::FdSink& sink) {
  if (sink.Errno == 0) return Error();
  // Only reachable when SIGPIPE is blocked: the reader left, nothing was lost
  // that anyone wanted.
  if (sink.Errno == EPIPE) std::exit(0);
  return Errorf("write /dev/stdout: {}", errnoText(sink.Errno));
}

// FileSource streams an open file to the probe. It owns the descriptor and
// closes it however the probe ends; a failing close is of no interest to a
// reader.
class FileSource : public probe::Source {
 public:
  FileSource(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  size_t Read(uint8_t* p, size_t n, Error* err) override {
    for (;;) {
      ssize_t got = ::read(fd_, p, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EINTR) continue;
      *err = Errorf("read {}: {}", path_, errnoText(errno));
      return 0;
    }
  }

  int fd() const { return fd_; }

 private:
  int fd_;
  std::string path_;
};

// run is the probe mode: it surveys the file in and prints the report.
Error run(const std::string& in, int64_t maxStrings, int64_t maxBlocks) {
  if (in.empty()) return Errorf("-in is required");
  int fd;
  do {
    fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Errorf("open {}: {}", in, errnoText(errno));
  FileSource src(fd, in);

  struct stat st;
  if (::fstat(src.fd(), &st) != 0) return Errorf("stat {}: {}", in, errnoText(errno));
  probe::Report rep;
  if (Error err = probe::Survey(src, static_cast<int64_t>(st.st_size), &rep)) return err;

  text::FdSink sink(STDOUT_FILENO);
  {
    text::Out out(sink);
    report::Probe(in, rep, maxStrings, maxBlocks, out);
  }
  return stdoutError(sink);
}

// runDump is the dump mode: it opens in as a database and prints it whole.
Error runDump(const std::string& in) {
  if (in.empty()) return Errorf("-in is required");
  wdb::File f;
  if (Error err = wdb::ReadFile(in, &f)) return err;
  text::FdSink sink(STDOUT_FILENO);
  if (Error err = report::Dump(f, sink)) return err;
  return stdoutError(sink);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that stops early (sondrak ... | head) ends the program quietly,
  // as it ends other Unix tools, even when our parent ignored SIGPIPE.
  signal(SIGPIPE, SIG_DFL);
  std::string in;
  bool dump = false;
  int64_t maxStrings = 0, maxBlocks = 0;

  flags::FlagSet fs;
  fs.String(&in, "in", "", "the .wdb file to inspect (required)");
  fs.Bool(&dump, "dump", false, "decode the file and print every known structure");
  // A negative count would ask the report for a negative number of lines;
  // it can only be a mistyped command line.
  fs.Int(&maxStrings, "max_strings", 40, "how many printable runs to print", true);
  fs.Int(&maxBlocks, "max_blocks", 16, "how many entropy blocks to print", true);

  std::string msg;
  switch (fs.Parse(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), &msg)) {
    case flags::FlagSet::Status::kOk:
      break;
    case flags::FlagSet::Status::kHelp:
      usage(fs);
      return 0;
    case flags::FlagSet::Status::kBad:
      writeAll(STDERR_FILENO, msg + "\n");
      usage(fs);
      return 2;
  }

  Error err = dump ? runDump(in) : run(in, maxStrings, maxBlocks);
  if (err) {
    writeAll(STDERR_FILENO, "sondrak: " + err.message() + "\n");
    return 1;
  }
  return 0;
}
