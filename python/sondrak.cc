// The Python module: a database's waveform in a test script. It is one more
// sink on the signal layer, as the exports are: the same variables under the
// same names, their changes collected into arrays in one walk of the pages.
//
// Ownership: a Waveform holds the File and the Model in a Core that every
// Scope, Var and Signal keeps alive through a shared pointer, so a script
// may drop the Waveform and go on reading what it loaded. A loaded signal
// is immutable; NumPy views its columns without a copy and keeps it alive.
//
// Threads: the File and the Model are not for two threads at once (a walk
// inflates pages into the File and writes the Model's cells), so every walk
// holds the Core's mutex; the GIL is released while it runs, so other
// Python threads go on, and a second walk on the same Waveform waits.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/common.h"
#include "report/report.h"
#include "signal/signal.h"
#include "text/text.h"
#include "wdb/wdb.h"

namespace py = pybind11;

namespace {


// The exception classes, made at import.
PyObject* gFormatError = nullptr;
PyObject* gNotDatabase = nullptr;
PyObject* gCutShort = nullptr;
PyObject* gDamaged = nullptr;
PyObject* gUnsupported = nullptr;
PyObject* gNoMemory = nullptr;

// Raised carries a reader's error out of a function that runs without the
// GIL; raise turns it into the Python exception of its kind.
struct Raised {
  wdb::Error err;
};

// message is a reader's message as a str: a path in it need not be UTF-8.
py::str message(const std::string& msg) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(msg.data(), static_cast<Py_ssize_t>(msg.size()), "backslashreplace"));
}

[[noreturn]] void raise(const wdb::Error& err) {
  PyObject* cls = gDamaged;
  switch (err.kind()) {
    case wdb::ErrorKind::IO: {
      // OSError(errno, text) is made the subclass of that errno
      // (FileNotFoundError, PermissionError...) by Python itself.
      const int e = err.Errno() != 0 ? err.Errno() : EIO;
      py::object exc = py::reinterpret_borrow<py::object>(PyExc_OSError)(e, message(err.message()));
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
      throw py::error_already_set();
    }
    case wdb::ErrorKind::NotDatabase: cls = gNotDatabase; break;
    case wdb::ErrorKind::CutShort: cls = gCutShort; break;
    case wdb::ErrorKind::Unsupported: cls = gUnsupported; break;
    case wdb::ErrorKind::NoMemory: cls = gNoMemory; break;
    default: break;
  }
  PyErr_SetObject(cls, message(err.message()).ptr());
  throw py::error_already_set();
}

// ---------------------------------------------------------------- times

// The power of ten of each unit, in femtoseconds.
int unitExp(std::string_view u) {
  static constexpr std::pair<std::string_view, int> kUnits[] = {{"fs", 0}, {"ps", 3},  {"ns", 6},
                                                                {"us", 9}, {"ms", 12}, {"s", 15}};
  for (const auto& [name, e] : kUnits)
    if (u == name) return e;
  return -1;
}

// A database's time step: scale (1, 10, 100) times 10^exp femtoseconds;
// exp < 0 when the file names a unit we do not know.
struct Step {
  uint64_t scale = 1;
  int exp = -1;
  std::string unit;  // the unit's name alone: ps
};

Step stepOf(const std::string& text) {
  Step s;
  size_t i = 0;
  uint64_t scale = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && scale <= 1000) scale = scale * 10 + uint64_t(text[i++] - '0');
  if (i == 0) scale = 1;
  s.unit = text.substr(i);
  s.exp = unitExp(s.unit);
  if (scale == 0 || scale > 1000) s.exp = -1;
  s.scale = scale;
  return s;
}

// ---------------------------------------------------------------- the core

// Column is an array of 64-bit words in a block of malloc's, which it
// owns: a walk fills the block and hands it over whole, so the array a
// script sees is that block and never a copy of it.
class Column {
 public:
  Column() = default;
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;
  ~Column() { std::free(p_); }

  // adopt takes p, of n words, as the column.
  void adopt(int64_t* p, size_t n) {
    std::free(p_);
    p_ = p;
    n_ = n;
  }
  size_t size() const { return n_; }
  const int64_t* data() const { return p_; }
  int64_t operator[](size_t i) const { return p_[i]; }
  const int64_t* begin() const { return p_; }
  const int64_t* end() const { return p_ + n_; }

 private:
  int64_t* p_ = nullptr;
  size_t n_ = 0;
};

// Data is one variable's changes inside the window, as loaded.
struct Data {
  uint32_t var = 0;
  sig::VarKind kind{};
  int64_t width = 1;
  bool isSigned = false;
  // Letters of up to 64: each value is a number, and those that are not
  // two-state (x, z, u...) are also kept as text, their indexes in odd.
  bool numeric = true;
  Column times;
  // Integer, Enum, numeric letters (the bits as uint64, sign-extended for a
  // signed number; 0 for a value of odd), Real (the binary64's bits).
  Column vals;
  // The values kept as text, end to end, ends[k] where the k-th ends:
  // String, letters wider than 64, and the odd values of numeric letters.
  std::string text;
  std::vector<uint64_t> ends;
  std::vector<uint64_t> odd;

  bool letters() const {
    return kind == sig::VarKind::Bits || kind == sig::VarKind::Number || kind == sig::VarKind::Logic;
  }
  size_t size() const { return times.size(); }
  double real(size_t i) const { return std::bit_cast<double>(vals[i]); }
  std::string_view textAt(size_t k) const {
    uint64_t b = k == 0 ? 0 : ends[k - 1];
    return std::string_view(text).substr(b, ends[k] - b);
  }
  // oddAt is the text of change i of numeric letters when it is no number.
  const std::string_view* oddAt(size_t i, std::string_view* out) const {
    auto it = std::lower_bound(odd.begin(), odd.end(), i);
    if (it == odd.end() || *it != i) return nullptr;
    *out = textAt(static_cast<size_t>(it - odd.begin()));
    return out;
  }
};

