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

#include "platform/host.h"
#include "textio/text.h"

namespace tavelo::core {

// `previous`: the wall clock at the wait's pass before (the same as `now` at
// the first pass of a wait). The minute chosen and the hour are compared as
// texts, two digits each: a minute of one digit ("/M:5") never matches.
bool HourlyDue(const textio::Text& cycleMinute, const textio::Text& lastHour,
               const platform::LocalTime& previous, const platform::LocalTime& now);

// Milliseconds from `now` to the start of the next whole minute of the wall
// clock (1 to 60,000): the next moment at which the rule can first be true.
int64_t ToNextMinute(const platform::LocalTime& now);

}  // namespace tavelo::core
