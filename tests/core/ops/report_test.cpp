// The business report: its refusals, the edges of the period, what a deleted order, a goods
// without a cost price and a deleted customer do to the figures, the order of ties, the JSON
// form, and the CSV file.
#include "ops/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app.h"
#include "bridge.h"
#include "test_app.h"

namespace tallybarn {
namespace {

using testing::errorOf;
using testing::readFile;
using testing::TempDir;
using testing::TestApp;

class SalesReport : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(SalesReport);

int64_t insertGoods(TestApp& t, const std::string& code, const std::string& name, double cost,
                    double stock) {
  t->db()->exec(
      "INSERT INTO goods (goods_code, name, unit, cost_price, sale_price, stock_num) "
      "VALUES (?, ?, '瓶', ?, 0, ?)",
      {code, name, cost, stock});
  return std::stoll(t.value("SELECT id FROM goods WHERE goods_code = ?", {code}));
}

int64_t insertCustomer(TestApp& t, const std::string& name) {
  t->db()->exec("INSERT INTO customer (name) VALUES (?)", {name});
  return std::stoll(t.value("SELECT id FROM customer WHERE name = ?", {name}));
}

OrderItem line(int64_t goodsId, double num, double price) {
  OrderItem it;
  it.goodsId = goodsId;
  it.num = num;
  it.price = price;
  return it;
}

// A sale (or purchase) entered through the operation, at `time`.
Order sellAt(TestApp& t, const std::string& time, int64_t customerId,
             std::vector<OrderItem> items) {
  t.setNow(time);
  return t->CreateSale({customerId, "", std::move(items)});
}
Order buyAt(TestApp& t, const std::string& time, std::vector<OrderItem> items) {
  t.setNow(time);
  return t->CreatePurchase({0, "", std::move(items)});
}

std::vector<std::string> goodsCodes(const BusinessReport& r) {
  std::vector<std::string> out;
  for (const auto& g : r.topGoods) out.push_back(g.goodsCode);
  return out;
}

TEST_P(SalesReport, RefusesWithoutTheAdministratorRoleAndForBadPeriods) {
  TestApp t;
  EXPECT_EQ(errorOf([&] { t->SalesReport("2024-03-01", "2024-03-31"); }), "登录已失效，请重新登录");
  t.loginUser();
  EXPECT_EQ(errorOf([&] { t->SalesReport("2024-03-01", "2024-03-31"); }), "当前账号无此操作权限");
  // The role comes before the dates: a clerk never learns that the dates were wrong.
  EXPECT_EQ(errorOf([&] { t->SalesReport("", ""); }), "当前账号无此操作权限");

  t.loginAdmin();
  const int64_t logRows = t.logCount();
  struct Case {
    const char* start;
    const char* end;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"", "2024-03-31", "请选择正确的起止日期"},
      {"2024-03-01", "", "请选择正确的起止日期"},
      {"2024-3-1", "2024-03-31", "请选择正确的起止日期"},
      {"2024/03/01", "2024-03-31", "请选择正确的起止日期"},
      {"2023-02-29", "2023-03-31", "请选择正确的起止日期"},  // no such day
      {"2024-03-01", "2024-04-31", "请选择正确的起止日期"},
      {"2024-03-01 00:00:00", "2024-03-31", "请选择正确的起止日期"},
      {"2024-03-02", "2024-03-01", "开始日期不能晚于结束日期"},
      {"2024-01-01", "2025-01-01", "统计区间不能超过 366 天"},  // 367 days
      {"2023-03-01", "2024-03-01", "统计区间不能超过 366 天"},
      {"2024-01-01", "2024-12-31", nullptr},  // a leap year: 366 days
      {"2023-03-01", "2024-02-29", nullptr},
      {" 2024-03-01 ", "2024-03-01", nullptr},
  };
  for (const auto& c : cases) {
    if (c.message) {
      EXPECT_EQ(errorOf([&] { t->SalesReport(c.start, c.end); }), c.message)
          << c.start << " .. " << c.end;
    } else {
      EXPECT_NO_THROW(t->SalesReport(c.start, c.end)) << c.start << " .. " << c.end;
    }
  }
  EXPECT_EQ(t->SalesReport("2024-01-01", "2024-12-31").days.size(), 366u);
  EXPECT_EQ(t.logCount(), logRows);  // reading writes no log row
}

TEST_P(SalesReport, TodayComesFromTheProgramsClock) {
  TestApp t("2024-12-31 23:59:59");
  EXPECT_EQ(errorOf([&] { t->GetToday(); }), "登录已失效，请重新登录");
  t.loginUser();
  EXPECT_EQ(t->GetToday(), "2024-12-31");
  t.setNow("2025-01-01 00:00:00");
  EXPECT_EQ(t->GetToday(), "2025-01-01");
}

TEST_P(SalesReport, EmptyRangeAnswersZerosForEveryDayAndEmptyListsInJson) {
  TestApp t;
  t.loginAdmin();
  insertGoods(t, "SP001", "空瓶", 1, 0);  // no stock: not idle either
  Bridge bridge(t.app());
  const CallResult r = bridge.call("SalesReport", R"(["2024-02-28", "2024-03-01"])");
  ASSERT_EQ(r.status, CallResult::Status::kOk) << r.body;
  EXPECT_EQ(r.body, R"({"salesTotal":0.0,"salesCount":0,"purchaseTotal":0.0,"purchaseCount":0,)"
                    R"("costOfSales":0.0,"grossProfit":0.0,"days":[)"
                    R"({"date":"2024-02-28","sales":0.0,"purchases":0.0},)"
                    R"({"date":"2024-02-29","sales":0.0,"purchases":0.0},)"
                    R"({"date":"2024-03-01","sales":0.0,"purchases":0.0}],)"
                    R"("topGoods":[],"topCustomers":[],"idleGoods":[],"idleCount":0,)"
                    R"("salesGross":0.0,"salesReturns":0.0,"salesReturnCount":0,)"
                    R"("purchaseGross":0.0,"purchaseReturns":0.0,"purchaseReturnCount":0,)"
                    R"("countGain":0.0,"countLoss":0.0,"countNet":0.0,"countCount":0,)"
                    R"("receivable":0.0,"payable":0.0,"moneyIn":0.0,"moneyOut":0.0,)"
                    R"("receiptTotal":0.0,"receiptCount":0,"paymentTotal":0.0,"paymentCount":0})");
}

// One week of a small shop, with an order on each side of both ends of the week, a deleted
// sale, a goods without a cost price and a customer who has since been removed.
class ReportWeek : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    t.loginAdmin();
    cola = insertGoods(t, "SP001", "可乐", 2, 100);
    water = insertGoods(t, "SP002", "矿泉水", 0, 100);  // no cost price
    gift = insertGoods(t, "SP003", "礼盒", 30, 5);
    insertGoods(t, "SP004", "空货架", 9, 0);  // no stock: never idle
    insertGoods(t, "SP005", "纸巾", 0.125, 1);
    const int64_t wang = insertCustomer(t, "王老板");
    const int64_t li = insertCustomer(t, "李四");