// twoState reads letters as a number when each is 0 or 1 and they fit 64
// bits. A vector's letters are read at every change, so they are read
// eight at a time after the first n % 8: a letter is 0 or 1 when its byte
// is 0x30 or 0x31, and the multiply gathers the low bit of each of eight
// bytes into one byte, the first letter highest.
bool twoState(std::string_view s, uint64_t* out) {
  constexpr uint64_t kZeros = 0x3030303030303030, kHigh = 0xFEFEFEFEFEFEFEFE, kLow = 0x0101010101010101,
                     kGather = 0x8040201008040201;
  if (s.size() > 64) return false;
  const char* p = s.data();
  const char* const end = p + s.size();
  uint64_t v = 0;
  for (const char* head = p + s.size() % 8; p < head; p++) {
    const unsigned d = static_cast<unsigned char>(*p) - '0';
    if (d > 1) return false;
    v = v << 1 | d;
  }
  for (; p < end; p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if ((w & kHigh) != kZeros) return false;
    v = v << 8 | ((w & kLow) * kGather) >> 56;
  }
  *out = v;
  return true;
}

int64_t signExtend(uint64_t v, int64_t width) {
  if (width <= 0 || width >= 64) return static_cast<int64_t>(v);
  const uint64_t sign = uint64_t{1} << (width - 1);
  return static_cast<int64_t>((v ^ sign) - sign);
}

// HeapGrowth meets each stretch the heap grows by while the columns of a
// load are written: they are most of what a load allocates, from the
// heap's top.
//
// Where the system offers transparent huge pages, the stretch is advised as
// such, whole 2 MiB blocks of it. A load writes each change at the end of
// two columns of hundreds (the walk's group) or thousands, far apart, and
// with pages of 4 KiB many changes missed the TLB as well as the cache:
// 2 MiB pages take about a sixth of the processor time off a load of every
// signal of the benchmark, in groups as before them. The heap grows by its
// top pad at a time, 128 KiB by default, too little for a block to lie
// whole in a stretch; while a load runs the pad is 16 MiB, unless the user
// has set it. A block then faults in at once at its first write, so the
// peak grows by a block at most.
//
// Otherwise each stretch is faulted in with one call, as faulting fresh
// memory page by page as the columns were written took a tenth of a load on
// the virtual machines this runs on.
//
// Both are hints: no byte is changed, and where the heap does not grow by
// its break (another allocator) or the system does not know the call,
// pages fault in as they are written.
class HeapGrowth {
 public:
  HeapGrowth() : huge_(HugePages()) {
#ifdef M_TOP_PAD
    pad_ = huge_ && !std::getenv("MALLOC_TOP_PAD_") && !tuned("glibc.malloc.top_pad");
    if (pad_) ::mallopt(M_TOP_PAD, kPad);
#endif
    top_ = static_cast<char*>(::sbrk(0));
  }
  ~HeapGrowth() {
#ifdef M_TOP_PAD
    if (pad_) ::mallopt(M_TOP_PAD, kDefaultPad);
#endif
  }
  HeapGrowth(const HeapGrowth&) = delete;
  HeapGrowth& operator=(const HeapGrowth&) = delete;

  // grew is called when the heap may have grown.
  void grew() {
    char* const top = static_cast<char*>(::sbrk(0));
    if (top == reinterpret_cast<char*>(-1) || top_ == reinterpret_cast<char*>(-1)) return;
    if (top > top_) {
      const auto from = reinterpret_cast<uintptr_t>(top_), to = reinterpret_cast<uintptr_t>(top);
      bool advised = false;
      if (huge_) {
        const uintptr_t lo = (from + kBlock - 1) & ~(kBlock - 1), hi = to & ~(kBlock - 1);
        advised = hi > lo && ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE) == 0;
      }
#ifdef MADV_POPULATE_WRITE
      if (!advised) {
        const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        const uintptr_t lo = (from + page - 1) & ~(page - 1);
        if (to > lo) ::madvise(reinterpret_cast<void*>(lo), to - lo, MADV_POPULATE_WRITE);
      }
#endif
    }
    top_ = top;
  }

 private:
  static constexpr uintptr_t kBlock = uintptr_t{2} << 20;
  static constexpr int kPad = 16 << 20;
  static constexpr int kDefaultPad = 128 << 10;  // glibc's own

  // HugePages tells whether the system gives huge pages to memory that
  // asks for them.
  static bool HugePages() {
    static const bool on = [] {
      std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
      if (!f) return false;
      char b[128] = {};
      const size_t n = std::fread(b, 1, sizeof b - 1, f);
      std::fclose(f);
      const std::string_view v(b, n);
      return v.find("[always]") != std::string_view::npos || v.find("[madvise]") != std::string_view::npos;
    }();
    return on;
  }
  static bool tuned(std::string_view name) {
    const char* t = std::getenv("GLIBC_TUNABLES");
    return t && std::string_view(t).find(name) != std::string_view::npos;
  }

  bool huge_;
  bool pad_ = false;
  char* top_;
};

