#pragma once

#include "sqlite3pp.h"

#include <functional>
#include <string>
#include <vector>

// Runs one query on the shared store with the values bound to its placeholders in
// order and calls `each` for every row, all under the connection's lock (so a query
// may be run again from inside `each`). Throws sqlite3pp::database_error when the
// query cannot be prepared or stepped.
void storeRows(const std::string& sql, const std::vector<std::string>& values,
               const std::function<void(const sqlite3pp::query::rows&)>& each);
