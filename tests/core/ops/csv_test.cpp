// The goods and inventory CSV files: the exact bytes of both exports, the dialogs, the import's
// rows and messages, a round trip, and a file saved by a spreadsheet program.
#include "ops/csv.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "app.h"
#include "platform/platform.h"
#include "test_app.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

namespace tallybarn {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::readFile;
using testing::server;
using testing::TempDir;
using testing::TestApp;
using testing::writeFile;
using Row = std::vector<std::string>;

int64_t addCategory(TestApp& t, const std::string& name) {
  t->db()->exec("INSERT INTO goods_category (name, sort) VALUES (?, 0)", {name});
  return std::stoll(t.value("SELECT id FROM goods_category WHERE name = ?", {name}));
}

struct G {
  std::string code{}, name{}, spec{}, unit = "件";
  double cost = 0, sale = 0, stock = 0, warn = 0;
  int64_t categoryId = 0, status = 1;
  std::string remark{};
};

void addGoods(TestApp& t, const G& g) {
  t->db()->exec(
      "INSERT INTO goods (goods_code, name, spec, unit, cost_price, sale_price, stock_num, "
      "warn_stock, category_id, status, remark) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {g.code, g.name, g.spec, g.unit, g.cost, g.sale, g.stock, g.warn, g.categoryId, g.status,
       g.remark});
}

// Every goods row with its category name, numbers as %g.
std::vector<Row> goodsTable(TestApp& t) {
  auto rows = t.rows(
      "SELECT g.goods_code, g.name, g.spec, g.unit, g.cost_price, g.sale_price, g.stock_num, "
      "g.warn_stock, COALESCE(c.name, ''), g.status, g.remark "
      "FROM goods g LEFT JOIN goods_category c ON c.id = g.category_id ORDER BY g.goods_code");
  for (auto& row : rows) {
    for (size_t i = 4; i <= 7; ++i) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", std::stod(row[i]));
      row[i] = buf;
    }
  }
  return rows;
}

void expectResult(const ImportResult& r, int64_t total, int64_t success, int64_t failed,
                  const std::vector<std::string>& errors) {
  EXPECT_EQ(r.total, total);
  EXPECT_EQ(r.success, success);
  EXPECT_EQ(r.failed, failed);
  EXPECT_EQ(r.errors, errors);
}

void expectCsvDialog(const ShownDialog& d, const std::string& kind, const std::string& title,
                     const std::string& defaultName) {
  EXPECT_EQ(d.kind, kind);
  EXPECT_EQ(d.title, title);
  EXPECT_EQ(d.defaultName, defaultName);
  ASSERT_EQ(d.filters.size(), 1u);
  EXPECT_EQ(d.filters[0].name, "CSV 文件 (*.csv)");
  EXPECT_EQ(d.filters[0].pattern, "*.csv");
}

// A catalogue whose texts need every quoting rule and whose numbers need trimNum's two forms.
void seedCatalogue(TestApp& t) {
  const int64_t hardware = addCategory(t, "五金");
  addGoods(t, {.code = "SP002",
               .name = "\\.",
               .cost = -3,
               .sale = 1e15,
               .stock = -1,
               .status = 0,
               .remark = "第一行\n第二行"});
  addGoods(t, {.code = "SP001",
               .name = "螺丝, 十字",
               .spec = " M4",
               .unit = "盒",
               .cost = 12.5,
               .sale = 20,
               .stock = 1,
               .warn = 0.125,
               .categoryId = hardware,
               .remark = "说\"明\""});
  addGoods(t, {.code = "A01",
               .name = "甲",
               .cost = 0.375,
               .sale = 2.5,
               .stock = 3,
               .warn = 3,
               .categoryId = 99,
               .remark = "\xE3\x80\x80全角"});
  addGoods(t, {.code = "SP003", .name = "负库存", .stock = -1, .warn = 2});
}

class CsvFiles : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    t.loginAdmin();
  }
  // Tests that bend SQLite with its own triggers and functions run on the file only.
  bool onFileOnly() { return t.engine() != Engine::kSqlite; }
  // A goods row named "坏" is refused by the database itself, in each engine's own words.
  void refuseGoodsNamedBad() {
    if (t.engine() == Engine::kSqlite) {
      t->db()->exec(
          "CREATE TRIGGER refuse_bad BEFORE INSERT ON goods WHEN NEW.name = '坏' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
      return;
    }
    server()->sql(t.database(),
                  "CREATE FUNCTION refuse_bad() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                  "IF NEW.name = '坏' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$; "
                  "CREATE TRIGGER refuse_bad BEFORE INSERT ON goods FOR EACH ROW EXECUTE "
                  "FUNCTION refuse_bad()");
  }
  std::string path(const std::string& name) const { return (out.path() / name).string(); }
  ImportResult importText(const std::string& bytes) {
    writeFile(out.path() / "in.csv", bytes);
    t.dialogs().queueAnswer(path("in.csv"));
    return t->ImportGoodsCSV();
  }

  TestApp t;
  TempDir out;
};

