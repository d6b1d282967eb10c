/*
 * Checks the pure clock arithmetic behind the hourly wait, with fixed times in place of a running
 * clock. A table of rows goes through one parameterized test, which hands two clock readings to
 * HourlyDue and compares its answer. A separate test checks how long ToNextMinute tells a wait to
 * sleep. No state passes from one case to another, so rows can be added or reordered freely.
 */
#include "core/hourly_rule.h"

#include <gtest/gtest.h>

#include <string>

#include "support/monitor_fixture.h"

namespace tavelo::core {
namespace {

using host::LocalTime;
using test::At;

// The rows below name their fields in designated initializers, which C++ accepts only in the order
// declared here: moving a field means moving it in each row.
struct Row {
  const char* name;
  std::string minute;    // /M:
  std::string lastHour;  // the hour the latest cycle started in
  LocalTime previous;    // the clock at the pass before
  LocalTime now;
  bool due;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace; a
// failure then shows the row's name instead of raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class HourlyRuleTest : public ::testing::TestWithParam<Row> {};

TEST_P(HourlyRuleTest, FindsTheMinuteChosen) {
  const Row& r = GetParam();
  // Both clock readings have the same type, so swapping them would still compile; the earlier one
  // goes first.
  EXPECT_EQ(HourlyDue(r.minute, r.lastHour, r.previous, r.now), r.due);
}

// The walk starts one minute after `previous` and includes the minute of `now`. From 9:59:30 to
// 10:05:10 it tries 10:00 to 10:05 and matches at 10:00; from 10:20 to 10:44:59 it ends at 10:44,
// one short of 45. If both readings share a minute, that minute alone is tried. The names must be
// unique and free of spaces, as they become test names.
INSTANTIATE_TEST_SUITE_P(
    Clock, HourlyRuleTest,
    ::testing::Values(Row{.name = "InTheMinute",
                          .minute = "00",
                          .lastHour = "09",
                          .previous = At(1993, 2, 15, 10, 0, 5),
                          .now = At(1993, 2, 15, 10, 0, 5),
                          .due = true},
                      Row{.name = "NotInItsOwnHourTwice",
                          .minute = "00",
                          .lastHour = "10",
                          .previous = At(1993, 2, 15, 10, 0, 5),
                          .now = At(1993, 2, 15, 10, 0, 30),
                          .due = false},
                      Row{.name = "AnotherMinute",
                          .minute = "45",
                          .lastHour = "09",
                          .previous = At(1993, 2, 15, 10, 20),
                          .now = At(1993, 2, 15, 10, 44, 59),
                          .due = false},
                      // A sleep to the next minute, or a clock stepped forward over it:
                      // the minute passed counts.
                      Row{.name = "PassedWhileTheWaitSlept",
                          .minute = "00",
                          .lastHour = "09",
                          .previous = At(1993, 2, 15, 9, 59, 30),
                          .now = At(1993, 2, 15, 10, 0, 0, 2),
                          .due = true},
                      Row{.name = "ClockSteppedForwardOverIt",
                          .minute = "00",
                          .lastHour = "09",
                          .previous = At(1993, 2, 15, 9, 59, 30),
                          .now = At(1993, 2, 15, 10, 5, 10),
                          .due = true},
                      Row{.name = "SteppedForwardOverMidnight",
                          .minute = "00",
                          .lastHour = "23",
                          .previous = At(1993, 2, 15, 23, 59, 30),
                          .now = At(1993, 2, 16, 0, 3),
                          .due = true},
                      // A clock stepped back finds only the minute it stands in.
                      Row{.name = "SteppedBack",
                          .minute = "00",
                          .lastHour = "11",
                          .previous = At(1993, 2, 15, 11, 5),
                          .now = At(1993, 2, 15, 10, 30),
                          .due = false},
                      // The time text rounds its seconds: 10:59:59.50 reads 11:00:00.
                      Row{.name = "RoundedIntoTheMinute",
                          .minute = "00",
                          .lastHour = "10",
                          .previous = At(1993, 2, 15, 10, 59, 59, 50),
                          .now = At(1993, 2, 15, 10, 59, 59, 50),
                          .due = true},
                      Row{.name = "OneDigitMinuteNeverMatches",
                          .minute = "5",
                          .lastHour = "",
                          .previous = At(1993, 2, 15, 10, 0),
                          .now = At(1993, 2, 15, 12, 0),
                          .due = false}),
    [](const auto& info) { return std::string(info.param.name); });

// Hundredths count here without rounding: 59.99 s leaves 60,000 - 59,990 = 10 ms. A full minute
// gives 60,000, not 0, so a wait begun on the minute does not spin.
TEST(HourlyRule, ToTheNextMinute) {
  EXPECT_EQ(ToNextMinute(At(1993, 2, 15, 10, 0, 0)), 60'000);
  EXPECT_EQ(ToNextMinute(At(1993, 2, 15, 10, 0, 59, 99)), 10);
  EXPECT_EQ(ToNextMinute(At(1993, 2, 15, 10, 0, 30, 50)), 29'500);
}

}  // namespace
}  // namespace tavelo::core
