// Start-up and the program's two ends: the option scan of the command line,
// the console channel, the report channel with the banner line and the
// column header, the header itself with its line count, and the closing of
// everything when the program ends.
#include <initializer_list>
#include <string>
#include <vector>

#include "bbsfiles/message_base.h"
#include "core/missing_text.h"
#include "core/monitor.h"
#include "textio/channels.h"
#include "textio/errors.h"
#include "textio/names.h"
#include "textio/text.h"

namespace tavelo::core {
namespace {

using textio::Instr;
using textio::Mid;

constexpr int kWidth = 80;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool SameNameIgnoringCase(const Text& a, const Text& b) {
  return textio::UpperCase(a) == textio::UpperCase(b);
}

bool AllDigits(const Text& t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Both names reach one existing file (any spelling, any path, any link).
bool SameFile(host::Host& host, const Text& a, const Text& b) {
  host::FileId x;
  host::FileId y;
  return host.files.IdentifyName(a, &x) == host::Fault::kNone &&
         host.files.IdentifyName(b, &y) == host::Fault::kNone && x == y;
}

// A name as its directory part (up to and with its last separator, "" in
// the working directory) and its last name (trailing separators left out).
void SplitName(const Text& name, Text* directory, Text* last) {
  std::size_t end = name.size();
  while (end > 0 && IsSeparator(name[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !IsSeparator(name[start - 1])) --start;
  *directory = name.substr(0, start);
  *last = name.substr(start, end - start);
}

// A name the board gives its own files in the working directory: digits
// only (a message text file, whether the BBS has written it yet or not),
// the message base's, the state file's, or the missing-text count's (the
// monitor's own), in any case.
bool IsBoardName(const Text& last) {
  if (AllDigits(last)) return true;
  for (const char* board : {bbsfiles::kBaseFileName, kStateFileName, kMissingTextFileName}) {
    if (SameNameIgnoringCase(last, board)) return true;
  }
  return false;
}

// Whether a report name reaches one of the board's own files: by a board
// name in the working directory, as typed or where the symbolic links it
// passes lead (LOG.TXT -> 1051), or as the same file as the base or the
// state file by any other name. A board file that does not exist yet is
// caught by its name in the working directory, so that the report's open
// cannot create it either. *exists tells whether the name reached an
// existing file (a device: true).
bool IsBoardFile(host::Host& host, const Text& name, bool* exists) {
  *exists = true;
  if (textio::ClassifyName(name).kind != textio::NameKind::kFile) return false;  // devices
  Text directory;
  Text last;
  SplitName(name, &directory, &last);
  if (IsBoardName(last) && SameFile(host, directory.empty() ? "." : directory, ".")) return true;
  // The report name is looked up once for both board files (a name that
  // does not exist costs a scan of its directory for a case variant).
  host::FileId named;
  const host::Fault lookup = host.files.IdentifyName(name, &named);
  *exists = lookup != host::Fault::kNotFound;
  if (lookup != host::Fault::kNone) return false;
  for (const char* board : {bbsfiles::kBaseFileName, kStateFileName}) {
    host::FileId id;
    if (host.files.IdentifyName(board, &id) == host::Fault::kNone && id == named) return true;
  }
  // Where the name leads, links followed, against where the board is.
  SplitName(host.files.AbsolutePath(name), &directory, &last);
  while (directory.size() > 1 && IsSeparator(directory.back())) directory.pop_back();
  return IsBoardName(last) && directory == host.files.AbsolutePath(".");
}

// Whether the report file open on its channel is a file of the board after
// all: the same file as the base or the state file (a link, or a name
// that reached it another way between the check of its name and its open),
// or, when it has several names, one of the message text files.
bool OpenReportIsBoardFile(Monitor& m) {
  host::FileId id;
  int names = 1;
  if (!m.channels.IdentifyFile(kReport, &id, &names)) return false;
  for (const char* board : {bbsfiles::kBaseFileName, kStateFileName}) {
    host::FileId other;
    if (m.host.files.IdentifyName(board, &other) == host::Fault::kNone && other == id) return true;
  }
  if (names <= 1) return false;
  std::vector<std::string> entries;
  if (m.host.files.Match("*", &entries) != host::Fault::kNone) return false;
  for (const std::string& entry : entries) {
    host::FileId other;
    if (AllDigits(entry) && m.host.files.IdentifyName(entry, &other) == host::Fault::kNone &&
        other == id) {
      return true;
    }
  }
  return false;
}

// The start-up line: the banner and the last 12 characters of the report
// name (all of it when shorter), in brackets.
void PrintStartUpLine(Monitor& m) {
  m.host.terminal.MarkConsoleLine(host::LineMark(host::LineKind::kStartUp));
  m.channels.Print(kConsole, {"   ", kBanner, " [", textio::Right(m.options.reportName, 12), "]"},
                   true);
}

}  // namespace

// Every option is a plain substring search of the whole upper-cased line, so
// an option is also found inside the value of another one. Upper-casing keeps
// every position, which is how the report name is also taken as typed.
Options ReadOptions(const Text& commandTail) {
  Options o;
  std::size_t first = 0;
  while (first < commandTail.size() && commandTail[first] == ' ') ++first;
  const Text typed = commandTail.substr(first);
  const Text line = textio::UpperCase(typed);

  o.formFeed = Instr(line, "/F") > 0;
  if (Instr(line, "/H") > 0) o.routingLevel = 1;
  if (Instr(line, "/H2") > 0) o.routingLevel = 2;
  if (const int at = Instr(line, "/M:"); at > 0) {
    o.cycleMinute = Mid(line, at + 3, 2);
  } else {
    o.cycleMinute = "00";
  }
  if (const int at = Instr(line, "/O:"); at > 0) {
    o.reportName = Mid(line, at + 3);
    o.reportFileName = Mid(typed, at + 3);
  } else {
    o.reportName = "LPT1";
    o.reportFileName = "LPT1";
  }
  if (Instr(line, "/PH") > 0) o.heldOnly = true;
  o.singleCycle = Instr(line, "/S") > 0;
  return o;
}

Next StartUp(Monitor& m) {
  if (m.options.singleCycle) {
    m.step = kStepOpenNul;
    m.channels.Open("NUL", kConsole, textio::Mode::kOutput);
  } else {
    m.step = kStepOpenConsole;
    m.channels.Open("CONS:", kConsole, textio::Mode::kOutput);
  }
  m.step = kStepOpenConsole;
  m.channels.SetWidth(kConsole, kWidth);
  if (!LockBoard(m)) return Next{Place::kEndProgram, ReopenNote::kNone};
  // The web console starts with the board taken, and before the first
  // cycle, so that the page shows that cycle as it goes.
  if (!StartWebConsole(m)) return Next{Place::kEndProgram, ReopenNote::kNone};
  return Next{Place::kReopenReport, ReopenNote::kNone};
}

// One monitor at a time in a board directory: a second one (a cron job
// beside the running monitor) would report every message a second time into
// the same log. It ends before it writes anything. The lock dies with the
// process that holds it, so a killed run never blocks the next one; with it
// held, the temporaries a killed run's state rewrite left behind are removed.
// Where the lock does not reach every way to the board (a FUSE view that
// keeps locks to itself, a network file system), a second monitor through
// another view goes unseen: said at every start, on standard error.
bool LockBoard(Monitor& m) {
  host::BoardLock lock;
  if (m.host.board.LockDirectory(".", kStateFileName, &lock) == host::Fault::kNone) {
    if (const Text warning = BoardLockWarning(m.host.files.AbsolutePath("."), lock);
        !warning.empty()) {
      m.host.terminal.WriteLogLine(host::LogLine(host::LineKind::kWarning, warning, "", "", true));
    }
    m.host.board.RemoveStaleTemporaries(".", {kStateFileName, kMissingTextFileName});
    return true;
  }
  m.outcome.ErrorEnd("tavelo: another monitor" +
                     (lock.holder > 0 ? " (process " + std::to_string(lock.holder) + ")" : Text()) +
                     " is running in " + m.host.files.AbsolutePath("."));
  return false;
}

Text BoardLockWarning(const Text& directory, const host::BoardLock& lock) {
  const Text on = "tavelo: warning: " + directory + " is on " +
                  (lock.fileSystem.empty() ? Text("a file system") : lock.fileSystem);
  switch (lock.reach) {
    case host::LockReach::kEveryView: return "";
    case host::LockReach::kThisView:
      return on +
             ", which keeps the monitor's lock to this view of the board: a second monitor "
             "through another view (the directory itself, another mount) cannot be detected";
    case host::LockReach::kUnknown: break;
  }
  return on +
         ", where the monitor's lock cannot be taken or may not reach other machines: a second "
         "monitor through another view of the board cannot be detected";
}

bool ReachesBoardFile(host::Host& host, const Text& name, bool* exists) {
  return IsBoardFile(host, name, exists);
}

// A report name that reaches a file of the board would have the reports
// appended to the message base, the state file or a message text file (the
// report of message 3 into the file 3, without end). Nothing has been
// written or created yet: the program says so and ends with a failure.
bool CheckReportName(Monitor& m) {
  bool exists = true;
  if (m.options.ToPrinter() || !IsBoardFile(m.host, m.options.reportFileName, &exists)) {
    return exists;
  }
  RefuseReportName(m);
}

void RefuseReportName(Monitor& m, const Text& what) {
  const Text first = " Error: /O:" + m.options.reportName + " is a file of the board! ";
  constexpr char kSecond[] = " (See documentation for help).";
  m.outcome.ErrorEnd(
      "tavelo: the report file \"" + m.options.reportFileName + "\" is " +
      (what.empty()
           ? Text("a file of the board (the message base, the state file or a message text "
                  "file); nothing was written")
           : what + " under another name; nothing was written into it"));
  const host::LineMark mark(host::LineKind::kReportRefused, "", m.outcome.explanation());
  if (m.options.singleCycle) {
    m.host.terminal.WriteLogLine(
        host::LogLine(mark.kind, first + kSecond, mark.number, mark.reason, true));
  }
  m.step = kStepReportNameRefused;
  m.channels.PrintLine(kConsole);
  m.host.terminal.MarkConsoleLine(mark);
  m.channels.Print(kConsole, {first, kSecond}, true);
  if (!m.options.singleCycle) HitAnyKey(m);
  throw Continue{Place::kEndProgram};
}

// A message text that is the report file under another name (a second name
// made while the monitor runs, or one that the checks of the report file's
// open could not see, as on a file system that shows one name for every
// file) would get its own report written into it. The text is open and
// nothing of the message is printed yet: the program ends as when the
// report name is refused, and the state file names the last report
// written whole, so that the message is reported once the report file is
// another.
void RefuseTextThatIsTheReport(Monitor& m, const Text& number) {
  if (!m.channels.SameFile(kTextChannel, kReport)) return;
  m.channels.Close(kTextChannel);
  RefuseReportName(m, "the text file of message " + number);
}

// Every open of the report file is checked against the board's files,
// at start-up and at each reopen (after Ctrl-V and Ctrl-K, after a retried
// failure): a name the BBS or anyone else turned into a link to the base
// between two opens must not get the reports appended to the base.
void OpenReportChannel(Monitor& m) {
  textio::Channels& ch = m.channels;
  m.step = kStepReportNameTest;
  if (m.options.ToPrinter()) {
    m.step = kStepOpenPrinter;
    ch.Open("LPT1:", kReport, textio::Mode::kOutput);
  } else {
    const bool existed = CheckReportName(m);
    // The file is opened by the name as typed: a new log file takes that
    // spelling. The banner line shows the upper-cased name.
    m.step = kStepOpenLog;
    ch.Open(m.options.reportFileName, kReport, textio::Mode::kAppend);
    if (!existed) m.reportCreated = true;
    if (OpenReportIsBoardFile(m)) {
      ch.Close(kReport);
      RefuseReportName(m);
    }
  }
  m.step = kStepOpenPrinter;
  ch.SetWidth(kReport, kWidth);
}

// A report file this run made and that is still empty at an error end
// (started in the wrong directory, say) goes again: the run leaves nothing
// behind. It is looked at on the text channel, which every error end has
// closed. Whatever fails here changes nothing of what was reported.
void RemoveEmptyReportFile(Monitor& m) {
  if (!m.reportCreated || m.options.ToPrinter()) return;
  textio::Channels& ch = m.channels;
  try {
    if (ch.IsOpen(kReport)) {
      if (ch.LengthOf(kReport) != 0) return;
      ch.Close(kReport);
    }
    host::FileId id;
    int names = 1;
    ch.Open(m.options.reportFileName, kTextChannel, textio::Mode::kInput);
    const bool empty =
        ch.AtEnd(kTextChannel) && ch.IdentifyFile(kTextChannel, &id, &names) && names == 1;
    ch.Close(kTextChannel);
    if (empty) ch.Delete(m.options.reportFileName);
  } catch (const textio::Error&) {
  }
}

// A failure that the handler retried can leave the report channel closed:
// the printer missing at start-up, the log held when it is opened again
// after Ctrl-V or Ctrl-K, a view of the log cut short. Before a report
// writes to it, it is opened again as at start-up, and the console shows
// the start-up line once more, followed by the column header.
void ReportChannelAgain(Monitor& m) {
  if (m.channels.IsOpen(kReport)) return;
  StepScope scope(m, kStepOpenPrinter);
  OpenReportChannel(m);
  m.step = kStepReopenLines;
  PrintStartUpLine(m);
  m.paging.StartUpLineShownAgain();
}

// At start-up and after the log view: the banner line with the end of the
// report name, two empty lines and the column header, its line left open.
// After the log clear: its note in place of all that.
Next ReopenReport(Monitor& m, ReopenNote note) {
  textio::Channels& ch = m.channels;
  OpenReportChannel(m);

  m.step = kStepReopenLines;
  if (note != ReopenNote::kLogCleared) {
    PrintStartUpLine(m);
    ch.PrintLine(kConsole);
    ch.PrintLine(kConsole);
    PrintConsoleHeader(m, false);
    m.paging.StartUpLinesPrinted();
  }
  if (note != ReopenNote::kNone) {
    ch.PrintLine(kConsole);
    const bool viewEnded = note == ReopenNote::kViewEnded;
    StampedNote(m, viewEnded ? " [END  VIEWLOG  CYCLE]" : " [LOG FILE IS CLEARED]",
                host::LineMark(viewEnded ? host::LineKind::kLogView : host::LineKind::kLogCleared));
  }
  return Next{Place::kRunCycle, ReopenNote::kNone};
}

// The header is due after 23 counted console lines, or when a reopen of the
// report channel has shown the start-up line again.
void ConsoleHeader(Monitor& m, bool withLineEnd) {
  CycleLineEnd(m);
  if (m.paging.HeaderDue()) PrintConsoleHeader(m, withLineEnd);
}

void PrintConsoleHeader(Monitor& m, bool withLineEnd) {
  StepScope scope(m, kStepColumnHeader);
  m.host.terminal.MarkConsoleLine(host::LineMark(host::LineKind::kColumnHeader));
  m.channels.Print(kConsole, {kColumnHeaderLeft, kColumnHeaderRight}, withLineEnd);
  m.paging.HeaderPrinted();
}

// Every channel is closed, pending output written and the files synced. The
// report, text and base channels go first, one by one, while the console is
// still open: when one of them cannot be written out, the error handler can
// still say so on the console. A channel whose output cannot be written is
// closed all the same, so that ending again after the handler cannot fail on
// it a second time.
// At an error end the state of the reports written whole is kept first, and
// a report file this run created and left empty goes. The web console ends
// first: nothing is asked of the monitor after its last wait.
int EndProgram(Monitor& m) {
  StopWebConsole(m);
  TellStopping(m);
  FinishNotifications(m);
  if (m.outcome.IsErrorEnd()) {
    KeepStateAtErrorEnd(m);
    RemoveEmptyReportFile(m);
  }
  m.step = kStepEndProgram;
  for (int channel : {kReport, kTextChannel, kBase}) {
    if (!m.channels.IsOpen(channel)) continue;
    try {
      m.channels.Commit(channel);
    } catch (const textio::Error&) {
      try {
        m.channels.Close(channel);
      } catch (const textio::Error&) {
        // The first failure is the one reported.
      }
      throw;
    }
    m.channels.Close(channel);
  }
  m.channels.CloseAllAndFlush();
  return m.outcome.status();
}

}  // namespace tavelo::core
