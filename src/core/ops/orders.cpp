// Purchase and sale orders: creation with its numbering, listing, details and deletion, each
// one routine over the kind record, run by the operations of both kinds.
#include "ops/orders.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "ops/ledger.h"
#include "ops/payments.h"
#include "platform/platform.h"
#include "text.h"

namespace tallybarn {

const App::OrderKind App::OrderKind::purchaseKind{
    "purchase_order", "purchase_order_item", "supplier_id", "supplier", "cost_price", "RK", "入库"};
const App::OrderKind App::OrderKind::saleKind{
    "sale_order", "sale_order_item", "customer_id", "customer", "sale_price", "CK", "出库"};

namespace {

// A line that passed validation and waits to be written.
struct PreparedItem {
  int64_t goodsId;
  double num;
  double price;
  double subtotal;
};

const int kListLimit = 1000;

// The sequence that follows an existing number's tail: digits only, so a stray sign or blank
// in a restored file restarts the day at 1 instead of making a number like "RK20240315-04".
int64_t nextSequence(std::string_view rest) {
  if (rest.empty()) return 1;
  for (const char c : rest) {
    if (c < '0' || c > '9') return 1;
  }
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || end != rest.data() + rest.size() ||
      n == std::numeric_limits<int64_t>::max()) {
    return 1;
  }
  return n + 1;
}

// A number no real one can take ("~" sorts after every prefix letter), unique across counters,
// for the moment between the order's insert and the draw of its number.
}  // namespace

std::string provisionalNumber() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string n = "~";
  for (const unsigned char b : platform::randomBytes(12)) {
    n += kHex[b >> 4];
    n += kHex[b & 15];
  }
  return n;
}

// What was paid on the order and what others paid of it since, columns 8 to 10 after the eight
// order columns.
std::string App::OrderKind::moneyColumns() const {
  return std::string(
             ", o.paid_money, o.pay_method, COALESCE((SELECT SUM(a.amount) FROM "
             "money_apply a WHERE a.charge_kind = '") +
         owedSideOfOrder(isSale()).orderKind + "' AND a.charge_id = o.id), 0)";
}

std::string App::OrderKind::selectOrders(std::string_view extraColumns) const {
  return std::string("SELECT o.id, o.order_no, o.") + partnerColumn +
         ", COALESCE(p.name, ''), o.total_money, o.remark, o.create_user, o.create_time" +
         moneyColumns() + std::string(extraColumns) + " FROM " + orderTable + " o LEFT JOIN " +
         partnerTableName + " p ON o." + partnerColumn + " = p.id";
}

Order scanOrder(SqlRow& r) {
  Order o;
  o.id = r.getColumn(0).getInt64();
  o.orderNo = r.getColumn(1).getString();
  o.partnerId = r.getColumn(2).getInt64();
  o.partnerName = r.getColumn(3).getString();
  o.totalMoney = r.getColumn(4).getDouble();
  o.remark = r.getColumn(5).getString();
  o.createUser = r.getColumn(6).getString();
  o.createTime = r.getColumn(7).getString();
  o.paidMoney = round2(r.getColumn(8).getDouble());
  o.payMethod = r.getColumn(9).getString();
  o.settledMoney = round2(r.getColumn(10).getDouble());
  o.owedMoney = fromCents(toCents(o.totalMoney) - toCents(o.paidMoney) - toCents(o.settledMoney));
  return o;
}

