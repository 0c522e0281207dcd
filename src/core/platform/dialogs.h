// The native file dialogs, behind an interface: the desktop shell shows GTK's, the harness
// answers from a script.
#pragma once

#include <string>
#include <vector>

namespace tallybarn {

struct FileFilter {
  std::string name;     // display name, e.g. "CSV 文件 (*.csv)"
  std::string pattern;  // e.g. "*.csv"
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Each answers the chosen path, an empty text when the user cancelled, or throws an error
  // whose what() is the shell's message. May be called from any thread; blocks until answered.
  virtual std::string saveFile(const std::string& title, const std::string& defaultName,
                               const std::vector<FileFilter>& filters) = 0;
  virtual std::string openFile(const std::string& title,
                               const std::vector<FileFilter>& filters) = 0;
  // openFile starting in `folder` (empty: wherever the dialog starts by itself). Dialogs that
  // cannot preset a folder keep this default, which ignores it.
  virtual std::string openFileIn(const std::string& title, const std::string& folder,
                                 const std::vector<FileFilter>& filters) {
    (void)folder;
    return openFile(title, filters);
  }
};

}  // namespace tallybarn
