// The server engine: one libpq connection to the shop's PostgreSQL server, its statements kept
// prepared, its failures told apart (a lost server, a conflict worth running again, a refusal),
// and a new connection when the last one was lost.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>

#include "platform/error.h"
#include "storage/db.h"
#include "storage/db_postgres_sql.h"
#include "storage/db_postgres_texts.h"
#include "storage/schema.h"
#include "storage/server_copy.h"

namespace tallybarn {
namespace {

// A text with a NUL character, which the server's text type cannot hold.
constexpr char kNulRefused[] = "文字中不能含有空字符";

// Type numbers of pg_type that read differently from their text.
constexpr Oid kBoolOid = 16;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;

// How long a statement waits for another counter's lock, and how long a counter may sit in an
// open transaction, before the server gives up on it: a counter that died mid-order must not
// hold the others for long. Keepalives find a vanished peer within about half a minute.
constexpr const char* kSessionSettings =
    "SET lock_timeout = '20s'; SET idle_in_transaction_session_timeout = '60s'; "
    "SET client_min_messages = warning";

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// 64 bits of FNV-1a: a lock name's number, the same in every counter.
int64_t lockNumber(std::string_view name) {
  uint64_t h = 1469598103934665603ull;
  for (const char c : std::string("tallybarn:") + std::string(name)) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return static_cast<int64_t>(h);
}

// SQLite's text of a REAL ("%!.15g"): always with a decimal point, so both engines spell a
// stored 10 as "10.0".
std::string sqliteRealText(double v) {
  if (std::isnan(v)) return "";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  std::string s = buf;
  if (s.find_first_of(".e") == std::string::npos) return s + ".0";
  if (const auto e = s.find('e'); e != std::string::npos && s.find('.') == std::string::npos) {
    s.insert(e, ".0");
  }
  return s;
}

double parseDouble(std::string_view text) {
  if (text == "NaN") return std::nan("");
  if (text == "Infinity") return HUGE_VAL;
  if (text == "-Infinity") return -HUGE_VAL;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc()) return 0;
  return v;
}

std::string paramText(const SqlValue& value, bool& isNull) {
  isNull = false;
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          isNull = true;
          return "";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isnan(v)) return "NaN";
          if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
          char buf[40];
          const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
          return std::string(buf, end);
        } else {
          // libpq takes C strings: the text would silently end at the NUL. The server's text
          // cannot hold one anyway, so it is refused whole.
          if (v.find('\0') != std::string::npos) throw AppError(kNulRefused);
          return v;
        }
      },
      value);
}

class PgRow final : public SqlRow {
 public:
  explicit PgRow(const PGresult* res) : res_(res) {}
  void moveTo(int row) { row_ = row; }
  int getColumnCount() const override { return PQnfields(res_); }

 protected:
  bool isNullAt(int i) const override { return PQgetisnull(res_, row_, i) != 0; }
  int64_t int64At(int i) const override {
    const std::string_view text = textAt(i);
    if (PQftype(res_, i) == kBoolOid) return text == "t" ? 1 : 0;
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && end == text.data() + text.size()) return v;
    // A number with a fraction (numeric, double precision) is cut toward zero, as SQLite does.
    const double d = parseDouble(text);
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
    return static_cast<int64_t>(d);
  }
  double doubleAt(int i) const override { return parseDouble(textAt(i)); }
  std::string stringAt(int i) const override {
    if (isNullAt(i)) return "";
    const Oid type = PQftype(res_, i);
    if (type == kFloat8Oid || type == kFloat4Oid) return sqliteRealText(doubleAt(i));
    if (type == kBoolOid) return textAt(i) == "t" ? "1" : "0";
    return std::string(textAt(i));
  }
  std::string_view textAt(int i) const override {
    return {PQgetvalue(res_, row_, i), static_cast<size_t>(PQgetlength(res_, row_, i))};
  }

 private:
  const PGresult* res_;
  int row_ = 0;
};

class PgConn final : public Conn {
 public:
  explicit PgConn(std::string conninfo) : conninfo_(std::move(conninfo)) {}
  ~PgConn() override { disconnect(); }

  Engine engine() const override { return Engine::kPostgres; }

