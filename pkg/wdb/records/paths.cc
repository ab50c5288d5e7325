#include <algorithm>

#include "wdb/records/records.h"

namespace wdb {

// Path walks parent links, which the open does not check. A chain that loops
// would never reach the root, so the walk stops after as many steps as there
// are scopes: no chain without a loop is longer. A looping chain thus ends
// with its names repeated, which shows the damage in the dump rather than
// hiding it, at a cost bounded by the table.
std::string File::Path(int64_t scope) const {
  std::vector<const std::string*> names;
  const int64_t n = static_cast<int64_t>(Scopes.size());
  for (int64_t steps = 0; scope > 0 && scope < n && steps < n; ++steps) {
    names.push_back(&Scopes[scope].Name);
    scope = Scopes[scope].Parent;
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it != names.rbegin()) out += '.';
    out += **it;
  }
  return out;
}

std::string File::ObjectPath(const wdb::Object& o) const {
  std::string out = Path(o.Scope);
  out += '.';
  if (o.Decl >= 0 && o.Decl < static_cast<int64_t>(Decls.size())) out += Decls[o.Decl].Name;
  return out;
}

uint32_t File::ValueClass(const wdb::Decl& dc) const {
  if (dc.Class >= 0 && dc.Class < static_cast<int64_t>(Debug.Classes.size())) return Debug.Classes[dc.Class][0];
  return 0;
}

}  // namespace wdb
