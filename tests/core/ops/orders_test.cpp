// Purchase and sale orders: the checks of creation and their order, pricing, numbering, the
// stored rows and log rows, listing filters, details, and deletion with its stock reversal.
#include "ops/orders.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "app.h"
#include "bridge.h"
#include "test_app.h"

namespace tallybarn {
namespace {

using testing::errorOf;
using testing::TestApp;

// Drives purchases and sales through the public calls of a TestApp and compares the returned
// Order, the stored rows, the goods' stock and the log with exact values. Goods, partners and
// sometimes ready-made orders are planted with SQL first; then a user logs in, since creation
// needs a session and deletion an administrator. Many tests run a table of cases, usually with a
// new TestApp per case so that numbers, ids and stock start afresh. Refusals are checked twice: by
// their exact text and by what the database still holds afterwards.
class CreateOrder : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(CreateOrder);
class DeleteOrder : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(DeleteOrder);
class OrderDetails : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(OrderDetails);
class OrderListingCap : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(OrderListingCap);
class OrderNumber : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(OrderNumber);
class OrderPage : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(OrderPage);
class OrderSort : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(OrderSort);
using Row = std::vector<std::string>;

// Lets one test body run for both kinds of order; create() turns the value into the matching call.
enum class Kind { kPurchase, kSale };

const char* kindName(Kind k) { return k == Kind::kPurchase ? "purchase" : "sale"; }

// Inserts an enabled goods row (unless told otherwise); answers its id.
int64_t insertGoods(TestApp& t, const std::string& code, const std::string& name, double stock,
                    int64_t status = 1) {
  // The prices 1.5 and 3 are the same for every goods made here, and the purchase test relies on
  // them to show that an order leaves them alone. The code must be new, because the id is looked
  // up by it.
  t->db()->exec(
      "INSERT INTO goods (goods_code, name, spec, unit, cost_price, sale_price, stock_num, "
      "status) VALUES (?, ?, '500ml', '瓶', 1.5, 3, ?, ?)",
      {code, name, stock, status});
  return std::stoll(t.value("SELECT id FROM goods WHERE goods_code = ?", {code}));
}

// A table name cannot be bound as a parameter, so it is joined into the text; the callers pass the
// literals "supplier" and "customer". The name should be unique within its table, as the id is
// read back by name.
int64_t insertPartner(TestApp& t, const std::string& table, const std::string& name) {
  t->db()->exec("INSERT INTO " + table + " (name) VALUES (?)", {name});
  return std::stoll(t.value("SELECT id FROM " + table + " WHERE name = ?", {name}));
}

// The default price of 2 gives easy totals where the price does not matter: three pieces make 6.
OrderItem line(int64_t goodsId, double num, double price = 2) {
  OrderItem it;
  it.goodsId = goodsId;
  it.num = num;
  it.price = price;
  return it;
}

// Partner 0 stands for no partner, so most tests can leave it out.
OrderInput input(std::vector<OrderItem> items, int64_t partnerId = 0, std::string remark = "") {
  return {partnerId, std::move(remark), std::move(items)};
}

Order create(TestApp& t, Kind k, const OrderInput& in) {
  return k == Kind::kPurchase ? t->CreatePurchase(in) : t->CreateSale(in);
}

// Reads the stored column itself, so a wrong figure cannot be hidden by what a creation or
// deletion call returns.
double stockOf(TestApp& t, int64_t goodsId) {
  return std::stod(t.value("SELECT stock_num FROM goods WHERE id = ?", {goodsId}));
}

std::string count(TestApp& t, const std::string& table) {
  return t.value("SELECT COUNT(*) FROM " + table);
}

std::vector<std::string> numbers(const std::vector<Order>& orders) {
  std::vector<std::string> out;
  for (const auto& o : orders) out.push_back(o.orderNo);
  return out;
}

// Inserts an order row directly, stamped `time`, with no lines.
void insertOrder(TestApp& t, const std::string& table, const std::string& no,
                 const std::string& time = "2024-03-15 09:00:00") {
  // Skips the numbering and the login, so a test can plant any number, even a malformed one.
  // Partner, total and user are left to the table's defaults.
  t->db()->exec("INSERT INTO " + table + " (order_no, create_time) VALUES (?, ?)", {no, time});
}

void expectIntact(TestApp& t) { EXPECT_EQ(t.integrity(), "ok"); }

// ---- Creation

TEST_P(CreateOrder, ChecksRunInOrderAndAFailureStoresNothing) {
  // Where a name says one check comes before another, the line breaks both rules and the message
  // shows which was tested first. A line with goods 0, quantity 0 and price -1 breaks three and
  // must be refused for its goods.
  struct Case {
    const char* name;
    bool login;
    // Set for the case that only a sale can fail, and for the one where the disabled goods must
    // win over the stock check.
    bool saleOnly;
    std::vector<OrderItem> items;  // goods ids: 1 = 可乐 (stock 5), 2 = 旧货 (disabled)
    std::string want;
  } cases[] = {
      {"no session before the empty list", false, false, {}, "登录已失效，请重新登录"},
      {"no session with lines", false, false, {line(1, 1)}, "登录已失效，请重新登录"},
      {"empty list", true, false, {}, "请至少添加一条商品明细"},
      {"goods not chosen", true, false, {line(0, 1)}, "存在未选择的商品"},
      {"negative goods id", true, false, {line(-3, 1)}, "存在未选择的商品"},
      {"goods checked before quantity", true, false, {line(0, 0, -1)}, "存在未选择的商品"},
      {"zero quantity", true, false, {line(1, 0)}, "商品数量必须大于 0"},
      {"negative quantity", true, false, {line(1, -2)}, "商品数量必须大于 0"},
      {"quantity checked before price", true, false, {line(1, 0, -1)}, "商品数量必须大于 0"},
      {"negative price", true, false, {line(1, 1, -0.01)}, "单价不能为负数"},
      {"price checked before the goods row", true, false, {line(99, 1, -1)}, "单价不能为负数"},
      {"missing goods", true, false, {line(99, 1)}, "商品不存在或已被删除"},
      {"disabled goods", true, false, {line(2, 1)}, "商品【旧货】已停用，不能录入单据"},
      {"disabled checked before the stock",
       true,
       true,
       {line(2, 100)},
       "商品【旧货】已停用，不能录入单据"},
      {"sale above the stock",
       true,
       true,
       {line(1, 6)},
       "库存不足拦截：商品【可乐】当前库存 5，本次出库 6"},
      {"lines checked one by one, not check by check",
       true,
       false,
       {line(1, 1), line(99, 1), line(1, 0)},
       "商品不存在或已被删除"},
      {"third line fails", true, false, {line(1, 1), line(1, 2), line(0, 1)}, "存在未选择的商品"},
  };
  for (const Kind k : {Kind::kPurchase, Kind::kSale}) {
    for (const auto& c : cases) {
      // A purchase has no upper limit from the stock, so these cases would not show the same thing
      // for it.
      if (c.saleOnly && k == Kind::kPurchase) continue;
      TestApp t;
      // The cases name the goods by the ids 1 and 2, so the insertion order is part of the test
      // and is asserted.
      ASSERT_EQ(insertGoods(t, "A1", "可乐", 5), 1);
      ASSERT_EQ(insertGoods(t, "A2", "旧货", 50, 0), 2);
      if (c.login) t.loginUser();
      // Taken after the login, which writes a log row of its own.
      const int64_t logs = t.logCount();
      EXPECT_EQ(errorOf([&] { create(t, k, input(c.items)); }), c.want)
          << kindName(k) << ": " << c.name;
      const std::string table = k == Kind::kPurchase ? "purchase_order" : "sale_order";
      EXPECT_EQ(count(t, table), "0") << c.name;
      EXPECT_EQ(count(t, table + "_item"), "0") << c.name;
      // Both goods keep their opening 5 and 50, so the good lines before a failing one left no
      // trace either.
      EXPECT_EQ(stockOf(t, 1), 5) << c.name;
      EXPECT_EQ(stockOf(t, 2), 50) << c.name;
      EXPECT_EQ(t.logCount(), logs) << c.name;
    }
  }
}

TEST_P(CreateOrder, PurchaseStoresOrderLinesStockAndLogRow) {
  // A time other than TestApp's usual one, so that the number's date and the stored stamp visibly
  // come from the clock.
  TestApp t("2024-03-15 14:05:09");
  const int64_t a = insertGoods(t, "A1", "可乐", 4);
  const int64_t b = insertGoods(t, "B1", "雪碧", 0);
  const int64_t supplier = insertPartner(t, "supplier", "华东供应");
  t.loginUser();

  // The first goods appears on two lines, which stay separate rows. Its stock becomes 4 + 3 + 1.5
  // = 8.5. The blanks around the remark are there to be trimmed.
  const Order o = t->CreatePurchase(
      input({line(a, 3, 2.5), line(b, 1, 0.125), line(a, 1.5, 0.125)}, supplier, "  月初补货 "));
  EXPECT_GT(o.id, 0);
  EXPECT_EQ(o.orderNo, "RK20240315001");
  EXPECT_EQ(o.partnerId, supplier);
  EXPECT_EQ(o.partnerName, "华东供应");
  // Rounded line by line (7.5, 0.13, 0.19) and the sum rounded again: not round2(7.8125).
  EXPECT_DOUBLE_EQ(o.totalMoney, 7.82);
  EXPECT_EQ(o.remark, "月初补货");
  EXPECT_EQ(o.createUser, "clerk");
  EXPECT_EQ(o.createTime, "2024-03-15 14:05:09");
  EXPECT_EQ(o.itemCount, 3);
  // Creation answers the header and the line count; the lines themselves come only with the
  // details.
  EXPECT_FALSE(o.items.has_value());

  EXPECT_EQ(t.rows("SELECT id, order_no, supplier_id, total_money, remark, create_user, "
                   "create_time FROM purchase_order"),
            (std::vector<Row>{{std::to_string(o.id), "RK20240315001", std::to_string(supplier),
                               "7.82", "月初补货", "clerk", "2024-03-15 14:05:09"}}));
  // The unit price is stored as entered, 0.125, while the subtotal is rounded to 0.13.
  EXPECT_EQ(t.rows("SELECT order_id, goods_id, num, cost_price, subtotal FROM "
                   "purchase_order_item ORDER BY id"),
            (std::vector<Row>{{std::to_string(o.id), std::to_string(a), "3.0", "2.5", "7.5"},
                              {std::to_string(o.id), std::to_string(b), "1.0", "0.125", "0.13"},
                              {std::to_string(o.id), std::to_string(a), "1.5", "0.125", "0.19"}}));
  EXPECT_EQ(stockOf(t, a), 8.5);
  EXPECT_EQ(stockOf(t, b), 1);
  // A purchase never rewrites the goods' own prices.
  EXPECT_EQ(t.rows("SELECT DISTINCT cost_price, sale_price FROM goods"),
            (std::vector<Row>{{"1.5", "3.0"}}));
  // The log row names the clerk, the order number and the number of lines, not of different goods:
  // three lines here, for two goods.
  EXPECT_EQ(t.lastLog(),
            (Row{"clerk", "入库", "RK20240315001", "新增入库单 3 个商品，合计 ¥7.82", "成功"}));
  expectIntact(t);
}

TEST_P(CreateOrder, SaleLowersStockAndLogsItsOwnLabel) {
  TestApp t;
  const int64_t a = insertGoods(t, "A1", "可乐", 10);
  const int64_t customer = insertPartner(t, "customer", "张三超市");
  t.loginUser();
  // 4 at 9.375 make 37.5, and the stock falls from 10 to 6.
  const Order o = t->CreateSale(input({line(a, 4, 9.375)}, customer));
  EXPECT_EQ(o.orderNo, "CK20240315001");
  EXPECT_EQ(o.partnerName, "张三超市");
  EXPECT_DOUBLE_EQ(o.totalMoney, 37.5);
  EXPECT_EQ(stockOf(t, a), 6);
  EXPECT_EQ(t.rows("SELECT goods_id, num, sale_price, subtotal FROM sale_order_item"),
            (std::vector<Row>{{std::to_string(a), "4.0", "9.375", "37.5"}}));
  EXPECT_EQ(t.value("SELECT customer_id FROM sale_order"), std::to_string(customer));
  // Money in the log text gets two decimals when it has a fraction, 37.50 here; a whole amount
  // such as 6 is written without any.
  EXPECT_EQ(t.lastLog(),
            (Row{"clerk", "出库", "CK20240315001", "新增出库单 1 个商品，合计 ¥37.50", "成功"}));
  expectIntact(t);
}

// A document for a partner that is not there (never was, or deleted) would name nobody, and
// what it is owed would be lost; no partner at all (0) stays allowed.
TEST_P(CreateOrder, PartnerThatIsNotThereIsRefused) {
  TestApp t;
  const int64_t a = insertGoods(t, "A1", "可乐", 10);
  const int64_t gone = insertPartner(t, "customer", "已删除");
  const int64_t goneSupplier = insertPartner(t, "supplier", "已删除");
  // Deleting with SQL leaves ids that were once valid, the case of a form still open while its
  // partner is removed.
  t->db()->exec("DELETE FROM customer");
  t->db()->exec("DELETE FROM supplier");
  t.loginUser();
  for (const Kind k : {Kind::kPurchase, Kind::kSale}) {
    const char* want = k == Kind::kSale ? "客户不存在或已被删除" : "供应商不存在或已被删除";
    // -1 is refused like an unknown id. Creation takes only 0 as no partner, while the listing
    // filter treats every value below 1 as no filter.
    for (const int64_t id : {k == Kind::kSale ? gone : goneSupplier, int64_t{999}, int64_t{-1}}) {
      EXPECT_EQ(errorOf([&] { create(t, k, input({line(a, 1)}, id)); }), want)
          << kindName(k) << " " << id;
    }
  }
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM purchase_order"), "0");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sale_order"), "0");
  EXPECT_EQ(stockOf(t, a), 10);
  // The same goods and quantity with partner 0 succeed, so the refusals above were about the
  // partner alone.
  EXPECT_EQ(create(t, Kind::kSale, input({line(a, 1)}, 0)).partnerName, "");
  expectIntact(t);
}

