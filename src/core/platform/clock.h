// The one source of the current local time. Tests and the harness set it; nothing else in
// the system reads the system clock.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tallybarn {

// A local calendar time, second precision.
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  bool operator==(const LocalTime&) const = default;
};

// "YYYY-MM-DD HH:MM:SS" and "YYYY-MM-DD", zero-padded.
std::string formatDateTime(const LocalTime& t);
std::string formatDate(const LocalTime& t);
// Parses "YYYY-MM-DD HH:MM:SS"; nullopt when the text has another form or is no real time.
std::optional<LocalTime> parseDateTime(std::string_view text);

// The same time of day `months` calendar months away; a day that the target month lacks
// runs over into the following month (31 May minus three months is 3 March, 2 in leap years).
LocalTime addMonths(const LocalTime& t, int months);

class Clock {
 public:
  virtual ~Clock() = default;
  // Thread-safe.
  virtual LocalTime now() const = 0;
  // True while the time is fixed by hand (tests, the harness), which then wins over the
  // database server's clock.
  virtual bool fixed() const { return false; }
};

// The machine's local time.
class SystemClock : public Clock {
 public:
  LocalTime now() const override;
};

// The machine's local time until fixed with set(); set(nullopt) returns to real time.
class SettableClock : public Clock {
 public:
  LocalTime now() const override;
  bool fixed() const override;
  void set(std::optional<LocalTime> fixed);

 private:
  mutable std::mutex mu_;
  std::optional<LocalTime> fixed_;
  SystemClock system_;
};

}  // namespace tallybarn
