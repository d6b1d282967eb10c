// The web console in the monitor, on the test double: the start (the key
// file, the line that says where, the refusals), the requests done in the
// wait as their keys (byte for byte the same console, log and base), an
// action that fails answered before its failure goes on, the console lines
// as the terminal shows them, the reports, the board's state, and nothing
// at all while TAVELO_WEB is unset.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "core/monitor.h"
#include "host/fake/host.h"
#include "support/monitor_fixture.h"
#include "web/listen_address.h"
#include "web/token.h"
#include "web/web_console.h"

namespace tavelo::core {
namespace {

using host::FakeHost;
using test::MakeBase;
using test::MessageText;
using test::TestMessage;
using web::MonitorAnswer;
using web::RequestKind;

const std::string kKeyFile = "TAVELO.key";

TestMessage Msg(uint16_t number, uint8_t status = 0) {
  TestMessage msg;
  msg.number = number;
  msg.status = status;
  return msg;
}

// The board: the state file at 41; 42 and 43 in the base, 43 held, and a
// hold counter of 5.
void Board(FakeHost& host) {
  host.SetFile("TAVELO.dat", "41\r\n");
  host.SetFile("mail.mb", MakeBase({Msg(42), Msg(43, 64)}, 5));
  for (int n : {42, 43}) host.SetFile(std::to_string(n), MessageText(n));
}

web::WebSettings Web(const char* tokenFile = nullptr) {
  std::string problem;
  std::optional<web::WebSettings> s =
      web::ReadWebSettings("127.0.0.1:8787", nullptr, nullptr, tokenFile, nullptr, &problem);
  EXPECT_TRUE(s) << problem;
  return s.value_or(web::WebSettings{});
}

// The events of one kind the console holds, their data in order.
std::vector<std::string> Events(web::WebConsole& console, const std::string& kind) {
  std::vector<std::string> data;
  for (const web::Frame& f : console.EventsFrom(console.Events().first, 100'000)) {
    const std::string& text = *f;
    const std::string head = "event: " + kind + "\ndata: ";
    const std::size_t at = text.find(head);
    if (at == std::string::npos) continue;
    const std::size_t from = at + head.size();
    data.push_back(text.substr(from, text.find('\n', from) - from));
  }
  return data;
}

class WebConsoleTest : public test::MonitorTest {
 protected:
  web::WebConsole& Console() { return *m.web.console; }
  // A request put in as the server would, `ms` after now on the fake
  // clock; its ticket once it is in.
  void Ask(int64_t ms, RequestKind kind, uint64_t* ticket, int64_t page = 0,
           const std::string& query = "") {
    host.At(ms, [this, kind, ticket, page, query] {
      *ticket = Console().Submit(kind, page, query).value_or(0);
    });
  }
  std::optional<MonitorAnswer> Answer(uint64_t ticket) { return Console().TakeAnswer(ticket); }
  std::string Note(uint64_t ticket) {
    std::optional<MonitorAnswer> a = Answer(ticket);
    if (!a) return "(no answer)";
    if (const auto* done = std::get_if<web::ActionDone>(&*a)) return done->note;
    if (const auto* refused = std::get_if<web::Refused>(&*a)) return "refused: " + refused->reason;
    return "(another answer)";
  }
};

// An action asked for on the page is its key: the same console, log,
// state and base, byte for byte, and the answer is the note it printed.
struct KeyRow {
  const char* name;
  std::string key;
  RequestKind kind;
  std::string note;
};

void PrintTo(const KeyRow& row, std::ostream* os) { *os << row.name; }

class ActionAsKeyTest : public ::testing::TestWithParam<KeyRow> {};

TEST_P(ActionAsKeyTest, SameBytesAsTheKey) {
  const KeyRow& row = GetParam();
  struct Session {
    FakeHost host;
    Monitor m{host};
  };
  Session byKey;
  Session byWeb;
  for (Session* r : {&byKey, &byWeb}) {
    r->host.SetTime(test::At(1993, 2, 15, 12, 5));
    Board(r->host);
    r->m.settings.web = Web();
  }
  byKey.host.AddKey(row.key, 1000);
  byKey.host.AddKey("\x05", 2000);
  uint64_t ticket = 0;
  byWeb.host.At(1000,
                [&] { ticket = byWeb.host.fakeWeb().console()->Submit(row.kind).value_or(0); });
  byWeb.host.AddKey("\x05", 2000);
  EXPECT_EQ(core::Run(byKey.m, "/O:LOG.TXT"), 0);
  EXPECT_EQ(core::Run(byWeb.m, "/O:LOG.TXT"), 0);

  EXPECT_EQ(byWeb.host.Console(), byKey.host.Console());
  EXPECT_EQ(byWeb.host.File("LOG.TXT"), byKey.host.File("LOG.TXT"));
  EXPECT_EQ(byWeb.host.File("TAVELO.dat"), byKey.host.File("TAVELO.dat"));
  EXPECT_EQ(byWeb.host.File("mail.mb"), byKey.host.File("mail.mb"));
  EXPECT_NE(byWeb.host.File("mail.mb"), MakeBase({Msg(42), Msg(43, 64)}, 5)) << "nothing done";
  std::optional<MonitorAnswer> answer = byWeb.m.web.console->TakeAnswer(ticket);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(std::holds_alternative<web::ActionDone>(*answer));
  EXPECT_EQ(std::get<web::ActionDone>(*answer).note, row.note);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, ActionAsKeyTest,
    ::testing::Values(KeyRow{"Hold", "\x09", RequestKind::kHold, "0215/1205 [HOLD COUNTER PLUS 1]"},
                      KeyRow{"Release", "\x08", RequestKind::kRelease,
                             "0215/1205 [RELEASED HELD  MSGS]"}),
    [](const ::testing::TestParamInfo<KeyRow>& info) { return std::string(info.param.name); });

// A forced cycle is answered as it is taken and runs as Ctrl-F's; the log
// clear is Ctrl-K's, and a request after it is done at the wait after the
// reopen.
TEST_F(WebConsoleTest, ForcedCycleAndLogClearAsTheirKeys) {
  Board(host);
  host.SetFile("mail.mb", MakeBase({Msg(42), Msg(43, 64), Msg(44)}, 5, 471));
  host.SetFile("44", MessageText(44));
  m.settings.web = Web();
  uint64_t cycle = 0;
  uint64_t clear = 0;
  uint64_t page = 0;
  Ask(1000, RequestKind::kCycle, &cycle);
  host.At(2000, [&] {
    clear = Console().Submit(RequestKind::kClearLog).value_or(0);
    page = Console().Submit(RequestKind::kLogPage).value_or(0);
  });
  host.AddKey("\x05", 3000);
  FakeHost keys;
  Monitor byKeys(keys);
  keys.SetTime(test::At(1993, 2, 15, 12, 5));
  Board(keys);
  keys.SetFile("mail.mb", host.File("mail.mb").value());
  keys.SetFile("44", MessageText(44));
  keys.AddKey("\x06", 1000);
  keys.AddKey("\x0b", 2000);
  keys.AddKey("\x05", 3000);

  EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 0);
  EXPECT_EQ(core::Run(byKeys, "/O:LOG.TXT"), 0);
  EXPECT_EQ(host.Console(), keys.Console());
  EXPECT_EQ(host.File("LOG.TXT"), keys.File("LOG.TXT"));
  EXPECT_EQ(host.File("TAVELO.dat"), keys.File("TAVELO.dat"));
  EXPECT_EQ(Note(cycle), "a forced cycle starts");
  EXPECT_EQ(Note(clear), "");
  // The page was read after the clear: the log as the reopen left it.
  std::optional<MonitorAnswer> answer = Answer(page);
  ASSERT_TRUE(answer && std::holds_alternative<web::LogPage>(*answer));
  EXPECT_EQ(std::get<web::LogPage>(*answer).total, 0);
}

// An action that fails is answered, in words, before its failure goes on
// to the error handler, which treats it as the key's: here the base is
// gone (the BBS rebuilding it), a busy state.
TEST_F(WebConsoleTest, AFailedActionIsAnsweredBeforeTheHandler) {
  Board(host);
  m.settings.web = Web();
  uint64_t hold = 0;
  host.At(1000, [&] {
    host.RemoveFile("mail.mb");
    hold = Console().Submit(RequestKind::kHold).value_or(0);
  });
  host.AddKey("\x05", 2000);
  EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 0);
  EXPECT_EQ(Note(hold),
            "refused: cannot open the message base \"mail.mb\" in /board: file not found; run "
            "tavelo in the BBS's directory; error 53 at step 900");
  EXPECT_NE(host.Console().find("[FILE IN EDIT BY BBS]"), std::string::npos) << host.Console();
  const std::vector<std::string> status = Events(Console(), "status");
  ASSERT_FALSE(status.empty());
  EXPECT_NE(status.back().find("\"busy\":{\"state\":\"FILE IN EDIT BY BBS\",\"at\":\"12:05\""),
            std::string::npos)
      << status.back();
}

// The console lines on the page are the terminal's, line for line: every
// line that shows something, in order, without its line end; a note left
// open is published when the monitor waits, and its line end later adds
// nothing.
TEST_F(WebConsoleTest, ConsoleLinesAsTheTerminalShowsThem) {
  Board(host);
  m.settings.web = Web();
  uint64_t hold = 0;
  Ask(1000, RequestKind::kHold, &hold);
  host.AddKey("\x05", 2000);
  EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 0);
  std::vector<std::string> shown;
  std::string console = host.Console();
  for (std::size_t from = 0; from <= console.size();) {
    std::size_t end = console.find("\r\n", from);
    if (end == std::string::npos) end = console.size();
    if (end > from) shown.push_back(console.substr(from, end - from));
    from = end + 2;
  }
  std::vector<std::string> published;
  for (const std::string& data : Events(Console(), "line")) {
    published.push_back(data.substr(9, data.size() - 11));  // {"text":"..."}
  }
  // The summary lines hold the subject's NUL, which the page leaves out.
  for (std::string& line : shown) std::erase(line, '\0');
  EXPECT_EQ(published, shown);
  EXPECT_EQ(shown.back(), std::string(39, ' ') + "0215/1205 [HOLD COUNTER PLUS 1]");
}

