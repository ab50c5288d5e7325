// The GTKWave save file of an export: it names the VCD and lists every
// variable as a trace, so that `gtkwave FILE.gtkw` opens with the whole
// waveform shown instead of an empty wave window.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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
// 0x200 is a comment line.
std::string_view flagsOf(const VcdVar& v) {
  // An FST enumeration in binary through its literal table: the flags
  // GTKWave saves for such a trace, 0x100000000 the table.
  if (v.Enum) return "@100000028";
  switch (v.Type) {
    case VcdVar::Kind::Wire: return v.Bits > 1 ? "@22" : "@28";
    case VcdVar::Kind::Integer: return "@420";
    case VcdVar::Kind::Real:
    case VcdVar::Kind::String: return "@28";
  }
  return "@28";
}

// The window GTKWave opens, and the widths of its two panes left of the
// waves. GTKWave widens the names pane to fit long signal names, so the
// zoom is worked out for a wave pane narrower than what is left: kWaveWidth
// keeps the whole run in view with names of up to about 45 characters.
constexpr int kWidth = 1200, kHeight = 700, kTreeWidth = 200, kNamesWidth = 250, kWaveWidth = 450;

// bracket is "[a:b]", or "[a]" when b is a and both is false.
std::string bracket(long a, long b, bool both = false) {
  std::string s(1, '[');
  s.append(std::to_string(a));
  if (both || b != a) s.append(1, ':').append(std::to_string(b));
  s.push_back(']');
  return s;
}

// index reads a range's bound as GTKWave does, a C int, kept in range so
// that the widths computed from two never overflow.
long index(const char* s) {
  const long long v = std::strtoll(s, nullptr, 10);
  return static_cast<long>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// traceName is the facility GTKWave makes of a variable: it reads the last
// [...] of the name and range run together as the range, drops it for an
// integer, real or string, and spells a wire's range again by its width.
std::string traceName(const VcdVar& v) {
  std::string glued = v.Name + v.Range;
  std::string stem = glued, suffix;
  bool ranged = false;
  long msi = 0, lsi = 0;
  if (!glued.empty() && glued.back() == ']') {
    const size_t k = glued.rfind('[');
    if (k != std::string::npos) {
      std::string inside = glued.substr(k + 1, glued.size() - k - 2);
      const size_t colon = inside.find(':');
      msi = index(inside.c_str());
      lsi = colon == std::string::npos ? msi : index(inside.c_str() + colon + 1);
      stem = glued.substr(0, k);
      ranged = true;
    }
  }
  const int64_t w = v.Bits;
  if (v.Type == VcdVar::Kind::Wire) {
    if (!ranged || (msi == lsi && msi < 0)) {
      if (w > 1) suffix = bracket(w - 1, 0);
    } else if (msi == lsi) {
      if (w <= 1) suffix = bracket(msi, msi);
      else if (msi == 0) suffix = bracket(w - 1, 0);
      else suffix = bracket(msi, msi, true);
    } else {
      if (std::labs(msi - lsi) + 1 > w) {
        if (msi > lsi) msi = w - 1, lsi = 0;
        else msi = 0, lsi = w - 1;
      }
      suffix = bracket(msi, lsi);
    }
  }
  if (stem.find('.') != std::string::npos && stem[0] != '\\') stem.insert(stem.begin(), '\\');
  return stem.append(suffix);
}

}  // namespace

void Gtkw(const VcdResult& res, std::string_view vcdPath, text::Sink& w, std::string_view by) {
  text::Out out(w);
  out.s("[*] written by sondrak ").s(by).c('\n');
  out.s("[dumpfile] \"").s(vcdPath).s("\"\n");
  // GTKWave counts time in the timescale's unit, 10ps steps as 10 ps.
  out.s("[timestart] ").u(res.Last >= res.First ? res.First * static_cast<uint64_t>(res.Scale) : 0).c('\n');
  out.s("[size] ").d(kWidth).c(' ').d(kHeight).c('\n');
  out.s("[pos] -1 -1\n");
  // The zoom is the power of two whose inverse, over 200, is the time of
  // one pixel: the whole run in kWaveWidth pixels, rounded toward less.
  if (res.Last > res.First) {
    const double span = static_cast<double>(res.Last - res.First) * res.Scale * 200.0 / kWaveWidth;
    const double zoom = std::floor(-std::log2(span) * 1000.0) / 1000.0;
    out.s("*").f(zoom, 6).s(" 0");
    for (int i = 0; i < 26; ++i) out.s(" -1");
    out.c('\n');
  }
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
  out.s("[sst_width] ").d(kTreeWidth).c('\n');
  out.s("[signals_width] ").d(kNamesWidth).c('\n');
  out.s("[sst_expanded] 1\n");
  std::string_view flags;
  const std::vector<std::string>* group = nullptr;
  for (const VcdVar& v : res.Vars) {
    // A comment line before the variables of each scope, so that two of
    // one name in two scopes are told apart in the list of traces.
    if (!group || *group != v.Scopes) {
      group = &v.Scopes;
      path.clear();
      for (const std::string& s : v.Scopes) path.append(path.empty() ? "" : ".").append(s);
      out.s("@200\n-").s(path.empty() ? std::string_view("(top)") : std::string_view(path)).c('\n');
      flags = {};
    }
    std::string_view f = flagsOf(v);
    if (f != flags) out.s(f).c('\n');
    flags = f;
    for (const std::string& s : v.Scopes) out.s(s).c('.');
    out.s(traceName(v));
    out.c('\n');
  }
}

}  // namespace report
