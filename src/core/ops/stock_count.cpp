// Stock counts (盘点): the sheet of the goods a count covers, page by page, and saving a count,
// which sets each counted goods' stock to the figure found on the shelf in one transaction,
// refusing a goods whose stock moved since the sheet showed it; the count list, details and
// CSV file.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app.h"
#include "ops/csv.h"
#include "ops/goods.h"
#include "ops/ledger.h"
#include "ops/orders.h"
#include "text.h"

namespace tallybarn {
namespace {

// Picked goods travel as one list of bound values: far below every engine's limit on them.
constexpr size_t kMaxPicked = 5000;

// Builds the marks between the brackets of an IN list: n = 3 gives "?, ?, ?". Zero gives an empty
// text, so CountSheetPage refuses an empty selection before it calls this.
std::string placeholders(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
  return s;
}

// The braces fill CountSheetRow by position, so this list must keep the order of that struct's
// fields. Both branches of CountSheetPage build their rows here and so show the same columns.
CountSheetRow sheetRow(const Goods& g) {
  return {g.id,           g.goodsCode, g.name,     g.spec,  g.unit,
          g.categoryName, g.costPrice, g.stockNum, g.status};
}

// scanCount reads these columns by index, so a column added or moved here must be moved there too.
// The number of goods is counted from the item rows, as the count's own row is saved without it.
// Callers append their WHERE and use the alias s.
const char* const kCountColumns =
    "SELECT s.id, s.count_no, s.scope, (SELECT COUNT(*) FROM stock_count_item i WHERE "
    "i.count_id = s.id), s.gain_num, s.loss_num, s.gain_money, s.loss_money, s.remark, "
    "s.create_user, s.create_time FROM stock_count s";

StockCount scanCount(SqlRow& r) {
  StockCount c;
  c.id = r.getColumn(0).getInt64();
  c.countNo = r.getColumn(1).getString();
  c.scope = r.getColumn(2).getString();
  c.itemCount = r.getColumn(3).getInt64();
  c.gainNum = r.getColumn(4).getDouble();
  c.lossNum = r.getColumn(5).getDouble();
  c.gainMoney = r.getColumn(6).getDouble();
  c.lossMoney = r.getColumn(7).getDouble();
  c.remark = r.getColumn(8).getString();
  c.createUser = r.getColumn(9).getString();
  c.createTime = r.getColumn(10).getString();
  return c;
}

// Answers nothing when no count has this id. Otherwise items is always set, even if empty, which
// ExportStockCountCSV relies on when it dereferences it.
std::optional<StockCount> readCount(Conn& conn, int64_t id) {
  std::optional<StockCount> c;
  conn.queryRow(std::string(kCountColumns) + " WHERE s.id = ?", {id},
                [&](SqlRow& r) { c = scanCount(r); });
  if (!c) return c;
  std::vector<CountItem> items;
  // The left join keeps the line of a goods whose row is gone; COALESCE then gives empty texts for
  // its code, name, spec and unit. Figures and cost come from the item row, so later changes to
  // the goods don't alter an old count.
  conn.query(
      "SELECT i.goods_id, COALESCE(g.goods_code, ''), COALESCE(g.name, ''), COALESCE(g.spec, ''), "
      "COALESCE(g.unit, ''), i.book_num, i.counted_num, i.cost_price, i.diff_money "
      "FROM stock_count_item i LEFT JOIN goods g ON g.id = i.goods_id WHERE i.count_id = ? "
      "ORDER BY i.id",
      {id}, [&](SqlRow& r) {
        CountItem it;
        it.goodsId = r.getColumn(0).getInt64();
        it.goodsCode = r.getColumn(1).getString();
        it.name = r.getColumn(2).getString();
        it.spec = r.getColumn(3).getString();
        it.unit = r.getColumn(4).getString();
        it.bookNum = r.getColumn(5).getDouble();
        it.countedNum = r.getColumn(6).getDouble();
        // The difference is not among the columns read but derived: book 10 and counted 7 give -3.
        it.diffNum = it.countedNum - it.bookNum;
        it.costPrice = r.getColumn(7).getDouble();
        it.diffMoney = r.getColumn(8).getDouble();
        items.push_back(std::move(it));
      });
  c->itemCount = static_cast<int64_t>(items.size());
  c->items = std::move(items);
  return c;
}

}  // namespace

Page<CountSheetRow> App::CountSheetPage(const CountScope& scope, int64_t page, int64_t pageSize) {
  requireAdmin();
  const int64_t offset = pageOffset(page, pageSize);
  Page<CountSheetRow> out;
  const std::string mode = trim(scope.mode);
  if (mode == "all" || mode == "category") {
    // Without this check a category id of 0 would reach the goods query, where the "all" mode uses
    // 0 to mean no category filter.
    if (mode == "category" && scope.categoryId < 1) throw AppError("请选择商品分类");
    // The goods list's own page, read along the code index: the first page of 200 000 goods
    // costs what it costs at 2 000.
    GoodsQuery q;
    q.categoryId = mode == "category" ? scope.categoryId : 0;
    const Page<Goods> goods = ListGoodsPage(q, page, pageSize);
    out.total = goods.total;
    for (const Goods& g : goods.rows) out.rows.push_back(sheetRow(g));
    return out;
  }
  if (mode != "goods") throw AppError("盘点范围无效");
  std::vector<int64_t> ids = scope.goodsIds;
  // std::unique drops only neighbouring duplicates, hence the sort. The limit below therefore
  // applies to distinct goods: 5001 ids with one repeated pass as 5000.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) throw AppError("请至少选择一个商品");
  if (ids.size() > kMaxPicked) throw AppError("指定商品不能超过 5000 个");
  SqlParams params(ids.begin(), ids.end());
  const std::string in = " WHERE g.id IN (" + placeholders(ids.size()) + ")";
  db()->run([&](Conn& conn) {
    if (!countPage(conn, "SELECT COUNT(*) FROM goods g" + in, params, offset, out.total)) return;
    // The limit and offset go after the ids because their marks come last in the statement; the
    // count query above has no such marks and takes the bare params.
    const SqlParams paged = pagedParams(params, pageSize, offset);
    // The left join keeps goods without a matching category on the sheet, so the rows agree with
    // the total, which is counted from goods alone.
    conn.query(std::string("SELECT ") + kGoodsColumns +
                   " FROM goods g LEFT JOIN goods_category c ON g.category_id = c.id" + in +
                   " ORDER BY g.goods_code COLLATE BINARY LIMIT ? OFFSET ?",
               paged, [&](SqlRow& r) { out.rows.push_back(sheetRow(scanGoods(r))); });
  });
  return out;
}

// Reads the present name and stock of each id through one prepared statement, in the order given.
// An id without a goods row is left out, so the answer can be shorter than the request and must be
// matched by id, not by position.
std::vector<CountBook> App::CountBooks(const std::vector<int64_t>& goodsIds) {
  requireAdmin();
  std::vector<CountBook> out;
  db()->run([&](Conn& conn) {
    Prepared read(conn, "SELECT name, stock_num FROM goods WHERE id = ?");
    for (const int64_t id : goodsIds) {
      CountBook b{id, "", 0};
      if (read.queryRow({id}, [&](SqlRow& r) {
            b.name = r.getColumn(0).getString();
            b.bookNum = r.getColumn(1).getDouble();
          })) {
        out.push_back(std::move(b));
      }
    }
  });
  return out;
}

// Checks the input, then does all the writing in the first function given to storeWithLog; the
// second words the log entry from what the first left in c. The answer carries the totals, id and
// number but not the item lines, which GetStockCount reads.
StockCount App::SaveStockCount(const CountInput& in) {
  const auto user = requireAdmin();
  if (in.items.empty()) throw AppError("请至少盘点一个商品");
  for (const CountInputItem& it : in.items) {
    if (it.goodsId < 1) throw AppError("存在未选择的商品");
    // Written as a negated >= so that NaN is refused too: NaN < 0 is false and would let it
    // through. A count of zero is valid and empties the stock.
    if (!(it.countedNum >= 0)) throw AppError("盘点数量不能为负数");
  }
  StockCount c;
  c.scope = trim(in.scope);
  c.remark = trim(in.remark);
  c.createUser = user->username;
  c.itemCount = static_cast<int64_t>(in.items.size());

  storeWithLog(
      [&](Conn& conn) {
        struct Line {
          int64_t goodsId;
          double book, counted, cost, diffMoney;
        };
        // Lines are collected first and written only once every goods has passed the checks,
        // because the count's row needs the finished totals and the item rows need that row's id.
        std::vector<Line> lines;
        lines.reserve(in.items.size());
        std::unordered_set<int64_t> seen;
        double gainNum = 0, lossNum = 0, gainMoney = 0, lossMoney = 0;
        // On a server the counted goods are locked first, in id order, as a sale locks them:
        // a sale at the counter either commits before the book figures are compared or waits
        // for the count to commit.
        std::vector<int64_t> goodsIds;
        for (const CountInputItem& it : in.items) goodsIds.push_back(it.goodsId);
        conn.lockRows("goods", goodsIds);
        // Every counted goods in one statement (one per thousand goods), read once locked.
        struct Book {
          std::string name;
          double stock = 0, cost = 0;
        };
        std::unordered_map<int64_t, Book> books;
        forIdChunks(goodsIds, [&](const std::vector<int64_t>& chunk) {
          SqlParams ids;
          const std::string inIds = inList(chunk, ids);
          conn.query("SELECT id, name, stock_num, cost_price FROM goods WHERE id" + inIds, ids,
                     [&](SqlRow& r) {
                       // Keyed by id because the rows come back in no promised order, while the
                       // loop below follows the order of the input.
                       books[r.getColumn(0).getInt64()] = {r.getColumn(1).getString(),
                                                           r.getColumn(2).getDouble(),
                                                           r.getColumn(3).getDouble()};
                     });
        });
        for (const CountInputItem& it : in.items) {
          const auto book = books.find(it.goodsId);
          // A goods deleted since the sheet was read has no entry here. Throwing refuses the whole
          // count, not just this line.
          if (book == books.end()) throw AppError("商品不存在或已被删除");
          const auto& [name, stock, cost] = book->second;
          // A goods listed twice would add its difference to the totals twice, and the later line
          // would decide the stock, so the second one is refused.
          if (!seen.insert(it.goodsId).second) throw AppError("商品【" + name + "】重复盘点");
          // The book figure the sheet showed came from this very column through JSON, which
          // keeps a double exact: any difference is a movement since the sheet read it.
          if (stock != it.bookNum) {
            throw AppError("商品【" + name + "】盘点期间库存已变动，当前账面库存 " +
                           trimNum(stock) + "，请重新盘点或按新账面库存保存");
          }
          // With 10 in stock, 7 counted and a cost of 2.5, diff is -3 and money -7.5. Subtracting
          // them below adds 3 to lossNum and 7.5 to lossMoney, so losses are kept as positive
          // figures. An equal count adds to neither side.
          const double diff = it.countedNum - stock;
          const double money = round2(diff * cost);
          if (diff > 0) {
            gainNum += diff;
            gainMoney += money;
          } else if (diff < 0) {
            lossNum -= diff;
            lossMoney -= money;
          }
          lines.push_back({it.goodsId, stock, it.countedNum, cost, money});
        }
        c.gainNum = gainNum;
        c.lossNum = lossNum;
        // Each line's money is already rounded, so the total matches the sum of the lines;
        // rounding again only removes the binary residue of adding doubles.
        c.gainMoney = round2(gainMoney);
        c.lossMoney = round2(lossMoney);
        c.createTime = nowStr();
        // Under a stand-in number until the day's next one is drawn, last, as an order is.
        c.id = conn.insert(
            "INSERT INTO stock_count (count_no, scope, gain_num, loss_num, gain_money, "
            "loss_money, remark, create_user, create_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {provisionalNumber(), c.scope, c.gainNum, c.lossNum, c.gainMoney, c.lossMoney, c.remark,
             c.createUser, c.createTime});
        Prepared insertItem(conn,
                            "INSERT INTO stock_count_item (count_id, goods_id, book_num, "
                            "counted_num, cost_price, diff_money) VALUES (?, ?, ?, ?, ?, ?)");
        Prepared setStock(conn, "UPDATE goods SET stock_num = ? WHERE id = ?");
        MoveWriter moves(conn, kMoveCount, c.id, 0, c.createTime);
        // Nothing reads what these answer: on a server they go in one round trip with the draw.
        for (const Line& l : lines) {
          insertItem.execLater({c.id, l.goodsId, l.book, l.counted, l.cost, l.diffMoney});
          // A goods found as expected still has its item row as proof that it was counted, but its
          // stock stays untouched and no movement is written.
          if (l.counted == l.book) continue;
          // The counted figure replaces the stock outright. That equals adding the difference,
          // since the stock was compared with the book figure above: 10 on the books and 7 counted
          // store 7 and a movement of -3.
          setStock.execLater({l.counted, l.goodsId});
          moves.add(l.goodsId, l.counted - l.book);
        }
        // Replaces the provisional number in the stored row and hands the final one to c, where
        // the log entry and the caller find it.
        c.countNo = assignNumber(conn, "count_no:stock_count", "stock_count", "count_no",
                                 numberBase("PD", todayStr()), c.id);
      },
      [&] {
        // The amount is the net one: a gain of 20 and a loss of 7.5 log 12.5, and it turns
        // negative when losses outweigh gains.
        return LogEntry{user->username, "盘点", c.countNo,
                        "新增盘点单 " + std::to_string(c.itemCount) + " 个商品，盘盈 " +
                            trimNum(c.gainNum) + "，盘亏 " + trimNum(c.lossNum) + "，金额 ¥" +
                            trimNum(round2(c.gainMoney - c.lossMoney))};
      });
  return c;
}

