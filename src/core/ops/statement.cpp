// A partner's statement (对账单) with its running balance and CSV file, and the ageing (账龄)
// of what every partner of a side owes, both read from the documents alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <tuple>

#include "app.h"
#include "ops/csv.h"
#include "ops/payments.h"
#include "platform/platform.h"
#include "text.h"

namespace tallybarn {
namespace {

// One kind of document of a partner on the statement: its table, the column of its time, what
// it adds to the balance and what it pays (a return adds minus its total and pays minus its
// refund), and its rank at one moment (charges before payments: opening, order, return,
// receipt or payment).
struct DocKind {
  // These are SQL fragments that statement() pastes into its query, not values: charge and paid
  // may be expressions such as "-total_money", and partnerWhere holds exactly one placeholder, for
  // the partner's id.
  std::string kind, table, partnerWhere, no, time, charge, paid;
  int rank;
};

// The signs here decide the balance, which moves by charge minus paid. A return of 100 with 30
// refunded gives charge -100 and paid -30, so the partner owes 70 less; a receipt of 40 gives
// charge 0 and paid 40, so 40 less.
std::vector<DocKind> documentKinds(const OwedSide& side) {
  const std::string col = std::string(side.partnerColumn) + " = ?";
  return {
      {"opening", "opening_balance",
       std::string("partner_kind = '") + side.kind + "' AND partner_id = ?", "opening_no",
       "doc_time", "amount", "0", 0},
      {side.orderKind, side.orderTable, col, "order_no", "create_time", "total_money", "paid_money",
       1},
      {side.returnKind, side.returnTable, col, "return_no", "create_time", "-total_money",
       "-refund_money", 2},
      {side.moneyKind, side.moneyTable, col, side.moneyNoColumn, "doc_time", "0", "amount", 3},
  };
}

// What the partner's documents before a day and up to another day add up to (how many, what
// they added, what they paid, in cents: six columns), from the cached sums: those of the months
// before the day's month and those of the days of its month. A few dozen rows, however many
// documents the partner has. Bound: the side and partner, the first day's month, the side and
// partner, that month's first day and the first day; then the same for the last day.
const char* const kStatementSums =
    "SELECT COALESCE(SUM(CASE WHEN s.upto = 0 THEN s.docs END), 0), "
    "COALESCE(SUM(CASE WHEN s.upto = 0 THEN s.charge_cents END), 0), "
    "COALESCE(SUM(CASE WHEN s.upto = 0 THEN s.paid_cents END), 0), "
    "COALESCE(SUM(CASE WHEN s.upto = 1 THEN s.docs END), 0), "
    "COALESCE(SUM(CASE WHEN s.upto = 1 THEN s.charge_cents END), 0), "
    "COALESCE(SUM(CASE WHEN s.upto = 1 THEN s.paid_cents END), 0) FROM ("
    "SELECT 0 AS upto, docs, charge_cents, paid_cents FROM partner_month WHERE side = ? AND "
    "partner_id = ? AND month < ? "
    "UNION ALL SELECT 0, docs, charge_cents, paid_cents FROM partner_day WHERE side = ? AND "
    "partner_id = ? AND day >= ? AND day < ? "
    "UNION ALL SELECT 1, docs, charge_cents, paid_cents FROM partner_month WHERE side = ? AND "
    "partner_id = ? AND month < ? "
    "UNION ALL SELECT 1, docs, charge_cents, paid_cents FROM partner_day WHERE side = ? AND "
    "partner_id = ? AND day >= ? AND day <= ?) s";

// Anything not matched above the last line is labelled as money, so a new kind in documentKinds
// needs its own branch here.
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
    // The width is checked besides the parse because dates are compared as text below and cut at
    // fixed positions by statement().
    if (!d.empty() && (d.size() != 10 || !parseDateTime(d + " 00:00:00"))) {
      throw AppError("日期格式不正确");
    }
  }
  if (!start.empty() && !end.empty() && start > end) throw AppError("开始日期不能晚于结束日期");
  // An empty text sorts before any time, so an open start needs no special case in the queries.
  // The end runs to the last second of its day, which makes the end date inclusive.
  return {start.empty() ? "" : start + " 00:00:00",
          end.empty() ? "9999-12-31 23:59:59" : end + " 23:59:59"};
}

