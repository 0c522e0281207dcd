// Backup and restore as the settings screen and start-up use them: 备份数据库, 恢复数据库, their
// progress, and the automatic daily backup with its status.
#include "storage/backup.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "app.h"
#include "platform/platform.h"
#include "storage/auto_backup.h"
#include "storage/backup_progress.h"
#include "storage/server_copy.h"

namespace tallybarn {
namespace {

const std::vector<FileFilter>& dbFilters() {
  static const std::vector<FileFilter> kFilters = {{"SQLite 数据库 (*.db)", "*.db"}};
  return kFilters;
}

}  // namespace

std::optional<std::string> App::snapshotTo(const std::string& target) {
  if (onServer()) return snapshotServer(*db(), stagingFolder(), target);
  return snapshotFile(*db(), stagingFolder(), target);
}

std::string App::BackupDatabase() {
  const auto user = requireAdmin();
  std::string today = todayStr();
  std::erase(today, '-');
  const std::string chosen =
      dialogs().saveFile("备份数据库", "tallybarn-backup-" + today + ".db", dbFilters());
  if (chosen.empty()) return "";
  if (isInUse(chosen, dbPath_)) throw AppError("不能备份到正在使用的数据库文件");

  const auto step = progress_.begin("copy", dbPath_, chosen);
  const std::optional<std::string> copyError = snapshotTo(chosen);
  if (copyError) {
    addLog(user->username, "备份恢复", chosen, "备份失败：" + *copyError, "失败");
    throw AppError(*copyError);
  }
  addLog(user->username, "备份恢复", chosen, "备份数据库", "成功");
  return chosen;
}

std::string App::RestoreDatabase() {
  requireAdmin();
  // Opens where the automatic backups are, once there are any to choose from.
  std::error_code dirEc;
  const std::string folder = std::filesystem::is_directory(platform::toPath(autoBackupDir()), dirEc)
                                 ? autoBackupDir()
                                 : "";
  const std::string chosen = dialogs().openFileIn("选择备份文件", folder, dbFilters());
  if (chosen.empty()) return "";
  // Refused before its header is read: opening the live file outside SQLite drops its locks.
  if (isInUse(chosen, dbPath_)) throw AppError("不能从正在使用的数据库文件恢复");
  checkSQLiteFile(chosen);

  std::lock_guard lock(mu_);
  const auto user = session();
  const std::string operatorName = user ? user->username : "system";

  if (onServer()) {
    // One transaction on the server, all or nothing; every other counter waits for it and
    // logs in again afterwards.
    sessionToken_ = restoreIntoServer(*db(), chosen, stagingFolder(), progress_);
    ensureDefaultSettings(*db());
    checkBalances();
    addLog(operatorName, "备份恢复", chosen, "从备份恢复数据库", "成功");
    return chosen;
  }

  // The backup is copied beside the database and checked before the live data is touched;
  // the rename that puts it in place either happens whole or not at all.
  const std::string staged = dbPath_ + ".restore";
  struct RemoveStaged {
    const std::string& path;
    ~RemoveStaged() {
      std::error_code ec;
      std::filesystem::remove(platform::toPath(path), ec);  // gone already once renamed into place
    }
  } removeStaged{staged};
  auto step = progress_.begin("copy", chosen, staged);
  try {
    copyFile(chosen, staged);
  } catch (const std::exception& e) {
    throw AppError(std::string("恢复失败：") + e.what());
  }
  step.next("check");
  checkSoundDatabase(staged);

  step.next("replace");
  db()->close();
  // Closing the last connection folded the log into the file, so the companions hold nothing
  // the old file lacks; removed before the rename, a stale log can never be replayed into the
  // restored file.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::error_code ec;
    std::filesystem::remove(platform::toPath(dbPath_ + suffix), ec);  // missing ones are fine
  }
  if (const std::string err = platform::replaceFile(staged, dbPath_); !err.empty()) {
    try {
      reopenDB();
    } catch (const std::exception&) {
      // The copy's failure is the one to report; the old file is still in place.
    }
    throw AppError("恢复失败：" + err);
  }

