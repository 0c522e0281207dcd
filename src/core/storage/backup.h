// The storage side of database backup and restore: the plain byte copy, the check of a restore
// source, the test that two paths name the same file, the consistent copy of the database in
// use on either engine, and a backup file read into a server.
#pragma once

#include <optional>
#include <string>

namespace tallybarn {

class Db;
class TaskProgress;

// Copies every byte of `source` into `target` (created with permission bits 0666, less the
// umask, or emptied when it exists), then flushes `target` to the disk; on Windows a sibling
// is written and renamed over `target`. Throws AppError with the system's text, e.g.
// "open /x/y.db: No such file or directory".
void copyFile(const std::string& source, const std::string& target);

// Accepts a file that begins with the 16 bytes "SQLite format 3\0". Throws AppError with
// "无法读取备份文件" (cannot be opened), "备份文件格式不正确" (shorter than 16 bytes or
// unreadable) or "不是有效的 SQLite 数据库文件" (another header).
void checkSQLiteFile(const std::string& path);

// Accepts a file that SQLite opens as a database passing PRAGMA integrity_check; throws
// AppError("备份文件已损坏，无法恢复") otherwise. Opens it read-only and immutable, so no
// journal or companion file is created beside it. With `tablesOnly` the lighter quick_check
// (every page and row, not whether each index matches its table) serves a reader that scans
// the tables and builds its own indexes, as a restore into a server does.
void checkSoundDatabase(const std::string& path, bool tablesOnly = false);

// True when both paths name one existing file (same device and inode), however spelt:
// through a symbolic link, "..", a doubled slash or a hard link. False when either is missing.
bool sameFile(const std::string& a, const std::string& b);

// True when `path` names the live database file `dbPath`, one of its two companions or the
// restore's staging file: choosing any of them as the other end of a copy would destroy the
// data being copied.
bool isInUse(const std::string& path, const std::string& dbPath);

// The local file's consistent copy: SQLite's backup API reads it through the connection (held
// meanwhile) into a fresh file in `stagingDir` (removed afterwards), which is then copied to
// `target`; the live file is never opened outside SQLite. Throws what SQLite throws; answers
// the copy's error message, nullopt when it succeeded.
std::optional<std::string> snapshotFile(Db& db, const std::string& stagingDir,
                                        const std::string& target);
// The server's consistent copy: its whole database through a SQLite file written in
// `stagingDir` (a fresh folder, removed afterwards), then copied to `target`. Answers the
// copy's error message, nullopt when it succeeded; throws what reading the server throws.
std::optional<std::string> snapshotServer(Db& server, const std::string& stagingDir,
                                          const std::string& target);
// RestoreDatabase's steps on a server once `chosen` passed checkSQLiteFile: a staged copy in
// `stagingDir` (removed afterwards), its soundness, its schema, then one transaction on the
// server, each step shown in `progress`. Answers the server's new restore token. Throws AppError
// with "恢复失败：%s" or checkSoundDatabase's text; the server is unchanged when it throws.
std::string restoreIntoServer(Db& server, const std::string& chosen, const std::string& stagingDir,
                              TaskProgress& progress);

}  // namespace tallybarn
