// Browser discovery follows what Windows itself uses: the App Paths key, then the folders the
// installers write to (per machine, then per user).
#include "browser.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tallybarn {
namespace {

constexpr int kWidth = 1300, kHeight = 860;

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring envW(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v ? v : L"";
}

std::wstring appPath(const wchar_t* exe) {
  const std::wstring key =
      std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t value[MAX_PATH * 2];
    DWORD size = sizeof value;
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) ==
        ERROR_SUCCESS) {
      std::wstring path = value;
      // Some installers write the path in quotes.
      if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') {
        path = path.substr(1, path.size() - 2);
      }
      if (isFile(path)) return path;
    }
  }
  return {};
}

std::wstring installed(const wchar_t* exe, const wchar_t* folder) {
  if (std::wstring p = appPath(exe); !p.empty()) return p;
  for (const wchar_t* base : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
    const std::wstring root = envW(base);
    if (root.empty()) continue;
    const std::wstring path = root + L"\\" + folder + L"\\" + exe;
    if (isFile(path)) return path;
  }
  return {};
}

std::wstring quoted(const std::wstring& arg) { return L"\"" + arg + L"\""; }

}  // namespace

std::wstring findBrowser() {
  if (std::wstring chosen = envW(L"TALLYBARN_BROWSER"); !chosen.empty()) return chosen;
  if (std::wstring edge = installed(L"msedge.exe", L"Microsoft\\Edge\\Application"); !edge.empty())
    return edge;
  return installed(L"chrome.exe", L"Google\\Chrome\\Application");
}

std::wstring appWindowArguments(const std::wstring& url, const std::wstring& profileDir) {
  // The work area is in physical pixels (the program is DPI aware); the browser takes sizes
  // and positions in its own device-independent pixels.
  RECT work{0, 0, 1920, 1080};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  HDC screen = GetDC(nullptr);
  const double scale = std::max(1, GetDeviceCaps(screen, LOGPIXELSX)) / 96.0;
  ReleaseDC(nullptr, screen);
  const int width = static_cast<int>((work.right - work.left) / scale);
  const int height = static_cast<int>((work.bottom - work.top) / scale);
  const int x = static_cast<int>(work.left / scale) + std::max(0, (width - kWidth) / 2);
  const int y = static_cast<int>(work.top / scale) + std::max(0, (height - kHeight) / 2);
  return L"--app=" + quoted(url) + L" --user-data-dir=" + quoted(profileDir) +
         L" --no-first-run --no-default-browser-check --window-size=" + std::to_wstring(kWidth) +
         L"," + std::to_wstring(kHeight) + L" --window-position=" + std::to_wstring(x) + L"," +
         std::to_wstring(y);
}

HANDLE startBrowser(const std::wstring& browser, const std::wstring& arguments) {
  std::wstring commandLine = quoted(browser) + L" " + arguments;
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(browser.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return nullptr;
  }
  CloseHandle(info.hThread);
  return info.hProcess;
}

bool openInDefaultBrowser(const std::wstring& url) {
  return reinterpret_cast<INT_PTR>(
             ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

}  // namespace tallybarn