Page<StockCount> App::ListStockCountsPage(const CountQuery& q, int64_t page, int64_t pageSize) {
  requireAdmin();
  const int64_t offset = pageOffset(page, pageSize);
  // The always-true condition lets each filter below start with AND. Every filter pushes its value
  // as it adds its mark, which keeps the two in step.
  std::string where = " WHERE 1=1";
  SqlParams params;
  if (const std::string kw = trim(q.keyword); !kw.empty()) {
    where += " AND s.count_no LIKE ?";
    params.push_back("%" + kw + "%");
  }
  if (const std::string start = trim(q.startDate); !start.empty()) {
    where += " AND s.create_time >= ?";
    params.push_back(start + " 00:00:00");
  }
  if (const std::string end = trim(q.endDate); !end.empty()) {
    where += " AND s.create_time <= ?";
    // Both bounds are inclusive and compared as text, so the same start and end date covers that
    // whole day.
    params.push_back(end + " 23:59:59");
  }
  Page<StockCount> out;
  db()->run([&](Conn& conn) {
    if (!countPage(conn, "SELECT COUNT(*) FROM stock_count s" + where, params, offset, out.total)) {
      return;
    }
    const SqlParams paged = pagedParams(params, pageSize, offset);
    // Characters 3 to 10 follow the two-letter prefix and group the numbers by day. Length comes
    // before the text so that a sequence of 1000 ranks above 999, which plain text order would
    // reverse.
    conn.query(std::string(kCountColumns) + where +
                   " ORDER BY substr(s.count_no, 3, 8) DESC, LENGTH(s.count_no) DESC, "
                   "s.count_no DESC LIMIT ? OFFSET ?",
               paged, [&](SqlRow& r) { out.rows.push_back(scanCount(r)); });
  });
  return out;
}

