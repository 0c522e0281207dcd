// standin_browser.exe: a Windows program that stands in for Edge under Wine. Wine starts Linux
// programs but hands back no process handle, so this one starts the Linux script named by
// TALLYBARN_STANDIN_SCRIPT with its own arguments and lives exactly as long as the script's
// Chromium: the script writes <state>/<id>/started at once and <id>/done when Chromium ends.
//
// The script's arguments: the launch folder (a Linux path, <TALLYBARN_STANDIN_STATE>/<id>),
// then this program's arguments unchanged.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A Linux path as Wine's Z: drive sees it.
std::wstring onZ(std::wstring unixPath) {
  for (auto& c : unixPath) {
    if (c == L'/') c = L'\\';
  }
  return L"Z:" + unixPath;
}

}  // namespace

int wmain(int, wchar_t**) {
  const wchar_t* script = _wgetenv(L"TALLYBARN_STANDIN_SCRIPT");
  const wchar_t* state = _wgetenv(L"TALLYBARN_STANDIN_STATE");
  if (!script || !state) {
    std::fwprintf(stderr, L"standin_browser: TALLYBARN_STANDIN_SCRIPT/STATE unset\n");
    return 2;
  }
  const std::wstring id =
      std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
  const std::wstring launch = std::wstring(state) + L"/" + id;

  // Everything after our own name, as we were given it.
  std::wstring rest = GetCommandLineW();
  if (!rest.empty() && rest.front() == L'"') {
    rest = rest.substr(rest.find(L'"', 1) + 1);
  } else {
    rest = rest.substr(std::min(rest.size(), rest.find(L' ')));
  }
  std::wstring commandLine =
      L"/bin/sh \"" + std::wstring(script) + L"\" \"" + launch + L"\"" + rest;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(L"Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info)) {
    std::fwprintf(stderr, L"standin_browser: cannot start the script (%lu)\n", GetLastError());
    return 1;
  }
  const std::wstring started = onZ(launch + L"/started");
  const std::wstring done = onZ(launch + L"/done");
  for (int i = 0; i < 300 && !exists(started); ++i) Sleep(100);
  if (!exists(started)) {
    std::fwprintf(stderr, L"standin_browser: the script did not start\n");
    return 1;
  }
  while (!exists(done)) Sleep(200);
  return 0;
}
