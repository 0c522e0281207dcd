// Scripted file dialogs: a queue of answers and a record of what was shown.
#include "scripted_dialogs.h"

#include <stdexcept>

namespace tallybarn {

// Lets a test decide beforehand what file dialogs return. The queue methods append at the back,
// while each dialog method builds a record and passes it to answer(), which takes the front entry,
// so answers are used in the order queued, whatever the kind of dialog. One mutex guards both the
// queue and the record.
void ScriptedDialogs::queueAnswer(std::string path) {
  std::lock_guard lock(mu_);
  queue_.push_back({std::move(path), std::nullopt});
}

void ScriptedDialogs::queueFailure(std::string message) {
  std::lock_guard lock(mu_);
  queue_.push_back({"", std::move(message)});
}

std::vector<ShownDialog> ScriptedDialogs::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

std::string ScriptedDialogs::saveFile(const std::string& title, const std::string& defaultName,
                                      const std::vector<FileFilter>& filters) {
  return answer({"save", title, defaultName, "", filters});
}

std::string ScriptedDialogs::openFile(const std::string& title,
                                      const std::vector<FileFilter>& filters) {
  return answer({"open", title, "", "", filters});
}

std::string ScriptedDialogs::openFileIn(const std::string& title, const std::string& folder,
                                        const std::vector<FileFilter>& filters) {
  return answer({"open", title, "", folder, filters});
}

std::string ScriptedDialogs::answer(ShownDialog shown) {
  std::lock_guard lock(mu_);
  // Recorded before the queue is consulted, so a dialog that cancels or throws still appears in
  // shown().
  shown_.push_back(std::move(shown));
  if (queue_.empty()) return "";
  Answer a = std::move(queue_.front());
  queue_.pop_front();
  // The entry is already popped, so a failure is spent on one dialog.
  if (a.failure) throw std::runtime_error(*a.failure);
  return a.path;
}

}  // namespace tallybarn
