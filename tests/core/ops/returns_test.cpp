// Sale and purchase returns: what each line may still return across partial returns and
// repeated goods, the refusals with their texts, numbering, the stored rows and log rows, the
// list and details, and deletion in either order with its stock reversal.
#include "ops/returns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app.h"
#include "bridge.h"
#include "test_app.h"

namespace tallybarn {
namespace {

using testing::errorOf;
using testing::TestApp;
using Row = std::vector<std::string>;

int64_t newGoods(TestApp& t, const std::string& code, const std::string& name, double stock,
                 double cost = 2) {
  Goods g;
  g.goodsCode = code;
  g.name = name;
  g.unit = "瓶";
  g.costPrice = cost;
  g.salePrice = 5;
  g.stockNum = stock;
  return t->SaveGoods(g).id;
}

int64_t newPartner(TestApp& t, const std::string& kind, const std::string& name) {
  Partner p;
  p.name = name;
  return t->SavePartner(kind, p).id;
}

OrderItem line(int64_t goodsId, double num, double price) {
  OrderItem it;
  it.goodsId = goodsId;
  it.num = num;
  it.price = price;
  return it;
}

ReturnInput returnOf(int64_t orderId, std::vector<ReturnInputItem> items, std::string remark = "") {
  return {orderId, std::move(remark), std::move(items)};
}

double stockOf(TestApp& t, int64_t goodsId) {
  return std::stod(t.value("SELECT stock_num FROM goods WHERE id = ?", {goodsId}));
}

// The line ids of an order, in line order.
std::vector<int64_t> lineIds(TestApp& t, const std::string& table, int64_t orderId) {
  std::vector<int64_t> ids;
  for (const auto& r :
       t.rows("SELECT id FROM " + table + " WHERE order_id = ? ORDER BY id", {orderId})) {
    ids.push_back(std::stoll(r[0]));
  }
  return ids;
}

// A shop with a customer's sale of cola on two lines (3 and 4) around a line of water (2), and
// a supplier's purchase of cola (6) and water (5).
class Returns : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    t.loginAdmin();
    cola = newGoods(t, "SP001", "可乐", 10);
    water = newGoods(t, "SP002", "矿泉水", 10);
    wang = newPartner(t, "customer", "王老板");
    acme = newPartner(t, "supplier", "华东食品");
    sale = t->CreateSale({wang, "", {line(cola, 3, 5), line(water, 2, 4), line(cola, 4, 5)}});
    purchase = t->CreatePurchase({acme, "", {line(cola, 6, 2), line(water, 5, 1.5)}});
    saleLines = lineIds(t, "sale_order_item", sale.id);
    purchaseLines = lineIds(t, "purchase_order_item", purchase.id);
    t.loginUser();
  }

  // returned / returnable of each line of the sale, in line order.
  std::vector<std::pair<double, double>> saleState() {
    std::vector<std::pair<double, double>> out;
    for (const auto& l : t->GetSaleReturnSheet(sale.id).lines) {
      out.emplace_back(l.returned, l.returnable);
    }
    return out;
  }

  TestApp t;
  int64_t cola = 0, water = 0, wang = 0, acme = 0;
  Order sale, purchase;
  std::vector<int64_t> saleLines, purchaseLines;
};

