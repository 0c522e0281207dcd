// Copies between a shop server and a TallyBarn SQLite file, the two halves of backups on a
// server: the server's whole database written as an ordinary backup file (which restores into
// either edition), and such a file read into the server (a restore, or the move of a local
// file onto an empty server).
#pragma once

#include <string>

#include "storage/db.h"

namespace tallybarn {

// The settings-table keys the counters of one server share among themselves; GetSettings
// leaves them out. kRestoreTokenKey changes with every restore, so a counter whose session
// began before it knows its login is gone; kAutoBackupDayKey is the day whose automatic backup
// a counter has claimed.
inline constexpr const char* kRestoreTokenKey = "sys.restoreToken";
inline constexpr const char* kAutoBackupDayKey = "sys.autoBackupDay";
// True for the keys above (the "sys." family).
bool isCounterStateKey(const std::string& key);

// Writes every row of the server's TallyBarn tables into `file`, a SQLite database just
// created at the program's schema, in one transaction of the file; the server is read in one
// REPEATABLE READ snapshot, so the copy is the database as of one moment whatever the other
// counters write meanwhile. Throws DbError / ServerUnavailable / AppError.
void copyServerToFile(Db& server, Db& file);

// Replaces every row of the server's TallyBarn tables with the rows of `file` (a SQLite
// database at the program's schema) in one transaction: the tables are locked first, so the
// other counters wait, and nothing changes when any step fails. With `requireEmpty` a server
// holding data is refused untouched with "服务器上的数据库已有数据，只能迁移到空数据库". Writes
// a new restore token and answers it. Throws DbError / ServerUnavailable / AppError.
std::string copyFileToServer(Db& file, Db& server, bool requireEmpty);

// The text of copyFileToServer's failure `message`: what the file holds and the server cannot
// (a unique name or code too long for its index, a NUL in a text) worded with what to mend;
// any other failure's message as it is.
std::string copyFailureText(const std::string& message);

// Whether a table holds the shop's own data: not the settings, the log or the engines'
// bookkeeping (schema version, row counts), which a server's own opening writes.
bool isShopDataTable(const std::string& name);

// Whether any of the server's shop-data tables holds a row.
bool serverHasData(Conn& server);

// The restore token of the server ("" before its first restore).
std::string readRestoreToken(Db& server);

}  // namespace tallybarn
