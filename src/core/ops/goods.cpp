// Goods and goods categories: the goods listings, the inventory listing with its values, saving
// and switching goods, and the category list with its save and delete.
#include "ops/goods.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "app.h"
#include "text.h"

namespace tallybarn {

const std::string kLongCode = "商品编码不能超过 " + std::to_string(kMaxUniqueTextChars) + " 个字符";
const std::string kLongCategory =
    "分类名称不能超过 " + std::to_string(kMaxUniqueTextChars) + " 个字符";

const char* const kGoodsColumns =
    "g.id, g.goods_code, g.name, g.spec, g.unit, g.cost_price, g.sale_price, g.stock_num, "
    "g.warn_stock, g.category_id, COALESCE(c.name, ''), g.status, g.remark";

namespace {

// The conditions of goodsWhere, each opening with " AND ", over the goods alias g alone: a count
// then needs no join with the categories.
GoodsFilter goodsConditions(const std::string& keyword, int64_t categoryId, bool onlyWarn) {
  GoodsFilter f;
  const std::string kw = trim(keyword);
  if (!kw.empty()) {
    // Not escaped on purpose: a typed "%" or "_" is a wildcard for the user.
    const std::string pattern = "%" + kw + "%";
    f.sql += " AND (g.goods_code LIKE ? OR g.name LIKE ? OR g.spec LIKE ?)";
    f.params.insert(f.params.end(), {pattern, pattern, pattern});
  }
  if (categoryId > 0) {
    f.sql += " AND g.category_id = ?";
    f.params.push_back(categoryId);
  }
  if (onlyWarn) f.sql += " AND g.warn_stock > 0 AND g.stock_num <= g.warn_stock";
  return f;
}

const int64_t kMaxPageSize = 1000;
const int64_t kMaxSearchLimit = 200;
// Up to this many matches of a filter, its page is picked from the codes its count has read.
const int64_t kFewMatches = 20000;

}  // namespace

int64_t pageOffset(int64_t page, int64_t pageSize) {
  if (page < 1) throw AppError("页码必须大于 0");
  if (pageSize < 1 || pageSize > kMaxPageSize) throw AppError("每页条数应在 1 到 1000 之间");
  if (page - 1 > std::numeric_limits<int64_t>::max() / pageSize) {
    return std::numeric_limits<int64_t>::max();
  }
  return (page - 1) * pageSize;
}

SqlParams pagedParams(SqlParams params, int64_t pageSize, int64_t offset) {
  params.emplace_back(std::in_place_type<int64_t>, pageSize);
  params.emplace_back(std::in_place_type<int64_t>, offset);
  return params;
}

bool countPage(Conn& conn, const std::string& countSql, const SqlParams& params, int64_t offset,
               int64_t& total) {
  conn.queryRow(countSql, params, [&](SqlRow& r) { total = r.getColumn(0).getInt64(); });
  return offset < total;
}

GoodsFilter goodsWhere(const std::string& keyword, int64_t categoryId, bool onlyWarn) {
  GoodsFilter f = goodsConditions(keyword, categoryId, onlyWarn);
  f.sql = "FROM goods g LEFT JOIN goods_category c ON g.category_id = c.id WHERE 1=1" + f.sql;
  return f;
}

Goods scanGoods(SqlRow& row) {
  Goods g;
  g.id = row.getColumn(0).getInt64();
  g.goodsCode = row.getColumn(1).getString();
  g.name = row.getColumn(2).getString();
  g.spec = row.getColumn(3).getString();
  g.unit = row.getColumn(4).getString();
  g.costPrice = row.getColumn(5).getDouble();
  g.salePrice = row.getColumn(6).getDouble();
  g.stockNum = row.getColumn(7).getDouble();
  g.warnStock = row.getColumn(8).getDouble();
  g.categoryId = row.getColumn(9).getInt64();
  g.categoryName = row.getColumn(10).getString();
  g.status = row.getColumn(11).getInt64();
  g.remark = row.getColumn(12).getString();
  return g;
}

std::vector<Goods> listGoods(Conn& conn, const GoodsQuery& q) {
  const GoodsFilter f = goodsWhere(q.keyword, q.categoryId, q.onlyWarn);
  // Byte order whatever collation a restored file might carry.
  const std::string sql = std::string("SELECT ") + kGoodsColumns + " " + f.sql +
                          " ORDER BY g.goods_code COLLATE BINARY";
  std::vector<Goods> out;
  conn.query(sql, f.params, [&](SqlRow& r) { out.push_back(scanGoods(r)); });
  return out;
}

std::string nextGoodsCode(Conn& conn) {
  std::string greatest;
  conn.queryRow(
      "SELECT goods_code FROM goods WHERE goods_code LIKE 'SP%' "
      "ORDER BY LENGTH(goods_code) DESC, goods_code COLLATE BINARY DESC LIMIT 1",
      {}, [&](SqlRow& r) { greatest = r.getColumn(0).getString(); });
  return goodsCodeAfter(greatest);
}

std::string goodsCodeAfter(const std::string& greatest) {
  if (greatest.rfind("SP", 0) != 0) return "SP001";
  const std::string_view rest = std::string_view(greatest).substr(2);
  // Digits only: a sign or blanks would make a code like "SP-04".
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (rest.empty() || rest[0] < '0' || rest[0] > '9' || ec != std::errc() ||
      end != rest.data() + rest.size() || n == std::numeric_limits<int64_t>::max()) {
    return "SP001";
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "SP%03lld", static_cast<long long>(n + 1));
  return buf;
}

bool drawsAfter(const std::string& code, const std::string& greatest) {
  if (code.size() < 2 || (code[0] != 'S' && code[0] != 's') || (code[1] != 'P' && code[1] != 'p')) {
    return false;
  }
  if (code.size() != greatest.size()) return code.size() > greatest.size();
  return code > greatest;
}

bool isLowStock(const Goods& g) { return g.warnStock > 0 && g.stockNum <= g.warnStock; }

std::vector<Goods> App::listGoodsRows(const GoodsQuery& q) {
  return db()->run([&](Conn& conn) { return listGoods(conn, q); });
}

std::vector<Goods> App::ListGoods(const GoodsQuery& q) { return listGoodsRows(q); }

namespace {

InventoryRow inventoryRow(Goods g) {
  const double cost = round2(g.costPrice * g.stockNum);
  const double sale = round2(g.stockNum * g.salePrice);
  return {std::move(g), cost, sale};
}

// The matching goods' count and the page's rows, in the full listing's order. The page is
// picked from the goods table alone (by the code index) before the categories are joined, so a
// late page does not join every row it skips.
Page<Goods> goodsPage(Conn& conn, const GoodsQuery& q, int64_t offset, int64_t limit) {
  const GoodsFilter f = goodsConditions(q.keyword, q.categoryId, q.onlyWarn);
  Page<Goods> out;
  const std::string head = std::string("SELECT ") + kGoodsColumns +
                           " FROM goods g LEFT JOIN goods_category c ON g.category_id = c.id";
  if (!f.sql.empty()) {
    // A filter (a keyword above all) costs a pass over the table to count its matches. That one
    // pass also keeps the codes of the matches while they are few, so their page is picked
    // from them instead of by a second pass; many matches lie close together along the code
    // index, where the page's own query below soon finds them.
    std::vector<std::pair<std::string, int64_t>> matches;
    bool few = true;
    conn.query("SELECT g.goods_code, g.id FROM goods g WHERE 1=1" + f.sql, f.params,
               [&](SqlRow& r) {
                 ++out.total;
                 if (!few) return;
                 if (out.total > kFewMatches) {
                   few = false;
                   matches = {};
                   return;
                 }
                 matches.emplace_back(r.getColumn(0).getString(), r.getColumn(1).getInt64());
               });
    if (offset >= out.total) return out;
    if (few) {
      // Byte order, as SQLite's BINARY collation compares.
      std::sort(matches.begin(), matches.end());
      const auto end = std::min<int64_t>(out.total, offset + limit);
      std::vector<int64_t> ids;
      for (int64_t i = offset; i < end; ++i)
        ids.push_back(matches[static_cast<std::size_t>(i)].second);
      // The page's rows in one statement, in the same order (codes are unique).
      SqlParams params;
      const std::string in = inList(ids, params);
      conn.query(head + " WHERE g.id" + in + " ORDER BY g.goods_code COLLATE BINARY", params,
                 [&](SqlRow& r) { out.rows.push_back(scanGoods(r)); });
      return out;
    }
  } else {
    out.total = conn.countRows("goods");
    if (offset >= out.total) return out;
  }
  SqlParams params = f.params;
  params.emplace_back(std::in_place_type<int64_t>, limit);
  params.emplace_back(std::in_place_type<int64_t>, offset);
  // Read in code order from the code index: the page ends at its last row.
  const std::string sql = std::string("SELECT ") + kGoodsColumns +
                          " FROM (SELECT * FROM goods g WHERE 1=1" + f.sql +
                          " ORDER BY g.goods_code COLLATE BINARY LIMIT ? OFFSET ?) g"
                          " LEFT JOIN goods_category c ON g.category_id = c.id"
                          " ORDER BY g.goods_code COLLATE BINARY";
  conn.query(sql, params, [&](SqlRow& r) { out.rows.push_back(scanGoods(r)); });
  return out;
}

}  // namespace

std::vector<InventoryRow> App::InventoryList(const GoodsQuery& q) {
  std::vector<InventoryRow> out;
  for (auto& g : listGoodsRows(q)) out.push_back(inventoryRow(std::move(g)));
  return out;
}

Page<Goods> App::ListGoodsPage(const GoodsQuery& q, int64_t page, int64_t pageSize) {
  const int64_t offset = pageOffset(page, pageSize);
  // Count and rows under one hold of the connection, so no change lands between them.
  return db()->run([&](Conn& conn) { return goodsPage(conn, q, offset, pageSize); });
}

Page<InventoryRow> App::InventoryPage(const GoodsQuery& q, int64_t page, int64_t pageSize) {
  Page<Goods> goods = ListGoodsPage(q, page, pageSize);
  Page<InventoryRow> out;
  out.total = goods.total;
  for (auto& g : goods.rows) out.rows.push_back(inventoryRow(std::move(g)));
  return out;
}

std::vector<Goods> App::SearchGoods(const std::string& keyword, int64_t limit) {
  if (limit < 1 || limit > kMaxSearchLimit) throw AppError("候选数量应在 1 到 200 之间");
  const std::string kw = trim(keyword);
  std::vector<Goods> out;
  std::unordered_set<int64_t> seen;
  // Up to `limit` goods by code under `where`, past those already answered; each query is read
  // from the code index in order and stops as soon as it has enough.
  auto fetch = [&](Conn& conn, const std::string& where, SqlParams params,
                   const char* sortKey = "g.goods_code") {
    std::vector<Goods> found;
    params.emplace_back(std::in_place_type<int64_t>, limit + static_cast<int64_t>(seen.size()));
    conn.query(std::string("SELECT ") + kGoodsColumns +
                   " FROM goods g LEFT JOIN goods_category c ON g.category_id = c.id" + where +
                   " ORDER BY " + sortKey + " COLLATE BINARY LIMIT ?",
               params, [&](SqlRow& r) {
                 Goods g = scanGoods(r);
                 if (!seen.contains(g.id)) found.push_back(std::move(g));
               });
    return found;
  };
  auto take = [&](std::vector<Goods>& group) {
    for (Goods& g : group) {
      if (static_cast<int64_t>(out.size()) >= limit) return;
      if (seen.insert(g.id).second) out.push_back(std::move(g));
    }
  };
  db()->run([&](Conn& conn) {
    if (kw.empty()) {
      auto first = fetch(conn, "", {});
      return take(first);
    }
    // The exact code first, then a code prefix read from the code index as a range, for the
    // text as typed and in either ASCII case (LIKE's own rule): a fragment that begins half the
    // catalogue's codes costs only the rows answered. A typed wildcard makes no range; its
    // matches come with the rest. All in one statement, each part with its own limit (the one
    // exact code aside, the limit itself), told apart by its number.
    std::vector<std::pair<std::string, SqlParams>> parts{{" WHERE g.goods_code = ?", {kw}}};
    if (kw.find_first_of("%_") == std::string::npos) {
      std::string upper = kw, lower = kw;
      for (char& ch : upper) ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
      for (char& ch : lower) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
      std::vector<std::string> starts{kw};
      for (const std::string& v : {upper, lower}) {
        if (std::find(starts.begin(), starts.end(), v) == starts.end()) starts.push_back(v);
      }
      for (const std::string& start : starts) {
        // The greatest character there is (U+10FFFF) after `start`: every code that begins
        // with `start` sorts below it byte by byte, and it is valid UTF-8, which the server
        // insists on.
        parts.push_back(
            {" WHERE g.goods_code >= ? AND g.goods_code < ?", {start, start + "\xF4\x8F\xBF\xBF"}});
      }
    }
    std::string sql;
    SqlParams params;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) sql += " UNION ALL ";
      sql += std::string("SELECT * FROM (SELECT ") + kGoodsColumns + ", " + std::to_string(i) +
             " FROM goods g LEFT JOIN goods_category c ON g.category_id = c.id" + parts[i].first +
             " ORDER BY g.goods_code COLLATE BINARY LIMIT ?) p" + std::to_string(i);
      params.insert(params.end(), parts[i].second.begin(), parts[i].second.end());
      params.emplace_back(std::in_place_type<int64_t>, limit + 1);
    }
    std::vector<Goods> exact, prefixed;
    conn.query(sql, params, [&](SqlRow& r) {
      (r.getColumn(13).getInt64() == 0 ? exact : prefixed).push_back(scanGoods(r));
    });
    take(exact);
    std::sort(prefixed.begin(), prefixed.end(),
              [](const Goods& x, const Goods& y) { return x.goodsCode < y.goodsCode; });
    take(prefixed);
    if (static_cast<int64_t>(out.size()) >= limit) return;
    // Walked along the code index, the search stops at its last option, which is quick while
    // matches are common and slow while they are rare: a rare fragment walks the whole index
    // with a table read per code, where one pass over the table and a sort of its few matches
    // costs a third of that. The first codes in order tell which kind of fragment this is.
    const std::string pattern = "%" + kw + "%";
    const std::string matches = " (g.goods_code LIKE ? OR g.name LIKE ?)";
    const std::string firstCodes =
        " WHERE g.id IN (SELECT id FROM goods ORDER BY goods_code COLLATE BINARY LIMIT 5000) AND";
    auto rest = fetch(conn, firstCodes + matches, {pattern, pattern});
    const auto room = limit - static_cast<int64_t>(out.size());
    const auto probed = static_cast<int64_t>(rest.size());
    if (probed < room) {
      const bool common = probed * 10 >= limit;
      rest = fetch(conn, " WHERE" + matches, {pattern, pattern},
                   common ? "g.goods_code" : "(+g.goods_code)");
    }
    take(rest);
  });
  return out;
}

