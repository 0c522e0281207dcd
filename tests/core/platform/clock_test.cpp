// Time texts and the calendar-month arithmetic behind the log clean-up.
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace tallybarn {
namespace {

// Checks that time texts and LocalTime convert both ways, that addMonths carries surplus days
// forward, and that a settable clock can be fixed and released. Inputs pass through parseDateTime,
// whose empty result makes value() throw, so a mistyped case fails loudly.
LocalTime at(const char* text) { return parseDateTime(text).value(); }

TEST(Clock, FormatsZeroPadded) {
  const LocalTime t{2024, 3, 5, 9, 7, 2};
  EXPECT_EQ(formatDateTime(t), "2024-03-05 09:07:02");
  EXPECT_EQ(formatDate(t), "2024-03-05");
}

TEST(Clock, ParsesOnlyRealTimes) {
  EXPECT_EQ(parseDateTime("2024-02-29 23:59:59"), (LocalTime{2024, 2, 29, 23, 59, 59}));
  for (const char* bad : {"2023-02-29 00:00:00", "2024-13-01 00:00:00", "2024-01-01 24:00:00",
                          "2024-01-01", "2024-01-01T00:00:00", "2024-1-01 00:00:00"}) {
    EXPECT_FALSE(parseDateTime(bad)) << bad;
  }
}

TEST(Clock, ThreeMonthsBackRunsOverShortMonths) {
  // A day the target month lacks runs on into the next month: 31 May 2023 less three months is 31
  // February, three days past the 28th, hence 3 March.
  struct Case {
    const char* now;
    const char* cutoff;
  } cases[] = {
      {"2024-08-31 10:00:01", "2024-05-31 10:00:01"},
      {"2023-05-31 08:30:00", "2023-03-03 08:30:00"},
      {"2024-05-31 08:30:00", "2024-03-02 08:30:00"},  // leap year
      {"2024-01-15 00:00:00", "2023-10-15 00:00:00"},  // across the year
      {"2024-03-31 12:00:00", "2023-12-31 12:00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatDateTime(addMonths(at(c.now), -3)), c.cutoff) << c.now;
}

TEST(Clock, SettableClockFixesAndReleases) {
  SettableClock clock;
  clock.set(at("2020-01-02 03:04:05"));
  EXPECT_EQ(formatDateTime(clock.now()), "2020-01-02 03:04:05");
  clock.set(std::nullopt);
  // The released clock's time cannot be known here, so the test only requires that it differs from
  // the fixed one.
  EXPECT_NE(formatDateTime(clock.now()), "2020-01-02 03:04:05");
}

}  // namespace
}  // namespace tallybarn
