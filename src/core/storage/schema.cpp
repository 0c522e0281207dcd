// The schema: the tables of each version in SQLite's spelling, the steps between versions, and
// the check and migration that bring an opened database to the program's version on either
// engine, refusing one that is newer or another program's.
#include "storage/schema.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "storage/db.h"
#include "text.h"

namespace tallybarn {
namespace {

// The tables of version 1.
const char* const kOwnTables[] = {
    "sys_user",   "sys_log",         "goods_category", "goods",
    "supplier",   "customer",        "purchase_order", "purchase_order_item",
    "sale_order", "sale_order_item", "sys_setting"};

// The columns of each table of version 1, read from its statements run on a scratch SQLite
// database: the mark a server database from before versions carries.
const std::map<std::string, std::set<std::string>>& firstReleaseColumns() {
  static const auto kColumns = [] {
    std::map<std::string, std::set<std::string>> columns;
    SQLite::Database scratch(":memory:", SQLite::OPEN_READWRITE);
    for (const auto& statement : schemaStatements()) scratch.exec(statement);
    for (const char* table : kOwnTables) {
      SQLite::Statement q(scratch, "SELECT name FROM pragma_table_info(?)");
      q.bind(1, table);
      while (q.executeStep()) columns[table].insert(q.getColumn(0).getString());
    }
    return columns;
  }();
  return kColumns;
}

// The columns of every table on the server, by table.
std::map<std::string, std::set<std::string>> serverColumns(Conn& conn) {
  std::map<std::string, std::set<std::string>> columns;
  for (const auto& name : conn.tableNames()) columns[name];
  conn.query(
      "SELECT table_name, column_name FROM information_schema.columns "
      "WHERE table_schema = current_schema()",
      {},
      [&](SqlRow& r) { columns[r.getColumn(0).getString()].insert(r.getColumn(1).getString()); });
  return columns;
}

// The refusal of another program's database, naming (a few of) the tables found there that are
// not TallyBarn's, each cut to a readable length.
DatabaseRefused foreignDatabase(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 5, kNameChars = 40;
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    if (i > 0) list += "、";
    list += cutForDisplay(names[i], kNameChars);
  }
  if (names.size() > kShown) list += " 等 " + std::to_string(names.size()) + " 个";
  return DatabaseRefused("这不是货栈宝的数据库（其中已有别的数据表：" + list + "），未做任何改动");
}

}  // namespace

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
      // Each kind's numbers of a day, read from the end of the day's range as the order numbers.
      "CREATE INDEX IF NOT EXISTS idx_sale_return_no_seq ON sale_return(substr(return_no, 3, 8), "
      "LENGTH(return_no), return_no)",
      "CREATE INDEX IF NOT EXISTS idx_purchase_return_no_seq ON purchase_return("
      "substr(return_no, 3, 8), LENGTH(return_no), return_no)",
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
      "CREATE INDEX IF NOT EXISTS idx_stock_count_no_seq ON stock_count(substr(count_no, 3, 8), "
      "LENGTH(count_no), count_no)",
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
    partner_id INTEGER NOT NULL DEFAULT 0,
    qty REAL NOT NULL DEFAULT 0,
    balance REAL NOT NULL DEFAULT 0,
    create_time TEXT NOT NULL))",
      "CREATE INDEX IF NOT EXISTS idx_stock_move_goods ON stock_move(goods_id, seq)",
  };
  return kStatements;
}

// Part of the same step, each statement tried on its own (a table changed by hand may lack a
// column they read; such a file opens as before, its goods pages only count more slowly and its
// goods show no earlier movements):
// - the number of all goods, the total of every unfiltered goods page (the count sheet's first
//   of all), counted from the narrowest index instead of the codes' wide one;
// - the ledger of the orders written before it: each goods' movements numbered in time order
//   (same-second documents: purchases before sales, then by id and line), each balance counted
//   back from the goods' stock, so the last one is that stock and the first starts from the
//   stock the goods was created with.
const std::vector<std::string>& stockDocumentBestEffort() {
  static const std::vector<std::string> kStatements = {
      "CREATE INDEX IF NOT EXISTS idx_goods_status ON goods(status)",
      "INSERT INTO stock_move (goods_id, seq, doc_kind, doc_id, partner_id, qty, balance, "
      "create_time) "
      "SELECT x.goods_id, ROW_NUMBER() OVER w, x.kind, x.doc_id, x.partner_id, x.qty, "
      "COALESCE(g.stock_num, 0) - SUM(x.qty) OVER (PARTITION BY x.goods_id) + "
      "SUM(x.qty) OVER (w ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW), x.t FROM ("
      "SELECT i.goods_id, 'purchase' AS kind, o.id AS doc_id, o.supplier_id AS partner_id, "
      "i.num AS qty, o.create_time AS t, 0 AS kind_rank, i.id AS line "
      "FROM purchase_order_item i JOIN purchase_order o ON o.id = i.order_id "
      "UNION ALL "
      "SELECT i.goods_id, 'sale', o.id, o.customer_id, -i.num, o.create_time, 1, i.id "
      "FROM sale_order_item i JOIN sale_order o ON o.id = i.order_id"
      ") x LEFT JOIN goods g ON g.id = x.goods_id "
      "WINDOW w AS (PARTITION BY x.goods_id ORDER BY x.t, x.kind_rank, x.doc_id, x.line) "
      "ORDER BY x.t, x.kind_rank, x.doc_id, x.line",
  };
  return kStatements;
}

