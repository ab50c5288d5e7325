// The GTKWave save file of an export: it names the VCD and lists every
// variable as a trace, so that `gtkwave FILE.gtkw` opens with the whole
// waveform shown instead of an empty wave window.
#include <string>
#include <string_view>
#include <unordered_set>

#include "report/report.h"

namespace report {

namespace {

// The trace flags are those GTKWave itself saves for each kind of variable
// it loads from a VCD, bar vectors, which it shows in hexadecimal only when
// told: 0x22 hexadecimal, 0x28 binary (a bit; reals and strings ignore the
// radix), 0x420 signed decimal; 0x20 is the right-justified name all share.
std::string_view flagsOf(const VcdVar& v) {
  switch (v.Type) {
    case VcdVar::Kind::Wire: return v.Bits > 1 ? "@22" : "@28";
    case VcdVar::Kind::Integer: return "@420";
    case VcdVar::Kind::Real:
    case VcdVar::Kind::String: return "@28";
  }
  return "@28";
}

}  // namespace

void Gtkw(const VcdResult& res, std::string_view vcdPath, text::Sink& w) {
  text::Out out(w);
  out.s("[*] written by sondrak wdb2vcd\n");
  out.s("[dumpfile] \"").s(vcdPath).s("\"\n");
  out.s("[timestart] 0\n");
  // Every scope open in the signal tree, in the order first met.
  std::unordered_set<std::string> open;
  std::string path;
  for (const VcdVar& v : res.Vars) {
    path.clear();
    for (const std::string& s : v.Scopes) {
      path.append(s).push_back('.');
      if (open.insert(path).second) out.s("[treeopen] ").s(path).c('\n');
    }
  }
  out.s("[sst_expanded] 1\n");
  std::string_view flags;
  for (const VcdVar& v : res.Vars) {
    std::string_view f = flagsOf(v);
    if (f != flags) out.s(f).c('\n');
    flags = f;
    for (const std::string& s : v.Scopes) out.s(s).c('.');
    // GTKWave keeps a declared range in the name of a wire only.
    out.s(v.Name);
    if (v.Type == VcdVar::Kind::Wire) out.s(v.Range);
    out.c('\n');
  }
}

}  // namespace report
