// Money owed (往来账): receipts from customers and payments to suppliers, opening balances, the
// balances and open documents of a partner, and the settling of credits against charges that
// every document with money in it runs inside its own transaction.
#include "ops/payments.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "app.h"
#include "ops/orders.h"
#include "text.h"

namespace tallybarn {

// The values are positional, so they must follow the field order of OwedSide and stay parallel to
// suppliers below. Table and column names are spliced straight into SQL. The kind texts "sale",
// "saleReturn" and "receipt" are also stored in money_apply and repeated as literals in
// settlementsOf, so changing one here would cut existing applications off from their documents.
const OwedSide OwedSide::customers{
    "customer", "customer",    "customer_id", "客户",     "sale_order", "sale",
    "销售出库", "sale_return", "saleReturn",  "销售退货", "receipt",    "receipt_no",
    "receipt",  "SK",          "收款单",      "收款",     "收款",       "未收"};
// Order, return and money kinds differ from those of customers, so a kind and id in money_apply
// name one document without looking at the side. "opening" is shared by both sides, which works
// because all opening balances take their ids from one table.
const OwedSide OwedSide::suppliers{"supplier",       "supplier", "supplier_id", "供应商",
                                   "purchase_order", "purchase", "采购入库",    "purchase_return",
                                   "purchaseReturn", "采购退货", "payment",     "payment_no",
                                   "payment",        "FK",       "付款单",      "付款",
                                   "付款",           "未付"};

// The match is exact, so "Customer" or " customer" throws. The result refers to one of the two
// constants above, which is why callers can tell the sides apart by comparing side.kind with
// OwedSide::customers.kind.
const OwedSide& owedSide(const std::string& kind) {
  if (kind == "customer") return OwedSide::customers;
  if (kind == "supplier") return OwedSide::suppliers;
  throw AppError("档案类型不正确");
}

const OwedSide& owedSideOfOrder(bool sale) {
  return sale ? OwedSide::customers : OwedSide::suppliers;
}

// Rounds to the nearest cent instead of truncating: 19.99 * 100 is 1998.9999999999998 in binary,
// which a plain cast would turn into 1998, while llround gives 1999. Sums and differences of money
// are taken on these integers so that such noise does not pile up.
int64_t toCents(double yuan) { return std::llround(yuan * 100); }
double fromCents(int64_t cents) { return static_cast<double>(cents) / 100; }

// NaN and infinity are refused first because a NaN would pass both later comparisons. The limit of
// 1e13 yuan keeps the cents at 1e15 or less, well inside int64_t. For 0.1 + 0.2 the distance from
// a whole cent is about 4e-15 and passes; for 0.305 it is 0.5 and throws. The sign is not looked
// at, so callers test for a positive amount themselves.
void checkCents(double yuan) {
  // A hair of binary noise is allowed (0.1 + 0.2 typed as a sum); half a cent is not.
  if (!std::isfinite(yuan) || std::fabs(yuan) > 1e13 ||
      std::fabs(yuan * 100 - std::round(yuan * 100)) > 1e-6) {
    throw AppError("金额须精确到分");
  }
}

// Blank input means the first entry, 现金; other text must equal an entry exactly once trimmed. The
// caller supplies the error text so that each side can word it with its own label.
std::string payMethod(const std::string& method, const std::string& error) {
  static const char* const kMethods[] = {"现金", "微信", "支付宝", "银行转账", "其他"};
  const std::string m = trim(method);
  if (m.empty()) return kMethods[0];
  for (const char* k : kMethods) {
    if (m == k) return m;
  }
  throw AppError(error);
}

// Builds one key per side and partner, such as "owed:customer:12". It has to be taken before the
// open parts are read for settling: two transactions reading the same charge as open could
// otherwise both pay it in full. Partners with different keys do not hold each other up.
void lockOwed(Conn& conn, const OwedSide& side, int64_t partnerId) {
  conn.lockKey(std::string("owed:") + side.kind + ":" + std::to_string(partnerId));
}

namespace {

// The partner's charges as (kind, id, no, time, rank, base, gross, orderId), over the alias x.
std::string chargeRows(const OwedSide& side) {
  // The eight columns must keep the order and meaning of creditRows, since openParts reads either
  // list by position. base is what the order left unpaid when it was written: a total of 100 with
  // 30 paid gives base 70 and gross 100. Opening balances have rank 0 against 1 for orders, so
  // they come first at equal times. Both placeholders take the partner's id.
  return std::string("SELECT '") + side.orderKind + "' AS kind, o.id AS id, o.order_no AS no, " +
         "o.create_time AS t, 1 AS rnk, o.total_money - o.paid_money AS base, " +
         "o.total_money AS gross, 0 AS order_id FROM " + side.orderTable + " o WHERE o." +
         side.partnerColumn +
         " = ? AND o.total_money > o.paid_money "
         "UNION ALL SELECT 'opening', b.id, b.opening_no, b.doc_time, 0, b.amount, b.amount, 0 "
         "FROM opening_balance b WHERE b.partner_kind = '" +
         side.kind + "' AND b.partner_id = ?";
}

std::string creditRows(const OwedSide& side) {
  // A return is a credit for the part not refunded: goods worth 100 with 30 refunded give base 70.
  // Its order_id lets settlePartner pay the order it came from first; money documents carry 0
  // there. Ranks 2 and 3 put returns before money at equal times. As in chargeRows, both
  // placeholders are the partner's id.
  return std::string("SELECT '") + side.moneyKind + "' AS kind, m.id AS id, m." +
         side.moneyNoColumn + " AS no, m.doc_time AS t, 3 AS rnk, m.amount AS base, " +
         "m.amount AS gross, 0 AS order_id FROM " + side.moneyTable + " m WHERE m." +
         side.partnerColumn + " = ? UNION ALL SELECT '" + side.returnKind +
         "', r.id, r.return_no, r.create_time, 2, r.total_money - r.refund_money, "
         "r.total_money, r.order_id FROM " +
         side.returnTable + " r WHERE r." + side.partnerColumn +
         " = ? AND r.total_money > r.refund_money";
}

// Those of `rows` with something left, oldest first; `column` is money_apply's column naming
// the document of that role.
std::vector<OpenPart> openParts(Conn& conn, const std::string& rows, const char* role,
                                int64_t partnerId) {
  const std::string r = role;
  // The innermost select lists the documents, the middle one adds what money_apply has already
  // used of each, and the outer one keeps those with more than half a cent left, which absorbs
  // floating-point noise. Kind and id are matched together because documents of different tables
  // can have the same id. The role is spliced in to form charge_kind and charge_id or credit_kind
  // and credit_id.
  const std::string sql =
      "SELECT y.kind, y.id, y.no, y.t, y.rnk, y.base, y.gross, y.order_id, y.used FROM (SELECT "
      "x.kind, x.id, x.no, x.t, x.rnk, x.base, x.gross, x.order_id, COALESCE((SELECT "
      "SUM(a.amount) FROM money_apply a WHERE a." +
      r + "_kind = x.kind AND a." + r + "_id = x.id), 0) AS used FROM (" + rows +
      ") x) y WHERE y.base - y.used > 0.005 ORDER BY y.t, y.rnk, y.id";
  std::vector<OpenPart> out;
  // The partner's id is bound twice because each row source has one placeholder in either half of
  // its UNION ALL.
  conn.query(sql, {partnerId, partnerId}, [&](SqlRow& row) {
    OpenPart p;
    p.kind = row.getColumn(0).getString();
    p.id = row.getColumn(1).getInt64();
    p.no = row.getColumn(2).getString();
    p.time = row.getColumn(3).getString();
    p.rank = row.getColumn(4).getInt();
    p.base = toCents(row.getColumn(5).getDouble());
    p.gross = toCents(row.getColumn(6).getDouble());
    p.orderId = row.getColumn(7).getInt64();
    // What is left is worked out again in whole cents: base 70.00 with 45.50 applied leaves 2450.
    // The test on the next line then guarantees callers a positive open amount, whatever the
    // rounding did to a borderline row.
    p.open = p.base - toCents(row.getColumn(8).getDouble());
    if (p.open > 0) out.push_back(std::move(p));
  });
  return out;
}

}  // namespace

// Sums the documents themselves and uses neither money_apply nor the cached balance; settling
// moves money between documents but leaves this total unchanged. Unpaid orders of 300 and an
// opening balance of 100, less receipts of 150 and unrefunded returns of 50, give 200. A negative
// result means the partner is in credit.
int64_t balanceCents(Conn& conn, const OwedSide& side, int64_t partnerId) {
  const std::string col = side.partnerColumn;
  double sum = 0;
  // Each sum needs its COALESCE: SUM over no rows is NULL, and one NULL term would make the whole
  // expression NULL. The conditions on orders and returns are the same as in chargeRows and
  // creditRows, so the balance and the open documents rest on the same amounts.
  conn.queryRow(std::string("SELECT COALESCE((SELECT SUM(total_money - paid_money) FROM ") +
                    side.orderTable + " WHERE " + col +
                    " = ? AND total_money > paid_money), 0) + COALESCE((SELECT SUM(amount) FROM "
                    "opening_balance WHERE partner_kind = '" +
                    side.kind + "' AND partner_id = ?), 0) - COALESCE((SELECT SUM(amount) FROM " +
                    side.moneyTable + " WHERE " + col +
                    " = ?), 0) - COALESCE((SELECT SUM(total_money - refund_money) FROM " +
                    side.returnTable + " WHERE " + col + " = ? AND total_money > refund_money), 0)",
                {partnerId, partnerId, partnerId, partnerId},
                [&](SqlRow& r) { sum = r.getColumn(0).getDouble(); });
  return toCents(sum);
}

// Takes no lock. That suits the screens that only show the list; a caller that goes on to write
// applications must already hold lockOwed for this partner.
std::vector<OpenPart> openCharges(Conn& conn, const OwedSide& side, int64_t partnerId) {
  return openParts(conn, chargeRows(side), "charge", partnerId);
}

std::vector<OpenPart> openCredits(Conn& conn, const OwedSide& side, int64_t partnerId) {
  return openParts(conn, creditRows(side), "credit", partnerId);
}

// Records that a credit pays part of a charge. The amount is stored in yuan, not cents, so readers
// convert it back with toCents. Nothing is checked here: callers pass a positive amount no greater
// than what both documents have open.
void applyMoney(Conn& conn, const OwedSide& side, int64_t partnerId, const std::string& creditKind,
                int64_t creditId, const std::string& chargeKind, int64_t chargeId, int64_t cents,
                const std::string& now) {
  conn.execLater(
      "INSERT INTO money_apply (side, partner_id, credit_kind, credit_id, charge_kind, "
      "charge_id, amount, create_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {std::string(side.kind), partnerId, creditKind, creditId, chargeKind, chargeId,
       fromCents(cents), now});
}