// Each report is a row: the summary's fields, held, and the block as the
// log has it; the status follows the board (the hold counter, the held
// messages, the last reported).
TEST_F(WebConsoleTest, ReportsAndTheBoardsState) {
  Board(host);
  m.settings.web = Web();
  uint64_t hold = 0;
  Ask(1000, RequestKind::kHold, &hold);
  host.AddKey("\x05", 2000);
  EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 0);
  const std::vector<std::string> reports = Events(Console(), "report");
  ASSERT_EQ(reports.size(), 2u);
  // The block as the log has it, as the page shows it: its lines joined
  // by "\n", the NUL of the summary's subject left out.
  const std::string log = host.File("LOG.TXT").value_or("");
  std::string block;
  for (std::size_t i = log.rfind(std::string(78, '-')); i < log.size(); ++i) {
    if (log[i] == '\r' || log[i] == '\0') continue;
    block += log[i] == '\n' ? std::string("\\n") : std::string(1, log[i]);
  }
  EXPECT_EQ(
      reports[1],
      "{\"seq\":2,\"number\":43,\"status\":\"PH\",\"size\":100,\"to\":\"ALL\",\"from\":"
      "\"ORIGIN\",\"at\":\"HUB\",\"date\":\"0215/0845\",\"subject\":\"WEATHER\",\"held\":true,"
      "\"block\":\"" +
          block + "\"}");
  const std::vector<std::string> status = Events(Console(), "status");
  ASSERT_GE(status.size(), 2u);
  EXPECT_EQ(status.front(),
            "{\"lastReported\":null,\"holdCounter\":5,\"held\":1,\"nextHourly\":\"13:00\","
            "\"realtime\":false,\"realtimeSeconds\":0,\"watch\":\"off\",\"busy\":null,"
            "\"logFile\":true,\"reportName\":\"LOG.TXT\"}");
  EXPECT_EQ(status.back(),
            "{\"lastReported\":43,\"holdCounter\":6,\"held\":1,\"nextHourly\":\"13:00\","
            "\"realtime\":false,\"realtimeSeconds\":0,\"watch\":\"off\",\"busy\":null,"
            "\"logFile\":true,\"reportName\":\"LOG.TXT\"}");
}