// The table holds the limit from both sides: a sale of exactly the stock is accepted and leaves 0,
// one unit more is refused and leaves the stock as it was.
TEST_P(CreateOrder, SaleAgainstTheStockAsRead) {
  struct Case {
    const char* name;
    double stock;
    std::vector<double> nums;
    std::string wantError;  // empty: accepted
    // For a refused sale this equals the opening stock, for an accepted one the stock less the sum
    // of nums.
    double wantStock;
  } cases[] = {
      {"exactly the stock", 5, {5}, "", 0},
      {"one unit above", 5, {6}, "库存不足拦截：商品【可乐】当前库存 5，本次出库 6", 5},
      {"fractional stock in the message",
       2.5,
       {3},
       "库存不足拦截：商品【可乐】当前库存 2.50，本次出库 3",
       2.5},
      {"fractional quantity in the message",
       1,
       {1.25},
       "库存不足拦截：商品【可乐】当前库存 1，本次出库 1.25",
       1},
      // Lines of one goods count together (each checked with the running total) but stay
      // separate lines; the message names the running total of the failing line.
      {"two lines of one goods above the stock together",
       5,
       {3, 3},
       "库存不足拦截：商品【可乐】当前库存 5，本次出库 6",
       5},
      {"two lines of one goods taking the whole stock", 5, {3, 2}, "", 0},
      {"third line tips the running total",
       5,
       {2, 2, 1.5},
       "库存不足拦截：商品【可乐】当前库存 5，本次出库 5.50",
       5},
      {"fractional quantity", 5, {1.5}, "", 3.5},
      {"zero stock", 0, {1}, "库存不足拦截：商品【可乐】当前库存 0，本次出库 1", 0},
      {"negative stock", -1, {1}, "库存不足拦截：商品【可乐】当前库存 -1，本次出库 1", -1},
  };
  for (const auto& c : cases) {
    TestApp t;
    const int64_t a = insertGoods(t, "A1", "可乐", c.stock);
    t.loginUser();
    std::vector<OrderItem> items;
    for (const double n : c.nums) items.push_back(line(a, n));
    if (c.wantError.empty()) {
      const Order o = t->CreateSale(input(items));
      // Two lines of one goods still count as two, in the answer and in the table.
      EXPECT_EQ(o.itemCount, static_cast<int64_t>(c.nums.size())) << c.name;
      EXPECT_EQ(count(t, "sale_order_item"), std::to_string(c.nums.size())) << c.name;
    } else {
      EXPECT_EQ(errorOf([&] { t->CreateSale(input(items)); }), c.wantError) << c.name;
      EXPECT_EQ(count(t, "sale_order"), "0") << c.name;
    }
    EXPECT_EQ(stockOf(t, a), c.wantStock) << c.name;
  }
}

