// The single SQLite connection of the program: opening by file URI with the connection
// settings, the schema, transactions that hold the connection, and the housekeeping routines.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace tallybarn {

// One bound value of a statement.
using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string>;
using SqlParams = std::vector<SqlValue>;
// One result row while a query steps through it.
using SqlRow = SQLite::Statement;

// The schema statements, in the order they run.
const std::vector<std::string>& schemaStatements();

// "file:" + path with backslashes turned to forward slashes; "%", "?" and "#" are
// percent-encoded so that a folder name containing them cannot be read as URI syntax.
std::string fileUri(std::string_view path);

// Creates `dir` and every missing parent with permission bits 0755 (less the umask); an
// existing folder is left as it is. Answers the system's error text, empty on success.
std::string createFolders(const std::string& dir);

// A database failure whose what() is the text the user sees.
class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The connection while its mutex is held: by one statement outside a transaction, or by a
// whole transaction. Every statement of a transaction goes through the Conn it was given.
class Conn {
 public:
  explicit Conn(SQLite::Database& db) : db_(db) {}

  // Runs one statement; answers the number of changed rows.
  int64_t exec(std::string_view sql, const SqlParams& params = {});
  // Runs a query and calls onRow for each result row, in order.
  void query(std::string_view sql, const SqlParams& params,
             const std::function<void(SqlRow&)>& onRow);
  // Runs a query and calls onRow for its first row only; answers whether there was one.
  bool queryRow(std::string_view sql, const SqlParams& params,
                const std::function<void(SqlRow&)>& onRow);
  int64_t lastInsertId() const;
  SQLite::Database& raw() { return db_; }

 private:
  SQLite::Database& db_;
};

// Owns the one connection behind a mutex. Thread-safe.
class Db {
 public:
  // openDB: creates `dir` (0755), opens "tallybarn.db" in it by file URI, applies busy_timeout
  // 5000, WAL and foreign_keys in that order, and runs the schema statements one by one.
  // Throws DbError with "创建数据目录失败: %w", "打开数据库失败: %w", "连接数据库失败: %w" or
  // "初始化数据表失败: %w".
  static std::shared_ptr<Db> open(const std::string& dir);

  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  const std::string& path() const { return path_; }

  // Runs fn with the connection held, for one statement (or one query's rows).
  // Throws DbError("数据库已关闭") once close() has run.
  template <typename F>
  auto run(F&& fn) -> decltype(fn(std::declval<Conn&>()));

  // BEGIN IMMEDIATE, fn(conn), COMMIT; any exception rolls back and is rethrown. The
  // connection is held from BEGIN to the end, so every other statement of the program waits.
  // REQUIRES: fn issues statements only through the Conn it is given.
  template <typename F>
  auto transaction(F&& fn) -> decltype(fn(std::declval<Conn&>()));

  // Shorthands for a single statement outside a transaction.
  int64_t exec(std::string_view sql, const SqlParams& params = {});
  void query(std::string_view sql, const SqlParams& params,
             const std::function<void(SqlRow&)>& onRow);
  bool queryRow(std::string_view sql, const SqlParams& params,
                const std::function<void(SqlRow&)>& onRow);

  // Waits for the statement or transaction in progress, then closes the connection; later
  // calls fail with "数据库已关闭". Throws DbError when SQLite refuses to close.
  void close();

 private:
  Db(std::string path, std::unique_ptr<SQLite::Database> conn);

  // Locks the connection; refuses (instead of waiting for ever) a statement issued by the
  // thread that already holds it, which would be a statement outside its own transaction.
  std::unique_lock<std::mutex> lock();

  std::string path_;
  std::mutex mu_;
  std::atomic<std::thread::id> owner_{};
  std::unique_ptr<SQLite::Database> conn_;
};

// Key/value defaults of sys_setting.
const std::vector<std::pair<std::string, std::string>>& defaultSettings();

// Inserts each default setting that has no row yet; never overwrites, never fails.
void ensureDefaultSettings(Db& db);

// Deletes log rows created before `cutoff` ("YYYY-MM-DD HH:MM:SS"); never fails.
void deleteLogsBefore(Db& db, const std::string& cutoff);

template <typename F>
auto Db::run(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
  auto guard = lock();
  struct Release {
    std::atomic<std::thread::id>& owner;
    ~Release() { owner.store(std::thread::id{}); }
  } release{owner_};
  Conn conn(*conn_);
  return fn(conn);
}

template <typename F>
auto Db::transaction(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
  return run([&](Conn& conn) {
    conn.exec("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(fn(conn))>) {
        fn(conn);
        conn.exec("COMMIT");
      } else {
        auto result = fn(conn);
        conn.exec("COMMIT");
        return result;
      }
    } catch (...) {
      // The rollback's own failure (say, SQLite already rolled back) must not hide the cause.
      conn.raw().tryExec("ROLLBACK");
      throw;
    }
  });
}

}  // namespace tallybarn
