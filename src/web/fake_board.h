// A board in place of the monitor, for the tests and the demo tool: it
// keeps messages with their held state, the hold counter and a log, and
// answers the web console's requests as the monitor's wait would, with
// notes in the monitor's words. What it publishes has the forms the
// monitor's lines, reports and status have; the monitor's own rules (the
// byte-exact base writes, the cycles) are the monitor's, never this.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/web_console.h"

namespace tavelo::web {

class FakeBoard {
 public:
  struct Message {
    int number = 0;
    std::string subject;
    std::string from;
    std::string to;
    std::string at;
    std::string date;  // yymmdd
    std::string time;  // hhmm
    bool held = false;
    int size = 0;
  };

  // The board's clock stands at 2026-12-20 14:00 and moves a minute with
  // each message stored. Without a log file the report goes to a printer.
  FakeBoard(WebConsole& console, bool logFile);

  // A message the BBS stored, reported as a cycle reports it: its summary
  // line, its report (its block also into the log), and the status.
  void Store(std::string_view subject, bool held, std::string_view from = "DK2XY",
             std::string_view to = "DL1ABC");
  // A message stored at an hour before now (for the traffic), not reported
  // (its number 0: before this run).
  void StoreEarlier(int hoursBack);
  // A console line of the monitor's own (a note).
  void Note(std::string_view text);

  // Takes the requests that wait and answers each; returns how many.
  int Serve();

  int holdCounter() const { return holdCounter_; }
  int HeldWaiting() const;
  const std::vector<Message>& messages() const { return messages_; }
  const std::vector<std::string>& log() const { return log_; }
  // The kinds of the requests served, in order.
  const std::vector<RequestKind>& served() const { return served_; }

 private:
  void PublishStatus();
  std::string Stamp() const;  // "1220/1400"
  std::string StampedNote(std::string_view note) const;

  WebConsole& console_;
  bool logFile_;
  std::optional<int> lastReported_;
  int holdCounter_ = 2;
  int nextNumber_ = 1041;
  int minutes_ = 14 * 60;  // the clock's time of day, from 14:00 on
  std::vector<Message> messages_;
  std::vector<std::string> log_;
  std::vector<RequestKind> served_;
};

// A request's kind as a word: "cycle", "hold", "release", "clear-log",
// "log", "traffic".
const char* RequestKindName(RequestKind kind);

}  // namespace tavelo::web