// Pairs the partner's open credits with its open charges, oldest first, until one of the two lists
// is used up. Returns only the cents newly applied to or from the document `kind` `id`, though
// applications between other documents may be written too. The caller must hold lockOwed, and the
// documents concerned must already be inserted or deleted, because both lists are read from the
// tables.
int64_t settlePartner(Conn& conn, const OwedSide& side, int64_t partnerId, const std::string& now,
                      const std::string& kind, int64_t id) {
  if (partnerId < 1) return 0;
  std::vector<OpenPart> credits = openCredits(conn, side, partnerId);
  if (credits.empty()) return 0;
  std::vector<OpenPart> charges = openCharges(conn, side, partnerId);
  int64_t mine = 0;
  auto pay = [&](OpenPart& credit, OpenPart& charge) {
    // The smaller open amount decides: a credit of 100 against a charge of 60 applies 60, leaving
    // 40 for the next charge. Used-up charges stay in the list, so the test below keeps them from
    // producing rows of zero.
    const int64_t cents = std::min(credit.open, charge.open);
    if (cents <= 0) return;
    applyMoney(conn, side, partnerId, credit.kind, credit.id, charge.kind, charge.id, cents, now);
    // The document being saved may be on either end: a new receipt is the credit, a new order or
    // opening balance is the charge.
    if ((credit.kind == kind && credit.id == id) || (charge.kind == kind && charge.id == id)) {
      mine += cents;
    }
    // The lists are not read again during the run, so both remainders must be lowered here.
    // Otherwise the next credit would pay the same charge a second time.
    credit.open -= cents;
    charge.open -= cents;
  };
  for (OpenPart& credit : credits) {
    // What a return did not refund pays for the goods it brought back first.
    if (credit.orderId > 0) {
      // Say a return of 50 came from order 7, which has 30 open, while the older order 5 has 80
      // open. The return first pays 30 to order 7, and the loop after this one puts the other 20
      // on order 5. If its own order has nothing open, no charge matches and the whole credit goes
      // to the oldest ones.
      for (OpenPart& charge : charges) {
        if (charge.kind == side.orderKind && charge.id == credit.orderId) pay(credit, charge);
      }
    }
    for (OpenPart& charge : charges) {
      if (credit.open <= 0) break;
      pay(credit, charge);
    }
  }
  return mine;
}

