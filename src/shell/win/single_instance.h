// One program per user: a named mutex finds the running one, and a pipe that only the same
// user can open carries the one request a second start makes ("open a window").
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace tallybarn {

class SingleInstance {
 public:
  // Creates the mutex, or opens the running program's.
  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when no other program of this user holds the mutex.
  bool first() const { return first_; }

  // A second start: asks the running program to open a new window; answers whether it said so
  // within a few seconds.
  bool askToOpen() const;

  // The first: answers requests on a thread of its own for the life of the process, running
  // `onOpen` (on that thread) for each.
  void listen(std::function<void()> onOpen);

 private:
  std::wstring pipeName_;
  std::wstring userSid_;
  HANDLE mutex_ = nullptr;
  bool first_ = true;
};

}  // namespace tallybarn
