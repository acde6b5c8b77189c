#pragma once

#include "sqlite3pp.h"

#include <map>
#include <string>

namespace sql {

// Column name to index of a prepared statement's result, so that readers name
// the columns they take instead of counting them.
class SqlNameToIndex {
 public:
  explicit SqlNameToIndex(const sqlite3pp::statement& st);

  // The column's index; an unknown name is logged at ERROR and gives 0.
  int operator()(const std::string& name) const;
  size_t size() const { return index_.size(); }

 private:
  std::map<std::string, int> index_;
};

}  // namespace sql
