// The progress slot of backup and restore.
#include "storage/backup_progress.h"

#include <algorithm>
#include <filesystem>

#include "platform/platform.h"

namespace tallybarn {

void to_json(Json& j, const BackupProgressInfo& v) {
  j = Json{{"phase", v.phase}, {"done", v.done}, {"total", v.total}};
}

int64_t fileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(platform::toPath(path), ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

TaskProgress::Step::~Step() {
  std::lock_guard lock(owner_.mu_);
  if (owner_.id_ != id_) return;
  owner_.phase_.clear();
  owner_.source_.clear();
  owner_.target_.clear();
}

void TaskProgress::Step::next(const std::string& phase) {
  std::lock_guard lock(owner_.mu_);
  if (owner_.id_ != id_) return;
  owner_.phase_ = phase;
  owner_.source_.clear();
  owner_.target_.clear();
}

TaskProgress::Step TaskProgress::begin(const std::string& phase, const std::string& source,
                                       const std::string& target) {
  std::lock_guard lock(mu_);
  phase_ = phase;
  source_ = source;
  target_ = target;
  return Step(*this, ++id_);
}

BackupProgressInfo TaskProgress::read() const {
  std::string phase, source, target;
  {
    std::lock_guard lock(mu_);
    phase = phase_;
    source = source_;
    target = target_;
  }
  if (source.empty()) return {phase, 0, 0};
  // Measured at each reading, outside the lock: the backup's source only reaches its full size
  // once its checkpoint has run.
  const int64_t total = fileSize(source);
  // On Windows the bytes land in a sibling that is renamed over the target at the end.
  const std::string writing = target + std::string(platform::writeSiblingSuffix());
  return {phase, std::min(fileSize(writing), total), total};
}

}  // namespace tallybarn
