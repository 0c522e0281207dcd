// Goods categories: creating and renaming with the name rules, the list order, and deleting only
// what no goods use.
#include <gtest/gtest.h>

#include "app.h"
#include "test_app.h"

namespace tallybarn {
namespace {

using testing::errorOf;
using testing::TestApp;

// Exercises saving, listing and deleting categories through a TestApp, then reads the tables
// directly to see what was stored. SaveCategory both creates and renames, depending on the
// identifier, and returns the identifier it wrote. Changes are made after loginAdmin, whose user
// boss appears as operator in the log rows. Refusals are checked for the message and for leaving
// rows and log untouched.
class Categories : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(Categories);
using Row = std::vector<std::string>;

// Ordered by identifier, not by sort, so rows come back in the order they were created whatever
// their sort value. All values are text, hence the to_string in the comparisons.
std::vector<Row> categoryRows(TestApp& t) {
  return t.rows("SELECT id, name, sort FROM goods_category ORDER BY id");
}

// Trimming covers the ideographic space as well as ASCII blanks, and both the stored name and the
// log target hold the trimmed form.
TEST_P(Categories, CreateTrimsAndLogs) {
  TestApp t;
  t.loginAdmin();
  const int64_t id = t->SaveCategory(0, " \u3000饮料  ", 3);
  EXPECT_EQ(categoryRows(t), (std::vector<Row>{{std::to_string(id), "饮料", "3"}}));
  EXPECT_EQ(t.lastLog(), (Row{"boss", "分类", "饮料", "新增商品分类", "成功"}));

  // 0 and any negative identifier create.
  const int64_t b = t->SaveCategory(-7, "零食", 0);
  EXPECT_GT(b, id);
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods_category"), "2");
  EXPECT_EQ(t.integrity(), "ok");
}

TEST_P(Categories, NameRulesRefuseAndChangeNothing) {
  TestApp t;
  t.loginAdmin();
  const int64_t drinks = t->SaveCategory(0, "饮料", 0);
  const int64_t snacks = t->SaveCategory(0, "零食", 0);
  // Snapshots taken after the two valid saves, so the comparison at the end covers all four
  // refusals at once.
  const auto before = categoryRows(t);
  const int64_t logs = t.logCount();
  struct Case {
    const char* name;
    int64_t id;
    std::string categoryName, want;
  } cases[] = {
      {"blank on create", 0, "  \t", "分类名称不能为空"},
      {"blank on rename", drinks, "\u3000", "分类名称不能为空"},
      {"duplicate on create", 0, " 饮料 ", "分类名称已存在"},
      {"rename onto another", snacks, "饮料", "分类名称已存在"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { t->SaveCategory(c.id, c.categoryName, 0); }), c.want) << c.name;
  }
  EXPECT_EQ(categoryRows(t), before);
  EXPECT_EQ(t.logCount(), logs);
}

// The duplicate check must skip the row being saved, or changing only the sort of "Tea" from 0 to
// 4 would be refused. It is also case-sensitive, so "tea" can stand beside "Tea".
TEST_P(Categories, RenameKeepsIdentifierAndAllowsOwnNameAndOtherCase) {
  TestApp t;
  t.loginAdmin();
  const int64_t tea = t->SaveCategory(0, "Tea", 0);
  EXPECT_EQ(t->SaveCategory(tea, "Tea", 4), tea);
  EXPECT_EQ(t.lastLog(), (Row{"boss", "分类", "Tea", "修改商品分类", "成功"}));
  const int64_t lower = t->SaveCategory(0, "tea", 0);
  EXPECT_EQ(t->SaveCategory(tea, " 茶叶 ", 4), tea);
  EXPECT_EQ(t.lastLog(), (Row{"boss", "分类", "茶叶", "修改商品分类", "成功"}));
  EXPECT_EQ(categoryRows(t), (std::vector<Row>{{std::to_string(tea), "茶叶", "4"},
                                               {std::to_string(lower), "tea", "0"}}));
}

// Sort values 5, 0, 0 and -1 give the order d, b, c, a: negatives come first, and the tie at 0
// falls back to the lower identifier.
TEST_P(Categories, ListsBySortThenIdentifier) {
  TestApp t;
  // Called before any login: listing needs no session, and an empty table gives an empty list.
  EXPECT_TRUE(t->ListCategories().empty());
  t.loginAdmin();
  const int64_t a = t->SaveCategory(0, "甲", 5);
  const int64_t b = t->SaveCategory(0, "乙", 0);
  const int64_t c = t->SaveCategory(0, "丙", 0);
  const int64_t d = t->SaveCategory(0, "丁", -1);
  std::vector<int64_t> order;
  for (const auto& cat : t->ListCategories()) order.push_back(cat.id);
  EXPECT_EQ(order, (std::vector<int64_t>{d, b, c, a}));
  EXPECT_EQ(Json(t->ListCategories().front()).dump(),
            R"({"id":)" + std::to_string(d) + R"(,"name":"丁","sort":-1})");
}

TEST_P(Categories, DeleteRefusedWhileAnyGoodsUseIt) {
  TestApp t;
  t.loginAdmin();
  const int64_t used = t->SaveCategory(0, "饮料", 0);
  const int64_t other = t->SaveCategory(0, "零食", 0);
  // Only a disabled goods record refers to it: still in use.
  t->db()->exec(
      "INSERT INTO goods (goods_code, name, category_id, status) VALUES ('SP001', '旧', ?, 0)",
      {used});
  const int64_t logs = t.logCount();
  EXPECT_EQ(errorOf([&] { t->DeleteCategory(used); }), "该分类下还有商品，不能删除");
  EXPECT_EQ(t.value("SELECT name FROM goods_category WHERE id = ?", {used}), "饮料");
  EXPECT_EQ(t.logCount(), logs);

  // Moves the only goods record to the other category; with no reference left, the same delete
  // goes through.
  t->db()->exec("UPDATE goods SET category_id = ?", {other});
  t->DeleteCategory(used);
  EXPECT_EQ(t.rows("SELECT name FROM goods_category"), (std::vector<Row>{{"零食"}}));
  EXPECT_EQ(t.lastLog(), (Row{"boss", "分类", "饮料", "删除商品分类", "成功"}));
  EXPECT_EQ(t.integrity(), "ok");
}

// Deleting an unknown identifier is no error and is still logged; with no row to take a name from,
// the target stays empty.
TEST_P(Categories, DeleteOfMissingIdentifierSucceedsWithEmptyTarget) {
  TestApp t;
  t.loginAdmin();
  t->SaveCategory(0, "饮料", 0);
  t->DeleteCategory(999);
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods_category"), "1");
  EXPECT_EQ(t.lastLog(), (Row{"boss", "分类", "", "删除商品分类", "成功"}));
}

}  // namespace
}  // namespace tallybarn
