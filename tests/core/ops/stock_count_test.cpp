// Stock counts: the sheet of each scope page by page, saving that sets stock to the counted
// figures all or nothing, a count racing a sale, the refusals, the list, details and CSV file.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "bridge.h"
#include "test_app.h"

namespace tallybarn {
namespace {

using testing::errorOf;
using testing::readFile;
using testing::TestApp;
using Row = std::vector<std::string>;

int64_t newGoods(TestApp& t, const std::string& code, const std::string& name, double stock,
                 double cost, int64_t categoryId = 0) {
  Goods g;
  g.goodsCode = code;
  g.name = name;
  g.unit = "瓶";
  g.costPrice = cost;
  g.salePrice = cost * 2;
  g.stockNum = stock;
  g.categoryId = categoryId;
  return t->SaveGoods(g).id;
}

double stockOf(TestApp& t, int64_t goodsId) {
  return std::stod(t.value("SELECT stock_num FROM goods WHERE id = ?", {goodsId}));
}

OrderItem line(int64_t goodsId, double num, double price) {
  OrderItem it;
  it.goodsId = goodsId;
  it.num = num;
  it.price = price;
  return it;
}

std::vector<std::string> codes(const Page<CountSheetRow>& p) {
  std::vector<std::string> out;
  for (const auto& r : p.rows) out.push_back(r.goodsCode);
  return out;
}

// Three drinks in one category and a snack in another, counted by an administrator.
class Counts : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    t.loginAdmin();
    drinks = t->SaveCategory(0, "饮料", 1);
    snacks = t->SaveCategory(0, "零食", 2);
    cola = newGoods(t, "SP003", "可乐", 10, 2.5, drinks);
    water = newGoods(t, "SP001", "矿泉水", 3, 1.2, drinks);
    tea = newGoods(t, "SP002", "绿茶", 4, 3, drinks);
    chips = newGoods(t, "SP004", "薯片", 6, 4, snacks);
  }

  TestApp t;
  int64_t drinks = 0, snacks = 0, cola = 0, water = 0, tea = 0, chips = 0;
};

