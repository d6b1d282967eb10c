// The wait between two cycles, and the two small key waits. The loop polls
// the clock and the keyboard; when a pass has read no key it sleeps until a
// key arrives or the next whole second begins, so that a key is answered at
// once, no minute goes unseen, and an idle monitor costs no processor time.
#include <algorithm>

#include "core/hourly_rule.h"
#include "core/monitor.h"
#include "platform/host.h"
#include "textio/channels.h"
#include "textio/clock_keys.h"
#include "textio/text.h"

namespace tavelo::core {
namespace {

using platform::KeyRead;

// Milliseconds to the start of the next whole second (1 to 1000).
int ToNextSecond(platform::Host& host) {
  const platform::LocalTime now = host.clock.Now();
  return 1000 - now.hundredths * 10;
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
  const bool logCommands = m.options.reportName != "LPT1";
  platform::LocalTime previous = m.host.clock.Now();
  for (;;) {
    const platform::LocalTime now = m.host.clock.Now();
    const Text clock = textio::TimeText(now);
    if (m.options.singleCycle) return Waited{CycleKind::kSingle, std::nullopt, clock};
    if (m.firstPass) {
      m.firstPass = false;
      return Waited{CycleKind::kFirst, std::nullopt, clock};
    }
    // The hourly cycle: in the minute chosen, once in each hour. A cycle
    // that comes due while the last key read is still Ctrl-F (the forced
    // cycle before it began in the hour before) counts as forced.
    const bool hourly = HourlyDue(m.options.cycleMinute, m.lastHour, previous, now);
    previous = now;
    if (hourly) {
      return Waited{m.lastKey == kCtrlF ? CycleKind::kForced : CycleKind::kHourly, std::nullopt,
                    clock};
    }
    if (m.host.stop.StopRequested()) return Leave(Place::kEndProgram);

    const Key key = ReadKey(m);
    if (key.ended) return Leave(Place::kEndProgram);
    m.lastKey = key.text;
    if (key.text == kCtrlE) {
      return Leave(Place::kEndProgram);
    } else if (key.text == kCtrlF) {
      return Waited{CycleKind::kForced, std::nullopt, clock};
    } else if (key.text == kCtrlH) {
      ReleaseCommand(m);
    } else if (key.text == kCtrlI) {
      HoldCommand(m);
    } else if (key.text == kCtrlK && logCommands) {
      return Waited{CycleKind::kHourly, ClearLog(m), clock};
    } else if (key.text == kCtrlV && logCommands) {
      return Waited{CycleKind::kHourly, ViewLog(m), clock};
    }
    m.step = kStepWait;
    ServiceNotifications(m);
    const int64_t notify = NotificationDeadlineMs(m).value_or(1000);
    if (key.text.empty()) m.host.terminal.WaitForKey(std::min<int>(ToNextSecond(m.host), notify));
  }
}

// Keys typed before the wait are kept: one that is waiting ends it at once.
// A stop, or the end of redirected input, ends the program from wherever the
// wait stands (a page of the log view, the prompt of an error end).
void WaitKey(Monitor& m) {
  StepScope scope(m, kStepKeyWait);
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
