/*
 * Plays both sides of one WebConsole: publishes lines, reports and status and answers requests as
 * the monitor does, then reads frames, JSON and answers back as the server does. Events are
 * numbered from 1 in the order they are published, so the tests can name the frame they expect by
 * counting publishes. Nothing here calls Settle, because the reads settle what is pending before
 * they look. The last two tests put the publisher on a second thread and check that numbers and
 * texts still agree.
 */
#include "web/web_console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "support/charsets.h"
#include "web/web_testing.h"

namespace tavelo::web {
namespace {

// The text of event `id`, or "" when the ring has no such event. It is returned as a copy, so it
// outlives the frames fetched here.
std::string FrameText(WebConsole& console, uint64_t id) {
  const std::vector<Frame> f = console.EventsFrom(id, 1);
  return f.empty() ? "" : *f[0];
}

TEST(WebConsoleTest, LineEventInTheBoardsCharset) {
  WebConsole console(test::Charset("CP437"), "r");
  console.PublishLine("  1041  PN   Gr\x81\xe1\x65 \x1b[31m<b>");
  EXPECT_EQ(
      FrameText(console, 1),
      "id: r.1\nevent: line\ndata: {\"text\":\"  1041  PN   Grüße .[31m\\u003cb\\u003e\"}\n\n");
}

TEST(WebConsoleTest, ReportEventAndRowAreTheSameJson) {
  WebConsole console(test::Charset("CP437"), "r");
  ReportRow row;
  row.number = 1043;
  row.status = "PH";
  row.size = 1187;
  row.to = "DL1ABC";
  row.from = "DK2XY";
  row.at = "DB0DEM";
  row.date = "1220/0845";
  row.subject = "<img src=x onerror=alert(1)>";
  row.held = true;
  row.block = "line 1\r\nline \"2\"\r\n";
  console.PublishReport(row);
  // One expected text serves both checks, so the pushed event and the listed row cannot drift
  // apart. Its seq is the event's own number, the 1 in "r.1", and each CR LF of the block has
  // become a single \n.
  const std::string json =
      "{\"seq\":1,\"number\":1043,\"status\":\"PH\",\"size\":1187,\"to\":\"DL1ABC\",\"from\":"
      "\"DK2XY\",\"at\":\"DB0DEM\",\"date\":\"1220/0845\",\"subject\":\"\\u003cimg src=x "
      "onerror=alert(1)\\u003e\",\"held\":true,\"block\":\"line 1\\nline \\\"2\\\"\\n\"}";
  EXPECT_EQ(FrameText(console, 1), "id: r.1\nevent: report\ndata: " + json + "\n\n");
  EXPECT_EQ(console.ReportsJson(std::nullopt, 50), "{\"reports\":[" + json + "],\"next\":null}");
}

TEST(WebConsoleTest, LongBlockCutAtACharacter) {
  WebConsole::Limits limits;
  limits.blockBytes = 10;
  WebConsole console(test::Charset("CP437"), "r", limits);
  ReportRow row;
  row.block = "abcdefghi\x81xyz";  // the 10th character is two bytes in UTF-8
  console.PublishReport(row);
  const std::string json = console.ReportsJson(std::nullopt, 1);
  // Nine letters fill 9 of the 10 bytes and "ü" would need bytes 10 and 11, so it is dropped whole
  // instead of being split. The note comes on top of the limit, on a line of its own.
  EXPECT_NE(json.find("\"block\":\"abcdefghi\\n[the rest of this block is in the log]\""),
            std::string::npos)
      << json;
}

TEST(WebConsoleTest, StatusJson) {
  WebConsole console(test::Charset("CP437"), "r");
  // Before the first publish there is already a complete object. Unset numbers and an empty
  // nextHourly read null, but an empty reportName stays "".
  EXPECT_EQ(console.StatusJson(),
            "{\"lastReported\":null,\"holdCounter\":null,\"held\":null,\"nextHourly\":null,"
            "\"realtime\":false,\"realtimeSeconds\":0,\"watch\":\"off\",\"busy\":null,"
            "\"logFile\":false,\"reportName\":\"\"}");
  BoardStatus s;
  s.lastReported = 1043;
  s.holdCounter = 2;
  s.held = 1;
  s.nextHourly = "15:00";
  s.realtimeSeconds = 5;
  s.watch = BoardStatus::Watch::kPoll;
  s.busy = BoardStatus::Busy{"FILE IN EDIT BY BBS", "14:05",
                             "message 1043: its text file is in use by another program"};
  s.logFile = true;
  s.reportName = "REPORT.LOG";
  console.PublishStatus(s);
  const std::string json =
      "{\"lastReported\":1043,\"holdCounter\":2,\"held\":1,\"nextHourly\":\"15:00\","
      "\"realtime\":true,\"realtimeSeconds\":5,\"watch\":\"poll\",\"busy\":{\"state\":"
      "\"FILE IN EDIT BY BBS\",\"at\":\"14:05\",\"reason\":\"message 1043: its text file is "
      "in use by another program\"},\"logFile\":true,\"reportName\":\"REPORT.LOG\"}";
  EXPECT_EQ(console.StatusJson(), json);
  // The status is event 1: the one the console starts with is not an event.
  EXPECT_EQ(FrameText(console, 1), "id: r.1\nevent: status\ndata: " + json + "\n\n");
  EXPECT_TRUE(console.LogFile());
}

// Publishing raises the server's wake once until the server has looked:
// a burst of events costs one wake, not one per event.
TEST(WebConsoleTest, ServerWakeOncePerLook) {
  WebConsole console(test::Charset("CP437"), "r");
  CountingWake monitor;
  CountingWake server;
  console.AttachWakes(&monitor, &server);
  for (int i = 0; i < 100; ++i) console.PublishLine("x");
  EXPECT_EQ(server.raised, 1);
  console.ServerWoken();
  console.PublishStatus(BoardStatus{});
  // The status published after ServerWoken makes the second raise; this line finds the wake
  // already raised and adds none.
  console.PublishLine("y");
  EXPECT_EQ(server.raised, 2);
  EXPECT_EQ(monitor.raised, 0);
}

TEST(WebConsoleTest, RequestsReachTheMonitorAndBack) {
  WebConsole console(test::Charset("CP437"), "r");
  CountingWake monitor;
  CountingWake server;
  console.AttachWakes(&monitor, &server);
  const std::optional<uint64_t> hold = console.Submit(RequestKind::kHold);
  const std::optional<uint64_t> page = console.Submit(RequestKind::kLogPage, 3, "BID");
  ASSERT_TRUE(hold && page);
  EXPECT_EQ(monitor.raised, 1) << "the monitor is woken once for both";
  // Asking too early gives nothing and leaves the ticket valid: the same ticket gets its answer
  // below.
  EXPECT_FALSE(console.TakeAnswer(*hold));

  const std::vector<MonitorRequest> taken = console.TakeRequests();
  EXPECT_EQ(monitor.cleared, 1);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].kind, RequestKind::kHold);
  EXPECT_EQ(taken[1].kind, RequestKind::kLogPage);
  EXPECT_EQ(taken[1].page, 3);
  EXPECT_EQ(taken[1].query, "BID");
  EXPECT_TRUE(console.TakeRequests().empty());