// ---- Money owed: what each order, return and partner paid and owes, one step over version 3.
const std::vector<std::string>& moneyOwedStatements() {
  static const std::vector<std::string> kStatements = {
      // What was paid on the document itself (the step's new columns): an order or return of
      // an earlier version was settled in full as far as the program ever knew.
      "UPDATE sale_order SET paid_money = total_money, pay_method = '现金'",
      "UPDATE purchase_order SET paid_money = total_money, pay_method = '现金'",
      "UPDATE sale_return SET refund_money = total_money, refund_method = '现金'",
      "UPDATE purchase_return SET refund_money = total_money, refund_method = '现金'",
      // Receipts from customers and payments to suppliers. doc_time is when the money counts on
      // the statement: the moment it was entered, or the end of the earlier day it was given.
      R"(CREATE TABLE IF NOT EXISTS receipt (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    receipt_no TEXT NOT NULL UNIQUE,
    customer_id INTEGER NOT NULL,
    amount REAL NOT NULL DEFAULT 0,
    method TEXT NOT NULL DEFAULT '',
    doc_date TEXT NOT NULL,
    doc_time TEXT NOT NULL,
    remark TEXT NOT NULL DEFAULT '',
    create_user TEXT NOT NULL DEFAULT '',
    create_time TEXT NOT NULL))",
      R"(CREATE TABLE IF NOT EXISTS payment (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    payment_no TEXT NOT NULL UNIQUE,
    supplier_id INTEGER NOT NULL,
    amount REAL NOT NULL DEFAULT 0,
    method TEXT NOT NULL DEFAULT '',
    doc_date TEXT NOT NULL,
    doc_time TEXT NOT NULL,
    remark TEXT NOT NULL DEFAULT '',
    create_user TEXT NOT NULL DEFAULT '',
    create_time TEXT NOT NULL))",
      // One opening balance per partner: the unique key also keeps two counters from entering
      // it twice at once.
      R"(CREATE TABLE IF NOT EXISTS opening_balance (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    opening_no TEXT NOT NULL UNIQUE,
    partner_kind TEXT NOT NULL,
    partner_id INTEGER NOT NULL,
    amount REAL NOT NULL DEFAULT 0,
    doc_date TEXT NOT NULL,
    doc_time TEXT NOT NULL,
    remark TEXT NOT NULL DEFAULT '',
    create_user TEXT NOT NULL DEFAULT '',
    create_time TEXT NOT NULL,
    UNIQUE (partner_kind, partner_id)))",
      // Which credit (a receipt or payment, what a return did not refund) paid which charge
      // (an order's unpaid part, an opening balance), and how much. Rows only come and go with
      // their documents; a document's open amount is its own figure less these.
      R"(CREATE TABLE IF NOT EXISTS money_apply (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    side TEXT NOT NULL,
    partner_id INTEGER NOT NULL,
    credit_kind TEXT NOT NULL,
    credit_id INTEGER NOT NULL,
    charge_kind TEXT NOT NULL,
    charge_id INTEGER NOT NULL,
    amount REAL NOT NULL DEFAULT 0,
    create_time TEXT NOT NULL))",
      // Each partner's balance in cents, a cache of the sum of its documents for the partner
      // screens (their order by balance, 有欠款): kept in each document's own transaction, and
      // checked against the documents, and rebuilt from them, whenever a database is opened.
      R"(CREATE TABLE IF NOT EXISTS partner_balance (
    side TEXT NOT NULL,
    partner_id INTEGER NOT NULL,
    balance_cents INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (side, partner_id)))",
      "CREATE INDEX IF NOT EXISTS idx_partner_balance_order ON partner_balance(side, "
      "balance_cents, partner_id)",
      "CREATE INDEX IF NOT EXISTS idx_money_apply_charge ON money_apply(charge_kind, charge_id)",
      "CREATE INDEX IF NOT EXISTS idx_money_apply_credit ON money_apply(credit_kind, credit_id)",
      "CREATE INDEX IF NOT EXISTS idx_money_apply_partner ON money_apply(side, partner_id)",
      "CREATE INDEX IF NOT EXISTS idx_receipt_customer ON receipt(customer_id, doc_time, amount)",
      "CREATE INDEX IF NOT EXISTS idx_receipt_time ON receipt(doc_time)",
      "CREATE INDEX IF NOT EXISTS idx_receipt_no_seq ON receipt(substr(receipt_no, 3, 8), "
      "LENGTH(receipt_no), receipt_no)",
      "CREATE INDEX IF NOT EXISTS idx_payment_supplier ON payment(supplier_id, doc_time, amount)",
      "CREATE INDEX IF NOT EXISTS idx_payment_time ON payment(doc_time)",
      "CREATE INDEX IF NOT EXISTS idx_payment_no_seq ON payment(substr(payment_no, 3, 8), "
      "LENGTH(payment_no), payment_no)",
      "CREATE INDEX IF NOT EXISTS idx_opening_balance_no_seq ON opening_balance("
      "substr(opening_no, 3, 8), LENGTH(opening_no), opening_no)",
      // A partner's documents in time order with their money (the statement reads its sums from
      // the index alone), and the orders and returns with
      // an unpaid part only (balances and the documents a receipt pays): on a shop that sells
      // mostly for cash these are few.
      "CREATE INDEX IF NOT EXISTS idx_sale_order_customer ON sale_order(customer_id, create_time, "
      "total_money, paid_money)",
      "CREATE INDEX IF NOT EXISTS idx_purchase_order_supplier ON purchase_order(supplier_id, "
      "create_time, total_money, paid_money)",
      "CREATE INDEX IF NOT EXISTS idx_sale_return_customer ON sale_return(customer_id, "
      "create_time, total_money, refund_money)",
      "CREATE INDEX IF NOT EXISTS idx_purchase_return_supplier ON purchase_return(supplier_id, "
      "create_time, total_money, refund_money)",
      "CREATE INDEX IF NOT EXISTS idx_sale_order_owed ON sale_order(customer_id, create_time, "
      "total_money, paid_money) WHERE total_money > paid_money",
      "CREATE INDEX IF NOT EXISTS idx_purchase_order_owed ON purchase_order(supplier_id, "
      "create_time, total_money, paid_money) WHERE total_money > paid_money",
      "CREATE INDEX IF NOT EXISTS idx_sale_return_credit ON sale_return(customer_id, "
      "create_time, total_money, refund_money) WHERE total_money > refund_money",
      "CREATE INDEX IF NOT EXISTS idx_purchase_return_credit ON purchase_return(supplier_id, "
      "create_time, total_money, refund_money) WHERE total_money > refund_money",
  };
  return kStatements;
}

