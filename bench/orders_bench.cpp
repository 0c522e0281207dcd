// Figures for the listings and orders on a shop-sized database: each call through the bridge
// (JSON text in, JSON text out) beside the same SQL run by the sqlite3 command-line tool.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "app.h"
#include "bench_util.h"
#include "bridge.h"
#include "scripted_dialogs.h"
#include "text.h"

namespace {

using bench::Clock;
using bench::medianMs;
using bench::runTool;
using bench::timeMs;
using tallybarn::Bridge;
using tallybarn::CallResult;

constexpr int kGoods = 20000;
constexpr int kCategories = 200;
constexpr int kSuppliers = 250;
constexpr int kCustomers = 250;
// With 25 orders a day, 2500 orders of a kind fill 100 days, from 2024-01-01 to 2024-04-09. That
// ends well before the date main sets on the clock, so the sales created during the measurement
// get a day of their own.
constexpr int kOrdersPerKind = 2500;
constexpr int kOrdersPerDay = 25;
constexpr int kRuns = 9;

// Counts days from 2024-01-01, which is index 0, and lets the calendar types handle month ends and
// the leap day: index 59 is 2024-02-29 and index 60 is 2024-03-01.
std::string dayText(int dayIndex) {
  using namespace std::chrono;
  const year_month_day d{sys_days{year{2024} / January / 1} + days{dayIndex}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

// Goods, categories, partners and orders straight into the real schema, in one transaction.
void seed(tallybarn::App& app) {
  static const char* kWords[] = {"可乐",   "雪碧",   "矿泉水", "方便面", "饼干", "薯片",  "牛奶",
                                 "酸奶",   "面包",   "火腿肠", "啤酒",   "果汁", "茶饮",  "咖啡",
                                 "巧克力", "口香糖", "大米",   "食用油", "酱油", "洗衣粉"};
  // A fixed seed makes each run build the same rows, so figures from different runs can be
  // compared. Adding or moving a draw changes all the data after it.
  std::mt19937 rng(20240315);
  app.db()->transaction([&](tallybarn::Conn& conn) {
    auto& db = conn.raw();
    // Statements are prepared once and used again for each row. SQLite refuses new bindings on a
    // statement that has been stepped and not reset, hence the reset after each exec.
    SQLite::Statement cat(db, "INSERT INTO goods_category (name, sort) VALUES (?, ?)");
    for (int i = 1; i <= kCategories; ++i) {
      cat.bind(1, "分类" + std::to_string(i));
      cat.bind(2, i);
      cat.exec();
      cat.reset();
    }
    SQLite::Statement goods(db,
                            "INSERT INTO goods (goods_code, name, spec, unit, cost_price, "
                            "sale_price, stock_num, warn_stock, category_id, status, remark) "
                            "VALUES (?, ?, ?, '件', ?, ?, ?, ?, ?, 1, '')");
    // The order lines further down draw goods ids from 1 to kGoods and partner ids from 1 to the
    // partner count, so they rely on these tables being empty before and numbering their rows from
    // 1.
    for (int i = 1; i <= kGoods; ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "SP%05d", i);
      // Gives costs from 1.00 to 100.99 in whole cents.
      const double cost = 1 + static_cast<double>(rng() % 10000) / 100;
      goods.bind(1, code);
      // The word at index 0 goes to goods 20, 40, 60 and so on. That is the keyword the benchmark
      // searches for, so the keyword queries match 1000 of the 20000 goods.
      goods.bind(2, std::string(kWords[i % 20]) + " " + std::to_string(i));
      // Evaluates as 100 + (i % 9) * 50, giving sizes from 100 to 500 in steps of 50.
      goods.bind(3, std::to_string(100 + i % 9 * 50) + "g");
      goods.bind(4, cost);
      goods.bind(5, cost * 1.3);
      // At least 100000 of each goods. CreateSale and its SQL counterpart each take 2 per run from
      // the chosen goods, 36 in all over nine runs, so stock cannot run out during the
      // measurement.
      goods.bind(6, static_cast<double>(100000 + rng() % 500));
      goods.bind(7, static_cast<double>(rng() % 20));
      goods.bind(8, i % kCategories + 1);
      goods.exec();
      goods.reset();
    }
    for (const char* table : {"supplier", "customer"}) {
      SQLite::Statement p(
          db, std::string("INSERT INTO ") + table + " (name, contact, phone) VALUES (?, ?, ?)");
      const int n = std::string(table) == "supplier" ? kSuppliers : kCustomers;
      for (int i = 1; i <= n; ++i) {
        p.bind(1, std::string(table) + "-" + std::to_string(i));
        p.bind(2, "联系人" + std::to_string(i));
        p.bind(3, "1380000" + std::to_string(1000 + i));
        p.exec();
        p.reset();
      }
    }
    struct Kind {
      const char *orders, *items, *partner, *price, *prefix;
      int partners;
    };
    // Purchases and sales have the same shape and differ only in table names, column names and
    // number prefix. These are joined into the SQL text because SQLite can bind values but not
    // identifiers.
    for (const Kind& k :
         {Kind{"purchase_order", "purchase_order_item", "supplier_id", "cost_price", "RK",
               kSuppliers},
          Kind{"sale_order", "sale_order_item", "customer_id", "sale_price", "CK", kCustomers}}) {
      SQLite::Statement order(db, std::string("INSERT INTO ") + k.orders + " (order_no, " +
                                      k.partner +
                                      ", total_money, remark, create_user, create_time) "
                                      "VALUES (?, ?, ?, '', 'admin', ?)");
      SQLite::Statement item(db, std::string("INSERT INTO ") + k.items +
                                     " (order_id, goods_id, num, " + k.price +
                                     ", subtotal) VALUES (?, ?, ?, ?, ?)");
      for (int i = 0; i < kOrdersPerKind; ++i) {
        const std::string day = dayText(i / kOrdersPerDay);
        std::string compact = day;
        std::erase(compact, '-');
        char no[32];
        // Numbers restart each day: i = 26 falls on day index 1 as its second order, so a sale
        // becomes CK20240102002.
        std::snprintf(no, sizeof no, "%s%s%03d", k.prefix, compact.c_str(), i % kOrdersPerDay + 1);
        // One to ten lines an order. main needs an order of exactly ten lines for its GetSale
        // figure, and about a tenth of the sales have that many.
        const int lines = static_cast<int>(rng() % 10) + 1;
        order.bind(1, no);
        order.bind(2, static_cast<int64_t>(rng() % k.partners + 1));
        // The lines are not drawn yet, so the order goes in with a total of 0 and gets its real
        // one after them. It has to go first because the lines need its id.
        order.bind(3, 0.0);
        order.bind(4, day + " 10:00:00");
        order.exec();
        order.reset();
        // Read before any line is inserted, since each insert on this connection replaces the last
        // rowid.
        const int64_t id = db.getLastInsertRowid();
        double total = 0;
        for (int l = 0; l < lines; ++l) {
          const double num = rng() % 20 + 1, price = static_cast<double>(rng() % 5000) / 100;
          const double subtotal = tallybarn::round2(num * price);
          total += subtotal;
          item.bind(1, id);
          item.bind(2, static_cast<int64_t>(rng() % kGoods + 1));
          item.bind(3, num);
          item.bind(4, price);
          item.bind(5, subtotal);
          item.exec();
          item.reset();
        }
        // The sum is rounded again because adding binary fractions can leave a tiny remainder even
        // when each subtotal was rounded.
        conn.exec(std::string("UPDATE ") + k.orders + " SET total_money = ? WHERE id = ?",
                  {tallybarn::round2(total), id});
      }
    }
  });
  // Moves the write-ahead log into the database file and empties it, so the bridge and the
  // command-line tool both start from a file without a long log to look through. It runs after the
  // transaction because SQLite cannot checkpoint inside one that is writing.
  app.db()->run([](tallybarn::Conn& c) { c.raw().exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
}

// Reads the kernel's record of the largest resident size this process has had. The offset 6 skips
// the label "VmHWM:", and atol passes over the blanks and stops at the unit. Answers -1 if the
// line is not there. The sqlite3 processes are separate and not counted.
long peakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

struct Figure {
  std::string name;
  double bridgeMs;
  double cliMs;
  size_t bytes;
};

}  // namespace

// With a folder argument the seeded storage is left there (account admin / bench-secret) for
// the benchmark of the real window; without one it goes to a temporary folder, removed after.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const bool keep = argc > 1;
  // Has to run before the App starts, as it sets the variable that names the storage folder. A
  // folder given on the command line is emptied first.
  const fs::path dir = bench::benchStorage(argc, argv, "tallybarn-bench");

  auto clock = std::make_shared<tallybarn::SettableClock>();
  // A fixed date, so the day part of new sale numbers is known in advance. The SQL version of
  // CreateSale below has CK20240601 written into it and must be changed along with this date.
  clock->set(tallybarn::parseDateTime("2024-06-01 10:00:00"));
  tallybarn::App app(clock);
  app.startup(std::make_shared<tallybarn::ScriptedDialogs>());
  Bridge bridge(app);
  const std::string file = app.dbPath();

  const double seedMs = timeMs([&] { seed(app); });
  app.CreateAdmin("admin", "bench-secret");
  app.Login("admin", "bench-secret");

  int64_t saleId = 0;
  // saleId would stay 0 if no sale had ten lines. The seeded data is the same each time, so the
  // same database yields the same candidates.
  app.db()->queryRow(
      "SELECT order_id FROM sale_order_item GROUP BY order_id HAVING COUNT(*) = 10 LIMIT 1", {},
      [&](tallybarn::SqlRow& r) { saleId = r.getColumn(0).getInt64(); });

  // Only the call itself is timed; the status check comes after the clock has stopped. A failed
  // call ends the benchmark, so an error answer, which may come back quickly, cannot pass as a
  // good time. `bytes` is left with the size of the last answer.
  auto callMs = [&](const std::string& op, const std::string& args, size_t& bytes) {
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
      CallResult r;
      ms.push_back(timeMs([&] { r = bridge.call(op, args); }));
      if (r.status != CallResult::Status::kOk) {
        throw std::runtime_error(op + " failed: " + r.body);
      }
      bytes = r.body.size();
    }
    return medianMs(ms);
  };
  // Each run starts a new process, so the figure holds the tool's start-up, the opening of the
  // file, the query, and the printing and reading of the JSON text.
  auto cliMs = [&](const std::string& sql) {
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
      ms.push_back(timeMs([&] { runTool({"sqlite3", "-json", file, sql}); }));
    }
    return medianMs(ms);
  };

