// Goods: the automatic code, the filters and the low-stock rule of the listings, the inventory
// values, saving and switching goods, and the access rules of the master-data operations.
#include "ops/goods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>

#include "app.h"
#include "test_app.h"
#include "text.h"

namespace tallybarn {
namespace {

using testing::errorOf;
using testing::TestApp;

// The suites derived from EngineTest are parameterised by database engine, so an expectation in a
// TEST_P has to hold on SQLite and PostgreSQL alike unless the test branches on GetParam(), as
// ANulIsNeverCut does.
class GoodsCode : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(GoodsCode);
class GoodsListing : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(GoodsListing);
class GoodsPage : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(GoodsPage);
class MasterDataAccess : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(MasterDataAccess);
class SaveGoods : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(SaveGoods);
class SearchGoods : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(SearchGoods);
class SetGoodsStatus : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(SetGoodsStatus);
using Row = std::vector<std::string>;

// The threshold comes first, so {5, 4.5} reads as "warn at 5, 4.5 in stock". The INSERT in
// insertGoods lists the two columns the other way round and therefore names the members.
struct Stock {
  double warn = 0, stock = 0;
};

// Inserts a goods row directly; answers its id.
int64_t insertGoods(TestApp& t, const std::string& code, const std::string& name = "货",
                    const std::string& spec = "", int64_t categoryId = 0, Stock s = {},
                    int64_t status = 1) {
  // Going past SaveGoods needs no login, writes no log entry and applies no trimming or checks.
  // That lets tests plant rows SaveGoods would refuse or change, such as a category id that does
  // not exist.
  t->db()->exec(
      "INSERT INTO goods (goods_code, name, spec, unit, stock_num, warn_stock, category_id, "
      "status) VALUES (?, ?, ?, '件', ?, ?, ?, ?)",
      {code, name, spec, s.stock, s.warn, categoryId, status});
  // The id is looked up by code, so the code has to be one the table does not hold yet.
  return std::stoll(t.value("SELECT id FROM goods WHERE goods_code = ?", {code}));
}

// Keeps the order of the listing, so comparing the result with an expected vector checks the
// sorting as well as the selection.
std::vector<std::string> codes(const std::vector<Goods>& goods) {
  std::vector<std::string> out;
  for (const auto& g : goods) out.push_back(g.goodsCode);
  return out;
}

// Asks nextGoodsCode directly on a connection, so the rule can be tested without a session and
// without saving goods.
std::string nextCode(TestApp& t) {
  return t->db()->run([](Conn& c) { return nextGoodsCode(c); });
}

// The id keeps its default, which makes SaveGoods create a row; a test that wants an edit sets the
// id afterwards. An empty code asks for a generated one.
Goods goods(const std::string& name, const std::string& code = "") {
  Goods g;
  g.name = name;
  g.goodsCode = code;
  return g;
}

void expectIntact(TestApp& t) { EXPECT_EQ(t.integrity(), "ok"); }

// The greatest code is found by length first, then by text, among codes starting with SP in either
// case; only then is its number read. SP1000 beats SP999 by length and gives SP1001. SPX12 is as
// long as SP999 but sorts after it, has no number, and so restarts at SP001. SPA is shorter than
// SP007 and loses, which gives SP008.
TEST_P(GoodsCode, NextCodeFollowsTheGreatestSpCode) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;
    std::string want;
  } cases[] = {
      {"empty table", {}, "SP001"},
      {"padded to three digits", {"SP009", "SP002"}, "SP010"},
      {"longer code counts as greater", {"SP999", "SP1000"}, "SP1001"},
      {"past three digits", {"SP1000"}, "SP1001"},
      {"other codes ignored", {"ABC999", "SP041"}, "SP042"},
      {"greatest SP code has no number", {"SP999", "SPX12"}, "SP001"},
      {"lower-case prefix is matched but not read", {"SP005", "sp1234"}, "SP001"},
      {"shorter odd code loses to a longer number", {"SP007", "SPA"}, "SP008"},
      {"bare prefix", {"SP"}, "SP001"},
      {"a sign is no number", {"SP-50"}, "SP001"},
      {"too large for a number", {"SP99999999999999999999"}, "SP001"},
  };
  for (const auto& c : cases) {
    // Each case needs an empty table, because codes left by an earlier case would take part in the
    // search for the greatest.
    TestApp t;
    for (const auto& code : c.existing) insertGoods(t, code);
    EXPECT_EQ(nextCode(t), c.want) << c.name;
  }
}

TEST_P(GoodsCode, SaveWithEmptyCodeTakesTheNextCode) {
  TestApp t;
  t.loginAdmin();
  EXPECT_EQ(t->SaveGoods(goods("可乐")).goodsCode, "SP001");
  // A row planted between the two saves shows that the next code is derived from the table at each
  // save and not counted on from the last generated one: SP009 leads to SP010, not SP002.
  insertGoods(t, "SP009");
  // A code of a space and an ideographic space is empty once trimmed, so it also gets a generated
  // code.
  EXPECT_EQ(t->SaveGoods(goods("雪碧", " \u3000")).goodsCode, "SP010");
  EXPECT_EQ(t.value("SELECT name FROM goods WHERE goods_code = 'SP010'"), "雪碧");
}