StockCount App::GetStockCount(int64_t id) {
  requireAdmin();
  auto c = db()->run([&](Conn& conn) { return readCount(conn, id); });
  if (!c) throw AppError("盘点单不存在");
  return *std::move(c);
}

std::string App::ExportStockCountCSV(int64_t id) {
  const auto user = requireAdmin();
  // The count is read in full before the dialog opens, so no database work is in progress while
  // the user picks a file.
  auto c = db()->run([&](Conn& conn) { return readCount(conn, id); });
  if (!c) throw AppError("盘点单不存在");
  const std::string chosen = dialogs().saveFile("导出盘点单", "盘点单-" + c->countNo + ".csv",
                                                {{"CSV 文件 (*.csv)", "*.csv"}});
  // A cancelled dialog writes no file and no log entry; the empty path tells the caller so.
  if (chosen.empty()) return "";
  const std::string path = ensureExt(chosen, ".csv");
  std::vector<CsvRecord> rows = {{"盘点单", c->countNo, c->createTime, c->scope},
                                 {"商品编码", "商品名称", "规格", "单位", "账面库存", "实盘数量",
                                  "差异数量", "成本价", "差异金额"}};
  for (const CountItem& it : *c->items) {
    rows.push_back({it.goodsCode, it.name, it.spec, it.unit, trimNum(it.bookNum),
                    trimNum(it.countedNum), trimNum(it.diffNum), trimNum(it.costPrice),
                    trimNum(it.diffMoney)});
  }
  rows.push_back({});
  rows.push_back({"盘盈数量", "盘亏数量", "盘盈金额", "盘亏金额"});
  rows.push_back(
      {trimNum(c->gainNum), trimNum(c->lossNum), trimNum(c->gainMoney), trimNum(c->lossMoney)});
  writeCSVFile(path, rows);
  // Logged after the write, so a file that could not be written leaves no success entry.
  addLog(user->username, "盘点", c->countNo,
         "导出 CSV，共 " + std::to_string(c->items->size()) + " 条", "成功");
  return path;
}

}  // namespace tallybarn
