// The two log file commands of the wait, offered only when the report goes
// to a file: Ctrl-V pages through the log on the console, Ctrl-K deletes it.
// Both close the report channel and end by continuing at ReopenReport, which
// opens it again (a new empty log after Ctrl-K) and prints the closing note.
// The view reads the log on the text channel, the one channel the monitor
// reads texts on: the report channel only ever writes.
#include <algorithm>

#include "core/monitor.h"
#include "textio/channels.h"
#include "textio/text.h"

namespace tavelo::core {
namespace {

// Console lines shown between two pauses. On a terminal of R rows a page is
// R - 1 lines (the first R - 3 log lines after the two heading lines, which
// count into the first page): the row the cursor waits on stays free, and
// no line leaves the screen before it was seen. A terminal whose size is
// not known gets pages of 24 lines, the first pause after 22 log lines, as
// on a screen of 25 rows. The size is asked before every line, so a resized
// window gets pages of its new size.
constexpr int16_t kPageLines = 24;
constexpr int kMostRows = 32767;

int16_t PageLines(Monitor& m) {
  const int rows = m.host.terminal.TerminalRows();
  if (rows <= 0) return kPageLines;
  return static_cast<int16_t>(std::clamp(rows - 1, 1, kMostRows));
}

}  // namespace

// Every rule of the report file's open holds: the checks against the
// board's files, the spelling as typed, a new file made when none is there.
// A file this run made and that is the one open again still counts as
// this run's (at an error end, left empty, it goes); one another program
// put in its place (logrotate's create) is not this run's to remove.
void ReopenLog(Monitor& m) {
  textio::Channels& ch = m.channels;
  m.step = kStepWait;
  host::FileId made;
  int names = 1;
  const bool madeByThisRun =
      m.reportCreated && ch.IsOpen(kReport) && ch.IdentifyFile(kReport, &made, &names);
  if (ch.IsOpen(kReport)) {
    ch.Commit(kReport);
    ch.Close(kReport);
  }
  m.reportCreated = false;
  OpenReportChannel(m);
  host::FileId open;
  if (!m.reportCreated && madeByThisRun && ch.IdentifyFile(kReport, &open, &names) &&
      open == made) {
    m.reportCreated = true;
  }
  m.step = kStepWait;
  ch.PrintLine(kConsole);
  StampedNote(m, kLogReopenedNote, host::LineMark(host::LineKind::kLogReopened));
}

Next ViewLog(Monitor& m) {
  m.step = kStepViewStart;
  ClearScreen(m);
  m.channels.Print(kConsole, {"   ", m.options.reportName, " --> VIEW LOG FILE OPTION SELECTED..."},
                   true);
  m.channels.PrintLine(kConsole);
  m.channels.Close(kReport);

  // The log is read by the name as it was typed, the same file the report
  // channel appends to.
  m.step = kStepViewOpen;
  m.channels.Open(m.options.reportFileName, kTextChannel, textio::Mode::kInput);
  // The log holds the board's bytes (a Ctrl-Z in a message's field among
  // them): only the Ctrl-Z bytes that end it are an end marker, as for the
  // append that writes it.
  m.channels.SetTextEnd(kTextChannel, textio::TextEnd::kFinalCtrlZ);
  int16_t pageCounter = 2;
  for (;;) {
    m.step = kStepViewOpen;
    if (m.channels.AtEnd(kTextChannel)) break;
    m.step = kStepViewLines;
    const Text line = m.channels.ReadLine(kTextChannel);
    m.channels.Print(kConsole, line, true);
    ++pageCounter;
    if (pageCounter >= PageLines(m)) {
      pageCounter = 0;
      // No prompt: any key turns the page and has no other effect.
      WaitKey(m);
    }
  }

  m.step = kStepViewLines;
  m.channels.Close(kTextChannel);
  m.channels.Print(kConsole, {"[END OF ", m.options.reportName, "]"});
  WaitKey(m);
  ClearScreen(m);

  m.lastKey = "";
  return Next{Place::kReopenReport, ReopenNote::kViewEnded};
}

Next ClearLog(Monitor& m) {
  m.step = kStepClearClose;
  m.channels.Close(kReport);

  // The name cannot hold "*" or "?": the report channel's open refuses such
  // a name, so this deletes the one log file and nothing else.
  m.step = kStepLogDelete;
  m.channels.Delete(m.options.reportFileName);

  return Next{Place::kReopenReport, ReopenNote::kLogCleared};
}

}  // namespace tavelo::core
