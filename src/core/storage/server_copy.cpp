// The rows of every TallyBarn table between a server and a SQLite file, in either direction.
#include "storage/server_copy.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/platform.h"
#include "text.h"

namespace tallybarn {
namespace {

// One table of the file with its columns and their declared kinds, which decide how a value
// read from the server is written into the file.
struct TableShape {
  enum class Kind { kInteger, kReal, kText };
  std::string name;
  std::vector<std::string> columns;
  std::vector<Kind> kinds;
  bool hasId = false;
};

// Tables that are the engine's own (the server's schema version) or SQLite's.
bool isEngineTable(const std::string& name) {
  return name == "sys_schema" || name.starts_with("sqlite_");
}

// The file's TallyBarn tables that the server has too, in the order the file created them, with
// their columns. Table names come from the two databases' own catalogues, never from input.
std::vector<TableShape> sharedTables(SQLite::Database& file, Conn& server) {
  const std::vector<std::string> onServer = server.tableNames();
  const std::set<std::string> serverSet(onServer.begin(), onServer.end());
  std::vector<TableShape> tables;
  SQLite::Statement list(file,
                         "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
  while (list.executeStep()) {
    const std::string name = list.getColumn(0).getString();
    if (isEngineTable(name) || !serverSet.count(name)) continue;
    tables.push_back({name, {}, {}, false});
  }
  for (auto& t : tables) {
    SQLite::Statement info(file, "SELECT name, upper(type) FROM pragma_table_info(?) ORDER BY cid");
    info.bind(1, t.name);
    while (info.executeStep()) {
      const std::string column = info.getColumn(0).getString();
      const std::string type = info.getColumn(1).getString();
      t.columns.push_back(column);
      t.kinds.push_back(type.find("INT") != std::string::npos ? TableShape::Kind::kInteger
                        : type.find("REAL") != std::string::npos ||
                                type.find("DOUB") != std::string::npos
                            ? TableShape::Kind::kReal
                            : TableShape::Kind::kText);
      if (column == "id") t.hasId = true;
    }
  }
  return tables;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

std::string columnList(const TableShape& t) {
  std::string out;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i) out += ", ";
    out += quoted(t.columns[i]);
  }
  return out;
}

std::string placeholders(size_t columns, size_t rows) {
  std::string one = "(";
  for (size_t i = 0; i < columns; ++i) one += i ? ", ?" : "?";
  one += ")";
  std::string out;
  out.reserve(rows * (one.size() + 2));
  for (size_t r = 0; r < rows; ++r) {
    if (r) out += ", ";
    out += one;
  }
  return out;
}

// A statement of a SQLite file through SQLite's own calls: a table of 200 000 rows goes value by
// value, where the wrapper's checks, copies and shared handles would cost more than the rows.
class RawStatement {
 public:
  RawStatement(SQLite::Database& db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db.getHandle(), sql.c_str(), -1, &st_, nullptr) != SQLITE_OK) {
      throw DbError(sqlite3_errmsg(db.getHandle()));
    }
  }
  ~RawStatement() { sqlite3_finalize(st_); }
  RawStatement(const RawStatement&) = delete;
  RawStatement& operator=(const RawStatement&) = delete;
  sqlite3_stmt* get() { return st_; }
  // The next row of a query; false at its end.
  bool step() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) throw DbError(sqlite3_errmsg(db_.getHandle()));
    return false;
  }
  // Runs an insert once, ready for the next values.
  void run() {
    const int rc = sqlite3_step(st_);
    sqlite3_reset(st_);
    if (rc != SQLITE_DONE) throw DbError(sqlite3_errmsg(db_.getHandle()));
  }

 private:
  SQLite::Database& db_;
  sqlite3_stmt* st_ = nullptr;
};

