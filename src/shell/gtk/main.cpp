// tallybarn: the desktop program. Creates the service object, opens the main window, runs
// the start-up hook on a thread of its own beside the loading of the pages, and runs GTK.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "app.h"
#include "bridge.h"
#include "call_pool.h"
#include "gtk_dialogs.h"
#include "js_bridge.h"
#include "window.h"

namespace {

// Ends the process at once: worker threads may sit in a call or a dialog, and the database is
// deliberately not closed (SQLite recovers its write-ahead log on the next open).
[[noreturn]] void endProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void shellFailure(const std::string& message) {
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  endProcess(1);
}

}  // namespace

int main(int argc, char** argv) {
  tallybarn::preferLightThemeEnvironment();
  if (!gtk_init_check(&argc, &argv)) shellFailure("无法打开图形显示（DISPLAY 不可用）");

  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--automation") {
      automation = true;
    } else {
      shellFailure("未知的参数：" + arg);
    }
  }

#ifndef TALLYBARN_INSPECTABLE
  // Named ports make WebKit open its remote inspector there, to anyone on the machine, with the
  // page and its session in reach: the program users get never honours them. A WebDriver
  // session (--automation) is driven through WEBKIT_INSPECTOR_SERVER, which the driver sets.
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  if (!automation) g_unsetenv("WEBKIT_INSPECTOR_SERVER");
#endif

  try {
    tallybarn::App app;
    tallybarn::Bridge bridge(app);
    tallybarn::CallPool pool;
    tallybarn::JsBridge jsBridge(bridge, pool);
#ifdef TALLYBARN_INSPECTABLE
    // The test build the page's memory is looked at with (bench/page_heap.py).
    constexpr bool inspectable = true;
#else
    constexpr bool inspectable = false;
#endif
    tallybarn::MainWindow window(jsBridge, app, automation, inspectable);
    app.setPrintsToFile(true);
    auto dialogs = std::make_shared<tallybarn::GtkDialogs>(window.window());

    std::thread([&app, dialogs] {
      try {
        app.startup(dialogs);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        endProcess(1);
      }
    }).detach();

    window.show();
    gtk_main();
    // Inside the scope on purpose: nothing here may be destroyed while workers still run.
    endProcess(0);
  } catch (const std::exception& e) {
    shellFailure(e.what());
  }
}