// ---- The partners' figures kept for their screens, one step over version 4: caches of sums of
// the documents, kept in each document's own transaction and checked against the documents
// whenever a database is opened.
const std::vector<std::string>& partnerFigureStatements() {
  static const std::vector<std::string> kStatements = {
      // What each partner's documents of one day (and of one month) add up to, as the statement
      // shows them: how many, what they added and what they paid, in cents. A statement's sums
      // then read a few dozen rows however many documents the partner has, in key order (the
      // key is the table, on SQLite).
      R"(CREATE TABLE IF NOT EXISTS partner_day (
    side TEXT NOT NULL,
    partner_id INTEGER NOT NULL,
    day TEXT NOT NULL,
    docs INTEGER NOT NULL DEFAULT 0,
    charge_cents INTEGER NOT NULL DEFAULT 0,
    paid_cents INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (side, partner_id, day)) WITHOUT ROWID)",
      R"(CREATE TABLE IF NOT EXISTS partner_month (
    side TEXT NOT NULL,
    partner_id INTEGER NOT NULL,
    month TEXT NOT NULL,
    docs INTEGER NOT NULL DEFAULT 0,
    charge_cents INTEGER NOT NULL DEFAULT 0,
    paid_cents INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (side, partner_id, month)) WITHOUT ROWID)",
      // A partner's documents in the statement's order (time, then id) with their money: the
      // first page reads 50 entries of a partner with 10 000, and the check at each opening
      // sums them from the index alone.
      "DROP INDEX IF EXISTS idx_sale_order_customer",
      "CREATE INDEX IF NOT EXISTS idx_sale_order_customer ON sale_order(customer_id, "
      "create_time, id, total_money, paid_money)",
      "DROP INDEX IF EXISTS idx_purchase_order_supplier",
      "CREATE INDEX IF NOT EXISTS idx_purchase_order_supplier ON purchase_order(supplier_id, "
      "create_time, id, total_money, paid_money)",
      "DROP INDEX IF EXISTS idx_sale_return_customer",
      "CREATE INDEX IF NOT EXISTS idx_sale_return_customer ON sale_return(customer_id, "
      "create_time, id, total_money, refund_money)",
      "DROP INDEX IF EXISTS idx_purchase_return_supplier",
      "CREATE INDEX IF NOT EXISTS idx_purchase_return_supplier ON purchase_return(supplier_id, "
      "create_time, id, total_money, refund_money)",
      "DROP INDEX IF EXISTS idx_receipt_customer",
      "CREATE INDEX IF NOT EXISTS idx_receipt_customer ON receipt(customer_id, doc_time, id, "
      "amount)",
      "DROP INDEX IF EXISTS idx_payment_supplier",
      "CREATE INDEX IF NOT EXISTS idx_payment_supplier ON payment(supplier_id, doc_time, id, "
      "amount)",
      // The partners owing, newest first, for the page of 有欠款 in its default order.
      "CREATE INDEX IF NOT EXISTS idx_partner_balance_owing ON partner_balance(side, "
      "partner_id, balance_cents) WHERE balance_cents > 0",
      // How many partners of a side owe something: the pager of 有欠款 without counting them.
      R"(CREATE TABLE IF NOT EXISTS partner_owing (
    side TEXT NOT NULL PRIMARY KEY,
    n INTEGER NOT NULL DEFAULT 0))",
  };
  return kStatements;
}

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> kSteps = {
      {1, "the tables of the first release", schemaStatements()},
      {2,
       "order numbers sorted by their day and length, without CAST of the sequence (the server "
       "refuses a text that is no number where SQLite reads it as 0)",
       {
           "DROP INDEX IF EXISTS idx_purchase_order_no_seq",
           "DROP INDEX IF EXISTS idx_sale_order_no_seq",
           "CREATE INDEX IF NOT EXISTS idx_purchase_order_no_seq ON purchase_order("
           "substr(order_no, 3, 8), LENGTH(order_no), order_no)",
           "CREATE INDEX IF NOT EXISTS idx_sale_order_no_seq ON sale_order("
           "substr(order_no, 3, 8), LENGTH(order_no), order_no)",
       },
       // The goods count of the unfiltered goods page, kept by statement triggers: on the
       // server a count reads every row, on SQLite a count walks the b-tree's pages.
       {
           "CREATE TABLE IF NOT EXISTS sys_row_count (table_name TEXT COLLATE \"C\" PRIMARY KEY, "
           "n BIGINT NOT NULL)",
           "INSERT INTO sys_row_count (table_name, n) SELECT 'goods', COUNT(*) FROM goods "
           "ON CONFLICT (table_name) DO UPDATE SET n = excluded.n",
           "CREATE OR REPLACE FUNCTION sys_count_goods() RETURNS trigger LANGUAGE plpgsql AS $$ "
           "BEGIN "
           "IF TG_OP = 'INSERT' THEN "
           "UPDATE sys_row_count SET n = n + (SELECT COUNT(*) FROM new_rows) "
           "WHERE table_name = 'goods'; "
           "ELSIF TG_OP = 'DELETE' THEN "
           "UPDATE sys_row_count SET n = n - (SELECT COUNT(*) FROM old_rows) "
           "WHERE table_name = 'goods'; "
           "ELSE UPDATE sys_row_count SET n = 0 WHERE table_name = 'goods'; "
           "END IF; RETURN NULL; END $$",
           "CREATE TRIGGER goods_count_insert AFTER INSERT ON goods REFERENCING NEW TABLE AS "
           "new_rows FOR EACH STATEMENT EXECUTE FUNCTION sys_count_goods()",
           "CREATE TRIGGER goods_count_delete AFTER DELETE ON goods REFERENCING OLD TABLE AS "
           "old_rows FOR EACH STATEMENT EXECUTE FUNCTION sys_count_goods()",
           "CREATE TRIGGER goods_count_truncate AFTER TRUNCATE ON goods FOR EACH STATEMENT "
           "EXECUTE FUNCTION sys_count_goods()",
       }},
      {3,
       "returns, stock counts and the stock ledger",
       stockDocumentStatements(),
       {},
       stockDocumentBestEffort()},
      {4,
       "money owed: paid on each document, receipts, payments and opening balances",
       moneyOwedStatements(),
       {},
       {},
       {{"sale_order", "paid_money", "REAL NOT NULL DEFAULT 0"},
        {"sale_order", "pay_method", "TEXT NOT NULL DEFAULT ''"},
        {"purchase_order", "paid_money", "REAL NOT NULL DEFAULT 0"},
        {"purchase_order", "pay_method", "TEXT NOT NULL DEFAULT ''"},
        {"sale_return", "refund_money", "REAL NOT NULL DEFAULT 0"},
        {"sale_return", "refund_method", "TEXT NOT NULL DEFAULT ''"},
        {"purchase_return", "refund_money", "REAL NOT NULL DEFAULT 0"},
        {"purchase_return", "refund_method", "TEXT NOT NULL DEFAULT ''"},
        {"customer", "credit_limit", "REAL NOT NULL DEFAULT 0"}}},
      // Filled from the documents by the check that follows every opening.
      {5, "the partners' sums by day and month, and how many of them owe",
       partnerFigureStatements()},
  };
  return kSteps;
}

