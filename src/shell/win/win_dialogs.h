// The core's FileDialogs as the Windows common item dialogs (IFileSaveDialog / IFileOpenDialog),
// each on an apartment thread of its own, in front of the app window.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace tallybarn {

class WinDialogs : public FileDialogs {
 public:
  // `owner` answers the window the dialogs stand in front of (null: none); called per dialog.
  explicit WinDialogs(std::function<HWND()> owner) : owner_(std::move(owner)) {}

  // A name typed without an extension gets the first filter's; an existing file is replaced
  // only after the dialog's own question.
  std::string saveFile(const std::string& title, const std::string& defaultName,
                       const std::vector<FileFilter>& filters) override;
  std::string openFile(const std::string& title, const std::vector<FileFilter>& filters) override;
  std::string openFileIn(const std::string& title, const std::string& folder,
                         const std::vector<FileFilter>& filters) override;

 private:
  std::string show(bool save, const std::string& title, const std::string& defaultName,
                   const std::string& folder, const std::vector<FileFilter>& filters);
  std::function<HWND()> owner_;
};

}  // namespace tallybarn
