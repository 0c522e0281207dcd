// The worker threads that run page calls. The pool grows whenever every worker is busy, so a
// call that waits on a file dialog (or on the lock `mu`) never holds up another call.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tallybarn {

class CallPool {
 public:
  CallPool() = default;
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;
  // REQUIRES: outlives every worker. Workers may be blocked in a call for ever (a dialog
  // left open when the window closes), so the program ends with _Exit and never destroys it.
  ~CallPool() = default;

  // Runs `job` on a worker thread. Thread-safe.
  void submit(std::function<void()> job);

 private:
  void work();

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
};

}  // namespace tallybarn