// One value of the file in COPY's text format, as the server reads it back into its column
// exactly: NULL as \N, a double in its shortest text that converts back to the same double,
// and backslash, tab, line feed and carriage return escaped in a text.
void appendCopyValue(std::string& out, sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL:
      out += "\\N";
      return;
    case SQLITE_INTEGER: {
      char buf[24];
      const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, sqlite3_column_int64(st, i));
      out.append(buf, end);
      return;
    }
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(st, i);
      if (std::isinf(v)) {
        out += v > 0 ? "Infinity" : "-Infinity";
        return;
      }
      char buf[32];
      const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
      out.append(buf, end);
      return;
    }
    default: {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      const std::string_view v(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(st, i)));
      size_t from = 0;
      for (size_t at = v.find_first_of("\\\t\n\r"); at != std::string_view::npos;
           at = v.find_first_of("\\\t\n\r", from)) {
        out.append(v.substr(from, at - from));
        out += '\\';
        out += v[at] == '\t' ? 't' : v[at] == '\n' ? 'n' : v[at] == '\r' ? 'r' : '\\';
        from = at + 1;
      }
      out.append(v.substr(from));
    }
  }
}

// The size of one piece of a COPY sent to the server.
constexpr size_t kCopyChunk = 1 << 20;

// Pieces of a COPY made on a thread of their own while the connection sends the ones before:
// reading and spelling out the file's rows then overlaps the server's work instead of adding
// to it. A few pieces wait at most, so memory stays small whatever the table's size.
class CopyPieces {
 public:
  CopyPieces(SQLite::Database& file, const TableShape& t)
      : rows_(file, "SELECT " + columnList(t) + " FROM " + quoted(t.name)),
        columns_(static_cast<int>(t.columns.size())),
        worker_([this] { produce(); }) {}
  ~CopyPieces() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
  CopyPieces(const CopyPieces&) = delete;
  CopyPieces& operator=(const CopyPieces&) = delete;

  // The next piece into `chunk`; false once all were given (or rethrows the reader's error).
  bool next(std::string& chunk) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !ready_.empty() || done_; });
    if (ready_.empty()) {
      if (error_) std::rethrow_exception(error_);
      return false;
    }
    chunk = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return true;
  }

 private:
  static constexpr size_t kWaiting = 4;

  void produce() {
    try {
      for (bool more = true; more;) {
        std::string piece;
        piece.reserve(kCopyChunk + (64 << 10));
        while (piece.size() < kCopyChunk) {
          if (!rows_.step()) {
            more = false;
            break;
          }
          for (int i = 0; i < columns_; ++i) {
            if (i) piece += '\t';
            appendCopyValue(piece, rows_.get(), i);
          }
          piece += '\n';
        }
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return ready_.size() < kWaiting || stop_; });
        if (stop_) return;
        if (!piece.empty()) ready_.push_back(std::move(piece));
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mu_);
      error_ = std::current_exception();
    }
    std::lock_guard lock(mu_);
    done_ = true;
    changed_.notify_all();
  }

  RawStatement rows_;
  const int columns_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> ready_;
  bool done_ = false, stop_ = false;
  std::exception_ptr error_;
  std::thread worker_;  // last: starts once everything it uses is in place
};

void fillServerTable(SQLite::Database& file, Conn& server, const TableShape& t) {
  CopyPieces pieces(file, t);
  // The ids are the file's (COPY writes identity columns as given), so orders keep their
  // lines and goods their history.
  server.copyIn("COPY " + quoted(t.name) + " (" + columnList(t) + ") FROM STDIN",
                [&](std::string& chunk) { return pieces.next(chunk); });
  if (t.hasId) {
    // The next id continues after the restored rows, as SQLite's AUTOINCREMENT would. Through
    // ALTER TABLE, which a rollback undoes: setval is never undone, and a restore refused or
    // cut off later would leave every counter drawing ids the rows still hold.
    int64_t next = 1;
    server.queryRow("SELECT COALESCE(MAX(id), 0) + 1 FROM " + quoted(t.name), {},
                    [&](SqlRow& r) { next = r.getColumn(0).getInt64(); });
    server.exec("ALTER TABLE " + quoted(t.name) + " ALTER COLUMN id RESTART WITH " +
                std::to_string(next));
  }
}

// A text field of COPY's text format with its escapes undone, appended to `out`: "\\t", "\\n",
// "\\r", "\\b", "\\f", "\\v", and a backslash before any other character stands for it.
void unescapeCopyText(std::string_view raw, std::string& out) {
  size_t from = 0;
  for (size_t at = raw.find('\\'); at != std::string_view::npos && at + 1 < raw.size();
       at = raw.find('\\', from)) {
    out.append(raw.substr(from, at - from));
    switch (const char e = raw[at + 1]) {
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'v':
        out += '\v';
        break;
      default:
        out += e;
    }
    from = at + 2;
  }
  out.append(raw.substr(from));
}

