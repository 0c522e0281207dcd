// The stock ledger's writers, and each goods' movements read back page by page with the stock
// after every one, counted on from the goods' opening stock.
#include "ledger.h"

#include <string_view>

#include "app.h"
#include "csv.h"
#include "platform.h"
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

// The movement columns read by scanMove, over the ledger rows m, with the partner's name as it
// is now (from the supplier or customer table, by the document's kind).
const char* const kMoveColumns =
    "SELECT m.id, m.create_time, m.doc_kind, m.doc_id, m.doc_no, m.qty, "
    "COALESCE(s.name, c.name, '') FROM ";
const char* const kMovePartners =
    " m LEFT JOIN supplier s ON m.doc_kind IN ('purchase', 'purchaseReturn') AND "
    "s.id = m.partner_id LEFT JOIN customer c ON m.doc_kind IN ('sale', 'saleReturn') AND "
    "c.id = m.partner_id ORDER BY m.id";

// One movement; `balance` is the stock before it and comes back as the stock after it.
Movement scanMove(SqlRow& r, double& balance) {
  Movement m;
  m.id = r.getColumn(0).getInt64();
  m.time = r.getColumn(1).getString();
  m.docKind = r.getColumn(2).getString();
  m.kind = kindLabel(m.docKind);
  m.docId = r.getColumn(3).getInt64();
  m.docNo = r.getColumn(4).getString();
  const double qty = r.getColumn(5).getDouble();
  m.partnerName = r.getColumn(6).getString();
  if (qty >= 0) {
    m.inNum = qty;
  } else {
    m.outNum = -qty;
  }
  balance += qty;
  m.balance = balance;
  return m;
}

// The goods' head of its movement page, or AppError("商品不存在").
MovementPage readMoveHead(Conn& conn, int64_t goodsId) {
  MovementPage p;
  p.goodsId = goodsId;
  const bool found = conn.queryRow(
      "SELECT g.goods_code, g.name, g.unit, g.stock_num, COALESCE(l.opening_stock, 0), "
      "COALESCE(l.move_count, 0) FROM goods g LEFT JOIN goods_ledger l ON l.goods_id = g.id "
      "WHERE g.id = ?",
      {goodsId}, [&](SqlRow& r) {
        p.goodsCode = r.getColumn(0).getString();
        p.name = r.getColumn(1).getString();
        p.unit = r.getColumn(2).getString();
        p.stockNum = r.getColumn(3).getDouble();
        p.openingStock = r.getColumn(4).getDouble();
        p.total = r.getColumn(5).getInt64();
      });
  if (!found) throw AppError("商品不存在");
  return p;
}

}  // namespace

MoveWriter::MoveWriter(Conn& conn, const char* docKind, int64_t docId, std::string docNo,
                       int64_t partnerId, std::string time)
    : insert_(conn,
              "INSERT INTO stock_move (goods_id, doc_kind, doc_id, doc_no, partner_id, qty, "
              "create_time) VALUES (?, ?, ?, ?, ?, ?, ?)"),
      count_(conn,
             "INSERT INTO goods_ledger (goods_id, opening_stock, move_count) VALUES (?, 0, 1) "
             "ON CONFLICT (goods_id) DO UPDATE SET move_count = goods_ledger.move_count + 1"),
      docKind_(docKind),
      docId_(docId),
      docNo_(std::move(docNo)),
      partnerId_(partnerId),
      time_(std::move(time)) {}

void MoveWriter::add(int64_t goodsId, double qty) {
  insert_.exec({goodsId, docKind_, docId_, docNo_, partnerId_, qty, time_});
  count_.exec({goodsId});
}

void dropMoves(Conn& conn, const char* docKind, int64_t docId) {
  // Each goods loses as many movements as the document had lines of it.
  conn.exec(
      "UPDATE goods_ledger SET move_count = move_count - (SELECT COUNT(*) FROM stock_move m "
      "WHERE m.doc_kind = ? AND m.doc_id = ? AND m.goods_id = goods_ledger.goods_id) "
      "WHERE goods_id IN (SELECT goods_id FROM stock_move WHERE doc_kind = ? AND doc_id = ?)",
      {docKind, docId, docKind, docId});
  conn.exec("DELETE FROM stock_move WHERE doc_kind = ? AND doc_id = ?", {docKind, docId});
}

void recordOpening(Conn& conn, int64_t goodsId, double stock) {
  conn.exec(
      "INSERT INTO goods_ledger (goods_id, opening_stock, move_count) VALUES (?, ?, 0) "
      "ON CONFLICT (goods_id) DO UPDATE SET opening_stock = excluded.opening_stock",
      {goodsId, stock});
}

MovementPage App::GoodsMovementsPage(int64_t goodsId, int64_t page, int64_t pageSize) {
  requireLogin();
  const int64_t offset = pageOffset(page, pageSize);
  MovementPage out;
  // Head, balance and rows under one hold of the connection, so they agree with each other.
  db()->run([&](Conn& conn) {
    out = readMoveHead(conn, goodsId);
    if (offset >= out.total) return;
    double balance = out.openingStock;
    if (offset > 0) {
      conn.queryRow(
          "SELECT COALESCE(SUM(qty), 0) FROM (SELECT qty FROM stock_move WHERE goods_id = ? "
          "ORDER BY id LIMIT ?) x",
          {goodsId, offset}, [&](SqlRow& r) { balance += r.getColumn(0).getDouble(); });
    }
    conn.query(std::string(kMoveColumns) +
                   "(SELECT * FROM stock_move WHERE goods_id = ? ORDER BY id LIMIT ? OFFSET ?)" +
                   kMovePartners,
               {goodsId, pageSize, offset},
               [&](SqlRow& r) { out.rows.push_back(scanMove(r, balance)); });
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
    double balance = head.openingStock;
    conn.query(
        std::string(kMoveColumns) + "(SELECT * FROM stock_move WHERE goods_id = ?)" + kMovePartners,
        {goodsId}, [&](SqlRow& r) {
          const Movement m = scanMove(r, balance);
          rows.push_back({m.time, m.kind, m.docNo, m.partnerName,
                          m.inNum > 0 ? trimNum(m.inNum) : "",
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
