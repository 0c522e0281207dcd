/*
 * Combines the number of held streams with the latest time anything was heard, under one mutex, so
 * server threads can report while the main loop asks.
 */
#include "page_watch.h"

#include <algorithm>

namespace tallybarn {

void PageWatch::launched(Clock::time_point now) {
  std::lock_guard lock(mu_);
  heldSinceLaunch_ = false;
  lastHeard_ = std::max(lastHeard_, now);
}

void PageWatch::heard(Clock::time_point now) {
  std::lock_guard lock(mu_);
  // The loop passes the wall's last-seen time, which can be older than a stream's close; max keeps
  // lastHeard_ from moving back.
  lastHeard_ = std::max(lastHeard_, now);
}

void PageWatch::opened(Clock::time_point now) {
  std::lock_guard lock(mu_);
  ++held_;
  heldSinceLaunch_ = true;
  lastHeard_ = std::max(lastHeard_, now);
}

void PageWatch::closed(Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (held_ > 0) --held_;
  lastHeard_ = std::max(lastHeard_, now);
}

bool PageWatch::gone(Clock::time_point now) const {
  std::lock_guard lock(mu_);
  if (held_ > 0) return false;
  // With the last stream closed at 100 s and nothing heard since, this turns true at 115 s.
  return now - lastHeard_ >= (heldSinceLaunch_ ? Clock::duration(kReopen) : silence_);
}

int PageWatch::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

}  // namespace tallybarn
