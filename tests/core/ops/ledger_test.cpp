// Each goods' movements: every kind of document in time order with its number, partner, in/out
// and the stock after it, paged; deleted documents gone; a random mix of every movement kind
// whose balances always end at the stock; the fill of a file written before the ledger; CSV.
#include "ops/ledger.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "app.h"
#include "test_app.h"
#include "text.h"

namespace tallybarn {
namespace {

using testing::errorOf;
using testing::readFile;
using testing::TestApp;
using Row = std::vector<std::string>;

// Drives the goods movement listing and its CSV export through the app the way a user would:
// documents are created and deleted by service calls, then the listing is compared with expected
// rows and with the stock column. Each test builds its own TestApp and logs in before touching
// data. The small helpers build goods and order lines, read stock and line ids straight from the
// tables, collect pages and flatten a movement into one string. The central rule is that opening
// stock plus all ins minus all outs equals the current stock, with each row's balance being the
// running sum.
int64_t newGoods(TestApp& t, const std::string& code, const std::string& name, double stock) {
  Goods g;
  g.goodsCode = code;
  g.name = name;
  g.unit = "瓶";
  g.costPrice = 2;
  g.salePrice = 5;
  g.stockNum = stock;
  return t->SaveGoods(g).id;
}

OrderItem line(int64_t goodsId, double num, double price = 3) {
  OrderItem it;
  it.goodsId = goodsId;
  it.num = num;
  it.price = price;
  return it;
}

// Reads the column itself rather than the listing, so the ledger is checked against a figure it
// did not produce.
double stockOf(TestApp& t, int64_t goodsId) {
  return std::stod(t.value("SELECT stock_num FROM goods WHERE id = ?", {goodsId}));
}

// MIN(id) settles which line is meant when an order holds the same goods twice. The table name is
// concatenated because SQL cannot bind an identifier; the two ids are bound.
int64_t firstLine(TestApp& t, const std::string& table, int64_t orderId, int64_t goodsId) {
  return std::stoll(t.value("SELECT MIN(id) FROM " + table + " WHERE order_id = ? AND goods_id = ?",
                            {orderId, goodsId}));
}

// Every movement of a goods, read page by page.
std::vector<Movement> allMoves(TestApp& t, int64_t goodsId, int64_t pageSize) {
  std::vector<Movement> out;
  // Stops once the collected rows reach the total, so 7 rows at page size 3 take three calls (3,
  // 3, 1). The empty-page test ends the loop even if the total claims more rows than the pages
  // deliver.
  for (int64_t page = 1;; ++page) {
    const MovementPage p = t->GoodsMovementsPage(goodsId, page, pageSize);
    out.insert(out.end(), p.rows.begin(), p.rows.end());
    if (p.rows.empty() || static_cast<int64_t>(out.size()) >= p.total) break;
  }
  return out;
}

// One row as "kind docNo partner in out balance", for whole-list comparisons.
std::string describe(const Movement& m) {
  // In and out are both printed even when zero, and an empty partner leaves two spaces in a row,
  // which the expected strings below must reproduce.
  return m.kind + " " + m.docNo + " " + m.partnerName + " +" + trimNum(m.inNum) + " -" +
         trimNum(m.outNum) + " =" + trimNum(m.balance);
}

class Movements : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(Movements);

TEST_P(Movements, EveryKindInTimeOrderWithTheStockAfterEach) {
  TestApp t;
  t.loginAdmin();
  const int64_t cola = newGoods(t, "SP001", "可乐", 12);
  const int64_t other = newGoods(t, "SP002", "雪碧", 5);
  Partner p;
  p.name = "华东食品";
  const int64_t acme = t->SavePartner("supplier", p).id;
  p.name = "王老板";
  const int64_t wang = t->SavePartner("customer", p).id;

  // Each document gets its own hour, so the expected order depends on time alone. The date also
  // shows up in the document numbers, as in XT20240315001.
  t.setNow("2024-03-15 09:00:00");
  const Order buy = t->CreatePurchase({acme, "", {line(cola, 10), line(other, 1)}});
  t.setNow("2024-03-15 10:00:00");
  // The same goods on two lines must give two movements, each with its own balance: 22 - 4 = 18,
  // then 18 - 3 = 15.
  const Order sell = t->CreateSale({wang, "", {line(cola, 4), line(cola, 3)}});
  t.setNow("2024-03-15 11:00:00");
  t->CreateSaleReturn({sell.id, "", {{firstLine(t, "sale_order_item", sell.id, cola), 2, 3}}});
  t.setNow("2024-03-15 12:00:00");
  t->CreatePurchaseReturn(
      {buy.id, "", {{firstLine(t, "purchase_order_item", buy.id, cola), 1, 3}}});
  t.setNow("2024-03-15 13:00:00");
  // The book quantity is 16 because 12 + 10 - 4 - 3 + 2 - 1 = 16. Counting 15 records only the
  // difference, one out.
  t->SaveStockCount({"", "", {{cola, 16, 15}}});
  t.setNow("2024-03-15 14:00:00");
  // Partner id 0 means no supplier, so this row's partner name is expected to be empty.
  const Order late = t->CreatePurchase({0, "", {line(cola, 5)}});

  const MovementPage page = t->GoodsMovementsPage(cola, 1, 20);
  EXPECT_EQ(page.goodsCode, "SP001");
  EXPECT_EQ(page.openingStock, 12);
  EXPECT_EQ(page.stockNum, 20);
  // Movements are counted per order line, not per document: six documents give seven rows because
  // the sale has two lines for these goods.
  EXPECT_EQ(page.total, 7);
  std::vector<std::string> rows;
  for (const auto& m : page.rows) rows.push_back(describe(m));
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "采购入库 " + buy.orderNo + " 华东食品 +10 -0 =22",
                      "销售出库 " + sell.orderNo + " 王老板 +0 -4 =18",
                      "销售出库 " + sell.orderNo + " 王老板 +0 -3 =15",
                      "销售退货 XT20240315001 王老板 +2 -0 =17",
                      "采购退货 CT20240315001 华东食品 +0 -1 =16",
                      "盘点 PD20240315001  +0 -1 =15",
                      "采购入库 " + late.orderNo + "  +5 -0 =20",
                  }));
  EXPECT_EQ(page.rows[0].time, "2024-03-15 09:00:00");
  EXPECT_EQ(page.rows[0].docKind, "purchase");
  EXPECT_EQ(page.rows[0].docId, buy.id);
  EXPECT_EQ(page.rows[3].docKind, "saleReturn");
  EXPECT_EQ(page.rows[5].docKind, "count");

  // A later page goes on from the balance the earlier ones left.
  const MovementPage second = t->GoodsMovementsPage(cola, 2, 3);
  // Page 2 at size 3 holds rows 4 to 6, with balances 17, 16 and 15. Page 4 would start at row 10,
  // past the seventh and last, and comes back empty instead of failing.
  ASSERT_EQ(second.rows.size(), 3u);
  EXPECT_EQ(second.rows[0].balance, 17);
  EXPECT_EQ(second.rows[2].balance, 15);
  EXPECT_TRUE(t->GoodsMovementsPage(cola, 4, 3).rows.empty());

  // A deleted document leaves the list as its stock effect leaves the stock.
  t->DeletePurchase(late.id);
  const MovementPage after = t->GoodsMovementsPage(cola, 1, 20);
  EXPECT_EQ(after.total, 6);
  EXPECT_EQ(after.rows.back().balance, 15);
  EXPECT_EQ(after.stockNum, 15);
  // The other goods took part only in the first purchase, so deleting the late one must leave its
  // single movement alone.
  EXPECT_EQ(t->GoodsMovementsPage(other, 1, 20).total, 1);

  EXPECT_EQ(errorOf([&] { t->GoodsMovementsPage(999, 1, 20); }), "商品不存在");
  t->Logout();
  EXPECT_EQ(errorOf([&] { t->GoodsMovementsPage(cola, 1, 20); }), "登录已失效，请重新登录");
}

