// Money owed: what is paid now on orders and returns, receipts and payments applied oldest first
// or to ticked documents with the credit left over, opening balances, the credit limit, the
// refusals that change nothing, deletions in every order, statements and ageing, and a random
// mix of every document after which each balance is still the sum of its documents.
#include "ops/payments.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "bridge.h"
#include "storage/schema.h"
#include "test_app.h"
#include "text.h"

namespace tallybarn {
namespace {

using testing::errorOf;
using testing::readFile;
using testing::TestApp;
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// Saves a product and returns the id the core gave it. The default stock of a million leaves the
// many sales in these tests plenty to draw on, so a refusal there concerns money and not goods.
int64_t newGoods(TestApp& t, const std::string& code, double stock = 1e6) {
  Goods g;
  g.goodsCode = code;
  g.name = "商品" + code;
  g.unit = "个";
  g.stockNum = stock;
  return t->SaveGoods(g).id;
}

// `kind` is "customer" or "supplier" and picks which list the partner goes into. A credit limit of
// 0 sets no limit: the tests sell on credit to such partners without confirming anything.
int64_t newPartner(TestApp& t, const std::string& kind, const std::string& name,
                   double creditLimit = 0) {
  Partner p;
  p.name = name;
  p.creditLimit = creditLimit;
  return t->SavePartner(kind, p).id;
}

// Builds an order of one line. `paid` has two different empty-looking values: nullopt lets the
// core take the whole total as paid, while 0 puts all of it on credit. An empty method comes back
// as 现金. A partner id of 0 stands for a walk-in sale or a purchase with no supplier.
OrderInput orderOf(int64_t partnerId, int64_t goodsId, double num, double price,
                   std::optional<double> paid, std::string method = "") {
  OrderInput in;
  in.partnerId = partnerId;
  OrderItem it;
  it.goodsId = goodsId;
  it.num = num;
  it.price = price;
  in.items = {it};
  in.paidMoney = paid;
  in.payMethod = std::move(method);
  return in;
}

// An empty `applyTo` leaves the core to pay the oldest open documents first; a filled one
// restricts the money to the documents named. An empty `date` means the app's current day.
MoneyInput moneyOf(int64_t partnerId, double amount, std::vector<MoneyApplyTo> applyTo = {},
                   std::string date = "") {
  MoneyInput in;
  in.partnerId = partnerId;
  in.amount = amount;
  in.applyTo = std::move(applyTo);
  in.date = std::move(date);
  return in;
}

// A return of `num` from the first line of a sale.
ReturnInput returnOf(TestApp& t, const Order& sale, double num, std::optional<double> refund) {
  // The return has to name the sheet's line id, not the goods id, so the sheet is fetched first.
  // Its price is reused, which makes the return's total `num` times the price sold at. A nullopt
  // refund gives back the full total, and 0 leaves it all to be set off or credited.
  const ReturnLine line = t->GetSaleReturnSheet(sale.id).lines.at(0);
  ReturnInput in;
  in.orderId = sale.id;
  in.items = {{line.lineId, num, line.price}};
  in.refundMoney = refund;
  return in;
}

double balanceOf(TestApp& t, const std::string& kind, int64_t id) {
  return t->GetPartnerBalance(kind, id).balance;
}

// The partner's balance in cents straight from the document rows, apart from the core's sums.
int64_t documentsCents(TestApp& t, const std::string& kind, int64_t id) {
  // Signs follow who owes whom: orders and openings raise the balance, returns and receipts or
  // payments lower it. A sale of 30 and one of 40, both on credit, with a return of 20 refunded 5,
  // give 30 + 40 - (20 - 5) = 55.
  const bool c = kind == "customer";
  const std::string col = c ? "customer_id" : "supplier_id";
  int64_t cents = 0;
  // Each row is turned into cents before it is added, so the sum is done in whole numbers and
  // binary fractions cannot pile up over many documents.
  auto add = [&](const std::string& sql, int sign) {
    for (const Row& r : t.rows(sql, {id})) cents += sign * toCents(std::stod(r[0]));
  };
  add(std::string("SELECT total_money - paid_money FROM ") + (c ? "sale_order" : "purchase_order") +
          " WHERE " + col + " = ?",
      1);
  // Money refunded at once is no longer owed to the partner, so just the part not refunded lowers
  // the balance.
  add(std::string("SELECT total_money - refund_money FROM ") +
          (c ? "sale_return" : "purchase_return") + " WHERE " + col + " = ?",
      -1);
  add(std::string("SELECT amount FROM ") + (c ? "receipt" : "payment") + " WHERE " + col + " = ?",
      -1);
  add("SELECT amount FROM opening_balance WHERE partner_kind = '" + kind + "' AND partner_id = ?",
      1);
  return cents;
}

// What the partner's documents from `from` to `to` (times; "" for no bound) add up to on the
// statement, straight from the document rows: how many, what they added, what they paid, in
// cents.
struct DocSums {
  // Both sums are signed: a return counts below zero in each, as it does on the statement. The
  // balance over the same documents is charge - paid.
  int64_t docs = 0, charge = 0, paid = 0;
};
// The period includes `from` and excludes `to`. The partner condition is put first in the WHERE
// clause because its `?` must take `id`, the first bound value; for openings the kind is written
// into the text, so the number of placeholders stays the same.
DocSums documentSums(TestApp& t, const std::string& kind, int64_t id, const std::string& from,
                     const std::string& to) {
  const bool c = kind == "customer";
  const std::string col = c ? "customer_id" : "supplier_id";
  DocSums s;
  auto add = [&](const std::string& table, const std::string& time, const std::string& charge,
                 const std::string& paid, const std::string& partner) {
    // Times are compared as text in year-to-second order. An empty `from` sorts before every time,
    // and "9999" after every time in these tests, so an open bound needs no SQL of its own.
    for (const Row& r : t.rows("SELECT " + charge + ", " + paid + " FROM " + table + " WHERE " +
                                   partner + " AND " + time + " >= ? AND " + time + " < ?",
                               {id, from, to.empty() ? "9999" : to})) {
      ++s.docs;
      s.charge += toCents(std::stod(r[0]));
      s.paid += toCents(std::stod(r[1]));
    }
  };
  add(c ? "sale_order" : "purchase_order", "create_time", "total_money", "paid_money",
      col + " = ?");
  // A return of 10 with 2 refunded enters as charge -10 and paid -2, which together lower the
  // balance by 8.
  add(c ? "sale_return" : "purchase_return", "create_time", "-total_money", "-refund_money",
      col + " = ?");
  // Receipts and openings go by `doc_time`, since they can be entered today for an earlier day;
  // orders and returns go by the moment they were created.
  add(c ? "receipt" : "payment", "doc_time", "0", "amount", col + " = ?");
  add("opening_balance", "doc_time", "amount", "0",
      "partner_kind = '" + kind + "' AND partner_id = ?");
  return s;
}

// What must hold after any mix of documents: each balance is the sum of its documents (in the
// partner rows, the balance call, the statement and the ageing alike), no application takes a
// document below zero or past its figure, and no partner has an open charge beside an unused
// credit.
void expectConsistent(TestApp& t, const std::string& kind, const std::vector<int64_t>& partners,
                      const std::string& when) {
  const bool c = kind == "customer";
  // Everything listed is read once before the loop: the balances from the partner list, and the
  // ageing in one page of 1000 rows, the largest page the core accepts. The ageing total further
  // down relies on every row being on that page.
  std::map<int64_t, double> listed;
  for (const Partner& p : t->ListPartners(kind, "")) listed[p.id] = p.balance;
  std::map<int64_t, AgeingRow> aged;
  const Ageing ageing = t->AgeingPage(kind, "", 1, 1000);
  for (const AgeingRow& r : ageing.rows) aged[r.partnerId] = r;
  for (const int64_t id : partners) {
    const int64_t want = documentsCents(t, kind, id);
    EXPECT_EQ(toCents(balanceOf(t, kind, id)), want) << when << " partner " << id;
    EXPECT_EQ(toCents(listed[id]), want) << when << " list, partner " << id;
    // With a page size of 1 the closing balance still has to cover the whole period, so it cannot
    // come from the rows of the page alone.
    EXPECT_EQ(toCents(t->GetStatement(kind, id, "", "", 1, 1).closingBalance), want)
        << when << " statement, partner " << id;
    // The statement's sums, whole and for a period cut inside two months, as the documents'.
    for (const auto& [start, end] : {std::pair{"", ""}, {"2024-01-13", "2024-02-16"}}) {
      // The second period starts on 13 January and ends on 16 February, so neither month falls
      // inside it whole and month sums alone cannot give the answer.
      const Statement st = t->GetStatement(kind, id, start, end, 1, 1);
      // " 24" after the end day sorts behind "23:59:59" of that day and before the next day, so as
      // an excluded upper bound it takes in the whole last day.
      const std::string from = *start ? std::string(start) + " 00:00:00" : "",
                        to = *end ? std::string(end) + " 24" : "";
      // Without a start, `from` is "" and documentSums reads an empty upper bound as none, so
      // `before` then holds every document. That is why the opening balance is expected to be 0 in
      // that case instead of being taken from `before`.
      const DocSums before = documentSums(t, kind, id, "", from);
      const DocSums in = documentSums(t, kind, id, from, to);
      const std::string what =
          when + " statement from " + start + ", partner " + std::to_string(id);
      EXPECT_EQ(toCents(st.openingBalance), *start ? before.charge - before.paid : 0) << what;
      EXPECT_EQ(st.total, in.docs) << what;
      EXPECT_EQ(toCents(st.chargeTotal), in.charge) << what;
      EXPECT_EQ(toCents(st.paidTotal), in.paid) << what;
    }
    // A partner missing from the ageing gets a row of zeros from operator[], so the check still
    // holds: being left out is right just when the documents add up to 0.
    const AgeingRow a = aged[id];
    // The four bands are compared with the documents and not with the row's own balance, so an
    // amount put in no band, or in two, shows up here.
    EXPECT_EQ(toCents(a.d0to30) + toCents(a.d31to60) + toCents(a.d61to90) + toCents(a.over90), want)
        << when << " ageing, partner " << id;
    // New money should go to open documents and new charges should take credit lying unused, so an
    // open charge and an unspent receipt or payment must not exist side by side. An application
    // missed on either path leaves such a pair.
    const bool openCharge = !t->OpenDocuments(kind, id).empty();
    // What is unused is the amount less everything applied from it. COALESCE covers a receipt with
    // no applications, whose SUM is NULL, and the half-cent margin keeps floating-point residue
    // from passing for money.
    const bool unusedCredit =
        !t.rows(std::string("SELECT m.id FROM ") + (c ? "receipt" : "payment") + " m WHERE m." +
                    (c ? "customer_id" : "supplier_id") +
                    " = ? AND m.amount - COALESCE((SELECT SUM(a.amount) "
                    "FROM money_apply a WHERE a.credit_kind = '" +
                    (c ? "receipt" : "payment") + "' AND a.credit_id = m.id), 0) > 0.005",
                {id})
             .empty();
    EXPECT_FALSE(openCharge && unusedCredit) << when << " partner " << id;
  }
  int64_t aging = 0;
  for (const AgeingRow& r : ageing.rows) aging += toCents(r.balance);
  EXPECT_EQ(toCents(ageing.sum.balance), aging) << when;
  // The core's count of partners who owe must equal the partners listed with a balance above zero;
  // those in credit or at zero stay out. The page size of 1 shows that `total` does not depend on
  // the rows returned.
  PartnerQuery owing;
  owing.owing = true;
  EXPECT_EQ(t->ListPartnersPage(kind, owing, 1, 1).total,
            std::count_if(listed.begin(), listed.end(), [](const auto& p) { return p.second > 0; }))
      << when << " 有欠款";
  // No document owes less than nothing or more than its total; no credit gives more than it has.
  const std::string order = c ? "sale_order" : "purchase_order";
  // The query selects the numbers of offending orders, so a failure prints which ones they are.
  // What is applied to an order may reach total less paid at once, with half a cent of slack for
  // floating-point sums.
  EXPECT_EQ(t.rows("SELECT o.order_no FROM " + order +
                   " o WHERE (SELECT COALESCE(SUM(a.amount), 0) FROM money_apply a WHERE "
                   "a.charge_kind = '" +
                   (c ? "sale" : "purchase") +
                   "' AND a.charge_id = o.id) > o.total_money - o.paid_money + 0.005"),
            Rows{})
      << when;
  // The same rule seen through the core's own figures: what an order still owes lies between 0 and
  // its total.
  for (const Order& o : c ? t->ListSales({}) : t->ListPurchases({})) {
    EXPECT_GE(o.owedMoney, 0) << when << " " << o.orderNo;
    EXPECT_LE(o.owedMoney, o.totalMoney) << when << " " << o.orderNo;
  }
  // Each application must be above zero, since a row of 0 or less would settle nothing or give
  // back, and one taken from a receipt or payment must not exceed that document's amount.
  EXPECT_EQ(t.rows("SELECT a.id FROM money_apply a WHERE a.amount <= 0 OR a.credit_kind = '" +
                   std::string(c ? "receipt" : "payment") +
                   "' AND a.amount > (SELECT m.amount "
                   "FROM " +
                   (c ? "receipt" : "payment") + " m WHERE m.id = a.credit_id)"),
            Rows{})
      << when;
}

// Gives each test its own app with one product, two customers and one supplier, under the engine
// the test is run for. Tests that do not set the clock run on 2024-03-15, which is why document
// numbers and cache rows with that day appear in them.
class Owed : public testing::EngineTest {
 protected:
  // The base class sets up first, then the administrator logs in, and after that the records are
  // made through the core's own save calls. The log rows name this account "boss".
  void SetUp() override {
    EngineTest::SetUp();
    t.loginAdmin();
    cola = newGoods(t, "SP001");
    wang = newPartner(t, "customer", "王老板");
    li = newPartner(t, "customer", "李姐");
    acme = newPartner(t, "supplier", "华东食品");
  }

