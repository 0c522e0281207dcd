// The program's one database connection behind one interface, on either engine: the local
// SQLite file (db_sqlite.cpp) or a shop's PostgreSQL server (db_postgres.cpp). Transactions that
// hold the connection, row and name locks, schema versions, and the housekeeping routines.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// libpq's connection (PGconn), for the few who need it.
struct pg_conn;

namespace tallybarn {

enum class Engine { kSqlite, kPostgres };
enum class LockMode { kUpdate, kShare };

// One bound value of a statement.
using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string>;
using SqlParams = std::vector<SqlValue>;

// One result row while a query steps through it, the same on both engines. A column converts
// like SQLite's: a number read as text, a text read as a number (0 when it is none).
class SqlRow {
 public:
  class Column {
   public:
    Column(const SqlRow& row, int index) : row_(row), index_(index) {}
    bool isNull() const { return row_.isNullAt(index_); }
    int64_t getInt64() const { return row_.int64At(index_); }
    int getInt() const { return static_cast<int>(row_.int64At(index_)); }
    double getDouble() const { return row_.doubleAt(index_); }
    // A REAL column reads as SQLite spells it ("10.0", "2.5") on either engine.
    std::string getString() const { return row_.stringAt(index_); }
    // The value's own text, valid until the row moves on.
    std::string_view getText() const { return row_.textAt(index_); }

   private:
    const SqlRow& row_;
    int index_;
  };

  Column getColumn(int index) const { return Column(*this, index); }
  virtual int getColumnCount() const = 0;

 protected:
  ~SqlRow() = default;
  virtual bool isNullAt(int index) const = 0;
  virtual int64_t int64At(int index) const = 0;
  virtual double doubleAt(int index) const = 0;
  virtual std::string stringAt(int index) const = 0;
  virtual std::string_view textAt(int index) const = 0;
};

// A libpq connection text as libpq reads it (a URI or key='value' pairs): the options it sets,
// or `readable` false with libpq's reason in `error`. Throws DbError in a build without libpq.
struct ConninfoOptions {
  bool readable = false;
  std::vector<std::pair<std::string, std::string>> set;
  std::string error;
};
ConninfoOptions parseConninfo(const std::string& conninfo);

// " IN (?, ?, ...)" for `ids`, each appended to `params`: one statement for a set of rows
// instead of one per row. Padded with NULLs (which match nothing) to a power of two, so that a
// few statements kept prepared serve lists of every length. Empty `ids` match nothing.
std::string inList(const std::vector<int64_t>& ids, SqlParams& params);
// The most ids one inList() should be given: far below either engine's limit of bound values
// (SQLite 32 766, the server 65 535), however many lines a document has.
inline constexpr size_t kMaxInList = 1024;
// Calls fn with each consecutive slice of at most kMaxInList of `ids`, in order; once with an
// empty one when `ids` is empty.
void forIdChunks(const std::vector<int64_t>& ids,
                 const std::function<void(const std::vector<int64_t>&)>& fn);

// "file:" + path with backslashes turned to forward slashes; "%", "?" and "#" are
// percent-encoded so that a folder name containing them cannot be read as URI syntax.
std::string fileUri(std::string_view path);

// Creates `dir` and every missing parent with permission bits 0755 (less the umask); an
// existing folder is left as it is. Answers the system's error text, empty on success.
std::string createFolders(const std::string& dir);

// A database failure whose what() is the text the user sees. On the server a failed statement
// also spoils its transaction: the next statement in it throws TransactionLost, unless the
// failure happened inside Conn::savepoint.
class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A database this program must not open: newer than the program, or another program's. It is
// left exactly as it was.
class DatabaseRefused : public DbError {
 public:
  using DbError::DbError;
};

// A statement failure that also ended the open transaction (SQLite rolls the whole transaction
// back on RAISE(ROLLBACK), and may on a full disk or an I/O error). Deliberately no DbError: code
// that catches DbError to go on with its transaction must not go on without one. what() is the
// database's own text.
class TransactionLost : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server cannot be reached (down, restarted, the network gone). No DbError either: code that
// reads a failed statement as "no row" must not read a lost server so. what() is
// "无法连接数据库服务器：" and the reason. The connection is opened again by the next call.
class ServerUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server took a COMMIT whose answer was lost, and could not be asked in time whether it took
// effect: what the transaction did may or may not be saved. A ServerUnavailable, the server
// having been lost. what() is "无法确认是否已保存，请核对后再操作".
class CommitUnknown : public ServerUnavailable {
 public:
  using ServerUnavailable::ServerUnavailable;
};

// The connection while its mutex is held: by one statement outside a transaction, or by a
// whole transaction. Every statement of a transaction goes through the Conn it was given.
// Statements use "?" placeholders and the portable SQL both engines share.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual Engine engine() const = 0;

