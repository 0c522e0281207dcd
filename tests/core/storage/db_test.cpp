// Opening the database: the file URI, the connection settings, the schema on fresh and partial
// files, start-up housekeeping, and how statements wait for the one connection.
#include "storage/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/platform.h"
#include "storage/db_postgres_sql.h"
#include "storage/schema.h"
#include "test_app.h"

namespace tallybarn {
namespace {

using testing::TempDir;
using testing::TestApp;

std::vector<std::string> tables(Db& db) {
  std::vector<std::string> names;
  db.query(
      "SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT LIKE "
      "'sqlite_%' ORDER BY name",
      {}, [&](SqlRow& r) { names.push_back(r.getColumn(0).getString()); });
  return names;
}

const std::vector<std::string> kAllObjects = {
    "customer",
    "goods",
    "goods_category",
    "idx_goods_status",
    "idx_money_apply_charge",
    "idx_money_apply_credit",
    "idx_money_apply_partner",
    "idx_opening_balance_no_seq",
    "idx_partner_balance_order",
    "idx_partner_balance_owing",
    "idx_payment_no_seq",
    "idx_payment_supplier",
    "idx_payment_time",
    "idx_purchase_order_item_order",
    "idx_purchase_order_no_seq",
    "idx_purchase_order_owed",
    "idx_purchase_order_supplier",
    "idx_purchase_order_time",
    "idx_purchase_return_credit",
    "idx_purchase_return_item_line",
    "idx_purchase_return_item_return",
    "idx_purchase_return_no_seq",
    "idx_purchase_return_order",
    "idx_purchase_return_supplier",
    "idx_purchase_return_time",
    "idx_receipt_customer",
    "idx_receipt_no_seq",
    "idx_receipt_time",
    "idx_sale_order_customer",
    "idx_sale_order_item_order",
    "idx_sale_order_no_seq",
    "idx_sale_order_owed",
    "idx_sale_order_time",
    "idx_sale_return_credit",
    "idx_sale_return_customer",
    "idx_sale_return_item_line",
    "idx_sale_return_item_return",
    "idx_sale_return_no_seq",
    "idx_sale_return_order",
    "idx_sale_return_time",
    "idx_stock_count_item_count",
    "idx_stock_count_no_seq",
    "idx_stock_count_time",
    "idx_stock_move_goods",
    "idx_sys_log_time",
    "idx_sys_log_type",
    "money_apply",
    "opening_balance",
    "partner_balance",
    "partner_day",
    "partner_month",
    "partner_owing",
    "payment",
    "purchase_order",
    "purchase_order_item",
    "purchase_return",
    "purchase_return_item",
    "receipt",
    "sale_order",
    "sale_order_item",
    "sale_return",
    "sale_return_item",
    "stock_count",
    "stock_count_item",
    "stock_move",
    "supplier",
    "sys_log",
    "sys_setting",
    "sys_user",
};

TEST(Db, FileUriUsesForwardSlashesAndEscapesUriSyntax) {
  EXPECT_EQ(fileUri("C:\\Users\\店长\\AppData\\tallybarn\\tallybarn.db"),
            "file:C:/Users/店长/AppData/tallybarn/tallybarn.db");
  EXPECT_EQ(fileUri("/home/a/C#?50%/tallybarn.db"), "file:/home/a/C%23%3f50%25/tallybarn.db");
}

TEST(Db, FreshFileGetsEverySchemaObjectAndTheConnectionSettings) {
  TempDir dir;
  auto db = Db::open((dir.path() / "nested" / "deeper").string());
  EXPECT_EQ(tables(*db), kAllObjects);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "nested" / "deeper" / "tallybarn.db"));
  std::string mode;
  int64_t timeout = 0, fk = 0;
  db->queryRow("PRAGMA journal_mode", {}, [&](SqlRow& r) { mode = r.getColumn(0).getString(); });
  db->queryRow("PRAGMA busy_timeout", {}, [&](SqlRow& r) { timeout = r.getColumn(0).getInt64(); });
  db->queryRow("PRAGMA foreign_keys", {}, [&](SqlRow& r) { fk = r.getColumn(0).getInt64(); });
  EXPECT_EQ(mode, "wal");
  EXPECT_EQ(timeout, 5000);
  EXPECT_EQ(fk, 1);
}

