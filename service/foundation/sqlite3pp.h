#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>

// A thin layer over the SQLite interface. Every failure that is not returned as a
// result code is thrown as database_error.
//
// Each database carries one recursive mutex. Statements hold it while they prepare,
// step, reset or finalise, so that the error text read after a call belongs to that
// call; a transaction holds it from "begin" to its end (see wispdb::transaction), so
// that no other thread's statement runs inside it.
namespace sqlite3pp {

class database_error : public std::runtime_error {
 public:
  explicit database_error(const std::string& msg, int code = SQLITE_ERROR)
      : std::runtime_error(msg), code_(code & 0xff) {}
  // The primary SQLite result code of the failure.
  int code() const { return code_; }

 private:
  int code_;
};

class database {
 public:
  database() = default;
  ~database();
  database(const database&) = delete;
  database& operator=(const database&) = delete;

  // Opens the file; on failure the handle is kept so that its error text can be
  // read, and the next connect or disconnect closes it. Returns the SQLite code.
  int connect(const char* path, int flags, const char* vfs = nullptr);
  // Closes the handle; when the close fails (statements still open) the handle is
  // kept and the code returned.
  int disconnect();

  sqlite3* handle() const { return db_; }
  int set_busy_timeout(int ms);
  int error_code() const;
  std::string error_msg() const;
  long long last_insert_rowid() const;
  int changes() const;

  std::recursive_mutex& mutex() { return mutex_; }

 private:
  sqlite3* db_ = nullptr;
  std::recursive_mutex mutex_;
};

class statement {
 public:
  // Prepares `sql` when given; throws database_error when that fails.
  explicit statement(database& db, const char* sql = nullptr);
  statement(database& db, const std::string& sql) : statement(db, sql.c_str()) {}
  virtual ~statement();
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;

  // Non-throwing preparation (finalises an earlier statement first).
  int prepare(const char* sql);
  int finish();

  // Placeholders are numbered from 1.
  int bind(int idx, const std::string& value);
  int bind(int idx, const char* value);  // null binds NULL
  int bind(int idx, std::nullptr_t);
  int bind(int idx, double value);
  template <class T, typename std::enable_if<std::is_integral<T>::value, int>::type = 0>
  int bind(int idx, T value) {
    if (std::is_same<T, bool>::value) return bindInt(idx, value ? 1 : 0);
    if (sizeof(T) < sizeof(int) || (sizeof(T) == sizeof(int) && std::is_signed<T>::value))
      return bindInt(idx, static_cast<int>(value));
    return bindInt64(idx, static_cast<long long>(value));
  }

  // SQLITE_ROW, SQLITE_DONE or an error code (its text is kept, see error_msg).
  int step();
  int reset();
  int clear_bindings();

  int column_count() const;
  const char* column_name(int idx) const;
  // Text of the connection's error as it stood right after the last failed call.
  const std::string& error_msg() const { return errmsg_; }
  const char* tail() const { return tail_; }
  sqlite3_stmt* handle() const { return stmt_; }
  database& db() const { return db_; }

 protected:
  database& db_;
  sqlite3_stmt* stmt_ = nullptr;
  const char* tail_ = nullptr;
  std::string errmsg_;

 private:
  int bindInt(int idx, int value);
  int bindInt64(int idx, long long value);
  int keep(int rc);
};

class query : public statement {
 public:
  class rows {
   public:
    explicit rows(sqlite3_stmt* stmt) : stmt_(stmt) {}
    int data_count() const;
    int column_type(int idx) const;
    int column_bytes(int idx) const;
    // Column as int, long long, double or std::string; NULL gives 0 or "".
    template <class T>
    T get(int idx) const;

   private:
    sqlite3_stmt* stmt_;
  };

  class query_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = rows;
    using difference_type = std::ptrdiff_t;
    using pointer = const rows*;
    using reference = const rows&;

    query_iterator() = default;
    // Steps once; throws database_error when the step fails.
    explicit query_iterator(query* q);

    query_iterator& operator++();
    bool operator==(const query_iterator& other) const { return rc_ == other.rc_; }
    bool operator!=(const query_iterator& other) const { return rc_ != other.rc_; }
    rows operator*() const { return rows(cmd_->handle()); }

   private:
    void stepOnce();
    query* cmd_ = nullptr;
    int rc_ = SQLITE_DONE;
  };

  explicit query(database& db, const char* sql = nullptr) : statement(db, sql) {}
  query(database& db, const std::string& sql) : statement(db, sql) {}

  // Resets the statement (bindings stay) and steps to the first row.
  query_iterator begin();
  query_iterator end() { return query_iterator(); }
};

template <>
int query::rows::get<int>(int idx) const;
template <>
long long query::rows::get<long long>(int idx) const;
template <>
double query::rows::get<double>(int idx) const;
template <>
std::string query::rows::get<std::string>(int idx) const;

}  // namespace sqlite3pp
