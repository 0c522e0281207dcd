// A partner's statement (对账单) with its running balance and CSV file, and the ageing (账龄)
// of what every partner of a side owes, both read from the documents alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>

#include "app.h"
#include "ops/csv.h"
#include "ops/payments.h"
#include "text.h"

namespace tallybarn {
namespace {

// Every document of the partner as (kind, id, no, t, rnk, charge, paid, remark): what it added
// to the balance and what it paid. A return adds minus its total and pays minus its refund. At
// one moment charges come before payments: opening, order, return, receipt or payment.
std::string documentRows(const OwedSide& side) {
  const std::string col = side.partnerColumn;
  return std::string(
             "SELECT 'opening' AS kind, b.id AS id, b.opening_no AS no, b.doc_time AS t, 0 AS "
             "rnk, b.amount AS charge, 0 AS paid, b.remark AS remark FROM opening_balance b "
             "WHERE b.partner_kind = '") +
         side.kind + "' AND b.partner_id = ? UNION ALL SELECT '" + side.orderKind +
         "', o.id, o.order_no, o.create_time, 1, o.total_money, o.paid_money, o.remark FROM " +
         side.orderTable + " o WHERE o." + col + " = ? UNION ALL SELECT '" + side.returnKind +
         "', r.id, r.return_no, r.create_time, 2, -r.total_money, -r.refund_money, r.remark "
         "FROM " +
         side.returnTable + " r WHERE r." + col + " = ? UNION ALL SELECT '" + side.moneyKind +
         "', m.id, m." + side.moneyNoColumn + ", m.doc_time, 3, 0, m.amount, m.remark FROM " +
         side.moneyTable + " m WHERE m." + col + " = ?";
}

const char* labelOf(const OwedSide& side, const std::string& kind) {
  if (kind == "opening") return "期初欠款";
  if (kind == side.orderKind) return side.orderLabel;
  if (kind == side.returnKind) return side.returnLabel;
  return side.moneyLabel;
}

// A period's bounds as times; an empty date leaves that end open.
std::pair<std::string, std::string> periodBounds(const std::string& startDate,
                                                 const std::string& endDate) {
  const std::string start = trim(startDate), end = trim(endDate);
  for (const std::string& d : {start, end}) {
    if (!d.empty() && (d.size() != 10 || !parseDateTime(d + " 00:00:00"))) {
      throw AppError("日期格式不正确");
    }
  }
  if (!start.empty() && !end.empty() && start > end) throw AppError("开始日期不能晚于结束日期");
  return {start.empty() ? "" : start + " 00:00:00",
          end.empty() ? "9999-12-31 23:59:59" : end + " 23:59:59"};
}

std::string dateText(std::chrono::sys_days d) {
  const std::chrono::year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

}  // namespace

std::string ageingSql(const OwedSide& side) {
  // Each document's open part by its date: charges plus, credits not yet applied minus.
  const std::string col = side.partnerColumn;
  auto applied = [](const char* role, const std::string& kindText) {
    return std::string("LEFT JOIN (SELECT ") + role + "_id AS did, SUM(amount) AS s FROM " +
           "money_apply WHERE " + role + "_kind = '" + kindText + "' GROUP BY " + role +
           "_id) ap ON ap.did = ";
  };
  const std::string parts =
      std::string("SELECT o.") + col + " AS pid, substr(o.create_time, 1, 10) AS d, " +
      "o.total_money - o.paid_money - COALESCE(ap.s, 0) AS v FROM " + side.orderTable + " o " +
      applied("charge", side.orderKind) +
      "o.id WHERE o.total_money > o.paid_money UNION ALL SELECT b.partner_id, "
      "substr(b.doc_time, 1, 10), b.amount - COALESCE(ap.s, 0) FROM opening_balance b " +
      applied("charge", "opening") + "b.id WHERE b.partner_kind = '" + side.kind +
      "' UNION ALL SELECT m." + col + ", substr(m.doc_time, 1, 10), COALESCE(ap.s, 0) - m.amount " +
      "FROM " + side.moneyTable + " m " + applied("credit", side.moneyKind) +
      "m.id UNION ALL SELECT r." + col +
      ", substr(r.create_time, 1, 10), COALESCE(ap.s, 0) - (r.total_money - r.refund_money) "
      "FROM " +
      side.returnTable + " r " + applied("credit", side.returnKind) +
      "r.id WHERE r.total_money > r.refund_money";
  return "SELECT g.pid, COALESCE(p.name, ''), g.b0, g.b1, g.b2, g.b3 FROM (SELECT x.pid, "
         "SUM(CASE WHEN x.d >= ? THEN x.v ELSE 0 END) AS b0, "
         "SUM(CASE WHEN x.d < ? AND x.d >= ? THEN x.v ELSE 0 END) AS b1, "
         "SUM(CASE WHEN x.d < ? AND x.d >= ? THEN x.v ELSE 0 END) AS b2, "
         "SUM(CASE WHEN x.d < ? THEN x.v ELSE 0 END) AS b3 FROM (" +
         parts + ") x GROUP BY x.pid) g LEFT JOIN " + side.partnerTable + " p ON p.id = g.pid";
}

Statement App::statement(const OwedSide& side, int64_t partnerId, const std::string& startDate,
                         const std::string& endDate, int64_t offset, int64_t limit) {
  const auto [from, to] = periodBounds(startDate, endDate);
  Statement s;
  s.partnerId = partnerId;
  s.kind = side.kind;
  s.startDate = trim(startDate);
  s.endDate = trim(endDate);
  const std::string rows = "FROM (" + documentRows(side) + ") d";
  const SqlParams four = {partnerId, partnerId, partnerId, partnerId};
  auto with = [&](SqlParams p, std::initializer_list<SqlValue> more) {
    for (const SqlValue& v : more) p.push_back(v);
    return p;
  };
  const std::string period = " WHERE d.t >= ? AND d.t <= ?";
  const std::string order = " ORDER BY d.t, d.rnk, d.id";
  // Everything under one hold of the connection, so no document lands between the sums.
  db()->run([&](Conn& conn) {
    if (!conn.queryRow(std::string("SELECT name FROM ") + side.partnerTable + " WHERE id = ?",
                       {partnerId},
                       [&](SqlRow& r) { s.partnerName = r.getColumn(0).getString(); })) {
      throw AppError("档案不存在");
    }
    conn.queryRow("SELECT COALESCE(SUM(d.charge - d.paid), 0) " + rows + " WHERE d.t < ?",
                  with(four, {from}),
                  [&](SqlRow& r) { s.openingBalance = round2(r.getColumn(0).getDouble()); });
    conn.queryRow(
        "SELECT COUNT(*), COALESCE(SUM(d.charge), 0), COALESCE(SUM(d.paid), 0) " + rows + period,
        with(four, {from, to}), [&](SqlRow& r) {
          s.total = r.getColumn(0).getInt64();
          s.chargeTotal = round2(r.getColumn(1).getDouble());
          s.paidTotal = round2(r.getColumn(2).getDouble());
        });
    s.closingBalance =
        fromCents(toCents(s.openingBalance) + toCents(s.chargeTotal) - toCents(s.paidTotal));
    if (offset >= s.total) return;
    int64_t running = toCents(s.openingBalance);
    if (offset > 0) {
      SqlParams p = with(four, {from, to});
      p.emplace_back(std::in_place_type<int64_t>, offset);
      conn.queryRow("SELECT COALESCE(SUM(z.charge - z.paid), 0) FROM (SELECT d.charge, d.paid " +
                        rows + period + order + " LIMIT ?) z",
                    p, [&](SqlRow& r) { running += toCents(r.getColumn(0).getDouble()); });
    }
    SqlParams p = with(four, {from, to});
    p.emplace_back(std::in_place_type<int64_t>, limit);
    p.emplace_back(std::in_place_type<int64_t>, offset);
    conn.query("SELECT d.kind, d.id, d.no, d.t, d.charge, d.paid, d.remark " + rows + period +
                   order + " LIMIT ? OFFSET ?",
               p, [&](SqlRow& r) {
                 StatementRow row;
                 row.docKind = r.getColumn(0).getString();
                 row.docId = r.getColumn(1).getInt64();
                 row.docNo = r.getColumn(2).getString();
                 row.time = r.getColumn(3).getString();
                 const int64_t charge = toCents(r.getColumn(4).getDouble());
                 const int64_t paid = toCents(r.getColumn(5).getDouble());
                 row.remark = r.getColumn(6).getString();
                 row.label = labelOf(side, row.docKind);
                 row.charge = fromCents(charge);
                 row.paid = fromCents(paid);
                 running += charge - paid;
                 row.balance = fromCents(running);
                 s.rows.push_back(std::move(row));
               });
  });
  return s;
}

Statement App::GetStatement(const std::string& kind, int64_t partnerId,
                            const std::string& startDate, const std::string& endDate, int64_t page,
                            int64_t pageSize) {
  requireLogin();
  const OwedSide& side = owedSide(kind);
  const int64_t offset = pageOffset(page, pageSize);
  return statement(side, partnerId, startDate, endDate, offset, pageSize);
}

std::string App::ExportStatementCSV(const std::string& kind, int64_t partnerId,
                                    const std::string& startDate, const std::string& endDate) {
  const auto user = requireLogin();
  const OwedSide& side = owedSide(kind);
  const Statement s =
      statement(side, partnerId, startDate, endDate, 0, std::numeric_limits<int64_t>::max() / 2);
  const std::string start = s.startDate.empty() ? "最早" : s.startDate;
  const std::string end = s.endDate.empty() ? todayStr() : s.endDate;
  const std::string chosen =
      dialogs().saveFile("导出对账单", "对账单_" + s.partnerName + "_" + start + "_" + end + ".csv",
                         {{"CSV 文件 (*.csv)", "*.csv"}});
  if (chosen.empty()) return "";
  std::vector<CsvRecord> rows = {{"对账单", side.partnerLabel, s.partnerName},
                                 {"期间", start + " 至 " + end},
                                 {"时间", "单据类型", "单号", "增加", "支付", "余额", "备注"},
                                 {"", "期初余额", "", "", "", trimNum(s.openingBalance), ""}};
  for (const StatementRow& r : s.rows) {
    rows.push_back({r.time, r.label, r.docNo, trimNum(r.charge), trimNum(r.paid),
                    trimNum(r.balance), r.remark});
  }
  rows.push_back({"", "期末余额", "", trimNum(s.chargeTotal), trimNum(s.paidTotal),
                  trimNum(s.closingBalance), ""});
  const std::string path = ensureExt(chosen, ".csv");
  writeCSVFile(path, rows);
  addLog(
      user->username, side.logKind, s.partnerName,
      "导出对账单 CSV，" + start + " 至 " + end + "，共 " + std::to_string(s.rows.size()) + " 条",
      "成功");
  return path;
}

Ageing App::AgeingPage(const std::string& kind, const std::string& asOfDate, int64_t page,
                       int64_t pageSize) {
  requireAdmin();
  const OwedSide& side = owedSide(kind);
  const int64_t offset = pageOffset(page, pageSize);
  Ageing out;
  out.asOf = trim(asOfDate).empty() ? todayStr() : trim(asOfDate);
  const auto at = parseDateTime(out.asOf + " 00:00:00");
  if (out.asOf.size() != 10 || !at) throw AppError("日期格式不正确");
  using namespace std::chrono;
  const sys_days asOf{year_month_day{year{at->year}, month{static_cast<unsigned>(at->month)},
                                     std::chrono::day{static_cast<unsigned>(at->day)}}};
  const std::string c30 = dateText(asOf - days{30}), c60 = dateText(asOf - days{60}),
                    c90 = dateText(asOf - days{90});

  const std::string sql = ageingSql(side);
  std::vector<AgeingRow> all;
  struct Cents {
    int64_t b0 = 0, b1 = 0, b2 = 0, b3 = 0;
  };
  std::map<int64_t, Cents> cents;
  db()->query(sql, {c30, c30, c60, c60, c90, c90}, [&](SqlRow& r) {
    Cents c{toCents(r.getColumn(2).getDouble()), toCents(r.getColumn(3).getDouble()),
            toCents(r.getColumn(4).getDouble()), toCents(r.getColumn(5).getDouble())};
    const int64_t balance = c.b0 + c.b1 + c.b2 + c.b3;
    if (balance == 0 && c.b0 == 0 && c.b1 == 0 && c.b2 == 0 && c.b3 == 0) return;
    AgeingRow row;
    row.partnerId = r.getColumn(0).getInt64();
    row.name = r.getColumn(1).getString();
    row.balance = fromCents(balance);
    row.d0to30 = fromCents(c.b0);
    row.d31to60 = fromCents(c.b1);
    row.d61to90 = fromCents(c.b2);
    row.over90 = fromCents(c.b3);
    cents[row.partnerId] = c;
    all.push_back(std::move(row));
  });
  std::sort(all.begin(), all.end(), [](const AgeingRow& a, const AgeingRow& b) {
    if (a.balance != b.balance) return a.balance > b.balance;
    return a.partnerId < b.partnerId;
  });
  Cents sum;
  for (const auto& [id, c] : cents) {
    sum.b0 += c.b0;
    sum.b1 += c.b1;
    sum.b2 += c.b2;
    sum.b3 += c.b3;
  }
  out.sum.name = "合计";
  out.sum.d0to30 = fromCents(sum.b0);
  out.sum.d31to60 = fromCents(sum.b1);
  out.sum.d61to90 = fromCents(sum.b2);
  out.sum.over90 = fromCents(sum.b3);
  out.sum.balance = fromCents(sum.b0 + sum.b1 + sum.b2 + sum.b3);
  out.total = static_cast<int64_t>(all.size());
  if (offset < out.total) {
    const auto first = all.begin() + offset;
    const auto last = out.total - offset > pageSize ? first + pageSize : all.end();
    out.rows.assign(std::make_move_iterator(first), std::make_move_iterator(last));
  }
  return out;
}

}  // namespace tallybarn
