// Opening the database, the schema, statements over the one connection, and the two
// housekeeping routines that run on a freshly opened database.
#include "db.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform.h"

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
          } else if constexpr (std::is_same_v<T, std::string>) {
            stmt.bind(index, v);
          } else {
            stmt.bind(index, v);
          }
        },
        p);
    ++index;
  }
}

}  // namespace

// SQLiteCpp's exceptions become the core's own, told apart by whether the transaction survived.
template <typename F>
auto translate(const Conn& conn, F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const SQLite::Exception& e) {
    conn.fail(e);
  }
}

const std::vector<std::string>& schemaStatements() {
  static const std::vector<std::string> kStatements = {
      R"(CREATE TABLE IF NOT EXISTS sys_user (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    username TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    role TEXT NOT NULL DEFAULT 'user',
    status INTEGER NOT NULL DEFAULT 1,
    create_time TEXT NOT NULL))",
      R"(CREATE TABLE IF NOT EXISTS sys_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    operator TEXT NOT NULL DEFAULT '',
    op_type TEXT NOT NULL DEFAULT '',
    target TEXT NOT NULL DEFAULT '',
    detail TEXT NOT NULL DEFAULT '',
    result TEXT NOT NULL DEFAULT '',
    create_time TEXT NOT NULL))",
      "CREATE INDEX IF NOT EXISTS idx_sys_log_time ON sys_log(create_time)",
      R"(CREATE TABLE IF NOT EXISTS goods_category (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    sort INTEGER NOT NULL DEFAULT 0))",
      R"(CREATE TABLE IF NOT EXISTS goods (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    goods_code TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    spec TEXT NOT NULL DEFAULT '',
    unit TEXT NOT NULL DEFAULT '',
    cost_price REAL NOT NULL DEFAULT 0,
    sale_price REAL NOT NULL DEFAULT 0,
    stock_num REAL NOT NULL DEFAULT 0,
    warn_stock REAL NOT NULL DEFAULT 0,
    category_id INTEGER NOT NULL DEFAULT 0,
    status INTEGER NOT NULL DEFAULT 1,
    remark TEXT NOT NULL DEFAULT ''))",
      R"(CREATE TABLE IF NOT EXISTS supplier (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    contact TEXT NOT NULL DEFAULT '',
    phone TEXT NOT NULL DEFAULT '',
    address TEXT NOT NULL DEFAULT '',
    remark TEXT NOT NULL DEFAULT ''))",
      R"(CREATE TABLE IF NOT EXISTS customer (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    contact TEXT NOT NULL DEFAULT '',
    phone TEXT NOT NULL DEFAULT '',
    address TEXT NOT NULL DEFAULT '',
    remark TEXT NOT NULL DEFAULT ''))",
      R"(CREATE TABLE IF NOT EXISTS purchase_order (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_no TEXT NOT NULL UNIQUE,
    supplier_id INTEGER NOT NULL DEFAULT 0,
    total_money REAL NOT NULL DEFAULT 0,
    remark TEXT NOT NULL DEFAULT '',
    create_user TEXT NOT NULL DEFAULT '',
    create_time TEXT NOT NULL))",
      R"(CREATE TABLE IF NOT EXISTS purchase_order_item (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER NOT NULL,
    goods_id INTEGER NOT NULL,
    num REAL NOT NULL DEFAULT 0,
    cost_price REAL NOT NULL DEFAULT 0,
    subtotal REAL NOT NULL DEFAULT 0))",
      R"(CREATE TABLE IF NOT EXISTS sale_order (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_no TEXT NOT NULL UNIQUE,
    customer_id INTEGER NOT NULL DEFAULT 0,
    total_money REAL NOT NULL DEFAULT 0,
    remark TEXT NOT NULL DEFAULT '',
    create_user TEXT NOT NULL DEFAULT '',
    create_time TEXT NOT NULL))",
      R"(CREATE TABLE IF NOT EXISTS sale_order_item (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER NOT NULL,
    goods_id INTEGER NOT NULL,
    num REAL NOT NULL DEFAULT 0,
    sale_price REAL NOT NULL DEFAULT 0,
    subtotal REAL NOT NULL DEFAULT 0))",
      // The order listings: each order's lines are counted through its line table's order
      // index, and a page is read in order from the index on the number's date part and
      // sequence (the very expressions the listings sort by).
      "CREATE INDEX IF NOT EXISTS idx_purchase_order_item_order ON purchase_order_item(order_id)",
      "CREATE INDEX IF NOT EXISTS idx_sale_order_item_order ON sale_order_item(order_id)",
      "CREATE INDEX IF NOT EXISTS idx_purchase_order_no_seq ON purchase_order("
      "substr(order_no, 3, 8), CAST(substr(order_no, 11) AS INTEGER), order_no)",
      "CREATE INDEX IF NOT EXISTS idx_sale_order_no_seq ON sale_order("
      "substr(order_no, 3, 8), CAST(substr(order_no, 11) AS INTEGER), order_no)",
      // The log screen's kinds (DISTINCT walks this index, not the rows) and its kind filter.
      "CREATE INDEX IF NOT EXISTS idx_sys_log_type ON sys_log(op_type)",
      R"(CREATE TABLE IF NOT EXISTS sys_setting (
    setting_key TEXT PRIMARY KEY,
    setting_value TEXT NOT NULL DEFAULT ''))",
      // The business report: its range over the orders' creation times reads only the
      // period's orders, and, with the columns it sums beside the time, never the order rows.
      "CREATE INDEX IF NOT EXISTS idx_sale_order_time ON sale_order(create_time, total_money, "
      "customer_id)",
      "CREATE INDEX IF NOT EXISTS idx_purchase_order_time ON purchase_order(create_time, "
      "total_money)",
  };
  return kStatements;
}

