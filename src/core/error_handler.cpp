// The one error handler. It sorts a failure into one of five classes by its
// error number and the step number of the failing operation, says so on the
// console, and names the place where the program goes on: the state rewrite
// for the busy and device classes (the interrupted cycle is given up and
// repeated by the next one), the end of the program for the others.
#include "core/monitor.h"
#include "core/service_status.h"
#include "textio/channels.h"
#include "textio/clock_keys.h"
#include "textio/errors.h"
#include "textio/text.h"

namespace tavelo::core {
namespace {

using textio::Item;

enum class ErrorClass : uint8_t {
  kStateMissing,
  kOutputDevice,
  kFileInEdit,
  kBaseMissing,
  kForward,
  kGeneral,
};

// The printer and output device faults: the numbers from device timeout to
// out of paper (26 included, though no operation raises it), device I/O and
// device unavailable.
bool IsOutputDeviceError(int16_t error) {
  return (error >= textio::kDeviceTimeout && error <= textio::kOutOfPaper) ||
         error == textio::kDeviceIo || error == textio::kDeviceUnavailable;
}

ErrorClass Classify(int32_t step, int16_t error) {
  if (step == kStepReadState) return ErrorClass::kStateMissing;
  if (IsOutputDeviceError(error)) return ErrorClass::kOutputDevice;
  if (step == kStepMessageText && error == textio::kFileNotFound) return ErrorClass::kFileInEdit;
  // The base's opens for the scan, the hold and the release never create it.
  if (error == textio::kFileNotFound &&
      (step == kStepOpenBase || step == kStepReleaseOpen || step == kStepHoldOpen)) {
    return ErrorClass::kBaseMissing;
  }
  if (error == textio::kPermissionDenied) return ErrorClass::kForward;
  return ErrorClass::kGeneral;
}

// In one-shot mode the console is the null device: the lines that end the
// program with a failure, and the notes of a cycle given up for the next
// run, also go to standard error, for the batch job or cron entry that
// started it. A printer that is missing for good would otherwise leave a
// cron job reporting nothing, silently, run after run. Where the journal
// takes standard error, each is an entry with the mark's fields.
void TellBatchJob(Monitor& m, const host::LineMark& mark, const Text& line) {
  if (m.options.singleCycle) {
    m.host.terminal.WriteLogLine(host::LogLine(mark.kind, line, mark.number, mark.reason, true));
  }
}

// Without the "tavelo: " of a line on standard error: the reason a
// journal entry gives in its own field.
Text ReasonOf(const Text& line) {
  constexpr char kOwn[] = "tavelo: ";
  return line.rfind(kOwn, 0) == 0 ? line.substr(sizeof kOwn - 1) : line;
}

// The state file, or the message base at the first cycle, is missing.
Place FileMissing(Monitor& m, host::LineKind kind, const char* first, const textio::Error& error) {
  constexpr char kSecond[] = " (See documentation for help).";
  m.outcome.ErrorEnd(ExplainEnd(m, error));
  const host::LineMark mark(kind, "", ReasonOf(m.outcome.explanation()));
  TellBatchJob(m, mark, Text(first) + kSecond);
  m.channels.PrintLine(kConsole);
  m.host.terminal.MarkConsoleLine(mark);
  m.channels.Print(kConsole, {first, kSecond}, true);
  if (!m.options.singleCycle) HitAnyKey(m);
  return Place::kEndProgram;
}

// The cycle is given up and tried again by the next one. The state keeps
// the last message reported whole, so the next cycle repeats only a report
// that was cut off. A one-shot run ends with the status that says "try
// again later" (EX_TEMPFAIL), so that a batch job does not take it for a
// cycle that reported everything. Why, with the message it came in and the
// file, device or queue with the system's reason, goes beside the note:
// to the journal, and in one-shot mode to standard error.
Place Busy(Monitor& m, host::LineKind kind, const Text& note, const textio::Error& error) {
  m.channels.Close(kBase);
  // In real time the cycle is tried again at the next change, or a minute
  // later at the latest, and not in the next seconds.
  m.changeCycles.GaveUp(m.host.clock.MonotonicMs());
  const Text why = ExplainBusy(m, error);
  const host::LineMark mark(kind, ReportingMessage(m, error), ReasonOf(why));
  const TimeStamp stamp = StampedNote(m, note, mark);
  NoteBusy(m, note, stamp);
  WebBusy(m, note, stamp, mark.reason);
  TellBatchJob(m, mark, stamp.Note() + note);
  m.host.terminal.WriteLogLine(
      host::LogLine(kind, why, mark.number, mark.reason, m.options.singleCycle));
  if (m.options.singleCycle) m.outcome.TryAgainLater();
  return Place::kRewriteState;
}

Place GeneralError(Monitor& m, const textio::Error& e) {
  m.outcome.ErrorEnd(ExplainEnd(m, e));
  const int16_t error = e.number();
  const Text clock = textio::Left(textio::TimeText(m.host.clock), 5) + "z";
  const host::LineMark mark(host::LineKind::kErrorEnd, ReportingMessage(m, e),
                            ReasonOf(m.outcome.explanation()));
  // The line as the console shows it: number items carry a sign position
  // and a trailing blank.
  TellBatchJob(m, mark,
               " ERROR: " + textio::IntegerToText(error) + " ." + textio::IntegerToText(m.step) +
                   " ." + clock);
  m.channels.PrintLine(kConsole);
  m.channels.PrintLine(kConsole);
  m.host.terminal.MarkConsoleLine(mark);
  m.channels.Print(kConsole, {" ERROR: ", Item::Integer(error), ".", Item::Long(m.step), "."});
  m.channels.Print(kConsole, clock, true);
  if (!m.options.singleCycle) HitAnyKey(m);
  return Place::kEndProgram;
}

}  // namespace

// A failure of the handler's own work escapes to the caller (the program
// loop), which ends with the fatal error note. A key wait that ends the
// program (end of input, a stop request) leaves through Continue.
Place HandleError(Monitor& m, const textio::Error& error) {
  // Whatever the handler shows in a change cycle comes after the cycle's
  // line end, as in every other cycle.
  CycleLineEnd(m);
  m.channels.Close(kTextChannel);
  // A report block cut off by the failure never reaches the log in part.
  m.channels.DropBlock(kReport);
  switch (Classify(m.step, error.number())) {
    case ErrorClass::kStateMissing:
      return FileMissing(m, host::LineKind::kStateMissing, " Error: TAVELO.DAT not found! ", error);
    case ErrorClass::kBaseMissing:
      // No base found yet in this run: the program runs in the wrong
      // directory (a cron job, say), and says so. A base this run has read
      // and that is gone now is the BBS rebuilding it: a busy state, retried
      // by the next cycle.
      if (m.step == kStepOpenBase && !m.baseFound) {
        return FileMissing(m, host::LineKind::kBaseMissing, " Error: MAIL.MB not found! ", error);
      }
      return Busy(m, host::LineKind::kFileInEdit, " [FILE IN EDIT BY BBS]", error);
    case ErrorClass::kOutputDevice:
      return Busy(m, host::LineKind::kOutputDevice, " [OUTPUT DEVICE ERROR]", error);
    case ErrorClass::kFileInEdit:
      return Busy(m, host::LineKind::kFileInEdit, " [FILE IN EDIT BY BBS]", error);
    case ErrorClass::kForward:
      return Busy(m, host::LineKind::kForward, " [FORWARD IN PROGRESS]", error);
    case ErrorClass::kGeneral: break;
  }
  return GeneralError(m, error);
}

}  // namespace tavelo::core