Goods App::SaveGoods(const Goods& in) {
  const auto user = requireAdmin();
  Goods g = in;
  g.goodsCode = trim(g.goodsCode);
  g.name = trim(g.name);
  g.spec = trim(g.spec);
  g.unit = trim(g.unit);
  g.remark = trim(g.remark);
  if (g.name.empty()) throw AppError("商品名称不能为空");
  if (g.unit.empty()) g.unit = "件";
  if (g.costPrice < 0 || g.salePrice < 0 || g.warnStock < 0) {
    throw AppError("价格与预警库存不能为负数");
  }
  if (g.status != 1) g.status = 0;
  const bool editing = g.id != 0;
  if (!editing) g.status = 1;
  const bool longCode = codePointCount(g.goodsCode) > kMaxUniqueTextChars;

  // One transaction, so the code read or generated is the one the write sees. Run again on a
  // conflict with another counter, so it starts from the input each time.
  const Goods input = g;
  // The write answers the category's name as the record now has it: no read of its own.
  const char* const returning =
      " RETURNING id, COALESCE((SELECT c.name FROM goods_category c WHERE c.id = "
      "goods.category_id), '')";
  auto answer = [&](SqlRow& r) {
    g.id = r.getColumn(0).getInt64();
    g.categoryName = r.getColumn(1).getString();
  };
  db()->transaction([&](Conn& conn) {
    g = input;
    g.categoryName.clear();
    // The category must not be deleted while goods take it.
    if (g.categoryId != 0) {
      conn.lockRows("goods_category", {g.categoryId}, LockMode::kShare);
      // Read after the lock, so a category deleted meanwhile by another counter is gone here.
      if (!conn.queryRow("SELECT 1 FROM goods_category WHERE id = ?", {g.categoryId},
                         [](SqlRow&) {})) {
        throw AppError("分类不存在或已被删除");
      }
    }
    if (editing) {
      std::string stored;
      const bool exists = conn.queryRow("SELECT goods_code FROM goods WHERE id = ?", {g.id},
                                        [&](SqlRow& r) { stored = r.getColumn(0).getString(); });
      // Saving a record that is not there would otherwise be answered as a success.
      if (!exists) throw AppError("商品不存在");
      if (g.goodsCode.empty()) g.goodsCode = stored;
      // A record of an older file keeps the long code it has.
      if (longCode && g.goodsCode != stored) throw AppError(kLongCode);
      try {
        // stock_num is left alone: only orders move the stock of an existing record.
        conn.queryRow(
            std::string("UPDATE goods SET goods_code = ?, name = ?, spec = ?, unit = ?, "
                        "cost_price = ?, sale_price = ?, warn_stock = ?, category_id = ?, "
                        "status = ?, remark = ? WHERE id = ?") +
                returning,
            {g.goodsCode, g.name, g.spec, g.unit, g.costPrice, g.salePrice, g.warnStock,
             g.categoryId, g.status, g.remark, g.id},
            answer);
      } catch (const DbError&) {
        throw AppError("商品编码已存在");
      }
    } else {
      if (longCode) throw AppError(kLongCode);
      if (g.goodsCode.empty()) {
        // Two counters must not draw the same next code.
        conn.lockKey("goods_code");
        g.goodsCode = nextGoodsCode(conn);
      }
      try {
        if (!conn.queryRow(std::string("INSERT INTO goods (goods_code, name, spec, unit, "
                                       "cost_price, sale_price, stock_num, warn_stock, "
                                       "category_id, status, remark) "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") +
                               returning,
                           {g.goodsCode, g.name, g.spec, g.unit, g.costPrice, g.salePrice,
                            g.stockNum, g.warnStock, g.categoryId, g.status, g.remark},
                           answer)) {
          throw DbError("插入的记录没有返回编号");
        }
      } catch (const DbError&) {
        throw AppError("商品编码已存在");
      }
    }
  });
  addLog(user->username, "商品", g.goodsCode, (editing ? "编辑商品 " : "新增商品 ") + g.name,
         "成功");
  return g;
}

void App::SetGoodsStatus(int64_t id, int64_t status) {
  const auto user = requireAdmin();
  std::string code;
  db()->transaction([&](Conn& conn) {
    const bool found = conn.queryRow("SELECT goods_code FROM goods WHERE id = ?", {id},
                                     [&](SqlRow& r) { code = r.getColumn(0).getString(); });
    if (!found) throw AppError("商品不存在");
    conn.exec("UPDATE goods SET status = ? WHERE id = ?", {status, id});
  });
  addLog(user->username, "商品", code, status == 1 ? "启用商品" : "停用商品", "成功");
}

std::vector<Category> App::ListCategories() {
  std::vector<Category> out;
  db()->query("SELECT id, name, sort FROM goods_category ORDER BY sort, id", {}, [&](SqlRow& r) {
    out.push_back(
        {r.getColumn(0).getInt64(), r.getColumn(1).getString(), r.getColumn(2).getInt64()});
  });
  return out;
}

int64_t App::SaveCategory(int64_t id, const std::string& name, int64_t sort) {
  return saveCategory(*requireAdmin(), id, name, sort);
}

int64_t App::saveCategory(const SessionUser& user, int64_t id, const std::string& name,
                          int64_t sort) {
  const std::string trimmed = trim(name);
  if (trimmed.empty()) throw AppError("分类名称不能为空");
  const bool creating = id <= 0;
  if (codePointCount(trimmed) > kMaxUniqueTextChars &&
      (creating || !db()->queryRow("SELECT 1 FROM goods_category WHERE id = ? AND name = ?",
                                   {id, trimmed}, [](SqlRow&) {}))) {
    // A category of an older file keeps the long name it has.
    throw AppError(kLongCategory);
  }
  int64_t saved = id;
  try {
    if (creating) {
      saved =
          db()->insert("INSERT INTO goods_category (name, sort) VALUES (?, ?)", {trimmed, sort});
    } else {
      db()->exec("UPDATE goods_category SET name = ?, sort = ? WHERE id = ?", {trimmed, sort, id});
    }
  } catch (const DbError&) {
    throw AppError("分类名称已存在");
  }
  addLog(user.username, "分类", trimmed, creating ? "新增商品分类" : "修改商品分类", "成功");
  return saved;
}

void App::DeleteCategory(int64_t id) {
  const auto user = requireAdmin();
  std::string name;
  // Count and delete as one unit, so no goods can take the category in between (on a server,
  // goods being saved with it hold its row shared).
  db()->transaction([&](Conn& conn) {
    conn.lockRows("goods_category", {id});
    conn.queryRow("SELECT name FROM goods_category WHERE id = ?", {id},
                  [&](SqlRow& r) { name = r.getColumn(0).getString(); });
    int64_t inUse = 0;
    conn.queryRow("SELECT COUNT(*) FROM goods WHERE category_id = ?", {id},
                  [&](SqlRow& r) { inUse = r.getColumn(0).getInt64(); });
    if (inUse > 0) throw AppError("该分类下还有商品，不能删除");
    conn.exec("DELETE FROM goods_category WHERE id = ?", {id});
  });
  addLog(user->username, "分类", name, "删除商品分类", "成功");
}

}  // namespace tallybarn
