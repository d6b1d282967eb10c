// The clock seam's test double: a local time the test sets and moves.
#pragma once

#include <cstdint>

#include "platform/host_clock.h"

namespace tavelo::platform {

class FakeClock : public Clock {
 public:
  FakeClock();  // 1980-01-01 00:00:00.00

  // Sets the wall clock; the time waited so far (the guard against a wait
  // loop that never ends) starts again from 0.
  void SetTime(const LocalTime& t);
  LocalTime Time() const;
  // The test moves the clock on by `milliseconds`: the elapsed time too.
  void Advance(int64_t milliseconds);
  // A wait of the double moves the clock on by `milliseconds`, which count
  // against the guard (FakeTerminal::WaitForKey).
  void Waited(int64_t milliseconds);
  // The time that has passed since the clock was made, by Advance and
  // waits (SetTime does not move it): when scripted keys are due.
  int64_t ElapsedMs() const { return elapsedMs_; }
  // The time waited since the test last set or moved the clock.
  int64_t WaitedMs() const { return waitedMs_; }

  LocalTime Now() override;

 private:
  int64_t clockMs_ = 0;    // the wall clock, ms since 1970-01-01 00:00 local time
  int64_t elapsedMs_ = 0;  // advanced by Advance and waits, not by SetTime
  int64_t waitedMs_ = 0;   // waited since the test last set or moved the clock
};

}  // namespace tavelo::platform
