// The local engine: one SQLite file opened by file URI, its connection settings, and the
// statements of the one connection kept prepared between calls.
#include <sqlite3.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/platform.h"
#include "storage/db.h"

namespace tallybarn {
namespace {

void bindAll(SQLite::Statement& stmt, const SqlParams& params) {
  int index = 1;
  for (const auto& p : params) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            stmt.bind(index);
          } else {
            stmt.bind(index, v);
          }
        },
        p);
    ++index;
  }
}

// The statements of one connection kept prepared between calls, keyed by their SQL text: a sale
// runs the same dozen statements every time, and parsing them anew costs more than running them.
// A statement is reset and cleared of its values when given back, so a kept one holds no read
// open and no value of its last run. Not thread-safe: used only while the connection is held.
class StatementCache {
  struct Slot {
    Slot(SQLite::Database& db, const std::string& sql) : stmt(db, sql) {}
    SQLite::Statement stmt;
    bool busy = false;
  };

 public:
  // A statement of the cache, or one of its own when the cached one is in use already (a query
  // run from inside the rows of the same query). Given back when the lease ends.
  class Lease {
   public:
    Lease(StatementCache& cache, SQLite::Database& db, std::string_view sql) {
      // Looked up by the text as given: a sale runs some twenty statements, each of which
      // would otherwise copy its text into a key of its own first.
      auto it = cache.slots_.find(sql);
      if (it == cache.slots_.end()) {
        std::string key(sql);
        // Prepared before it is stored, so a statement SQLite refuses leaves nothing behind.
        auto slot = std::make_unique<Slot>(db, key);
        if (cache.slots_.size() >= kMaxStatements) {
          std::erase_if(cache.slots_, [](const auto& entry) { return !entry.second->busy; });
        }
        it = cache.slots_.emplace(std::move(key), std::move(slot)).first;
      } else if (it->second->busy) {
        own_ = std::make_unique<SQLite::Statement>(db, std::string(sql));
        stmt_ = own_.get();
        return;
      }
      slot_ = it->second.get();
      slot_->busy = true;
      stmt_ = &slot_->stmt;
    }
    ~Lease() {
      if (slot_ == nullptr) return;
      // tryReset: reset() would throw the error of a refused run again. Reset at once, so a
      // query left part-way through its rows keeps no read open, and its values go with it.
      slot_->stmt.tryReset();
      try {
        slot_->stmt.clearBindings();
      } catch (const SQLite::Exception&) {
        // SQLite's own call cannot fail; the next run binds every value anew anyway.
      }
      slot_->busy = false;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    SQLite::Statement& operator*() { return *stmt_; }
    SQLite::Statement* operator->() { return stmt_; }

   private:
    Slot* slot_ = nullptr;
    std::unique_ptr<SQLite::Statement> own_;
    SQLite::Statement* stmt_ = nullptr;
  };

  // Finalises every statement. REQUIRES: no lease open.
  void clear() { slots_.clear(); }

 private:
  // Statement texts built from a filter come in a few shapes each; past this many the cache
  // starts again rather than grow without end.
  static constexpr size_t kMaxStatements = 256;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::unique_ptr<Slot>, TextHash, std::equal_to<>> slots_;
};

// A row of a statement as it steps.
class SqliteRow final : public SqlRow {
 public:
  explicit SqliteRow(SQLite::Statement& stmt) : stmt_(stmt) {}
  int getColumnCount() const override { return stmt_.getColumnCount(); }

 protected:
  bool isNullAt(int i) const override { return stmt_.isColumnNull(i); }
  int64_t int64At(int i) const override { return stmt_.getColumn(i).getInt64(); }
  double doubleAt(int i) const override { return stmt_.getColumn(i).getDouble(); }
  std::string stringAt(int i) const override { return stmt_.getColumn(i).getString(); }
  std::string_view textAt(int i) const override {
    const SQLite::Column c = stmt_.getColumn(i);
    // The text first: asking for the length first would measure the value before conversion.
    const char* text = c.getText();
    return {text, static_cast<size_t>(c.getBytes())};
  }

 private:
  SQLite::Statement& stmt_;
};

class SqliteConn final : public Conn {
 public:
  SqliteConn(SQLite::Database& db, StatementCache& cache) : db_(db), cache_(cache) {}

  Engine engine() const override { return Engine::kSqlite; }

  int64_t exec(std::string_view sql, const SqlParams& params) override {
    return translate([&] {
      StatementCache::Lease stmt(cache_, db_, sql);
      bindAll(*stmt, params);
      return static_cast<int64_t>(stmt->exec());
    });
  }

  void query(std::string_view sql, const SqlParams& params,
             const std::function<void(SqlRow&)>& onRow) override {
    translate([&] {
      StatementCache::Lease stmt(cache_, db_, sql);
      bindAll(*stmt, params);
      SqliteRow row(*stmt);
      while (stmt->executeStep()) onRow(row);
    });
  }

  bool queryRow(std::string_view sql, const SqlParams& params,
                const std::function<void(SqlRow&)>& onRow) override {
    return translate([&] {
      StatementCache::Lease stmt(cache_, db_, sql);
      bindAll(*stmt, params);
      if (!stmt->executeStep()) return false;
      SqliteRow row(*stmt);
      onRow(row);
      return true;
    });
  }

