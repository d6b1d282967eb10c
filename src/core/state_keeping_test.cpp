// What the state file names after a cycle that did not end normally: the
// last message reported whole, never less. A busy state before a report
// repeats nothing; a report cut off part-way is repeated once, whole; an
// error end keeps what was written whole. And the guards around it: one
// monitor per board, a state rewrite proven before reports are made, a log
// that must not turn into a file of the board between two opens.
#include <gtest/gtest.h>

#include <string>

#include "core/monitor.h"
#include "host/fake/host.h"
#include "support/monitor_fixture.h"

namespace tavelo::core {
namespace {

using host::Fault;
using host::FaultRule;
using host::Service;
using test::kForced;
using test::kForward;
using test::kPrompt;
using test::MakeBase;
using test::MessageText;
using test::ReportBlock;
using test::StartupLines;
using test::SummaryLine;
using test::TestMessage;

const std::string kCrLf = "\r\n";

class StateKeepingTest : public test::MonitorTest {
 protected:
  // The state file holds `state`; the base holds first..last, each with its text.
  void Board(const std::string& state, int first, int last) {
    std::vector<TestMessage> messages;
    for (int n = first; n <= last; ++n) {
      TestMessage msg;
      msg.number = static_cast<uint16_t>(n);
      messages.push_back(msg);
      host.SetFile(std::to_string(n), MessageText(n));
    }
    host.SetFile("TAVELO.dat", state);
    host.SetFile("mail.mb", MakeBase(messages));
  }