  // Runs one statement; answers the number of changed rows.
  virtual int64_t exec(std::string_view sql, const SqlParams& params = {}) = 0;
  // Runs a query and calls onRow for each result row, in order.
  virtual void query(std::string_view sql, const SqlParams& params,
                     const std::function<void(SqlRow&)>& onRow) = 0;
  // Runs a query and calls onRow for its first row only; answers whether there was one.
  virtual bool queryRow(std::string_view sql, const SqlParams& params,
                        const std::function<void(SqlRow&)>& onRow) = 0;
  // Runs an INSERT of one row (no upsert) into a table with an `id` column; answers the new
  // row's id.
  virtual int64_t insert(std::string_view sql, const SqlParams& params = {});
  // Runs a statement whose answer nobody reads. On the server it waits for the next statement
  // that must answer and goes with it in one round trip, so its failure is thrown by that one
  // (or by the commit); the server runs every statement in the order given. Inside a
  // transaction only; outside it runs at once.
  virtual void execLater(std::string_view sql, const SqlParams& params = {}) { exec(sql, params); }

  // Locks the rows of `table` with these ids until the transaction ends, in id order (so two
  // transactions locking overlapping sets cannot deadlock). kShare keeps them from being changed
  // or deleted meanwhile; kUpdate also from being locked by anyone else. Missing ids are skipped.
  // A no-op on SQLite, whose single writer already serialises every write transaction.
  // REQUIRES: inside Db::transaction.
  virtual void lockRows(std::string_view table, std::vector<int64_t> ids,
                        LockMode mode = LockMode::kUpdate) = 0;
  // Locks a name (say "order_no:sale") until the transaction ends: what a draw of the next
  // number or code needs so that two counters never draw the same. A no-op on SQLite.
  // REQUIRES: inside Db::transaction.
  virtual void lockKey(std::string_view name) = 0;

  // True while a transaction is open on the connection.
  virtual bool inTransaction() const = 0;

  // The SQLite connection itself, for the file's own routines (checkpoint, busy timeout);
  // throws DbError on a server.
  virtual SQLite::Database& raw();
  // The server's bulk load, for a restore: runs `copySql` (a "COPY table (columns) FROM STDIN"
  // in the server's own spelling) and sends what `next` appends to its text until it answers
  // false, in COPY's text format. An exception from `next` ends the COPY as failed and is
  // rethrown. Throws DbError on the local file, which has no such statement.
  virtual void copyIn(const std::string& copySql, const std::function<bool(std::string&)>& next);
  // The server's bulk read, for a backup: runs `copySql` (a "COPY table (columns) TO STDOUT")
  // and hands each line of COPY's text format, without its line feed, to `onLine` as it
  // arrives, so a table of any size passes in constant memory. An exception from `onLine`
  // ends the transaction's use (it is rethrown). Throws DbError on the local file.
  virtual void copyOut(const std::string& copySql,
                       const std::function<void(std::string_view)>& onLine);

  // Runs fn inside a savepoint: its changes stay when it returns and are undone when it throws,
  // the transaction going on either way; the exception is rethrown. A TransactionLost from fn
  // is rethrown as it is, there being nothing left to roll back to.
  // REQUIRES: inside Db::transaction.
  template <typename F>
  auto savepoint(F&& fn) -> decltype(fn());