// ---- Returns, stock counts and the stock ledger: one step of its own over the seed schema.
const std::vector<std::string>& stockDocumentStatements() {
  static const std::vector<std::string> kStatements = {
      // Returns point at their order and at the order line they return from, so what is left to
      // return is counted per line, as sold, even when a goods stands on several lines.
      R"(CREATE TABLE IF NOT EXISTS sale_return (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    return_no TEXT NOT NULL UNIQUE,
    order_id INTEGER NOT NULL,
    customer_id INTEGER NOT NULL DEFAULT 0,
    total_money REAL NOT NULL DEFAULT 0,
    remark TEXT NOT NULL DEFAULT '',
    create_user TEXT NOT NULL DEFAULT '',
    create_time TEXT NOT NULL))",
      R"(CREATE TABLE IF NOT EXISTS sale_return_item (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    return_id INTEGER NOT NULL,
    order_item_id INTEGER NOT NULL,
    goods_id INTEGER NOT NULL,
    num REAL NOT NULL DEFAULT 0,
    price REAL NOT NULL DEFAULT 0,
    subtotal REAL NOT NULL DEFAULT 0))",
      R"(CREATE TABLE IF NOT EXISTS purchase_return (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    return_no TEXT NOT NULL UNIQUE,
    order_id INTEGER NOT NULL,
    supplier_id INTEGER NOT NULL DEFAULT 0,
    total_money REAL NOT NULL DEFAULT 0,
    remark TEXT NOT NULL DEFAULT '',
    create_user TEXT NOT NULL DEFAULT '',
    create_time TEXT NOT NULL))",
      R"(CREATE TABLE IF NOT EXISTS purchase_return_item (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    return_id INTEGER NOT NULL,
    order_item_id INTEGER NOT NULL,
    goods_id INTEGER NOT NULL,
    num REAL NOT NULL DEFAULT 0,
    price REAL NOT NULL DEFAULT 0,
    subtotal REAL NOT NULL DEFAULT 0))",
      "CREATE INDEX IF NOT EXISTS idx_sale_return_order ON sale_return(order_id)",
      "CREATE INDEX IF NOT EXISTS idx_sale_return_item_return ON sale_return_item(return_id)",
      "CREATE INDEX IF NOT EXISTS idx_sale_return_item_line ON sale_return_item(order_item_id)",
      "CREATE INDEX IF NOT EXISTS idx_sale_return_time ON sale_return(create_time, total_money, "
      "customer_id)",
      "CREATE INDEX IF NOT EXISTS idx_purchase_return_order ON purchase_return(order_id)",
      "CREATE INDEX IF NOT EXISTS idx_purchase_return_item_return ON "
      "purchase_return_item(return_id)",
      "CREATE INDEX IF NOT EXISTS idx_purchase_return_item_line ON "
      "purchase_return_item(order_item_id)",
      "CREATE INDEX IF NOT EXISTS idx_purchase_return_time ON purchase_return(create_time, "
      "total_money)",
      // A count keeps each counted goods' book stock and cost as they were, so its differences
      // and their value stay what they were when the goods' prices change later.
      R"(CREATE TABLE IF NOT EXISTS stock_count (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    count_no TEXT NOT NULL UNIQUE,
    scope TEXT NOT NULL DEFAULT '',
    gain_num REAL NOT NULL DEFAULT 0,
    loss_num REAL NOT NULL DEFAULT 0,
    gain_money REAL NOT NULL DEFAULT 0,
    loss_money REAL NOT NULL DEFAULT 0,
    remark TEXT NOT NULL DEFAULT '',
    create_user TEXT NOT NULL DEFAULT '',
    create_time TEXT NOT NULL))",
      R"(CREATE TABLE IF NOT EXISTS stock_count_item (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    count_id INTEGER NOT NULL,
    goods_id INTEGER NOT NULL,
    book_num REAL NOT NULL DEFAULT 0,
    counted_num REAL NOT NULL DEFAULT 0,
    cost_price REAL NOT NULL DEFAULT 0,
    diff_money REAL NOT NULL DEFAULT 0))",
      "CREATE INDEX IF NOT EXISTS idx_stock_count_item_count ON stock_count_item(count_id)",
      "CREATE INDEX IF NOT EXISTS idx_stock_count_time ON stock_count(create_time)",
      // The stock ledger: one row per stock change of a document line, removed with its
      // document. seq numbers a goods' movements 1, 2, ... in the order they were committed,
      // whatever the clock said, and balance is the goods' stock right after the movement: a
      // page is one range of the index, at its first movement as at its ten-thousandth, and the
      // stock a goods was created with is its first balance less its first quantity.
      R"(CREATE TABLE IF NOT EXISTS stock_move (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    goods_id INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    doc_kind TEXT NOT NULL,
    doc_id INTEGER NOT NULL,
    doc_no TEXT NOT NULL DEFAULT '',
    partner_id INTEGER NOT NULL DEFAULT 0,
    qty REAL NOT NULL DEFAULT 0,
    balance REAL NOT NULL DEFAULT 0,
    create_time TEXT NOT NULL))",
      "CREATE INDEX IF NOT EXISTS idx_stock_move_goods ON stock_move(goods_id, seq)",
  };
  return kStatements;
}

