// What the sysop's log (the systemd journal) is told, beside the console:
// the kinds of line the monitor writes, each with a priority and a fixed
// MESSAGE_ID of its own, the fields of an entry, the text as an entry
// holds it, and the rule that cuts the console's bytes into lines. Both
// hosts share these rules: the Linux terminal sends the entries to the
// journal (host/linux/journal.h), the double records them for the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavelo::host {

// The kinds of line. Each has a name (the entry's TAVELO_NOTE), a
// MESSAGE_ID and a priority: journalctl MESSAGE_ID=... finds every line of
// one kind. The ids never change once released.
enum class LineKind : uint8_t {
  kConsole,        // a console line of no kind below (a prompt, the log view, the end's notes)
  kStartUp,        // the banner line
  kColumnHeader,   // the console's column header
  kSummary,        // the summary line of a message reported
  kRemoved,        // a message the BBS removed
  kCycleEnd,       // the note that ends a cycle
  kHold,           // the hold counter raised
  kRelease,        // the held messages released
  kLogView,        // the end of the log view
  kLogCleared,     // the log cleared
  kLogReopened,    // the log opened again on SIGHUP
  kFileInEdit,     // a text file or the base away: the cycle is given up
  kForward,        // a file held by another program: the cycle is given up
  kOutputDevice,   // the printer or log failed: the cycle is given up
  kNotifyFail,     // a notification command failed
  kNotifyOutput,   // a line a notification command wrote on its standard error
  kTextMissing,    // a message reported without its text
  kWarning,        // a warning (the board's lock, the watch, a setting)
  kStateMissing,   // the state file is missing: the program ends
  kBaseMissing,    // the message base is missing: the program ends
  kReportRefused,  // the report name reaches a file of the board: the program ends
  kErrorEnd,       // any other error that ends the program
};

// The journal's priorities (syslog's numbers) the monitor uses: reports at
// info, failures it rides out at warning, its error ends at err.
enum class Priority : uint8_t { kErr = 3, kWarning = 4, kInfo = 6 };

struct LineKindInfo {
  const char* name;       // TAVELO_NOTE: "summary", "output-device" ...
  const char* messageId;  // 32 lower-case hexadecimal digits
  Priority priority;
};

const LineKindInfo& InfoOf(LineKind kind);
// Every kind, in the order of the enum (for the documentation's table and
// its test).
std::vector<LineKind> AllLineKinds();

// What a console line is about, told before its first byte: its kind, the
// message it is about ("" for none), and for a failure the reason.
struct LineMark {
  LineMark(LineKind k = LineKind::kConsole, std::string n = "", std::string r = "")
      : kind(k), number(std::move(n)), reason(std::move(r)) {}

  LineKind kind = LineKind::kConsole;
  std::string number;
  std::string reason;
};

// A line for the sysop beside the console: why a failure happened, a
// warning, a line of a notification command's standard error. `text` is
// the line as standard error shows it (without its line end);
// `standardError` says that it belongs there too where no journal takes it
// (in one-shot mode, and the warnings).
struct LogLine {
  LogLine(LineKind k, std::string t, std::string n = "", std::string r = "", bool e = false)
      : kind(k), text(std::move(t)), number(std::move(n)), reason(std::move(r)), standardError(e) {}

  LineKind kind = LineKind::kWarning;
  std::string text;
  std::string number;
  std::string reason;
  bool standardError = false;
};

// One entry as the journal gets it.
struct JournalEntry {
  LineKind kind = LineKind::kConsole;
  std::string message;
  std::string number;
  std::string reason;
  bool operator==(const JournalEntry&) const = default;
};

// A text as an entry holds it: valid UTF-8 (a byte that is no part of a
// whole UTF-8 character becomes U+FFFD), no NUL (left out, as a terminal
// shows it), a TAB as a blank, every other control byte (C0, DEL, and C1
// as a code point) as ".", and no blanks at its end.
std::string JournalText(std::string_view text);

// The entry of a log line: its text as JournalText gives it, without the
// "tavelo: " the program's own lines on standard error begin with (the
// journal names the program itself).
JournalEntry EntryOf(const LogLine& line);

// The fields of an entry as the native protocol sends them, "NAME=value"
// each: MESSAGE, PRIORITY, MESSAGE_ID, SYSLOG_IDENTIFIER=tavelo,
// TAVELO_NOTE, and TAVELO_MSG_NUMBER and TAVELO_REASON where there is one.
// No value holds a line end.
std::vector<std::string> JournalFields(const JournalEntry& entry);

// The console's bytes (as a UTF-8 terminal would show them) cut into the
// lines a journal takes: a line is complete at its line end (the CR before
// it left out); an empty line, or one of blanks only, is no entry. A mark
// holds for the next line that begins after it; an open line is given as
// it stands when the wait is about to sleep, and what follows it on the
// same line later is an entry of its own with the same mark.
class ConsoleLines {
 public:
  void Mark(const LineMark& mark) { pending_ = mark; }
  // The bytes of one print statement; the lines they complete, in order.
  std::vector<JournalEntry> Feed(std::string_view bytes);
  // The open line as it stands, when it has text; it is then taken.
  std::optional<JournalEntry> TakeOpenLine();

 private:
  std::optional<JournalEntry> Entry(std::string_view line) const;

  std::optional<LineMark> pending_;
  LineMark current_;    // the mark of the line open now
  bool begun_ = false;  // a line is open (it has had a byte since its line end)
  std::string open_;    // its bytes not given yet
};

}  // namespace tavelo::host