// A sale could once take more than the stock by splitting one goods over several lines.
TEST_P(CreateOrder, SaleCountsEachGoodsAcrossItsLines) {
  // Running totals are kept per goods, so lines of different goods may alternate. In the last case
  // the second goods reaches 1 + 2 = 3 of its 2 on the third line and is reported, before the
  // fourth line with 9 of the first goods is reached.
  struct Case {
    const char* name;
    std::vector<std::pair<int, double>> lines;  // goods 0 = 可乐 (stock 5), 1 = 雪碧 (stock 2)
    std::string wantError;
    double wantA, wantB;
  } cases[] = {
      {"each goods within its own stock", {{0, 3}, {1, 2}, {0, 2}}, "", 0, 0},
      {"other goods do not add to the total", {{1, 2}, {0, 5}}, "", 0, 0},
      {"first goods over after another goods' line",
       {{0, 3}, {1, 1}, {0, 3}},
       "库存不足拦截：商品【可乐】当前库存 5，本次出库 6",
       5,
       2},
      {"second goods over on its second line",
       {{1, 1}, {0, 1}, {1, 2}, {0, 9}},
       "库存不足拦截：商品【雪碧】当前库存 2，本次出库 3",
       5,
       2},
  };
  for (const auto& c : cases) {
    TestApp t;
    const int64_t ids[] = {insertGoods(t, "A1", "可乐", 5), insertGoods(t, "A2", "雪碧", 2)};
    t.loginUser();
    std::vector<OrderItem> items;
    // The cases name goods by position, and the real ids are filled in here.
    for (const auto& [g, n] : c.lines) items.push_back(line(ids[g], n));
    if (c.wantError.empty()) {
      EXPECT_EQ(t->CreateSale(input(items)).itemCount, static_cast<int64_t>(c.lines.size()))
          << c.name;
    } else {
      EXPECT_EQ(errorOf([&] { t->CreateSale(input(items)); }), c.wantError) << c.name;
      EXPECT_EQ(count(t, "sale_order_item"), "0") << c.name;
    }
    // Both stocks are compared, as a refusal for one goods must also leave the other untouched.
    EXPECT_EQ(stockOf(t, ids[0]), c.wantA) << c.name;
    EXPECT_EQ(stockOf(t, ids[1]), c.wantB) << c.name;
  }
  // Purchases take no stock, so repeated lines are never limited.
  TestApp t;
  const int64_t a = insertGoods(t, "A1", "可乐", 1);
  t.loginUser();
  // 1 in stock and twice 3 bought make 7, though the lines together are far above the stock.
  t->CreatePurchase(input({line(a, 3), line(a, 3)}));
  EXPECT_EQ(stockOf(t, a), 7);
}

// The order and its log row are committed together: one durable commit per order.
TEST_P(CreateOrder, OrderAndItsLogRowShareOneCommit) {
  TestApp t;
  if (t.engine() != Engine::kSqlite) GTEST_SKIP() << "counts the commits of SQLite's file";
  const int64_t a = insertGoods(t, "A1", "可乐", 10);
  t.loginUser();
  int commits = 0;
  // The hook is set after the goods and the login are written, so only the commits of the sale are
  // counted.
  t->db()->run([&](Conn& c) {
    sqlite3_commit_hook(
        c.raw().getHandle(),
        [](void* n) {
          ++*static_cast<int*>(n);
          // Returning 0 lets the commit go on; any other value would turn it into a rollback.
          return 0;
        },
        &commits);
  });
  const Order o = t->CreateSale(input({line(a, 1), line(a, 2), line(a, 3, 1.25)}));
  // Taken off again because it points at the local counter commits.
  t->db()->run([&](Conn& c) { sqlite3_commit_hook(c.raw().getHandle(), nullptr, nullptr); });
  EXPECT_EQ(commits, 1);
  // The total is 2 + 4 + 3.75 = 9.75, with the first two lines at the default price.
  EXPECT_EQ(t.lastLog(),
            (Row{"clerk", "出库", o.orderNo, "新增出库单 3 个商品，合计 ¥9.75", "成功"}));
}

// A log row the database refuses must not cost the order: neither a refused insert nor one
// whose failure takes the whole transaction down with it (as a full disk may).
TEST_P(CreateOrder, FailedLogWriteStillStoresTheOrder) {
  if (GetParam() != Engine::kSqlite) GTEST_SKIP() << "fails the log row with SQLite's triggers";
  // In SQLite ABORT undoes only the refused statement, while ROLLBACK ends the whole transaction,
  // including the order written before the log row. The order must be stored in either case.
  for (const std::string raise : {"ABORT", "ROLLBACK"}) {
    for (const Kind k : {Kind::kPurchase, Kind::kSale}) {
      TestApp t;
      const int64_t a = insertGoods(t, "A1", "可乐", 10);
      t.loginUser();
      const int64_t logs = t.logCount();
      t->db()->exec("CREATE TRIGGER no_log BEFORE INSERT ON sys_log BEGIN SELECT RAISE(" + raise +
                    ", 'log refused'); END");
      // The call returns an order instead of throwing, so the caller does not learn of the lost
      // log row.
      const Order o = create(t, k, input({line(a, 4, 2.5)}));
      const std::string what = std::string(kindName(k)) + " with " + raise;
      const std::string table = k == Kind::kPurchase ? "purchase_order" : "sale_order";
      // Exactly one row with the returned id and number: an order written a second time after a
      // rollback must neither double nor differ from the answer.
      EXPECT_EQ(t.rows("SELECT id, order_no, total_money FROM " + table),
                (std::vector<Row>{{std::to_string(o.id), o.orderNo, "10.0"}}))
          << what;
      EXPECT_EQ(count(t, table + "_item"), "1") << what;
      // 10 with 4 bought is 14, with 4 sold 6. A second attempt that moved the stock twice would
      // show 18 or 2.
      EXPECT_EQ(stockOf(t, a), k == Kind::kPurchase ? 14 : 6) << what;
      EXPECT_EQ(t.logCount(), logs) << what;

      t->db()->exec("DROP TRIGGER no_log");
      const Order next = create(t, k, input({line(a, 1)}));
      // The kind's two letters and eight digits of date take ten characters, and the rest is the
      // sequence. 002 shows that the order with the failed log row used up one number only.
      EXPECT_EQ(next.orderNo.substr(10), "002") << what;
      // Position 2 of the log row is its target: with the trigger gone, logging works again.
      EXPECT_EQ(t.lastLog()[2], next.orderNo) << what;
      expectIntact(t);
    }
  }
}