  TestApp t;
  int64_t cola = 0, wang = 0, li = 0, acme = 0;
};
TALLYBARN_BOTH_ENGINES(Owed);

// Goes from sales paid on the spot to one settled in three parts, then to amounts at the edge of a
// cent. Exact equality on doubles is meant: the core is expected to hand out amounts rounded to
// cents.
TEST_P(Owed, CashSalesOweNothingAndCentsAddUpExactly) {
  // Without a figure the whole total is paid, so a cash sale is entered as it always was.
  const Order cash = t->CreateSale(orderOf(wang, cola, 3, 1.5, std::nullopt));
  EXPECT_EQ(cash.paidMoney, 4.5);
  EXPECT_EQ(cash.payMethod, "现金");
  EXPECT_EQ(cash.owedMoney, 0);
  // 3 × ¥0.10 is 0.30000000000000004 in binary; paid with ¥0.30 it owes nothing.
  const Order dimes = t->CreateSale(orderOf(wang, cola, 3, 0.1, 0.3, "微信"));
  EXPECT_EQ(dimes.totalMoney, 0.3);
  EXPECT_EQ(dimes.owedMoney, 0);
  EXPECT_EQ(balanceOf(t, "customer", wang), 0);

  // ¥100 on credit, settled by thirds that do not divide evenly.
  const Order big = t->CreateSale(orderOf(li, cola, 1, 100, 0));
  // The customer starts with nothing, so what the sale owes and the balance are the same figure.
  EXPECT_EQ(big.owedMoney, 100);
  EXPECT_EQ(balanceOf(t, "customer", li), 100);
  // Two receipts of 33.33 make 66.66 and leave 33.34. If the rest were worked out in unrounded
  // doubles, the exact comparison on the next line could fail.
  for (const double part : {33.33, 33.33}) t->CreateReceipt(moneyOf(li, part));
  EXPECT_EQ(t->GetSale(big.id).owedMoney, 33.34);
  const MoneyDoc last = t->CreateReceipt(moneyOf(li, 33.34));
  EXPECT_EQ(last.creditMoney, 0);
  const Order settled = t->GetSale(big.id);
  EXPECT_EQ(settled.owedMoney, 0);
  EXPECT_EQ(settled.settledMoney, 100);
  // ASSERT and not EXPECT, because the next line reads the third element and must not run on a
  // shorter list. The settlements come in the order the receipts were entered.
  ASSERT_EQ(settled.settlements->size(), 3u);
  EXPECT_EQ((*settled.settlements)[2].docNo, last.docNo);
  EXPECT_EQ(balanceOf(t, "customer", li), 0);
  EXPECT_TRUE(t->OpenDocuments("customer", li).empty());
  // A sum typed as 0.1 + 0.2 is a whole number of cents; half a cent is not.
  EXPECT_EQ(t->CreateReceipt(moneyOf(li, 0.1 + 0.2)).amount, 0.3);
  EXPECT_EQ(errorOf([&] { t->CreateReceipt(moneyOf(li, 0.005)); }), "金额须精确到分");
  // Still -0.3: the refused half cent left no trace in the balance.
  EXPECT_EQ(balanceOf(t, "customer", li), -0.3);
  expectConsistent(t, "customer", {wang, li}, "cents");
}

// Follows one receipt through its whole life: it pays two older sales in date order, keeps a
// remainder as credit, and gives that remainder to a sale made later.
TEST_P(Owed, ReceiptsPayOldestFirstAndTheCreditLeftOverPaysTheNextSale) {
  t.setNow("2024-03-10 09:00:00");
  // ¥10 of the ¥60 is paid at once, so the receipt finds ¥50 open here.
  const Order first = t->CreateSale(orderOf(wang, cola, 1, 60, 10));
  t.setNow("2024-03-12 09:00:00");
  const Order second = t->CreateSale(orderOf(wang, cola, 1, 80, 0));
  t.setNow("2024-03-15 10:00:00");
  // ¥150 pays the ¥50 left on the first sale and the ¥80 of the second, 130 together, and 20 stays
  // as credit. The balance is 50 + 80 - 150 = -20.
  const MoneyDoc r = t->CreateReceipt(moneyOf(wang, 150));
  // The number is a prefix, the day and a running count that stands at 001 for the first receipt
  // of the day.
  EXPECT_EQ(r.docNo, "SK20240315001");
  EXPECT_EQ(r.appliedMoney, 130);
  EXPECT_EQ(r.creditMoney, 20);
  EXPECT_EQ(balanceOf(t, "customer", wang), -20);
  EXPECT_EQ(t.lastLog(),
            (Row{"boss", "收款", "SK20240315001", "新增收款单 ¥150，客户 王老板", "成功"}));
  const MoneyDoc details = t->GetReceipt(r.id);
  ASSERT_EQ(details.settlements->size(), 2u);
  EXPECT_EQ((*details.settlements)[0].docNo, first.orderNo);
  EXPECT_EQ((*details.settlements)[0].amount, 50);
  EXPECT_EQ((*details.settlements)[1].docNo, second.orderNo);
  EXPECT_EQ((*details.settlements)[1].amount, 80);

  // The next sale on credit takes the ¥20 by itself.
  const Order next = t->CreateSale(orderOf(wang, cola, 1, 35, 0));
  // The ¥20 of credit is applied while the sale is being saved, so the order returned already
  // shows 35 - 20 = 15 owed and the receipt has nothing left to give.
  EXPECT_EQ(next.settledMoney, 20);
  EXPECT_EQ(next.owedMoney, 15);
  EXPECT_EQ(t->GetReceipt(r.id).creditMoney, 0);
  EXPECT_EQ(balanceOf(t, "customer", wang), 15);
  // The log states what was paid on the order itself, ¥0, and not the ¥20 taken from the earlier
  // receipt.
  EXPECT_EQ(t.lastLog()[3], "新增出库单 1 个商品，合计 ¥35，本单收款 ¥0");
  // The orders list what each still owes, and 有欠款 keeps only those.
  OrderQuery owing;
  // The first two sales were settled by the receipt, so the filter has to leave one order, still
  // owing 15.
  owing.owing = true;
  const auto open = t->ListSalesPage(owing, 1, 20);
  ASSERT_EQ(open.total, 1);
  EXPECT_EQ(open.rows[0].orderNo, next.orderNo);
  EXPECT_EQ(open.rows[0].owedMoney, 15);

  // A supplier's side works the same way round.
  const Order bought = t->CreatePurchase(orderOf(acme, cola, 10, 2, 5, "银行转账"));
  EXPECT_EQ(bought.owedMoney, 15);
  const MoneyDoc paid = t->CreatePayment(moneyOf(acme, 15));
  EXPECT_EQ(paid.docNo, "FK20240315001");
  EXPECT_EQ(t->GetPurchase(bought.id).owedMoney, 0);
  expectConsistent(t, "customer", {wang, li}, "oldest first");
  expectConsistent(t, "supplier", {acme}, "oldest first");
}

// Naming a document overrides the oldest-first rule. The rest of the test tries inputs a receipt
// must refuse and shows that none of them leaves a row, an application or a log entry.
TEST_P(Owed, TickedDocumentsArePaidAndNothingBeyondThem) {
  t.setNow("2024-03-10 09:00:00");
  const Order older = t->CreateSale(orderOf(wang, cola, 1, 40, 0));
  t.setNow("2024-03-15 10:00:00");
  const Order newer = t->CreateSale(orderOf(wang, cola, 1, 25, 0));
  const Order theirs = t->CreateSale(orderOf(li, cola, 1, 9, 0));
  // The ¥25 goes to the newer sale in full while the older one keeps its ¥40, the opposite of what
  // happens when nothing is ticked.
  const MoneyDoc r = t->CreateReceipt(moneyOf(wang, 25, {{"sale", newer.id}}));
  EXPECT_EQ(r.appliedMoney, 25);
  EXPECT_EQ(t->GetSale(newer.id).owedMoney, 0);
  EXPECT_EQ(t->GetSale(older.id).owedMoney, 40);

  // The whole table is kept, not a count, so a refusal that altered an existing application would
  // be caught as well as one that added a row.
  const auto before = t.rows("SELECT * FROM money_apply ORDER BY id");
  const int64_t receipts = std::stoll(t.value("SELECT COUNT(*) FROM receipt"));
  const int64_t logs = t.logCount();
  // Each case breaks one rule. 40.01 is a single cent over the ¥40 open. Another customer's sale
  // gets the same wording as a sale that does not exist. 2024-03-16 is one day after the clock,
  // and 2024-02-30 has the right shape but is no day in the calendar.
  struct Case {
    const char* name;
    MoneyInput in;
    std::string want;
  } cases[] = {
      {"more than the ticked owe", moneyOf(wang, 40.01, {{"sale", older.id}}),
       "收款金额超过所选单据的未收金额 ¥40"},
      {"a settled document", moneyOf(wang, 1, {{"sale", newer.id}}),
       "该单据已结清：" + newer.orderNo},
      {"another customer's sale", moneyOf(wang, 1, {{"sale", theirs.id}}),
       "单据不存在或不属于该客户：sale:" + std::to_string(theirs.id)},
      {"no such sale", moneyOf(wang, 1, {{"sale", 999}}), "单据不存在或不属于该客户：sale:999"},
      {"a purchase on a receipt", moneyOf(wang, 1, {{"purchase", 1}}),
       "单据不存在或不属于该客户：purchase:1"},
      {"no customer", moneyOf(0, 1), "请选择客户"},
      {"unknown customer", moneyOf(999, 1), "客户不存在"},
      {"nothing", moneyOf(wang, 0), "金额必须大于 0"},
      {"negative", moneyOf(wang, -5), "金额必须大于 0"},
      {"a part of a cent", moneyOf(wang, 1.234), "金额须精确到分"},
      {"a future day", moneyOf(wang, 1, {}, "2024-03-16"), "日期不能晚于今天"},
      {"no real day", moneyOf(wang, 1, {}, "2024-02-30"), "日期格式不正确"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { t->CreateReceipt(c.in); }), c.want) << c.name;
  }
  MoneyInput badMethod = moneyOf(wang, 1);
  badMethod.method = "刷脸";
  EXPECT_EQ(errorOf([&] { t->CreateReceipt(badMethod); }), "收款方式不正确");
  // The partner is changed to the supplier so that the method is the one thing wrong with the
  // payment too.
  badMethod.partnerId = acme;
  EXPECT_EQ(errorOf([&] { t->CreatePayment(badMethod); }), "付款方式不正确");
  EXPECT_EQ(t.rows("SELECT * FROM money_apply ORDER BY id"), before);
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM receipt"), std::to_string(receipts));
  EXPECT_EQ(t.logCount(), logs);

