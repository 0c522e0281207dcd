// The server edition's figures on a throwaway PostgreSQL server over TCP 127.0.0.1: a 5-line
// sale through the harness beside its floor (the same statements in one bare libpq transaction
// plus one bare round trip of the harness), 4 counters at once on different and on the same
// goods, the goods page, keyword search and picker at 200 000 goods beside a small shop and
// beside psql running the same query, and each operation's round trips and time over a link of
// 4 ms per round trip (a shop's Wi-Fi), warm and as the first call after a start. Figures, not
// pass/fail. `server_bench trips` runs the last part alone.
#include <httplib.h>
#include <libpq-fe.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "app.h"
#include "bench_util.h"
#include "ops/report.h"
#include "pg_cluster.h"
#include "scripted_dialogs.h"
#include "slow_link.h"

namespace {

using Json = nlohmann::json;
using tallybarn::testing::PgCluster;

// One harness process on the server database, logged in as the shop's administrator.
class Harness {
 public:
  // Starts the harness as a child process and takes its port and token from the first line it
  // prints; call() then sends the token with each request.
  Harness(const std::string& conninfo, const std::string& configDir) {
    std::filesystem::create_directories(configDir);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      setenv("TALLYBARN_DATABASE", conninfo.c_str(), 1);
      setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
      execl(TALLYBARN_HARNESS_PATH, TALLYBARN_HARNESS_PATH, nullptr);
      // Reached only if execl fails. _exit leaves without running the exit handlers and flushing
      // the buffers copied from the parent, which then reads an empty line and throws.
      _exit(127);
    }
    // While the parent keeps its copy of the write end, read() can't see the end of the output,
    // and a harness that dies early would leave it waiting.
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    std::smatch m;
    // The first group is the port and the second the token: an address ending in 40123 followed by
    // abc123 gives those two.
    if (!std::regex_search(line, m, std::regex("http://127\\.0\\.0\\.1:(\\d+) (\\w+)"))) {
      throw std::runtime_error("harness did not start: " + line);
    }
    client_ = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(m[1]));
    client_->set_read_timeout(60);
    client_->set_default_headers({{"Authorization", "Bearer " + m[2].str()}});
  }
  ~Harness() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  // The result, or throws the error text.
  Json call(const std::string& op, const Json& args) {
    // args is the list of the operation's arguments in order. A transport failure leaves res
    // empty, while an error from the operation comes in the body; its text is thrown unchanged,
    // and main tells a stock refusal from other errors by how that text begins.
    auto res = client_->Post("/call/" + op, args.dump(), "application/json");
    if (!res) throw std::runtime_error("no answer to " + op);
    Json body = Json::parse(res->body);
    if (body.contains("error")) throw std::runtime_error(body["error"].get<std::string>());
    return body["result"];
  }

 private:
  pid_t pid_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

Json saleOf(const std::vector<int64_t>& goods) {
  Json items = Json::array();
  for (const int64_t g : goods) items.push_back({{"goodsId", g}, {"num", 1}, {"price", 2}});
  return Json::array({{{"partnerId", 0}, {"remark", ""}, {"items", items}}});
}

// One libpq connection whose exec() waits for each answer, so the number of calls is the number of
// round trips.
class Bare {
 public:
  explicit Bare(const std::string& conninfo) : c_(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(c_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c_));
  }
  ~Bare() { PQfinish(c_); }
  std::string exec(const char* sql, std::vector<std::string> params = {}) {
    // The pointers refer to the strings of params, which is this function's own copy and outlives
    // the query. No types are given, so the server infers them from the SQL, and all values travel
    // as text.
    std::vector<const char*> v;
    for (auto& p : params) v.push_back(p.c_str());
    PGresult* r =
        PQexecParams(c_, sql, static_cast<int>(v.size()), nullptr, v.data(), nullptr, nullptr, 0);
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      const std::string err = PQresultErrorMessage(r);
      PQclear(r);
      throw std::runtime_error(std::string(sql) + ": " + err);
    }
    // Empty both for no rows and for a NULL; copied before PQclear frees the result.
    std::string first = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return first;
  }

 private:
  PGconn* c_;
};

