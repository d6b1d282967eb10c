#include "core/hourly_rule.h"

#include <cstdio>

#include "host/civil_date.h"

namespace tavelo::core {
namespace {

// The wall clock's minute, counted from 1970-01-01 00:00, as the clock's
// time text reads it: its seconds are rounded, so 08:59:59.50 is 09:00.
int64_t MinuteOf(const host::LocalTime& t) {
  const int64_t seconds =
      ((host::DaysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60 +
      t.second + (t.hundredths >= 50 ? 1 : 0);
  return seconds / 60;
}

textio::Text TwoDigits(int64_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", static_cast<int>(v));
  return text;
}

// The rule at one minute of the clock, as the texts of the clock compare.
bool DueAt(const textio::Text& cycleMinute, const textio::Text& lastHour, int64_t minute) {
  const int64_t ofDay = ((minute % 1440) + 1440) % 1440;
  return TwoDigits(ofDay % 60) == cycleMinute && TwoDigits(ofDay / 60) != lastHour;
}

// A clock stepped forward by more than this is taken as it stands: a day of
// minutes passed over covers every hour's minute chosen once.
constexpr int64_t kLongestStep = int64_t{24} * 60;

}  // namespace

bool HourlyDue(const textio::Text& cycleMinute, const textio::Text& lastHour,
               const host::LocalTime& previous, const host::LocalTime& now) {
  const int64_t to = MinuteOf(now);
  int64_t from = MinuteOf(previous) + 1;
  if (from > to || to - from > kLongestStep) from = to;
  for (int64_t minute = from; minute <= to; ++minute) {
    if (DueAt(cycleMinute, lastHour, minute)) return true;
  }
  return false;
}

int64_t WallMs(const host::LocalTime& t) {
  const int64_t seconds =
      ((host::DaysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
  return seconds * 1000 + int64_t{t.hundredths} * 10;
}

bool RepeatedByBackStep(int64_t lastWallMs, int64_t lastMonotonicMs, int64_t nowWallMs,
                        int64_t nowMonotonicMs) {
  constexpr int64_t kHourMs = int64_t{59} * 60'000;
  constexpr int64_t kSlackMs = 1000;
  const int64_t real = nowMonotonicMs - lastMonotonicMs;
  return real < kHourMs && nowWallMs - lastWallMs + kSlackMs < real;
}

int64_t ToNextMinute(const host::LocalTime& now) {
  return 60'000 - (int64_t{now.second} * 1000 + int64_t{now.hundredths} * 10);
}

}  // namespace tavelo::core