TEST_P(GoodsCode, GeneratedCodeAlreadyTakenIsADuplicate) {
  TestApp t;
  t.loginAdmin();
  // SPX12 sorts above SP001 and holds no number, so the generated code is SP001 again, which is
  // taken. The save must then fail as an ordinary duplicate, leaving both the table and the log as
  // they were.
  insertGoods(t, "SP001");
  insertGoods(t, "SPX12");
  const int64_t logs = t.logCount();
  EXPECT_EQ(errorOf([&] { t->SaveGoods(goods("可乐")); }), "商品编码已存在");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods"), "2");
  EXPECT_EQ(t.logCount(), logs);
}

// Goods are low when the threshold is above zero and the stock is at or below it. A threshold of 0
// switches the rule off even for a stock of -5, while 5 against 5 already counts as low. The
// letters leading the codes make the listing order equal the case order, which the comparison by
// index at the end relies on.
TEST_P(GoodsListing, LowStockRuleThroughOnlyWarnAndIsLowStock) {
  struct Case {
    const char* code;
    Stock s;
    bool low;
  } cases[] = {
      {"A-no-threshold", {0, 0}, false},
      {"B-no-threshold-negative", {0, -5}, false},
      {"C-equal", {5, 5}, true},
      {"D-above", {5, 5.01}, false},
      {"E-below-fraction", {5, 4.5}, true},
      {"F-negative-stock", {5, -1}, true},
      {"G-disabled-low", {2, 1}, true},
  };
  TestApp t;
  std::vector<std::string> wantLow;
  for (const auto& c : cases) {
    // Only the case whose code starts with G is stored as disabled; it must still show up among
    // the low ones.
    insertGoods(t, c.code, "货", "", 0, c.s, c.code[0] == 'G' ? 0 : 1);
    if (c.low) wantLow.push_back(c.code);
  }
  // The query fields are keyword, category id and the low-stock switch. The same query goes to the
  // inventory list, so the two screens cannot drift apart in what they call low.
  EXPECT_EQ(codes(t->ListGoods({"", 0, true})), wantLow);
  std::vector<std::string> inventoryLow;
  for (const auto& r : t->InventoryList({"", 0, true})) inventoryLow.push_back(r.goods.goodsCode);
  EXPECT_EQ(inventoryLow, wantLow);

  const auto all = t->ListGoods({});
  // Stops the test on a wrong count, since the loop below indexes both sequences with the same i.
  ASSERT_EQ(all.size(), std::size(cases));
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(isLowStock(all[i]), cases[i].low) << cases[i].code;
  }
}

// Gives every filter test the same five goods, planted out of code order so that a listing in
// insertion order would fail. The categories are created through SaveCategory, which needs the
// admin login made just before.
class GoodsFilterTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    t.loginAdmin();
    drinks = t->SaveCategory(0, "饮料", 0);
    snacks = t->SaveCategory(0, "零食", 0);
    insertGoods(t, "SP002", "雪碧", "330ml", drinks);
    insertGoods(t, "SP001", "可乐", "500ml", drinks);
    insertGoods(t, "AB_1", "Fanta橙", "1.25L", snacks);
    // Disabled and without a category; its lower-case code also shows that sorting goes by bytes,
    // which puts it after ZZ1.
    insertGoods(t, "ab9", "旧货", "", 0, {}, 0);
    // Category 99 does not exist. The row checks that goods with a dangling category stay in the
    // listing.
    insertGoods(t, "ZZ1", "散装", "", 99);
  }
  std::vector<std::string> list(const std::string& kw, int64_t category = 0) {
    return codes(t->ListGoods({kw, category, false}));
  }
  TestApp t;
  int64_t drinks = 0, snacks = 0;
};

TEST_P(GoodsFilterTest, KeywordMatchesCodeNameAndSpecWithWildcards) {
  // Byte order: upper-case codes before lower-case ones; disabled goods stay listed.
  const std::vector<std::string> all = {"AB_1", "SP001", "SP002", "ZZ1", "ab9"};
  struct Case {
    const char* name;
    std::string keyword;
    std::vector<std::string> want;
  } cases[] = {
      {"empty", "", all},
      {"spaces only", "   ", all},
      {"ideographic space only", "\u3000", all},
      {"percent matches everything", "%", all},
      {"case of ASCII letters ignored", "sp00", {"SP001", "SP002"}},
      {"surrounding blanks trimmed", "  可乐 ", {"SP001"}},
      {"specification searched", "ML", {"SP001", "SP002"}},
      {"name searched regardless of case", "fanta", {"AB_1"}},
      {"underscore is one character", "5_0", {"SP001"}},
      {"percent inside", "S%2", {"SP002"}},
      {"no match", "不存在", {}},
  };
  // The keyword is trimmed, then looked for anywhere in code, name or specification, with % and _
  // acting as wildcards. "5_0" finds the 500ml of SP001, and "S%2" finds SP002 because its code
  // has an S with a 2 somewhere after it.
  for (const auto& c : cases) EXPECT_EQ(list(c.keyword), c.want) << c.name;
}