namespace {

// The documents on the other end of `kind` `id`'s applications, oldest application first.
// `mine` is the column naming the document itself ("charge" or "credit").
std::vector<Settlement> settlementsOf(Conn& conn, const std::string& mine, const std::string& kind,
                                      int64_t id) {
  // The join is to the opposite end of each application: for a charge, the credits that paid it.
  // Each LEFT JOIN tests the kind as well as the id, so at most one of the seven matches and
  // COALESCE picks up its number and time. If none matches, both come back as empty text and the
  // row is still listed. Repeated applications between the same two documents stay separate
  // entries.
  const std::string other = mine == "charge" ? "credit" : "charge";
  const std::string k = "a." + other + "_kind", i = "a." + other + "_id";
  const std::string sql =
      "SELECT " + k + ", " + i +
      ", COALESCE(rc.receipt_no, pm.payment_no, sr.return_no, pr.return_no, so.order_no, "
      "po.order_no, ob.opening_no, ''), COALESCE(rc.doc_time, pm.doc_time, sr.create_time, "
      "pr.create_time, so.create_time, po.create_time, ob.doc_time, ''), a.amount "
      "FROM money_apply a "
      "LEFT JOIN receipt rc ON " +
      k + " = 'receipt' AND rc.id = " + i + " LEFT JOIN payment pm ON " + k +
      " = 'payment' AND pm.id = " + i + " LEFT JOIN sale_return sr ON " + k +
      " = 'saleReturn' AND sr.id = " + i + " LEFT JOIN purchase_return pr ON " + k +
      " = 'purchaseReturn' AND pr.id = " + i + " LEFT JOIN sale_order so ON " + k +
      " = 'sale' AND so.id = " + i + " LEFT JOIN purchase_order po ON " + k +
      " = 'purchase' AND po.id = " + i + " LEFT JOIN opening_balance ob ON " + k +
      " = 'opening' AND ob.id = " + i + " WHERE a." + mine + "_kind = ? AND a." + mine +
      "_id = ? ORDER BY a.id";
  std::vector<Settlement> out;
  conn.query(sql, {kind, id}, [&](SqlRow& r) {
    Settlement s;
    s.docKind = r.getColumn(0).getString();
    s.docId = r.getColumn(1).getInt64();
    s.docNo = r.getColumn(2).getString();
    s.docTime = r.getColumn(3).getString();
    s.amount = round2(r.getColumn(4).getDouble());
    out.push_back(std::move(s));
  });
  return out;
}

}  // namespace

std::vector<Settlement> settlementsOfCharge(Conn& conn, const std::string& chargeKind,
                                            int64_t chargeId) {
  return settlementsOf(conn, "charge", chargeKind, chargeId);
}

void dropApplications(Conn& conn, const std::string& kind, int64_t id) {
  // Clears the document from both ends, so callers need not say which role it had. Open amounts
  // are computed from money_apply, so removing the rows is enough to reopen the documents on the
  // other side; callers that delete a document then run settlePartner to use what was freed.
  conn.execLater("DELETE FROM money_apply WHERE charge_kind = ? AND charge_id = ?", {kind, id});
  conn.execLater("DELETE FROM money_apply WHERE credit_kind = ? AND credit_id = ?", {kind, id});
}

std::string moneyDocsOnCharge(Conn& conn, const OwedSide& side, const std::string& chargeKind,
                              int64_t chargeId) {
  // Only receipts or payments are named, not returns, which also act as credits. Empty text means
  // that no money document has paid this charge.
  std::string names;
  std::set<std::string> seen;
  conn.query(std::string("SELECT m.") + side.moneyNoColumn + " FROM money_apply a JOIN " +
                 side.moneyTable + " m ON m.id = a.credit_id WHERE a.charge_kind = ? AND " +
                 "a.charge_id = ? AND a.credit_kind = '" + side.moneyKind + "' ORDER BY m." +
                 side.moneyNoColumn,
             {chargeKind, chargeId}, [&](SqlRow& r) {
               std::string no = r.getColumn(0).getString();
               // One money document can be applied to the same charge more than once, and it
               // should be named once in the message.
               if (!seen.insert(no).second) return;
               if (!names.empty()) names += "、";
               names += no;
             });
  return names;
}