  // Opens the connection when there is none (or the last one was lost). Throws DbError when
  // `first`, ServerUnavailable otherwise, each with the cause's own text.
  void ensureOpen(bool first) {
    if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK && !broken_) return;
    disconnect();
    // Ours first: what the shop's own connection text says wins over them.
    const char* keys[] = {"fallback_application_name",
                          "client_encoding",
                          "connect_timeout",
                          "keepalives",
                          "keepalives_idle",
                          "keepalives_interval",
                          "keepalives_count",
                          "tcp_user_timeout",
                          "dbname",
                          nullptr};
    const char* values[] = {"tallybarn",       "UTF8", "10", "1", "10", "5", "3", "20000",
                            conninfo_.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 1);
    if (conn == nullptr) {
      fail(first, "无法连接数据库服务器：内存不足");
    }
    if (PQstatus(conn) != CONNECTION_OK) {
      const std::string message = connectFailure(conn, conninfo_);
      PQfinish(conn);
      fail(first, message);
    }
    conn_ = conn;
    broken_ = false;
    queue_.clear();
    // The server's notices (a ROLLBACK of a transaction whose BEGIN was never sent) are not
    // for anyone's terminal.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    inTx_ = false;
    aborted_ = false;
    statements_.clear();
    simple(kSessionSettings);
    measureClock();
    describe_ = std::string(PQhost(conn_)) + ":" + PQport(conn_) + "/" + PQdb(conn_);
  }

  void disconnect() {
    dropQueue();
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = nullptr;
    statements_.clear();
  }

  const std::string& description() const { return describe_; }
  int64_t clockOffsetMicros() const { return clockOffset_.load(); }

  int64_t exec(std::string_view sql, const SqlParams& params) override {
    Result res = run(sql, params);
    const char* changed = PQcmdTuples(res.get());
    return (changed && *changed) ? std::atoll(changed) : 0;
  }

  void query(std::string_view sql, const SqlParams& params,
             const std::function<void(SqlRow&)>& onRow) override {
    Result res = run(sql, params);
    PgRow row(res.get());
    const int n = PQntuples(res.get());
    for (int i = 0; i < n; ++i) {
      row.moveTo(i);
      onRow(row);
    }
  }

  bool queryRow(std::string_view sql, const SqlParams& params,
                const std::function<void(SqlRow&)>& onRow) override {
    Result res = run(sql, params);
    if (PQntuples(res.get()) == 0) return false;
    PgRow row(res.get());
    onRow(row);
    return true;
  }

  void lockRows(std::string_view table, std::vector<int64_t> ids, LockMode mode) override {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.empty()) return;
    std::string list = "{";
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) list += ',';
      list += std::to_string(ids[i]);
    }
    list += '}';
    // The table name is one of the program's own; the ids go in as one bound value. The lock
    // is taken before any later statement runs, so it can go with the next one.
    execLater(std::string("SELECT id FROM ") + std::string(table) +
                  " WHERE id = ANY(CAST(? AS BIGINT[])) ORDER BY id " +
                  (mode == LockMode::kShare ? "FOR SHARE" : "FOR UPDATE"),
              {list});
  }

  void copyIn(const std::string& copySql, const std::function<bool(std::string&)>& next) override {
    requireUsable();
    // What waits to go with the next statement (BEGIN, locks) must run before the COPY, which
    // cannot share a pipeline.
    if (!queue_.empty()) sendQueue(false);
    Result started(PQexec(conn_, copySql.c_str()));
    if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN) check(started, copySql);
    std::string chunk;
    bool more = true;
    try {
      while (more) {
        chunk.clear();
        more = next(chunk);
        if (!chunk.empty() &&
            PQputCopyData(conn_, chunk.data(), static_cast<int>(chunk.size())) != 1) {
          break;  // the connection's error is read from the result below
        }
      }
    } catch (...) {
      // The server drops what it got and answers an error, which is read so the connection
      // stays in step; the cause is the one to report.
      PQputCopyEnd(conn_, "abandoned");
      while (PGresult* r = PQgetResult(conn_)) PQclear(r);
      if (inTx_) aborted_ = true;
      throw;
    }
    PQputCopyEnd(conn_, more ? "connection lost" : nullptr);
    Result done(PQgetResult(conn_));
    while (PGresult* r = PQgetResult(conn_)) PQclear(r);
    check(done, copySql);
  }

  void copyOut(const std::string& copySql,
               const std::function<void(std::string_view)>& onLine) override {
    requireUsable();
    // What waits to go with the next statement (BEGIN, locks) must run before the COPY, which
    // cannot share a pipeline.
    if (!queue_.empty()) sendQueue(false);
    Result started(PQexec(conn_, copySql.c_str()));
    if (!started || PQresultStatus(started.get()) != PGRES_COPY_OUT) check(started, copySql);
    struct Buffer {
      char* data = nullptr;
      ~Buffer() {
        if (data) PQfreemem(data);
      }
    };
    int n = 0;
    try {
      for (;;) {
        Buffer row;
        n = PQgetCopyData(conn_, &row.data, 0);
        if (n < 0) break;  // -1: done; -2: failed, told by the result below
        std::string_view line(row.data, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        onLine(line);
      }
    } catch (...) {
      // The rest of the rows are read and dropped so the connection stays in step.
      while (true) {
        Buffer rest;
        if (PQgetCopyData(conn_, &rest.data, 0) < 0) break;
      }
      while (PGresult* r = PQgetResult(conn_)) PQclear(r);
      if (inTx_) aborted_ = true;
      throw;
    }
    Result done(PQgetResult(conn_));
    while (PGresult* r = PQgetResult(conn_)) PQclear(r);
    check(done, copySql);
  }

  void lockKey(std::string_view name) override {
    execLater("SELECT pg_advisory_xact_lock(?)", {lockNumber(name)});
  }

  bool inTransaction() const override {
    return conn_ != nullptr && (inTx_ || PQtransactionStatus(conn_) != PQTRANS_IDLE);
  }

  // Sent with the transaction's first statement.
  void begin() override {
    retryable_ = false;
    aborted_ = false;
    requireUsable();
    queue_.push_back(command("BEGIN"));
  }

  void execLater(std::string_view sql, const SqlParams& params) override {
    if (!inTx_) {
      exec(sql, params);
      return;
    }
    requireUsable();
    queue_.push_back(item(sql, params));
  }

  void commit() override {
    if (aborted_) throw TransactionLost("事务中的一条语句已失败，整个事务未保存");
    // The transaction's id goes with the COMMIT, in the same round trip: should the answer be
    // lost, the server can still be asked what became of it.
    lostTxid_.clear();
    Item txid = command("SELECT txid_current_if_assigned()");
    txid.keepsTxid = true;
    queue_.push_back(std::move(txid));
    Result res = [&] {
      try {
        return simple("COMMIT");
      } catch (const ServerUnavailable& lostAnswer) {
        if (lostTxid_.empty()) throw;
        return Result(askWhatBecameOf(lostAnswer));
      }
    }();
    // A transaction the server had already given up is answered by COMMIT with ROLLBACK.
    if (res && std::strcmp(PQcmdStatus(res.get()), "ROLLBACK") == 0) {
      throw TransactionLost("事务已被数据库服务器中止，未保存");
    }
  }

  void rollbackQuietly() noexcept override {
    aborted_ = false;
    // What was never sent needs no undoing.
    dropQueue();
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) return;
    PGresult* res = PQexec(conn_, "ROLLBACK");
    if (res) PQclear(res);
  }

  int schemaVersion() override {
    int64_t present = 0;
    queryRow(
        "SELECT COUNT(*) FROM pg_tables WHERE schemaname = current_schema() AND tablename = "
        "'sys_schema'",
        {}, [&](SqlRow& r) { present = r.getColumn(0).getInt64(); });
    if (present == 0) return 0;
    int version = 0;
    queryRow("SELECT MAX(version) FROM sys_schema", {},
             [&](SqlRow& r) { version = r.getColumn(0).getInt(); });
    return version;
  }

  void setSchemaVersion(int version) override {
    exec("CREATE TABLE IF NOT EXISTS sys_schema (version BIGINT NOT NULL)", {});
    exec("DELETE FROM sys_schema", {});
    exec("INSERT INTO sys_schema (version) VALUES (?)", {int64_t{version}});
  }

  std::vector<std::string> tableNames() override {
    std::vector<std::string> names;
    query("SELECT tablename FROM pg_tables WHERE schemaname = current_schema()", {},
          [&](SqlRow& r) { names.push_back(r.getColumn(0).getString()); });
    return names;
  }

  void execSchema(const std::string& statement) override { simple(serverSql(statement, true)); }
  void execServerSchema(const std::string& statement) override { simple(statement); }

  int64_t countRows(std::string_view table) override {
    int64_t n = 0;
    // Tables without a kept count are counted.
    if (!queryRow("SELECT n FROM sys_row_count WHERE table_name = ?", {std::string(table)},
                  [&](SqlRow& r) { n = r.getColumn(0).getInt64(); })) {
      queryRow("SELECT COUNT(*) FROM " + std::string(table), {},
               [&](SqlRow& r) { n = r.getColumn(0).getInt64(); });
    }
    return n;
  }

  ::pg_conn* serverConnection() override {
    requireUsable();
    return conn_;
  }

 protected:
  // Both sent with the next statement that answers: a sale's log row and its savepoint cost
  // no round trip of their own while other counters wait for its number.
  void savepointBegin() override {
    requireUsable();
    queue_.push_back(command("SAVEPOINT tb"));
  }
  void savepointRelease() override {
    requireUsable();
    queue_.push_back(command("RELEASE tb"));
  }
  void savepointRollback() override {
    // Allowed, and meant, after a failed statement: it is what makes the transaction usable
    // again.
    aborted_ = false;
    simple("ROLLBACK TO tb");
    simple("RELEASE tb");
  }

 private:
  struct Statement {
    std::string name;
    int params = 0;
  };

  // A statement waiting to be sent: a prepared one with its values, or a command.
  struct Item {
    std::string name;  // the prepared statement's; empty for a command
    std::string sql;
    // The server's text to prepare `name` with just before it runs, on its first use; the
    // server reads it only once what was queued before it has run.
    std::string prepare;
    std::vector<std::string> texts;
    std::vector<char> nulls;
    bool keepsTxid = false;  // its answer is the transaction's id, kept in lostTxid_
  };

  static Item command(const std::string& sql) { return Item{"", sql, {}, {}, {}, false}; }

  // Forgets what was never sent, and the statements it would have prepared.
  void dropQueue() {
    for (const Item& it : queue_) {
      if (it.prepare.empty()) continue;
      if (auto s = statements_.find(it.sql); s != statements_.end() && s->second.name == it.name) {
        statements_.erase(s);
      }
    }
    queue_.clear();
  }

  // How long a counter tries to reach the server again to learn whether a COMMIT whose answer
  // was lost took effect.
  static constexpr auto kCommitCheck = std::chrono::seconds(10);

  // The COMMIT of transaction lostTxid_ went out and its answer was lost (`lostAnswer`): the
  // server, once reached again, tells from the id whether it took effect. Committed: a null
  // result (the caller's answer stands). Aborted: the lost-server error, saying nothing was
  // saved. Not to be told in time: CommitUnknown.
  PGresult* askWhatBecameOf(const ServerUnavailable& lostAnswer) {
    const std::string txid = lostTxid_;
    lostTxid_.clear();
    const auto deadline = std::chrono::steady_clock::now() + kCommitCheck;
    for (;;) {
      std::string status;
      try {
        ensureOpen(false);
        Result res(PQexecParams(conn_, "SELECT txid_status(CAST($1 AS BIGINT))", 1, nullptr,
                                std::vector<const char*>{txid.c_str()}.data(), nullptr, nullptr,
                                0));
        check(res);
        status = PQgetisnull(res.get(), 0, 0) ? "unknown" : PQgetvalue(res.get(), 0, 0);
      } catch (const ServerUnavailable&) {
        status = "";  // not reached yet
      } catch (const DbError&) {
        status = "unknown";
      }
      if (status == "committed") return nullptr;
      if (status == "aborted") {
        throw ServerUnavailable(std::string(lostAnswer.what()) + "（本次操作未保存）");
      }
      // "in progress": the server has not finished with it yet (it may be waiting for a
      // standby, or not have noticed this counter is gone).
      if (status == "unknown" || std::chrono::steady_clock::now() >= deadline) {
        throw CommitUnknown("无法确认是否已保存，请核对后再操作");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }

  Item item(std::string_view sql, const SqlParams& params) {
    std::string prepare;
    const Statement& stmt = prepared(sql, prepare);
    Item it{stmt.name, std::string(sql), std::move(prepare), {}, {}};
    const size_t n = std::max(params.size(), static_cast<size_t>(stmt.params));
    it.texts.resize(n);
    it.nulls.assign(n, 1);
    for (size_t i = 0; i < params.size(); ++i) {
      bool isNull = false;
      it.texts[i] = paramText(params[i], isNull);
      it.nulls[i] = isNull ? 1 : 0;
    }
    return it;
  }

  // Sends every queued statement in one pipeline and answers the last one's result; the first
  // failure is thrown (those after it were not run). `lastIsAsker`: the last one is the
  // statement being run now, whose failure is its own DbError; the failure of one sent ahead
  // is the transaction's.
  Result sendQueue(bool lastIsAsker = true) {
    std::vector<Item> items;
    items.swap(queue_);
    if (PQenterPipelineMode(conn_) != 1) {
      lost(firstLine(PQerrorMessage(conn_)));
    }
    bool sent = true;
    for (const Item& it : items) {
      if (!it.prepare.empty()) {
        sent = PQsendPrepare(conn_, it.name.c_str(), it.prepare.c_str(), 0, nullptr) == 1;
        if (!sent) break;
      }
      if (it.name.empty()) {
        sent =
            PQsendQueryParams(conn_, it.sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
      } else {
        std::vector<const char*> values(it.texts.size());
        for (size_t i = 0; i < values.size(); ++i) {
          values[i] = it.nulls[i] ? nullptr : it.texts[i].c_str();
        }
        sent = PQsendQueryPrepared(conn_, it.name.c_str(), static_cast<int>(values.size()),
                                   values.data(), nullptr, nullptr, 0) == 1;
      }
      // The server holds its answers until the whole pipeline is done; the transaction's id
      // must come back before the COMMIT runs, or a COMMIT that never answers takes it along.
      if (sent && it.keepsTxid) sent = PQsendFlushRequest(conn_) == 1;
      if (!sent) break;
    }
    if (sent) sent = PQpipelineSync(conn_) == 1;
    std::vector<Result> results, prepares(items.size());
    if (sent) {
      for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].prepare.empty()) {
          prepares[i].reset(PQgetResult(conn_));
          if (!prepares[i]) break;
          while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
        }
        results.emplace_back(PQgetResult(conn_));
        if (!results.back()) break;
        if (items[i].keepsTxid && PQresultStatus(results.back().get()) == PGRES_TUPLES_OK &&
            PQntuples(results.back().get()) == 1 && !PQgetisnull(results.back().get(), 0, 0)) {
          lostTxid_ = PQgetvalue(results.back().get(), 0, 0);
        }
        // Each statement's results end with a null one.
        while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
      }
      Result sync(PQgetResult(conn_));
      while (PQexitPipelineMode(conn_) != 1) {
        PGresult* rest = PQgetResult(conn_);
        if (rest == nullptr && PQstatus(conn_) != CONNECTION_OK) break;
        PQclear(rest);
      }
    }
    if (!sent || results.size() < items.size() || !results.back()) {
      lost(firstLine(PQerrorMessage(conn_)));
    }
    // A statement whose preparing failed, or never ran after an earlier failure, is prepared
    // again on its next use.
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].prepare.empty() && PQresultStatus(prepares[i].get()) != PGRES_COMMAND_OK) {
        if (auto it = statements_.find(items[i].sql);
            it != statements_.end() && it->second.name == items[i].name) {
          statements_.erase(it);
        }
      }
    }
    for (size_t i = 0; i < items.size(); ++i) {
      try {
        if (!items[i].prepare.empty()) check(prepares[i], items[i].sql);
        check(results[i], items[i].sql);
      } catch (const DbError& e) {
        // A statement sent ahead failed: not the one now asking, which must not read the
        // failure as its own (say, as "no such row"). The transaction is spoilt either way.
        if (i + 1 < items.size() || !lastIsAsker) throw TransactionLost(e.what());
        throw;
      }
    }
    return std::move(results.back());
  }

  [[noreturn]] static void fail(bool first, const std::string& message) {
    if (first) throw DbError(message);
    throw ServerUnavailable(message);
  }

  // The connection is gone: the transaction with it, and nothing more goes over it.
  [[noreturn]] void lost(const std::string& reason) {
    broken_ = true;
    lostReason_ = reason;
    inTx_ = false;
    aborted_ = false;
    throw ServerUnavailable("无法连接数据库服务器：" + reason);
  }

  void requireUsable() {
    if (conn_ == nullptr) throw ServerUnavailable("无法连接数据库服务器：连接已断开");
    // A lost connection is opened again only by the next call (connection()): the rest of the
    // call it was lost in, a transaction's COMMIT included, must not go on over it.
    if (broken_) throw ServerUnavailable("无法连接数据库服务器：" + lostReason_);
    if (inTx_ && aborted_) throw TransactionLost("事务中的一条语句已失败，整个事务未保存");
  }

  // A statement of the simple protocol (transaction control, settings, the schema).
  Result simple(const std::string& sql) {
    requireUsable();
    if (queue_.empty()) {
      Result res(PQexec(conn_, sql.c_str()));
      check(res);
      return res;
    }
    queue_.push_back(command(sql));
    return sendQueue();
  }

  // Runs a statement through its prepared form, preparing it on first use.
  Result run(std::string_view sql, const SqlParams& params) {
    // Taken before the statement: a lost connection clears inTx_, and a read of a transaction
    // must then fail with it, not run again on a new connection outside any transaction.
    const bool inTx = inTx_;
    for (int attempt = 0;; ++attempt) {
      requireUsable();
      try {
        // A statement's first run goes with its preparing, in one round trip.
        if (!queue_.empty() || !statements_.contains(std::string(sql))) {
          queue_.push_back(item(sql, params));
          return sendQueue();
        }
        const Statement& stmt = statements_.find(std::string(sql))->second;
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
          bool isNull = false;
          texts[i] = paramText(params[i], isNull);
          values[i] = isNull ? nullptr : texts[i].c_str();
        }
        // Fewer values than placeholders: the rest are NULL, as SQLite has them.
        values.resize(std::max<size_t>(values.size(), static_cast<size_t>(stmt.params)), nullptr);
        Result res(PQexecPrepared(conn_, stmt.name.c_str(), static_cast<int>(values.size()),
                                  values.data(), nullptr, nullptr, 0));
        check(res, sql);
        return res;
      } catch (const ServerUnavailable&) {
        // A read outside a transaction has changed nothing: after a restart of the server it
        // runs once more on a new connection instead of failing the call.
        const bool read = sql.substr(0, 6) == "SELECT" || sql.substr(0, 6) == "select";
        if (attempt > 0 || inTx || !read) throw;
        ensureOpen(false);
      } catch (const DbError&) {
        if (attempt > 0 || inTx || !replanned_) throw;
      }
    }
  }

  // The statement kept for `sql`; on its first use `prepare` is set to the text to prepare it
  // with, which goes to the server with its first run.
  const Statement& prepared(std::string_view sql, std::string& prepare) {
    std::string key(sql);
    if (auto it = statements_.find(key); it != statements_.end()) return it->second;
    if (statements_.size() >= kMaxStatements) {
      // Runs after what is queued, which may use the statements it drops.
      queue_.push_back(command("DEALLOCATE ALL"));
      statements_.clear();
    }
    Statement stmt{"tb" + std::to_string(++counter_), 0};
    prepare = serverSql(sql, false, &stmt.params);
    return statements_.emplace(std::move(key), std::move(stmt)).first->second;
  }

  // Turns a failed result into the core's errors, telling a lost server, a conflict worth a
  // second run and a spoilt transaction apart.
  void check(const Result& res, std::string_view sql = {}) {
    replanned_ = false;
    const ExecStatusType status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    const char* state = res ? PQresultErrorField(res.get(), PG_DIAG_SQLSTATE) : nullptr;
    const std::string code = state ? state : "";
    const char* primary = res ? PQresultErrorField(res.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const std::string message = primary ? primary : firstLine(PQerrorMessage(conn_));
    if (PQstatus(conn_) != CONNECTION_OK || code.rfind("08", 0) == 0 || code == "57P01" ||
        code == "57P02" || code == "57P03" || code == "25P03" || code.empty()) {
      lost(message);
    }
    if (inTx_) aborted_ = true;
    if (code == "40001" || code == "40P01") {
      retryable_ = true;
      throw DbError("与其他收银台的操作冲突，请重试（" + message + "）");
    }
    if (code == "55P03") {
      throw DbError("数据库正忙：等待其他收银台的操作超时，请稍后重试");
    }
    if (code == "0A000" && contains(message, "cached plan")) {
      // The table changed under a kept statement (a restore on another counter): prepared
      // afresh, the statement reads the new table.
      statements_.erase(std::string(sql));
      retryable_ = true;
      replanned_ = true;
    }
    throw DbError(message);
  }

  static constexpr size_t kMaxStatements = 256;

  // Half the round trip is taken off, so the offset is the clocks' and not the network's.
  void measureClock() {
    const auto before = std::chrono::system_clock::now();
    Result res = simple("SELECT EXTRACT(EPOCH FROM clock_timestamp())");
    const auto after = std::chrono::system_clock::now();
    const double server = parseDouble(PQgetvalue(res.get(), 0, 0));
    const double local =
        std::chrono::duration<double>((before + (after - before) / 2).time_since_epoch()).count();
    clockOffset_.store(static_cast<int64_t>((server - local) * 1e6));
  }

  std::string conninfo_;
  PGconn* conn_ = nullptr;
  std::string lostTxid_;  // the id of the transaction whose COMMIT is out, while it is
  bool broken_ = false;
  std::string lostReason_;
  bool aborted_ = false;
  std::vector<Item> queue_;
  bool replanned_ = false;
  uint64_t counter_ = 0;
  std::unordered_map<std::string, Statement> statements_;
  std::string describe_;
  std::atomic<int64_t> clockOffset_{0};
};