// A sale or purchase reads each row it needs through an index and sorts nothing, however many
// goods, documents and documents of the day the shop has: a draw of the day's number that
// sorted the day's documents, say, would grow slower with every sale of the day.
TEST_P(CreateOrder, EveryStatementOfAnOrderOnCreditFindsItsRowsThroughAnIndex) {
  TestApp t;
  if (t.engine() != Engine::kSqlite) GTEST_SKIP() << "reads SQLite's query plans";
  const int64_t a = insertGoods(t, "A1", "可乐", 100), b = insertGoods(t, "B1", "雪碧", 100);
  const int64_t customer = insertPartner(t, "customer", "老王");
  const int64_t supplier = insertPartner(t, "supplier", "华东供应");
  t.loginUser();
  std::vector<std::string> statements;
  t->db()->run([&](Conn& c) {
    // From here on SQLite reports each statement as it starts to run, which collects what creation
    // really executes instead of a list kept by hand.
    sqlite3_trace_v2(
        c.raw().getHandle(), SQLITE_TRACE_STMT,
        [](unsigned, void* out, void* stmt, void* text) {
          // A trigger's statements come as comments; the statement itself is what is planned.
          if (std::string_view(static_cast<const char*>(text)).rfind("--", 0) != 0) {
            // sqlite3_sql gives the text with its placeholders, so the same statement run with
            // other values is the same text and can be removed as a duplicate below.
            static_cast<std::vector<std::string>*>(out)->push_back(
                sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
          }
          return 0;
        },
        &statements);
  });
  for (const Kind k : {Kind::kSale, Kind::kPurchase}) {
    // The second order of a kind draws its number with one of the day already there, the first
    // with none.
    for (int i = 0; i < 2; ++i) {
      // The three lines repeat a goods and cost 2 + 4 + 2 = 8; with 1 paid, 7 stays owed, so the
      // statements for partner and payment are traced as well.
      OrderInput in =
          input({line(a, 1), line(b, 2), line(a, 1)}, k == Kind::kSale ? customer : supplier);
      in.paidMoney = 1;
      create(t, k, in);
    }
  }
  t->db()->run([&](Conn& c) {
    // The trace must end before the plans are read, or the EXPLAIN statements would be added to
    // the vector while it is being sorted and walked.
    sqlite3_trace_v2(c.raw().getHandle(), 0, nullptr, nullptr);
    std::sort(statements.begin(), statements.end());
    statements.erase(std::unique(statements.begin(), statements.end()), statements.end());
    for (const std::string& sql : statements) {
      // The placeholders may stay unbound, because the plan is only described and the statement is
      // not run.
      SQLite::Statement plan(c.raw(), "EXPLAIN QUERY PLAN " + sql);
      while (plan.executeStep()) {
        // Column 3 of a query plan row is its description in words.
        const std::string step = plan.getColumn(3).getString();
        // SQLite names a temporary B-tree in the plan when it has to sort or group without the
        // help of an index.
        EXPECT_EQ(step.find("TEMP B-TREE"), std::string::npos) << step << "\n" << sql;
        // A step starting with SCAN reads a whole table or index. The one exception allowed is the
        // constant row, which reads no table.
        EXPECT_TRUE(step.rfind("SCAN ", 0) != 0 || step == "SCAN CONSTANT ROW") << step << "\n"
                                                                                << sql;
      }
    }
  });
  // Guards against an empty check: if the trace had caught nothing, the loop above would pass
  // without testing a plan.
  EXPECT_GT(statements.size(), 10u);
}

// A restore swaps the connection under the sales: the next sale is numbered and written in the
// restored file, with none of the statements kept from the closed connection.
TEST_P(CreateOrder, SalesGoOnInTheRestoredFile) {
  TestApp t;
  if (t.engine() != Engine::kSqlite) GTEST_SKIP() << "restores the local file";
  const int64_t a = insertGoods(t, "A1", "可乐", 10);
  t.loginAdmin();
  // This sale is in the backup; the sale of 2 and the purchase of 5 made after the backup must
  // disappear with the restore.
  t->CreateSale(input({line(a, 1)}));
  testing::TempDir out;
  const std::string backup = (out.path() / "backup.db").string();
  // The backup asks for its file in a dialog; the queued answer stands in for the user's choice,
  // and the same is done for the restore.
  t.dialogs().queueAnswer(backup);
  ASSERT_EQ(t->BackupDatabase(), backup);
  t->CreateSale(input({line(a, 2)}));
  t->CreatePurchase(input({line(a, 5)}));

  t.dialogs().queueAnswer(backup);
  ASSERT_EQ(t->RestoreDatabase(), backup);
  // Made at once after the restore and without a new login, so the administrator's session has to
  // outlast the swap.
  const Order o = t->CreateSale(input({line(a, 3)}));
  // The number 002 was already given to the sale lost in the restore. It is drawn again because
  // the sequence follows what the file holds.
  EXPECT_EQ(o.orderNo, "CK20240315002");
  // The backup holds 10 - 1 = 9, and this sale takes 3. Had the later orders survived, the stock
  // would be 12 before the sale.
  EXPECT_EQ(stockOf(t, a), 6);
  EXPECT_EQ(t.rows("SELECT order_no FROM sale_order ORDER BY id"),
            (std::vector<Row>{{"CK20240315001"}, {"CK20240315002"}}));
  EXPECT_EQ(count(t, "purchase_order"), "0");
  EXPECT_EQ(t.lastLog(),
            (Row{"boss", "出库", "CK20240315002", "新增出库单 1 个商品，合计 ¥6", "成功"}));
  expectIntact(t);
}

TEST_P(CreateOrder, PurchaseIsNotLimitedByStockAndTakesFractions) {
  TestApp t;
  const int64_t a = insertGoods(t, "A1", "可乐", -2);
  t.loginUser();
  // A stock below zero does not block a purchase, and a price of 0 is accepted: -2 + 1.5 = -0.5.
  t->CreatePurchase(input({line(a, 1.5, 0)}));
  EXPECT_EQ(stockOf(t, a), -0.5);
}

TEST_P(CreateOrder, RemarkIsTrimmed) {
  struct Case {
    // Besides ASCII blanks, the ideographic space U+3000 and the no-break space U+00A0 are trimmed
    // at both ends; the two spaces inside "a  b" stay.
    std::string in, want;
  } cases[] = {
      {"", ""},         {" \t\n ", ""}, {"\u3000\u00a0 ", ""}, {"\u3000 急单 \u00a0\n", "急单"},
      {"a  b", "a  b"},
  };
  TestApp t;
  const int64_t a = insertGoods(t, "A1", "可乐", 0);
  t.loginUser();
  for (const auto& c : cases) {
    const Order o = t->CreatePurchase(input({line(a, 1)}, 0, c.in));
    EXPECT_EQ(o.remark, c.want) << "[" << c.in << "]";
    // The stored text is compared too, so the trimming is not just done on the answer.
    EXPECT_EQ(t.value("SELECT remark FROM purchase_order WHERE id = ?", {o.id}), c.want);
  }
}

TEST_P(CreateOrder, NoPartnerIsStoredAsZeroAndAPartnerIsLookedForInItsOwnKindOnly) {
  TestApp t;
  const int64_t a = insertGoods(t, "A1", "可乐", 100);
  const int64_t supplier = insertPartner(t, "supplier", "华东供应");
  t.loginUser();
  const Order o = t->CreateSale(input({line(a, 1)}, 0));
  EXPECT_EQ(o.partnerId, 0);
  EXPECT_EQ(o.partnerName, "");
  // No partner is the number 0 in the column, not NULL.
  EXPECT_EQ(t.value("SELECT customer_id FROM sale_order WHERE id = ?", {o.id}), "0");
  // The supplier's id names no customer: a sale does not look in the other kind's table.
  EXPECT_EQ(errorOf([&] { t->CreateSale(input({line(a, 1)}, supplier)); }), "客户不存在或已被删除");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sale_order"), "1");
}

// ---- Numbering

TEST_P(OrderNumber, FollowsTheGreatestNumberOfTheKindAndDay) {
  // The sequence continues from the greatest number already stored for the kind and the day. It is
  // padded to three digits and simply grows wider: 999 is followed by 1000, and 1000 by 1001,
  // although 999 would sort above 1000 as text.
  struct Case {
    const char* name;
    std::vector<std::string> purchases, sales;  // existing numbers
    std::string wantPurchase, wantSale;
  } cases[] = {
      {"first of the day", {}, {}, "RK20240315001", "CK20240315001"},
      {"next in sequence",
       {"RK20240315001", "RK20240315002"},
       {"CK20240315041"},
       "RK20240315003",
       "CK20240315042"},
      {"999 is followed by 1000", {"RK20240315999"}, {}, "RK202403151000", "CK20240315001"},
      {"a longer number is greater",
       {"RK20240315999", "RK202403151000"},
       {},
       "RK202403151001",
       "CK20240315001"},
      {"the day before does not count",
       {"RK20240314057"},
       {"CK20240314057"},
       "RK20240315001",
       "CK20240315001"},
      {"the other kind does not count", {}, {"CK20240315005"}, "RK20240315001", "CK20240315006"},
      {"a tail that is no number restarts at 1",
       {"RK20240315ABCD"},
       {"CK20240315-12"},
       "RK20240315001",
       "CK20240315001"},
      {"a bare base restarts at 1", {"RK20240315"}, {}, "RK20240315001", "CK20240315001"},
  };
  for (const auto& c : cases) {
    TestApp t;
    // Planted directly, because numbers of another day or with letters in the tail could not come
    // from the calls under this clock.
    for (const auto& no : c.purchases) insertOrder(t, "purchase_order", no);
    for (const auto& no : c.sales) insertOrder(t, "sale_order", no);
    const int64_t a = insertGoods(t, "A1", "可乐", 10);
    t.loginUser();
    EXPECT_EQ(t->CreatePurchase(input({line(a, 1)})).orderNo, c.wantPurchase) << c.name;
    // Created after the purchase in the same database, so it also shows that the purchase did not
    // move the sequence of sales.
    EXPECT_EQ(t->CreateSale(input({line(a, 1)})).orderNo, c.wantSale) << c.name;
  }
}

TEST_P(OrderNumber, RunsPerKindAndRestartsEachDay) {
  TestApp t("2024-03-15 08:00:00");
  const int64_t a = insertGoods(t, "A1", "可乐", 100);
  t.loginUser();
  EXPECT_EQ(t->CreateSale(input({line(a, 1)})).orderNo, "CK20240315001");
  EXPECT_EQ(t->CreateSale(input({line(a, 1)})).orderNo, "CK20240315002");
  EXPECT_EQ(t->CreatePurchase(input({line(a, 1)})).orderNo, "RK20240315001");
  // The last second of the day still continues the sequence with 003; one second later the date in
  // the number changes and the count starts at 001.
  t.setNow("2024-03-15 23:59:59");
  EXPECT_EQ(t->CreateSale(input({line(a, 1)})).orderNo, "CK20240315003");
  t.setNow("2024-03-16 00:00:00");
  EXPECT_EQ(t->CreateSale(input({line(a, 1)})).orderNo, "CK20240316001");
  EXPECT_EQ(t->CreatePurchase(input({line(a, 1)})).orderNo, "RK20240316001");
}

TEST_P(OrderNumber, AFailedCreationTakesNoNumber) {
  TestApp t;
  const int64_t a = insertGoods(t, "A1", "可乐", 10);
  t.loginUser();
  EXPECT_EQ(t->CreateSale(input({line(a, 1)})).orderNo, "CK20240315001");
  EXPECT_EQ(errorOf([&] {
              // The first two lines are valid and only the third fails, so anything done for them
              // has to be undone.
              t->CreateSale(input({line(a, 1), line(a, 2), line(a, 0)}));
            }),
            "商品数量必须大于 0");
  // Only the first sale's one piece is gone from the 10.
  EXPECT_EQ(stockOf(t, a), 9);
  EXPECT_EQ(count(t, "sale_order_item"), "1");
  // 002 and not 003: the failed attempt left no gap.
  EXPECT_EQ(t->CreateSale(input({line(a, 1)})).orderNo, "CK20240315002");
}

TEST_P(OrderNumber, AClashingNumberFailsWithTheDatabaseText) {
  TestApp t;
  // The greatest tail is no number, so the day restarts at 001, which is taken.
  insertOrder(t, "purchase_order", "RK20240315001");
  // The four-character tail is longer than 001 and so counts as the greatest, but it cannot be
  // read as a number.
  insertOrder(t, "purchase_order", "RK20240315XYZW");
  const int64_t a = insertGoods(t, "A1", "可乐", 10);
  t.loginUser();
  const int64_t logs = t.logCount();
  // The clash is found by the table's unique constraint, and its text reaches the caller
  // unchanged, so the wording differs between the engines.
  EXPECT_EQ(errorOf([&] { t->CreatePurchase(input({line(a, 1)})); }),
            t.engine() == Engine::kSqlite
                ? "UNIQUE constraint failed: purchase_order.order_no"
                : "duplicate key value violates unique constraint \"purchase_order_order_no_key\"");
  // The two planted orders are all there is; lines, stock and log are unchanged as well.
  EXPECT_EQ(count(t, "purchase_order"), "2");
  EXPECT_EQ(count(t, "purchase_order_item"), "0");
  EXPECT_EQ(stockOf(t, a), 10);
  EXPECT_EQ(t.logCount(), logs);
}

// ---- Listing and details

class OrderListing : public testing::EngineTest {
 protected:
  // The base SetUp runs first. Then six sales are made through the app, on both edges of
  // 2024-03-15, on the days beside it and one year later, so date filters and keywords have near
  // misses to reject.
  void SetUp() override {
    EngineTest::SetUp();
    // The stock of 1000 is far above the nine pieces sold here, so no sale of the fixture can be
    // refused.
    goods = insertGoods(t, "A1", "可乐", 1000);
    alice = insertPartner(t, "customer", "爱丽丝");
    bob = insertPartner(t, "customer", "鲍勃");
    t.loginUser();
    sell("2024-03-14 23:59:59", alice, 1);  // CK20240314001
    sell("2024-03-15 00:00:00", bob, 2);    // CK20240315001
    sell("2024-03-15 12:00:00", alice, 1);  // CK20240315002
    sell("2024-03-15 23:59:59", 0, 3);      // CK20240315003
    sell("2024-03-16 00:00:00", bob, 1);    // CK20240316001
    sell("2025-03-15 09:00:00", alice, 1);  // CK20250315001
  }

  void sell(const std::string& now, int64_t partner, int lines) {
    // The clock is set before the sale because both the order number and its creation time are
    // taken from it.
    t.setNow(now);
    // The same goods repeated, one piece per line, so the line count is chosen freely and each
    // line costs 2.
    std::vector<OrderItem> items(lines, line(goods, 1));
    t->CreateSale(input(items, partner));
  }

  TestApp t;
  int64_t goods = 0, alice = 0, bob = 0;
};

TEST_P(OrderListing, FiltersCombineAndNewestNumberComesFirst) {
  // The expected lists give the order as well as the choice. The query's fields are keyword,
  // partner id, first day and last day.
  struct Case {
    const char* name;
    OrderQuery q;
    std::vector<std::string> want;
  };
  // In "2024031_001" the underscore stands for one character and so finds the days 14, 15 and 16.
  // The keyword "0315" also finds the order of 2025, as it may stand anywhere in the number.
  const Case cases[] = {
      {"no filter",
       {},
       {"CK20250315001", "CK20240316001", "CK20240315003", "CK20240315002", "CK20240315001",
        "CK20240314001"}},
      {"keyword anywhere in the number",
       {"0315", 0, "", ""},
       {"CK20250315001", "CK20240315003", "CK20240315002", "CK20240315001"}},
      {"keyword ignores ASCII case and is trimmed",
       {" \u3000ck2025 ", 0, "", ""},
       {"CK20250315001"}},
      {"keyword wildcards are the user's",
       {"2024031_001", 0, "", ""},
       {"CK20240316001", "CK20240315001", "CK20240314001"}},
      {"blank keyword is no filter",
       {"  ", 0, "", ""},
       {"CK20250315001", "CK20240316001", "CK20240315003", "CK20240315002", "CK20240315001",
        "CK20240314001"}},
      {"keyword that matches nothing", {"RK", 0, "", ""}, {}},
      {"partner", {"", alice, "", ""}, {"CK20250315001", "CK20240315002", "CK20240314001"}},
      {"partner 0 and below is no filter",
       {"2024", -1, "", ""},
       {"CK20240316001", "CK20240315003", "CK20240315002", "CK20240315001", "CK20240314001"}},
      {"same start and end day, both ends of the day included",
       {"", 0, "2024-03-15", "2024-03-15"},
       {"CK20240315003", "CK20240315002", "CK20240315001"}},
      {"start only", {"", 0, "2024-03-16", ""}, {"CK20250315001", "CK20240316001"}},
      {"end only, trimmed", {"", 0, "", " 2024-03-14 "}, {"CK20240314001"}},
      {"all filters together", {"0315", bob, "2024-03-15", "2024-03-15"}, {"CK20240315001"}},
      {"reversed range", {"", 0, "2024-03-16", "2024-03-15"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbers(t->ListSales(c.q)), c.want) << c.name;
  }
  // The fixture only sells, so the sales must not appear among the purchases.
  EXPECT_TRUE(t->ListPurchases({}).empty());
}

TEST_P(OrderListing, RowsCarryPartnerNameAndLineCountButNoLines) {
  // Names are read at listing time: a renamed partner shows its new name, a deleted one none.
  t->db()->exec("UPDATE customer SET name = '爱丽丝商行' WHERE id = ?", {alice});
  t->db()->exec("DELETE FROM customer WHERE id = ?", {bob});
  // The keyword keeps the three orders of one day: 003 without a partner, 002 of the renamed
  // customer and 001 of the deleted one.
  const auto list = t->ListSales({"20240315", 0, "", ""});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].partnerName, "");
  EXPECT_EQ(list[0].itemCount, 3);
  EXPECT_EQ(list[1].partnerId, alice);
  EXPECT_EQ(list[1].partnerName, "爱丽丝商行");
  EXPECT_EQ(list[1].itemCount, 1);
  EXPECT_DOUBLE_EQ(list[1].totalMoney, 2);
  EXPECT_EQ(list[1].createUser, "clerk");
  EXPECT_EQ(list[1].createTime, "2024-03-15 12:00:00");
  // The order keeps the id of its deleted partner; only the name is blank. The first row has a
  // blank name too, but because it has no partner.
  EXPECT_EQ(list[2].partnerId, bob);
  EXPECT_EQ(list[2].partnerName, "");
  EXPECT_EQ(list[2].itemCount, 2);
  for (const auto& o : list) EXPECT_FALSE(o.items.has_value()) << o.orderNo;
}