    sellAt(t, "2024-03-03 23:59:59", wang, {line(cola, 1, 5)});  // the day before
    sellAt(t, "2024-03-04 00:00:00", wang, {line(cola, 3, 5)});  // the first second
    buyAt(t, "2024-03-05 08:00:00", {line(cola, 10, 2)});
    sellAt(t, "2024-03-06 12:00:00", li, {line(cola, 1, 5), line(water, 1, 4)});
    const Order gone = sellAt(t, "2024-03-07 09:00:00", wang, {line(gift, 1, 100)});
    const Order goneBuy = buyAt(t, "2024-03-07 10:00:00", {line(water, 50, 1)});
    sellAt(t, "2024-03-10 23:59:59", 0, {line(water, 2, 4)});    // the last second, walk-in
    sellAt(t, "2024-03-11 00:00:00", wang, {line(cola, 9, 5)});  // the day after
    buyAt(t, "2024-03-11 00:00:00", {line(cola, 9, 2)});
    t->DeleteSale(gone.id);
    t->DeletePurchase(goneBuy.id);
    // The screens refuse to delete a customer with orders; a file restored from elsewhere can
    // still name one that is gone.
    t->db()->exec("DELETE FROM customer WHERE id = ?", {li});
  }

  TestApp t;
  int64_t cola = 0, water = 0, gift = 0;
};