TEST_P(CsvFiles, GoodsExportWritesTheExactFileInCodeOrder) {
  seedCatalogue(t);
  t.dialogs().queueAnswer(path("stock"));
  EXPECT_EQ(t->ExportGoodsCSV(), path("stock.csv"));
  EXPECT_EQ(readFile(path("stock.csv")),
            "\xEF\xBB\xBF"
            "商品编码,商品名称,规格,单位,成本价,售价,预警库存,分类,备注\n"
            "A01,甲,,件,0.38,2.50,3,,\"\xE3\x80\x80全角\"\n"
            "SP001,\"螺丝, 十字\",\" M4\",盒,12.50,20,0.12,五金,\"说\"\"明\"\"\"\n"
            "SP002,\"\\.\",,件,-3,1000000000000000,0,,\"第一行\n第二行\"\n"
            "SP003,负库存,,件,0,0,2,,\n");
  const auto shown = t.dialogs().shown();
  ASSERT_EQ(shown.size(), 1u);
  expectCsvDialog(shown[0], "save", "导出商品档案", "商品档案-2024-03-15.csv");
  EXPECT_EQ(t.lastLog(), (Row{"boss", "商品", "商品档案", "导出 CSV，共 4 条", "成功"}));
}

TEST_P(CsvFiles, InventoryExportWritesTotalsAndTheLowStockState) {
  seedCatalogue(t);
  t.dialogs().queueAnswer(path("stock.CSV"));
  EXPECT_EQ(t->ExportInventoryCSV(), path("stock.CSV"));
  EXPECT_FALSE(fs::exists(path("stock.CSV.csv")));
  EXPECT_EQ(readFile(path("stock.CSV")),
            "\xEF\xBB\xBF"
            "商品编码,商品名称,规格,单位,库存数量,预警库存,成本价,售价,成本总额,预估销售总额,"
            "状态\n"
            "A01,甲,,件,3,3,0.38,2.50,1.13,7.50,库存不足\n"
            "SP001,\"螺丝, 十字\",\" M4\",盒,1,0.12,12.50,20,12.50,20,正常\n"
            "SP002,\"\\.\",,件,-1,0,-3,1000000000000000,3,-1000000000000000,正常\n"
            "SP003,负库存,,件,-1,2,0,0,0,0,库存不足\n");
  const auto shown = t.dialogs().shown();
  ASSERT_EQ(shown.size(), 1u);
  expectCsvDialog(shown[0], "save", "导出库存数据", "库存数据-2024-03-15.csv");
  EXPECT_EQ(t.lastLog(), (Row{"boss", "库存", "库存数据", "导出 CSV，共 4 条", "成功"}));
}

TEST_P(CsvFiles, EmptyCatalogueExportsTheHeadingOnly) {
  t.dialogs().queueAnswer(path("empty.csv"));
  EXPECT_EQ(t->ExportGoodsCSV(), path("empty.csv"));
  EXPECT_EQ(readFile(path("empty.csv")),
            "\xEF\xBB\xBF商品编码,商品名称,规格,单位,成本价,售价,预警库存,分类,备注\n");
  EXPECT_EQ(t.lastLog(), (Row{"boss", "商品", "商品档案", "导出 CSV，共 0 条", "成功"}));
}

TEST_P(CsvFiles, CancelledDialogsWriteNothingAndLogNothing) {
  seedCatalogue(t);
  const int64_t logs = t.logCount();
  EXPECT_EQ(t->ExportGoodsCSV(), "");
  EXPECT_EQ(t->ExportInventoryCSV(), "");
  const ImportResult r = t->ImportGoodsCSV();
  expectResult(r, 0, 0, 0, {});
  EXPECT_EQ(Json(r).dump(), R"({"total":0,"success":0,"failed":0,"errors":[]})");
  EXPECT_EQ(t.logCount(), logs);
  EXPECT_TRUE(fs::is_empty(out.path()));
  const auto shown = t.dialogs().shown();
  ASSERT_EQ(shown.size(), 3u);
  expectCsvDialog(shown[2], "open", "导入商品档案", "");
}

