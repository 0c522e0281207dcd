// Automatic daily backups: at start-up, once an account exists, a copy of the database into
// the storage folder's "backups" as tallybarn-YYYYMMDD.db, keeping the newest 14 such files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "records.h"

namespace tallybarn {

// How many automatic backups are kept.
inline constexpr int kAutoBackupsKept = 14;

// The answer of AutoBackupStatus. latest: the write time of the newest automatic backup as
// "YYYY-MM-DD HH:MM:SS", "" when there is none; lastError: why this start's automatic backup
// failed, "" when it did not (or has not run).
struct AutoBackupInfo {
  std::string folder;
  int64_t count = 0;
  std::string latest;
  std::string lastError;
};
void to_json(Json& j, const AutoBackupInfo& v);

// True for exactly the names automatic backups get: "tallybarn-" + 8 digits + ".db".
bool isAutoBackupName(std::string_view name);

// The name of the day's automatic backup: "tallybarn-" + `day` ("YYYYMMDD") + ".db".
std::string autoBackupFileName(const std::string& day);

// Writes `target` in `dir` (created when missing) through `snapshot`, which copies the database
// to the path it is given and answers the copy's error (nullopt on success): under a temporary
// name first, renamed once whole, so a copy cut short never looks like a backup. Then stamps it
// with `now` and removes all but the newest kAutoBackupsKept automatic backups and any copies
// left half-written. Throws AppError (or what `snapshot` throws); `target` is then not there.
void writeAutoBackup(const std::string& dir, const std::string& target, const LocalTime& now,
                     const std::function<std::optional<std::string>(const std::string&)>& snapshot);

// The automatic backups in `dir`: the folder, their number and the newest one's write time
// (lastError left empty).
AutoBackupInfo listAutoBackups(const std::string& dir);

}  // namespace tallybarn
