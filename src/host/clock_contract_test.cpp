// The clock's contract: the same checks on LinuxClock and on FakeClock.
// That the Linux clock follows the time zone is in host/linux/clock_test.cpp;
// how the double's time is set and moved, in host/fake/host_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include "host/fake/clock.h"
#include "host/linux/clock.h"

namespace tavelo::host {
namespace {

template <typename C>
class ClockContractTest : public ::testing::Test {
 protected:
  C clock;
};

using Clocks = ::testing::Types<LinuxClock, FakeClock>;

class ClockNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, LinuxClock> ? "LinuxClock" : "FakeClock";
  }
};

TYPED_TEST_SUITE(ClockContractTest, Clocks, ClockNames);

auto Fields(const LocalTime& t) {
  return std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.hundredths);
}

// A civil date and time of day, each field in its range, that does not go
// back from one reading to the next.
TYPED_TEST(ClockContractTest, NowIsACivilTimeThatDoesNotGoBack) {
  const LocalTime first = this->clock.Now();
  const LocalTime second = this->clock.Now();
  for (const LocalTime& t : {first, second}) {
    EXPECT_GE(t.year, 1980);
    EXPECT_LE(t.year, 9999);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_GE(t.hour, 0);
    EXPECT_LE(t.hour, 23);
    EXPECT_GE(t.minute, 0);
    EXPECT_LE(t.minute, 59);
    EXPECT_GE(t.second, 0);
    EXPECT_LE(t.second, 60);  // a leap second
    EXPECT_GE(t.hundredths, 0);
    EXPECT_LE(t.hundredths, 99);
  }
  EXPECT_LE(Fields(first), Fields(second));
}

// Lets some real time pass: the double's clocks are moved on, the
// system's are watched until they have moved.
template <typename C>
void LetTimePass(C& clock, int64_t milliseconds) {
  if constexpr (std::is_same_v<C, FakeClock>) {
    clock.Advance(milliseconds);
  } else {
    const int64_t from = clock.MonotonicMs();
    while (clock.MonotonicMs() - from < milliseconds) {
    }
  }
}

// The time since the boot names one boot, the same at every reading, and
// runs at least as fast as the monotonic clock: the span between two of
// its stamps is never shorter than the real time between them. (Each
// reading is cut to whole milliseconds: one may be lost.)
TYPED_TEST(ClockContractTest, TheTimeSinceTheBootNamesOneBootAndCountsRealTime) {
  const BootStamp first = this->clock.SinceBoot();
  const int64_t from = this->clock.MonotonicMs();
  LetTimePass(this->clock, 20);
  const int64_t to = this->clock.MonotonicMs();
  const BootStamp second = this->clock.SinceBoot();
  EXPECT_FALSE(first.boot.empty());
  EXPECT_EQ(first.boot, second.boot);
  EXPECT_GE(first.sinceBootMs, 0);
  EXPECT_GE(second.sinceBootMs - first.sinceBootMs, to - from - 1);
}

// The monotonic clock does not go back.
TYPED_TEST(ClockContractTest, TheMonotonicClockDoesNotGoBack) {
  const int64_t first = this->clock.MonotonicMs();
  const int64_t second = this->clock.MonotonicMs();
  EXPECT_GE(first, 0);
  EXPECT_LE(first, second);
}

}  // namespace
}  // namespace tavelo::host