TEST_P(CsvFiles, RefusalsBeforeAndAfterTheDialog) {
  TestApp anon;
  EXPECT_EQ(errorOf([&] { anon->ExportGoodsCSV(); }), "登录已失效，请重新登录");
  anon.loginUser();
  EXPECT_EQ(errorOf([&] { anon->ExportGoodsCSV(); }), "当前账号无此操作权限");
  EXPECT_EQ(errorOf([&] { anon->ExportInventoryCSV(); }), "当前账号无此操作权限");
  EXPECT_EQ(errorOf([&] { anon->ImportGoodsCSV(); }), "当前账号无此操作权限");
  EXPECT_TRUE(anon.dialogs().shown().empty());

  const int64_t logs = t.logCount();
  t.dialogs().queueFailure("无法显示对话框");
  EXPECT_EQ(errorOf([&] { t->ImportGoodsCSV(); }), "无法显示对话框");
  const std::string missing = path("missing/goods");
  t.dialogs().queueAnswer(missing);
  EXPECT_EQ(errorOf([&] { t->ExportGoodsCSV(); }),
            "open " + missing + ".csv: " + platform::errorText(testing::kMissingFolderError));
  for (const std::string& unreadable : {path("none.csv"), out.path().string()}) {
    t.dialogs().queueAnswer(unreadable);
    EXPECT_EQ(errorOf([&] { t->ImportGoodsCSV(); }), "无法读取文件") << unreadable;
  }
  EXPECT_EQ(t.logCount(), logs);
}

TEST_P(CsvFiles, ExportThenImportUpdatesEveryGoodsAndCreatesNone) {
  const int64_t hardware = addCategory(t, "五金");
  addCategory(t, "包装");
  addGoods(t, {.code = "SP001",
               .name = "螺丝, 十字",
               .spec = " M4",
               .unit = "盒",
               .cost = 1.234,
               .sale = 20,
               .stock = 7,
               .warn = 5,
               .categoryId = hardware,
               .remark = "说\"明\"\n第二行"});
  addGoods(t, {.code = "SP002", .name = "\\.", .cost = -3, .stock = -2, .status = 0});
  addGoods(t, {.code = "B7", .name = "胶带", .unit = "卷", .sale = 6.8, .stock = 1.5});
  const auto ids = t.rows("SELECT id, goods_code FROM goods ORDER BY id");
  auto before = goodsTable(t);

  t.dialogs().queueAnswer(path("goods.csv"));
  ASSERT_EQ(t->ExportGoodsCSV(), path("goods.csv"));
  t.dialogs().queueAnswer(path("goods.csv"));
  expectResult(t->ImportGoodsCSV(), 3, 3, 0, {});

  before[1][4] = "1.23";  // the file carries two decimals
  // Fields are trimmed on import, so the leading space of 规格 goes.
  before[1][2] = "M4";
  EXPECT_EQ(goodsTable(t), before);
  EXPECT_EQ(t.rows("SELECT id, goods_code FROM goods ORDER BY id"), ids);
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods_category"), "2");
  EXPECT_EQ(t.lastLog(),
            (Row{"boss", "商品", "商品导入", "导入 CSV：共 3 条，成功 3 条，失败 0 条", "成功"}));
  EXPECT_EQ(t.integrity(), "ok");
}