std::optional<Order> App::OrderKind::read(Conn& conn, int64_t id) const {
  Order o;
  bool found = false;
  try {
    found = conn.queryRow(selectOrders() + " WHERE o.id = ?", {id},
                          [&](SqlRow& r) { o = scanOrder(r); });
  } catch (const DbError&) {
    // An unreadable order row is answered like a missing one.
    found = false;
  }
  if (!found) return std::nullopt;

  std::vector<OrderItem> items;
  conn.query(std::string("SELECT i.goods_id, COALESCE(g.goods_code, ''), COALESCE(g.name, ''), "
                         "COALESCE(g.spec, ''), COALESCE(g.unit, ''), i.num, i.") +
                 priceColumn + ", i.subtotal FROM " + itemTable +
                 " i LEFT JOIN goods g ON i.goods_id = g.id WHERE i.order_id = ? ORDER BY i.id",
             {id}, [&](SqlRow& r) {
               OrderItem it;
               it.goodsId = r.getColumn(0).getInt64();
               it.goodsCode = r.getColumn(1).getString();
               it.goodsName = r.getColumn(2).getString();
               it.spec = r.getColumn(3).getString();
               it.unit = r.getColumn(4).getString();
               it.num = r.getColumn(5).getDouble();
               it.price = r.getColumn(6).getDouble();
               it.subtotal = r.getColumn(7).getDouble();
               items.push_back(std::move(it));
             });
  o.itemCount = static_cast<int64_t>(items.size());
  o.items = std::move(items);
  o.settlements = settlementsOfCharge(conn, owedSideOfOrder(isSale()).orderKind, id);
  return o;
}

std::string numberBase(const char* prefix, const std::string& today) {
  std::string base = prefix;
  for (const char c : today) {
    if (c != '-') base += c;
  }
  return base;
}

