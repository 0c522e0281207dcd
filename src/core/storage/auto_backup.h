// Automatic daily backups: at start-up, once an account exists, a copy of the database into
// the storage folder's "backups" as tallybarn-YYYYMMDD.db, keeping the newest 14 such files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace tallybarn