// Collector hears the stream and keeps the changes of the variables asked for.
class Collector final : public sig::Sink {
 public:
  // The walk covers begin to last (0 when the last time is not known).
  Collector(const sig::Model& m, const std::vector<Data*>& want, uint64_t begin, uint64_t last)
      : m_(m), slot_(m.Vars().size(), -1), hot_(want.size()), begin_(begin), span_(last >= begin ? last - begin + 1 : 0) {
    for (size_t i = 0; i < want.size(); i++) {
      Data& d = *want[i];
      slot_[d.var] = static_cast<int32_t>(i);
      Hot& h = hot_[i];
      h.data = &d;
      h.width = d.width;
      h.isSigned = d.isSigned;
      switch (d.kind) {
        case sig::VarKind::Integer:
        case sig::VarKind::Enum: h.how = How::Integer; break;
        case sig::VarKind::Real: h.how = How::Real; break;
        case sig::VarKind::String: h.how = How::String; break;
        default: h.how = d.numeric ? How::Number : How::Letters; break;
      }
    }
  }
  ~Collector() override {
    for (Hot& h : hot_) {
      std::free(h.t);
      std::free(h.v);
    }
  }

  // Memory that ran out while hearing the walk: the walk goes on to its end
  // unheard, as no exception may cross the reader.
  bool failed = false;

  void At(uint64_t time, std::span<const uint32_t> changed) override {
    if (failed) return;
    try {
      hear(time, changed);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  }

  // Finish hands each variable its columns, cut to the changes they hold so
  // that no capacity stays reserved behind an array.
  void Finish() {
    for (Hot& h : hot_) {
      fitTo(&h.t, h.n, h.cap);
      fitTo(&h.v, h.n, h.cap);
      h.data->times.adopt(std::exchange(h.t, nullptr), h.n);
      const size_t nv = h.v ? h.n : 0;
      h.data->vals.adopt(std::exchange(h.v, nullptr), nv);
    }
  }

 private:
  // How a variable's change is kept.
  enum class How : uint8_t {
    Integer,  // the number
    Real,     // the binary64's bits
    String,   // the bytes as text
    Number,   // letters of up to 64 as a number, as text when not two-state
    Letters,  // wider letters as text
  };

  // What a change needs of its variable, side by side for all of them, so
  // that hearing one touches one small record and the ends of its columns.
  // A record fills one cache line of its own: with thousands of variables
  // the records do not stay cached between two changes of one, and one
  // that straddled two lines would miss twice. Times and values lie in
  // columns of their own, as a script reads them: parting them afterwards
  // would be one more pass over every change.
  struct alignas(64) Hot {
    int64_t* t = nullptr;  // the times
    int64_t* v = nullptr;  // the values, of all but text
    size_t n = 0, cap = 0;
    Data* data = nullptr;  // the text, for values kept as text
    int64_t width = 1;
    How how = How::Integer;
    bool isSigned = false;
  };

  // next is the capacity a column of n changes grows to at time t. One that
  // has n by t is likely to hold n * span / elapsed at the end, as most
  // signals change at a steady rate: growing to that at once leaves little
  // slack and copies each value a few times at most. A signal that slows
  // down leaves capacity it never writes, given back when the walk ends;
  // the growth is bounded all the same, and at least geometric.
  size_t next(size_t n, size_t cap, int64_t t) const {
    if (cap < 8) return 8;
    if (span_ == 0) return cap + cap / 4;
    const uint64_t elapsed = static_cast<uint64_t>(t) - begin_ + 1;
    const double guess = double(n) * (double(span_) / double(elapsed)) + 2;
    const double most = double(cap) * 8;
    const size_t least = cap + cap / 8;
    return std::max(least, static_cast<size_t>(std::min(guess, most)));
  }

  // grow makes room for one more change; false when memory ran out.
  bool grow(Hot& h, int64_t t) {
    const size_t cap = next(h.n, h.cap, t);
    auto* q = static_cast<int64_t*>(std::realloc(h.t, cap * sizeof(int64_t)));
    if (!q) return false;
    h.t = q;
    if (h.how != How::String && h.how != How::Letters) {
      q = static_cast<int64_t*>(std::realloc(h.v, cap * sizeof(int64_t)));
      if (!q) return false;
      h.v = q;
    }
    h.cap = cap;
    heap_.grew();
    return true;
  }

  void hear(uint64_t time, std::span<const uint32_t> changed) {
    const auto t = static_cast<int64_t>(time);
    for (uint32_t v : changed) {
      const int32_t s = slot_[v];
      if (s < 0) continue;
      Hot& h = hot_[static_cast<size_t>(s)];
      if (h.n == h.cap && !grow(h, t)) throw std::bad_alloc();
      const size_t i = h.n;
      h.t[i] = t;
      switch (h.how) {
        case How::Integer:
          h.v[i] = m_.Integer(v);
          break;
        case How::Real:
          h.v[i] = std::bit_cast<int64_t>(m_.Real(v));
          break;
        case How::Number: {
          const std::string_view s = m_.Letters(v);
          uint64_t x = 0;
          if (twoState(s, &x)) {
            h.v[i] = h.isSigned ? signExtend(x, h.width) : static_cast<int64_t>(x);
          } else {
            h.v[i] = 0;
            h.data->odd.push_back(i);
            keep(h, s);
          }
          break;
        }
        case How::String:
          keep(h, m_.Bytes(v));
          break;
        case How::Letters:
          keep(h, m_.Letters(v));
          break;
      }
      h.n = i + 1;
    }
  }

  // fitTo cuts *p, of cap words, to its first n. Shrinking in place cannot
  // fail, and a shrink that moves the block is no loss.
  static void fitTo(int64_t** p, size_t n, size_t cap) {
    if (!*p || n == cap) return;
    if (n == 0) {
      std::free(*p);
      *p = nullptr;
    } else if (auto* q = static_cast<int64_t*>(std::realloc(*p, n * sizeof(int64_t)))) {
      *p = q;
    }
  }

  static void keep(Hot& h, std::string_view s) {
    Data& d = *h.data;
    d.text.append(s);
    d.ends.push_back(d.text.size());
  }

  const sig::Model& m_;
  std::vector<int32_t> slot_;
  std::vector<Hot> hot_;
  uint64_t begin_, span_;
  HeapGrowth heap_;
};

struct Core {
  std::string path;
  wdb::File file;
  sig::Model model;
  wdb::Window window;
  std::vector<std::string> scopes;
  std::string unit;  // as the file names its step: ps, 100ps
  Step step;
  std::vector<std::string> scopePath, varPath;  // full names
  std::unordered_map<std::string, uint32_t> scopeByPath, varByPath;