  const std::string goodsSelect =
      "SELECT g.id, g.goods_code, g.name, g.spec, g.unit, g.cost_price, g.sale_price, "
      "g.stock_num, g.warn_stock, g.category_id, COALESCE(c.name, '') AS category_name, "
      "g.status, g.remark";
  const std::string goodsFrom = " FROM goods g LEFT JOIN goods_category c ON g.category_id = c.id";
  const std::string keywordWhere =
      " WHERE g.goods_code LIKE '%可乐%' OR g.name LIKE '%可乐%' OR g.spec LIKE '%可乐%'";
  const std::string goodsOrder = " ORDER BY g.goods_code COLLATE BINARY";
  const std::string inventoryCols =
      ", ROUND(g.cost_price * g.stock_num, 2) AS cost_total, "
      "ROUND(g.stock_num * g.sale_price, 2) AS sale_total";
  const std::string salesList =
      "SELECT o.id, o.order_no, o.customer_id, COALESCE(p.name, ''), o.total_money, o.remark, "
      "o.create_user, o.create_time, COALESCE(n.cnt, 0) FROM sale_order o LEFT JOIN customer p "
      "ON o.customer_id = p.id LEFT JOIN (SELECT order_id, COUNT(*) AS cnt FROM sale_order_item "
      "GROUP BY order_id) n ON n.order_id = o.id ORDER BY o.order_no COLLATE BINARY DESC "
      "LIMIT 1000";
  const std::string id = std::to_string(saleId);
  const std::string saleDetails =
      "SELECT o.id, o.order_no, o.customer_id, COALESCE(p.name, ''), o.total_money, o.remark, "
      "o.create_user, o.create_time FROM sale_order o LEFT JOIN customer p ON o.customer_id = "
      "p.id WHERE o.id = " +
      id +
      "; SELECT i.goods_id, COALESCE(g.goods_code, ''), COALESCE(g.name, ''), "
      "COALESCE(g.spec, ''), COALESCE(g.unit, ''), i.num, i.sale_price, i.subtotal FROM "
      "sale_order_item i LEFT JOIN goods g ON i.goods_id = g.id WHERE i.order_id = " +
      id + " ORDER BY i.id";

