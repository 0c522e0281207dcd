// The core's FileDialogs shown as GTK's native file choosers, for worker threads that wait
// while the main thread runs the dialog.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace tallybarn {

// The title of the question asked before a save replaces an existing file whose name got
// the filter's extension added (GTK's own question only covers the name as typed).
inline constexpr char kConfirmReplaceTitle[] = "替换文件";

class GtkDialogs : public FileDialogs {
 public:
  // `parent` (may be null) is the window the dialogs are modal for; it must outlive them.
  explicit GtkDialogs(GtkWindow* parent) : parent_(parent) {}

  // REQUIRES: not called on the GTK main thread (it would wait for itself); the main loop
  // must be running. A name typed without an extension gets the first filter's extension
  // ("stock" -> "stock.csv"); an existing file is only replaced after the user confirms.
  std::string saveFile(const std::string& title, const std::string& defaultName,
                       const std::vector<FileFilter>& filters) override;
  std::string openFile(const std::string& title, const std::vector<FileFilter>& filters) override;
  std::string openFileIn(const std::string& title, const std::string& folder,
                         const std::vector<FileFilter>& filters) override;

 private:
  GtkWindow* parent_;
};

// The path a save dialog answers for `chosen`: the extension of the first filter pattern of
// the form "*.ext" appended when the file name has none. Pure; exposed for the tests.
std::string withDefaultExtension(const std::string& chosen, const std::vector<FileFilter>& filters);

}  // namespace tallybarn
