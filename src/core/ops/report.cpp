// The business report: one pass over the period's orders and one over their lines, summed and
// ranked in memory against today's goods and customers.
#include "ops/report.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "app.h"
#include "ops/payments.h"
#include "platform/clock.h"
#include "text.h"

namespace tallybarn {
namespace {

constexpr const char* kWalkIn = "散客";
constexpr std::size_t kTopN = 10;

std::optional<LocalTime> parseDate(const std::string& text) {
  if (text.size() != 10) return std::nullopt;
  return parseDateTime(text + " 00:00:00");
}

LocalTime nextDay(LocalTime t) {
  ++t.day;
  if (parseDateTime(formatDateTime(t))) return t;
  t.day = 1;
  if (++t.month > 12) {
    t.month = 1;
    ++t.year;
  }
  return t;
}

// One goods row as the report needs it.
struct GoodsRow {
  std::string code, name, unit;
  double cost = 0, stock = 0;
};

// Sums of one kind of order over the period: the money of each day, the count and the total,
// and for sales the count and money of each customer id.
struct OrderSums {
  std::unordered_map<std::string, double> byDay;
  std::unordered_map<int64_t, std::pair<int64_t, double>> byCustomer;
  int64_t count = 0;
  double total = 0;
};

// The orders are summed here rather than by GROUP BY: SQLite groups by sorting, which for a
// year of orders costs more than reading them, while a hash of a few hundred keys costs nothing.
// The index on (create_time, ...) holds every column read, so the order rows stay unread.
OrderSums sumOrders(Conn& conn, const char* table, bool byCustomer, const SqlParams& range) {
  OrderSums sums;
  std::string day;
  double* dayMoney = nullptr;
  conn.query(std::string("SELECT create_time, total_money") + (byCustomer ? ", customer_id" : "") +
                 " FROM " + table + " WHERE create_time >= ? AND create_time <= ?",
             range, [&](SqlRow& r) {
               const std::string_view time = r.getColumn(0).getText();
               const double money = r.getColumn(1).getDouble();
               // Rows come in time order, so the day changes rarely.
               if (!dayMoney || time.substr(0, 10) != day) {
                 day = time.substr(0, 10);
                 dayMoney = &sums.byDay[day];
               }
               *dayMoney += money;
               ++sums.count;
               sums.total += money;
               if (byCustomer) {
                 auto& c = sums.byCustomer[r.getColumn(2).getInt64()];
                 ++c.first;
                 c.second += money;
               }
             });
  return sums;
}

}  // namespace

ReportPeriod reportPeriod(const std::string& startDate, const std::string& endDate) {
  ReportPeriod p{trim(startDate), trim(endDate), {}};
  const auto start = parseDate(p.start), end = parseDate(p.end);
  if (!start || !end) throw AppError("请选择正确的起止日期");
  // Dates of this one form compare as texts in calendar order.
  if (p.start > p.end) throw AppError("开始日期不能晚于结束日期");
  for (LocalTime d = *start;; d = nextDay(d)) {
    p.days.push_back(formatDate(d));
    if (p.days.back() == p.end) break;
    if (p.days.size() == kMaxReportDays) throw AppError("统计区间不能超过 366 天");
  }
  return p;
}

BusinessReport readReport(Db& db, const ReportPeriod& period) {
  const SqlParams range = {period.start + " 00:00:00", period.end + " 23:59:59"};
  BusinessReport r;
  OrderSums sales, purchases, saleReturns, purchaseReturns;
  // Quantity and amount sold of each goods.
  std::unordered_map<int64_t, std::pair<double, double>> sold;
  // Quantity and amount returned of each goods.
  std::unordered_map<int64_t, std::pair<double, double>> returned;
  std::unordered_map<int64_t, std::string> customerNames;
  std::unordered_map<int64_t, GoodsRow> goods;
  std::vector<int64_t> goodsOrder;

  db.run([&](Conn& conn) {
    sales = sumOrders(conn, "sale_order", true, range);
    purchases = sumOrders(conn, "purchase_order", false, range);
    saleReturns = sumOrders(conn, "sale_return", true, range);
    purchaseReturns = sumOrders(conn, "purchase_return", false, range);
    // Returned goods count against the goods sold, by the return's date.
    conn.query(
        "SELECT i.goods_id, i.num, i.subtotal FROM sale_return r "
        "JOIN sale_return_item i ON i.return_id = r.id "
        "WHERE r.create_time >= ? AND r.create_time <= ?",
        range, [&](SqlRow& row) {
          auto& g = returned[row.getColumn(0).getInt64()];
          g.first += row.getColumn(1).getDouble();
          g.second += row.getColumn(2).getDouble();
        });
    conn.query(
        "SELECT COUNT(*), COALESCE(SUM(gain_money), 0), COALESCE(SUM(loss_money), 0) "
        "FROM stock_count WHERE create_time >= ? AND create_time <= ?",
        range, [&](SqlRow& row) {
          r.countCount = row.getColumn(0).getInt64();
          r.countGain = round2(row.getColumn(1).getDouble());
          r.countLoss = round2(row.getColumn(2).getDouble());
        });
    conn.query(
        "SELECT i.goods_id, i.num, i.subtotal FROM sale_order o "
        "JOIN sale_order_item i ON i.order_id = o.id "
        "WHERE o.create_time >= ? AND o.create_time <= ?",
        range, [&](SqlRow& row) {
          auto& g = sold[row.getColumn(0).getInt64()];
          g.first += row.getColumn(1).getDouble();
          g.second += row.getColumn(2).getDouble();
        });
    // Money owed, one pass over each side's documents with money owed in them.
    for (const OwedSide* side : {&OwedSide::customers, &OwedSide::suppliers}) {
      // From the balance cache, checked against the documents whenever a database is opened:
      // the report does not sum every order of the shop for two cards.
      int64_t owed = 0;
      conn.queryRow("SELECT COALESCE(SUM(balance_cents), 0) FROM partner_balance WHERE side = ?",
                    {std::string(side->kind)},
                    [&](SqlRow& row) { owed = row.getColumn(0).getInt64(); });
      double paidNow = 0, money = 0, refunds = 0;
      int64_t count = 0;
      conn.queryRow(std::string("SELECT COALESCE(SUM(paid_money), 0) FROM ") + side->orderTable +
                        " WHERE create_time >= ? AND create_time <= ?",
                    range, [&](SqlRow& row) { paidNow = row.getColumn(0).getDouble(); });
      conn.queryRow(std::string("SELECT COUNT(*), COALESCE(SUM(amount), 0) FROM ") +
                        side->moneyTable + " WHERE doc_time >= ? AND doc_time <= ?",
                    range, [&](SqlRow& row) {
                      count = row.getColumn(0).getInt64();
                      money = row.getColumn(1).getDouble();
                    });
      conn.queryRow(std::string("SELECT COALESCE(SUM(refund_money), 0) FROM ") + side->returnTable +
                        " WHERE create_time >= ? AND create_time <= ?",
                    range, [&](SqlRow& row) { refunds = row.getColumn(0).getDouble(); });
      const bool in = side == &OwedSide::customers;
      (in ? r.receivable : r.payable) = fromCents(owed);
      (in ? r.receiptTotal : r.paymentTotal) = round2(money);
      (in ? r.receiptCount : r.paymentCount) = count;
      // A sale's refund is money out, a purchase return's money in.
      r.moneyIn += in ? paidNow + money : refunds;
      r.moneyOut += in ? refunds : paidNow + money;
    }
    r.moneyIn = round2(r.moneyIn);
    r.moneyOut = round2(r.moneyOut);
    conn.query("SELECT id, name FROM customer", {}, [&](SqlRow& row) {
      customerNames.emplace(row.getColumn(0).getInt64(), row.getColumn(1).getString());
    });
    conn.query("SELECT id, goods_code, name, unit, cost_price, stock_num FROM goods", {},
               [&](SqlRow& row) {
                 const int64_t id = row.getColumn(0).getInt64();
                 goods[id] = {row.getColumn(1).getString(), row.getColumn(2).getString(),
                              row.getColumn(3).getString(), row.getColumn(4).getDouble(),
                              row.getColumn(5).getDouble()};
                 goodsOrder.push_back(id);
               });
  });

  r.salesGross = round2(sales.total);
  r.salesReturns = round2(saleReturns.total);
  r.salesReturnCount = saleReturns.count;
  r.salesTotal = round2(sales.total - saleReturns.total);
  r.salesCount = sales.count;
  r.purchaseGross = round2(purchases.total);
  r.purchaseReturns = round2(purchaseReturns.total);
  r.purchaseReturnCount = purchaseReturns.count;
  r.purchaseTotal = round2(purchases.total - purchaseReturns.total);
  r.purchaseCount = purchases.count;
  r.countNet = round2(r.countGain - r.countLoss);
  auto money = [](const OrderSums& sums, const std::string& day) {
    const auto it = sums.byDay.find(day);
    return it == sums.byDay.end() ? 0.0 : it->second;
  };
  r.days.reserve(period.days.size());
  for (const auto& day : period.days) {
    r.days.push_back({day, round2(money(sales, day) - money(saleReturns, day)),
                      round2(money(purchases, day) - money(purchaseReturns, day))});
  }

  // Idle goods are those without a sale in the period, whatever came back.
  std::unordered_set<int64_t> soldInPeriod;
  for (const auto& [id, sums] : sold) soldInPeriod.insert(id);
  for (const auto& [id, sums] : returned) {
    auto& g = sold[id];
    g.first -= sums.first;
    g.second -= sums.second;
  }

  double costOfSales = 0;
  std::vector<ReportGoods> byGoods;
  byGoods.reserve(sold.size());
  for (const auto& [id, sums] : sold) {
    const auto [num, amount] = sums;
    ReportGoods g{id, "", "", "", num, round2(amount), 0};
    double cost = 0;  // a goods without a cost price, or gone from a restored file, costs 0
    if (const auto it = goods.find(id); it != goods.end()) {
      g.goodsCode = it->second.code;
      g.name = it->second.name;
      g.unit = it->second.unit;
      cost = it->second.cost;
    }
    costOfSales += num * cost;
    g.profit = round2(amount - num * cost);
    byGoods.push_back(std::move(g));
  }
  r.costOfSales = round2(costOfSales);
  // Of the rounded figures, so the profit shown is the difference of the two shown beside it.
  r.grossProfit = round2(r.salesTotal - r.costOfSales);
  std::sort(byGoods.begin(), byGoods.end(), [](const ReportGoods& a, const ReportGoods& b) {
    if (a.amount != b.amount) return a.amount > b.amount;
    if (a.goodsCode != b.goodsCode) return a.goodsCode < b.goodsCode;
    return a.goodsId < b.goodsId;
  });
  if (byGoods.size() > kTopN) byGoods.resize(kTopN);
  r.topGoods = std::move(byGoods);

  // A return lowers its customer's amount, not the number of their sales.
  for (const auto& [id, sums] : saleReturns.byCustomer) {
    auto& c = sales.byCustomer[id];
    c.second -= sums.second;
  }
  // Sales without a customer and sales whose customer was deleted meet under one name.
  std::vector<ReportCustomer> byCustomer;
  ReportCustomer walkIn{0, kWalkIn, 0, 0};
  for (const auto& [id, sums] : sales.byCustomer) {
    const auto [count, amount] = sums;
    const auto name = id == 0 ? customerNames.end() : customerNames.find(id);
    if (name == customerNames.end()) {
      walkIn.count += count;
      walkIn.amount += amount;
    } else {
      byCustomer.push_back({id, name->second, count, round2(amount)});
    }
  }
  if (walkIn.count > 0 || walkIn.amount != 0) {
    walkIn.amount = round2(walkIn.amount);
    byCustomer.push_back(std::move(walkIn));
  }
  std::sort(byCustomer.begin(), byCustomer.end(),
            [](const ReportCustomer& a, const ReportCustomer& b) {
              if (a.amount != b.amount) return a.amount > b.amount;
              if (a.name != b.name) return a.name < b.name;
              return a.customerId < b.customerId;
            });
  if (byCustomer.size() > kTopN) byCustomer.resize(kTopN);
  r.topCustomers = std::move(byCustomer);

  std::vector<IdleGoods> idle;
  for (const int64_t id : goodsOrder) {
    const GoodsRow& g = goods[id];
    if (g.stock > 0 && !soldInPeriod.contains(id)) {
      idle.push_back({id, g.code, g.name, g.stock, round2(g.cost * g.stock)});
    }
  }
  r.idleCount = static_cast<int64_t>(idle.size());
  std::sort(idle.begin(), idle.end(), [](const IdleGoods& a, const IdleGoods& b) {
    if (a.costTotal != b.costTotal) return a.costTotal > b.costTotal;
    return a.goodsCode < b.goodsCode;
  });
  if (idle.size() > kTopN) idle.resize(kTopN);
  r.idleGoods = std::move(idle);
  return r;
}

BusinessReport App::SalesReport(const std::string& startDate, const std::string& endDate) {
  requireAdmin();
  return readReport(*db(), reportPeriod(startDate, endDate));
}

std::string App::GetToday() {
  requireLogin();
  return todayStr();
}

void to_json(Json& j, const ReportDay& v) {
  j = Json{{"date", v.date}, {"sales", v.sales}, {"purchases", v.purchases}};
}

void to_json(Json& j, const ReportGoods& v) {
  j = Json{
      {"goodsId", v.goodsId}, {"goodsCode", v.goodsCode}, {"name", v.name},    {"unit", v.unit},
      {"num", v.num},         {"amount", v.amount},       {"profit", v.profit}};
}

void to_json(Json& j, const ReportCustomer& v) {
  j = Json{
      {"customerId", v.customerId}, {"name", v.name}, {"count", v.count}, {"amount", v.amount}};
}

void to_json(Json& j, const IdleGoods& v) {
  j = Json{{"goodsId", v.goodsId},
           {"goodsCode", v.goodsCode},
           {"name", v.name},
           {"stockNum", v.stockNum},
           {"costTotal", v.costTotal}};
}

void to_json(Json& j, const BusinessReport& v) {
  j = Json{{"salesTotal", v.salesTotal},       {"salesCount", v.salesCount},
           {"purchaseTotal", v.purchaseTotal}, {"purchaseCount", v.purchaseCount},
           {"costOfSales", v.costOfSales},     {"grossProfit", v.grossProfit}};
  // Assigned one by one: an empty vector encodes as [], never null.
  j["days"] = v.days;
  j["topGoods"] = v.topGoods;
  j["topCustomers"] = v.topCustomers;
  j["idleGoods"] = v.idleGoods;
  j["idleCount"] = v.idleCount;
  j["salesGross"] = v.salesGross;
  j["salesReturns"] = v.salesReturns;
  j["salesReturnCount"] = v.salesReturnCount;
  j["purchaseGross"] = v.purchaseGross;
  j["purchaseReturns"] = v.purchaseReturns;
  j["purchaseReturnCount"] = v.purchaseReturnCount;
  j["countGain"] = v.countGain;
  j["countLoss"] = v.countLoss;
  j["countNet"] = v.countNet;
  j["countCount"] = v.countCount;
  j["receivable"] = v.receivable;
  j["payable"] = v.payable;
  j["moneyIn"] = v.moneyIn;
  j["moneyOut"] = v.moneyOut;
  j["receiptTotal"] = v.receiptTotal;
  j["receiptCount"] = v.receiptCount;
  j["paymentTotal"] = v.paymentTotal;
  j["paymentCount"] = v.paymentCount;
}

}  // namespace tallybarn