TEST_P(Returns, ReturnableIsCountedPerLineAcrossPartialReturns) {
  const ReturnSheet sheet = t->GetSaleReturnSheet(sale.id);
  EXPECT_EQ(sheet.orderNo, sale.orderNo);
  EXPECT_EQ(sheet.partnerName, "王老板");
  ASSERT_EQ(sheet.lines.size(), 3u);
  EXPECT_EQ(sheet.lines[0].goodsName, "可乐");
  EXPECT_EQ(sheet.lines[0].price, 5);
  EXPECT_EQ(sheet.lines[2].num, 4);
  // Stock after the sale and the purchase: 10 - 7 + 6.
  EXPECT_EQ(sheet.lines[0].stockNum, 9);

  const ReturnOrder first =
      t->CreateSaleReturn(returnOf(sale.id, {{saleLines[0], 2, 5}}, " 破损 "));
  EXPECT_EQ(first.returnNo, "XT20240315001");
  EXPECT_EQ(first.orderNo, sale.orderNo);
  EXPECT_EQ(first.partnerName, "王老板");
  EXPECT_EQ(first.totalMoney, 10);
  EXPECT_EQ(first.remark, "破损");
  EXPECT_EQ(first.createUser, "clerk");
  EXPECT_FALSE(first.items.has_value());
  EXPECT_EQ(t.lastLog(), (Row{"clerk", "退货", "XT20240315001",
                              "新增销售退货单 1 个商品，合计 ¥10，原单 " + sale.orderNo, "成功"}));

  // The other cola line has all of its own 4 left: the first line's return is not its business.
  t->CreateSaleReturn(returnOf(sale.id, {{saleLines[2], 4, 4.5}, {saleLines[1], 1, 4}}));
  EXPECT_EQ(saleState(), (std::vector<std::pair<double, double>>{{2, 1}, {1, 1}, {4, 0}}));
  EXPECT_EQ(stockOf(t, cola), 9 + 2 + 4);
  EXPECT_EQ(stockOf(t, water), 13 + 1);

  struct Case {
    std::vector<ReturnInputItem> items;
    const char* message;
  } refused[] = {
      {{{saleLines[0], 2, 5}}, "商品【可乐】可退数量 1，本次退货 2"},
      // The same line twice is counted together.
      {{{saleLines[0], 1, 5}, {saleLines[0], 1, 5}}, "商品【可乐】可退数量 1，本次退货 2"},
      {{{saleLines[2], 0.5, 5}}, "商品【可乐】可退数量 0，本次退货 0.50"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(errorOf([&] { t->CreateSaleReturn(returnOf(sale.id, c.items)); }), c.message);
  }
  // What is left can still go back, to the last unit.
  const ReturnOrder last =
      t->CreateSaleReturn(returnOf(sale.id, {{saleLines[0], 1, 5}, {saleLines[1], 1, 4}}));
  EXPECT_EQ(last.returnNo, "XT20240315003");
  EXPECT_EQ(saleState(), (std::vector<std::pair<double, double>>{{3, 0}, {2, 0}, {4, 0}}));
  EXPECT_EQ(stockOf(t, cola), 16);
}

TEST_P(Returns, RefusalsChangeNothing) {
  const Order other = t->CreateSale({0, "", {line(water, 1, 4)}});
  const std::string logs = std::to_string(t.logCount());
  struct Case {
    bool purchaseKind;
    ReturnInput in;
    const char* message;
  } cases[] = {
      {false, returnOf(sale.id, {}), "请至少添加一条退货明细"},
      {false, returnOf(sale.id, {{saleLines[0], 0, 5}}), "退货数量必须大于 0"},
      {false, returnOf(sale.id, {{saleLines[0], -1, 5}}), "退货数量必须大于 0"},
      {false, returnOf(sale.id, {{saleLines[0], 1, -0.01}}), "单价不能为负数"},
      {false, returnOf(999, {{saleLines[0], 1, 5}}), "单据不存在"},
      {false, returnOf(other.id, {{saleLines[0], 1, 5}}), "退货明细不属于原单"},
      // A purchase line is no line of the sale, even with the same id.
      {true, returnOf(purchase.id, {{saleLines[2], 1, 2}}), "退货明细不属于原单"},
      // The second line fails: the first one must not stay behind.
      {false, returnOf(sale.id, {{saleLines[1], 1, 4}, {saleLines[0], 4, 5}}),
       "商品【可乐】可退数量 3，本次退货 4"},
  };
  for (const auto& c : cases) {
    const std::string got = errorOf(
        [&] { c.purchaseKind ? t->CreatePurchaseReturn(c.in) : t->CreateSaleReturn(c.in); });
    EXPECT_EQ(got, c.message);
  }
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sale_return"), "0");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sale_return_item"), "0");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM purchase_return"), "0");
  EXPECT_EQ(std::to_string(t.logCount()), logs);
  EXPECT_EQ(stockOf(t, cola), 9);
  // Refused numbers are not used up.
  EXPECT_EQ(t->CreateSaleReturn(returnOf(sale.id, {{saleLines[1], 1, 4}})).returnNo,
            "XT20240315001");

  t->Logout();
  EXPECT_EQ(errorOf([&] {
              t->CreateSaleReturn(returnOf(sale.id, {{saleLines[1], 1, 4}}));
            }),
            "登录已失效，请重新登录");
  EXPECT_EQ(errorOf([&] { t->GetSaleReturnSheet(sale.id); }), "登录已失效，请重新登录");
}

