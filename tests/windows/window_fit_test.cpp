// Where the app window goes: 1300×860 where it fits, else the work area less a margin, centred,
// in the browser's device-independent pixels whatever the screen's scale.
#include <gtest/gtest.h>

#include "browser.h"

namespace tallybarn {
namespace {

TEST(WindowFit, TheWindowFitsTheWorkAreaAndIsCentred) {
  struct Case {
    const char* what;
    RECT work;  // physical pixels
    unsigned dpi;
    WindowBounds want;
  };
  const Case cases[] = {
      {"a full HD screen at 100 %", {0, 0, 1920, 1040}, 96, {310, 90, 1300, 860}},
      // 1366×768 less a 40 px task bar is 1092×582 at 125 %: the window is cut to fit.
      {"1366×768 at 125 %", {0, 0, 1366, 728}, 120, {16, 16, 1060, 550}},
      {"1366×768 at 100 %", {0, 0, 1366, 728}, 96, {33, 16, 1300, 696}},
      {"a full HD screen at 150 %", {0, 0, 1920, 1032}, 144, {16, 16, 1248, 656}},
      {"a task bar on the left", {62, 0, 1920, 1080}, 96, {341, 110, 1300, 860}},
  };
  for (const Case& c : cases) {
    const WindowBounds b = fitWindow(c.work, c.dpi);
    EXPECT_EQ(b.x, c.want.x) << c.what;
    EXPECT_EQ(b.y, c.want.y) << c.what;
    EXPECT_EQ(b.width, c.want.width) << c.what;
    EXPECT_EQ(b.height, c.want.height) << c.what;
  }
}

}  // namespace
}  // namespace tallybarn
