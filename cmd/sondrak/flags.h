// A small command-line flag parser with the behaviour of Go's flag package,
// so that the command accepts exactly the command lines users of such tools
// expect: one or two dashes, -name value or -name=value, booleans that take a
// value only after '=', and parsing that stops at the first non-flag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace flags {

// ParseInt reads s as Go's strconv.ParseInt(s, 0, 64) does: an optional
// sign, then decimal, 0x/0o/0b prefixes (either case), a leading 0 for octal,
// and '_' between digits. It returns "" on success, else "parse error" or
// "value out of range".
std::string ParseInt(std::string_view s, int64_t* out);

// ParseBool accepts 1 t T TRUE true True and 0 f F FALSE false False.
bool ParseBool(std::string_view s, bool* out);

class FlagSet {
 public:
  enum class Status { kOk, kHelp, kBad };

  // The Define calls register a flag bound to a variable owned by the
  // caller; the variable is set to the default at once.
  void String(std::string* p, std::string name, std::string def, std::string help);
  void Bool(bool* p, std::string name, bool def, std::string help);
  // A nonNegative integer flag refuses values below zero as a bad value.
  void Int(int64_t* p, std::string name, int64_t def, std::string help,
           bool nonNegative = false);

  // Parse reads the arguments after the program name. kBad comes with the
  // one-line message in *msg; kHelp means -h or -help was given.
  Status Parse(const std::vector<std::string>& args, std::string* msg);

  // Defaults is the flag list of the usage text, in name order, two lines a
  // flag.
  std::string Defaults() const;

 private:
  struct Flag {
    std::string name;
    std::string help;
    std::variant<std::string*, bool*, int64_t*> value;
    std::string def;  // the default as the usage text shows it; "" for a zero value
    bool nonNegative = false;
  };

  Flag* find(std::string_view name);
  // set stores v into f and returns "" or the reason it was refused.
  static std::string set(Flag& f, std::string_view v);

  std::vector<Flag> flags_;
};

}  // namespace flags
