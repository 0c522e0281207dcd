// The business report: one pass over the period's orders and one over their lines, summed and
// ranked in memory against today's goods and customers.
#include "ops/report.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include "app.h"
#include "ops/payments.h"
#include "platform/clock.h"
#include "platform/platform.h"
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

// The net quantity and amount of one goods sold in the period, with what the goods table says
// of it (a goods gone from a restored file keeps an empty code and costs 0).
struct GoodsSold {
  double num = 0, amount = 0;
  bool sold = false;  // by an order of the period, not only named by a return
  bool known = false;
  double cost = 0;
  std::string code;
};

// The first `n` of `rows` by `before`, the rest dropped; a heap-free bounded selection that
// keeps memory at a few times `n` whatever the number of rows offered.
template <typename Row, typename Before>
class TopN {
 public:
  TopN(std::size_t n, Before before) : n_(n), before_(before) {}
  void offer(Row row) {
    rows_.push_back(std::move(row));
    if (rows_.size() >= 4 * n_ + 16) trim();
  }
  std::vector<Row> take() {
    trim();
    return std::move(rows_);
  }

 private:
  void trim() {
    const std::size_t keep = std::min(n_, rows_.size());
    std::partial_sort(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(keep), rows_.end(),
                      before_);
    rows_.resize(keep);
  }
  std::size_t n_;
  Before before_;
  std::vector<Row> rows_;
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
  // Each goods sold or returned in the period; never the whole catalogue, which a shop of
  // 200 000 goods would hold in memory for one answer of thirty rows.
  std::unordered_map<int64_t, GoodsSold> sold;
  std::unordered_map<int64_t, std::string> customerNames;
  const auto goodsBefore = [](const ReportGoods& a, const ReportGoods& b) {
    if (a.amount != b.amount) return a.amount > b.amount;
    if (a.goodsCode != b.goodsCode) return a.goodsCode < b.goodsCode;
    return a.goodsId < b.goodsId;
  };
  const auto idleBefore = [](const IdleGoods& a, const IdleGoods& b) {
    if (a.costTotal != b.costTotal) return a.costTotal > b.costTotal;
    return a.goodsCode < b.goodsCode;
  };
  TopN<IdleGoods, decltype(idleBefore)> idle(kTopN, idleBefore);
  double costOfSales = 0;