int latestSchemaVersion() { return migrations().back().version; }

int Db::checkSchema(Conn& conn) {
  const int latest = latestSchemaVersion();
  const int version = conn.schemaVersion();
  if (version > latest) {
    throw DatabaseRefused("数据库的版本（" + std::to_string(version) + "）比本程序支持的（" +
                          std::to_string(latest) + "）新，请先升级货栈宝；数据库未做任何改动");
  }
  if (version == 0 && conn.engine() == Engine::kPostgres) {
    // A server database carries no version only when it is empty or from before versions:
    // then it holds exactly the first release's tables and columns. Tables that merely share
    // a name with ours are another program's, and nothing of ours goes in beside them.
    const auto found = serverColumns(conn);
    const auto& first = firstReleaseColumns();
    if (!found.empty() && found != first) {
      std::vector<std::string> others;
      for (const auto& [name, columns] : found) {
        const auto ours = first.find(name);
        if (ours == first.end() || ours->second != columns) others.push_back(name);
      }
      // Our tables, all of them as the first release made them, with some missing.
      if (others.empty()) others.push_back(found.begin()->first);
      throw foreignDatabase(others);
    }
  } else if (version == 0) {
    // A file without a version is one of the first release's, or one that lost some tables;
    // one with other tables only is another program's.
    const auto names = conn.tableNames();
    const bool ours = std::any_of(names.begin(), names.end(), [](const std::string& n) {
      return std::find(std::begin(kOwnTables), std::end(kOwnTables), n) != std::end(kOwnTables);
    });
    if (!names.empty() && !ours) throw foreignDatabase(names);
  }
  return version;
}

