// The storage side of backup and restore: the file routines, the consistent copy of the database
// in use on either engine, and a backup file read into a server.
#include "storage/backup.h"

#include <SQLiteCpp/Backup.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/error.h"
#include "platform/platform.h"
#include "storage/backup_progress.h"
#include "storage/server_copy.h"

namespace tallybarn {
namespace {

constexpr char kSqliteHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                    'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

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

bool isInUse(const std::string& path, const std::string& dbPath) {
  for (const char* suffix : {"", "-wal", "-shm", ".restore"}) {
    if (sameFile(path, dbPath + suffix)) return true;
  }
  return false;
}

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

std::optional<std::string> snapshotServer(Db& server, const std::string& stagingDir,
                                          const std::string& target) {
  // The server's rows go into a fresh file of the program's schema, which is then copied
  // whole: the backup is an ordinary TallyBarn file, like the one-file edition's.
  const std::string& dir = stagingDir;
  RemoveFolder removeDir{dir};
  auto file = Db::open(dir);
  copyServerToFile(server, *file);
  file->close();
  try {
    copyFile(platform::joinPath(dir, "tallybarn.db"), target);
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::nullopt;
}

std::string restoreIntoServer(Db& server, const std::string& chosen, const std::string& stagingDir,
                              TaskProgress& progress) {
  const std::string& dir = stagingDir;
  RemoveFolder removeDir{dir};
  if (const std::string err = createFolders(dir); !err.empty()) {
    throw AppError("恢复失败：" + err);
  }
  const std::string staged = platform::joinPath(dir, "tallybarn.db");
  auto step = progress.begin("copy", chosen, staged);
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
    token = copyFileToServer(*file, server, false);
  } catch (const std::exception& e) {
    if (file) file->close();
    throw AppError("恢复失败：" + copyFailureText(e.what()));
  }
  file->close();
  return token;
}

std::optional<std::string> snapshotFile(Db& db, const std::string& stagingDir,
                                        const std::string& target) {
  // The copy is read through the program's own connection by SQLite's backup API: opening the
  // live file any other way, and closing it again, would drop every lock this process holds on
  // it (POSIX), and another program could then take the log away from under our next commit.
  // The connection sees the log too, so the copy is the database as of one moment whatever
  // other programs read meanwhile.
  RemoveFolder removeDir{stagingDir};
  if (const std::string err = createFolders(stagingDir); !err.empty()) return err;
  const std::string staged = platform::joinPath(stagingDir, "tallybarn.db");
  db.run([&](Conn& conn) {
    SQLite::Database copy(fileUri(staged),
                          SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI);
    SQLite::Backup backup(copy, conn.raw());
    backup.executeStep(-1);
  });
  try {
    copyFile(staged, target);
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::nullopt;
}

}  // namespace tallybarn
