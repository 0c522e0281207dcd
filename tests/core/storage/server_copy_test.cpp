// Backups and restores on a shop server: a backup of one engine restored on the other, the
// move of a local file onto a server, a restore while another counter is logged in, a restore
// that fails half-way, and the one automatic backup a day among the counters.
#include "storage/server_copy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include "app.h"
#include "bridge.h"
#include "platform/platform.h"
#include "storage/schema.h"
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

// Another program's database whose tables merely share names with ours is refused by every
// way in, saying what it found, and nothing of ours is added to it; a database of the first
// release (exactly its tables and columns, no version yet) is ours and brought up to date.
TEST(ServerCopy, AnotherProgramsTablesWithOurNamesAreRefusedUntouched) {
  REQUIRE_SERVER();
  auto* pg = testing::server();
  const char* const kCatalogue =
      "SELECT (SELECT string_agg(table_name || '.' || column_name, ',' ORDER BY table_name, "
      "column_name) FROM information_schema.columns WHERE table_schema = 'public') || ' ' || "
      "(SELECT COUNT(*) FROM pg_proc WHERE pronamespace = 'public'::regnamespace) || ' ' || "
      "(SELECT COUNT(*) FROM pg_trigger WHERE NOT tgisinternal)";
  const std::string foreign = pg->createDatabase();
  pg->sql(foreign,
          "CREATE TABLE goods (id int, title text); INSERT INTO goods VALUES (1, '别人的'); "
          "CREATE TABLE invoices (id int)");
  const std::string before = pg->sql(foreign, kCatalogue);
  const std::string want =
      "这不是货栈宝的数据库（其中已有别的数据表：goods、invoices），未做任何改动";

  EXPECT_EQ(errorOf([&] { Db::openServer(pg->conninfo(foreign)); }), want);
  TestApp local(Engine::kSqlite);
  EXPECT_EQ(errorOf([&] { local->TestServerConnection(tcpConfig(foreign)); }), want);
  EXPECT_EQ(errorOf([&] { local->ConnectServer(tcpConfig(foreign)); }), want);
  local.loginAdmin();
  EXPECT_EQ(errorOf([&] { local->MigrateToServer(tcpConfig(foreign)); }), want);
  EXPECT_FALSE(local->onServer());
  EXPECT_EQ(pg->sql(foreign, kCatalogue), before);
  EXPECT_EQ(pg->sql(foreign, "SELECT title FROM goods"), "别人的");

  // Many tables of another program: a few are named, with how many there are.
  const std::string many = pg->createDatabase();
  pg->sql(many,
          "CREATE TABLE sys_user (id int); CREATE TABLE goods (id int); CREATE TABLE a1 (id int); "
          "CREATE TABLE a2 (id int); CREATE TABLE a3 (id int); CREATE TABLE a4 (id int)");
  EXPECT_EQ(
      errorOf([&] { Db::openServer(pg->conninfo(many)); }),
      "这不是货栈宝的数据库（其中已有别的数据表：a1、a2、a3、a4、goods 等 6 个），未做任何改动");

  // The first release's tables as it made them, without a version.
  const std::string first = pg->createDatabase();
  Db::openServer(pg->conninfo(first))->close();
  pg->sql(first,
          "DROP FUNCTION sys_count_goods() CASCADE; "
          "DO $$ DECLARE t text; BEGIN FOR t IN SELECT tablename FROM pg_tables WHERE schemaname "
          "= 'public' AND tablename NOT IN ('sys_user', 'sys_log', 'goods_category', 'goods', "
          "'supplier', 'customer', 'purchase_order', 'purchase_order_item', 'sale_order', "
          "'sale_order_item', 'sys_setting') LOOP EXECUTE 'DROP TABLE ' || quote_ident(t) || "
          "' CASCADE'; END LOOP; END $$; "
          // The columns later versions added to the first release's tables.
          "ALTER TABLE customer DROP COLUMN credit_limit; "
          "ALTER TABLE sale_order DROP COLUMN paid_money, DROP COLUMN pay_method; "
          "ALTER TABLE purchase_order DROP COLUMN paid_money, DROP COLUMN pay_method");
  ASSERT_EQ(pg->sql(first, "SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public'"), "11");
  const ServerCheck check = local->TestServerConnection(tcpConfig(first));
  EXPECT_TRUE(check.hasTallyBarn);
  EXPECT_FALSE(check.hasData);
  Db::openServer(pg->conninfo(first))->close();
  EXPECT_EQ(pg->sql(first, "SELECT version FROM sys_schema"),
            std::to_string(latestSchemaVersion()));
  for (const auto& name : {foreign, many, first}) pg->dropDatabase(name);
}

