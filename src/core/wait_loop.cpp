// The wait between two cycles, and the two small key waits. The loop polls
// the clock and the keyboard; when a pass has read no key it sleeps until a
// key arrives or the next whole second begins, so that a key is answered at
// once, no minute goes unseen, and an idle monitor costs no processor time.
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
  const platform::LocalTime now = host.Now();
  return 1000 - now.hundredths * 10;
}

// A stop asked for by a signal, and the end of redirected input, end the
// program as Ctrl-E does.
[[noreturn]] void EndAsNormal() { throw Continue{Place::kEndProgram}; }

// One key read; the empty text when no key is waiting.
Text ReadKey(Monitor& m) {
  const KeyRead read = m.host.ReadKey();
  if (read.status == KeyRead::Status::kEnded) EndAsNormal();
  return read.status == KeyRead::Status::kKey ? read.key : Text();
}

}  // namespace

void WaitForCycle(Monitor& m) {
  m.step = kStepWaitAndSummary;
  const bool logCommands = m.options.reportName != "LPT1";
  for (;;) {
    m.clockText = textio::TimeText(m.host);
    if (m.options.singleCycle) return;
    if (m.firstPass) {
      m.firstPass = false;
      return;
    }
    // The hourly cycle: in the minute chosen, once in each hour.
    if (textio::Mid(m.clockText, 4, 2) == m.options.cycleMinute &&
        textio::Left(m.clockText, 2) != m.lastHour) {
      return;
    }
    if (m.host.StopRequested()) EndAsNormal();

    m.lastKey = ReadKey(m);
    const Text& key = m.lastKey;
    if (key == kCtrlE) {
      throw Continue{Place::kEndProgram};
    } else if (key == kCtrlF) {
      return;
    } else if (key == kCtrlH) {
      ReleaseCommand(m);
    } else if (key == kCtrlI) {
      HoldCommand(m);
    } else if (key == kCtrlK && logCommands) {
      ClearLog(m);
    } else if (key == kCtrlV && logCommands) {
      ViewLog(m);
    }
    m.step = kStepWaitAndSummary;
    if (key.empty()) m.host.WaitForKey(ToNextSecond(m.host));
  }
}

// Keys typed before the wait are kept: one that is waiting ends it at once.
void WaitKey(Monitor& m) {
  StepScope scope(m, kStepReopenAndHelpers);
  for (;;) {
    if (m.host.StopRequested()) EndAsNormal();
    if (!ReadKey(m).empty()) return;
    m.host.WaitForKey(ToNextSecond(m.host));
  }
}

void HitAnyKey(Monitor& m) {
  StepScope scope(m, kStepReopenAndHelpers);
  m.channels.PrintLine(kConsole);
  m.channels.Print(kConsole, " Hit any key to return to system...");
  WaitKey(m);
}

}  // namespace tavelo::core
