// When the program counts its pages gone, on a clock the test moves: a page that holds its
// stream is open however long it stays silent (a minimised window's timers run once a minute,
// a frozen page's not at all); a page that let go has a moment to come back; without any
// stream, only a long silence ends it.
#include "page_watch.h"

#include <gtest/gtest.h>

namespace tallybarn {
namespace {

using Clock = PageWatch::Clock;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(PageWatch, AHeldStreamOutlastsAnySilence) {
  const Clock::time_point t0 = Clock::now();
  PageWatch w(minutes(5));
  w.launched(t0);
  w.opened(t0 + seconds(2));
  EXPECT_FALSE(w.gone(t0 + minutes(90)));
  // A second window onto the same program, then the first closes: still one page open.
  w.launched(t0 + minutes(91));
  w.opened(t0 + minutes(91) + seconds(1));
  w.closed(t0 + minutes(92));
  EXPECT_EQ(w.held(), 1);
  EXPECT_FALSE(w.gone(t0 + minutes(200)));
}

TEST(PageWatch, ThePageThatLetGoHasAMomentToComeBack) {
  const Clock::time_point t0 = Clock::now();
  PageWatch w(minutes(5));
  w.launched(t0);
  w.opened(t0);
  const Clock::time_point closed = t0 + minutes(30);
  w.closed(closed);
  // A reload opens a new stream within the moment: the program stays.
  EXPECT_FALSE(w.gone(closed + PageWatch::kReopen - seconds(1)));
  w.opened(closed + seconds(3));
  EXPECT_FALSE(w.gone(closed + minutes(60)));
  // Closed for good: gone once the moment has passed, long before the silence.
  w.closed(closed + minutes(60));
  EXPECT_FALSE(w.gone(closed + minutes(60) + seconds(5)));
  EXPECT_TRUE(w.gone(closed + minutes(60) + PageWatch::kReopen));
}

TEST(PageWatch, WithoutAStreamOnlyALongSilenceEndsIt) {
  struct Case {
    const char* what;
    seconds heardAfterLaunch;  // 0: nothing heard
    seconds askedAt;
    bool gone;
  };
  const Case cases[] = {
      {"a page still loading", seconds(0), seconds(60), false},
      {"nothing came at all", seconds(0), seconds(300), true},
      {"a beat now and then (throttled to one a minute)", seconds(240), seconds(400), false},
      {"beats that stopped", seconds(240), seconds(540), true},
  };
  for (const Case& c : cases) {
    const Clock::time_point t0 = Clock::now();
    PageWatch w(minutes(5));
    w.launched(t0);
    if (c.heardAfterLaunch.count() > 0) w.heard(t0 + c.heardAfterLaunch);
    EXPECT_EQ(w.gone(t0 + c.askedAt), c.gone) << c.what;
  }
}

TEST(PageWatch, ANewWindowAskedForWaitsForItsOwnPage) {
  // The first page held and let go; a window asked for since has not come yet: its page gets
  // the long wait, not the moment meant for a reload.
  const Clock::time_point t0 = Clock::now();
  PageWatch w(minutes(5));
  w.launched(t0);
  w.opened(t0);
  w.closed(t0 + minutes(10));
  w.launched(t0 + minutes(10));
  EXPECT_FALSE(w.gone(t0 + minutes(10) + PageWatch::kReopen * 2));
  EXPECT_TRUE(w.gone(t0 + minutes(15)));
}

}  // namespace
}  // namespace tallybarn
