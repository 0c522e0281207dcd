// tallybarn.exe: the core behind the loopback door, shown in an app window of the user's
// Edge (or Chrome). One program per user; it ends when its browser windows have closed, at
// log-off and on Ctrl+C, always through the core's clean shutdown.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "bridge.h"
#include "browser.h"
#include "cookie_wall.h"
#include "page_server.h"
#include "platform.h"
#include "single_instance.h"
#include "wide.h"
#include "win_dialogs.h"

namespace tallybarn {
namespace {

constexpr wchar_t kTitle[] = L"货栈宝 TallyBarn";
constexpr UINT kOpenWindow = WM_APP + 1;
// A browser that ends this soon after its start has handed its window to a browser already
// running on the profile; only the page's beat then tells whether a window is open.
constexpr auto kHandOver = std::chrono::seconds(5);
// Without a process to watch, the program ends once no page has been heard of for this long.
constexpr auto kSilence = std::chrono::seconds(30);

[[noreturn]] void fatal(const std::string& message) {
  MessageBoxW(nullptr, widen(message).c_str(), kTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  ExitProcess(1);
}

// The folder that stands for %APPDATA%: tests and portable set-ups name it, since Wine
// puts its own profile folder into APPDATA whatever the caller's environment says.
void useNamedAppData() {
  const wchar_t* folder = _wgetenv(L"TALLYBARN_APPDATA");
  if (folder && *folder) _wputenv_s(L"APPDATA", folder);
}

struct Launch {
  HANDLE process;
  DWORD pid;
  std::chrono::steady_clock::time_point started;
};

class Program {
 public:
  Program() : bridge_(app_), server_(bridge_, wall_) {}

  [[noreturn]] void run(SingleInstance& instance) {
    try {
      app_.startup(std::make_shared<WinDialogs>([this] { return appWindow(); }));
    } catch (const std::exception& e) {
      fatal(e.what());
    }
    server_.http().Post("/alive",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    if (server_.bind(0) <= 0) fatal("无法在本机地址 127.0.0.1 上打开程序的端口");
    std::thread([this] { server_.serve(); }).detach();

    createMessageWindow();
    instance.listen([this] { PostMessageW(window_, kOpenWindow, 0, 0); });
    self_ = this;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    browser_ = findBrowser();
    openWindow();
    loop();
    shutdown();
  }

 private:
  void createMessageWindow() {
    // A hidden top-level window: only those receive the session's end.
    WNDCLASSW cls{};
    cls.lpfnWndProc = onMessage;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"TallyBarnProgram";
    RegisterClassW(&cls);
    window_ = CreateWindowExW(0, cls.lpszClassName, kTitle, WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                              nullptr, cls.hInstance, nullptr);
  }

  void openWindow() {
    const std::wstring url = widen(wall_.launchUrl());
    if (!browser_.empty()) {
      const std::wstring profile = widen(platform::joinPath(app_.storageDir(), "browser"));
      if (HANDLE process = startBrowser(browser_, appWindowArguments(url, profile))) {
        std::lock_guard lock(mu_);
        launches_.push_back({process, GetProcessId(process), std::chrono::steady_clock::now()});
        return;
      }
    }
    if (!openInDefaultBrowser(url)) fatal("找不到可以打开程序页面的浏览器（Microsoft Edge）");
    watchBeat_ = true;
  }

  void loop() {
    for (;;) {
      std::vector<HANDLE> handles;
      for (const Launch& l : launches_) handles.push_back(l.process);
      const DWORD count = static_cast<DWORD>(std::min<std::size_t>(handles.size(), 60));
      const DWORD woke = MsgWaitForMultipleObjects(count, handles.data(), FALSE, 1000, QS_ALLINPUT);
      if (woke < WAIT_OBJECT_0 + count) {
        ended(woke - WAIT_OBJECT_0);
      } else if (woke == WAIT_OBJECT_0 + count) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          if (msg.message == WM_QUIT) return;
          if (msg.message == kOpenWindow) openWindow();
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
      }
      if (launches_.empty() && !watchBeat_) return;
      if (launches_.empty() && std::chrono::steady_clock::now() - wall_.lastSeen() > kSilence) {
        return;
      }
    }
  }

  void ended(std::size_t index) {
    std::lock_guard lock(mu_);
    const Launch l = launches_[index];
    launches_.erase(launches_.begin() + static_cast<std::ptrdiff_t>(index));
    CloseHandle(l.process);
    // The last browser gone at once handed its window over; one that ends while others run
    // (a second window onto the first) says nothing.
    if (launches_.empty() && std::chrono::steady_clock::now() - l.started < kHandOver) {
      watchBeat_ = true;
    }
  }

  // The app window in front, for the dialogs: the foreground window when it is one of our
  // browsers' (it is, right after a click in the page), else any visible one of theirs.
  HWND appWindow() {
    std::set<DWORD> pids;
    {
      std::lock_guard lock(mu_);
      for (const Launch& l : launches_) pids.insert(l.pid);
    }
    const auto ours = [&pids](HWND w) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      return pids.count(pid) == 1;
    };
    if (HWND front = GetForegroundWindow(); front && ours(front)) return front;
    struct Search {
      decltype(ours)* ours;
      HWND found = nullptr;
    } search{&ours};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
          auto* s = reinterpret_cast<Search*>(p);
          if (IsWindowVisible(w) && !GetWindow(w, GW_OWNER) && (*s->ours)(w)) {
            s->found = w;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

 public:
  // The core's clean shutdown: no new calls, the automatic backup finished, the statement or
  // transaction in progress finished, the connection closed (which folds the WAL into the
  // file). Calls still on their way then fail; nothing committed is lost. Ends the process.
  [[noreturn]] void shutdown() {
    static std::mutex once;
    once.lock();  // a second caller waits here until the process ends
    server_.stop();
    app_.awaitStartup();
    app_.awaitAutoBackup();
    try {
      app_.db()->close();
    } catch (const std::exception&) {
      // Never opened: nothing to close.
    }
    ExitProcess(0);
  }

 private:
  static LRESULT CALLBACK onMessage(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        // The session ends once this returns: finish here.
        if (wp && self_) self_->shutdown();
        return 0;
      case WM_CLOSE:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(w, msg, wp, lp);
    }
  }

  static BOOL WINAPI onConsoleEvent(DWORD) {
    // Ctrl+C, Ctrl+Break, a closed console, log-off, shut-down.
    if (self_) self_->shutdown();
    return TRUE;
  }

  static inline Program* self_ = nullptr;

  App app_;
  Bridge bridge_;
  CookieWall wall_;
  PageServer server_;
  HWND window_ = nullptr;
  std::wstring browser_;
  std::mutex mu_;  // launches_, for appWindow on the dialogs' threads
  std::vector<Launch> launches_;
  bool watchBeat_ = false;
};

}  // namespace
}  // namespace tallybarn

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  tallybarn::useNamedAppData();
  static tallybarn::SingleInstance instance;
  if (!instance.first()) {
    // Never a second connection to the database: the running program opens the window.
    if (instance.askToOpen()) return 0;
    tallybarn::fatal("货栈宝已经在运行，但没有响应。请稍后再试。");
  }
  // Never destroyed: the server's and the dialogs' threads may still run when the process ends.
  (new tallybarn::Program())->run(instance);
}