// The orders share one creation time, so the sequence in the number is what ranks them. %03d pads
// to three digits but writes 1000 with four, the point where text order and number order part.
TEST_P(OrderListingCap, KeepsTheThousandNewestBySequence) {
  TestApp t;
  t->db()->transaction([](Conn& c) {
    for (int i = 1; i <= 1200; ++i) {
      char no[32];
      std::snprintf(no, sizeof no, "RK20240315%03d", i);
      c.exec("INSERT INTO purchase_order (order_no, create_time) VALUES (?, ?)",
             {std::string(no), std::string("2024-03-15 10:00:00")});
    }
  });
  // Sorted as text, ...999 came before ...1000, so the day's newest 201 orders fell off the list.
  std::vector<std::string> newest;
  // 1200 down to 201 are the thousand orders that must stay.
  for (int i = 1200; i > 200; --i) {
    char no[32];
    std::snprintf(no, sizeof no, "RK20240315%03d", i);
    newest.push_back(no);
  }
  const auto list = t->ListPurchases({});
  ASSERT_EQ(list.size(), 1000u);
  EXPECT_EQ(numbers(list), newest);
  // The filters match all 1200 orders, and the cap still applies to the result.
  EXPECT_EQ(t->ListPurchases({"RK20240315", 0, "2024-03-15", "2024-03-15"}).size(), 1000u);
  const Page<Order> page = t->ListPurchasesPage({}, 1, 3);
  EXPECT_EQ(numbers(page.rows),
            (std::vector<std::string>{"RK202403151200", "RK202403151199", "RK202403151198"}));
  // The page reports all 1200 orders, not the 1000 that the full list stops at.
  EXPECT_EQ(page.total, 1200);
  // Page 400 of 3 covers positions 1198 to 1200, the oldest orders, which the full list does not
  // reach.
  EXPECT_EQ(numbers(t->ListPurchasesPage({}, 400, 3).rows),
            (std::vector<std::string>{"RK20240315003", "RK20240315002", "RK20240315001"}));
}