  // An earlier day's money counts at that day's end on the statement.
  const MoneyDoc late = t->CreateReceipt(moneyOf(wang, 5, {}, "2024-03-11"));
  EXPECT_EQ(late.docDate, "2024-03-11");
  EXPECT_EQ(t->GetSale(older.id).owedMoney, 35);
  expectConsistent(t, "customer", {wang, li}, "ticked");
}

// Each refusal has to come before stock, documents or the log are touched. The counts at the end
// are compared with what the two accepted sales alone account for.
TEST_P(Owed, OrderAndReturnRefusalsChangeNothing) {
  const Order open = t->CreateSale(orderOf(wang, cola, 1, 10, 0));
  const int64_t logs = t.logCount();
  // Read after the first sale, so the one unit that sale took is already out of this figure.
  const double stock = std::stod(t.value("SELECT stock_num FROM goods WHERE id = ?", {cola}));
  // Every order here is 2 × ¥5 = ¥10, so 10.01 is one cent too much, and 9.99 from a walk-in is
  // one cent too little: with no partner to carry the debt, the whole total must be paid.
  struct Case {
    const char* name;
    OrderInput in;
    bool sale;
    std::string want;
  } cases[] = {
      {"negative", orderOf(wang, cola, 2, 5, -1), true, "本单收款不能为负数"},
      {"part of a cent", orderOf(wang, cola, 2, 5, 3.333), true, "金额须精确到分"},
      {"more than the total", orderOf(wang, cola, 2, 5, 10.01), true,
       "本单收款不能超过本单合计 ¥10"},
      {"walk-in on credit", orderOf(0, cola, 2, 5, 9.99), true, "散客销售须全额收款"},
      {"unknown way", orderOf(wang, cola, 2, 5, 10, "赊账"), true, "收款方式不正确"},
      {"a customer that is gone", orderOf(999, cola, 2, 5, 0), true, "客户不存在或已被删除"},
      {"purchase over", orderOf(acme, cola, 2, 5, 11), false, "本单付款不能超过本单合计 ¥10"},
      {"purchase without supplier", orderOf(0, cola, 2, 5, 0), false, "未选供应商的采购须全额付款"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { c.sale ? t->CreateSale(c.in) : t->CreatePurchase(c.in); }), c.want)
        << c.name;
  }
  // One input is reused and altered a field at a time. The refund goes from 10.5 (over the ¥10
  // returned) to -1 and then to a valid 1, so that the last refusal can come from the method
  // alone.
  ReturnInput back = returnOf(t, open, 1, 10.5);
  EXPECT_EQ(errorOf([&] { t->CreateSaleReturn(back); }), "本单退款不能超过退货合计 ¥10");
  back.refundMoney = -1;
  EXPECT_EQ(errorOf([&] { t->CreateSaleReturn(back); }), "本单退款不能为负数");
  back.refundMoney = 1;
  back.refundMethod = "积分";
  EXPECT_EQ(errorOf([&] { t->CreateSaleReturn(back); }), "退款方式不正确");
  // This sale is meant to succeed. It is the second order, the one unit missing from stock and the
  // one log entry allowed for in the checks below.
  const Order walkIn = t->CreateSale(orderOf(0, cola, 1, 10, std::nullopt));
  EXPECT_EQ(errorOf([&] { t->CreateSaleReturn(returnOf(t, walkIn, 1, 5)); }), "散客退货须全额退款");

