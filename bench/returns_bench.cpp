// Figures for returns, stock counts and the movement pages at the window benchmark's two shop
// sizes (seed_shop.py), each through the bridge beside its floor: the same statements in one
// bare transaction on a second connection to the same file.
#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app.h"
#include "bench_util.h"
#include "bridge.h"
#include "bridge_calls.h"
#include "scripted_dialogs.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;
using bench::call;
using bench::callMs;
using bench::medianMs;
using bench::runTool;
using bench::timeMs;
using tallybarn::Bridge;

constexpr int kRuns = 21;
constexpr int kCountRuns = 7;
constexpr int kCountGoods = 10000;
constexpr int kManyMoves = 10000;
constexpr int kFewMoves = 10;
constexpr int kPageSize = 50;
// The same day is also written out in the today argument given to seed() and in the FL20240601 and
// FL20240602 bounds of Floor::sale, so they have to change with it.
constexpr const char* kToday = "2024-06-01";

struct Shop {
  const char* name;
  int goods, orders, logs, suppliers, customers;
};

int64_t one(tallybarn::App& app, const std::string& sql) {
  int64_t v = 0;
  app.db()->queryRow(sql, {}, [&](tallybarn::SqlRow& r) { v = r.getColumn(0).getInt64(); });
  return v;
}

// A shop of the window benchmark's size in its own storage folder, with one goods that has
// kManyMoves movements and one with kFewMoves, filled into the ledger by the program's opening.
struct Seeded {
  // Declared before bridge, which is built on *app: members are destroyed in reverse order, so the
  // bridge is gone before the App it works on.
  std::unique_ptr<tallybarn::App> app;
  std::unique_ptr<Bridge> bridge;
  std::string file;
  double seedS = 0, fillMs = 0;
  int64_t many = 0, few = 0;
};

// The order matters: the storage folder is set before the App is made, the orders are seeded
// before reopenDB fills the ledger from them, and the bridge comes last, over a logged-in App. The
// variable is process-wide, so main closes one shop before it opens the next.
Seeded open(const fs::path& storage, const Shop& shop) {
  fs::create_directories(storage);
  setenv("XDG_CONFIG_HOME", storage.c_str(), 1);
  auto clock = std::make_shared<tallybarn::SettableClock>();
  clock->set(tallybarn::parseDateTime(std::string(kToday) + " 10:00:00"));
  Seeded s;
  s.app = std::make_unique<tallybarn::App>(clock);
  s.app->startup(std::make_shared<tallybarn::ScriptedDialogs>());
  s.app->CreateAdmin("admin", "bench-secret");
  s.file = s.app->dbPath();
  const std::string benchDir = fs::path(__FILE__).parent_path().string();
  // With -c, Python puts the first extra argument in sys.argv[1]: the folder of this source, from
  // which seed_shop is imported. The database file follows as sys.argv[2]. timeMs answers
  // milliseconds, so the division by 1000 makes seedS seconds.
  s.seedS = timeMs([&] {
              runTool({"python3", "-c",
                       "import sys, datetime; sys.path.insert(0, sys.argv[1]); "
                       "from seed_shop import seed; seed(sys.argv[2], goods=" +
                           std::to_string(shop.goods) + ", orders=" + std::to_string(shop.orders) +
                           ", lines_per_order=3, logs=" + std::to_string(shop.logs) +
                           ", suppliers=" + std::to_string(shop.suppliers) + ", customers=" +
                           std::to_string(shop.customers) + ", today=datetime.date(2024, 6, 1))",
                       benchDir, s.file});
            }) /
            1000;
  // The two goods of the movement pages, as a shop's history would have given them: purchase
  // lines spread over the existing purchases, before the ledger is filled from the orders.
  s.many = 1;
  s.few = 2;
  // Brings each goods to its wanted number of lines, purchases and sales counted together. With 6
  // lines and 10 wanted, 4 are added; with 14, both kinds are deleted and 10 are added afresh,
  // because adding can't make up for a surplus.
  s.app->db()->transaction([&](tallybarn::Conn& conn) {
    for (const auto& [goods, wanted] : {std::pair{s.many, kManyMoves}, {s.few, kFewMoves}}) {
      int64_t have = 0;
      conn.queryRow(
          "SELECT (SELECT COUNT(*) FROM purchase_order_item WHERE goods_id = ?) + "
          "(SELECT COUNT(*) FROM sale_order_item WHERE goods_id = ?)",
          {goods, goods}, [&](tallybarn::SqlRow& r) { have = r.getColumn(0).getInt64(); });
      if (have > wanted) {
        conn.exec("DELETE FROM sale_order_item WHERE goods_id = ?", {goods});
        conn.exec("DELETE FROM purchase_order_item WHERE goods_id = ?", {goods});
        have = 0;
      }
      // Takes one purchase per new line, lowest ids first, so the lines spread over different
      // purchases and at most as many are added as there are purchases.
      conn.exec(
          "INSERT INTO purchase_order_item (order_id, goods_id, num, cost_price, subtotal) "
          "SELECT id, ?, 1, 1, 1 FROM purchase_order ORDER BY id LIMIT ?",
          {goods, static_cast<int64_t>(wanted - have)});
      conn.exec("UPDATE goods SET stock_num = stock_num + ? WHERE id = ?",
                {static_cast<double>(wanted - have), goods});
    }
  });
  // The file as the release before the ledger left it, so its opening fills the ledger from the
  // seeded orders.
  s.app->db()->run([](tallybarn::Conn& conn) { conn.raw().exec("PRAGMA user_version = 2"); });
  s.fillMs = timeMs([&] { s.app->reopenDB(); });
  s.app->Login("admin", "bench-secret");
  s.bridge = std::make_unique<Bridge>(*s.app);
  return s;
}