std::string nextNumber(Conn& tx, const char* table, const char* column, const std::string& base) {
  std::string greatest;
  bool found = false;
  try {
    // The day's numbers through the number index (the day's part, the number's length, the
    // number), longest first, so ...999 is followed by ...1000 and not by ...1000 again: the
    // greatest is the day's last entry, and the draw reads one row however many documents the
    // day has (other counters wait for it). The day's part is fixed by the WHERE and left out
    // of the ORDER BY, which SQLite would otherwise sort the whole day for. The two-letter
    // prefix is checked on that row rather than as a range of the number (never a LIKE, which
    // ignores case): the server would read the day's range of the number's own index instead,
    // and sort it.
    const std::string col = column;
    found = tx.queryRow("SELECT " + col + " FROM " + table + " WHERE substr(" + col +
                            ", 3, 8) = ? AND substr(" + col + ", 1, 2) = ? ORDER BY LENGTH(" + col +
                            ") DESC, " + col + " COLLATE BINARY DESC LIMIT 1",
                        {base.substr(2), base.substr(0, 2)},
                        [&](SqlRow& r) { greatest = r.getColumn(0).getString(); });
  } catch (const DbError&) {
    // A failed read counts as a day without numbers; a clash then fails the insert.
    found = false;
  }
  int64_t seq = 1;
  if (found && greatest.size() > base.size()) {
    seq = nextSequence(std::string_view(greatest).substr(base.size()));
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%03lld", static_cast<long long>(seq));
  return base + buf;
}

std::string assignNumber(Conn& tx, const std::string& key, const char* table, const char* column,
                         const std::string& base, int64_t id) {
  tx.lockKey(key);
  std::string no = nextNumber(tx, table, column, base);
  tx.execLater(std::string("UPDATE ") + table + " SET " + column + " = ? WHERE id = ?", {no, id});
  return no;
}

void App::storeWithLog(const std::function<void(Conn&)>& store,
                       const std::function<LogEntry()>& entry) {
  bool logLost = false;
  LogEntry row;
  auto run = [&](bool logInside) {
    db()->transaction([&](Conn& conn) {
      store(conn);
      if (!logInside) return;
      row = entry();
      try {
        addLog(conn, row.operatorName, row.opType, row.target, row.detail, "成功");
      } catch (const TransactionLost&) {
        logLost = true;
        throw;
      }
    });
  };
  try {
    run(true);
  } catch (const TransactionLost&) {
    if (!logLost) throw;
    run(false);
    row = entry();
    addLog(row.operatorName, row.opType, row.target, row.detail, "成功");
  }
}

namespace {

// What an order leaves owing, in cents, and whether its partner has a credit that may pay it.
struct OrderMoney {
  int64_t owed = 0;
  bool partnerHasCredit = false;
};

// The partner of an order as read with its goods: its name, credit limit (0 for a supplier)
// and cached balance in cents.
struct PartnerMoney {
  std::string name;
  double limit = 0;
  int64_t cached = 0;
};

// Whether an order may leave something owing, from its input alone: paid now given and less
// than the total (taken just as the lines sum it). The partner's money is then held before it
// is read; an order owes nothing when this is false.
bool mayOwe(const OrderInput& in, double total) {
  return in.partnerId > 0 && in.paidMoney && !(*in.paidMoney >= total);
}

// The paid-now figure of an order whose total is known, its method, and the credit limit:
// fills o.paidMoney and o.payMethod. When the order leaves something owing, the partner's money
// is held (mayOwe) to the commit, and `partner` was read under that hold.
OrderMoney checkOrderMoney(Conn& conn, bool sale, const OrderInput& in, const PartnerMoney& partner,
                           Order& o) {
  const OwedSide& side = owedSideOfOrder(sale);
  const std::string paid = std::string("本单") + side.paidLabel;
  if (in.paidMoney) {
    if (*in.paidMoney < 0) throw AppError(paid + "不能为负数");
    checkCents(*in.paidMoney);
  }
  o.paidMoney = in.paidMoney ? fromCents(toCents(*in.paidMoney)) : o.totalMoney;
  if (toCents(o.paidMoney) > toCents(o.totalMoney)) {
    throw AppError(paid + "不能超过本单合计 ¥" + trimNum(o.totalMoney));
  }
  const int64_t owed = toCents(o.totalMoney) - toCents(o.paidMoney);
  if (o.partnerId <= 0 && owed > 0) {
    throw AppError(sale ? "散客销售须全额收款" : "未选供应商的采购须全额付款");
  }
  o.payMethod = payMethod(in.payMethod, std::string(side.paidLabel) + "方式不正确");
  if (owed <= 0) return {};
  const std::string& name = partner.name;
  const double limit = partner.limit;
  if (sale && !in.creditConfirmed && toCents(limit) > 0) {
    const int64_t after = balanceCents(conn, side, o.partnerId) + owed;
    if (after > toCents(limit)) {
      throw AppError("超出信用额度：客户【" + name + "】信用额度 ¥" + trimNum(limit) +
                     "，本单后欠款 ¥" + trimNum(fromCents(after)) + "，确认后仍可保存");
    }
  }
  // A partner with a credit left has a balance below 0 (a credit is applied to every open
  // document as it comes, so the two never stand side by side); the cached balance, kept under
  // the same hold of the partner's money, tells it without reading its receipts.
  return {owed, partner.cached < 0};
}

}  // namespace

Order App::createOrder(const OrderKind& kind, const OrderInput& in) {
  const auto user = requireLogin();
  if (in.items.empty()) throw AppError("请至少添加一条商品明细");

  Order o;
  o.partnerId = in.partnerId;
  o.remark = trim(in.remark);
  o.createUser = user->username;
  o.itemCount = static_cast<int64_t>(in.items.size());

  const OwedSide& side = owedSideOfOrder(kind.isSale());
  auto detail = [&] {
    std::string text = std::string("新增") + kind.label + "单 " + std::to_string(o.itemCount) +
                       " 个商品，合计 ¥" + trimNum(o.totalMoney);
    if (toCents(o.paidMoney) != toCents(o.totalMoney)) {
      text += std::string("，本单") + side.paidLabel + " ¥" + trimNum(o.paidMoney);
    }
    return text;
  };
  // The log row goes into the order's own transaction, so a sale costs one durable commit.
  bool logLost = false;
  auto store = [&](bool logInside) {
    db()->transaction([&](Conn& conn) {
      // On a server two counters may sell the last units at once: the order's goods rows are
      // locked first, in id order, so each line is checked against the stock as the other
      // counter left it. The partner is held shared, so it cannot be deleted meanwhile.
      std::vector<int64_t> goodsIds;
      double sum = 0;
      for (const OrderItem& it : in.items) {
        goodsIds.push_back(it.goodsId);
        sum += round2(it.num * it.price);
      }
      conn.lockRows("goods", goodsIds);
      if (o.partnerId != 0) conn.lockRows(kind.partnerTableName, {o.partnerId}, LockMode::kShare);
      // An order that may leave something owing holds the partner's money from here, after the
      // goods and the partner as before, so that its cached balance is read with the goods.
      if (mayOwe(in, round2(sum))) lockOwed(conn, side, o.partnerId);
      // Every line's goods in one statement (one per thousand goods), read once locked, with
      // the partner's name for the answer and its money for the check of what it may owe,
      // which then need no read of their own. Read after the lock, a partner deleted by another
      // counter meanwhile is gone here: a document naming nobody would lose whom it was for.
      bool partnerFound = o.partnerId == 0;
      PartnerMoney partner;
      struct Stock {
        std::string name;
        double stock = 0;
        int64_t status = 0;
      };
      std::unordered_map<int64_t, Stock> goods;
      try {
        forIdChunks(goodsIds, [&](const std::vector<int64_t>& chunk) {
          // The partner's figures as subqueries of their own, read once for the statement
          // rather than once for each goods as a join would.
          const std::string partnerTable = kind.partnerTableName;
          SqlParams ids{o.partnerId, o.partnerId, o.partnerId};
          const std::string inIds = inList(chunk, ids);
          const std::string sql =
              "SELECT id, name, stock_num, status, (SELECT name FROM " + partnerTable +
              " WHERE id = ?), (SELECT " + (kind.isSale() ? "credit_limit" : "0") + " FROM " +
              partnerTable +
              " WHERE id = ?), COALESCE((SELECT balance_cents FROM partner_balance "
              "WHERE side = '" +
              side.kind + "' AND partner_id = ?), 0) FROM goods WHERE id" + inIds;
          conn.query(sql, ids, [&](SqlRow& r) {
            goods[r.getColumn(0).getInt64()] = {
                r.getColumn(1).getString(), r.getColumn(2).getDouble(), r.getColumn(3).getInt64()};
            if (r.getColumn(4).isNull()) return;
            partnerFound = true;
            partner = {r.getColumn(4).getString(), r.getColumn(5).getDouble(),
                       r.getColumn(6).getInt64()};
          });
        });
      } catch (const DbError&) {
        goods.clear();
      }
      o.partnerName = partner.name;
      if (!goods.empty() && !partnerFound) {
        throw AppError(kind.isSale() ? "客户不存在或已被删除" : "供应商不存在或已被删除");
      }
      std::vector<PreparedItem> prepared;
      prepared.reserve(in.items.size());
      // What the lines so far take of each goods: one goods on several lines must not sell
      // more than its stock in total.
      std::unordered_map<int64_t, double> taken;
      for (const OrderItem& it : in.items) {
        if (it.goodsId < 1) throw AppError("存在未选择的商品");
        if (!(it.num > 0)) throw AppError("商品数量必须大于 0");
        if (it.price < 0) throw AppError("单价不能为负数");
        const auto found = goods.find(it.goodsId);
        if (found == goods.end()) throw AppError("商品不存在或已被删除");
        const auto& [name, stock, status] = found->second;
        if (status != 1) throw AppError("商品【" + name + "】已停用，不能录入单据");
        // Each line against the stock as read, before any line is written, with the quantity
        // of its goods on this order up to and including the line.
        if (kind.isSale()) {
          const double total = (taken[it.goodsId] += it.num);
          if (total > stock) {
            throw AppError("库存不足拦截：商品【" + name + "】当前库存 " + trimNum(stock) +
                           "，本次出库 " + trimNum(total));
          }
        }
        prepared.push_back({it.goodsId, it.num, it.price, round2(it.num * it.price)});
      }
      o.totalMoney = round2(sum);
      o.createTime = nowStr();
      const OrderMoney money = checkOrderMoney(conn, kind.isSale(), in, partner, o);
      const int64_t owed = money.owed;

      // On a server the order goes in under a number of its own until the day's next number
      // is drawn, last, so that other counters wait for the draw only as long as the few
      // statements from it to the commit take, not for the whole order. The local file's
      // BEGIN IMMEDIATE already keeps every other writer waiting for the whole transaction: the
      // number is drawn at once, and the order and its log row go in under it, with no stand-in
      // to index and no second write of either row.
      const std::string numberKey = std::string("order_no:") + kind.orderTable;
      const std::string base = numberBase(kind.numberPrefix, todayStr());
      const bool drawFirst = conn.engine() == Engine::kSqlite;
      o.orderNo = drawFirst ? nextNumber(conn, kind.orderTable, "order_no", base) : "";
      o.id = conn.insert(
          std::string("INSERT INTO ") + kind.orderTable + " (order_no, " + kind.partnerColumn +
              ", total_money, remark, create_user, create_time, paid_money, pay_method) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {drawFirst ? o.orderNo : provisionalNumber(), o.partnerId, o.totalMoney, o.remark,
           o.createUser, o.createTime, o.paidMoney, o.payMethod});

      Prepared insertItem(conn, std::string("INSERT INTO ") + kind.itemTable +
                                    " (order_id, goods_id, num, " + kind.priceColumn +
                                    ", subtotal) VALUES (?, ?, ?, ?, ?)");
      Prepared moveStock(conn, "UPDATE goods SET stock_num = stock_num + ? WHERE id = ?");
      MoveWriter moves(conn, kind.isSale() ? kMoveSale : kMovePurchase, o.id, o.partnerId,
                       o.createTime);
      // Nothing reads what these answer: on a server they go in one round trip with the draw.
      for (const PreparedItem& p : prepared) {
        insertItem.execLater({o.id, p.goodsId, p.num, p.price, p.subtotal});
        // Relative, so the change lands on the stock as it is, whatever was read above.
        moveStock.execLater({kind.isSale() ? -p.num : p.num, p.goodsId});
        moves.add(p.goodsId, kind.isSale() ? -p.num : p.num);
      }
      // A credit the partner has left pays what this order leaves owing.
      o.settledMoney = 0;
      countDocument(conn, side, o.partnerId,
                    {o.createTime, toCents(o.totalMoney), toCents(o.paidMoney)}, 1);
      if (owed > 0 && money.partnerHasCredit) {
        o.settledMoney =
            fromCents(settlePartner(conn, side, o.partnerId, o.createTime, side.orderKind, o.id));
      }
      o.owedMoney = fromCents(owed - toCents(o.settledMoney));
      // On a server the log row goes in before the draw, naming the number once it is drawn:
      // the draw and the commit are then all that other counters wait for.
      int64_t logId = 0;
      if (logInside) {
        try {
          logId = addLog(conn, user->username, kind.label, o.orderNo, detail(), "成功");
        } catch (const TransactionLost&) {
          logLost = true;
          throw;
        }
      }
      if (drawFirst) return;
      // The day's next number is drawn by one counter at a time, up to its commit, so numbers
      // stay unique and without gaps.
      o.orderNo = assignNumber(conn, numberKey, kind.orderTable, "order_no", base, o.id);
      if (logId > 0)
        conn.execLater("UPDATE sys_log SET target = ? WHERE id = ?", {o.orderNo, logId});
    });
  };
  try {
    store(true);
  } catch (const CommitUnknown&) {
    // Ringing it up again could sell it twice: the cashier looks in the list instead.
    throw AppError(kind.isSale() ? "无法确认是否已保存，请在销售出库列表中核对"
                                 : "无法确认是否已保存，请在采购入库列表中核对");
  } catch (const TransactionLost&) {
    if (!logLost) throw;
    // Writing the log row ended the whole transaction (SQLite may, on a full disk), taking the
    // order with it. The order must not fail for its log row: it goes in again on its own,
    // and the row is tried once more after the commit, where a failure costs only the row.
    store(false);
    addLog(user->username, kind.label, o.orderNo, detail(), "成功");
  }

  return o;
}