TEST_P(Counts, SheetOfEachScopeIsPagedByCode) {
  using V = std::vector<std::string>;
  std::vector<int64_t> tooMany;
  for (int64_t id = 1; id <= 5001; ++id) tooMany.push_back(id);
  const auto all1 = t->CountSheetPage({"all", 0, {}}, 1, 3);
  EXPECT_EQ(all1.total, 4);
  EXPECT_EQ(codes(all1), (V{"SP001", "SP002", "SP003"}));
  EXPECT_EQ(codes(t->CountSheetPage({"all", 0, {}}, 2, 3)), (V{"SP004"}));
  EXPECT_EQ(all1.rows[2].bookNum, 10);
  EXPECT_EQ(all1.rows[2].costPrice, 2.5);
  EXPECT_EQ(all1.rows[2].categoryName, "饮料");

  const auto cat = t->CountSheetPage({"category", snacks, {}}, 1, 20);
  EXPECT_EQ(cat.total, 1);
  EXPECT_EQ(codes(cat), (V{"SP004"}));

  // Picked goods: repeats and ids of no goods fall away; still by code.
  const auto picked = t->CountSheetPage({"goods", 0, {chips, cola, 999, cola}}, 1, 20);
  EXPECT_EQ(picked.total, 2);
  EXPECT_EQ(codes(picked), (V{"SP003", "SP004"}));
  EXPECT_TRUE(t->CountSheetPage({"goods", 0, {chips}}, 2, 20).rows.empty());

  struct Case {
    CountScope scope;
    const char* message;
  } refused[] = {
      {{"", 0, {}}, "盘点范围无效"},
      {{"everything", 0, {}}, "盘点范围无效"},
      {{"category", 0, {}}, "请选择商品分类"},
      {{"goods", 0, {}}, "请至少选择一个商品"},
      {{"goods", 0, tooMany}, "指定商品不能超过 5000 个"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(errorOf([&] { t->CountSheetPage(c.scope, 1, 20); }), c.message) << c.scope.mode;
  }
  EXPECT_EQ(errorOf([&] {
              t->CountSheetPage({"all", 0, {}}, 1, 0);
            }),
            "每页条数应在 1 到 1000 之间");
}

TEST_P(Counts, SavingSetsEachCountedStockAndRecordsTheDifferences) {
  const auto sheet = t->CountSheetPage({"category", drinks, {}}, 1, 20);
  // From the sheet: water 3 -> 5 (gain 2 at 1.2), tea 4 -> 4, cola 10 -> 8 (loss 2 at 2.5).
  const StockCount c =
      t->SaveStockCount({" 月末盘点 ", "分类：饮料", {{water, 3, 5}, {tea, 4, 4}, {cola, 10, 8}}});
  EXPECT_EQ(c.countNo, "PD20240315001");
  EXPECT_EQ(c.itemCount, 3);
  EXPECT_EQ(c.gainNum, 2);
  EXPECT_EQ(c.lossNum, 2);
  EXPECT_EQ(c.gainMoney, 2.4);
  EXPECT_EQ(c.lossMoney, 5);
  EXPECT_EQ(c.remark, "月末盘点");
  EXPECT_EQ(c.scope, "分类：饮料");
  EXPECT_EQ(t.lastLog(), (Row{"boss", "盘点", "PD20240315001",
                              "新增盘点单 3 个商品，盘盈 2，盘亏 2，金额 ¥-2.60", "成功"}));
  EXPECT_EQ(stockOf(t, water), 5);
  EXPECT_EQ(stockOf(t, tea), 4);
  EXPECT_EQ(stockOf(t, cola), 8);
  EXPECT_EQ(stockOf(t, chips), 6);  // not counted, not touched

  // The cost kept with the count stays when the goods' price changes later.
  Goods g = t->ListGoods({"SP003", 0, false}).at(0);
  g.costPrice = 9;
  t->SaveGoods(g);
  const StockCount details = t->GetStockCount(c.id);
  ASSERT_TRUE(details.items.has_value());
  ASSERT_EQ(details.items->size(), 3u);
  const CountItem& colaLine = (*details.items)[2];
  EXPECT_EQ(colaLine.goodsCode, "SP003");
  EXPECT_EQ(colaLine.bookNum, 10);
  EXPECT_EQ(colaLine.countedNum, 8);
  EXPECT_EQ(colaLine.diffNum, -2);
  EXPECT_EQ(colaLine.costPrice, 2.5);
  EXPECT_EQ(colaLine.diffMoney, -5);
  EXPECT_EQ((*details.items)[1].diffNum, 0);
  EXPECT_EQ(errorOf([&] { t->GetStockCount(c.id + 1); }), "盘点单不存在");

  // A count only of matching goods moves nothing but is kept, and numbers go on.
  EXPECT_EQ(t->SaveStockCount({"", "", {{tea, 4, 4}}}).countNo, "PD20240315002");
  t.setNow("2024-03-16 08:00:00");
  EXPECT_EQ(t->SaveStockCount({"", "", {{tea, 4, 3}}}).countNo, "PD20240316001");
  using V = std::vector<std::string>;
  std::vector<std::string> listed;
  for (const auto& s : t->ListStockCountsPage({}, 1, 20).rows) listed.push_back(s.countNo);
  EXPECT_EQ(listed, (V{"PD20240316001", "PD20240315002", "PD20240315001"}));
  const auto day = t->ListStockCountsPage({"", "2024-03-15", "2024-03-15"}, 1, 20);
  EXPECT_EQ(day.total, 2);
  EXPECT_EQ(day.rows[1].itemCount, 3);
  EXPECT_EQ(t->ListStockCountsPage({"0316", "", ""}, 1, 20).total, 1);
}

TEST_P(Counts, RefusalsSaveNothing) {
  const std::string logs = std::to_string(t.logCount());
  struct Case {
    std::vector<CountInputItem> items;
    const char* message;
  } cases[] = {
      {{}, "请至少盘点一个商品"},
      {{{cola, 10, 9}, {0, 0, 1}}, "存在未选择的商品"},
      {{{cola, 10, -1}}, "盘点数量不能为负数"},
      {{{cola, 10, 9}, {cola, 10, 9}}, "商品【可乐】重复盘点"},
      {{{cola, 10, 9}, {999, 0, 1}}, "商品不存在或已被删除"},
      // The last line's book figure is not the stock: the first lines must not be saved.
      {{{cola, 10, 9}, {water, 3, 0}, {tea, 5, 5}},
       "商品【绿茶】盘点期间库存已变动，当前账面库存 4，请重新盘点或按新账面库存保存"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { t->SaveStockCount({"", "", c.items}); }), c.message);
  }
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM stock_count"), "0");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM stock_count_item"), "0");
  EXPECT_EQ(std::to_string(t.logCount()), logs);
  EXPECT_EQ(stockOf(t, cola), 10);
  EXPECT_EQ(stockOf(t, water), 3);

  Bridge bridge(t.app());
  const CallResult typed =
      bridge.call("SaveStockCount", R"([{"items": [{"goodsId": )" + std::to_string(cola) +
                                        R"(, "bookNum": 10, "countedNum": "9"}]}])");
  EXPECT_EQ(typed.body, "参数错误：第 1 个参数字段 items 第 1 项字段 countedNum 应为数字");

  t.loginUser();
  EXPECT_EQ(errorOf([&] { t->SaveStockCount({"", "", {{cola, 10, 9}}}); }), "当前账号无此操作权限");
  EXPECT_EQ(errorOf([&] { t->CountSheetPage({"all", 0, {}}, 1, 20); }), "当前账号无此操作权限");
}