// The log's pages and the traffic are read on the monitor's thread; a log
// page where the reports go to the printer is refused.
TEST_F(WebConsoleTest, LogPageAndTraffic) {
  Board(host);
  m.settings.web = Web();
  uint64_t page = 0;
  uint64_t found = 0;
  uint64_t traffic = 0;
  Ask(1000, RequestKind::kLogPage, &page);
  Ask(1000, RequestKind::kLogPage, &found, 0, "bid$");
  Ask(1000, RequestKind::kTraffic, &traffic);
  host.AddKey("\x05", 2000);
  EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 0);
  std::optional<MonitorAnswer> a = Answer(page);
  ASSERT_TRUE(a && std::holds_alternative<web::LogPage>(*a));
  const web::LogPage& p = std::get<web::LogPage>(*a);
  std::vector<std::string> lines;
  const std::string log = host.File("LOG.TXT").value_or("");
  for (std::size_t from = 0; from < log.size();) {
    const std::size_t end = std::min(log.find("\r\n", from), log.size());
    lines.push_back(log.substr(from, end - from));
    std::erase(lines.back(), '\0');  // the page leaves the subject's NUL out
    from = end + 2;
  }
  ASSERT_EQ(p.total, static_cast<int64_t>(lines.size()));
  ASSERT_EQ(p.lines.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(p.lines[i].text, lines[i]);
  a = Answer(found);
  ASSERT_TRUE(a && std::holds_alternative<web::LogPage>(*a));
  EXPECT_EQ(std::get<web::LogPage>(*a).total, 2);
  a = Answer(traffic);
  ASSERT_TRUE(a && std::holds_alternative<web::TrafficCounts>(*a));
  const web::TrafficCounts& t = std::get<web::TrafficCounts>(*a);
  EXPECT_EQ(t.end, "1993-02-15T12:00");
  ASSERT_EQ(t.hours.size(), static_cast<std::size_t>(web::kTrafficHours));
  EXPECT_EQ(t.hours[web::kTrafficHours - 1 - 4], 2) << "both stored at 08:45";

  FakeHost printer;
  Monitor atPrinter(printer);
  Board(printer);
  atPrinter.settings.web = Web();
  uint64_t refused = 0;
  printer.At(1000, [&] {
    refused = printer.fakeWeb().console()->Submit(RequestKind::kLogPage).value_or(0);
  });
  printer.AddKey("\x05", 2000);
  EXPECT_EQ(core::Run(atPrinter, ""), 0);
  a = atPrinter.web.console->TakeAnswer(refused);
  ASSERT_TRUE(a && std::holds_alternative<web::Refused>(*a));
}

