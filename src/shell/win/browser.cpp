// Browser discovery follows what Windows itself uses: the App Paths key, then the folders the
// installers write to (per machine, then per user).
#include "browser.h"

#include <shellapi.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>

#include "wide.h"

namespace tallybarn {
namespace {

// Picks the browsers to try and turns a launch URL into a running app window. findBrowsers settles
// the order; the caller then takes bounds from primaryWindowBounds, passes them through
// appWindowArguments and hands the result to startBrowser, moving to the next entry when that
// returns null. openInDefaultBrowser is the last resort and yields no process to wait on. The
// functions keep no state between calls, so the registry, environment and monitor are read afresh
// each time.
constexpr int kWidth = 1300, kHeight = 860;
// Room left around the window on a small screen, in device-independent pixels.
constexpr int kMargin = 16;

// A missing or unreadable path and a folder all answer false.
bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Unset and empty variables look the same to callers; the null check matters because a wstring
// cannot be built from a null pointer.
std::wstring envW(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v ? v : L"";
}

// The user's own key wins over the machine's. The null value name reads the key's default value,
// which holds the full path.
std::wstring appPath(const wchar_t* exe) {
  const std::wstring key =
      std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t value[MAX_PATH * 2];
    // In bytes, and set again for each root because the call overwrites it. A value too long for
    // the buffer makes the call fail, and that root is passed over.
    DWORD size = sizeof value;
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) ==
        ERROR_SUCCESS) {
      std::wstring path = value;
      // Some installers write the path in quotes.
      if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') {
        // "C:\a.exe" with its quotes is 10 characters, so this keeps the 8 from index 1.
        path = path.substr(1, path.size() - 2);
      }
      // A key left behind by an uninstalled browser fails here, and the next root gets its turn.
      if (isFile(path)) return path;
    }
  }
  return {};
}

std::wstring installed(const wchar_t* exe, const wchar_t* folder) {
  if (std::wstring p = appPath(exe); !p.empty()) return p;
  for (const wchar_t* base : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
    const std::wstring root = envW(base);
    // With an empty root the path would start with a backslash and point into the current drive.
    if (root.empty()) continue;
    const std::wstring path = root + L"\\" + folder + L"\\" + exe;
    if (isFile(path)) return path;
  }
  return {};
}

std::wstring quoted(const std::wstring& arg) { return L"\"" + arg + L"\""; }

// Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is the
// name.
std::wstring lowerFileName(const std::wstring& path) {
  std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
  for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name;
}

