// The clock seam of the host: the local time, a monotonic clock for
// waits, and the time since the machine's boot for spans that must count
// real time across runs. LinuxClock (host/linux/clock.h) reads the
// system's clocks; FakeClock (host/fake/clock.h) is set and moved by the
// tests.
#pragma once

#include <cstdint>
#include <string>

namespace tavelo::host {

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

// Where a clock that counts real time from the machine's boot stands: the
// boot it counts from, and the milliseconds since then. Two stamps of one
// boot, kept in a file between runs, give the real time between them.
struct BootStamp {
  // The boot's identity, the same for every stamp of one boot and never
  // again after it; "" when the host cannot tell (then no stamp of an
  // earlier run can be matched to this boot).
  std::string boot;
  int64_t sinceBootMs = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;

  virtual LocalTime Now() = 0;
  // Milliseconds of a clock that only goes forward, at the rate of real
  // time, from an arbitrary start: for measuring waits and quiet times,
  // which a step of the wall clock (date -s, an NTP step) must not move.
  virtual int64_t MonotonicMs() = 0;
  // The time since the machine's boot, at the rate of real time (a suspend
  // counts), and the boot it counts from. Neither a step of the wall clock
  // nor a change of the time zone or of daylight saving time moves it: the
  // span between two stamps of one boot is never shorter than the real
  // time between them. A host that cannot tell the boot gives no boot
  // (""), and the monotonic clock, which is good within one run.
  virtual BootStamp SinceBoot() = 0;
};

}  // namespace tavelo::host
