// Sale and purchase returns: what each order line may still return, creation with its
// numbering, listing, details and deletion, each one routine over the return kind.
#include "ops/returns.h"

#include <cmath>
#include <map>
#include <unordered_map>
#include <vector>

#include "ops/ledger.h"
#include "ops/payments.h"
#include "text.h"

namespace tallybarn {

// Takes goods back against an existing order, for sales and purchases alike. Both go through the
// same routines, which are handed a ReturnKind with the table names, number prefix, label and
// stock move kind; the public methods at the end only choose the kind. Creating a return reads the
// order's lines with what earlier returns took of them, checks the request against that, then
// writes the document, its lines, the stock, the moves and the partner's figures in one
// storeWithLog call. Deleting undoes these effects in the same way. Money is compared in whole
// cents, quantities with a small tolerance.
const App::ReturnKind App::ReturnKind::saleReturn{
    App::OrderKind::saleKind, "sale_return", "sale_return_item", "XT", "销售退货", kMoveSaleReturn};
// The prefix has two characters, like the one above. The list's ORDER BY relies on that length,
// since it reads the day from the third character of the number.
const App::ReturnKind App::ReturnKind::purchaseReturn{
    App::OrderKind::purchaseKind, "purchase_return", "purchase_return_item", "CT", "采购退货",
    kMovePurchaseReturn};

namespace {

// Quantities are sums of typed figures (0.1 + 0.2): a difference this small is no difference.
constexpr double kQtyEpsilon = 1e-9;

}  // namespace

// Builds the SELECT shared by the list and the single read; callers append their own WHERE and
// ORDER BY on the aliases r, o and p. The column order is a contract with scanReturn, which reads
// by position. The outer joins with COALESCE keep a return visible, with an empty order number or
// partner name, when the joined row is gone. The lines are counted in a subquery, so they do not
// multiply the rows.
std::string App::ReturnKind::selectReturns() const {
  return std::string("SELECT r.id, r.return_no, r.order_id, COALESCE(o.order_no, ''), r.") +
         order.partnerColumn +
         ", COALESCE(p.name, ''), r.total_money, r.remark, r.create_user, r.create_time, "
         "(SELECT COUNT(*) FROM " +
         itemTable + " i WHERE i.return_id = r.id), r.refund_money, r.refund_method FROM " +
         returnTable + " r LEFT JOIN " + order.orderTable + " o ON o.id = r.order_id LEFT JOIN " +
         order.partnerTableName + " p ON p.id = r." + order.partnerColumn;
}

// Reads one row of selectReturns by index, 0 to 12. A column added in the middle of that SELECT
// shifts every index after it here.
ReturnOrder scanReturn(SqlRow& r) {
  ReturnOrder o;
  o.id = r.getColumn(0).getInt64();
  o.returnNo = r.getColumn(1).getString();
  o.orderId = r.getColumn(2).getInt64();
  o.orderNo = r.getColumn(3).getString();
  o.partnerId = r.getColumn(4).getInt64();
  o.partnerName = r.getColumn(5).getString();
  o.totalMoney = r.getColumn(6).getDouble();
  o.remark = r.getColumn(7).getString();
  o.createUser = r.getColumn(8).getString();
  o.createTime = r.getColumn(9).getString();
  o.itemCount = r.getColumn(10).getInt64();
  o.refundMoney = round2(r.getColumn(11).getDouble());
  o.refundMethod = r.getColumn(12).getString();
  // The credit is derived, not read from a column: a total of 100 with 30 refunded gives 10000 -
  // 3000 = 7000 cents, so 70. Subtracting in cents leaves no binary remainder that could pass for
  // an open credit.
  o.creditMoney = fromCents(toCents(o.totalMoney) - toCents(o.refundMoney));
  return o;
}

// Gives nullopt when there is no such order, and an empty list of lines when the order exists
// without any. It works on the caller's connection, so createReturn can run it after locking the
// order, inside its own transaction, while returnSheet runs it just for display.
std::optional<App::ReturnKind::OrderLines> App::ReturnKind::readLines(Conn& conn,
                                                                      int64_t orderId) const {
  const ReturnKind& kind = *this;
  // The order's head with its partner's name, and its lines each with what the returns of the
  // order have taken back of it, in one statement: an order without lines answers one row
  // without a line.
  const std::string returned = std::string("COALESCE((SELECT SUM(x.num) FROM ") + kind.itemTable +
                               " x JOIN " + kind.returnTable +
                               " r ON r.id = x.return_id WHERE x.order_item_id = i.id AND "
                               "r.order_id = o.id), 0)";
  OrderLines out;
  bool found = false;
  conn.query(std::string("SELECT o.order_no, o.") + kind.order.partnerColumn +
                 ", COALESCE(p.name, ''), i.id, i.goods_id, COALESCE(g.goods_code, ''), "
                 "COALESCE(g.name, ''), COALESCE(g.spec, ''), COALESCE(g.unit, ''), i.num, i." +
                 kind.order.priceColumn + ", COALESCE(g.stock_num, 0), " + returned + " FROM " +
                 kind.order.orderTable + " o LEFT JOIN " + kind.order.partnerTableName +
                 " p ON p.id = o." + kind.order.partnerColumn + " LEFT JOIN " +
                 kind.order.itemTable + " i ON i.order_id = o.id LEFT JOIN goods g ON g.id = " +
                 "i.goods_id WHERE o.id = ? ORDER BY i.id",
             {orderId}, [&](SqlRow& r) {
               // The head's columns repeat on each joined row, so they are taken once, from the
               // first.
               if (!found) {
                 found = true;
                 out.orderNo = r.getColumn(0).getString();
                 out.partnerId = r.getColumn(1).getInt64();
                 out.partnerName = r.getColumn(2).getString();
               }
               // The head has been taken by now, so leaving here skips the line alone and the
               // order still counts as found.
               if (r.getColumn(3).isNull()) return;
               ReturnLine l;
               l.lineId = r.getColumn(3).getInt64();
               l.goodsId = r.getColumn(4).getInt64();
               l.goodsCode = r.getColumn(5).getString();
               l.goodsName = r.getColumn(6).getString();
               l.spec = r.getColumn(7).getString();
               l.unit = r.getColumn(8).getString();
               l.num = r.getColumn(9).getDouble();
               l.price = r.getColumn(10).getDouble();
               l.stockNum = r.getColumn(11).getDouble();
               l.returned = r.getColumn(12).getDouble();
               l.returnable = l.num - l.returned;
               // A line of 0.3 returned as 0.1 and 0.2 can leave about -5.6e-17, because those two
               // add up to 0.30000000000000004 as doubles. Such a remainder becomes a plain 0, so
               // a line fully returned shows nothing left.
               if (std::fabs(l.returnable) < kQtyEpsilon) l.returnable = 0;
               out.lines.push_back(std::move(l));
             });
  if (!found) return std::nullopt;
  return out;
}

// Gives the data for filling in a new return: the order's head and each line with what may still
// go back. Nothing is locked here, so the figures can be out of date when the return is submitted;
// createReturn reads them again under its locks and decides by those.
ReturnSheet App::returnSheet(const ReturnKind& kind, int64_t orderId) {
  requireLogin();
  ReturnSheet sheet;
  db()->run([&](Conn& conn) {
    auto lines = kind.readLines(conn, orderId);
    if (!lines) throw AppError("单据不存在");
    sheet.orderId = orderId;
    sheet.orderNo = lines->orderNo;
    sheet.partnerId = lines->partnerId;
    sheet.partnerName = std::move(lines->partnerName);
    sheet.lines = std::move(lines->lines);
  });
  return sheet;
}

// Checks in two stages: the shape of the request first, without touching the database, then lines,
// stock and money inside the transaction. These checks all stand before the first INSERT, and the
// write loop relies on them without checking again.
ReturnOrder App::createReturn(const ReturnKind& kind, const ReturnInput& in) {
  const auto user = requireLogin();
  if (in.items.empty()) throw AppError("请至少添加一条退货明细");
  for (const ReturnInputItem& it : in.items) {
    // Written as a negation so that NaN is refused too: NaN > 0 is false and throws here, while a
    // test for num <= 0 would let it through.
    if (!(it.num > 0)) throw AppError("退货数量必须大于 0");
    if (it.price < 0) throw AppError("单价不能为负数");
  }

  ReturnOrder o;
  o.orderId = in.orderId;
  o.remark = trim(in.remark);
  o.createUser = user->username;
  o.itemCount = static_cast<int64_t>(in.items.size());

  // The first callback does the work and fills `o`; the second builds the log text from it,
  // including the return number, which is known only at the end of the first.
  storeWithLog(
      [&](Conn& conn) {
        // On a server the order's row is locked first, so two returns of one line (or a
        // deletion of the order) wait for each other and see what the other left; then the
        // goods rows in id order, as a sale locks them.
        conn.lockRows(kind.order.orderTable, {in.orderId});
        // The request names only order lines with quantities and prices. The partner, the goods
        // and the returnable quantities are taken from this read.
        auto order = kind.readLines(conn, in.orderId);
        if (!order) throw AppError("单据不存在");
        // Holds the goods of the whole order, also of lines this return does not touch, and an id
        // repeats when a goods stands on several lines.
        std::vector<int64_t> goodsIds;
        for (const ReturnLine& l : order->lines) goodsIds.push_back(l.goodsId);
        conn.lockRows("goods", goodsIds);
        o.orderNo = order->orderNo;
        o.partnerId = order->partnerId;
        o.partnerName = order->partnerName;
        // The pointers here and in `lines` below point into order->lines, which must not grow or
        // be moved from until the writes are done.
        std::unordered_map<int64_t, const ReturnLine*> byId;
        for (const ReturnLine& l : order->lines) byId[l.lineId] = &l;

        // What this return asks of each line and takes of each goods so far, so a line given
        // twice and a goods on several lines are checked in total, as the sale checks stock.
        std::unordered_map<int64_t, double> asked, taken;
        // The order's goods in one statement (one per thousand goods), read once locked.
        std::unordered_map<int64_t, std::pair<std::string, double>> goods;
        forIdChunks(goodsIds, [&](const std::vector<int64_t>& chunk) {
          SqlParams ids;
          const std::string inIds = inList(chunk, ids);
          conn.query("SELECT id, name, stock_num FROM goods WHERE id" + inIds, ids, [&](SqlRow& r) {
            goods[r.getColumn(0).getInt64()] = {r.getColumn(1).getString(),
                                                r.getColumn(2).getDouble()};
          });
        });
        // Runs parallel to in.items: entry i is the order line of item i. The write loop finds the
        // goods by this index, so each item that passes must push exactly one entry.
        std::vector<const ReturnLine*> lines;
        double sum = 0;
        for (const ReturnInputItem& it : in.items) {
          const auto found = byId.find(it.lineId);
          if (found == byId.end()) throw AppError("退货明细不属于原单");
          const ReturnLine& line = *found->second;
          // With 5 returnable, two items of 3 on the same line reach 3 and then 6, so the second
          // is refused although each would pass alone.
          const double total = (asked[it.lineId] += it.num);
          if (total > line.returnable + kQtyEpsilon) {
            throw AppError("商品【" + line.goodsName + "】可退数量 " + trimNum(line.returnable) +
                           "，本次退货 " + trimNum(total));
          }
          // readLines gives a deleted goods empty texts and still lists its line. Here a missing
          // row stops the return, as there would be no stock to change.
          const auto read = goods.find(line.goodsId);
          if (read == goods.end()) throw AppError("商品不存在或已被删除");
          const auto& [name, stock] = read->second;
          // Only a return that takes goods out of stock needs them on hand. The sum is kept by
          // goods, not by line: with 4 in stock, two lines of one goods giving 3 and 2 add up to 5
          // and are refused.
          if (!kind.intoStock()) {
            const double out = (taken[line.goodsId] += it.num);
            if (out > stock + kQtyEpsilon) {
              throw AppError("库存不足拦截：商品【" + name + "】当前库存 " + trimNum(stock) +
                             "，本次退货 " + trimNum(out));
            }
          }
          // Rounded line by line with the same expression as the stored subtotal, so the total
          // agrees with the lines: 3 at 0.333 makes 0.999 and counts as 1.
          sum += round2(it.num * it.price);
          lines.push_back(&line);
        }
        o.totalMoney = round2(sum);
        // Taken once, after the locks, and used for the head, the stock moves and the partner's
        // figures, so all of them carry the same time.
        o.createTime = nowStr();
        if (in.refundMoney) {
          if (*in.refundMoney < 0) throw AppError("本单退款不能为负数");
          checkCents(*in.refundMoney);
        }
        // A refund left out means the whole total is paid back, while an explicit 0 pays nothing
        // now and turns the whole total into credit. The two must stay distinct. A given amount
        // passes through cents, so what is stored is a whole number of them.
        o.refundMoney = in.refundMoney ? fromCents(toCents(*in.refundMoney)) : o.totalMoney;
        if (toCents(o.refundMoney) > toCents(o.totalMoney)) {
          throw AppError("本单退款不能超过退货合计 ¥" + trimNum(o.totalMoney));
        }
        o.creditMoney = fromCents(toCents(o.totalMoney) - toCents(o.refundMoney));
        // Credit has to be booked to a partner. Without one, a return of 50 with only 40 refunded
        // is refused, since the other 10 would belong to nobody.
        if (o.partnerId <= 0 && toCents(o.creditMoney) > 0) throw AppError("散客退货须全额退款");
        o.refundMethod = payMethod(in.refundMethod, "退款方式不正确");
        // Under a stand-in number until the day's next one is drawn, last, as an order is.
        o.id = conn.insert(std::string("INSERT INTO ") + kind.returnTable +
                               " (return_no, order_id, " + kind.order.partnerColumn +
                               ", total_money, remark, create_user, create_time, refund_money, "
                               "refund_method) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           {provisionalNumber(), o.orderId, o.partnerId, o.totalMoney, o.remark,
                            o.createUser, o.createTime, o.refundMoney, o.refundMethod});

        Prepared insertItem(conn, std::string("INSERT INTO ") + kind.itemTable +
                                      " (return_id, order_item_id, goods_id, num, price, "
                                      "subtotal) VALUES (?, ?, ?, ?, ?, ?)");
        Prepared moveStock(conn, "UPDATE goods SET stock_num = stock_num + ? WHERE id = ?");
        // The moves carry the kind and id of this return, so the head must be inserted first.
        // deleteReturn passes the same pair to dropMoves.
        MoveWriter moves(conn, kind.moveKind, o.id, o.partnerId, o.createTime);
        for (size_t i = 0; i < in.items.size(); ++i) {
          const ReturnInputItem& it = in.items[i];
          // The signed change of stock: returning 3 gives 3 when goods come in and -3 when they go
          // out. The stock update and the move share this value, so the two cannot disagree.
          const double qty = kind.intoStock() ? it.num : -it.num;
          // Nothing reads what these answer: on a server they go in one round trip with the draw.
          insertItem.execLater(
              {o.id, it.lineId, lines[i]->goodsId, it.num, it.price, round2(it.num * it.price)});
          moveStock.execLater({qty, lines[i]->goodsId});
          moves.add(lines[i]->goodsId, qty);
        }
        // What is not refunded now pays the returned order first, then the partner's other
        // open documents; the rest is the partner's credit.
        const OwedSide& side = owedSideOfOrder(kind.order.isSale());
        // After a full refund there is no credit to spread, so both this lock and the settlement
        // below are skipped. When there is one, the lock comes before the partner's figures
        // change.
        if (toCents(o.creditMoney) > 0) lockOwed(conn, side, o.partnerId);
        // A return counts with negative figures: 100 with 30 refunded goes in as -10000 and -3000
        // cents, and the difference of -7000 is the credit. The last argument adds the document;
        // deleteReturn passes -1 to take it off.
        countDocument(conn, side, o.partnerId,
                      {o.createTime, -toCents(o.totalMoney), -toCents(o.refundMoney)}, 1);
        if (toCents(o.creditMoney) > 0) settlePartner(conn, side, o.partnerId, o.createTime);
        // The counter's key contains the table name, so sale and purchase returns are numbered
        // apart. The row is addressed by o.id, and the number is kept in `o` for the log and the
        // caller.
        o.returnNo =
            assignNumber(conn, std::string("return_no:") + kind.returnTable, kind.returnTable,
                         "return_no", numberBase(kind.numberPrefix, todayStr()), o.id);
      },
      [&] {
        std::string detail = std::string("新增") + kind.label + "单 " +
                             std::to_string(o.itemCount) + " 个商品，合计 ¥" +
                             trimNum(o.totalMoney) + "，原单 " + o.orderNo;
        // The refund is named only when it is less than the total; otherwise the total already
        // says it.
        if (toCents(o.creditMoney) > 0) detail += "，本单退款 ¥" + trimNum(o.refundMoney);
        return LogEntry{user->username, "退货", o.returnNo, detail};
      });