  // Five lines on goods spread over the table, as the sale screen sends them.
  const int64_t lineGoods[] = {17, 4001, 9002, 13003, 19904};
  std::string saleArgs = R"([{"partnerId":7,"remark":"bench","items":[)";
  // The same sale as plain SQL for the tool. BEGIN IMMEDIATE takes the write lock before the
  // reads, so the stock and the last number cannot change between being read and being written.
  std::string cliSale = "BEGIN IMMEDIATE;";
  for (size_t i = 0; i < std::size(lineGoods); ++i) {
    const std::string g = std::to_string(lineGoods[i]);
    saleArgs += (i ? "," : "") + std::string(R"({"goodsId":)") + g + R"(,"num":2,"price":3.5})";
    cliSale += "SELECT name, stock_num, status FROM goods WHERE id = " + g + ";";
  }
  saleArgs += "]}]";
  // The prefix has ten characters, so the serial starts at position 11: after CK20240601009 comes
  // 010. An aggregate without GROUP BY gives one row even when nothing matches, so the first sale
  // of the day is inserted too, as 001. The total of 35 is five lines of 2 at 3.5.
  cliSale +=
      "SELECT order_no FROM sale_order WHERE order_no LIKE 'CK20240601%' ORDER BY "
      "LENGTH(order_no) DESC, order_no COLLATE BINARY DESC LIMIT 1;"
      "INSERT INTO sale_order (order_no, customer_id, total_money, remark, create_user, "
      "create_time) SELECT 'CK20240601' || printf('%03d', COALESCE(MAX(CAST(substr(order_no, "
      "11) AS INTEGER)), 0) + 1), 7, 35, 'bench', 'admin', '2024-06-01 10:00:00' FROM "
      "sale_order WHERE order_no LIKE 'CK20240601%';";
  // The order is found by its highest id. last_insert_rowid() would be right only for the first
  // line, because that line's own insert changes it. The write lock keeps other orders out
  // meanwhile.
  for (const int64_t g : lineGoods) {
    const std::string gs = std::to_string(g);
    cliSale +=
        "INSERT INTO sale_order_item (order_id, goods_id, num, sale_price, subtotal) "
        "VALUES ((SELECT MAX(id) FROM sale_order), " +
        gs +
        ", 2, 3.5, 7);"
        "UPDATE goods SET stock_num = stock_num + -2 WHERE id = " +
        gs + ";";
  }
  cliSale += "COMMIT;";

