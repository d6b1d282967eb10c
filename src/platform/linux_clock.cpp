/*
 * Reads the system's clocks: the monotonic one in whole milliseconds, the real-time one broken
 * into local calendar fields.
 */
#include "platform/linux_clock.h"

#include <time.h>

#include <ctime>

namespace tavelo::platform {

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// localtime_r is not required to read the zone itself, so that is done here.
LinuxClock::LinuxClock() { tzset(); }

int64_t LinuxClock::MonotonicMs() { return platform::MonotonicMs(); }

LocalTime LinuxClock::Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t = {};
  const time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &t);
  LocalTime now;
  now.year = t.tm_year + 1900;
  now.month = t.tm_mon + 1;
  now.day = t.tm_mday;
  now.hour = t.tm_hour;
  now.minute = t.tm_min;
  now.second = t.tm_sec;
  // 999,999,999 ns gives 99, so the value never reaches 100.
  now.hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  return now;
}

}  // namespace tavelo::platform
