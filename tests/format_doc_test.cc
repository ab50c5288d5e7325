// docs/format.md against the format tables: every record of every row is
// described by a checked table of the document, which states each of its
// fields where the row has it, and nothing the row does not have.
//
// A checked table follows a line "<!-- fields: KEY... -->", each KEY naming
// one record of one row as formatRows does ("dbg004.unit"). Its rows are
// "| at | type | `field` | meaning |", and "| size | | *end* | ... |" for the
// record's size. One table may describe a record in several rows (versions,
// layouts): each row's fields must all be in it, and each of its lines must
// belong to one of them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "wdb/records/format.h"

namespace wdb {
namespace {

// A line of a table, as the document writes it and as a row implies it.
struct Line {
  int64_t at = 0;
  std::string type;   // "u32", "i64", "text"; empty for the end
  std::string field;  // empty for the end
  auto operator<=>(const Line&) const = default;
};

std::string typeName(const FieldRow& r) {
  if (r.type == 't') return "text";
  return std::string(r.type == 'i' ? "i" : "u") + std::to_string(r.width * 8);
}

// linesByKey is what the tables say of each record, by its key.
std::map<std::string, std::set<Line>> linesByKey() {
  std::map<std::string, std::set<Line>> out;
  for (const FieldRow& r : formatRows()) {
    const std::string key = std::string(r.table) + "." + std::string(r.record);
    if (r.field.empty())
      out[key].insert({r.pos, "", ""});
    else
      out[key].insert({r.pos, typeName(r), std::string(r.field)});
  }
  return out;
}

std::string trim(std::string s) {
  const size_t a = s.find_first_not_of(" \t`");
  const size_t b = s.find_last_not_of(" \t`");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line.substr(1));
  for (std::string c; std::getline(ss, c, '|');) out.push_back(trim(c));
  return out;
}

// problems compares the checked tables of doc with the rows, and says what
// differs, one problem a line.
std::vector<std::string> problems(const std::string& doc) {
  const std::map<std::string, std::set<Line>> want = linesByKey();
  std::vector<std::string> out;
  std::set<std::string> described;
  std::stringstream in(doc);
  std::string line;
  const std::string open = "<!-- fields:";
  while (std::getline(in, line)) {
    if (line.rfind(open, 0) != 0) continue;
    std::vector<std::string> keys;
    std::stringstream ks(line.substr(open.size()));
    for (std::string k; ks >> k && k != "-->";) keys.push_back(k);
    std::set<Line> got;
    int row = 0;
    while (std::getline(in, line) && !line.empty() && line[0] == '|') {
      if (row++ < 2) continue;  // the heading and the rule
      const std::vector<std::string> c = cells(line);
      if (c.size() < 3) {
        out.push_back("short table line: " + line);
        continue;
      }
      Line l;
      try {
        l.at = std::stoll(c[0]);
      } catch (...) {
        out.push_back("no position: " + line);
        continue;
      }
      l.type = c[1].substr(0, c[1].find(' '));
      l.field = c[2] == "*end*" ? "" : c[2];
      got.insert(l);
    }
    std::set<Line> any;
    for (const std::string& k : keys) {
      described.insert(k);
      auto it = want.find(k);
      if (it == want.end()) {
        out.push_back("the tables have no record " + k);
        continue;
      }
      for (const Line& l : it->second) {
        any.insert(l);
        if (!got.count(l))
          out.push_back(k + ": the document lacks " + (l.field.empty() ? "the end" : l.type + " " + l.field) +
                        " at " + std::to_string(l.at));
      }
    }
    for (const Line& l : got)
      if (!any.count(l))
        out.push_back(keys.empty() ? "a table of no record"
                                   : keys[0] + ": no row has " + (l.field.empty() ? "the end" : l.type + " " + l.field) +
                                         " at " + std::to_string(l.at));
  }
  for (const auto& [k, lines] : want)
    if (!described.count(k)) out.push_back("the document has no table of " + k);
  return out;
}

std::string readDoc() {
  std::ifstream f(std::string(SONDRAK_SOURCE_DIR) + "/docs/format.md");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(FormatDoc, DescribesEveryFieldOfEveryRecordWhereTheTablesHaveIt) {
  const std::string doc = readDoc();
  ASSERT_FALSE(doc.empty());
  EXPECT_EQ(problems(doc), std::vector<std::string>{});
}

// The comparison itself, on the document changed the ways it can drift from
// the tables.
TEST(FormatDoc, DriftIsFound) {
  const std::string doc = readDoc();
  struct Case {
    const char* name;
    std::string from, to;  // the first from in the document becomes to
    std::string want;      // one of the problems
  };
  const Case cases[] = {
      {"a field left out", "| 16 | u32 | `count` | how many change records follow |\n", "",
       "page.pageHeader: the document lacks u32 count at 16"},
      {"a field in the wrong place", "| 12 | u32 | `length` | how many bytes", "| 13 | u32 | `length` | how many bytes",
       "page.recordHead: no row has u32 length at 13"},
      {"a signed field written unsigned", "| 24 | i32 | `precision`", "| 24 | u32 | `precision`",
       "dbg006.dbgHeader: the document lacks i32 precision at 24"},
      {"a wrong size", "| 20 | | *end* | the first record starts here |", "| 24 | | *end* | |",
       "page.pageHeader: the document lacks the end at 20"},
      {"a record with no table", "<!-- fields: types.typeOffset -->", "<!-- -->",
       "the document has no table of types.typeOffset"},
      {"a version's row left out", "<!-- fields: dbg006.unit dbg005.unit dbg004.unit -->",
       "<!-- fields: dbg006.unit dbg005.unit -->", "no row has i32 file at 16"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const size_t at = doc.find(k.from);
    ASSERT_NE(at, std::string::npos);
    std::string changed = doc;
    changed.replace(at, k.from.size(), k.to);
    const std::vector<std::string> got = problems(changed);
    bool found = false;
    for (const std::string& p : got) found = found || p.find(k.want) != std::string::npos;
    EXPECT_TRUE(found) << "want a problem with \"" << k.want << "\", got " << ::testing::PrintToString(got);
  }
}

}  // namespace
}  // namespace wdb
