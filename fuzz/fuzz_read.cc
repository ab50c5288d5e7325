// Opens any input as a database and, when it opens, dumps it whole, exports
// it as VCD with its save file and as FST, and reads its changes through the
// streams: every structure the reader knows is reached by some input. It
// also opens the input as the exports do (the general rules, files never
// closed or cut short, each page checked by the one pass that reads it),
// exports what that reading gives and loads it as the Python module does.
// The input's size picks whether the File keeps its pages, so both ways of
// holding them are fuzzed.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/common.h"
#include "report/report.h"
#include "signal/signal.h"
#include "text/text.h"
#include "wdb/changes/changes.h"
#include "wdb/wdb.h"

namespace {

// exportAs reads the input as wdb2vcd and wdb2fst do and exports it both ways.
void exportAs(const uint8_t* data, size_t size) {
  wdb::File f;
  wdb::ReadOptions opt = cmdline::ExportReading();
  if (size % 2 == 1) opt.PageBudget = 0;
  if (wdb::Read(wdb::Bytes(data, size), &f, opt)) return;
  // Groups of one or two objects, so that small inputs span several, and
  // the VCD export's turns of a few changes each.
  if (wdb::Engine* en = wdb::FileAccess::engine(f)) {
    en->mergeGroup = 1 + size / 2 % 2;
    en->mergeTurns = 1 + size / 4 % 8;
    en->mergeTurnLeast = 1;
  }
  text::NullSink sink;
  report::VcdResult res;
  report::VcdOptions vo;
  cmdline::EndWhereKnown(f, &vo.Window);
  (void)report::Vcd(f, sink, vo, &res);
  if (int fd = memfd_create("fuzz.fst", MFD_CLOEXEC); fd >= 0) {
    report::FstOptions fo;
    fo.BlockBytes = 4096;
    fo.Window = vo.Window;
    (void)report::Fst(f, fd, fo, &res);
    ::close(fd);
  }
  // The module's load: every variable in variable order, each value read.
  sig::Model m;
  if (m.Build(f, {}) || !wdb::FileAccess::engine(f)) return;
  struct Values : sig::Sink {
    const sig::Model* m;
    uint64_t sum = 0;
    void At(uint64_t time, std::span<const uint32_t> changed) override {
      for (uint32_t v : changed) sum += time + m->Now(v).Integer;
    }
  } values;
  values.m = &m;
  (void)m.Stream(vo.Window, values, nullptr, sig::Order::Variable);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  exportAs(data, size);
  wdb::File f;
  wdb::ReadOptions opt;
  if (size % 2 == 1) opt.PageBudget = 0;
  if (wdb::Read(wdb::Bytes(data, size), &f, opt)) return 0;
  text::NullSink sink;
  (void)report::Dump(f, sink);

  // The export, once whole and once in a window of one scope, as wdb2vcd
  // asks for them.
  report::VcdResult res;
  (void)report::Vcd(f, sink, {.Date = "Thu Jan  1 00:00:00 1970"}, &res);
  report::Gtkw(res, "fuzz.vcd", sink);
  if (!f.Scopes().empty() && !f.Objects().empty()) {
    report::VcdOptions opt2;
    opt2.Window = {f.Raw().Header.EndTime / 3, f.Raw().Header.EndTime / 3 * 2};
    opt2.Scopes = {f.Path(f.Objects().back().Scope)};
    (void)report::Vcd(f, sink, opt2, &res);
  }

  // The FST export in blocks of a few KiB, so that an input of a few
  // hundred changes already spans several, written to a file in memory.
  if (int fd = memfd_create("fuzz.fst", MFD_CLOEXEC); fd >= 0) {
    report::FstOptions fo;
    fo.BlockBytes = 4096;
    (void)report::Fst(f, fd, fo, &res);
    ::close(fd);
  }

  uint64_t sum = 0;
  auto add = [&](uint64_t t, wdb::ObjectId i, wdb::Bytes image) { sum += t + i.Index + image.size(); };
  // A window from the file's own bytes: the end time and the timestamp.
  const wdb::Window w{f.Raw().Header.EndTime / 2, f.Raw().Header.EndTime / 2 + f.Raw().Header.Timestamp % 1000};
  (void)f.EachChangeMerged({}, w, add);
  std::vector<wdb::ObjectId> some;
  for (size_t i = f.Objects().size(); i-- > 0;)
    if (i % 3 == 0) some.push_back(wdb::ObjectId(i));
  (void)f.EachChangeMerged(some, {}, add);
  (void)f.EachObjectChange(some, add);
  return sum == 1 ? 1 : 0;
}
