/*
 * Passes events and requests between a monitor, which publishes, and a server, which reads. Lines,
 * reports and statuses wait in pending_ until Settle turns them into JSON and moves them into the
 * rings, either when a reader asks or when the batch grows too large. Requests go the other way:
 * Submit puts one in the inbox under a ticket, TakeRequests hands it to the monitor, Answer files
 * the reply and TakeAnswer collects it once. mutex_ guards this shared state, and a raised flag
 * for each side keeps repeated wakes down to one.
 */
#include "web/web_console.h"

#include <utility>

#include "web/json.h"

namespace tavelo::web {

namespace {

// The text cut to at most `most` bytes, at the start of a character, with
// a line that says so.
std::string CutBlock(std::string text, size_t most) {
  if (text.size() <= most) return text;
  // text[end] is the first byte cut off. While it continues a character, end moves back: "abcä"
  // has 5 bytes, so with most 4 the cut falls from 4 to 3 and leaves "abc". The line added below
  // comes on top of most.
  size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += "\n[the rest of this block is in the log]";
  return text;
}

const char* WatchName(BoardStatus::Watch w) {
  switch (w) {
    case BoardStatus::Watch::kWatch: return "watch";
    case BoardStatus::Watch::kPoll: return "poll";
    case BoardStatus::Watch::kOff: break;
  }
  return "off";
}

}  // namespace

std::string StatusJsonOf(const BoardStatus& s, const BoardCharset& charset) {
  JsonWriter w;
  w.BeginObject();
  w.Key("lastReported");
  s.lastReported ? w.Int(*s.lastReported) : w.Null();
  w.Key("holdCounter");
  s.holdCounter ? w.Int(*s.holdCounter) : w.Null();
  w.Key("held");
  s.held ? w.Int(*s.held) : w.Null();
  w.Key("nextHourly");
  s.nextHourly.empty() ? w.Null() : w.String(WebLine(s.nextHourly, charset));
  w.Key("realtime").Bool(s.realtimeSeconds > 0);
  w.Key("realtimeSeconds").Int(s.realtimeSeconds);
  w.Key("watch").String(WatchName(s.watch));
  w.Key("busy");
  if (s.busy) {
    w.BeginObject()
        .Key("state")
        .String(WebLine(s.busy->state, charset))
        .Key("at")
        .String(WebLine(s.busy->at, charset))
        .Key("reason")
        .String(s.busy->reason)
        .EndObject();
  } else {
    w.Null();
  }
  w.Key("logFile").Bool(s.logFile);
  w.Key("reportName").String(WebLine(s.reportName, charset));
  w.EndObject();
  return w.Take();
}

std::string RowJsonOf(const ReportRow& r, uint64_t seq, const BoardCharset& charset,
                      size_t blockBytes) {
  JsonWriter w;
  w.BeginObject();
  w.Key("seq").Int(static_cast<int64_t>(seq));
  w.Key("number").Int(r.number);
  w.Key("status").String(WebLine(r.status, charset));
  w.Key("size").Int(r.size);
  w.Key("to").String(WebLine(r.to, charset));
  w.Key("from").String(WebLine(r.from, charset));
  w.Key("at").String(WebLine(r.at, charset));
  w.Key("date").String(WebLine(r.date, charset));
  w.Key("subject").String(WebLine(r.subject, charset));
  w.Key("held").Bool(r.held);
  // Converted before it is cut, so blockBytes counts bytes of the converted text.
  w.Key("block").String(CutBlock(WebBlock(r.block, charset), blockBytes));
  w.EndObject();
  return w.Take();
}

// ring_ reads the member runTag_, as the parameter is moved from; runTag_ must therefore be
// declared before ring_. statusJson_ starts from a default BoardStatus, so StatusJson returns a
// whole object before the first PublishStatus.
WebConsole::WebConsole(const BoardCharset& charset, std::string runTag, Limits limits)
    : charset_(charset),
      runTag_(std::move(runTag)),
      limits_(limits),
      ring_(limits.ringEvents, limits.ringBytes, runTag_),
      reports_(limits.reports, limits.reportBytes),
      statusJson_(StatusJsonOf(BoardStatus{}, charset)) {}

void WebConsole::AttachWakes(Wake* monitor, Wake* server) {
  std::lock_guard<std::mutex> lock(mutex_);
  monitorWake_ = monitor;
  serverWake_ = server;
}

void WebConsole::AppendEvent(std::string_view type, std::string_view json) {
  ring_.Append(type, json);
}

// Takes the mutex held and gives it back released, so the caller must be done with the shared
// state. serverRaised_ keeps a run of events down to one Raise until ServerWoken lowers it.
void WebConsole::RaiseServer(std::unique_lock<std::mutex>& lock) {
  Wake* wake = nullptr;
  if (!serverRaised_ && serverWake_ != nullptr) {
    serverRaised_ = true;
    wake = serverWake_;
  }
  lock.unlock();
  if (wake != nullptr) wake->Raise();
}

// The caller holds mutex_. True means the batch is over half a bound and the publisher must settle
// it: with ringEvents 1000, the 501st event waiting gives true.
bool WebConsole::Keep(Pending event, size_t bytes) {
  pending_.push_back(std::move(event));
  pendingBytes_ += bytes;
  // Half the ring's bounds: a batch settled at once then leaves the ring
  // room for the events before it, which readers that keep up have not
  // all been sent yet.
  return pending_.size() > limits_.ringEvents / 2 || pendingBytes_ > limits_.ringBytes / 2;
}

void WebConsole::PublishLine(std::string_view line) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool full = Keep(Pending{Pending::Kind::kLine, 0, std::string(line), nullptr}, line.size());
  RaiseServer(lock);
  // Possible only because RaiseServer has released mutex_, which Settle locks again.
  if (full) Settle();
}