TEST_P(GoodsFilterTest, CategoryFilterAndCategoryNames) {
  EXPECT_EQ(list("", drinks), (std::vector<std::string>{"SP001", "SP002"}));
  // Keyword and category must both match: SP001 has the name but lies in the other category.
  EXPECT_EQ(list("可乐", snacks), std::vector<std::string>{});
  EXPECT_EQ(list("", 0).size(), 5u);
  // Zero and negative category ids both mean no category filter, so all five goods come back.
  EXPECT_EQ(list("", -1).size(), 5u);

  const auto all = t->ListGoods({});
  std::vector<Row> got;
  for (const auto& g : all) {
    got.push_back(
        {g.goodsCode, std::to_string(g.categoryId), g.categoryName, std::to_string(g.status)});
  }
  // ZZ1 keeps its category id 99 and gets an empty category name, so a missing category must not
  // drop the row from the join.
  EXPECT_EQ(got, (std::vector<Row>{{"AB_1", std::to_string(snacks), "零食", "1"},
                                   {"SP001", std::to_string(drinks), "饮料", "1"},
                                   {"SP002", std::to_string(drinks), "饮料", "1"},
                                   {"ZZ1", "99", "", "1"},
                                   {"ab9", "0", "", "0"}}));

  // The name is joined at every read, so a rename shows at once.
  t->SaveCategory(drinks, "饮品", 0);
  EXPECT_EQ(t->ListGoods({"SP001", 0, false}).at(0).categoryName, "饮品");
}