TEST_P(Returns, PurchaseReturnIsRefusedBeyondStockLikeAnOversell) {
  // Cola: 9 in stock after the sale; sell 5 more, leaving 4 of the 6 bought.
  t->CreateSale({0, "", {line(cola, 5, 5)}});
  ASSERT_EQ(stockOf(t, cola), 4);
  EXPECT_EQ(errorOf([&] {
              t->CreatePurchaseReturn(returnOf(purchase.id, {{purchaseLines[0], 5, 2}}));
            }),
            "库存不足拦截：商品【可乐】当前库存 4，本次退货 5");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM purchase_return"), "0");

  // Exactly the stock goes back, and the stock is 0; the supplier is the purchase's.
  const ReturnOrder back = t->CreatePurchaseReturn(
      returnOf(purchase.id, {{purchaseLines[0], 4, 2}, {purchaseLines[1], 2, 1.5}}));
  EXPECT_EQ(back.returnNo, "CT20240315001");
  EXPECT_EQ(back.partnerName, "华东食品");
  EXPECT_EQ(back.totalMoney, 11);
  EXPECT_EQ(stockOf(t, cola), 0);
  EXPECT_EQ(stockOf(t, water), 11);
  EXPECT_EQ(t.lastLog(),
            (Row{"clerk", "退货", "CT20240315001",
                 "新增采购退货单 2 个商品，合计 ¥11，原单 " + purchase.orderNo, "成功"}));
}

TEST_P(Returns, PurchaseReturnSumsAGoodsOnSeveralLines) {
  t.loginAdmin();
  const int64_t tea = newGoods(t, "SP010", "绿茶", 0);
  const Order p = t->CreatePurchase({0, "", {line(tea, 3, 1), line(tea, 3, 1)}});
  t->CreateSale({0, "", {line(tea, 1, 2)}});
  const auto lines = lineIds(t, "purchase_order_item", p.id);
  // Each line may return 3, but the stock holds 5: together they are beyond it.
  EXPECT_EQ(errorOf([&] {
              t->CreatePurchaseReturn(returnOf(p.id, {{lines[0], 3, 1}, {lines[1], 3, 1}}));
            }),
            "库存不足拦截：商品【绿茶】当前库存 5，本次退货 6");
  EXPECT_EQ(stockOf(t, tea), 5);
}

TEST_P(Returns, DeletingInEitherOrder) {
  const ReturnOrder r1 = t->CreateSaleReturn(returnOf(sale.id, {{saleLines[0], 3, 5}}));
  const ReturnOrder r2 = t->CreateSaleReturn(returnOf(sale.id, {{saleLines[2], 1, 5}}));
  const ReturnOrder pr =
      t->CreatePurchaseReturn(returnOf(purchase.id, {{purchaseLines[1], 2, 1.5}}));
  ASSERT_EQ(stockOf(t, cola), 13);

  EXPECT_EQ(errorOf([&] { t->DeleteSaleReturn(r1.id); }), "当前账号无此操作权限");
  t.loginAdmin();
  // The order first: refused while its returns stand, naming all of them.
  EXPECT_EQ(errorOf([&] { t->DeleteSale(sale.id); }),
            "该单据已有退货单 XT20240315001、XT20240315002，请先删除退货单");
  EXPECT_EQ(errorOf([&] { t->DeletePurchase(purchase.id); }),
            "该单据已有退货单 CT20240315001，请先删除退货单");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sale_order"), "1");

  // A sale return whose goods have since left the shelf cannot be undone.
  t->CreateSale({0, "", {line(cola, 11, 5)}});
  ASSERT_EQ(stockOf(t, cola), 2);
  EXPECT_EQ(errorOf([&] { t->DeleteSaleReturn(r1.id); }),
            "商品【可乐】当前库存 2，不足以回退退货数量 3");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sale_return"), "2");
  EXPECT_EQ(stockOf(t, cola), 2);

  // Returns first: each takes its stock effect with it, then the orders go too.
  t->DeleteSaleReturn(r2.id);
  EXPECT_EQ(stockOf(t, cola), 1);
  EXPECT_EQ(t.lastLog(), (Row{"boss", "退货", r2.returnNo, "删除销售退货单", "成功"}));
  EXPECT_EQ(errorOf([&] { t->DeleteSaleReturn(r2.id); }), "单据不存在");
  t->DeletePurchaseReturn(pr.id);
  EXPECT_EQ(stockOf(t, water), 13);
  EXPECT_EQ(t.lastLog(), (Row{"boss", "退货", pr.returnNo, "删除采购退货单", "成功"}));
  t->CreatePurchase({0, "", {line(cola, 8, 2)}});
  t->DeletePurchase(purchase.id);
  EXPECT_EQ(stockOf(t, cola), 3);
  EXPECT_EQ(errorOf([&] { t->DeleteSale(sale.id); }),
            "该单据已有退货单 XT20240315001，请先删除退货单");
  t->DeleteSaleReturn(r1.id);
  t->DeleteSale(sale.id);
  // What stands: the opening 10, the second sale and the later purchase.
  EXPECT_EQ(stockOf(t, cola), 10 - 11 + 8);
  EXPECT_EQ(stockOf(t, water), 10);
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sale_return_item"), "0");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM purchase_return_item"), "0");
  EXPECT_EQ(t.integrity(), "ok");
}

