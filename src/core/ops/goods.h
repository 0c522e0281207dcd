// Goods and goods categories: the filter and row reader shared by the goods listings, the
// automatic goods code and the low-stock rule, for the goods operations and the CSV files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records.h"
#include "storage/db.h"

namespace tallybarn {

// The FROM-and-WHERE text of the goods listings ("FROM goods g LEFT JOIN goods_category c ...
// WHERE 1=1 AND ...") and its values in placeholder order.
struct GoodsFilter {
  std::string sql;
  SqlParams params;
};

// The keyword (trimmed; matched with LIKE "%kw%" against code, name and specification, its own
// "%" and "_" acting as wildcards), the category when greater than 0, and the low-stock rule
// when onlyWarn. Disabled goods are never filtered out.
GoodsFilter goodsWhere(const std::string& keyword, int64_t categoryId, bool onlyWarn);

// The refusals of a goods code and of a category name longer than kMaxUniqueTextChars.
extern const std::string kLongCode, kLongCategory;

// The select list that scanGoods reads, over the aliases of goodsWhere: id, goods_code, name,
// spec, unit, cost_price, sale_price, stock_num, warn_stock, category_id, category name ("" when
// missing), status, remark.
extern const char* const kGoodsColumns;

// Reads one row selected with kGoodsColumns.
Goods scanGoods(SqlRow& row);

// Every goods record matching q, ordered by code in byte order. Throws DbError.
// Usable inside a transaction.
std::vector<Goods> listGoods(Conn& conn, const GoodsQuery& q);

// The next free automatic code: "SP" plus the greatest SP code's number plus one, at least three
// digits ("SP001" on an empty table or when that code's rest is no number). The code is not
// reserved. Throws DbError. Usable inside a transaction.
std::string nextGoodsCode(Conn& conn);
// The same rule without the database: the code after `greatest` ("" when there is none), and
// whether `code` takes part in the draw (it begins with "SP" in either case) and comes after
// `greatest` in its order (longer first, then byte by byte).
std::string goodsCodeAfter(const std::string& greatest);
bool drawsAfter(const std::string& code, const std::string& greatest);

// True when the warning threshold is above 0 and the stock is at or below it.
bool isLowStock(const Goods& g);

}  // namespace tallybarn