  return o;
}

// Reads one page of returns. Blank texts and ids of 0 or less mean no filter. Each filter adds its
// condition and its parameter together, because placeholders are matched by position.
Page<ReturnOrder> App::listReturnsPage(const ReturnKind& kind, const ReturnQuery& q, int64_t page,
                                       int64_t pageSize) {
  requireLogin();
  const int64_t offset = pageOffset(page, pageSize);
  // A condition that is true for every row, so each filter can append its AND without knowing
  // whether it is the first.
  std::string where = " WHERE 1=1";
  SqlParams params;
  if (const std::string kw = trim(q.keyword); !kw.empty()) {
    // Not escaped, as in the order lists: a typed "%" or "_" is a wildcard for the user.
    where += " AND r.return_no LIKE ?";
    params.push_back("%" + kw + "%");
  }
  if (q.partnerId > 0) {
    where += std::string(" AND r.") + kind.order.partnerColumn + " = ?";
    // Names the int64_t alternative outright instead of leaving the choice to an implicit
    // conversion.
    params.emplace_back(std::in_place_type<int64_t>, q.partnerId);
  }
  if (q.orderId > 0) {
    where += " AND r.order_id = ?";
    params.emplace_back(std::in_place_type<int64_t>, q.orderId);
  }
  if (const std::string start = trim(q.startDate); !start.empty()) {
    where += " AND r.create_time >= ?";
    // Times compare as texts in calendar order, so the same date given as start and end covers
    // that whole day, from 00:00:00 to 23:59:59.
    params.push_back(start + " 00:00:00");
  }
  if (const std::string end = trim(q.endDate); !end.empty()) {
    where += " AND r.create_time <= ?";
    params.push_back(end + " 23:59:59");
  }
  Page<ReturnOrder> out;
  db()->run([&](Conn& conn) {
    // The count uses the same conditions but joins neither the order nor the partner, so a filter
    // may name only columns of r. When there is no page to read, the rows stay empty and the total
    // is still reported.
    if (!countPage(conn, std::string("SELECT COUNT(*) FROM ") + kind.returnTable + " r" + where,
                   params, offset, out.total)) {
      return;
    }
    // The page's two values follow those of the filters, as LIMIT and OFFSET come last in the
    // statement. On the order: within a day, a number ending in 1000 is longer than one ending in
    // 999 and comes first, though as plain text it would come after.
    const SqlParams paged = pagedParams(params, pageSize, offset);
    // Newest day first, then the day's sequence as a number (a longer one is greater), with
    // no cast of text that the server would refuse.
    conn.query(kind.selectReturns() + where +
                   " ORDER BY substr(r.return_no, 3, 8) DESC, LENGTH(r.return_no) DESC, "
                   "r.return_no DESC LIMIT ? OFFSET ?",
               paged, [&](SqlRow& r) { out.rows.push_back(scanReturn(r)); });
  });
  return out;
}