const char* const kGoodsStatusIndex =
    "CREATE INDEX IF NOT EXISTS idx_goods_status ON goods(status)";

void backfillStockLedger(Conn& conn) {
  bool filled = false;
  conn.queryRow("SELECT 1 FROM stock_move LIMIT 1", {}, [&](SqlRow&) { filled = true; });
  if (filled) return;
  // Each goods' movements numbered in time order (same-second documents: purchases before
  // sales, then by id and line), each balance counted back from the goods' stock today, so the
  // last one is that stock and the first starts from the stock the goods was created with.
  conn.exec(
      "INSERT INTO stock_move (goods_id, seq, doc_kind, doc_id, doc_no, partner_id, qty, "
      "balance, create_time) "
      "SELECT x.goods_id, ROW_NUMBER() OVER w, x.kind, x.doc_id, x.doc_no, x.partner_id, x.qty, "
      "COALESCE(g.stock_num, 0) - SUM(x.qty) OVER (PARTITION BY x.goods_id) + "
      "SUM(x.qty) OVER (w ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW), x.t FROM ("
      "SELECT i.goods_id, 'purchase' AS kind, o.id AS doc_id, o.order_no AS doc_no, "
      "o.supplier_id AS partner_id, i.num AS qty, o.create_time AS t, 0 AS rank, i.id AS line "
      "FROM purchase_order_item i JOIN purchase_order o ON o.id = i.order_id "
      "UNION ALL "
      "SELECT i.goods_id, 'sale', o.id, o.order_no, o.customer_id, -i.num, o.create_time, 1, "
      "i.id FROM sale_order_item i JOIN sale_order o ON o.id = i.order_id"
      ") x LEFT JOIN goods g ON g.id = x.goods_id "
      "WINDOW w AS (PARTITION BY x.goods_id ORDER BY x.t, x.rank, x.doc_id, x.line) "
      "ORDER BY x.t, x.rank, x.doc_id, x.line");
}