  try {
    reopenDB();
  } catch (const std::exception& e) {
    throw AppError(std::string("恢复后重新打开数据库失败：") + e.what());
  }
  addLog(operatorName, "备份恢复", chosen, "从备份恢复数据库", "成功");
  return chosen;
}

BackupProgressInfo App::BackupProgress() {
  requireAdmin();
  return progress_.read();
}

std::string App::autoBackupDir() const { return platform::joinPath(storageDir_, "backups"); }

void App::startAutoBackup() {
  // Before the first account there is nothing worth keeping.
  if (countUsers() <= 0) return;
  std::string today = todayStr();
  std::erase(today, '-');
  const std::string target = platform::joinPath(autoBackupDir(), autoBackupFileName(today));
  std::error_code ec;
  if (std::filesystem::exists(platform::toPath(target), ec)) return;
  // On a server the counters share one database: the first to start each day claims the day
  // in it, and only that one writes the day's backup (into its own folder).
  std::optional<std::string> claimedOver;
  if (onServer()) {
    const std::string day = todayStr();
    std::string before;
    try {
      db()->queryRow("SELECT setting_value FROM sys_setting WHERE setting_key = ?",
                     {std::string(kAutoBackupDayKey)},
                     [&](SqlRow& r) { before = r.getColumn(0).getString(); });
      const int64_t claimed = db()->exec(
          "INSERT INTO sys_setting (setting_key, setting_value) VALUES (?, ?) "
          "ON CONFLICT(setting_key) DO UPDATE SET setting_value = excluded.setting_value "
          "WHERE sys_setting.setting_value < excluded.setting_value",
          {std::string(kAutoBackupDayKey), day});
      if (claimed == 0) return;
    } catch (const std::exception& e) {
      std::lock_guard lock(autoBackupMu_);
      autoBackupError_ = e.what();
      std::fprintf(stderr, "自动备份失败：%s\n", e.what());
      return;
    }
    claimedOver = before;
  }
  try {
    std::lock_guard lock(workerMu_);
    autoBackupWorker_ =
        std::thread([this, target, claimedOver] { autoBackup(target, claimedOver); });
  } catch (const std::exception& e) {
    // No thread to spare must not stop the program; the next start tries again.
    std::lock_guard lock(autoBackupMu_);
    autoBackupError_ = e.what();
    std::fprintf(stderr, "自动备份失败：%s\n", e.what());
  }
}

void App::autoBackup(const std::string& target, const std::optional<std::string>& claimedOver) {
  try {
    writeAutoBackup(autoBackupDir(), target, now(),
                    [this](const std::string& partial) { return snapshotTo(partial); });
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(autoBackupMu_);
      autoBackupError_ = e.what();
    }
    std::fprintf(stderr, "自动备份失败：%s\n", e.what());
    if (claimedOver) {
      // The day goes back unclaimed, so the next counter to start writes it instead.
      try {
        db()->exec(
            "UPDATE sys_setting SET setting_value = ? WHERE setting_key = ? AND setting_value = ?",
            {*claimedOver, std::string(kAutoBackupDayKey), todayStr()});
      } catch (const std::exception&) {
        // The server that made the backup fail may refuse this too; then today has none.
      }
    }
  }
}

void App::awaitAutoBackup() {
  std::lock_guard lock(workerMu_);
  if (autoBackupWorker_.joinable()) autoBackupWorker_.join();
}

AutoBackupInfo App::AutoBackupStatus() {
  requireAdmin();
  AutoBackupInfo info = listAutoBackups(autoBackupDir());
  std::lock_guard lock(autoBackupMu_);
  info.lastError = autoBackupError_;
  return info;
}

}  // namespace tallybarn
