/*
 * Builds the monitor's one-line status and passes it, with the ready, alive and stopping signals,
 * to the service manager. NoteReported and NoteBusy leave their texts in m.serviceState, and
 * ServiceStatusLine later joins them with the hourly and real-time parts. TellServiceManager sends
 * ready once, afterwards the line when it differs from the last one sent, and ends in KeepAlive.
 * KeepAlive and AliveDue both work from AliveSpan and aliveMs, so sending and sleeping follow the
 * same span.
 */
#include "core/service_status.h"

#include "core/monitor.h"
#include "textio/clock_keys.h"
#include "textio/text.h"

namespace tavelo::core {
namespace {

using textio::Text;

// Holds for 0 to 99: 7 gives "07". A larger n would put a character that is no digit in front.
Text TwoDigits(int n) {
  return Text(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

// The span Alive must come within: half the watchdog's interval, or before
// ready a third of the start's extension; nothing where no one waits.
std::optional<int64_t> AliveSpan(const Monitor& m) {
  const int64_t watchdog = m.host.service.WatchdogMs();
  if (watchdog > 0) return watchdog / 2;
  if (!m.serviceState.ready) return host::kStartExtensionMs / 3;
  return std::nullopt;
}

// "next hourly cycle at 13:00z", from the minute chosen with /M:. An hour
// in which a cycle of any kind has started has no hourly cycle.
Text NextHourly(const Monitor& m, const host::LocalTime& now) {
  const Text& minute = m.options.cycleMinute;
  // ReadOptions takes what follows /M: unchecked, so "5", "5 " or an empty text can arrive here.
  // The size test comes first and guards both indexes.
  const bool digits = minute.size() == 2 && minute[0] >= '0' && minute[0] <= '5' &&
                      minute[1] >= '0' && minute[1] <= '9';
  if (!digits) return "no hourly cycle (/M:" + minute + " names no minute)";
  const int mm = (minute[0] - '0') * 10 + (minute[1] - '0');
  // With /M:15 at 13:10 the answer is 13:15, unless lastHour is already "13". From 13:15 on it is
  // 14:15, and at 23:20 the modulo gives 00:15.
  const bool thisHour = now.minute < mm && m.lastHour != TwoDigits(now.hour);
  const int hour = thisHour ? now.hour : (now.hour + 1) % 24;
  return "next hourly cycle at " + TwoDigits(hour) + ":" + minute + "z";
}

Text RealTime(const Monitor& m) {
  if (!m.changeCycles.On()) return "not in real time";
  Text after = "real time, " + std::to_string(m.settings.realtimeSeconds) + " s after a change";
  if (!m.boardChanges.Started()) return after;
  return after + (m.boardChanges.Polling() ? ", the base looked at every " +
                                                 std::to_string(m.settings.realtimeSeconds) + " s"
                                           : ", the board watched");
}

}  // namespace

void NoteReported(Monitor& m, const Text& number) {
  m.serviceState.reported = number;
  m.serviceState.reportedAt = textio::Left(textio::TimeText(m.host.clock), 5) + "z";
}

void NoteBusy(Monitor& m, const Text& note, const TimeStamp& stamp) {
  m.serviceState.busy = textio::LTrim(note);
  m.serviceState.busyAt = stamp.Note();
}

Text ServiceStatusLine(const Monitor& m, const host::LocalTime& now) {
  const ServiceState& s = m.serviceState;
  Text line = s.reported.empty() ? Text("no message reported yet")
                                 : "message " + s.reported + " reported last at " + s.reportedAt;
  line += "; " + NextHourly(m, now) + "; " + RealTime(m);
  if (!s.busy.empty()) line += "; last busy state " + s.busy + " at " + s.busyAt;
  return line;
}

void TellServiceManager(Monitor& m) {
  ServiceState& s = m.serviceState;
  const Text line = ServiceStatusLine(m, m.host.clock.Now());
  if (!s.ready) {
    s.ready = true;
    s.status = line;
    m.host.service.Ready(line);
    // The watchdog counts from the start's end.
    s.aliveMs = m.host.clock.MonotonicMs();
  } else if (line != s.status) {
    s.status = line;
    m.host.service.Status(line);
  }
  KeepAlive(m);
}

void KeepAlive(Monitor& m) {
  const std::optional<int64_t> span = AliveSpan(m);
  if (!span) return;
  ServiceState& s = m.serviceState;
  const int64_t now = m.host.clock.MonotonicMs();
  // A watchdog of 60000 ms gives a span of 30000, so calls less than 15000 ms after the last Alive
  // send nothing. While aliveMs is negative the test is skipped and Alive goes out at once.
  if (s.aliveMs >= 0 && now - s.aliveMs < *span / 2) return;
  s.aliveMs = now;
  m.host.service.Alive();
}

std::optional<int64_t> AliveDue(const Monitor& m) {
  const std::optional<int64_t> span = AliveSpan(m);
  if (!span) return std::nullopt;
  // Before the first Alive the span runs from the present moment.
  const int64_t from =
      m.serviceState.aliveMs >= 0 ? m.serviceState.aliveMs : m.host.clock.MonotonicMs();
  return from + *span;
}

void TellStopping(Monitor& m) { m.host.service.Stopping("stopping"); }

}  // namespace tavelo::core