  // Two sales stand, the credit one and the walk-in one, and none of the refused orders or returns
  // got a row.
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sale_order"), "2");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM purchase_order"), "0");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sale_return"), "0");
  EXPECT_EQ(std::stod(t.value("SELECT stock_num FROM goods WHERE id = ?", {cola})), stock - 1);
  EXPECT_EQ(t.logCount(), logs + 1);
  EXPECT_EQ(balanceOf(t, "customer", wang), 10);
}

// The part of a return that is not refunded in cash reduces the order it came from, ahead of any
// older debt. What that order cannot absorb stays as the customer's credit.
TEST_P(Owed, ReturnsNotRefundedPayTheirOrderFirstThenBecomeCredit) {
  t.setNow("2024-03-10 09:00:00");
  const Order old = t->CreateSale(orderOf(wang, cola, 1, 30, 0));
  t.setNow("2024-03-15 10:00:00");
  const Order sale = t->CreateSale(orderOf(wang, cola, 4, 10, 0));
  // ¥20 of goods back, ¥5 in cash: the other ¥15 comes off this sale, not the older one.
  const ReturnOrder back = t->CreateSaleReturn(returnOf(t, sale, 2, 5));
  EXPECT_EQ(back.refundMoney, 5);
  EXPECT_EQ(back.creditMoney, 15);
  EXPECT_EQ(t->GetSale(sale.id).owedMoney, 25);
  EXPECT_EQ(t->GetSale(old.id).owedMoney, 30);
  EXPECT_EQ(balanceOf(t, "customer", wang), 55);
  EXPECT_EQ(t.lastLog()[3],
            "新增销售退货单 1 个商品，合计 ¥20，原单 " + sale.orderNo + "，本单退款 ¥5");

  // A return of a settled sale leaves the customer credit.
  const Order paid = t->CreateSale(orderOf(li, cola, 1, 8, std::nullopt));
  // The sale was paid in full, so it has no open part to reduce, and with no refund the whole ¥8
  // becomes credit.
  t->CreateSaleReturn(returnOf(t, paid, 1, 0));
  EXPECT_EQ(balanceOf(t, "customer", li), -8);
  expectConsistent(t, "customer", {wang, li}, "returns");
}

// The limit is a warning and not a bar: the same order is refused once and then saved with
// `creditConfirmed` set. What counts is the debt the customer would have after the order.
TEST_P(Owed, CreditLimitWarnsUntilConfirmed) {
  const int64_t shop = newPartner(t, "customer", "小卖部", 100);
  t->CreateSale(orderOf(shop, cola, 1, 80, 0));
  OrderInput more = orderOf(shop, cola, 1, 30, 0);
  const int64_t sales = std::stoll(t.value("SELECT COUNT(*) FROM sale_order"));
  // 80 already owed plus 30 makes 110 against a limit of 100, and the text gives the debt after
  // the order so the user can judge it.
  EXPECT_EQ(errorOf([&] { t->CreateSale(more); }),
            "超出信用额度：客户【小卖部】信用额度 ¥100，本单后欠款 ¥110，确认后仍可保存");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sale_order"), std::to_string(sales));
  // Within the limit, or paid in full, no warning; confirmed, it saves.
  t->CreateSale(orderOf(shop, cola, 1, 30, 10));
  t->CreateSale(orderOf(shop, cola, 1, 500, std::nullopt));
  more.creditConfirmed = true;
  // Nothing but the confirmation has changed since the refusal. The debt goes from 100 to 130,
  // above the limit.
  EXPECT_EQ(t->CreateSale(more).owedMoney, 30);
  EXPECT_EQ(balanceOf(t, "customer", shop), 130);

  // Setting `id` makes this an edit of the saved customer. The two refused limits leave the record
  // as it was, and the accepted one returns the current balance along with the new limit.
  Partner edit;
  edit.id = shop;
  edit.name = "小卖部";
  edit.creditLimit = -1;
  EXPECT_EQ(errorOf([&] { t->SavePartner("customer", edit); }), "信用额度不能为负数");
  edit.creditLimit = 0.001;
  EXPECT_EQ(errorOf([&] { t->SavePartner("customer", edit); }), "金额须精确到分");
  edit.creditLimit = 200;
  const Partner saved = t->SavePartner("customer", edit);
  EXPECT_EQ(saved.creditLimit, 200);
  EXPECT_EQ(saved.balance, 130);
  EXPECT_EQ(t->GetPartnerBalance("customer", shop).creditLimit, 200);
}

// An opening balance acts like an order: it is numbered, paid by receipts, protected while a
// receipt pays it, and counted when a partner is to be deleted.
TEST_P(Owed, OpeningBalancesAreDocumentsOfTheirOwn) {
  t.setNow("2024-03-15 10:00:00");
  OpeningInput in{wang, 500, "2024-01-01", "纸质账本"};
  const OpeningBalance o = t->CreateOpeningBalance("customer", in);
  // The number takes the day it was entered, 15 March, although the opening itself is dated 1
  // January.
  EXPECT_EQ(o.docNo, "QC20240315001");
  EXPECT_EQ(o.owedMoney, 500);
  EXPECT_EQ(t.lastLog(),
            (Row{"boss", "收款", "QC20240315001", "录入期初欠款 ¥500，客户 王老板", "成功"}));
  // A partner can have one opening at a time, and the refusal names the one in the way so that it
  // can be found and deleted.
  EXPECT_EQ(errorOf([&] { t->CreateOpeningBalance("customer", in); }),
            "该客户已录入期初欠款 QC20240315001，请先删除");
  EXPECT_EQ(errorOf([&] {
              t->CreateOpeningBalance("customer", {li, 0, "", ""});
            }),
            "金额必须大于 0");
  EXPECT_EQ(errorOf([&] { t->CreateOpeningBalance("vendor", {li, 1, "", ""}); }), "档案类型不正确");
  const Order sale = t->CreateSale(orderOf(wang, cola, 1, 100, 0));
  // The opening is the oldest document, so it is paid first.
  const MoneyDoc r = t->CreateReceipt(moneyOf(wang, 520));
  EXPECT_EQ(t->GetPartnerBalance("customer", wang).opening->owedMoney, 0);
  EXPECT_EQ(t->GetSale(sale.id).owedMoney, 80);
  EXPECT_EQ(errorOf([&] { t->DeleteOpeningBalance(o.id); }),
            "该期初欠款已有收款单 " + r.docNo + "，请先删除收款单");
  // The order matters: the receipt has to go first, because it pays the opening. Deleting it also
  // frees the sale of its ¥20, so ¥100 is owed again once the opening is gone.
  t->DeleteReceipt(r.id);
  t->DeleteOpeningBalance(o.id);
  EXPECT_EQ(balanceOf(t, "customer", wang), 100);
  EXPECT_FALSE(t->GetPartnerBalance("customer", wang).opening);
  // A partner with money documents is kept, as one with orders is.
  t->CreateOpeningBalance("supplier", {acme, 70, "", ""});
  EXPECT_EQ(errorOf([&] { t->DeletePartner("supplier", acme); }), "该档案已有 1 张单据，不能删除");
  // An ordinary account may not enter opening balances. The administrator is logged in again
  // afterwards.
  t.loginUser();
  EXPECT_EQ(errorOf([&] {
              t->CreateOpeningBalance("customer", {li, 1, "", ""});
            }),
            "当前账号无此操作权限");
  t.loginAdmin();
  expectConsistent(t, "customer", {wang, li}, "openings");
}

// Builds the same set of linked documents for a new customer in each round and deletes them in a
// different order, checking all figures after each attempt, whether it succeeded or was refused.
TEST_P(Owed, DeletionsInEveryOrderLeaveTheBalanceTheSumOfWhatIsLeft) {
  std::vector<std::string> kinds = {"receipt", "return", "sale", "opening", "later"};
  // next_permutation moves on from the current order and returns false after the last one, so it
  // needs a sorted start. The loop stops after 24 rounds at the latest.
  std::sort(kinds.begin(), kinds.end());
  int round = 0;
  do {
    ++round;
    // A customer of its own per round keeps balances and applications of earlier rounds out of
    // this one.
    const int64_t who = newPartner(t, "customer", "客户" + std::to_string(round));
    t->CreateOpeningBalance("customer", {who, 12.5, "", ""});
    // 50 less 10 paid leaves 40, and the return below, not refunded, takes 10 off it. The receipt
    // of 70 then pays 30 here and 12.5 on the opening, keeping 27.5. The later sale takes 3.3 of
    // that, so the balance stands at -24.2 before anything is deleted.
    const Order sale = t->CreateSale(orderOf(who, cola, 5, 10, 10));
    const ReturnOrder back = t->CreateSaleReturn(returnOf(t, sale, 1, 0));
    const MoneyDoc r = t->CreateReceipt(moneyOf(who, 70));
    const Order later = t->CreateSale(orderOf(who, cola, 1, 3.3, 0));
    std::set<std::string> gone;
    // Each is tried until it goes: a sale or opening a receipt paid is refused until the
    // receipt is gone, and a sale with a return until the return is.
    for (int pass = 0; pass < 6 && gone.size() < kinds.size(); ++pass) {
      for (const std::string& k : kinds) {
        if (gone.count(k)) continue;
        try {
          if (k == "receipt") t->DeleteReceipt(r.id);
          if (k == "return") t->DeleteSaleReturn(back.id);
          if (k == "sale") t->DeleteSale(sale.id);
          if (k == "later") t->DeleteSale(later.id);
          if (k == "opening") {
            t->DeleteOpeningBalance(t->GetPartnerBalance("customer", who).opening->id);
          }
          // Reached when the deletion did not throw, so a refused document stays out of the set
          // and is tried again in the next pass.
          gone.insert(k);
        } catch (const AppError& e) {
          const std::string text = e.what();
          // The one refusal accepted here is the kind that tells the user what to delete first;
          // any other text fails the test.
          EXPECT_TRUE(text.find("请先删除") != std::string::npos) << k << ": " << text;
        }
        // Run after refusals as well, since a deletion that was turned down must not have undone
        // part of its work.
        expectConsistent(t, "customer", {who}, "round " + std::to_string(round) + " after " + k);
      }
    }
    EXPECT_EQ(gone.size(), kinds.size()) << "round " << round;
    EXPECT_EQ(balanceOf(t, "customer", who), 0);
    // With every document gone no application may be left behind, as it would point at rows that
    // no longer exist.
    EXPECT_EQ(t.value("SELECT COUNT(*) FROM money_apply WHERE partner_id = ?", {who}), "0");
  } while (std::next_permutation(kinds.begin(), kinds.end()) && round < 24);
  EXPECT_EQ(t.integrity(), "ok");
}