// Turns the tables' triggers on again and sets the row counts the server keeps beside them
// (its bookkeeping table, when there is one) to what the tables now hold.
void recount(Conn& server, const std::vector<TableShape>& tables) {
  const auto names = server.tableNames();
  const bool counted = std::find(names.begin(), names.end(), "sys_row_count") != names.end();
  for (const auto& t : tables) {
    server.exec("ALTER TABLE " + quoted(t.name) + " ENABLE TRIGGER USER");
    if (counted) {
      server.exec("UPDATE sys_row_count SET n = (SELECT COUNT(*) FROM " + quoted(t.name) +
                      ") WHERE table_name = ?",
                  {t.name});
    }
  }
}

// Drops the indexes and the primary-key and unique constraints of `tables` on the server;
// answers the statements that make them again, constraints first. Their names and
// definitions come from the server's own catalogue.
std::vector<std::string> dropIndexes(Conn& server, const std::vector<TableShape>& tables) {
  std::vector<std::string> drops, constraints, indexes;
  for (const auto& t : tables) {
    std::set<std::string> ofConstraints;
    server.query(
        "SELECT c.conname, pg_get_constraintdef(c.oid), i.relname FROM pg_constraint c "
        "JOIN pg_class i ON i.oid = c.conindid "
        "WHERE c.conrelid = CAST(? AS regclass) AND c.contype IN ('p', 'u') ORDER BY c.conname",
        {quoted(t.name)}, [&](SqlRow& r) {
          const std::string name = quoted(r.getColumn(0).getString());
          drops.push_back("ALTER TABLE " + quoted(t.name) + " DROP CONSTRAINT " + name);
          constraints.push_back("ALTER TABLE " + quoted(t.name) + " ADD CONSTRAINT " + name + " " +
                                r.getColumn(1).getString());
          ofConstraints.insert(r.getColumn(2).getString());
        });
    server.query(
        "SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = current_schema() AND "
        "tablename = ? ORDER BY indexname",
        {t.name}, [&](SqlRow& r) {
          const std::string name = r.getColumn(0).getString();
          if (ofConstraints.count(name)) return;
          drops.push_back("DROP INDEX " + quoted(name));
          indexes.push_back(r.getColumn(1).getString());
        });
  }
  for (const auto& statement : drops) server.exec(statement);
  constraints.insert(constraints.end(), indexes.begin(), indexes.end());
  return constraints;
}

}  // namespace

bool isCounterStateKey(const std::string& key) { return key.starts_with("sys."); }

bool isShopDataTable(const std::string& name) {
  return !name.starts_with("sys_") || name == "sys_user";
}

bool serverHasData(Conn& server) {
  for (const std::string& name : server.tableNames()) {
    if (!isShopDataTable(name)) continue;
    bool any = false;
    server.queryRow("SELECT 1 FROM " + quoted(name) + " LIMIT 1", {}, [&](SqlRow&) { any = true; });
    if (any) return true;
  }
  return false;
}

std::string readRestoreToken(Db& server) {
  std::string token;
  server.queryRow("SELECT setting_value FROM sys_setting WHERE setting_key = ?",
                  {std::string(kRestoreTokenKey)},
                  [&](SqlRow& r) { token = r.getColumn(0).getString(); });
  return token;
}

namespace {

// The other way round: lines of a COPY from the server read into values here, on the
// connection's thread, and written into the file's table on a thread of its own, so reading,
// spelling out and inserting overlap. A few pieces wait at most.
class CopyWriter {
 public:
  CopyWriter(SQLite::Database& file, const TableShape& t)
      : insert_(file, "INSERT INTO " + quoted(t.name) + " (" + columnList(t) + ") VALUES " +
                          placeholders(t.columns.size(), 1)),
        table_(t),
        worker_([this] { consume(); }) {}
  ~CopyWriter() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
  CopyWriter(const CopyWriter&) = delete;
  CopyWriter& operator=(const CopyWriter&) = delete;