// A random mix of every document kind, deletions of each included, on a few goods: for every
// goods the movements start from the stock it was created with and end at its stock.
TEST_P(Movements, BalancesAlwaysEndAtTheStock) {
  // Fixed seeds make a failing mix repeatable, and the seed is printed in the failure messages.
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    TestApp t;
    t.loginAdmin();
    std::mt19937 rng(seed);
    // Plain modulo keeps the sequence the same on every standard library, which
    // uniform_int_distribution does not promise. n must not be zero, hence the empty checks before
    // picking from a document list.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::map<int64_t, double> opening;
    for (int i = 0; i < 4; ++i) {
      const double stock = pick(8);
      opening[newGoods(t, "SP00" + std::to_string(i), "商品" + std::to_string(i), stock)] = stock;
    }
    std::vector<int64_t> goods;
    for (const auto& [id, stock] : opening) goods.push_back(id);
    std::vector<Order> sales, purchases;
    std::vector<int64_t> saleReturns, purchaseReturns;
    int refused = 0;
    for (int step = 0; step < 120; ++step) {
      // Twenty steps share one timestamp, and the days run from 10 to 15 (119 / 20 = 5). Many
      // movements therefore tie on time, and their balances must still chain correctly.
      t.setNow("2024-03-" + std::to_string(10 + step / 20) + " 10:00:00");
      const int64_t g = goods[pick(goods.size())];
      try {
        // Purchases and sales get two of the eight outcomes each, so there are usually documents
        // to return or delete.
        switch (pick(8)) {
          case 0:
          case 1:
            purchases.push_back(
                t->CreatePurchase({0, "", {line(g, 1 + pick(5)), line(goods[pick(4)], 1)}}));
            break;
          case 2:
          case 3:
            sales.push_back(t->CreateSale({0, "", {line(g, 1 + pick(3)), line(g, 1)}}));
            break;
          case 4:
            if (!sales.empty()) {
              const Order& o = sales[pick(sales.size())];
              const auto sheet = t->GetSaleReturnSheet(o.id);
              const ReturnLine& l = sheet.lines[pick(sheet.lines.size())];
              // The quantity is 1 or 2, while a line may hold just 1 or be partly returned
              // already, so some of these calls are refused. A refusal throws before push_back,
              // keeping the list to returns that exist.
              saleReturns.push_back(
                  t->CreateSaleReturn({o.id, "", {{l.lineId, 1.0 + pick(2), 3}}}).id);
            }
            break;
          case 5:
            if (!purchases.empty()) {
              const Order& o = purchases[pick(purchases.size())];
              const auto sheet = t->GetPurchaseReturnSheet(o.id);
              const ReturnLine& l = sheet.lines[pick(sheet.lines.size())];
              purchaseReturns.push_back(
                  t->CreatePurchaseReturn({o.id, "", {{l.lineId, 1.0 + pick(2), 3}}}).id);
            }
            break;
          case 6:
            // The current stock is passed as the book quantity, and the counted one is anything
            // from 0 to 9.
            t->SaveStockCount({"", "", {{g, stockOf(t, g), static_cast<double>(pick(10))}}});
            break;
          case 7: {
            // Delete one document of a random kind; refusals (stock, returns) are part of it.
            const int kind = pick(4);
            if (kind == 0 && !sales.empty()) {
              const size_t i = pick(sales.size());
              // The service call comes before the erase: if it is refused, the exception skips the
              // erase and the order stays available for later steps.
              t->DeleteSale(sales[i].id);
              sales.erase(sales.begin() + static_cast<long>(i));
            } else if (kind == 1 && !purchases.empty()) {
              const size_t i = pick(purchases.size());
              t->DeletePurchase(purchases[i].id);
              purchases.erase(purchases.begin() + static_cast<long>(i));
            } else if (kind == 2 && !saleReturns.empty()) {
              const size_t i = pick(saleReturns.size());
              t->DeleteSaleReturn(saleReturns[i]);
              saleReturns.erase(saleReturns.begin() + static_cast<long>(i));
            } else if (kind == 3 && !purchaseReturns.empty()) {
              const size_t i = pick(purchaseReturns.size());
              t->DeletePurchaseReturn(purchaseReturns[i]);
              purchaseReturns.erase(purchaseReturns.begin() + static_cast<long>(i));
            }
            break;
          }
        }
      } catch (const AppError&) {
        ++refused;  // beyond stock or returnable: nothing may have changed
      }
    }
    // Without a single refusal the run would say nothing about refused documents leaving stock and
    // ledger untouched.
    EXPECT_GT(refused, 0) << "seed " << seed << ": the mix never met a refusal";
    for (const int64_t g : goods) {
      // A page size of 7 makes longer lists span several pages, so the balance carried from one
      // page to the next is checked too.
      const std::vector<Movement> moves = allMoves(t, g, 7);
      const MovementPage head = t->GoodsMovementsPage(g, 1, 1);
      EXPECT_EQ(head.openingStock, opening[g]) << "seed " << seed << " goods " << g;
      EXPECT_EQ(static_cast<int64_t>(moves.size()), head.total);
      double balance = opening[g];
      for (const Movement& m : moves) {
        balance += m.inNum - m.outNum;
        // Exact comparison of doubles works here because every quantity in the mix is a small
        // whole number.
        ASSERT_EQ(m.balance, balance) << "seed " << seed << " movement " << m.id;
      }
      EXPECT_EQ(balance, stockOf(t, g)) << "seed " << seed << " goods " << g;
      // The ledger holds nothing of a document that is gone.
      EXPECT_EQ(t.value("SELECT COUNT(*) FROM stock_move WHERE goods_id = ?", {g}),
                std::to_string(moves.size()));
    }
  }
}

