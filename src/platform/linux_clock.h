// The clock seam on Linux: the local time by the system's clock and zone,
// and CLOCK_MONOTONIC for waits.
#pragma once

#include <cstdint>

#include "platform/host_clock.h"

namespace tavelo::platform {

// Milliseconds of CLOCK_MONOTONIC: for measuring waits, which a step of the
// wall clock must not lengthen or cut short.
int64_t MonotonicMs();

class LinuxClock : public Clock {
 public:
  LinuxClock();  // reads the time zone (TZ, /etc/localtime)

  LocalTime Now() override;
  int64_t MonotonicMs() override;  // CLOCK_MONOTONIC
};

}  // namespace tavelo::platform