// Checks the running balance row by row, across a page break, and in the exported file, all over
// the same five documents.
TEST_P(Owed, StatementRunsItsBalanceWithChargesBeforePaymentsAtOneMoment) {
  t.setNow("2024-02-20 09:00:00");
  // Made before the period asked for, so it is no row of the statement and appears as the opening
  // balance of 40.
  t->CreateSale(orderOf(wang, cola, 1, 40, 0));
  t.setNow("2024-03-01 09:00:00");
  // A receipt and a sale of the same second: the sale comes first, the balance never dips.
  const MoneyDoc r = t->CreateReceipt(moneyOf(wang, 60));
  const Order s = t->CreateSale(orderOf(wang, cola, 1, 30, 5));
  t.setNow("2024-03-02 09:00:00");
  const Order s2 = t->CreateSale(orderOf(wang, cola, 2, 10, 0));
  const ReturnOrder back = t->CreateSaleReturn(returnOf(t, s2, 1, 2));

  // From 40 the balance runs 40 + 30 - 5 = 65, less 60 is 5, plus 20 is 25, and the return gives
  // 25 - 10 + 2 = 17.
  const Statement st = t->GetStatement("customer", wang, "2024-03-01", "2024-03-31", 1, 20);
  EXPECT_EQ(st.openingBalance, 40);
  EXPECT_EQ(st.total, 4);
  std::vector<std::string> rows;
  for (const StatementRow& row : st.rows) {
    // Both columns of a return are negative, which is why its expected line reads "+-10 --2".
    rows.push_back(row.time + " " + row.label + " " + row.docNo + " +" + trimNum(row.charge) +
                   " -" + trimNum(row.paid) + " =" + trimNum(row.balance));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "2024-03-01 09:00:00 销售出库 " + s.orderNo + " +30 -5 =65",
                      "2024-03-01 09:00:00 收款单 " + r.docNo + " +0 -60 =5",
                      "2024-03-02 09:00:00 销售出库 " + s2.orderNo + " +20 -0 =25",
                      "2024-03-02 09:00:00 销售退货 " + back.returnNo + " +-10 --2 =17",
                  }));
  EXPECT_EQ(st.closingBalance, 17);
  EXPECT_EQ(st.closingBalance, balanceOf(t, "customer", wang));
  // A later page runs on from the rows before it.
  const Statement p2 = t->GetStatement("customer", wang, "2024-03-01", "2024-03-31", 2, 3);
  ASSERT_EQ(p2.rows.size(), 1u);
  EXPECT_EQ(p2.rows[0].balance, 17);
  EXPECT_EQ(errorOf([&] { t->GetStatement("customer", wang, "2024-04-01", "2024-03-01", 1, 20); }),
            "开始日期不能晚于结束日期");
  EXPECT_EQ(errorOf([&] { t->GetStatement("customer", 999, "", "", 1, 20); }), "档案不存在");

  const auto path = t.configDir() / "statement";
  // The answer must be queued before the export is called, because the export asks the dialog for
  // a path while it runs. The path has no ending, and the core adds ".csv".
  t.dialogs().queueAnswer(path.string());
  EXPECT_EQ(t->ExportStatementCSV("customer", wang, "2024-03-01", "2024-03-31"),
            path.string() + ".csv");
  EXPECT_EQ(t.dialogs().shown().back().defaultName, "对账单_王老板_2024-03-01_2024-03-31.csv");
  // The file begins with the UTF-8 byte order mark, which helps spreadsheet programs read the
  // Chinese text. The last row totals the columns: 30 + 0 + 20 - 10 = 40 added and 5 + 60 + 0 - 2
  // = 63 paid, so 40 + 40 - 63 = 17.
  EXPECT_EQ(readFile(path.string() + ".csv"),
            "\xEF\xBB\xBF"
            "对账单,客户,王老板\n"
            "期间,2024-03-01 至 2024-03-31\n"
            "时间,单据类型,单号,增加,支付,余额,备注\n"
            ",期初余额,,,,40,\n"
            "2024-03-01 09:00:00,销售出库," +
                s.orderNo +
                ",30,5,65,\n"
                "2024-03-01 09:00:00,收款单," +
                r.docNo +
                ",0,60,5,\n"
                "2024-03-02 09:00:00,销售出库," +
                s2.orderNo +
                ",20,0,25,\n"
                "2024-03-02 09:00:00,销售退货," +
                back.returnNo +
                ",-10,-2,17,\n"
                ",期末余额,,40,63,17,\n");
}

// The page draws the PDF; the core checks it is one, names it after the partner and the
// period, writes it where the user chose and answers "" when the dialog was cancelled.
TEST_P(Owed, StatementPdfIsWrittenWhereTheDialogSays) {
  // The sample holds a line break, a control byte and a byte above 127, so writing it as text or
  // with changed line ends would show in the comparison.
  const std::string pdf = "%PDF-1.4\n\x01\xFF%%EOF";
  const std::string encoded = "JVBERi0xLjQKAf8lJUVPRg==";
  const auto path = t.configDir() / "st";
  t.dialogs().queueAnswer(path.string());
  EXPECT_EQ(t->SaveStatementPDF("customer", wang, "2024-03-01", "2024-03-31", encoded),
            path.string() + ".pdf");
  EXPECT_EQ(t.dialogs().shown().back().defaultName, "对账单_王老板_2024-03-01_2024-03-31.pdf");
  EXPECT_EQ(readFile(path.string() + ".pdf"), pdf);
  t.dialogs().queueAnswer("");
  EXPECT_EQ(t->SaveStatementPDF("customer", wang, "", "", encoded), "");
  // Counted after the cancelled save. The same count at the end proves that bad content and an
  // unknown partner are refused before the user is asked for a file name.
  const size_t shown = t.dialogs().shown().size();
  // Besides an empty text, the list has one with `*`, which is not in the base64 alphabet, and one
  // of nine characters, a length base64 cannot have because a single character is left over.
  for (const char* bad : {"", "bm90IGEgcGRm", "JVBERi0x*", "JVBERi0xL"}) {
    EXPECT_EQ(errorOf([&] { t->SaveStatementPDF("customer", wang, "", "", bad); }),
              "PDF 文件内容不正确")
        << bad;
  }
  EXPECT_EQ(errorOf([&] { t->SaveStatementPDF("customer", 999, "", "", encoded); }), "档案不存在");
  EXPECT_EQ(t.dialogs().shown().size(), shown);
}

// The sales sit on the edges of the bands, so a day miscounted moves an amount into the wrong one.
// February 2024 has 29 days, which makes 14 February exactly 30 days before 15 March.
TEST_P(Owed, AgeingSortsOpenPartsByTheirDocumentsDates) {
  for (const auto& [when, total] : std::vector<std::pair<std::string, double>>{
           {"2023-11-01 09:00:00", 5},   // over 90 days before 2024-03-15
           {"2023-12-16 09:00:00", 7},   // 90 days: 61-90
           {"2024-01-15 09:00:00", 11},  // 60 days: 31-60
           {"2024-02-14 09:00:00", 13},  // 30 days: 0-30
           {"2024-03-15 09:00:00", 17}}) {
    t.setNow(when);
    t->CreateSale(orderOf(wang, cola, 1, total, 0));
  }
  t.setNow("2024-03-15 10:00:00");
  // Paying ¥6 takes the oldest ¥5 and ¥1 of the next.
  t->CreateReceipt(moneyOf(wang, 6));
  t->CreateReceipt(moneyOf(li, 4));
  const Ageing a = t->AgeingPage("customer", "", 1, 20);
  EXPECT_EQ(a.asOf, "2024-03-15");
  ASSERT_EQ(a.total, 2);
  EXPECT_EQ(a.rows[0].name, "王老板");
  // After the ¥6 receipt the open parts are 0, 6, 11, 13 and 17, together 47. The last two share
  // the first band, 13 + 17 = 30.
  EXPECT_EQ(a.rows[0].balance, 47);
  EXPECT_EQ(a.rows[0].d0to30, 30);
  EXPECT_EQ(a.rows[0].d31to60, 11);
  EXPECT_EQ(a.rows[0].d61to90, 6);
  EXPECT_EQ(a.rows[0].over90, 0);
  // A credit counts as less owed, by its own date.
  EXPECT_EQ(a.rows[1].balance, -4);
  EXPECT_EQ(a.rows[1].d0to30, -4);
  EXPECT_EQ(a.sum.balance, 43);
  // Seen from 30 June the newest sale is 107 days old, so the whole 47 falls into the last band.
  EXPECT_EQ(t->AgeingPage("customer", "2024-06-30", 1, 20).rows[0].over90, 47);

  // The report's cards: what is owed now, and the period's money in and out.
  const Json report =
      Json::parse(Bridge(t.app()).call("SalesReport", R"(["2024-03-15", "2024-03-15"])").body);
  EXPECT_EQ(report["receivable"], 43);
  EXPECT_EQ(report["receiptTotal"], 10);
  EXPECT_EQ(report["receiptCount"], 2);
  EXPECT_EQ(report["moneyIn"], 10);
  EXPECT_EQ(report["moneyOut"], 0);
}

