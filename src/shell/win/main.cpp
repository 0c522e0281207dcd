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
#include "page_watch.h"
#include "platform/platform.h"
#include "program_log.h"
#include "single_instance.h"
#include "wide.h"
#include "win_dialogs.h"

namespace tallybarn {
namespace {

using Clock = std::chrono::steady_clock;

constexpr wchar_t kTitle[] = L"货栈宝 TallyBarn";
// A browser that ends this soon without its page ever coming failed to open the window
// (unless it handed the window over, which its exit code says).
constexpr auto kEarlyExit = std::chrono::seconds(60);
// How often the presence stream writes: a page gone shows as a failed write.
constexpr DWORD kPresenceTick = 2000;
constexpr std::size_t kServerThreads = 64;

[[noreturn]] void fatal(const std::string& message) {
  logLine("fatal: " + message);
  MessageBoxW(nullptr, widen(message).c_str(), kTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  ExitProcess(1);
}

void tell(const std::string& message) {
  logLine("told: " + message);
  MessageBoxW(nullptr, widen(message).c_str(), kTitle, MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

std::string lastError() { return platform::errorText(static_cast<int>(GetLastError())); }

// The folder that stands for %APPDATA%: tests and portable set-ups name it, since Wine
// puts its own profile folder into APPDATA whatever the caller's environment says.
void useNamedAppData() {
  const wchar_t* folder = _wgetenv(L"TALLYBARN_APPDATA");
  if (folder && *folder) _wputenv_s(L"APPDATA", folder);
}

// The page-silence rule, shortened by the tests (TALLYBARN_SILENCE_SECONDS).
Clock::duration pageSilence() {
  if (const wchar_t* v = _wgetenv(L"TALLYBARN_SILENCE_SECONDS"); v && *v) {
    return std::chrono::seconds(std::wcstoul(v, nullptr, 10));
  }
  return PageWatch::kSilence;
}

// The program's icon as an .ico file, from its own resources.
std::string iconFile() {
  HRSRC found = FindResourceW(nullptr, L"FAVICON", MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return {};
  return std::string(static_cast<const char*>(bytes), SizeofResource(nullptr, found));
}

struct Launch {
  HANDLE process;
  DWORD pid;
  Clock::time_point started;
  std::string url;
  std::size_t browser;  // index into Program::browsers_
  // Whether the process's end is the window's: not for a browser on a profile of its own
  // choosing (the user's everyday browser lives on after our window).
  bool lifetime;
};

class Program {
 public:
  Program() : watch_(pageSilence()), bridge_(app_), server_(bridge_, wall_) {}

  [[noreturn]] void run(SingleInstance& instance) {
    // A second start's request may come from the moment the pipe exists: it waits on an
    // event, never on a window that might not be there.
    opens_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!opens_) fatal("无法启动货栈宝: " + lastError());
    if (const std::string err = instance.listen([this] { requestOpen(); }); !err.empty()) {
      // Without the pipe a second start could only say the program does not answer.
      fatal("无法启动货栈宝，无法建立与再次启动的程序的通道: " + err);
    }
    try {
      app_.startup(std::make_shared<WinDialogs>([this] { return appWindow(); }));
    } catch (const std::exception& e) {
      fatal(e.what());
    }
    logTo(platform::joinPath(app_.storageDir(), "program.log"));
    routes();
    if (server_.bind(0) <= 0) fatal("无法在本机地址 127.0.0.1 上打开程序的端口");
    logLine("door: 127.0.0.1:" + std::to_string(server_.port()));
    std::thread([this] { server_.serve(); }).detach();

    createMessageWindow();
    self_ = this;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    browsers_ = findBrowsers(logLine);
    openWindow(0);
    loop();
    shutdown();
  }

 private:
  void routes() {
    auto& http = server_.http();
    // Each open page holds one of the server's threads with its presence stream, and the
    // browser keeps up to six connections per page besides: httplib's default of eight threads
    // would leave a few windows' calls waiting for good.
    http.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    http.Post("/alive", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    http.Get(std::string(kPresencePath), [this](const httplib::Request&, httplib::Response& res) {
      watch_.opened(Clock::now());
      logLine("page: presence held (" + std::to_string(watch_.held()) + ")");
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider(
          "text/plain",
          [](std::size_t, httplib::DataSink& sink) {
            // The write after a page has gone fails (the one before may still be taken in).
            if (!sink.write(" ", 1)) return false;
            Sleep(kPresenceTick);
            return true;
          },
          [this](bool) {
            watch_.closed(Clock::now());
            logLine("page: presence let go (" + std::to_string(watch_.held()) + ")");
          });
    });
    http.Get(std::string(kIconPath),
             [icon = iconFile()](const httplib::Request&, httplib::Response& res) {
               res.set_header("Cache-Control", "max-age=86400");
               res.set_content(icon, "image/x-icon");
             });
    http.Get(std::string(kManifestPath), [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_content(
          Json{{"name", "货栈宝 TallyBarn"},
               {"short_name", "货栈宝"},
               {"start_url", "/"},
               {"display", "standalone"},
               {"icons",
                Json::array({{{"src", std::string(kIconPath)},
                              {"sizes", "16x16 20x20 24x24 32x32 40x40 48x48 64x64 256x256"},
                              {"type", "image/x-icon"}}})}}
              .dump(),
          "application/manifest+json");
    });
  }

  void createMessageWindow() {
    // A hidden top-level window: only those hear that the session ends.
    WNDCLASSW cls{};
    cls.lpfnWndProc = onMessage;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"TallyBarnProgram";
    if (!RegisterClassW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      fatal("无法创建程序窗口: " + lastError());
    }
    window_ = CreateWindowExW(0, cls.lpszClassName, kTitle, WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                              nullptr, cls.hInstance, nullptr);
    // Without it log-off would end the program without its clean shutdown.
    if (!window_) fatal("无法创建程序窗口: " + lastError());
  }

  void requestOpen() {
    {
      std::lock_guard lock(mu_);
      ++openRequests_;
    }
    SetEvent(opens_);
  }

  // Opens a window with browsers_[from] or a later one; the default browser when none is
  // left. Answers false when nothing could be started (the user was told).
  bool openWindow(std::size_t from) {
    const std::string url = wall_.launchUrl();
    watch_.launched(Clock::now());
    const WindowBounds bounds = primaryWindowBounds();
    const std::wstring profile = widen(platform::joinPath(app_.storageDir(), "browser"));
    // The browser takes its print mode at start: a change of the setting holds from the next
    // window on.
    const bool directPrint = app_.GetSettings()["directPrint"] == "1";
    for (std::size_t i = from; i < browsers_.size(); ++i) {
      const Browser& b = browsers_[i];
      if (HANDLE process =
              startBrowser(b.path, appWindowArguments(widen(url), profile, bounds, directPrint))) {
        logLine("window: started " + narrow(b.path) + " at " + std::to_string(bounds.width) + "x" +
                std::to_string(bounds.height) + "+" + std::to_string(bounds.x) + "+" +
                std::to_string(bounds.y));
        if (!b.ownProfile) watchPages("its profile folder is set by a policy");
        std::lock_guard lock(mu_);
        launches_.push_back({process, GetProcessId(process), Clock::now(), url, i, b.ownProfile});
        return true;
      }
      logLine("window: cannot start " + narrow(b.path) + ": " + lastError());
    }
    if (openInDefaultBrowser(widen(url))) {
      watchPages("the default browser");
      return true;
    }
    logLine("window: the default browser did not open: " + lastError());
    wall_.revoke(url);
    tell(
        "找不到可以打开货栈宝页面的浏览器。请安装或修复 Microsoft Edge（或 Google Chrome）后再打开"
        "货栈宝。");
    return false;
  }

  void watchPages(const char* why) {
    if (!watchPages_) logLine(std::string("lifetime: the page's signal, since ") + why);
    watchPages_ = true;
  }

  void loop() {
    for (;;) {
      std::vector<HANDLE> handles{opens_};
      {
        std::lock_guard lock(mu_);
        for (const Launch& l : launches_) handles.push_back(l.process);
      }
      const DWORD count = static_cast<DWORD>(std::min<std::size_t>(handles.size(), 60));
      const DWORD woke = MsgWaitForMultipleObjects(count, handles.data(), FALSE, 1000, QS_ALLINPUT);
      if (woke == WAIT_OBJECT_0) {
        int requests = 0;
        {
          std::lock_guard lock(mu_);
          std::swap(requests, openRequests_);
        }
        for (; requests > 0; --requests) openWindow(0);
      } else if (woke > WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + count) {
        ended(woke - WAIT_OBJECT_0 - 1);
      } else if (woke == WAIT_OBJECT_0 + count) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          if (msg.message == WM_QUIT) return;
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
      } else if (woke == WAIT_FAILED) {
        fatal("货栈宝的主循环出错: " + lastError());
      }
      watch_.heard(wall_.lastSeen());
      bool anyProcess = false;
      {
        std::lock_guard lock(mu_);
        for (const Launch& l : launches_) anyProcess = anyProcess || l.lifetime;
      }
      if (anyProcess) continue;
      if (!watchPages_) return;
      if (watch_.gone(Clock::now())) {
        logLine("lifetime: no page is open any more");
        return;
      }
    }
  }

  void ended(std::size_t index) {
    Launch l;
    bool others = false;
    {
      std::lock_guard lock(mu_);
      l = launches_[index];
      launches_.erase(launches_.begin() + static_cast<std::ptrdiff_t>(index));
      for (const Launch& o : launches_) others = others || o.lifetime;
    }
    DWORD code = 0;
    GetExitCodeProcess(l.process, &code);
    CloseHandle(l.process);
    const std::string name = narrow(browsers_[l.browser].path);
    logLine("window: " + name + " ended with code " + std::to_string(code));
    if (code == kHandedOver) {
      // The window went to a browser already running on the profile. When that is one of
      // ours, its end is the window's end too; else only the page can tell.
      if (!others) watchPages("the browser handed its window over");
      return;
    }
    if (Clock::now() - l.started < kEarlyExit && !wall_.used(l.url)) {
      // Ended before its page came: it failed. The next browser, else the default one.
      wall_.revoke(l.url);
      logLine("window: " + name + " failed before its page came");
      if (!openWindow(l.browser + 1) && !others && !watchPages_) shutdown();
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
    logLine("shutdown");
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
  PageWatch watch_;
  Bridge bridge_;
  CookieWall wall_;
  PageServer server_;
  HWND window_ = nullptr;
  HANDLE opens_ = nullptr;
  std::vector<Browser> browsers_;
  std::mutex mu_;  // launches_ (for appWindow on the dialogs' threads), openRequests_
  std::vector<Launch> launches_;
  int openRequests_ = 0;
  bool watchPages_ = false;
};

}  // namespace
}  // namespace tallybarn

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  tallybarn::useNamedAppData();
  static tallybarn::SingleInstance instance;
  if (!instance.first()) {
    // Never a second connection to the database: the running program opens the window.
    using Kind = tallybarn::SingleInstance::Answer::Kind;
    const auto answer = instance.askToOpen();
    if (answer.kind == Kind::kOpened) return 0;
    if (answer.kind == Kind::kElsewhere) {
      tallybarn::fatal("货栈宝已经在这台电脑上您的另一个登录中运行（" + answer.where +
                       "）。同一用户只能运行一个货栈宝：请回到那里使用，或在那里关闭货栈宝的窗口"
                       "后再打开。");
    }
    tallybarn::fatal("货栈宝已经在运行，但没有响应。请稍后再试。");
  }
  // Never destroyed: the server's and the dialogs' threads may still run when the process ends.
  (new tallybarn::Program())->run(instance);
}