// The statements one 5-line sale runs, in one transaction, each its own round trip.
void bareSale(Bare& b, const std::vector<int64_t>& goods, int n) {
  // goods must hold at least five ids. With exactly five this makes 25 round trips: BEGIN, the row
  // locks and 5 reads, 2 for numbering, the order, 10 for lines and stock, 3 for the log, COMMIT
  // and the customer's name.
  b.exec("BEGIN");
  // Locks the rows in id order, so two sales sharing goods wait for each other instead of
  // deadlocking. Goods 6 to 10 are sent as {6,7,8,9,10}.
  b.exec("SELECT id FROM goods WHERE id = ANY($1::bigint[]) ORDER BY id FOR UPDATE",
         {"{" + std::to_string(goods[0]) + "," + std::to_string(goods[1]) + "," +
          std::to_string(goods[2]) + "," + std::to_string(goods[3]) + "," +
          std::to_string(goods[4]) + "}"});
  for (const int64_t g : goods) {
    b.exec("SELECT name, stock_num, status FROM goods WHERE id = $1", {std::to_string(g)});
  }
  // Held until COMMIT. It comes before the read of the last number, so that one holder at a time
  // goes from reading to inserting.
  b.exec("SELECT pg_advisory_xact_lock(42)");
  b.exec(
      "SELECT order_no FROM sale_order WHERE order_no >= $1 AND order_no < $2 ORDER BY "
      "LENGTH(order_no) DESC, order_no COLLATE \"C\" DESC LIMIT 1",
      {"FLOOR", "FLOOS"});
  // RETURNING brings the id back with the insert and saves a round trip. n must differ from call
  // to call to keep the order numbers apart; main passes 0 to 199.
  const std::string id = b.exec(
      "INSERT INTO sale_order (order_no, customer_id, total_money, remark, create_user, "
      "create_time) VALUES ($1, 0, 10, '', 'boss', '2024-03-15 10:00:00') RETURNING id",
      {"FLOOR" + std::to_string(n)});
  for (const int64_t g : goods) {
    b.exec(
        "INSERT INTO sale_order_item (order_id, goods_id, num, sale_price, subtotal) VALUES ($1, "
        "$2, 1, 2, 2)",
        {id, std::to_string(g)});
    b.exec("UPDATE goods SET stock_num = stock_num + $1 WHERE id = $2", {"-1", std::to_string(g)});
  }
  // In PostgreSQL a failed statement aborts the whole transaction. The savepoint confines that to
  // the log row, so the sale could still be committed.
  b.exec("SAVEPOINT tb");
  b.exec(
      "INSERT INTO sys_log (operator, op_type, target, detail, result, create_time) VALUES "
      "('boss', '出库', $1, 'x', '成功', '2024-03-15 10:00:00')",
      {"FLOOR" + std::to_string(n)});
  b.exec("RELEASE tb");
  b.exec("COMMIT");
  b.exec("SELECT name FROM customer WHERE id = $1", {"0"});
}

