// Boot state, application information and the two settings.
#include <gtest/gtest.h>

#include "app.h"
#include "test_app.h"

namespace tallybarn {
namespace {

using testing::errorOf;
using testing::TestApp;

// Exercises settings, boot state and application information through the app's own calls, once per
// storage engine. Each test builds its own TestApp and expects to start from default settings with
// no account. What happens next depends on the login calls, since saving settings needs an
// administrator while the reads here work without a session.
class SettingsOps : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(SettingsOps);

Settings settings(std::string warehouse, std::string title) {
  Settings s;
  s.warehouseName = std::move(warehouse);
  s.printTitle = std::move(title);
  return s;
}

TEST_P(SettingsOps, FreshDatabaseAnswersTheDefaults) {
  TestApp t;
  EXPECT_EQ(t->GetSettings(),
            (StringMap{{"printTitle", "货栈宝进销存单据"}, {"warehouseName", "默认仓库"}}));
}

TEST_P(SettingsOps, SaveTrimsChecksInOrderAndLogs) {
  TestApp t;
  EXPECT_EQ(errorOf([&] { t->SaveSettings(settings("仓", "抬头")); }), "登录已失效，请重新登录");
  t.loginUser();
  // The same valid values now fail with another message, which shows that the session is checked
  // first and the role second.
  EXPECT_EQ(errorOf([&] { t->SaveSettings(settings("仓", "抬头")); }), "当前账号无此操作权限");
  t.loginAdmin();
  // Both fields are blank, so the message also proves the warehouse name is checked before the
  // title. U+3000 is the full-width space, which trimming must remove like an ASCII one.
  EXPECT_EQ(errorOf([&] { t->SaveSettings(settings(" \u3000 ", "")); }), "仓库名称不能为空");
  EXPECT_EQ(errorOf([&] { t->SaveSettings(settings("一号仓", "  ")); }), "单据打印抬头不能为空");
  // Taken after the refusals, so the difference of one belongs to the successful save alone.
  const int64_t before = t.logCount();
  t->SaveSettings({"  一号仓 ", " 出入库单 ", "someone", "123"});
  EXPECT_EQ(t.logCount(), before + 1);
  EXPECT_EQ(t.lastLog(), (std::vector<std::string>{"boss", "设置", "基础设置",
                                                   "保存仓库名称与打印抬头", "成功"}));
  EXPECT_EQ(t->GetSettings(), (StringMap{{"printTitle", "出入库单"}, {"warehouseName", "一号仓"}}));
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sys_setting"), "2")
      << "developer and phone are not stored";
}

TEST_P(SettingsOps, DeletedRowsFallBackToDefaultsAndExtraKeysShow) {
  TestApp t;
  // Only one of the two rows goes, so the default has to be filled in key by key when reading.
  t->db()->exec("DELETE FROM sys_setting WHERE setting_key = 'warehouseName'");
  t->db()->exec("INSERT INTO sys_setting VALUES ('legacyKey', 'v')");
  EXPECT_EQ(t->GetSettings(), (StringMap{{"legacyKey", "v"},
                                         {"printTitle", "货栈宝进销存单据"},
                                         {"warehouseName", "默认仓库"}}));
  EXPECT_EQ(t->GetBootState().settings.at("legacyKey"), "v");
}

TEST_P(SettingsOps, BootStateFollowsAccountsAndSession) {
  TestApp t;
  BootState s = t->GetBootState();
  EXPECT_FALSE(s.hasUser);
  EXPECT_EQ(s.user, nullptr);
  EXPECT_EQ(s.appName, "货栈宝 TallyBarn");
  EXPECT_EQ(s.version, "V1.1");
  t.loginAdmin();
  s = t->GetBootState();
  EXPECT_TRUE(s.hasUser);
  // Stops the test here on null, because the next lines dereference the pointer.
  ASSERT_NE(s.user, nullptr);
  EXPECT_EQ(s.user->username, "boss");
  EXPECT_EQ(s.user->role, "admin");
  // The database the counter uses: the local file, or the test server's database by name.
  const std::string database = t.engine() == Engine::kSqlite ? R"({"engine":"sqlite","label":""})"
                                                             : R"({"engine":"postgres","label":")" +
                                                                   s.databaseLabel + R"("})";
  if (t.engine() == Engine::kPostgres) {
    EXPECT_TRUE(s.databaseLabel.ends_with("/" + t.database())) << s.databaseLabel;
  }
  // Comparing the dumped text pins the key order and the exact user fields, which a field-by-field
  // check would miss.
  EXPECT_EQ(Json(s).dump(),
            R"({"hasUser":true,"user":{"id":1,"username":"boss","role":"admin"},)"
            R"("settings":{"printTitle":"货栈宝进销存单据","warehouseName":"默认仓库"},)"
            R"("appName":"货栈宝 TallyBarn","version":"V1.1","database":)" +
                database + "}");
}

TEST_P(SettingsOps, AppInfoHasItsSixKeys) {
  TestApp t;
  const StringMap info = t->GetAppInfo();
  EXPECT_EQ(info.size(), 6u);
  EXPECT_EQ(info.at("name"), "货栈宝 TallyBarn");
  EXPECT_EQ(info.at("version"), "V1.1");
  EXPECT_EQ(info.at("developer"), "岚木");
  // at() throws on a missing key, so these three lookups, the three above and the size of 6
  // together fix the exact key set.
  for (const char* key : {"slogan", "phone", "note"}) EXPECT_FALSE(info.at(key).empty()) << key;
}

}  // namespace
}  // namespace tallybarn
