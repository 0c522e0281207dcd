// An elastic pool of detached worker threads: idle workers wait for jobs, and a job that finds
// none idle starts one more.
#include "call_pool.h"

#include <thread>

namespace tallybarn {

void CallPool::submit(std::function<void()> job) {
  bool spawn = false;
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    // Each idle worker takes one queued job; more queued jobs than idle workers need new ones.
    spawn = jobs_.size() > idle_;
  }
  if (spawn) {
    std::thread([this] { work(); }).detach();
  } else {
    ready_.notify_one();
  }
}

void CallPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    while (jobs_.empty()) {
      ++idle_;
      ready_.wait(lock);
      --idle_;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace tallybarn