  // One line of the COPY; rethrows the writer's error, which ends the COPY.
  void add(std::string_view line) {
    size_t at = 0;
    for (size_t i = 0; i < table_.kinds.size(); ++i) {
      const size_t tab = std::min(line.find('\t', at), line.size());
      read(line.substr(at, tab - at), table_.kinds[i]);
      at = tab + 1;
    }
    if (piece_.text.size() >= kCopyChunk) hand(false);
  }
  // Waits until every line is in the file; rethrows the writer's error.
  void finish() { hand(true); }

 private:
  static constexpr size_t kWaiting = 4;

  // One value as read: a number, or where its text (escapes undone) lies in the piece's text.
  struct Value {
    enum class Is : uint8_t { kNull, kInteger, kReal, kText } is;
    int64_t integer = 0;
    double real = 0;
    size_t at = 0, size = 0;
  };
  struct Piece {
    std::string text;
    std::vector<Value> values;
  };

  void read(std::string_view raw, TableShape::Kind kind) {
    Value v{Value::Is::kNull};
    if (raw == "\\N") {
      // NULL as it is
    } else if (kind == TableShape::Kind::kInteger) {
      v.is = Value::Is::kInteger;
      std::from_chars(raw.data(), raw.data() + raw.size(), v.integer);
    } else if (kind == TableShape::Kind::kReal) {
      v.is = Value::Is::kReal;
      if (raw == "Infinity") {
        v.real = HUGE_VAL;
      } else if (raw == "-Infinity") {
        v.real = -HUGE_VAL;
      } else {
        std::from_chars(raw.data(), raw.data() + raw.size(), v.real);
      }
    } else {
      v.is = Value::Is::kText;
      v.at = piece_.text.size();
      unescapeCopyText(raw, piece_.text);
      v.size = piece_.text.size() - v.at;
    }
    piece_.values.push_back(v);
  }

  void hand(bool last) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return ready_.size() < kWaiting || error_; });
    if (error_) std::rethrow_exception(error_);
    if (!piece_.values.empty()) ready_.push_back(std::move(piece_));
    piece_ = Piece();
    piece_.text.reserve(kCopyChunk + (64 << 10));
    if (last) ended_ = true;
    changed_.notify_all();
    if (!last) return;
    changed_.wait(lock, [&] { return written_ || error_; });
    if (error_) std::rethrow_exception(error_);
  }

  void consume() {
    const size_t n = table_.columns.size();
    sqlite3_stmt* st = insert_.get();
    try {
      for (;;) {
        Piece piece;
        {
          std::unique_lock lock(mu_);
          changed_.wait(lock, [&] { return !ready_.empty() || ended_ || stop_; });
          if (ready_.empty()) {
            if (ended_) written_ = true;
            changed_.notify_all();
            return;
          }
          piece = std::move(ready_.front());
          ready_.pop_front();
          changed_.notify_all();
        }
        for (size_t row = 0; row + n <= piece.values.size(); row += n) {
          for (size_t i = 0; i < n; ++i) {
            const Value& v = piece.values[row + i];
            const int index = static_cast<int>(i) + 1;
            switch (v.is) {
              case Value::Is::kNull:
                sqlite3_bind_null(st, index);
                break;
              case Value::Is::kInteger:
                sqlite3_bind_int64(st, index, v.integer);
                break;
              case Value::Is::kReal:
                sqlite3_bind_double(st, index, v.real);
                break;
              case Value::Is::kText:
                sqlite3_bind_text(st, index, piece.text.data() + v.at, static_cast<int>(v.size),
                                  SQLITE_STATIC);
                break;
            }
          }
          insert_.run();
        }
      }
    } catch (...) {
      std::lock_guard lock(mu_);
      error_ = std::current_exception();
      changed_.notify_all();
    }
  }

  RawStatement insert_;
  const TableShape& table_;
  Piece piece_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Piece> ready_;
  bool ended_ = false, written_ = false, stop_ = false;
  std::exception_ptr error_;
  std::thread worker_;  // last: starts once everything it uses is in place
};

}  // namespace

