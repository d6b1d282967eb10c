// The hourly rule: an hourly cycle runs in the minute chosen with /M:, once
// in each hour, and only in an hour in which no cycle of any kind has
// started yet. The wait asks it with the wall clock as it read it at the
// pass before and as it reads it now, so that a wait that sleeps until the
// next minute, or a clock stepped forward over the minute chosen (an NTP
// step, `date -s`), still finds the minute: every minute the clock passed
// since the pass before counts, as if the wait had looked at it. A clock
// stepped back finds only the minute it stands in.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "textio/text.h"

namespace tavelo::core {

// `previous`: the wall clock at the wait's pass before (the same as `now` at
// the first pass of a wait). The minute chosen and the hour are compared as
// texts, two digits each: a minute of one digit ("/M:5") never matches.
bool HourlyDue(const textio::Text& cycleMinute, const textio::Text& lastHour,
               const host::LocalTime& previous, const host::LocalTime& now);

// The wall clock as milliseconds since 1970-01-01 00:00 of its own time.
int64_t WallMs(const host::LocalTime& t);

// Whether an hourly cycle that the rule finds due now would be the second
// in an hour of real time because the wall clock was stepped back: the
// latest hourly cycle started less than 59 minutes ago on the monotonic
// clock, and the wall clock has since moved on by less than the monotonic
// clock (by more than a second). A clock stepped forward, or one that kept
// time, never holds a cycle back.
bool RepeatedByBackStep(int64_t lastWallMs, int64_t lastMonotonicMs, int64_t nowWallMs,
                        int64_t nowMonotonicMs);

// Milliseconds from `now` to the start of the next whole minute of the wall
// clock (1 to 60,000): the next moment at which the rule can first be true.
int64_t ToNextMinute(const host::LocalTime& now);

}  // namespace tavelo::core