// Sells from each harness for `seconds`; answers orders per second over all of them.
double throughput(std::vector<std::unique_ptr<Harness>>& hs,
                  const std::vector<std::vector<int64_t>>& goods, double seconds) {
  std::atomic<int64_t> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto t0 = bench::Clock::now();
  // Harness i sells goods[i], so goods needs at least as many entries as hs. i is captured by
  // value, because the loop changes it while the threads run.
  for (size_t i = 0; i < hs.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!stop.load()) {
        hs[i]->call("CreateSale", saleOf(goods[i]));
        ++done;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  // Taken after the joins, since each thread still finishes the sale it is in and counts it. 906
  // sales in 3.02 s give 300 a second, though 3 s were asked for.
  const double s = std::chrono::duration<double>(bench::Clock::now() - t0).count();
  return static_cast<double>(done.load()) / s;
}

// Row 7 becomes SP000007, 商品7, 规格7. The specs run from 0 to 96, so 规格96 is found on one goods in
// 97: 10 of 1000, 2061 of 200 000. The stock of 1 000 000 keeps the timed sales from running out.
void seedGoods(PgCluster& c, const std::string& db, int count) {
  c.sql(db,
        "INSERT INTO goods (goods_code, name, spec, unit, cost_price, sale_price, stock_num) "
        "SELECT 'SP' || lpad(i::text, 6, '0'), '商品' || i, '规格' || (i % 97), '件', 1.5, 3, "
        "1000000 FROM generate_series(1, " +
            std::to_string(count) + ") i");
  // As autovacuum leaves a settled table: its visibility map lets a count read the index only.
  c.sql(db, "VACUUM ANALYZE goods");
}

// psql's own time for a statement (\timing), the floor of a keyword search.
double psqlMs(PgCluster& c, const std::string& db, const std::string& sql) {
  std::vector<double> times;
  for (int i = 0; i < 7; ++i) {
    // psql runs the two commands in one session and \timing reports the statement alone, so
    // starting psql and connecting are left out. -X keeps a user's psqlrc from changing the output
    // the pattern looks for.
    const std::string out =
        bench::runTool({"psql", "-X", "-q", c.tcpConninfo(db), "-c", "\\timing on", "-c", sql});
    std::smatch m;
    if (std::regex_search(out, m, std::regex("Time: ([0-9.]+) ms"))) {
      times.push_back(std::stod(m[1]));
    }
  }
  return times.empty() ? 0 : bench::medianMs(times);
}

// An App on a server database, as a counter started with TALLYBARN_DATABASE.
struct Counter {
  std::shared_ptr<tallybarn::SettableClock> clock = std::make_shared<tallybarn::SettableClock>();
  std::shared_ptr<tallybarn::ScriptedDialogs> dialogs =
      std::make_shared<tallybarn::ScriptedDialogs>();
  std::unique_ptr<tallybarn::App> app;

  explicit Counter(const std::string& conninfo) {
    clock->set(tallybarn::parseDateTime("2024-03-15 10:00:00"));
    // The variable is process-wide, so it is set for this App's start and cleared after it; direct
    // and slow Counters take turns in one process.
    setenv("TALLYBARN_DATABASE", conninfo.c_str(), 1);
    app = std::make_unique<tallybarn::App>(clock);
    app->startup(dialogs);
    unsetenv("TALLYBARN_DATABASE");
    // The day's automatic backup, claimed by the first start, is no call's round trips.
    app->awaitAutoBackup();
  }
};

// The goods import's file: `rows` goods whose codes begin with `prefix`.
void writeImport(const std::string& path, const std::string& prefix, int rows) {
  std::string text = "商品编码,商品名称,规格,单位,成本价,售价,预警库存,分类,备注\n";
  for (int i = 0; i < rows; ++i) {
    // Row 8 with prefix IM1- reads IM1-100008, cost 2.5, price 6, warning stock 5, 分类3 and an
    // empty remark. Starting at 100000 keeps the codes the same length.
    text += prefix + std::to_string(100000 + i) + ",导入商品 " + std::to_string(i) + ",500ml,瓶," +
            std::to_string(1 + i % 7) + ".5," + std::to_string(3 + i % 5) + ",5,分类" +
            std::to_string(1 + i % 3) + ",\n";
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Each operation's round trips over a link of 4 ms per round trip, warm and as the first call
// after a start, and its time there and over the plain loopback.
void roundTrips(PgCluster& cluster, const std::string& work) {
  using namespace tallybarn;
  const std::string db = cluster.createDatabase();
  const std::string direct = cluster.tcpConninfo(db);
  bench::SlowLink link(cluster.port(), std::chrono::microseconds(2000));
  std::string slow = direct;
  // Swaps the port in the connection string so that the same database is reached through the link.
  // It relies on port= being followed by the cluster's port: the number of digits replaced is
  // taken from there.
  slow.replace(slow.find("port="),
               std::string("port=").size() + std::to_string(cluster.port()).size(),
               "port=" + std::to_string(link.port()));
  setenv("XDG_CONFIG_HOME", (work + "/trips").c_str(), 1);
  {
    Counter setup(direct);
    setup.app->CreateAdmin("boss", "secret1");
  }
  // Each of the 3000 orders gets three lines: i 0 to 2 go to order 1, 3 to 5 to order 2. 7919
  // shares no factor with 20 000, so the 9000 lines name 9000 different goods. The dates stop at
  // 14 March, the day before the Counter's clock.
  cluster.sql(db,
              "INSERT INTO goods_category (name, sort) SELECT '分类' || i, i FROM "
              "generate_series(1, 20) i;"
              "INSERT INTO customer (name) SELECT '客户' || i FROM generate_series(1, 50) i;"
              "INSERT INTO supplier (name) SELECT '供应商' || i FROM generate_series(1, 20) i;"
              "INSERT INTO goods (goods_code, name, spec, unit, cost_price, sale_price, stock_num, "
              "warn_stock, category_id, status) SELECT 'SP' || (100000 + i), '商品' || "
              "i, '规格' || (i % 97), '件', 1.5, 3, 1000000, 10, 1 + i % 20, 1 FROM "
              "generate_series(1, 20000) i;"
              "INSERT INTO sale_order (order_no, customer_id, total_money, create_user, "
              "create_time) SELECT 'CK202403' || lpad((1 + i % 14)::text, 2, '0') || "
              "lpad(i::text, 4, '0'), 1 + i % 50, 10 + i, 'boss', '2024-03-' || lpad((1 + i % "
              "14)::text, 2, '0') || ' 10:00:00' FROM generate_series(1, 3000) i;"
              "INSERT INTO sale_order_item (order_id, goods_id, num, sale_price, subtotal) SELECT "
              "1 + i / 3, 1 + (i * 7919) % 20000, 2, 3, 6 FROM generate_series(0, 8999) i");
  cluster.sql(db, "VACUUM ANALYZE");

  // Ids 37 apart, so no goods comes twice in one order: 5 lines from 101 are 101, 138, 175, 212
  // and 249, and 20 lines from 301 end at 1004.
  auto lines = [](int n, int64_t firstGoods) {
    OrderInput in;
    in.partnerId = 1;
    for (int i = 0; i < n; ++i) {
      OrderItem it;
      it.goodsId = firstGoods + i * 37;
      it.num = 1;
      it.price = 3;
      in.items.push_back(it);
    }
    return in;
  };
  // Counts the import files with new codes: each gets its own prefix, IM1-, IM2- and so on. The
  // import of known codes uses IM1- again and so has to stay after it in ops.
  int imports = 0;
  std::string importFile = work + "/import.csv";
  struct Op {
    std::string name;
    int64_t goal;  // round trips at most, warm; 0 for none
    std::function<void(Counter&)> run;
    // What the call needs read or written first, not counted with it.
    std::function<void(Counter&)> setup = [](Counter&) {};
  };
  // What a return needs: a sale of 5 lines and 20 lines with plenty to give back.
  int64_t sale5 = 0, sale20 = 0, moved = 0;
  // Has to run before the ops that read sale5, sale20 and moved, which they capture by reference.
  // Goods 101 is in the first sale, so its page has a movement to show.
  auto prepare = [&](Counter& c) {
    OrderInput five = lines(5, 101), twenty = lines(20, 301);
    for (auto& it : five.items) it.num = 1000;
    for (auto& it : twenty.items) it.num = 1000;
    sale5 = c.app->CreateSale(five).id;
    sale20 = c.app->CreateSale(twenty).id;
    moved = 101;
  };
  ReturnInput returnIn;
  CountInput countIn;
  int64_t doomed = 0;
  auto returnOf = [&](int64_t saleId, int n, Counter& c) {
    // Line ids come from the sheet; n may not exceed the number of its lines. Each line gives back
    // 1 at the sale's price of 3.
    const ReturnSheet sheet = c.app->GetSaleReturnSheet(saleId);
    ReturnInput in;
    in.orderId = saleId;
    for (int i = 0; i < n; ++i)
      in.items.push_back({sheet.lines[static_cast<size_t>(i)].lineId, 1, 3});
    return in;
  };
  const GoodsQuery all;
  GoodsQuery keyword;
  keyword.keyword = "规格96";
  // Login comes first because a fresh App runs this list from the top and the later ops need the
  // session. The writing ops leave their changes behind, which is why the setups make or read anew
  // what a run uses up.
  const std::vector<Op> ops = {
      {"登录 Login", 5, [](Counter& c) { c.app->Login("boss", "secret1"); }},
      {"商品列表页 ListGoodsPage", 3, [&](Counter& c) { c.app->ListGoodsPage(all, 5, 20); }},
      {"商品关键字页 ListGoodsPage 规格96", 3,
       [&](Counter& c) { c.app->ListGoodsPage(keyword, 2, 20); }},
      {"库存页 InventoryPage", 3, [&](Counter& c) { c.app->InventoryPage(all, 3, 20); }},
      {"库存关键字页 InventoryPage 规格96", 3,
       [&](Counter& c) { c.app->InventoryPage(keyword, 1, 20); }},
      {"销售单列表页 ListSalesPage", 3, [&](Counter& c) { c.app->ListSalesPage({}, 2, 20); }},
      {"选商品 SearchGoods SP1019", 3, [&](Counter& c) { c.app->SearchGoods("SP1019", 20); }},
      {"选商品 SearchGoods 商品1999", 3, [&](Counter& c) { c.app->SearchGoods("商品1999", 20); }},
      {"单据详情 GetSale", 3, [&](Counter& c) { c.app->GetSale(sale20); }},
      {"商品流水页 GoodsMovementsPage", 3,
       [&](Counter& c) { c.app->GoodsMovementsPage(moved, 1, 20); }},
      {"新增商品 SaveGoods", 5,
       [&](Counter& c) {
         Goods g;
         g.name = "新商品";
         g.categoryId = 2;
         c.app->SaveGoods(g);
       }},
      {"销售 1 行 CreateSale", 6, [&](Counter& c) { c.app->CreateSale(lines(1, 1001)); }},
      {"销售 5 行 CreateSale", 6, [&](Counter& c) { c.app->CreateSale(lines(5, 1001)); }},
      {"销售 20 行 CreateSale", 6, [&](Counter& c) { c.app->CreateSale(lines(20, 1001)); }},
      {"采购 5 行 CreatePurchase", 6, [&](Counter& c) { c.app->CreatePurchase(lines(5, 2001)); }},
      {"退货单 GetSaleReturnSheet", 3, [&](Counter& c) { c.app->GetSaleReturnSheet(sale20); }},
      {"退货 1 行 CreateSaleReturn", 6, [&](Counter& c) { c.app->CreateSaleReturn(returnIn); },
       [&](Counter& c) { returnIn = returnOf(sale5, 1, c); }},
      {"退货 20 行 CreateSaleReturn", 6, [&](Counter& c) { c.app->CreateSaleReturn(returnIn); },
       [&](Counter& c) { returnIn = returnOf(sale20, 20, c); }},
      {"盘点 20 行 SaveStockCount", 0, [&](Counter& c) { c.app->SaveStockCount(countIn); },
       [&](Counter& c) {
         std::vector<int64_t> ids;
         for (int i = 0; i < 20; ++i) ids.push_back(5001 + i * 13);
         countIn = {};
         // The book figures are read again for each run, because the run before has raised them by
         // 1.
         for (const CountBook& b : c.app->CountBooks(ids)) {
           countIn.items.push_back({b.goodsId, b.bookNum, b.bookNum + 1});
         }
       }},
      {"删除销售 20 行 DeleteSale", 0, [&](Counter& c) { c.app->DeleteSale(doomed); },
       [&](Counter& c) { doomed = c.app->CreateSale(lines(20, 1001)).id; }},
      {"删除采购 5 行 DeletePurchase", 0, [&](Counter& c) { c.app->DeletePurchase(doomed); },
       [&](Counter& c) { doomed = c.app->CreatePurchase(lines(5, 2001)).id; }},
      {"删除退货 5 行 DeleteSaleReturn", 0, [&](Counter& c) { c.app->DeleteSaleReturn(doomed); },
       [&](Counter& c) { doomed = c.app->CreateSaleReturn(returnOf(sale20, 5, c)).id; }},
      {"导入 2000 行 ImportGoodsCSV (新编码)", 20,
       [&](Counter& c) {
         c.dialogs->queueAnswer(importFile);
         c.app->ImportGoodsCSV();
       },
       [&](Counter&) { writeImport(importFile, "IM" + std::to_string(++imports) + "-", 2000); }},
      {"导入 2000 行 ImportGoodsCSV (已有编码)", 20,
       [&](Counter& c) {
         c.dialogs->queueAnswer(importFile);
         c.app->ImportGoodsCSV();
       },
       [&](Counter&) { writeImport(importFile, "IM1-", 2000); }},
      {"月报 SalesReport", 10, [&](Counter& c) { c.app->SalesReport("2024-03-01", "2024-03-31"); }},
      {"备份 BackupDatabase", 40,
       [&](Counter& c) {
         c.dialogs->queueAnswer(work + "/backup.db");
         c.app->BackupDatabase();
       }},
  };
  {
    Counter c(direct);
    c.app->Login("boss", "secret1");
    prepare(c);
  }
  struct Figure {
    int64_t first = 0, warm = 0;
    std::vector<double> slowMs, directMs;
  };
  std::vector<Figure> figures(ops.size());
  // The setup runs before the counter is read, so its own trips are left out. link.trips() is a
  // running total, so one Counter at a time may use the link.
  auto trips = [&](Counter& c, const Op& op) {
    op.setup(c);
    const int64_t before = link.trips();
    op.run(c);
    return link.trips() - before;
  };
  {
    Counter first(slow);
    // A whole pass of first calls comes before any repeat, so this App has not yet run an op when
    // that op's first figure is taken.
    for (size_t i = 0; i < ops.size(); ++i) figures[i].first = trips(first, ops[i]);
    for (size_t i = 0; i < ops.size(); ++i) {
      figures[i].warm = trips(first, ops[i]);
      for (int run = 0; run < 3; ++run) {
        ops[i].setup(first);
        figures[i].slowMs.push_back(bench::timeMs([&] { ops[i].run(first); }));
      }
    }
  }
  {
    Counter c(direct);
    for (const Op& op : ops) {
      op.setup(c);
      op.run(c);
    }
    for (size_t i = 0; i < ops.size(); ++i) {
      for (int run = 0; run < 3; ++run) {
        ops[i].setup(c);
        figures[i].directMs.push_back(bench::timeMs([&] { ops[i].run(c); }));
      }
    }
  }
  std::printf(
      "server over a link of 4 ms per round trip, 20000 goods: round trips warm and as the "
      "first call after a start (goals: warm <= the goal, first <= warm + 2), the warm time "
      "there and over the loopback\n"
      "   warm  goal  first  met    at 4 ms   loopback  operation\n");
  for (size_t i = 0; i < ops.size(); ++i) {
    const Figure& f = figures[i];
    // With goal 6, 6 trips warm and 8 first are met, 9 first are not. Goal 0 drops the first half
    // of the test but keeps the limit of two extra trips.
    const bool met = (ops[i].goal == 0 || f.warm <= ops[i].goal) && f.first <= f.warm + 2;
    const std::string goal = ops[i].goal == 0 ? "-" : std::to_string(ops[i].goal);
    std::printf("  %5lld  %4s  %5lld  %-3s  %6.1f ms  %6.1f ms  %s\n",
                static_cast<long long>(f.warm), goal.c_str(), static_cast<long long>(f.first),
                met ? "yes" : "NO", bench::medianMs(f.slowMs), bench::medianMs(f.directMs),
                ops[i].name.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  auto cluster = PgCluster::create();
  const std::string work = (std::filesystem::temp_directory_path() /
                            ("tallybarn-server-bench-" + std::to_string(getpid())))
                               .string();
  // As a destructor it also covers the return after the trips part. Declared before the harnesses,
  // it runs after they have ended.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{work};
  std::filesystem::create_directories(work);
  if (argc > 1 && std::string(argv[1]) == "trips") {
    roundTrips(*cluster, work);
    return 0;
  }

  // ---- One sale and its floor.
  const std::string shop = cluster->createDatabase();
  const std::string tcp = cluster->tcpConninfo(shop);
  auto first = std::make_unique<Harness>(tcp, work + "/h0");
  first->call("CreateAdmin", {"boss", "secret1"});
  first->call("Login", {"boss", "secret1"});
  seedGoods(*cluster, shop, 40);
  std::vector<std::vector<int64_t>> goodsOf;
  // Harness 0 gets goods 1 to 5, harness 1 gets 6 to 10, up to 16 to 20, so counters on different
  // goods share no goods row.
  for (int h = 0; h < 4; ++h) {
    std::vector<int64_t> g;
    for (int i = 1; i <= 5; ++i) g.push_back(h * 5 + i);
    goodsOf.push_back(g);
  }
  std::vector<double> sale, floorTx, roundTrip;
  for (int i = 0; i < 30; ++i) first->call("CreateSale", saleOf(goodsOf[0]));
  {
    Bare bare(tcp);
    // The three are timed in turns so that drift falls on all alike. The bare sale takes goods 6
    // to 10 and so leaves the harness's own goods rows alone.
    for (int i = 0; i < 200; ++i) {
      sale.push_back(bench::timeMs([&] { first->call("CreateSale", saleOf(goodsOf[0])); }));
      floorTx.push_back(bench::timeMs([&] { bareSale(bare, goodsOf[1], i); }));
      roundTrip.push_back(bench::timeMs([&] { first->call("GetAppInfo", Json::array()); }));
    }
  }
  const double saleMs = bench::medianMs(sale);
  const double floorMs = bench::medianMs(floorTx) + bench::medianMs(roundTrip);
  std::printf(
      "server: 5-line sale %.3f ms; floor %.3f ms (libpq transaction %.3f + harness round "
      "trip %.3f); ratio %.2f (goal <= 1.3)\n",
      saleMs, floorMs, bench::medianMs(floorTx), bench::medianMs(roundTrip), saleMs / floorMs);

  // ---- Four counters on different goods, then on the same five.
  std::vector<std::unique_ptr<Harness>> one;
  one.push_back(std::move(first));
  const double single = throughput(one, goodsOf, 3);
  std::vector<std::unique_ptr<Harness>> four;
  four.push_back(std::move(one[0]));
  for (int h = 1; h < 4; ++h) {
    four.push_back(std::make_unique<Harness>(tcp, work + "/h" + std::to_string(h)));
    four.back()->call("Login", {"boss", "secret1"});
  }
  const double parallel = throughput(four, goodsOf, 3);
  std::printf(
      "server: 1 counter %.0f sales/s, 4 counters on different goods %.0f sales/s: %.2fx "
      "(goal >= 3)\n",
      single, parallel, parallel / single);

  // 4 counters try 60 sales each, 240 in all, and each sale takes 1 of all five goods. A stock of
  // 200 therefore means 200 sold and 40 refused.
  cluster->sql(shop, "UPDATE goods SET stock_num = 200 WHERE id <= 5");
  std::atomic<int> sold{0}, refused{0}, other{0};
  std::vector<std::thread> threads;
  std::mutex mu;
  std::set<std::string> numbers;
  for (int h = 0; h < 4; ++h) {
    threads.emplace_back([&, h] {
      for (int i = 0; i < 60; ++i) {
        try {
          const Json o = four[h]->call("CreateSale", saleOf(goodsOf[0]));
          // Taken after the call has come back, so the sales themselves still overlap; it guards
          // the set, which can't take inserts from several threads at once.
          std::lock_guard lock(mu);
          // A number given twice is stored once, so a size below sold shows a repeat.
          numbers.insert(o["orderNo"].get<std::string>());
          ++sold;
        } catch (const std::exception& e) {
          if (std::string(e.what()).rfind("库存不足拦截", 0) == 0) {
            ++refused;
          } else {
            ++other;
            std::fprintf(stderr, "error seen: %s\n", e.what());
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const std::string lowest = cluster->sql(shop, "SELECT MIN(stock_num) FROM goods WHERE id <= 5");
  std::printf(
      "server: 4 counters on the same 5 goods (stock 200): %d sold, %d refused for stock, "
      "%d other errors, %zu distinct numbers, lowest stock %s (goal: 200 sold, 0 other, "
      "200 numbers, 0)\n",
      sold.load(), refused.load(), other.load(), numbers.size(), lowest.c_str());
  four.clear();

  // ---- Goods page, keyword search and picker: 200 000 goods beside 1 000.
  struct Figures {
    double page, search, picker;
  };
  auto measure = [&](int count, const std::string& dir) {
    const std::string db = cluster->createDatabase();
    Harness h(cluster->tcpConninfo(db), dir);
    h.call("CreateAdmin", {"boss", "secret1"});
    h.call("Login", {"boss", "secret1"});
    seedGoods(*cluster, db, count);
    auto median = [&](const std::string& op, const Json& args) {
      std::vector<double> t;
      for (int i = 0; i < 3; ++i) h.call(op, args);
      for (int i = 0; i < 15; ++i) t.push_back(bench::timeMs([&] { h.call(op, args); }));
      return bench::medianMs(t);
    };
    const Json query = {{"keyword", ""}, {"categoryId", 0}, {"onlyWarn", false}};
    Json keyword = query;
    keyword["keyword"] = "规格96";
    // SP0001 begins the codes SP000100 to SP000199 at both sizes, so the picker finds the same 100
    // goods and the size of the table is what differs.
    Figures f{median("ListGoodsPage", {query, 5, 20}), median("ListGoodsPage", {keyword, 1, 20}),
              median("SearchGoods", {"SP0001", 20})};
    return std::make_pair(f, db);
  };
  const auto [small, smallDb] = measure(1000, work + "/small");
  const auto [large, largeDb] = measure(200000, work + "/large");
  // Run on the same large database. The search is held to this and not to the small shop, because
  // its matches grow with the table, 10 against 2061.
  const double psql = psqlMs(*cluster, largeDb,
                             "SELECT g.goods_code, g.id FROM goods g WHERE 1=1 AND (g.goods_code "
                             "ILIKE '%规格96%' ESCAPE '' OR g.name ILIKE '%规格96%' ESCAPE '' OR "
                             "g.spec ILIKE '%规格96%' ESCAPE '')");
  std::printf("server: goods page %.2f ms at 200000 vs %.2f ms at 1000: %.2fx (goal <= 1.5)\n",
              large.page, small.page, large.page / small.page);
  std::printf("server: picker %.2f ms at 200000 vs %.2f ms at 1000: %.2fx (goal <= 1.5)\n",
              large.picker, small.picker, large.picker / small.picker);
  std::printf(
      "server: keyword search %.2f ms at 200000 vs %.2f at 1000; psql running its query "
      "%.2f ms: %.2fx (goal <= 2)\n",
      large.search, small.search, psql, large.search / psql);
  return 0;
}