  // ---- For Db::transaction.
  virtual void begin() = 0;
  virtual void commit() = 0;
  // Rolls back, never throwing: the cause of the rollback is the error worth reporting.
  virtual void rollbackQuietly() noexcept = 0;
  // Whether the transaction failed in a way that running it again may cure (a deadlock, a
  // serialization failure, a plan the server had to throw away); cleared by begin().
  bool retryable() const { return retryable_; }
  void setInTransaction(bool on) { inTx_ = on; }

  // ---- For the schema (Db::migrate): the stored version (0 when none) and its update, the
  // names of the tables there are, and one schema statement in SQLite's spelling.
  virtual int schemaVersion() = 0;
  virtual void setSchemaVersion(int version) = 0;
  virtual std::vector<std::string> tableNames() = 0;
  virtual void execSchema(const std::string& statement) = 0;
  virtual void execServerSchema(const std::string& statement) = 0;

  // The number of rows of `table`, exact: on the server read from the count its triggers keep
  // (counting 200 000 rows there costs a pass over them), on SQLite counted.
  virtual int64_t countRows(std::string_view table) = 0;

  // The server connection itself (libpq's PGconn), for what only libpq does (COPY); throws
  // DbError on the local file.
  virtual ::pg_conn* serverConnection();

 protected:
  virtual void savepointBegin() = 0;
  virtual void savepointRelease() = 0;
  virtual void savepointRollback() = 0;

  bool inTx_ = false;
  bool retryable_ = false;
};

// A statement run many times while its connection is held, each run with fresh values. The
// connection keeps its statements prepared, so a batch pays the parse once. Throws like Conn's
// own calls.
class Prepared {
 public:
  Prepared(Conn& conn, std::string_view sql) : conn_(conn), sql_(sql) {}

  // Runs the statement; answers the number of changed rows.
  int64_t exec(const SqlParams& params = {}) { return conn_.exec(sql_, params); }
  // Conn::execLater.
  void execLater(const SqlParams& params = {}) { conn_.execLater(sql_, params); }
  // Calls onRow for the first result row only; answers whether there was one.
  bool queryRow(const SqlParams& params, const std::function<void(SqlRow&)>& onRow) {
    return conn_.queryRow(sql_, params, onRow);
  }

 private:
  Conn& conn_;
  std::string sql_;
};

// Owns the one connection behind a mutex. Thread-safe.
class Db {
 public:
  // openDB: creates `dir` (0755), opens "tallybarn.db" in it by file URI, applies busy_timeout
  // 5000, WAL and foreign_keys in that order, and brings the schema to the newest version.
  // Throws DbError with "创建数据目录失败: %w", "打开数据库失败: %w", "连接数据库失败: %w",
  // "初始化数据表失败: %w", or the refusal of a newer or foreign database (left untouched).
  static std::shared_ptr<Db> open(const std::string& dir);

  // A PostgreSQL server from a libpq conninfo or URI, its schema brought to the newest version.
  // Throws DbError with one clear text per cause: wrong password, unknown host, refused TLS
  // mode, no such database, unreachable ("无法连接数据库服务器：%s"), a newer or foreign
  // database (left untouched).
  static std::shared_ptr<Db> openServer(const std::string& conninfo);

  // What a server database holds, looked at without changing anything (a set-up screen's test
  // of the connection): `version` 0 and `empty` for a database the program would set up,
  // otherwise TallyBarn's of that version. Throws DbError with openServer's texts, the refusal
  // of a newer or foreign database included.
  struct ServerProbe {
    std::string description;
    int version = 0;
    bool empty = true;
  };
  static ServerProbe probeServer(const std::string& conninfo);
  // What the server of `conninfo` holds, looked at without touching anything there and without
  // failing: needsOpenToTell when it could not be reached or holds what only probeServer or
  // openServer can word (another program's tables, a newer schema).
  struct ServerPeek {
    std::string version;  // "15.18"
    bool hasTallyBarn = false, hasData = false, needsOpenToTell = false;
  };
  static ServerPeek peekServer(const std::string& conninfo);

  virtual ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  Engine engine() const { return engine_; }
  // The database file's path; empty on a server.
  const std::string& path() const { return path_; }
  // Which database this is, for people: the file's path, or "host:port/database" of a server.
  virtual std::string describe() const = 0;
  // The server's clock as a local time of this machine, nullopt on the local file.
  virtual std::optional<std::chrono::system_clock::time_point> serverNow() const;