TEST_P(ReportWeek, FiguresCountTheWeekOnlyWithoutTheDeletedOrders) {
  const int64_t logRows = t.logCount();
  const BusinessReport r = t->SalesReport("2024-03-04", "2024-03-10");
  // Sales 15 + 9 + 8; the 100 of the deleted sale and the 50 of the deleted purchase are gone.
  EXPECT_EQ(r.salesTotal, 32);
  EXPECT_EQ(r.salesCount, 3);
  EXPECT_EQ(r.purchaseTotal, 20);
  EXPECT_EQ(r.purchaseCount, 1);
  // Four colas at today's cost 2; water has no cost price and costs nothing.
  EXPECT_EQ(r.costOfSales, 8);
  EXPECT_EQ(r.grossProfit, 24);

  ASSERT_EQ(r.days.size(), 7u);
  const std::vector<std::vector<double>> perDay = {{15, 0}, {0, 20}, {9, 0}, {0, 0},
                                                   {0, 0},  {0, 0},  {8, 0}};
  for (size_t i = 0; i < r.days.size(); ++i) {
    EXPECT_EQ(r.days[i].date,
              "2024-03-" + std::string(i + 4 < 10 ? "0" : "") + std::to_string(i + 4));
    EXPECT_EQ((std::vector<double>{r.days[i].sales, r.days[i].purchases}), perDay[i])
        << r.days[i].date;
  }

  ASSERT_EQ(r.topGoods.size(), 2u);
  const ReportGoods& c = r.topGoods[0];
  EXPECT_EQ(c.goodsId, cola);
  EXPECT_EQ((std::vector<std::string>{c.goodsCode, c.name, c.unit}),
            (std::vector<std::string>{"SP001", "可乐", "瓶"}));
  EXPECT_EQ((std::vector<double>{c.num, c.amount, c.profit}), (std::vector<double>{4, 20, 12}));
  const ReportGoods& w = r.topGoods[1];
  EXPECT_EQ(w.goodsCode, "SP002");
  EXPECT_EQ((std::vector<double>{w.num, w.amount, w.profit}), (std::vector<double>{3, 12, 12}));

  // The walk-in sale and the sale of the removed customer meet under "散客".
  ASSERT_EQ(r.topCustomers.size(), 2u);
  EXPECT_EQ(r.topCustomers[0].customerId, 0);
  EXPECT_EQ(r.topCustomers[0].name, "散客");
  EXPECT_EQ(r.topCustomers[0].count, 2);
  EXPECT_EQ(r.topCustomers[0].amount, 17);
  EXPECT_EQ(r.topCustomers[1].name, "王老板");
  EXPECT_EQ(r.topCustomers[1].count, 1);
  EXPECT_EQ(r.topCustomers[1].amount, 15);

  // The gift's only sale was deleted, so it counts as idle; the empty shelf has no stock.
  EXPECT_EQ(r.idleCount, 2);
  ASSERT_EQ(r.idleGoods.size(), 2u);
  EXPECT_EQ(r.idleGoods[0].goodsId, gift);
  EXPECT_EQ(r.idleGoods[0].stockNum, 5);
  EXPECT_EQ(r.idleGoods[0].costTotal, 150);
  EXPECT_EQ(r.idleGoods[1].goodsCode, "SP005");
  EXPECT_EQ(r.idleGoods[1].costTotal, 0.13);  // round2 of 0.125

  EXPECT_EQ(t.logCount(), logRows);
}

