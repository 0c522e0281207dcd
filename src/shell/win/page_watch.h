// Whether a page of the program is still open, when no browser process tells it: after a
// hand-over to a browser already running, and in the default browser.
//
// Each page holds one request open (the presence stream) for as long as it lives; the browser
// closes it when the page goes, however long the page sat minimised or covered. A browser
// throttles a hidden page's timers to about one wake-up a minute and may freeze it outright,
// so the page's beats alone would end the program under a window still in use. The beats stay
// as the fallback for a page that never held the stream, behind a generous silence rule.
#pragma once

#include <chrono>
#include <mutex>

namespace tallybarn {

class PageWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // A page that closed its stream has this long to open another (a reload, a second window
  // opening onto the first) before the program counts it gone.
  static constexpr auto kReopen = std::chrono::seconds(15);
  // Nothing held and nothing heard for this long: no page is open. Several times the slowest
  // beat a throttled page still sends.
  static constexpr auto kSilence = std::chrono::minutes(5);

  explicit PageWatch(Clock::duration silence = kSilence) : silence_(silence) {}

  // A window was asked for (its page has not come yet).
  void launched(Clock::time_point now);
  // A page was heard from (any request).
  void heard(Clock::time_point now);
  // A page opened its stream; and closed it.
  void opened(Clock::time_point now);
  void closed(Clock::time_point now);

  // True when no page is open any more: none holds its stream, and the last one to let go
  // did so kReopen ago with nothing heard since; or none ever held one since the last window
  // was asked for, and nothing was heard for the silence.
  bool gone(Clock::time_point now) const;
  int held() const;

 private:
  mutable std::mutex mu_;
  Clock::duration silence_;
  int held_ = 0;
  bool heldSinceLaunch_ = false;
  Clock::time_point lastHeard_{};  // launched() comes first
};

}  // namespace tallybarn