  int RunWithKeys(const std::string& tail, const std::string& keys) {
    host.AddKeys(keys);
    host.EndInput();
    return core::Run(m, tail);
  }
};

// The BBS holds the base through the first cycle and three forced ones:
// each is a forward in progress, and the state stays at 44. The next run,
// with the base free, reports 45 and 46 and nothing before them again.
TEST_F(StateKeepingTest, RepeatedBusyCyclesNeverLowerTheState) {
  Board("44\r\n", 41, 46);
  host.HoldFile("mail.mb");
  EXPECT_EQ(RunWithKeys("/O:LOG.TXT", "\x06\x06\x06"), 0);
  EXPECT_EQ(host.Console(), StartupLines("LOG.TXT") + kCrLf + kForward + kCrLf + kForward + kCrLf +
                                kForward + kCrLf + kForward);
  EXPECT_EQ(host.File("TAVELO.dat"), "44\r\n");
  host.ReleaseFile("mail.mb");
  Monitor next{host};
  EXPECT_EQ(core::Run(next, "/S /O:LOG.TXT"), 0);
  EXPECT_EQ(host.File("LOG.TXT"), ReportBlock(45) + ReportBlock(46));
  EXPECT_EQ(host.File("TAVELO.dat"), "46\r\n");
}

// The printer runs out of paper inside 43's block: 42 is whole and stays
// reported; 43 is repeated by the next cycle, and only 43.
TEST_F(StateKeepingTest, AReportCutOffPartWayIsRepeatedOnce) {
  Board("41\r\n", 42, 44);
  const std::string block42 = ReportBlock(42);
  host.Inject(FaultRule{.service = Service::kPrinterStatus,
                        .fault = Fault::kPaperOut,
                        .name = "",
                        .skip = static_cast<int>(block42.size()) + 100});
  EXPECT_EQ(RunWithKeys("", "\x06"), 0);
  EXPECT_EQ(host.Console(), StartupLines("LPT1") + kCrLf + SummaryLine(42) + SummaryLine(43) +
                                test::kDevice + kCrLf + SummaryLine(43) + SummaryLine(44) +
                                kForced);
  const std::string printed = host.PrinterOutput();
  EXPECT_EQ(printed.substr(0, block42.size()), block42);
  const std::string rest = ReportBlock(43) + ReportBlock(44);
  ASSERT_GE(printed.size(), rest.size());
  EXPECT_EQ(printed.substr(printed.size() - rest.size()), rest);
  EXPECT_EQ(host.File("TAVELO.dat"), "44\r\n");
}

// The base is renamed away while the first cycle reports 42: a base this
// run has read is the BBS at work, not a wrong directory. The cycle is given
// up as a file in edit; 42 stays reported.
TEST_F(StateKeepingTest, ABaseGoneAfterItWasReadIsAFileInEdit) {
  Board("41\r\n", 42, 43);
  std::string base = host.File("mail.mb").value_or("");
  host.SetReadHook([&](const std::string& name, int64_t) {
    if (name == "42") host.RemoveFile("mail.mb");
  });
  EXPECT_EQ(RunWithKeys("/S /O:LOG.TXT", ""), 75);
  EXPECT_EQ(host.File("LOG.TXT"), ReportBlock(42));
  EXPECT_EQ(host.File("TAVELO.dat"), "42\r\n");
  EXPECT_EQ(host.StandardError().substr(9, 23), " [FILE IN EDIT BY BBS]\n");
}

// The log's disk fills up while the cycle's blocks go out (in one write at
// its commit): the run ends with its error, the log holds the blocks that
// reached it whole and nothing of the next, and the state names the last
// of them, so that the next run reports the rest once.
TEST_F(StateKeepingTest, AnErrorEndKeepsTheReportsWrittenWhole) {
  const std::string two = ReportBlock(42) + ReportBlock(43);
  struct Row {
    const char* name;
    int64_t room;  // what the disk takes of the log's writes
    std::string log;
    std::string state;
  };
  const Row kRows[] = {
      {.name = "in 44's block",
       .room = static_cast<int64_t>(two.size()) + 10,
       .log = two,
       .state = "43\r\n"},
      {.name = "at the end of 43's block",
       .room = static_cast<int64_t>(two.size()),
       .log = two,
       .state = "43\r\n"},
      {.name = "in 42's block", .room = 100, .log = "", .state = "41\r\n"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    host::FakeHost h;
    h.SetTime(test::At(1993, 2, 15, 12, 5));
    std::vector<TestMessage> messages;
    for (int n = 42; n <= 45; ++n) {
      TestMessage msg;
      msg.number = static_cast<uint16_t>(n);
      messages.push_back(msg);
      h.SetFile(std::to_string(n), MessageText(n));
    }
    h.SetFile("TAVELO.dat", "41\r\n");
    h.SetFile("mail.mb", MakeBase(messages));
    h.SetFile("LOG.TXT", "");
    h.SetWriteRoom("LOG.TXT", row.room);
    h.EndInput();
    Monitor run{h};
    EXPECT_EQ(core::Run(run, "/S /O:LOG.TXT"), 1);
    EXPECT_EQ(h.File("LOG.TXT"), row.log);
    EXPECT_EQ(h.File("TAVELO.dat"), row.state);
    EXPECT_EQ(h.StandardError().substr(0, 19), " ERROR:  61 . 510 .");
    // The next run, with room again, reports the rest once.
    h.SetWriteRoom("LOG.TXT", -1);
    Monitor next{h};
    EXPECT_EQ(core::Run(next, "/S /O:LOG.TXT"), 0);
    EXPECT_EQ(h.File("LOG.TXT"), two + ReportBlock(44) + ReportBlock(45));
    EXPECT_EQ(h.File("TAVELO.dat"), "45\r\n");
  }
}

// A state file that cannot be rewritten fails the cycle before anything is
// reported, on a quiet board as on a busy one, as its rewrite would.
TEST_F(StateKeepingTest, AStateFileThatCannotBeRewrittenFailsBeforeAnyReport) {
  for (const char* state : {"43\r\n", "41\r\n"}) {
    SCOPED_TRACE(state);
    host::FakeHost h;
    h.SetTime(test::At(1993, 2, 15, 12, 5));
    h.SetFile("TAVELO.dat", state);
    TestMessage m42;
    m42.number = 42;
    h.SetFile("mail.mb", MakeBase({m42}));
    h.SetFile("42", MessageText(42));
    h.SetReadOnly("TAVELO.dat");
    h.AddKeys("k");
    Monitor run{h};
    EXPECT_EQ(core::Run(run, "/O:LOG.TXT"), 1);
    std::string console = StartupLines("LOG.TXT");
    console += kCrLf;
    console += "\r\n\r\n ERROR:  75 . 510 .12:05z";
    console += kCrLf;
    EXPECT_EQ(h.Console(), console + kPrompt);
    EXPECT_EQ(h.File("TAVELO.dat"), state);
    EXPECT_FALSE(h.Exists("LOG.TXT"));
    EXPECT_EQ(run.outcome.explanation().substr(0, 48),
              "tavelo: cannot rewrite the state file \"TAVELO.da");
  }
}

// A state number above the newest message: one warning in the run, which
// names both numbers.
TEST_F(StateKeepingTest, AStateAboveTheNewestMessageIsWarnedOfOnce) {
  Board("5000\r\n", 41, 44);
  // The last slot partly written, as a running BBS leaves it: 44 is the newest.
  std::vector<TestMessage> messages(4);
  for (int i = 0; i < 4; ++i) messages[i].number = static_cast<uint16_t>(41 + i);
  host.SetFile("mail.mb", MakeBase(messages, 0, bbsfiles::kRecordLength));
  EXPECT_EQ(RunWithKeys("/O:LOG.TXT", "\x06\x06"), 0);
  EXPECT_EQ(host.StandardError(),
            "tavelo: warning: the state file names message 5000, above the newest message in "
            "the base (44); nothing is reported until the BBS passes it\n");
}

// ---- One monitor per board.

struct SecondMonitorRow {
  const char* name;
  int holder;  // as the double takes it: negative, a process the host cannot name
  std::string explanation;
};

void PrintTo(const SecondMonitorRow& c, std::ostream* os) { *os << c.name; }

class SecondMonitorTest : public StateKeepingTest,
                          public ::testing::WithParamInterface<SecondMonitorRow> {};

// The process that holds the board is named where the host can find it.
TEST_P(SecondMonitorTest, EndsAtOnceAndWritesNothing) {
  Board("41\r\n", 42, 42);
  host.SetDirectoryHolder(GetParam().holder);
  host.SetFile(".tavelo-AbC123", "44\r\n");
  EXPECT_EQ(RunWithKeys("/O:LOG.TXT", "\x06"), 1);
  EXPECT_EQ(host.Console(), "");
  EXPECT_EQ(m.outcome.explanation(), GetParam().explanation);
  EXPECT_FALSE(host.Exists("LOG.TXT"));
  EXPECT_EQ(host.File("TAVELO.dat"), "41\r\n");
  // The other monitor's temporary is its own.
  EXPECT_TRUE(host.Exists(".tavelo-AbC123"));
}

INSTANTIATE_TEST_SUITE_P(
    Board, SecondMonitorTest,
    ::testing::Values(
        SecondMonitorRow{
            .name = "HolderKnown",
            .holder = 1234,
            .explanation = "tavelo: another monitor (process 1234) is running in /board"},
        SecondMonitorRow{.name = "HolderUnknown",
                         .holder = -1,
                         .explanation = "tavelo: another monitor is running in /board"}),
    [](const auto& info) { return std::string(info.param.name); });

// A lock that does not reach every view of the board (a FUSE view that
// keeps locks to itself, a network file system) is said at every start, on
// standard error, in one-shot mode too; the run goes on as ever.
struct ViewLockRow {
  const char* name;
  host::FakeMount fileSystem;
  std::string errors;
};

void PrintTo(const ViewLockRow& c, std::ostream* os) { *os << c.name; }

class ViewLockTest : public StateKeepingTest, public ::testing::WithParamInterface<ViewLockRow> {};

TEST_P(ViewLockTest, IsWarnedOfAndTheRunGoesOn) {
  Board("41\r\n", 42, 42);
  host.Mount(".", GetParam().fileSystem);
  EXPECT_EQ(RunWithKeys("/S /O:LOG.TXT", ""), 0);
  EXPECT_EQ(host.StandardError(), GetParam().errors);
  EXPECT_EQ(host.File("TAVELO.dat"), "42\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Board, ViewLockTest,
    ::testing::Values(
        ViewLockRow{.name = "Local", .fileSystem = {.type = "ext4"}, .errors = ""},
        ViewLockRow{.name = "FuseViewPassingLocksOn",
                    .fileSystem = {.type = "fuse.bindfs", .watchable = false},
                    .errors = ""},
        ViewLockRow{.name = "FuseViewKeepingLocks",
                    .fileSystem = {.type = "fuse.bindfs",
                                   .watchable = false,
                                   .lockReach = host::LockReach::kThisView},
                    .errors = "tavelo: warning: /board is on fuse.bindfs, which keeps the "
                              "monitor's lock to this view of the board: a second monitor "
                              "through another view (the directory itself, another mount) "
                              "cannot be detected\n"},
        ViewLockRow{.name = "NetworkFileSystem",
                    .fileSystem = {.type = "nfs4",
                                   .watchable = false,
                                   .lockReach = host::LockReach::kUnknown},
                    .errors = "tavelo: warning: /board is on nfs4, where the monitor's lock "
                              "cannot be taken or may not reach other machines: a second "
                              "monitor through another view of the board cannot be detected\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// With the board to itself, a run removes what a killed run's state
// rewrite left behind, and nothing else that begins with a dot.
TEST_F(StateKeepingTest, StaleTemporariesGoAtStart) {
  Board("42\r\n", 42, 42);
  host.SetFile(".tavelo-AbC123", "44\r\n");
  host.SetFile(".tavelo-notes", "mine\r\n");
  EXPECT_EQ(RunWithKeys("/S /O:LOG.TXT", ""), 0);
  EXPECT_FALSE(host.Exists(".tavelo-AbC123"));
  EXPECT_TRUE(host.Exists(".tavelo-notes"));
}

// ---- The report file, checked at every open.

// After Ctrl-V the log is replaced by a second name of the base: the
// reopen refuses it as start-up would, and ends without a byte written into
// the base.
TEST_F(StateKeepingTest, ALogTurnedIntoTheBaseIsRefusedAtTheReopen) {
  Board("42\r\n", 42, 43);
  host.SetFile("REP.LOG", "OLD\r\n");
  const std::string base = host.File("mail.mb").value_or("");
  bool swapped = false;
  host.SetReadHook([&](const std::string& name, int64_t) {
    if (name == "REP.LOG" && !swapped) {
      swapped = true;
      host.RemoveFile("REP.LOG");
      host.LinkFile("mail.mb", "REP.LOG");
    }
  });
  EXPECT_EQ(RunWithKeys("/O:REP.LOG", "\x16k\x06k"), 1);
  EXPECT_TRUE(swapped);
  EXPECT_EQ(host.File("mail.mb"), base);
  const std::string console = host.Console();
  EXPECT_NE(console.find(" Error: /O:REP.LOG is a file of the board!  (See documentation for "
                         "help).\r\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(host.File("TAVELO.dat"), "43\r\n");
}

// A log that is a second name of a message text file is refused when it is
// opened, before anything is written into it.
TEST_F(StateKeepingTest, ALogThatIsASecondNameOfATextFileIsRefused) {
  Board("41\r\n", 42, 42);
  host.LinkFile("42", "REP.LOG");
  EXPECT_EQ(RunWithKeys("/S /O:REP.LOG", ""), 1);
  EXPECT_EQ(host.File("42"), MessageText(42));
  EXPECT_EQ(host.File("TAVELO.dat"), "41\r\n");
}

// A log this run made and left empty goes at an error end, also one that
// failed while Ctrl-V was showing it (the view reads it on the text channel,
// which the handler closes).
TEST_F(StateKeepingTest, AnEmptyLogThisRunMadeGoesAfterAViewThatFailed) {
  Board("42\r\n", 42, 42);
  host.Inject({Service::kReadAt, Fault::kAccessDenied, "LOG.TXT", 0, 1});
  EXPECT_EQ(RunWithKeys("/O:LOG.TXT", "\x16k"), 1);
  EXPECT_NE(host.Console().find(" ERROR:  75 . 600 .12:05z"), std::string::npos) << host.Console();
  EXPECT_FALSE(host.Exists("LOG.TXT"));
  EXPECT_EQ(host.File("TAVELO.dat"), "42\r\n");
}

// Only a log this run made is removed at an error end: an empty log the
// sysop had stays.
TEST_F(StateKeepingTest, AnEmptyLogThatWasThereStays) {
  Board("41\r\n", 42, 42);
  host.RemoveFile("TAVELO.dat");
  host.SetFile("LOG.TXT", "");
  EXPECT_EQ(RunWithKeys("/S /O:LOG.TXT", ""), 1);
  EXPECT_EQ(host.File("LOG.TXT"), "");
}

}  // namespace
}  // namespace tavelo::core
