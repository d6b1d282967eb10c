// The poll cycle: wait, read the last reported number from the state file,
// look in the message base for each newer number in turn, report what is
// found, note what the BBS has removed, and write the new last number back.
// The wait chooses the kind of cycle; the kind decides where the scans
// start and which note ends the cycle.
//
// The base stays open through the cycle's scans, and is closed when the
// cycle's scans end. Before each wanted number a check proves that it is
// still the file the base's name reaches and tests it for other programs'
// locks, as an open would: a base the BBS renamed over is opened anew, and a
// lock taken between two numbers is noticed at the next one.
//
// A cycle that reads the base's last, partly filled slot leaves it while the
// BBS is still writing the record there (the slot ends before the record
// does, or the record has no size yet): a later cycle reports it whole,
// where this one would report it wrong or pass over it for good.
#include <new>

#include "bbsfiles/message_base.h"
#include "core/missing_text.h"
#include "core/monitor.h"
#include "core/state_line.h"
#include "textio/channels.h"
#include "textio/errors.h"
#include "textio/text.h"

namespace tavelo::core {
namespace {

using bbsfiles::MessageRecord;

const Text kLineEnd = "\r\n";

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

// The numbers a record's number field can hold (16 bits without sign).
constexpr double kLowestNumber = 0;
constexpr double kHighestNumber = 65535;

double Value(const Text& t) { return textio::TextToNumber(t); }

// A number as the cycle keeps it: decimal digits without a leading blank.
// The cycle keeps its numbers as text, as the state line was read (a cycle
// that finds nothing writes the line back exactly as it was); they are
// taken as values by the text-to-number rule for the arithmetic and the
// comparisons, and made text again here.
Text NumberText(double value) { return textio::LTrim(textio::RealToText(value)); }

// Opens the base for the scan of one number, or proves the one kept open
// since the last number still the file the name reaches (a base the BBS
// renamed over is opened anew). The monitor never creates the base: a
// missing one fails (53).
void OpenBaseForScan(Monitor& m) {
  textio::Channels& ch = m.channels;
  m.step = kStepOpenBase;
  if (!ch.StillOpenAs(kBase, bbsfiles::kBaseFileName)) {
    ch.Close(kBase);
    ch.Open(bbsfiles::kBaseFileName, kBase, textio::Mode::kRandom, textio::Access::kRead,
            textio::Sharing::kDenyNone, bbsfiles::kSlotLength, textio::Create::kNever);
  }
  m.baseFound = true;
}

// What the base holds at the moment one number's scan begins: its whole
// slots, the bytes it has of the slot after them, and that slot's record
// (the probe of the record after the last whole slot, whose record number
// is a 32-bit value) with the number of the newest message. The probe, the
// length and the scan of this number rest on one proof of what the scan
// index read (scan_index.h): they give what reads made at this moment give.
struct BaseNow {
  int64_t wholeSlots = 0;
  int64_t lastSlotBytes = 0;
  MessageRecord last;
  double newest = 0;
};

BaseNow ProbeBase(Monitor& m) {
  m.step = kStepOpenBase;
  BaseNow now;
  const int64_t length = m.scanIndex.Begin(m.channels, kBase);
  now.wholeSlots = bbsfiles::WholeSlotCount(length);
  now.lastSlotBytes = length - now.wholeSlots * bbsfiles::kSlotLength;
  const int32_t probe = textio::ToLong(static_cast<double>(now.wholeSlots) + 1);
  m.scanIndex.Probe(m.channels, kBase, probe, &now.last);
  now.newest = now.last.MessageNumber();
  return now;
}

// Whether the BBS may still be writing the record in the base's last,
// partly filled slot, so that a scan for `wanted` must leave it: the slot
// ends before the record does (what lies past the end reads as zeros, and
// the report would show the record wrong), or it holds the wanted number
// with no size yet (the record would be passed over for good). A slot
// wholly past the end holds nothing that is being written.
bool LastSlotStillWritten(const BaseNow& base, double wanted) {
  if (base.wholeSlots < 1 || base.lastSlotBytes == 0) return false;
  if (base.lastSlotBytes < bbsfiles::kRecordLength) return true;
  return base.last.MessageNumber() == wanted && base.last.Size() <= 0;
}

// A state number above the newest message in the base (a state file copied
// from another board, a typo) reports nothing until the BBS passes it: said
// once per run, on standard error, with both numbers.
void WarnOfStateAboveNewest(Monitor& m, double newest) {
  if (m.stateWarned || newest <= 0 || Value(m.stateNumber) <= newest) return;
  m.stateWarned = true;
  m.host.terminal.WriteLogLine(
      host::LogLine(host::LineKind::kWarning,
                    "tavelo: warning: the state file names message " + StateLine(m.stateNumber) +
                        ", above the newest message in the base (" + NumberText(newest) +
                        "); nothing is reported until the BBS passes it",
                    "", "", true));
}

// Where the downward scan starts: at the record after the last whole slot
// when the cycle reads the partly filled slot there (where the newest
// message stands), else at the last whole slot. A 32-bit value, as the
// probe's.
int32_t ScanStart(bool lastSlot, int64_t wholeSlots) {
  return textio::ToLong(static_cast<double>(lastSlot ? wholeSlots + 1 : wholeSlots));
}

// The downward scan from record `start` to record 2 for the message whose
// number is `wanted`: true with its record in *record, or false when no
// record holds that number. The scan index gives what a record-by-record
// scan would find without reading the base again while the base is proven
// unchanged (scan_index.h).
bool FindMessage(Monitor& m, int32_t start, double wanted, MessageRecord* record) {
  m.step = kStepScan;
  return m.scanIndex.Find(m.channels, kBase, start, wanted, record);
}

// Every number after the last reported one, one scan each, until a number
// the base does not hold and that is not below the base's newest number.
// `last` is the state line as read. A cycle that reads the base's last slot
// and leaves it because the BBS is still writing it says so in
// m.lastSlotLeft.
void ScanForNewMessages(Monitor& m, CycleKind kind, Text last) {
  const bool readsLastSlot = ScansLastSlot(kind, m.changeCycles.On());
  // Every cycle reads the base afresh: what a watch proved in an earlier
  // cycle does not cover a store it cannot see.
  m.scanIndex.NewCycle();
  for (;;) {
    // A stop signal ends the catch-up after the message reported last: the
    // cycle ends as if nothing more were new, so the state file keeps every
    // message reported so far, and the wait then ends the program.
    if (m.host.stop.StopRequested()) return;
    // A long catch-up is no hang: the service manager hears that the monitor
    // goes on.
    KeepAlive(m);
    m.step = kStepWantedNumber;
    const Text wantedNumber = NumberText(Value(last) + 1);
    const double wanted = Value(wantedNumber);
    // No record can hold a number outside its number field's range.
    const bool holdable = wanted >= kLowestNumber && wanted <= kHighestNumber;

    OpenBaseForScan(m);
    const BaseNow base = ProbeBase(m);
    WarnOfStateAboveNewest(m, base.newest);

    const bool leaveLastSlot = readsLastSlot && LastSlotStillWritten(base, wanted);
    MessageRecord record;
    if (holdable && FindMessage(m, ScanStart(readsLastSlot && !leaveLastSlot, base.wholeSlots),
                                wanted, &record)) {
      last = wantedNumber;
      if (record.Size() > 0) {
        ReportMessage(m, record, last);
        NoteReported(m, last);
        // Recorded as soon as its block is whole: nothing after it, the
        // missing-text count included, can make the next run repeat it.
        m.stateNumber = last;
        m.step = kStepScan;
        ForgetMissingText(m, last);
      }
      // Reported whole, or passed over (a size of 0 or below is never reported).
      m.stateNumber = last;
      continue;
    }
    if (wanted >= base.newest) {
      m.lastSlotLeft = leaveLastSlot;
      return;
    }
    if (wanted <= kLowestNumber) {
      // A number below any a message holds (a damaged or hand-edited state
      // file): the walk passes over all of them at once, without a note, to
      // the lowest number a record holds.
      last = NumberText(kLowestNumber);
      m.stateNumber = last;
      continue;
    }
    m.step = kStepScan;
    NumberedNote(m, wanted, " [* MSG REMOVED BY GM]");
    const double value = Value(last);
    // A walk that adding one cannot advance would go on for ever: it is an
    // overflow, reported as the state file's.
    if (value + 1 == value) {
      m.step = kStepReadState;
      textio::Raise(textio::kOverflow);
    }
    last = NumberText(value + 1);
    m.stateNumber = last;
  }
}

// A printer spooler whose reader went away before it took every report
// block: the state names the message before the first block it did not take
// whole, so that the next cycle reports that one again, and nothing is lost.
void ForgetUntakenReports(Monitor& m) {
  const auto lost = static_cast<std::size_t>(m.channels.TakeLostBlocks(kReport));
  if (lost > 0 && lost <= m.reportBlocks.size()) {
    const Text& first = m.reportBlocks[m.reportBlocks.size() - lost];
    if (Value(first) - 1 < Value(m.stateNumber)) m.stateNumber = NumberText(Value(first) - 1);
  }
  m.reportBlocks.clear();
}

// The state file's line, read at the start of every cycle. A line without
// a whole number is refused as a missing state file is: read as 0 it would
// report the whole base again.
Text ReadState(Monitor& m) {
  textio::Channels& ch = m.channels;
  m.step = kStepReadState;
  // Only a regular file: a FIFO or a device there is refused at once,
  // never waited on or read for ever.
  ch.Open(kStateFileName, kTextChannel, textio::Mode::kInput, textio::Access::kDefault,
          textio::Sharing::kDefault, textio::kDefaultSlotLength, textio::Create::kIfMissing,
          textio::FileKind::kRegularFile);
  Text line = ch.ReadLine(kTextChannel);
  ch.Close(kTextChannel);
  m.stateLineKind = ClassifyStateLine(line);
  if (m.stateLineKind != StateLineKind::kNumber) {
    m.stateLineRefused = line;
    textio::Raise(textio::kTypeMismatch);
  }
  m.stateNumber = line;
  m.stateRead = true;
  return line;
}

}  // namespace

Next RunCycle(Monitor& m) {
  m.step = kStepCycleStart;
  const Waited waited = WaitForCycle(m);
  if (waited.leave) return *waited.leave;
  m.step = kStepCycleStart;
  m.lastHour = textio::Left(waited.clockText, 2);
  // Every change so far is the new cycle's to see: the changes waiting on
  // the watch are taken first. A cycle that does not read the base's last
  // slot leaves them pending, for the change cycle that follows.
  const int64_t started = m.host.clock.MonotonicMs();
  if (m.changeCycles.On() && m.boardChanges.Look(m.host.board, started)) {
    m.changeCycles.Changed(started);
  }
  m.changeCycles.CycleStarted(started, ScansLastSlot(waited.kind, m.changeCycles.On()));
  Cycle(m, waited.kind);
  m.changeCycles.CycleEnded(m.host.clock.MonotonicMs(), m.lastSlotLeft);
  return Next{Place::kRewriteState, ReopenNote::kNone};
}

void Cycle(Monitor& m, CycleKind kind) {
  textio::Channels& ch = m.channels;
  NotifyCycleBegins(m);
  m.lastSlotLeft = false;
  const Text last = ReadState(m);
  m.step = kStepCycleLineEnd;
  m.paging.HoldCycleLineEnd(kind == CycleKind::kChange);
  if (kind != CycleKind::kChange) ch.PrintLine(kConsole);
  // The state rewrite is proven before anything is reported, on a quiet
  // board too: a state file that cannot be rewritten fails the cycle as its
  // rewrite would, instead of letting every report repeat run after run.
  m.step = kStepRewriteState;
  ch.CheckReplace(kStateFileName);

  ScanForNewMessages(m, kind, last);

  m.step = kStepScan;
  ch.Close(kBase);
  if (kind == CycleKind::kChange) {
    // A change cycle that showed nothing ends as quietly: its line end is
    // still held back.
    if (!m.paging.TakeCycleLineEnd()) {
      StampedNote(m, " [END OF CHANGE CYCLE]", host::LineMark(host::LineKind::kCycleEnd));
    }
  } else if (kind != CycleKind::kSingle) {
    StampedNote(m,
                Text(" [END OF ") + (kind == CycleKind::kForced ? "FORCED" : "HOURLY") + " CYCLE]",
                host::LineMark(host::LineKind::kCycleEnd));
  }
}

// The state file is replaced as a whole (a new file renamed over it), and
// only after the report channel's output is on the disk: the state file never
// names a message whose report could still be lost. It names the last
// message reported whole: a cycle given up repeats only what was cut off.
Next RewriteState(Monitor& m) {
  m.step = kStepRewriteState;
  if (m.channels.IsOpen(kReport)) m.channels.Commit(kReport);
  ForgetUntakenReports(m);
  if (m.stateRead) {
    m.channels.ReplaceFile(kStateFileName, StateLine(m.stateNumber) + kLineEnd);
    StoreMissingText(m);
  }
  return Next{m.options.singleCycle ? Place::kEndProgram : Place::kRunCycle, ReopenNote::kNone};
}

// After an error end: the reports written whole are not thrown away. The
// report channel's output goes to the disk first; only then does the state
// file name them. Whatever fails here was already reported, or is the same
// failure again: nothing more is said.
void KeepStateAtErrorEnd(Monitor& m) {
  if (!m.stateRead) return;
  try {
    m.channels.DropBlock(kReport);
    if (m.channels.IsOpenForOutput(kReport)) m.channels.Commit(kReport);
    ForgetUntakenReports(m);
    m.channels.ReplaceFile(kStateFileName, StateLine(m.stateNumber) + kLineEnd);
  } catch (const textio::Error&) {
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace tavelo::core
