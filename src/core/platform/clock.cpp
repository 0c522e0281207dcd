// Local time, its two text forms and the calendar-month arithmetic of the log clean-up.
#include "platform/clock.h"

#include <cstdio>
#include <ctime>

#include "platform/platform.h"

namespace tallybarn {
namespace {

// Turns local times into fixed-width text and back, shifts them by calendar months, and supplies
// the current time. Parsing and month shifting share one Gregorian month-length rule, so both
// agree on which days exist. The settable clock answers its fixed time if it has one and otherwise
// asks the system clock; a mutex guards that fixed time.
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; callers bring the month into range first.
int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::string formatDateTime(const LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

std::string formatDate(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

std::optional<LocalTime> parseDateTime(std::string_view text) {
  // The exact length lets the loop and num below index the text without further bounds checks.
  if (text.size() != 19) return std::nullopt;
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  auto num = [&](std::size_t pos, std::size_t len) {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  LocalTime t{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)};
  // The month is tested before the day because daysInMonth needs a valid one. 2023-02-29 fails
  // here, 2024-02-29 passes.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysInMonth(t.year, t.month) ||
      t.hour > 23 || t.minute > 59 || t.second > 59) {
    return std::nullopt;
  }
  return t;
}

LocalTime addMonths(const LocalTime& t, int months) {
  LocalTime r = t;
  // Counts months from year 0 so that a shift crosses years by itself: January 2024 minus 3 is
  // 24285, which gives year 2023, remainder 9, month 10.
  int index = t.year * 12 + (t.month - 1) + months;
  r.year = index / 12;
  r.month = index % 12 + 1;
  // Division truncates towards zero, so a negative index leaves a remainder of zero or below; this
  // moves it into the year before.
  if (r.month <= 0) {
    r.month += 12;
    r.year -= 1;
  }
  // 31 March plus one month is first 31 April; taking off April's 30 days leaves 1 May.
  while (r.day > daysInMonth(r.year, r.month)) {
    r.day -= daysInMonth(r.year, r.month);
    if (++r.month > 12) {
      r.month = 1;
      ++r.year;
    }
  }
  return r;
}

LocalTime SystemClock::now() const {
  const std::time_t now = std::time(nullptr);
  const std::tm tm = platform::localTime(now);
  // std::tm counts years from 1900 and months from 0.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

LocalTime SettableClock::now() const {
  {
    std::lock_guard lock(mu_);
    if (fixed_) return *fixed_;
  }
  return system_.now();
}

bool SettableClock::fixed() const {
  std::lock_guard lock(mu_);
  return fixed_.has_value();
}

void SettableClock::set(std::optional<LocalTime> fixed) {
  std::lock_guard lock(mu_);
  fixed_ = fixed;
}

}  // namespace tallybarn
