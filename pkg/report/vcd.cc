// The VCD export: a sink on the signal layer. The model gives the $scope
// and $var lines and, per time, the variables whose value changed; the
// writer only spells them: each variable's identifier is its index in base
// 94, and a value goes out as the VCD letters, number or string it is.
//
// When no variable is set by two objects the stream comes in turns, a group
// of variables at a time, which keeps what the reader and the model hold of
// each group in the processor's cache: the writer then writes each group's
// lines aside (stage.h) and puts them in time order once they are settled.
#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "report/report.h"
#include "report/stage.h"
#include "signal/signal.h"
#include "strconv/strconv.h"

namespace report {

using namespace wdb;

namespace {

std::string sanitize(std::string_view s, char lo, char hi) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < static_cast<unsigned char>(lo) ||
        static_cast<unsigned char>(c) > static_cast<unsigned char>(hi))
      c = '_';
  return out;
}

// commentText is s made fit for a $comment: printable, and never "$end".
std::string commentText(std::string_view s) {
  std::string out = sanitize(s, ' ', '~');
  for (size_t at = out.find("$end"); at != std::string::npos; at = out.find("$end", at)) out[at] = '_';
  return out;
}

// realText appends r and the shortest text that reads back as v.
void realText(double v, std::string* out) {
  char buf[strconv::kMaxReal];
  char* e = strconv::Real(v, buf);
  std::string_view t(buf, static_cast<size_t>(e - buf));
  out->push_back('r');
  if (t == "NaN") t = "nan";
  else if (t == "+Inf") t = "inf";
  else if (t == "-Inf") t = "-inf";
  out->append(t);
}

// kByteBits[v] is the eight binary digits of v, most significant first.
constexpr auto kByteBits = [] {
  std::array<std::array<char, 8>, 256> t{};
  for (int v = 0; v < 256; ++v)
    for (int i = 0; i < 8; ++i) t[v][7 - i] = (v >> i & 1) ? '1' : '0';
  return t;
}();

// lineVar reads back the variable of a value's line, from the identifier
// after its blank or, for a one-letter value, after its letter: no value
// text holds a blank, and no identifier.
uint32_t lineVar(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  const size_t blank = line.rfind(' ');
  std::string_view id = line.substr(blank == std::string_view::npos ? 1 : blank + 1);
  uint64_t n = 0;
  for (size_t i = id.size(); i-- > 0;) n = n * 94 + static_cast<uint64_t>(id[i] - 33);
  return static_cast<uint32_t>(n);
}

// identifier writes n in base 94, least significant digit first, from '!'.
uint8_t identifier(uint64_t n, char* out) {
  uint8_t k = 0;
  do {
    out[k++] = static_cast<char>(33 + n % 94);
    n /= 94;
  } while (n != 0);
  return k;
}

VcdVar::Kind vcdKind(sig::VarKind k) {
  switch (k) {
    case sig::VarKind::Bits:
    case sig::VarKind::Logic: return VcdVar::Kind::Wire;
    case sig::VarKind::Number:
    case sig::VarKind::Integer: return VcdVar::Kind::Integer;
    case sig::VarKind::Real: return VcdVar::Kind::Real;
    case sig::VarKind::String:
    case sig::VarKind::Enum: return VcdVar::Kind::String;
  }
  return VcdVar::Kind::String;
}

// Writer declares the model's variables and writes the values it hears.
class Writer final : public sig::Sink {
 public:
  Writer(const sig::Model& m, text::Out& o) : m_(m), o_(o), ids_(m.Vars().size()), turns_(m.CanTurn()) {}

  // The order the writer asks of the stream.
  sig::Order order() const { return turns_ ? sig::Order::Turns : sig::Order::Time; }