// The page of `size` rows numbered `page` out of `full`, as the paged listings must answer it.
template <typename T>
std::vector<T> slice(const std::vector<T>& full, int64_t page, int64_t size) {
  // Clamping both ends makes a page past the end an empty slice. With 57 rows in pages of 20, page
  // 3 covers 40 to 57, and page 4 would start at 60, which is cut to 57 and leaves nothing.
  const auto from = std::min(full.size(), static_cast<std::size_t>((page - 1) * size));
  const auto to = std::min(full.size(), from + static_cast<std::size_t>(size));
  return {full.begin() + static_cast<std::ptrdiff_t>(from),
          full.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Rows are compared through their JSON form, so a difference in any field the conversion writes
// shows up, and no equality operator is needed on the row types.
template <typename T>
Json json(const std::vector<T>& rows) {
  Json j = Json::array();
  for (const auto& r : rows) j.push_back(Json(r));
  return j;
}

TEST_P(GoodsPage, PagesAreSlicesOfTheFullListsForEveryFilter) {
  TestApp t;
  t.loginAdmin();
  const int64_t drinks = t->SaveCategory(0, "饮料", 0);
  // 57 goods inserted out of code order, in two categories, some low and some disabled.
  t->db()->transaction([&](Conn& c) {
    // The divisors are mixed so that the properties overlap differently: multiples of 5 get a
    // lower-case code, multiples of 11 are disabled, and odd numbers belong to the category. Stock
    // runs from -1.5 to 4.5 and the threshold from 0 to 3, so number 7 (-1.5 against 3) is low,
    // while number 8 (-0.5 against 0) is not.
    for (int i = 57; i >= 1; --i) {
      char code[16];
      std::snprintf(code, sizeof code, i % 5 ? "SP%03d" : "sp%03d", i);
      c.exec(
          "INSERT INTO goods (goods_code, name, spec, cost_price, sale_price, stock_num, "
          "warn_stock, category_id, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {std::string(code), "商品" + std::to_string(i), i % 3 ? "500ml" : "1L", 0.125 * i,
           0.5 * i, i % 7 - 1.5, i % 4, i % 2 ? drinks : 0, i % 11 ? 1 : 0});
    }
  });
  // The filters cover none, an untrimmed keyword, a specification in the other case, a category,
  // low stock only, all three conditions together, and no match at all.
  const GoodsQuery filters[] = {
      {},
      {" sp0 ", 0, false},
      {"1l", 0, false},
      {"", drinks, false},
      {"", 0, true},
      {"商品1", drinks, true},
      {"不存在", 0, false},
  };
  for (const auto& q : filters) {
    SCOPED_TRACE("keyword '" + q.keyword + "' category " + std::to_string(q.categoryId) +
                 (q.onlyWarn ? " low only" : ""));
    const auto goods = t->ListGoods(q);
    const auto inventory = t->InventoryList(q);
    for (const int64_t size : {1, 10, 20}) {
      // Rounds up: 57 goods in pages of 20 give (57 + 19) / 20 = 3 pages. The loop then reads the
      // first, a middle, the last and the one past the end, here 1, 2, 3 and 4.
      const int64_t pages = (static_cast<int64_t>(goods.size()) + size - 1) / size;
      for (const int64_t page : {int64_t{1}, pages / 2 + 1, pages, pages + 1}) {
        // Without matches the page count is 0, which is not a valid page number; pages 1 and pages
        // + 1 still check the empty answer.
        if (page < 1) continue;
        SCOPED_TRACE("page " + std::to_string(page) + " of " + std::to_string(size));
        const Page<Goods> g = t->ListGoodsPage(q, page, size);
        EXPECT_EQ(g.total, static_cast<int64_t>(goods.size()));
        EXPECT_EQ(json(g.rows), json(slice(goods, page, size)));
        const Page<InventoryRow> inv = t->InventoryPage(q, page, size);
        EXPECT_EQ(inv.total, static_cast<int64_t>(goods.size()));
        EXPECT_EQ(json(inv.rows), json(slice(inventory, page, size)));
      }
    }
  }
  // Compares the whole serialised page, so the names and order of its outer fields are checked
  // too, not only rows and total. The keyword fits exactly one of the 57 goods, hence the total of
  // 1.
  EXPECT_EQ(Json(t->InventoryPage({"SP001", 0, false}, 1, 20)).dump(),
            Json(Page<InventoryRow>{t->InventoryList({"SP001", 0, false}), 1}).dump());
}

TEST_P(GoodsPage, ManyMatchesPageAlongTheCodeIndex) {
  // Past twenty thousand matches a page is read in code order rather than picked from the codes
  // the count read: both ways answer the same slices.
  TestApp t;
  t->db()->transaction([&](Conn& c) {
    // Inserted from the highest number down, so reading rows in insertion order would give the
    // wrong pages.
    for (int i = 20050; i >= 1; --i) {
      char code[16];
      std::snprintf(code, sizeof code, "B%05d", i);
      c.exec("INSERT INTO goods (goods_code, name) VALUES (?, ?)",
             {std::string(code), i % 2 ? std::string("批量甲") : std::string("批量乙")});
    }
  });
  // The first keyword is in all 20050 names and so passes twenty thousand; the second is only in
  // those with odd numbers, 10025 rows, and stays below. One run thus covers both ways of reading.
  for (const GoodsQuery& q : {GoodsQuery{"批量", 0, false}, GoodsQuery{"甲", 0, false}}) {
    const auto full = t->ListGoods(q);
    const auto size = static_cast<int64_t>(full.size());
    // First, middle and last page. For 20050 rows these are 1, 501 and 1003, the last holding only
    // 10 rows; for 10025 rows they are 1, 250 and 502, the last holding 5.
    for (const int64_t page : {int64_t{1}, size / 40, (size + 19) / 20}) {
      SCOPED_TRACE(q.keyword + " page " + std::to_string(page));
      const Page<Goods> got = t->ListGoodsPage(q, page, 20);
      EXPECT_EQ(got.total, size);
      EXPECT_EQ(json(got.rows), json(slice(full, page, 20)));
    }
  }
}

TEST_P(GoodsPage, BadPageArgumentsAreRefused) {
  TestApp t;
  insertGoods(t, "SP001");
  // The unary plus turns each lambda into a plain function pointer. Without it the two have
  // different closure types, and the list in the range-for would not compile.
  for (auto* call : {+[](App&a, int64_t p, int64_t s) { a.ListGoodsPage({}, p, s); },
                     +[](App&a, int64_t p, int64_t s) { a.InventoryPage({}, p, s); }}) {
    EXPECT_EQ(errorOf([&] { call(t.app(), 0, 20); }), "页码必须大于 0");
    EXPECT_EQ(errorOf([&] { call(t.app(), 1, -1); }), "每页条数应在 1 到 1000 之间");
    EXPECT_EQ(errorOf([&] { call(t.app(), 1, 1001); }), "每页条数应在 1 到 1000 之间");
  }
  // With this page number, (page - 1) * 20 does not fit in int64_t. The listing has to answer an
  // empty page with the true total all the same, which is why slice(), with its plain
  // multiplication, is not used here.
  const Page<Goods> far = t->ListGoodsPage({}, std::numeric_limits<int64_t>::max(), 20);
  EXPECT_TRUE(far.rows.empty());
  EXPECT_EQ(far.total, 1);
}

// Three ranks decide the order: the code equal to the keyword, codes starting with it in either
// case, then other matches; within a rank the code decides by bytes. For "A12" that puts a12b in
// the second rank, ahead of B1 and X12, which match only by name.
TEST_P(SearchGoods, ExactCodeThenCodePrefixThenTheRestEachByCode) {
  TestApp t;
  insertGoods(t, "X12", "螺丝 A12");
  insertGoods(t, "A12", "扳手");
  insertGoods(t, "A120", "扳手加长");
  insertGoods(t, "a12b", "小扳手");
  insertGoods(t, "B1", "A12 配件", "", 0, {}, 0);
  insertGoods(t, "C9", "钳子");
  const struct {
    const char* name;
    std::string keyword;
    int64_t limit;
    std::vector<std::string> want;
  } cases[] = {
      {"exact, prefixes in either case, then names and codes containing it",
       " A12 ",
       50,
       {"A12", "A120", "a12b", "B1", "X12"}},
      {"lower-case text: no exact code, the prefixes come first",
       "a12",
       50,
       {"A12", "A120", "a12b", "B1", "X12"}},
      {"bounded by the limit", "A12", 2, {"A12", "A120"}},
      {"name only", "钳", 50, {"C9"}},
      {"empty keyword: the first goods by code", "", 3, {"A12", "A120", "B1"}},
      {"a typed wildcard is one, its matches by code",
       "A_2",
       50,
       {"A12", "A120", "B1", "X12", "a12b"}},
      {"no match", "不存在", 50, {}},
  };
  // The wildcard case shows that the prefix rank takes the keyword literally: no code starts with
  // "A_2" as typed, so all five matches share the last rank and a12b falls to the end by byte
  // order.
  for (const auto& c : cases) {
    EXPECT_EQ(codes(t->SearchGoods(c.keyword, c.limit)), c.want) << c.name;
  }
  // Disabled goods are answered as they are, for the picker to show but not offer.
  const auto found = t->SearchGoods("B1", 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].status, 0);
  EXPECT_EQ(found[0].name, "A12 配件");
  // The two values lie just outside the accepted range of 1 to 200. A limit out of range is
  // refused, not clamped.
  EXPECT_EQ(errorOf([&] { t->SearchGoods("A", 0); }), "候选数量应在 1 到 200 之间");
  EXPECT_EQ(errorOf([&] { t->SearchGoods("A", 201); }), "候选数量应在 1 到 200 之间");
}