// The start: the key file made beside the state file at the first start
// (its path, never its token, on standard error), read at the next; a key
// file others may read, a server that cannot start, end the start with a
// line that says why; unset or in one-shot mode nothing is made or served.
struct StartRow {
  const char* name;
  std::string tail;
  bool web;
  std::function<void(FakeHost&)> setUp;
  int status;
  std::string standardError;  // what it holds (the token never)
  std::string explanation;
  int served;
};

void PrintTo(const StartRow& row, std::ostream* os) { *os << row.name; }

class WebStartTest : public test::MonitorTest, public ::testing::WithParamInterface<StartRow> {};

TEST_P(WebStartTest, StartsOrSaysWhy) {
  const StartRow& row = GetParam();
  Board(host);
  row.setUp(host);
  if (row.web) m.settings.web = Web();
  host.AddKey("\x05", 1000);
  EXPECT_EQ(core::Run(m, row.tail), row.status);
  EXPECT_EQ(host.StandardError(), row.standardError);
  EXPECT_EQ(m.outcome.explanation(), row.explanation);
  EXPECT_EQ(host.fakeWeb().ServeCount(), row.served);
  if (host.fakeWeb().ServeCount() > 0) {
    const std::string key = host.File(kKeyFile).value_or("");
    EXPECT_EQ(key, host.fakeWeb().token() + "\n");
    EXPECT_EQ(host.StandardError().find(host.fakeWeb().token()), std::string::npos);
    EXPECT_EQ(host.fakeWeb().ModeOf(kKeyFile), 0600u);
  }
  EXPECT_EQ(host.OpenHandleCount(), 0);
}