  // Guards the File, the Model and the loaded signals.
  std::mutex mu;
  std::vector<std::shared_ptr<const Data>> loaded;  // by variable

  // load gives the changes of each variable of vars, walking the pages
  // once for all those not loaded yet. Called without the GIL.
  std::vector<std::shared_ptr<const Data>> load(const std::vector<uint32_t>& vars) {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::unique_ptr<Data>> fresh;
    std::vector<Data*> want;
    std::vector<bool> asked(loaded.size());
    for (uint32_t v : vars) {
      if (loaded[v] || asked[v]) continue;
      asked[v] = true;
      const sig::Var& sv = model.Vars()[v];
      auto d = std::make_unique<Data>();
      d->var = v;
      d->kind = sv.Kind;
      d->width = sv.Width;
      d->isSigned = sv.Kind == sig::VarKind::Number && sv.Signed;
      d->numeric = d->kind != sig::VarKind::String && (!d->letters() || sv.Width <= 64);
      want.push_back(d.get());
      fresh.push_back(std::move(d));
    }
    if (!want.empty()) {
      // The last time a change can have: the window's end, or the run's.
      uint64_t last = window.End;
      const uint64_t ran =
          file.Format().Unclosed || file.Format().CutShort ? file.Format().Complete : file.Raw().Header.EndTime;
      if (ran != 0) last = std::min(last, ran);
      Collector c(model, want, window.Begin, last == UINT64_MAX ? 0 : last);
      // The columns of each signal are apart: the walk may go a group of
      // them at a time, whose ends then stay in the cache.
      if (wdb::Error err = model.Stream(window, c, nullptr, sig::Order::Variable))
        throw Raised{wdb::Error::Wrap(path, err)};
      if (c.failed) throw Raised{wdb::Errorf(wdb::ErrorKind::NoMemory, "{}: out of memory loading the signals", path)};
      c.Finish();
      for (auto& d : fresh) {
        const uint32_t v = d->var;
        loaded[v] = std::shared_ptr<const Data>(std::move(d));
      }
    }
    std::vector<std::shared_ptr<const Data>> out;
    out.reserve(vars.size());
    for (uint32_t v : vars) out.push_back(loaded[v]);
    return out;
  }

  // steps turns a time into database steps: an int is steps already, a
  // str is a number with a unit (2.5us), rounded up or down to a step.
  uint64_t steps(const py::handle& t, bool up) const {
    if (py::isinstance<py::int_>(t) && !py::isinstance<py::bool_>(t)) {
      py::int_ i = py::reinterpret_borrow<py::int_>(t);
      if (i < py::int_(0)) throw py::value_error("a time cannot be negative");
      return t.cast<uint64_t>();
    }
    if (!py::isinstance<py::str>(t)) throw py::type_error("a time is an int of database steps or a str such as '2.5us'");
    const std::string s = t.cast<std::string>();
    cmdline::TimeArg a;
    size_t digits = 0;
    for (char c : s) digits += c >= '0' && c <= '9';
    // ParseTime leaves the process on a number too long for 64 bits.
    static constexpr cmdline::Command kCmd{"sondrak", "", "", true};
    if (digits > 19 || !cmdline::ParseTime(kCmd, "time", s, &a))
      throw py::value_error("not a time: " + s + " (a number with a unit fs, ps, ns, us, ms or s, such as 2.5us)");
    if (!a.Unit.empty() && step.exp < 0) throw py::value_error("time unit " + unit + " is unknown");
    uint64_t out = 0;
    if (!cmdline::ToSteps(a, step.exp, step.scale, up, &out)) {
      if (up) throw py::value_error(s + " is past the last time a database can hold (time unit " + unit + ")");
      out = UINT64_MAX;
    }
    return out;
  }
};

std::shared_ptr<Core> open(const std::string& path, const py::object& begin, const py::object& end,
                           std::vector<std::string> scopes) {
  auto c = std::make_shared<Core>();
  c->path = path;
  c->scopes = std::move(scopes);
  const wdb::ReadOptions ro = cmdline::ExportReading();
  wdb::Error err;
  {
    py::gil_scoped_release nogil;
    err = wdb::ReadFile(path, &c->file, ro);
    if (!err) {
      sig::Options mo;
      mo.Scopes = c->scopes;
      err = c->model.Build(c->file, mo);
      if (err) err = wdb::Error::Wrap(path, err);
    }
  }
  if (err) raise(err);
  c->unit = c->file.TimeUnit();
  c->step = stepOf(c->unit);
  if (!begin.is_none()) c->window.Begin = c->steps(begin, true);
  if (!end.is_none()) c->window.End = c->steps(end, false);
  if (c->window.Begin > c->window.End) throw py::value_error("the window begins after it ends");
  cmdline::EndWhereKnown(c->file, &c->window);

  const auto sc = c->model.Scopes();
  c->scopePath.resize(sc.size());
  for (size_t i = 1; i < sc.size(); i++) {
    // Declaration order puts a parent before its children.
    const std::string& parent = c->scopePath[sc[i].Parent];
    c->scopePath[i] = parent.empty() ? sc[i].Name : parent + "." + sc[i].Name;
    c->scopeByPath.emplace(c->scopePath[i], static_cast<uint32_t>(i));
  }
  const auto vars = c->model.Vars();
  c->varPath.resize(vars.size());
  for (size_t i = 0; i < vars.size(); i++) {
    const std::string& parent = c->scopePath[vars[i].Scope];
    c->varPath[i] = parent.empty() ? vars[i].Name : parent + "." + vars[i].Name;
    c->varByPath.emplace(c->varPath[i], static_cast<uint32_t>(i));
  }
  c->loaded.resize(vars.size());
  return c;
}

// ---------------------------------------------------------------- Python faces

const char* kindName(sig::VarKind k) {
  switch (k) {
    case sig::VarKind::Bits: return "bits";
    case sig::VarKind::Number: return "number";
    case sig::VarKind::Logic: return "logic";
    case sig::VarKind::Integer: return "integer";
    case sig::VarKind::Real: return "real";
    case sig::VarKind::String: return "string";
    case sig::VarKind::Enum: return "enum";
  }
  return "?";
}

const char* scopeKindName(sig::ScopeKind k) {
  switch (k) {
    case sig::ScopeKind::Design: return "design";
    case sig::ScopeKind::Record: return "record";
    case sig::ScopeKind::Struct: return "struct";
  }
  return "?";
}

// VHDL's characters are ISO 8859-1, so every byte of a value is one of them
// and no value fails to decode.
py::str latin1(std::string_view s) {
  return py::reinterpret_steal<py::str>(PyUnicode_DecodeLatin1(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr));
}

struct Var {
  std::shared_ptr<Core> core;
  uint32_t index;
  const sig::Var& v() const { return core->model.Vars()[index]; }
};

struct Scope {
  std::shared_ptr<Core> core;
  uint32_t index;
  const sig::Scope& s() const { return core->model.Scopes()[index]; }
};

// The children of a scope, of one kind, in declaration order.
template <typename T>
std::vector<T> children(const std::shared_ptr<Core>& core, uint32_t scope, decltype(sig::Entry::Kind) kind) {
  std::vector<T> out;
  for (const sig::Entry& e : core->model.Scopes()[scope].Entries)
    if (e.Kind == kind) out.push_back(T{core, e.Index});
  return out;
}

struct Signal {
  std::shared_ptr<Core> core;
  std::shared_ptr<const Data> data;
  py::object values;  // made on first use