TEST_P(GoodsListing, EmptyTableGivesEmptyLists) {
  TestApp t;
  EXPECT_TRUE(t->ListGoods({}).empty());
  // Category 3 does not exist. A listing filtered by a missing category is simply empty, whereas
  // SaveGoods refuses such a category.
  EXPECT_TRUE(t->InventoryList({"x", 3, true}).empty());
}

TEST_P(GoodsListing, InventoryTotalsAreRoundedHalfAwayFromZero) {
  struct Case {
    const char* code;
    double cost, sale, stock, costTotal, saleTotal;
  } cases[] = {
      {"A", 0.125, 0.125, 1, 0.13, 0.13}, {"B", 0.125, 0.125, -1, -0.13, -0.13},
      {"C", 1.005, 2.675, 1, 1, 2.68},    {"D", 2.5, 4, 3, 7.5, 12},
      {"E", 3.33, 0, 0.5, 1.67, 0},
  };
  TestApp t;
  for (const auto& c : cases) {
    t->db()->exec(
        "INSERT INTO goods (goods_code, name, cost_price, sale_price, stock_num) "
        "VALUES (?, '货', ?, ?, ?)",
        {c.code, c.cost, c.sale, c.stock});
  }
  const auto rows = t->InventoryList({});
  // The codes A to E sort in case order, so row i belongs to case i once the counts agree.
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(rows[i].goods.goodsCode, c.code);
    EXPECT_DOUBLE_EQ(rows[i].costTotal, c.costTotal) << c.code;
    EXPECT_DOUBLE_EQ(rows[i].saleTotal, c.saleTotal) << c.code;
  }
  // The flattened JSON form the inventory screen reads.
  const Json j = rows[0];
  EXPECT_EQ(j["goodsCode"], "A");
  EXPECT_DOUBLE_EQ(j["costTotal"].get<double>(), 0.13);
}

// The first failing check decides the message, and the name comes before the prices: the second
// case breaks every rule at once and still gets the message about the name. The smallest
// violation, -0.01, is refused as well.
TEST_P(SaveGoods, ChecksInOrderAndStoresNothingOnFailure) {
  struct Case {
    const char* name;
    std::string goodsName;
    double cost, sale, warn;
    std::string want;
  } cases[] = {
      {"name of blanks", " \u3000\t", 1, 1, 0, "商品名称不能为空"},
      {"name checked before prices", "", -1, -1, -1, "商品名称不能为空"},
      {"cost price -0.01", "可乐", -0.01, 1, 0, "价格与预警库存不能为负数"},
      {"sale price negative", "可乐", 1, -2, 0, "价格与预警库存不能为负数"},
      {"threshold negative", "可乐", 1, 1, -0.5, "价格与预警库存不能为负数"},
  };
  TestApp t;
  t.loginAdmin();
  const int64_t logs = t.logCount();
  for (const auto& c : cases) {
    // An explicit code keeps code generation out of the picture, so only the name and number
    // checks can fail.
    Goods g = goods(c.goodsName, "SP100");
    g.costPrice = c.cost;
    g.salePrice = c.sale;
    g.warnStock = c.warn;
    EXPECT_EQ(errorOf([&] { t->SaveGoods(g); }), c.want) << c.name;
  }
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods"), "0");
  EXPECT_EQ(t.logCount(), logs);
}

TEST_P(SaveGoods, CreateTrimsNormalisesAndLogs) {
  TestApp t;
  t.loginAdmin();
  const int64_t cat = t->SaveCategory(0, "饮料", 0);
  Goods in;
  in.goodsCode = "  SP005  ";
  in.name = " 可乐 ";
  in.spec = "\u3000500ml ";
  in.unit = "   ";
  in.costPrice = 1.5;
  // Stored and read back as "3.0", since the column holds floating-point values and t.rows()
  // answers text.
  in.salePrice = 3;
  in.stockNum = -2;  // the opening stock is not checked
  in.warnStock = 10;
  in.categoryId = cat;
  // The category name in the input is not used; the answer carries the name read from the
  // category, here 饮料.
  in.categoryName = "ignored";
  // Ignored on creation: new goods start enabled, so the expected status below is 1.
  in.status = 0;
  in.remark = " 冷藏 ";
  const Goods out = t->SaveGoods(in);
  EXPECT_GT(out.id, 0);
  // The expected value is an aggregate filled by position, so it depends on the order of the
  // members of Goods. It shows the trimmed texts and the blank unit replaced by 件.
  EXPECT_EQ(Json(out).dump(), Json(Goods{out.id, "SP005", "可乐", "500ml", "件", 1.5, 3, -2, 10,
                                         cat, "饮料", 1, "冷藏"})
                                  .dump());
  EXPECT_EQ(t.rows("SELECT goods_code, name, spec, unit, cost_price, sale_price, stock_num, "
                   "warn_stock, category_id, status, remark FROM goods"),
            (std::vector<Row>{{"SP005", "可乐", "500ml", "件", "1.5", "3.0", "-2.0", "10.0",
                               std::to_string(cat), "1", "冷藏"}}));
  EXPECT_EQ(t.lastLog(), (Row{"boss", "商品", "SP005", "新增商品 可乐", "成功"}));

  // A category that is not there is refused: goods would otherwise belong to nothing.
  in.goodsCode = "SP006";
  // -1 is refused here although the listings take a negative category id as no filter. Only 0
  // means "no category" when saving.
  for (const int64_t missing : {int64_t{77}, int64_t{-1}}) {
    in.categoryId = missing;
    EXPECT_EQ(errorOf([&] { t->SaveGoods(in); }), "分类不存在或已被删除") << missing;
  }
  in.categoryId = 0;
  EXPECT_EQ(t->SaveGoods(in).categoryName, "");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods"), "2");
  expectIntact(t);
}

