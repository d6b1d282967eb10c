// The monitor's whole state, in one object a test can make afresh, and the
// entry points of its units (one file each in src/core/).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "bbsfiles/message_base.h"
#include "core/board_changes.h"
#include "core/change_cycles.h"
#include "core/console_paging.h"
#include "core/missing_text.h"
#include "core/notify.h"
#include "core/outcome.h"
#include "core/scan_index.h"
#include "core/service_status.h"
#include "core/settings.h"
#include "core/state_line.h"
#include "core/steps.h"
#include "core/web_console.h"
#include "host/host.h"
#include "textio/channels.h"
#include "textio/errors.h"
#include "textio/text.h"

namespace tavelo::core {

using textio::Text;

// The four channels the monitor opens: the console; the report sink (the
// printer or the log), which only ever writes; the one text reader (the
// state file, a message text, the missing-text count, the log read back);
// and the base's records.
constexpr int kConsole = 1;
constexpr int kReport = 2;
constexpr int kTextChannel = 3;
constexpr int kBase = 4;

// The banner: on the start-up line and in each report's stamp line.
inline constexpr char kBanner[] = "TAVELO [ZEPHO REALTIME MSG MONITOR V11.16]";
inline constexpr char kStateFileName[] = "TAVELO.dat";
// The note of the log opened again on SIGHUP.
inline constexpr char kLogReopenedNote[] = " [LOG REOPENED ON HUP]";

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

  // The reports go to the printer: the name is exactly "LPT1" (any other
  // name, "LPT1:" among them, is opened for appending). Only then are the
  // log commands off.
  bool ToPrinter() const { return reportName == "LPT1"; }
};

// The places the program continues at. Each place is a function that
// returns where the run goes next, and the top-level loop (program.cpp) runs
// that place: no place is ever entered by a deeper call, so the run can go
// on for months without its stack growing.
enum class Place : uint8_t { kReopenReport, kRunCycle, kRewriteState, kEndProgram };

// The note ReopenReport closes with: none at start-up, the log view's after
// Ctrl-V (the start-up lines before it), the log clear's after Ctrl-K (in
// place of the start-up lines).
enum class ReopenNote : uint8_t { kNone, kViewEnded, kLogCleared };

// Where the run goes next, with what ReopenReport needs to know.
struct Next {
  Place place = Place::kRunCycle;
  ReopenNote note = ReopenNote::kNone;
};

// A deep unit that must leave for another place before it can return: a key
// wait that meets a stop signal or the end of redirected input (the log
// view's page pause, the prompt of an error end), and the refusal of a
// report name that a reopen inside a report met. It is thrown; the
// top-level loop catches it and runs the place.
struct Continue {
  Place place;
};

// The kinds of cycle, chosen by the wait. They differ in where the scan
// starts (a forced cycle and a change cycle also read the base's last,
// partly filled slot, where the newest message stands) and in the note
// that ends them (a single cycle has none; a change cycle has one only
// when it printed something: a BBS that only updates read counts leaves
// the console still).
enum class CycleKind : uint8_t {
  kFirst,   // the first cycle after start-up
  kHourly,  // the hourly cycle, in the minute chosen with /M:
  kForced,  // Ctrl-F
  kSingle,  // the one cycle of one-shot mode (/S)
  kChange,  // real time: S seconds after the first change no cycle has taken
};

// Whether a cycle of this kind reads the base's last, partly filled slot.
// In real time (`realTime`) the first cycle does too: a message the BBS
// stored just before the start would otherwise wait for a change that may
// never come.
inline bool ScansLastSlot(CycleKind kind, bool realTime) {
  return kind == CycleKind::kForced || kind == CycleKind::kChange ||
         (realTime && kind == CycleKind::kFirst);
}

// What the wait ends with: a cycle of its kind, or, when `leave` is set, the
// place the program goes on at instead (the end, or the reopen after a log
// command).
struct Waited {
  CycleKind kind = CycleKind::kHourly;
  std::optional<Next> leave;
  Text clockText;  // the clock's time text the wait read last ("hh:mm:ss")
};

// The date and time of a stamp, from the clock at the moment of its use:
// "R:yymmdd" and "/hhmmz".
struct TimeStamp {
  Text datePart;
  Text timePart;
  // The stamp of a console note: month and day, "/", hour and minute.
  Text Note() const;
};

// The monitor's state: what lives from one place to the next. What a single
// operation needs it is given, and returns what it found.
struct Monitor {
  // The seams are the host's, the terminal seen through the web console's
  // tap (which passes everything on, and copies the console to the web
  // console while it serves).
  explicit Monitor(host::Host& h)
      : web(h),
        seams(h.files, h.board, h.printers, web.tap, h.clock, h.stop, h.commands, h.web, h.service),
        host(seams),
        channels(seams) {}
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // The web console (TAVELO_WEB): what the monitor keeps of it, and its tap
  // of the console. Made before the seams that refer to the tap.
  WebSide web;
  host::Host seams;
  host::Host& host;
  textio::Channels channels;

