/*
 * Stamps each line with the local time and writes it to the standard error stream and, once logTo
 * has opened one, to a file. Until then lines also gather in a list, which logTo writes out first,
 * so the file keeps the order of logging. One mutex guards handle and list.
 */
#include "program_log.h"

#include <windows.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace tallybarn {
namespace {

std::mutex mu;
std::vector<std::string> early;  // before the file is known
HANDLE file = INVALID_HANDLE_VALUE;

void writeTo(HANDLE h, const std::string& line) {
  DWORD n = 0;
  if (h != INVALID_HANDLE_VALUE && h != nullptr) {
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
  }
}

}  // namespace

void logLine(const std::string& text) {
  const std::tm tm = platform::localTime(std::time(nullptr));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &tm);
  const std::string line = stamp + text + "\n";
  std::lock_guard lock(mu);
  writeTo(GetStdHandle(STD_ERROR_HANDLE), line);
  if (file == INVALID_HANDLE_VALUE) {
    early.push_back(line);
  } else {
    writeTo(file, line);
  }
}

void logTo(const std::string& path) {
  const std::wstring name = platform::toPath(path).native();
  // The last four characters are cut as the extension: program.log moves to program.old.log. This
  // must precede CREATE_ALWAYS, which empties an existing file.
  MoveFileExW(name.c_str(), (name.substr(0, name.size() - 4) + L".old.log").c_str(),
              MOVEFILE_REPLACE_EXISTING);
  HANDLE h = CreateFileW(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::lock_guard lock(mu);
  file = h;
  for (const std::string& line : early) writeTo(file, line);
  early.clear();
}

}  // namespace tallybarn
