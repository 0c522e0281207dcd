// Backup and restore: the dialogs, the copy with the changes still in the log, the refused
// restore sources, the swap of the live database and what survives it.
#include "storage/backup.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>

#include <csignal>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app.h"
#include "ops/auth.h"
#include "platform/platform.h"
#include "scripted_dialogs.h"
#include "test_app.h"

namespace tallybarn {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::readFile;
using testing::rowsOf;
using testing::TempDir;
using testing::TestApp;
using testing::writeFile;
using Row = std::vector<std::string>;

void addGoods(TestApp& t, const std::string& code, const std::string& name) {
  t->db()->exec("INSERT INTO goods (goods_code, name) VALUES (?, ?)", {code, name});
}

std::vector<Row> goodsRows(TestApp& t) {
  return t.rows("SELECT goods_code, name FROM goods ORDER BY goods_code");
}

using testing::rowsOf;
const std::vector<FileFilter> kDbFilter = {{"SQLite 数据库 (*.db)", "*.db"}};

void expectFilters(const std::vector<FileFilter>& got) {
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, kDbFilter[0].name);
  EXPECT_EQ(got[0].pattern, kDbFilter[0].pattern);
}

TEST(Backup, CopyOpensOnItsOwnAndHoldsTheChangesStillInTheLog) {
  TestApp t("2024-03-05 08:09:10");
  TempDir out;
  t.loginAdmin();
  addGoods(t, "SP001", "螺丝");
  addGoods(t, "SP002", "螺母");
  ASSERT_GT(fs::file_size(t->dbPath() + "-wal"), 0u) << "the changes should still be in the log";

  const std::string target = platform::joinPath(out.path().string(), "备份.db");
  t.dialogs().queueAnswer(target);
  EXPECT_EQ(t->BackupDatabase(), target);

  const auto shown = t.dialogs().shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, "save");
  EXPECT_EQ(shown[0].title, "备份数据库");
  EXPECT_EQ(shown[0].defaultName, "tallybarn-backup-20240305.db");
  expectFilters(shown[0].filters);

  EXPECT_EQ(rowsOf(target, "SELECT goods_code, name FROM goods ORDER BY goods_code"),
            (std::vector<Row>{{"SP001", "螺丝"}, {"SP002", "螺母"}}));
  EXPECT_EQ(rowsOf(target, "PRAGMA integrity_check"), (std::vector<Row>{{"ok"}}));
  EXPECT_EQ(t.lastLog(), (Row{"boss", "备份恢复", target, "备份数据库", "成功"}));
}

TEST(Backup, CancelledDialogsAnswerEmptyAndLogNothing) {
  TestApp t;
  t.loginAdmin();
  const int64_t logs = t.logCount();
  t.dialogs().queueAnswer("");
  EXPECT_EQ(t->BackupDatabase(), "");
  t.dialogs().queueAnswer("");
  EXPECT_EQ(t->RestoreDatabase(), "");
  EXPECT_EQ(t.logCount(), logs);

  const auto shown = t.dialogs().shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].kind, "open");
  EXPECT_EQ(shown[1].title, "选择备份文件");
  expectFilters(shown[1].filters);
}

TEST(Backup, DialogFailureAndAccessRulesAreReportedUnchanged) {
  TestApp t;
  EXPECT_EQ(errorOf([&] { t->BackupDatabase(); }), "登录已失效，请重新登录");
  EXPECT_EQ(errorOf([&] { t->RestoreDatabase(); }), "登录已失效，请重新登录");
  t.loginUser();
  EXPECT_EQ(errorOf([&] { t->BackupDatabase(); }), "当前账号无此操作权限");
  EXPECT_EQ(errorOf([&] { t->RestoreDatabase(); }), "当前账号无此操作权限");
  EXPECT_TRUE(t.dialogs().shown().empty());

  t.loginAdmin();
  const int64_t logs = t.logCount();
  t.dialogs().queueFailure("对话框打不开");
  EXPECT_EQ(errorOf([&] { t->BackupDatabase(); }), "对话框打不开");
  t.dialogs().queueFailure("对话框打不开");
  EXPECT_EQ(errorOf([&] { t->RestoreDatabase(); }), "对话框打不开");
  EXPECT_EQ(t.logCount(), logs);
}

