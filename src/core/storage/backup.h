// The file routines behind database backup and restore: the plain byte copy, the check of a
// restore source, and the test that two paths name the same file.
#pragma once

#include <string>

namespace tallybarn {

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

}  // namespace tallybarn