TEST_P(Movements, AFileFromBeforeTheLedgerIsFilledFromItsOrders) {
  TestApp t;
  if (t.engine() != Engine::kSqlite) GTEST_SKIP() << "files from before the ledger are SQLite's";
  t.loginAdmin();
  // Rows as an older program wrote them: no ledger rows at all, and the version it knew.
  t->db()->exec(
      "INSERT INTO goods (goods_code, name, stock_num) VALUES ('SP001', '可乐', 13), "
      "('SP002', '雪碧', 4)");
  const std::string cola = t.value("SELECT id FROM goods WHERE goods_code = 'SP001'");
  t->db()->exec(
      "INSERT INTO purchase_order (order_no, supplier_id, create_time) VALUES "
      "('RK20240301001', 0, '2024-03-01 09:00:00')");
  t->db()->exec(
      "INSERT INTO sale_order (order_no, customer_id, create_time) VALUES "
      "('CK20240301001', 0, '2024-03-01 09:00:00'), ('CK20240228001', 0, '2024-02-28 18:00:00')");
  // INSERT ... SELECT adds one line for every order present: one purchase line of 10 here, and two
  // sale lines of 2 below.
  t->db()->exec(
      "INSERT INTO purchase_order_item (order_id, goods_id, num) SELECT id, ?, 10 FROM "
      "purchase_order",
      {std::stoll(cola)});
  t->db()->exec(
      "INSERT INTO sale_order_item (order_id, goods_id, num) SELECT id, ?, 2 FROM sale_order",
      {std::stoll(cola)});
  // Sets the stored schema version back to 2, so that the reopen treats the file as an old one and
  // fills the ledger.
  t->db()->run([](Conn& c) { c.raw().exec("PRAGMA user_version = 2"); });
  t->reopenDB();

  const MovementPage p = t->GoodsMovementsPage(std::stoll(cola), 1, 20);
  // The old file has no opening stock, so it is worked back from the present 13: take off the 10
  // bought and add the 4 sold, giving 7. Forward again, 7 - 2 = 5, 5 + 10 = 15, 15 - 2 = 13.
  EXPECT_EQ(p.openingStock, 13 - 10 + 4);
  std::vector<std::string> rows;
  for (const auto& m : p.rows) rows.push_back(describe(m));
  // By time; a purchase and a sale of the same second, the purchase first.
  EXPECT_EQ(rows, (std::vector<std::string>{"销售出库 CK20240228001  +0 -2 =5",
                                            "采购入库 RK20240301001  +10 -0 =15",
                                            "销售出库 CK20240301001  +0 -2 =13"}));
  const std::string sprite = t.value("SELECT id FROM goods WHERE goods_code = 'SP002'");
  // With no orders to undo, the opening stock is simply the current stock.
  EXPECT_EQ(t->GoodsMovementsPage(std::stoll(sprite), 1, 20).openingStock, 4);

  // Filled once: opening again adds nothing.
  t->reopenDB();
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM stock_move"), "3");
}