TEST(Db, FileLackingTablesGainsThemAndKeepsAlteredOnes) {
  TempDir dir;
  {
    SQLite::Database old((dir.path() / "tallybarn.db").string(),
                         SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec("CREATE TABLE goods (id INTEGER PRIMARY KEY, goods_code TEXT, extra TEXT)");
    old.exec("INSERT INTO goods (goods_code, extra) VALUES ('SP001', 'kept')");
  }
  auto db = Db::open(dir.path().string());
  // All but the index on the goods' status, a column this goods table lacks.
  std::vector<std::string> expected = kAllObjects;
  std::erase(expected, "idx_goods_status");
  EXPECT_EQ(tables(*db), expected);
  std::string extra;
  db->queryRow("SELECT extra FROM goods", {},
               [&](SqlRow& r) { extra = r.getColumn(0).getString(); });
  EXPECT_EQ(extra, "kept");
}

// Files of the first release carry no version: they are version 1 and reach the newest; another
// program's file and one of a newer release are refused byte for byte untouched.
TEST(Db, SchemaVersionsOfTheFile) {
  TempDir dir;
  const auto file = dir.path() / "tallybarn.db";
  auto make = [&](const std::string& statements) {
    std::filesystem::remove(file);
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(statements);
  };
  auto version = [&] { return testing::rowsOf(file, "PRAGMA user_version")[0][0]; };

  make("CREATE TABLE sys_setting (setting_key TEXT PRIMARY KEY, setting_value TEXT)");
  Db::open(dir.path().string())->close();
  EXPECT_EQ(version(), std::to_string(latestSchemaVersion()));
  // The order-number index of the newest version sorts without CAST.
  EXPECT_EQ(testing::rowsOf(file,
                            "SELECT sql FROM sqlite_master WHERE name = "
                            "'idx_sale_order_no_seq'")[0][0]
                .find("CAST"),
            std::string::npos);

  const struct {
    const char* name;
    std::string statements;
    std::string want;
  } refused[] = {
      {"foreign", "CREATE TABLE invoices (id INTEGER); INSERT INTO invoices VALUES (1)",
       "这不是货栈宝的数据库（其中已有别的数据表：invoices），未做任何改动"},
      {"newer", "CREATE TABLE goods (id INTEGER); PRAGMA user_version = 99",
       "数据库的版本（99）比本程序支持的（" + std::to_string(latestSchemaVersion()) +
           "）新，请先升级货栈宝；数据库未做任何改动"},
  };
  for (const auto& c : refused) {
    make(c.statements);
    const std::string before = testing::readFile(file);
    EXPECT_EQ(testing::errorOf([&] { Db::open(dir.path().string()); }), c.want) << c.name;
    EXPECT_EQ(testing::readFile(file), before) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tallybarn.db-wal")) << c.name;
  }
}

TEST(Db, OpeningFailuresNameTheirStep) {
  TempDir dir;
  const auto file = dir.path() / "plain-file";
  std::ofstream(file) << "x";
  EXPECT_EQ(
      testing::errorOf([&] { Db::open((file / "sub").string()); }).rfind("创建数据目录失败: ", 0),
      0u);

  // A folder where the database file should be: SQLite cannot open it.
  std::filesystem::create_directories(dir.path() / "d" / "tallybarn.db");
  EXPECT_EQ(
      testing::errorOf([&] { Db::open((dir.path() / "d").string()); }).rfind("连接数据库失败: ", 0),
      0u);

  // A file that is not a database fails when the settings are applied.
  std::filesystem::create_directories(dir.path() / "junk");
  std::ofstream(dir.path() / "junk" / "tallybarn.db") << std::string(4096, 'x');
  EXPECT_EQ(testing::errorOf([&] { Db::open((dir.path() / "junk").string()); }),
            "连接数据库失败: file is not a database");
}

// Windows folders have no permission bits: access is the folder's inherited ACL.
#ifndef _WIN32
TEST(Db, FoldersAreCreated0755AndExistingOnesKeepTheirBits) {
  TempDir dir;
  const mode_t saved = umask(022);
  const auto fresh = dir.path() / "a" / "b";
  auto db = Db::open(fresh.string());
  EXPECT_EQ(std::filesystem::status(dir.path() / "a").permissions(), std::filesystem::perms(0755));
  EXPECT_EQ(std::filesystem::status(fresh).permissions(), std::filesystem::perms(0755));
  // A folder the user locked down stays locked down.
  const auto privateDir = dir.path() / "private";
  std::filesystem::create_directory(privateDir);
  std::filesystem::permissions(privateDir, std::filesystem::perms(0700));
  Db::open(privateDir.string());
  EXPECT_EQ(std::filesystem::status(privateDir).permissions(), std::filesystem::perms(0700));
  umask(saved);
}
#endif

TEST(Db, StatementWaitsWhileAnotherCallHoldsATransaction) {
  TestApp t;
  auto db = t->db();
  std::promise<void> inside;
  std::atomic<bool> committed{false};
  std::thread writer([&] {
    db->transaction([&](Conn& c) {
      c.exec("INSERT INTO goods_category (name) VALUES ('饮料')");
      inside.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      committed = true;
    });
  });
  inside.get_future().wait();
  // The listing runs only after the commit, so it sees the row.
  std::string count;
  db->queryRow("SELECT COUNT(*) FROM goods_category", {},
               [&](SqlRow& r) { count = r.getColumn(0).getString(); });
  EXPECT_TRUE(committed);
  EXPECT_EQ(count, "1");
  writer.join();
}

TEST(Db, TransactionRollsBackOnErrorAndRefusesStatementsOutsideIt) {
  TestApp t;
  auto db = t->db();
  EXPECT_THROW(db->transaction([&](Conn& c) {
    c.exec("INSERT INTO goods_category (name) VALUES ('a')");
    c.exec("INSERT INTO goods_category (name) VALUES ('a')");  // unique violation
  }),
               DbError);
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods_category"), "0");
  // A statement through the Db itself inside a transaction would wait for ever; it is refused.
  EXPECT_THROW(db->transaction([&](Conn&) { db->exec("SELECT 1"); }), std::logic_error);
  EXPECT_EQ(t.value("SELECT 1"), "1");
}

// A savepoint takes back only its own changes and the transaction goes on; a failure that
// ends the whole transaction is no DbError, so code that goes on after a DbError cannot go
// on without its transaction.
TEST(Db, SavepointsUndoTheirOwnWorkAndALostTransactionStopsEverything) {
  TestApp t;
  auto db = t->db();
  db->exec(
      "CREATE TRIGGER guard BEFORE INSERT ON goods_category BEGIN "
      "SELECT RAISE(ABORT, 'refused') WHERE NEW.name = 'no'; "
      "SELECT RAISE(ROLLBACK, 'gone') WHERE NEW.name = 'lost'; END");
  db->transaction([&](Conn& c) {
    Prepared insert(c, "INSERT INTO goods_category (name, sort) VALUES (?, ?)");
    c.savepoint([&] { insert.exec({std::string("a"), int64_t{1}}); });
    EXPECT_THROW(c.savepoint([&] {
      insert.exec({std::string("b"), int64_t{2}});
      insert.exec({std::string("no"), int64_t{3}});
    }),
                 DbError);
    // The statement refused just before runs again with fresh values.
    EXPECT_EQ(c.savepoint([&] { return insert.exec({std::string("c"), int64_t{4}}); }), 1);
    EXPECT_TRUE(c.inTransaction());
  });
  EXPECT_EQ(t.rows("SELECT name, sort FROM goods_category ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"a", "1"}, {"c", "4"}}));

  bool caughtAsDbError = false;
  EXPECT_THROW(db->transaction([&](Conn& c) {
    c.exec("INSERT INTO goods_category (name) VALUES ('d')");
    try {
      c.savepoint([&] { c.exec("INSERT INTO goods_category (name) VALUES ('lost')"); });
    } catch (const DbError&) {
      caughtAsDbError = true;
    }
  }),
               TransactionLost);
  EXPECT_FALSE(caughtAsDbError);
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods_category"), "2");
  EXPECT_EQ(t.value("PRAGMA integrity_check"), "ok");
}

// An insert answers its own row's id, not one its trigger wrote elsewhere, and a row that did
// not go in is refused rather than answered with an id.
TEST(Db, InsertAnswersItsOwnRowsIdAndRefusesARowNotWritten) {
  TestApp t;
  auto db = t->db();
  db->exec("CREATE TABLE echo (id INTEGER PRIMARY KEY, name TEXT)");
  db->exec("INSERT INTO echo (id, name) VALUES (900, 'seed')");
  db->exec(
      "CREATE TRIGGER copy AFTER INSERT ON goods_category BEGIN "
      "INSERT INTO echo (name) VALUES (NEW.name); END");
  db->exec(
      "CREATE TRIGGER skip BEFORE INSERT ON goods_category WHEN NEW.name = 'skip' BEGIN "
      "SELECT RAISE(IGNORE); END");
  const char* const insert = "INSERT INTO goods_category (name, sort) VALUES (?, 0)";
  const int64_t first = db->insert(insert, {std::string("a")});
  const int64_t second = db->transaction([&](Conn& c) {
    EXPECT_EQ(testing::errorOf([&] { c.insert(insert, {std::string("skip")}); }),
              "插入的记录没有返回编号");
    return c.insert(insert, {std::string("b")});
  });
  EXPECT_EQ(t.rows("SELECT id, name FROM goods_category ORDER BY id"),
            (std::vector<std::vector<std::string>>{{std::to_string(first), "a"},
                                                   {std::to_string(second), "b"}}));
  EXPECT_EQ(t.value("SELECT MAX(id) FROM echo"), "902");
}

TEST(Db, SecondProgramsWriteLockMakesAStatementWait) {
  TestApp t;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(t->dbPath().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  const auto start = std::chrono::steady_clock::now();
  t->db()->exec("INSERT INTO goods_category (name) VALUES ('x')");  // waits, then succeeds
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  release.get();
  sqlite3_close(other);
}

TEST(Db, ClosedDatabaseRefusesStatements) {
  TestApp t;
  auto db = t->db();
  db->close();
  EXPECT_EQ(testing::errorOf([&] { db->exec("SELECT 1"); }), "数据库已关闭");
}

// Statements are kept prepared between calls; a kept one must behave as a fresh one would.
TEST(Db, KeptStatementsCarryNoValueNorReadIntoTheirNextUse) {
  TestApp t;
  auto db = t->db();
  db->exec("CREATE TABLE kept (a INTEGER, b TEXT)");
  const char* const insert = "INSERT INTO kept (a, b) VALUES (?, ?)";
  db->exec(insert, {int64_t{1}, std::string("x")});
  // Fewer values than placeholders: the rest are NULL, not the last run's.
  db->exec(insert, {int64_t{2}});
  EXPECT_EQ(t.rows("SELECT a, COALESCE(b, 'null') FROM kept ORDER BY a"),
            (std::vector<std::vector<std::string>>{{"1", "x"}, {"2", "null"}}));

  // A query stopped after its first row leaves no read open: another program's write after it
  // is seen by the next statement.
  const char* const firstRow = "SELECT a FROM kept ORDER BY a";
  db->queryRow(firstRow, {}, [](SqlRow&) {});
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(t->dbPath().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "INSERT INTO kept (a) VALUES (3)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM kept"), "3");

  // The same query run again from inside its own rows steps through all of them, both levels.
  std::vector<std::string> seen;
  db->run([&](Conn& c) {
    c.query(firstRow, {}, [&](SqlRow& outer) {
      std::string inner;
      c.query(firstRow, {}, [&](SqlRow& r) { inner += r.getColumn(0).getString(); });
      seen.push_back(outer.getColumn(0).getString() + ":" + inner);
    });
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1:123", "2:123", "3:123"}));

  // A statement SQLite refuses is not kept: after the table exists, the same text runs.
  const char* const later = "INSERT INTO later (a) VALUES (?)";
  EXPECT_THROW(db->exec(later, {int64_t{1}}), DbError);
  db->exec("CREATE TABLE later (a INTEGER)");
  EXPECT_EQ(db->exec(later, {int64_t{1}}), 1);
}

// A restore closes the connection and renames another file over it: closing must really close
// it with the kept statements, or the log stays beside the file and the old handle stays open.
TEST(Db, CloseFinalisesKeptStatementsAndFoldsTheLogIntoTheFile) {
  TestApp t;
  auto db = t->db();
  for (int i = 0; i < 3; ++i) {
    db->transaction([&](Conn& c) {
      c.exec("INSERT INTO goods_category (name) VALUES (?)", {"分类" + std::to_string(i)});
      c.savepoint([&] { c.exec("UPDATE goods_category SET sort = sort + 1"); });
    });
  }
  const std::string wal = t->dbPath() + "-wal";
  ASSERT_TRUE(std::filesystem::exists(platform::toPath(wal)));
  db->close();
  EXPECT_FALSE(std::filesystem::exists(platform::toPath(wal)));
  EXPECT_EQ(testing::errorOf([&] { db->exec("SELECT COUNT(*) FROM goods_category"); }),
            "数据库已关闭");
}

TEST(Startup, DefaultSettingsReappearButStoredValuesStay) {
  TempDir dir;
  auto db = Db::open(dir.path().string());
  ensureDefaultSettings(*db);
  db->exec("DELETE FROM sys_setting WHERE setting_key = 'printTitle'");
  db->exec("UPDATE sys_setting SET setting_value = '二号仓' WHERE setting_key = 'warehouseName'");
  ensureDefaultSettings(*db);
  std::map<std::string, std::string> got;
  db->query("SELECT setting_key, setting_value FROM sys_setting", {},
            [&](SqlRow& r) { got[r.getColumn(0).getString()] = r.getColumn(1).getString(); });
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"printTitle", "货栈宝进销存单据"},
                                                     {"warehouseName", "二号仓"}}));
}

#ifndef _WIN32
TEST(Startup, StorageFolderFollowsTheConfigurationFolder) {
  TempDir dir;
  const auto xdg = dir.path() / "not" / "yet";
  setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  EXPECT_EQ(storagePath(), (xdg / "tallybarn").string());
  App app;
  app.startup(nullptr);
  EXPECT_TRUE(std::filesystem::exists(xdg / "tallybarn" / "tallybarn.db"));
  EXPECT_EQ(app.dbPath(), (xdg / "tallybarn" / "tallybarn.db").string());

  unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  unsetenv("HOME");
  setenv("APPDATA", "/appdata", 1);
  EXPECT_EQ(storagePath(), "/appdata/tallybarn");
  setenv("APPDATA", "", 1);
  EXPECT_EQ(storagePath(), "tallybarn");
  unsetenv("APPDATA");
  if (!savedHome.empty()) {
    setenv("HOME", savedHome.c_str(), 1);
    EXPECT_EQ(storagePath(), savedHome + "/.config/tallybarn");
  }
}
#else
// Windows has one configuration folder, %APPDATA%; without the variable, the Roaming folder
// the system knows.
TEST(Startup, StorageFolderFollowsAppData) {
  TempDir dir;
  const auto appData = dir.path() / platform::toPath("测试数据") / "Roaming";
  testing::setEnv("APPDATA", platform::fromPath(appData));
  EXPECT_EQ(storagePath(), platform::fromPath(appData / "tallybarn"));
  App app;
  app.startup(nullptr);
  EXPECT_TRUE(std::filesystem::exists(appData / "tallybarn" / "tallybarn.db"));
  EXPECT_EQ(app.dbPath(), platform::fromPath(appData / "tallybarn" / "tallybarn.db"));

  testing::setEnv("APPDATA", std::nullopt);
  const std::string known = storagePath();
  EXPECT_TRUE(known.ends_with("\\AppData\\Roaming\\tallybarn")) << known;
  EXPECT_TRUE(std::filesystem::path(known).is_absolute()) << known;
}
#endif

TEST(Startup, SecondStartKeepsDataAndCleansOldLogs) {
  TempDir dir;
  testing::setEnv(testing::kConfigDirVar, dir.path().string());
  auto clock = std::make_shared<SettableClock>();
  clock->set(parseDateTime("2024-05-31 10:00:00"));
  {
    App app(clock);
    app.startup(nullptr);
    app.addLog("boss", "设置", "基础设置", "old", "成功");
  }
  clock->set(parseDateTime("2024-08-31 10:00:00"));
  {
    App app(clock);
    app.startup(nullptr);
    std::string n;
    app.db()->queryRow("SELECT COUNT(*) FROM sys_log", {},
                       [&](SqlRow& r) { n = r.getColumn(0).getString(); });
    EXPECT_EQ(n, "1") << "a row exactly at the cut-off stays";
  }
  clock->set(parseDateTime("2024-08-31 10:00:01"));
  {
    App app(clock);
    app.startup(nullptr);
    std::string n;
    app.db()->queryRow("SELECT COUNT(*) FROM sys_log", {},
                       [&](SqlRow& r) { n = r.getColumn(0).getString(); });
    EXPECT_EQ(n, "0");
  }
}

TEST(Startup, CallsBeforeStartupWaitForIt) {
  TempDir dir;
  testing::setEnv(testing::kConfigDirVar, dir.path().string());
  App app;
  auto early = std::async(std::launch::async, [&] {
    app.awaitStartup();
    return app.GetSettings().at("warehouseName");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  app.startup(nullptr);
  EXPECT_EQ(early.get(), "默认仓库");
}

}  // namespace
}  // namespace tallybarn
