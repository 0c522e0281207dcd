// standin_browser.exe: a Windows program that stands in for Edge under Wine. Wine starts Linux
// programs but hands back no process handle, so this one starts the Linux script named by
// TALLYBARN_STANDIN_SCRIPT with its own arguments and lives exactly as long as the script's
// Chromium: the script writes <state>/<id>/started at once and <id>/done when Chromium ends.
//
// The script's arguments: the launch folder (a Linux path, <TALLYBARN_STANDIN_STATE>/<id>),
// then this program's arguments unchanged. It writes its own path to <id>/exe.
//
// Other browsers it plays: a copy whose name starts with "broken" ends at once with code 7, as
// a browser that cannot start; with TALLYBARN_STANDIN_HANDOVER=1 it ends with code 24 as soon
// as Chromium runs, as Edge does when it hands its window to a process already running; with
// TALLYBARN_STANDIN_WINDOW=1 it shows a Windows window of its own ("standin-owner"), which
// stands for the app window the program's dialogs belong to.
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

bool envSet(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v && std::wcscmp(v, L"1") == 0;
}

void writeFile(const std::wstring& path, const std::wstring& text) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                      nullptr, nullptr);
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
}

HWND ownerWindow() {
  WNDCLASSW cls{};
  cls.lpfnWndProc = DefWindowProcW;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"StandinOwner";
  RegisterClassW(&cls);
  HWND w = CreateWindowExW(0, cls.lpszClassName, L"standin-owner", WS_OVERLAPPEDWINDOW, 40, 40, 400,
                           300, nullptr, nullptr, cls.hInstance, nullptr);
  ShowWindow(w, SW_SHOWNORMAL);
  SetForegroundWindow(w);
  return w;
}

}  // namespace

int wmain(int, wchar_t**) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring selfPath = self;
  const std::wstring selfName = selfPath.substr(selfPath.find_last_of(L"\\/") + 1);
  if (selfName.rfind(L"broken", 0) == 0) return 7;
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
  writeFile(onZ(launch + L"/exe"), selfPath);
  if (envSet(L"TALLYBARN_STANDIN_HANDOVER")) return 24;
  HWND owner = envSet(L"TALLYBARN_STANDIN_WINDOW") ? ownerWindow() : nullptr;
  while (!exists(done)) {
    if (!owner) {
      Sleep(200);
      continue;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 200, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  return 0;
}