namespace {

// A date the user gave: "" is today; nullopt after the error is thrown for a bad or future one.
// Answers the date and the time the document counts from.
struct DocMoment {
  // The date is stored as doc_date, which the lists filter on. The time is stored as doc_time,
  // which sets the order of settling and the day and month the cached sums count the document
  // under.
  std::string date, time;
};

DocMoment docMoment(const std::string& given, const std::string& today, const std::string& now,
                    bool endOfDay) {
  const std::string d = trim(given);
  // Today's documents take the current time whichever end of the day was asked for, so they fall
  // in their true order among today's orders.
  if (d.empty() || d == today) return {today, now};
  // The length is tested as well because the text is stored as given and later compared as text.
  // With a fixed width of ten characters, the plain string comparison on the next line is also a
  // comparison of dates.
  if (d.size() != 10 || !parseDateTime(d + " 00:00:00")) throw AppError("日期格式不正确");
  if (d > today) throw AppError("日期不能晚于今天");
  // An earlier day's money counts after that day's sales, so the running balance of the
  // statement never dips below what was really owed; an opening balance comes before them.
  return {d, d + (endOfDay ? " 23:59:59" : " 00:00:00")};
}

// The partner's name, or AppError(missing) when there is no such partner.
std::string partnerName(Conn& conn, const OwedSide& side, int64_t partnerId,
                        const std::string& missing) {
  // Also serves as the check that the partner exists: OpenDocuments calls it for the exception
  // alone and drops the name.
  std::string name;
  if (!conn.queryRow(std::string("SELECT name FROM ") + side.partnerTable + " WHERE id = ?",
                     {partnerId}, [&](SqlRow& r) { name = r.getColumn(0).getString(); })) {
    throw AppError(missing);
  }
  return name;
}

std::string selectMoney(const OwedSide& side) {
  // scanMoney reads these eleven columns by position, so the two must change together. The last
  // one is the sum already applied to charges. The partner is joined with LEFT JOIN, so a document
  // still appears, with an empty name, when its partner row is not found. Callers append their own
  // WHERE over the alias m.
  return std::string("SELECT m.id, m.") + side.moneyNoColumn + ", m." + side.partnerColumn +
         ", COALESCE(p.name, ''), m.amount, m.method, m.doc_date, m.remark, m.create_user, "
         "m.create_time, COALESCE((SELECT SUM(a.amount) FROM money_apply a WHERE a.credit_kind "
         "= '" +
         side.moneyKind + "' AND a.credit_id = m.id), 0) FROM " + side.moneyTable +
         " m LEFT JOIN " + side.partnerTable + " p ON p.id = m." + side.partnerColumn;
}

MoneyDoc scanMoney(SqlRow& r, const OwedSide& side) {
  MoneyDoc d;
  d.id = r.getColumn(0).getInt64();
  d.docNo = r.getColumn(1).getString();
  d.kind = side.moneyKind;
  d.partnerId = r.getColumn(2).getInt64();
  d.partnerName = r.getColumn(3).getString();
  d.amount = round2(r.getColumn(4).getDouble());
  d.method = r.getColumn(5).getString();
  d.docDate = r.getColumn(6).getString();
  d.remark = r.getColumn(7).getString();
  d.createUser = r.getColumn(8).getString();
  d.createTime = r.getColumn(9).getString();
  d.appliedMoney = round2(r.getColumn(10).getDouble());
  // Subtracting in cents keeps the result exact to the cent: 0.3 - 0.1 in doubles gives
  // 0.19999999999999998, while 30 - 10 gives 0.2.
  d.creditMoney = fromCents(toCents(d.amount) - toCents(d.appliedMoney));
  return d;
}

std::optional<OpeningBalance> readOpening(Conn& conn, const std::string& where,
                                          const SqlParams& params) {
  // Stays empty when no row matches. The condition is SQL text over the alias b, with its values
  // in params. Each name join also tests partner_kind, so a customer and a supplier with the same
  // id cannot be mixed up.
  std::optional<OpeningBalance> out;
  conn.queryRow(
      "SELECT b.id, b.opening_no, b.partner_kind, b.partner_id, COALESCE(c.name, s.name, ''), "
      "b.amount, b.doc_date, b.remark, b.create_user, b.create_time, b.amount - "
      "COALESCE((SELECT SUM(a.amount) FROM money_apply a WHERE a.charge_kind = 'opening' AND "
      "a.charge_id = b.id), 0) FROM opening_balance b LEFT JOIN customer c ON b.partner_kind = "
      "'customer' AND c.id = b.partner_id LEFT JOIN supplier s ON b.partner_kind = 'supplier' "
      "AND s.id = b.partner_id WHERE " +
          where,
      params, [&](SqlRow& r) {
        OpeningBalance o;
        o.id = r.getColumn(0).getInt64();
        o.docNo = r.getColumn(1).getString();
        o.kind = r.getColumn(2).getString();
        o.partnerId = r.getColumn(3).getInt64();
        o.partnerName = r.getColumn(4).getString();
        o.amount = round2(r.getColumn(5).getDouble());
        o.docDate = r.getColumn(6).getString();
        o.remark = r.getColumn(7).getString();
        o.createUser = r.getColumn(8).getString();
        o.createTime = r.getColumn(9).getString();
        o.owedMoney = round2(r.getColumn(10).getDouble());
        out = std::move(o);
      });
  return out;
}

}  // namespace

// ---- Receipts and payments

