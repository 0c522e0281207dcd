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
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tallybarn {

// One bound value of a statement.
using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string>;
using SqlParams = std::vector<SqlValue>;
// One result row while a query steps through it.
using SqlRow = SQLite::Statement;

// The schema statements (tables, then indexes), in the order they run.
const std::vector<std::string>& schemaStatements();

class Conn;

// The step that adds returns, stock counts and the stock ledger: new tables and indexes only,
// run after schemaStatements. Every statement leaves an existing table untouched.
const std::vector<std::string>& stockDocumentStatements();

// Part of the same step: the number of all goods, the total of every unfiltered goods page (the
// count sheet's first of all), counted from the narrowest index instead of the codes' wide one.
// Run on its own, as a goods table changed by hand may lack the column.
extern const char* const kGoodsStatusIndex;

// Fills the stock ledger of a database that has none yet (a file written before the ledger
// existed): one movement per purchase and sale line in time order, with the balances that end
// at each goods' stock. Does nothing once the ledger has a row.
// REQUIRES: inside a transaction, through its Conn.
void backfillStockLedger(Conn& conn);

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

// A statement failure that also ended the open transaction (SQLite rolls the whole transaction
// back on RAISE(ROLLBACK), and may on a full disk or an I/O error). Deliberately no DbError: code
// that catches DbError to go on with its transaction must not go on without one. what() is the
// database's own text.
class TransactionLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The statements of one connection kept prepared between calls, keyed by their SQL text: a sale
// runs the same dozen statements every time, and parsing them anew costs more than running them.
// A statement is reset and cleared of its values when given back, so a kept one holds no read
// open and no value of its last run. Owned by the Db beside its connection and cleared before
// that closes. Not thread-safe: used only while the connection is held.
class StatementCache {
  struct Slot;

 public:
  // A statement of the cache, or one of its own when the cached one is in use already (a query
  // run from inside the rows of the same query). Given back when the lease ends.
  class Lease {
   public:
    Lease(StatementCache* cache, SQLite::Database& db, std::string_view sql);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    SQLite::Statement& operator*() { return *stmt_; }
    SQLite::Statement* operator->() { return stmt_; }

   private:
    Slot* slot_ = nullptr;
    std::unique_ptr<SQLite::Statement> own_;
    SQLite::Statement* stmt_ = nullptr;
  };

  StatementCache();
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // Finalises every statement. REQUIRES: no lease open.
  void clear();

 private:
  // Statement texts built from a filter come in a few shapes each; past this many the cache
  // starts again rather than grow without end.
  static constexpr size_t kMaxStatements = 256;
  std::unordered_map<std::string, std::unique_ptr<Slot>> slots_;
};

// A statement prepared once and run many times while its connection is held, each run with
// fresh values: a batch reuses its statements instead of preparing one per row. Throws like
// Conn's own calls.
class Prepared {
 public:
  Prepared(Conn& conn, std::string_view sql);

  // Runs the statement; answers the number of changed rows.
  int64_t exec(const SqlParams& params = {});
  // Calls onRow for the first result row only; answers whether there was one.
  bool queryRow(const SqlParams& params, const std::function<void(SqlRow&)>& onRow);

 private:
  Conn& conn_;
  StatementCache::Lease stmt_;
};

// The connection while its mutex is held: by one statement outside a transaction, or by a
// whole transaction. Every statement of a transaction goes through the Conn it was given.
class Conn {
 public:
  // With a cache, statements are taken from it and given back to it.
  explicit Conn(SQLite::Database& db, StatementCache* cache = nullptr) : db_(db), cache_(cache) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs one statement; answers the number of changed rows.
  int64_t exec(std::string_view sql, const SqlParams& params = {});
  // Runs a query and calls onRow for each result row, in order, as the cursor steps: nothing
  // is gathered, so a caller that writes each row out keeps its memory flat.
  void query(std::string_view sql, const SqlParams& params,
             const std::function<void(SqlRow&)>& onRow);
  // Runs a query and calls onRow for its first row only; answers whether there was one.
  bool queryRow(std::string_view sql, const SqlParams& params,
                const std::function<void(SqlRow&)>& onRow);
  int64_t lastInsertId() const;
  SQLite::Database& raw() { return db_; }
  StatementCache* cache() { return cache_; }

  // True while a transaction is open on the connection.
  bool inTransaction() const;

  // Runs fn inside a savepoint: its changes stay when it returns and are undone when it throws,
  // the transaction going on either way; the exception is rethrown. A TransactionLost from fn
  // is rethrown as it is, there being nothing left to roll back to.
  // REQUIRES: inside Db::transaction.
  template <typename F>
  auto savepoint(F&& fn) -> decltype(fn());

  // Db::transaction marks its Conn, so that a failure that ends the transaction is told apart.
  void setInTransaction(bool on) { inTx_ = on; }
  // The error for a failed statement: TransactionLost when it ended the transaction this Conn
  // runs, DbError otherwise.
  [[noreturn]] void fail(const SQLite::Exception& e) const;

 private:
  void runCached(std::unique_ptr<SQLite::Statement>& stmt, const char* sql);

  SQLite::Database& db_;
  StatementCache* cache_;
  bool inTx_ = false;
  // The savepoint statements, prepared once per transaction when there is no cache.
  std::unique_ptr<SQLite::Statement> savepoint_, release_, rollbackTo_;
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

  // For a long write between two of its transactions, not holding the connection: when other
  // calls wait for it, returns once one of them has it (or after a short while), so that the
  // writer's next transaction queues behind them. A mutex alone hands the connection straight
  // back to the thread that just let it go.
  void letWaitersIn();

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
  std::atomic<int> waiting_{0};
  std::atomic<uint64_t> grants_{0};
  std::unique_ptr<SQLite::Database> conn_;
  // After conn_, so that it is destroyed first: its statements must not outlive the connection.
  StatementCache stmts_;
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
  Conn conn(*conn_, &stmts_);
  return fn(conn);
}

template <typename F>
auto Conn::savepoint(F&& fn) -> decltype(fn()) {
  runCached(savepoint_, "SAVEPOINT tb");
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      runCached(release_, "RELEASE tb");
    } else {
      auto result = fn();
      runCached(release_, "RELEASE tb");
      return result;
    }
  } catch (const TransactionLost&) {
    throw;
  } catch (...) {
    runCached(rollbackTo_, "ROLLBACK TO tb");
    runCached(release_, "RELEASE tb");
    throw;
  }
}

template <typename F>
auto Db::transaction(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
  return run([&](Conn& conn) {
    conn.exec("BEGIN IMMEDIATE");
    conn.setInTransaction(true);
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
