// The whole run: start-up, then a loop over the places the program continues
// at. A unit that continues elsewhere throws Continue; a failure throws
// textio::Error, which goes to the error handler, and the place the handler
// names is run next. No place is ever entered by a deeper call, so the run
// can go on for months without its stack growing.
#include <new>

#include "core/command_line_warnings.h"
#include "core/monitor.h"
#include "textio/errors.h"

namespace tavelo::core {
namespace {

constexpr int16_t kOutOfTextSpace = textio::kOutOfTextSpace;

// A failure inside the handler's own work: the fatal error note goes straight
// to standard output, everything is closed as at a normal end, and the
// program ends with a failure status.
int FatalEnd(Monitor& m, int16_t error) {
  m.explanation = ExplainEnd(m, error);
  const std::string note = textio::FatalErrorNote(error, m.step);
  m.host.WriteStandardOutput(note);
  if (m.options.singleCycle) {
    std::size_t from = note.find_first_not_of("\r\n");
    std::size_t to = note.find_last_not_of("\r\n");
    if (from != std::string::npos)
      m.host.WriteStandardError(note.substr(from, to - from + 1) + "\n");
  }
  try {
    m.channels.CloseAllAndFlush();
  } catch (const textio::Error&) {
    // Nothing is left to report it on.
  }
  return 1;
}

// Runs one place and returns the place that follows it.
Place RunPlace(Monitor& m, Place place) {
  switch (place) {
    case Place::kReopenReport: ReopenReport(m); return Place::kRunCycle;
    case Place::kRunCycle: RunCycle(m);
    case Place::kRewriteState: return RewriteState(m);
    case Place::kEndProgram: break;
  }
  if (m.exitStatus == kExitError) {
    KeepStateAtErrorEnd(m);
    RemoveEmptyReportFile(m);
  }
  EndProgram(m);
  return Place::kEndProgram;
}

}  // namespace

int Run(Monitor& m, const Text& commandTail) {
  bool started = false;
  Place place = Place::kReopenReport;
  // The place was named by the error handler (a retry of the state rewrite).
  bool fromHandler = false;
  for (;;) {
    int16_t error = 0;
    try {
      if (!started) {
        started = true;
        m.step = kStepOptions;
        m.banner = kBanner;
        m.firstPass = true;
        for (const Text& warning : CommandLineWarnings(commandTail)) {
          m.host.WriteStandardError(warning + "\n");
        }
        m.options = ReadOptions(commandTail);
        StartUp(m);
      }
      const Place next = RunPlace(m, place);
      if (place == Place::kEndProgram) return m.exitStatus;
      place = next;
      fromHandler = false;
      continue;
    } catch (const Continue& c) {
      place = c.place;
      fromHandler = false;
      continue;
    } catch (const textio::Error& e) {
      error = e.number();
    } catch (const std::bad_alloc&) {
      error = kOutOfTextSpace;
    }
    m.failure = m.channels.TakeFailure();

    // The program is ending after an error end that the handler has shown
    // (its line and "Hit any key"): a failure to write out what is left (the
    // same full disk, say) is not shown a second time. The channels are
    // closed all the same.
    if (place == Place::kEndProgram && m.exitStatus == kExitError) {
      try {
        m.channels.CloseAllAndFlush();
      } catch (const textio::Error&) {
        // Already reported.
      }
      return m.exitStatus;
    }

    // A state rewrite that the handler asked for and that failed again in a
    // class the handler would retry once more: going round again would print
    // note after note without end. The state file keeps the number it holds,
    // so the next cycle starts from there, and the program goes back to the
    // wait (or ends, in one-shot mode).
    const bool rewriteRetried = place == Place::kRewriteState && fromHandler;
    try {
      place = HandleError(m, error);
    } catch (const Continue& c) {
      place = c.place;
      fromHandler = false;
      continue;
    } catch (const textio::Error& e) {
      m.failure = m.channels.TakeFailure();
      return FatalEnd(m, e.number());
    } catch (const std::bad_alloc&) {
      m.failure = m.channels.TakeFailure();
      return FatalEnd(m, kOutOfTextSpace);
    }
    fromHandler = place == Place::kRewriteState;
    if (fromHandler && rewriteRetried) {
      fromHandler = false;
      place = m.options.singleCycle ? Place::kEndProgram : Place::kRunCycle;
    }
  }
}

}  // namespace tavelo::core