TEST_P(CsvFiles, ImportCreatesUpdatesAndRefusesRowByRow) {
  const int64_t old = addCategory(t, "旧类");
  addGoods(t, {.code = "OLD1",
               .name = "旧一",
               .cost = 9,
               .stock = 7,
               .categoryId = old,
               .status = 0,
               .remark = "旧备注"});
  addGoods(t, {.code = "SP003", .name = "旧三", .cost = 1});
  refuseGoodsNamedBad();
  const int64_t logsBefore = t.logCount();

  const ImportResult r = importText(
      "商品编码(必填),商品名称,规格,单位,成本价,售价,预警库存,分类,备注\n"  // 1
      "SP001,螺丝,M4,,¥12.50,20,5,五金,备注\n"                              // 2
      " , ,  ,\n"                                                           // 3 blank
      "\n"                                                                  //   no record
      "SP002,  ,,,1,1,1,,\n"                                                // 4
      "SP003,垫片,,,\"1,200\",1,1,,\n"                                      // 5
      ",自动一,,,,,,,\n"                                                    // 6
      ",自动二,,,-3,,,,\n"                                                  // 7
      "NEW1,新的,,,1,2,3,,第一次\n"                                         // 8
      "NEW1,新的改,箱,,4,5,6,五金,第二次\n"                                 // 9
      "SP100,坏,,,1,1,1,新分类,\n"                                          // 10
      "OLD1,旧一改, 规格 ,个,2,3,0,,\n"                                     // 11
      "X1,全角,,,￥5,,,,\n"                                                 // 12
      "X2,多列,,,1,1,1,,备注,多余,更多\n"                                   // 13
      "X3,短行\n");                                                         // 14

  expectResult(r, 12, 8, 4,
               {"第 4 行：商品名称不能为空", "第 5 行：价格或预警库存格式不正确",
                "第 10 行：写入失败（编码可能重复）", "第 12 行：价格或预警库存格式不正确"});
  EXPECT_EQ(goodsTable(t),
            (std::vector<Row>{
                {"NEW1", "新的改", "箱", "件", "4", "5", "0", "6", "五金", "1", "第二次"},
                {"OLD1", "旧一改", "规格", "个", "2", "3", "7", "0", "", "0", ""},
                {"SP001", "螺丝", "M4", "件", "12.5", "20", "0", "5", "五金", "1", "备注"},
                {"SP003", "旧三", "", "件", "1", "0", "0", "0", "", "1", ""},
                {"SP004", "自动一", "", "件", "0", "0", "0", "0", "", "1", ""},
                {"SP005", "自动二", "", "件", "-3", "0", "0", "0", "", "1", ""},
                {"X2", "多列", "", "件", "1", "1", "0", "1", "", "1", "备注"},
                {"X3", "短行", "", "件", "0", "0", "0", "0", "", "1", ""},
            }));
  EXPECT_EQ(t.value("SELECT category_id FROM goods WHERE goods_code = 'OLD1'"), "0");
  EXPECT_EQ(t.rows("SELECT name FROM goods_category ORDER BY id"),
            (std::vector<Row>{{"旧类"}, {"五金"}, {"新分类"}}));
  EXPECT_EQ(t.rows("SELECT operator, op_type, target, detail, result FROM sys_log WHERE id > "
                   "(SELECT MAX(id) - 3 FROM sys_log) ORDER BY id"),
            (std::vector<Row>{
                {"boss", "分类", "五金", "新增商品分类", "成功"},
                {"boss", "分类", "新分类", "新增商品分类", "成功"},
                {"boss", "商品", "商品导入", "导入 CSV：共 12 条，成功 8 条，失败 4 条", "失败"},
            }));
  EXPECT_EQ(t.logCount(), logsBefore + 3);
  EXPECT_EQ(t.integrity(), "ok");
}

// A batch with no refused row is written in a few statements, and must come out as row by row
// would: a code given twice takes its last row's values, a goods already there keeps its stock
// and status, and rows without a code draw the codes they would have drawn in turn, past the SP
// codes of the rows before them.
TEST_P(CsvFiles, BatchWrittenTogetherEndsAsRowByRow) {
  addGoods(t, {.code = "OLD1", .name = "旧一", .cost = 9, .stock = 7, .status = 0});
  addGoods(t, {.code = "SP003", .name = "旧三", .cost = 1});
  const ImportResult r = importText(
      "商品编码,商品名称,规格,单位,成本价,售价,预警库存,分类,备注\n"
      "SP001,螺丝,M4,,12.5,20,5,五金,\n"
      ",自动一,,,,,,,\n"
      "SP010,十,,,1,1,1,,\n"
      ",自动二,,,2,,,,\n"
      "NEW1,新的,,,1,2,3,,第一次\n"
      "NEW1,新的改,箱,,4,5,6,五金,第二次\n"
      "OLD1,旧一改,规格,个,2,3,0,,\n"
      "SP003,旧三改,,,1,,,,\n");
  expectResult(r, 8, 8, 0, {});
  EXPECT_EQ(goodsTable(t),
            (std::vector<Row>{
                {"NEW1", "新的改", "箱", "件", "4", "5", "0", "6", "五金", "1", "第二次"},
                {"OLD1", "旧一改", "规格", "个", "2", "3", "7", "0", "", "0", ""},
                {"SP001", "螺丝", "M4", "件", "12.5", "20", "0", "5", "五金", "1", ""},
                {"SP003", "旧三改", "", "件", "1", "0", "0", "0", "", "1", ""},
                {"SP004", "自动一", "", "件", "0", "0", "0", "0", "", "1", ""},
                {"SP010", "十", "", "件", "1", "1", "0", "1", "", "1", ""},
                {"SP011", "自动二", "", "件", "2", "0", "0", "0", "", "1", ""},
            }));
  EXPECT_EQ(t.integrity(), "ok");
}

