// Backups and restores on a shop server: a backup of one engine restored on the other, the
// move of a local file onto a server, a restore while another counter is logged in, a restore
// that fails half-way, and the one automatic backup a day among the counters.
#include "storage/server_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app.h"
#include "bridge.h"
#include "platform/platform.h"
#include "storage/server_choice.h"
#include "test_app.h"

namespace tallybarn {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::rowsOf;
using testing::TempDir;
using testing::TestApp;
using Rows = std::vector<std::vector<std::string>>;

#define REQUIRE_SERVER() \
  if (testing::server() == nullptr) GTEST_SKIP() << "no test server here"

// A small shop through the operations themselves: goods with a category, a supplier and a
// customer, a purchase and a sale (so stock, numbers, lines and log rows all exist).
void seedShop(TestApp& t, const std::string& prefix) {
  t.loginAdmin();
  const int64_t cat = t->SaveCategory(0, prefix + "饮料", 1);
  Goods g;
  g.goodsCode = prefix + "-001";
  g.name = "矿泉水 \"大\" 瓶";
  g.unit = "瓶";
  g.costPrice = 1234567.89;  // exact in double precision, rounded in a float4
  g.salePrice = 2.5;
  g.categoryId = cat;
  g.status = 1;
  g.remark = "含'引号'、\\反斜杠、\t制表符与\n换行 \\N";  // every escape of COPY's text
  const Goods saved = t->SaveGoods(g);
  g.goodsCode = prefix + "-002";
  g.name = "可乐";
  g.costPrice = 0.1;
  const Goods second = t->SaveGoods(g);
  const Partner sup = t->SavePartner("supplier", {0, prefix + "供应商", "王", "138", "", ""});
  const Partner cus = t->SavePartner("customer", {0, prefix + "客户", "李", "139", "", ""});
  OrderInput in;
  in.partnerId = sup.id;
  in.items = {{saved.id, "", "", "", "", 10, 1.5, 0}, {second.id, "", "", "", "", 3, 0.1, 0}};
  t->CreatePurchase(in);
  in.partnerId = cus.id;
  in.items = {{saved.id, "", "", "", "", 4, 2.5, 0}};
  // Money owed comes along too: a sale partly on credit, a receipt that leaves a credit, an
  // opening balance and a payment against it, a credit limit.
  in.paidMoney = 4;
  t->CreateSale(in);
  MoneyInput money;
  money.partnerId = cus.id;
  money.amount = 8;
  money.method = "微信";
  t->CreateReceipt(money);
  t->CreateOpeningBalance("supplier", {sup.id, 50, "", "纸质账本"});
  money.partnerId = sup.id;
  money.amount = 20.05;
  t->CreatePayment(money);
  Partner limited = cus;
  limited.creditLimit = 1000.5;
  t->SavePartner("customer", limited);
}

// What a restore must bring back exactly, on either engine.
Rows fingerprint(TestApp& t) {
  Rows all;
  for (const char* sql : {
           "SELECT id, goods_code, name, cost_price, sale_price, stock_num, category_id, remark "
           "FROM goods ORDER BY id",
           "SELECT id, name FROM goods_category ORDER BY id",
           "SELECT id, name, contact FROM supplier ORDER BY id",
           "SELECT id, name FROM customer ORDER BY id",
           "SELECT id, order_no, supplier_id, total_money, create_time FROM purchase_order "
           "ORDER BY id",
           "SELECT id, order_id, goods_id, num, cost_price, subtotal FROM purchase_order_item "
           "ORDER BY id",
           "SELECT id, order_no, customer_id, total_money FROM sale_order ORDER BY id",
           "SELECT id, order_id, goods_id, num, sale_price, subtotal FROM sale_order_item "
           "ORDER BY id",
           "SELECT id, username, role, status FROM sys_user ORDER BY id",
           "SELECT id, paid_money, pay_method FROM sale_order ORDER BY id",
           "SELECT id, paid_money, pay_method FROM purchase_order ORDER BY id",
           "SELECT id, credit_limit FROM customer ORDER BY id",
           "SELECT id, receipt_no, customer_id, amount, method, doc_date, doc_time, remark FROM "
           "receipt ORDER BY id",
           "SELECT id, payment_no, supplier_id, amount, method, doc_date, doc_time FROM payment "
           "ORDER BY id",
           "SELECT id, opening_no, partner_kind, partner_id, amount, doc_time, remark FROM "
           "opening_balance ORDER BY id",
           "SELECT id, side, partner_id, credit_kind, credit_id, charge_kind, charge_id, amount "
           "FROM money_apply ORDER BY id",
       }) {
    for (auto& row : t.rows(sql)) all.push_back(row);
    all.push_back({"--"});
  }
  return all;
}

std::string backupOf(TestApp& t, const TempDir& out, const std::string& name) {
  const std::string target = platform::joinPath(out.path().string(), name);
  t.dialogs().queueAnswer(target);
  EXPECT_EQ(t->BackupDatabase(), target);
  return target;
}

void restoreFrom(TestApp& t, const std::string& file) {
  t.dialogs().queueAnswer(file);
  EXPECT_EQ(t->RestoreDatabase(), file);
}

ServerConfig tcpConfig(const std::string& database) {
  ServerConfig c;
  c.host = "127.0.0.1";
  c.port = testing::server()->port();
  c.database = database;
  c.user = "tb_secret";
  c.password = "right-one";
  c.sslMode = "disable";
  return c;
}

TEST(ServerCopy, BackupOfEitherEngineRestoresIntoTheOther) {
  REQUIRE_SERVER();
  TempDir out;
  TestApp server(Engine::kPostgres);
  seedShop(server, "S");
  const Rows onServer = fingerprint(server);
  const std::string serverBackup = backupOf(server, out, "server.db");
  // An ordinary TallyBarn file: SQLite's own check passes and it reads on its own.
  EXPECT_EQ(rowsOf(serverBackup, "PRAGMA integrity_check"), (Rows{{"ok"}}));
  EXPECT_EQ(rowsOf(serverBackup, "SELECT cost_price FROM goods ORDER BY id"),
            (Rows{{"1234567.89"}, {"0.1"}}));

  TestApp local(Engine::kSqlite);
  seedShop(local, "L");
  restoreFrom(local, serverBackup);
  EXPECT_EQ(fingerprint(local), onServer);
  EXPECT_EQ(local.lastLog(), (std::vector<std::string>{"boss", "备份恢复", serverBackup,
                                                       "从备份恢复数据库", "成功"}));

  // And back: the local file's state, one more sale on it, onto a fresh server database.
  OrderInput in;
  in.partnerId = 1;
  in.items = {{1, "", "", "", "", 1, 3, 0}};
  local->CreateSale(in);
  const Rows onFile = fingerprint(local);
  const std::string fileBackup = backupOf(local, out, "local.db");
  TestApp other(Engine::kPostgres);
  seedShop(other, "O");
  restoreFrom(other, fileBackup);
  EXPECT_EQ(fingerprint(other), onFile);
  // The file's log came along (with the earlier restore's row); this restore's row is newest.
  EXPECT_EQ(other.value("SELECT COUNT(*) FROM sys_log WHERE detail = '从备份恢复数据库'"), "2");
  EXPECT_EQ(other.lastLog(),
            (std::vector<std::string>{"boss", "备份恢复", fileBackup, "从备份恢复数据库", "成功"}));
  // New rows continue after the restored ids instead of colliding with them.
  Goods g;
  g.goodsCode = "NEW-1";
  g.name = "新商品";
  g.status = 1;
  EXPECT_EQ(other->SaveGoods(g).id, 3);
}

TEST(ServerCopy, MigrationMovesTheLocalFileOntoAnEmptyServerOnly) {
  REQUIRE_SERVER();
  TestApp local(Engine::kSqlite);
  seedShop(local, "L");
  const Rows before = fingerprint(local);
  const std::string dir = local->storageDir();

  // A server database that holds a shop already is refused, and nothing changes anywhere.
  TestApp busy(Engine::kPostgres);
  seedShop(busy, "B");
  const Rows busyRows = fingerprint(busy);
  EXPECT_EQ(errorOf([&] { local->MigrateToServer(tcpConfig(busy.database())); }),
            "服务器上的数据库已有数据，只能迁移到空数据库");
  EXPECT_EQ(fingerprint(busy), busyRows);
  EXPECT_FALSE(local->onServer());
  EXPECT_FALSE(fs::exists(serverChoicePath(dir)));

  ServerConfig wrong = tcpConfig(busy.database());
  wrong.password = "nope";
  const std::string refused = errorOf([&] { local->MigrateToServer(wrong); });
  EXPECT_TRUE(refused.starts_with("数据库服务器拒绝登录：用户名或密码不正确")) << refused;

  const std::string empty = testing::server()->createDatabase();
  local->MigrateToServer(tcpConfig(empty));
  EXPECT_TRUE(local->onServer());
  // The same rows now come from the server; the administrator stays logged in.
  EXPECT_EQ(fingerprint(local), before);
  EXPECT_EQ(testing::server()->sql(empty, "SELECT goods_code FROM goods WHERE id = 1"), "L-001");
  ASSERT_TRUE(local->CurrentUser());
  EXPECT_EQ(local->GetBootState().databaseLabel,
            "127.0.0.1:" + std::to_string(testing::server()->port()) + "/" + empty);
  EXPECT_EQ(local.lastLog(),
            (std::vector<std::string>{"boss", "数据库", serverLabel(tcpConfig(empty)),
                                      "迁移本机数据到服务器", "成功"}));
  // The local file is left as it was.
  EXPECT_EQ(rowsOf(local->dbPath(), "SELECT COUNT(*) FROM sale_order"), (Rows{{"1"}}));

  // The choice is kept without the password, which only libpq's file holds, for its user alone.
  const std::string choice = testing::readFile(serverChoicePath(dir));
  EXPECT_EQ(choice.find("right-one"), std::string::npos) << choice;
  EXPECT_EQ(testing::readFile(passFilePath(dir)),
            "127.0.0.1:" + std::to_string(testing::server()->port()) + ":" + empty +
                ":tb_secret:right-one\n");
#ifndef _WIN32
  EXPECT_EQ(fs::status(passFilePath(dir)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif

  // Started again on the same folder, the counter finds its server through those two files.
  {
    auto clock = std::make_shared<SettableClock>();
    clock->set(parseDateTime("2024-03-15 11:00:00"));
    testing::setEnv(testing::kConfigDirVar, local.configDir().string());
    App again(clock);
    again.startup(std::make_shared<ScriptedDialogs>());
    EXPECT_TRUE(again.onServer());
    EXPECT_EQ(again.Login("boss", "secret1")->username, "boss");
  }

  EXPECT_EQ(errorOf([&] { local->MigrateToServer(tcpConfig(empty)); }), "当前已在使用店铺服务器");
  local->UseLocalDatabase();
  EXPECT_FALSE(local->onServer());
  EXPECT_FALSE(local->CurrentUser());
  EXPECT_FALSE(fs::exists(serverChoicePath(dir)));
  EXPECT_FALSE(fs::exists(passFilePath(dir)));
  local.loginAdmin();
  EXPECT_EQ(fingerprint(local), before);
}

TEST(ServerCopy, RestoreEndsTheOtherCountersSessionsAtTheirNextCall) {
  REQUIRE_SERVER();
  TempDir out;
  TestApp a(Engine::kPostgres);
  seedShop(a, "A");
  const std::string file = backupOf(a, out, "a.db");
  TestApp b(TestApp::SameDatabase{}, a);
  b.loginAs("收银员小李", "user");
  Bridge bridgeB(b.app());
  ASSERT_EQ(bridgeB.call("GetToday", "[]").status, CallResult::Status::kOk);

  // The confirmation names the other counter: its computer and who is logged in there.
  const auto others = a->ConnectedCounters();
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].host, platform::hostName());
  EXPECT_EQ(others[0].user, "收银员小李");
  EXPECT_EQ(others[0].since.size(), 19u) << others[0].since;

  restoreFrom(a, file);
  const CallResult ended = bridgeB.call("GetToday", "[]");
  EXPECT_EQ(ended.status, CallResult::Status::kError);
  EXPECT_EQ(ended.body, kSessionEndedByRestore);
  EXPECT_FALSE(b->CurrentUser());
  // The restoring administrator goes on as before.
  Bridge bridgeA(a.app());
  EXPECT_EQ(bridgeA.call("GetToday", "[]").status, CallResult::Status::kOk);
  // Logged in again, the other counter works on the restored data.
  b.loginAs("收银员小李", "user");
  EXPECT_EQ(bridgeB.call("GetToday", "[]").status, CallResult::Status::kOk);
}

TEST(ServerCopy, RestoreThatFailsHalfWayLeavesTheServerAsItWas) {
  REQUIRE_SERVER();
  TempDir out;
  TestApp a(Engine::kPostgres);
  seedShop(a, "A");
  TestApp b(TestApp::SameDatabase{}, a);
  b.loginAs("clerk", "user");
  const Rows before = fingerprint(a);

  // SQLite keeps a text in a REAL column where the server refuses it: the last table fails
  // after the others were written.
  TestApp donor(Engine::kSqlite);
  seedShop(donor, "D");
  donor->db()->exec("UPDATE sale_order_item SET num = 'many'");
  const std::string file = backupOf(donor, out, "bad.db");
  a.dialogs().queueAnswer(file);
  const std::string failed = errorOf([&] { a->RestoreDatabase(); });
  EXPECT_TRUE(failed.starts_with("恢复失败：")) << failed;
  EXPECT_EQ(fingerprint(a), before);
  // Nobody was logged out by a restore that did not happen.
  Bridge bridgeB(b.app());
  EXPECT_EQ(bridgeB.call("GetToday", "[]").status, CallResult::Status::kOk);
}

TEST(ServerCopy, OneCounterWritesTheDaysAutomaticBackup) {
  REQUIRE_SERVER();
  TestApp first(Engine::kPostgres, "2024-03-15 08:00:00");
  seedShop(first, "A");
  const auto backups = [](TestApp& t) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(t->autoBackupDir(), ec)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  };
  TestApp second(TestApp::SameDatabase{}, first);
  second->awaitAutoBackup();
  TestApp third(TestApp::SameDatabase{}, first);
  third->awaitAutoBackup();
  EXPECT_EQ(backups(second), (std::vector<std::string>{"tallybarn-20240315.db"}));
  EXPECT_TRUE(backups(third).empty());
  const std::string copy = platform::joinPath(second->autoBackupDir(), "tallybarn-20240315.db");
  EXPECT_EQ(rowsOf(copy, "SELECT goods_code FROM goods ORDER BY id"), (Rows{{"A-001"}, {"A-002"}}));
  // The claim is the counters' bookkeeping, no setting of the shop's.
  EXPECT_EQ(second->GetSettings().count(kAutoBackupDayKey), 0u);

  third.setNow("2024-03-16 08:00:00");
  TestApp nextDay(TestApp::SameDatabase{}, third);
  nextDay->awaitAutoBackup();
  EXPECT_EQ(backups(nextDay), (std::vector<std::string>{"tallybarn-20240316.db"}));
}

}  // namespace
}  // namespace tallybarn