  // Runs fn with the connection held, for one statement (or one query's rows).
  // Throws DbError("数据库已关闭") once close() has run.
  template <typename F>
  auto run(F&& fn) -> decltype(fn(std::declval<Conn&>()));

  // BEGIN, fn(conn), COMMIT; any exception rolls back and is rethrown. The connection is held
  // from BEGIN to the end, so every other statement of this program waits. A deadlock or a
  // serialization failure (other counters on a server) rolls back and runs fn again, a few
  // times: fn must set up what it fills in afresh each time, and do nothing outside the
  // database that must not happen twice.
  // REQUIRES: fn issues statements only through the Conn it is given.
  template <typename F>
  auto transaction(F&& fn) -> decltype(fn(std::declval<Conn&>()));

  // Shorthands for a single statement outside a transaction.
  int64_t exec(std::string_view sql, const SqlParams& params = {});
  void query(std::string_view sql, const SqlParams& params,
             const std::function<void(SqlRow&)>& onRow);
  bool queryRow(std::string_view sql, const SqlParams& params,
                const std::function<void(SqlRow&)>& onRow);
  int64_t insert(std::string_view sql, const SqlParams& params = {});

  // For a long write between two of its transactions, not holding the connection: when other
  // calls wait for it, returns once one of them has it (or after a short while), so that the
  // writer's next transaction queues behind them. A mutex alone hands the connection straight
  // back to the thread that just let it go.
  void letWaitersIn();

  // Waits for the statement or transaction in progress, then closes the connection; later
  // calls fail with "数据库已关闭".
  void close();

 protected:
  Db(Engine engine, std::string path);

  // The connection, opened again first when it was lost. REQUIRES: mu_ held.
  virtual Conn& connection() = 0;
  virtual bool isOpen() const = 0;
  // REQUIRES: mu_ held.
  virtual void closeConnection() = 0;

  // The stored schema version of an open connection; refuses, without changing anything, a
  // database newer than this program or one that holds other tables and none of TallyBarn's.
  static int checkSchema(Conn& conn);
  // Brings the schema of an open connection to the newest version, or refuses a database that
  // is newer or not TallyBarn's without changing it. Throws DbError.
  static void migrate(Conn& conn);

 private:
  // Locks the connection; refuses (instead of waiting for ever) a statement issued by the
  // thread that already holds it, which would be a statement outside its own transaction.
  std::unique_lock<std::mutex> lock();

  static constexpr int kAttempts = 5;

  Engine engine_;
  std::string path_;
  std::mutex mu_;
  std::atomic<std::thread::id> owner_{};
  std::atomic<int> waiting_{0};
  std::atomic<uint64_t> grants_{0};
  bool closed_ = false;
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
  return fn(connection());
}

template <typename F>
auto Conn::savepoint(F&& fn) -> decltype(fn()) {
  savepointBegin();
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      savepointRelease();
    } else {
      auto result = fn();
      savepointRelease();
      return result;
    }
  } catch (const TransactionLost&) {
    throw;
  } catch (const ServerUnavailable&) {
    throw;
  } catch (...) {
    savepointRollback();
    throw;
  }
}

template <typename F>
auto Db::transaction(F&& fn) -> decltype(fn(std::declval<Conn&>())) {
  for (int attempt = 1;; ++attempt) {
    bool again = false;
    try {
      return run([&](Conn& conn) {
        conn.begin();
        conn.setInTransaction(true);
        try {
          if constexpr (std::is_void_v<decltype(fn(conn))>) {
            fn(conn);
            conn.commit();
            conn.setInTransaction(false);
          } else {
            auto result = fn(conn);
            conn.commit();
            conn.setInTransaction(false);
            return result;
          }
        } catch (...) {
          conn.setInTransaction(false);
          again = conn.retryable();
          // The rollback's own failure (say, SQLite already rolled back) must not hide the cause.
          conn.rollbackQuietly();
          throw;
        }
      });
    } catch (...) {
      if (!again || attempt >= kAttempts) throw;
    }
  }
}

}  // namespace tallybarn