// Reads the head and then the lines under one run of the connection. The goods' code, name, spec
// and unit come from the goods table as it is now, so a renamed goods shows its new name and a
// deleted one shows empty texts; quantity, price and subtotal are those stored with the return.
ReturnOrder App::getReturn(const ReturnKind& kind, int64_t id) {
  requireLogin();
  std::optional<ReturnOrder> found;
  db()->run([&](Conn& conn) {
    conn.queryRow(kind.selectReturns() + " WHERE r.id = ?", {id},
                  [&](SqlRow& r) { found = scanReturn(r); });
    // Ends only the callback; the error for a missing return is thrown after the run.
    if (!found) return;
    std::vector<ReturnItem> items;
    conn.query(std::string("SELECT i.order_item_id, i.goods_id, COALESCE(g.goods_code, ''), "
                           "COALESCE(g.name, ''), COALESCE(g.spec, ''), COALESCE(g.unit, ''), "
                           "i.num, i.price, i.subtotal FROM ") +
                   kind.itemTable +
                   " i LEFT JOIN goods g ON g.id = i.goods_id WHERE i.return_id = ? ORDER BY i.id",
               {id}, [&](SqlRow& r) {
                 ReturnItem it;
                 it.lineId = r.getColumn(0).getInt64();
                 it.goodsId = r.getColumn(1).getInt64();
                 it.goodsCode = r.getColumn(2).getString();
                 it.goodsName = r.getColumn(3).getString();
                 it.spec = r.getColumn(4).getString();
                 it.unit = r.getColumn(5).getString();
                 it.num = r.getColumn(6).getDouble();
                 it.price = r.getColumn(7).getDouble();
                 it.subtotal = r.getColumn(8).getDouble();
                 items.push_back(std::move(it));
               });
    // Counted before the next line moves the vector away.
    found->itemCount = static_cast<int64_t>(items.size());
    found->items = std::move(items);
  });
  if (!found) throw AppError("单据不存在");
  return *std::move(found);
}