// A code or category name past the length both engines keep is refused on its row, as the
// goods form refuses it, instead of failing on the server as a duplicate.
TEST_P(CsvFiles, ImportRefusesCodesAndCategoriesPastTheLength) {
  const std::string code(201, 'C'), category(201, 'K');
  const ImportResult r = importText("A1,可乐,,,1,1,1,,\n" + code + ",长编码,,,1,1,1,,\n" +
                                    "A2,长分类,,,1,1,1," + category + ",\n");
  expectResult(r, 3, 1, 2,
               {"第 2 行：商品编码不能超过 200 个字符", "第 3 行：分类名称不能超过 200 个字符"});
  EXPECT_EQ(t.rows("SELECT goods_code FROM goods"), (std::vector<Row>{{"A1"}}));
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods_category"), "0");
}

TEST_P(CsvFiles, FirstRecordIsDataWithoutTheHeading) {
  const ImportResult r = importText(
      "SP010,无表头,,,1,1,1,,\n"
      ",,,,\n"
      "\xE3\x80\x80, \t\n"
      "SP011,,,,,,,,\n");
  expectResult(r, 2, 1, 1, {"第 4 行：商品名称不能为空"});
  EXPECT_EQ(t.rows("SELECT goods_code, name FROM goods"), (std::vector<Row>{{"SP010", "无表头"}}));
}

TEST_P(CsvFiles, LineEndsAndByteOrderMarkReadAlike) {
  // No heading, so a mark left in place would become part of the first code; the quoted last
  // field makes a CR left in place a parse error.
  const std::string lf = "SP001,甲,,,1,2,3,,\"备注\"\nSP002,乙,,,,,,,\"\"\n";
  std::string crlf;
  for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& text : {lf, crlf, "\xEF\xBB\xBF" + lf, "\xEF\xBB\xBF" + crlf}) {
    TestApp fresh;
    fresh.loginAdmin();
    writeFile(out.path() / "in.csv", text);
    fresh.dialogs().queueAnswer(path("in.csv"));
    expectResult(fresh->ImportGoodsCSV(), 2, 2, 0, {});
    EXPECT_EQ(fresh.rows("SELECT goods_code, name, remark FROM goods ORDER BY goods_code"),
              (std::vector<Row>{{"SP001", "甲", "备注"}, {"SP002", "乙", ""}}));
  }
}

TEST_P(CsvFiles, MalformedFileWritesNothing) {
  const int64_t logs = t.logCount();
  for (const std::string& text : {
           std::string("SP001,甲,,,1,1,1,新类,\nSP002,乙,,,1,1,1,,\nSP003,\"丙\"x,,,1,1,1,,\n"),
           std::string("SP001,甲,,,1,1,1,新类,\nSP002,乙\"二,,,1,1,1,,\n"),
           std::string("SP001,甲,,,1,1,1,新类,\nSP002,\"乙,,,1,1,1,,\n"),
       }) {
    EXPECT_EQ(errorOf([&] { importText(text); }), "CSV 解析失败，请检查文件格式");
  }
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods"), "0");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods_category"), "0");
  EXPECT_EQ(t.logCount(), logs);
}

TEST_P(CsvFiles, HeadingOnlyFileCountsNothing) {
  expectResult(importText("\xEF\xBB\xBF商品编码,商品名称\n"), 0, 0, 0, {});
  EXPECT_EQ(t.lastLog(),
            (Row{"boss", "商品", "商品导入", "导入 CSV：共 0 条，成功 0 条，失败 0 条", "成功"}));
}

