// The clock and the keyboard as texts.
#pragma once

#include "platform/host_clock.h"
#include "textio/text.h"

namespace tavelo::textio {

// "mm-dd-yyyy".
Text DateText(const platform::LocalTime& t);
// "hh:mm:ss", the seconds rounded on the hundredths (a carry to 24 hours
// reads 00; the date is not advanced).
Text TimeText(const platform::LocalTime& t);

Text DateText(platform::Clock& clock);
Text TimeText(platform::Clock& clock);

}  // namespace tavelo::textio
