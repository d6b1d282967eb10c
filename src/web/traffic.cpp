/*
 * Sorts records into 168 hourly counts that end at the hour given to the constructor, and writes
 * the counts as JSON. Add turns a record's date and hour into hours since 1970 and places it by
 * its distance back from endHour_; a record that fits nowhere is dropped without a sign.
 */
#include "web/traffic.h"

#include <cstdio>

#include "host/civil_date.h"
#include "web/json.h"

namespace tavelo::web {

namespace {

// The value of `count` decimal digits at the start of s, or -1.
int Digits(std::string_view s, size_t at, size_t count) {
  // A field cut short gives -1: "2612" has no day, so Add drops the record.
  if (s.size() < at + count) return -1;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

TrafficCounter::TrafficCounter(int year, int month, int day, int hour)
    : endHour_(host::DaysFromCivil(year, month, day) * 24 + hour),
      year_(year),
      hours_(kTrafficHours, 0) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:00", year, month, day, hour);
  end_ = text;
}

void TrafficCounter::Add(std::string_view date, std::string_view time) {
  const int yy = Digits(date, 0, 2);
  const int month = Digits(date, 2, 2);
  const int day = Digits(date, 4, 2);
  const int hour = Digits(time, 0, 2);
  const int minute = Digits(time, 2, 2);
  if (yy < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59) {
    return;
  }
  // The year lands between year_ - 49 and year_ + 50: with 2100 and yy 99, 2199 is past 2150 and
  // becomes 2099.
  int year = year_ - year_ % 100 + yy;
  if (year > year_ + 50) year -= 100;
  if (year <= year_ - 50) year += 100;
  // Waits for the full year, since 29 February depends on it.
  if (day > DaysInMonth(year, month)) return;
  const int64_t at = host::DaysFromCivil(year, month, day) * 24 + hour;
  const int64_t back = endHour_ - at;
  if (back < 0 || back >= kTrafficHours) return;
  // The hour now has back 0 and index 167; 167 hours back is index 0.
  hours_[static_cast<size_t>(kTrafficHours - 1 - back)] += 1;
}

TrafficCounts TrafficCounter::Counts() const { return {end_, hours_}; }

std::string TrafficJson(const TrafficCounts& counts) {
  JsonWriter w;
  w.BeginObject().Key("end").String(counts.end).Key("hours").BeginArray();
  for (int n : counts.hours) w.Int(n);
  w.EndArray().EndObject();
  return w.Take();
}

}  // namespace tavelo::web