const std::string kMadeLine =
    "tavelo: the web console is at http://127.0.0.1:8787/; log in with the token in "
    "/board/TAVELO.key (made now)\n";
const std::string kKept = "0123456789abcdef0123456789abcdef\n";

INSTANTIATE_TEST_SUITE_P(
    Starts, WebStartTest,
    ::testing::Values(
        StartRow{"FirstStartMakesTheKeyFile", "/O:LOG.TXT", true, [](FakeHost&) {}, 0, kMadeLine,
                 "", 1},
        StartRow{"LaterStartReadsIt", "/O:LOG.TXT", true,
                 [](FakeHost& h) { h.SetFile("TAVELO.key", kKept); }, 0,
                 "tavelo: the web console is at http://127.0.0.1:8787/; log in with the token "
                 "in /board/TAVELO.key\n",
                 "", 1},
        StartRow{"KeyFileOthersMayRead", "/O:LOG.TXT", true,
                 [](FakeHost& h) {
                   h.SetFile("TAVELO.key", kKept);
                   h.fakeWeb().SetMode("TAVELO.key", 0644);
                 },
                 1, "",
                 "tavelo: the web console cannot start: the token file TAVELO.key may be read "
                 "or written by its group or others (mode 0644): chmod 600 TAVELO.key",
                 0},
        StartRow{"KeyFileALink", "/O:LOG.TXT", true,
                 [](FakeHost& h) {
                   h.SetFile("elsewhere", kKept);
                   h.MakeLink("TAVELO.key", "elsewhere", 1000);
                 },
                 1, "",
                 "tavelo: the web console cannot start: the token file TAVELO.key cannot be "
                 "opened (it is a symbolic link)",
                 0},
        StartRow{"ServerCannotStart", "/O:LOG.TXT", true,
                 [](FakeHost& h) {
                   h.fakeWeb().SetServeProblem(
                       "the web console cannot listen on 127.0.0.1:8787 (Address already in use)");
                 },
                 1, "",
                 "tavelo: the web console cannot start: the web console cannot listen on "
                 "127.0.0.1:8787 (Address already in use)",
                 0},
        StartRow{"Unset", "/O:LOG.TXT", false, [](FakeHost&) {}, 0, "", "", 0},
        StartRow{"OneShot", "/S /O:LOG.TXT", true, [](FakeHost&) {}, 0, "", "", 0},
        StartRow{"AnotherMonitorHoldsTheBoard", "/O:LOG.TXT", true,
                 [](FakeHost& h) { h.SetDirectoryHolder(4242); }, 1, "",
                 "tavelo: another monitor (process 4242) is running in /board", 0}),
    [](const ::testing::TestParamInfo<StartRow>& info) { return std::string(info.param.name); });

// The requests still held at the end are answered, and the server ends
// before the console it reads goes.
TEST_F(WebConsoleTest, TheEndAnswersWhatIsLeft) {
  Board(host);
  m.settings.web = Web();
  uint64_t late = 0;
  host.At(1000, [&] {
    late = Console().Submit(RequestKind::kHold).value_or(0);
    host.RequestStop();
  });
  EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 0);
  EXPECT_EQ(Note(late), "refused: the monitor is ending: not done");
  EXPECT_EQ(host.fakeWeb().console(), nullptr) << "still serving";
  EXPECT_EQ(host.File("mail.mb"), MakeBase({Msg(42), Msg(43, 64)}, 5));
}

}  // namespace
}  // namespace tavelo::core