MoneyDoc App::createMoney(const OwedSide& side, const MoneyInput& in) {
  const auto user = requireLogin();
  const std::string pick = std::string("请选择") + side.partnerLabel;
  if (in.partnerId < 1) throw AppError(pick);
  // Written as a negated comparison so that NaN is refused along with zero and negative amounts.
  if (!(in.amount > 0)) throw AppError("金额必须大于 0");
  checkCents(in.amount);
  MoneyDoc d;
  d.kind = side.moneyKind;
  d.partnerId = in.partnerId;
  // Brought to the nearest whole cent once, so the stored amount, the cached figures and the
  // applications all start from the same value.
  d.amount = fromCents(toCents(in.amount));
  d.method = payMethod(in.method, std::string(side.paidLabel) + "方式不正确");
  d.remark = trim(in.remark);
  d.createUser = user->username;
  // Read once, so the future-date check and the base of the document number use the same day even
  // if midnight passes in between.
  const std::string today = todayStr();
  for (const MoneyApplyTo& a : in.applyTo) {
    // Only charges can be ticked: this side's orders and opening balances. A return, or an order
    // of the other side, is refused before the transaction starts.
    if (a.docKind != side.orderKind && a.docKind != "opening") {
      throw AppError(std::string("单据不存在或不属于该") + side.partnerLabel + "：" + a.docKind +
                     ":" + std::to_string(a.docId));
    }
  }

  storeWithLog(
      [&](Conn& conn) {
        // A shared lock keeps the partner row in place while a document is being attached to it,
        // without making other documents of the same partner wait here; those queue at lockOwed
        // below.
        conn.lockRows(side.partnerTable, {in.partnerId}, LockMode::kShare);
        d.partnerName =
            partnerName(conn, side, in.partnerId, std::string(side.partnerLabel) + "不存在");
        d.createTime = nowStr();
        const DocMoment at = docMoment(in.date, today, d.createTime, true);
        d.docDate = at.date;
        lockOwed(conn, side, in.partnerId);
        // The ticked documents, checked against what they owe now, under the partner's lock.
        std::vector<OpenPart> ticked;
        if (!in.applyTo.empty()) {
          const std::vector<OpenPart> open = openCharges(conn, side, in.partnerId);
          std::set<std::pair<std::string, int64_t>> taken;
          int64_t owed = 0;
          for (const MoneyApplyTo& a : in.applyTo) {
            // A document ticked twice counts once. Otherwise a charge with 30 open would add 60 to
            // owed and let a payment of 50 through the limit below.
            if (!taken.insert({a.docKind, a.docId}).second) continue;
            const auto it = std::find_if(open.begin(), open.end(), [&](const OpenPart& p) {
              return p.kind == a.docKind && p.id == a.docId;
            });
            // The charge is either settled already or not this partner's. The query tests the
            // partner as well as the id, so the number of another partner's document is never
            // shown in the message.
            if (it == open.end()) {
              // Tell a settled document of this partner from one that is none of its.
              std::string no;
              const bool mine =
                  a.docKind == "opening"
                      ? conn.queryRow(
                            "SELECT opening_no FROM opening_balance WHERE id = ? AND "
                            "partner_kind = ? AND partner_id = ?",
                            {a.docId, std::string(side.kind), in.partnerId},
                            [&](SqlRow& r) { no = r.getColumn(0).getString(); })
                      : conn.queryRow(std::string("SELECT order_no FROM ") + side.orderTable +
                                          " WHERE id = ? AND " + side.partnerColumn + " = ?",
                                      {a.docId, in.partnerId},
                                      [&](SqlRow& r) { no = r.getColumn(0).getString(); });
              if (mine) throw AppError("该单据已结清：" + no);
              throw AppError(std::string("单据不存在或不属于该") + side.partnerLabel + "：" +
                             a.docKind + ":" + std::to_string(a.docId));
            }
            ticked.push_back(*it);
            owed += it->open;
          }
          // The limit applies only when documents were ticked: 100 against ticked charges with 60
          // and 30 open is refused. With nothing ticked, any surplus is accepted and stays as the
          // partner's credit.
          if (toCents(d.amount) > owed) {
            throw AppError(std::string(side.paidLabel) + "金额超过所选单据的" + side.owedLabel +
                           "金额 ¥" + trimNum(fromCents(owed)));
          }
          // The order of ticking does not matter: the same order as in openParts applies, so an
          // amount that does not cover them all leaves the newest partly open.
          std::sort(ticked.begin(), ticked.end(), [](const OpenPart& a, const OpenPart& b) {
            return std::tie(a.time, a.rank, a.id) < std::tie(b.time, b.rank, b.id);
          });
        }
        // The row goes in under a provisional number because assignNumber, at the end, needs its
        // id.
        d.id = conn.insert(std::string("INSERT INTO ") + side.moneyTable + " (" +
                               side.moneyNoColumn + ", " + side.partnerColumn +
                               ", amount, method, doc_date, doc_time, remark, create_user, "
                               "create_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           {provisionalNumber(), d.partnerId, d.amount, d.method, d.docDate,
                            at.time, d.remark, d.createUser, d.createTime});
        // Money adds no charge, only a paid amount, so the cached balance falls by it. The figures
        // go under the day of at.time, which for a back-dated document is the chosen day.
        countDocument(conn, side, d.partnerId, {at.time, 0, toCents(d.amount)}, 1);
        int64_t left = toCents(d.amount);
        for (OpenPart& p : ticked) {
          // With 100 paid against ticked charges of 60 and 70, the first takes 60 and the second
          // 40, leaving 30 of it open. Because of the limit checked above, ticked documents always
          // use up the whole amount.
          const int64_t cents = std::min(left, p.open);
          if (cents <= 0) break;
          applyMoney(conn, side, d.partnerId, side.moneyKind, d.id, p.kind, p.id, cents,
                     d.createTime);
          left -= cents;
        }
        // Must follow the ticked applications, since it pays the oldest open charges and would
        // otherwise spend the money elsewhere. It is what settles a document with nothing ticked.
        const int64_t settled =
            settlePartner(conn, side, d.partnerId, d.createTime, side.moneyKind, d.id);
        // Adds the ticked part, amount less left, to what settlePartner applied from this
        // document. With 100 paid, nothing ticked and 80 owed, left is still 100 and settled is
        // 80, so 80 is applied and 20 remains as credit.
        d.appliedMoney = fromCents(toCents(d.amount) - left + settled);
        d.creditMoney = fromCents(toCents(d.amount) - toCents(d.appliedMoney));
        d.docNo = assignNumber(conn, std::string("money_no:") + side.moneyTable, side.moneyTable,
                               side.moneyNoColumn, numberBase(side.moneyPrefix, today), d.id);
      },
      [&] {
        return LogEntry{user->username, side.logKind, d.docNo,
                        std::string("新增") + side.moneyLabel + " ¥" + trimNum(d.amount) + "，" +
                            side.partnerLabel + " " + d.partnerName};
      });
  return d;
}

