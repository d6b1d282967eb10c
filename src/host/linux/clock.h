// The clock seam on Linux: the local time by the system's clock and zone,
// CLOCK_MONOTONIC for waits, and CLOCK_BOOTTIME with the kernel's boot id
// for real time across runs.
#pragma once

#include <cstdint>
#include <string>

#include "host/clock.h"

namespace tavelo::host {

// Milliseconds of CLOCK_MONOTONIC: for measuring waits, which a step of the
// wall clock must not lengthen or cut short.
int64_t MonotonicMs();

class LinuxClock : public Clock {
 public:
  LinuxClock();  // reads the time zone (TZ, /etc/localtime)

  LocalTime Now() override;
  int64_t MonotonicMs() override;  // CLOCK_MONOTONIC
  // CLOCK_BOOTTIME, which no one can set and which counts a suspend, and
  // the kernel's boot id (/proc/sys/kernel/random/boot_id), a random UUID
  // made at each boot; read once, "" when it cannot be read.
  BootStamp SinceBoot() override;

 private:
  bool bootRead_ = false;
  std::string boot_;
};

}  // namespace tavelo::host
