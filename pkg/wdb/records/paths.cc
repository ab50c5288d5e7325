#include <algorithm>

#include "wdb/records/records.h"

namespace wdb {

// Path walks parent links, which the open does not check. A chain that loops
// would never reach the root, so the walk stops after as many steps as there
// are scopes: no chain without a loop is longer. A looping chain thus ends
// with its names repeated, which shows the damage in the dump rather than
// hiding it, at a cost bounded by the table.
std::string File::Path(ScopeId id) const {
  std::vector<const std::string*> names;
  const std::vector<wdb::Scope>& scopes = m_.Scopes;
  const int64_t n = static_cast<int64_t>(scopes.size());
  int64_t scope = id.Index;
  for (int64_t steps = 0; scope > 0 && scope < n && steps < n; ++steps) {
    names.push_back(&scopes[scope].Name);
    scope = scopes[scope].Parent;
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it != names.rbegin()) out += '.';
    out += **it;
  }
  return out;
}

std::string File::ObjectPath(ObjectId id) const {
  if (!Has(id)) return "";
  const wdb::Object& o = At(id);
  std::string out = Path(o.Scope);
  out += '.';
  out += At(o.Decl).Name;
  return out;
}

uint32_t valueClass(const File& f, const Decl& dc) {
  const auto& classes = f.Raw().Debug.Classes;
  if (dc.Class >= 0 && dc.Class < static_cast<int64_t>(classes.size())) return classes[dc.Class][0];
  return 0;
}

uint32_t File::ValueClass(DeclId id) const { return Has(id) ? valueClass(*this, At(id)) : 0; }

}  // namespace wdb