namespace {

// Newest first: the number's date part after the two-letter prefix, then the number's length
// and its text, so ...1000 follows ...999 of the same day (the sequence is zero-padded to three
// digits and never has more leading zeros). No CAST of the sequence: the server refuses a text
// that is no number where SQLite reads it as 0, and both engines must list alike. The schema's
// order-number indexes hold these very expressions, which lets a page be read from the index
// instead of sorting the whole table.
const char* const kOrderSort =
    " ORDER BY substr(o.order_no, 3, 8) DESC, LENGTH(o.order_no) DESC, o.order_no DESC";
// The same order with "+" before the first key, so the index is not used for it: a page of few
// matches is found in one pass over the table and sorted, instead of walking the index until
// the last match. Numbers and dates cluster by day, so a number or date filter walks far.
const char* const kOrderSortUnindexed =
    " ORDER BY (+substr(o.order_no, 3, 8)) DESC, LENGTH(o.order_no) DESC, o.order_no DESC";
const int64_t kFewOrders = 5000;

// The WHERE text of the order listings over the order alias o, and its values in order.
std::pair<std::string, SqlParams> orderWhere(const char* partnerColumn, const OrderQuery& q,
                                             const char* chargeKind) {
  std::string sql = " WHERE 1=1";
  SqlParams params;
  if (q.owing) {
    sql += std::string(
               " AND o.total_money > o.paid_money AND o.total_money - o.paid_money - "
               "COALESCE((SELECT SUM(a.amount) FROM money_apply a WHERE a.charge_kind = '") +
           chargeKind + "' AND a.charge_id = o.id), 0) > 0.005";
  }
  const std::string kw = trim(q.keyword);
  if (!kw.empty()) {
    // Not escaped on purpose: a typed "%" or "_" is a wildcard for the user.
    sql += " AND o.order_no LIKE ?";
    params.push_back("%" + kw + "%");
  }
  if (q.partnerId > 0) {
    sql += std::string(" AND o.") + partnerColumn + " = ?";
    // Emplaced: GCC 12 falsely warns of an uninitialised string when a variant is moved in.
    params.emplace_back(std::in_place_type<int64_t>, q.partnerId);
  }
  const std::string start = trim(q.startDate);
  if (!start.empty()) {
    sql += " AND o.create_time >= ?";
    params.push_back(start + " 00:00:00");
  }
  const std::string end = trim(q.endDate);
  if (!end.empty()) {
    sql += " AND o.create_time <= ?";
    params.push_back(end + " 23:59:59");
  }
  return {sql, params};
}

// The line count of each listed order, read through the line table's order index.
std::string lineCount(const char* itemTable) {
  return std::string(", (SELECT COUNT(*) FROM ") + itemTable + " i WHERE i.order_id = o.id)";
}

}  // namespace

