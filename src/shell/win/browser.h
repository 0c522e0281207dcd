// The app window: Edge (else Chrome, else the browsers TALLYBARN_BROWSER names) started in app
// mode on the program's own profile, or the default browser when none is found.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tallybarn {

struct Browser {
  std::wstring path;
  // False when a policy names the browser's profile folder: it then ignores ours, and our
  // window opens in the user's everyday browser, whose process is no measure of our window.
  bool ownProfile = true;
};

// The browsers to try, in order: those TALLYBARN_BROWSER names (paths separated by '|'), else
// Edge and Chrome through their App Paths keys or usual folders; the ones whose profile a
// policy overrides come last. `log` hears what was found.
std::vector<Browser> findBrowsers(void (*log)(const std::string&));

// True when a machine or user policy sets the profile folder of the browser at `path` (Edge's
// or Chrome's UserDataDir); the browser is known by its file name.
bool profileOverridden(const std::wstring& path);

// Where the app window goes, in the browser's device-independent pixels.
struct WindowBounds {
  int x, y, width, height;
};
// The window's place on a work area given in physical pixels at `dpi`: 1300×860 at most, no
// larger than the work area less a margin, centred on it.
WindowBounds fitWindow(const RECT& work, unsigned dpi);
// fitWindow on the primary monitor's work area and effective DPI.
WindowBounds primaryWindowBounds();

// The arguments of an app window onto `url` with the profile in `profileDir`; with
// `directPrint`, the browser's kiosk printing (every print straight to the default printer).
std::wstring appWindowArguments(const std::wstring& url, const std::wstring& profileDir,
                                const WindowBounds& bounds, bool directPrint = false);

// Starts `browser` with `arguments`; answers its process handle (the caller closes it), or
// null with GetLastError set.
HANDLE startBrowser(const std::wstring& browser, const std::wstring& arguments);

// Opens `url` in the user's default browser; false (GetLastError set) when Windows could not.
bool openInDefaultBrowser(const std::wstring& url);

// The exit code of a Chromium browser that handed its command line to a process already
// running on the same profile (RESULT_CODE_NORMAL_EXIT_PROCESS_NOTIFIED).
inline constexpr DWORD kHandedOver = 24;

}  // namespace tallybarn
