#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "core/monitor.h"
#include "host/fake/host.h"
#include "support/monitor_fixture.h"

namespace tavelo::core {
namespace {

using host::FakeHost;
using host::Fault;
using host::Service;
using test::kColumnHeader;
using test::MakeBase;
using test::MessageText;
using test::RemovedNote;
using test::ReportBlock;
using test::StartupLines;
using test::SummaryLine;
using test::TestMessage;
using namespace std::string_literals;

const std::string kCrLf = "\r\n";

std::string Note(const std::string& text, const std::string& hhmm = "1205") {
  return std::string(39, ' ') + "0215/" + hhmm + text;
}
std::string Hourly(const std::string& hhmm = "1205") {
  return Note(" [END OF HOURLY CYCLE]", hhmm);
}
std::string Forced() { return Note(" [END OF FORCED CYCLE]"); }
std::string ClearScreen26() {
  std::string s;
  for (int i = 0; i < 26; ++i) s += kCrLf;
  return s;
}

TestMessage Msg(uint16_t number) {
  TestMessage msg;
  msg.number = number;
  return msg;
}

// The board of these runs: the state file holds 41; the base holds 42 and 44,
// and 45 in its last, partly filled slot.
void Board(FakeHost& host) {
  host.SetFile("TAVELO.dat", "41\r\n");
  host.SetFile("mail.mb", MakeBase({Msg(42), Msg(44), Msg(45)}, 0, 471));
  for (int n : {42, 44, 45}) host.SetFile(std::to_string(n), MessageText(n));
}

struct RunRow {
  const char* name;
  std::string tail;
  std::function<void(FakeHost&)> setUp;  // after the board is made
  std::string console;
  std::string log;
  std::optional<std::string> state;
  int exitStatus;
};

void PrintTo(const RunRow& row, std::ostream* os) { *os << row.name; }

class ProgramTest : public test::MonitorTest, public ::testing::WithParamInterface<RunRow> {};

TEST_P(ProgramTest, RunsWholeSessions) {
  const RunRow& row = GetParam();
  Board(host);
  row.setUp(host);
  EXPECT_EQ(core::Run(m, row.tail), row.exitStatus);
  EXPECT_EQ(host.Console(), row.console);
  EXPECT_EQ(host.StandardOutput(), row.console);
  EXPECT_EQ(Log(), row.log);
  EXPECT_EQ(host.File("TAVELO.dat"), row.state);
  EXPECT_EQ(host.OpenHandleCount(), 0);
}

const std::string kFirstCycle =
    kCrLf + SummaryLine(42) + RemovedNote(43) + SummaryLine(44) + Hourly();

INSTANTIATE_TEST_SUITE_P(
    Sessions, ProgramTest,
    ::testing::Values(
        RunRow{"ReportsThenForcedCycleThenEnd", "/O:LOG.TXT",
               [](FakeHost& h) { h.AddKeys("\x06\x05"); },
               StartupLines("LOG.TXT") + kFirstCycle + kCrLf + SummaryLine(45) + Forced(),
               ReportBlock(42) + ReportBlock(44) + ReportBlock(45), "45\r\n", 0},
        RunRow{"HourlyCycleInItsMinute", "/O:LOG.TXT",
               [](FakeHost& h) { h.AddKey("\x05", int64_t{56} * 60 * 1000); },
               StartupLines("LOG.TXT") + kFirstCycle + kCrLf + Hourly("1300"),
               ReportBlock(42) + ReportBlock(44), "44\r\n", 0},
        RunRow{"OneShot", "/s /o:LOG.TXT", [](FakeHost&) {}, "", ReportBlock(42) + ReportBlock(44),
               "44\r\n", 0},
        RunRow{"EndOfInputEnds", "/O:LOG.TXT", [](FakeHost& h) { h.EndInput(); },
               StartupLines("LOG.TXT") + kFirstCycle, ReportBlock(42) + ReportBlock(44), "44\r\n",
               0},
        // A stop asked for before the first cycle ends that cycle before its
        // first message; the state file keeps its number.
        RunRow{"StopRequestEnds", "/O:LOG.TXT", [](FakeHost& h) { h.RequestStop(); },
               StartupLines("LOG.TXT") + kCrLf + Hourly(), "", "41\r\n", 0},
        // Ctrl-K clears the log and starts a new wait without a cycle; Ctrl-V
        // shows the (now empty) log and brings the banner back.
        RunRow{"LogClearThenView", "/O:LOG.TXT", [](FakeHost& h) { h.AddKeys("\x0b\x16k\x05"); },
               StartupLines("LOG.TXT") + kFirstCycle + kCrLf + Note(" [LOG FILE IS CLEARED]") +
                   ClearScreen26() + "   LOG.TXT --> VIEW LOG FILE OPTION SELECTED...\r\n\r\n" +
                   "[END OF LOG.TXT]" + ClearScreen26() + StartupLines("LOG.TXT") + kCrLf +
                   Note(" [END  VIEWLOG  CYCLE]"),
               "", "44\r\n", 0},
        RunRow{"HoldAndReleaseInTheWait", "/O:LOG.TXT",
               [](FakeHost& h) { h.AddKeys("\x09\x08\x05"); },
               StartupLines("LOG.TXT") + kFirstCycle + kCrLf + Note(" [HOLD COUNTER PLUS 1]") +
                   kCrLf + Note(" [RELEASED HELD  MSGS]"),
               ReportBlock(42) + ReportBlock(44), "44\r\n", 0},
        // The printer is missing when the report channel is opened: the
        // state file has not been read yet and is left as it is. The first
        // report tries to open it again, meets the same device error and is
        // retried; once the printer answers (the third open), the next
        // cycle's reports are printed, after the start-up line and the
        // column header once more.
        RunRow{"NoPrinterAtStartUp", "",
               [](FakeHost& h) {
                 h.Inject({Service::kOpenPrinter, Fault::kNoDevice, "", 0, 2});
                 h.AddKeys("\x06\x05");
               },
               Note(" [OUTPUT DEVICE ERROR]") + kCrLf + Note(" [OUTPUT DEVICE ERROR]") + kCrLf +
                   "   " + kBanner + " [LPT1]\r\n" + kColumnHeader + kCrLf + SummaryLine(42) +
                   RemovedNote(43) + SummaryLine(44) + SummaryLine(45) + Forced(),
               "", "45\r\n", 0},
        // A retried rewrite that fails again does not go round without end:
        // the state file keeps its number and the program waits.
        RunRow{"RetriedRewriteFailsAgain", "/O:LOG.TXT",
               [](FakeHost& h) {
                 h.Inject({Service::kReplaceFile, Fault::kSharingViolation, "", 0, 3});
                 h.AddKeys("\x05");
               },
               StartupLines("LOG.TXT") + kFirstCycle + Note(" [FORWARD IN PROGRESS]") +
                   Note(" [FORWARD IN PROGRESS]"),
               ReportBlock(42) + ReportBlock(44), "41\r\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, OneShotReadsNoKeys) {
  Board(host);
  host.AddKeys("\x05");
  EXPECT_EQ(core::Run(m, "/S /O:LOG.TXT"), 0);
  EXPECT_EQ(host.ReadKeyCount(), 0);
  EXPECT_EQ(host.StandardError(), "");
}

TEST_F(ProgramTest, TypedSpellingOfANewLog) {
  Board(host);
  host.AddKeys("\x05");
  EXPECT_EQ(core::Run(m, "/O:Monitor.Log"), 0);
  EXPECT_EQ(host.File("Monitor.Log"), ReportBlock(42) + ReportBlock(44));
  for (const std::string& name : host.FileNames()) EXPECT_NE(name, "MONITOR.LOG");
}

}  // namespace
}  // namespace tavelo::core
