// tallybarn-harness: the core behind a loopback HTTP door, for the end-to-end tests. A test
// tool: bound to 127.0.0.1, guarded by a per-run token, never installed.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "bridge.h"
#include "server.h"

namespace {

#ifdef _WIN32
// Wine puts its own profile folder into APPDATA whatever the caller's environment says, so a
// test names the folder that stands for %APPDATA% here.
void useTestAppData() {
  const wchar_t* folder = _wgetenv(L"TALLYBARN_APPDATA");
  if (folder && *folder) _wputenv_s(L"APPDATA", folder);
}

tallybarn::HarnessServer* stopTarget = nullptr;

// Ctrl+C, Ctrl+Break, a closed console and the end of the session stop the server, which
// then ends the process normally.
BOOL WINAPI onConsoleEvent(DWORD) {
  if (stopTarget) stopTarget->stop();
  return TRUE;
}
#endif

std::string randomToken() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) token += kHex[rd() % 16];
  return token;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: tallybarn-harness [--port N]\n";
      return 2;
    }
  }

#ifdef _WIN32
  useTestAppData();
#else
  // SIGTERM is taken by one thread with sigwait, which may stop the server safely.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
#endif

  auto clock = std::make_shared<tallybarn::SettableClock>();
  auto dialogs = std::make_shared<tallybarn::ScriptedDialogs>();
  tallybarn::App app(clock);
  try {
    app.startup(dialogs);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  tallybarn::Bridge bridge(app);
  const std::string token = randomToken();
  tallybarn::HarnessServer server(bridge, *dialogs, *clock, token);
  const int bound = server.bind(port);
  if (bound <= 0) {
    std::cerr << "Error: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }

#ifdef _WIN32
  stopTarget = &server;
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    server.stop();
  });
#endif
  std::printf("TALLYBARN_HARNESS http://127.0.0.1:%d %s\n", bound, token.c_str());
  std::fflush(stdout);
  server.serve();
#ifndef _WIN32
  // serve() also returns when listening fails; wake the stopper so the process can end.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
#endif
  return 0;
}
