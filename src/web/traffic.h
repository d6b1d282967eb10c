// Messages stored per hour over the last 7 days, by the dates and times
// the BBS wrote into the base's records (yymmdd, hhmm), counted on the
// monitor's thread as it reads the base.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::web {

struct TrafficCounts {
  std::string end;         // the hour of the last count: "2026-12-20T14:00"
  std::vector<int> hours;  // kTrafficHours counts, the oldest hour first
};

constexpr int kTrafficHours = 7 * 24;

class TrafficCounter {
 public:
  // The clock's local date and hour now: the last count is for this hour.
  TrafficCounter(int year, int month, int day, int hour);

  // Counts a record by its date (yymmdd) and time (hhmm) fields, as
  // stored (a field may end early at a NUL). A record whose date or time
  // is no valid date and time, or that falls outside the 7 days (a date
  // ahead of the clock among them), is not counted. Two-digit years are
  // taken in the century that puts them nearest to the clock's year.
  void Add(std::string_view date, std::string_view time);

  TrafficCounts Counts() const;

 private:
  int64_t endHour_;  // hours since 1970 of the hour now
  int year_;
  std::string end_;
  std::vector<int> hours_;
};

std::string TrafficJson(const TrafficCounts& counts);

}  // namespace tavelo::web