class PgDb final : public Db {
 public:
  explicit PgDb(const std::string& conninfo) : Db(Engine::kPostgres, ""), conn_(conninfo) {
    conn_.ensureOpen(true);
    describe_ = conn_.description();
  }

  std::string describe() const override { return describe_; }

  std::optional<std::chrono::system_clock::time_point> serverNow() const override {
    return std::chrono::system_clock::now() + std::chrono::microseconds(conn_.clockOffsetMicros());
  }

  void migrateNow() {
    run([](Conn& c) { migrate(c); });
  }

 protected:
  Conn& connection() override {
    conn_.ensureOpen(false);
    return conn_;
  }
  bool isOpen() const override { return true; }
  void closeConnection() override { conn_.disconnect(); }

 private:
  PgConn conn_;
  std::string describe_;
};

}  // namespace

Db::ServerProbe Db::probeServer(const std::string& conninfo) {
  if (conninfo.find('\0') != std::string::npos) {
    throw DbError("数据库服务器的连接设置不正确（含有空字符）");
  }
  PgConn conn(conninfo);
  conn.ensureOpen(true);
  ServerProbe probe;
  probe.description = conn.description();
  try {
    probe.version = checkSchema(conn);
    probe.empty = conn.tableNames().empty();
  } catch (const ServerUnavailable& e) {
    throw DbError(e.what());
  }
  return probe;
}