std::string createFolders(const std::string& dir) {
  namespace fs = std::filesystem;
  fs::path built;
  for (const auto& part : platform::toPath(dir)) {
    built /= part;
    // A drive name alone ("C:") is no folder the system can stat or create.
    if (!built.has_relative_path()) continue;
    std::error_code ec;
    if (fs::is_directory(built, ec)) continue;
    if (const std::string err = platform::createFolder(platform::fromPath(built)); !err.empty()) {
      return err;
    }
    if (!fs::is_directory(built, ec)) return std::generic_category().message(ENOTDIR);
  }
  return "";
}

std::string fileUri(std::string_view path) {
  std::string uri = "file:";
  for (const char c : path) {
    switch (c) {
      case '\\':
        uri += '/';
        break;
      case '%':
        uri += "%25";
        break;
      case '?':
        uri += "%3f";
        break;
      case '#':
        uri += "%23";
        break;
      default:
        uri += c;
    }
  }
  return uri;
}

struct StatementCache::Slot {
  Slot(SQLite::Database& db, const std::string& sql) : stmt(db, sql) {}
  SQLite::Statement stmt;
  bool busy = false;
};

StatementCache::StatementCache() = default;
StatementCache::~StatementCache() = default;

void StatementCache::clear() { slots_.clear(); }

StatementCache::Lease::Lease(StatementCache* cache, SQLite::Database& db, std::string_view sql) {
  if (cache == nullptr) {
    own_ = std::make_unique<SQLite::Statement>(db, std::string(sql));
    stmt_ = own_.get();
    return;
  }
  // Heterogeneous lookup would spare this copy, but preparing costs far more than it.
  std::string key(sql);
  auto it = cache->slots_.find(key);
  if (it == cache->slots_.end()) {
    // Prepared before it is stored, so a statement SQLite refuses leaves nothing behind.
    auto slot = std::make_unique<Slot>(db, key);
    if (cache->slots_.size() >= kMaxStatements) {
      std::erase_if(cache->slots_, [](const auto& entry) { return !entry.second->busy; });
    }
    it = cache->slots_.emplace(std::move(key), std::move(slot)).first;
  } else if (it->second->busy) {
    own_ = std::make_unique<SQLite::Statement>(db, key);
    stmt_ = own_.get();
    return;
  }
  slot_ = it->second.get();
  slot_->busy = true;
  stmt_ = &slot_->stmt;
}