// The five-line sale the return comes back from: goods spread over the table, plenty of each.
std::vector<int64_t> lineGoods(int goods) {
  // Assumes ids run from 1 to goods. For 200 000 goods this gives 17, 40001, 80002, 120003 and
  // 199993: five different rows far apart in the table.
  return {17, goods / 5 + 1, goods / 5 * 2 + 2, goods / 5 * 3 + 3, goods - 7};
}

// The bare side of the comparison. Its reads and writes are compiled once and reused, so the
// timings hold binding and running them but not compiling them. The App keeps its own connection
// to the file open meanwhile.
struct Floor {
  explicit Floor(const std::string& file)
      : db(file, SQLite::OPEN_READWRITE),
        readGoods(db, "SELECT name, stock_num, status FROM goods WHERE id = ?"),
        lastNo(db,
               "SELECT order_no FROM sale_order WHERE order_no >= ? AND order_no < ? ORDER BY "
               "LENGTH(order_no) DESC, order_no COLLATE BINARY DESC LIMIT 1"),
        insertOrder(db,
                    "INSERT INTO sale_order (order_no, customer_id, total_money, remark, "
                    "create_user, create_time) VALUES (?, 7, 35, 'bench', 'admin', ?)"),
        insertItem(db,
                   "INSERT INTO sale_order_item (order_id, goods_id, num, sale_price, subtotal) "
                   "VALUES (?, ?, 2, 3.5, 7)"),
        moveStock(db, "UPDATE goods SET stock_num = stock_num + ? WHERE id = ?"),
        insertMove(db,
                   "INSERT INTO stock_move (goods_id, seq, doc_kind, doc_id, partner_id, qty, "
                   "balance, create_time) SELECT g.id, COALESCE((SELECT MAX(seq) FROM "
                   "stock_move WHERE goods_id = g.id), 0) + 1, ?, ?, 7, ?, g.stock_num, ? "
                   "FROM goods g WHERE g.id = ?"),
        insertCount(db,
                    "INSERT INTO stock_count (count_no, scope, gain_num, loss_num, gain_money, "
                    "loss_money, remark, create_user, create_time) VALUES (?, '全部商品', 0, 0, "
                    "0, 0, 'bench', 'admin', ?)"),
        insertCountItem(db,
                        "INSERT INTO stock_count_item (count_id, goods_id, book_num, "
                        "counted_num, cost_price, diff_money) VALUES (?, ?, ?, ?, 1, 1)"),
        insertLog(db,
                  "INSERT INTO sys_log (operator, op_type, target, detail, result, create_time) "
                  "VALUES ('admin', '出库', ?, '新增出库单 5 个商品，合计 ¥35', '成功', ?)"),
        setStock(db, "UPDATE goods SET stock_num = ? WHERE id = ?") {
    // The App has the same file open. If its connection holds a lock, SQLite retries for up to 5 s
    // here instead of failing at once as busy.
    db.exec("PRAGMA busy_timeout = 5000");
  }

  // For writes only: exec() of SQLiteCpp throws if a statement gives a row. The reset makes the
  // statement ready for its next use; SQLite keeps bound values across a reset, so they are
  // cleared to keep one row's values out of the next.
  static void run(SQLite::Statement& s) {
    s.exec();
    s.reset();
    s.clearBindings();
  }

