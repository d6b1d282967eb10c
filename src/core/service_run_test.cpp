// The monitor run as a service, on the test double: what the journal is
// told (each console line with its kind, message and reason, and the lines
// that say why beside the notes), what systemd is told (ready, the status,
// the watchdog, stopping), and the log opened again on SIGHUP.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/monitor.h"
#include "host/journal.h"
#include "support/monitor_fixture.h"
#include "support/report_texts.h"
#include "support/test_board.h"

namespace tavelo::host {
void PrintTo(const JournalEntry& e, std::ostream* os) {
  *os << InfoOf(e.kind).name << " \"" << e.message << "\" #" << e.number << " (" << e.reason << ")";
}
}  // namespace tavelo::host

namespace tavelo::core {
namespace {

using host::FakeProgram;
using host::FakeServiceManager;
using host::JournalEntry;
using host::LineKind;
using test::MakeBase;
using test::MessageText;
using test::TestMessage;
using Kind = FakeServiceManager::Notice::Kind;

TestMessage Msg(uint16_t number) {
  TestMessage msg;
  msg.number = number;
  return msg;
}

// The summary line as the journal holds it: without the NUL after the
// subject, and without its line end.
std::string SummaryEntry(int n) {
  std::string line = test::SummaryLine(n);
  line = line.substr(0, line.size() - 2);
  std::string out;
  for (char c : line) {
    if (c != '\0') out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

class ServiceRunTest : public test::MonitorTest {
 protected:
  ServiceRunTest() {
    host.SetWorkingDirectory("/srv/bbs");
    host.SetKeyboard(false);
    m.settings.keyboard = false;
  }

  void Board(const std::vector<TestMessage>& messages) {
    host.SetFile("TAVELO.dat", std::to_string(messages.front().number - 1) + "\r\n");
    host.SetFile("mail.mb", MakeBase(messages));
    for (const TestMessage& msg : messages) {
      host.SetFile(std::to_string(msg.number), MessageText(msg.number));
    }
  }

  // A run as the service's unit starts it, stopped (systemctl stop) after
  // `stopAfterMs`; its exit status.
  int RunStoppedAfter(int64_t stopAfterMs, const std::string& tail = "/O:REPORT.LOG") {
    host.At(stopAfterMs, [this] { host.RequestStop(); });
    return core::Run(m, tail);
  }
};

// Every console line is an entry as the console shows it, with its kind;
// the busy note carries the message and why, and the line that says why
// comes right after it, as in one-shot mode on standard error.
TEST_F(ServiceRunTest, TheJournalGetsEachLineWithItsKindAndTheReasonOfABusyNote) {
  host.SetJournal(true);
  Board({Msg(42), Msg(43)});
  host.HoldFile("43");
  EXPECT_EQ(RunStoppedAfter(1000), 0);

  const std::string why =
      "message 43: its text file is in use by another program (not read in 1 cycle so far: after "
      "3 cycles over 60 minutes it is reported without its text); it will be reported by the "
      "next run";
  const std::string header = std::string(test::kColumnHeader).substr(0, 56);
  EXPECT_EQ(host.JournalEntries(),
            (std::vector<JournalEntry>{
                {LineKind::kStartUp, "   TAVELO [ZEPHO REALTIME MSG MONITOR V11.16] [REPORT.LOG]",
                 "", ""},
                {LineKind::kColumnHeader, header, "", ""},
                {LineKind::kSummary, SummaryEntry(42), "42", ""},
                {LineKind::kForward, test::kForward, "43", why},
                {LineKind::kForward, why, "43", why},
            }))
      << host.Console();
  // The console's bytes are those of any run.
  EXPECT_EQ(host.StandardError(), "");
}

// A failed notification command: the lines it wrote on its standard error,
// each with its message's number and no control byte, then the note once
// and a line for each failure with its message, the command and why.
// In one-shot mode the same lines go to standard error.
TEST_F(ServiceRunTest, AFailedCommandSaysWhyAndItsStandardErrorGoesBeside) {
  host.SetNotifyCommand("curl -s");
  host.SetProgram("curl", FakeProgram{.runsMs = 10,
                                      .exitCode = 6,
                                      .errors = "curl: (6) Could not resolve host\n\x1b[2Jx\n"});
  Board({Msg(42)});
  EXPECT_EQ(core::Run(m, "/S /O:REPORT.LOG"), 0);
  EXPECT_EQ(host.StandardError(),
            "tavelo: message 42: curl: (6) Could not resolve host\n"
            "tavelo: message 42: .[2Jx\n"
            "tavelo: message 42: the notification command \"curl\" failed with exit status 6\n");
}

TEST_F(ServiceRunTest, AFailedCommandInTheJournal) {
  host.SetJournal(true);
  host.SetNotifyCommand("curl -s");
  host.SetProgram("curl", FakeProgram{.runsMs = 10, .exitCode = 6, .errors = "no route\n"});
  Board({Msg(42)});
  EXPECT_EQ(RunStoppedAfter(5000), 0);
  const std::string why = "the notification command \"curl\" failed with exit status 6";
  const std::vector<JournalEntry>& all = host.JournalEntries();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(std::vector<JournalEntry>(all.end() - 3, all.end()),
            (std::vector<JournalEntry>{
                {LineKind::kNotifyOutput, "message 42: no route", "42", ""},
                {LineKind::kNotifyFail, test::Note(kNotifyFailNote), "42", why},
                {LineKind::kNotifyFail, "message 42: " + why, "42", why},
            }))
      << host.Console();
}

// systemd hears that the monitor is ready only once its first cycle is
// done (until then the cycle extends the start), then the watchdog at
// least every half interval and never more often than every quarter, a new
// status when a busy state came, and stopping at the end.
TEST_F(ServiceRunTest, SystemdIsToldReadyTheStatusTheWatchdogAndStopping) {
  host.SetServiceManager(true, 120'000);
  Board({Msg(42), Msg(43)});
  // A forward in progress on 44 once it is stored; the hourly cycle at
  // 13:30 meets it (hour 12 had the first cycle).
  host.At(30'000, [this] {
    host.SetFile("mail.mb", MakeBase({Msg(42), Msg(43), Msg(44)}));
    host.SetFile("44", MessageText(44));
    host.HoldFile("44");
  });
  EXPECT_EQ(RunStoppedAfter(7'200'000, "/M:30 /O:REPORT.LOG"), 0);

  const std::vector<FakeServiceManager::Notice>& told = host.ServiceNotices();
  ASSERT_GE(told.size(), 3u);
  EXPECT_EQ(told[0].kind, Kind::kExtendStart);
  const std::size_t ready = 1;
  ASSERT_EQ(told[ready].kind, Kind::kReady);
  EXPECT_EQ(told[ready].status,
            "message 43 reported last at 12:05z; next hourly cycle at 13:30z; not in real time");
  EXPECT_EQ(told.back().kind, Kind::kStopping);

  int64_t last = told[ready].atMs;
  std::vector<std::string> statuses;
  for (std::size_t i = ready + 1; i + 1 < told.size(); ++i) {
    if (told[i].kind == Kind::kStatus) statuses.push_back(told[i].status);
    if (told[i].kind != Kind::kWatchdog) continue;
    EXPECT_LE(told[i].atMs - last, 60'000) << i;
    EXPECT_GE(told[i].atMs - last, 30'000) << i;
    last = told[i].atMs;
  }
  EXPECT_LE(told.back().atMs - last, 60'000);
  EXPECT_EQ(statuses, (std::vector<std::string>{
                          "message 43 reported last at 12:05z; next hourly cycle at 14:30z; not in "
                          "real time; last busy state [FORWARD IN PROGRESS] at 0215/1330"}));
}

// ---- SIGHUP: the log opened again ----

// logrotate moved the log away: the reports after the reopen go to a new
// file of the name as typed, the old one keeps what it had, and the note
// says so.
TEST_F(ServiceRunTest, AHangUpOpensTheLogAgainUnderItsName) {
  Board({Msg(42)});
  host.At(60'000, [this] {
    host.RenameFile("Report.Log", "Report.Log.1");
    host.RequestReopen();
  });
  host.At(120'000, [this] {
    host.SetFile("mail.mb", MakeBase({Msg(42), Msg(43)}));
    host.SetFile("43", MessageText(43));
  });
  EXPECT_EQ(RunStoppedAfter(3'600'000, "/O:Report.Log"), 0);
  EXPECT_EQ(host.File("Report.Log.1"), test::ReportBlock(42));
  EXPECT_EQ(host.File("Report.Log"), test::ReportBlock(43, "R:930215/1300z"));
  EXPECT_NE(host.Console().find("\r\n" + std::string(39, ' ') + "0215/1206" + kLogReopenedNote),
            std::string::npos)
      << host.Console();
  EXPECT_EQ(host.File("TAVELO.dat"), "43\r\n");
}

// The reopen keeps every rule of the log's open: a name that now reaches a
// file of the board ends the program with nothing written into it.
TEST_F(ServiceRunTest, AReopenThatReachesAFileOfTheBoardEndsTheProgram) {
  Board({Msg(42)});
  host.At(60'000, [this] {
    host.RemoveFile("REPORT.LOG");
    host.LinkFile("TAVELO.dat", "REPORT.LOG");
    host.RequestReopen();
  });
  EXPECT_EQ(RunStoppedAfter(3'600'000), 1);
  EXPECT_EQ(host.File("TAVELO.dat"), "42\r\n");
  EXPECT_NE(m.outcome.explanation().find("is a file of the board"), std::string::npos)
      << m.outcome.explanation();
}

// A log this run made at the reopen and left empty goes at an error end;
// one that logrotate made for it (create) stays.
class ServiceRunReopenTest : public ServiceRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ServiceRunReopenTest, AnEmptyLogTheReopenMadeGoesAtAnErrorEndAndOneMadeForItStays) {
  const bool rotatorMadeIt = GetParam();
  Board({Msg(42)});
  host.At(60'000, [this, rotatorMadeIt] {
    host.RenameFile("REPORT.LOG", "REPORT.LOG.1");
    if (rotatorMadeIt) host.SetFile("REPORT.LOG", "");
    host.RequestReopen();
  });
  // The state file gone before the next cycle: an error end.
  host.At(120'000, [this] { host.RemoveFile("TAVELO.dat"); });
  EXPECT_EQ(RunStoppedAfter(7'200'000, "/M:30 /O:REPORT.LOG"), 1);
  EXPECT_EQ(host.Exists("REPORT.LOG"), rotatorMadeIt);
  EXPECT_EQ(host.File("REPORT.LOG.1"), test::ReportBlock(42));
}

INSTANTIATE_TEST_SUITE_P(WhoMadeIt, ServiceRunReopenTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Logrotate" : "TheReopen";
                         });

// With the reports on the printer there is nothing to open again.
TEST_F(ServiceRunTest, AHangUpWithThePrinterChangesNothing) {
  host.SetPrinterPresent(true);
  Board({Msg(42)});
  host.At(60'000, [this] { host.RequestReopen(); });
  EXPECT_EQ(RunStoppedAfter(120'000, ""), 0);
  EXPECT_EQ(host.Console().find(kLogReopenedNote), std::string::npos);
  EXPECT_NE(host.PrinterOutput().find(MessageText(42)), std::string::npos);
}

}  // namespace
}  // namespace tavelo::core
