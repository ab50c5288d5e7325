// The FST export: a sink on the signal layer, as the VCD export is, that
// hands the writer in pkg/fst the same variables under the same names and
// the same values at the same times. What FST says beyond VCD is decided
// here once per variable: the FST type of the variable and of its scope,
// its direction, the VHDL type viewers show, and an enumeration's literals,
// so that a viewer shows state names rather than numbers.
#include <bit>
#include <cstring>
#include <unordered_map>

#include "fst/fst.h"
#include "report/report.h"
#include "signal/signal.h"
#include "strconv/strconv.h"

namespace report {

using namespace wdb;

namespace {

// timescale turns a time unit (1ns, 10ps, 100fs) into a power of ten of a
// second; false for a unit FST cannot say.
bool timescale(std::string_view unit, int8_t* out) {
  int exp = 0;
  size_t i = 0;
  if (unit.substr(0, 3) == "100") exp = 2, i = 3;
  else if (unit.substr(0, 2) == "10") exp = 1, i = 2;
  else if (unit.substr(0, 1) == "1") i = 1;
  static constexpr std::pair<std::string_view, int> kUnits[] = {{"s", 0},    {"ms", -3},  {"us", -6},
                                                                {"ns", -9},  {"ps", -12}, {"fs", -15}};
  for (auto [name, e] : kUnits) {
    if (unit.substr(i) == name) {
      *out = static_cast<int8_t>(exp + e);
      return true;
    }
  }
  return false;
}

fst::ScopeType scopeType(const sig::Scope& s) {
  switch (s.Kind) {
    case sig::ScopeKind::Record: return fst::ScopeType::VhdlRecord;
    case sig::ScopeKind::Struct: return fst::ScopeType::Struct;
    case sig::ScopeKind::Design: break;
  }
  if (!s.HasUnit) return fst::ScopeType::Module;
  static const std::unordered_map<std::string, fst::ScopeType> kUnits = {
      {"module", fst::ScopeType::Module},
      {"top", fst::ScopeType::Module},
      {"interface", fst::ScopeType::Interface},
      {"modport", fst::ScopeType::Interface},
      {"task", fst::ScopeType::Task},
      {"function", fst::ScopeType::Function},
      {"block", fst::ScopeType::Begin},
      {"vprocess", fst::ScopeType::Begin},
      {"svpackage", fst::ScopeType::Package},
      {"entity", fst::ScopeType::VhdlArchitecture},
      {"package", fst::ScopeType::VhdlPackage},
      {"generate", fst::ScopeType::Generate},
      {"process", fst::ScopeType::VhdlProcess},
      {"vhdl function", fst::ScopeType::VhdlFunction},
      {"vhdl procedure", fst::ScopeType::VhdlProcedure},
  };
  auto it = kUnits.find(String(s.Unit));
  return it == kUnits.end() ? fst::ScopeType::Module : it->second;
}

// netType is the FST type of a Verilog vector by the kind of its
// declaration: a variable is a reg, a net its own net type. A parameter
// stays a wire: GTKWave drops the range of an FST parameter and lists it
// under another name than the VCD export's.
fst::VarType netType(DeclKind k) {
  static const std::unordered_map<std::string, fst::VarType> kKinds = {
      {"var", fst::VarType::Reg},         {"net", fst::VarType::Wire},        {"wire", fst::VarType::Wire},
      {"uwire", fst::VarType::Wire},      {"wand", fst::VarType::Wand},       {"wor", fst::VarType::Wor},
      {"tri", fst::VarType::Tri},         {"triand", fst::VarType::Triand},   {"trior", fst::VarType::Trior},
      {"tri0", fst::VarType::Tri0},       {"tri1", fst::VarType::Tri1},       {"supply0", fst::VarType::Supply0},
      {"supply1", fst::VarType::Supply1},
  };
  auto it = kKinds.find(String(k));
  return it == kKinds.end() ? fst::VarType::Wire : it->second;
}

fst::Dir direction(PortMode m) {
  const std::string s = String(m);
  if (s == "in") return fst::Dir::Input;
  if (s == "out") return fst::Dir::Output;
  if (s == "inout") return fst::Dir::Inout;
  if (s == "buffer") return fst::Dir::Buffer;
  if (s == "linkage") return fst::Dir::Linkage;
  return fst::Dir::Implicit;
}

fst::VhdlVar vhdlVar(DeclKind k) {
  const std::string s = String(k);
  if (s == "signal" || s == "signal param") return fst::VhdlVar::Signal;
  if (s == "variable") return fst::VhdlVar::Variable;
  if (s == "constant" || s == "generic") return fst::VhdlVar::Constant;
  return fst::VhdlVar::None;
}

// enumWidth is the bits an enumeration's positions need, one past the
// literals included: the layer reports a position it cannot name as that.
uint32_t enumWidth(size_t literals) {
  return std::max<uint32_t>(1, static_cast<uint32_t>(std::bit_width(literals)));
}

const Decl& declOf(const File& f, const sig::Var& v) { return f.At(f.At(v.Object).Decl); }
bool isVerilog(const File& f, const sig::Var& v) { return f.Verilog(declOf(f, v).Type); }

// fileType says which languages the variables come from.
fst::FileType fileType(const File& f, const sig::Model& m) {
  bool verilog = false, vhdl = false;
  for (const sig::Var& v : m.Vars()) (isVerilog(f, v) ? verilog : vhdl) = true;
  return verilog && vhdl ? fst::FileType::Mixed : vhdl ? fst::FileType::Vhdl : fst::FileType::Verilog;
}

// What a value needs of its variable, decided once.
struct Out {
  fst::Handle h = 0;
  sig::VarKind kind = sig::VarKind::Bits;
  uint32_t width = 0;  // Enum: bits of a position
};

class Writer final : public sig::Sink {
 public:
  Writer(const File& f, const sig::Model& m, fst::Writer& w) : f_(f), m_(m), w_(w), outs_(m.Vars().size()) {}