TEST_P(SaveGoods, DuplicateCodeOnCreateIsRefused) {
  TestApp t;
  t.loginAdmin();
  insertGoods(t, "SP005", "原有");
  const int64_t logs = t.logCount();
  // The code is trimmed before it is compared, so " SP005" clashes with the stored SP005.
  EXPECT_EQ(errorOf([&] { t->SaveGoods(goods("可乐", " SP005")); }), "商品编码已存在");
  EXPECT_EQ(t.rows("SELECT goods_code, name FROM goods"), (std::vector<Row>{{"SP005", "原有"}}));
  EXPECT_EQ(t.logCount(), logs);
}

TEST_P(SaveGoods, EditKeepsStoredCodeAndStock) {
  TestApp t;
  t.loginAdmin();
  Goods g = goods("可乐", "SP001");
  g.stockNum = 12;
  g = t->SaveGoods(g);

  Goods edit = g;
  // A blank code on an edit keeps the stored one; no new code is generated.
  edit.goodsCode = "  ";
  edit.name = "可口可乐";
  // The answer repeats the 999 passed in, but the row keeps its 12. Saving goods does not move
  // stock, so the stockNum answered after an edit must not be read as the stored stock.
  edit.stockNum = 999;
  edit.status = 7;  // anything but 1 disables
  const Goods out = t->SaveGoods(edit);
  EXPECT_EQ(out.goodsCode, "SP001");
  EXPECT_EQ(out.stockNum, 999);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(t.rows("SELECT goods_code, name, stock_num, status FROM goods"),
            (std::vector<Row>{{"SP001", "可口可乐", "12.0", "0"}}));
  EXPECT_EQ(t.lastLog(), (Row{"boss", "商品", "SP001", "编辑商品 可口可乐", "成功"}));

  // A code that is not blank does replace the stored one, and status 1 enables the goods again.
  edit.goodsCode = "SP010";
  edit.status = 1;
  EXPECT_EQ(t->SaveGoods(edit).goodsCode, "SP010");
  EXPECT_EQ(t.rows("SELECT goods_code, status FROM goods"), (std::vector<Row>{{"SP010", "1"}}));
  expectIntact(t);
}

TEST_P(SaveGoods, EditToAnotherCodeOrAMissingRowChangesNothing) {
  TestApp t;
  t.loginAdmin();
  const Goods a = t->SaveGoods(goods("可乐", "SP001"));
  t->SaveGoods(goods("雪碧", "SP002"));
  // The snapshot takes every column, so a save that changed the name before failing on the code
  // would be noticed.
  const auto before = t.rows("SELECT * FROM goods ORDER BY id");
  const int64_t logs = t.logCount();

  Goods clash = a;
  clash.goodsCode = "SP002";
  clash.name = "改名";
  EXPECT_EQ(errorOf([&] { t->SaveGoods(clash); }), "商品编码已存在");

  Goods missing = goods("幽灵");
  // An id that is not in the table is an error; the save must not fall back to creating the goods.
  missing.id = 4242;
  EXPECT_EQ(errorOf([&] { t->SaveGoods(missing); }), "商品不存在");

  EXPECT_EQ(t.rows("SELECT * FROM goods ORDER BY id"), before);
  EXPECT_EQ(t.logCount(), logs);
}

TEST_P(SetGoodsStatus, SwitchesAndLogs) {
  TestApp t;
  t.loginAdmin();
  const int64_t id = insertGoods(t, "SP001", "可乐", "", 0, {1, 5});
  // The status is stored as given, so 2 stays 2, unlike an edit through SaveGoods, which turns
  // anything but 1 into 0. The log wording treats every value other than 1 as disabling. The stock
  // of 5 must stay untouched throughout.
  struct Case {
    int64_t status;
    std::string stored, detail;
  } cases[] = {{0, "0", "停用商品"}, {1, "1", "启用商品"}, {2, "2", "停用商品"}};
  for (const auto& c : cases) {
    t->SetGoodsStatus(id, c.status);
    EXPECT_EQ(t.rows("SELECT status, stock_num FROM goods"), (std::vector<Row>{{c.stored, "5.0"}}));
    EXPECT_EQ(t.lastLog(), (Row{"boss", "商品", "SP001", c.detail, "成功"}));
  }
  const int64_t logs = t.logCount();
  EXPECT_EQ(errorOf([&] { t->SetGoodsStatus(id + 1, 0); }), "商品不存在");
  EXPECT_EQ(t.logCount(), logs);
  expectIntact(t);
}

