// The clock seam's test double: a local time the test sets and moves, a
// monotonic clock, the time since a boot the test can start afresh, and
// the schedule of what is to happen at a time (a change of a file while the
// monitor sleeps).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "host/clock.h"

namespace tavelo::host {

class FakeClock : public Clock {
 public:
  FakeClock();  // 1980-01-01 00:00:00.00, the monotonic clock at 0

  // Sets the wall clock; the time waited so far (the guard against a wait
  // loop that never ends) starts again from 0. The monotonic clock stays.
  void SetTime(const LocalTime& t);
  LocalTime Time() const;
  // The test moves both clocks on by `milliseconds`, running what is due
  // on the way (each at its own time).
  void Advance(int64_t milliseconds);
  // A step of the wall clock alone (date -s, an NTP step), forward or back:
  // the monotonic clock, what is due and the keys' times stay.
  void StepWallClock(int64_t milliseconds);
  // A wait of a double moves both clocks on by `milliseconds`, which count
  // against the guard, running what is due on the way (FakeTerminal).
  void Waited(int64_t milliseconds);
  // The monotonic time that has passed since the clock was made: when
  // scripted keys and scheduled changes are due.
  int64_t ElapsedMs() const { return elapsedMs_; }
  // The time waited since the test last set or moved the clock.
  int64_t WaitedMs() const { return waitedMs_; }

  // Runs `what` once the monotonic clock reaches `elapsedMs` (at once in
  // the next move when that is past). Things due at one time run in the
  // order they were scheduled.
  void At(int64_t elapsedMs, std::function<void()> what);
  // When the next scheduled thing is due; nothing when none is.
  std::optional<int64_t> NextDue() const;
  // The wall clock in milliseconds since 1970-01-01 00:00 local time (the
  // change times of the double's files).
  int64_t WallMs() const { return clockMs_; }
  // A new boot of the machine: SinceBoot names another boot and counts
  // from 0 again. The other clocks stay.
  void Reboot();

  LocalTime Now() override;
  int64_t MonotonicMs() override { return elapsedMs_; }
  // Moves with the monotonic clock (Advance, waits), never with SetTime or
  // StepWallClock.
  BootStamp SinceBoot() override;

 private:
  // Moves both clocks to `elapsedMs` through what is due before it.
  void MoveTo(int64_t elapsedMs);

  int64_t clockMs_ = 0;    // the wall clock, ms since 1970-01-01 00:00 local time
  int64_t elapsedMs_ = 0;  // the monotonic clock: moved by Advance and waits only
  int64_t waitedMs_ = 0;   // waited since the test last set or moved the clock
  int boots_ = 1;          // the boots so far: the boot's identity
  int64_t bootMs_ = 0;     // the monotonic clock at the boot
  std::multimap<int64_t, std::function<void()>> due_;
};

}  // namespace tavelo::host
