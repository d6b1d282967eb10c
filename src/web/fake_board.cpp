/*
 * Plays the monitor's side of a WebConsole. Store and Note publish lines, reports and status, and
 * Serve takes the waiting requests, changes the board's state and answers each by its ticket. Both
 * paths share the messages, the hold counter, the log and a clock that Store alone moves, so
 * nothing depends on real time. After a change to what the status shows, PublishStatus must be
 * called, as the console is handed a copy built at that moment.
 */
#include "web/fake_board.h"

#include <algorithm>
#include <cstdio>

namespace tavelo::web {

namespace {

constexpr char kColumnHeader[] = "  Msg# Stat  Size  To    From   @ BBS  Date/Time Subject";

// Cuts or pads with blanks to exactly width characters, which keeps the summary's columns in line.
std::string Field(std::string_view s, size_t width) {
  std::string f(s.substr(0, width));
  f.resize(width, ' ');
  return f;
}

}  // namespace

FakeBoard::FakeBoard(WebConsole& console, bool logFile) : console_(console), logFile_(logFile) {
  PublishStatus();
}

std::string FakeBoard::Stamp() const {
  char text[16];
  // The hour wraps after 23 while the date stays at 1220, so past midnight the stamp returns to
  // 1220/0000.
  std::snprintf(text, sizeof text, "1220/%02d%02d", (minutes_ / 60) % 24, minutes_ % 60);
  return text;
}

std::string FakeBoard::StampedNote(std::string_view note) const {
  return std::string(39, ' ') + Stamp() + std::string(note);
}

void FakeBoard::PublishStatus() {
  BoardStatus s;
  if (lastReported_) s.lastReported = *lastReported_;
  s.holdCounter = holdCounter_;
  s.held = HeldWaiting();
  s.nextHourly = "15:00";
  s.realtimeSeconds = 5;
  s.watch = BoardStatus::Watch::kWatch;
  s.logFile = logFile_;
  s.reportName = logFile_ ? "REPORT.LOG" : "LPT1";
  console_.PublishStatus(s);
}

int FakeBoard::HeldWaiting() const {
  return static_cast<int>(
      std::count_if(messages_.begin(), messages_.end(), [](const Message& m) { return m.held; }));
}

void FakeBoard::Store(std::string_view subject, bool held, std::string_view from,
                      std::string_view to) {
  // The clock moves before it is read, so the first message is number 1041 at 1401.
  minutes_ += 1;
  Message m;
  m.number = nextNumber_++;
  m.subject = std::string(subject);
  m.from = std::string(from);
  m.to = std::string(to);
  m.at = "DB0DEM";
  m.date = "261220";
  char time[16];
  std::snprintf(time, sizeof time, "%02d%02d", (minutes_ / 60) % 24, minutes_ % 60);
  m.time = time;
  m.held = held;
  // A made-up size that follows the subject alone: "Hello" gives 125.
  m.size = static_cast<int>(120 + subject.size());
  messages_.push_back(m);
  // Must be set before PublishStatus below, or the status would name the message before this one.
  lastReported_ = m.number;

  const std::string status = held ? "PH" : "PN";
  char number[16];
  std::snprintf(number, sizeof number, "%6d", m.number);
  char size[16];
  std::snprintf(size, sizeof size, "%5d", m.size);
  const std::string shownDate = "1220/" + m.time;
  const std::string summary = std::string(number) + " " + Field(status, 4) + " " + size + " " +
                              Field(m.to, 7) + Field(m.from, 7) + Field(m.at, 7) + shownDate + " " +
                              m.subject.substr(0, 30);
  console_.PublishLine(summary);

  std::vector<std::string> block = {
      std::string(78, '-'),
      "",
      kColumnHeader,
      summary,
      "",
      "R:261220/" + m.time + "z 311@TAVELO [ZEPHO REALTIME MSG MONITOR V11.16]",
      "Hello,",
      "",
      "the text of message " + std::to_string(m.number) + ".",
      "",
      "BID$: " + std::to_string(m.number) + "_" + m.from,
      "AGED:  0 H",
      "HIER: " + m.to + ".#BAY.DEU.EU",
      "READ:  0",
      "",
  };
  std::string blockText;
  for (const std::string& line : block) {
    blockText += line;
    // The report's block carries line ends; the log keeps bare lines, one entry each.
    blockText += "\r\n";
    if (logFile_) log_.push_back(line);
  }

  ReportRow row;
  row.number = m.number;
  row.status = status;
  row.size = m.size;
  row.to = m.to;
  row.from = m.from;
  row.at = m.at;
  row.date = shownDate;
  row.subject = m.subject;
  row.held = held;
  row.block = blockText;
  console_.PublishReport(row);
  // Comes last, so the line and the report are already out when the status counts this message.
  PublishStatus();
}

void FakeBoard::StoreEarlier(int hoursBack) {
  Message m;
  m.subject = "earlier";
  const int minutes = minutes_ - hoursBack * 60;
  // Integer division rounds toward zero, so 1439 is taken off first to round down. At 14:00, 15
  // hours back gives -60 minutes: (-60 - 1439) / 1440 is -1, so day 19, and the line below gives
  // 1380, which is 23:00. The month is fixed, so hoursBack must not reach past December 1.
  const int day = 20 + (minutes < 0 ? (minutes - 1439) / 1440 : 0);
  const int minuteOfDay = ((minutes % 1440) + 1440) % 1440;
  char date[16];
  std::snprintf(date, sizeof date, "2612%02d", day);
  char time[16];
  std::snprintf(time, sizeof time, "%02d%02d", minuteOfDay / 60, minuteOfDay % 60);
  m.date = date;
  m.time = time;
  messages_.push_back(m);
}

void FakeBoard::Note(std::string_view text) { console_.PublishLine(StampedNote(text)); }

int FakeBoard::Serve() {
  const std::vector<MonitorRequest> requests = console_.TakeRequests();
  // Each case answers its ticket exactly once, refusals included. A new kind must do so too, or
  // its request stays without an answer.
  for (const MonitorRequest& r : requests) {
    served_.push_back(r.kind);
    switch (r.kind) {
      case RequestKind::kHold: {
        holdCounter_ += 1;
        const std::string note = StampedNote(" [HOLD COUNTER PLUS 1]");
        console_.PublishLine(note);
        PublishStatus();
        // Answered after the line and the status are published, so whoever asked finds the new
        // state already there.
        console_.Answer(r.ticket, ActionDone{note});
        break;
      }
      case RequestKind::kRelease: {
        // Clears the held mark on the messages but leaves holdCounter_ as it is.
        for (Message& m : messages_) m.held = false;
        const std::string note = StampedNote(" [RELEASED HELD  MSGS]");
        console_.PublishLine(note);
        PublishStatus();
        console_.Answer(r.ticket, ActionDone{note});
        break;
      }
      case RequestKind::kCycle: {
        const std::string note = StampedNote(" [END OF FORCED CYCLE]");
        // Here the answer goes first, as it reports just the start; the line that follows tells of
        // the end.
        console_.Answer(r.ticket, ActionDone{"forced cycle started"});
        console_.PublishLine(note);
        break;
      }
      case RequestKind::kClearLog:
        if (!logFile_) {
          console_.Answer(r.ticket, Refused{"the report goes to the printer: there is no log"});
          break;
        }
        log_.clear();
        console_.PublishLine("   REPORT.LOG --> LOG FILE CLEARED...");
        console_.Answer(r.ticket, ActionDone{"REPORT.LOG --> LOG FILE CLEARED..."});
        break;
      case RequestKind::kLogPage: {
        const LogPager pager(r.page, r.query, console_.Charset());
        // The pager gets the log through a callback, line by line from the oldest, and picks the
        // page from r.page and r.query.
        console_.Answer(r.ticket, pager.Read([this](const LineSink& sink) {
          for (const std::string& line : log_) sink(line);
        }));
        break;
      }
      case RequestKind::kTraffic: {
        // Counts from the board's fixed date and its own hour, so messages from StoreEarlier fall
        // into the hours before it.
        TrafficCounter counter(2026, 12, 20, (minutes_ / 60) % 24);
        for (const Message& m : messages_) counter.Add(m.date, m.time);
        console_.Answer(r.ticket, counter.Counts());
        break;
      }
    }
  }
  return static_cast<int>(requests.size());
}

const char* RequestKindName(RequestKind kind) {
  // Has no default, so a compiler can warn when a new kind is not named here.
  switch (kind) {
    case RequestKind::kCycle: return "cycle";
    case RequestKind::kHold: return "hold";
    case RequestKind::kRelease: return "release";
    case RequestKind::kClearLog: return "clear-log";
    case RequestKind::kLogPage: return "log";
    case RequestKind::kTraffic: return "traffic";
  }
  return "?";
}

}  // namespace tavelo::web
