// Automatic daily backups on disk: their names, the write of one copy and the rotation that
// keeps the newest, and what the folder holds.
#include "storage/auto_backup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/error.h"
#include "platform/platform.h"
#include "storage/db.h"

namespace tallybarn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "tallybarn-";
constexpr std::string_view kSuffix = ".db";
// A copy still being written; renamed to its final name only once whole and flushed.
constexpr std::string_view kPartial = ".tmp";

// The file times are the App's clock's, like every other time the program records, so the
// status a test reads is the one its clock made.
void setWriteTime(const std::string& path, const LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  if (when == static_cast<std::time_t>(-1)) return;
  std::error_code ec;
  // Best effort: the copy is sound whatever its time stamp says.
  fs::last_write_time(
      platform::toPath(path),
      std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(when)), ec);
}

std::string writeTimeText(const fs::path& path) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return "";
  const std::time_t when = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          std::chrono::file_clock::to_sys(written)));
  const std::tm tm = platform::localTime(when);
  return formatDateTime(
      {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

// The names of the automatic backups in `dir`, newest first; empty when the folder is missing.
std::vector<std::string> autoBackupNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(platform::toPath(dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeEc;
    if (isAutoBackupName(name) && it->is_regular_file(typeEc)) names.push_back(name);
  }
  // The date in the name orders them; a copied or touched file keeps its place.
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

// Removes all but the newest kAutoBackupsKept automatic backups, and copies left half-written
// by a program that ended during its backup. Nothing else in the folder is touched.
void removeOldAutoBackups(const std::string& dir) {
  std::vector<fs::path> doomed;
  const auto names = autoBackupNames(dir);
  for (std::size_t i = kAutoBackupsKept; i < names.size(); ++i)
    doomed.push_back(platform::toPath(dir) / names[i]);
  std::error_code ec;
  for (fs::directory_iterator it(platform::toPath(dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string fileName = platform::fromPath(it->path().filename());
    std::string_view name = fileName;
    // On Windows a copy cut short may also still be the sibling its copy writes first.
    const std::string_view sibling = platform::writeSiblingSuffix();
    if (!sibling.empty() && name.ends_with(sibling)) name.remove_suffix(sibling.size());
    if (name.size() > kPartial.size() && name.ends_with(kPartial) &&
        isAutoBackupName(name.substr(0, name.size() - kPartial.size()))) {
      doomed.push_back(it->path());
    }
  }
  for (const auto& path : doomed) {
    const std::string name = platform::fromPath(path);
    if (const std::string err = platform::removeFile(name); !err.empty()) {
      throw AppError("删除旧的自动备份失败: " + name + ": " + err);
    }
  }
}

}  // namespace

void to_json(Json& j, const AutoBackupInfo& v) {
  j = Json{
      {"folder", v.folder}, {"count", v.count}, {"latest", v.latest}, {"lastError", v.lastError}};
}

bool isAutoBackupName(std::string_view name) {
  constexpr std::size_t kDigits = 8;
  if (name.size() != kPrefix.size() + kDigits + kSuffix.size()) return false;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  const std::string_view date = name.substr(kPrefix.size(), kDigits);
  return std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string autoBackupFileName(const std::string& day) {
  return std::string(kPrefix) + day + std::string(kSuffix);
}

void writeAutoBackup(
    const std::string& dir, const std::string& target, const LocalTime& now,
    const std::function<std::optional<std::string>(const std::string&)>& snapshot) {
  const std::string partial = target + std::string(kPartial);
  struct RemovePartial {
    const std::string& path;
    ~RemovePartial() {
      std::error_code ec;
      fs::remove(platform::toPath(path), ec);  // gone already once renamed into place
    }
  };
  if (const std::string err = createFolders(dir); !err.empty()) {
    throw AppError("创建备份目录失败: " + err);
  }
  {
    RemovePartial removePartial{partial};
    if (const auto copyError = snapshot(partial)) throw AppError(*copyError);
    if (const std::string err = platform::replaceFile(partial, target); !err.empty()) {
      throw AppError("rename " + target + ": " + err);
    }
  }
  setWriteTime(target, now);
  removeOldAutoBackups(dir);
}

AutoBackupInfo listAutoBackups(const std::string& dir) {
  AutoBackupInfo info;
  info.folder = dir;
  const auto names = autoBackupNames(dir);
  info.count = static_cast<int64_t>(names.size());
  if (!names.empty()) info.latest = writeTimeText(platform::toPath(dir) / names.front());
  return info;
}

}  // namespace tallybarn