// The core stores balances, day and month sums and the number of partners who owe beside the
// documents. The test spoils each of these directly in the database and expects checkBalances to
// restore them exactly and log it once.
TEST_P(Owed, TheBalanceCacheIsCheckedAgainstTheDocumentsAndRebuilt) {
  t->CreateSale(orderOf(wang, cola, 1, 50, 0));
  t->CreateReceipt(moneyOf(li, 7));
  const int64_t zhao = newPartner(t, "customer", "赵六");
  t.setNow("2024-04-02 10:00:00");
  t->CreateSale(orderOf(zhao, cola, 2, 5, 4));
  // Rows of zero are left out, so the comparison does not depend on whether a partner with no debt
  // has a stored row.
  const auto cache = [&] {
    return t.rows(
        "SELECT side, partner_id, balance_cents FROM partner_balance WHERE "
        "balance_cents <> 0 ORDER BY side, partner_id");
  };
  // Day and month rows come back in one list. "2024-03" is the beginning of "2024-03-15" and so
  // sorts before it, which fixes the order of the expected rows.
  const auto sums = [&] {
    return t.rows(
        "SELECT side, partner_id, day, docs, charge_cents, paid_cents FROM partner_day UNION ALL "
        "SELECT side, partner_id, month, docs, charge_cents, paid_cents FROM partner_month "
        "ORDER BY 1, 2, 3");
  };
  const Rows good = cache(), goodSums = sums();
  // In cents: 50 owed, 7 in credit, and 10 less 4 paid at once.
  EXPECT_EQ(good, (Rows{{"customer", std::to_string(wang), "5000"},
                        {"customer", std::to_string(li), "-700"},
                        {"customer", std::to_string(zhao), "600"}}));
  EXPECT_EQ(goodSums, (Rows{{"customer", std::to_string(wang), "2024-03", "1", "5000", "0"},
                            {"customer", std::to_string(wang), "2024-03-15", "1", "5000", "0"},
                            {"customer", std::to_string(li), "2024-03", "1", "0", "700"},
                            {"customer", std::to_string(li), "2024-03-15", "1", "0", "700"},
                            {"customer", std::to_string(zhao), "2024-04", "1", "1000", "400"},
                            {"customer", std::to_string(zhao), "2024-04-02", "1", "1000", "400"}}));
  // Two owe, the first customer and 赵六; the one in credit is not counted.
  EXPECT_EQ(t.value("SELECT n FROM partner_owing WHERE side = 'customer'"), "2");
  // A figure that drifted, one that is missing and one of nobody's documents.
  t->db()->exec(
      "UPDATE partner_balance SET balance_cents = 4999 WHERE side = 'customer' AND partner_id = ?",
      {wang});
  t->db()->exec("DELETE FROM partner_balance WHERE side = 'customer' AND partner_id = ?", {li});
  t->db()->exec(
      "UPDATE partner_balance SET balance_cents = 100 WHERE side = 'supplier' AND partner_id = ?",
      {acme});
  // Statement sums that drifted (one of a partner whose balance is wrong too), and how many owe.
  t->db()->exec("UPDATE partner_month SET paid_cents = paid_cents + 1 WHERE partner_id = ?",
                {zhao});
  t->db()->exec("UPDATE partner_day SET docs = docs + 1 WHERE partner_id = ?", {li});
  t->db()->exec("UPDATE partner_owing SET n = 7 WHERE side = 'customer'");
  // Taken after the damage and before the check, so the one entry the check writes is all that can
  // raise it.
  const int64_t logs = t.logCount();
  t->checkBalances();
  EXPECT_EQ(cache(), good);
  EXPECT_EQ(sums(), goodSums);
  EXPECT_EQ(t.value("SELECT n FROM partner_owing WHERE side = 'customer'"), "2");
  // Four partners were mended: two customers and the supplier with a wrong or missing balance, and
  // 赵六, whose month sum alone had drifted. 李姐 has two faults and counts once. The entry is under
  // "system", not the user logged in.
  EXPECT_EQ(t.lastLog(), (Row{"system", "往来", "往来余额",
                              "往来余额与单据不符，已按单据重算 4 位往来单位", "成功"}));
  // Agreeing, it changes nothing and writes nothing.
  t->checkBalances();
  EXPECT_EQ(t.logCount(), logs + 1);
}

// The balances are chosen to tell the orders apart: 50, 20 and -5. Totals are checked against
// small pages, so they must count all matches and not the rows shown.
TEST_P(Owed, ListsPageThroughPartnersAndMoneyDocuments) {
  t->CreateSale(orderOf(wang, cola, 1, 50, 0));
  t->CreateSale(orderOf(li, cola, 1, 20, 0));
  const int64_t zhao = newPartner(t, "customer", "赵六");
  t->CreateReceipt(moneyOf(zhao, 5));
  PartnerQuery q;
  q.sort = "balanceDesc";
  auto page = t->ListPartnersPage("customer", q, 1, 2);
  EXPECT_EQ(page.total, 3);
  ASSERT_EQ(page.rows.size(), 2u);
  EXPECT_EQ(page.rows[0].name, "王老板");
  EXPECT_EQ(page.rows[1].balance, 20);
  // The partner with -5 is in credit and drops out, so rising order starts with the one who owes
  // 20.
  q.owing = true;
  q.sort = "balanceAsc";
  page = t->ListPartnersPage("customer", q, 1, 20);
  ASSERT_EQ(page.total, 2);
  EXPECT_EQ(page.rows[0].name, "李姐");
  q.sort = "name";
  EXPECT_EQ(errorOf([&] { t->ListPartnersPage("customer", q, 1, 20); }), "排序方式不正确");

  t->CreateReceipt(moneyOf(wang, 10));
  MoneyInput wx = moneyOf(li, 3);
  wx.method = "微信";
  t->CreateReceipt(wx);
  MoneyQuery mq;
  const auto all = t->ListReceiptsPage(mq, 1, 2);
  EXPECT_EQ(all.total, 3);
  ASSERT_EQ(all.rows.size(), 2u);
  // The list is newest first, so the third receipt of the day leads it.
  EXPECT_EQ(all.rows[0].docNo, "SK20240315003");
  EXPECT_EQ(all.rows[0].partnerName, "李姐");
  // Lists leave out which documents a receipt paid; GetReceipt fills that in.
  EXPECT_FALSE(all.rows[0].settlements.has_value());
  mq.method = "微信";
  EXPECT_EQ(t->ListReceiptsPage(mq, 1, 20).total, 1);
  mq = {};
  mq.partnerId = zhao;
  // This customer had no open document when the ¥5 came in, so all of it is still credit.
  EXPECT_EQ(t->ListReceiptsPage(mq, 1, 20).rows.at(0).creditMoney, 5);
  EXPECT_EQ(errorOf([&] { t->ListReceiptsPage(mq, 0, 20); }), "页码必须大于 0");
  EXPECT_EQ(errorOf([&] { t->GetReceipt(999); }), "单据不存在");
  EXPECT_EQ(errorOf([&] { t->DeletePayment(999); }), "单据不存在");

  // 有欠款 alone keeps the screen's order, newest first.
  q = {};
  q.owing = true;
  t->CreateSale(orderOf(zhao, cola, 1, 10, 0));  // 5 more than its credit
  page = t->ListPartnersPage("customer", q, 1, 2);
  EXPECT_EQ(page.total, 3);
  ASSERT_EQ(page.rows.size(), 2u);
  EXPECT_EQ(page.rows[0].name, "赵六");
  EXPECT_EQ(page.rows[1].name, "李姐");
  EXPECT_EQ(t->ListPartnersPage("customer", q, 2, 2).rows.at(0).name, "王老板");
  // Paid off, a partner leaves the count.
  t->CreateReceipt(moneyOf(zhao, 5));
  // The sale took the earlier ¥5 of credit and this receipt pays the other ¥5, so the balance is
  // exactly 0, which is not owing.
  EXPECT_EQ(t->ListPartnersPage("customer", q, 1, 2).total, 2);
}