TEST_P(Movements, ExportWritesEveryMovementWithItsBalance) {
  TestApp t;
  t.loginAdmin();
  // The fractional opening stock shows the number formats apart: balances carry two decimals
  // (2.50, 12.50, 8.50), while moved quantities are written as plain 10 and 4.
  const int64_t cola = newGoods(t, "SP001", "可乐", 2.5);
  const Order buy = t->CreatePurchase({0, "", {line(cola, 10)}});
  const Order sell = t->CreateSale({0, "", {line(cola, 4)}});
  const auto path = t.configDir() / "moves.csv";
  // The answer has to be queued before the export, which asks the save dialog for its path.
  t.dialogs().queueAnswer(path.string());
  EXPECT_EQ(t->ExportGoodsMovementsCSV(cola), path.string());
  // The file starts with the UTF-8 byte order mark, which lets spreadsheet programs recognise the
  // encoding of the Chinese text. The opening stock gets a row of its own with only type and
  // balance filled.
  EXPECT_EQ(readFile(path),
            "\xEF\xBB\xBF"
            "商品流水,SP001,可乐\n"
            "时间,类型,单据编号,往来单位,入库数量,出库数量,结存\n"
            ",期初库存,,,,,2.50\n"
            "2024-03-15 10:00:00,采购入库," +
                buy.orderNo +
                ",,10,,12.50\n"
                "2024-03-15 10:00:00,销售出库," +
                sell.orderNo + ",,,4,8.50\n");
  // The logged count covers the two movements and leaves out the opening stock row.
  EXPECT_EQ(t.lastLog(), (Row{"boss", "库存", "SP001", "导出商品流水 CSV，共 2 条", "成功"}));
  EXPECT_EQ(t.dialogs().shown().back().defaultName, "商品流水-SP001-2024-03-15.csv");
  t.loginUser();
  EXPECT_EQ(errorOf([&] { t->ExportGoodsMovementsCSV(cola); }), "当前账号无此操作权限");
}

}  // namespace
}  // namespace tallybarn