// The admin-only operations of goods, categories and partners, for every kind of caller.
TEST_P(MasterDataAccess, AdminOnlyOperations) {
  // A name with a space marks an operation with bad input, and the admin part below relies on
  // that. For the other callers those entries prove the order of checks: they must get the login
  // or permission message, not the one about the blank name or the unknown kind.
  struct Op {
    const char* name;
    std::function<void(App&, int64_t goodsId, int64_t catId, int64_t supplierId)> call;
  } ops[] = {
      {"SaveGoods", [](App& a, int64_t, int64_t, int64_t) { a.SaveGoods(goods("新货")); }},
      {"SaveGoods blank name", [](App& a, int64_t, int64_t, int64_t) { a.SaveGoods(goods(" ")); }},
      {"SetGoodsStatus", [](App& a, int64_t g, int64_t, int64_t) { a.SetGoodsStatus(g, 0); }},
      {"SaveCategory", [](App& a, int64_t, int64_t, int64_t) { a.SaveCategory(0, "新类", 0); }},
      {"DeleteCategory", [](App& a, int64_t, int64_t c, int64_t) { a.DeleteCategory(c); }},
      {"SavePartner",
       [](App& a, int64_t, int64_t, int64_t) {
         Partner p;
         p.name = "新客";
         a.SavePartner("customer", p);
       }},
      {"SavePartner bad kind",
       [](App& a, int64_t, int64_t, int64_t) {
         Partner p;
         p.name = "x";
         a.SavePartner("Supplier", p);
       }},
      {"DeletePartner",
       [](App& a, int64_t, int64_t, int64_t s) { a.DeletePartner("supplier", s); }},
  };
  struct Caller {
    const char* name;
    std::string role;  // "" for nobody
    std::string want;
  } callers[] = {
      {"nobody", "", "登录已失效，请重新登录"},
      {"user", "user", "当前账号无此操作权限"},
  };
  // One row that sums up the tables these operations write, plus the number of log entries, so a
  // refused call that left any trace in them is caught by a single comparison.
  const char* kState =
      "SELECT (SELECT group_concat(goods_code || status) FROM goods), "
      "(SELECT group_concat(name) FROM goods_category), (SELECT group_concat(name) FROM supplier), "
      "(SELECT group_concat(name) FROM customer), (SELECT COUNT(*) FROM sys_log)";
  for (const auto& op : ops) {
    for (const auto& who : callers) {
      // A fresh database for each pair of operation and caller keeps one call from affecting the
      // next.
      TestApp t;
      const int64_t g = insertGoods(t, "SP001");
      t->db()->exec("INSERT INTO goods_category (name) VALUES ('空类')");
      t->db()->exec("INSERT INTO supplier (name) VALUES ('供方')");
      const int64_t c = std::stoll(t.value("SELECT id FROM goods_category"));
      const int64_t s = std::stoll(t.value("SELECT id FROM supplier"));
      if (!who.role.empty()) t.loginAs("someone", who.role);
      // Taken after the login, so anything signing in writes to the log is not blamed on the
      // operation.
      const auto before = t.rows(kState);
      EXPECT_EQ(errorOf([&] { op.call(t.app(), g, c, s); }), who.want)
          << op.name << " / " << who.name;
      EXPECT_EQ(t.rows(kState), before) << op.name << " / " << who.name;
    }
    TestApp t;
    const int64_t g = insertGoods(t, "SP001");
    t->db()->exec("INSERT INTO goods_category (name) VALUES ('空类')");
    t->db()->exec("INSERT INTO supplier (name) VALUES ('供方')");
    const int64_t c = std::stoll(t.value("SELECT id FROM goods_category"));
    const int64_t s = std::stoll(t.value("SELECT id FROM supplier"));
    t.loginAdmin();
    const int64_t logs = t.logCount();
    const std::string name = op.name;
    // Operations with valid input must succeed for the admin and add exactly one log entry.
    if (name.find(' ') == std::string::npos) {
      op.call(t.app(), g, c, s);
      EXPECT_EQ(t.logCount(), logs + 1) << op.name << " / admin";
    } else {
      // Past the access rule, the admin meets the input check instead.
      EXPECT_NE(errorOf([&] { op.call(t.app(), g, c, s); }), "当前账号无此操作权限") << op.name;
    }
  }
}

TEST_P(MasterDataAccess, ListingsNeedNoSession) {
  // No login is made, in contrast to the tests of the saving operations: reading the lists must
  // work without a session.
  TestApp t;
  insertGoods(t, "SP001");
  t->db()->exec("INSERT INTO goods_category (name) VALUES ('饮料')");
  t->db()->exec("INSERT INTO customer (name) VALUES ('张三')");
  EXPECT_EQ(t->ListGoods({}).size(), 1u);
  EXPECT_EQ(t->InventoryList({}).size(), 1u);
  EXPECT_EQ(t->ListCategories().size(), 1u);
  EXPECT_EQ(t->ListPartners("customer", "").size(), 1u);
}

// GoogleTest pairs tests with their instantiation when it registers them, so this may follow the
// tests; it only has to come after the class.
TALLYBARN_BOTH_ENGINES(GoodsFilterTest);

}  // namespace
}  // namespace tallybarn