// Draws sales, purchases, returns, receipts, payments, openings and deletions at random for both
// sides, and every ten steps or so compares all figures with the documents. Refusals that the
// rules explain are part of the run; any other refusal fails the test.
TEST_P(Owed, ARandomMixOfEveryDocumentKeepsEachBalanceTheSumOfItsDocuments) {
  const std::vector<int64_t> customers = {wang, li};
  const std::vector<int64_t> suppliers = {acme, newPartner(t, "supplier", "南方批发")};
  const int steps = GetParam() == Engine::kSqlite ? 120 : 50;
  for (const unsigned seed : {7u, 2024u}) {
    // Fixed seeds make a failure repeatable. The numbers are cut down with `%` and not with the
    // library's distributions, because the generator's output is laid down by the standard and the
    // distributions' results are not.
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto cents = [&](int max) { return (1 + pick(max)) / 100.0; };
    // These lists start empty for the second seed while the database keeps what the first one
    // left, so the second run works on top of older debts and credits.
    std::vector<Order> sales, purchases;
    std::vector<int64_t> saleReturns, purchaseReturns, receipts, payments;
    for (int step = 0; step < steps; ++step) {
      // The month goes from 1 to 3 over the run and the day from 10 to 19 every ten steps. Within
      // a month the clock therefore jumps back, and documents are not created in the order of
      // their dates.
      t.setNow("2024-0" + std::to_string(1 + step * 3 / steps) + "-1" + std::to_string(step % 10) +
               " 09:00:00");
      const int what = pick(11);
      const bool customerSide = pick(2) == 0;
      const int64_t who = customerSide ? customers[pick(2)] : suppliers[pick(2)];
      const std::string kind = customerSide ? "customer" : "supplier";
      try {
        if (what <= 2) {
          const double price = cents(5000);
          const double num = 1 + pick(3);
          const double total = round2(num * price);
          // The three modes are paid in full by leaving the figure out, all on credit, and a third
          // paid rounded to cents.
          const int mode = pick(3);
          const std::optional<double> paid =
              mode == 0 ? std::nullopt : std::optional<double>(mode == 1 ? 0 : round2(total / 3));
          const OrderInput in = orderOf(who, cola, num, price, paid);
          (customerSide ? sales : purchases)
              .push_back(customerSide ? t->CreateSale(in) : t->CreatePurchase(in));
        } else if (what <= 4) {
          std::vector<MoneyApplyTo> ticked;
          double amount = cents(8000);
          const auto open = t->OpenDocuments(kind, who);
          if (!open.empty() && pick(2) == 0) {
            const OpenDoc& d = open[pick(static_cast<int>(open.size()))];
            ticked.push_back({d.docKind, d.docId});
            // Either the whole open amount or half of it, so the ticked document is settled or
            // partly paid and not overpaid. A document owing one cent could be halved to 0, which
            // a receipt refuses, hence the floor of 0.01.
            amount = std::max(0.01, round2(d.owedMoney / (1 + pick(2))));
          }
          const MoneyInput in = moneyOf(who, amount, ticked);
          (customerSide ? receipts : payments)
              .push_back(customerSide ? t->CreateReceipt(in).id : t->CreatePayment(in).id);
        } else if (what == 5) {
          auto& orders = customerSide ? sales : purchases;
          if (orders.empty()) continue;
          const Order& o = orders[pick(static_cast<int>(orders.size()))];
          const Order full = customerSide ? t->GetSale(o.id) : t->GetPurchase(o.id);
          ReturnInput in;
          in.orderId = o.id;
          const auto sheet =
              customerSide ? t->GetSaleReturnSheet(o.id) : t->GetPurchaseReturnSheet(o.id);
          if (sheet.lines[0].returnable < 1) continue;
          in.items = {{sheet.lines[0].lineId, 1, sheet.lines[0].price}};
          // Left out, the refund is the whole value; 0 sends it to the order's open part or to
          // credit.
          in.refundMoney = pick(2) == 0 ? std::nullopt : std::optional<double>(0);
          (customerSide ? saleReturns : purchaseReturns)
              .push_back(customerSide ? t->CreateSaleReturn(in).id
                                      : t->CreatePurchaseReturn(in).id);
        } else if (what == 6) {
          // A second opening for the same partner is refused, and the catch below expects that
          // text.
          t->CreateOpeningBalance(kind, {who, cents(3000), "", ""});
        } else {
          // A deletion of any kind; refusals are part of the mix.
          auto drop = [&](std::vector<int64_t>& ids, auto del) {
            if (ids.empty()) return;
            const size_t k = static_cast<size_t>(pick(static_cast<int>(ids.size())));
            const int64_t id = ids[k];
            del(id);
            ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(k));
          };
          // The same order of steps as `drop`, for lists that hold whole orders instead of ids.
          auto dropOrder = [&](std::vector<Order>& orders, bool sale) {
            if (orders.empty()) return;
            const size_t k = static_cast<size_t>(pick(static_cast<int>(orders.size())));
            sale ? t->DeleteSale(orders[k].id) : t->DeletePurchase(orders[k].id);
            orders.erase(orders.begin() + static_cast<std::ptrdiff_t>(k));
          };
          switch (pick(7)) {
            case 0:
              drop(receipts, [&](int64_t id) { t->DeleteReceipt(id); });
              break;
            case 1:
              drop(payments, [&](int64_t id) { t->DeletePayment(id); });
              break;
            case 2:
              drop(saleReturns, [&](int64_t id) { t->DeleteSaleReturn(id); });
              break;
            case 3:
              drop(purchaseReturns, [&](int64_t id) { t->DeletePurchaseReturn(id); });
              break;
            case 4:
              dropOrder(sales, true);
              break;
            case 5:
              dropOrder(purchases, false);
              break;
            default:
              // The partner may have no opening, in which case the step does nothing.
              if (const auto o = t->GetPartnerBalance(kind, who).opening) {
                t->DeleteOpeningBalance(o->id);
              }
          }
        }
      } catch (const AppError& e) {
        const std::string text = e.what();
        // Three reasons are accepted: something else must be deleted first, the partner already
        // has an opening, or the stock does not allow it.
        const bool expected = text.find("请先删除") != std::string::npos ||
                              text.find("已录入期初欠款") != std::string::npos ||
                              text.find("库存") != std::string::npos;
        EXPECT_TRUE(expected) << "seed " << seed << " step " << step << ": " << text;
      }
      // Checking at intervals keeps the run short, and the step in the message narrows a failure
      // to the ten or so steps before it.
      if (step % 10 == 9 || step == steps - 1) {
        const std::string when = "seed " + std::to_string(seed) + " step " + std::to_string(step);
        expectConsistent(t, "customer", customers, when);
        expectConsistent(t, "supplier", suppliers, when);
      }
    }
  }
  // Every cached figure kept up with the documents: the check at opening finds nothing to mend.
  const int64_t logs = t.logCount();
  t->checkBalances();
  EXPECT_EQ(t.logCount(), logs);
  EXPECT_EQ(t.integrity(), "ok");
}

}  // namespace
}  // namespace tallybarn

