// wdb2vcd writes the waveforms of a Vivado xsim database (.wdb) as a VCD
// file, for GTKWave, Surfer and every other tool that reads VCD; the name
// follows GTKWave's converters (fst2vcd, vpd2vcd, wlf2vcd).

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "common/common.h"
#include "report/report.h"
#include "text/text.h"
#include "wdb/wdb.h"

namespace {

using wdb::Error;
using wdb::Errorf;
using namespace cmdline;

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
    "fs, ps, ns, us, ms or s (10ns, 2.5us). For an FST file, GTKWave's compact\n"
    "format, use wdb2fst run.wdb.\n"
    "\n"
    "Exit status: 0 on success, 1 when the database cannot be read or the VCD\n"
    "cannot be written, 2 for a bad command line.\n";

constexpr Command kCommand{"wdb2vcd", kHelp, kVersion, true};

int run(const Args& a) {
  wdb::File f;
  report::VcdOptions opt;
  if (!Open(kCommand, a, &f, &opt.Window)) return kExitFailed;
  if (a.date) opt.Date = DateText();
  opt.Scopes = a.scopes;
  Progress progress{kCommand.Name};
  if (::isatty(STDERR_FILENO)) opt.Progress = [&progress](uint64_t r, uint64_t all) { progress(r, all); };

  std::unique_ptr<AtomicFile> file;
  int fd = STDOUT_FILENO;
  if (!a.output.empty()) {
    file = std::make_unique<AtomicFile>(a.output);
    if (Error err = file->Open()) {
      WriteErr("wdb2vcd: " + err.message() + "\n");
      return kExitFailed;
    }
    fd = file->fd();
  }
  text::FdSink sink(fd);
  report::VcdResult res;
  Error err = report::Vcd(f, sink, opt, &res);
  progress.end();
  if (err) {
    WriteErr("wdb2vcd: " + a.in + ": " + err.message() + "\n");
    return kExitFailed;
  }
  if (file) {
    err = file->Commit(sink.Errno);
  } else if (sink.Errno == EPIPE) {
    // Only reachable when SIGPIPE is blocked: the reader left, nothing was
    // lost that anyone wanted.
    return kExitOK;
  } else if (sink.Errno != 0) {
    err = Errorf("write /dev/stdout: {}", ErrnoText(sink.Errno));
  }
  if (err) {
    WriteErr("wdb2vcd: " + err.message() + "\n");
    return kExitFailed;
  }

  if (!a.gtkw.empty() &&
      !Save(kCommand, a.gtkw, [&](text::Sink& gs) { report::Gtkw(res, Absolute(a.output), gs); }))
    return kExitFailed;
  Notes(kCommand, a, f, res.Objects, res.NotExported.size());
  return kExitOK;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that stops early (wdb2vcd ... | head) ends the program quietly,
  // as it ends other Unix tools, even when our parent ignored SIGPIPE.
  signal(SIGPIPE, SIG_DFL);
  return run(Parse(kCommand, argc, argv));
}
