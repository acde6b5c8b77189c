/*
 * Wraps a SQLite connection, its prepared statements and iteration over result rows. A statement
 * is prepared, bound, stepped and finally finalised; keep copies the connection's error text when
 * one of these calls fails, because a later call on the same connection would replace it. A query
 * adds iterators that step the statement and throw on failure. The connection's mutex is recursive
 * since locked methods call one another, as prepare does with finish.
 */
#include "sqlite3pp.h"

namespace sqlite3pp {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
}

database::~database() { disconnect(); }

int database::connect(const char* path, int flags, const char* vfs) {
  Guard g(mutex_);
  if (db_ != nullptr) {
    const int rc = disconnect();
    // A connection that cannot be closed stays in use, and the new path is not opened.
    if (rc != SQLITE_OK) return rc;
  }
  return sqlite3_open_v2(path, &db_, flags, vfs);
}

int database::disconnect() {
  Guard g(mutex_);
  if (db_ == nullptr) return SQLITE_OK;
  // sqlite3_close refuses with SQLITE_BUSY while prepared statements remain, so the handle may be
  // dropped only after SQLITE_OK.
  const int rc = sqlite3_close(db_);
  if (rc == SQLITE_OK) db_ = nullptr;
  return rc;
}

int database::set_busy_timeout(int ms) {
  Guard g(mutex_);
  return db_ != nullptr ? sqlite3_busy_timeout(db_, ms) : SQLITE_MISUSE;
}

int database::error_code() const { return db_ != nullptr ? sqlite3_errcode(db_) : SQLITE_MISUSE; }

std::string database::error_msg() const {
  return db_ != nullptr ? sqlite3_errmsg(db_) : "database is not open";
}

long long database::last_insert_rowid() const { return db_ != nullptr ? sqlite3_last_insert_rowid(db_) : 0; }

int database::changes() const { return db_ != nullptr ? sqlite3_changes(db_) : 0; }

statement::statement(database& db, const char* sql) : db_(db) {
  if (sql == nullptr) return;
  const int rc = prepare(sql);
  // No destructor runs after this throw, but nothing leaks: a failed prepare leaves stmt_ null.
  if (rc != SQLITE_OK) throw database_error(errmsg_, rc);
}

// finish uses the database's mutex, so the database must outlive its prepared statements.
statement::~statement() { finish(); }

// Passes the code through unchanged. SQLITE_ROW and SQLITE_DONE are normal results of a step and
// leave the stored text alone.
int statement::keep(int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) errmsg_ = db_.error_msg();
  return rc;
}

int statement::prepare(const char* sql) {
  Guard g(db_.mutex());
  finish();
  errmsg_.clear();
  if (db_.handle() == nullptr) {
    errmsg_ = "database is not open";
    return SQLITE_MISUSE;
  }
  // Compiles just the first statement of sql. tail_ then points into the caller's text, after that
  // statement, and is valid only as long as that text is.
  const int rc = sqlite3_prepare_v2(db_.handle(), sql, -1, &stmt_, &tail_);
  if (rc == SQLITE_OK && stmt_ == nullptr) {
    // Only blanks or a comment: SQLite gives no statement, which would step as done.
    errmsg_ = "empty statement";
    return SQLITE_MISUSE;
  }
  return keep(rc);
}

int statement::finish() {
  if (stmt_ == nullptr) return SQLITE_OK;
  Guard g(db_.mutex());
  // sqlite3_finalize repeats the error of the last failed step, and the statement is gone whatever
  // it returns, so stmt_ is cleared in any case.
  const int rc = sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  tail_ = nullptr;
  return rc;
}

int statement::bind(int idx, const std::string& value) {
  // The explicit size keeps zero bytes inside the value, and SQLITE_TRANSIENT makes SQLite copy
  // it, so the caller's string may go away before the step.
  return keep(sqlite3_bind_text(stmt_, idx, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
}

int statement::bind(int idx, const char* value) {
  if (value == nullptr) return bind(idx, nullptr);
  return keep(sqlite3_bind_text(stmt_, idx, value, -1, SQLITE_TRANSIENT));
}

int statement::bind(int idx, std::nullptr_t) { return keep(sqlite3_bind_null(stmt_, idx)); }

int statement::bind(int idx, double value) { return keep(sqlite3_bind_double(stmt_, idx, value)); }

int statement::bindInt(int idx, int value) { return keep(sqlite3_bind_int(stmt_, idx, value)); }

int statement::bindInt64(int idx, long long value) { return keep(sqlite3_bind_int64(stmt_, idx, value)); }

int statement::step() {
  if (stmt_ == nullptr) {
    errmsg_ = "statement is not prepared";
    return SQLITE_MISUSE;
  }
  Guard g(db_.mutex());
  // The lock covers both the step and keep's reading of the error text, so another statement's
  // step cannot replace the text in between.
  return keep(sqlite3_step(stmt_));
}

int statement::reset() {
  if (stmt_ == nullptr) return SQLITE_OK;
  Guard g(db_.mutex());
  return keep(sqlite3_reset(stmt_));
}

int statement::clear_bindings() { return stmt_ != nullptr ? sqlite3_clear_bindings(stmt_) : SQLITE_OK; }

int statement::column_count() const { return stmt_ != nullptr ? sqlite3_column_count(stmt_) : 0; }

const char* statement::column_name(int idx) const {
  return stmt_ != nullptr ? sqlite3_column_name(stmt_, idx) : nullptr;
}

int query::rows::data_count() const { return sqlite3_data_count(stmt_); }

int query::rows::column_type(int idx) const { return sqlite3_column_type(stmt_, idx); }

int query::rows::column_bytes(int idx) const { return sqlite3_column_bytes(stmt_, idx); }

template <>
int query::rows::get<int>(int idx) const {
  // SQLite cuts a larger integer to its low 32 bits; use the long long form for row ids and sizes.
  return sqlite3_column_int(stmt_, idx);
}

template <>
long long query::rows::get<long long>(int idx) const {
  return sqlite3_column_int64(stmt_, idx);
}

template <>
double query::rows::get<double>(int idx) const {
  return sqlite3_column_double(stmt_, idx);
}

template <>
std::string query::rows::get<std::string>(int idx) const {
  // The text must be fetched before the byte count, since this call may convert the value to UTF-8
  // and so change its length. NULL comes back as a null pointer.
  const unsigned char* text = sqlite3_column_text(stmt_, idx);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, idx)));
}

query::query_iterator::query_iterator(query* q) : cmd_(q) { stepOnce(); }

query::query_iterator& query::query_iterator::operator++() {
  stepOnce();
  return *this;
}

// Stores the code that iterators are compared by. An end iterator holds SQLITE_DONE, so an
// iterator equals it once the rows run out, and at once for an empty result.
void query::query_iterator::stepOnce() {
  rc_ = cmd_->step();
  if (rc_ != SQLITE_ROW && rc_ != SQLITE_DONE) throw database_error(cmd_->error_msg(), rc_);
}

query::query_iterator query::begin() {
  // Iterators share this one statement, so calling begin again restarts the rows under an earlier
  // iterator.
  reset();
  return query_iterator(this);
}

}  // namespace sqlite3pp