  size_t size() const { return data->times.size(); }

  // value is change i as a Python value: an int for a number, a float for a
  // real, a str for text, an enumeration's literal.
  py::object value(size_t i) const {
    const Data& d = *data;
    switch (d.kind) {
      case sig::VarKind::Integer:
        return py::int_(d.vals[i]);
      case sig::VarKind::Enum: {
        const wdb::LiteralTable* t = core->model.Vars()[d.var].Literals;
        const auto p = static_cast<size_t>(d.vals[i]);
        // A position past the literals reads as no text, as the exports write it.
        return t && p < t->Texts.size() ? latin1(t->Texts[p]) : py::str();
      }
      case sig::VarKind::Real:
        return py::float_(d.real(i));
      case sig::VarKind::String:
        return latin1(d.textAt(i));
      default:
        break;
    }
    std::string_view s;
    if (d.numeric) {
      if (d.oddAt(i, &s)) return latin1(s);
      if (d.isSigned) return py::int_(d.vals[i]);
      return py::int_(static_cast<uint64_t>(d.vals[i]));
    }
    s = d.textAt(i);
    uint64_t x;
    if (twoState(s, &x)) return d.isSigned ? py::int_(signExtend(x, d.width)) : py::int_(x);
    return latin1(s);
  }

  // at is the index of the change in force at time t, or -1 before the first.
  ptrdiff_t at(uint64_t t) const {
    const auto& ts = data->times;
    auto it = std::upper_bound(ts.begin(), ts.end(), t, [](uint64_t a, int64_t b) { return a < static_cast<uint64_t>(b); });
    return static_cast<ptrdiff_t>(it - ts.begin()) - 1;
  }
};

// view is a read-only NumPy array over a loaded vector; the array keeps the
// signal's data alive.
template <typename T>
py::array view(const std::shared_ptr<const Data>& d, const Column& v) {
  auto* keep = new std::shared_ptr<const Data>(d);
  py::capsule owner(keep, [](void* p) { delete static_cast<std::shared_ptr<const Data>*>(p); });
  py::array_t<T> a({static_cast<py::ssize_t>(v.size())}, {static_cast<py::ssize_t>(sizeof(T))},
                   reinterpret_cast<const T*>(v.data()), owner);
  py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return a;
}

py::object valuesOf(Signal& s) {
  if (s.values) return s.values;
  const Data& d = *s.data;
  if (d.kind == sig::VarKind::Real) {
    s.values = view<double>(s.data, d.vals);
  } else if (d.kind == sig::VarKind::Integer || d.kind == sig::VarKind::Enum || (d.letters() && d.numeric && d.isSigned)) {
    s.values = view<int64_t>(s.data, d.vals);
  } else if (d.letters() && d.numeric) {
    s.values = view<uint64_t>(s.data, d.vals);
  } else {
    py::list l(d.ends.size());
    for (size_t i = 0; i < d.ends.size(); i++) l[i] = latin1(d.textAt(i));
    s.values = l;
  }
  if (!d.odd.empty()) {
    // The values that are no number are masked: numpy.ma leaves them out of
    // comparisons and sums, and value_at gives their letters.
    py::array_t<bool> mask(static_cast<py::ssize_t>(d.vals.size()));
    bool* m = mask.mutable_data();
    std::fill(m, m + d.vals.size(), false);
    for (uint64_t i : d.odd) m[i] = true;
    s.values = py::module_::import("numpy.ma").attr("MaskedArray")(s.values, py::arg("mask") = mask);
  }
  return s.values;
}

// lettersOf is every value of a letters variable as its letters.
py::list lettersOf(const Signal& s) {
  const Data& d = *s.data;
  py::list l(d.times.size());
  if (!d.numeric) {
    for (size_t i = 0; i < d.ends.size(); i++) l[i] = latin1(d.textAt(i));
    return l;
  }
  std::string buf(static_cast<size_t>(d.width), '0');
  size_t k = 0;
  for (size_t i = 0; i < d.vals.size(); i++) {
    if (k < d.odd.size() && d.odd[k] == i) {
      l[i] = latin1(d.textAt(k++));
      continue;
    }
    const uint64_t u = static_cast<uint64_t>(d.vals[i]);
    for (size_t b = 0; b < buf.size(); b++) buf[buf.size() - 1 - b] = (u >> b & 1) ? '1' : '0';
    l[i] = latin1(buf);
  }
  return l;
}

// varIndex finds the variable v names: a Var, or a full name.
uint32_t varIndex(const std::shared_ptr<Core>& core, const py::handle& v) {
  if (py::isinstance<Var>(v)) {
    const Var& x = v.cast<const Var&>();
    if (x.core != core) throw py::value_error("the variable belongs to another Waveform");
    return x.index;
  }
  if (py::isinstance<py::str>(v)) {
    const std::string name = v.cast<std::string>();
    auto it = core->varByPath.find(name);
    if (it == core->varByPath.end()) throw py::key_error("no variable " + name);
    return it->second;
  }
  throw py::type_error("a variable is a Var or its full name");
}

struct Waveform {
  std::shared_ptr<Core> core;

