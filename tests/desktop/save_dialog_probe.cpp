// Test tool: shows the program's real GTK save dialog (the backup's title, name and filter)
// from a worker thread, as the core does, then writes a line to the path it answers and
// prints that path ("" when cancelled). Driven under Xvfb by tests/desktop/run.
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "gtk_dialogs.h"

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Error: no display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "probe");
  gtk_widget_show(window);
  tallybarn::GtkDialogs dialogs(GTK_WINDOW(window));

  int code = 0;
  std::thread worker([&] {
    try {
      const std::string path = dialogs.saveFile("备份数据库", "tallybarn-backup-20240305.db",
                                                {{"SQLite 数据库 (*.db)", "*.db"}});
      if (!path.empty()) std::ofstream(path) << "written by save_dialog_probe\n";
      std::printf("%s\n", path.c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Error: %s\n", e.what());
      code = 1;
    }
    std::fflush(stdout);
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  gtk_main();
  worker.join();
  return code;
}