namespace tallybarn {
namespace {

class LongAndOddTexts : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(LongAndOddTexts);

// Random characters, which no compression shortens: a Chinese text of `n` characters, or an
// ASCII one.
std::string randomText(std::size_t n, bool chinese, unsigned seed) {
  // A fixed seed makes the text repeatable, and the tests pass a different seed for each text so
  // that no two are meant to be equal.
  std::mt19937 rng(seed);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (chinese) {
      // Every code point in this range takes exactly three bytes in UTF-8, so n characters give 3n
      // bytes. U+4E2D, for example, becomes E4 B8 AD.
      const uint32_t cp = std::uniform_int_distribution<uint32_t>(0x4E00, 0x9FFF)(rng);
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // The range leaves out the space, so trimming cannot shorten the text. The distribution
      // works on int because the standard does not allow it a character type.
      out += static_cast<char>(std::uniform_int_distribution<int>('!', '~')(rng));
    }
  }
  return out;
}

// Unique names and codes the server's index could not hold were refused there as duplicates
// ("商品编码已存在") that were none; both engines now refuse a text past the length alike, with
// a text saying so, and take one at it.
TEST_P(LongAndOddTexts, UniqueNamesAndCodesHaveOneLengthOnBothEngines) {
  TestApp t;
  t.loginAdmin();
  const struct {
    const char* what;
    std::function<void(const std::string&)> save;
    std::string refusal;
  } kinds[] = {
      {"category", [&](const std::string& s) { t->SaveCategory(0, s, 1); },
       "分类名称不能超过 200 个字符"},
      {"supplier",
       [&](const std::string& s) {
         t->SavePartner("supplier", {0, s, "", "", "", ""});
       },
       "供应商名称不能超过 200 个字符"},
      {"customer",
       [&](const std::string& s) {
         t->SavePartner("customer", {0, s, "", "", "", ""});
       },
       "客户名称不能超过 200 个字符"},
      {"goods code", [&](const std::string& s) { t->SaveGoods(goods("可乐", s)); },
       "商品编码不能超过 200 个字符"},
  };
  unsigned seed = 1;
  for (const auto& k : kinds) {
    // The three texts are 900 characters in 2700 bytes, 2800 characters in as many bytes, and 201
    // characters in 603 bytes. The last is just one past the limit.
    for (const std::string& text : {randomText(900, true, ++seed), randomText(2800, false, ++seed),
                                    randomText(201, true, ++seed)}) {
      EXPECT_EQ(errorOf([&] { k.save(text); }), k.refusal) << k.what << " " << text.size();
    }
    // 200 Chinese characters take 600 bytes and are accepted, which shows that the limit counts
    // characters and not bytes.
    const std::string longest = randomText(200, true, ++seed);
    EXPECT_NO_THROW(k.save(longest)) << k.what;
    // The second of one text is a duplicate indeed.
    EXPECT_NE(errorOf([&] { k.save(longest); }).find("已存在"), std::string::npos) << k.what;
  }
  // One row in each table means that only the longest accepted text was stored; the refused ones
  // and the duplicate left nothing behind.
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods_category"), "1");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM supplier"), "1");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM customer"), "1");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods"), "1");
  EXPECT_EQ(codePointCount(t.value("SELECT goods_code FROM goods")), 200u);
}

// A NUL in a text was cut on the server ("a\0b" stored as "a"): the server refuses the text
// whole, the one-file edition keeps it whole.
TEST_P(LongAndOddTexts, ANulIsNeverCut) {
  TestApp t;
  t.loginAdmin();
  // The length is given because the constructor taking only a literal would stop at the NUL and
  // leave just "a".
  const std::string withNul("a\0b", 3);
  Goods g = goods(withNul, "N1");
  if (GetParam() == Engine::kPostgres) {
    EXPECT_EQ(errorOf([&] { t->SaveGoods(g); }), "文字中不能含有空字符");
    EXPECT_EQ(errorOf([&] {
                t->SavePartner("customer", {0, withNul, "", "", "", ""});
              }),
              "文字中不能含有空字符");
    // The counts are strings and are joined, not added: "0" and "0" give "00", so both tables must
    // be empty.
    EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods") + t.value("SELECT COUNT(*) FROM customer"),
              "00");
  } else {
    t->SaveGoods(g);
    std::string name;
    t->db()->queryRow("SELECT name FROM goods", {},
                      [&](SqlRow& r) { name = std::string(r.getColumn(0).getText()); });
    EXPECT_EQ(name, withNul);
  }
}

// An older file may hold longer names and codes: its records keep them when edited.
TEST(LongTextsOfAnOlderFile, KeepTheirNamesAndCodesWhenEdited) {
  TestApp t(Engine::kSqlite);
  t.loginAdmin();
  const std::string code = randomText(2800, false, 7), name = randomText(900, true, 8);
  // The long texts go in by SQL, since SaveGoods, SaveCategory and SavePartner would refuse them
  // for new records.
  const int64_t goodsId =
      t->db()->insert("INSERT INTO goods (goods_code, name) VALUES (?, '旧')", {code});
  const int64_t cat = t->db()->insert("INSERT INTO goods_category (name) VALUES (?)", {name});
  const int64_t cus = t->db()->insert("INSERT INTO customer (name) VALUES (?)", {name});
  Goods g = goods("新名字", code);
  g.id = goodsId;
  // The code comes back unchanged on the edit, so the length limit must not apply to a text the
  // record already holds.
  EXPECT_EQ(t->SaveGoods(g).goodsCode, code);
  EXPECT_EQ(t->SaveCategory(cat, name, 5), cat);
  EXPECT_EQ(t->SavePartner("customer", {cus, name, "王", "", "", ""}).name, name);
  EXPECT_EQ(t.value("SELECT name FROM goods"), "新名字");
  EXPECT_EQ(t.value("SELECT sort FROM goods_category"), "5");
  // A new long one is refused as on the server.
  EXPECT_EQ(errorOf([&] { t->SaveCategory(0, name + "新", 1); }), "分类名称不能超过 200 个字符");
}

}  // namespace
}  // namespace tallybarn
