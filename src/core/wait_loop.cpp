// The wait between two cycles, and the two small key waits. The wait
// sleeps until a key, a change of the board (in real time), a request of
// the web console, a stop signal,
// or the next moment at which a cycle can first come due: the next minute
// of the wall clock for the hourly rule, the moment a change cycle is due,
// the next look at the base's stamp where the board cannot be watched. An
// idle monitor so wakes about once a minute; a key is answered at once.
#include <algorithm>

#include "core/hourly_rule.h"
#include "core/monitor.h"
#include "host/host.h"
#include "textio/channels.h"
#include "textio/clock_keys.h"
#include "textio/text.h"

namespace tavelo::core {
namespace {

using host::KeyRead;

const host::BoardWatch kNoBoard{};

// Milliseconds to the start of the next whole second (1 to 1000).
int ToNextSecond(host::Host& host) {
  const host::LocalTime now = host.clock.Now();
  return 1000 - now.hundredths * 10;
}

// The hourly rule reads the clock's time text, whose seconds are rounded:
// from hh:mm:59.50 on it already stands in the next minute. A wait woken
// in that last half second has seen the new minute, and sleeps to the one
// after it.
constexpr int64_t kRoundedMs = 500;

// How long the wait may sleep, from the wall clock `now` and the monotonic
// clock `monotonic` as this pass read them.
int SleepMs(const Monitor& m, const host::LocalTime& now, int64_t monotonic) {
  int64_t sleep = ToNextMinute(now);
  if (sleep <= kRoundedMs) sleep += 60'000;
  const auto notAfter = [&](std::optional<int64_t> at) {
    if (at) sleep = std::min(sleep, std::max<int64_t>(*at - monotonic, 0));
  };
  notAfter(m.changeCycles.NextDue());
  notAfter(m.boardChanges.NextLook());
  // Notification commands running or waiting to start are looked after
  // at their own pace.
  if (const std::optional<int64_t> notify = NotificationDeadlineMs(m)) {
    sleep = std::min(sleep, *notify);
  }
  // The service manager's watchdog hears from the wait in time.
  notAfter(AliveDue(m));
  return static_cast<int>(std::max<int64_t>(sleep, 1));
}

// The hourly rule, held back when it would run a second hourly cycle in the
// same hour of real time after the wall clock was stepped back.
bool HourlyCycleDue(Monitor& m, const host::LocalTime& previous, const host::LocalTime& now,
                    int64_t monotonic) {
  if (!HourlyDue(m.options.cycleMinute, m.lastHour, previous, now)) return false;
  if (m.lastHourlyMonotonic &&
      RepeatedByBackStep(m.lastHourlyWallMs, *m.lastHourlyMonotonic, WallMs(now), monotonic)) {
    return false;
  }
  m.lastHourlyMonotonic = monotonic;
  m.lastHourlyWallMs = WallMs(now);
  return true;
}

// One key read; the empty text when no key is waiting. The end of
// redirected input is told apart.
struct Key {
  Text text;
  bool ended = false;
};

Key ReadKey(Monitor& m) {
  const KeyRead read = m.host.terminal.ReadKey();
  if (read.status == KeyRead::Status::kEnded) return Key{Text(), true};
  return Key{read.status == KeyRead::Status::kKey ? read.key : Text(), false};
}

// A stop asked for by a signal, and the end of redirected input, end the
// program as Ctrl-E does.
Waited Leave(Place place, ReopenNote note = ReopenNote::kNone) {
  return Waited{CycleKind::kHourly, Next{place, note}, Text()};
}

}  // namespace

Waited WaitForCycle(Monitor& m) {
  m.step = kStepWait;
  const bool logCommands = !m.options.ToPrinter();
  // Real time: the board is watched from before the first cycle on, so
  // that no change after that cycle's scan goes unseen.
  const bool realTime = m.changeCycles.On();
  if (realTime && !m.boardChanges.Started()) {
    m.boardChanges.Start(m.host, m.settings.realtimeSeconds, m.host.clock.MonotonicMs());
  }
  // A cycle has ended (or the run begun): the web console reads the
  // board's state again.
  WebBoardChanged(m);
  host::LocalTime previous = m.host.clock.Now();
  for (;;) {
    const host::LocalTime now = m.host.clock.Now();
    const int64_t monotonic = m.host.clock.MonotonicMs();
    const Text clock = textio::TimeText(now);
    if (m.options.singleCycle) return Waited{CycleKind::kSingle, std::nullopt, clock};
    WebStatus(m);
    if (m.firstPass) {
      m.firstPass = false;
      return Waited{CycleKind::kFirst, std::nullopt, clock};
    }
    // The hourly cycle: in the minute chosen, once in each hour. A cycle
    // that comes due while the last key read is still Ctrl-F (the forced
    // cycle before it began in the hour before) counts as forced.
    const bool hourly = HourlyCycleDue(m, previous, now, monotonic);
    previous = now;
    if (hourly) {
      return Waited{m.lastKey == kCtrlF ? CycleKind::kForced : CycleKind::kHourly, std::nullopt,
                    clock};
    }
    if (m.host.stop.StopRequested()) return Leave(Place::kEndProgram);
    // logrotate's postrotate (SIGHUP under the service): the log's name is
    // opened again. The printer has nothing to reopen.
    if (m.host.stop.TakeReopenRequest() && logCommands) ReopenLog(m);
    if (realTime) {
      if (m.boardChanges.Look(m.host.board, monotonic)) m.changeCycles.Changed(monotonic);
      if (m.changeCycles.Due(monotonic)) return Waited{CycleKind::kChange, std::nullopt, clock};
    }

    const Key key = ReadKey(m);
    if (key.ended) return Leave(Place::kEndProgram);
    m.lastKey = key.text;
    if (key.text == kCtrlE) {
      return Leave(Place::kEndProgram);
    } else if (key.text == kCtrlF) {
      return Waited{CycleKind::kForced, std::nullopt, clock};
    } else if (key.text == kCtrlH) {
      ReleaseCommand(m);
      WebBoardChanged(m);
    } else if (key.text == kCtrlI) {
      HoldCommand(m);
      WebBoardChanged(m);
    } else if (key.text == kCtrlK && logCommands) {
      return Waited{CycleKind::kHourly, ClearLog(m), clock};
    } else if (key.text == kCtrlV && logCommands) {
      return Waited{CycleKind::kHourly, ViewLog(m), clock};
    }
    m.step = kStepWait;
    // The web console's requests, each as its key: after the key of this
    // pass, as if typed after it.
    if (std::optional<Waited> web = ServeWebRequests(m, clock)) return *web;
    ServiceNotifications(m);
    if (!key.text.empty()) continue;
    TellServiceManager(m);
    const host::BoardWatch* watch = m.boardChanges.Watch();
    const host::WatchedBoard watched{m.host.board, watch != nullptr ? *watch : kNoBoard};
    m.host.terminal.Wait(SleepMs(m, now, monotonic), watch != nullptr ? &watched : nullptr,
                         WebRequests(m));
  }
}

// Keys typed before the wait are kept: one that is waiting ends it at once.
// A stop, or the end of redirected input, ends the program from wherever the
// wait stands (a page of the log view, the prompt of an error end).
void WaitKey(Monitor& m) {
  StepScope scope(m, kStepKeyWait);
  // Without a keyboard no key can come: the wait goes on at once.
  if (!m.settings.keyboard) return;
  for (;;) {
    if (m.host.stop.StopRequested()) throw Continue{Place::kEndProgram};
    const Key key = ReadKey(m);
    if (key.ended) throw Continue{Place::kEndProgram};
    if (!key.text.empty()) return;
    m.host.terminal.WaitForKey(ToNextSecond(m.host));
  }
}

void HitAnyKey(Monitor& m) {
  StepScope scope(m, kStepKeyWait);
  m.channels.PrintLine(kConsole);
  m.channels.Print(kConsole, " Hit any key to return to system...");
  WaitKey(m);
}

}  // namespace tavelo::core