namespace tallybarn {
namespace {

// A file as version 3 of the program left it: its own tables only, orders and returns with no
// word of money paid, and the version it knew.
void writeVersion3File(const std::string& path) {
  // Written with the SQLite library directly, since the core would bring the file up to the newest
  // version on opening it.
  SQLite::Database file(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // Runs the program's own steps and stops at the first one above 3, which relies on the list
  // being in order of version. The tables thus match what those steps really create.
  for (const Migration& step : migrations()) {
    if (step.version > 3) break;
    for (const auto& stmt : step.statements) file.exec(stmt);
    for (const auto& stmt : step.bestEffort) file.exec(stmt);
  }
  file.exec("INSERT INTO customer (id, name) VALUES (1, '王老板')");
  file.exec("INSERT INTO supplier (id, name) VALUES (1, '华东食品')");
  file.exec("INSERT INTO goods (id, goods_code, name, stock_num) VALUES (1, 'SP001', '可乐', 50)");
  file.exec(
      "INSERT INTO sale_order (id, order_no, customer_id, total_money, create_time) VALUES "
      "(1, 'CK20240301001', 1, 100, '2024-03-01 09:00:00'), "
      "(2, 'CK20240302001', 1, 33.3, '2024-03-02 09:00:00')");
  file.exec(
      "INSERT INTO sale_order_item (order_id, goods_id, num, sale_price, subtotal) VALUES "
      "(1, 1, 10, 10, 100), (2, 1, 3, 11.1, 33.3)");
  file.exec(
      "INSERT INTO sale_return (id, return_no, order_id, customer_id, total_money, create_time) "
      "VALUES (1, 'XT20240303001', 1, 1, 20, '2024-03-03 09:00:00')");
  file.exec(
      "INSERT INTO purchase_order (id, order_no, supplier_id, total_money, create_time) VALUES "
      "(1, 'RK20240228001', 1, 80, '2024-02-28 09:00:00')");
  // The version stored in the file tells the upgrade which steps are still to be run.
  file.exec("PRAGMA user_version = 3");
}

// Puts the old file in place of the test's database, lets the core upgrade it, and checks that old
// orders and returns count as fully paid or refunded, so nobody owes anything they did not before.
TEST(OwedUpgrade, AVersion3FileTakesEveryOrderAsPaidInFull) {
  TestApp t;
  ASSERT_EQ(t.engine(), Engine::kSqlite);
  t.loginAdmin();
  // The path is read while the database is open, which is then closed before its files are
  // removed. The -wal and -shm files have to go too, as SQLite could otherwise take a leftover log
  // for part of the new file.
  const std::string path = t->dbPath();
  t->db()->close();
  for (const char* tail : {"", "-wal", "-shm"}) std::filesystem::remove(path + tail);
  writeVersion3File(path);
  t->reopenDB();

  EXPECT_EQ(t.value("PRAGMA user_version"), std::to_string(latestSchemaVersion()));
  EXPECT_EQ(t.rows("SELECT order_no, paid_money, pay_method FROM sale_order ORDER BY id"),
            (Rows{{"CK20240301001", "100.0", "现金"}, {"CK20240302001", "33.3", "现金"}}));
  EXPECT_EQ(t.rows("SELECT refund_money, refund_method FROM sale_return"),
            (Rows{{"20.0", "现金"}}));
  EXPECT_EQ(t.rows("SELECT paid_money FROM purchase_order"), (Rows{{"80.0"}}));
  EXPECT_EQ(t.value("SELECT credit_limit FROM customer"), "0.0");
  // Nothing owed appears by itself.
  EXPECT_EQ(balanceOf(t, "customer", 1), 0);
  EXPECT_EQ(balanceOf(t, "supplier", 1), 0);
  EXPECT_EQ(t->GetSale(1).owedMoney, 0);
  EXPECT_EQ(t->GetSaleReturn(1).creditMoney, 0);
  EXPECT_TRUE(t->OpenDocuments("customer", 1).empty());
  EXPECT_EQ(t->AgeingPage("customer", "", 1, 20).total, 0);
  const Statement st = t->GetStatement("customer", 1, "", "", 1, 20);
  // Two sales and a return: 100 + 33.3 - 20 = 113.3 on both sides, because the return counts as
  // refunded in full.
  EXPECT_EQ(st.total, 3);
  EXPECT_EQ(st.chargeTotal, 113.3);
  EXPECT_EQ(st.paidTotal, 113.3);
  EXPECT_EQ(st.closingBalance, 0);
  EXPECT_EQ(t->GetStatement("customer", 1, "2024-03-02", "", 1, 20).openingBalance, 0);
  // The cached figures were filled in, not mended.
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sys_log WHERE op_type = '往来'"), "0");

  // The upgraded file takes money owed from here on, and opening it again changes nothing.
  const Order credit = t->CreateSale(orderOf(1, 1, 1, 9.9, 0));
  EXPECT_EQ(credit.owedMoney, 9.9);
  // A second opening must not run the upgrade's fill again: that would mark the new sale as paid
  // and turn its 0.0 into 9.9.
  t->reopenDB();
  EXPECT_EQ(balanceOf(t, "customer", 1), 9.9);
  EXPECT_EQ(t.value("SELECT paid_money FROM sale_order WHERE id = ?", {credit.id}), "0.0");
  EXPECT_EQ(t.integrity(), "ok");
}

}  // namespace
}  // namespace tallybarn

namespace tallybarn {
namespace {

// Two counters on one server take money from one customer while a third sells to it on
// credit: no open amount is applied twice, no credit is lost, and the numbers have no gaps.
TEST(OwedServer, TwoCountersTakingMoneyFromOneCustomerAtOnce) {
  // Needs a PostgreSQL server, as the three apps must work on one database at the same time; where
  // there is none the test is skipped.
  if (testing::server() == nullptr) GTEST_SKIP() << "no test server here";
  TestApp a(Engine::kPostgres);
  a.loginAdmin();
  const int64_t cola = newGoods(a, "SP001");
  const int64_t wang = newPartner(a, "customer", "王老板");
  // Twenty open sales of ¥5 give both counters the same oldest document to reach for.
  for (int i = 0; i < 20; ++i) a->CreateSale(orderOf(wang, cola, 1, 5, 0));
  TestApp b(TestApp::SameDatabase{}, a);
  TestApp c(TestApp::SameDatabase{}, a);
  b.loginUser();
  c.loginUser();

  constexpr int kReceipts = 12;
  // Guards both vectors, which the threads fill. The checks on them wait until all threads have
  // been joined.
  std::mutex mu;
  std::vector<std::string> numbers, failures;
  // Exceptions are caught inside the thread, since one that left a std::thread's function would
  // end the whole program; their texts are reported afterwards. The lock is taken after the
  // receipt is saved, so it does not make the counters wait for each other.
  auto take = [&](TestApp& counter) {
    for (int i = 0; i < kReceipts; ++i) {
      try {
        const MoneyDoc d = counter->CreateReceipt(moneyOf(wang, 5));
        std::lock_guard lock(mu);
        numbers.push_back(d.docNo);
      } catch (const std::exception& e) {
        std::lock_guard lock(mu);
        failures.push_back(e.what());
      }
    }
  };
  std::thread first([&] { take(a); });
  std::thread second([&] { take(b); });
  std::thread seller([&] {
    for (int i = 0; i < 6; ++i) {
      try {
        c->CreateSale(orderOf(wang, cola, 1, 3, 0));
      } catch (const std::exception& e) {
        std::lock_guard lock(mu);
        failures.push_back(e.what());
      }
    }
  });
  // After the three joins no other thread touches the vectors, so they are read below without the
  // lock.
  first.join();
  second.join();
  seller.join();
  EXPECT_TRUE(failures.empty()) << failures.front();

  // The threads finish in no fixed order, so the numbers are sorted first. Three digits with
  // leading zeros make text order the same as number order for 001 to 024, and a gap or a repeat
  // then shows at its position.
  std::sort(numbers.begin(), numbers.end());
  ASSERT_EQ(numbers.size(), 2u * kReceipts);
  for (size_t k = 0; k < numbers.size(); ++k) {
    char want[32];
    std::snprintf(want, sizeof want, "SK20240315%03zu", k + 1);
    EXPECT_EQ(numbers[k], want);
  }
  // 20 × ¥5 + 6 × ¥3 owed, 24 × ¥5 paid: ¥2 of credit left, and every sale settled once.
  EXPECT_EQ(balanceOf(a, "customer", wang), -2);
  EXPECT_TRUE(a->OpenDocuments("customer", wang).empty());
  // Everything owed, 100 + 18 = 118, was applied exactly once. A higher sum would mean an amount
  // paid twice, a lower one a charge left open.
  EXPECT_EQ(std::stod(a.value("SELECT ROUND(SUM(amount) * 100) FROM money_apply")), 11800);
  expectConsistent(a, "customer", {wang}, "two counters");
}

}  // namespace
}  // namespace tallybarn

namespace tallybarn {
namespace {

// Through the bridge, as the pages call: wrong types are refused before the operation runs, a
// null paid figure means the whole total, and nothing is stored by a refusal.
TEST(OwedBridge, BadInputIsRefusedWithItsTextAndChangesNothing) {
  TestApp t;
  t.loginAdmin();
  const int64_t cola = newGoods(t, "SP001");
  const int64_t wang = newPartner(t, "customer", "王老板");
  Bridge bridge(t.app());
  const std::string goods = std::to_string(cola), who = std::to_string(wang);
  // One line of 2 at ¥5, so an order that gets through totals ¥10.
  const std::string line = R"("items":[{"goodsId":)" + goods + R"(,"num":2,"price":5}])";
  // Some cases fail on the type of a field and others in the operation itself. 1e300 is a proper
  // number and passes the first check, to be refused as an amount, while 1 for `creditConfirmed`
  // and 1.5 for `docId` are stopped by type. The texts count parameters and list items from 1.
  struct Case {
    const char* op;
    std::string args, want;
  } cases[] = {
      {"CreateReceipt", R"([{"partnerId":)" + who + R"(,"amount":"5"}])",
       "参数错误：第 1 个参数字段 amount 应为数字"},
      {"CreateReceipt", R"([{"partnerId":)" + who + R"(,"amount":5,"applyTo":[{"docId":1.5}]}])",
       "参数错误：第 1 个参数字段 applyTo 第 1 项字段 docId 应为整数"},
      {"CreateReceipt", R"([{"partnerId":)" + who + R"(,"amount":1e300}])", "金额须精确到分"},
      {"CreateSale", R"([{"partnerId":)" + who + R"(,"paidMoney":"all",)" + line + "}]",
       "参数错误：第 1 个参数字段 paidMoney 应为数字"},
      {"CreateSale", R"([{"partnerId":)" + who + R"(,"creditConfirmed":1,)" + line + "}]",
       "参数错误：第 1 个参数字段 creditConfirmed 应为布尔值"},
      {"GetStatement", R"(["customer", 1, "", ""])", "参数错误：需要 6 个参数，收到 4 个"},
      {"GetStatement", R"(["client", 1, "", "", 1, 20])", "档案类型不正确"},
      {"AgeingPage", R"(["customer", "15/03/2024", 1, 20])", "日期格式不正确"},
      {"AgeingPage", R"(["customer", "", 1, 5000])", "每页条数应在 1 到 1000 之间"},
      {"ListPartnersPage", R"(["customer", {"owing":"yes"}, 1, 20])",
       "参数错误：第 2 个参数字段 owing 应为布尔值"},
  };
  for (const auto& c : cases) {
    const CallResult r = bridge.call(c.op, c.args);
    EXPECT_EQ(r.status, CallResult::Status::kError) << c.op << " " << c.args;
    EXPECT_EQ(r.body, c.want) << c.op << " " << c.args;
  }
  // The order lines in the refused sales were valid, so these counts show that the one bad field
  // stopped the whole document.
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM receipt"), "0");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sale_order"), "0");

  // The same customer and lines as in the refused sales, now with null as the figure: it has to
  // act like a field left out, giving 10 paid, nothing owed and the default method.
  const CallResult sold =
      bridge.call("CreateSale", R"([{"partnerId":)" + who + R"(,"paidMoney":null,)" + line + "}]");
  ASSERT_EQ(sold.status, CallResult::Status::kOk) << sold.body;
  const Json order = Json::parse(sold.body);
  EXPECT_EQ(order["paidMoney"], 10);
  EXPECT_EQ(order["owedMoney"], 0);
  EXPECT_EQ(order["payMethod"], "现金");
}

}  // namespace
}  // namespace tallybarn
