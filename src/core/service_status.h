// What systemd is told of the monitor when it runs as a service
// (host::ServiceManager): that it is ready once its first cycle is done, a
// status line (the last message reported, the next hourly cycle, real time
// and how the board is watched, the last busy state), that it is alive (the
// watchdog, from the wait loop and between the numbers of a cycle), and
// that it is stopping. A monitor not run by a service manager tells
// nothing: every call of the seam does nothing there.
#pragma once

#include <cstdint>
#include <optional>

#include "host/clock.h"
#include "textio/text.h"

namespace tavelo::core {

struct Monitor;
struct TimeStamp;

struct ServiceState {
  bool ready = false;
  textio::Text status;    // the status line told last
  int64_t aliveMs = -1;   // Alive told last, on the monotonic clock; -1 never
  textio::Text reported;  // the message reported last, "" for none yet
  textio::Text reportedAt;
  textio::Text busy;  // the note of the last busy state, "" for none yet
  textio::Text busyAt;
};

// A message's summary was shown.
void NoteReported(Monitor& m, const textio::Text& number);
// A cycle was given up with `note` (" [FORWARD IN PROGRESS]") at `stamp`.
void NoteBusy(Monitor& m, const textio::Text& note, const TimeStamp& stamp);

// The status line as the clock stands at `now`.
textio::Text ServiceStatusLine(const Monitor& m, const host::LocalTime& now);

// Before the wait sleeps: ready after the first cycle, the status line when
// it changed, and alive when it is due.
void TellServiceManager(Monitor& m);
// Alive, when it is due: no more often than at half the span it must come
// within (half the watchdog's interval; before ready, a third of the
// start's extension), so that a loop that wakes often sends little.
void KeepAlive(Monitor& m);
// The latest moment (monotonic) the wait may sleep to before Alive is
// due; nothing where no one waits for it.
std::optional<int64_t> AliveDue(const Monitor& m);
// The program is ending.
void TellStopping(Monitor& m);

}  // namespace tavelo::core