  // The sale's statements as the core runs them, ledger rows and log row included: the floor
  // of a document with five lines.
  double sale(const std::vector<int64_t>& goods, int n) {
    const std::string now = std::string(kToday) + " 10:00:00";
    return timeMs([&] {
             for (int k = 0; k < n; ++k) {
               // Takes the write lock at once, so no other writer can come between the reads that
               // follow and the updates.
               db.exec("BEGIN IMMEDIATE");
               for (const int64_t g : goods) {
                 readGoods.bind(1, g);
                 while (readGoods.executeStep()) {
                 }
                 readGoods.reset();
               }
               // The half-open range picks the numbers of one day. Length is sorted first because
               // text order alone puts FL202406019 above FL2024060110. The row found is dropped:
               // the new number comes from seq.
               lastNo.bind(1, "FL20240601");
               lastNo.bind(2, "FL20240602");
               while (lastNo.executeStep()) {
               }
               lastNo.reset();
               const std::string no = "FL20240601" + std::to_string(++seq);
               insertOrder.bind(1, no);
               insertOrder.bind(2, now);
               run(insertOrder);
               // Read before the lines go in, because each of their inserts changes the last row
               // id.
               const int64_t id = db.getLastInsertRowid();
               // The literals in the SQL belong together: 2 at 3.5 make 7 a line, and five lines
               // make the order's total of 35.
               for (const int64_t g : goods) {
                 insertItem.bind(1, id);
                 insertItem.bind(2, g);
                 run(insertItem);
                 moveStock.bind(1, -2.0);
                 moveStock.bind(2, g);
                 run(moveStock);
                 // insertMove copies the balance from goods, so the stock has to be moved first:
                 // from 100, a sale of 2 gives stock 98, then a row with quantity -2 and balance
                 // 98. Its seq is one above the goods' highest, or 1 for its first. The goods id
                 // is the last placeholder although its column is first.
                 insertMove.bind(1, "sale");
                 insertMove.bind(2, id);
                 insertMove.bind(3, -2.0);
                 insertMove.bind(4, now);
                 insertMove.bind(5, g);
                 run(insertMove);
               }
               insertLog.bind(1, no);
               insertLog.bind(2, now);
               run(insertLog);
               db.exec("COMMIT");
             }
           }) /
           n;
  }

  // The count's stock updates alone, one bare transaction.
  double updates(const std::vector<int64_t>& goods, const std::vector<double>& values) {
    // values[i] belongs to goods[i], so values must be at least as long. The stock is set, not
    // added to, so a repeat leaves the same figures.
    return timeMs([&] {
      db.exec("BEGIN IMMEDIATE");
      for (size_t i = 0; i < goods.size(); ++i) {
        setStock.bind(1, values[i]);
        setStock.bind(2, goods[i]);
        run(setStock);
      }
      db.exec("COMMIT");
    });
  }

  // The count's own writes, bare: its row, its lines, the stock updates and the movements.
  double countWrites(const std::vector<int64_t>& goods, const std::vector<double>& book,
                     const std::vector<double>& counted) {
    const std::string now = std::string(kToday) + " 10:00:00";
    return timeMs([&] {
      db.exec("BEGIN IMMEDIATE");
      insertCount.bind(1, "FP" + std::to_string(++seq));
      insertCount.bind(2, now);
      run(insertCount);
      const int64_t id = db.getLastInsertRowid();
      for (size_t i = 0; i < goods.size(); ++i) {
        insertCountItem.bind(1, id);
        insertCountItem.bind(2, goods[i]);
        insertCountItem.bind(3, book[i]);
        insertCountItem.bind(4, counted[i]);
        run(insertCountItem);
        setStock.bind(1, counted[i]);
        setStock.bind(2, goods[i]);
        run(setStock);
        insertMove.bind(1, "count");
        insertMove.bind(2, id);
        // The movement is what the count changed: a book figure of 12 and a count of 11 give -1,
        // with a balance of 11 since the stock has just been set.
        insertMove.bind(3, counted[i] - book[i]);
        insertMove.bind(4, now);
        insertMove.bind(5, goods[i]);
        run(insertMove);
      }
      insertLog.bind(1, "FP");
      insertLog.bind(2, now);
      run(insertLog);
      db.exec("COMMIT");
    });
  }

  // Has to stay above the statements: members are built in this order and destroyed in reverse, so
  // the connection is open before they are compiled and closes after they are finalized.
  SQLite::Database db;
  SQLite::Statement readGoods, lastNo, insertOrder, insertItem, moveStock, insertMove, insertCount,
      insertCountItem, insertLog, setStock;
  // Shared by sale() and countWrites() and raised before use, so the first document gets 1 and no
  // two documents of this object get the same number.
  int64_t seq = 0;
};