// A failure is worded by probeServer and openServer, which meet the same failure: one text per
// cause everywhere.
Db::ServerPeek Db::peekServer(const std::string& conninfo) {
  ServerPeek p;
  std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdb(conninfo.c_str()), PQfinish);
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    p.needsOpenToTell = true;
    return p;
  }
  // "15.18 (Debian 15.18-0+deb12u1)": the number is what a person compares.
  if (const char* v = PQparameterStatus(conn.get(), "server_version")) {
    p.version = v;
    p.version = p.version.substr(0, p.version.find(' '));
  }
  auto rows = [&](const char* sql) {
    std::unique_ptr<PGresult, void (*)(PGresult*)> res(PQexec(conn.get(), sql), PQclear);
    std::vector<std::string> out;
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) return out;
    for (int i = 0; i < PQntuples(res.get()); ++i) out.push_back(PQgetvalue(res.get(), i, 0));
    return out;
  };
  const auto tables = rows(
      "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
      "AND table_type = 'BASE TABLE'");
  const std::set<std::string> names(tables.begin(), tables.end());
  p.hasTallyBarn = names.count("sys_user") > 0;
  if (!names.empty() && !p.hasTallyBarn) {
    p.needsOpenToTell = true;  // another program's tables: the layer's refusal says so
    return p;
  }
  if (names.count("sys_schema")) {
    const auto v = rows("SELECT MAX(version) FROM sys_schema");
    if (!v.empty() && std::atoi(v[0].c_str()) > latestSchemaVersion()) p.needsOpenToTell = true;
  }
  for (const auto& name : names) {
    if (!isShopDataTable(name)) continue;
    if (!rows(("SELECT 1 FROM \"" + name + "\" LIMIT 1").c_str()).empty()) p.hasData = true;
  }
  return p;
}

std::shared_ptr<Db> Db::openServer(const std::string& conninfo) {
  if (conninfo.find('\0') != std::string::npos) {
    throw DbError("数据库服务器的连接设置不正确（含有空字符）");
  }
  auto db = std::make_shared<PgDb>(conninfo);
  try {
    db->migrateNow();
  } catch (const ServerUnavailable& e) {
    throw DbError(e.what());
  }
  return db;
}

}  // namespace tallybarn
