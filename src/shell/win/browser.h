// The app window: Edge (else Chrome, else the browser TALLYBARN_BROWSER names) started in app
// mode on the program's own profile, or the default browser when none is found.
#pragma once

#include <windows.h>

#include <string>

namespace tallybarn {

// The browser to start: TALLYBARN_BROWSER when set, else Edge through its App Paths key or
// usual folders, else Chrome likewise; empty when there is none.
std::wstring findBrowser();

// The arguments of an app window onto `url` with the profile in `profileDir`, sized 1300×860
// and centred on the primary screen's work area.
std::wstring appWindowArguments(const std::wstring& url, const std::wstring& profileDir);

// Starts `browser` with `arguments`; answers its process handle (the caller closes it), or
// null with GetLastError set.
HANDLE startBrowser(const std::wstring& browser, const std::wstring& arguments);

// Opens `url` in the user's default browser.
bool openInDefaultBrowser(const std::wstring& url);

}  // namespace tallybarn