  console.Answer(*hold, ActionDone{"note"});
  // The first raise of the server's wake: submitting and taking requests raised only the
  // monitor's.
  EXPECT_EQ(server.raised, 1);
  const std::optional<MonitorAnswer> answer = console.TakeAnswer(*hold);
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<ActionDone>(*answer).note, "note");
  EXPECT_FALSE(console.TakeAnswer(*hold)) << "an answer is taken once";
  EXPECT_FALSE(console.Withdraw(*page)) << "a taken request cannot be withdrawn";

  // A request submitted after the take wakes the monitor again.
  ASSERT_TRUE(console.Submit(RequestKind::kCycle));
  EXPECT_EQ(monitor.raised, 2);
}

// A request withdrawn before the monitor took it is never done; the
// answer to one whose client went after the take is dropped.
TEST(WebConsoleTest, WithdrawnAndForgottenRequests) {
  WebConsole console(test::Charset("CP437"), "r");
  // Taking the ticket unchecked relies on the default inbox having room for all three. No wakes
  // are attached, so this also runs the request path with both of them null.
  const uint64_t a = *console.Submit(RequestKind::kRelease);
  const uint64_t b = *console.Submit(RequestKind::kHold);
  const uint64_t c = *console.Submit(RequestKind::kCycle);
  EXPECT_TRUE(console.Withdraw(a));
  // Forgetting a request that still waits takes it out of the inbox as Withdraw does, so only c is
  // left for the monitor.
  console.Forget(b);
  const std::vector<MonitorRequest> taken = console.TakeRequests();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].ticket, c);
  console.Forget(c);
  console.Answer(c, ActionDone{"late"});
  EXPECT_FALSE(console.TakeAnswer(c));
}