TEST_P(ReportWeek, OneDayAtEachEdgeHoldsItsFirstAndLastSecond) {
  const BusinessReport first = t->SalesReport("2024-03-04", "2024-03-04");
  EXPECT_EQ(first.salesCount, 1);
  EXPECT_EQ(first.salesTotal, 15);
  const BusinessReport before = t->SalesReport("2024-03-03", "2024-03-03");
  EXPECT_EQ(before.salesCount, 1);
  EXPECT_EQ(before.salesTotal, 5);
  const BusinessReport after = t->SalesReport("2024-03-11", "2024-03-11");
  EXPECT_EQ(after.salesCount, 1);
  EXPECT_EQ(after.purchaseCount, 1);
  EXPECT_EQ(after.purchaseTotal, 18);
}

TEST_P(SalesReport, TiesGoByCodeAndNameAndOnlyTenOfEachAreListed) {
  TestApp t;
  t.loginAdmin();
  t.setNow("2024-03-15 10:00:00");
  // Twelve goods selling for the same amount, entered in reverse code order, and twelve
  // customers buying for the same amount; the cost is above the price, so every profit is a loss.
  std::vector<int64_t> goods;
  for (int i = 12; i >= 1; --i) {
    char code[8];
    std::snprintf(code, sizeof code, "SP%03d", i);
    goods.push_back(insertGoods(t, code, std::string("商品") + code, 7, 10));
  }
  const std::vector<std::string> names = {"周", "吴", "郑", "王", "冯", "陈",
                                          "褚", "卫", "蒋", "沈", "韩", "杨"};
  for (size_t i = 0; i < names.size(); ++i) {
    t->CreateSale({insertCustomer(t, names[i]), "", {line(goods[i], 1, 5)}});
  }
  // Twelve more goods in stock that never sell, all of the same stock value.
  for (int i = 24; i >= 13; --i) {
    char code[8];
    std::snprintf(code, sizeof code, "SP%03d", i);
    insertGoods(t, code, "库存", 2, 3);
  }

  const BusinessReport r = t->SalesReport("2024-03-15", "2024-03-15");
  EXPECT_EQ(goodsCodes(r), (std::vector<std::string>{"SP001", "SP002", "SP003", "SP004", "SP005",
                                                     "SP006", "SP007", "SP008", "SP009", "SP010"}));
  EXPECT_EQ(r.topGoods[0].profit, -2);
  EXPECT_EQ(r.grossProfit, -24);
  std::vector<std::string> customerNames;
  for (const auto& c : r.topCustomers) customerNames.push_back(c.name);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  sorted.resize(10);
  EXPECT_EQ(customerNames, sorted);  // by name in byte order

  EXPECT_EQ(r.idleCount, 12);
  ASSERT_EQ(r.idleGoods.size(), 10u);
  EXPECT_EQ(r.idleGoods.front().goodsCode, "SP013");
  EXPECT_EQ(r.idleGoods.back().goodsCode, "SP022");
}

