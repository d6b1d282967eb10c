// The whole run: start-up, then a plain loop over the places the program
// continues at. Each place returns the next; a failure throws textio::Error,
// which goes to the error handler, and the place the handler names is run
// next. No place is ever entered by a deeper call, so the run can go on for
// months without its stack growing.
#include <new>

#include "core/command_line_warnings.h"
#include "core/monitor.h"
#include "textio/errors.h"

namespace tavelo::core {
namespace {

constexpr int16_t kOutOfTextSpace = textio::kOutOfTextSpace;

// A failure inside the handler's own work: the fatal error note goes straight
// to standard output, the reports written whole are kept, everything is
// closed as at a normal end, and the program ends with a failure status.
int FatalEnd(Monitor& m, const textio::Error& error) {
  m.outcome.ErrorEnd(ExplainEnd(m, error));
  const std::string note = textio::FatalErrorNote(error.number(), m.step);
  m.host.terminal.WriteStandardOutput(note);
  if (m.options.singleCycle) {
    std::size_t from = note.find_first_not_of("\r\n");
    std::size_t to = note.find_last_not_of("\r\n");
    if (from != std::string::npos) {
      m.host.terminal.WriteLogLine(host::LogLine(host::LineKind::kErrorEnd,
                                                 note.substr(from, to - from + 1), "",
                                                 m.outcome.explanation(), true));
    }
  }
  KeepStateAtErrorEnd(m);
  try {
    m.channels.CloseAllAndFlush();
  } catch (const textio::Error&) {
    // Nothing is left to report it on.
  }
  return m.outcome.status();
}

// The program is ending after an error end that the handler has shown (its
// line and "Hit any key"): a failure to write out what is left (the same
// full disk, say) is not shown a second time. The channels are closed all
// the same.
int CloseAfterErrorEnd(Monitor& m) {
  try {
    m.channels.CloseAllAndFlush();
  } catch (const textio::Error&) {
    // Already reported.
  }
  return m.outcome.status();
}

// Start-up: the warnings of the command line, the options, the console and
// the board; then the report channel.
Next Start(Monitor& m, const Text& commandTail) {
  m.step = kStepOptions;
  m.firstPass = true;
  for (const Text& warning : CommandLineWarnings(commandTail)) {
    m.host.terminal.WriteLogLine(host::LogLine(host::LineKind::kWarning, warning, "", "", true));
  }
  m.options = ReadOptions(commandTail);
  // A one-shot run has no wait between cycles: real time does not apply.
  m.changeCycles = ChangeCycles(m.options.singleCycle ? 0 : m.settings.realtimeSeconds);
  return StartUp(m);
}

// Runs one place (not the end) and returns where the run goes next.
Next RunPlace(Monitor& m, const Next& next) {
  switch (next.place) {
    case Place::kReopenReport: return ReopenReport(m, next.note);
    case Place::kRunCycle: return RunCycle(m);
    case Place::kRewriteState: return RewriteState(m);
    case Place::kEndProgram: break;
  }
  return next;
}

}  // namespace

int Run(Monitor& m, const Text& commandTail) {
  bool started = false;
  Next next{Place::kReopenReport, ReopenNote::kNone};
  // The place was named by the error handler (a retry of the state rewrite).
  bool fromHandler = false;
  for (;;) {
    const Place running = next.place;
    textio::Error error(0);
    try {
      if (!started) {
        started = true;
        next = Start(m, commandTail);
      }
      if (next.place == Place::kEndProgram) return EndProgram(m);
      next = RunPlace(m, next);
      fromHandler = false;
      continue;
    } catch (const Continue& c) {
      next = Next{c.place, ReopenNote::kNone};
      fromHandler = false;
      continue;
    } catch (const textio::Error& e) {
      error = e;
    } catch (const std::bad_alloc&) {
      error = textio::Error(kOutOfTextSpace);
    }
    if (running == Place::kEndProgram && m.outcome.IsErrorEnd()) return CloseAfterErrorEnd(m);

    // A state rewrite that the handler asked for and that failed again in a
    // class the handler would retry once more: going round again would print
    // note after note without end. The state file keeps the number it holds,
    // so the next cycle starts from there, and the program goes back to the
    // wait (or ends, in one-shot mode).
    const bool rewriteRetried = running == Place::kRewriteState && fromHandler;
    Place handled = Place::kEndProgram;
    try {
      handled = HandleError(m, error);
    } catch (const Continue& c) {
      next = Next{c.place, ReopenNote::kNone};
      fromHandler = false;
      continue;
    } catch (const textio::Error& e) {
      return FatalEnd(m, e);
    } catch (const std::bad_alloc&) {
      return FatalEnd(m, textio::Error(kOutOfTextSpace));
    }
    fromHandler = handled == Place::kRewriteState;
    if (fromHandler && rewriteRetried) {
      fromHandler = false;
      // The next cycle reports again from the number the state file holds:
      // the blocks of this one are no longer the rewrite's to account for.
      m.reportBlocks.clear();
      handled = m.options.singleCycle ? Place::kEndProgram : Place::kRunCycle;
    }
    next = Next{handled, ReopenNote::kNone};
  }
}

}  // namespace tavelo::core