// The sheet is converted by the spreadsheet program itself, so the test reads what a shop's
// own export looks like: every text quoted, no byte-order mark, numbers as shown. The program
// is the Linux one, which a Windows test cannot start.
#ifndef _WIN32
TEST_P(CsvFiles, FileSavedByLibreOfficeImportsAsTyped) {
  const fs::path sheet = fs::path(__FILE__).parent_path().parent_path() / "data" / "goods.fods";
  ASSERT_TRUE(fs::exists(sheet));
  const std::string cmd = "soffice --headless '-env:UserInstallation=file://" +
                          (out.path() / "profile").string() +
                          "' --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1' --outdir '" +
                          out.path().string() + "' '" + sheet.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0)
      << "soffice failed (scripts/setup installs libreoffice-calc-nogui): " << cmd;
  const fs::path csv = out.path() / "goods.csv";
  ASSERT_TRUE(fs::exists(csv));

  t.dialogs().queueAnswer(csv.string());
  expectResult(t->ImportGoodsCSV(), 3, 3, 0, {});
  EXPECT_EQ(goodsTable(t),
            (std::vector<Row>{
                {"00123", "螺丝, 十字槽", "M4×20", "盒", "12.5", "20", "0", "5", "五金", "1",
                 "他说\"好用\""},
                {"SP001", "胶带 \"宽\"", "48mm", "卷", "3.75", "6.8", "0", "0", "包装, 耗材", "1",
                 "两行\n备注"},
                {"SP900", "劳保手套", "", "件", "-3", "1200", "0", "10", "五金", "1", ""},
            }));
}
#endif

// ---- Batches: each row in a savepoint, a commit every kImportBatchRows records.

// A goods file of `rows` data rows after the heading, row n (counted like the messages, the
// heading being row 1) coded C<n> and named 名<n>, unless `name` names it otherwise.
std::string numberedFile(size_t rows, const std::function<std::string(size_t)>& name = nullptr) {
  std::string text = "商品编码,商品名称,规格,单位,成本价,售价,预警库存,分类,备注\n";
  for (size_t n = 2; n < rows + 2; ++n) {
    const std::string given = name ? name(n) : "";
    text += "C" + std::to_string(n) + "," + (given.empty() ? "名" + std::to_string(n) : given) +
            ",,,1,2,3," + (n == kImportBatchRows + 1 ? "边界类" : "") + ",\n";
  }
  return text;
}

