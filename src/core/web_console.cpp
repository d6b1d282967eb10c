// The monitor's side of the web console: its start after the board's lock
// and its end, the requests the server puts in, done in the wait as their
// keys are, the board's state it shows, and the lines and reports it is
// given. The server's thread never touches the board: every action, every
// read of the log and of the base happens here, on the monitor's thread,
// when the monitor waits.
#include "core/web_console.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "bbsfiles/message_base.h"
#include "core/monitor.h"
#include "textio/channels.h"
#include "textio/errors.h"
#include "web/listen_address.h"
#include "web/log_pages.h"
#include "web/token.h"

namespace tavelo::core {

// ---- ConsoleTap

void ConsoleTap::PublishTo(web::WebConsole* console) {
  console_ = console;
  open_.clear();
  published_ = 0;
}

void ConsoleTap::WriteConsole(const std::string& bytes) {
  inner_.WriteConsole(bytes);
  if (noting_) note_ += bytes;
  if (console_ != nullptr) Take(bytes);
}

void ConsoleTap::Take(std::string_view bytes) {
  std::size_t from = 0;
  for (std::size_t lf; (lf = bytes.find('\n', from)) != std::string_view::npos; from = lf + 1) {
    open_.append(bytes.substr(from, lf - from));
    EndLine();
  }
  open_.append(bytes.substr(from));
  if (open_.size() > kLongestLine) {
    PublishRest(open_.size());
    open_.clear();
    published_ = 0;
  }
}

void ConsoleTap::EndLine() {
  if (!open_.empty() && open_.back() == '\r') open_.pop_back();
  PublishRest(open_.size());
  open_.clear();
  published_ = 0;
}

void ConsoleTap::PublishRest(std::size_t shown) {
  if (shown > published_) {
    console_->PublishLine(std::string_view(open_).substr(published_, shown - published_));
  }
  published_ = std::max(published_, shown);
}

void ConsoleTap::Flush() {
  if (console_ == nullptr) return;
  // A CR with its LF still to come is no part of what the line shows.
  std::size_t shown = open_.size();
  if (shown > 0 && open_[shown - 1] == '\r') --shown;
  PublishRest(shown);
}

void ConsoleTap::BeginNote() {
  noting_ = true;
  note_.clear();
}

std::string ConsoleTap::TakeNote() {
  noting_ = false;
  std::string note;
  for (char c : note_) {
    if (c != '\r' && c != '\n') note += c;
  }
  note_.clear();
  const std::size_t first = note.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return note.substr(first, note.find_last_not_of(' ') - first + 1);
}

void ConsoleTap::WaitForKey(int milliseconds) {
  Flush();
  inner_.WaitForKey(milliseconds);
}

host::Wake ConsoleTap::Wait(int milliseconds, const host::WatchedBoard* board,
                            host::WebService* web) {
  Flush();
  return inner_.Wait(milliseconds, board, web);
}

// ---- WebSide

WebSide::~WebSide() { EndServing(); }

void WebSide::StartedServing() {
  serving_ = true;
  tap.PublishTo(console.get());
}

void WebSide::EndServing() {
  if (!serving_) return;
  serving_ = false;
  tap.PublishTo(nullptr);
  service_.EndServing();
}

namespace {

using web::ActionDone;
using web::MonitorAnswer;
using web::MonitorRequest;
using web::Refused;
using web::RequestKind;

// Random bytes in the tag that names this run in the events' ids.
constexpr std::size_t kRunTagBytes = 6;
// Records read from the base in one transfer for the board's state, and
// the bytes of each that it needs (through the time field).
constexpr int32_t kFactsChunk = 256;
constexpr int kFactsBytes = 43;

bool Refuse(Monitor& m, const std::string& problem) {
  m.outcome.ErrorEnd("tavelo: the web console cannot start: " + problem);
  return false;
}

// The line that explains a failure, without the program's name: the
// answer of a request that failed.
std::string Failed(const Monitor& m, const textio::Error& error) {
  std::string line = ExplainEnd(m, error);
  constexpr std::string_view kName = "tavelo: ";
  if (line.compare(0, kName.size(), kName) == 0) line.erase(0, kName.size());
  return line;
}

// The hour a clock reading stands in, counted so that a later hour is a
// larger number (the traffic's counts are for one such hour).
int HourKey(const host::LocalTime& t) {
  return ((t.year * 13 + t.month) * 32 + t.day) * 24 + t.hour;
}

// The board's state from the base: its hold counter, the held messages
// (those Ctrl-H releases) and the messages stored in each hour of the last
// seven days. Read on the base channel, closed again; false, with the
// state unknown, when the base cannot be read now (the BBS holds it, it is
// being rebuilt): nothing of the monitor's own work depends on it.
bool ReadFacts(Monitor& m) {
  WebSide& w = m.web;
  textio::Channels& ch = m.channels;
  if (ch.IsOpen(kBase)) return false;
  const host::LocalTime now = m.host.clock.Now();
  web::TrafficCounter traffic(now.year, now.month, now.day, now.hour);
  int held = 0;
  uint16_t counter = 0;
  const int32_t step = m.step;
  try {
    m.step = kStepOpenBase;
    ch.Open(bbsfiles::kBaseFileName, kBase, textio::Mode::kRandom, textio::Access::kRead,
            textio::Sharing::kDenyNone, bbsfiles::kSlotLength, textio::Create::kNever);
    m.step = kStepScan;
    const int64_t slots = bbsfiles::WholeSlotCount(ch.LengthOf(kBase));
    bbsfiles::BaseHeader header;
    ch.GetRecord(kBase, 1, header.bytes.data(), bbsfiles::kHeaderLength);
    counter = header.HoldCounter();
    // The records of the whole slots and of the partly written one after them.
    const int64_t last = std::min<int64_t>(slots + 1, INT32_MAX);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(kFactsChunk) * kFactsBytes);
    bbsfiles::MessageRecord record;
    for (int64_t first = 2; first <= last; first += kFactsChunk) {
      const auto count = static_cast<int32_t>(std::min<int64_t>(kFactsChunk, last - first + 1));
      ch.GetRecords(kBase, static_cast<int32_t>(first), count, bytes.data(), kFactsBytes);
      for (int32_t j = 0; j < count; ++j) {
        const uint8_t* r = bytes.data() + static_cast<std::size_t>(j) * kFactsBytes;
        std::copy(r, r + kFactsBytes, record.bytes.begin());
        if (record.MessageNumber() == 0) continue;  // a slot the BBS emptied
        if (bbsfiles::IsHeld(record.Status())) ++held;
        const auto field = [](bbsfiles::MessageRecord::Field f) {
          return std::string_view(reinterpret_cast<const char*>(f.data),
                                  static_cast<std::size_t>(f.width));
        };
        traffic.Add(field(record.Date()), field(record.Time()));
      }
    }
    ch.Close(kBase);
  } catch (const textio::Error&) {
    m.step = step;
    try {
      ch.Close(kBase);
    } catch (const textio::Error&) {
      // Read only: nothing is pending on it.
    }
    w.holdCounter.reset();
    w.held.reset();
    return false;
  }
  m.step = step;
  w.holdCounter = counter;
  w.held = held;
  w.traffic = traffic.Counts();
  w.trafficHour = HourKey(now);
  return true;
}

// The state line's number, when it is one.
std::optional<int64_t> NumberOf(const Text& state) {
  int64_t n = 0;
  int digits = 0;
  for (char c : state) {
    if (c >= '0' && c <= '9') {
      if (++digits > 12) return std::nullopt;
      n = n * 10 + (c - '0');
    } else if (c != ' ' && c != '\r' && c != '\n') {
      return std::nullopt;
    } else if (digits > 0) {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  return n;
}

// When the next hourly cycle comes: in the minute /M: chose, this hour
// when that minute is still ahead, else the next ("" for a minute the
// hourly rule never meets).
std::string NextHourly(const Text& minute, const host::LocalTime& now) {
  if (minute.size() != 2 || minute[0] < '0' || minute[0] > '5' || minute[1] < '0' ||
      minute[1] > '9') {
    return "";
  }
  const int mm = (minute[0] - '0') * 10 + (minute[1] - '0');
  const int hour = now.minute < mm ? now.hour : (now.hour + 1) % 24;
  std::string text = {static_cast<char>('0' + hour / 10), static_cast<char>('0' + hour % 10), ':'};
  return text + minute;
}

web::BoardStatus StatusNow(Monitor& m) {
  const WebSide& w = m.web;
  web::BoardStatus s;
  if (m.stateRead) s.lastReported = NumberOf(m.stateNumber);
  s.holdCounter = w.holdCounter;
  s.held = w.held;
  s.nextHourly = NextHourly(m.options.cycleMinute, m.host.clock.Now());
  if (m.changeCycles.On()) {
    s.realtimeSeconds = m.settings.realtimeSeconds;
    s.watch =
        m.boardChanges.Polling() ? web::BoardStatus::Watch::kPoll : web::BoardStatus::Watch::kWatch;
  }
  s.busy = w.busy;
  s.logFile = !m.options.ToPrinter();
  s.reportName = m.options.reportName;
  return s;
}

// An action as its key does it: the same command, its steps, notes and
// writes. It is answered with the note it printed, or, when it fails, with
// the failure in words before the failure goes on to the error handler.
template <class Command>
void Act(Monitor& m, uint64_t ticket, Command command) {
  WebSide& w = m.web;
  w.tap.BeginNote();
  try {
    command(m);
  } catch (const textio::Error& e) {
    w.tap.TakeNote();
    w.console->Answer(ticket, Refused{Failed(m, e)});
    WebBoardChanged(m);
    throw;
  } catch (...) {
    w.tap.TakeNote();
    w.console->Answer(ticket, Refused{"the monitor could not do it"});
    WebBoardChanged(m);
    throw;
  }
  w.console->Answer(ticket, ActionDone{w.tap.TakeNote()});
  WebBoardChanged(m);
}

// Ctrl-K: the log deleted; its note comes when the report channel is
// opened again.
Next ClearLogAnswered(Monitor& m, uint64_t ticket) {
  Next next;
  Act(m, ticket, [&next](Monitor& mm) { next = ClearLog(mm); });
  return next;
}

// A page of the log, read on the text channel as Ctrl-V reads it. A log
// that is not there (cleared, not made yet) is an empty one; another
// failure is told in the answer and changes nothing.
MonitorAnswer LogPageOf(Monitor& m, const MonitorRequest& r) {
  if (m.options.ToPrinter()) return Refused{"the reports go to a printer: there is no log"};
  textio::Channels& ch = m.channels;
  web::LogPager pager(r.page, r.query, m.web.console->Charset());
  const int32_t step = m.step;
  try {
    web::LogPage page = pager.Read([&](const web::LineSink& sink) {
      m.step = kStepViewOpen;
      ch.Open(m.options.reportFileName, kTextChannel, textio::Mode::kInput);
      ch.SetTextEnd(kTextChannel, textio::TextEnd::kFinalCtrlZ);
      m.step = kStepViewLines;
      while (!ch.AtEnd(kTextChannel)) sink(ch.ReadLine(kTextChannel));
      ch.Close(kTextChannel);
    });
    m.step = step;
    return page;
  } catch (const textio::Error& e) {
    const std::string why = Failed(m, e);
    m.step = step;
    try {
      ch.Close(kTextChannel);
    } catch (const textio::Error&) {
      // An input channel has nothing to write out.
    }
    if (e.number() == textio::kFileNotFound) return pager.Read([](const web::LineSink&) {});
    return Refused{why};
  }
}

MonitorAnswer TrafficOf(Monitor& m) {
  WebSide& w = m.web;
  if (!w.traffic || w.trafficHour != HourKey(m.host.clock.Now())) {
    if (!ReadFacts(m)) return Refused{"the message base cannot be read now"};
  }
  return *w.traffic;
}

}  // namespace

bool StartWebConsole(Monitor& m) {
  const web::WebSettings& settings = m.settings.web;
  // A one-shot run has no wait to answer a request in.
  if (!settings.enabled || m.options.singleCycle) return true;
  host::TokenPlace place;
  if (!settings.tokenFile.empty()) {
    place.path = settings.tokenFile;
    place.named = true;
  } else {
    place.path = web::KeyFilePathBeside(kStateFileName);
    place.ownerOf = kStateFileName;
  }
  const host::TokenTaken token = m.host.web.TakeToken(place);
  if (!token.problem.empty()) return Refuse(m, token.problem);

  uint8_t tag[kRunTagBytes];
  m.host.web.RandomBytes(tag, sizeof tag);
  WebSide& w = m.web;
  w.console = std::make_unique<web::WebConsole>(m.host.commands.BoardTexts(),
                                                web::TokenOfRandomBytes(tag, sizeof tag));
  std::string url;
  std::string problem;
  if (!m.host.web.Serve(*w.console, settings, token.token, &url, &problem)) {
    w.console.reset();
    return Refuse(m, problem);
  }
  w.StartedServing();
  w.factsDue = true;

  // Where it is, and where its token is: never the token itself.
  std::string where = url;
  if (where.empty()) {
    where = settings.address.kind == web::ListenAddress::Kind::kUnix
                ? "unix:" + settings.address.path
                : std::string("the socket systemd passed");
  }
  m.host.terminal.WriteStandardError(
      "tavelo: the web console is at " + where + "; log in with the token in " +
      m.host.files.AbsolutePath(place.path) + (token.made ? " (made now)" : "") + "\n");
  return true;
}

void StopWebConsole(Monitor& m) {
  WebSide& w = m.web;
  if (!w.Serving()) return;
  w.tap.Flush();
  for (const MonitorRequest& r : w.pending) {
    w.console->Answer(r.ticket, Refused{"the monitor is ending: not done"});
  }
  w.pending.clear();
  for (const MonitorRequest& r : w.console->TakeRequests()) {
    w.console->Answer(r.ticket, Refused{"the monitor is ending: not done"});
  }
  w.EndServing();
}

host::WebService* WebRequests(Monitor& m) { return m.web.Serving() ? &m.host.web : nullptr; }

std::optional<Waited> ServeWebRequests(Monitor& m, const Text& clock) {
  WebSide& w = m.web;
  if (!w.Serving()) return std::nullopt;
  for (MonitorRequest& r : w.console->TakeRequests()) w.pending.push_back(std::move(r));
  bool forced = false;
  while (!w.pending.empty()) {
    // A log clear after a forced cycle asked for in the same moment waits
    // for the wait after that cycle, as a key typed after Ctrl-F would.
    if (forced && w.pending.front().kind == RequestKind::kClearLog) break;
    const MonitorRequest r = std::move(w.pending.front());
    w.pending.pop_front();
    switch (r.kind) {
      case RequestKind::kCycle:
        // Ctrl-F: answered as it is taken; the cycle's end note follows on
        // the console.
        w.console->Answer(r.ticket, ActionDone{"a forced cycle starts"});
        forced = true;
        break;
      case RequestKind::kHold: Act(m, r.ticket, HoldCommand); break;
      case RequestKind::kRelease: Act(m, r.ticket, ReleaseCommand); break;
      case RequestKind::kClearLog:
        if (m.options.ToPrinter()) {
          w.console->Answer(r.ticket, Refused{"the reports go to a printer: there is no log"});
          break;
        }
        // The requests after it are done at the wait after the reopen.
        return Waited{CycleKind::kHourly, ClearLogAnswered(m, r.ticket), clock};
      case RequestKind::kLogPage: w.console->Answer(r.ticket, LogPageOf(m, r)); break;
      case RequestKind::kTraffic: w.console->Answer(r.ticket, TrafficOf(m)); break;
    }
    m.step = kStepWait;
  }
  if (!forced) return std::nullopt;
  m.lastKey = kCtrlF;
  return Waited{CycleKind::kForced, std::nullopt, clock};
}

void WebBoardChanged(Monitor& m) { m.web.factsDue = true; }

void WebStatus(Monitor& m) {
  WebSide& w = m.web;
  if (!w.Serving()) return;
  if (w.factsDue) {
    w.factsDue = false;
    ReadFacts(m);
  }
  const web::BoardStatus status = StatusNow(m);
  std::string json = web::StatusJsonOf(status, w.console->Charset());
  if (json == w.statusJson) return;
  w.statusJson = std::move(json);
  w.console->PublishStatus(status);
}

bool WebWantsBlocks(const Monitor& m) { return m.web.Serving(); }

void WebReport(Monitor& m, web::ReportRow row) {
  if (m.web.Serving()) m.web.console->PublishReport(std::move(row));
}

void WebBusy(Monitor& m, const Text& note, const TimeStamp& stamp, const Text& reason) {
  WebSide& w = m.web;
  if (!w.Serving()) return;
  // " [FILE IN EDIT BY BBS]" and "/1205z".
  std::string state = note;
  std::erase_if(state, [](char c) { return c == '[' || c == ']'; });
  const std::size_t first = state.find_first_not_of(' ');
  state = first == std::string::npos ? ""
                                     : state.substr(first, state.find_last_not_of(' ') - first + 1);
  std::string at = stamp.timePart.size() >= 5
                       ? stamp.timePart.substr(1, 2) + ":" + stamp.timePart.substr(3, 2)
                       : stamp.timePart;
  w.busy = web::BoardStatus::Busy{std::move(state), std::move(at), reason};
}

}  // namespace tavelo::core
