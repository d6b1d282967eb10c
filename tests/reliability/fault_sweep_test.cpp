// The fault sweep: for each of a few whole runs on a small board, the test
// double fails its Nth call, for every N the run makes, with each fault
// that call can give, and the run is checked after each:
// - the board's bytes are unchanged, but for the hold counter and the status
//   bytes of released messages;
// - the state file never names a message whose report block the log does
//   not hold whole;
// - no handle is left open;
// - the exit status is the one the note shown gives (an error end: 1; a
//   cycle given up: 0 in a run with a keyboard, 75 in one-shot mode);
// - a run that went on after a failure took every key that was typed.
// It is deterministic: a failing case names its N and fault, and replays.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/monitor.h"
#include "host/fake/host.h"
#include "support/monitor_fixture.h"

namespace tavelo::core {
namespace {

using host::FakeHost;
using host::Fault;
using test::MakeBase;
using test::MessageText;
using test::TestMessage;

struct Scenario {
  const char* name;
  std::string tail{};
  std::string keys{};
  int keyAfterMs = 60'000;                 // when each key comes, one after the other
  std::function<void(FakeHost&)> extra{};  // after the board is made
  bool clearsTheLog = false;               // the log holds only what came after Ctrl-K
  bool printer = false;                    // the reports go to the printer, not LOG.TXT
  int realtimeSeconds = 0;                 // TAVELO_REALTIME
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

std::vector<TestMessage> Board() {
  std::vector<TestMessage> messages;
  for (uint16_t n : {42, 43, 44}) {
    TestMessage msg;
    msg.number = n;
    msg.status = n == 43 ? 64 : 0;  // 43 is held
    messages.push_back(msg);
  }
  return messages;
}

// The board's base with more messages after 42 to 44.
std::string BaseWith(std::initializer_list<uint16_t> more) {
  std::vector<TestMessage> board = Board();
  for (uint16_t n : more) {
    TestMessage msg;
    msg.number = n;
    board.push_back(msg);
  }
  return MakeBase(board, 3, bbsfiles::kRecordLength);
}

void MakeBoard(FakeHost& host, const Scenario& s) {
  host.SetTime(test::At(1993, 2, 15, 12, 5));
  host.SetFile("TAVELO.dat", "41\r\n");
  host.SetFile("mail.mb", MakeBase(Board(), 3, bbsfiles::kRecordLength));
  for (int n : {42, 43, 44}) host.SetFile(std::to_string(n), MessageText(n));
  host.SetFile("LOG.TXT", "OLD LINE 1\r\nOLD LINE 2\r\n");
  if (s.extra) s.extra(host);
  for (char key : s.keys) host.AddKey(std::string(1, key), s.keyAfterMs);
  host.EndInput();
}

// The bytes of the base that a run may change: the hold counter (header
// bytes 7 and 8) and the status byte of each message slot.
bool MayChange(std::size_t offset) {
  if (offset == 7 || offset == 8) return true;
  return offset >= 512 && offset % 512 == 9;
}

struct Outcome {
  int status = 0;
  std::string console;
  std::string state;
  std::string log;
  std::string baseBefore;
  long stateBefore = 0;
  std::string base;
  bool textsKept = true;
  int openHandles = 0;
  bool keysLeft = false;
};

Outcome RunOnce(const Scenario& s, int64_t failCall, Fault fault) {
  FakeHost host;
  MakeBoard(host, s);
  Outcome o;
  o.baseBefore = host.File("mail.mb").value_or("");
  o.stateBefore = std::strtol(host.File("TAVELO.dat").value_or("").c_str(), nullptr, 10);
  std::vector<std::pair<std::string, std::optional<std::string>>> texts;
  for (const std::string& name : host.FileNames()) {
    if (name.find_first_not_of("0123456789") == std::string::npos) {
      texts.emplace_back(name, host.File(name));
    }
  }
  if (failCall > 0) host.FailCall(failCall, fault);
  Monitor m{host};
  m.settings.realtimeSeconds = s.realtimeSeconds;
  o.status = core::Run(m, s.tail);
  o.console = host.StandardOutput() + host.StandardError();
  o.state = host.File("TAVELO.dat").value_or("(none)");
  o.log = s.printer ? host.PrinterOutput() : host.File("LOG.TXT").value_or("");
  o.base = host.File("mail.mb").value_or("(none)");
  o.openHandles = host.OpenHandleCount();
  o.keysLeft = host.terminal.ReadKey().status == host::KeyRead::Status::kKey;
  for (const auto& [name, bytes] : texts) o.textsKept = o.textsKept && host.File(name) == bytes;
  return o;
}

// Whether the log holds the whole report block of message `number`, as the
// base before the run holds its record (the stamp line's time is any).
bool WholeBlockIn(const std::string& log, const std::string& base, long number) {
  for (long slot = 2; slot * 512 <= static_cast<long>(base.size()) + 512; ++slot) {
    const bbsfiles::MessageRecord r = test::RecordAt(base, slot);
    if (r.MessageNumber() != number) continue;
    const test::ExpectedBlock e =
        test::ReportBlockOf(r, MessageText(static_cast<int>(number)), 0, false);
    // A block the log holds whole; on the printer the start of the next
    // one may follow it (what the printer took of a block cut off).
    for (const test::LogBlock& b : test::SplitLog(log, nullptr)) {
      if (test::MatchBlock(e, std::string_view(b.bytes).substr(0, e.bytes.size())) ==
          test::BlockMatch::kComplete) {
        return true;
      }
    }
    return false;
  }
  return true;  // not in the base: nothing to report
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class FaultSweep : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultSweep, EveryCallFailedInTurn) {
  const Scenario& s = GetParam();
  // The clean run: how many calls, and which service each one is.
  std::vector<host::Service> calls;
  {
    FakeHost host;
    MakeBoard(host, s);
    Monitor m{host};
    m.settings.realtimeSeconds = s.realtimeSeconds;
    ASSERT_EQ(core::Run(m, s.tail), 0) << host.StandardOutput();
    for (int64_t n = 1; n <= host.CallCount(); ++n) calls.push_back(host.ServiceOfCall(n));
  }
  ASSERT_FALSE(calls.empty());
  const bool oneShot = Contains(s.tail, "/S");
  int runs = 0;
  int errorEnds = 0;

  for (int64_t n = 1; n <= static_cast<int64_t>(calls.size()); ++n) {
    for (Fault fault : FakeHost::FaultsOf(calls[static_cast<std::size_t>(n - 1)])) {
      const std::string what = std::string(s.name) + ": call " + std::to_string(n) + " (" +
                               std::to_string(static_cast<int>(calls[n - 1])) + ") fails with " +
                               host::FaultName(fault);
      const Outcome o = RunOnce(s, n, fault);
      ++runs;

      // The board: only the counter and status bytes may change; the text
      // files never.
      ASSERT_EQ(o.base.size(), o.baseBefore.size()) << what;
      for (std::size_t i = 0; i < o.base.size(); ++i) {
        if (o.base[i] != o.baseBefore[i] && !MayChange(i)) {
          ADD_FAILURE() << what << ": base byte " << i << " changed";
          break;
        }
      }
      EXPECT_TRUE(o.textsKept) << what;

      // The state never names a report the log does not hold whole.
      const long state = std::strtol(o.state.c_str(), nullptr, 10);
      for (long number = o.stateBefore + 1; !s.clearsTheLog && number <= state; ++number) {
        EXPECT_TRUE(WholeBlockIn(o.log, o.baseBefore, number))
            << what << ": the state names " << state << " but the log lacks " << number;
      }

      // The log gets whole blocks only: a block cut off by the failure is
      // not left in it. (What the printer took stays taken.)
      for (const test::LogBlock& b : test::SplitLog(s.printer ? "" : o.log, nullptr)) {
        EXPECT_TRUE(b.number >= 42 && WholeBlockIn(b.bytes, o.baseBefore, b.number))
            << what << ": a block cut off in the log: " << b.bytes.substr(0, 200);
      }

      EXPECT_EQ(o.openHandles, 0) << what;

      // The status the note gives.
      const bool errorEnd = Contains(o.console, " ERROR: ") || Contains(o.console, "not found!") ||
                            Contains(o.console, "is a file of the board!") ||
                            Contains(o.console, " occurred in line ");
      const bool givenUp = Contains(o.console, " [OUTPUT DEVICE ERROR]") ||
                           Contains(o.console, " [FILE IN EDIT BY BBS]") ||
                           Contains(o.console, " [FORWARD IN PROGRESS]");
      if (errorEnd) {
        ++errorEnds;
        EXPECT_EQ(o.status, 1) << what;
      } else if (givenUp && oneShot) {
        EXPECT_EQ(o.status, 75) << what;
      } else {
        EXPECT_EQ(o.status, 0) << what << "\n" << o.console;
        // The run went on: every key typed was taken.
        EXPECT_FALSE(o.keysLeft) << what;
      }
    }
  }
  // The sweep reached the failure paths: some of its faults end the run.
  EXPECT_GT(errorEnds, 0) << runs << " runs";
  std::printf("%s: %zu calls, %d runs, %d error ends\n", s.name, calls.size(), runs, errorEnds);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FaultSweep,
    ::testing::Values(
        Scenario{.name = "FirstCycleWithReports", .tail = "/O:LOG.TXT"},
        Scenario{.name = "OneShot", .tail = "/S /O:LOG.TXT"},
        // The first cycle at 12:05 finds 42 to 44; a key at 13:01 lets the
        // hourly cycle at 13:00 run first, which finds 45.
        Scenario{.name = "HourlyCycle",
                 .tail = "/O:LOG.TXT",
                 .keys = "x",
                 .keyAfterMs = 56 * 60'000,
                 .extra =
                     [](FakeHost& h) {
                       h.SetFile("mail.mb", BaseWith({45, 46}));
                       h.SetFile("45", MessageText(45));
                     }},
        Scenario{.name = "ForcedCycleMeetsABusyText",
                 .tail = "/O:LOG.TXT",
                 .keys = "\x06",
                 .extra =
                     [](FakeHost& h) {
                       h.SetFile("TAVELO.dat", "44\r\n");
                       h.SetFile("mail.mb", BaseWith({45}));
                       h.SetFile("45", MessageText(45));
                       h.HoldFile("45");
                     }},
        Scenario{.name = "HoldCounter", .tail = "/O:LOG.TXT", .keys = "\t"},
        Scenario{.name = "Release", .tail = "/O:LOG.TXT", .keys = "\b"},
        Scenario{.name = "ViewLog", .tail = "/O:LOG.TXT", .keys = "\x16xy"},
        Scenario{.name = "Printer", .printer = true},
        // Real time: 45 stands in the last, partly filled slot, which the
        // first cycle of a real-time run reads; the BBS rewrites the base at
        // 10 s (a read count), and the change cycle two seconds later finds
        // nothing new; the key at 60 s ends the run.
        Scenario{.name = "ChangeCycle",
                 .tail = "/O:LOG.TXT",
                 .keys = "x",
                 .extra =
                     [](FakeHost& h) {
                       const std::string base = BaseWith({45});
                       h.SetFile("45", MessageText(45));
                       h.SetFile("mail.mb", base);
                       h.At(10'000, [&h, base] { h.SetFile("mail.mb", base); });
                     },
                 .realtimeSeconds = 2},
        Scenario{.name = "ClearLog", .tail = "/O:LOG.TXT", .keys = "\x0b", .clearsTheLog = true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavelo::core
