// The clock seam of the host: the local time, and a monotonic clock for
// waits. LinuxClock (linux_clock.h)
// reads the system's clock; FakeClock (fake_clock.h) is set and moved by
// the tests.
#pragma once

#include <cstdint>

namespace tavelo::platform {

// The clock as the system gives it, local time.
struct LocalTime {
  int year = 1980;  // four digits
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;     // 0..23
  int minute = 0;
  int second = 0;
  int hundredths = 0;  // sub-second part truncated to hundredths
};

class Clock {
 public:
  virtual ~Clock() = default;

  virtual LocalTime Now() = 0;
  // Milliseconds of a clock that only goes forward, at the rate of real
  // time, from an arbitrary start: for measuring waits and quiet times,
  // which a step of the wall clock (date -s, an NTP step) must not move.
  virtual int64_t MonotonicMs() = 0;
};

}  // namespace tavelo::platform