// Reverses createReturn: stock goes the other way, the lines, the head and the moves are removed,
// and the partner's figures are taken off and settled anew. It fails when the return does not
// exist, or when goods it brought in are no longer in stock in that quantity.
void App::deleteReturn(const ReturnKind& kind, int64_t id) {
  const auto user = requireAdmin();
  std::string returnNo;
  storeWithLog(
      [&](Conn& conn) {
        // Locked and read inside the transaction, so a second deletion of the same return
        // waits, finds it gone, and its stock is reversed once.
        conn.lockRows(kind.returnTable, {id});
        // The number is kept outside the callback because the log text needs it after the row has
        // been deleted.
        if (!conn.queryRow(
                std::string("SELECT return_no FROM ") + kind.returnTable + " WHERE id = ?", {id},
                [&](SqlRow& r) { returnNo = r.getColumn(0).getString(); })) {
          throw AppError("单据不存在");
        }
        int64_t partnerId = 0;
        DocFigures figures;
        conn.queryRow(std::string("SELECT ") + kind.order.partnerColumn +
                          ", total_money, refund_money, create_time FROM " + kind.returnTable +
                          " WHERE id = ?",
                      {id}, [&](SqlRow& r) {
                        partnerId = r.getColumn(0).getInt64();
                        // Negative, with the same signs as when the return was created; the -1
                        // given to countDocument below does the reversing. They must be read
                        // before the head is deleted.
                        figures = {r.getColumn(3).getString(), -toCents(r.getColumn(1).getDouble()),
                                   -toCents(r.getColumn(2).getDouble())};
                      });
        std::vector<std::pair<int64_t, double>> lines;
        conn.query(std::string("SELECT goods_id, num FROM ") + kind.itemTable +
                       " WHERE return_id = ? ORDER BY id",
                   {id}, [&](SqlRow& r) {
                     lines.emplace_back(r.getColumn(0).getInt64(), r.getColumn(1).getDouble());
                   });
        std::vector<int64_t> goodsIds;
        for (const auto& l : lines) goodsIds.push_back(l.first);
        conn.lockRows("goods", goodsIds);
        // Into stock: the goods in one statement (one per thousand goods), read once locked, each
        // line checked against the stock already lowered by the lines before, as deleting a
        // purchase does.
        std::unordered_map<int64_t, std::pair<std::string, double>> stock;
        if (kind.intoStock()) {
          forIdChunks(goodsIds, [&](const std::vector<int64_t>& chunk) {
            SqlParams ids;
            const std::string inIds = inList(chunk, ids);
            conn.query("SELECT id, name, stock_num FROM goods WHERE id" + inIds, ids,
                       [&](SqlRow& r) {
                         stock[r.getColumn(0).getInt64()] = {r.getColumn(1).getString(),
                                                             r.getColumn(2).getDouble()};
                       });
          });
        }
        // Nothing reads what the writes answer: on a server they go with the next statement
        // that answers.
        Prepared moveStock(conn, "UPDATE goods SET stock_num = stock_num + ? WHERE id = ?");
        for (const auto& [goodsId, num] : lines) {
          if (kind.intoStock()) {
            // A goods deleted since then has no entry. There is no stock to check, the UPDATE
            // below matches no row, and the return can still be deleted.
            if (const auto found = stock.find(goodsId); found != stock.end()) {
              auto& [name, left] = found->second;
              // With 5 in stock and two lines of 3 for one goods, the first line leaves 2 and the
              // second is refused.
              if (num > left + kQtyEpsilon) {
                throw AppError("商品【" + name + "】当前库存 " + trimNum(left) +
                               "，不足以回退退货数量 " + trimNum(num));
              }
              left -= num;
            }
          }
          moveStock.execLater({kind.intoStock() ? -num : num, goodsId});
        }
        // The lines go before their head, so no line points at a return that is gone.
        conn.execLater(std::string("DELETE FROM ") + kind.itemTable + " WHERE return_id = ?", {id});
        conn.execLater(std::string("DELETE FROM ") + kind.returnTable + " WHERE id = ?", {id});
        dropMoves(conn, kind.moveKind, id, goodsIds);
        // What its credit paid is owed again, unless another credit of the partner pays it.
        const OwedSide& side = owedSideOfOrder(kind.order.isSale());
        // Taken whatever the refund was, unlike in createReturn, because the settlement below runs
        // for every deleted return.
        lockOwed(conn, side, partnerId);
        countDocument(conn, side, partnerId, figures, -1);
        // Must come before settlePartner, so that the partner's documents are settled without the
        // payments this return's credit made.
        dropApplications(conn, side.returnKind, id);
        settlePartner(conn, side, partnerId, nowStr());
      },
      [&] {
        return LogEntry{user->username, "退货", returnNo, std::string("删除") + kind.label + "单"};
      });
}