// A file of an older release may hold what the server cannot: a unique code of thousands of
// random characters, a NUL in a text. Its restore (and its move onto a server) is refused with
// a text saying what to mend, and the server is left as it was.
TEST(ServerCopy, AFileWithTextsTheServerCannotHoldIsRefusedSayingWhich) {
  REQUIRE_SERVER();
  TempDir out;
  TestApp a(Engine::kPostgres);
  seedShop(a, "A");
  const Rows before = fingerprint(a);
  std::string longCode;
  std::mt19937 rng(29);  // random characters, which no compression shortens
  for (int i = 0; i < 2800; ++i) {
    longCode += static_cast<char>(std::uniform_int_distribution<int>('!', '~')(rng));
  }
  const struct {
    const char* name;
    std::string sql;
    SqlParams params;
    std::string want;
  } cases[] = {
      {"long-code",
       "INSERT INTO goods (goods_code, name) VALUES (?, '长编码')",
       {longCode},
       "有商品编码过长，服务器无法保存，请先在本机把它改短（不超过 200 个字符）"},
      {"zero-char",
       "INSERT INTO customer (name) VALUES (?)",
       {std::string("老\0王", 7)},
       "有文字含有空字符，服务器无法保存，请先在本机改掉"},
  };
  for (const auto& c : cases) {
    TestApp donor(Engine::kSqlite);
    seedShop(donor, "D");
    donor->db()->exec(c.sql, c.params);
    const std::string file = backupOf(donor, out, std::string(c.name) + ".db");
    a.dialogs().queueAnswer(file);
    EXPECT_EQ(errorOf([&] { a->RestoreDatabase(); }), "恢复失败：" + c.want) << c.name;
    EXPECT_EQ(fingerprint(a), before) << c.name;
    const std::string empty = testing::server()->createDatabase();
    EXPECT_EQ(errorOf([&] { donor->MigrateToServer(tcpConfig(empty)); }), "迁移失败：" + c.want)
        << c.name;
    EXPECT_FALSE(donor->onServer());
    testing::server()->dropDatabase(empty);
  }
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

// A shop whose live data has more of everything than the backup about to fail: a restore
// that set the id sequences back and then failed left every counter drawing ids already used.
void seedMoreThanTheBackup(TestApp& t) {
  seedShop(t, "A");
  seedShop(t, "B");
}

// After a restore that did not happen, every counter sells, buys and adds goods as before.
void expectEveryCounterWorks(std::initializer_list<TestApp*> counters) {
  int n = 0;
  for (TestApp* t : counters) {
    ++n;
    Goods g;
    g.goodsCode = "NEW-" + std::to_string(n);
    g.name = "新商品";
    g.status = 1;
    EXPECT_NO_THROW(g = (*t)->SaveGoods(g)) << n;
    OrderInput in;
    in.items = {{g.id, "", "", "", "", 5, 1, 0}};
    EXPECT_NO_THROW((*t)->CreatePurchase(in)) << n;
    in.items = {{g.id, "", "", "", "", 1, 2, 0}};
    EXPECT_NO_THROW((*t)->CreateSale(in)) << n;
    EXPECT_NO_THROW((*t)->SaveCategory(0, "新分类" + std::to_string(n), 1)) << n;
  }
}

TEST(ServerCopy, RestoreThatFailsHalfWayLeavesTheServerAsItWas) {
  REQUIRE_SERVER();
  TempDir out;
  TestApp a(Engine::kPostgres);
  seedMoreThanTheBackup(a);
  TestApp b(TestApp::SameDatabase{}, a);
  b.loginAs("clerk", "admin");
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
  expectEveryCounterWorks({&a, &b});
}

// The restoring counter's connection ends in the middle of the restore (the counter killed,
// its cable pulled): the server rolls it all back, the id sequences too.
TEST(ServerCopy, RestoreCutOffHalfWayLeavesTheServerAsItWas) {
  REQUIRE_SERVER();
  TempDir out;
  TestApp a(Engine::kPostgres);
  seedMoreThanTheBackup(a);
  TestApp b(TestApp::SameDatabase{}, a);
  b.loginAs("clerk", "admin");
  const Rows before = fingerprint(a);
  TestApp donor(Engine::kSqlite);
  seedShop(donor, "D");
  const std::string file = backupOf(donor, out, "good.db");

  // The indexes are built again once every table and its sequence is written: a trigger of
  // the test's own waits there for a lock the test holds, and the restore's connection is
  // ended while it waits.
  testing::server()->sql(
      a.database(),
      "CREATE FUNCTION test_hold() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN "
      "PERFORM pg_advisory_xact_lock(4242); END $$; "
      "CREATE EVENT TRIGGER test_hold_restore ON ddl_command_end WHEN TAG IN ('CREATE INDEX') "
      "EXECUTE FUNCTION test_hold()");
  auto holder = Db::openServer(testing::server()->conninfo(a.database()));
  std::promise<void> locked, release;
  std::thread hold([&] {
    holder->transaction([&](Conn& c) {
      c.queryRow("SELECT pg_advisory_xact_lock(4242)", {}, [](SqlRow&) {});
      locked.set_value();
      release.get_future().wait();
    });
  });
  locked.get_future().wait();
  a.dialogs().queueAnswer(file);
  std::string failed;
  std::thread restore([&] { failed = errorOf([&] { a->RestoreDatabase(); }); });
  std::string ended;
  for (int i = 0; i < 600 && ended != "t"; ++i) {
    ended = testing::server()->sql(
        a.database(),
        "SELECT COALESCE(bool_or(pg_terminate_backend(pid)), false) FROM pg_stat_activity "
        "WHERE datname = current_database() AND wait_event = 'advisory' "
        "AND query LIKE 'CREATE%INDEX%'");
    if (ended != "t") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  restore.join();
  release.set_value();
  hold.join();
  testing::server()->sql(a.database(), "DROP EVENT TRIGGER test_hold_restore");
  ASSERT_EQ(ended, "t") << "the restore never reached its indexes";
  EXPECT_FALSE(failed.empty());
  EXPECT_EQ(fingerprint(a), before);
  expectEveryCounterWorks({&a, &b});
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