  db.run([&](Conn& conn) {
    sales = sumOrders(conn, "sale_order", true, range);
    purchases = sumOrders(conn, "purchase_order", false, range);
    saleReturns = sumOrders(conn, "sale_return", true, range);
    purchaseReturns = sumOrders(conn, "purchase_return", false, range);
    // The goods sold in the period; returned goods count against them, by the return's date.
    for (const auto& [doc, lines, key, sign] :
         {std::tuple{"sale_order", "sale_order_item", "order_id", 1.0},
          {"sale_return", "sale_return_item", "return_id", -1.0}}) {
      conn.query(std::string("SELECT i.goods_id, i.num, i.subtotal FROM ") + doc + " d JOIN " +
                     lines + " i ON i." + key +
                     " = d.id WHERE d.create_time >= ? AND d.create_time <= ?",
                 range, [&, s = sign](SqlRow& row) {
                   auto& g = sold[row.getColumn(0).getInt64()];
                   g.num += s * row.getColumn(1).getDouble();
                   g.amount += s * row.getColumn(2).getDouble();
                   if (s > 0) g.sold = true;
                 });
    }
    // Money owed, in one statement for both sides: each side's balance from the balance cache
    // (checked against the documents whenever a database is opened: the report does not sum
    // every order of the shop for two cards), and the period's money in and out.
    const OwedSide* const sides[] = {&OwedSide::customers, &OwedSide::suppliers};
    std::string moneySql = "SELECT ";
    SqlParams moneyParams;
    for (const OwedSide* side : sides) {
      if (!moneyParams.empty()) moneySql += ", ";
      const std::string inPeriod = " WHERE create_time >= ? AND create_time <= ?)";
      moneySql +=
          std::string(
              "(SELECT COALESCE(SUM(balance_cents), 0) FROM partner_balance WHERE side = "
              "?), (SELECT COALESCE(SUM(paid_money), 0) FROM ") +
          side->orderTable + inPeriod + ", (SELECT COUNT(*) FROM " + side->moneyTable +
          " WHERE doc_time >= ? AND doc_time <= ?), (SELECT COALESCE(SUM(amount), 0) FROM " +
          side->moneyTable + " WHERE doc_time >= ? AND doc_time <= ?), " +
          "(SELECT COALESCE(SUM(refund_money), 0) FROM " + side->returnTable + inPeriod;
      moneyParams.push_back(std::string(side->kind));
      for (int i = 0; i < 4; ++i) moneyParams.insert(moneyParams.end(), range.begin(), range.end());
    }
    // The counts' gain and loss ride along: on a server each statement is a round trip.
    const std::string countsInPeriod =
        " FROM stock_count WHERE create_time >= ? AND create_time <= ?)";
    moneySql += ", (SELECT COUNT(*)" + countsInPeriod + ", (SELECT COALESCE(SUM(gain_money), 0)" +
                countsInPeriod + ", (SELECT COALESCE(SUM(loss_money), 0)" + countsInPeriod;
    for (int i = 0; i < 3; ++i) moneyParams.insert(moneyParams.end(), range.begin(), range.end());
    conn.queryRow(moneySql, moneyParams, [&](SqlRow& row) {
      for (int k = 0; k < 2; ++k) {
        const int c = 5 * k;
        const int64_t owed = row.getColumn(c).getInt64();
        const double paidNow = row.getColumn(c + 1).getDouble();
        const int64_t count = row.getColumn(c + 2).getInt64();
        const double money = row.getColumn(c + 3).getDouble();
        const double refunds = row.getColumn(c + 4).getDouble();
        const bool in = sides[k] == &OwedSide::customers;
        (in ? r.receivable : r.payable) = fromCents(owed);
        (in ? r.receiptTotal : r.paymentTotal) = round2(money);
        (in ? r.receiptCount : r.paymentCount) = count;
        // A sale's refund is money out, a purchase return's money in.
        r.moneyIn += in ? paidNow + money : refunds;
        r.moneyOut += in ? refunds : paidNow + money;
      }
      r.countCount = row.getColumn(10).getInt64();
      r.countGain = round2(row.getColumn(11).getDouble());
      r.countLoss = round2(row.getColumn(12).getDouble());
    });
    r.moneyIn = round2(r.moneyIn);
    r.moneyOut = round2(r.moneyOut);
    conn.query("SELECT id, name FROM customer", {}, [&](SqlRow& row) {
      customerNames.emplace(row.getColumn(0).getInt64(), row.getColumn(1).getString());
    });
    // One pass over the catalogue, keeping only what the answer shows: the cost of each goods
    // sold, and the idle goods (in stock, no sale in the period) ten at a time. Names come after,
    // for the rows shown alone.
    conn.query("SELECT id, goods_code, cost_price, stock_num FROM goods", {}, [&](SqlRow& row) {
      const int64_t id = row.getColumn(0).getInt64();
      const double cost = row.getColumn(2).getDouble();
      const double stock = row.getColumn(3).getDouble();
      const auto it = sold.find(id);
      if (it != sold.end()) {
        it->second.known = true;
        it->second.cost = cost;
        it->second.code = row.getColumn(1).getString();
      }
      if (stock > 0 && (it == sold.end() || !it->second.sold)) {
        ++r.idleCount;
        idle.offer({id, row.getColumn(1).getString(), "", stock, round2(cost * stock)});
      }
    });

    TopN<ReportGoods, decltype(goodsBefore)> byGoods(kTopN, goodsBefore);
    for (const auto& [id, g] : sold) {
      costOfSales += g.num * g.cost;
      byGoods.offer(
          {id, g.code, "", "", g.num, round2(g.amount), round2(g.amount - g.num * g.cost)});
    }
    sold.clear();
    r.topGoods = byGoods.take();
    r.idleGoods = idle.take();

    // The names and units of the goods shown, in one statement.
    std::unordered_map<int64_t, std::pair<std::string, std::string>> shown;
    for (const auto& g : r.topGoods) shown[g.goodsId];
    for (const auto& g : r.idleGoods) shown[g.goodsId];
    if (shown.empty()) return;
    std::string sql = "SELECT id, name, unit FROM goods WHERE id IN (";
    SqlParams ids;
    for (const auto& [id, names] : shown) {
      sql += ids.empty() ? "?" : ", ?";
      ids.push_back(id);
    }
    sql += ")";
    conn.query(sql, ids, [&](SqlRow& row) {
      shown[row.getColumn(0).getInt64()] = {row.getColumn(1).getString(),
                                            row.getColumn(2).getString()};
    });
    for (auto& g : r.topGoods) {
      g.name = shown[g.goodsId].first;
      g.unit = shown[g.goodsId].second;
    }
    for (auto& g : r.idleGoods) g.name = shown[g.goodsId].first;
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

  r.costOfSales = round2(costOfSales);
  // Of the rounded figures, so the profit shown is the difference of the two shown beside it.
  r.grossProfit = round2(r.salesTotal - r.costOfSales);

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
  return r;
}

BusinessReport App::SalesReport(const std::string& startDate, const std::string& endDate) {
  requireAdmin();
  BusinessReport report = readReport(*db(), reportPeriod(startDate, endDate));
  // The period's sums are gone with readReport; their pages go back to the system.
  platform::releaseFreeMemory();
  return report;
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
