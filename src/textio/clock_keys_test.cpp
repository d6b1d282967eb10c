/*
 * Checks the two clock texts on hand-built times and then through a fake host's clock. The table
 * tests pass a LocalTime straight in, so each row states its whole input, and the last test goes
 * through the overloads that ask a clock for the time.
 */
#include "textio/clock_keys.h"

#include <gtest/gtest.h>

#include "host/fake/host.h"

namespace tavelo::textio {
namespace {

using host::LocalTime;

LocalTime At(int year, int month, int day, int hour, int minute, int second, int hundredths) {
  LocalTime t;
  t.year = year, t.month = month, t.day = day;
  t.hour = hour, t.minute = minute, t.second = second, t.hundredths = hundredths;
  return t;
}

TEST(ClockTexts, DateText) {
  struct Case {
    LocalTime t;
    const char* want;
  } cases[] = {
      {At(2026, 12, 21, 0, 0, 0, 0), "12-21-2026"}, {At(1980, 1, 1, 0, 0, 0, 0), "01-01-1980"},
      {At(1999, 9, 5, 0, 0, 0, 0), "09-05-1999"},   {At(2000, 2, 29, 0, 0, 0, 0), "02-29-2000"},
      {At(2099, 12, 31, 0, 0, 0, 0), "12-31-2099"}, {At(2100, 1, 1, 0, 0, 0, 0), "01-01-2100"},
      {At(2205, 7, 4, 0, 0, 0, 0), "07-04-2205"},
  };
  for (const Case& c : cases) EXPECT_EQ(DateText(c.t), c.want) << c.want;
}

// The rows step the carry outward: 49 hundredths leave 08:05:09 alone, 50 make it 08:05:10, and
// 08:05:59 with 99 goes through second 60 to 08:06:00.
TEST(ClockTexts, TimeTextRoundsTheSecond) {
  struct Case {
    LocalTime t;
    const char* want;
  } cases[] = {
      {At(2026, 1, 1, 8, 5, 9, 0), "08:05:09"},     {At(2026, 1, 1, 8, 5, 9, 49), "08:05:09"},
      {At(2026, 1, 1, 8, 5, 9, 50), "08:05:10"},    {At(2026, 1, 1, 8, 5, 59, 99), "08:06:00"},
      {At(2026, 1, 1, 8, 59, 59, 60), "09:00:00"},  {At(2026, 1, 1, 23, 59, 59, 49), "23:59:59"},
      {At(2026, 1, 1, 23, 59, 59, 50), "00:00:00"}, {At(2026, 1, 1, 0, 0, 0, 0), "00:00:00"},
      {At(2026, 1, 1, 13, 0, 0, 0), "13:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeText(c.t), c.want) << c.want;
}

// With 50 hundredths at 23:59:59 the time wraps to midnight, yet the date stays on the 21st,
// because DateText never looks at the hundredths.
TEST(ClockTexts, HostClockGivesBothTextsAndTheDateStays) {
  host::FakeHost host;
  host.SetTime(At(2026, 12, 21, 23, 59, 59, 50));
  EXPECT_EQ(TimeText(host.clock), "00:00:00");
  EXPECT_EQ(DateText(host.clock), "12-21-2026");
}

}  // namespace
}  // namespace tavelo::textio