  Options options;
  Settings settings;  // from the environment, before the run

  // The console: the lines counted since the column header, and the line
  // end a change cycle holds back.
  ConsolePaging paging;

  // The wait: the first pass returns at once; the hour the latest cycle
  // started in; the last key the wait read (a cycle that becomes due while
  // it is still Ctrl-F counts as forced).
  bool firstPass = true;
  Text lastHour;
  Text lastKey;
  // The latest hourly cycle, on the monotonic clock and as the wall clock
  // read then (ms since 1970): a wall clock stepped back over an hour must
  // not run a second hourly cycle within the same hour of real time.
  std::optional<int64_t> lastHourlyMonotonic;
  int64_t lastHourlyWallMs = 0;
  // Real time (TAVELO_REALTIME): when a change cycle is due, and how the
  // board's changes are learnt.
  ChangeCycles changeCycles;
  BoardChanges boardChanges;
  // The cycle left the base's last slot to a later cycle: the BBS was still
  // writing the record there.
  bool lastSlotLeft = false;

  // The state file: the number it is to hold, the last message whose report
  // is whole (its summary line, and its block unless it was filtered out),
  // or that a cycle passed over (removed, empty). A cycle given up part of
  // the way keeps it, so that the next cycle repeats only the message that
  // was cut off; the state written at any end of the program is this one.
  // Kept as text, as the line was read: a cycle that finds nothing writes it
  // back exactly as it was.
  Text stateNumber;
  bool stateRead = false;  // a state line was read in this run
  // A state line refused (no number, or not a whole one), for the line that
  // explains the end.
  StateLineKind stateLineKind = StateLineKind::kNumber;
  Text stateLineRefused;
  bool stateWarned = false;  // a state number above the newest message was told

  // The message whose report is under way ("" between reports), for the
  // lines that explain a failure inside it.
  Text reporting;
  // The numbers of the messages whose report blocks went to the report
  // channel since the state was last rewritten, oldest first.
  std::vector<Text> reportBlocks;
  MissingText missingText;  // the message whose text file is missing, if any
  Notifications notify;     // the notification commands queued and running
  // The report file did not exist before this run's open created it.
  bool reportCreated = false;

  // The base: found in this run (a base missing later is the BBS at work),
  // and what the scans learnt of it.
  bool baseFound = false;
  ScanIndex scanIndex;

  // What the service manager was told (service_status.h).
  ServiceState serviceState;

  // Error handling: the step number of the running operation.
  int32_t step = 0;
  // How the run ends: the exit status and the line that explains an error
  // end.
  Outcome outcome;
};

// The step number of an operation: set for the operation's own work. In a
// shared routine (ConsoleHeader, RefreshStamps, WaitKey ...) it stands
// wherever the routine is called from: when the routine returns normally
// the caller's step number comes back; when it fails, its own stays for the
// error handler to report.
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
// Options already read: opens the console and takes the board; then the
// report channel, or the end when another monitor holds the board.
Next StartUp(Monitor& m);
// Ends the program (status 1, with its line) when the report name reaches a
// file of the board; otherwise tells whether the name reaches a file that
// exists.
bool CheckReportName(Monitor& m);
// Whether the report file `name` reaches one of the board's own files (the
// base, the state file, a message text, as typed or through links), which
// the reports must never be appended to; *exists tells whether it reached
// an existing file.
bool ReachesBoardFile(host::Host& host, const Text& name, bool* exists);
// `what` names the board file when it is known ("the text file of message
// 1051"); the report channel is left as it is.
[[noreturn]] void RefuseReportName(Monitor& m, const Text& what = Text());
// Ends the program as RefuseReportName does when the text file open on the
// text channel, that of message `number`, is the report file itself.
void RefuseTextThatIsTheReport(Monitor& m, const Text& number);
// The one-monitor lock of the board directory: false, with the error end
// told, when another monitor holds it; warns where it does not reach every
// view of the board.
bool LockBoard(Monitor& m);
// The warning for a lock that does not reach every view of the board in
// `directory`; "" for one that does.
Text BoardLockWarning(const Text& directory, const host::BoardLock& lock);
// At an error end: a report file this run created and left empty goes.
void RemoveEmptyReportFile(Monitor& m);
void OpenReportChannel(Monitor& m);  // the printer, or the log for appending
// The place: the report channel opened again, the start-up lines and the
// note; then the cycle.
Next ReopenReport(Monitor& m, ReopenNote note);
// Opens the report channel again when a retried failure left it closed.
void ReportChannelAgain(Monitor& m);
// The column header when it is due (23 lines since the last, or asked for),
// and the header at once.
void ConsoleHeader(Monitor& m, bool withLineEnd);
void PrintConsoleHeader(Monitor& m, bool withLineEnd);
// The place: every channel closed; returns the exit status.
int EndProgram(Monitor& m);

