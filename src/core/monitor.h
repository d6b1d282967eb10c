// The monitor's whole state, in one object a test can make afresh, and the
// entry points of its units (one file each in src/core/).
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "bbsfiles/message_base.h"
#include "core/missing_text.h"
#include "core/scan_index.h"
#include "core/state_line.h"
#include "core/steps.h"
#include "platform/host.h"
#include "textio/channels.h"
#include "textio/text.h"

namespace tavelo::core {

using textio::Text;

// Channel numbers.
constexpr int kConsole = 1;
constexpr int kReport = 2;
constexpr int kTextChannel = 3;
constexpr int kBase = 4;

inline constexpr char kBanner[] = "TAVELO [ZEPHO REALTIME MSG MONITOR V11.16]";
inline constexpr char kStateFileName[] = "TAVELO.dat";

// Exit statuses: a normal end, an error end, and a one-shot cycle given up
// over a busy or device state (EX_TEMPFAIL: the next run tries again).
constexpr int kExitNormal = 0;
constexpr int kExitError = 1;
constexpr int kExitTryAgain = 75;

// The column header, on the console and at the head of each report block.
// It is printed as these two items.
inline constexpr char kColumnHeaderLeft[] = "  Msg# Stat  Size  To    From   @ BBS";
inline constexpr char kColumnHeaderRight[] = "  Date/Time Subject";

// The keys the wait acts on, as a key read gives them.
inline constexpr char kCtrlE[] = "\x05";  // end the program
inline constexpr char kCtrlF[] = "\x06";  // a forced cycle now
inline constexpr char kCtrlH[] = "\x08";  // release the held messages
inline constexpr char kCtrlI[] = "\x09";  // raise the hold counter
inline constexpr char kCtrlK[] = "\x0b";  // clear the log file
inline constexpr char kCtrlV[] = "\x16";  // view the log file

// Settings read once from the command line.
struct Options {
  bool formFeed = false;         // "/F"
  int routingLevel = 0;          // "/H" 1, "/H2" 2
  Text cycleMinute = "00";       // "/M:"
  Text reportName = "LPT1";      // "/O:", upper-cased as the options are
  Text reportFileName = "LPT1";  // the same text as typed (a new log file takes this spelling)
  bool heldOnly = false;         // "/PH"
  bool singleCycle = false;      // "/S"
};

// The places the program continues at. They are entered, not called: a unit
// that continues elsewhere throws Continue, and the top-level loop (program.cpp)
// runs the place named.
enum class Place : uint8_t { kReopenReport, kRunCycle, kRewriteState, kEndProgram };

struct Continue {
  Place place;
};

struct Monitor {
  explicit Monitor(platform::Host& h) : host(h), channels(h) {}

  platform::Host& host;
  textio::Channels channels;

  // Start-up (options and flags).
  Text banner = kBanner;
  Options options;
  bool firstPass = true;    // the wait's first pass returns at once
  bool logCleared = false;  // ReopenReport shows the log clear's note
  bool viewEnded = false;   // ReopenReport shows the log view's closing note
  int consoleLineCount = 0;

  // Time stamps, rebuilt by RefreshStamps.
  Text datePart;  // "R:yymmdd"
  Text timePart;  // "/hhmmz"

  // Poll cycle.
  Text lastNumber;
  // The number the state file is to hold: the last message whose report
  // is whole (its summary line, and its block unless it was filtered out),
  // or that the cycle passed over (removed, empty). A cycle given up part
  // of the way keeps it, so the next cycle repeats only the message that
  // was cut off; the state written at any end of the program is this one.
  Text stateNumber;
  Text wantedNumber;
  Text topNumber;
  int32_t scanStart = 0;
  Text lastHour;
  bool stateRead = false;  // a state file line was read in this run
  // A state line refused (no number, or not a whole one), for the line that
  // explains the end.
  StateLineKind stateLineKind = StateLineKind::kNumber;
  Text stateLineRefused;
  MissingText missingText;  // the message whose text file is missing, if any
  // The numbers of the messages whose report blocks went to the report
  // channel since the state was last rewritten, oldest first.
  std::vector<Text> reportBlocks;
  bool baseFound = false;     // the base was opened in this run
  bool stateWarned = false;   // the state number above the newest message was told
  bool cycleGivenUp = false;  // the latest cycle ended through a busy or device class
  // The report file did not exist before this run's open created it.
  bool reportCreated = false;
  bbsfiles::MessageRecord record;
  ScanIndex scanIndex;  // what the scans learnt of the base, while it is unchanged