void WebConsole::PublishReport(ReportRow row) {
  const size_t bytes = row.block.size();
  auto kept = std::make_shared<const ReportRow>(std::move(row));
  std::unique_lock<std::mutex> lock(mutex_);
  // Numbered under the same lock as the push, so reports wait in the order of their numbers.
  const uint64_t seq = nextSeq_++;
  const bool full =
      Keep(Pending{Pending::Kind::kReport, seq, std::string(), std::move(kept)}, bytes);
  RaiseServer(lock);
  if (full) Settle();
}

void WebConsole::PublishStatus(const BoardStatus& status) {
  std::string json = StatusJsonOf(status, charset_);
  std::unique_lock<std::mutex> lock(mutex_);
  // Stored at once, while the event waits for Settle: StatusJson can be ahead of the ring.
  statusJson_ = json;
  logFile_ = status.logFile;
  const size_t bytes = json.size();
  const bool full = Keep(Pending{Pending::Kind::kStatus, 0, std::move(json), nullptr}, bytes);
  RaiseServer(lock);
  if (full) Settle();
}

// settleMutex_ is held from the swap to the append; without it, two threads settling at once could
// put a later batch into the ring first. It is locked before mutex_, so no caller may hold mutex_
// here.
void WebConsole::Settle() {
  std::lock_guard<std::mutex> settling(settleMutex_);
  std::vector<Pending> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(pending_);
    pendingBytes_ = 0;
  }
  if (taken.empty()) return;
  // The JSON is made without the mutex: the monitor goes on publishing.
  struct Made {
    const char* type;
    uint64_t seq;
    std::shared_ptr<const std::string> json;
  };
  std::vector<Made> made;
  made.reserve(taken.size());
  for (Pending& p : taken) {
    switch (p.kind) {
      case Pending::Kind::kLine: {
        JsonWriter w;
        w.BeginObject().Key("text").String(WebLine(p.text, charset_)).EndObject();
        made.push_back({"line", 0, std::make_shared<const std::string>(w.Take())});
        break;
      }
      case Pending::Kind::kReport:
        made.push_back({"report", p.seq,
                        std::make_shared<const std::string>(
                            RowJsonOf(*p.row, p.seq, charset_, limits_.blockBytes))});
        break;
      case Pending::Kind::kStatus:
        made.push_back({"status", 0, std::make_shared<const std::string>(std::move(p.text))});
        break;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (Made& m : made) {
    // The event is appended first, as the move below leaves m.json null. Sequence 0 marks lines
    // and statuses, which the report ring does not keep.
    AppendEvent(m.type, *m.json);
    if (m.seq != 0) reports_.Add(m.seq, std::move(m.json));
  }
}

std::vector<MonitorRequest> WebConsole::TakeRequests() {
  // The wake is cleared before the inbox is taken: a request put in after
  // this raises it again, one put in before is taken now.
  Wake* wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake = monitorWake_;
  }
  if (wake != nullptr) wake->Clear();
  std::lock_guard<std::mutex> lock(mutex_);
  // A Submit between the Clear and this lock may find monitorRaised_ still set and raise nothing,
  // but its request is in the inbox by then and goes out with this swap.
  monitorRaised_ = false;
  std::vector<MonitorRequest> taken;
  taken.swap(inbox_);
  for (const MonitorRequest& r : taken) tickets_[r.ticket].state = TicketState::kTaken;
  return taken;
}