StatementCache::Lease::~Lease() {
  if (slot_ == nullptr) return;
  // tryReset: reset() would throw the error of a refused run again. Reset at once, so a query
  // left part-way through its rows keeps no read open, and its values go with it.
  slot_->stmt.tryReset();
  try {
    slot_->stmt.clearBindings();
  } catch (const SQLite::Exception&) {
    // SQLite's own call cannot fail; the next run binds every value anew anyway.
  }
  slot_->busy = false;
}

int64_t Conn::exec(std::string_view sql, const SqlParams& params) {
  return translate(*this, [&] {
    StatementCache::Lease stmt(cache_, db_, sql);
    bindAll(*stmt, params);
    return static_cast<int64_t>(stmt->exec());
  });
}

void Conn::query(std::string_view sql, const SqlParams& params,
                 const std::function<void(SqlRow&)>& onRow) {
  translate(*this, [&] {
    StatementCache::Lease stmt(cache_, db_, sql);
    bindAll(*stmt, params);
    while (stmt->executeStep()) onRow(*stmt);
  });
}

bool Conn::queryRow(std::string_view sql, const SqlParams& params,
                    const std::function<void(SqlRow&)>& onRow) {
  return translate(*this, [&] {
    StatementCache::Lease stmt(cache_, db_, sql);
    bindAll(*stmt, params);
    if (!stmt->executeStep()) return false;
    onRow(*stmt);
    return true;
  });
}

Conn::~Conn() = default;

bool Conn::inTransaction() const { return sqlite3_get_autocommit(db_.getHandle()) == 0; }

void Conn::fail(const SQLite::Exception& e) const {
  if (inTx_ && !inTransaction()) throw TransactionLost(e.what());
  throw DbError(e.what());
}

void Conn::runCached(std::unique_ptr<SQLite::Statement>& stmt, const char* sql) {
  if (cache_ != nullptr) {
    exec(sql);
    return;
  }
  translate(*this, [&] {
    if (!stmt) stmt = std::make_unique<SQLite::Statement>(db_, sql);
    stmt->tryReset();
    stmt->exec();
    stmt->tryReset();
  });
}

Prepared::Prepared(Conn& conn, std::string_view sql)
    : conn_(conn),
      stmt_(translate(conn, [&] { return StatementCache::Lease(conn.cache(), conn.raw(), sql); })) {
}

int64_t Prepared::exec(const SqlParams& params) {
  return translate(conn_, [&] {
    // tryReset: reset() would throw the error of a refused run before this one again.
    stmt_->tryReset();
    bindAll(*stmt_, params);
    const int changed = stmt_->exec();
    stmt_->tryReset();
    return static_cast<int64_t>(changed);
  });
}

bool Prepared::queryRow(const SqlParams& params, const std::function<void(SqlRow&)>& onRow) {
  return translate(conn_, [&] {
    stmt_->tryReset();
    bindAll(*stmt_, params);
    const bool found = stmt_->executeStep();
    if (found) onRow(*stmt_);
    // Reset at once: a statement left part-way through its rows would keep a read open.
    stmt_->tryReset();
    return found;
  });
}

int64_t Conn::lastInsertId() const { return db_.getLastInsertRowid(); }