TEST_P(OrderSort, NewestDayFirstThenSequenceAsANumber) {
  TestApp t;
  // Planted out of order, so neither the ids nor their reverse give the expected list. On the
  // 14th, 1000 must come before 999, yet both stay behind the 002 of the 15th: the day counts
  // first.
  for (const char* no : {"CK20240314999", "CK202403141000", "CK20240315002", "CK20240315010",
                         "CK20240315100", "CK20231231999"}) {
    insertOrder(t, "sale_order", no);
  }
  const std::vector<std::string> expected = {"CK20240315100",  "CK20240315010", "CK20240315002",
                                             "CK202403141000", "CK20240314999", "CK20231231999"};
  EXPECT_EQ(numbers(t->ListSales({})), expected);
  // Pages must use the same order as the full list, or a row could show up twice or be skipped
  // between them.
  EXPECT_EQ(numbers(t->ListSalesPage({}, 1, 20).rows), expected);
}

// The fixture for the paged order lists: 45 purchases over three days and two suppliers, each
// with one to three lines.
class OrderPageTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    s1_ = insertPartner(t_, "supplier", "华东供应");
    s2_ = insertPartner(t_, "supplier", "华南供应");
    const int64_t g = insertGoods(t_, "A1", "可乐", 0);
    t_->db()->transaction([&](Conn& c) {
      // i decides everything: the day is 13 + i % 3, the order has i % 3 + 1 lines, and odd orders
      // belong to s1_, even ones to s2_. Order 44, for example, falls on the 15th, has three lines
      // and belongs to s2_.
      for (int i = 1; i <= 45; ++i) {
        const int day = 13 + i % 3;
        char no[32], stamp[32];
        std::snprintf(no, sizeof no, "RK202403%02d%03d", day, i);
        std::snprintf(stamp, sizeof stamp, "2024-03-%02d %02d:00:00", day, i % 24);
        // The lines below need the new order's id. Direct inserts leave the goods' stock alone,
        // which the listings do not look at.
        const int64_t id = c.insert(
            "INSERT INTO purchase_order (order_no, supplier_id, total_money, create_user, "
            "create_time) VALUES (?, ?, ?, 'admin', ?)",
            {std::string(no), i % 2 ? s1_ : s2_, i * 1.5, std::string(stamp)});
        for (int l = 0; l <= i % 3; ++l) {
          c.exec("INSERT INTO purchase_order_item (order_id, goods_id, num) VALUES (?, ?, 1)",
                 {id, g});
        }
      }
    });
  }

  TestApp t_;
  int64_t s1_ = 0, s2_ = 0;
};

// The unpaged list is the reference: with 45 orders it stays below its cap and is therefore
// complete for each filter.
TEST_P(OrderPageTest, PagesAreSlicesOfTheFullListForEveryFilter) {
  const struct {
    const char* name;
    OrderQuery q;
  } filters[] = {
      {"none", {}},
      {"keyword", {" 0314 ", 0, "", ""}},
      {"partner", {"", s2_, "", ""}},
      {"dates", {"", 0, "2024-03-14", "2024-03-15"}},
      {"all", {"RK", s1_, "2024-03-13", "2024-03-14"}},
      {"none match", {"XX", 0, "", ""}},
  };
  for (const auto& f : filters) {
    SCOPED_TRACE(f.name);
    const auto full = t_->ListPurchases(f.q);
    for (const int64_t size : {1, 7, 20}) {
      // Division rounded up: 45 orders in pages of 20 give (45 + 19) / 20 = 3, the last one with 5
      // rows.
      const int64_t pages = (static_cast<int64_t>(full.size()) + size - 1) / size;
      // The first page, one near the middle, the last and the one after it. With no match pages is
      // 0, and the page number 0 in this list is skipped below.
      for (const int64_t page : {int64_t{1}, pages / 2 + 1, pages, pages + 1}) {
        if (page < 1) continue;
        SCOPED_TRACE("page " + std::to_string(page) + " of " + std::to_string(size));
        const Page<Order> got = t_->ListPurchasesPage(f.q, page, size);
        EXPECT_EQ(got.total, static_cast<int64_t>(full.size()));
        // Limited to the length of the list, so for the page after the last both ends are equal
        // and no rows are expected, while the total must still be right.
        const auto from = std::min(full.size(), static_cast<std::size_t>((page - 1) * size));
        const auto to = std::min(full.size(), from + static_cast<std::size_t>(size));
        ASSERT_EQ(got.rows.size(), to - from);
        for (std::size_t i = 0; i < got.rows.size(); ++i) {
          const Order& a = got.rows[i];
          const Order& b = full[from + i];
          // Comparing the JSON covers every field that is written out, including partner name,
          // line count and the null items.
          EXPECT_EQ(Json(a), Json(b));
        }
      }
    }
  }
  const Page<Order> first = t_->ListPurchasesPage({}, 1, 20);
  // The 15th holds the orders with i % 3 == 2, and the greatest of them up to 45 is 44.
  EXPECT_EQ(first.rows.front().orderNo, "RK20240315044");
  EXPECT_EQ(first.rows.front().partnerName, "华南供应");
  EXPECT_EQ(first.rows.front().itemCount, 3);
  EXPECT_FALSE(first.rows.front().items.has_value());
}

TEST_P(OrderPage, BadPageArgumentsAreRefusedAndSalesPageAlike) {
  TestApp t;
  insertOrder(t, "sale_order", "CK20240315001");
  EXPECT_EQ(errorOf([&] { t->ListSalesPage({}, 0, 20); }), "页码必须大于 0");
  EXPECT_EQ(errorOf([&] { t->ListSalesPage({}, -3, 20); }), "页码必须大于 0");
  EXPECT_EQ(errorOf([&] { t->ListPurchasesPage({}, 1, 0); }), "每页条数应在 1 到 1000 之间");
  // 1000 is the greatest size allowed: 1001 is refused here and 1000 accepted below.
  EXPECT_EQ(errorOf([&] { t->ListPurchasesPage({}, 1, 1001); }), "每页条数应在 1 到 1000 之间");
  // (page - 1) * 1000 does not fit into 64 bits for this page number; the answer must still be an
  // empty page with the true total, not an error.
  const Page<Order> far = t->ListSalesPage({}, std::numeric_limits<int64_t>::max(), 1000);
  EXPECT_TRUE(far.rows.empty());
  EXPECT_EQ(far.total, 1);
  EXPECT_EQ(numbers(t->ListSalesPage({}, 1, 1000).rows), std::vector<std::string>{"CK20240315001"});
  // Through the bridge: the page's rows and the true count, an empty page as [].
  Bridge bridge(t.app());
  EXPECT_EQ(bridge.call("ListPurchasesPage", R"([{}, 1, 20])").envelope(),
            R"({"result":{"rows":[],"total":0}})");
}

