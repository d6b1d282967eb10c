/*
 * Runs the option scan, start-up, the opening of the report channel, the column header and the
 * program's end against a fake host. The option tests call ReadOptions alone. The start-up tests
 * go through Start or the same calls in the same order: options first, then StartUp, then
 * ReopenReport. Console text, files, paging count, step number and open channels are then
 * compared. Failures are made by injected host faults or a missing printer, and the step left in
 * m.step shows where the run stopped.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/monitor.h"
#include "host/fake/host.h"
#include "support/monitor_fixture.h"
#include "textio/errors.h"

namespace tavelo::core {
namespace {

using host::Fault;
using host::FaultRule;
using host::Service;

const std::string kHeader = test::kColumnHeader;
// Ends at the opening bracket, so that a test adds the report name it expects and the closing "]".
const std::string kBannerLine = "   TAVELO [ZEPHO REALTIME MSG MONITOR V11.16] [";

// ---- The option scan ----

struct OptionsRow {
  // Becomes the last part of the test's name, so it must be unique in its table and hold letters,
  // digits or underscores only.
  const char* name;
  std::string tail;
  bool formFeed;
  int routingLevel;
  // Up to two characters as they stand after /M:, not checked to be a minute; "00" when the marker
  // is absent.
  std::string cycleMinute;
  // Upper-cased, and the name the banner shows; the next field keeps the typed spelling, by which
  // the file is opened.
  std::string reportName;
  std::string reportFileName;
  bool heldOnly;
  bool singleCycle;
};

// GoogleTest finds this overload through the row's namespace and prints the row's name in its
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const OptionsRow& row, std::ostream* os) { *os << row.name; }

class ReadOptionsTest : public ::testing::TestWithParam<OptionsRow> {};

TEST_P(ReadOptionsTest, ScansTheCommandLine) {
  const OptionsRow& row = GetParam();
  const Options o = ReadOptions(row.tail);
  EXPECT_EQ(o.formFeed, row.formFeed);
  EXPECT_EQ(o.routingLevel, row.routingLevel);
  EXPECT_EQ(o.cycleMinute, row.cycleMinute);
  EXPECT_EQ(o.reportName, row.reportName);
  EXPECT_EQ(o.reportFileName, row.reportFileName);
  EXPECT_EQ(o.heldOnly, row.heldOnly);
  EXPECT_EQ(o.singleCycle, row.singleCycle);
}

// The odd-looking results follow from the substring search. "/O:C:/SYS/LOG" turns on the single
// cycle because "/SYS" holds "/S", and "/FOO" turns on the form feed. "/H2" also holds "/H", but
// level 2 is set after level 1 and wins in either order. The report name runs to the end of the
// line, so in "/O:LOG.TXT /S" the "/S" counts both as an option and as part of the name.
INSTANTIATE_TEST_SUITE_P(
    Options, ReadOptionsTest,
    ::testing::Values(
        OptionsRow{"Empty", "", false, 0, "00", "LPT1", "LPT1", false, false},
        OptionsRow{"SmallLetters", "/f /h /m:15 /ph", true, 1, "15", "LPT1", "LPT1", true, false},
        OptionsRow{"H2Alone", "/H2", false, 2, "00", "LPT1", "LPT1", false, false},
        OptionsRow{"H2AfterH", "/H /H2", false, 2, "00", "LPT1", "LPT1", false, false},
        OptionsRow{"HAfterH2", "/H2 /H", false, 2, "00", "LPT1", "LPT1", false, false},
        OptionsRow{"NothingSeparatesOptions", "/F/PH/S", true, 0, "00", "LPT1", "LPT1", true, true},
        OptionsRow{"MarkerInsideAWord", "/FOO", true, 0, "00", "LPT1", "LPT1", false, false},
        OptionsRow{"ForwardSlashesInTheName", "/O:C:/SYS/LOG", false, 0, "00", "C:/SYS/LOG",
                   "C:/SYS/LOG", false, true},
        OptionsRow{"NameTakesTheRestOfTheLine", "/O:LOG.TXT /S", false, 0, "00", "LOG.TXT /S",
                   "LOG.TXT /S", false, true},
        OptionsRow{"TrailingBlankKept", "/O:log ", false, 0, "00", "LOG ", "log ", false, false},
        OptionsRow{"PrinterInSmallLetters", "/o:lpt1", false, 0, "00", "LPT1", "lpt1", false,
                   false},
        OptionsRow{"LeadingBlanksRemovedSpellingKept", "   /M:07 /O:My.Log", false, 0, "07",
                   "MY.LOG", "My.Log", false, false},
        OptionsRow{"OneCharacterMinuteAtTheEnd", "/M:5", false, 0, "5", "LPT1", "LPT1", false,
                   false},
        OptionsRow{"OneCharacterMinuteAndABlank", "/M:5 /S", false, 0, "5 ", "LPT1", "LPT1", false,
                   true},
        OptionsRow{"EmptyMinute", "/M:", false, 0, "", "LPT1", "LPT1", false, false},
        OptionsRow{"FirstMinuteMarkerCounts", "/M:10 /M:20", false, 0, "10", "LPT1", "LPT1", false,
                   false},
        OptionsRow{"FirstNameMarkerCounts", "/O:a /o:b", false, 0, "00", "A /O:B", "a /o:b", false,
                   false},
        OptionsRow{"BlankOnlyTail", "   ", false, 0, "00", "LPT1", "LPT1", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Start-up, the report channel and the banner ----

class StartUpTest : public test::MonitorTest {
 protected:
  // Takes the path of a real start up to the point where the first cycle would run. The options
  // must be set first, since StartUp chooses the console device from them and ReopenReport the
  // report's. An error from an open passes through to the caller.
  void Start(const std::string& tail) {
    m.options = ReadOptions(tail);
    EXPECT_EQ(StartUp(m).place, Place::kReopenReport);
    EXPECT_EQ(ReopenReport(m, ReopenNote::kNone).place, Place::kRunCycle);
  }
};

struct BannerRow {
  const char* name;
  std::string tail;
  std::string shown;  // the end of the banner line
};

void PrintTo(const BannerRow& row, std::ostream* os) { *os << row.name; }

class BannerTest : public StartUpTest, public ::testing::WithParamInterface<BannerRow> {};

TEST_P(BannerTest, PrintsBannerEmptyLinesAndOpenHeader) {
  Start(GetParam().tail);
  // No line end follows the column header: it is printed with its line left open, for later output
  // to end.
  EXPECT_EQ(host.Console(), kBannerLine + GetParam().shown + "]\r\n\r\n\r\n" + kHeader);
  // The banner and the two empty lines make three; the open header line is not counted.
  EXPECT_EQ(m.paging.consoleLineCount(), 3);
  EXPECT_TRUE(m.channels.IsOpen(kConsole));
  EXPECT_TRUE(m.channels.IsOpen(kReport));
}

// "averylongname.txt" has 17 characters, of which the banner keeps the last 12, upper-cased:
// "LONGNAME.TXT".
INSTANTIATE_TEST_SUITE_P(Names, BannerTest,
                         ::testing::Values(BannerRow{"Printer", "", "LPT1"},
                                           BannerRow{"LogFile", "/O:log.txt", "LOG.TXT"},
                                           BannerRow{"LastTwelveOfALongName",
                                                     "/O:averylongname.txt", "LONGNAME.TXT"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartUpTest, NewLogFileTakesTheTypedSpellingAndGetsAppendedTo) {
  Start("/O:My.Log");
  EXPECT_EQ(host.FileNames(), std::vector<std::string>{"My.Log"});
  m.channels.Print(kReport, "first", true);
  // Closes the console as well as the log, so that the second start opens both afresh, as a new
  // run would.
  m.channels.CloseAllAndFlush();

  host.ClearOutput();
  m.options = ReadOptions("/o:MY.LOG");
  StartUp(m);
  ReopenReport(m, ReopenNote::kNone);
  m.channels.Print(kReport, "second", true);
  m.channels.CloseAllAndFlush();
  // The other spelling must reach the existing file: a second entry here would mean that the log
  // had been split in two.
  EXPECT_EQ(host.FileNames(), std::vector<std::string>{"My.Log"});
  EXPECT_EQ(host.File("My.Log"), "first\r\nsecond\r\n");
}

// A reserved device name with blanks or dots at its end reaches the device:
// no file of that name appears in the board.
struct DeviceNameRow {
  const char* name;
  std::string tail;
  bool onConsole;  // the report's bytes reach the console
};

void PrintTo(const DeviceNameRow& row, std::ostream* os) { *os << row.name; }

class DeviceNameTest : public StartUpTest, public ::testing::WithParamInterface<DeviceNameRow> {};

TEST_P(DeviceNameTest, ReachesTheDeviceAndCreatesNoFile) {
  const DeviceNameRow& row = GetParam();
  Start(row.tail);
  // Drops the banner and header, so that what the console shows afterwards can only come from the
  // report channel.
  host.ClearOutput();
  m.channels.Print(kReport, "REPORT", true);
  m.channels.CloseAllAndFlush();
  EXPECT_TRUE(host.FileNames().empty());
  EXPECT_EQ(host.Console(), row.onConsole ? "REPORT\r\n" : "");
}

// ReadOptions keeps the blanks at the end of the line, so these names arrive with them and must
// still be taken as devices. CON is the row whose report appears on the console; NUL swallows it,
// even with an extension.
INSTANTIATE_TEST_SUITE_P(
    Names, DeviceNameTest,
    ::testing::Values(DeviceNameRow{.name = "NulBlank", .tail = "/O:NUL ", .onConsole = false},
                      DeviceNameRow{.name = "NulWithExtensionBlankDot",
                                    .tail = "/O:nul.txt .",
                                    .onConsole = false},
                      DeviceNameRow{.name = "ConBlanks", .tail = "/O:CON  ", .onConsole = true}),
    [](const auto& info) { return std::string(info.param.name); });

// With /S the console channel is opened on NUL. The banner and header are still printed, but into
// the null device.
TEST_F(StartUpTest, OneShotModeShowsNothing) {
  Start("/S /O:LOG.TXT");
  EXPECT_EQ(host.Console(), "");
  EXPECT_EQ(host.StandardOutput(), "");
}

TEST_F(StartUpTest, AfterLogViewBannerHeaderThenClosingNote) {
  host.SetTime(test::At(1993, 12, 25, 14, 5));
  m.options = ReadOptions("/O:LOG.TXT");
  StartUp(m);
  ReopenReport(m, ReopenNote::kViewEnded);
  // The line end after the header closes its open line; the note follows behind 39 blanks, stamped
  // with month, day, hour and minute.
  EXPECT_EQ(host.Console(), kBannerLine + "LOG.TXT]\r\n\r\n\r\n" + kHeader + "\r\n" +
                                std::string(39, ' ') + "1225/1405 [END  VIEWLOG  CYCLE]");
  // Three from the start-up lines and one more for the closing note.
  EXPECT_EQ(m.paging.consoleLineCount(), 4);
}

TEST_F(StartUpTest, AfterLogClearOnlyTheClosingNote) {
  host.SetTime(test::At(1993, 12, 25, 14, 5));
  m.options = ReadOptions("/O:LOG.TXT");
  StartUp(m);
  // A count of 30 shows that the log-clear path does not start the paging again: the note alone is
  // added, giving 31. The banner path would have set the count anew.
  m.paging = ConsolePaging(30);
  ReopenReport(m, ReopenNote::kLogCleared);
  EXPECT_EQ(host.Console(), "\r\n" + std::string(39, ' ') + "1225/1405 [LOG FILE IS CLEARED]");
  EXPECT_EQ(m.paging.consoleLineCount(), 31);
  // The append open has created the file, and the note went to the console only, so the log is
  // there and empty.
  EXPECT_EQ(host.File("LOG.TXT"), "");
}

// Failures of start-up carry the step numbers the error handler reports.
struct StartFailureRow {
  const char* name;
  std::string tail;
  // Injected before Start, since the very first open may be the one meant to fail.
  FaultRule fault;
  bool printerPresent;
  int error;
  int step;
};

void PrintTo(const StartFailureRow& row, std::ostream* os) { *os << row.name; }

class StartFailureTest : public StartUpTest,
                         public ::testing::WithParamInterface<StartFailureRow> {};

TEST_P(StartFailureTest, FailsWithItsStep) {
  const StartFailureRow& row = GetParam();
  host.Inject(row.fault);
  host.SetPrinterPresent(row.printerPresent);
  try {
    Start(row.tail);
    // FAIL returns from the test body and throws nothing, so the handler below sees errors of the
    // start alone.
    FAIL() << "no error";
  } catch (const textio::Error& e) {
    EXPECT_EQ(e.number(), row.error);
    EXPECT_EQ(m.step, row.step);
  }
  EXPECT_FALSE(m.channels.IsOpen(kReport));
}

// Aimed at a name that no row uses, so the test can inject a rule for each row without asking
// whether the row wants a fault.
const FaultRule kNoFault{Service::kLength, Fault::kIo, "nothing-of-this-name"};

// The step tells which open failed: 520 the null device, 104 the printer, 102 the log file.
// "LPT1:" with its colon is not the printer choice, so it takes the log path and fails at 102, not
// 104.
INSTANTIATE_TEST_SUITE_P(
    Steps, StartFailureTest,
    ::testing::Values(
        StartFailureRow{"NullDevice", "/S", {Service::kOpenNull, Fault::kIo, ""}, true, 57, 520},
        StartFailureRow{"PrinterAbsent", "", kNoFault, false, 68, 104},
        // The printer device refuses appending: only "LPT1" selects it.
        StartFailureRow{"PrinterNameWithColon", "/O:LPT1:", kNoFault, true, 54, 102},
        StartFailureRow{"LogHeld",
                        "/O:LOG.TXT",
                        {Service::kOpenFile, Fault::kSharingViolation, ""},
                        true,
                        70,
                        102}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The console column header ----

struct HeaderRow {
  const char* name;
  // Console lines counted before the call; the header is due from 23 on.
  int count;
  bool withLineEnd;
  std::string printed;
  int countAfter;
};

void PrintTo(const HeaderRow& row, std::ostream* os) { *os << row.name; }

class ConsoleHeaderTest : public test::MonitorTest,
                          public ::testing::WithParamInterface<HeaderRow> {};

TEST_P(ConsoleHeaderTest, PrintsWhenDue) {
  OpenChannels("/O:LOG.TXT");
  m.paging = ConsolePaging(GetParam().count);
  // Any step other than the header's own would do: the check at the end shows that the step is put
  // back after a header that was printed, and left alone when none was due.
  m.step = 510;
  ConsoleHeader(m, GetParam().withLineEnd);
  EXPECT_EQ(host.Console(), GetParam().printed);
  EXPECT_EQ(m.paging.consoleLineCount(), GetParam().countAfter);
  EXPECT_EQ(m.step, 510);
}

// 22 and 23 stand on both sides of the limit, and 40 shows that passing it is enough, without
// meeting it exactly. A printed header sets the count to 0, with or without its line end.
INSTANTIATE_TEST_SUITE_P(Counts, ConsoleHeaderTest,
                         ::testing::Values(HeaderRow{"ScreenNotFull", 22, true, "", 22},
                                           HeaderRow{"ScreenFull", 23, true, kHeader + "\r\n", 0},
                                           HeaderRow{"WellPastTheScreen", 40, true,
                                                     kHeader + "\r\n", 0},
                                           HeaderRow{"WithoutLineEnd", 23, false, kHeader, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartUpTest, HeaderFailureKeepsItsOwnStep) {
  OpenChannels("/O:LOG.TXT");
  // With its channel closed, the header's Print has to fail.
  m.channels.Close(kConsole);
  m.paging = ConsolePaging(23);
  m.step = 510;
  EXPECT_THROW(ConsoleHeader(m, true), textio::Error);
  // An error leaves the header's step 630 standing instead of restoring 510, so that the error
  // handler can report where the failure happened.
  EXPECT_EQ(m.step, 630);
}

// ---- The end of the program ----

TEST_F(StartUpTest, EndProgramWritesOutEverythingAndClosesAll) {
  OpenChannels("/O:LOG.TXT");
  host.SetFile("mail.mb", "");
  m.channels.Open("mail.mb", kBase, textio::Mode::kRandom, textio::Access::kRead,
                  textio::Sharing::kDenyNone, 512);
  m.channels.Print(kReport, "report line", true);
  // Taken before the end, so that the comparison below proves a sync made by EndProgram itself.
  const int64_t syncs = host.SyncCount();
  EndProgram(m);
  EXPECT_EQ(host.File("LOG.TXT"), "report line\r\n");
  EXPECT_GT(host.SyncCount(), syncs);
  for (int channel : {kConsole, kReport, kTextChannel, kBase}) {
    EXPECT_FALSE(m.channels.IsOpen(channel)) << channel;
  }
  EXPECT_EQ(host.OpenHandleCount(), 0);
}

// A log that cannot be written out fails the end while the console is still
// open for the handler's line; a second end does not fail on it again.
TEST_F(StartUpTest, EndProgramFailureLeavesTheConsoleOpen) {
  OpenChannels("/O:LOG.TXT");
  m.channels.Print(kReport, "report line", true);
  // The line above is still pending when the rule is set, so the disk-full fault strikes when
  // EndProgram commits the log.
  host.Inject({Service::kWriteAt, Fault::kDiskFull, "LOG.TXT", 0, -1});
  try {
    EndProgram(m);
    FAIL() << "no error";
  } catch (const textio::Error& e) {
    EXPECT_EQ(e.number(), 61);
  }
  EXPECT_EQ(m.step, 510);
  EXPECT_TRUE(m.channels.IsOpen(kConsole));
  // EndProgram closes the report channel before it passes the error on. That is why the second
  // call skips this channel and can finish.
  EXPECT_FALSE(m.channels.IsOpen(kReport));
  EndProgram(m);
  EXPECT_EQ(host.OpenHandleCount(), 0);
}

}  // namespace
}  // namespace tavelo::core