std::vector<Order> App::listOrders(const OrderKind& kind, const OrderQuery& q) {
  const auto [where, params] =
      orderWhere(kind.partnerColumn, q, owedSideOfOrder(kind.isSale()).orderKind);
  const std::string sql = kind.selectOrders(lineCount(kind.itemTable)) + where + kOrderSort +
                          " LIMIT " + std::to_string(kListLimit);
  std::vector<Order> out;
  db()->query(sql, params, [&](SqlRow& r) {
    Order o = scanOrder(r);
    o.itemCount = r.getColumn(11).getInt64();
    out.push_back(std::move(o));
  });
  return out;
}

Page<Order> App::listOrdersPage(const OrderKind& kind, const OrderQuery& q, int64_t page,
                                int64_t pageSize) {
  const int64_t offset = pageOffset(page, pageSize);
  const auto [where, params] =
      orderWhere(kind.partnerColumn, q, owedSideOfOrder(kind.isSale()).orderKind);
  Page<Order> out;
  // Count and rows under one hold of the connection, so no order lands between them.
  db()->run([&](Conn& conn) {
    if (!countPage(conn, std::string("SELECT COUNT(*) FROM ") + kind.orderTable + " o" + where,
                   params, offset, out.total)) {
      return;
    }
    const SqlParams paged = pagedParams(params, pageSize, offset);
    const bool clustered = !trim(q.keyword).empty() || !trim(q.startDate).empty() ||
                           !trim(q.endDate).empty() || q.owing;
    const bool sorted = (clustered && out.total <= kFewOrders) ||
                        (q.partnerId > 0 && out.total < 4 * (offset + pageSize));
    // The page is picked from the order table alone, then joined to its partners and counted.
    const std::string sql = std::string("SELECT o.id, o.order_no, o.") + kind.partnerColumn +
                            ", COALESCE(p.name, ''), o.total_money, o.remark, o.create_user, "
                            "o.create_time" +
                            kind.moneyColumns() + lineCount(kind.itemTable) +
                            " FROM (SELECT * FROM " + kind.orderTable + " o" + where +
                            (sorted ? kOrderSortUnindexed : kOrderSort) +
                            " LIMIT ? OFFSET ?) o LEFT JOIN " + kind.partnerTableName + " p ON o." +
                            kind.partnerColumn + " = p.id" + kOrderSort;
    conn.query(sql, paged, [&](SqlRow& r) {
      Order o = scanOrder(r);
      o.itemCount = r.getColumn(11).getInt64();
      out.rows.push_back(std::move(o));
    });
  });
  return out;
}