Page<MoneyDoc> App::listMoneyPage(const OwedSide& side, const MoneyQuery& q, int64_t page,
                                  int64_t pageSize) {
  requireLogin();
  const int64_t offset = pageOffset(page, pageSize);
  // The always-true condition lets each filter append itself with AND. Each one pushes its value
  // at the same moment, which keeps the parameters in the order of the placeholders.
  std::string where = " WHERE 1=1";
  SqlParams params;
  if (const std::string kw = trim(q.keyword); !kw.empty()) {
    // Not escaped, as in the other lists: a typed "%" or "_" is a wildcard for the user.
    where += std::string(" AND m.") + side.moneyNoColumn + " LIKE ?";
    params.push_back("%" + kw + "%");
  }
  if (q.partnerId > 0) {
    where += std::string(" AND m.") + side.partnerColumn + " = ?";
    // Names the int64_t alternative outright, so the choice is not left to implicit conversion.
    params.emplace_back(std::in_place_type<int64_t>, q.partnerId);
  }
  if (const std::string m = trim(q.method); !m.empty()) {
    where += " AND m.method = ?";
    params.push_back(m);
  }
  // Both bounds are inclusive and compared as text with doc_date, which is stored in a fixed-width
  // form that sorts by date.
  if (const std::string start = trim(q.startDate); !start.empty()) {
    where += " AND m.doc_date >= ?";
    params.push_back(start);
  }
  if (const std::string end = trim(q.endDate); !end.empty()) {
    where += " AND m.doc_date <= ?";
    params.push_back(end);
  }
  Page<MoneyDoc> out;
  db()->run([&](Conn& conn) {
    // Counted with the same conditions and parameters as the page itself. When it returns false
    // the row query is skipped, and the caller gets the total with an empty list.
    if (!countPage(conn, std::string("SELECT COUNT(*) FROM ") + side.moneyTable + " m" + where,
                   params, offset, out.total)) {
      return;
    }
    const SqlParams paged = pagedParams(params, pageSize, offset);
    const std::string no = std::string("m.") + side.moneyNoColumn;
    // Sorts by the eight characters after the two-letter prefix, then by length, then by the text.
    // Length comes before the text so that, under the same prefix and base, a number ending in
    // 1000 ranks above one ending in 999, which a text comparison would reverse.
    conn.query(selectMoney(side) + where + " ORDER BY substr(" + no + ", 3, 8) DESC, LENGTH(" + no +
                   ") DESC, " + no + " DESC LIMIT ? OFFSET ?",
               paged, [&](SqlRow& r) { out.rows.push_back(scanMoney(r, side)); });
  });
  return out;
}

MoneyDoc App::getMoney(const OwedSide& side, int64_t id) {
  requireLogin();
  std::optional<MoneyDoc> found;
  db()->run([&](Conn& conn) {
    conn.queryRow(selectMoney(side) + " WHERE m.id = ?", {id},
                  [&](SqlRow& r) { found = scanMoney(r, side); });
    // A receipt or payment is always the credit end, so this lists the charges it paid.
    if (found) found->settlements = settlementsOf(conn, "credit", side.moneyKind, id);
  });
  if (!found) throw AppError("单据不存在");
  return *std::move(found);
}

void App::deleteMoney(const OwedSide& side, int64_t id) {
  const auto user = requireAdmin();
  std::string no;
  storeWithLog(
      [&](Conn& conn) {
        // Locked and read inside the transaction, so a second deletion finds it gone.
        conn.lockRows(side.moneyTable, {id});
        int64_t partnerId = 0;
        // Filled from the stored row, not from the caller, so that counting with -1 takes away
        // exactly the cents, and from the same day and month, that counting with +1 added.
        DocFigures figures;
        if (!conn.queryRow(
                std::string("SELECT ") + side.moneyNoColumn + ", " + side.partnerColumn +
                    ", amount, doc_time FROM " + side.moneyTable + " WHERE id = ?",
                {id}, [&](SqlRow& r) {
                  no = r.getColumn(0).getString();
                  partnerId = r.getColumn(1).getInt64();
                  figures = {r.getColumn(3).getString(), 0, toCents(r.getColumn(2).getDouble())};
                })) {
          throw AppError("单据不存在");
        }
        // The partner is known only once the row has been read, so this lock comes after the row's
        // own. It must still come before the applications are touched.
        lockOwed(conn, side, partnerId);
        countDocument(conn, side, partnerId, figures, -1);
        dropApplications(conn, side.moneyKind, id);
        // The row and its applications must both be gone before the settling below. A document
        // still in the table without applications would look like an unused credit and be applied
        // again.
        conn.exec(std::string("DELETE FROM ") + side.moneyTable + " WHERE id = ?", {id});
        // What it paid is open again, and may take a credit the partner still has.
        settlePartner(conn, side, partnerId, nowStr());
      },
      [&] {
        return LogEntry{user->username, side.logKind, no, std::string("删除") + side.moneyLabel};
      });
}

MoneyDoc App::CreateReceipt(const MoneyInput& in) { return createMoney(OwedSide::customers, in); }
MoneyDoc App::CreatePayment(const MoneyInput& in) { return createMoney(OwedSide::suppliers, in); }
Page<MoneyDoc> App::ListReceiptsPage(const MoneyQuery& q, int64_t page, int64_t pageSize) {
  return listMoneyPage(OwedSide::customers, q, page, pageSize);
}
Page<MoneyDoc> App::ListPaymentsPage(const MoneyQuery& q, int64_t page, int64_t pageSize) {
  return listMoneyPage(OwedSide::suppliers, q, page, pageSize);
}
MoneyDoc App::GetReceipt(int64_t id) { return getMoney(OwedSide::customers, id); }
MoneyDoc App::GetPayment(int64_t id) { return getMoney(OwedSide::suppliers, id); }
void App::DeleteReceipt(int64_t id) { deleteMoney(OwedSide::customers, id); }
void App::DeletePayment(int64_t id) { deleteMoney(OwedSide::suppliers, id); }

