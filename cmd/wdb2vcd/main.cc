// wdb2vcd writes the waveforms of a Vivado xsim database (.wdb) as a VCD
// file, for GTKWave, Surfer and every other tool that reads VCD; the name
// follows GTKWave's converters (fst2vcd, vpd2vcd, wlf2vcd).

#include <algorithm>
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
    "fs, ps, ns, us, ms or s (10ns, 2.5us). For an FST file:\n"
    "  wdb2vcd run.wdb | vcd2fst - run.fst\n"
    "\n"
    "Exit status: 0 on success, 1 when the database cannot be read or the VCD\n"
    "cannot be written, 2 for a bad command line.\n";

// Pages the File keeps inflated beyond the ones a pass needs. The export reads
// each page once in time order, so a cache only costs memory: a small one
// keeps the peak near the file's own size whatever the waveform's length.
constexpr uint64_t kPageBudget = uint64_t{16} << 20;

constexpr Command kCommand{"wdb2vcd", kHelp, kVersion, true};

int run(const Args& a) {
  wdb::File f;
  wdb::ReadOptions ro;
  ro.PageBudget = kPageBudget;
  ro.OnePass = true;
  ro.General = true;
  ro.Unclosed = true;
  ro.CutShort = true;
  if (Error err = wdb::ReadFile(a.in, &f, ro)) {
    WriteErr("wdb2vcd: " + err.message() + "\n");
    return kExitFailed;
  }
  report::VcdOptions opt;
  if (Error err = Window(kCommand, a, f, &opt.Window)) {
    WriteErr("wdb2vcd: " + err.message() + "\n");
    return kExitFailed;
  }
  // A simulation never closed holds its waveform only up to where the pages
  // its arena records list end, and a file cut short up to where the pages
  // it holds end; past that a signal's value is not known.
  const bool cut = f.Format().CutShort;
  const bool unclosed = f.Format().Unclosed;
  if (unclosed || cut) opt.Window.End = std::min(opt.Window.End, f.Format().Complete);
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

  if (!a.gtkw.empty()) {
    AtomicFile g(a.gtkw);
    if (Error e = g.Open()) {
      WriteErr("wdb2vcd: " + e.message() + "\n");
      return kExitFailed;
    }
    text::FdSink gs(g.fd());
    report::Gtkw(res, Absolute(a.output), gs);
    if (Error e = g.Commit(gs.Errno)) {
      WriteErr("wdb2vcd: " + e.message() + "\n");
      return kExitFailed;
    }
  }

  if (cut) {
    // A file both never closed and cut short is told by the cut: that is
    // what the user can do something about (copy it again when the
    // simulator has finished).
    bool logs = false;
    for (const wdb::Object& o : f.Objects()) logs = logs || o.Logged;
    std::string line = "wdb2vcd: " + a.in + ": cut short at " + std::to_string(f.Format().CutAt) + " bytes (" +
                       f.Format().CutPlace + "); ";
    if (!logs)
      line += "no change was written before the cut, nothing to export\n";
    else
      line += "exported " + std::to_string(res.Objects) + " signals with changes up to " +
              std::to_string(f.Format().Complete) + " " + f.TimeUnit() + ", where the pages of arena " +
              std::to_string(f.Format().CompleteArena) + " end\n";
    WriteErr(line);
  } else if (unclosed && res.Objects == 0) {
    WriteErr("wdb2vcd: " + a.in + ": the simulation was never closed, and the pages written so far hold no signal; " +
             "nothing to export\n");
  } else if (unclosed) {
    WriteErr("wdb2vcd: " + a.in + ": the simulation was never closed; exported " + std::to_string(res.Objects) +
             " signals with changes up to " + std::to_string(f.Format().Complete) + " " + f.TimeUnit() +
             ", where the pages written so far end\n");
  } else if (res.Objects == 0) {
    bool logs = false;
    for (const wdb::Object& o : f.Objects()) logs = logs || o.Logged;
    if (!logs || a.scopes.empty())
      WriteErr("wdb2vcd: " + a.in + " logs no signal; nothing to export\n");
    else
      WriteErr("wdb2vcd: " + a.in + " logs no signal at or below the scopes given; nothing to export\n");
  }
  if (!res.NotExported.empty()) WriteErr("wdb2vcd: " + std::to_string(res.NotExported.size()) + " objects not exported\n");
  return kExitOK;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that stops early (wdb2vcd ... | head) ends the program quietly,
  // as it ends other Unix tools, even when our parent ignored SIGPIPE.
  signal(SIGPIPE, SIG_DFL);
  return run(Parse(kCommand, argc, argv));
}
