/*
 * Prepares, binds and steps one query while holding the shared connection's lock.
 */
#include "StoreRows.h"

#include "wispdb.h"

#include <mutex>

void storeRows(const std::string& sql, const std::vector<std::string>& values,
               const std::function<void(const sqlite3pp::query::rows&)>& each) {
  wispdb db;  // opens the shared connection when needed
  std::lock_guard<std::recursive_mutex> lock(wispdb::db_.mutex());
  sqlite3pp::query q(wispdb::db_, sql);
  // SQLite numbers placeholders from 1, so values[0] goes to placeholder 1.
  for (size_t i = 0; i < values.size(); ++i) q.bind(static_cast<int>(i + 1), values[i]);
  for (auto it = q.begin(); it != q.end(); ++it) each(*it);
}
