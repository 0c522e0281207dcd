// File dialogs that answer from a script, for the harness and the tests: each dialog takes
// the next queued answer (a path, a cancel, or a failure), and cancels when none is queued.
// Every dialog shown is recorded so a test can check what was asked.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace tallybarn {

struct ShownDialog {
  std::string kind;  // "save" or "open"
  std::string title;
  std::string defaultName;  // empty for an open dialog
  std::string folder;       // the folder an open dialog starts in; empty when not preset
  std::vector<FileFilter> filters;
};

class ScriptedDialogs : public FileDialogs {
 public:
  // The next dialog answers `path` ("" is a cancel).
  void queueAnswer(std::string path);
  // The next dialog fails with `message`.
  void queueFailure(std::string message);
  std::vector<ShownDialog> shown() const;

  std::string saveFile(const std::string& title, const std::string& defaultName,
                       const std::vector<FileFilter>& filters) override;
  std::string openFile(const std::string& title, const std::vector<FileFilter>& filters) override;
  std::string openFileIn(const std::string& title, const std::string& folder,
                         const std::vector<FileFilter>& filters) override;

 private:
  struct Answer {
    std::string path;
    std::optional<std::string> failure;
  };
  std::string answer(ShownDialog shown);

  mutable std::mutex mu_;
  std::deque<Answer> queue_;
  std::vector<ShownDialog> shown_;
};

}  // namespace tallybarn
