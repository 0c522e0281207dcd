// Database backup and restore: BackupDatabase, RestoreDatabase and the file routines they use.
#include "storage/backup.h"

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app.h"
#include "platform/platform.h"
#include "storage/backup_progress.h"
#include "storage/server_copy.h"

namespace tallybarn {
namespace {

constexpr char kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                    'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

const std::vector<FileFilter>& dbFilters() {
  static const std::vector<FileFilter> kFilters = {{"SQLite 数据库 (*.db)", "*.db"}};
  return kFilters;
}

}  // namespace

void copyFile(const std::string& source, const std::string& target) {
  platform::durableCopy(source, target);
}

void checkSQLiteFile(const std::string& path) {
  const auto head = platform::readFilePrefix(path, sizeof kSqliteHeader);
  if (!head) throw AppError("无法读取备份文件");
  if (head->size() < sizeof kSqliteHeader) throw AppError("备份文件格式不正确");
  if (std::memcmp(head->data(), kSqliteHeader, sizeof kSqliteHeader) != 0) {
    throw AppError("不是有效的 SQLite 数据库文件");
  }
}

void checkSoundDatabase(const std::string& path, bool tablesOnly) {
  bool sound = false;
  try {
    SQLite::Database db(fileUri(path) + "?immutable=1", SQLite::OPEN_READONLY | SQLite::OPEN_URI);
    SQLite::Statement check(db, tablesOnly ? "PRAGMA quick_check" : "PRAGMA integrity_check");
    int rows = 0;
    while (check.executeStep()) {
      ++rows;
      sound = rows == 1 && check.getColumn(0).getString() == "ok";
    }
    sound = sound && rows == 1;
  } catch (const SQLite::Exception&) {
    // A file SQLite cannot read is as unsound as one that fails the check.
    sound = false;
  }
  if (!sound) throw AppError("备份文件已损坏，无法恢复");
}

bool sameFile(const std::string& a, const std::string& b) { return platform::sameFile(a, b); }

namespace {

// The live database file, its two companions and the restore's staging file: choosing any of
// them as the other end of a copy would destroy the data being copied.
bool isInUse(const std::string& path, const std::string& dbPath) {
  for (const char* suffix : {"", "-wal", "-shm", ".restore"}) {
    if (sameFile(path, dbPath + suffix)) return true;
  }
  return false;
}

}  // namespace

namespace {

// A staging folder and everything in it, removed on every way out.
struct RemoveFolder {
  const std::string& path;
  ~RemoveFolder() {
    std::error_code ec;
    std::filesystem::remove_all(platform::toPath(path), ec);  // best effort: a temporary copy
  }
};

}  // namespace

std::optional<std::string> App::serverSnapshotTo(const std::string& target) {
  // The server's rows go into a fresh file of the program's schema, which is then copied
  // whole: the backup is an ordinary TallyBarn file, like the one-file edition's.
  const std::string dir = stagingFolder();
  RemoveFolder removeDir{dir};
  auto file = Db::open(dir);
  copyServerToFile(*db(), *file);
  file->close();
  try {
    copyFile(platform::joinPath(dir, "tallybarn.db"), target);
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::nullopt;
}

void App::restoreIntoServer(const std::string& chosen) {
  const std::string dir = stagingFolder();
  RemoveFolder removeDir{dir};
  if (const std::string err = createFolders(dir); !err.empty()) {
    throw AppError("恢复失败：" + err);
  }
  const std::string staged = platform::joinPath(dir, "tallybarn.db");
  auto step = progress_.begin("copy", chosen, staged);
  // A scratch copy, read once and removed: the disk need not hold it through a power cut.
  std::error_code copyEc;
  std::filesystem::copy_file(platform::toPath(chosen), platform::toPath(staged), copyEc);
  if (copyEc) throw AppError("恢复失败：" + chosen + ": " + copyEc.message());
  step.next("check");
  checkSoundDatabase(staged, true);
  step.next("replace");
  std::shared_ptr<Db> file;
  std::string token;
  try {
    // Opening brings an older backup to the program's schema, and refuses a newer or foreign
    // one, before the server is touched.
    file = Db::open(dir);
    token = copyFileToServer(*file, *db(), false);
  } catch (const std::exception& e) {
    if (file) file->close();
    throw AppError(std::string("恢复失败：") + e.what());
  }
  file->close();
  sessionToken_ = token;
  ensureDefaultSettings(*db());
}

std::optional<std::string> App::snapshotTo(const std::string& target, bool waitForReaders) {
  if (onServer()) return serverSnapshotTo(target);
  // The checkpoint and the copy hold the connection, so no write of this program lands between
  // them and the copy is the database as of one moment.
  std::optional<std::string> copyError;
  db()->run([&](Conn& conn) {
    // Waiting for another program's readers would hold off every call of this one meanwhile.
    struct BusyTimeout {
      SQLite::Database& db;
      int ms = -1;
      ~BusyTimeout() {
        // SQLite's own call: the wrapper's may throw, and this runs while unwinding too.
        if (ms >= 0) sqlite3_busy_timeout(db.getHandle(), ms);
      }
    } restore{conn.raw()};
    if (!waitForReaders) {
      conn.queryRow("PRAGMA busy_timeout", {},
                    [&](SqlRow& r) { restore.ms = r.getColumn(0).getInt(); });
      conn.raw().setBusyTimeout(0);
    }
    int64_t busy = 0, logFrames = 0, checkpointed = 0;
    conn.queryRow("PRAGMA wal_checkpoint(TRUNCATE)", {}, [&](SqlRow& r) {
      busy = r.getColumn(0).getInt64();
      logFrames = r.getColumn(1).getInt64();
      checkpointed = r.getColumn(2).getInt64();
    });
    // Another program reading an older state can keep frames out of the file; a copy then
    // would silently miss the newest changes.
    if (busy != 0 && checkpointed < logFrames) {
      throw AppError("数据库正被其他程序使用，暂时无法备份，请稍后重试");
    }
    try {
      copyFile(dbPath_, target);
    } catch (const std::exception& e) {
      copyError = e.what();
    }
  });
  return copyError;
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
  const std::optional<std::string> copyError = snapshotTo(chosen, true);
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
  checkSQLiteFile(chosen);
  if (isInUse(chosen, dbPath_)) throw AppError("不能从正在使用的数据库文件恢复");

  std::lock_guard lock(mu_);
  const auto user = session();
  const std::string operatorName = user ? user->username : "system";

  if (onServer()) {
    // One transaction on the server, all or nothing; every other counter waits for it and
    // logs in again afterwards.
    restoreIntoServer(chosen);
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

}  // namespace tallybarn
