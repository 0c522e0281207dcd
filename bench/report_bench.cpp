// Figures for the business report over a year of a busy shop: SalesReport through the bridge
// (JSON text out) beside the sqlite3 command-line tool running the same aggregate queries on
// the same file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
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
using bench::orderTime;
using bench::runTool;
using bench::timeMs;
using tallybarn::Bridge;
using tallybarn::CallResult;

// Times SalesReport for a year, a month and a day against the sqlite3 tool on the same database
// file. The year of orders is seeded first with a fixed random seed, then each period is measured
// three ways: through the bridge, as grouped queries, and as plain statements whose rows are all
// printed. The ratio shown compares the bridge with the grouped queries. At the end come the
// tool's start-up time and the query plans of the statements that read a period.
constexpr int kGoods = 3000;
constexpr int kCustomers = 300;
constexpr int kSuppliers = 60;
constexpr int kOrdersPerKind = 100000;
constexpr int kLinesPerOrder = 3;
constexpr int kRuns = 9;

// Goods, partners and a year of orders straight into the real schema, in one transaction.
void seed(tallybarn::App& app) {
  // The fixed seed repeats the same data at every run; a change in the order of the draws changes
  // everything after it.
  std::mt19937 rng(20240315);
  app.db()->transaction([&](tallybarn::Conn& conn) {
    auto& db = conn.raw();
    SQLite::Statement goods(db,
                            "INSERT INTO goods (goods_code, name, unit, cost_price, sale_price, "
                            "stock_num) VALUES (?, ?, '件', ?, ?, ?)");
    for (int i = 1; i <= kGoods; ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "SP%05d", i);
      // Every 50th good costs nothing, 60 of the 3 000, so the report also meets goods without a
      // cost. The others cost from 1.00 to 100.99 and sell at 1.3 times that.
      const double cost = i % 50 == 0 ? 0 : 1 + static_cast<double>(rng() % 10000) / 100;
      goods.bind(1, code);
      goods.bind(2, "商品 " + std::to_string(i));
      goods.bind(3, cost);
      goods.bind(4, tallybarn::round2(cost * 1.3));
      goods.bind(5, static_cast<double>(rng() % 500));
      goods.exec();
      goods.reset();
    }
    for (const auto& [table, n] : {std::pair{"supplier", kSuppliers}, {"customer", kCustomers}}) {
      SQLite::Statement p(db, std::string("INSERT INTO ") + table + " (name) VALUES (?)");
      for (int i = 1; i <= n; ++i) {
        p.bind(1, std::string(table) + "-" + std::to_string(i));
        p.exec();
        p.reset();
      }
    }
    // The names that differ between purchases and sales. They are joined into the SQL as text,
    // because table and column names can't be bound, and they come only from the two literals
    // below.
    struct Kind {
      const char *orders, *items, *partner, *price, *prefix;
      int partners;
    };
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
      SQLite::Statement total(
          db, std::string("UPDATE ") + k.orders + " SET total_money = ? WHERE id = ?");
      for (int i = 0; i < kOrdersPerKind; ++i) {
        char no[32];
        std::snprintf(no, sizeof no, "%s%08d", k.prefix, i + 1);
        order.bind(1, no);
        // One sale in five goes to a walk-in customer.
        order.bind(2, static_cast<int64_t>(rng() % 5 == 0 ? 0 : rng() % k.partners + 1));
        // The lines need the order's id, so the order is stored first with a total of 0 and
        // updated once its lines are summed.
        order.bind(3, 0.0);
        order.bind(4, orderTime(i, kOrdersPerKind));
        order.exec();
        order.reset();
        // Must be read before the items are inserted, since they change the last row id.
        const int64_t id = db.getLastInsertRowid();
        double sum = 0;
        for (int l = 0; l < kLinesPerOrder; ++l) {
          // Quantities run from 1 to 20 and prices from 0 to 49.99, so a line can come to nothing.
          const double num = rng() % 20 + 1, price = static_cast<double>(rng() % 5000) / 100;
          const double subtotal = tallybarn::round2(num * price);
          sum += subtotal;
          item.bind(1, id);
          // Only four goods in five ever sell, so the idle list has something to show.
          item.bind(2, static_cast<int64_t>(rng() % (kGoods * 4 / 5) + 1));
          item.bind(3, num);
          item.bind(4, price);
          item.bind(5, subtotal);
          item.exec();
          item.reset();
        }
        // Rounded once more, as a sum of rounded doubles can still be off by a tiny fraction.
        total.bind(1, tallybarn::round2(sum));
        total.bind(2, id);
        total.exec();
        total.reset();
      }
    }
  });
  // Empties the write-ahead log into the database file, so that neither the bridge nor the tool
  // reads the seeded rows through the log.
  app.db()->run([](tallybarn::Conn& c) { c.raw().exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
}

// The report's figures as aggregate queries, grouped by SQLite, for the period: the floor.
std::string aggregateSql(const std::string& start, const std::string& end) {
  // Comparing text works here because the times have a fixed width from year down to second and so
  // sort in time order. Both ends are included: a single day runs from 00:00:00 to 23:59:59.
  const std::string range =
      " create_time >= '" + start + " 00:00:00' AND create_time <= '" + end + " 23:59:59'";
  const std::string orange =
      " o.create_time >= '" + start + " 00:00:00' AND o.create_time <= '" + end + " 23:59:59'";
  // GROUP BY 1 groups by the first column, the ten characters of the date, so a year gives at most
  // 366 rows per kind of order. The LEFT JOIN keeps the sales with customer 0, which match no
  // customer and would vanish in an inner join.
  return "SELECT substr(create_time, 1, 10), COUNT(*), SUM(total_money) FROM sale_order WHERE" +
         range +
         " GROUP BY 1;"
         "SELECT substr(create_time, 1, 10), COUNT(*), SUM(total_money) FROM purchase_order "
         "WHERE" +
         range +
         " GROUP BY 1;"
         "SELECT i.goods_id, SUM(i.num), SUM(i.subtotal) FROM sale_order o JOIN sale_order_item "
         "i ON i.order_id = o.id WHERE" +
         orange +
         " GROUP BY i.goods_id;"
         "SELECT o.customer_id, c.name, COUNT(*), SUM(o.total_money) FROM sale_order o LEFT "
         "JOIN customer c ON c.id = o.customer_id WHERE" +
         orange +
         " GROUP BY o.customer_id;"
         "SELECT id, goods_code, name, unit, cost_price, stock_num FROM goods;";
}

// The very statements the report issues, which leave the grouping to the program.
std::string statementsSql(const std::string& start, const std::string& end) {
  const std::string range =
      " create_time >= '" + start + " 00:00:00' AND create_time <= '" + end + " 23:59:59'";
  // The three statements bound to a period must stay first, since main explains the plans of the
  // first three, and a semicolon may appear only between statements, since main splits there. In
  // the join, substr(1) drops the leading space so that "o." meets create_time; the upper bound
  // stays without a prefix and so needs that column in just one of the two tables.
  return "SELECT create_time, total_money, customer_id FROM sale_order WHERE" + range +
         ";SELECT create_time, total_money FROM purchase_order WHERE" + range +
         ";SELECT i.goods_id, i.num, i.subtotal FROM sale_order o JOIN sale_order_item i ON "
         "i.order_id = o.id WHERE o." +
         range.substr(1) +
         ";SELECT id, name FROM customer;"
         "SELECT id, goods_code, name, unit, cost_price, stock_num FROM goods;";
}

}  // namespace