// From here on, each method fixes the kind and passes its arguments through; the login and
// administrator checks are made in the shared routines.
ReturnSheet App::GetSaleReturnSheet(int64_t saleId) {
  return returnSheet(ReturnKind::saleReturn, saleId);
}
ReturnSheet App::GetPurchaseReturnSheet(int64_t purchaseId) {
  return returnSheet(ReturnKind::purchaseReturn, purchaseId);
}
ReturnOrder App::CreateSaleReturn(const ReturnInput& in) {
  return createReturn(ReturnKind::saleReturn, in);
}
ReturnOrder App::CreatePurchaseReturn(const ReturnInput& in) {
  return createReturn(ReturnKind::purchaseReturn, in);
}
Page<ReturnOrder> App::ListSaleReturnsPage(const ReturnQuery& q, int64_t page, int64_t pageSize) {
  return listReturnsPage(ReturnKind::saleReturn, q, page, pageSize);
}
Page<ReturnOrder> App::ListPurchaseReturnsPage(const ReturnQuery& q, int64_t page,
                                               int64_t pageSize) {
  return listReturnsPage(ReturnKind::purchaseReturn, q, page, pageSize);
}
ReturnOrder App::GetSaleReturn(int64_t id) { return getReturn(ReturnKind::saleReturn, id); }
ReturnOrder App::GetPurchaseReturn(int64_t id) { return getReturn(ReturnKind::purchaseReturn, id); }
// Deleting asks for an administrator, while the other return operations need only a login.
void App::DeleteSaleReturn(int64_t id) { deleteReturn(ReturnKind::saleReturn, id); }
void App::DeletePurchaseReturn(int64_t id) { deleteReturn(ReturnKind::purchaseReturn, id); }

}  // namespace tallybarn