// ---- notes.cpp
TimeStamp RefreshStamps(Monitor& m);
// Returns the stamp it showed. `mark` says what the note is, for the
// journal (host::Terminal::MarkConsoleLine).
TimeStamp StampedNote(Monitor& m, const Text& note, const host::LineMark& mark);
// The note of a message the BBS removed.
void NumberedNote(Monitor& m, double number, const Text& note);
// The line end a change cycle opens with, when it is still due: printed
// before the first line the cycle shows.
void CycleLineEnd(Monitor& m);
void ClearScreen(Monitor& m);

// ---- wait_loop.cpp
Waited WaitForCycle(Monitor& m);
void WaitKey(Monitor& m);
void HitAnyKey(Monitor& m);

// ---- cycle.cpp
// The place: the wait, then one cycle of the kind it chose; then the state
// rewrite (or where the wait left for).
Next RunCycle(Monitor& m);
// One cycle of a kind: the state read, the scans and reports, the end note.
void Cycle(Monitor& m, CycleKind kind);
// The place: the state rewrite; then the next cycle, or the end in one-shot
// mode.
Next RewriteState(Monitor& m);
// The state of the reports written whole, kept at an error end.
void KeepStateAtErrorEnd(Monitor& m);

// ---- report.cpp: the report of one message, its record as the scan read
// it and its number as the cycle keeps it (the name of its text file).
void ReportMessage(Monitor& m, const bbsfiles::MessageRecord& record, const Text& number);
Text AgeText(const bbsfiles::MessageRecord& r);

// ---- hold_release.cpp
void HoldCommand(Monitor& m);
void ReleaseCommand(Monitor& m);

// ---- log_commands.cpp: both go on at ReopenReport, with their note.
Next ViewLog(Monitor& m);
Next ClearLog(Monitor& m);
// SIGHUP where the keyboard is off (a service): the log is opened again by
// its name, as at start-up, after what was written to it is on the disk
// (logrotate has moved it away); its note on the console. In the wait.
void ReopenLog(Monitor& m);

// ---- explain.cpp: the lines that explain a failure in words, from the
// error (its number and the failure it carries) and the step.
// The line for an error end: "tavelo: cannot open the report file "X":
// path not found (Not a directory); error 76 at step 102".
Text ExplainEnd(const Monitor& m, const textio::Error& error);
// The line for a busy or device note in one-shot mode: "tavelo: message
// 1043: its text file is in use by another program; it will be reported by
// the next run".
Text ExplainBusy(const Monitor& m, const textio::Error& error);
// The number of the message whose report the failure came in, as those
// lines name it; "" when it came outside a report.
Text ReportingMessage(const Monitor& m, const textio::Error& error);

// A failure of the missing-text count's file (missing_text.h), for its
// warning: "cannot rewrite the count of a missing message text
// "TAVELO.mis" in /board: path or file access error (Permission denied)".
Text ExplainMissingTextFailure(const Monitor& m, const textio::Error& error);

// ---- error_handler.cpp: classifies the failure, prints its line, and
// returns where the program goes on.
Place HandleError(Monitor& m, const textio::Error& error);

// ---- web_console.cpp: the web console, when TAVELO_WEB asks for it (not in
// one-shot mode). Each of these does nothing while it does not serve.
// At start-up, with the board's lock taken: the token (the key file made
// at the first start), the server, and a line on standard error that says
// where it is and where its token is kept. False, with the error end told,
// when it cannot start.
bool StartWebConsole(Monitor& m);
// At the end: the open console line published, the requests still held
// answered, the server ended.
void StopWebConsole(Monitor& m);
// In each pass of the wait: the requests the server put in, each done as
// its key does (a forced cycle, the hold counter, the release, the log
// clear) or read (a page of the log, the traffic), and answered; the end
// of the wait when one asks for it (a forced cycle, the log clear). An
// action that fails is answered before its failure goes on.
std::optional<Waited> ServeWebRequests(Monitor& m, const Text& clock);
// What the wait's sleep watches for requests; nullptr when none serves.
host::WebService* WebRequests(Monitor& m);
// A cycle or a command may have changed the base: the board's state is
// read again at the next wait.
void WebBoardChanged(Monitor& m);
// Before the wait sleeps: the board's state read when due, and the status
// published when a part of it changed.
void WebStatus(Monitor& m);
// Whether the report blocks are wanted whole (WebReport).
bool WebWantsBlocks(const Monitor& m);
void WebReport(Monitor& m, web::ReportRow row);
// A busy state the handler showed (its note and stamp), with its reason.
void WebBusy(Monitor& m, const Text& note, const TimeStamp& stamp, const Text& reason);

}  // namespace tavelo::core