// Zero padding to a fixed width makes text order equal date order, which the comparisons in
// ageingSql depend on.
std::string dateText(std::chrono::sys_days d) {
  const std::chrono::year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

}  // namespace

// Yields one row for each partner with an open document: id, name and four sums from newest to
// oldest. It takes six bounds, in the order the CASE lines name them: 30 days back twice, 60
// twice, 90 twice.
std::string ageingSql(const OwedSide& side) {
  // Each document's open part by its date: charges plus, credits not yet applied minus.
  const std::string col = side.partnerColumn;
  // The applied amounts are summed for each document before the join. Joining the single
  // money_apply rows would repeat a document once for each of them and count its total several
  // times. The text stops after "ap.did = ", and the caller adds the id column to match.
  auto applied = [](const char* role, const std::string& kindText) {
    return std::string("LEFT JOIN (SELECT ") + role + "_id AS did, SUM(amount) AS s FROM " +
           "money_apply WHERE " + role + "_kind = '" + kindText + "' GROUP BY " + role +
           "_id) ap ON ap.did = ";
  };
  // An order of 100 with 30 paid on it and 20 applied later counts 50; a receipt of 80 with 50 of
  // it applied counts -30. The same sign rule holds for the opening balances (plus) and the
  // returns (minus). COALESCE is needed because a document nothing was applied to has no joined
  // row, and a NULL would drop it from the sums.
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
  // Each bound belongs to the younger group: a document exactly 30 days old falls in b0, one of 31
  // days in b1, one of 90 days in b2 and one of 91 in b3. The outer join keeps a partner whose
  // record is not found, with an empty name.
  return "SELECT g.pid, COALESCE(p.name, ''), g.b0, g.b1, g.b2, g.b3 FROM (SELECT x.pid, "
         "SUM(CASE WHEN x.d >= ? THEN x.v ELSE 0 END) AS b0, "
         "SUM(CASE WHEN x.d < ? AND x.d >= ? THEN x.v ELSE 0 END) AS b1, "
         "SUM(CASE WHEN x.d < ? AND x.d >= ? THEN x.v ELSE 0 END) AS b2, "
         "SUM(CASE WHEN x.d < ? THEN x.v ELSE 0 END) AS b3 FROM (" +
         parts + ") x GROUP BY x.pid) g LEFT JOIN " + side.partnerTable + " p ON p.id = g.pid";
}