void copyServerToFile(Db& server, Db& file) {
  file.run([&](Conn& fileConn) {
    SQLite::Database& out = fileConn.raw();
    // A file just made, of no use until it is whole: no log to write twice, no waits for the
    // disk, and room to keep its pages in memory. The copy to the chosen place is flushed.
    out.exec("PRAGMA journal_mode = MEMORY");
    out.exec("PRAGMA synchronous = OFF");
    out.exec("PRAGMA cache_size = -65536");
    SQLite::Transaction tx(out);
    // The file's own indexes are built once its rows are in, one sort each, rather than kept
    // up row by row (those behind UNIQUE and PRIMARY KEY belong to their tables and stay).
    std::vector<std::string> indexes;
    {
      SQLite::Statement list(out,
                             "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND "
                             "sql IS NOT NULL");
      std::vector<std::string> names;
      while (list.executeStep()) {
        names.push_back(list.getColumn(0).getString());
        indexes.push_back(list.getColumn(1).getString());
      }
      for (const auto& name : names) out.exec("DROP INDEX " + quoted(name));
    }
    server.transaction([&](Conn& in) {
      // One snapshot for every table: the backup is the database as of one moment.
      in.exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
      const auto tables = sharedTables(out, in);
      for (const auto& t : tables) {
        // A retried transaction starts the file's rows afresh.
        out.exec("DELETE FROM " + quoted(t.name));
        CopyWriter writer(out, t);
        in.copyOut("COPY " + quoted(t.name) + " (" + columnList(t) + ") TO STDOUT",
                   [&](std::string_view line) { writer.add(line); });
        writer.finish();
      }
    });
    for (const auto& sql : indexes) out.exec(sql);
    tx.commit();
  });
}

std::string copyFailureText(const std::string& message) {
  if (message.find("index row size") != std::string::npos) {
    static const std::pair<const char*, const char*> kFields[] = {
        {"\"goods_goods_code_key\"", "商品编码"}, {"\"goods_category_name_key\"", "分类名称"},
        {"\"supplier_name_key\"", "供应商名称"},  {"\"customer_name_key\"", "客户名称"},
        {"\"sys_user_username_key\"", "用户名"},
    };
    std::string field = "名称或编码";
    for (const auto& [index, label] : kFields) {
      if (message.find(index) != std::string::npos) field = label;
    }
    return "有" + field + "过长，服务器无法保存，请先在本机把它改短（不超过 " +
           std::to_string(kMaxUniqueTextChars) + " 个字符）";
  }
  if (message.find("0x00") != std::string::npos) {
    return "有文字含有空字符，服务器无法保存，请先在本机改掉";
  }
  return message;
}

std::string copyFileToServer(Db& file, Db& server, bool requireEmpty) {
  const std::string token = [] {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : platform::randomBytes(8)) {
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    return hex;
  }();
  file.run([&](Conn& fileConn) {
    SQLite::Database& in = fileConn.raw();
    server.transaction([&](Conn& out) {
      const auto tables = sharedTables(in, out);
      if (tables.empty()) return;
      std::string names;
      for (const auto& t : tables) names += (names.empty() ? "" : ", ") + quoted(t.name);
      // Every other counter's statement on these tables waits from here to the commit.
      out.exec("LOCK TABLE " + names + " IN ACCESS EXCLUSIVE MODE");
      if (requireEmpty && serverHasData(out)) {
        throw AppError("服务器上的数据库已有数据，只能迁移到空数据库");
      }
      out.exec("TRUNCATE " + names);
      // As pg_restore does: the rows go into tables without their indexes, which are built
      // afterwards in one sort each, many times faster than kept up row by row. The unique
      // checks run then, inside the same transaction, so a file that breaks one restores
      // nothing.
      const auto rebuild = dropIndexes(out, tables);
      // The server's row-count triggers would keep every copied row a second time to count
      // them; the counts are set once at the end instead.
      for (const auto& t : tables) {
        out.exec("ALTER TABLE " + quoted(t.name) + " DISABLE TRIGGER USER");
      }
      for (const auto& t : tables) fillServerTable(in, out, t);
      for (const auto& statement : rebuild) out.exec(statement);
      recount(out, tables);
      out.exec(
          "INSERT INTO sys_setting (setting_key, setting_value) VALUES (?, ?) "
          "ON CONFLICT(setting_key) DO UPDATE SET setting_value = excluded.setting_value",
          {std::string(kRestoreTokenKey), token});
    });
  });
  return token;
}

}  // namespace tallybarn