  std::vector<Figure> figures;
  size_t bytes = 0;
  auto add = [&](const std::string& name, const std::string& op, const std::string& args,
                 const std::string& sql) {
    // The bridge is measured first because callMs also fills `bytes`, which goes into the same
    // row.
    const double b = callMs(op, args, bytes);
    figures.push_back({name, b, cliMs(sql), bytes});
  };
  add("ListGoods, empty filter", "ListGoods", "[{}]", goodsSelect + goodsFrom + goodsOrder);
  add("ListGoods, keyword", "ListGoods", R"([{"keyword":"可乐"}])",
      goodsSelect + goodsFrom + keywordWhere + goodsOrder);
  add("InventoryList, empty filter", "InventoryList", "[{}]",
      goodsSelect + inventoryCols + goodsFrom + goodsOrder);
  add("InventoryList, keyword", "InventoryList", R"([{"keyword":"可乐"}])",
      goodsSelect + inventoryCols + goodsFrom + keywordWhere + goodsOrder);
  add("ListSales, empty filter", "ListSales", "[{}]", salesList);
  add("GetSale, 10 lines", "GetSale", "[" + id + "]", saleDetails);
  // Comes last because it writes: nine sales through the bridge and nine through the tool. Placed
  // earlier, it would make the listings read more orders than were seeded.
  add("CreateSale, 5 lines", "CreateSale", saleArgs, cliSale);

  std::vector<double> startMs;
  // Times a query that reads no table, to show how much of each tool figure is only the cost of
  // starting it.
  for (int i = 0; i < kRuns; ++i) {
    startMs.push_back(timeMs([&] { runTool({"sqlite3", "-json", file, "SELECT 1"}); }));
  }

  std::printf(
      "TallyBarn orders benchmark: %d goods, %d categories, %d partners, %d orders "
      "(seeded in %.0f ms); median of %d runs\n",
      kGoods, kCategories, kSuppliers + kCustomers, 2 * kOrdersPerKind, seedMs, kRuns);
  std::printf("%-30s %12s %12s %8s %12s\n", "operation", "bridge ms", "sqlite3 ms", "ratio",
              "JSON bytes");
  for (const auto& f : figures) {
    // A ratio below 1 means the bridge answered sooner than the tool.
    std::printf("%-30s %12.2f %12.2f %8.2f %12zu\n", f.name.c_str(), f.bridgeMs, f.cliMs,
                f.bridgeMs / f.cliMs, f.bytes);
  }
  std::printf("keyword: 可乐 (1 goods in 20); CreateSale: one new 5-line order per run\n");
  std::printf("sqlite3 start-up alone (SELECT 1): %.2f ms, part of every sqlite3 figure\n",
              medianMs(startMs));
  std::printf("peak memory (VmHWM): %ld kB\n", peakRssKb());

  if (!keep) {
    // With an error code the removal does not throw, so a folder that cannot be deleted does not
    // spoil a finished run.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return 0;
}