void Db::migrate(Conn& conn) {
  // One transaction from the first look to the last step: two counters opening a new server
  // database at once must not both create it, and a refused database is left as it was.
  conn.begin();
  conn.setInTransaction(true);
  try {
    conn.lockKey("schema");
    const int stored = checkSchema(conn);
    int version = stored;
    for (const Migration& step : migrations()) {
      // A database from before versions existed runs step 1 too: its statements leave the
      // tables it has alone and add the ones it lacks.
      if (step.version <= version) continue;
      try {
        for (const Migration::Column& c : step.columns) {
          bool present = true;
          try {
            conn.savepoint([&] {
              conn.execSchema(std::string("SELECT ") + c.name + " FROM " + c.table + " LIMIT 0");
            });
          } catch (const DbError&) {
            present = false;
          }
          if (!present) {
            conn.execSchema(std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.name + " " +
                            c.definition);
          }
        }
        for (const auto& stmt : step.statements) conn.execSchema(stmt);
        for (const auto& stmt : step.serverStatements) conn.execServerSchema(stmt);
      } catch (const ServerUnavailable&) {
        throw;
      } catch (const std::exception& e) {
        throw DbError(std::string("初始化数据表失败: ") + e.what());
      }
      for (const auto& stmt : step.bestEffort) {
        try {
          conn.savepoint([&] { conn.execSchema(stmt); });
        } catch (const DbError&) {
          // Said at the step: a table changed by hand goes without what it cannot take.
        }
      }
      version = step.version;
    }
    if (version != stored) conn.setSchemaVersion(version);
    conn.commit();
    conn.setInTransaction(false);
  } catch (...) {
    conn.setInTransaction(false);
    conn.rollbackQuietly();
    throw;
  }
}

}  // namespace tallybarn
