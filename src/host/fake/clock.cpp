/*
 * Keeps a wall clock and an elapsed time that move only when a test or a simulated wait moves
 * them. Advance and Waited both go through MoveTo, which runs scheduled callbacks on the way; they
 * differ in that Waited adds to the waited total and Advance clears it. Setting or stepping the
 * wall clock leaves elapsed time alone, so callbacks and the time since boot are unaffected.
 */
#include "host/fake/clock.h"

#include <algorithm>

#include "host/civil_date.h"

namespace tavelo::host {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;

int64_t ToMs(const LocalTime& t) {
  const int64_t days = DaysFromCivil(t.year, t.month, t.day);
  return ((days * 24 + t.hour) * 60 + t.minute) * 60'000 + int64_t{t.second} * 1000 +
         int64_t{t.hundredths} * 10;
}

LocalTime FromMs(int64_t ms) {
  int64_t days = ms / kMsPerDay;
  int64_t rest = ms % kMsPerDay;
  // Division rounds toward zero, so times before day 0 need a borrowed day: -10 ms becomes day -1
  // with 86,399,990 ms left, 23:59:59.99.
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  LocalTime t;
  CivilFromDays(days, &t.year, &t.month, &t.day);
  t.hour = static_cast<int>(rest / 3'600'000);
  t.minute = static_cast<int>(rest / 60'000 % 60);
  t.second = static_cast<int>(rest / 1000 % 60);
  t.hundredths = static_cast<int>(rest % 1000 / 10);
  return t;
}

}  // namespace

FakeClock::FakeClock() : clockMs_(ToMs(LocalTime{})) {}

void FakeClock::SetTime(const LocalTime& t) {
  clockMs_ = ToMs(t);
  waitedMs_ = 0;
}

LocalTime FakeClock::Time() const { return FromMs(clockMs_); }

void FakeClock::Advance(int64_t milliseconds) {
  MoveTo(elapsedMs_ + milliseconds);
  waitedMs_ = 0;
}

void FakeClock::StepWallClock(int64_t milliseconds) { clockMs_ += milliseconds; }

void FakeClock::Waited(int64_t milliseconds) {
  MoveTo(elapsedMs_ + milliseconds);
  waitedMs_ += milliseconds;
}

void FakeClock::At(int64_t elapsedMs, std::function<void()> what) {
  due_.emplace(elapsedMs, std::move(what));
}

std::optional<int64_t> FakeClock::NextDue() const {
  if (due_.empty()) return std::nullopt;
  return due_.begin()->first;
}

void FakeClock::MoveTo(int64_t elapsedMs) {
  // Each thing due runs with both clocks at its time; a thing may schedule
  // another, which runs in this move too when it is due by its end.
  while (!due_.empty() && due_.begin()->first <= elapsedMs) {
    const auto first = due_.begin();
    // A callback already overdue runs at the present time, so neither clock goes back for it.
    const int64_t at = std::max(first->first, elapsedMs_);
    std::function<void()> what = std::move(first->second);
    // Removed before it runs, since the callback may itself change the schedule.
    due_.erase(first);
    clockMs_ += at - elapsedMs_;
    elapsedMs_ = at;
    what();
  }
  clockMs_ += elapsedMs - elapsedMs_;
  elapsedMs_ = elapsedMs;
}

LocalTime FakeClock::Now() { return FromMs(clockMs_); }

void FakeClock::Reboot() {
  ++boots_;
  bootMs_ = elapsedMs_;
}

BootStamp FakeClock::SinceBoot() {
  return BootStamp{"fake-boot-" + std::to_string(boots_), elapsedMs_ - bootMs_};
}

}  // namespace tavelo::host
