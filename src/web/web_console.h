// The web console as the monitor sees it: the one object the monitor's
// thread and the server's thread share. The monitor publishes its console
// lines, its reports and its status into it, and takes the requests that
// need its thread (the actions, a page of the log, the traffic) out of it
// and answers them; the server reads the events, the reports and the
// status out of it and puts the requests in.
//
// Every member takes one mutex for a bounded moment. Nothing the monitor
// calls waits for a client: a publish keeps the event as the monitor gave
// it (its board bytes) and raises the server's wake at most once until the
// server has looked. The server's thread makes the kept events JSON and
// puts them in the ring (dropping the oldest beyond its bounds) when it
// wakes and before it reads them (Settle); only when the server has let
// more than the ring's bounds gather does the monitor settle them itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "web/event_ring.h"
#include "web/log_pages.h"
#include "web/report_ring.h"
#include "web/services.h"
#include "web/traffic.h"
#include "web/web_text.h"

namespace tavelo::web {

// A report as the summary line shows it: the board's bytes, converted here.
struct ReportRow {
  int number = 0;
  std::string status;  // type and status letters ("PN", "BY", "P")
  int size = 0;
  std::string to;
  std::string from;
  std::string at;
  std::string date;  // as the summary shows it: "mmdd/hhmm"
  std::string subject;
  bool held = false;
  std::string block;  // the report block as written to the report channel
};

// What the page shows of the board. Board texts are the board's bytes.
struct BoardStatus {
  enum class Watch : uint8_t { kOff, kWatch, kPoll };
  struct Busy {
    std::string state;   // the note's words: "FILE IN EDIT BY BBS"
    std::string at;      // when: "12:05"
    std::string reason;  // what the monitor met, in words (UTF-8)
  };
  std::optional<int64_t> lastReported;
  std::optional<int> holdCounter;
  std::optional<int> held;  // held messages waiting
  std::string nextHourly;   // "14:00" ("" when not known)
  int realtimeSeconds = 0;  // 0: real time off
  Watch watch = Watch::kOff;
  std::optional<Busy> busy;  // the last busy state of this run
  bool logFile = false;      // the report goes to a log file
  std::string reportName;
};

// The requests that need the monitor's thread.
enum class RequestKind : uint8_t { kCycle, kHold, kRelease, kClearLog, kLogPage, kTraffic };

struct MonitorRequest {
  uint64_t ticket = 0;
  RequestKind kind = RequestKind::kCycle;
  int64_t page = 0;   // kLogPage
  std::string query;  // kLogPage: UTF-8, "" for every line
};

// The monitor's answers: an action done (its console note, board bytes),
// a request refused (why, as the page says it), a page of the log, the
// traffic counts.
struct ActionDone {
  std::string note;
};
struct Refused {
  std::string reason;
};
using MonitorAnswer = std::variant<ActionDone, Refused, LogPage, TrafficCounts>;

class WebConsole {
 public:
  struct Limits {
    size_t ringEvents = 2048;
    size_t ringBytes = 4u << 20;
    size_t reports = 500;
    size_t reportBytes = 8u << 20;
    size_t blockBytes = 64u << 10;  // a report block's text beyond is cut
    size_t inbox = 64;
  };

  WebConsole(const BoardCharset& charset, std::string runTag)
      : WebConsole(charset, std::move(runTag), Limits{}) {}
  WebConsole(const BoardCharset& charset, std::string runTag, Limits limits);

  // The wakes, set once before the server starts (nullptr: none): the
  // monitor's, raised when a request waits in the inbox; the server's,
  // raised when an event or an answer came.
  void AttachWakes(Wake* monitor, Wake* server);

  BoardCharset Charset() const { return charset_; }
  const std::string& RunTag() const { return runTag_; }

  // ---- the monitor's thread
  // A console line as the terminal shows it, without its line end.
  void PublishLine(std::string_view line);
  void PublishReport(ReportRow row);
  void PublishStatus(const BoardStatus& status);
  // The requests waiting, oldest first; the monitor's wake is cleared.
  std::vector<MonitorRequest> TakeRequests();
  // The answer to a request taken; one whose client has gone is dropped.
  void Answer(uint64_t ticket, MonitorAnswer answer);

  // ---- the server's thread
  // Puts a request into the inbox; its ticket, or nothing when the inbox
  // is full.
  std::optional<uint64_t> Submit(RequestKind kind, int64_t page = 0, std::string query = "");
  // Takes back a request the monitor has not taken yet: true when it was
  // still waiting (it will never be done), false when it was taken.
  bool Withdraw(uint64_t ticket);
  // The answer, once it came (then the ticket is done with).
  std::optional<MonitorAnswer> TakeAnswer(uint64_t ticket);
  // The client of a request has gone: withdrawn when still waiting, else
  // its answer is dropped when it comes.
  void Forget(uint64_t ticket);

  // The server has been woken: the next publish or answer raises its wake
  // again.
  void ServerWoken();
  // The events published since the last settle, made JSON and put in the
  // ring and the reports, in the order they were published.
  void Settle();

  // Up to `most` event frames from N `from` on (none when it is no longer
  // kept), and the ring's span; each settles first.
  std::vector<Frame> EventsFrom(uint64_t from, size_t most);
  struct Span {
    uint64_t first = 1;
    uint64_t next = 1;
  };
  Span Events();

  std::string StatusJson() const;
  bool LogFile() const;
  std::string ReportsJson(std::optional<uint64_t> before, size_t limit);

 private:
  enum class TicketState : uint8_t { kWaiting, kTaken, kAnswered, kForgotten };
  struct Ticket {
    TicketState state = TicketState::kWaiting;
    std::optional<MonitorAnswer> answer;
  };

  // An event published and not yet settled: a console line (its board
  // bytes), a report (its row and number), or a status (its JSON).
  struct Pending {
    enum class Kind : uint8_t { kLine, kReport, kStatus };
    Kind kind = Kind::kLine;
    uint64_t seq = 0;
    std::string text;
    std::shared_ptr<const ReportRow> row;
  };

  void AppendEvent(std::string_view type, std::string_view json);  // mutex held
  void RaiseServer(std::unique_lock<std::mutex>& lock);
  // Keeps an event for the next settle (mutex held); true when more have
  // gathered than the ring holds, and the publisher is to settle them.
  bool Keep(Pending event, size_t bytes);

  const BoardCharset charset_;
  const std::string runTag_;
  const Limits limits_;
  Wake* monitorWake_ = nullptr;
  Wake* serverWake_ = nullptr;

  // One settle at a time, so that the events reach the ring in their
  // order; taken before mutex_, never while it is held.
  std::mutex settleMutex_;
  mutable std::mutex mutex_;
  std::vector<Pending> pending_;
  size_t pendingBytes_ = 0;
  EventRing ring_;
  ReportRing reports_;
  uint64_t nextSeq_ = 1;
  std::string statusJson_;
  bool logFile_ = false;
  std::vector<MonitorRequest> inbox_;
  std::map<uint64_t, Ticket> tickets_;
  uint64_t nextTicket_ = 1;
  bool monitorRaised_ = false;
  bool serverRaised_ = false;
};

// The JSON of a status and of a row (the forms the API and the events use).
std::string StatusJsonOf(const BoardStatus& status, const BoardCharset& charset);
std::string RowJsonOf(const ReportRow& row, uint64_t seq, const BoardCharset& charset,
                      size_t blockBytes);

}  // namespace tavelo::web
