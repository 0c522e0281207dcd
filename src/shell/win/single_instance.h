// One program per user, across the user's logon sessions (fast user switching, remote
// desktop): a named mutex in the machine-wide namespace finds the running one, and a pipe
// that only the same user can open carries the one request a second start makes ("open a
// window"), or tells it that the program runs in another session.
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

  struct Answer {
    enum class Kind { kOpened, kElsewhere, kNoAnswer } kind = Kind::kNoAnswer;
    std::string where;  // kElsewhere: the running program's session, as the user knows it
  };
  // A second start: asks the running program to open a new window, which it does when it runs
  // in this session; waits a few seconds at most.
  Answer askToOpen() const;

  // The first: answers requests on a thread of its own for the life of the process, running
  // `onOpen` (on that thread) for each from this session. Answers the system's error text
  // when the pipe cannot be made, empty on success.
  std::string listen(std::function<void()> onOpen);

 private:
  std::wstring pipeName_;
  std::wstring userSid_;
  DWORD session_ = 0;
  HANDLE mutex_ = nullptr;
  bool first_ = true;
};

}  // namespace tallybarn
