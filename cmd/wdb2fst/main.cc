// wdb2fst writes the waveforms of a Vivado xsim database (.wdb) as an FST
// file, GTKWave's compressed waveform format, which GTKWave and Surfer open
// in a moment where a VCD of the same run takes them minutes.

#include <unistd.h>

#include <string>

#include "common/common.h"
#include "report/report.h"
#include "text/text.h"
#include "wdb/wdb.h"

namespace {

using wdb::Error;
using namespace cmdline;

constexpr char kVersion[] = "wdb2fst (sondrak) 0.1\n";

constexpr char kHelp[] =
    "Usage: wdb2fst [OPTION]... FILE.wdb\n"
    "Write the logged signals of a Vivado xsim waveform database as an FST file.\n"
    "\n"
    "  -o, --output=FILE  write the FST to FILE (default: FILE.wdb's name with .fst);\n"
    "                     FILE appears only when the whole FST has been written\n"
    "      --no-date      leave out the date, so that two exports are byte-identical\n"
    "      --begin=TIME   export from TIME on; each signal starts with its value then\n"
    "      --end=TIME     export up to TIME\n"
    "      --scope=PATH   export only the signals at or below the scope PATH (tb.dut);\n"
    "                     may be given more than once\n"
    "      --gtkw=FILE    also write a GTKWave save file that shows every signal\n"
    "  -h, --help         print this help and exit\n"
    "      --version      print the version and exit\n"
    "\n"
    "TIME is a number of database time steps, or a number with a unit:\n"
    "fs, ps, ns, us, ms or s (10ns, 2.5us).\n"
    "\n"
    "Exit status: 0 on success, 1 when the database cannot be read or the FST\n"
    "cannot be written, 2 for a bad command line.\n";

// An FST is written by seeking back to its header, so it never goes to a pipe.
constexpr Command kCommand{"wdb2fst", kHelp, kVersion, false};

// defaultOutput is in with its .wdb replaced by .fst, beside it.
std::string defaultOutput(const std::string& in) {
  const size_t slash = in.rfind('/');
  const size_t dot = in.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && in.substr(dot) == ".wdb")
    return in.substr(0, dot) + ".fst";
  return in + ".fst";
}

int run(Args a) {
  if (a.output.empty()) a.output = defaultOutput(a.in);
  wdb::File f;
  report::FstOptions opt;
  if (!Open(kCommand, a, &f, &opt.Window)) return kExitFailed;
  if (a.date) opt.Date = DateText();
  opt.Scopes = a.scopes;
  Progress progress{kCommand.Name};
  if (::isatty(STDERR_FILENO)) opt.Progress = [&progress](uint64_t r, uint64_t all) { progress(r, all); };

  AtomicFile file(a.output);
  if (Error err = file.Open()) {
    WriteErr("wdb2fst: " + err.message() + "\n");
    return kExitFailed;
  }
  report::VcdResult res;
  Error err = report::Fst(f, file.fd(), opt, &res);
  progress.end();
  if (err && err.kind() == wdb::ErrorKind::IO && err.Errno() != 0) {
    WriteErr("wdb2fst: write " + a.output + ": " + ErrnoText(err.Errno()) + "\n");
    return kExitFailed;
  }
  if (err) {
    WriteErr("wdb2fst: " + a.in + ": " + err.message() + "\n");
    return kExitFailed;
  }
  if (Error e = file.Commit(0)) {
    WriteErr("wdb2fst: " + e.message() + "\n");
    return kExitFailed;
  }
  if (!a.gtkw.empty() &&
      !Save(kCommand, a.gtkw, [&](text::Sink& gs) { report::Gtkw(res, Absolute(a.output), gs, "wdb2fst"); }))
    return kExitFailed;
  Notes(kCommand, a, f, res.Objects, res.NotExported.size());
  return kExitOK;
}

}  // namespace

int main(int argc, char** argv) { return run(Parse(kCommand, argc, argv)); }