bool policySet(const wchar_t* key) {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    DWORD size = 0;
    // Only the size is asked for, in bytes; one wchar_t or less leaves no room for text besides
    // the terminator. RegGetValueW accepts REG_EXPAND_SZ in the filter only together with
    // RRF_NOEXPAND.
    if (RegGetValueW(root, key, L"UserDataDir", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                     nullptr, nullptr, &size) == ERROR_SUCCESS &&
        size > sizeof(wchar_t)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Any other file name answers false, so such a browser counts as keeping to our profile.
bool profileOverridden(const std::wstring& path) {
  const std::wstring name = lowerFileName(path);
  if (name == L"msedge.exe") return policySet(L"SOFTWARE\\Policies\\Microsoft\\Edge");
  if (name == L"chrome.exe") return policySet(L"SOFTWARE\\Policies\\Google\\Chrome");
  return false;
}

std::vector<Browser> findBrowsers(void (*log)(const std::string&)) {
  std::vector<std::wstring> paths;
  if (const std::wstring chosen = envW(L"TALLYBARN_BROWSER"); !chosen.empty()) {
    // Empty pieces are dropped: "a||b" gives a (0 to 1), nothing at 2, then b (3 to 4), and at = 5
    // ends the loop. Paths are not checked here; a wrong one shows when it is started.
    for (std::size_t at = 0; at <= chosen.size();) {
      const std::size_t end = std::min(chosen.find(L'|', at), chosen.size());
      if (end > at) paths.push_back(chosen.substr(at, end - at));
      at = end + 1;
    }
  } else {
    for (const std::wstring& p : {installed(L"msedge.exe", L"Microsoft\\Edge\\Application"),
                                  installed(L"chrome.exe", L"Google\\Chrome\\Application")}) {
      if (!p.empty()) paths.push_back(p);
    }
  }
  std::vector<Browser> browsers;
  for (const std::wstring& p : paths) browsers.push_back({p, !profileOverridden(p)});
  // A browser that keeps to our profile first: its process is our window's lifetime.
  std::stable_partition(browsers.begin(), browsers.end(),
                        [](const Browser& b) { return b.ownProfile; });
  for (const Browser& b : browsers) {
    log("browser: " + narrow(b.path) +
        (b.ownProfile ? ""
                      : " (a policy sets its profile folder: its window is watched by the "
                        "page's signal)"));
  }
  if (browsers.empty()) log("browser: none found, the default browser will be used");
  return browsers;
}

// A 1920×1040 work area at 144 dpi has scale 1.5, so 1280×693 units; less the margins the window
// is 1248×661, placed 16 units in from the left and top. A dpi below 96, zero included, counts as
// 96.
WindowBounds fitWindow(const RECT& work, unsigned dpi) {
  const double scale = std::max(96u, dpi) / 96.0;
  const int left = static_cast<int>(work.left / scale), top = static_cast<int>(work.top / scale);
  const int areaWidth = static_cast<int>((work.right - work.left) / scale);
  const int areaHeight = static_cast<int>((work.bottom - work.top) / scale);
  // The lower bound of 1 keeps the size positive when the area is smaller than its two margins.
  const int width = std::max(1, std::min(kWidth, areaWidth - 2 * kMargin));
  const int height = std::max(1, std::min(kHeight, areaHeight - 2 * kMargin));
  return {left + std::max(0, (areaWidth - width) / 2), top + std::max(0, (areaHeight - height) / 2),
          width, height};
}

WindowBounds primaryWindowBounds() {
  // The program is per-monitor DPI aware, so the work area comes in physical pixels; the
  // browser takes sizes and positions in its own device-independent pixels.
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  // GetMonitorInfoW fails unless the size is filled in first.
  info.cbSize = sizeof info;
  RECT work{0, 0, 1920, 1080};
  if (GetMonitorInfoW(primary, &info)) {
    work = info.rcWork;
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  }
  UINT dpiX = 0, dpiY = 0;
  // If the monitor's own DPI cannot be had, the screen device context's stands in.
  if (FAILED(GetDpiForMonitor(primary, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) || dpiX == 0) {
    HDC screen = GetDC(nullptr);
    dpiX = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  return fitWindow(work, dpiX);
}

std::wstring appWindowArguments(const std::wstring& url, const std::wstring& profileDir,
                                const WindowBounds& b, bool directPrint) {
  // Background apps could keep the browser's process alive after its last window closed,
  // and with it the program.
  return L"--app=" + quoted(url) + L" --user-data-dir=" + quoted(profileDir) +
         L" --no-first-run --no-default-browser-check --disable-background-mode --window-size=" +
         std::to_wstring(b.width) + L"," + std::to_wstring(b.height) + L" --window-position=" +
         std::to_wstring(b.x) + L"," + std::to_wstring(b.y) +
         (directPrint ? L" --kiosk-printing" : L"");
}

// The command line repeats the quoted browser path because a program takes the first item as its
// own name; without it the --app switch would be lost.
HANDLE startBrowser(const std::wstring& browser, const std::wstring& arguments) {
  std::wstring commandLine = quoted(browser) + L" " + arguments;
  // CreateProcessW may write into its command line, so it gets a mutable, null-terminated copy.
  std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(browser.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return nullptr;
  }
  // Closing the thread handle does not affect the browser; the process handle passes to the
  // caller.
  CloseHandle(info.hThread);
  return info.hProcess;
}

bool openInDefaultBrowser(const std::wstring& url) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // The call finishes its work before returning, and Windows shows no error box of its own,
  // leaving the caller to tell the user.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = url.c_str();
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) != FALSE;
}

}  // namespace tallybarn
