// What a running backup or restore is doing, so the pages can show a progress bar while the
// one long call runs: its phase and, while a file is copied, how much of it is written.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "records.h"

namespace tallybarn {

// The answer of BackupProgress. phase: "" (nothing running, or a file dialog still open),
// "copy" (a file is being copied), "check" (a restore checks the copied file), "replace" (a
// restore swaps the database). done and total are bytes of the copy; both 0 outside "copy".
struct BackupProgressInfo {
  std::string phase;
  int64_t done = 0, total = 0;
};
void to_json(Json& j, const BackupProgressInfo& v);

// The size of a file in bytes; 0 when it cannot be read.
int64_t fileSize(const std::string& path);

// One slot for the backup or restore in progress. Thread-safe.
class TaskProgress {
 public:
  // A phase while it runs; the slot empties when the Step goes, unless a later task took it.
  class Step {
   public:
    Step(TaskProgress& owner, uint64_t id) : owner_(owner), id_(id) {}
    ~Step();
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    // Moves on to a phase without a file.
    void next(const std::string& phase);

   private:
    TaskProgress& owner_;
    uint64_t id_;
  };

  // Starts a phase in which `target` is being copied from `source`.
  Step begin(const std::string& phase, const std::string& source, const std::string& target);
  // The current phase, with the copied bytes measured now (never above the total).
  BackupProgressInfo read() const;

 private:
  mutable std::mutex mu_;
  uint64_t id_ = 0;
  std::string phase_, source_, target_;
};

}  // namespace tallybarn