struct Goal {
  std::string what, measured, floor;
  double ratio, limit;
};

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = bench::benchStorage(argc, argv, "tallybarn-returns-bench");
  const Shop small{"small", 2000, 1000, 1000, 30, 100};
  const Shop large{"large", 200000, 100000, 100000, 300, 1000};

  Seeded s = open(dir / "small", small);
  const double smallSheet = callMs(*s.bridge, "CountSheetPage",
                                   R"([{"mode":"all"}, 1, )" + std::to_string(kPageSize) + "]");
  std::printf("small: seeded in %.1f s, ledger filled in %.0f ms\n", s.seedS, s.fillMs);
  s.bridge.reset();
  s.app.reset();

  Seeded l = open(dir / "large", large);
  Bridge& bridge = *l.bridge;
  tallybarn::App& app = *l.app;
  std::printf("large: seeded in %.1f s, ledger of %lld movements filled in %.0f ms\n", l.seedS,
              static_cast<long long>(one(app, "SELECT COUNT(*) FROM stock_move")), l.fillMs);
  std::vector<Goal> goals;
  // floor must be above 0, as it divides. 6 ms against 5 ms gives 1.20, within a limit of 1.3.
  // snprintf cuts a floor text that does not fit f, rather than overrunning it.
  auto add = [&](const std::string& what, double measured, double floor,
                 const std::string& floorText, double limit) {
    char m[32], f[96];
    std::snprintf(m, sizeof m, "%.2f ms", measured);
    std::snprintf(f, sizeof f, "%.2f ms (%s)", floor, floorText.c_str());
    goals.push_back({what, m, f, measured / floor, limit});
  };

  // ---- A five-line sale return, against the sale's floor plus one bridge round trip.
  const auto goods = lineGoods(large.goods);
  // saleArgs sells 1000 of each goods and is run 22 times, once for the return's sale and 21 times
  // timed, so each goods needs 22 000; the floor takes 2 more a run. The 100 000 added covers it.
  app.db()->exec(
      "UPDATE goods SET stock_num = stock_num + 100000, status = 1 WHERE id IN (?, ?, "
      "?, ?, ?)",
      {goods[0], goods[1], goods[2], goods[3], goods[4]});
  std::string saleArgs = R"([{"partnerId":7,"remark":"bench","items":[)";
  for (size_t i = 0; i < goods.size(); ++i) {
    saleArgs += (i ? "," : "") + std::string(R"({"goodsId":)") + std::to_string(goods[i]) +
                R"(,"num":1000,"price":3.5})";
  }
  saleArgs += "]}]";
  const std::string sale = call(bridge, "CreateSale", saleArgs);
  const int64_t saleId = tallybarn::Json::parse(sale)["id"].get<int64_t>();
  std::string returnArgs =
      R"([{"orderId":)" + std::to_string(saleId) + R"(,"remark":"bench","items":[)";
  bool firstLine = true;
  app.db()->query("SELECT id FROM sale_order_item WHERE order_id = ? ORDER BY id", {saleId},
                  [&](tallybarn::SqlRow& r) {
                    returnArgs += (firstLine ? "" : ",") + std::string(R"({"lineId":)") +
                                  std::to_string(r.getColumn(0).getInt64()) +
                                  R"(,"num":2,"price":3.5})";
                    firstLine = false;
                  });
  returnArgs += "]}]";

  Floor floor(l.file);
  // The floor's transaction does not pass through the bridge, so the cost of one crossing is
  // measured apart and added to it.
  const double roundTrip = callMs(bridge, "GetToday", "[]", 101);
  std::vector<double> returnMs, saleMs, floorMs;
  // In turns, so the disk's moods fall on all three alike.
  for (int i = 0; i < kRuns; ++i) {
    returnMs.push_back(timeMs([&] { call(bridge, "CreateSaleReturn", returnArgs); }));
    saleMs.push_back(timeMs([&] { call(bridge, "CreateSale", saleArgs); }));
    floorMs.push_back(floor.sale(goods, 1));
  }
  const double saleFloor = medianMs(floorMs) + roundTrip;
  add("5-line sale return", medianMs(returnMs), saleFloor, "sale's bare transaction + round trip",
      1.3);
  add("5-line sale (reference)", medianMs(saleMs), saleFloor, "the same", 1.3);

  // ---- A movement page of a goods with 10 000 movements beside one with 10: pages of 10
  // rows, so both hold as many rows; then of 50, beside the 10 rows the other goods has.
  auto movesMs = [&](int64_t goods, int64_t pageNo, int size) {
    return callMs(bridge, "GoodsMovementsPage",
                  "[" + std::to_string(goods) + ", " + std::to_string(pageNo) + ", " +
                      std::to_string(size) + "]",
                  101);
  };
  // Read before the counts further down, which add movements to the 10 000 goods with the lowest
  // ids and so lengthen both histories.
  const double fewMs = movesMs(l.few, 1, kFewMoves);
  for (const int size : {kFewMoves, kPageSize}) {
    // Rounds up: 10 000 movements make 1000 pages of 10 or 200 pages of 50, so the middle page is
    // 500 or 100.
    const int64_t last = (kManyMoves + size - 1) / size;
    const std::string rows = std::to_string(size) + "-row";
    add("movements of 10 000: first " + rows + " page", movesMs(l.many, 1, size), fewMs,
        "the 10 of a goods with 10", 1.5);
    add("movements of 10 000: middle " + rows + " page", movesMs(l.many, last / 2, size), fewMs,
        "the 10 of a goods with 10", 1.5);
    add("movements of 10 000: last " + rows + " page", movesMs(l.many, last, size), fewMs,
        "the 10 of a goods with 10", 1.5);
  }

  // ---- Saving a count of 10 000 goods beside its stock updates in one bare transaction.
  std::vector<int64_t> counted;
  std::vector<double> stock;
  app.db()->query("SELECT id, stock_num FROM goods ORDER BY id LIMIT ?",
                  {static_cast<int64_t>(kCountGoods)}, [&](tallybarn::SqlRow& r) {
                    counted.push_back(r.getColumn(0).getInt64());
                    stock.push_back(r.getColumn(1).getDouble());
                  });
  std::vector<double> countMs, updateMs, writesMs;
  for (int run = 0; run < kCountRuns; ++run) {
    const std::vector<double> book = stock;
    // Every goods found one off its book figure, up one run and down the next.
    std::string args = R"([{"remark":"bench","scope":"全部商品","items":[)";
    for (size_t i = 0; i < counted.size(); ++i) {
      // A goods with stock 12 is counted as 13 in run 0 and as 12 again in run 1. next is kept in
      // stock[i], since that is what the database holds once the count is saved.
      const double next = stock[i] + (run % 2 ? -1 : 1);
      args += (i ? "," : "") + std::string(R"({"goodsId":)") + std::to_string(counted[i]) +
              R"(,"bookNum":)" + tallybarn::Json(stock[i]).dump() + R"(,"countedNum":)" +
              tallybarn::Json(next).dump() + "}";
      stock[i] = next;
    }
    args += "]}]";
    countMs.push_back(timeMs([&] { call(bridge, "SaveStockCount", args); }));
    // The floor sets the stock to what it already is: the same rows written, nothing moved.
    updateMs.push_back(floor.updates(counted, stock));
    // The same writes again, back to the figures the count found, so the runs go on from them.
    std::vector<double> back = stock;
    for (double& v : back) v += run % 2 ? 1 : -1;
    writesMs.push_back(floor.countWrites(counted, stock, back));
    // countWrites has left the older figures in the database. This untimed call puts stock[] back,
    // so that the next run's bookNum agrees with it.
    floor.updates(counted, stock);
  }
  add("count of 10 000 goods saved", medianMs(countMs), medianMs(writesMs),
      "its rows, stock updates and movements, bare", 2.0);
  add("count of 10 000 goods saved", medianMs(countMs), medianMs(updateMs),
      "its 10 000 stock updates alone, bare", 2.0);

  // ---- The count screen's first page at 200 000 goods beside 2 000.
  const double largeSheet =
      callMs(bridge, "CountSheetPage", R"([{"mode":"all"}, 1, )" + std::to_string(kPageSize) + "]");
  add("count sheet page 1, 200 000 goods", largeSheet, smallSheet, "the same at 2 000 goods", 1.5);

  std::printf(
      "bridge round trip (GetToday): %.3f ms; page size %d; median of %d runs (%d for counts)\n",
      roundTrip, kPageSize, kRuns, kCountRuns);
  std::printf("%-40s %12s %48s %7s %6s %4s\n", "goal", "measured", "floor", "ratio", "limit",
              "met");
  for (const auto& g : goals) {
    std::printf("%-40s %12s %48s %7.2f %6.2f %4s\n", g.what.c_str(), g.measured.c_str(),
                g.floor.c_str(), g.ratio, g.limit, g.ratio <= g.limit ? "yes" : "NO");
  }

  // With an argument the shops' files are kept. Without one the App is closed before its folder is
  // removed, and the error_code form puts a failed removal in ec instead of throwing.
  if (argc <= 1) {
    l.bridge.reset();
    l.app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return 0;
}
