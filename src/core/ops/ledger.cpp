// The stock ledger's writers, and each goods' movements read back page by page with the stock
// after every one, counted on from the goods' opening stock.
#include "ops/ledger.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include "app.h"
#include "ops/csv.h"
#include "platform/platform.h"
#include "text.h"

namespace tallybarn {
namespace {

const char* kindLabel(std::string_view docKind) {
  if (docKind == kMovePurchase) return "采购入库";
  if (docKind == kMoveSale) return "销售出库";
  if (docKind == kMoveSaleReturn) return "销售退货";
  if (docKind == kMovePurchaseReturn) return "采购退货";
  if (docKind == kMoveCount) return "盘点";
  return "";
}

// The movement columns read by scanMove, with the document's number and the partner's name as
// they are now (from the table of the document's kind; a number is drawn last, after the
// document's movements are written).
const char* const kMoveSelect =
    "SELECT m.id, m.create_time, m.doc_kind, m.doc_id, "
    "COALESCE(po.order_no, so.order_no, sr.return_no, pr.return_no, sc.count_no, ''), m.qty, "
    "m.balance, COALESCE(s.name, c.name, '') FROM stock_move m "
    "LEFT JOIN purchase_order po ON m.doc_kind = 'purchase' AND po.id = m.doc_id "
    "LEFT JOIN sale_order so ON m.doc_kind = 'sale' AND so.id = m.doc_id "
    "LEFT JOIN sale_return sr ON m.doc_kind = 'saleReturn' AND sr.id = m.doc_id "
    "LEFT JOIN purchase_return pr ON m.doc_kind = 'purchaseReturn' AND pr.id = m.doc_id "
    "LEFT JOIN stock_count sc ON m.doc_kind = 'count' AND sc.id = m.doc_id "
    "LEFT JOIN supplier s ON m.doc_kind IN ('purchase', 'purchaseReturn') AND s.id = m.partner_id "
    "LEFT JOIN customer c ON m.doc_kind IN ('sale', 'saleReturn') AND c.id = m.partner_id "
    "WHERE m.goods_id = ?";

Movement scanMove(SqlRow& r) {
  Movement m;
  m.id = r.getColumn(0).getInt64();
  m.time = r.getColumn(1).getString();
  m.docKind = r.getColumn(2).getString();
  m.kind = kindLabel(m.docKind);
  m.docId = r.getColumn(3).getInt64();
  m.docNo = r.getColumn(4).getString();
  const double qty = r.getColumn(5).getDouble();
  if (qty >= 0) {
    m.inNum = qty;
  } else {
    m.outNum = -qty;
  }
  m.balance = r.getColumn(6).getDouble();
  m.partnerName = r.getColumn(7).getString();
  return m;
}

// The goods' head of its movement page, or AppError("商品不存在"): the number of movements is
// the last one's sequence number, the opening stock the first one's balance before it (the
// stock itself while there is none).
MovementPage readMoveHead(Conn& conn, int64_t goodsId) {
  MovementPage p;
  p.goodsId = goodsId;
  // In one statement: the goods, its last movement's number and its first one's balance before.
  const bool found = conn.queryRow(
      "SELECT g.goods_code, g.name, g.unit, g.stock_num, (SELECT seq FROM stock_move WHERE "
      "goods_id = g.id ORDER BY seq DESC LIMIT 1), (SELECT balance - qty FROM stock_move WHERE "
      "goods_id = g.id AND seq = 1) FROM goods g WHERE g.id = ?",
      {goodsId}, [&](SqlRow& r) {
        p.goodsCode = r.getColumn(0).getString();
        p.name = r.getColumn(1).getString();
        p.unit = r.getColumn(2).getString();
        p.stockNum = r.getColumn(3).getDouble();
        p.total = r.getColumn(4).getInt64();
        p.openingStock =
            p.total > 0 && !r.getColumn(5).isNull() ? r.getColumn(5).getDouble() : p.stockNum;
      });
  if (!found) throw AppError("商品不存在");
  return p;
}

}  // namespace

MoveWriter::MoveWriter(Conn& conn, const char* docKind, int64_t docId, int64_t partnerId,
                       std::string time)
    // One row of values rather than an INSERT ... SELECT: a SELECT that reads the table it
    // fills is first copied into a temporary table by SQLite. Every writer has read and locked
    // the goods in its transaction, so the stock is there to read.
    : insert_(conn,
              "INSERT INTO stock_move (goods_id, seq, doc_kind, doc_id, partner_id, qty, balance, "
              "create_time) VALUES (?, COALESCE((SELECT MAX(seq) FROM stock_move WHERE "
              "goods_id = ?), 0) + 1, ?, ?, ?, ?, (SELECT stock_num FROM goods WHERE id = ?), ?)"),
      docKind_(docKind),
      docId_(docId),
      partnerId_(partnerId),
      time_(std::move(time)) {}

void MoveWriter::add(int64_t goodsId, double qty) {
  // Nothing reads its answer: on a server it goes with the document's next statement, after the
  // stock update it must follow (the server keeps their order).
  insert_.execLater({goodsId, goodsId, docKind_, docId_, partnerId_, qty, goodsId, time_});
}

void dropMoves(Conn& conn, const char* docKind, int64_t docId,
               const std::vector<int64_t>& goodsIds) {
  std::vector<int64_t> goods = goodsIds;
  std::sort(goods.begin(), goods.end());
  goods.erase(std::unique(goods.begin(), goods.end()), goods.end());
  Prepared shift(conn,
                 "UPDATE stock_move SET seq = seq - 1, balance = balance - ? "
                 "WHERE goods_id = ? AND seq > ?");
  // The document's movements of all its goods in one statement (a few for a great many), each
  // goods' latest first, so each shift leaves the places of the ones still to come as they were.
  std::map<int64_t, std::vector<std::pair<int64_t, double>>> removed;
  forIdChunks(goods, [&](const std::vector<int64_t>& chunk) {
    SqlParams params;
    const std::string in = inList(chunk, params);
    params.insert(params.end(), {docKind, docId});
    conn.query("SELECT goods_id, seq, qty FROM stock_move WHERE goods_id" + in +
                   " AND doc_kind = ? AND doc_id = ? ORDER BY goods_id, seq DESC",
               params, [&](SqlRow& r) {
                 removed[r.getColumn(0).getInt64()].emplace_back(r.getColumn(1).getInt64(),
                                                                 r.getColumn(2).getDouble());
               });
  });
  // Nothing reads what these answer: on a server they go with the next statement that answers.
  for (const int64_t g : goods) {
    for (const auto& [seq, qty] : removed[g]) shift.execLater({qty, g, seq});
    conn.execLater("DELETE FROM stock_move WHERE goods_id = ? AND doc_kind = ? AND doc_id = ?",
                   {g, docKind, docId});
  }
}

MovementPage App::GoodsMovementsPage(int64_t goodsId, int64_t page, int64_t pageSize) {
  requireLogin();
  const int64_t offset = pageOffset(page, pageSize);
  MovementPage out;
  // Head and rows under one hold of the connection, so they agree with each other.
  db()->run([&](Conn& conn) {
    out = readMoveHead(conn, goodsId);
    if (offset >= out.total) return;
    conn.query(std::string(kMoveSelect) + " AND m.seq > ? AND m.seq <= ? ORDER BY m.seq",
               {goodsId, offset, offset + pageSize},
               [&](SqlRow& r) { out.rows.push_back(scanMove(r)); });
  });
  return out;
}

std::string App::ExportGoodsMovementsCSV(int64_t goodsId) {
  const auto user = requireAdmin();
  MovementPage head = db()->run([&](Conn& conn) { return readMoveHead(conn, goodsId); });
  const std::string chosen =
      dialogs().saveFile("导出商品流水", "商品流水-" + head.goodsCode + "-" + todayStr() + ".csv",
                         {{"CSV 文件 (*.csv)", "*.csv"}});
  if (chosen.empty()) return "";
  const std::string path = ensureExt(chosen, ".csv");

  std::vector<CsvRecord> rows;
  int64_t written = 0;
  db()->run([&](Conn& conn) {
    // Read again with the rows: the goods may have moved while the dialog was open.
    head = readMoveHead(conn, goodsId);
    rows.push_back({"商品流水", head.goodsCode, head.name});
    rows.push_back({"时间", "类型", "单据编号", "往来单位", "入库数量", "出库数量", "结存"});
    rows.push_back({"", "期初库存", "", "", "", "", trimNum(head.openingStock)});
    conn.query(std::string(kMoveSelect) + " ORDER BY m.seq", {goodsId}, [&](SqlRow& r) {
      const Movement m = scanMove(r);
      rows.push_back({m.time, m.kind, m.docNo, m.partnerName, m.inNum > 0 ? trimNum(m.inNum) : "",
                      m.outNum > 0 ? trimNum(m.outNum) : "", trimNum(m.balance)});
      ++written;
    });
  });
  writeCSVFile(path, rows);
  addLog(user->username, "库存", head.goodsCode,
         "导出商品流水 CSV，共 " + std::to_string(written) + " 条", "成功");
  return path;
}

}  // namespace tallybarn