// ---- Opening balances

OpeningBalance App::CreateOpeningBalance(const std::string& kind, const OpeningInput& in) {
  const auto user = requireAdmin();
  const OwedSide& side = owedSide(kind);
  if (in.partnerId < 1) throw AppError(std::string("请选择") + side.partnerLabel);
  if (!(in.amount > 0)) throw AppError("金额必须大于 0");
  checkCents(in.amount);
  OpeningBalance o;
  o.kind = side.kind;
  o.partnerId = in.partnerId;
  o.amount = fromCents(toCents(in.amount));
  o.remark = trim(in.remark);
  o.createUser = user->username;
  const std::string today = todayStr();
  storeWithLog(
      [&](Conn& conn) {
        conn.lockRows(side.partnerTable, {in.partnerId}, LockMode::kShare);
        o.partnerName =
            partnerName(conn, side, in.partnerId, std::string(side.partnerLabel) + "不存在");
        o.createTime = nowStr();
        // The last argument puts an earlier day's opening balance at 00:00:00, whereas createMoney
        // asks for 23:59:59.
        const DocMoment at = docMoment(in.date, today, o.createTime, false);
        o.docDate = at.date;
        // Taken before looking for an existing opening balance: two requests for the same partner
        // could otherwise both find none and both insert one.
        lockOwed(conn, side, in.partnerId);
        std::string existing;
        if (conn.queryRow(
                "SELECT opening_no FROM opening_balance WHERE partner_kind = ? AND partner_id = ?",
                {std::string(side.kind), in.partnerId},
                [&](SqlRow& r) { existing = r.getColumn(0).getString(); })) {
          throw AppError(std::string("该") + side.partnerLabel + "已录入期初欠款 " + existing +
                         "，请先删除");
        }
        o.id = conn.insert(
            "INSERT INTO opening_balance (opening_no, partner_kind, partner_id, amount, doc_date, "
            "doc_time, remark, create_user, create_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {provisionalNumber(), o.kind, o.partnerId, o.amount, o.docDate, at.time, o.remark,
             o.createUser, o.createTime});
        // The whole amount is a charge with nothing paid, so the cached balance rises by it.
        countDocument(conn, side, o.partnerId, {at.time, toCents(o.amount), 0}, 1);
        // A credit the partner already had goes to the new charge at once: 500 entered against 120
        // of unused receipts comes back as 380 owed. The row must be inserted first, or
        // openCharges would not find it.
        o.owedMoney = fromCents(toCents(o.amount) - settlePartner(conn, side, o.partnerId,
                                                                  o.createTime, "opening", o.id));
        o.docNo = assignNumber(conn, "money_no:opening_balance", "opening_balance", "opening_no",
                               numberBase("QC", today), o.id);
      },
      [&] {
        return LogEntry{user->username, side.logKind, o.docNo,
                        std::string("录入期初欠款 ¥") + trimNum(o.amount) + "，" +
                            side.partnerLabel + " " + o.partnerName};
      });
  return o;
}

void App::DeleteOpeningBalance(int64_t id) {
  const auto user = requireAdmin();
  // Declared outside the transaction because the log entry needs both, and the side is known only
  // from the stored row.
  std::string no, kind;
  storeWithLog(
      [&](Conn& conn) {
        conn.lockRows("opening_balance", {id});
        int64_t partnerId = 0;
        DocFigures figures;
        if (!conn.queryRow(
                "SELECT opening_no, partner_kind, partner_id, amount, doc_time FROM "
                "opening_balance WHERE id = ?",
                {id}, [&](SqlRow& r) {
                  no = r.getColumn(0).getString();
                  kind = r.getColumn(1).getString();
                  partnerId = r.getColumn(2).getInt64();
                  figures = {r.getColumn(4).getString(), toCents(r.getColumn(3).getDouble()), 0};
                })) {
          throw AppError("单据不存在");
        }
        const OwedSide& side = owedSide(kind);
        lockOwed(conn, side, partnerId);
        // Checked under the partner's lock, so a receipt or payment being saved for the same
        // partner cannot slip in after the check. Credits from returns do not block the deletion;
        // their applications are dropped below and the credit becomes available again.
        const std::string paidBy = moneyDocsOnCharge(conn, side, "opening", id);
        if (!paidBy.empty()) {
          throw AppError(std::string("该期初欠款已有") + side.moneyLabel + " " + paidBy +
                         "，请先删除" + side.moneyLabel);
        }
        countDocument(conn, side, partnerId, figures, -1);
        dropApplications(conn, "opening", id);
        // As in deleteMoney, the charge has to be gone before settling, or the credits just
        // released would be applied to it again.
        conn.exec("DELETE FROM opening_balance WHERE id = ?", {id});
        settlePartner(conn, side, partnerId, nowStr());
      },
      [&] {
        return LogEntry{user->username, owedSide(kind).logKind, no, "删除期初欠款"};
      });
}

// ---- Balances and open documents

PartnerBalance App::GetPartnerBalance(const std::string& kind, int64_t partnerId) {
  requireLogin();
  const OwedSide& side = owedSide(kind);
  PartnerBalance b;
  b.partnerId = partnerId;
  db()->run([&](Conn& conn) {
    // Only the customer table is asked for credit_limit; for suppliers a literal 0 takes its
    // place, so the columns are read the same way.
    const bool customer = side.kind == OwedSide::customers.kind;
    if (!conn.queryRow(std::string("SELECT name, ") + (customer ? "credit_limit" : "0") + " FROM " +
                           side.partnerTable + " WHERE id = ?",
                       {partnerId}, [&](SqlRow& r) {
                         b.name = r.getColumn(0).getString();
                         b.creditLimit = round2(r.getColumn(1).getDouble());
                       })) {
      throw AppError("档案不存在");
    }
    // Summed from the documents, unlike the list in ListPartnersPage, which reads the cached
    // balance. It can be negative while owedDocs is 0, when the partner has paid ahead.
    b.balance = fromCents(balanceCents(conn, side, partnerId));
    b.owedDocs = static_cast<int64_t>(openCharges(conn, side, partnerId).size());
    b.opening = readOpening(conn, "b.partner_kind = ? AND b.partner_id = ?",
                            {std::string(side.kind), partnerId});
  });
  return b;
}