// Rows refused in the middle of a batch, as the last row of one and the first of the next,
// and as the file's last row: each costs only itself, and the rows around it are written.
TEST_P(CsvFiles, BatchedImportRefusesRowsAloneWhereverTheyFall) {
  refuseGoodsNamedBad();
  const size_t last = 2 * kImportBatchRows + 3;  // the third batch holds three rows
  const std::set<size_t> refused = {300, kImportBatchRows + 1, kImportBatchRows + 2, last};
  const size_t unnamed = 700;
  const ImportResult r = importText(numberedFile(last - 1, [&](size_t n) {
    return refused.count(n) ? "坏" : n == unnamed ? " " : "";
  }));

  std::vector<std::string> errors;
  for (const size_t n : {size_t{300}, kImportBatchRows + 1, kImportBatchRows + 2}) {
    errors.push_back("第 " + std::to_string(n) + " 行：写入失败（编码可能重复）");
  }
  errors.push_back("第 700 行：商品名称不能为空");
  errors.push_back("第 " + std::to_string(last) + " 行：写入失败（编码可能重复）");
  const auto total = static_cast<int64_t>(last - 1);
  expectResult(r, total, total - 5, 5, errors);

  std::vector<Row> want;
  for (size_t n = 2; n <= last; ++n) {
    if (!refused.count(n) && n != unnamed) want.push_back({"C" + std::to_string(n)});
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(t.rows("SELECT goods_code FROM goods ORDER BY goods_code"), want);
  // The category of a refused row at the batch edge is kept, with its own log row.
  EXPECT_EQ(t.rows("SELECT name FROM goods_category"), (std::vector<Row>{{"边界类"}}));
  EXPECT_EQ(t.rows("SELECT target, detail, result FROM sys_log WHERE id > "
                   "(SELECT MAX(id) - 2 FROM sys_log) ORDER BY id"),
            (std::vector<Row>{{"边界类", "新增商品分类", "成功"},
                              {"商品导入",
                               "导入 CSV：共 " + std::to_string(total) + " 条，成功 " +
                                   std::to_string(total - 5) + " 条，失败 5 条",
                               "失败"}}));
  EXPECT_EQ(Json(t->ImportProgress()).dump(),
            Json({{"running", false}, {"done", total}, {"total", total}}).dump());
  EXPECT_EQ(t.integrity(), "ok");
}

// A failure that ends the transaction itself (here a trigger that rolls it back, as a full
// disk may) ends the import: the batches committed before stay, the broken one is gone, and
// importing the same file again writes the rest.
TEST_P(CsvFiles, FailureThatEndsTheImportKeepsEarlierBatchesAndAReimportFinishes) {
  if (onFileOnly()) GTEST_SKIP() << "uses SQLite's triggers";
  t->db()->exec(
      "CREATE TRIGGER break_all BEFORE INSERT ON goods WHEN NEW.name = '断' "
      "BEGIN SELECT RAISE(ROLLBACK, 'disk I/O error'); END");
  const size_t rows = 2 * kImportBatchRows + 10;
  const size_t broken = kImportBatchRows + 50;
  const std::string file = numberedFile(rows, [&](size_t n) { return n == broken ? "断" : ""; });
  const int64_t logs = t.logCount();
  EXPECT_EQ(errorOf([&] { importText(file); }),
            "导入中断，第 " + std::to_string(kImportBatchRows + 2) + " 行起未写入：disk I/O error");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods"), std::to_string(kImportBatchRows));
  EXPECT_EQ(t.value("SELECT MAX(CAST(SUBSTR(goods_code, 2) AS INTEGER)) FROM goods"),
            std::to_string(kImportBatchRows + 1));
  // The last row of the first batch brought its category; no row for the import itself.
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods_category"), "1");
  EXPECT_EQ(t.logCount(), logs + 1);
  EXPECT_FALSE(t->ImportProgress().running);

  t->db()->exec("DROP TRIGGER break_all");
  expectResult(importText(file), static_cast<int64_t>(rows), static_cast<int64_t>(rows), 0, {});
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods"), std::to_string(rows));
  EXPECT_EQ(t.value("SELECT name FROM goods WHERE goods_code = ?", {"C" + std::to_string(broken)}),
            "断");
  EXPECT_EQ(t.integrity(), "ok");
}

// Calls from other pages wait for the batch in progress, not for the whole import: the
// connection's mutex alone would hand it straight back to the import after each commit.
TEST_P(CsvFiles, OtherCallsGetInBetweenBatches) {
  if (onFileOnly()) GTEST_SKIP() << "uses SQLite's triggers";
  // Every inserted row calls gate(), which slows the import down until the other call has run.
  struct Gate {
    std::atomic<int> rows{0};
    std::atomic<bool> otherDone{false};
    std::atomic<bool> doneBeforeLastRow{false};
    int lastRow = 0;
  } gate;
  const size_t rows = 3 * kImportBatchRows;
  gate.lastRow = static_cast<int>(rows);
  t->db()->run([&](Conn& c) {
    sqlite3_create_function_v2(
        c.raw().getHandle(), "gate", 0, SQLITE_UTF8, &gate,
        [](sqlite3_context* ctx, int, sqlite3_value**) {
          auto& g = *static_cast<Gate*>(sqlite3_user_data(ctx));
          if (++g.rows == g.lastRow) g.doneBeforeLastRow = g.otherDone.load();
          if (!g.otherDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        nullptr, nullptr, nullptr);
    c.exec("CREATE TEMP TRIGGER slow AFTER INSERT ON goods BEGIN SELECT gate(); END");
  });

  std::string seen;
  std::thread other([&] {
    while (gate.rows == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seen = t.value("SELECT COUNT(*) FROM goods");
    gate.otherDone = true;
  });
  const ImportResult r = importText(numberedFile(rows));
  other.join();
  expectResult(r, static_cast<int64_t>(rows), static_cast<int64_t>(rows), 0, {});
  EXPECT_TRUE(gate.doneBeforeLastRow) << "the other call waited for the whole import";
  // It ran between two commits and saw the first batch whole.
  EXPECT_EQ(seen, std::to_string(kImportBatchRows));
}

// ---- Exports replace the chosen file only when whole.

#ifndef _WIN32
// A write that fails part-way (the file-size limit stands in for a full disk) leaves an
// earlier export of that name as it was, and no partial file beside it. Before, the chosen
// file was emptied first, so the earlier export was lost and a cut-off file left.
TEST_P(CsvFiles, FailedExportLeavesTheOldFileAndNoPartialOne) {
  for (int n = 0; n < 400; ++n) {
    addGoods(t, {.code = "G" + std::to_string(1000 + n), .name = std::string(200, 'x')});
  }
  const std::string target = path("goods.csv");
  const std::string old = "an earlier export\n";
  writeFile(target, old);
  const auto before = t.logCount();

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 32 * 1024;  // the file would be some 80 KiB
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  for (const bool inventory : {false, true}) {
    t.dialogs().queueAnswer(target);
    const std::string err =
        errorOf([&] { inventory ? t->ExportInventoryCSV() : t->ExportGoodsCSV(); });
    EXPECT_EQ(err, "write " + target + ": " + platform::errorText(EFBIG)) << inventory;
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(readFile(target), old);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(out.path())) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"goods.csv"}));
  EXPECT_EQ(t.logCount(), before);

  // With room again, the same export replaces the file whole.
  t.dialogs().queueAnswer(target);
  ASSERT_EQ(t->ExportGoodsCSV(), target);
  const std::string whole = readFile(target);
  EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 401);
  EXPECT_TRUE(whole.ends_with("G1399," + std::string(200, 'x') + ",,件,0,0,0,,\n"));
}
#endif