// The totals cover the whole period whatever page is asked for; offset and limit choose only the
// rows. Login is left to the callers, while the dates and the partner are checked here, so each
// caller gets the same errors.
Statement App::statement(const OwedSide& side, int64_t partnerId, const std::string& startDate,
                         const std::string& endDate, int64_t offset, int64_t limit) {
  const auto [from, to] = periodBounds(startDate, endDate);
  Statement s;
  s.partnerId = partnerId;
  s.kind = side.kind;
  s.startDate = trim(startDate);
  s.endDate = trim(endDate);
  const std::vector<DocKind> kinds = documentKinds(side);
  // Everything under one hold of the connection, so no document lands between the sums.
  db()->run([&](Conn& conn) {
    if (!conn.queryRow(std::string("SELECT name FROM ") + side.partnerTable + " WHERE id = ?",
                       {partnerId},
                       [&](SqlRow& r) { s.partnerName = r.getColumn(0).getString(); })) {
      throw AppError("档案不存在");
    }
    // The period's first and last days (an open start: before any document).
    const std::string first = from.empty() ? "0000-01-01" : from.substr(0, 10),
                      last = to.substr(0, 10);
    // Seven values for each day, in the order of kStatementSums. For 2024-03-15 to 2024-04-10 the
    // first set takes the months before 2024-03 and the days from 2024-03-01 to 03-14, the second
    // the months before 2024-04 and the days from 2024-04-01 to 04-10. An open start selects
    // nothing in the first set, so its opening balance is 0.
    SqlParams sums;
    for (const std::string& day : {first, last}) {
      const std::string month = day.substr(0, 7);
      sums.insert(sums.end(), {std::string(side.kind), partnerId, month, std::string(side.kind),
                               partnerId, month + "-01", day});
    }
    // Both sets count from the beginning, so the period is their difference. With 5 documents,
    // 1000 charged and 600 paid before it, and 8, 1500 and 900 up to its end, the opening is 400,
    // the period has 3 documents, 500 charged and 300 paid, and the closing is 600.
    conn.queryRow(kStatementSums, sums, [&](SqlRow& r) {
      const int64_t opening = r.getColumn(1).getInt64() - r.getColumn(2).getInt64();
      const int64_t charge = r.getColumn(4).getInt64() - r.getColumn(1).getInt64();
      const int64_t paid = r.getColumn(5).getInt64() - r.getColumn(2).getInt64();
      s.total = r.getColumn(3).getInt64() - r.getColumn(0).getInt64();
      s.openingBalance = fromCents(opening);
      s.chargeTotal = fromCents(charge);
      s.paidTotal = fromCents(paid);
      s.closingBalance = fromCents(opening + charge - paid);
    });
    // Leaves only the lambda: a page past the end, or a period without documents, still returns
    // its totals, with no rows.
    if (offset >= s.total) return;

    // The rows up to the page's last, each kind's read in time order from its partner index and
    // merged here: no sort of the partner's 10 000 documents for a page of 50.
    struct Doc {
      std::string time;
      int rank;
      int64_t id;
      std::string kind, no, remark;
      int64_t charge, paid;
    };
    std::vector<Doc> docs;
    // One kind alone might fill every place up to the page's end, so each must supply that many.
    // For offset 50 and limit 50 that is up to 100 rows from each of the four kinds. The rows
    // before the page are needed too, for the running balance.
    const int64_t need = offset + limit;
    for (const DocKind& k : kinds) {
      conn.query("SELECT id, " + k.no + ", " + k.time + ", " + k.charge + ", " + k.paid +
                     ", remark FROM " + k.table + " WHERE " + k.partnerWhere + " AND " + k.time +
                     " >= ? AND " + k.time + " <= ? ORDER BY " + k.time + ", id LIMIT ?",
                 {partnerId, from, to, need}, [&](SqlRow& r) {
                   docs.push_back({r.getColumn(2).getString(), k.rank, r.getColumn(0).getInt64(),
                                   k.kind, r.getColumn(1).getString(), r.getColumn(5).getString(),
                                   toCents(r.getColumn(3).getDouble()),
                                   toCents(r.getColumn(4).getDouble())});
                 });
    }
    // Within a kind this is the order its query used, by time and then id. The two must agree, or
    // the LIMIT could cut off a row that belongs on the page.
    std::sort(docs.begin(), docs.end(), [](const Doc& a, const Doc& b) {
      return std::tie(a.time, a.rank, a.id) < std::tie(b.time, b.rank, b.id);
    });
    // Kept in whole cents, so that adding thousands of rows gathers no rounding error.
    int64_t running = toCents(s.openingBalance);
    for (int64_t i = 0; i < static_cast<int64_t>(docs.size()) && i < need; ++i) {
      const Doc& d = docs[static_cast<size_t>(i)];
      running += d.charge - d.paid;
      // Skipped only after its amounts were added, so the first row of a later page carries on
      // from the balance of the page before.
      if (i < offset) continue;
      StatementRow row;
      row.time = d.time;
      row.docKind = d.kind;
      row.docId = d.id;
      row.docNo = d.no;
      row.label = labelOf(side, d.kind);
      row.charge = fromCents(d.charge);
      row.paid = fromCents(d.paid);
      row.balance = fromCents(running);
      row.remark = d.remark;
      s.rows.push_back(std::move(row));
    }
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

// Returns the path written, or an empty string when the dialog was cancelled, in which case
// nothing is written or logged.
std::string App::ExportStatementCSV(const std::string& kind, int64_t partnerId,
                                    const std::string& startDate, const std::string& endDate) {
  const auto user = requireLogin();
  const OwedSide& side = owedSide(kind);
  // Offset 0 and a limit beyond any real count give every row in one go. Half the maximum leaves
  // room for the sum of offset and limit in statement().
  const Statement s =
      statement(side, partnerId, startDate, endDate, 0, std::numeric_limits<int64_t>::max() / 2);
  // These texts serve the file name, the heading and the log; the rows were already read with the
  // open bounds.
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
  // The closing line carries the period's totals in the added and paid columns, so opening plus
  // added minus paid gives its balance.
  rows.push_back({"", "期末余额", "", trimNum(s.chargeTotal), trimNum(s.paidTotal),
                  trimNum(s.closingBalance), ""});
  const std::string path = ensureExt(chosen, ".csv");
  writeCSVFile(path, rows);
  // Logged after the write, so an exception from it leaves no entry of success.
  addLog(
      user->username, side.logKind, s.partnerName,
      "导出对账单 CSV，" + start + " 至 " + end + "，共 " + std::to_string(s.rows.size()) + " 条",
      "成功");
  return path;
}

// The PDF arrives ready made from the caller. It is decoded and checked first, so bad content
// fails before the database is read or a dialog opens.
std::string App::SaveStatementPDF(const std::string& kind, int64_t partnerId,
                                  const std::string& startDate, const std::string& endDate,
                                  const std::string& pdfBase64) {
  const auto user = requireLogin();
  const OwedSide& side = owedSide(kind);
  const auto pdf = decodeBase64(pdfBase64);
  // Looks at the leading signature alone; the rest of the content is not examined.
  if (!pdf || !pdf->starts_with("%PDF-")) throw AppError("PDF 文件内容不正确");
  // The partner and the period checked as the statement checks them, and its name for the file.
  const Statement s = statement(side, partnerId, startDate, endDate, 0, 1);
  const std::string start = s.startDate.empty() ? "最早" : s.startDate;
  const std::string end = s.endDate.empty() ? todayStr() : s.endDate;
  const std::string chosen = dialogs().saveFile(
      "保存对账单 PDF", "对账单_" + s.partnerName + "_" + start + "_" + end + ".pdf",
      {{"PDF 文件 (*.pdf)", "*.pdf"}});
  if (chosen.empty()) return "";
  const std::string path = ensureExt(chosen, ".pdf");
  platform::writeWholeFile(path, *pdf);
  addLog(user->username, side.logKind, s.partnerName, "保存对账单 PDF，" + start + " 至 " + end,
         "成功");
  return path;
}

// Unlike a single statement, which any logged-in user may read, this asks for an admin. All
// partners are read and sorted in memory, and the page is cut out last, because the total line
// needs every one.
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
  // Going through sys_days lets the subtraction cross months and leap days: as of 2024-03-31 the
  // bounds are 2024-03-01, 2024-01-31 and 2024-01-01.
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
    // Each group is turned into cents first and the balance is their sum, so the four columns of a
    // row add up to its balance exactly.
    Cents c{toCents(r.getColumn(2).getDouble()), toCents(r.getColumn(3).getDouble()),
            toCents(r.getColumn(4).getDouble()), toCents(r.getColumn(5).getDouble())};
    const int64_t balance = c.b0 + c.b1 + c.b2 + c.b3;
    // A partner is left out only when all four groups are zero. One with 50 open in the oldest
    // group and a credit of 50 in the newest has balance 0 and is still listed.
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
  // The id settles equal balances, so the order is the same on each call and no partner repeats or
  // goes missing between pages of unchanged data.
  std::sort(all.begin(), all.end(), [](const AgeingRow& a, const AgeingRow& b) {
    if (a.balance != b.balance) return a.balance > b.balance;
    return a.partnerId < b.partnerId;
  });
  Cents sum;
  // Runs over all partners, not the page, and adds the cents kept beside the rows rather than
  // their converted amounts.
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
    // Compares what is left with the page size, so the iterator never steps past the end: with 120
    // rows, offset 100 and size 50, 20 are left and the page stops at the end.
    const auto last = out.total - offset > pageSize ? first + pageSize : all.end();
    // Moves the rows out of the list, which is not read again after this; the total was taken
    // before.
    out.rows.assign(std::make_move_iterator(first), std::make_move_iterator(last));
  }
  return out;
}

}  // namespace tallybarn