  // Without RETURNING, which SQLite answers through a temporary table of its own. The last
  // rowid the connection reports once the statement is done is the row's own: SQLite puts it
  // back when a trigger's inserts end. A row not written is refused as RETURNING's empty
  // answer is. Plain inserts only: an upsert that updates reports no rowid.
  int64_t insert(std::string_view sql, const SqlParams& params) override {
    if (exec(sql, params) != 1) throw DbError("插入的记录没有返回编号");
    return sqlite3_last_insert_rowid(db_.getHandle());
  }

  // BEGIN IMMEDIATE already holds the file's one write lock for the whole transaction.
  void lockRows(std::string_view, std::vector<int64_t>, LockMode) override {}
  void lockKey(std::string_view) override {}

  bool inTransaction() const override { return sqlite3_get_autocommit(db_.getHandle()) == 0; }
  SQLite::Database& raw() override { return db_; }

  void begin() override {
    retryable_ = false;
    exec("BEGIN IMMEDIATE", {});
  }
  void commit() override { exec("COMMIT", {}); }
  void rollbackQuietly() noexcept override { db_.tryExec("ROLLBACK"); }

  int schemaVersion() override {
    int version = 0;
    queryRow("PRAGMA user_version", {}, [&](SqlRow& r) { version = r.getColumn(0).getInt(); });
    return version;
  }
  void setSchemaVersion(int version) override {
    // A pragma takes no bound value; the number is the program's own.
    translate([&] { db_.exec("PRAGMA user_version = " + std::to_string(version)); });
  }
  std::vector<std::string> tableNames() override {
    std::vector<std::string> names;
    query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", {},
          [&](SqlRow& r) { names.push_back(r.getColumn(0).getString()); });
    return names;
  }
  void execSchema(const std::string& statement) override {
    translate([&] { db_.exec(statement); });
  }
  void execServerSchema(const std::string&) override {}

  int64_t countRows(std::string_view table) override {
    int64_t n = 0;
    queryRow("SELECT COUNT(*) FROM " + std::string(table), {},
             [&](SqlRow& r) { n = r.getColumn(0).getInt64(); });
    return n;
  }

 protected:
  void savepointBegin() override { exec("SAVEPOINT tb", {}); }
  void savepointRelease() override { exec("RELEASE tb", {}); }
  void savepointRollback() override {
    exec("ROLLBACK TO tb", {});
    exec("RELEASE tb", {});
  }

 private:
  // SQLiteCpp's exceptions become the core's own, told apart by whether the transaction
  // survived.
  template <typename F>
  auto translate(F&& fn) -> decltype(fn()) {
    try {
      return fn();
    } catch (const SQLite::Exception& e) {
      if (inTx_ && !inTransaction()) throw TransactionLost(e.what());
      throw DbError(e.what());
    }
  }

  SQLite::Database& db_;
  StatementCache& cache_;
};

class SqliteDb final : public Db {
 public:
  SqliteDb(std::string path, std::unique_ptr<SQLite::Database> db)
      : Db(Engine::kSqlite, std::move(path)), db_(std::move(db)), conn_(*db_, stmts_) {}

  std::string describe() const override { return path(); }

 protected:
  Conn& connection() override { return conn_; }
  bool isOpen() const override { return db_ != nullptr; }
  void closeConnection() override {
    // Statements in use are finalised with their scopes; the kept ones go here, before the
    // connection they belong to, so that none is ever run on (or outlives) a closed connection.
    stmts_.clear();
    db_.reset();
  }

 private:
  std::unique_ptr<SQLite::Database> db_;
  StatementCache stmts_;
  SqliteConn conn_;
};

}  // namespace

std::shared_ptr<Db> Db::open(const std::string& dir) {
  if (const std::string err = createFolders(dir); !err.empty()) {
    throw DbError("创建数据目录失败: " + err);
  }

  const std::string path = platform::joinPath(dir, "tallybarn.db");
  const std::string uri = fileUri(path);
  if (uri.find('\0') != std::string::npos) throw DbError("打开数据库失败: 路径含有空字符");

  std::unique_ptr<SQLite::Database> conn;
  try {
    conn = std::make_unique<SQLite::Database>(uri, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                                       SQLite::OPEN_URI | SQLite::OPEN_FULLMUTEX);
    conn->exec("PRAGMA busy_timeout = 5000");
  } catch (const SQLite::Exception& e) {
    throw DbError(std::string("连接数据库失败: ") + e.what());
  }
  auto db = std::make_shared<SqliteDb>(path, std::move(conn));
  db->run([&](Conn& c) {
    // Looked at before WAL is switched on: switching it rewrites the header of a file that
    // may turn out to be some other program's.
    try {
      checkSchema(c);
    } catch (const DatabaseRefused&) {
      throw;
    } catch (const DbError& e) {
      throw DbError(std::string("连接数据库失败: ") + e.what());
    }
    // Opening the file (and creating it when missing) and applying the settings is the
    // connection check.
    try {
      SQLite::Statement wal(c.raw(), "PRAGMA journal_mode = WAL");
      while (wal.executeStep()) {
      }
      c.raw().exec("PRAGMA foreign_keys = 1");
    } catch (const SQLite::Exception& e) {
      throw DbError(std::string("连接数据库失败: ") + e.what());
    }
    migrate(c);
  });
  return db;
}

}  // namespace tallybarn