  // Wait loop.
  Text clockText;
  Text lastKey;

  // Error handling: the step number of the running operation, and whether
  // the handler is running.
  int32_t step = 0;
  bool handlerActive = false;
  int exitStatus = 0;
  // What the failing channel operation was doing (taken from the channels
  // when the failure is caught), and the line that explains an error end,
  // written on standard error once the program has ended ("" when none).
  textio::Failure failure;
  Text explanation;
};

// The step number of a shared routine (ConsoleHeader, RefreshStamps,
// WaitKey ...): set for the routine's own operations, wherever it is called
// from. When the routine returns normally the caller's step number comes
// back; when it fails, its own stays for the error handler to report.
// Straight-line code of a unit simply assigns m.step.
class StepScope {
 public:
  StepScope(Monitor& m, int32_t step)
      : m_(m), saved_(m.step), uncaught_(std::uncaught_exceptions()) {
    m.step = step;
  }
  ~StepScope() {
    if (std::uncaught_exceptions() == uncaught_) m_.step = saved_;
  }
  StepScope(const StepScope&) = delete;
  StepScope& operator=(const StepScope&) = delete;

 private:
  Monitor& m_;
  int32_t saved_;
  int uncaught_;
};

// ---- program.cpp: the whole run; returns the exit status.
int Run(Monitor& m, const Text& commandTail);

// ---- startup.cpp
Options ReadOptions(const Text& commandTail);
void StartUp(Monitor& m);  // options already read: opens the console
// Ends the program (status 1, with its line) when the report name reaches a
// file of the board; otherwise tells whether the name reaches a file that
// exists.
bool CheckReportName(Monitor& m);
[[noreturn]] void RefuseReportName(Monitor& m);
// The one-monitor lock of the board directory; ends the program when
// another monitor holds it.
void LockBoard(Monitor& m);
// At an error end: a report file this run created and left empty goes.
void RemoveEmptyReportFile(Monitor& m);
void OpenReportChannel(Monitor& m);  // the printer, or the log for appending
void ReopenReport(Monitor& m);       // then continues at the cycle
// Opens the report channel again when a retried failure left it closed.
void ReportChannelAgain(Monitor& m);
void ConsoleHeader(Monitor& m, bool withLineEnd);
void EndProgram(Monitor& m);  // closes everything; sets nothing else

// ---- notes.cpp
void RefreshStamps(Monitor& m);
void StampedNote(Monitor& m, const Text& note);
void NumberedNote(Monitor& m, double number, const Text& note);
void ClearScreen(Monitor& m);

// ---- wait_loop.cpp
void WaitForCycle(Monitor& m);
void WaitKey(Monitor& m);
void HitAnyKey(Monitor& m);

// ---- cycle.cpp
// Loops for ever; leaves only by throwing (Continue or textio::Error).
[[noreturn]] void RunCycle(Monitor& m);
// The state rewrite and what follows it: returns the next place.
Place RewriteState(Monitor& m);
// The state of the reports written whole, kept at an error end.
void KeepStateAtErrorEnd(Monitor& m);

// ---- report.cpp: the report of the message in m.record, named by m.lastNumber.
void ReportMessage(Monitor& m);
Text AgeText(const bbsfiles::MessageRecord& r);

// ---- hold_release.cpp
void HoldCommand(Monitor& m);
void ReleaseCommand(Monitor& m);

// ---- log_commands.cpp: both end by continuing at ReopenReport.
[[noreturn]] void ViewLog(Monitor& m);
[[noreturn]] void ClearLog(Monitor& m);

// ---- explain.cpp: the lines that explain a failure in words, from its
// error number, the step and m.failure.
// The line for an error end: "tavelo: cannot open the report file "X":
// path not found (Not a directory); error 76 at step 102".
Text ExplainEnd(const Monitor& m, int16_t error);
// The line for a busy or device note in one-shot mode: "tavelo: message
// 1043: its text file is in use by another program; it will be reported by
// the next run".
Text ExplainBusy(const Monitor& m, int16_t error);

// ---- error_handler.cpp: classifies the failure, prints its line, and
// returns where the program goes on.
Place HandleError(Monitor& m, int16_t errorNumber);

}  // namespace tavelo::core