TEST_P(OrderPage, ListsEveryOrderPastTheThousand) {
  TestApp t;
  t->db()->transaction([](Conn& c) {
    for (int i = 1; i <= 1500; ++i) {
      char no[32];
      std::snprintf(no, sizeof no, "CK20240315%03d", i);
      c.exec("INSERT INTO sale_order (order_no, create_time) VALUES (?, ?)",
             {std::string(no), std::string("2024-03-15 10:00:00")});
    }
  });
  // 1500 orders in pages of 20 make 75 pages, so this is the last one and it ends with the very
  // first order.
  const Page<Order> last = t->ListSalesPage({}, 75, 20);
  EXPECT_EQ(last.total, 1500);
  ASSERT_EQ(last.rows.size(), 20u);
  EXPECT_EQ(last.rows.back().orderNo, "CK20240315001");
}

TEST_P(OrderDetails, LinesInOrderWithTheGoodsAsTheyAreNow) {
  TestApp t;
  const int64_t a = insertGoods(t, "A1", "可乐", 0);
  const int64_t b = insertGoods(t, "B1", "雪碧", 0);
  const int64_t supplier = insertPartner(t, "supplier", "华东供应");
  t.loginUser();
  // The goods are entered as b, a, b, and the details must keep that order instead of grouping or
  // sorting them. The subtotals 2.5, 0.13 and 3 give the total 5.63.
  const Order made = t->CreatePurchase(
      input({line(b, 2, 1.25), line(a, 1, 0.125), line(b, 3, 1)}, supplier, "备注"));
  // Name, spec and unit are read from the goods when the details are opened, so this later change
  // shows in the old order. Price and subtotal belong to the line and stay.
  t->db()->exec("UPDATE goods SET name = '新可乐', spec = '1L', unit = '箱' WHERE id = ?", {a});

  const Order o = t->GetPurchase(made.id);
  EXPECT_EQ(o.id, made.id);
  EXPECT_EQ(o.orderNo, "RK20240315001");
  EXPECT_EQ(o.partnerName, "华东供应");
  EXPECT_DOUBLE_EQ(o.totalMoney, 5.63);
  EXPECT_EQ(o.remark, "备注");
  EXPECT_EQ(o.createUser, "clerk");
  EXPECT_EQ(o.createTime, "2024-03-15 10:00:00");
  EXPECT_EQ(o.itemCount, 3);
  ASSERT_TRUE(o.items.has_value());
  ASSERT_EQ(o.items->size(), 3u);
  const auto& it = *o.items;
  EXPECT_EQ(it[0].goodsId, b);
  EXPECT_EQ(it[0].goodsCode, "B1");
  EXPECT_EQ(it[0].goodsName, "雪碧");
  EXPECT_EQ(it[0].num, 2);
  EXPECT_EQ(it[0].price, 1.25);
  EXPECT_EQ(it[0].subtotal, 2.5);
  EXPECT_EQ(it[1].goodsName, "新可乐");
  EXPECT_EQ(it[1].spec, "1L");
  EXPECT_EQ(it[1].unit, "箱");
  EXPECT_EQ(it[1].price, 0.125);
  EXPECT_EQ(it[1].subtotal, 0.13);
  EXPECT_EQ(it[2].num, 3);

  // A goods removed since shows blank texts instead of hiding its line.
  t->db()->exec("DELETE FROM goods WHERE id = ?", {b});
  const Order after = t->GetPurchase(made.id);
  ASSERT_EQ(after.items->size(), 3u);
  // The line keeps the id of the goods that is gone.
  EXPECT_EQ((*after.items)[0].goodsId, b);
  EXPECT_EQ((*after.items)[0].goodsName, "");
  EXPECT_EQ((*after.items)[0].goodsCode, "");
}

TEST_P(OrderDetails, MissingOrderAndTheKindsKeepSeparateIds) {
  TestApp t;
  const int64_t a = insertGoods(t, "A1", "可乐", 10);
  t.loginUser();
  const Order p = t->CreatePurchase(input({line(a, 1)}));
  // The id exists as a purchase, but a sale is looked for among the sales only, of which there are
  // none.
  EXPECT_EQ(errorOf([&] { t->GetSale(p.id); }), "单据不存在");
  EXPECT_EQ(errorOf([&] { t->GetPurchase(p.id + 1); }), "单据不存在");
  EXPECT_EQ(errorOf([&] { t->GetPurchase(0); }), "单据不存在");
  t->Logout();
  // Details and listings are open to anyone and write no log rows.
  const int64_t logs = t.logCount();
  EXPECT_EQ(t->GetPurchase(p.id).orderNo, "RK20240315001");
  EXPECT_EQ(t->ListPurchases({}).size(), 1u);
  EXPECT_EQ(t.logCount(), logs);
}

// The expected strings are exact, so a renamed, added or moved field of an order fails here. The
// list gives null for items and settlements, where the details give arrays.
TEST(OrderJson, ThroughTheBridgeItemsAreNullInListsAndAListInDetails) {
  TestApp t;
  insertOrder(t, "sale_order", "CK20240315001");
  Bridge bridge(t.app());
  EXPECT_EQ(bridge.call("ListPurchases", "[{}]").body, "[]");
  EXPECT_EQ(bridge.call("ListSales", R"([{"keyword":"CK"}])").body,
            R"([{"id":1,"orderNo":"CK20240315001","partnerId":0,"partnerName":"",)"
            R"("totalMoney":0.0,"remark":"","createUser":"","createTime":"2024-03-15 09:00:00",)"
            R"("itemCount":0,"items":null,"paidMoney":0.0,"payMethod":"","settledMoney":0.0,)"
            R"("owedMoney":0.0,"settlements":null}])");
  // An order without lines (creation never makes one) opens with an empty list.
  EXPECT_EQ(bridge.call("GetSale", "[1]").body,
            R"({"id":1,"orderNo":"CK20240315001","partnerId":0,"partnerName":"",)"
            R"("totalMoney":0.0,"remark":"","createUser":"","createTime":"2024-03-15 09:00:00",)"
            R"("itemCount":0,"items":[],"paidMoney":0.0,"payMethod":"","settledMoney":0.0,)"
            R"("owedMoney":0.0,"settlements":[]})");
}

// ---- Deletion

TEST_P(DeleteOrder, AccessRuleComesBeforeTheLookup) {
  // The order is made by a clerk, who then logs out; the role of the case decides who tries to
  // delete it. Id 1 is that order, as each case starts with a new database, and 99 does not exist.
  struct Case {
    const char* name;
    const char* role;  // nullptr: nobody logged in
    int64_t id;
    std::string want;
  } cases[] = {
      {"no session", nullptr, 1, "登录已失效，请重新登录"},
      {"ordinary user, existing order", "user", 1, "当前账号无此操作权限"},
      {"ordinary user, missing order", "user", 99, "当前账号无此操作权限"},
      {"administrator, missing order", "admin", 99, "单据不存在"},
  };
  for (const Kind k : {Kind::kPurchase, Kind::kSale}) {
    for (const auto& c : cases) {
      TestApp t;
      const int64_t a = insertGoods(t, "A1", "可乐", 10);
      t.loginUser();
      create(t, k, input({line(a, 2)}));
      t->Logout();
      // Comparing with a std::string compares the characters; two const char pointers would be
      // compared by address.
      if (c.role) t.loginAs(c.role == std::string("admin") ? "boss" : "clerk", c.role);
      const int64_t logs = t.logCount();
      EXPECT_EQ(
          errorOf([&] { k == Kind::kPurchase ? t->DeletePurchase(c.id) : t->DeleteSale(c.id); }),
          c.want)
          << kindName(k) << ": " << c.name;
      // The purchase of 2 leaves 12 and the sale 8. No case here deletes anything, so the
      // creation's effect must stay.
      EXPECT_EQ(stockOf(t, a), k == Kind::kPurchase ? 12 : 8) << c.name;
      EXPECT_EQ(t.logCount(), logs) << c.name;
    }
  }
}

