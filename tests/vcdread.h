// ReadVcd reads a VCD's declarations and changes signal by signal, so that
// two files written by different programs (our export, and fst2vcd's view
// of our FST) can be compared by what they say rather than by their text:
// each writer picks its own identifiers, header and order within a time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run_cmd.h"

struct VcdSignal {
  std::string type;  // as declared: wire, integer, real, string...
  int64_t width = 0;
  // (time, value): bits as letters extended to width, reals and strings as
  // written after their r or s.
  std::vector<std::pair<uint64_t, std::string>> changes;
  // An FST enumeration, as fst2vcd -e shows it: its values' literals, as
  // escaped in the table (a value without one reads as empty).
  std::map<std::string, std::string> literals;
};

struct VcdFile {
  std::string timescale;
  std::map<std::string, VcdSignal> sigs;  // by dotted path, range included ("top.bus [3:0]")
  std::string err;                        // what could not be read
};

// extendBits widens v to width letters as VCD does: by 0 unless it starts
// with x or z, which repeat.
inline std::string extendBits(std::string v, int64_t width) {
  if (width <= 0 || static_cast<int64_t>(v.size()) >= width) return v;
  char fill = v.empty() ? '0' : v[0];
  if (fill != 'x' && fill != 'z' && fill != 'X' && fill != 'Z') fill = '0';
  return std::string(static_cast<size_t>(width) - v.size(), fill) + v;
}

inline VcdFile ReadVcd(std::string_view text) {
  VcdFile f;
  std::vector<std::string_view> tok;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r')) i++;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\n' && text[j] != '\t' && text[j] != '\r') j++;
    if (j > i) tok.push_back(text.substr(i, j - i));
    i = j;
  }
  std::vector<std::string> scope;
  std::map<std::string, std::vector<std::string>, std::less<>> ids;  // identifier -> paths
  uint64_t now = 0;
  std::map<std::string, std::map<std::string, std::string>> tables;  // by number
  std::string pendingTable;
  auto skipToEnd = [&](size_t& i) {
    while (i < tok.size() && tok[i] != "$end") i++;
  };
  auto put = [&](std::string_view id, std::string value) {
    auto it = ids.find(id);
    if (it == ids.end()) {
      f.err = "value for undeclared identifier " + std::string(id);
      return;
    }
    for (const std::string& p : it->second) {
      VcdSignal& s = f.sigs[p];
      std::string v = value;
      if (s.type == "enum") {
        auto lit = s.literals.find(extendBits(v, s.width));
        v = lit == s.literals.end() ? "" : lit->second;
      } else if (s.type != "real" && s.type != "string" && s.type != "realtime") v = extendBits(std::move(v), s.width);
      s.changes.emplace_back(now, std::move(v));
    }
  };
  for (size_t i = 0; i < tok.size() && f.err.empty(); i++) {
    std::string_view t = tok[i];
    if (t == "$scope") {
      if (i + 2 < tok.size()) scope.emplace_back(tok[i + 2]);
      skipToEnd(i);
    } else if (t == "$upscope") {
      if (!scope.empty()) scope.pop_back();
      skipToEnd(i);
    } else if (t == "$var") {
      if (i + 4 >= tok.size()) break;
      std::string path;
      for (const std::string& s : scope) path += s + ".";
      path.append(tok[i + 4]);
      if (i + 5 < tok.size() && tok[i + 5] != "$end") path += " " + std::string(tok[i + 5]);
      VcdSignal& s = f.sigs[path];
      s.type = std::string(tok[i + 1]);
      s.width = std::atoll(std::string(tok[i + 2]).c_str());
      ids[std::string(tok[i + 3])].push_back(path);
      if (!pendingTable.empty()) s.literals = tables[pendingTable];
      pendingTable.clear();
      skipToEnd(i);
    } else if (t == "$attrbegin" && i + 4 < tok.size() && tok[i + 1] == "misc" && tok[i + 2] == "07") {
      // A definition: NAME N literals... values... NUMBER; a reference:
      // "" NUMBER, tying the table to the next variable.
      size_t e = i;
      skipToEnd(e);
      if (tok[i + 3] == "\"\"") {
        pendingTable = std::string(tok[i + 4]);
      } else if (e > i + 5) {
        const size_t n = static_cast<size_t>(std::atoll(std::string(tok[i + 4]).c_str()));
        std::map<std::string, std::string>& table = tables[std::string(tok[e - 1])];
        for (size_t k = 0; k < n && i + 5 + n + k < e - 1; k++)
          table[std::string(tok[i + 5 + n + k])] = std::string(tok[i + 5 + k]);
      }
      i = e;
    } else if (t == "$timescale") {
      for (i++; i < tok.size() && tok[i] != "$end"; i++) f.timescale += std::string(tok[i]);
    } else if (t == "$dumpvars" || t == "$end" || t == "$dumpon" || t == "$dumpoff" || t == "$dumpall" ||
               t == "$enddefinitions") {
      if (t == "$enddefinitions") skipToEnd(i);
    } else if (t[0] == '$') {
      skipToEnd(i);  // $date, $version, $comment, $attrbegin, $timezero...
    } else if (t[0] == '#') {
      now = std::strtoull(std::string(t.substr(1)).c_str(), nullptr, 10);
    } else if (t[0] == 'b' || t[0] == 'B' || t[0] == 'r' || t[0] == 'R' || t[0] == 's' || t[0] == 'S') {
      if (i + 1 >= tok.size()) break;
      put(tok[i + 1], std::string(t.substr(1)));
      i++;
    } else {
      put(t.substr(1), std::string(1, t[0]));
    }
  }
  return f;
}

// Fst2Vcd runs GTKWave's fst2vcd on path and reads what it prints.
inline VcdFile Fst2Vcd(const std::string& path) {
  CmdResult r = RunCmd({"/usr/bin/fst2vcd", "-e", path});
  if (r.status != 0) {
    VcdFile f;
    f.err = "fst2vcd exit " + std::to_string(r.status) + ": " + r.err;
    return f;
  }
  return ReadVcd(r.out);
}
