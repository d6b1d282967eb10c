#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "core/monitor.h"
#include "core/monitor_fixture.h"
#include "platform/fake_host.h"

namespace tavelo::core {
namespace {

using platform::Fault;
using platform::FakeHost;
using platform::Service;
using testing::MakeBase;
using testing::TestMessage;
using namespace std::string_literals;

const std::string kCrLf = "\r\n";
const std::string kHeader = "  Msg# Stat  Size  To    From   @ BBS  Date/Time Subject";

std::string Startup(const std::string& shown) {
  return "   TAVELO [ZEPHO REALTIME MSG MONITOR V11.16] [" + shown + "]\r\n\r\n\r\n" + kHeader;
}
std::string Number6(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%6d", n);
  return text;
}
std::string Summary(int n) {
  return Number6(n) + " P      100 ALL    ORIGIN HUB    0215/0845 WEATHER\0\r\n"s;
}
std::string Note(const std::string& text, const std::string& hhmm = "1205") {
  return std::string(39, ' ') + "0215/" + hhmm + text;
}
std::string Removed(int n) {
  return Number6(n) + std::string(33, ' ') + "0215/1205 [* MSG REMOVED BY GM]\r\n";
}
std::string Hourly(const std::string& hhmm = "1205") { return Note(" [END OF HOURLY CYCLE]", hhmm); }
std::string Forced() { return Note(" [END OF FORCED CYCLE]"); }
std::string TextOf(int n) { return "Text of " + std::to_string(n) + kCrLf; }
std::string Block(int n) {
  return std::string(78, '-') + kCrLf + kCrLf + kHeader + kCrLf + Summary(n) + kCrLf +
         "R:930215/1205z 1234@TAVELO [ZEPHO REALTIME MSG MONITOR V11.16]\r\n" + TextOf(n) +
         kCrLf + "BID$: \r\nAGED: 2 DAYS, 5 HOURS\r\nHIER: \r\nREAD: 0  TIMES\r\n" + kCrLf;
}
std::string ClearScreen26() {
  std::string s;
  for (int i = 0; i < 26; ++i) s += kCrLf;
  return s;
}
std::string General(const std::string& numbers) {
  return "\r\n\r\n ERROR: " + numbers + " .12:05z\r\n\r\n Hit any key to return to system...";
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
  for (int n : {42, 44, 45}) host.SetFile(std::to_string(n), TextOf(n));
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

class ProgramTest : public testing::MonitorTest, public ::testing::WithParamInterface<RunRow> {};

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

const std::string kFirstCycle = kCrLf + Summary(42) + Removed(43) + Summary(44) + Hourly();

INSTANTIATE_TEST_SUITE_P(
    Sessions, ProgramTest,
    ::testing::Values(
        RunRow{"ReportsThenForcedCycleThenEnd", "/O:LOG.TXT",
               [](FakeHost& h) { h.AddKeys("\x06\x05"); },
               Startup("LOG.TXT") + kFirstCycle + kCrLf + Summary(45) + Forced(),
               Block(42) + Block(44) + Block(45), "45\r\n", 0},
        RunRow{"HourlyCycleInItsMinute", "/O:LOG.TXT",
               [](FakeHost& h) { h.AddKey("\x05", 56 * 60 * 1000); },
               Startup("LOG.TXT") + kFirstCycle + kCrLf + Hourly("1300"), Block(42) + Block(44),
               "44\r\n", 0},
        RunRow{"OneShot", "/s /o:LOG.TXT", [](FakeHost&) {}, "", Block(42) + Block(44), "44\r\n",
               0},
        RunRow{"EndOfInputEnds", "/O:LOG.TXT", [](FakeHost& h) { h.EndInput(); },
               Startup("LOG.TXT") + kFirstCycle, Block(42) + Block(44), "44\r\n", 0},
        RunRow{"StopRequestEnds", "/O:LOG.TXT", [](FakeHost& h) { h.RequestStop(); },
               Startup("LOG.TXT") + kFirstCycle, Block(42) + Block(44), "44\r\n", 0},
        // Ctrl-K clears the log and starts a new wait without a cycle; Ctrl-V
        // shows the (now empty) log and brings the banner back.
        RunRow{"LogClearThenView", "/O:LOG.TXT", [](FakeHost& h) { h.AddKeys("\x0b\x16k\x05"); },
               Startup("LOG.TXT") + kFirstCycle + kCrLf + Note(" [LOG FILE IS CLEARED]") +
                   ClearScreen26() + "   LOG.TXT --> VIEW LOG FILE OPTION SELECTED...\r\n\r\n" +
                   "[END OF LOG.TXT]" + ClearScreen26() + Startup("LOG.TXT") + kCrLf +
                   Note(" [END  VIEWLOG  CYCLE]"),
               "", "44\r\n", 0},
        RunRow{"HoldAndReleaseInTheWait", "/O:LOG.TXT",
               [](FakeHost& h) { h.AddKeys("\x09\x08\x05"); },
               Startup("LOG.TXT") + kFirstCycle + kCrLf + Note(" [HOLD COUNTER PLUS 1]") + kCrLf +
                   Note(" [RELEASED HELD  MSGS]"),
               Block(42) + Block(44), "44\r\n", 0},
        // The printer is missing when the report channel is opened: the
        // state file has not been read yet and is left as it is; the first
        // report then finds no report channel and ends the program.
        RunRow{"NoPrinterAtStartUp", "", [](FakeHost& h) {
                 h.SetPrinterPresent(false);
                 h.AddKeys("k");
               },
               Note(" [OUTPUT DEVICE ERROR]") + kCrLf + Summary(42) + General(" 52 . 630"), "",
               "41\r\n", 1},
        // A retried rewrite that fails again does not go round without end:
        // the state file keeps its number and the program waits.
        RunRow{"RetriedRewriteFailsAgain", "/O:LOG.TXT", [](FakeHost& h) {
                 h.Inject({Service::kReplaceFile, Fault::kWriteProtected, "", 0, 3});
                 h.AddKeys("\x05");
               },
               Startup("LOG.TXT") + kFirstCycle + Note(" [FORWARD IN PROGRESS]") +
                   Note(" [FORWARD IN PROGRESS]"),
               Block(42) + Block(44), "41\r\n", 0}),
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
  EXPECT_EQ(host.File("Monitor.Log"), Block(42) + Block(44));
  for (const std::string& name : host.FileNames()) EXPECT_NE(name, "MONITOR.LOG");
}

}  // namespace
}  // namespace tavelo::core
