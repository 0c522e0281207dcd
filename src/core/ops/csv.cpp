// Exporting goods and inventory to CSV files and importing goods from them.
#include "ops/csv.h"

#include <locale.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "app.h"
#include "ops/goods.h"
#include "platform/platform.h"
#include "storage/backup.h"
#include "text.h"

namespace tallybarn {
namespace {

const std::vector<FileFilter>& csvFilters() {
  static const std::vector<FileFilter> kFilters = {{"CSV 文件 (*.csv)", "*.csv"}};
  return kFilters;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when s is an optional sign, digits with an optional point and fraction (at least one
// digit in all), and an optional exponent with at least one digit.
bool isDecimalNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

const CsvRecord& goodsHeading() {
  static const CsvRecord kHeading = {"商品编码", "商品名称", "规格", "单位", "成本价",
                                     "售价",     "预警库存", "分类", "备注"};
  return kHeading;
}

const CsvRecord& inventoryHeading() {
  static const CsvRecord kHeading = {"商品编码", "商品名称",     "规格",   "单位",
                                     "库存数量", "预警库存",     "成本价", "售价",
                                     "成本总额", "预估销售总额", "状态"};
  return kHeading;
}

CsvRecord goodsRecord(const Goods& g) {
  return {g.goodsCode,
          g.name,
          g.spec,
          g.unit,
          trimNum(g.costPrice),
          trimNum(g.salePrice),
          trimNum(g.warnStock),
          g.categoryName,
          g.remark};
}

// The totals as InventoryList computes them.
CsvRecord inventoryRecord(const Goods& g) {
  return {g.goodsCode,
          g.name,
          g.spec,
          g.unit,
          trimNum(g.stockNum),
          trimNum(g.warnStock),
          trimNum(g.costPrice),
          trimNum(g.salePrice),
          trimNum(round2(g.costPrice * g.stockNum)),
          trimNum(round2(g.stockNum * g.salePrice)),
          isLowStock(g) ? "库存不足" : "正常"};
}

}  // namespace

// One import row that passed its checks, as the batch writes it.
struct ImportGoods {
  std::string code, name, spec, unit, remark;
  double cost = 0, sale = 0, warn = 0;
  int64_t categoryId = 0;
};

// The statements of one import batch, prepared once for its rows, and the rows the batch writes
// together while `batching`.
struct App::ImportStatements {
  explicit ImportStatements(Conn& conn)
      : findCode(conn, "SELECT id FROM goods WHERE goods_code = ?"),
        update(conn,
               "UPDATE goods SET name = ?, spec = ?, unit = ?, cost_price = ?, sale_price = ?, "
               "warn_stock = ?, category_id = ?, remark = ? WHERE id = ?"),
        insert(conn,
               "INSERT INTO goods (goods_code, name, spec, unit, cost_price, sale_price, "
               "stock_num, warn_stock, category_id, status, remark) "
               "VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, 1, ?)") {}

  Prepared findCode, update, insert;
  bool batching = false;
  std::vector<ImportGoods> rows;
};

namespace {

const char* const kImportColumns =
    "INSERT INTO goods (goods_code, name, spec, unit, cost_price, sale_price, stock_num, "
    "warn_stock, category_id, status, remark) VALUES ";

void appendImportValues(std::string& sql, SqlParams& params, const ImportGoods& g) {
  sql +=
      params.empty() ? "(?, ?, ?, ?, ?, ?, 0, ?, ?, 1, ?)" : ", (?, ?, ?, ?, ?, ?, 0, ?, ?, 1, ?)";
  params.insert(params.end(),
                {g.code, g.name, g.spec, g.unit, g.cost, g.sale, g.warn, g.categoryId, g.remark});
}

// Writes a batch's rows as row by row would, in two statements whatever their number: the rows
// with a code as one insert that updates the goods already there (the last of a code that comes
// twice carries its values, as a second row would overwrite the first), then the rows without
// one under the codes the draw would have given them one by one. Throws DbError when any row
// is refused, with nothing written.
void writeImportBatch(Conn& conn, const std::vector<ImportGoods>& rows) {
  std::map<std::string, size_t> lastOfCode;
  bool drawing = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Such a code is refused for a new goods only, which the row-by-row write tells apart; a
    // goods of an older file keeps its long code.
    if (codePointCount(rows[i].code) > kMaxUniqueTextChars) throw DbError(kLongCode);
    if (rows[i].code.empty()) {
      drawing = true;
    } else {
      lastOfCode[rows[i].code] = i;
    }
  }
  std::string greatest;
  if (drawing) {
    conn.queryRow(
        "SELECT goods_code FROM goods WHERE goods_code LIKE 'SP%' "
        "ORDER BY LENGTH(goods_code) DESC, goods_code COLLATE BINARY DESC LIMIT 1",
        {}, [&](SqlRow& r) { greatest = r.getColumn(0).getString(); });
  }
  std::string coded = kImportColumns, drawn = kImportColumns;
  SqlParams codedParams, drawnParams;
  for (size_t i = 0; i < rows.size(); ++i) {
    const ImportGoods& g = rows[i];
    if (g.code.empty()) {
      ImportGoods given = g;
      given.code = goodsCodeAfter(greatest);
      greatest = given.code;
      appendImportValues(drawn, drawnParams, given);
      continue;
    }
    if (drawsAfter(g.code, greatest)) greatest = g.code;
    if (lastOfCode[g.code] == i) appendImportValues(coded, codedParams, g);
  }
  if (!codedParams.empty()) {
    conn.exec(coded +
                  " ON CONFLICT (goods_code) DO UPDATE SET name = excluded.name, spec = "
                  "excluded.spec, unit = excluded.unit, cost_price = excluded.cost_price, "
                  "sale_price = excluded.sale_price, warn_stock = excluded.warn_stock, "
                  "category_id = excluded.category_id, remark = excluded.remark",
              codedParams);
  }
  if (!drawnParams.empty()) conn.exec(drawn, drawnParams);
}

}  // namespace

void App::importRow(Conn& conn, ImportStatements& st, const SessionUser& user,
                    const CsvRecord& record, size_t rowNumber,
                    std::map<std::string, int64_t>& categories, ImportResult& result) {
  std::string joined;
  for (const auto& f : record) joined += f;
  if (isBlank(joined)) return;
  ++result.total;
  auto field = [&](size_t position) {
    return position <= record.size() ? trim(record[position - 1]) : std::string();
  };
  auto refuse = [&](const std::string& message) {
    ++result.failed;
    result.errors.push_back("第 " + std::to_string(rowNumber) + " 行：" + message);
  };

  const std::string code = field(1), name = field(2), spec = field(3), remark = field(9);
  std::string unit = field(4);
  if (unit.empty()) unit = "件";
  if (name.empty()) return refuse("商品名称不能为空");
  const auto cost = parseFloatCell(field(5));
  const auto sale = parseFloatCell(field(6));
  const auto warn = parseFloatCell(field(7));
  if (!cost || !sale || !warn) return refuse("价格或预警库存格式不正确");
  if (codePointCount(field(8)) > kMaxUniqueTextChars) return refuse(kLongCategory);

  int64_t categoryId = 0;
  if (const std::string category = field(8); !category.empty()) {
    if (auto it = categories.find(category); it != categories.end()) {
      categoryId = it->second;
    } else {
      // Outside the row's savepoint: the category stays even when the row is then refused.
      try {
        categoryId = conn.savepoint([&] {
          return conn.insert("INSERT INTO goods_category (name, sort) VALUES (?, 0)", {category});
        });
        categories.emplace(category, categoryId);
        addLog(conn, user.username, "分类", category, "新增商品分类", "成功");
      } catch (const DbError&) {
        categoryId = 0;  // the row goes in without a category
      }
    }
  }

  if (st.batching) {
    st.rows.push_back({code, name, spec, unit, remark, *cost, *sale, *warn, categoryId});
    ++result.success;
    return;
  }
  try {
    conn.savepoint([&] {
      int64_t id = 0;
      const bool exists = !code.empty() && st.findCode.queryRow({code}, [&](SqlRow& r) {
        id = r.getColumn(0).getInt64();
      });
      if (exists) {
        st.update.exec({name, spec, unit, *cost, *sale, *warn, categoryId, remark, id});
      } else if (codePointCount(code) > kMaxUniqueTextChars) {
        throw AppError(kLongCode);
      } else {
        st.insert.exec({code.empty() ? nextGoodsCode(conn) : code, name, spec, unit, *cost, *sale,
                        *warn, categoryId, remark});
      }
    });
    ++result.success;
  } catch (const DbError&) {
    refuse("写入失败（编码可能重复）");
  } catch (const AppError& e) {
    refuse(e.what());
  }
}

std::string ensureExt(const std::string& path, const std::string& ext) {
  if (path.size() >= ext.size()) {
    bool same = true;
    const size_t offset = path.size() - ext.size();
    for (size_t i = 0; i < ext.size() && same; ++i) {
      char c = path[offset + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == ext[i];
    }
    if (same) return path;
  }
  return path + ext;
}

void writeCSVFile(const std::string& path, const std::vector<CsvRecord>& rows) {
  platform::writeWholeFile(path, encodeCSV(rows));
}

std::optional<double> parseFloatCell(std::string_view text) {
  constexpr std::string_view kYen = "\xC2\xA5";
  if (text.substr(0, kYen.size()) == kYen) text.remove_prefix(kYen.size());
  const std::string s = trim(text);
  if (s.empty()) return 0.0;
  if (!isDecimalNumber(s)) return std::nullopt;
  const double v = platform::parseCDouble(s);
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::string App::exportCSV(bool inventory) {
  const auto user = requireAdmin();
  const std::string chosen = dialogs().saveFile(
      inventory ? "导出库存数据" : "导出商品档案",
      (inventory ? "库存数据-" : "商品档案-") + todayStr() + ".csv", csvFilters());
  if (chosen.empty()) return "";
  const std::string path = ensureExt(chosen, ".csv");

  // Each row goes to the file as the cursor reads it, so memory stays flat however large the
  // catalogue; the file appears under its name only once it is whole.
  platform::DurableFile out(path);
  std::string bytes(kCsvBom);
  appendCSVRecord(bytes, inventory ? inventoryHeading() : goodsHeading());
  out.write(bytes);
  int64_t written = 0;
  // Every goods record as ListGoods answers them with an empty filter.
  const GoodsFilter all = goodsWhere("", 0, false);
  const std::string sql = std::string("SELECT ") + kGoodsColumns + " " + all.sql +
                          " ORDER BY g.goods_code COLLATE BINARY";
  db()->run([&](Conn& conn) {
    conn.query(sql, all.params, [&](SqlRow& r) {
      const Goods g = scanGoods(r);
      bytes.clear();
      appendCSVRecord(bytes, inventory ? inventoryRecord(g) : goodsRecord(g));
      out.write(bytes);
      ++written;
    });
  });
  // Flushed to the disk with the connection free again.
  out.commit();
  addLog(user->username, inventory ? "库存" : "商品", inventory ? "库存数据" : "商品档案",
         "导出 CSV，共 " + std::to_string(written) + " 条", "成功");
  return path;
}

std::string App::ExportGoodsCSV() { return exportCSV(false); }
std::string App::ExportInventoryCSV() { return exportCSV(true); }

ImportResult App::ImportGoodsCSV() {
  const auto user = requireAdmin();
  ImportResult result;
  const std::string path = dialogs().openFile("导入商品档案", csvFilters());
  if (path.empty()) return result;
  // Reading the live database file outside SQLite would drop the locks SQLite holds on it.
  if (isInUse(path, dbPath_)) throw AppError("不能导入正在使用的数据库文件");
  const auto text = platform::readWholeFile(path);
  if (!text) throw AppError("无法读取文件");
  std::vector<CsvRecord> records;
  try {
    records = parseCSV(*text);
  } catch (const CsvParseError&) {
    throw AppError("CSV 解析失败，请检查文件格式");
  }

  const bool hasHeading = !records.empty() && !records[0].empty() &&
                          records[0][0].find("商品编码") != std::string::npos;
  const size_t first = hasHeading ? 1 : 0;
  importDone_.store(0);
  importTotal_.store(static_cast<int64_t>(records.size() - first));
  importRunning_.store(true);
  struct Finish {
    std::atomic<bool>& running;
    ~Finish() { running.store(false); }
  } finish{importRunning_};

  std::map<std::string, int64_t> categories;
  try {
    for (const auto& c : ListCategories()) categories.emplace(c.name, c.id);
  } catch (const std::exception&) {
    // Unknown names are then created (or fail and read as no category) row by row.
  }

  // One handle for the whole import: after a restore has swapped the database, the rest of
  // the file must not land in the restored one.
  const auto db = this->db();
  size_t i = first;
  while (i < records.size()) {
    const size_t batchStart = i;
    std::exception_ptr failure;
    try {
      // Run again on a conflict with another counter: the batch then starts over from its own
      // first row and from the figures before it.
      const ImportResult before = result;
      const auto categoriesBefore = categories;
      db->transaction([&](Conn& conn) {
        i = batchStart;
        result = before;
        categories = categoriesBefore;
        failure = nullptr;
        // Codes drawn for rows without one must not clash with another counter's.
        conn.lockKey("goods_code");
        // The categories held for the batch, as they are now: one another counter deleted
        // meanwhile is made again by its name, never pointed at.
        std::vector<int64_t> categoryIds;
        for (const auto& [name, id] : categories) categoryIds.push_back(id);
        conn.lockRows("goods_category", categoryIds, LockMode::kShare);
        std::set<int64_t> present;
        conn.query("SELECT id FROM goods_category", {},
                   [&](SqlRow& r) { present.insert(r.getColumn(0).getInt64()); });
        std::erase_if(categories, [&](const auto& c) { return !present.contains(c.second); });
        ImportStatements st(conn);
        // One row, written or refused on its own. True when it ends the import, held in
        // `failure`; a lost transaction goes up, so the batch runs again.
        const auto rowEndsImport = [&](size_t k) {
          try {
            importRow(conn, st, *user, records[k], k + 1, categories, result);
            return false;
          } catch (const TransactionLost&) {
            throw;
          } catch (...) {
            failure = std::current_exception();
            return true;
          }
        };
        // The batch's rows are checked first and written together, in a few statements
        // whatever their number; when the server or the file refuses any of them, the batch
        // is written again row by row, each in a savepoint of its own, so that a refused row
        // costs only itself.
        const ImportResult checked = result;
        st.batching = true;
        for (size_t n = 0; i < records.size() && n < kImportBatchRows; ++i, ++n) {
          importDone_.store(static_cast<int64_t>(i - first));
          // Whatever ends the import keeps the rows before it: this batch is committed on the
          // way out like any other.
          if (rowEndsImport(i)) break;
        }
        try {
          conn.savepoint([&] { writeImportBatch(conn, st.rows); });
          return;
        } catch (const DbError&) {
          // Row by row below.
        }
        // Up to the record that ended the import, if one did.
        const size_t end = i;
        const std::exception_ptr ending = failure;
        i = batchStart;
        result = checked;
        st.batching = false;
        failure = nullptr;
        for (; i < end; ++i) {
          if (rowEndsImport(i)) return;
        }
        failure = ending;
      });
    } catch (const std::exception& e) {
      // The batch went with its transaction (a full disk, an I/O error, a lost lock); the rows
      // before it stay, and importing the file again writes the rest.
      throw AppError("导入中断，第 " + std::to_string(batchStart + 1) + " 行起未写入：" + e.what());
    }
    if (failure) std::rethrow_exception(failure);
    db->letWaitersIn();
  }

  importDone_.store(importTotal_.load());
  addLog(user->username, "商品", "商品导入",
         "导入 CSV：共 " + std::to_string(result.total) + " 条，成功 " +
             std::to_string(result.success) + " 条，失败 " + std::to_string(result.failed) + " 条",
         result.failed > 0 ? "失败" : "成功");
  return result;
}

ImportProgressState App::ImportProgress() {
  requireAdmin();
  ImportProgressState p;
  p.running = importRunning_.load();
  p.total = importTotal_.load();
  // A new import may reset the total between the two loads; never answer more done than read.
  p.done = std::min(importDone_.load(), p.total);
  return p;
}

}  // namespace tallybarn
