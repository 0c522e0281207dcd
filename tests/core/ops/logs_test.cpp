// The operation log: writing, listing with its filters and cap, the kinds, the clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "app.h"
#include "test_app.h"

namespace tallybarn {
namespace {

using testing::errorOf;
using testing::TestApp;

// Each test builds its own TestApp and fills sys_log through addLog, a login or direct inserts,
// then reads it back with ListLogs, ListLogsPage, LogTypes or plain SQL. Listing works only after
// loginAdmin, and that login writes a row of its own, so unfiltered expectations count one row
// more than the test inserted. An administrator's listing also deletes old rows, which is why the
// order of logins and listings matters here.
class Logs : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(Logs);

// Writes the row with SQL instead of addLog, so the caller picks the time and an empty operator is
// not turned into "system".
void insertLog(TestApp& t, const std::string& op, const std::string& opType,
               const std::string& target, const std::string& detail, const std::string& time) {
  t->db()->exec(
      "INSERT INTO sys_log (operator, op_type, target, detail, result, create_time) "
      "VALUES (?, ?, ?, ?, '成功', ?)",
      {op, opType, target, detail, time});
}

TEST_P(Logs, EmptyOperatorIsStoredAsSystem) {
  TestApp t;
  t->addLog("", "设置", "基础设置", "x", "成功");
  EXPECT_EQ(t.lastLog(), (std::vector<std::string>{"system", "设置", "基础设置", "x", "成功"}));
  // The time comes from the app's clock, which stands at this moment when TestApp is given no
  // other.
  EXPECT_EQ(t.value("SELECT create_time FROM sys_log"), "2024-03-15 10:00:00");
}

// Written inside a transaction, the row is committed or rolled back with the work it
// describes, and a refused row leaves that work going.
TEST_P(Logs, RowInsideATransactionGoesWithIt) {
  TestApp t;
  const int64_t before = t.logCount();
  // addLog gets the transaction's own connection c; the throw afterwards must take the finished
  // log row back as well.
  EXPECT_THROW(t->db()->transaction([&](Conn& c) {
    t->addLog(c, "boss", "分类", "甲", "新增商品分类", "成功");
    throw std::runtime_error("the work failed");
  }),
               std::runtime_error);
  EXPECT_EQ(t.logCount(), before);

  // The trigger refuses just the target 坏, so one log row can fail and the next succeed in the
  // same transaction.
  if (t.engine() == Engine::kSqlite) {
    t->db()->exec(
        "CREATE TRIGGER no_log BEFORE INSERT ON sys_log WHEN NEW.target = '坏' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  } else {
    testing::server()->sql(
        t.database(),
        "CREATE FUNCTION no_log() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.target = "
        "'坏' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$; CREATE TRIGGER no_log "
        "BEFORE INSERT ON sys_log FOR EACH ROW EXECUTE FUNCTION no_log()");
  }
  // In PostgreSQL a failed statement blocks the rest of its transaction until a rollback to a
  // savepoint, so the later row and the commit succeed only if addLog confines the refusal.
  t->db()->transaction([&](Conn& c) {
    c.exec("INSERT INTO goods_category (name) VALUES ('乙')");
    t->addLog(c, "boss", "分类", "坏", "新增商品分类", "成功");
    t->addLog(c, "", "分类", "乙", "新增商品分类", "成功");
  });
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods_category"), "1");
  // Two rows were tried and the one for 坏 was refused, hence one more than before.
  EXPECT_EQ(t.logCount(), before + 1);
  EXPECT_EQ(t.lastLog(),
            (std::vector<std::string>{"system", "分类", "乙", "新增商品分类", "成功"}));
}

TEST_P(Logs, ListingFilters) {
  TestApp t;
  t.loginAdmin();  // writes the row "登录成功" for boss
  // These rows carry times before the login's 10:00:00 yet are expected ahead of it: newest first
  // means last inserted, not latest create_time.
  insertLog(t, "alice", "商品", "SP001", "新增商品 可乐", "2024-03-15 09:00:00");
  insertLog(t, "bob", "出库", "CK20240315001", "新增出库单 1 个商品，合计 ¥3",
            "2024-03-15 09:01:00");
  insertLog(t, "carol_x", "档案", "某公司", "删除档案", "2024-03-15 09:02:00");
  struct Case {
    const char* name;
    LogQuery q;
    std::vector<std::string> targets;  // newest first
  } cases[] = {
      {"all", {"", ""}, {"某公司", "CK20240315001", "SP001", "boss"}},
      {"type trimmed", {" 商品 ", ""}, {"SP001"}},
      {"unknown type", {"备份恢复", ""}, {}},
      {"operator only", {"", "BOB"}, {"CK20240315001"}},
      {"detail", {"", "可乐"}, {"SP001"}},
      {"percent matches everything", {"", "%"}, {"某公司", "CK20240315001", "SP001", "boss"}},
      {"underscore is a wildcard", {"", "l_x"}, {"某公司"}},
      {"type and keyword", {"出库", "可乐"}, {}},
  };
  // Type and keyword must both hold: the 出库 row is bob's and 可乐 stands in alice's, so asking for
  // both finds nothing.
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& row : t->ListLogs(c.q)) got.push_back(row.target);
    EXPECT_EQ(got, c.targets) << c.name;
  }
  const auto rows = t->ListLogs({"档案", ""});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].operatorName, "carol_x");
  EXPECT_EQ(rows[0].detail, "删除档案");
  EXPECT_EQ(rows[0].createTime, "2024-03-15 09:02:00");
}