// A file that cannot be put in place (a folder of that name) leaves no sibling behind.
TEST_P(CsvFiles, ExportOverAFolderFailsAndLeavesNothing) {
  seedCatalogue(t);
  fs::create_directory(out.path() / "taken.csv");
  t.dialogs().queueAnswer(path("taken.csv"));
  EXPECT_EQ(errorOf([&] { t->ExportGoodsCSV(); }).rfind("rename " + path("taken.csv") + ": ", 0),
            0u);
  EXPECT_TRUE(fs::is_directory(out.path() / "taken.csv"));
  EXPECT_TRUE(fs::is_empty(out.path() / "taken.csv"));
  EXPECT_FALSE(fs::exists(path("taken.csv.partial")));
}

TEST(EnsureExt, AddsTheExtensionUnlessPresentInAnyCase) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"stock", "stock.csv"},
      {"stock.csv", "stock.csv"},
      {"stock.CSV", "stock.CSV"},
      {"stock.Csv", "stock.Csv"},
      {"stock.csv.txt", "stock.csv.txt.csv"},
      {"stockcsv", "stockcsv.csv"},
      {"/tmp/库存.CsV", "/tmp/库存.CsV"},
      {"", ".csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(ensureExt(c.path, ".csv"), c.want) << c.path;
}

TEST(ParseFloatCell, ReadsPlainDecimalsAndRefusesTheRest) {
  struct Case {
    std::string text;
    std::optional<double> want;
  } cases[] = {
      {"", 0.0},
      {"  ", 0.0},
      {"¥", 0.0},
      {"12.5", 12.5},
      {"¥12.50", 12.5},
      {"¥ 12.50 ", 12.5},
      {"-3", -3.0},
      {"+4", 4.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"2.5E-2", 0.025},
      {"1e-400", 0.0},
      {"1,200", std::nullopt},
      {"￥5", std::nullopt},  // the full-width sign
      {"¥¥5", std::nullopt},
      {"5¥", std::nullopt},
      {"abc", std::nullopt},
      {"inf", std::nullopt},
      {"Infinity", std::nullopt},
      {"nan", std::nullopt},
      {"0x10", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"1 000", std::nullopt},
      {"１２", std::nullopt},  // full-width digits
      {"12.5.1", std::nullopt},
      {"1_000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFloatCell(c.text), c.want) << "[" << c.text << "]";
}

// ImportProgress must answer while the import waits for the connection: a progress call that
// read the database would hang behind it.
TEST_P(CsvFiles, ProgressCountsRowsReadAndAnswersWhileTheImportWaits) {
  auto progress = [&] { return Json(t->ImportProgress()).dump(); };
  EXPECT_EQ(progress(), R"({"running":false,"done":0,"total":0})");

  // Heading, two goods, one blank row and one refused row: five records, four after the heading.
  writeFile(out.path() / "in.csv", "商品编码,商品名称\nA1,甲\n,\nA2,乙\nA3,\n");
  t.dialogs().queueAnswer(path("in.csv"));
  ImportResult r;
  std::string seen;
  std::thread worker;
  t->db()->run([&](Conn&) {
    worker = std::thread([&] { r = t->ImportGoodsCSV(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!t->ImportProgress().running && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    seen = progress();
  });
  worker.join();
  EXPECT_EQ(seen, R"({"running":true,"done":0,"total":4})");
  EXPECT_EQ(progress(), R"({"running":false,"done":4,"total":4})");
  expectResult(r, 3, 2, 1, {"第 5 行：商品名称不能为空"});

  TestApp clerk;
  clerk.loginUser();
  EXPECT_EQ(errorOf([&] { clerk->ImportProgress(); }), "当前账号无此操作权限");
}

TALLYBARN_BOTH_ENGINES(CsvFiles);

}  // namespace
}  // namespace tallybarn