  // Declare writes the scopes and variables, depth first, and tells res
  // what a save file needs to show them.
  void Declare(VcdResult* res) {
    std::vector<std::string> names;  // the scopes open, outermost first
    sig::Walk(
        m_,
        [&](uint32_t scope) {
          const sig::Scope& s = m_.Scopes()[scope];
          w_.Scope(scopeType(s), s.Name);
          names.push_back(s.Name);
        },
        [&] {
          w_.Upscope();
          names.pop_back();
        },
        [&](uint32_t left) {
          const sig::Omitted& om = m_.Left()[left];
          w_.Comment(sig::Sanitize(om.Path) + " not exported: " + om.Reason);
          res->NotExported.push_back(om.Path);
        },
        [&](uint32_t var) { res->Vars.push_back(declare(var, names)); });
  }

  void At(uint64_t time, std::span<const uint32_t> changed) override {
    if (first > last) first = time;
    last = time;
    w_.Time(time);
    for (uint32_t v : changed) {
      const Out& o = outs_[v];
      switch (o.kind) {
        case sig::VarKind::Bits:
        case sig::VarKind::Number:
        case sig::VarKind::Logic:
          w_.SetBits(o.h, m_.Letters(v));
          break;
        case sig::VarKind::Integer:
          w_.SetUint(o.h, static_cast<uint32_t>(m_.Integer(v)));
          break;
        case sig::VarKind::Real:
          w_.SetReal(o.h, m_.Real(v));
          break;
        case sig::VarKind::String:
          w_.SetString(o.h, m_.Bytes(v));
          break;
        case sig::VarKind::Enum:
          w_.SetUint(o.h, static_cast<uint64_t>(m_.Integer(v)));
          break;
      }
    }
  }

  uint64_t first = 1, last = 0;

 private:
  // enumName is the name of the enumeration type whose literals t shows,
  // "enum" when none has a name.
  std::string enumName(const LiteralTable& t) {
    if (names_.empty()) {
      for (const Type& ty : f_.Types()) {
        const auto& lits = ty.As<EnumType>().Literals;
        if (ty.Kind == Kind::Enum && !lits.empty() && !ty.Name.empty())
          names_.try_emplace(lits[0].data(), sig::Sanitize(ty.Name));
      }
      names_.try_emplace(nullptr, "enum");
    }
    auto it = t.Texts.empty() ? names_.end() : names_.find(t.Texts[0].data());
    return it == names_.end() ? "enum" : it->second;
  }