Order App::getOrder(const OrderKind& kind, int64_t id) {
  auto o = db()->run([&](Conn& conn) { return kind.read(conn, id); });
  if (!o) throw AppError("单据不存在");
  return *std::move(o);
}

void App::deleteOrder(const OrderKind& kind, int64_t id) {
  const auto user = requireAdmin();
  std::string orderNo;
  // Reading the order inside the transaction makes a second deletion of the same order see
  // it gone, so its stock is reversed once.
  db()->transaction([&](Conn& conn) {
    // On a server the order's row is locked before it is read, so a second deletion waits and
    // then finds it gone; its goods are locked in id order, as a sale locks them.
    conn.lockRows(kind.orderTable, {id});
    const auto o = kind.read(conn, id);
    if (!o) throw AppError("单据不存在");
    orderNo = o->orderNo;
    // A return must never be left pointing at an order that is gone.
    std::string returns;
    conn.query(std::string("SELECT return_no FROM ") +
                   (kind.isSale() ? "sale_return" : "purchase_return") +
                   " WHERE order_id = ? ORDER BY return_no",
               {id}, [&](SqlRow& r) {
                 if (!returns.empty()) returns += "、";
                 returns += r.getColumn(0).getString();
               });
    if (!returns.empty()) throw AppError("该单据已有退货单 " + returns + "，请先删除退货单");
    std::vector<int64_t> goods;
    for (const OrderItem& it : *o->items) goods.push_back(it.goodsId);
    conn.lockRows("goods", goods);
    // Money that others paid of the order must not be left paying nothing. The partner's money
    // is taken after the goods, in the order a sale takes them.
    const OwedSide& side = owedSideOfOrder(kind.isSale());
    lockOwed(conn, side, o->partnerId);
    const std::string paidBy = moneyDocsOnCharge(conn, side, side.orderKind, id);
    if (!paidBy.empty()) {
      throw AppError(std::string("该单据已有") + side.moneyLabel + " " + paidBy + "，请先删除" +
                     side.moneyLabel);
    }
    // A purchase's goods in one statement (one per thousand goods), read once locked; each line is
    // checked against the stock already lowered by the lines before, so a goods on several lines is
    // checked in total.
    std::unordered_map<int64_t, std::pair<std::string, double>> stock;
    if (kind.isPurchase()) {
      forIdChunks(goods, [&](const std::vector<int64_t>& chunk) {
        SqlParams ids;
        const std::string in = inList(chunk, ids);
        conn.query("SELECT id, name, stock_num FROM goods WHERE id" + in, ids, [&](SqlRow& r) {
          stock[r.getColumn(0).getInt64()] = {r.getColumn(1).getString(),
                                              r.getColumn(2).getDouble()};
        });
      });
    }
    // Nothing reads what the writes answer: on a server they go with the next statement that
    // answers.
    for (const OrderItem& it : *o->items) {
      if (kind.isPurchase()) {
        const auto found = stock.find(it.goodsId);
        if (found == stock.end()) throw AppError("商品不存在，无法删除单据");
        auto& [name, left] = found->second;
        if (it.num > left) {
          throw AppError("商品【" + name + "】当前库存 " + trimNum(left) + "，不足以回退入库数量 " +
                         trimNum(it.num));
        }
        left -= it.num;
        conn.execLater("UPDATE goods SET stock_num = stock_num - ? WHERE id = ?",
                       {it.num, it.goodsId});
      } else {
        conn.execLater("UPDATE goods SET stock_num = stock_num + ? WHERE id = ?",
                       {it.num, it.goodsId});
      }
    }
    conn.execLater(std::string("DELETE FROM ") + kind.itemTable + " WHERE order_id = ?", {id});
    conn.execLater(std::string("DELETE FROM ") + kind.orderTable + " WHERE id = ?", {id});
    dropMoves(conn, kind.isSale() ? kMoveSale : kMovePurchase, id, goods);
    // What returns' credit paid of it goes back to the partner, to pay its other documents.
    countDocument(conn, side, o->partnerId,
                  {o->createTime, toCents(o->totalMoney), toCents(o->paidMoney)}, -1);
    dropApplications(conn, side.orderKind, id);
    settlePartner(conn, side, o->partnerId, nowStr());
  });
  addLog(user->username, kind.label, orderNo, std::string("删除") + kind.label + "单", "成功");
}