  std::vector<Signal> load(const py::iterable& vars) {
    std::vector<uint32_t> idx;
    for (py::handle v : vars) idx.push_back(varIndex(core, v));
    std::vector<std::shared_ptr<const Data>> got;
    try {
      py::gil_scoped_release nogil;
      got = core->load(idx);
    } catch (const Raised& r) {
      raise(r.err);
    }
    std::vector<Signal> out;
    out.reserve(got.size());
    for (auto& d : got) out.push_back(Signal{core, std::move(d), py::object()});
    return out;
  }

  // exportTo writes one export into path the way the commands do: under a
  // temporary name renamed into place when complete. write runs without
  // the GIL, with the Core's mutex held.
  template <typename Write>
  void exportTo(const std::string& path, Write write) {
    wdb::Error err;
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> lock(core->mu);
      cmdline::AtomicFile file(path);
      err = file.Open();
      if (!err) {
        text::FdSink sink(file.fd());
        err = write(sink);
        if (!err) err = file.Commit(sink.Errno);
      }
    }
    if (err) raise(err);
  }

  // exportOptions fills what every export shares from the call's options,
  // the Waveform's own when not given.
  void exportOptions(const py::object& begin, const py::object& end, const std::optional<std::vector<std::string>>& scopes,
                     wdb::Window* w, std::vector<std::string>* sc) const {
    *w = core->window;
    if (!begin.is_none()) w->Begin = core->steps(begin, true);
    if (!end.is_none()) w->End = core->steps(end, false);
    cmdline::EndWhereKnown(core->file, w);
    if (w->Begin > w->End) throw py::value_error("the window begins after it ends");
    *sc = scopes ? *scopes : core->scopes;
  }

  void toVcd(const std::string& path, const py::object& begin, const py::object& end,
             const std::optional<std::vector<std::string>>& scopes, const std::optional<std::string>& gtkw, bool date) {
    report::VcdOptions opt;
    exportOptions(begin, end, scopes, &opt.Window, &opt.Scopes);
    if (date) opt.Date = cmdline::DateText();
    report::VcdResult res;
    exportTo(path, [&](text::Sink& sink) {
      wdb::Error err = report::Vcd(core->file, sink, opt, &res);
      return err ? wdb::Error::Wrap(core->path, err) : err;
    });
    if (gtkw) {
      const std::string vcd = cmdline::Absolute(path);
      exportTo(*gtkw, [&](text::Sink& sink) {
        report::Gtkw(res, vcd, sink);
        return wdb::Error();
      });
    }
  }

  // toFst writes what wdb2fst writes. An FST is written by seeking back to
  // its header, so it goes to its file directly rather than through a Sink.
  void toFst(const std::string& path, const py::object& begin, const py::object& end,
             const std::optional<std::vector<std::string>>& scopes, const std::optional<std::string>& gtkw, bool date) {
    report::FstOptions opt;
    exportOptions(begin, end, scopes, &opt.Window, &opt.Scopes);
    if (date) opt.Date = cmdline::DateText();
    report::VcdResult res;
    wdb::Error err;
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> lock(core->mu);
      cmdline::AtomicFile file(path);
      err = file.Open();
      if (!err) {
        err = report::Fst(core->file, file.fd(), opt, &res);
        if (err && !(err.kind() == wdb::ErrorKind::IO && err.Errno() != 0)) err = wdb::Error::Wrap(core->path, err);
        if (!err) err = file.Commit(0);
      }
    }
    if (err) raise(err);
    if (gtkw) {
      const std::string fst = cmdline::Absolute(path);
      exportTo(*gtkw, [&](text::Sink& sink) {
        report::Gtkw(res, fst, sink, "wdb2fst");
        return wdb::Error();
      });
    }
  }
};

}  // namespace