TEST(Backup, FailedCopyIsLoggedAndReportedWithTheSystemText) {
  TestApp t;
  TempDir out;
  t.loginAdmin();
  const std::string target = (out.path() / "missing" / "b.db").string();
  t.dialogs().queueAnswer(target);
  const std::string message =
      "open " + target + ": " + platform::errorText(testing::kMissingFolderError);
  EXPECT_EQ(errorOf([&] { t->BackupDatabase(); }), message);
  EXPECT_EQ(t.lastLog(), (Row{"boss", "备份恢复", target, "备份失败：" + message, "失败"}));
}

TEST(Backup, LiveFileAndItsCompanionsAreRefusedAsTargetsWhateverTheSpelling) {
  TestApp t;
  TempDir out;
  t.loginAdmin();
  addGoods(t, "SP001", "螺丝");
  const fs::path hard = out.path() / "hard.db";
  fs::create_hard_link(t->dbPath(), hard);
  std::vector<std::string> targets = {hard.string(), t->storageDir() + "/./tallybarn.db",
                                      t->storageDir() + "//tallybarn.db", t->dbPath() + "-wal"};
#ifndef _WIN32
  // Windows lets only administrators make symbolic links (and Wine cannot).
  const fs::path link = out.path() / "link.db";
  fs::create_symlink(t->dbPath(), link);
  targets.push_back(link.string());
#endif
  const int64_t logs = t.logCount();
  for (const std::string& target : targets) {
    t.dialogs().queueAnswer(target);
    EXPECT_EQ(errorOf([&] { t->BackupDatabase(); }), "不能备份到正在使用的数据库文件") << target;
  }
  EXPECT_EQ(goodsRows(t), (std::vector<Row>{{"SP001", "螺丝"}}));
  EXPECT_EQ(t.value("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(t.logCount(), logs);
}

// Another program holding an old snapshot once kept the newest frames out of the file, and a
// copy of the file then lacked them; the backup reads through the program's own connection.
TEST(Backup, AnotherProgramsOldSnapshotKeepsNothingOutOfTheCopy) {
  TestApp t;
  TempDir out;
  t.loginAdmin();
  SQLite::Database other(t->dbPath(), SQLite::OPEN_READONLY);
  other.exec("BEGIN");
  SQLite::Statement snapshot(other, "SELECT COUNT(*) FROM goods");
  ASSERT_TRUE(snapshot.executeStep());
  addGoods(t, "SP001", "螺丝");

  const std::string target = (out.path() / "b.db").string();
  t.dialogs().queueAnswer(target);
  EXPECT_EQ(t->BackupDatabase(), target);
  EXPECT_EQ(rowsOf(target, "SELECT goods_code FROM goods"), (std::vector<Row>{{"SP001"}}));
  EXPECT_EQ(rowsOf(target, "PRAGMA integrity_check"), (std::vector<Row>{{"ok"}}));
  EXPECT_EQ(t.lastLog(), (Row{"boss", "备份恢复", target, "备份数据库", "成功"}));
}

#ifndef _WIN32
// On POSIX, closing any handle of a file drops every lock the process holds on it. A backup
// that opened the live file itself left SQLite's locks gone: another program opening the file
// then took it for unused, folded the log in and removed it, and every later commit went to a
// log no longer there, lost at the next kill. The counter runs in a child process, killed
// after a sale it answered as saved; the next start must still have the sale.
TEST(BackupLocks, AnOutsideReadAfterABackupLosesNoSaleAtTheNextKill) {
  // What touches the file: the day's first start, 备份数据库, and the live file chosen (and
  // refused) in the restore's and the import's dialogs.
  enum class Way { kAutomatic, kManual, kRestoreFromIt, kImportIt };
  for (const Way way : {Way::kAutomatic, Way::kManual, Way::kRestoreFromIt, Way::kImportIt}) {
    SCOPED_TRACE(static_cast<int>(way));
    TempDir config;
    TempDir out;
    testing::setEnv(testing::kConfigDirVar, config.path().string());
    const std::string dbPath = (config.path() / "tallybarn" / "tallybarn.db").string();
    int64_t goodsId = 0;
    {
      auto clock = std::make_shared<SettableClock>();
      clock->set(parseDateTime("2024-03-14 08:00:00"));
      App first(clock);
      first.startup(std::make_shared<ScriptedDialogs>());
      first.db()->exec(
          "INSERT INTO sys_user (username, password_hash, role, status, create_time) "
          "VALUES ('boss', ?, 'admin', 1, '2024-01-01 00:00:00')",
          {hashPassword("secret1")});
      goodsId = first.db()->insert(
          "INSERT INTO goods (goods_code, name, sale_price, stock_num) VALUES ('SP001', '螺丝', "
          "2, 100)");
      if (way != Way::kAutomatic) {
        // The day's automatic backup is there already, so only what the way does touches it.
        App again(clock);
        first.db()->close();
        again.startup(std::make_shared<ScriptedDialogs>());
        again.awaitAutoBackup();
      }
    }
    const std::string day = way == Way::kAutomatic ? "2024-03-15" : "2024-03-14";

    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The counter. Nothing of the test framework here: it reports through the pipe.
      std::string answer = "x";
      try {
        auto clock = std::make_shared<SettableClock>();
        clock->set(parseDateTime(day + " 09:00:00"));
        auto dialogs = std::make_shared<ScriptedDialogs>();
        App app(clock);
        app.startup(dialogs);
        app.awaitAutoBackup();
        app.Login("boss", "secret1");
        if (way == Way::kManual) {
          dialogs->queueAnswer((out.path() / "b.db").string());
          app.BackupDatabase();
        } else if (way == Way::kRestoreFromIt) {
          dialogs->queueAnswer(dbPath);
          if (errorOf([&] { app.RestoreDatabase(); }) != "不能从正在使用的数据库文件恢复") _exit(1);
        } else if (way == Way::kImportIt) {
          dialogs->queueAnswer(dbPath);
          if (errorOf([&] { app.ImportGoodsCSV(); }) != "不能导入正在使用的数据库文件") _exit(1);
        }
        char go = 0;
        if (write(up[1], "b", 1) != 1 || read(down[0], &go, 1) != 1) _exit(1);
        OrderItem it;
        it.goodsId = goodsId;
        it.num = 1;
        it.price = 2;
        answer = app.CreateSale({0, "", {it}}).orderNo + "\n";
        // Killed with the program still running, as a power cut or a crash would.
        if (write(up[1], answer.data(), answer.size()) < 0) _exit(1);
        pause();
      } catch (const std::exception& e) {
        answer = std::string("x") + e.what() + "\n";
      }
      if (write(up[1], answer.data(), answer.size()) < 0) _exit(1);
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    char c = 0;
    ASSERT_EQ(read(up[0], &c, 1), 1);
    ASSERT_EQ(c, 'b');
    {
      // Another program looks into the file and closes it again.
      SQLite::Database other(dbPath, SQLite::OPEN_READWRITE);
      SQLite::Statement q(other, "SELECT COUNT(*) FROM goods");
      ASSERT_TRUE(q.executeStep());
    }
    ASSERT_EQ(write(down[1], "r", 1), 1);
    std::string saved;
    while (read(up[0], &c, 1) == 1 && c != '\n') saved += c;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(up[0]);
    close(down[1]);
    ASSERT_FALSE(saved.empty());
    ASSERT_NE(saved[0], 'x') << saved;

    auto clock = std::make_shared<SettableClock>();
    clock->set(parseDateTime(day + " 10:00:00"));
    App next(clock);
    next.startup(std::make_shared<ScriptedDialogs>());
    next.awaitAutoBackup();
    std::string found;
    next.db()->queryRow("SELECT order_no FROM sale_order WHERE order_no = ?", {saved},
                        [&](SqlRow& r) { found = r.getColumn(0).getString(); });
    EXPECT_EQ(found, saved) << "the sale answered as saved is gone";
  }
}
#endif

TEST(CheckSQLiteFile, HeaderRules) {
  TempDir dir;
  writeFile(dir.path() / "text.db", "这不是数据库，只是一段文字。");
  writeFile(dir.path() / "empty.db", "");
  writeFile(dir.path() / "short.db", std::string("SQLite format", 13));
  writeFile(dir.path() / "nozero.db", "SQLite format 3!and more");
  writeFile(dir.path() / "header.db", std::string("SQLite format 3\0", 16));
  struct Case {
    const char* file;
    const char* want;  // "" for accepted
  } cases[] = {
      {"missing.db", "无法读取备份文件"},
      {"empty.db", "备份文件格式不正确"},
      {"short.db", "备份文件格式不正确"},
      {"text.db", "不是有效的 SQLite 数据库文件"},
      {"nozero.db", "不是有效的 SQLite 数据库文件"},
      {"header.db", ""},
#ifdef _WIN32
      {"", "无法读取备份文件"},  // the folder itself: Windows opens no folder as a file
#else
      {"", "备份文件格式不正确"},  // the folder itself: opens, but reads nothing
#endif
  };
  for (const auto& c : cases) {
    const std::string path = (dir.path() / c.file).string();
    if (*c.want == '\0') {
      EXPECT_NO_THROW(checkSQLiteFile(path)) << c.file;
    } else {
      EXPECT_EQ(errorOf([&] { checkSQLiteFile(path); }), c.want) << c.file;
    }
  }
}

class Restore : public ::testing::Test {
 protected:
  void SetUp() override {
    t.loginAdmin();
    addGoods(t, "SP001", "在用的数据");
  }

  // The live data as it was, still usable, with nothing written and no staging file left.
  void expectLiveUntouched(int64_t logs) {
    EXPECT_EQ(goodsRows(t), (std::vector<Row>{{"SP001", "在用的数据"}}));
    EXPECT_EQ(t.value("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(t.logCount(), logs);
    EXPECT_FALSE(fs::exists(t->dbPath() + ".restore"));
    ASSERT_NE(t->CurrentUser(), nullptr);
    EXPECT_EQ(t->CurrentUser()->username, "boss");
  }

  std::string backup() {
    const std::string target = (out.path() / "backup.db").string();
    t.dialogs().queueAnswer(target);
    EXPECT_EQ(t->BackupDatabase(), target);
    return target;
  }

  TestApp t;
  TempDir out;
};

TEST_F(Restore, RefusedSourcesLeaveTheLiveDataUntouched) {
  const std::string real = backup();
  const std::string full = readFile(real);
  ASSERT_GT(full.size(), 8192u);
  writeFile(out.path() / "text.db", "goods_code,name\nSP001,螺丝\n");
  writeFile(out.path() / "empty.db", "");
  writeFile(out.path() / "truncated.db", full.substr(0, full.size() / 2));
  writeFile(out.path() / "header-only.db", full.substr(0, 100));
  struct Case {
    std::string path, want;
  };
  std::vector<Case> cases = {
      {(out.path() / "text.db").string(), "不是有效的 SQLite 数据库文件"},
      {(out.path() / "empty.db").string(), "备份文件格式不正确"},
      {(out.path() / "missing.db").string(), "无法读取备份文件"},
      {(out.path() / "truncated.db").string(), "备份文件已损坏，无法恢复"},
      {(out.path() / "header-only.db").string(), "备份文件已损坏，无法恢复"},
      {t->storageDir() + "/../tallybarn/tallybarn.db", "不能从正在使用的数据库文件恢复"},
  };
#ifndef _WIN32
  // Windows lets only administrators make symbolic links (and Wine cannot).
  const fs::path link = out.path() / "link.db";
  fs::create_symlink(t->dbPath(), link);
  cases.push_back({link.string(), "不能从正在使用的数据库文件恢复"});
#endif
  const int64_t logs = t.logCount();
  for (const auto& c : cases) {
    t.dialogs().queueAnswer(c.path);
    EXPECT_EQ(errorOf([&] { t->RestoreDatabase(); }), c.want) << c.path;
    expectLiveUntouched(logs);
  }
}

TEST_F(Restore, CopyThatCannotBeStagedKeepsTheLiveDatabaseOpen) {
  const std::string real = backup();
  const int64_t logs = t.logCount();
  fs::create_directory(t->dbPath() + ".restore");
  t.dialogs().queueAnswer(real);
#ifdef _WIN32
  // The copy goes to a sibling first; renaming it over the folder is what fails.
  const std::string want = "恢复失败：rename " + t->dbPath() +
                           ".restore: " + platform::errorText(5 /* ERROR_ACCESS_DENIED */);
#else
  const std::string want = "恢复失败：open " + t->dbPath() + ".restore: Is a directory";
#endif
  EXPECT_EQ(errorOf([&] { t->RestoreDatabase(); }), want);
  expectLiveUntouched(logs);
}

TEST_F(Restore, RoundTripBringsBackTheBackupAndLogsTheRestoreLast) {
  const std::string real = backup();
  auto logsAtBackup = t.rows("SELECT id, detail FROM sys_log ORDER BY id");
  // The backup's own row is written after the copy, so the copy lacks it.
  ASSERT_EQ(logsAtBackup.back()[1], "备份数据库");
  logsAtBackup.pop_back();
  addGoods(t, "SP002", "备份之后");
  t->db()->exec("UPDATE goods SET name = '改过' WHERE goods_code = 'SP001'");
  t->addLog("boss", "商品", "SP002", "备份之后的记录", "成功");
  const auto before = t->db();

  t.setNow("2024-03-15 11:00:00");
  t.dialogs().queueAnswer(real);
  EXPECT_EQ(t->RestoreDatabase(), real);

  EXPECT_EQ(goodsRows(t), (std::vector<Row>{{"SP001", "在用的数据"}}));
  auto logs = t.rows("SELECT id, detail FROM sys_log ORDER BY id");
  ASSERT_EQ(logs.size(), logsAtBackup.size() + 1);
  logs.pop_back();
  EXPECT_EQ(logs, logsAtBackup);
  EXPECT_EQ(t.lastLog(), (Row{"boss", "备份恢复", real, "从备份恢复数据库", "成功"}));
  EXPECT_EQ(t.value("SELECT create_time FROM sys_log ORDER BY id DESC LIMIT 1"),
            "2024-03-15 11:00:00");
  EXPECT_EQ(t.value("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(t.value("PRAGMA journal_mode"), "wal");
  EXPECT_FALSE(fs::exists(t->dbPath() + ".restore"));
  // The old handle was closed and replaced, not reused.
  EXPECT_NE(t->db(), before);
  EXPECT_EQ(errorOf([&] { before->exec("SELECT 1"); }), "数据库已关闭");
}

TEST_F(Restore, CallsRunningBesideRestoresSeeOldDataNewDataOrAClosedDatabase) {
  const std::string real = backup();
  addGoods(t, "SP002", "备份之后");
  std::atomic<bool> done{false};
  std::set<std::string> errors;
  std::thread reader([&] {
    while (!done) {
      try {
        t->ListGoods({});
      } catch (const std::exception& e) {
        errors.insert(e.what());
      }
    }
  });
  for (int i = 0; i < 5; ++i) {
    t.dialogs().queueAnswer(real);
    EXPECT_EQ(t->RestoreDatabase(), real);
  }
  done = true;
  reader.join();
  for (const auto& e : errors) EXPECT_EQ(e, "数据库已关闭");
  EXPECT_EQ(goodsRows(t), (std::vector<Row>{{"SP001", "在用的数据"}}));
  EXPECT_EQ(t.value("PRAGMA integrity_check"), "ok");
}

TEST_F(Restore, DatabaseLackingTablesGainsThemAndTheSessionSurvives) {
  const fs::path partial = out.path() / "partial.db";
  {
    SQLite::Database db(partial.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE sys_setting (setting_key TEXT PRIMARY KEY, setting_value TEXT NOT "
        "NULL DEFAULT '')");
    db.exec("INSERT INTO sys_setting VALUES ('warehouseName', '旧仓库')");
  }
  t.dialogs().queueAnswer(partial.string());
  EXPECT_EQ(t->RestoreDatabase(), partial.string());

  for (const char* table : {"sys_user", "sys_log", "goods", "goods_category", "supplier",
                            "customer", "purchase_order", "sale_order_item"}) {
    EXPECT_EQ(t.value("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                      {std::string(table)}),
              "1")
        << table;
  }
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods"), "0");
  EXPECT_EQ(t.rows("SELECT setting_key, setting_value FROM sys_setting ORDER BY setting_key"),
            (std::vector<Row>{{"printTitle", "货栈宝进销存单据"}, {"warehouseName", "旧仓库"}}));
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sys_user"), "0");
  ASSERT_NE(t->CurrentUser(), nullptr);
  EXPECT_EQ(t->CurrentUser()->username, "boss");
  EXPECT_EQ(t.rows("SELECT operator, detail FROM sys_log"),
            (std::vector<Row>{{"boss", "从备份恢复数据库"}}));
  // The session goes on working against the restored data.
  t->SaveCategory(0, "五金", 0);
  EXPECT_EQ(t.value("SELECT name FROM goods_category"), "五金");
  EXPECT_EQ(t.value("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace tallybarn