// With a folder argument the seeded storage is left there, for a look at the queries by hand;
// without one it goes to a temporary folder, removed after.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const bool keep = argc > 1;
  const fs::path dir = bench::benchStorage(argc, argv, "tallybarn-report-bench");

  auto clock = std::make_shared<tallybarn::SettableClock>();
  clock->set(tallybarn::parseDateTime("2025-01-02 10:00:00"));
  tallybarn::App app(clock);
  app.startup(std::make_shared<tallybarn::ScriptedDialogs>());
  Bridge bridge(app);
  const std::string file = app.dbPath();

  const double seedMs = timeMs([&] { seed(app); });
  app.CreateAdmin("admin", "bench-secret");
  app.Login("admin", "bench-secret");

  struct Period {
    const char *name, *start, *end;
  };
  // The orders are spread evenly, so the periods differ widely in size: 100 000 sales for the
  // year, about 8 200 for the month and about 273 for the day.
  const Period periods[] = {{"a year (2024)", "2024-01-01", "2024-12-31"},
                            {"a month (2024-06)", "2024-06-01", "2024-06-30"},
                            {"a day (2024-06-15)", "2024-06-15", "2024-06-15"}};

  std::printf(
      "TallyBarn report benchmark: %d goods, %d customers, %d sales and %d purchases of %d "
      "lines over 2024 (seeded in %.0f ms); median of %d runs\n",
      kGoods, kCustomers, kOrdersPerKind, kOrdersPerKind, kLinesPerOrder, seedMs, kRuns);
  std::printf("%-20s %10s %14s %6s %16s %10s\n", "SalesReport of", "bridge ms", "sqlite3 agg ms",
              "ratio", "sqlite3 stmts ms", "JSON bytes");
  for (const Period& p : periods) {
    const std::string args = std::string("[\"") + p.start + "\", \"" + p.end + "\"]";
    std::vector<double> bridgeMs, cliMs, stmtMs;
    size_t bytes = 0;
    for (int i = 0; i < kRuns; ++i) {
      CallResult r;
      bridgeMs.push_back(timeMs([&] { r = bridge.call("SalesReport", args); }));
      // Checked outside the timed call, so an error that came back quickly can't pass for a fast
      // report.
      if (r.status != CallResult::Status::kOk) throw std::runtime_error(r.body);
      bytes = r.body.size();
    }
    const std::string aggregates = aggregateSql(p.start, p.end);
    const std::string statements = statementsSql(p.start, p.end);
    for (int i = 0; i < kRuns; ++i) {
      // Both texts hold several statements, which the tool runs in one process, so each figure
      // contains a single start-up. The two take turns under the same conditions.
      cliMs.push_back(timeMs([&] { runTool({"sqlite3", file, aggregates}); }));
      stmtMs.push_back(timeMs([&] { runTool({"sqlite3", file, statements}); }));
    }
    const double b = medianMs(bridgeMs), c = medianMs(cliMs);
    std::printf("%-20s %10.2f %14.2f %6.2f %16.2f %10zu\n", p.name, b, c, b / c, medianMs(stmtMs),
                bytes);
  }

  std::vector<double> startMs;
  for (int i = 0; i < kRuns; ++i) {
    startMs.push_back(timeMs([&] { runTool({"sqlite3", file, "SELECT 1"}); }));
  }
  std::printf("sqlite3 start-up alone (SELECT 1): %.2f ms, part of every sqlite3 figure\n",
              medianMs(startMs));
  std::printf(
      "sqlite3 agg: the figures as GROUP BY queries (the floor); sqlite3 stmts: the "
      "report's own statements, its rows printed to a pipe\n");
  std::printf("query plans of the report's statements for the year:\n");
  const std::string year = statementsSql("2024-01-01", "2024-12-31");
  // Cuts the text at its semicolons: from is the start of a statement and to its end, with the
  // semicolon left out. EXPLAIN QUERY PLAN applies to one statement, so each needs a run of its
  // own. The last two read whole tables without a period and are passed over.
  for (size_t from = 0, n = 0; n < 3; ++n) {
    const size_t to = year.find(';', from);
    std::printf(
        "%s",
        runTool({"sqlite3", file, "EXPLAIN QUERY PLAN " + year.substr(from, to - from)}).c_str());
    from = to + 1;
  }

  if (!keep) {
    std::error_code ec;
    // The error_code form doesn't throw for a file that can't be removed, so the run still ends
    // normally after its figures are printed.
    fs::remove_all(dir, ec);
  }
  return 0;
}