Order App::CreatePurchase(const OrderInput& in) { return createOrder(OrderKind::purchaseKind, in); }
Order App::CreateSale(const OrderInput& in) { return createOrder(OrderKind::saleKind, in); }

std::vector<Order> App::ListPurchases(const OrderQuery& q) {
  return listOrders(OrderKind::purchaseKind, q);
}
std::vector<Order> App::ListSales(const OrderQuery& q) {
  return listOrders(OrderKind::saleKind, q);
}
Page<Order> App::ListPurchasesPage(const OrderQuery& q, int64_t page, int64_t pageSize) {
  return listOrdersPage(OrderKind::purchaseKind, q, page, pageSize);
}
Page<Order> App::ListSalesPage(const OrderQuery& q, int64_t page, int64_t pageSize) {
  return listOrdersPage(OrderKind::saleKind, q, page, pageSize);
}

Order App::GetPurchase(int64_t id) { return getOrder(OrderKind::purchaseKind, id); }
Order App::GetSale(int64_t id) { return getOrder(OrderKind::saleKind, id); }

void App::DeletePurchase(int64_t id) { deleteOrder(OrderKind::purchaseKind, id); }
void App::DeleteSale(int64_t id) { deleteOrder(OrderKind::saleKind, id); }

}  // namespace tallybarn
