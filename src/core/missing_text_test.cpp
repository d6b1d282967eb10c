// A message whose text file never comes back, or stays held by another
// program, is reported without its text once it could not be read in
// three cycles spanning an hour of real time, in one run or across
// one-shot runs; a text that comes back in time is reported as always. The
// hour is never shortened by the wall clock, and the count's own file
// never fails a cycle or holds back the state of a report written whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/monitor.h"
#include "host/fake/host.h"
#include "support/monitor_fixture.h"

namespace tavelo::core {
namespace {

using host::FakeHost;
using test::At;
using test::MakeBase;
using test::MakeRecord;
using test::MessageText;
using test::ReportBlock;
using test::StartupLines;
using test::SummaryLine;
using test::TestMessage;

constexpr int64_t kMinute = 60'000;

std::string NoteAt(const std::string& hhmm, const std::string& text) {
  return std::string(39, ' ') + "0215/" + hhmm + text;
}

// The block of message n with `line` in place of its text.
std::string MarkedBlock(int n, const std::string& stamp,
                        const std::string& line = "[TEXT FILE MISSING]") {
  TestMessage msg;
  msg.number = static_cast<uint16_t>(n);
  return test::ReportBlockOf(MakeRecord(msg), line + "\r\n", 0, false, stamp).bytes;
}

// The board of every test: 42, whose text is missing, and 43 with its own.
void SetBoard(FakeHost& h) {
  TestMessage m42;
  m42.number = 42;
  TestMessage m43;
  m43.number = 43;
  h.SetFile("TAVELO.dat", "41\r\n");
  h.SetFile("mail.mb", MakeBase({m42, m43}));
  h.SetFile("43", MessageText(43));
}

class MissingTextTest : public test::MonitorTest {
 protected:
  void SetUp() override { SetBoard(host); }
};

// Why 42's text cannot be read, and what a cycle then shows.
struct AwayRow {
  const char* name;
  std::function<void(FakeHost&)> setUp;
  std::string note;  // the console's note of a cycle given up over it
  std::string line;  // what stands in place of the text at last
};

void PrintTo(const AwayRow& row, std::ostream* os) { *os << row.name; }

class TextAwayTest : public MissingTextTest, public ::testing::WithParamInterface<AwayRow> {};

// Not read at 12:05, 12:30 and 13:06: the third spans 61 minutes, and 42 is
// reported with the marked line, then 43 as usual. The count is gone then.
TEST_P(TextAwayTest, ReportedWithoutItsTextAfterThreeCyclesOverAnHour) {
  const AwayRow& row = GetParam();
  row.setUp(host);
  host.AddKey("\x06", 25 * kMinute);
  host.AddKey("\x06", 61 * kMinute);
  host.AddKey("\x05", 62 * kMinute);
  EXPECT_EQ(core::Run(m, "/M:45 /O:LOG.TXT"), 0);
  EXPECT_EQ(host.Console(), StartupLines("LOG.TXT") + "\r\n" + NoteAt("1205", row.note) + "\r\n" +
                                NoteAt("1230", row.note) + "\r\n" + SummaryLine(42) +
                                SummaryLine(43) + NoteAt("1306", " [END OF FORCED CYCLE]"));
  EXPECT_EQ(Log(), MarkedBlock(42, "R:930215/1306z", row.line) + ReportBlock(43, "R:930215/1306z"));
  EXPECT_EQ(host.File("TAVELO.dat"), "43\r\n");
  EXPECT_FALSE(host.Exists("TAVELO.mis"));
  EXPECT_EQ(host.StandardError(), "");
}

INSTANTIATE_TEST_SUITE_P(Texts, TextAwayTest,
                         ::testing::Values(AwayRow{.name = "Missing",
                                                   .setUp = [](FakeHost&) {},
                                                   .note = " [FILE IN EDIT BY BBS]",
                                                   .line = "[TEXT FILE MISSING]"},
                                           // A program that keeps it open for writing, or locked.
                                           AwayRow{.name = "HeldByAnotherProgram",
                                                   .setUp =
                                                       [](FakeHost& h) {
                                                         h.SetFile("42", MessageText(42));
                                                         h.HoldFile("42");
                                                       },
                                                   .note = " [FORWARD IN PROGRESS]",
                                                   .line = "[TEXT FILE IN USE]"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three misses within a few minutes are not enough: the wait is an hour too.
TEST_F(MissingTextTest, ThreeQuickCyclesWaitForTheHour) {
  host.AddKey("\x06", kMinute);
  host.AddKey("\x06", 2 * kMinute);
  host.AddKey("\x05", 3 * kMinute);
  EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 0);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(host.File("TAVELO.dat"), "41\r\n");
  EXPECT_EQ(host.File("TAVELO.mis"), "v2 42 3 120000 fake-boot-1 120000\r\n");
}

// The file comes back before the wait is over: the message is reported
// with its text, and the count is forgotten.
TEST_F(MissingTextTest, AFileThatComesBackIsReportedAsAlways) {
  EXPECT_EQ(core::Run(m, "/S /O:LOG.TXT"), 75);
  EXPECT_TRUE(host.Exists("TAVELO.mis"));
  host.SetFile("42", MessageText(42));
  Monitor again{host};
  EXPECT_EQ(core::Run(again, "/S /O:LOG.TXT"), 0);
  EXPECT_EQ(host.File("LOG.TXT"), ReportBlock(42) + ReportBlock(43));
  EXPECT_EQ(host.File("TAVELO.dat"), "43\r\n");
  EXPECT_FALSE(host.Exists("TAVELO.mis"));
}

// A clock stepped forward (an NTP step at boot) while the text has been
// away for 10 s leaves it 10 s: three cycles within one run wait for the
// hour of real time still.
TEST_F(MissingTextTest, AClockSteppedForwardInTheRunDoesNotShortenTheHour) {
  host.At(1'000, [this] { host.StepWallClock(65 * kMinute); });
  host.AddKey("\x06", 5'000);
  host.AddKey("\x06", 10'000);
  host.AddKey("\x05", 11'000);
  EXPECT_EQ(core::Run(m, "/M:45 /O:LOG.TXT"), 0);
  EXPECT_EQ(host.Console(), StartupLines("LOG.TXT") + "\r\n" +
                                NoteAt("1205", " [FILE IN EDIT BY BBS]") + "\r\n" +
                                NoteAt("1310", " [FILE IN EDIT BY BBS]") + "\r\n" +
                                NoteAt("1310", " [FILE IN EDIT BY BBS]"));
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(host.File("TAVELO.dat"), "41\r\n");
  EXPECT_EQ(host.File("TAVELO.mis"), "v2 42 3 10000 fake-boot-1 10000\r\n");
}

// One-shot runs one after another (an hourly cron job), with what happens
// between them: real time passes, the wall clock changes, the machine
// boots again. The count is carried in the file from run to run.
struct Between {
  int64_t realMs = 0;  // real time passes (both clocks move)
  int64_t wallMs = 0;  // the wall clock alone is changed
  bool reboot = false;
};

struct RunsRow {
  const char* name;
  std::string before = "";            // TAVELO.mis before the first run ("" none)
  std::vector<Between> between = {};  // before each run after the first
  std::vector<int> statuses = {};     // each run's exit status (0: reported)
  std::string after = "";             // TAVELO.mis after the last run ("" gone)
};

void PrintTo(const RunsRow& row, std::ostream* os) { *os << row.name; }

class OneShotRunsTest : public ::testing::TestWithParam<RunsRow> {};

TEST_P(OneShotRunsTest, CountRealTimeTogether) {
  const RunsRow& row = GetParam();
  FakeHost host;
  host.SetTime(At(1993, 2, 15, 12, 5));
  SetBoard(host);
  if (!row.before.empty()) host.SetFile("TAVELO.mis", row.before);
  for (std::size_t run = 0; run < row.statuses.size(); ++run) {
    SCOPED_TRACE(run);
    if (run > 0) {
      const Between& b = row.between[run - 1];
      if (b.reboot) host.Reboot();
      host.StepWallClock(b.wallMs);
      host.Advance(b.realMs);
    }
    Monitor once{host};
    EXPECT_EQ(core::Run(once, "/S /O:LOG.TXT"), row.statuses[run]);
  }
  if (row.statuses.back() == 0) {
    const host::LocalTime t = host.Time();
    char hhmm[8];
    std::snprintf(hhmm, sizeof hhmm, "%02d%02dz", t.hour, t.minute);
    const std::string at = "R:930215/" + std::string(hhmm);
    EXPECT_EQ(host.File("LOG.TXT"), MarkedBlock(42, at) + ReportBlock(43, at));
    EXPECT_EQ(host.File("TAVELO.dat"), "43\r\n");
  } else {
    EXPECT_EQ(host.File("LOG.TXT").value_or(""), "");
    EXPECT_EQ(host.File("TAVELO.dat"), "41\r\n");
  }
  EXPECT_EQ(host.File("TAVELO.mis").value_or(""), row.after);
  EXPECT_EQ(host.StandardError().find("warning"), std::string::npos) << host.StandardError();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OneShotRunsTest,
    ::testing::Values(RunsRow{.name = "AnHourOfRealTime",
                              .between = {{.realMs = 30 * kMinute}, {.realMs = 31 * kMinute}},
                              .statuses = {75, 75, 0}},
                      RunsRow{.name = "TwoMinutesApartAcrossTheStartOfSummerTime",
                              .between = {{.realMs = 2 * kMinute, .wallMs = 60 * kMinute},
                                          {.realMs = 2 * kMinute}},
                              .statuses = {75, 75, 75},
                              .after = "v2 42 3 240000 fake-boot-1 240000\r\n"},
                      RunsRow{.name = "TwoMinutesApartAcrossTheEndOfSummerTime",
                              .between = {{.realMs = 2 * kMinute, .wallMs = -60 * kMinute},
                                          {.realMs = 2 * kMinute}},
                              .statuses = {75, 75, 75},
                              .after = "v2 42 3 240000 fake-boot-1 240000\r\n"},
                      RunsRow{.name = "AClockSteppedAnHourOnBetweenRuns",
                              .between = {{.realMs = 10'000, .wallMs = 65 * kMinute},
                                          {.realMs = 10'000}},
                              .statuses = {75, 75, 75},
                              .after = "v2 42 3 20000 fake-boot-1 20000\r\n"},
                      // The time across a reboot is not known, and not counted: the hour
                      // is reached 20 minutes later.
                      RunsRow{.name = "ARebootBetweenRuns",
                              .between = {{.realMs = 50 * kMinute},
                                          {.realMs = 20 * kMinute, .reboot = true},
                                          {.realMs = 10 * kMinute}},
                              .statuses = {75, 75, 75, 0}},
                      // A count an older version wrote (the local minute of the first
                      // miss, long ago) keeps its cycles; its time starts now.
                      RunsRow{.name = "ACountOfTheOlderFormKeepsItsCycles",
                              .before = "42 2 1000\r\n",
                              .between = {{.realMs = 60 * kMinute}},
                              .statuses = {75, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A count of another message, or nothing, starts afresh; a file that holds
// no count is said so.
TEST(MissingTextFileTest, ACountOfAnotherMessageStartsAfresh) {
  struct Row {
    const char* old;
    std::string warning;
  };
  const Row kRows[] = {
      {.old = "17 5 1000\r\n", .warning = ""},
      {.old = "v2 17 5 10 fake-boot-1 10\r\n", .warning = ""},
      {.old = "", .warning = ""},
      {.old = "garbage\r\n",
       .warning = "tavelo: warning: TAVELO.mis in /board holds no count of a missing message "
                  "text; missing message texts are counted afresh\n"},
      {.old = "v2 42 2 10 fake boot 10\r\n",
       .warning = "tavelo: warning: TAVELO.mis in /board holds no count of a missing message "
                  "text; missing message texts are counted afresh\n"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.old);
    FakeHost h;
    h.SetTime(At(1993, 2, 15, 12, 5));
    h.SetWorkingDirectory("/board");
    SetBoard(h);
    h.SetFile("TAVELO.mis", row.old);
    Monitor once{h};
    EXPECT_EQ(core::Run(once, "/S /O:LOG.TXT"), 75);
    EXPECT_EQ(h.File("TAVELO.mis"), "v2 42 1 0 fake-boot-1 0\r\n");
    EXPECT_EQ(h.StandardError().substr(0, row.warning.size()), row.warning);
  }
}

// What stands where the count's file should be, and the warning it gives.
struct FileRow {
  const char* name;
  std::function<void(FakeHost&)> setUp;
  std::string reason;  // why the open fails, as its warning says
  std::string later;   // the warnings of the rewrites and the removal in a run
};

void PrintTo(const FileRow& row, std::ostream* os) { *os << row.name; }

class CountFileTest : public MissingTextTest, public ::testing::WithParamInterface<FileRow> {};

const std::string kPrefix = "tavelo: warning: cannot ";
const std::string kFile = " the count of a missing message text \"TAVELO.mis\" in /board: ";

// A report written whole is recorded whatever the count's file does: 42
// has its text now, the run reports both and the state names 43; the next
// run reports nothing again. The warning says once what was wrong.
TEST_P(CountFileTest, NeverHoldsBackAReportWrittenWhole) {
  const FileRow& row = GetParam();
  host.SetWorkingDirectory("/board");
  host.SetFile("42", MessageText(42));
  row.setUp(host);
  EXPECT_EQ(core::Run(m, "/S /O:LOG.TXT"), 0);
  EXPECT_EQ(host.File("LOG.TXT"), ReportBlock(42) + ReportBlock(43));
  EXPECT_EQ(host.File("TAVELO.dat"), "43\r\n");
  EXPECT_EQ(host.StandardError(),
            kPrefix + "open" + kFile + row.reason + "; missing message texts are counted afresh\n");
  Monitor again{host};
  EXPECT_EQ(core::Run(again, "/S /O:LOG.TXT"), 0);
  EXPECT_EQ(host.File("LOG.TXT"), ReportBlock(42) + ReportBlock(43));
}

// A missing text is still counted in the run, and reported after the hour;
// the file's failures are each said once.
TEST_P(CountFileTest, TheCountGoesOnInTheRun) {
  const FileRow& row = GetParam();
  host.SetWorkingDirectory("/board");
  row.setUp(host);
  host.AddKey("\x06", 25 * kMinute);
  host.AddKey("\x06", 61 * kMinute);
  host.AddKey("\x05", 62 * kMinute);
  EXPECT_EQ(core::Run(m, "/M:45 /O:LOG.TXT"), 0);
  EXPECT_EQ(Log(), MarkedBlock(42, "R:930215/1306z") + ReportBlock(43, "R:930215/1306z"));
  EXPECT_EQ(host.File("TAVELO.dat"), "43\r\n");
  EXPECT_EQ(host.StandardError(), kPrefix + "open" + kFile + row.reason +
                                      "; missing message texts are counted afresh\n" + row.later);
}

const std::string kKeptInRun = "; the count of the missing message text is kept in this run only\n";

INSTANTIATE_TEST_SUITE_P(
    Files, CountFileTest,
    ::testing::Values(
        // Neither read, nor replaced, nor removed.
        FileRow{.name = "ADirectory",
                .setUp = [](FakeHost& h) { h.MakeDirectory("TAVELO.mis"); },
                .reason = "not a regular file (a directory)",
                .later = kPrefix + "rewrite" + kFile + "path or file access error" + kKeptInRun +
                         kPrefix + "delete" + kFile + "path or file access error; it is left " +
                         "as it is\n"},
        // Never followed; the link itself is removed at last.
        FileRow{.name = "ALinkPlantedByAnotherUser",
                .setUp =
                    [](FakeHost& h) {
                      h.SetFile("elsewhere", "42 2 1000\r\n");
                      h.SetOwner("elsewhere", 0);
                      h.MakeLink("TAVELO.mis", "elsewhere", 2000);
                    },
                .reason = "path or file access error (a symbolic link owned by another user: not "
                          "followed)",
                .later = kPrefix + "rewrite" + kFile +
                         "path or file access error (a symbolic link owned by another user: not "
                         "followed)" +
                         kKeptInRun},
        // Not read while the lock is held; replaced by a new file all the
        // same, as the state file is.
        FileRow{.name = "AFileAnotherProgramHolds",
                .setUp =
                    [](FakeHost& h) {
                      h.SetFile("TAVELO.mis", "v2 42 2 10 fake-boot-1 10\r\n");
                      h.HoldFile("TAVELO.mis");
                    },
                .reason = "permission denied (held by another program)",
                .later = ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The count's file takes the state file's owner, made new or found with
// another's and no write permission (an older run as root made it): it is
// never left to stop the count of a later run as the BBS's user.
TEST_F(MissingTextTest, TheFileTakesTheStateFilesOwner) {
  host.SetOwner("TAVELO.dat", 1234);
  EXPECT_EQ(core::Run(m, "/S /O:LOG.TXT"), 75);
  EXPECT_EQ(host.OwnerOf("TAVELO.mis"), 1234u);
  host.SetOwner("TAVELO.mis", 0);
  host.SetReadOnly("TAVELO.mis");
  Monitor again{host};
  EXPECT_EQ(core::Run(again, "/S /O:LOG.TXT"), 75);
  EXPECT_EQ(host.File("TAVELO.mis"), "v2 42 2 0 fake-boot-1 0\r\n");
  EXPECT_EQ(host.OwnerOf("TAVELO.mis"), 1234u);
  EXPECT_EQ(host.StandardError().find("warning"), std::string::npos) << host.StandardError();
}

}  // namespace
}  // namespace tavelo::core