// The catalogue is read once, keeping only the rows shown: with many goods of equal figures in
// no particular order, the lists are still the first ten by the same rules, with their names.
TEST_P(SalesReport, AManyGoodsCatalogueGivesTheSameTopTensWithTheirNames) {
  TestApp t;
  t.loginAdmin();
  t.setNow("2024-03-15 10:00:00");
  struct Expect {
    double key;
    std::string code;
  };
  std::vector<Expect> sold, idle;
  std::vector<OrderItem> lines;
  for (int n = 0; n < 240; ++n) {
    const int i = (n * 97) % 240 + 1;  // codes entered out of order
    char code[8];
    std::snprintf(code, sizeof code, "SP%03d", i);
    if (i % 2) {
      const int64_t id = insertGoods(t, code, std::string("售") + code, 1, 10);
      lines.push_back(line(id, 1, i % 7 + 1));
      sold.push_back({static_cast<double>(i % 7 + 1), code});
    } else {
      insertGoods(t, code, std::string("存") + code, i % 5 + 1, 2);
      idle.push_back({static_cast<double>((i % 5 + 1) * 2), code});
    }
  }
  t->CreateSale({0, "", lines});
  const auto before = [](const Expect& a, const Expect& b) {
    return a.key != b.key ? a.key > b.key : a.code < b.code;
  };
  std::sort(sold.begin(), sold.end(), before);
  std::sort(idle.begin(), idle.end(), before);

  const BusinessReport r = t->SalesReport("2024-03-15", "2024-03-15");
  ASSERT_EQ(r.topGoods.size(), 10u);
  ASSERT_EQ(r.idleGoods.size(), 10u);
  EXPECT_EQ(r.idleCount, 120);
  for (size_t k = 0; k < 10; ++k) {
    EXPECT_EQ(r.topGoods[k].goodsCode, sold[k].code) << k;
    EXPECT_EQ(r.topGoods[k].amount, sold[k].key) << k;
    EXPECT_EQ(r.topGoods[k].name, "售" + sold[k].code);
    EXPECT_EQ(r.topGoods[k].unit, "瓶");
    EXPECT_EQ(r.idleGoods[k].goodsCode, idle[k].code) << k;
    EXPECT_EQ(r.idleGoods[k].costTotal, idle[k].key) << k;
    EXPECT_EQ(r.idleGoods[k].name, "存" + idle[k].code);
  }
  EXPECT_EQ(r.costOfSales, 120);
}

TEST_P(SalesReport, BiggerSellersAndDearerStockComeFirst) {
  TestApp t;
  t.loginAdmin();
  const int64_t a = insertGoods(t, "SP001", "甲", 1, 10);
  const int64_t b = insertGoods(t, "SP002", "乙", 1, 10);
  insertGoods(t, "SP003", "丙", 1, 2);
  insertGoods(t, "SP004", "丁", 1, 9);
  const int64_t small = insertCustomer(t, "A 小客户");
  const int64_t big = insertCustomer(t, "B 大客户");
  t->CreateSale({small, "", {line(a, 1, 3)}});
  t->CreateSale({big, "", {line(b, 1, 4)}});
  t->CreateSale({big, "", {line(a, 1, 0.5)}});
  const BusinessReport r = t->SalesReport("2024-03-15", "2024-03-15");
  EXPECT_EQ(goodsCodes(r), (std::vector<std::string>{"SP002", "SP001"}));
  EXPECT_EQ(r.topGoods[1].amount, 3.5);
  ASSERT_EQ(r.topCustomers.size(), 2u);
  EXPECT_EQ(r.topCustomers[0].name, "B 大客户");
  EXPECT_EQ(r.topCustomers[0].count, 2);
  EXPECT_EQ(r.topCustomers[0].amount, 4.5);
  ASSERT_EQ(r.idleGoods.size(), 2u);
  EXPECT_EQ(r.idleGoods[0].goodsCode, "SP004");
  EXPECT_EQ(r.idleGoods[1].goodsCode, "SP003");
}