TEST(WebConsoleTest, InboxIsBounded) {
  WebConsole::Limits limits;
  limits.inbox = 2;
  WebConsole console(test::Charset("CP437"), "r", limits);
  EXPECT_TRUE(console.Submit(RequestKind::kHold));
  EXPECT_TRUE(console.Submit(RequestKind::kHold));
  EXPECT_FALSE(console.Submit(RequestKind::kHold));
  // The limit counts requests waiting, not those unanswered: taking them frees both places
  // although neither has an answer yet.
  console.TakeRequests();
  EXPECT_TRUE(console.Submit(RequestKind::kHold));
}

// Memory stays the ring's whatever is published, and the ids go on.
TEST(WebConsoleTest, EventsStayWithinTheRing) {
  WebConsole::Limits limits;
  limits.ringEvents = 50;
  // Far more than 50 frames of these lines need, so it is the event count that decides what is
  // dropped.
  limits.ringBytes = 1 << 20;
  WebConsole console(test::Charset("CP437"), "r", limits);
  for (int i = 0; i < 10'000; ++i) console.PublishLine(std::string(100, 'x'));
  const WebConsole::Span span = console.Events();
  EXPECT_EQ(span.next, 10'001u);
  EXPECT_EQ(span.first, 9'951u);
  // The last 50 of 10,000 are 9,951 to 10,000. Asking from 9,950, just dropped, gives nothing
  // instead of starting at the oldest kept, so a reader has to look at Events() to find where to
  // go on.
  EXPECT_TRUE(console.EventsFrom(9'950, 1).empty());
  EXPECT_EQ(console.EventsFrom(9'951, 100).size(), 50u);
}

// The monitor's thread publishes while the server's reads: a reader that
// keeps up sees every event once, in order.
TEST(WebConsoleTest, PublisherAndReaderOnTwoThreads) {
  WebConsole::Limits limits;
  // Room for all 20,000 events, and at under 50 bytes a frame they also stay within the default
  // byte limit. Nothing is dropped however slow the reader is, so every number can be demanded.
  limits.ringEvents = 100'000;
  WebConsole console(test::Charset("CP437"), "r", limits);
  constexpr int kEvents = 20'000;
  std::thread monitor([&console] {
    for (int i = 1; i <= kEvents; ++i) console.PublishLine(std::to_string(i));
  });
  uint64_t next = 1;
  while (next <= kEvents) {
    // The batch is empty when the reader has caught up, and the outer loop then asks again.
    // Raising next inside the loop does not disturb the batch already fetched.
    for (const Frame& f : console.EventsFrom(next, 64)) {
      ASSERT_EQ(f->find("id: r." + std::to_string(next) + "\n"), 0u);
      ASSERT_NE(f->find("{\"text\":\"" + std::to_string(next) + "\"}"), std::string::npos);
      ++next;
    }
  }
  monitor.join();
  EXPECT_EQ(console.Events().next, uint64_t(kEvents) + 1);
}

// With a ring of a few events the monitor settles what gathered itself,
// while the server's thread settles too: every event keeps its place (the
// n-th line published is event n), whoever made it JSON.
TEST(WebConsoleTest, TwoSettlersKeepTheOrder) {
  WebConsole::Limits limits;
  // Small enough that the publisher can outrun the reader, so gaps are expected and only order and
  // content are checked.
  limits.ringEvents = 64;
  WebConsole console(test::Charset("CP437"), "r", limits);
  constexpr int kEvents = 20'000;
  std::atomic<bool> done{false};
  std::thread monitor([&console, &done] {
    for (int i = 1; i <= kEvents; ++i) console.PublishLine(std::to_string(i));
    done = true;
  });
  uint64_t seen = 0;
  // done has to be read before Events(): once it is true nothing more is published, so the next
  // read after it is final. The loop then ends when seen is 20,000 and next is 20,001.
  while (!done || seen + 1 < console.Events().next) {
    const WebConsole::Span span = console.Events();
    // Starts at the oldest kept event when those after seen were dropped, since asking for a
    // dropped one gives nothing. More may be dropped between the two calls; the batch is then
    // empty and the loop tries again.
    for (const Frame& f : console.EventsFrom(std::max(seen + 1, span.first), 64)) {
      const std::size_t dot = f->find('.');
      // The first dot is the one after the run tag, which has none itself. In "id: r.17" the dot
      // is at 5 and the line end at 8, so two characters from 6 on give 17.
      const uint64_t id = std::stoull(f->substr(dot + 1, f->find('\n') - dot - 1));
      ASSERT_GT(id, seen);
      ASSERT_NE(f->find("{\"text\":\"" + std::to_string(id) + "\"}"), std::string::npos) << *f;
      seen = id;
    }
  }
  monitor.join();
  // Holds despite the gaps, because the newest event is still in the ring when the publisher ends.
  EXPECT_EQ(seen, uint64_t(kEvents));
}

}  // namespace
}  // namespace tavelo::web
