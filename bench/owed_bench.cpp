// Figures for money owed at a large shop (200 000 goods, 100 000 orders of each kind, 20 000
// customers, half the sales on credit): the customers screen with its balances beside the same
// screen of a shop of 200 customers, a statement's first page, a receipt applied across 1 000
// open sales and a five-line sale on credit beside their bare transactions, and the ageing of
// every customer beside the sqlite3 command-line tool running the same grouping.
#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app.h"
#include "bench_util.h"
#include "bridge.h"
#include "bridge_calls.h"
#include "ops/payments.h"
#include "scripted_dialogs.h"
#include "text.h"
#ifdef TALLYBARN_OWED_SERVER
#include "pg_cluster.h"
#include "storage/server_copy.h"
#endif

namespace {

namespace fs = std::filesystem;
using bench::call;
using bench::callMs;
using bench::medianMs;
using bench::orderTime;
using bench::runTool;
using bench::timeMs;
using tallybarn::Bridge;

// Measures what money owed costs in a large shop and prints each figure beside a floor, their
// ratio and the ratio aimed at. A small and a large shop are seeded through the application's own
// database connection and then driven through the bridge. The floors come from the small shop,
// from a customer with few documents, from bare transactions on a second connection (Floor) or
// from a command-line database tool. Each comparison becomes a Goal, and the table is printed at
// the end. The order of the steps counts: reading figures are taken before the receipts and sales
// add documents, and each receipt run uses up one customer's open sales.
constexpr int kRuns = 9;
constexpr int kBig = 1;        // the customer with 10 000 documents
constexpr int kSmall = 2;      // the customer with 10 documents
// With nine runs these are customers 3 to 11. Random sales start at customer 21, so 12 to 20 get
// none.
constexpr int kFirstOpen = 3;  // kRuns customers with 1 000 open sales each, one per receipt run
constexpr int kOpenSales = 1000;
constexpr const char* kNow = "2025-01-02 10:00:00";

struct Shop {
  int goods, customers, suppliers, orders;
};

// The shop straight into the real schema in one transaction: every sale and purchase has two
// lines; half of them are on credit (nothing or half paid now), and half of the credit sales
// were paid since by a receipt of their own. The large shop's first customers are the ones the
// figures pick: one with 10 000 sales (and the receipts that paid some), one with 10 sales and
// nothing else, and kRuns with 1 000 open sales each.
void seed(tallybarn::App& app, const Shop& shop, bool large) {
  // A fixed seed gives the same shop at every run, so figures of different runs can be compared.
  // Adding, dropping or moving a draw changes all the data that follows it.
  std::mt19937 rng(20250102);
  app.db()->transaction([&](tallybarn::Conn& conn) {
    auto& db = conn.raw();
    SQLite::Statement goods(db,
                            "INSERT INTO goods (goods_code, name, unit, cost_price, sale_price, "
                            "stock_num) VALUES (?, ?, '件', 1, 2, 1000000)");
    for (int i = 1; i <= shop.goods; ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "SP%06d", i);
      goods.bind(1, code);
      goods.bind(2, "商品 " + std::to_string(i));
      goods.exec();
      goods.reset();
    }
    // The names are numbered from 1, and the orders below refer to partners by the same numbers as
    // ids. That holds as long as the tables are empty at the start and hand out ids from 1
    // upwards.
    for (const auto& [table, n] :
         {std::pair{"supplier", shop.suppliers}, std::pair{"customer", shop.customers}}) {
      SQLite::Statement p(db, std::string("INSERT INTO ") + table + " (name) VALUES (?)");
      for (int i = 1; i <= n; ++i) {
        p.bind(1, std::string(table) + "-" + std::to_string(i));
        p.exec();
        p.reset();
      }
    }
    SQLite::Statement receipt(db,
                              "INSERT INTO receipt (receipt_no, customer_id, amount, method, "
                              "doc_date, doc_time, create_user, create_time) VALUES (?, ?, ?, "
                              "'现金', ?, ?, 'admin', ?)");
    SQLite::Statement apply(db,
                            "INSERT INTO money_apply (side, partner_id, credit_kind, credit_id, "
                            "charge_kind, charge_id, amount, create_time) VALUES ('customer', ?, "
                            "'receipt', ?, 'sale', ?, ?, ?)");
    int receipts = 0;
    // Purchases go first and sales second, through the same code; only the table names, the
    // partner and price columns and the choice of partner differ.
    for (const bool sale : {false, true}) {
      const std::string orders = sale ? "sale_order" : "purchase_order";
      SQLite::Statement order(
          db, "INSERT INTO " + orders + " (order_no, " + (sale ? "customer_id" : "supplier_id") +
                  ", total_money, paid_money, pay_method, create_user, create_time) VALUES (?, ?, "
                  "?, ?, '现金', 'admin', ?)");
      SQLite::Statement item(db, "INSERT INTO " + orders + "_item (order_id, goods_id, num, " +
                                     (sale ? "sale_price" : "cost_price") +
                                     ", subtotal) VALUES (?, ?, ?, ?, ?)");
      for (int i = 0; i < shop.orders; ++i) {
        // Stays 0 for a walk-in sale, which therefore belongs to no customer.
        int64_t partner = 0;
        bool credit = rng() % 2 == 0, open = false;
        if (!sale) {
          // The remainder plus one gives 1 to shop.suppliers, so id 0 never comes up for a
          // purchase.
          partner = rng() % shop.suppliers + 1;
        } else if (large && i < 10000) {
          partner = kBig;
        } else if (large && i < 10010) {
          partner = kSmall;
        } else if (large && i < 10010 + kRuns * kOpenSales) {
          // The integer division hands out blocks of 1 000 sales: i = 10010 gives customer 3, i =
          // 11010 gives customer 4 and the last one, i = 19009, gives customer 11. These sales are
          // forced onto credit with nothing paid, so that a single receipt later finds exactly 1
          // 000 of them open.
          partner = kFirstOpen + (i - 10010) / kOpenSales;
          credit = open = true;
        } else if (rng() % 10 == 0) {
          credit = false;  // a walk-in customer pays in full
        } else {
          // Draws from customer 21 to the last one, which keeps the picked customers at their
          // planned number of documents. A shop needs more than 20 customers for this, or the
          // remainder has no valid divisor.
          partner = rng() % (shop.customers - 20) + 21;
        }
        double total = 0;
        std::vector<std::pair<double, double>> lines;
        for (int l = 0; l < 2; ++l) {
          const double num = rng() % 10 + 1, price = static_cast<double>(rng() % 5000 + 1) / 100;
          lines.emplace_back(num, price);
          total += tallybarn::round2(num * price);
        }
        // Each line is already rounded to cents; the sum is rounded again because adding doubles
        // can leave a tiny remainder.
        total = tallybarn::round2(total);
        // Read as three cases: not on credit pays the total, an open sale or half of the other
        // credit orders pays 0, and the rest pay half. A total of 40 on credit is thus stored with
        // 0 or 20 paid.
        const double paid = !credit ? total : open || rng() % 2 ? 0 : tallybarn::round2(total / 2);
        char no[32];
        std::snprintf(no, sizeof no, "%s%08d", sale ? "CK" : "RK", i + 1);
        // Orders are spread over the year by their index, not at random, so the customer with the
        // first 10 000 sales has them all between January 1 and February 6: i = 9999 gives 9999 *
        // 366 / 100000 = day 36, counted from 0.
        const std::string time = orderTime(i, shop.orders);
        order.bind(1, no);
        order.bind(2, partner);
        order.bind(3, total);
        order.bind(4, paid);
        order.bind(5, time);
        order.exec();
        order.reset();
        // Taken before the lines go in, since each later insert on this connection replaces the
        // last row id.
        const int64_t id = db.getLastInsertRowid();
        for (const auto& [num, price] : lines) {
          item.bind(1, id);
          item.bind(2, static_cast<int64_t>(rng() % shop.goods + 1));
          item.bind(3, num);
          item.bind(4, price);
          item.bind(5, tallybarn::round2(num * price));
          item.exec();
          item.reset();
        }
        // Open sales must stay unpaid and the small customer must keep its ten documents, so
        // neither gets a receipt. A walk-in sale is never on credit and so cannot reach this point
        // with partner 0.
        if (sale && credit && !open && partner != kSmall && rng() % 2 == 0) {
          // What the order left unpaid. The receipt and its application both carry this amount, so
          // the sale is settled in full: a total of 40 with 20 paid gets a receipt of 20.
          const double owed = tallybarn::round2(total - paid);
          char rno[32];
          std::snprintf(rno, sizeof rno, "SK%08d", ++receipts);
          receipt.bind(1, rno);
          receipt.bind(2, partner);
          receipt.bind(3, owed);
          receipt.bind(4, time.substr(0, 10));
          receipt.bind(5, time);
          receipt.bind(6, time);
          receipt.exec();
          receipt.reset();
          apply.bind(1, partner);
          // At this point the last row id is that of the receipt just inserted, while id still
          // holds the sale.
          apply.bind(2, static_cast<int64_t>(db.getLastInsertRowid()));
          apply.bind(3, id);
          apply.bind(4, owed);
          apply.bind(5, time);
          apply.exec();
          apply.reset();
        }
      }
    }
  });
  // The cache of balances is built from the documents, as at every opening.
  app.checkBalances();
  // Moves the write-ahead log into the database file and cuts it to zero length, so the timed
  // calls don't start with the whole seeding still in the log.
  app.db()->run([](tallybarn::Conn& c) { c.raw().exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
}

// An open shop with its seeding time in seconds. The bridge is built on the App object, which
// keeps its address on the heap when Opened is moved. Members are destroyed in reverse order, so
// the bridge goes before the app it was built on; keep them declared this way.
struct Opened {
  std::unique_ptr<tallybarn::App> app;
  std::unique_ptr<Bridge> bridge;
  double seedS = 0;
};

// Makes one shop in a folder of its own and answers it logged in and ready for calls.
// XDG_CONFIG_HOME has to point at that folder before the App is made, and it stays changed for the
// whole process, so the latest call decides where a later App would store its data.
Opened open(const fs::path& dir, const Shop& shop, bool large) {
  fs::create_directories(dir);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  auto clock = std::make_shared<tallybarn::SettableClock>();
  clock->set(tallybarn::parseDateTime(kNow));
  Opened o;
  o.app = std::make_unique<tallybarn::App>(clock);
  o.app->startup(std::make_shared<tallybarn::ScriptedDialogs>());
  o.seedS = timeMs([&] { seed(*o.app, shop, large); }) / 1000;
  o.app->CreateAdmin("admin", "bench-secret");
  o.app->Login("admin", "bench-secret");
  o.bridge = std::make_unique<Bridge>(*o.app);
  return o;
}

// The bare writes of a document on a second connection to the same file: what the operation
// stores, with nothing read and nothing checked.
struct Floor {
  // The statements are prepared here once, so no timing includes parsing SQL. The file must
  // already exist with its schema, because OPEN_READWRITE alone doesn't create it. The side
  // 'bench' keeps the applications and running sums of these writes apart from those of real
  // customers, while receipts and orders name customer 20000.
  explicit Floor(const std::string& file)
      : db(file, SQLite::OPEN_READWRITE),
        receipt(db,
                "INSERT INTO receipt (receipt_no, customer_id, amount, method, doc_date, "
                "doc_time, create_user, create_time) VALUES (?, 20000, 1, '现金', '2025-01-02', "
                "?, 'admin', ?)"),
        apply(db,
              "INSERT INTO money_apply (side, partner_id, credit_kind, credit_id, charge_kind, "
              "charge_id, amount, create_time) VALUES ('bench', 20000, 'bench', ?, 'bench', ?, "
              "1, ?)"),
        balance(db,
                "INSERT INTO partner_balance (side, partner_id, balance_cents) VALUES "
                "('bench', 1, ?) ON CONFLICT (side, partner_id) DO UPDATE SET balance_cents = "
                "partner_balance.balance_cents + excluded.balance_cents"),
        day(db,
            "INSERT INTO partner_day (side, partner_id, day, docs, charge_cents, paid_cents) "
            "VALUES ('bench', 1, '2025-01-02', 1, ?, ?) ON CONFLICT (side, partner_id, day) DO "
            "UPDATE SET docs = partner_day.docs + 1, charge_cents = partner_day.charge_cents + "
            "excluded.charge_cents, paid_cents = partner_day.paid_cents + excluded.paid_cents"),
        month(db,
              "INSERT INTO partner_month (side, partner_id, month, docs, charge_cents, "
              "paid_cents) VALUES ('bench', 1, '2025-01', 1, ?, ?) ON CONFLICT (side, "
              "partner_id, month) DO UPDATE SET docs = partner_month.docs + 1, charge_cents = "
              "partner_month.charge_cents + excluded.charge_cents, paid_cents = "
              "partner_month.paid_cents + excluded.paid_cents"),
        readGoods(db, "SELECT name, stock_num, status FROM goods WHERE id = ?"),
        order(db,
              "INSERT INTO sale_order (order_no, customer_id, total_money, paid_money, "
              "pay_method, remark, create_user, create_time) VALUES (?, 20000, 35, 10, '现金', "
              "'bench', 'admin', ?)"),
        item(db,
             "INSERT INTO sale_order_item (order_id, goods_id, num, sale_price, subtotal) "
             "VALUES (?, ?, 2, 3.5, 7)"),
        moveStock(db, "UPDATE goods SET stock_num = stock_num - 2 WHERE id = ?"),
        move(db,
             "INSERT INTO stock_move (goods_id, seq, doc_kind, doc_id, partner_id, qty, balance, "
             "create_time) VALUES (?, 1, 'bench', ?, 0, -2, 0, ?)"),
        log(db,
            "INSERT INTO sys_log (operator, op_type, target, detail, result, create_time) VALUES "
            "('admin', ?, ?, 'bench', '成功', ?)") {
    // The application has the same file open. If it holds the lock, a write here waits up to five
    // seconds instead of failing at once.
    db.exec("PRAGMA busy_timeout = 5000");
  }

  // The reset makes the statement ready for its next execution. Bound values survive it, so
  // callers bind every value that changes.
  static void run(SQLite::Statement& s) {
    s.exec();
    s.reset();
  }

  // What every document ends with: the partner's balance, its day and month in the statement
  // sums, the log row and the commit.
  void finish(int64_t owed, int64_t charge, int64_t paid, const char* kind, const char* target) {
    // Amounts are in cents and owed is the signed change of the balance: positive when a sale
    // leaves something unpaid, negative when money comes in.
    balance.bind(1, owed);
    run(balance);
    // Both statements take the same two values in the same places, so one loop serves the day and
    // the month.
    for (SQLite::Statement* s : {&day, &month}) {
      s->bind(1, charge);
      s->bind(2, paid);
      run(*s);
    }
    log.bind(1, kind);
    log.bind(2, target);
    log.bind(3, kNow);
    run(log);
    db.exec("COMMIT");
  }

  // Writes one receipt and `sales` rows applying it, then the common ending, in a single
  // transaction, and answers the milliseconds including the commit. The rows point at charge ids 0
  // to sales - 1 under the kind 'bench', not at real sales. BEGIN IMMEDIATE takes the write lock
  // at the start, so any wait for it happens there.
  double receiptOver(int sales) {
    return timeMs([&] {
      db.exec("BEGIN IMMEDIATE");
      receipt.bind(1, "FLSK" + std::to_string(++seq));
      receipt.bind(2, kNow);
      receipt.bind(3, kNow);
      run(receipt);
      const int64_t id = db.getLastInsertRowid();
      for (int k = 0; k < sales; ++k) {
        apply.bind(1, id);
        apply.bind(2, static_cast<int64_t>(k));
        apply.bind(3, kNow);
        run(apply);
      }
      // The receipt is stored with amount 1, that is 100 cents: the balance falls by 100, nothing
      // is charged and 100 is paid.
      finish(-100, 0, 100, "收款", "FLSK");
    });
  }

  // Writes one sale with a line for each goods id and answers the milliseconds including the
  // commit. Each goods row is read first, then come the order, and for every line the item, the
  // stock change and the stock movement. Quantities and prices are fixed in the SQL.
  double sale(const std::vector<int64_t>& goods) {
    return timeMs([&] {
      db.exec("BEGIN IMMEDIATE");
      for (const int64_t g : goods) {
        readGoods.bind(1, g);
        while (readGoods.executeStep()) {
        }
        readGoods.reset();
      }
      order.bind(1, "FLCK" + std::to_string(++seq));
      order.bind(2, kNow);
      run(order);
      const int64_t id = db.getLastInsertRowid();
      for (const int64_t g : goods) {
        item.bind(1, id);
        item.bind(2, g);
        run(item);
        moveStock.bind(1, g);
        run(moveStock);
        move.bind(1, g);
        move.bind(2, id);
        move.bind(3, kNow);
        run(move);
      }
      // Fits five lines of 7, the 35 written in the order's SQL: 3500 cents charged, 1000 paid and
      // 2500 left owing. Another number of goods would need other figures here and in that SQL.
      finish(2500, 3500, 1000, "出库", "FLCK");
    });
  }

  // Must stay declared before the statements: members are initialised in order of declaration, and
  // each statement is prepared on this connection. It is also destroyed after them.
  SQLite::Database db;
  SQLite::Statement receipt, apply, balance, day, month, readGoods, order, item, moveStock, move,
      log;
  // Shared by receipts and sales and raised before each use, so no document number repeats within
  // one Floor.
  int64_t seq = 0;
};

// One row of the final table. The goal is met when measured / floor is at most limit; both times
// are in milliseconds.
struct Goal {
  std::string what;
  double measured, floor;
  std::string floorText;
  double limit;
};

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = bench::benchStorage(argc, argv, "tallybarn-owed-bench");
  const Shop small{2000, 200, 50, 1000};
  const Shop large{200000, 20000, 500, 100000};

  std::vector<Goal> goals;
  const std::vector<std::pair<std::string, std::string>> screens = {
      {"customers page", R"(["customer", {}, 1, 50])"},
      {"customers page by balance", R"(["customer", {"sort":"balanceDesc"}, 1, 50])"},
      {"customers page 有欠款", R"(["customer", {"owing":true}, 1, 50])"},
      {"customers page 有欠款 by balance",
       R"(["customer", {"owing":true,"sort":"balanceDesc"}, 1, 50])"}};
  std::vector<double> smallScreens;
  {
    // The inner block closes the small shop before the large one is opened, so only its medians
    // are kept.
    Opened s = open(dir / "small", small, false);
    std::printf("small shop (200 customers, 1 000 orders of each kind): seeded in %.1f s\n",
                s.seedS);
    for (const auto& [name, args] : screens) {
      smallScreens.push_back(callMs(*s.bridge, "ListPartnersPage", args));
    }
  }

  Opened l = open(dir / "large", large, true);
  Bridge& bridge = *l.bridge;
  tallybarn::App& app = *l.app;
  std::printf(
      "large shop (200 000 goods, 20 000 customers, 100 000 orders of each kind, half the "
      "sales on credit): seeded in %.1f s\n",
      l.seedS);
  for (size_t i = 0; i < screens.size(); ++i) {
    // Relies on smallScreens holding its figures in the order of screens, so that each call is
    // compared with the same call in the small shop.
    goals.push_back({screens[i].first, callMs(bridge, "ListPartnersPage", screens[i].second),
                     smallScreens[i], "the same at 200 customers", 1.5});
  }
  const double allRows = callMs(bridge, "ListPartners", R"(["customer", ""])", 5);
  // What every opening adds: the cached figures checked against all the documents.
  std::vector<double> checks;
  for (int i = 0; i < 5; ++i) checks.push_back(timeMs([&] { app.checkBalances(); }));

  // ---- A statement's first page: a customer with 10 000 documents beside one with 10, at a
  // page of 10 rows, which both fill (the time of a page is also that of its rows); the screen's
  // page of 50 rows beside the other's 10 for reference.
  const auto statementMs = [&](int who, const char* from, const char* to, int rows) {
    return callMs(bridge, "GetStatement",
                  "[\"customer\", " + std::to_string(who) + ", \"" + from + "\", \"" + to +
                      "\", 1, " + std::to_string(rows) + "]");
  };
  const double fewMs = statementMs(kSmall, "", "", 10);
  goals.push_back({"statement of 10 000, first page", statementMs(kBig, "", "", 10), fewMs,
                   "the same of a customer with 10", 1.5});
  // A period cut inside two months, where the customer has documents on every day.
  goals.push_back({"statement of 10 000, 01-15 to 02-03",
                   statementMs(kBig, "2024-01-15", "2024-02-03", 10), fewMs,
                   "the same of a customer with 10", 1.5});
  const double page50 = statementMs(kBig, "", "", 50), few50 = statementMs(kSmall, "", "", 50);

  // ---- A receipt across 1 000 open sales, beside its writes in one bare transaction.
  Floor floor(app.dbPath());
  std::vector<double> receiptMs, receiptFloorMs;
  for (int i = 0; i < kRuns; ++i) {
    const int64_t who = kFirstOpen + i;
    // Read before the timing starts. The customer's seeded sales are all unpaid, so the balance is
    // the sum of 1 000 totals, and one receipt of that amount has to close every one of them.
    const double owed = app.GetPartnerBalance("customer", who).balance;
    receiptMs.push_back(timeMs([&] {
      call(bridge, "CreateReceipt",
           R"([{"partnerId":)" + std::to_string(who) + R"(,"amount":)" + tallybarn::trimNum(owed) +
               "}]");
    }));
    // Proves that the timed call did the whole work. A receipt that left sales open would have
    // written fewer rows than the floor and made the comparison meaningless.
    if (!app.OpenDocuments("customer", who).empty()) {
      throw std::runtime_error("the receipt left sales open");
    }
    // Real and bare receipts take turns, so both series are measured while the file grows in the
    // same way.
    receiptFloorMs.push_back(floor.receiptOver(kOpenSales));
  }
  goals.push_back({"receipt across 1 000 open sales", medianMs(receiptMs), medianMs(receiptFloorMs),
                   "its writes in one bare transaction", 2});

  // ---- A five-line sale with a part paid, beside its bare transaction and one round trip.
  const std::vector<int64_t> lineGoods = {11, 2222, 33333, 44444, 155555};
  // Five lines of 2 at 3.5 make 35, with 10 paid and 25 owed. The SQL and the cents in Floor::sale
  // repeat these numbers, as well as partner 20000, so a change here has to be made there too.
  std::string saleArgs = R"([{"partnerId":20000,"remark":"bench","paidMoney":10,"items":[)";
  for (size_t i = 0; i < lineGoods.size(); ++i) {
    saleArgs += (i ? "," : "") + std::string(R"({"goodsId":)") + std::to_string(lineGoods[i]) +
                R"(,"num":2,"price":3.5})";
  }
  saleArgs += "]}]";
  // Floor::sale bypasses the bridge, so the median of a short call is added to its time to stand
  // for that cost.
  const double roundTrip = callMs(bridge, "GetToday", "[]", 101);
  std::vector<double> saleMs, saleFloorMs;
  for (int i = 0; i < 21; ++i) {
    saleMs.push_back(timeMs([&] { call(bridge, "CreateSale", saleArgs); }));
    saleFloorMs.push_back(floor.sale(lineGoods));
  }
  goals.push_back({"5-line sale, part paid", medianMs(saleMs), medianMs(saleFloorMs) + roundTrip,
                   "its bare transaction + one round trip", 1.3});

  // ---- Ageing of every customer, beside sqlite3 running the same grouping on the same file.
  const double ageMs = callMs(bridge, "AgeingPage", R"(["customer", "2025-01-02", 1, 1000])", 9);
  // The tool can't bind values, so the six placeholders are filled in as text, each pass replacing
  // the first one left. The dates lie 30, 60 and 90 days before 2025-01-02 and each is used twice,
  // in the order the query expects them. With fewer than six placeholders, replace throws.
  std::string sql = tallybarn::ageingSql(tallybarn::OwedSide::customers);
  for (const char* date :
       {"2024-12-03", "2024-12-03", "2024-11-03", "2024-11-03", "2024-10-04", "2024-10-04"}) {
    sql.replace(sql.find('?'), 1, std::string("'") + date + "'");
  }
  std::vector<double> cliMs, startMs;
  for (int i = 0; i < kRuns; ++i) {
    // The time includes starting the process and reading all its output. Start-up is measured
    // separately and printed for reference, not subtracted from the floor.
    cliMs.push_back(timeMs([&] { runTool({"sqlite3", app.dbPath(), sql}); }));
    startMs.push_back(timeMs([&] { runTool({"sqlite3", app.dbPath(), "SELECT 1"}); }));
  }
  goals.push_back({"ageing of 20 000 customers", ageMs, medianMs(cliMs),
                   "sqlite3 running the same grouping", 2});

#ifdef TALLYBARN_OWED_SERVER
  // ---- The same ageing on a throwaway server holding the large shop, beside psql.
  try {
    auto cluster = tallybarn::testing::PgCluster::create();
    const std::string database = cluster->createDatabase();
    const std::string conninfo = cluster->conninfo(database);
    const double copyS = timeMs([&] {
                           auto server = tallybarn::Db::openServer(conninfo);
                           tallybarn::copyFileToServer(*app.db(), *server, true);
                           server->close();
                         }) /
                         1000;
    // Both variables must be set before the App is made, so that it opens the server's database
    // and keeps its folder apart from the large shop's.
    setenv("TALLYBARN_DATABASE", conninfo.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "server").c_str(), 1);
    fs::create_directories(dir / "server");
    auto clock = std::make_shared<tallybarn::SettableClock>();
    clock->set(tallybarn::parseDateTime(kNow));
    tallybarn::App onServer(clock);
    onServer.startup(std::make_shared<tallybarn::ScriptedDialogs>());
    // No account is created here: the login relies on the one that came over with the copied data.
    onServer.Login("admin", "bench-secret");
    Bridge serverBridge(onServer);
    // Gives the planner statistics on the freshly copied tables, so neither the application nor
    // psql is timed on plans made without them.
    cluster->sql(database, "ANALYZE");
    const double serverAge =
        callMs(serverBridge, "AgeingPage", R"(["customer", "2025-01-02", 1, 1000])", 9);
    std::string psql = "/usr/lib/postgresql/15/bin/psql";
    for (const char* v : {"17", "16", "15"}) {
      const std::string candidate = std::string("/usr/lib/postgresql/") + v + "/bin/psql";
      if (fs::exists(candidate)) psql = candidate;
    }
    std::vector<double> psqlMs, psqlStart;
    for (int i = 0; i < kRuns; ++i) {
      // The options -qAt leave out messages, alignment and headers, so little of the time goes
      // into formatting. The SQL is the text already filled with dates for sqlite3.
      psqlMs.push_back(timeMs([&] { runTool({psql, "-qAt", "-d", conninfo, "-c", sql}); }));
      psqlStart.push_back(timeMs([&] {
        runTool({psql, "-qAt", "-d", conninfo, "-c", "SELECT 1"});
      }));
    }
    goals.push_back({"ageing of 20 000 customers, server", serverAge, medianMs(psqlMs),
                     "psql running the same grouping", 2});
    std::printf("server: the large shop copied in %.1f s; psql start-up alone %.2f ms\n", copyS,
                medianMs(psqlStart));
    unsetenv("TALLYBARN_DATABASE");
  } catch (const std::exception& e) {
    // A failure in the server part costs just its own figures; the goals gathered before it are
    // still printed.
    std::printf("server figures skipped: %s\n", e.what());
  }
#endif

  std::printf("%-36s %12s %12s  %-40s %6s %6s\n", "", "measured ms", "floor ms", "floor", "ratio",
              "goal");
  // A missed goal is only shown by the sign: 3 ms over a floor of 2 ms prints 1.50 and meets a
  // limit of 1.5, while 4 ms prints 2.00 with >. The exit status stays 0 either way.
  for (const Goal& g : goals) {
    std::printf("%-36s %12.2f %12.2f  %-40s %6.2f %5s%.1f\n", g.what.c_str(), g.measured, g.floor,
                g.floorText.c_str(), g.measured / g.floor,
                g.measured / g.floor <= g.limit ? "≤" : ">", g.limit);
  }
  std::printf("ListPartners, all 20 000 customers with balances (reference): %.2f ms\n", allRows);
  std::printf("the check of the cached figures at each opening (reference): %.1f ms\n",
              medianMs(checks));
  std::printf(
      "statement, the screen's page of 50 (reference): %.3f ms of 50 rows beside %.3f ms of 10 "
      "(all the other customer has)\n",
      page50, few50);
  std::printf("sqlite3 start-up alone (SELECT 1): %.2f ms, part of its ageing figure\n",
              medianMs(startMs));
  return 0;
}