TEST_P(ReportWeek, ExportWritesTheTablesThroughTheSaveDialog) {
  TempDir out;
  const std::string chosen = (out.path() / "周报").string();
  t.dialogs().queueAnswer(chosen);
  t.setNow("2024-03-12 09:00:00");
  EXPECT_EQ(t->ExportSalesReportCSV("2024-03-04", "2024-03-10"), chosen + ".csv");

  const auto shown = t.dialogs().shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, "save");
  EXPECT_EQ(shown[0].title, "导出经营报表");
  EXPECT_EQ(shown[0].defaultName, "经营报表-2024-03-04至2024-03-10.csv");
  ASSERT_EQ(shown[0].filters.size(), 1u);
  EXPECT_EQ(shown[0].filters[0].name, "CSV 文件 (*.csv)");
  EXPECT_EQ(shown[0].filters[0].pattern, "*.csv");

  EXPECT_EQ(readFile(out.path() / "周报.csv"),
            "\xEF\xBB\xBF"
            "经营报表,2024-03-04 至 2024-03-10\n"
            "\n"
            "汇总\n"
            "销售额,销售单数,采购额,采购单数,销售成本（估算）,估算毛利,滞销商品数\n"
            "32,3,20,1,8,24,2\n"
            "毛利按商品当前成本价估算\n"
            "销售额与采购额均为净额：同期单据金额减去同期退货金额\n"
            "\n"
            "退货与盘点\n"
            "销售总额（退货前）,销售退货额,销售退货单数,采购总额（退货前）,采购退货额,"
            "采购退货单数,盘盈金额,盘亏金额,盘点损益,盘点单数\n"
            "32,0,0,20,0,0,0,0,0,0\n"
            "盘盈盘亏按盘点时的成本价计，不计入估算毛利\n"
            "\n"
            "每日销售与采购\n"
            "日期,销售额,采购额\n"
            "2024-03-04,15,0\n"
            "2024-03-05,0,20\n"
            "2024-03-06,9,0\n"
            "2024-03-07,0,0\n"
            "2024-03-08,0,0\n"
            "2024-03-09,0,0\n"
            "2024-03-10,8,0\n"
            "\n"
            "热销商品\n"
            "商品编码,商品名称,单位,销售数量,销售额,估算毛利\n"
            "SP001,可乐,瓶,4,20,12\n"
            "SP002,矿泉水,瓶,3,12,12\n"
            "\n"
            "客户排行\n"
            "客户,销售单数,销售额\n"
            "散客,2,17\n"
            "王老板,1,15\n"
            "\n"
            "滞销商品\n"
            "商品编码,商品名称,库存数量,库存成本\n"
            "SP003,礼盒,5,150\n"
            "SP005,纸巾,1,0.13\n");
  EXPECT_EQ(t.lastLog(), (std::vector<std::string>{"boss", "报表", "经营报表",
                                                   "导出 CSV，2024-03-04 至 2024-03-10", "成功"}));
}

TEST_P(ReportWeek, ExportCancelledOrRefusedWritesNothing) {
  const int64_t logRows = t.logCount();
  t.dialogs().queueAnswer("");
  EXPECT_EQ(t->ExportSalesReportCSV("2024-03-04", "2024-03-10"), "");
  // A bad period is refused before any dialog is shown.
  EXPECT_EQ(errorOf([&] { t->ExportSalesReportCSV("2024-03-10", "2024-03-04"); }),
            "开始日期不能晚于结束日期");
  EXPECT_EQ(t.dialogs().shown().size(), 1u);
  EXPECT_EQ(t.logCount(), logRows);
  t.loginUser();
  EXPECT_EQ(errorOf([&] { t->ExportSalesReportCSV("2024-03-04", "2024-03-10"); }),
            "当前账号无此操作权限");
  EXPECT_EQ(t.dialogs().shown().size(), 1u);
}

