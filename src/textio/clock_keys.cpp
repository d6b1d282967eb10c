// The clock as texts: the date "mm-dd-yyyy" and the time "hh:mm:ss".
#include "textio/clock_keys.h"

#include <cstdio>

namespace tavelo::textio {

namespace {

Text TwoDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

// The year as the clock gives it, in (at least) four digits: 1980 to 2099 read
// as they always did, and from 2100 on the four-digit year stays true.
Text DateText(const platform::LocalTime& t) {
  char year[16];
  std::snprintf(year, sizeof year, "%04d", t.year);
  return TwoDigits(t.month) + "-" + TwoDigits(t.day) + "-" + year;
}

// Hundredths of 50 or more round the second up; the carry runs through the
// minutes into the hours, and an hour of 24 reads 00. The date is read apart
// and does not move with it.
Text TimeText(const platform::LocalTime& t) {
  int hour = t.hour, minute = t.minute, second = t.second;
  if (t.hundredths >= 50) {
    if (++second >= 60) {
      second = 0;
      if (++minute >= 60) {
        minute = 0;
        if (++hour >= 24) hour = 0;
      }
    }
  }
  return TwoDigits(hour) + ":" + TwoDigits(minute) + ":" + TwoDigits(second);
}

Text DateText(platform::Host& host) { return DateText(host.Now()); }
Text TimeText(platform::Host& host) { return TimeText(host.Now()); }

}  // namespace tavelo::textio