std::shared_ptr<Db> Db::open(const std::string& dir) {
  namespace fs = std::filesystem;
  if (const std::string err = createFolders(dir); !err.empty()) {
    throw DbError("创建数据目录失败: " + err);
  }

  const std::string path = platform::joinPath(dir, "tallybarn.db");
  const std::string uri = fileUri(path);
  if (uri.find('\0') != std::string::npos) throw DbError("打开数据库失败: 路径含有空字符");

  // Opening the file (and creating it when missing) and applying the settings is the
  // connection check.
  std::unique_ptr<SQLite::Database> conn;
  try {
    conn = std::make_unique<SQLite::Database>(uri, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                                       SQLite::OPEN_URI | SQLite::OPEN_FULLMUTEX);
    conn->exec("PRAGMA busy_timeout = 5000");
    SQLite::Statement wal(*conn, "PRAGMA journal_mode = WAL");
    while (wal.executeStep()) {
    }
    conn->exec("PRAGMA foreign_keys = 1");
  } catch (const SQLite::Exception& e) {
    throw DbError(std::string("连接数据库失败: ") + e.what());
  }
  for (const auto* step : {&schemaStatements(), &stockDocumentStatements()}) {
    for (const auto& stmt : *step) {
      try {
        conn->exec(stmt);
      } catch (const SQLite::Exception& e) {
        throw DbError(std::string("初始化数据表失败: ") + e.what());
      }
    }
  }
  try {
    conn->exec(kGoodsStatusIndex);
  } catch (const SQLite::Exception&) {
    // A goods table changed by hand opens as before, only its goods pages count more slowly.
  }
  auto db = std::shared_ptr<Db>(new Db(path, std::move(conn)));
  try {
    db->transaction([](Conn& c) { backfillStockLedger(c); });
  } catch (const DbError&) {
    // A file whose seed tables were changed by hand opens as it did before; its goods simply
    // show no earlier movements. The fill is tried again at the next opening.
  }
  return db;
}

Db::Db(std::string path, std::unique_ptr<SQLite::Database> conn)
    : path_(std::move(path)), conn_(std::move(conn)) {}

Db::~Db() = default;

std::unique_lock<std::mutex> Db::lock() {
  if (owner_.load() == std::this_thread::get_id()) {
    throw std::logic_error("statement issued outside the transaction that holds the connection");
  }
  waiting_.fetch_add(1);
  std::unique_lock guard(mu_);
  waiting_.fetch_sub(1);
  grants_.fetch_add(1);
  if (!conn_) throw DbError("数据库已关闭");
  owner_.store(std::this_thread::get_id());
  return guard;
}

void Db::letWaitersIn() {
  if (waiting_.load() == 0) return;
  const uint64_t seen = grants_.load();
  // Bounded: a waiter that is slow to wake must not stall the writer for long either.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (grants_.load() == seen && waiting_.load() > 0 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
}

int64_t Db::exec(std::string_view sql, const SqlParams& params) {
  return run([&](Conn& c) { return c.exec(sql, params); });
}

void Db::query(std::string_view sql, const SqlParams& params,
               const std::function<void(SqlRow&)>& onRow) {
  run([&](Conn& c) { c.query(sql, params, onRow); });
}

bool Db::queryRow(std::string_view sql, const SqlParams& params,
                  const std::function<void(SqlRow&)>& onRow) {
  return run([&](Conn& c) { return c.queryRow(sql, params, onRow); });
}

void Db::close() {
  std::unique_lock guard(mu_);
  if (!conn_) return;
  // Statements in use are finalised with their scopes; the kept ones go here, before the
  // connection they belong to, so that none is ever run on (or outlives) a closed connection.
  stmts_.clear();
  conn_.reset();
}

const std::vector<std::pair<std::string, std::string>>& defaultSettings() {
  static const std::vector<std::pair<std::string, std::string>> kDefaults = {
      {"warehouseName", "默认仓库"},
      {"printTitle", "货栈宝进销存单据"},
  };
  return kDefaults;
}

void ensureDefaultSettings(Db& db) {
  for (const auto& [key, value] : defaultSettings()) {
    try {
      db.exec(
          "INSERT INTO sys_setting (setting_key, setting_value) VALUES (?, ?) "
          "ON CONFLICT(setting_key) DO NOTHING",
          {key, value});
    } catch (const std::exception&) {
      // Housekeeping: a missing default is written again at the next start.
    }
  }
}

void deleteLogsBefore(Db& db, const std::string& cutoff) {
  try {
    db.exec("DELETE FROM sys_log WHERE create_time < ?", {cutoff});
  } catch (const std::exception&) {
    // Housekeeping: old rows simply stay until the next clean-up.
  }
}

}  // namespace tallybarn