TEST_P(Counts, ASaleBetweenTheSheetAndTheSaveIsCaught) {
  const auto sheet = t->CountSheetPage({"goods", 0, {cola, water}}, 1, 20);
  ASSERT_EQ(sheet.rows.size(), 2u);
  std::vector<CountInputItem> counted;
  for (const auto& r : sheet.rows) counted.push_back({r.goodsId, r.bookNum, r.bookNum - 1});

  // The counter sells three colas while the shelf is being counted.
  t->CreateSale({0, "", {line(cola, 3, 5)}});
  EXPECT_EQ(errorOf([&] {
              t->SaveStockCount({"", "", counted});
            }),
            "商品【可乐】盘点期间库存已变动，当前账面库存 7，请重新盘点或按新账面库存保存");
  EXPECT_EQ(stockOf(t, water), 3);

  // The sheet takes the new book figures and the count goes through.
  const auto books = t->CountBooks({cola, 999, water});
  ASSERT_EQ(books.size(), 2u);
  EXPECT_EQ(books[0].name, "可乐");
  EXPECT_EQ(books[0].bookNum, 7);
  for (auto& c : counted) {
    for (const auto& b : books) {
      if (b.goodsId == c.goodsId) c.bookNum = b.bookNum;
    }
  }
  t->SaveStockCount({"", "", counted});
  EXPECT_EQ(stockOf(t, cola), 9);  // as counted, the sale's three already gone from the shelf
  EXPECT_EQ(stockOf(t, water), 2);
}

TEST_P(Counts, ACountRacingSalesNeverLosesOne) {
  // Sales and a count of the same goods at once: whichever commits first, the count either
  // saw every sale before it or is refused, so no sale is ever counted away unseen.
  for (int round = 0; round < 20; ++round) {
    if (stockOf(t, cola) < 5) t->CreatePurchase({0, "", {line(cola, 50, 2)}});
    const double before = stockOf(t, cola);
    std::atomic<bool> go{false};
    std::thread seller([&] {
      while (!go) std::this_thread::yield();
      t->CreateSale({0, "", {line(cola, 1, 5)}});
    });
    go = true;
    bool saved = true;
    try {
      t->SaveStockCount({"", "", {{cola, before, 50}}});
    } catch (const AppError& e) {
      saved = false;
      EXPECT_EQ(std::string(e.what()), "商品【可乐】盘点期间库存已变动，当前账面库存 " +
                                           std::to_string(int(before - 1)) +
                                           "，请重新盘点或按新账面库存保存");
    }
    seller.join();
    // Saved: the sale came after the count (50 - 1). Refused: the sale alone.
    EXPECT_EQ(stockOf(t, cola), saved ? 49 : before - 1) << "round " << round;
  }
}

TEST_P(Counts, ExportWritesTheCountThroughTheSaveDialog) {
  const StockCount c = t->SaveStockCount({"", "指定商品", {{water, 3, 5}, {cola, 10, 7.5}}});
  const auto path = t.configDir() / "count";
  t.dialogs().queueAnswer(path.string());
  EXPECT_EQ(t->ExportStockCountCSV(c.id), path.string() + ".csv");
  EXPECT_EQ(readFile(path.string() + ".csv"),
            "\xEF\xBB\xBF"
            "盘点单,PD20240315001,2024-03-15 10:00:00,指定商品\n"
            "商品编码,商品名称,规格,单位,账面库存,实盘数量,差异数量,成本价,差异金额\n"
            "SP001,矿泉水,,瓶,3,5,2,1.20,2.40\n"
            "SP003,可乐,,瓶,10,7.50,-2.50,2.50,-6.25\n"
            "\n"
            "盘盈数量,盘亏数量,盘盈金额,盘亏金额\n"
            "2,2.50,2.40,6.25\n");
  EXPECT_EQ(t.lastLog(), (Row{"boss", "盘点", "PD20240315001", "导出 CSV，共 2 条", "成功"}));
  const auto dialogs = t.dialogs().shown();
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs.back().title, "导出盘点单");
  EXPECT_EQ(dialogs.back().defaultName, "盘点单-PD20240315001.csv");

  t.dialogs().queueAnswer("");
  const int64_t logs = t.logCount();
  EXPECT_EQ(t->ExportStockCountCSV(c.id), "");
  EXPECT_EQ(t.logCount(), logs);
}

TALLYBARN_BOTH_ENGINES(Counts);

}  // namespace
}  // namespace tallybarn