PYBIND11_MODULE(sondrak, m) {
  m.doc() = "Waveforms of Vivado xsim databases (.wdb): scopes, variables and their changes as NumPy arrays.";

  gFormatError = PyErr_NewExceptionWithDoc("sondrak.FormatError", "The file is not a database the reader can read.",
                                           PyExc_Exception, nullptr);
  auto sub = [&](const char* name, const char* doc, PyObject* extra = nullptr) {
    PyObject* bases = extra ? PyTuple_Pack(2, gFormatError, extra) : PyTuple_Pack(1, gFormatError);
    PyObject* cls = PyErr_NewExceptionWithDoc(name, doc, bases, nullptr);
    Py_DECREF(bases);
    return cls;
  };
  gNotDatabase = sub("sondrak.NotDatabaseError", "The bytes are not a waveform database.");
  gCutShort = sub("sondrak.CutShortError", "The database ends before the places it names.");
  gDamaged = sub("sondrak.DamagedError", "The database's bytes do not fit the reader's model of it.");
  gUnsupported = sub("sondrak.UnsupportedError", "A version or construct the reader does not read.");
  gNoMemory = sub("sondrak.NoMemoryError", "Memory ran out while reading the database.", PyExc_MemoryError);
  for (auto [name, cls] : {std::pair{"FormatError", gFormatError}, {"NotDatabaseError", gNotDatabase},
                           {"CutShortError", gCutShort}, {"DamagedError", gDamaged},
                           {"UnsupportedError", gUnsupported}, {"NoMemoryError", gNoMemory}}) {
    if (!cls) throw py::error_already_set();
    m.add_object(name, py::handle(cls));
  }

  py::class_<Scope>(m, "Scope", "A scope: an instance, a process, a record's or struct's fields.")
      .def_property_readonly("name", [](const Scope& s) { return s.s().Name; })
      .def_property_readonly("full_name", [](const Scope& s) { return s.core->scopePath[s.index]; })
      .def_property_readonly("kind", [](const Scope& s) { return scopeKindName(s.s().Kind); })
      .def_property_readonly("unit",
                             [](const Scope& s) -> std::optional<std::string> {
                               if (!s.s().HasUnit) return std::nullopt;
                               return wdb::String(s.s().Unit);
                             })
      .def_property_readonly("parent",
                             [](const Scope& s) -> std::optional<Scope> {
                               const uint32_t p = s.s().Parent;
                               if (p == 0) return std::nullopt;
                               return Scope{s.core, p};
                             })
      .def("scopes", [](const Scope& s) { return children<Scope>(s.core, s.index, sig::Entry::Scope); })
      .def("vars", [](const Scope& s) { return children<Var>(s.core, s.index, sig::Entry::Var); })
      .def("__eq__", [](const Scope& a, const Scope& b) { return a.core == b.core && a.index == b.index; }, py::is_operator())
      .def("__hash__", [](const Scope& s) { return py::hash(py::make_tuple(reinterpret_cast<uintptr_t>(s.core.get()), s.index)); })
      .def("__repr__", [](const Scope& s) { return "<Scope " + s.core->scopePath[s.index] + ">"; });

  py::class_<Var>(m, "Var", "A variable, named and typed as the exports write it.")
      .def_property_readonly("name", [](const Var& v) { return v.v().Name; })
      .def_property_readonly("full_name", [](const Var& v) { return v.core->varPath[v.index]; })
      .def_property_readonly("kind", [](const Var& v) { return kindName(v.v().Kind); })
      .def_property_readonly("width", [](const Var& v) { return v.v().Width; })
      .def_property_readonly("is_scalar", [](const Var& v) { return v.v().Scalar; })
      .def_property_readonly("is_signed", [](const Var& v) { return v.v().Kind == sig::VarKind::Number && v.v().Signed; })
      .def_property_readonly("range",
                             [](const Var& v) -> std::optional<std::pair<int64_t, int64_t>> {
                               if (!v.v().HasRange) return std::nullopt;
                               return std::pair{v.v().Msb, v.v().Lsb};
                             })
      .def_property_readonly("literals",
                             [](const Var& v) -> py::object {
                               const wdb::LiteralTable* t = v.v().Literals;
                               if (v.v().Kind != sig::VarKind::Enum || !t) return py::none();
                               py::list l;
                               for (std::string_view s : t->Texts) l.append(latin1(s));
                               return l;
                             })
      .def_property_readonly("scope", [](const Var& v) { return Scope{v.core, v.v().Scope}; })
      .def_property_readonly("index", [](const Var& v) { return v.index; })
      .def("__eq__", [](const Var& a, const Var& b) { return a.core == b.core && a.index == b.index; }, py::is_operator())
      .def("__hash__", [](const Var& v) { return py::hash(py::make_tuple(reinterpret_cast<uintptr_t>(v.core.get()), v.index)); })
      .def("__repr__", [](const Var& v) { return std::string("<Var ") + v.core->varPath[v.index] + " " + kindName(v.v().Kind) + ">"; });

  py::class_<Signal>(m, "Signal", "The changes of one variable inside the Waveform's window.")
      .def_property_readonly("var", [](const Signal& s) { return Var{s.core, s.data->var}; })
      .def_property_readonly("times", [](const Signal& s) { return view<int64_t>(s.data, s.data->times); })
      .def_property_readonly("values", [](Signal& s) { return valuesOf(s); })
      .def("letters",
           [](const Signal& s) -> py::object {
             if (!s.data->letters()) return py::none();
             return lettersOf(s);
           })
      .def_property_readonly("is_numeric", [](const Signal& s) {
        const Data& d = *s.data;
        return d.kind != sig::VarKind::String && d.numeric;
      })
      .def("__len__", &Signal::size)
      .def(
          "value_at",
          [](const Signal& s, const py::object& t) -> py::object {
            const ptrdiff_t i = s.at(s.core->steps(t, false));
            return i < 0 ? py::object(py::none()) : s.value(static_cast<size_t>(i));
          },
          py::arg("time"))
      .def(
          "value_at_time",
          [](const Signal& s, const py::object& t) -> py::object {
            const ptrdiff_t i = s.at(s.core->steps(t, false));
            return i < 0 ? py::object(py::none()) : s.value(static_cast<size_t>(i));
          },
          py::arg("time"))
      .def(
          "value_at_idx",
          [](const Signal& s, py::ssize_t i) {
            const auto n = static_cast<py::ssize_t>(s.size());
            if (i < 0) i += n;
            if (i < 0 || i >= n) throw py::index_error("no change " + std::to_string(i));
            return s.value(static_cast<size_t>(i));
          },
          py::arg("index"))
      .def("all_changes",
           [](const Signal& s) {
             py::list l(s.size());
             for (size_t i = 0; i < s.size(); i++) l[i] = py::make_tuple(s.data->times[i], s.value(i));
             return l;
           })
      .def("__repr__", [](const Signal& s) {
        return "<Signal " + s.core->varPath[s.data->var] + ", " + std::to_string(s.size()) + " changes>";
      });

  py::class_<Waveform>(m, "Waveform", "An opened database: its hierarchy, and its signals loaded on demand.")
      .def(py::init([](const std::string& path, const py::object& begin, const py::object& end,
                       const std::optional<std::vector<std::string>>& scopes) {
             return Waveform{open(path, begin, end, scopes.value_or(std::vector<std::string>{}))};
           }),
           py::arg("path"), py::kw_only(), py::arg("begin") = py::none(), py::arg("end") = py::none(),
           py::arg("scopes") = py::none())
      .def_property_readonly("path", [](const Waveform& w) { return w.core->path; })
      .def_property_readonly("time_unit", [](const Waveform& w) { return w.core->unit; })
      .def_property_readonly("timescale",
                             [](const Waveform& w) { return std::pair<uint64_t, std::string>{w.core->step.scale, w.core->step.unit}; })
      .def_property_readonly("begin", [](const Waveform& w) { return w.core->window.Begin; })
      .def_property_readonly("end",
                             [](const Waveform& w) -> std::optional<uint64_t> {
                               if (w.core->window.End == UINT64_MAX) return std::nullopt;
                               return w.core->window.End;
                             })
      .def_property_readonly("unclosed", [](const Waveform& w) { return w.core->file.Format().Unclosed; })
      .def_property_readonly("cut_short",
                             [](const Waveform& w) -> std::optional<std::string> {
                               const wdb::Format& f = w.core->file.Format();
                               if (!f.CutShort) return std::nullopt;
                               return "cut short at " + std::to_string(f.CutAt) + " bytes (" + f.CutPlace + ")";
                             })
      .def_property_readonly("omitted",
                             [](const Waveform& w) {
                               std::vector<std::pair<std::string, std::string>> out;
                               for (const sig::Omitted& o : w.core->model.Left()) out.emplace_back(o.Path, o.Reason);
                               return out;
                             })
      .def("top_scopes", [](const Waveform& w) { return children<Scope>(w.core, 0, sig::Entry::Scope); })
      .def("scopes",
           [](const Waveform& w) {
             std::vector<Scope> out;
             for (uint32_t i = 1; i < w.core->model.Scopes().size(); i++) out.push_back(Scope{w.core, i});
             return out;
           })
      .def("vars",
           [](const Waveform& w) {
             std::vector<Var> out;
             for (uint32_t i = 0; i < w.core->model.Vars().size(); i++) out.push_back(Var{w.core, i});
             return out;
           })
      .def(
          "var",
          [](const Waveform& w, const std::string& name) {
            auto it = w.core->varByPath.find(name);
            if (it == w.core->varByPath.end()) throw py::key_error("no variable " + name);
            return Var{w.core, it->second};
          },
          py::arg("full_name"))
      .def(
          "scope",
          [](const Waveform& w, const std::string& name) {
            auto it = w.core->scopeByPath.find(name);
            if (it == w.core->scopeByPath.end()) throw py::key_error("no scope " + name);
            return Scope{w.core, it->second};
          },
          py::arg("full_name"))
      .def(
          "time",
          [](const Waveform& w, const py::object& t) { return w.core->steps(t, false); }, py::arg("time"))
      .def(
          "get_signal", [](Waveform& w, const py::object& v) { return std::move(w.load(py::make_tuple(v))[0]); },
          py::arg("var"))
      .def(
          "get_signal_from_path",
          [](Waveform& w, const std::string& name) { return std::move(w.load(py::make_tuple(name))[0]); },
          py::arg("full_name"))
      .def(
          "load_signals", [](Waveform& w, const py::iterable& vars) { return w.load(vars); }, py::arg("vars"))
      .def("to_vcd", &Waveform::toVcd, py::arg("path"), py::kw_only(), py::arg("begin") = py::none(),
           py::arg("end") = py::none(), py::arg("scopes") = py::none(), py::arg("gtkw") = py::none(),
           py::arg("date") = false)
      .def("to_fst", &Waveform::toFst, py::arg("path"), py::kw_only(), py::arg("begin") = py::none(),
           py::arg("end") = py::none(), py::arg("scopes") = py::none(), py::arg("gtkw") = py::none(),
           py::arg("date") = false)
      .def("__repr__", [](const Waveform& w) { return "<Waveform " + w.core->path + ">"; });
}
