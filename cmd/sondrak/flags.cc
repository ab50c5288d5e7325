/*
 * Parses Go-style flags into variables the caller registers. String, Bool and Int each set the
 * variable to its default and append a Flag holding a pointer to it, so each variable must outlive
 * every Parse call. Parse splits each argument into a name and an optional value, looks the name
 * up in flags_, and stores the value through set, which reads it with ParseBool or ParseInt.
 * ParseInt relies on parseUint for digits and on underscoreOK for '_' placement. Defaults renders
 * the same list, sorted, as usage text.
 */
#include "flags.h"

#include <algorithm>
#include <limits>

#include "strconv/strconv.h"

namespace flags {

namespace {

constexpr char kParseError[] = "parse error";
constexpr char kRangeError[] = "value out of range";

// Setting bit 0x20 folds ASCII capitals to lower case and leaves digits alone ('0' is 0x30); other
// bytes may change, but they are only ever compared against letters.
char lower(char c) { return static_cast<char>(c | 0x20); }

// underscoreOK tells whether every '_' in s stands between two digits, or
// between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  // After a prefix, saw is '0', so "0x_ff" passes, while "_1" fails at its first '_' and "1_"
  // fails at the final return.
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// parseUint is strconv.ParseUint(s, 0, 64); overflow is found before a later
// bad digit, as there.
std::string parseUint(std::string_view s, uint64_t* out) {
  if (s.empty()) return kParseError;
  std::string_view s0 = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // The size test makes "0x" alone octal: the '0' is dropped and 'x' then fails as a digit of
    // value 33; a bare "0" yields 0.
    char p = s.size() >= 3 ? lower(s[1]) : 0;
    if (p == 'b' || p == 'o' || p == 'x') {
      base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // When n reaches cutoff, n * base would wrap; in base 10 the cutoff is 1844674407370955162.
  // Addition wrap is caught on the next lines by n + d < n.
  const uint64_t cutoff = max / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return kParseError;
    }
    if (d >= base) return kParseError;
    if (n >= cutoff) return kRangeError;
    n *= base;
    if (n + d < n) return kRangeError;
    n += d;
  }
  // Placement is checked on s0, sign already stripped by ParseInt but prefix kept, so the prefix
  // counts as a digit.
  if (underscores && !underscoreOK(s0)) return kParseError;
  *out = n;
  return "";
}

}  // namespace

std::string ParseInt(std::string_view s, int64_t* out) {
  if (s.empty()) return kParseError;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t u = 0;
  if (std::string e = parseUint(s, &u); !e.empty()) return e;
  // A negative value may reach 2^63: "-9223372036854775808" becomes INT64_MIN through 0 - u, while
  // the same digits without the sign are out of range.
  const uint64_t cutoff = uint64_t{1} << 63;
  if (neg ? u > cutoff : u >= cutoff) return kRangeError;
  *out = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
  return "";
}

bool ParseBool(std::string_view s, bool* out) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return *out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return *out = false, true;
  }
  return false;
}

void FlagSet::String(std::string* p, std::string name, std::string def, std::string help) {
  *p = def;
  // An empty default is stored as "", so Defaults prints no "(default ...)" for it.
  flags_.push_back({std::move(name), std::move(help), p, def.empty() ? "" : strconv::Quote(def)});
}

void FlagSet::Bool(bool* p, std::string name, bool def, std::string help) {
  *p = def;
  flags_.push_back({std::move(name), std::move(help), p, def ? "true" : ""});
}

void FlagSet::Int(int64_t* p, std::string name, int64_t def, std::string help,
                  bool nonNegative) {
  *p = def;
  flags_.push_back({std::move(name), std::move(help), p, def ? std::to_string(def) : "",
                    nonNegative});
}

FlagSet::Flag* FlagSet::find(std::string_view name) {
  for (Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string FlagSet::set(Flag& f, std::string_view v) {
  if (auto s = std::get_if<std::string*>(&f.value)) {
    (*s)->assign(v);
    return "";
  }
  if (auto b = std::get_if<bool*>(&f.value)) return ParseBool(v, *b) ? "" : kParseError;
  int64_t n = 0;
  if (std::string e = ParseInt(v, &n); !e.empty()) return e;
  if (f.nonNegative && n < 0) return "must not be negative";
  *std::get<int64_t*>(f.value) = n;
  return "";
}

FlagSet::Status FlagSet::Parse(const std::vector<std::string>& args, std::string* msg) {
  for (size_t k = 0; k < args.size(); k++) {
    std::string_view s = args[k];
    // A lone "-" or any argument not starting with '-' ends parsing; the rest is left to the
    // caller.
    if (s.size() < 2 || s[0] != '-') break;  // the first non-flag ends the flags
    size_t dashes = 1;
    if (s[1] == '-') {
      if (s.size() == 2) break;  // "--" ends the flags and is dropped
      dashes = 2;
    }
    std::string_view name = s.substr(dashes);
    // "---x", "-=x" and "--=x" are refused here.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      *msg = "bad flag syntax: " + std::string(s);
      return Status::kBad;
    }
    std::string_view value;
    bool hasValue = false;
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }

    Flag* f = find(name);
    if (f == nullptr) {
      // Help is recognised only when no flag of that name was registered.
      if (name == "help" || name == "h") return Status::kHelp;
      *msg = "flag provided but not defined: -" + std::string(name);
      return Status::kBad;
    }
    // A boolean never consumes the next argument: in "-dump false", "false" is the first non-flag
    // and ends parsing.
    if (std::holds_alternative<bool*>(f->value)) {
      if (!hasValue) value = "true";
      if (std::string e = set(*f, value); !e.empty()) {
        *msg = "invalid boolean value " + strconv::Quote(value) + " for -" + std::string(name) +
               ": " + e;
        return Status::kBad;
      }
      continue;
    }
    if (!hasValue) {
      if (k + 1 == args.size()) {
        *msg = "flag needs an argument: -" + std::string(name);
        return Status::kBad;
      }
      value = args[++k];  // taken whatever it looks like, as -in -dump names a file "-dump"
    }
    if (std::string e = set(*f, value); !e.empty()) {
      *msg = "invalid value " + strconv::Quote(value) + " for flag -" + std::string(name) + ": " + e;
      return Status::kBad;
    }
  }
  return Status::kOk;
}

std::string FlagSet::Defaults() const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string s;
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    if (std::holds_alternative<std::string*>(f->value)) line += " string";
    if (std::holds_alternative<int64_t*>(f->value)) line += " int";
    // A one-letter boolean keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : f->help) line += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    if (!f->def.empty()) line += " (default " + f->def + ")";
    s += line;
    s += '\n';
  }
  return s;
}

}  // namespace flags