// The 1500 rows share one second, so time cannot rank them and insertion order must: 1499 down to
// 500 is exactly 1000 rows.
TEST_P(Logs, ListingKeepsTheNewestThousand) {
  TestApp t;
  t.loginAdmin();
  t->db()->transaction([&](Conn& c) {
    for (int i = 0; i < 1500; ++i) {
      c.exec(
          "INSERT INTO sys_log (operator, op_type, target, create_time) VALUES "
          "('x', '商品', ?, '2024-03-15 09:00:00')",
          {std::to_string(i)});
    }
  });
  const auto rows = t->ListLogs({"商品", ""});
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows.front().target, "1499");
  EXPECT_EQ(rows.back().target, "500");
}

TEST_P(Logs, PagesAreSlicesOfTheFullListWithTheTrueCount) {
  TestApp t;
  t.loginAdmin();
  // One second past the three months that are kept, counted back from the clock's 2024-03-15
  // 10:00:00.
  insertLog(t, "x", "商品", "old", "", "2023-12-15 09:59:59");
  t->db()->transaction([&](Conn& c) {
    for (int i = 0; i < 1500; ++i) {
      c.exec(
          "INSERT INTO sys_log (operator, op_type, target, detail, create_time) VALUES "
          "(?, ?, ?, ?, '2024-03-15 09:00:00')",
          {i % 10 ? std::string("x") : std::string("carol"), i % 3 ? "商品" : "入库",
           std::to_string(i), i % 4 ? "" : "删除入库单"});
    }
  });
  auto ids = [](const std::vector<LogRow>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  };
  // With the old row gone these match 1501, 500, 150, 250 and 0 rows, so one goes beyond the cap
  // of 1000 and one is empty.
  const LogQuery filters[] = {{}, {" 入库 ", ""}, {"", "carol"}, {"商品", "删除"}, {"", "无此"}};
  for (const auto& q : filters) {
    SCOPED_TRACE(q.opType + "/" + q.keyword);
    const auto capped = t->ListLogs(q);
    int64_t matching = 0;
    for (int64_t page = 1;; ++page) {
      const Page<LogRow> got = t->ListLogsPage(q, page, 20);
      if (page == 1) matching = got.total;
      // Checked before the break, so the empty page after the last must report the same total too.
      EXPECT_EQ(got.total, matching);
      if (got.rows.empty()) break;
      // Within the full list's cap the pages are its slices; past it they go on to the oldest.
      if (page * 20 <= 1000) {
        const std::vector<LogRow> want(
            capped.begin() + (page - 1) * 20,
            capped.begin() + std::min<int64_t>(page * 20, capped.size()));
        EXPECT_EQ(ids(got.rows), ids(want));
      }
    }
    EXPECT_GE(matching, static_cast<int64_t>(capped.size()));
  }
  // The old row went with the first listing, as for the full list.
  EXPECT_EQ(t->ListLogsPage({}, 1, 20).total, 1501);  // the 1500 and the admin's login row
  // 1000 rows of this type fill exactly 50 pages of 20; the oldest is 1, because row 0 is of type
  // 入库.
  const Page<LogRow> last = t->ListLogsPage({"商品", ""}, 50, 20);
  EXPECT_EQ(last.total, 1000);
  ASSERT_EQ(last.rows.size(), 20u);
  EXPECT_EQ(last.rows.back().target, "1");
  EXPECT_EQ(errorOf([&] { t->ListLogsPage({}, 0, 20); }), "页码必须大于 0");
  EXPECT_EQ(errorOf([&] { t->ListLogsPage({}, 1, 0); }), "每页条数应在 1 到 1000 之间");
  t.loginUser();
  // Page 0 is invalid as well, yet the refusal names the permission: access is checked before the
  // arguments.
  EXPECT_EQ(errorOf([&] { t->ListLogsPage({}, 0, 20); }), "当前账号无此操作权限");
}

TEST_P(Logs, ListingCleansOldRowsOnlyForAnAdministrator) {
  TestApp t;
  insertLog(t, "x", "商品", "old", "", "2023-12-15 09:59:59");
  // Exactly three months old is still kept; the row above is one second older and goes.
  insertLog(t, "x", "商品", "edge", "", "2023-12-15 10:00:00");
  t.loginUser();
  EXPECT_EQ(errorOf([&] { t->ListLogs({}); }), "当前账号无此操作权限");
  // Read with SQL, because an administrator's listing would itself delete the row; the refused
  // call must have cleaned nothing.
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sys_log WHERE target = 'old'"), "1");
  t->Logout();
  EXPECT_EQ(errorOf([&] { t->ListLogs({}); }), "登录已失效，请重新登录");
  t.loginAdmin();
  std::vector<std::string> targets;
  for (const auto& r : t->ListLogs({"商品", ""})) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"edge"}));
}

TEST_P(Logs, TypesAreDistinctSortedAndSkipEmpty) {
  TestApp t;
  // No login comes first: the types can be read without a session.
  EXPECT_EQ(t->LogTypes(), std::vector<std::string>{});
  insertLog(t, "x", "出库", "", "", "2024-03-15 09:00:00");
  insertLog(t, "x", "入库", "", "", "2024-03-15 09:00:00");
  insertLog(t, "x", "出库", "", "", "2024-03-15 09:00:00");
  insertLog(t, "x", "", "", "", "2024-03-15 09:00:00");
  const auto types = t->LogTypes();
  // 入 starts with the bytes E5 85 and 出 with E5 87; a language-aware collation could order them
  // otherwise.
  EXPECT_EQ(types, (std::vector<std::string>{"入库", "出库"}));  // byte order of UTF-8
}

}  // namespace
}  // namespace tallybarn
