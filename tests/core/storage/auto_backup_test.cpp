// Automatic daily backups: once a day at start-up, rotated to the newest 14, never torn, never
// in the way of start-up; their status; the progress slot of backup and restore.
#include "storage/auto_backup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include "app.h"
#include "ops/auth.h"
#include "platform/platform.h"
#include "scripted_dialogs.h"
#include "storage/backup_progress.h"
#include "test_app.h"

namespace tallybarn {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::readFile;
using testing::rowsOf;
using testing::TempDir;
using testing::writeFile;
using Row = std::vector<std::string>;

// One start of the program on the storage folder inside `config`, at `now`, with its
// automatic backup finished.
struct Start {
  std::shared_ptr<SettableClock> clock = std::make_shared<SettableClock>();
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::unique_ptr<App> app;

  Start(const fs::path& config, const std::string& now) {
    clock->set(parseDateTime(now));
    testing::setEnv(testing::kConfigDirVar, platform::fromPath(config));
    app = std::make_unique<App>(clock);
    app->startup(dialogs);
    app->awaitAutoBackup();
  }
  App* operator->() { return app.get(); }

  void loginAdmin() {
    static const std::string hash = hashPassword("secret1");
    if (app->countUsers() == 0) {
      app->db()->exec(
          "INSERT INTO sys_user (username, password_hash, role, status, create_time) "
          "VALUES ('boss', ?, 'admin', 1, '2024-01-01 00:00:00')",
          {hash});
    }
    app->Login("boss", "secret1");
  }
};

void addGoods(App& app, int from, int to) {
  for (int i = from; i < to; ++i) {
    app.db()->exec("INSERT INTO goods (goods_code, name) VALUES (?, ?)",
                   {"SP" + std::to_string(1000 + i), "商品 " + std::to_string(i)});
  }
}

// A first start on a fresh folder, where the account and `goods` goods records are added
// afterwards (so it writes no backup); answers the folder later starts back up into.
fs::path firstStart(const fs::path& config, const std::string& now, int goods = 0) {
  Start first(config, now);
  first.loginAdmin();
  addGoods(*first.app, 0, goods);
  return first->autoBackupDir();
}

std::set<std::string> filesIn(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(AutoBackup, FirstStartWithAnAccountCopiesEveryRowOnceADayWithoutLogOrSetting) {
  TempDir config;
  fs::path dir;
  std::vector<Row> logs, settings, goods;
  {
    Start first(config.path(), "2024-03-15 08:00:00");
    dir = first->autoBackupDir();
    EXPECT_FALSE(fs::exists(dir)) << "no account yet: nothing worth keeping";
    first.loginAdmin();
    addGoods(*first.app, 0, 300);
  }
  const fs::path copy = dir / "tallybarn-20240315.db";
  {
    Start second(config.path(), "2024-03-15 09:30:05");
    auto read = [&](const std::string& sql) {
      std::vector<Row> out;
      second->db()->query(sql, {}, [&](SqlRow& r) {
        Row row;
        for (int i = 0; i < r.getColumnCount(); ++i) row.push_back(r.getColumn(i).getString());
        out.push_back(row);
      });
      return out;
    };
    logs = read("SELECT * FROM sys_log ORDER BY id");
    settings = read("SELECT * FROM sys_setting ORDER BY setting_key");
    goods = read("SELECT * FROM goods ORDER BY id");
    ASSERT_EQ(goods.size(), 300u);
    EXPECT_EQ(filesIn(dir), (std::set<std::string>{"tallybarn-20240315.db"}));
    EXPECT_EQ(rowsOf(copy, "PRAGMA integrity_check"), (std::vector<Row>{{"ok"}}));
    EXPECT_EQ(rowsOf(copy, "SELECT * FROM goods ORDER BY id"), goods);
    EXPECT_EQ(rowsOf(copy, "SELECT username FROM sys_user"), (std::vector<Row>{{"boss"}}));
    // The backup leaves no trace in the operation log or the settings, here or in the copy.
    EXPECT_EQ(read("SELECT * FROM sys_log ORDER BY id"), logs);
    EXPECT_EQ(rowsOf(copy, "SELECT * FROM sys_log ORDER BY id"), logs);
    EXPECT_EQ(rowsOf(copy, "SELECT * FROM sys_setting ORDER BY setting_key"), settings);

    second.loginAdmin();
    const AutoBackupInfo status = second->AutoBackupStatus();
    EXPECT_EQ(status.folder, dir.string());
    EXPECT_EQ(status.count, 1);
    EXPECT_EQ(status.latest, "2024-03-15 09:30:05");
    EXPECT_EQ(status.lastError, "");
    addGoods(*second.app, 300, 310);
  }
  const std::string bytes = readFile(copy);
  {
    Start third(config.path(), "2024-03-15 17:45:00");
    EXPECT_EQ(filesIn(dir), (std::set<std::string>{"tallybarn-20240315.db"}));
    EXPECT_EQ(readFile(copy), bytes) << "a second start on the same day writes nothing new";
    third.loginAdmin();
    EXPECT_EQ(third->AutoBackupStatus().latest, "2024-03-15 09:30:05");
  }
}

TEST(AutoBackup, FifteenDaysKeepTheNewestFourteenAndNothingElseIsTouched) {
  TempDir config;
  const fs::path dir = firstStart(config.path(), "2024-02-20 08:00:00");
  // Files that only look like automatic backups, and the user's own files, stay.
  const std::set<std::string> foreign = {
      "notes.txt",
      "tallybarn-backup-20240201.db",
      "tallybarn-2024021.db",
      "tallybarn-20240201.db.bak",
      "Tallybarn-20240201.db",
      "tallybarn-2024o201.db",
  };
  fs::create_directories(dir);
  for (const auto& name : foreign) writeFile(dir / name, "keep me");
  fs::create_directory(dir / "tallybarn-20240101.db");  // a folder, not a backup
  // Left behind by a program that ended while its copy was being written.
  writeFile(dir / "tallybarn-20240219.db.tmp", "half a copy");
  // On Windows the copy may also be cut short in the sibling it writes first.
  if (const std::string_view sibling = platform::writeSiblingSuffix(); !sibling.empty()) {
    writeFile(dir / ("tallybarn-20240218.db.tmp" + std::string(sibling)), "half a copy");
  }

  std::set<std::string> backups;
  for (int day = 0; day < 15; ++day) {
    // 24 February 2024 to 9 March: across the leap day.
    LocalTime t{2024, 2, 24, 9, 0, 0};
    t.day += day;
    if (t.day > 29) t = {2024, 3, t.day - 29, 9, 0, 0};
    Start start(config.path(), formatDateTime(t));
    std::string date = formatDate(t);
    std::erase(date, '-');
    const std::string name = "tallybarn-" + date + ".db";
    backups.insert(name);
    start.loginAdmin();
    EXPECT_EQ(start->AutoBackupStatus().lastError, "") << name;
  }
  ASSERT_EQ(backups.size(), 15u);
  backups.erase(backups.begin());  // 24 February, the oldest
  std::set<std::string> want = foreign;
  want.insert(backups.begin(), backups.end());
  want.insert("tallybarn-20240101.db");
  EXPECT_EQ(filesIn(dir), want);
  EXPECT_TRUE(fs::is_directory(dir / "tallybarn-20240101.db"));
  for (const auto& name : foreign) EXPECT_EQ(readFile(dir / name), "keep me") << name;

  Start last(config.path(), "2024-03-09 18:00:00");
  last.loginAdmin();
  const AutoBackupInfo status = last->AutoBackupStatus();
  EXPECT_EQ(status.count, 14);
  EXPECT_EQ(status.latest, "2024-03-09 09:00:00");
}

// A reader of another program on an old snapshot once kept the newest frames out of the file,
// and the start gave up; the copy is read through the program's own connection and is whole.
TEST(AutoBackup, AnotherReadersOldSnapshotKeepsNothingOutOfTheCopy) {
  TempDir config;
  const fs::path dir = firstStart(config.path(), "2024-03-15 08:00:00", 5);
  const fs::path dbPath = config.path() / "tallybarn" / "tallybarn.db";
  SQLite::Database reader(dbPath.string(), SQLite::OPEN_READWRITE);
  reader.exec("BEGIN");
  SQLite::Statement snapshot(reader, "SELECT COUNT(*) FROM goods");
  ASSERT_TRUE(snapshot.executeStep());
  {
    SQLite::Database writer(dbPath.string(), SQLite::OPEN_READWRITE);
    writer.exec("INSERT INTO goods (goods_code, name) VALUES ('SP9999', '读者之后')");
  }

  Start next(config.path(), "2024-03-15 10:00:00");
  next.loginAdmin();
  EXPECT_EQ(next->AutoBackupStatus().lastError, "");
  const fs::path copy = dir / "tallybarn-20240315.db";
  EXPECT_EQ(filesIn(dir), (std::set<std::string>{"tallybarn-20240315.db"}));
  EXPECT_EQ(rowsOf(copy, "PRAGMA integrity_check"), (std::vector<Row>{{"ok"}}));
  EXPECT_EQ(rowsOf(copy, "SELECT COUNT(*), MAX(goods_code) FROM goods"),
            (std::vector<Row>{{"6", "SP9999"}}));
}

TEST(AutoBackup, AFailureIsReportedButNeverStopsTheProgram) {
  TempDir config;
  const fs::path dir = firstStart(config.path(), "2024-03-15 08:00:00");
  writeFile(dir, "a file where the folder should be");
  ::testing::internal::CaptureStderr();
  Start start(config.path(), "2024-03-16 08:00:00");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("自动备份失败：创建备份目录失败: ", 0), 0u) << err;
  start.loginAdmin();
  const AutoBackupInfo status = start->AutoBackupStatus();
  EXPECT_EQ(status.lastError.rfind("创建备份目录失败: ", 0), 0u) << status.lastError;
  EXPECT_EQ(status.count, 0);
  // Start-up itself went through: the database works.
  addGoods(*start.app, 0, 1);
  EXPECT_EQ(start->ListGoods({}).size(), 1u);
}

TEST(AutoBackup, RestoreOpensInTheBackupFolderAndTakesAnAutomaticBackupLikeAnyOther) {
  TempDir config;
  fs::path dir;
  {
    Start first(config.path(), "2024-03-14 08:00:00");
    first.loginAdmin();
    first.dialogs->queueAnswer("");
    EXPECT_EQ(first->RestoreDatabase(), "");
    EXPECT_EQ(first.dialogs->shown().back().folder, "") << "no backup folder yet";
    addGoods(*first.app, 0, 3);
    dir = first->autoBackupDir();
  }
  Start second(config.path(), "2024-03-15 08:00:00");
  second.loginAdmin();
  addGoods(*second.app, 3, 10);
  const std::string copy = (dir / "tallybarn-20240315.db").string();
  second.dialogs->queueAnswer(copy);
  EXPECT_EQ(second->RestoreDatabase(), copy);
  const auto shown = second.dialogs->shown().back();
  EXPECT_EQ(shown.title, "选择备份文件");
  EXPECT_EQ(shown.folder, dir.string());
  EXPECT_EQ(second->ListGoods({}).size(), 3u);
}

TEST(AutoBackup, StatusBeforeAnyBackupNamesTheFolder) {
  testing::TestApp t;
  t.loginAdmin();
  const AutoBackupInfo status = t->AutoBackupStatus();
  EXPECT_EQ(status.folder, (fs::path(t->storageDir()) / "backups").string());
  EXPECT_EQ(status.count, 0);
  EXPECT_EQ(status.latest, "");
  EXPECT_EQ(status.lastError, "");
  EXPECT_EQ(t->BackupProgress().phase, "");
}

TEST(AutoBackup, NamePattern) {
  struct Case {
    const char* name;
    bool want;
  } cases[] = {
      {"tallybarn-20240315.db", true},         {"tallybarn-99999999.db", true},
      {"tallybarn-2024031.db", false},         {"tallybarn-202403150.db", false},
      {"tallybarn-2024031a.db", false},        {"tallybarn-20240315.db.tmp", false},
      {"tallybarn-backup-20240315.db", false}, {"Tallybarn-20240315.db", false},
      {"tallybarn-20240315.DB", false},        {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAutoBackupName(c.name), c.want) << c.name;
}

TEST(TaskProgress, ReportsTheCopiedShareAndEmptiesOnlyItsOwnPhase) {
  TempDir dir;
  const fs::path source = dir.path() / "source.db", target = dir.path() / "target.db";
  // Where the copy's bytes land while it runs: the target itself, or on Windows its sibling.
  const fs::path writing = dir.path() / ("target.db" + std::string(platform::writeSiblingSuffix()));
  writeFile(source, std::string(1000, 'x'));
  TaskProgress progress;
  auto expect = [&](const std::string& phase, int64_t done, int64_t total) {
    const BackupProgressInfo p = progress.read();
    EXPECT_EQ(p.phase, phase);
    EXPECT_EQ(p.done, done);
    EXPECT_EQ(p.total, total);
  };
  {
    auto step = progress.begin("copy", source.string(), target.string());
    expect("copy", 0, 1000);  // the target does not exist yet
    writeFile(writing, std::string(400, 'x'));
    expect("copy", 400, 1000);
    writeFile(writing, std::string(1500, 'x'));  // an old file being overwritten
    expect("copy", 1000, 1000);
    step.next("check");
    expect("check", 0, 0);
    {
      // A second task took the slot: the first one's end must not wipe it.
      auto other = progress.begin("copy", source.string(), target.string());
    }
    expect("", 0, 0);
    auto third = progress.begin("replace", "", "");
    step.next("copy");
    expect("replace", 0, 0);
  }
  expect("", 0, 0);
}

}  // namespace
}  // namespace tallybarn
