// Test tool: saves the whole X screen (the real window as the user sees it) as a PNG file.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc != 2) {
    std::fprintf(stderr, "usage: grab_screen OUT.png (needs a display)\n");
    return 2;
  }
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  GError* error = nullptr;
  if (!shot || !gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr)) {
    std::fprintf(stderr, "Error: %s\n", error ? error->message : "cannot read the screen");
    return 1;
  }
  g_object_unref(shot);
  return 0;
}
