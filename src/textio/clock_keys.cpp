// The clock as texts: the date "mm-dd-yyyy" and the time "hh:mm:ss".
#include "textio/clock_keys.h"

#include <string>

namespace tavelo::textio {

namespace {

// At least two digits, as the clock's fields always have.
Text TwoDigits(int v) {
  if (v >= 0 && v < 100)
    return Text{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
  return std::to_string(v);
}

}  // namespace

// The year as the clock gives it, in (at least) four digits: 1980 to 2099 read
// as they always did, and from 2100 on the four-digit year stays true.
Text DateText(const host::LocalTime& t) {
  Text year = std::to_string(t.year);
  if (year.size() < 4) year.insert(t.year < 0 ? 1 : 0, 4 - year.size(), '0');
  return TwoDigits(t.month) + "-" + TwoDigits(t.day) + "-" + year;
}

// Hundredths of 50 or more round the second up; the carry runs through the
// minutes into the hours, and an hour of 24 reads 00. The date is read apart
// and does not move with it.
Text TimeText(const host::LocalTime& t) {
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

Text DateText(host::Clock& clock) { return DateText(clock.Now()); }
Text TimeText(host::Clock& clock) { return TimeText(clock.Now()); }

}  // namespace tavelo::textio
