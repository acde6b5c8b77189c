/*
 * Reads the column names of a prepared statement once into a map and answers lookups from that map
 * alone.
 */
#include "SqlNameToIndex.h"

#include "wisplog.h"

namespace sql {

SqlNameToIndex::SqlNameToIndex(const sqlite3pp::statement& st) {
  const int n = st.column_count();
  for (int i = 0; i < n; ++i) {
    const char* name = st.column_name(i);
    // emplace keeps the first of two equal names, so a duplicate resolves to the leftmost column.
    if (name != nullptr) index_.emplace(name, i);
  }
}

int SqlNameToIndex::operator()(const std::string& name) const {
  const auto it = index_.find(name);
  if (it != index_.end()) return it->second;
  wisplog::GetInstance()->Log(LL_ERROR, "",
                              "Trying to access database column '" + name + "' that does not exist.");
  return 0;
}

}  // namespace sql
