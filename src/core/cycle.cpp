// The poll cycle: wait, read the last reported number from the state file,
// look in the message base for each newer number in turn, report what is
// found, note what the BBS has removed, and write the new last number back.
//
// The base stays open through the cycle's scans, and is closed when the
// cycle's scans end. Before each wanted number a check proves that it is
// still the file the base's name reaches and tests it for other programs'
// locks, as an open would: a base the BBS renamed over is opened anew, and a
// lock taken between two numbers is noticed at the next one.
#include "bbsfiles/message_base.h"
#include "core/monitor.h"
#include "textio/channels.h"
#include "textio/errors.h"
#include "textio/text.h"

namespace tavelo::core {
namespace {

using bbsfiles::MessageRecord;

const Text kLineEnd = "\r\n";

// The numbers a record's number field can hold (16 bits without sign).
constexpr double kLowestNumber = 0;
constexpr double kHighestNumber = 65535;

double Value(const Text& t) { return textio::TextToNumber(t); }

// A number as the cycle keeps it: decimal digits without a leading blank.
Text NumberText(double value) { return textio::LTrim(textio::RealToText(value)); }

// The downward scan from record `start` to record 2 for the message whose
// number is `wanted`. Leaves the record found in m.record and returns true,
// or returns false when no record holds that number. The scan index gives
// what a record-by-record scan would find without reading the base again
// while the base is proven unchanged (scan_index.h).
bool FindMessage(Monitor& m, int32_t start, double wanted) {
  return m.scanIndex.Find(m.channels, kBase, start, wanted, &m.record);
}

// Every number after the last reported one, one scan each, until a number
// the base does not hold and that is not below the base's newest number.
void ScanForNewMessages(Monitor& m) {
  textio::Channels& ch = m.channels;
  for (;;) {
    // A stop signal ends the catch-up after the message reported last: the
    // cycle ends as if nothing more were new, so the state file keeps every
    // message reported so far, and the wait then ends the program.
    if (m.host.StopRequested()) return;
    m.step = kStepReadState;
    m.wantedNumber = NumberText(Value(m.lastNumber) + 1);
    const double wanted = Value(m.wantedNumber);
    // No record can hold a number outside its number field's range.
    const bool holdable = wanted >= kLowestNumber && wanted <= kHighestNumber;

    // The monitor never creates the base: a missing one fails (53).
    m.step = kStepOpenBase;
    if (!ch.StillOpenAs(kBase, bbsfiles::kBaseFileName)) {
      ch.Close(kBase);
      ch.Open(bbsfiles::kBaseFileName, kBase, textio::Mode::kRandom, textio::Access::kRead,
              textio::Sharing::kDenyNone, bbsfiles::kSlotLength, textio::Create::kNever);
    }
    // The probe, the length and the scan of this number rest on one proof
    // of what the scan index read (scan_index.h): they give what reads made
    // at this moment give.
    const int64_t slots = bbsfiles::WholeSlotCount(m.scanIndex.Begin(ch, kBase));
    // The probe: the record after the last whole slot holds the newest
    // message; its record number is a 32-bit value.
    const int32_t probe = textio::ToLong(static_cast<double>(slots) + 1);
    m.scanIndex.Probe(ch, kBase, probe, &m.record);
    m.topNumber = NumberText(m.record.MessageNumber());
    // A forced cycle starts at that record too, any other at the last whole
    // slot. The start is a 16-bit value: a base of more than 32767 slots
    // overflows it.
    m.scanStart = textio::ToInteger(static_cast<double>(m.lastKey == kCtrlF ? slots + 1 : slots));

    m.step = kStepScan;
    const bool found = holdable && FindMessage(m, m.scanStart, wanted);
    if (found) {
      m.lastNumber = m.wantedNumber;
      if (m.record.Size() > 0) {
        ReportMessage(m);
        m.step = kStepScan;
      }
    }
    if (found) continue;
    if (wanted < Value(m.topNumber)) {
      if (wanted < kLowestNumber) {
        // A number below any a record can hold (a damaged or hand-edited
        // state file): the walk passes over all of them at once, without a
        // note for each, to the lowest number a record holds.
        m.lastNumber = NumberText(kLowestNumber - 1);
        continue;
      }
      NumberedNote(m, wanted, " [* MSG REMOVED BY GM]");
      const double last = Value(m.lastNumber);
      // A walk that adding one cannot advance would go on for ever: it is
      // an overflow, reported as the state file's.
      if (last + 1 == last) {
        m.step = kStepReadState;
        textio::Raise(textio::kOverflow);
      }
      m.lastNumber = NumberText(last + 1);
      continue;
    }
    return;
  }
}

// A printer spooler whose reader went away before it took every report
// block: the state names the message before the first block it did not take
// whole, so that the next cycle reports that one again, and nothing is lost.
void ForgetUntakenReports(Monitor& m) {
  const auto lost = static_cast<std::size_t>(m.channels.TakeLostBlocks(kReport));
  if (lost > 0 && lost <= m.reportBlocks.size()) {
    const Text& first = m.reportBlocks[m.reportBlocks.size() - lost];
    m.lastNumber = NumberText(Value(first) - 1);
    m.retryLast = false;
  }
  m.reportBlocks.clear();
}

}  // namespace

void RunCycle(Monitor& m) {
  textio::Channels& ch = m.channels;
  for (;;) {
    m.step = kStepReleaseEndAndCycleStart;
    WaitForCycle(m);
    m.step = kStepReleaseEndAndCycleStart;
    m.lastHour = textio::Left(m.clockText, 2);

    m.step = kStepReadState;
    // Only a regular file: a FIFO or a device there is refused at once,
    // never waited on or read for ever.
    ch.Open(kStateFileName, kTextChannel, textio::Mode::kInput, textio::Access::kDefault,
            textio::Sharing::kDefault, textio::kDefaultSlotLength, textio::Create::kIfMissing,
            textio::FileKind::kRegularFile);
    m.lastNumber = ch.ReadLine(kTextChannel);
    m.stateRead = true;
    ch.Close(kTextChannel);
    ch.PrintLine(kConsole);

    ScanForNewMessages(m);

    m.step = kStepScan;
    ch.Close(kBase);
    if (!m.options.singleCycle) {
      StampedNote(m, Text(" [END OF ") + (m.lastKey == kCtrlF ? "FORCED" : "HOURLY") + " CYCLE]");
    }
    if (RewriteState(m) == Place::kEndProgram) throw Continue{Place::kEndProgram};
  }
}

namespace {

// The state line as it is written back: without line-end bytes or blanks at
// its end (a line written by `echo` ends in an LF that line input keeps), so
// that the file stays one line and does not grow by a line end per cycle.
Text StateLine(const Text& number) {
  std::size_t end = number.size();
  while (end > 0 &&
         (number[end - 1] == '\r' || number[end - 1] == '\n' || number[end - 1] == ' ')) {
    --end;
  }
  return number.substr(0, end);
}

}  // namespace

// The state file is replaced as a whole (a new file renamed over it), and
// only after the report channel's output is on the disk: the state file never
// names a message whose report could still be lost.
Place RewriteState(Monitor& m) {
  m.step = kStepScan;
  if (m.channels.IsOpen(kReport)) m.channels.Commit(kReport);
  ForgetUntakenReports(m);
  if (m.stateRead) {
    m.firstCycle = false;
    if (m.retryLast) {
      m.lastNumber = NumberText(Value(m.lastNumber) - 1);
      m.retryLast = false;
    }
    m.channels.ReplaceFile(kStateFileName, StateLine(m.lastNumber) + kLineEnd);
  } else {
    // No state file was read in this run (a failure at start-up): there is
    // no number to store, and the one in the file is kept as it is.
    m.retryLast = false;
  }
  return m.options.singleCycle ? Place::kEndProgram : Place::kRunCycle;
}

}  // namespace tavelo::core