  // Declare writes the scopes and variables, depth first, and tells res.
  void Declare(VcdResult* res) {
    std::vector<std::string> names;  // the $scope names open, outermost first
    sig::Walk(
        m_,
        [&](uint32_t scope) {
          const std::string& nm = m_.Scopes()[scope].Name;
          o_.s("$scope module ").s(nm).s(" $end\n");
          names.push_back(nm);
        },
        [&] {
          o_.s("$upscope $end\n");
          names.pop_back();
        },
        [&](uint32_t left) {
          const sig::Omitted& om = m_.Left()[left];
          o_.s("$comment ").s(commentText(om.Path)).s(" not exported: ").s(commentText(om.Reason)).s(" $end\n");
          res->NotExported.push_back(om.Path);
        },
        [&](uint32_t var) {
          const sig::Var& v = m_.Vars()[var];
          Id& id = ids_[var];
          id.n = identifier(var, id.c.data());
          id.kind = v.Kind;
          id.scalar = v.Scalar;
          const VcdVar::Kind kind = vcdKind(v.Kind);
          const int64_t bits = kind == VcdVar::Kind::String ? 1 : v.Width;
          std::string range;
          if (v.HasRange) {
            range.push_back('[');
            range.append(std::to_string(v.Msb)).push_back(':');
            range.append(std::to_string(v.Lsb)).push_back(']');
          }
          static constexpr std::string_view kTypes[] = {"wire", "integer", "real", "string"};
          o_.s("$var ").s(kTypes[static_cast<int>(kind)]).c(' ').d(bits).c(' ');
          o_.s(std::string_view(id.c.data(), id.n)).c(' ').s(v.Name);
          if (!range.empty()) o_.c(' ').s(range);
          o_.s(" $end\n");
          if (v.Kind == sig::VarKind::Enum) literals(var, *v.Literals);
          res->Vars.push_back({names, v.Name, std::move(range), kind, bits});
        });
  }

  void At(uint64_t time, std::span<const uint32_t> changed) override {
    if (turns_) return stage(time, changed);
    begin(time);
    for (uint32_t v : changed) value(v);
    end();
  }

  void Turn(uint32_t group) override {
    if (turns_) stages_.turn(group);
  }
  void Settled(uint64_t through) override {
    if (turns_)
      stages_.settle(
          through, [&](uint64_t t) { begin(t); }, [&](std::string_view text) { o_.s(text); }, [&] { end(); },
          [](std::string_view line) { return lineVar(line); });
  }

 private:
  // begin writes the line of a time, and end closes it; the first time
  // holds the $dumpvars.
  void begin(uint64_t time) {
    if (first_) first = time;
    last = time;
    o_.c('#').u(time).c('\n');
    if (first_) o_.s("$dumpvars\n");
  }
  void end() {
    if (first_) {
      o_.s("$end\n");
      first_ = false;
    }
  }

  // stage writes the lines of a time of the group at hand aside, while the
  // values are at hand.
  void stage(uint64_t time, std::span<const uint32_t> changed) {
    stages_.begin(time);
    for (uint32_t v : changed) value(v);
  }
  // room gives room for n bytes of a line, in the output or aside; done
  // takes the end of what was written there, var's line.
  char* room(size_t n) { return turns_ ? stages_.room(n) : o_.reserve(n); }
  void done(char* p, uint32_t var) {
    if (turns_) stages_.line(p, var);
    else o_.commit(p);
  }

  // What a value's line needs of its variable.
  struct Id {
    std::array<char, 8> c{};
    uint8_t n = 0;
    sig::VarKind kind = sig::VarKind::Bits;
    bool scalar = false;
  };

  // literals keeps the string text of each literal of an enumeration.
  void literals(uint32_t var, const LiteralTable& t) {
    if (texts_.size() <= var) texts_.resize(m_.Vars().size());
    for (auto& [table, texts] : tables_) {
      if (table == &t) {
        texts_[var] = &texts;
        return;
      }
    }
    std::vector<std::string> texts;
    for (std::string_view l : t.Texts) {
      std::string s = "s";
      strconv::GtkwaveEscape(l, &s);
      texts.push_back(std::move(s));
    }
    tables_.emplace_back(&t, std::move(texts));
    texts_[var] = &tables_.back().second;
  }