// A small shop's week with a return of each kind and a count: sales and purchases net of the
// week's returns, the cost of sales net of the goods that came back, and the count on its own.
TEST_P(SalesReport, NetOfReturnsWithTheCountsOnALineOfTheirOwn) {
  TestApp t;
  t.loginAdmin();
  const int64_t cola = insertGoods(t, "SP001", "可乐", 2, 100);
  const int64_t water = insertGoods(t, "SP002", "矿泉水", 1, 50);
  const int64_t wang = insertCustomer(t, "王老板");
  auto firstLineOf = [&](const char* table, int64_t orderId) {
    return std::stoll(
        t.value(std::string("SELECT MIN(id) FROM ") + table + " WHERE order_id = ?", {orderId}));
  };
  const Order sale = sellAt(t, "2024-03-04 10:00:00", wang, {line(cola, 5, 5), line(water, 2, 3)});
  const Order buy = buyAt(t, "2024-03-05 10:00:00", {line(cola, 10, 2)});
  t.setNow("2024-03-06 10:00:00");
  t->CreateSaleReturn({sale.id, "", {{firstLineOf("sale_order_item", sale.id), 2, 5}}});
  t->CreatePurchaseReturn({buy.id, "", {{firstLineOf("purchase_order_item", buy.id), 3, 2}}});
  t.setNow("2024-03-07 10:00:00");
  const double colaBook = std::stod(t.value("SELECT stock_num FROM goods WHERE id = ?", {cola}));
  const double waterBook = std::stod(t.value("SELECT stock_num FROM goods WHERE id = ?", {water}));
  t->SaveStockCount({"", "", {{cola, colaBook, colaBook - 4}, {water, waterBook, waterBook + 1}}});
  // After the week: not part of it.
  t.setNow("2024-03-11 10:00:00");
  t->CreateSaleReturn({sale.id, "", {{firstLineOf("sale_order_item", sale.id) + 1, 1, 3}}});

  const BusinessReport r = t->SalesReport("2024-03-04", "2024-03-10");
  EXPECT_EQ(r.salesGross, 31);
  EXPECT_EQ(r.salesReturns, 10);
  EXPECT_EQ(r.salesReturnCount, 1);
  EXPECT_EQ(r.salesTotal, 21);
  EXPECT_EQ(r.salesCount, 1);
  EXPECT_EQ(r.purchaseGross, 20);
  EXPECT_EQ(r.purchaseReturns, 6);
  EXPECT_EQ(r.purchaseReturnCount, 1);
  EXPECT_EQ(r.purchaseTotal, 14);
  // Three colas at 2 and two waters at 1 stayed sold.
  EXPECT_EQ(r.costOfSales, 8);
  EXPECT_EQ(r.grossProfit, 13);
  EXPECT_EQ(r.countGain, 1);
  EXPECT_EQ(r.countLoss, 8);
  EXPECT_EQ(r.countNet, -7);
  EXPECT_EQ(r.countCount, 1);
  ASSERT_EQ(r.days.size(), 7u);
  EXPECT_EQ(r.days[0].sales, 31);
  EXPECT_EQ(r.days[1].purchases, 20);
  EXPECT_EQ(r.days[2].sales, -10);
  EXPECT_EQ(r.days[2].purchases, -6);
  ASSERT_EQ(r.topGoods.size(), 2u);
  EXPECT_EQ(r.topGoods[0].goodsCode, "SP001");
  EXPECT_EQ(r.topGoods[0].num, 3);
  EXPECT_EQ(r.topGoods[0].amount, 15);
  EXPECT_EQ(r.topGoods[0].profit, 9);
  EXPECT_EQ(r.topGoods[1].amount, 6);
  ASSERT_EQ(r.topCustomers.size(), 1u);
  EXPECT_EQ(r.topCustomers[0].name, "王老板");
  EXPECT_EQ(r.topCustomers[0].count, 1);
  EXPECT_EQ(r.topCustomers[0].amount, 21);

  // The week after holds only the late return: negative sales, nothing sold, no cost.
  const BusinessReport next = t->SalesReport("2024-03-11", "2024-03-17");
  EXPECT_EQ(next.salesTotal, -3);
  EXPECT_EQ(next.salesCount, 0);
  EXPECT_EQ(next.costOfSales, -1);
  EXPECT_EQ(next.topCustomers.at(0).amount, -3);
}

TALLYBARN_BOTH_ENGINES(ReportWeek);

}  // namespace
}  // namespace tallybarn