  VcdVar declare(uint32_t index, const std::vector<std::string>& scopes) {
    const sig::Var& v = m_.Vars()[index];
    const Decl& dc = declOf(f_, v);
    const bool verilog = isVerilog(f_, v);
    const fst::Dir dir = direction(dc.Mode);
    const fst::VhdlVar vv = vhdlVar(dc.Kind);
    std::string range;
    if (v.HasRange) {
      range.push_back('[');
      range.append(std::to_string(v.Msb)).push_back(':');
      range.append(std::to_string(v.Lsb)).push_back(']');
    }
    // GTKWave reads a trailing range in the name as the variable's, as it
    // reads the range after a VCD reference.
    std::string name = v.Name;
    if (!range.empty()) name.append(1, ' ').append(range);
    Out& o = outs_[index];
    o.kind = v.Kind;
    VcdVar res{scopes, v.Name, range, VcdVar::Kind::Wire, v.Width};
    switch (v.Kind) {
      case sig::VarKind::Bits:
      case sig::VarKind::Number:
      case sig::VarKind::Logic: {
        o.width = static_cast<uint32_t>(v.Width);
        fst::VarType t = v.Kind == sig::VarKind::Number ? fst::VarType::Integer
                         : verilog                      ? netType(dc.Kind)
                                                        : fst::VarType::Logic;
        if (v.Kind == sig::VarKind::Number) res.Type = VcdVar::Kind::Integer;
        if (v.Kind == sig::VarKind::Logic && !verilog)
          w_.VhdlType(v.Scalar ? "std_logic" : "std_logic_vector", vv,
                      v.Scalar ? fst::VhdlData::StdLogic : fst::VhdlData::StdLogicVector);
        o.h = w_.Bits(t, dir, name, o.width);
        break;
      }
      case sig::VarKind::Integer:
        o.width = 32;
        res.Type = VcdVar::Kind::Integer;
        res.Bits = 32;
        if (!verilog) w_.VhdlType("integer", vv, fst::VhdlData::Integer);
        o.h = w_.Bits(fst::VarType::Integer, dir, name, 32);
        break;
      case sig::VarKind::Real:
        res.Type = VcdVar::Kind::Real;
        if (!verilog) w_.VhdlType("real", vv, fst::VhdlData::Real);
        o.h = w_.Real(fst::VarType::Real, dir, name);
        break;
      case sig::VarKind::String:
        res.Type = VcdVar::Kind::String;
        res.Bits = 1;
        if (!verilog) w_.VhdlType("string", vv, fst::VhdlData::String);
        o.h = w_.String(fst::VarType::String, dir, name);
        break;
      case sig::VarKind::Enum: {
        o.width = enumWidth(v.Literals->Texts.size());
        res.Bits = o.width;
        res.Enum = true;
        const std::string type = enumName(*v.Literals);
        if (!verilog)
          w_.VhdlType(type, vv,
                      type == "boolean"     ? fst::VhdlData::Boolean
                      : type == "bit"       ? fst::VhdlData::Bit
                      : type == "character" ? fst::VhdlData::Character
                                            : fst::VhdlData::None);
        auto [it, fresh] = tables_.try_emplace(v.Literals, 0);
        if (fresh) it->second = w_.EnumTable(type, v.Literals->Texts, o.width);
        w_.EnumRef(it->second);
        o.h = w_.Bits(fst::VarType::Enum, dir, name, o.width);
        break;
      }
    }
    return res;
  }

  const File& f_;
  const sig::Model& m_;
  fst::Writer& w_;
  std::vector<Out> outs_;
  std::unordered_map<const LiteralTable*, uint32_t> tables_;
  std::unordered_map<const char*, std::string> names_;  // enumeration type names by their first literal's text
};

}  // namespace

Error Fst(const File& f, int fd, const FstOptions& opt, VcdResult* res) {
  VcdResult own;
  if (!res) res = &own;
  *res = VcdResult{};
  const std::string unit = f.TimeUnit();
  fst::Options fo;
  if (!timescale(unit, &fo.Timescale)) return Errorf("time unit {} has no FST timescale", strconv::Quote(unit));

  sig::Model m;
  sig::Options mo;
  mo.Scopes = opt.Scopes;
  Error built = m.Build(f, mo);
  res->Objects = m.Chosen();
  if (built) return built;

  fo.Version = "sondrak wdb2fst";
  fo.Date = opt.Date;
  if (opt.BlockBytes) fo.BlockBytes = opt.BlockBytes;
  fo.File = fileType(f, m);
  fst::Writer w(fd, fo);
  Writer wr(f, m, w);
  wr.Declare(res);

  const PagesFn progress(opt.Progress);
  Error err = m.Stream(opt.Window, wr, opt.Progress ? &progress : nullptr);
  if (Error e = w.Close(); !err) err = e;
  res->First = wr.first;
  res->Last = wr.last;
  res->Scale = unit.substr(0, 3) == "100" ? 100 : unit.substr(0, 2) == "10" ? 10 : 1;
  return err;
}

}  // namespace report