// Deleting a purchase takes its quantities out of the stock again and is refused if that would
// take more than there is.
TEST_P(DeleteOrder, PurchaseNeedsTheStockItPutIn) {
  struct Case {
    const char* name;
    std::vector<double> lines;
    double stockBefore;  // set directly before the deletion
    std::string wantError;
    double wantStock;
  } cases[] = {
      {"4 of 10 sold since", {10}, 6, "商品【可乐】当前库存 6，不足以回退入库数量 10", 6},
      {"exactly the quantity in stock", {10}, 10, "", 0},
      {"more in stock", {10}, 12.5, "", 2.5},
      // The second line is checked against the stock the first one already lowered.
      {"two lines of one goods, second fails",
       {3, 3},
       5,
       "商品【可乐】当前库存 2，不足以回退入库数量 3",
       5},
      {"two lines of one goods, both fit", {3, 3}, 6, "", 0},
      {"fractional figures in the message",
       {2.5},
       1.5,
       "商品【可乐】当前库存 1.50，不足以回退入库数量 2.50",
       1.5},
  };
  for (const auto& c : cases) {
    TestApp t;
    const int64_t a = insertGoods(t, "A1", "可乐", 0);
    t.loginAdmin();
    std::vector<OrderItem> items;
    for (const double n : c.lines) items.push_back(line(a, n));
    const Order o = t->CreatePurchase(input(items));
    // Stands for sales or counts made since the purchase, without creating their documents.
    t->db()->exec("UPDATE goods SET stock_num = ? WHERE id = ?", {c.stockBefore, a});
    const int64_t logs = t.logCount();
    if (c.wantError.empty()) {
      t->DeletePurchase(o.id);
      EXPECT_EQ(count(t, "purchase_order"), "0") << c.name;
      EXPECT_EQ(count(t, "purchase_order_item"), "0") << c.name;
      EXPECT_EQ(t.lastLog(), (Row{"boss", "入库", o.orderNo, "删除入库单", "成功"})) << c.name;
    } else {
      EXPECT_EQ(errorOf([&] { t->DeletePurchase(o.id); }), c.wantError) << c.name;
      EXPECT_EQ(count(t, "purchase_order"), "1") << c.name;
      // A refused deletion keeps the order with its lines, even those that were already reversed
      // when a later one failed.
      EXPECT_EQ(count(t, "purchase_order_item"), std::to_string(c.lines.size())) << c.name;
      EXPECT_EQ(t.logCount(), logs) << c.name;
    }
    EXPECT_EQ(stockOf(t, a), c.wantStock) << c.name;
    expectIntact(t);
  }
}

// Documents of more goods than one statement reads at once (a shop's whole shelf): every line
// is read, checked and written on the way in, by a count, and on the way out again.
TEST_P(DeleteOrder, DocumentsOfMoreGoodsThanOneReadTakesAreWholeBothWays) {
  TestApp t;
  // A hundred more than the limit on one list, so the goods have to be read in at least two parts
  // and the second is not full.
  const int64_t n = static_cast<int64_t>(kMaxInList) + 100;
  // The database makes the goods from a counter, which spares one call for each of them.
  t->db()->exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "INSERT INTO goods (goods_code, name, unit, stock_num, status) "
      "SELECT 'G' || i, '商品' || i, '件', 0, 1 FROM n",
      {n});
  std::vector<int64_t> ids;
  t->db()->query("SELECT id FROM goods ORDER BY id", {},
                 [&](SqlRow& r) { ids.push_back(r.getColumn(0).getInt64()); });
  ASSERT_EQ(static_cast<int64_t>(ids.size()), n);
  t.loginAdmin();
  auto lines = [&](double num) {
    std::vector<OrderItem> items;
    for (const int64_t id : ids) items.push_back(line(id, num));
    return input(items);
  };
  // When the least and the greatest stock are equal, all goods have that stock, so one row checks
  // the whole shelf.
  auto stocks = [&] {
    return t.rows("SELECT MIN(stock_num), MAX(stock_num), COUNT(*) FROM goods");
  };
  const Order purchase = t->CreatePurchase(lines(5));
  // The local name hides the helper count() for the rest of this test.
  CountInput count;
  for (const int64_t id : ids) count.items.push_back({id, 5, 7});
  // Each goods is counted as 7 where 5 were expected, a gain of 2 per goods.
  EXPECT_EQ(t->SaveStockCount(count).gainNum, 2 * static_cast<double>(n));
  // The last goods short by one: the whole sale is refused.
  t->db()->exec("UPDATE goods SET stock_num = 1 WHERE id = ?", {ids.back()});
  // Only the last goods is short, so a check that stopped after the first part of the list would
  // let the sale through.
  EXPECT_EQ(errorOf([&] { t->CreateSale(lines(2)); }),
            "库存不足拦截：商品【商品" + std::to_string(n) + "】当前库存 1，本次出库 2");
  t->db()->exec("UPDATE goods SET stock_num = 7 WHERE id = ?", {ids.back()});
  // The shelf goes from 7 to 5 with the sale, back to 7 with its deletion, and to 2 when the
  // purchase of 5 is taken out. What remains is the count's gain.
  const Order sale = t->CreateSale(lines(2));
  EXPECT_EQ(stocks(), (std::vector<Row>{{"5.0", "5.0", std::to_string(n)}}));
  t->DeleteSale(sale.id);
  EXPECT_EQ(stocks(), (std::vector<Row>{{"7.0", "7.0", std::to_string(n)}}));
  t->DeletePurchase(purchase.id);
  EXPECT_EQ(stocks(), (std::vector<Row>{{"2.0", "2.0", std::to_string(n)}}));
  // What is left of the ledger is the count's movement of each goods.
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM stock_move WHERE doc_kind = 'count'"), std::to_string(n));
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM stock_move"), std::to_string(n));
  expectIntact(t);
}

TEST_P(DeleteOrder, PurchaseOfARemovedGoodsIsRefusedWhole) {
  TestApp t;
  const int64_t a = insertGoods(t, "A1", "可乐", 0);
  const int64_t b = insertGoods(t, "B1", "雪碧", 0);
  t.loginAdmin();
  const Order o = t->CreatePurchase(input({line(a, 2), line(b, 2)}));
  // The removed goods is on the second line, so the first line comes before the refusal and its
  // goods must still have the 2 that were bought.
  t->db()->exec("DELETE FROM goods WHERE id = ?", {b});
  EXPECT_EQ(errorOf([&] { t->DeletePurchase(o.id); }), "商品不存在，无法删除单据");
  EXPECT_EQ(stockOf(t, a), 2);
  EXPECT_EQ(count(t, "purchase_order_item"), "2");
}

TEST_P(DeleteOrder, SaleGivesTheStockBackWithoutChecks) {
  TestApp t;
  const int64_t a = insertGoods(t, "A1", "可乐", 10);
  const int64_t b = insertGoods(t, "B1", "雪碧", 10);
  const int64_t c = insertGoods(t, "C1", "芬达", 10);
  t.loginAdmin();
  const Order keep = t->CreateSale(input({line(a, 1)}));
  // The first goods is on two lines, 4 and 1, and both must come back: 9 before this sale, 4 after
  // it and 9 once it is deleted.
  const Order o = t->CreateSale(input({line(a, 4), line(b, 2.5), line(a, 1), line(c, 3)}));
  // Disabled or removed since: the deletion neither looks at the status nor needs the row.
  t->db()->exec("UPDATE goods SET status = 0 WHERE id = ?", {b});
  t->db()->exec("DELETE FROM goods WHERE id = ?", {c});

  // The deletion succeeds although one goods is disabled and another no longer exists; giving
  // stock back cannot fall short, so nothing needs to be checked.
  t->DeleteSale(o.id);
  EXPECT_EQ(stockOf(t, a), 9);
  EXPECT_EQ(stockOf(t, b), 10);
  EXPECT_EQ(t.rows("SELECT id FROM sale_order"), (std::vector<Row>{{std::to_string(keep.id)}}));
  // The one line left belongs to the order that was kept.
  EXPECT_EQ(count(t, "sale_order_item"), "1");
  EXPECT_EQ(t.lastLog(), (Row{"boss", "出库", "CK20240315002", "删除出库单", "成功"}));
  // The second attempt finds no order and must not add the stock again, as the unchanged 9 below
  // shows.
  EXPECT_EQ(errorOf([&] { t->DeleteSale(o.id); }), "单据不存在");
  EXPECT_EQ(stockOf(t, a), 9);
  expectIntact(t);
}

TEST_P(DeleteOrder, KindsKeepSeparateIds) {
  TestApp t;
  const int64_t a = insertGoods(t, "A1", "可乐", 10);
  t.loginAdmin();
  const Order p = t->CreatePurchase(input({line(a, 5)}));
  // The purchase's id is no sale; a deletion that mixed up the kinds would change the 15 in stock
  // or remove the purchase.
  EXPECT_EQ(errorOf([&] { t->DeleteSale(p.id); }), "单据不存在");
  EXPECT_EQ(stockOf(t, a), 15);
  EXPECT_EQ(count(t, "purchase_order"), "1");
}

TALLYBARN_BOTH_ENGINES(OrderListing);
TALLYBARN_BOTH_ENGINES(OrderPageTest);

}  // namespace
}  // namespace tallybarn