  // put writes the letter lead (when not 0) and s, a blank unless the
  // value is one letter, and var's identifier.
  void put(std::string_view s, bool blank, uint32_t var, char lead = 0) {
    const Id& id = ids_[var];
    // The identifier's eight bytes are copied whole and the pointer moved
    // by its length: one move instead of a call for a few bytes.
    char* p = room(s.size() + 2 + id.c.size() + 1);
    if (lead) *p++ = lead;
    std::memcpy(p, s.data(), s.size());
    p += s.size();
    if (blank) *p++ = ' ';
    std::memcpy(p, id.c.data(), id.c.size());
    p += id.n;
    *p++ = '\n';
    done(p, var);
  }

  // scalar writes a one-letter value and var's identifier.
  void scalar(char letter, uint32_t var) {
    const Id& id = ids_[var];
    char* p = room(1 + id.c.size() + 1);
    *p++ = letter;
    std::memcpy(p, id.c.data(), id.c.size());
    p += id.n;
    *p++ = '\n';
    done(p, var);
  }

  void value(uint32_t var) {
    const Id& id = ids_[var];
    switch (id.kind) {
      case sig::VarKind::Bits:
      case sig::VarKind::Number:
      case sig::VarKind::Logic:
        if (id.scalar) return scalar(m_.Letters(var)[0], var);
        return put(m_.Letters(var), true, var, 'b');
      case sig::VarKind::Integer: {
        const uint32_t u = static_cast<uint32_t>(m_.Integer(var));
        char b[32];
        for (int i = 0; i < 4; ++i) std::memcpy(b + 8 * i, kByteBits[u >> (24 - 8 * i) & 0xFF].data(), 8);
        return put(std::string_view(b, 32), true, var, 'b');
      }
      case sig::VarKind::Real:
        buf_.clear();
        realText(m_.Real(var), &buf_);
        return put(buf_, true, var);
      case sig::VarKind::String:
        buf_.assign(1, 's');
        strconv::GtkwaveEscape(m_.Bytes(var), &buf_);
        return put(buf_, true, var);
      case sig::VarKind::Enum: {
        const std::vector<std::string>& t = *texts_[var];
        const size_t i = static_cast<size_t>(m_.Integer(var));
        return put(i < t.size() ? std::string_view(t[i]) : std::string_view("s"), true, var);
      }
    }
  }

  const sig::Model& m_;
  text::Out& o_;
  std::vector<Id> ids_;
  std::deque<std::pair<const LiteralTable*, std::vector<std::string>>> tables_;
  std::vector<const std::vector<std::string>*> texts_;  // Enum: the texts of its literals, by variable
  std::string buf_;
  bool first_ = true;
  const bool turns_;
  Stages stages_;

 public:
  uint64_t first = 1, last = 0;  // the first and last times written
};

}  // namespace

Error Vcd(const File& f, text::Sink& w, const VcdOptions& opt, VcdResult* res) {
  VcdResult own;
  if (!res) res = &own;
  *res = VcdResult{};
  std::string unit = f.TimeUnit();
  if (unit.empty() || unit == "?" || unit.find('?') != std::string::npos) {
    return Errorf("time unit {} has no VCD timescale", strconv::Quote(unit));
  }
  if (unit[0] < '0' || unit[0] > '9') unit.insert(unit.begin(), '1');

  sig::Model m;
  sig::Options mo;
  mo.Scopes = opt.Scopes;
  Error built = m.Build(f, mo);
  res->Objects = m.Chosen();
  if (built) return built;

  text::Out o(w);
  Writer wr(m, o);
  // The header and the declarations.
  if (!opt.Date.empty()) o.s("$date ").s(opt.Date).s(" $end\n");
  o.s("$version sondrak wdb2vcd $end\n");
  o.s("$timescale ").s(unit).s(" $end\n");
  wr.Declare(res);
  o.s("$enddefinitions $end\n");

  const PagesFn progress(opt.Progress);
  Error err = m.Stream(opt.Window, wr, opt.Progress ? &progress : nullptr, wr.order());
  o.Flush();
  res->First = wr.first;
  res->Last = wr.last;
  res->Scale = unit[0] == '1' && unit.size() > 1 && unit[1] == '0' ? (unit.size() > 2 && unit[2] == '0' ? 100 : 10) : 1;
  return err;
}

}  // namespace report