void WebConsole::Answer(uint64_t ticket, MonitorAnswer answer) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto it = tickets_.find(ticket);
  if (it == tickets_.end() || it->second.state == TicketState::kAnswered) return;
  // Nobody will collect this answer, so the ticket goes and the server is not woken.
  if (it->second.state == TicketState::kForgotten) {
    tickets_.erase(it);
    return;
  }
  it->second.state = TicketState::kAnswered;
  it->second.answer = std::move(answer);
  RaiseServer(lock);
}

std::optional<uint64_t> WebConsole::Submit(RequestKind kind, int64_t page, std::string query) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (inbox_.size() >= limits_.inbox) return std::nullopt;
  const uint64_t ticket = nextTicket_++;
  inbox_.push_back({ticket, kind, page, std::move(query)});
  tickets_[ticket] = Ticket{};
  Wake* wake = nullptr;
  if (!monitorRaised_ && monitorWake_ != nullptr) {
    monitorRaised_ = true;
    wake = monitorWake_;
  }
  lock.unlock();
  if (wake != nullptr) wake->Raise();
  return ticket;
}

// True only while the request is still in the inbox; once the monitor has taken it, a caller that
// no longer wants the answer needs Forget instead.
bool WebConsole::Withdraw(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = tickets_.find(ticket);
  if (it == tickets_.end() || it->second.state != TicketState::kWaiting) return false;
  tickets_.erase(it);
  std::erase_if(inbox_, [ticket](const MonitorRequest& r) { return r.ticket == ticket; });
  return true;
}

std::optional<MonitorAnswer> WebConsole::TakeAnswer(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = tickets_.find(ticket);
  if (it == tickets_.end() || it->second.state != TicketState::kAnswered) return std::nullopt;
  std::optional<MonitorAnswer> answer = std::move(it->second.answer);
  tickets_.erase(it);
  return answer;
}

void WebConsole::Forget(uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = tickets_.find(ticket);
  if (it == tickets_.end()) return;
  // The monitor still has the request, so the ticket stays, marked, for Answer to find and erase.
  if (it->second.state == TicketState::kTaken) {
    it->second.state = TicketState::kForgotten;
    return;
  }
  if (it->second.state == TicketState::kWaiting) {
    std::erase_if(inbox_, [ticket](const MonitorRequest& r) { return r.ticket == ticket; });
  }
  tickets_.erase(it);
}

// Must come before the server reads events and answers: something published after the read but
// before the flag drops would raise no wake and lie there until a later one.
void WebConsole::ServerWoken() {
  std::lock_guard<std::mutex> lock(mutex_);
  serverRaised_ = false;
}

std::vector<Frame> WebConsole::EventsFrom(uint64_t from, size_t most) {
  // Comes before the lock, since Settle takes mutex_ itself; without it, events still in pending_
  // would be left out.
  Settle();
  std::lock_guard<std::mutex> lock(mutex_);
  return ring_.From(from, most);
}

WebConsole::Span WebConsole::Events() {
  Settle();
  std::lock_guard<std::mutex> lock(mutex_);
  return {ring_.FirstId(), ring_.NextId()};
}

std::string WebConsole::StatusJson() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statusJson_;
}

bool WebConsole::LogFile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logFile_;
}

std::string WebConsole::ReportsJson(std::optional<uint64_t> before, size_t limit) {
  Settle();
  ReportRing::Page page;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the page is taken under the mutex; its JSON is put together afterwards, so publishers
    // need not wait for it.
    page = reports_.Take(before, limit);
  }
  return ReportPageJson(page);
}

}  // namespace tavelo::web
