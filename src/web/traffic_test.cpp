#include "web/traffic.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace tavelo::web {
namespace {

// The index of the one hour counted, or -1 when nothing was.
int CountedAt(const TrafficCounts& c) {
  int at = -1;
  for (int i = 0; i < kTrafficHours; ++i) {
    if (c.hours[static_cast<size_t>(i)] != 0) at = i;
  }
  return at;
}

TEST(TrafficTest, EachRecordInItsHour) {
  struct Case {
    const char* date;
    const char* time;
    int index;  // -1: not counted
  };
  // Now: 2026-12-20, the hour from 14:00.
  const Case kCases[] = {
      {"261220", "1405", 167}, {"261220", "1400", 167},
      {"261220", "1359", 166}, {"261219", "2330", 167 - 14 - 1},
      {"261213", "1500", 0},   {"261213", "1459", -1},  // more than 7 days back
      {"261220", "1500", -1},                           // ahead of the clock
      {"261320", "1000", -1},                           // no such month
      {"260230", "1000", -1},                           // no such day
      {"26122x", "1000", -1},  {"261220", "2460", -1},
      {"2612", "1000", -1},  // cut short by a NUL
      {"261220", "14", -1},
  };
  for (const Case& c : kCases) {
    TrafficCounter counter(2026, 12, 20, 14);
    counter.Add(c.date, c.time);
    EXPECT_EQ(CountedAt(counter.Counts()), c.index) << c.date << " " << c.time;
  }
}

TEST(TrafficTest, AcrossTheYearAndTheCentury) {
  TrafficCounter newYear(2027, 1, 1, 0);
  newYear.Add("261231", "2330");
  EXPECT_EQ(CountedAt(newYear.Counts()), 166);
  EXPECT_EQ(newYear.Counts().end, "2027-01-01T00:00");

  TrafficCounter century(2100, 1, 1, 5);
  century.Add("991231", "2300");  // 2099, the nearer century
  EXPECT_EQ(CountedAt(century.Counts()), 167 - 6);
}

TEST(TrafficTest, CountsAddUpAndJson) {
  TrafficCounter counter(2026, 12, 20, 14);
  for (int i = 0; i < 5; ++i) counter.Add("261220", "1410");
  counter.Add("261220", "1310");
  const TrafficCounts c = counter.Counts();
  ASSERT_EQ(c.hours.size(), static_cast<size_t>(kTrafficHours));
  EXPECT_EQ(std::accumulate(c.hours.begin(), c.hours.end(), 0), 6);
  EXPECT_EQ(c.hours[167], 5);
  EXPECT_EQ(c.hours[166], 1);
  std::string expected = "{\"end\":\"2026-12-20T14:00\",\"hours\":[";
  for (int i = 0; i < 166; ++i) expected += "0,";
  expected += "1,5]}";
  EXPECT_EQ(TrafficJson(c), expected);
}

}  // namespace
}  // namespace tavelo::web
