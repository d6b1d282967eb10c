// The clock and the keyboard as texts.
#pragma once

#include "host/clock.h"
#include "textio/text.h"

namespace tavelo::textio {

// "mm-dd-yyyy".
Text DateText(const host::LocalTime& t);
// "hh:mm:ss", the seconds rounded on the hundredths (a carry to 24 hours
// reads 00; the date is not advanced).
Text TimeText(const host::LocalTime& t);

Text DateText(host::Clock& clock);
Text TimeText(host::Clock& clock);

}  // namespace tavelo::textio
