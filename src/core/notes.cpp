// Time stamps and the console notes. A stamped note leaves its line open; a
// numbered note (the removed-message note) ends it. Both put the stamp,
// month and day, "/", hour and minute, in columns 40 to 48.
#include <algorithm>

#include "core/monitor.h"
#include "textio/channels.h"
#include "textio/clock_keys.h"
#include "textio/text.h"

namespace tavelo::core {

using textio::Left;
using textio::Mid;
using textio::Right;

Text TimeStamp::Note() const { return Right(datePart, 4) + Left(timePart, 5); }

// "R:yymmdd" and "/hhmmz" from the clock's "mm-dd-yyyy" and "hh:mm:ss".
TimeStamp RefreshStamps(Monitor& m) {
  StepScope scope(m, kStepRefreshStamps);
  const Text date = textio::DateText(m.host.clock);
  const Text time = textio::TimeText(m.host.clock);
  return TimeStamp{"R:" + Right(date, 2) + Left(date, 2) + Mid(date, 4, 2),
                   "/" + Left(time, 2) + Mid(time, 4, 2) + "z"};
}

void CycleLineEnd(Monitor& m) {
  if (!m.paging.TakeCycleLineEnd()) return;
  StepScope scope(m, kStepCycleLineEnd);
  m.channels.PrintLine(kConsole);
}

TimeStamp StampedNote(Monitor& m, const Text& note, const host::LineMark& mark) {
  CycleLineEnd(m);
  TimeStamp stamp = RefreshStamps(m);
  m.host.terminal.MarkConsoleLine(mark);
  m.channels.Print(kConsole, {textio::Space(39), stamp.Note(), note});
  m.paging.LineCounted();
  return stamp;
}

void NumberedNote(Monitor& m, double number, const Text& note) {
  ConsoleHeader(m, true);
  m.host.terminal.MarkConsoleLine(
      host::LineMark(host::LineKind::kRemoved, textio::LTrim(textio::RealToText(number))));
  m.channels.PrintUsing(kConsole, "######", {number});
  const TimeStamp stamp = RefreshStamps(m);
  m.channels.Print(kConsole, {textio::Space(33), stamp.Note(), note}, true);
  m.paging.LineCounted();
}

// A terminal of R rows is cleared by R + 1 line ends, one more than it
// holds; one whose size is not known by 26, the clear of a screen of 25
// rows.
void ClearScreen(Monitor& m) {
  StepScope scope(m, kStepClearScreen);
  const int rows = m.host.terminal.TerminalRows();
  const int lineEnds = rows > 0 ? std::min(rows, 32767) + 1 : 26;
  for (int i = 0; i < lineEnds; ++i) m.channels.PrintLine(kConsole);
}

}  // namespace tavelo::core