TEST_P(Returns, ListFiltersAndDetails) {
  const Order other = t->CreateSale({0, "", {line(water, 1, 4)}});
  const auto otherLines = lineIds(t, "sale_order_item", other.id);
  t.setNow("2024-03-16 09:00:00");
  const ReturnOrder a = t->CreateSaleReturn(returnOf(sale.id, {{saleLines[1], 1, 4}}));
  const ReturnOrder b = t->CreateSaleReturn(returnOf(other.id, {{otherLines[0], 1, 4}}));
  t.setNow("2024-03-17 09:00:00");
  const ReturnOrder c =
      t->CreateSaleReturn(returnOf(sale.id, {{saleLines[0], 1, 5}, {saleLines[2], 2, 5}}));
  auto numbers = [&](const ReturnQuery& q) {
    std::vector<std::string> out;
    for (const auto& r : t->ListSaleReturnsPage(q, 1, 20).rows) out.push_back(r.returnNo);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(numbers({}), (V{"XT20240317001", "XT20240316002", "XT20240316001"}));
  EXPECT_EQ(numbers({"0316", 0, "", "", 0}), (V{"XT20240316002", "XT20240316001"}));
  EXPECT_EQ(numbers({"", wang, "", "", 0}), (V{"XT20240317001", "XT20240316001"}));
  EXPECT_EQ(numbers({"", 0, "2024-03-17", "2024-03-17", 0}), (V{"XT20240317001"}));
  EXPECT_EQ(numbers({"", 0, "", "2024-03-16", 0}), (V{"XT20240316002", "XT20240316001"}));
  EXPECT_EQ(numbers({"", 0, "", "", other.id}), (V{"XT20240316002"}));
  EXPECT_TRUE(t->ListPurchaseReturnsPage({}, 1, 20).rows.empty());

  const Page<ReturnOrder> page2 = t->ListSaleReturnsPage({}, 2, 2);
  EXPECT_EQ(page2.total, 3);
  ASSERT_EQ(page2.rows.size(), 1u);
  EXPECT_EQ(page2.rows[0].id, a.id);
  EXPECT_EQ(page2.rows[0].partnerName, "王老板");
  EXPECT_EQ(page2.rows[0].itemCount, 1);
  EXPECT_EQ(page2.rows[0].orderNo, sale.orderNo);

  const ReturnOrder details = t->GetSaleReturn(c.id);
  ASSERT_TRUE(details.items.has_value());
  ASSERT_EQ(details.items->size(), 2u);
  EXPECT_EQ((*details.items)[1].lineId, saleLines[2]);
  EXPECT_EQ((*details.items)[1].goodsCode, "SP001");
  EXPECT_EQ((*details.items)[1].subtotal, 10);
  EXPECT_EQ(details.totalMoney, 15);
  EXPECT_EQ(details.itemCount, 2);
  EXPECT_EQ(errorOf([&] { t->GetSaleReturn(b.id + 100); }), "单据不存在");
  EXPECT_EQ(errorOf([&] { t->GetPurchaseReturn(b.id); }), "单据不存在");
}

TEST_P(Returns, BridgeRefusesBadInputBeforeTheOperation) {
  Bridge bridge(t.app());
  struct Case {
    const char* op;
    std::string args;
    const char* message;
  } cases[] = {
      {"CreateSaleReturn",
       R"([{"orderId": )" + std::to_string(sale.id) + R"(, "items": [{"lineId": 1, "num": "3"}]}])",
       "参数错误：第 1 个参数字段 items 第 1 项字段 num 应为数字"},
      {"CreateSaleReturn", R"([{"orderId": 1.5, "items": []}])",
       "参数错误：第 1 个参数字段 orderId 应为整数"},
      {"CreateSaleReturn", R"([{"orderId": 1, "items": {}}])",
       "参数错误：第 1 个参数字段 items 应为数组"},
      {"GetSaleReturnSheet", "[]", "参数错误：需要 1 个参数，收到 0 个"},
      {"ListSaleReturnsPage", "[{}, 0, 20]", "页码必须大于 0"},
  };
  for (const auto& c : cases) {
    const CallResult r = bridge.call(c.op, c.args);
    EXPECT_EQ(r.status, CallResult::Status::kError) << c.op << " " << c.args;
    EXPECT_EQ(r.body, c.message) << c.op << " " << c.args;
  }
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sale_return"), "0");
}

TALLYBARN_BOTH_ENGINES(Returns);

}  // namespace
}  // namespace tallybarn