std::vector<OpenDoc> App::OpenDocuments(const std::string& kind, int64_t partnerId) {
  requireLogin();
  const OwedSide& side = owedSide(kind);
  std::vector<OpenDoc> out;
  db()->run([&](Conn& conn) {
    // Without this, an unknown id would look like a partner that owes nothing.
    partnerName(conn, side, partnerId, "档案不存在");
    for (const OpenPart& p : openCharges(conn, side, partnerId)) {
      OpenDoc d;
      d.docKind = p.kind;
      d.docId = p.id;
      d.docNo = p.no;
      d.docTime = p.time;
      d.totalMoney = fromCents(p.gross);
      // Covers both what was paid with the document and the credits applied since: for a total of
      // 100 with 20 paid at once and 30 applied later, 50 is open and 50 is shown as paid.
      d.paidMoney = fromCents(p.gross - p.open);
      d.owedMoney = fromCents(p.open);
      out.push_back(std::move(d));
    }
  });
  return out;
}

Page<Partner> App::ListPartnersPage(const std::string& kind, const PartnerQuery& q, int64_t page,
                                    int64_t pageSize) {
  requireLogin();
  const OwedSide& side = owedSide(kind);
  const int64_t offset = pageOffset(page, pageSize);
  const bool customer = side.kind == OwedSide::customers.kind;
  // The sort text only selects one of the fixed ORDER BY clauses below; an unknown value is
  // refused instead of falling back to the default order.
  if (!q.sort.empty() && q.sort != "balanceDesc" && q.sort != "balanceAsc") {
    throw AppError("排序方式不正确");
  }
  // The balances come from their cache, kept with every document and checked at each opening:
  // a page of 20 000 customers never sums their documents. In balance order the page walks the
  // cache's balance index, 有欠款 newest first its index of those owing (a page's entries, not
  // every partner that owes sorted); otherwise the partners' own, newest first.
  const bool byBalance = !q.sort.empty() || q.owing;
  // Each order ends in an id, so partners with equal balances keep their places and do not repeat
  // or go missing between pages.
  const std::string order = q.sort == "balanceDesc"
                                ? " ORDER BY b.balance_cents DESC, b.partner_id DESC"
                            : q.sort == "balanceAsc" ? " ORDER BY b.balance_cents, b.partner_id"
                            : q.owing                ? " ORDER BY b.partner_id DESC"
                                                     : " ORDER BY p.id DESC";
  // The first form starts from the cache and lists only partners with a row there, which
  // rebuildBalances provides for each partner, 0 included. The second starts from the partners, so
  // one without a row still appears. Both end in a WHERE clause, ready for the conditions appended
  // with AND.
  std::string from = byBalance ? std::string(" FROM partner_balance b JOIN ") + side.partnerTable +
                                     " p ON p.id = b.partner_id WHERE b.side = '" + side.kind + "'"
                               : std::string(" FROM ") + side.partnerTable +
                                     " p LEFT JOIN partner_balance b ON b.side = '" + side.kind +
                                     "' AND b.partner_id = p.id WHERE 1=1";
  const std::string kw = trim(q.keyword);
  // Without a keyword the count is kept (how many owe) or is the table's own (a count with a
  // condition, even 1=1, reads every row); with one, the matching rows are counted.
  std::string count =
      q.owing ? std::string("SELECT COALESCE((SELECT n FROM partner_owing WHERE side = '") +
                    side.kind + "'), (SELECT COUNT(*) FROM partner_balance b WHERE b.side = '" +
                    side.kind + "' AND b.balance_cents > 0))"
              : std::string("SELECT COUNT(*) FROM ") + side.partnerTable + " p";
  SqlParams params;
  if (!kw.empty()) {
    // Not escaped on purpose, as ListPartners: a typed "%" or "_" is a wildcard for the user.
    from += " AND (p.name LIKE ? OR p.contact LIKE ? OR p.phone LIKE ?)";
    const std::string pattern = "%" + kw + "%";
    params = {pattern, pattern, pattern};
  }
  if (q.owing) from += " AND b.balance_cents > 0";
  // Has to come after the 有欠款 condition is added, so that the count covers both filters. Without a
  // keyword the count has no placeholders and params is empty, so the two agree in that case too.
  if (!kw.empty()) count = "SELECT COUNT(*)" + from;
  Page<Partner> out;
  db()->run([&](Conn& conn) {
    if (!countPage(conn, count, params, offset, out.total)) return;
    const SqlParams paged = pagedParams(params, pageSize, offset);
    // A partner without a cached row shows a balance of 0. The cached figure is already in whole
    // cents, so it is read as an integer and only divided for display.
    conn.query(std::string("SELECT p.id, p.name, p.contact, p.phone, p.address, p.remark, ") +
                   (customer ? "p.credit_limit" : "0") + ", COALESCE(b.balance_cents, 0)" + from +
                   order + " LIMIT ? OFFSET ?",
               paged, [&](SqlRow& r) {
                 Partner p;
                 p.id = r.getColumn(0).getInt64();
                 p.name = r.getColumn(1).getString();
                 p.contact = r.getColumn(2).getString();
                 p.phone = r.getColumn(3).getString();
                 p.address = r.getColumn(4).getString();
                 p.remark = r.getColumn(5).getString();
                 p.creditLimit = round2(r.getColumn(6).getDouble());
                 p.balance = fromCents(r.getColumn(7).getInt64());
                 out.rows.push_back(std::move(p));
               });
  });
  return out;
}

}  // namespace tallybarn
