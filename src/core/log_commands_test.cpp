// The log view and the log clear, called as the wait calls them, on a host
// that notes where the console stood each time a key was taken: that shows
// where the pauses of the view fall, and how many keys it needs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/monitor.h"
#include "host/fake/forwarding_seams.h"
#include "host/fake/host.h"
#include "support/monitor_fixture.h"
#include "textio/errors.h"

namespace tavelo::core {
namespace {

using host::KeyRead;

// Notes where the console stood at each key the program reads.
class PagingHost : public host::FakeHost {
 public:
  class Paging : public host::ForwardingTerminal {
   public:
    explicit Paging(PagingHost& h) : ForwardingTerminal(h.terminal), host_(h) {}
    KeyRead ReadKey() override {
      KeyRead r = ForwardingTerminal::ReadKey();
      if (r.status == KeyRead::Status::kKey) {
        host_.consoleAtKey.push_back(host_.Console().size());
        // The window is resized while the view waits for its first key.
        if (host_.consoleAtKey.size() == 1 && host_.rowsAfterFirstKey >= 0) {
          host_.SetTerminalRows(host_.rowsAfterFirstKey);
        }
      }
      return r;
    }

   private:
    PagingHost& host_;
  };

  std::vector<std::size_t> consoleAtKey;
  int rowsAfterFirstKey = -1;
  Paging paging{*this};
  host::Host seams{files, board, printers, paging, clock, stop};
};

class LogCommandTest : public ::testing::Test {
 protected:
  LogCommandTest() { host.SetTime(test::At(1993, 2, 15, 12, 5)); }

  // Opens the console and the report channel as start-up does, with the
  // report going to the log file Log.Txt, then forgets the output.
  void OpenChannels() {
    m.options = ReadOptions("/O:Log.Txt");
    m.channels.Open("CONS:", kConsole, textio::Mode::kOutput);
    m.channels.SetWidth(kConsole, 80);
    m.channels.Open(m.options.reportFileName, kReport, textio::Mode::kAppend);
    m.channels.SetWidth(kReport, 80);
    host.ClearOutput();
  }

  // Runs the command; it must go on at ReopenReport, with `note`.
  void ExpectReopen(Next (*command)(Monitor&), ReopenNote note) {
    const Next next = command(m);
    EXPECT_EQ(next.place, Place::kReopenReport);
    EXPECT_EQ(next.note, note);
  }

  // Runs the command; it must fail with `error` at `step`.
  void ExpectError(Next (*command)(Monitor&), int16_t error, int32_t step) {
    try {
      command(m);
      FAIL() << "no error raised";
    } catch (const textio::Error& e) {
      EXPECT_EQ(e.number(), error);
    }
    EXPECT_EQ(m.step, step);
  }

  PagingHost host;
  Monitor m{host.seams};
};

// The screen clear: 26 line ends, or one more than a terminal of known size has rows.
std::string Clear(int rows = 0) {
  std::string s;
  for (int i = 0; i < (rows > 0 ? rows + 1 : 26); ++i) s += "\r\n";
  return s;
}
const std::string kClear = Clear();
std::string Heading(int rows = 0) {
  return Clear(rows) + "   LOG.TXT --> VIEW LOG FILE OPTION SELECTED...\r\n\r\n";
}
const std::string kHeading = Heading();

// Line k of a test log. Line 3 is wider than the screen: it still counts as
// one line of a page.
std::string LogLine(int k) {
  if (k == 3) return std::string(100, 'x');
  return "LOG LINE " + std::to_string(k);
}

struct ViewCase {
  const char* name;
  int lines;
  std::vector<int> pausesAfter;  // the log lines after which the view waits
  // Exactly as many keys as the view needs, all typed before it starts:
  // a waiting key ends the next pause at once.
  std::string keys;
  int rows = 0;                // the terminal's rows, 0 unknown
  int rowsAfterFirstKey = -1;  // resized to this at the first pause (-1: never)
};

void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

class ViewLogTest : public LogCommandTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(ViewLogTest, PagesThroughTheLog) {
  const ViewCase& c = GetParam();
  std::string log;
  for (int k = 1; k <= c.lines; ++k) log += LogLine(k) + "\r\n";
  host.SetFile("Log.Txt", log);
  OpenChannels();
  host.SetTerminalRows(c.rows);
  host.rowsAfterFirstKey = c.rowsAfterFirstKey;
  host.AddKeys(c.keys);
  host.EndInput();
  m.lastKey = "\x16";

  ExpectReopen(ViewLog, ReopenNote::kViewEnded);

  std::string expected = Heading(c.rows);
  std::vector<std::size_t> expectedMarks;
  std::size_t nextPause = 0;
  for (int k = 1; k <= c.lines; ++k) {
    expected += LogLine(k) + "\r\n";
    if (nextPause < c.pausesAfter.size() && c.pausesAfter[nextPause] == k) {
      expectedMarks.push_back(expected.size());
      ++nextPause;
    }
  }
  expected += "[END OF LOG.TXT]";
  expectedMarks.push_back(expected.size());
  expected += Clear(c.rowsAfterFirstKey >= 0 ? c.rowsAfterFirstKey : c.rows);

  EXPECT_EQ(host.Console(), expected);
  EXPECT_EQ(host.consoleAtKey, expectedMarks);
  EXPECT_EQ(host.terminal.ReadKey().status, KeyRead::Status::kEnded) << "keys left over";
  EXPECT_EQ(m.lastKey, "");
  EXPECT_FALSE(m.channels.IsOpen(kReport));
  EXPECT_FALSE(m.channels.IsOpen(kTextChannel));
  EXPECT_EQ(host.File("Log.Txt"), log);
  // The keys of the pauses are only keys: Ctrl-I raised no counter.
  EXPECT_FALSE(host.Exists("mail.mb"));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ViewLogTest,
    ::testing::Values(
        ViewCase{"EmptyLog", 0, {}, "a"}, ViewCase{"OneLine", 1, {}, " "},
        ViewCase{"TwentyOneLines", 21, {}, "a"}, ViewCase{"TwentyTwoLines", 22, {22}, "ab"},
        ViewCase{"TwentyThreeLines", 23, {22}, "ab"}, ViewCase{"FortyFiveLines", 45, {22}, "ab"},
        // Command keys turn pages and do nothing else.
        ViewCase{"FortySixLines", 46, {22, 46}, "\x05\x09\x06"},
        ViewCase{"SeventyLines", 70, {22, 46, 70}, "\x0b\x08\x16z"},
        // A terminal of R rows: the first pause after R - 3 log
        // lines, then every R - 1 lines; 25 rows as where the size is not
        // known.
        ViewCase{"Rows20", 60, {17, 36, 55}, "abcd", 20},
        ViewCase{"Rows24", 50, {21, 44}, "abc", 24}, ViewCase{"Rows25", 46, {22, 46}, "abc", 25},
        ViewCase{"Rows40", 80, {37, 76}, "abc", 40},
        // Too small for the headings: a pause after every page
        // of at least one line.
        ViewCase{"Rows3", 3, {1, 3}, "abc", 3},
        // Resized while paused: the next pages have the new size.
        ViewCase{"Resized24To40", 70, {21, 60}, "abc", 24, 40}),
    [](const auto& info) { return std::string(info.param.name); });

// Report output still in the channel's buffer is written out when the view
// closes the report channel, so the view shows it.
TEST_F(LogCommandTest, ViewShowsReportOutputNotYetOnDisk) {
  host.SetFile("Log.Txt", "OLD\r\n");
  OpenChannels();
  m.channels.Print(kReport, "NEW", true);
  host.AddKeys("k");

  ExpectReopen(ViewLog, ReopenNote::kViewEnded);

  EXPECT_EQ(host.Console(), kHeading + "OLD\r\nNEW\r\n[END OF LOG.TXT]" + kClear);
  EXPECT_EQ(host.File("Log.Txt"), "OLD\r\nNEW\r\n");
}

// The log is read by its line rules: NUL bytes are dropped, a last line
// without a line end is still shown.
TEST_F(LogCommandTest, ViewReadsLogByLineRules) {
  host.SetFile("Log.Txt", std::string("A\0B\r\nLAST", 9));
  OpenChannels();
  host.AddKeys("k");

  ExpectReopen(ViewLog, ReopenNote::kViewEnded);

  EXPECT_EQ(host.Console(), kHeading + "AB\r\nLAST\r\n[END OF LOG.TXT]" + kClear);
}

// Only the Ctrl-Z bytes that end the log end the view: one in a report's
// field (a HIER or a subject holding it) is shown with its line (on a
// terminal as "."), and every report after it is shown too.
TEST_F(LogCommandTest, ViewShowsACtrlZInsideTheLogAndStopsAtTheOneThatEndsIt) {
  host.SetFile("Log.Txt", "SEEN\r\nHIER: #BAY\x1a.DEU\r\n\x1aLATER\r\n\x1a");
  OpenChannels();
  host.AddKeys("k");

  ExpectReopen(ViewLog, ReopenNote::kViewEnded);

  EXPECT_EQ(host.Console(),
            kHeading + "SEEN\r\nHIER: #BAY\x1a.DEU\r\n\x1aLATER\r\n[END OF LOG.TXT]" + kClear);
}

// Failures of the view's open leave the report channel closed.
TEST_F(LogCommandTest, ViewOfVanishedLogFailsAt600) {
  host.SetFile("Log.Txt", "OLD\r\n");
  OpenChannels();
  host.RemoveFile("Log.Txt");

  ExpectError(ViewLog, textio::kFileNotFound, 600);

  EXPECT_EQ(host.Console(), kHeading);
  EXPECT_FALSE(m.channels.IsOpen(kReport));
}

TEST_F(LogCommandTest, ViewOfHeldLogFailsAt600) {
  host.SetFile("Log.Txt", "OLD\r\n");
  OpenChannels();
  host.HoldFile("Log.Txt");

  ExpectError(ViewLog, textio::kPermissionDenied, 600);

  EXPECT_EQ(host.Console(), kHeading);
  EXPECT_FALSE(m.channels.IsOpen(kReport));
  EXPECT_EQ(host.File("Log.Txt"), "OLD\r\n");
}

// The clear deletes the log and nothing else: not the files whose names
// differ from it only by a character or an extension.
TEST_F(LogCommandTest, ClearDeletesTheLogOnly) {
  host.SetFile("Log.Txt", "OLD REPORTS\r\n");
  for (const char* other : {"Log.Tx", "Log.Txt.1", "Lo.Txt", "mail.mb", "TAVELO.dat"}) {
    host.SetFile(other, "KEEP");
  }
  OpenChannels();

  ExpectReopen(ClearLog, ReopenNote::kLogCleared);

  EXPECT_FALSE(host.Exists("Log.Txt"));
  EXPECT_EQ(host.FileNames().size(), 5u);
  for (const char* other : {"Log.Tx", "Log.Txt.1", "Lo.Txt", "mail.mb", "TAVELO.dat"}) {
    EXPECT_EQ(host.File(other), "KEEP") << other;
  }
  EXPECT_FALSE(m.channels.IsOpen(kReport));
  EXPECT_EQ(host.Console(), "");
}

struct ClearFailure {
  const char* name;
  bool remove;    // the log vanished meanwhile
  bool readOnly;  // the log is read-only
  int16_t error;
};

void PrintTo(const ClearFailure& c, std::ostream* os) { *os << c.name; }

class ClearFailureTest : public LogCommandTest,
                         public ::testing::WithParamInterface<ClearFailure> {};

TEST_P(ClearFailureTest, FailsAt630) {
  const ClearFailure& c = GetParam();
  host.SetFile("Log.Txt", "OLD\r\n");
  OpenChannels();
  if (c.remove) host.RemoveFile("Log.Txt");
  if (c.readOnly) host.SetReadOnly("Log.Txt");

  ExpectError(ClearLog, c.error, 630);

  EXPECT_FALSE(m.channels.IsOpen(kReport));
  EXPECT_EQ(host.File("Log.Txt"), c.remove ? std::nullopt : std::optional<std::string>("OLD\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Failures, ClearFailureTest,
                         ::testing::Values(ClearFailure{"Vanished", true, false, 53},
                                           ClearFailure{"ReadOnly", false, true, 75}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The commands inside the whole program, as the wait runs them.

using test::MakeBase;
using test::MonitorTest;
using test::TestMessage;

const std::string kNoteStart = std::string(39, ' ') + "0215/1205";

// The console's first lines: the banner line with the report name, two
// empty lines, and the column header left open.
std::string StartLines(const std::string& shownName) {
  return std::string("   ") + kBanner + " [" + shownName + "]\r\n\r\n\r\n" +
         "  Msg# Stat  Size  To    From   @ BBS  Date/Time Subject";
}

// A cycle that finds nothing new.
const std::string kQuietCycle = "\r\n" + kNoteStart + " [END OF HOURLY CYCLE]";

class LogProgramTest : public MonitorTest {
 protected:
  // The state file holds 41; message 41 is in the base and 42 stands in its
  // last, partly filled slot, where only a forced cycle finds it.
  LogProgramTest() {
    host.SetFile("TAVELO.dat", "41\r\n");
    TestMessage m41;
    m41.number = 41;
    TestMessage m42;
    m42.number = 42;
    m42.subject = "NEW ONE";
    host.SetFile("mail.mb", MakeBase({m41, m42}, 0, bbsfiles::kRecordLength));
    host.SetFile("42", "TEXT OF 42\r\n");
  }

  int RunWithKeys(const std::string& tail, const std::string& keys) {
    host.AddKeys(keys);
    host.EndInput();
    return core::Run(m, tail);
  }
};

TEST_F(LogProgramTest, ViewReturnsToTheWaitWithBannerAndNote) {
  host.SetFile("Log.Txt", "FIRST\r\nSECOND\r\n");

  EXPECT_EQ(RunWithKeys("/O:Log.Txt", "\x16x"), 0);

  EXPECT_EQ(host.Console(),
            StartLines("LOG.TXT") + kQuietCycle + kHeading + "FIRST\r\nSECOND\r\n[END OF LOG.TXT]" +
                kClear + StartLines("LOG.TXT") + "\r\n" + kNoteStart + " [END  VIEWLOG  CYCLE]");
  EXPECT_EQ(host.File("Log.Txt"), "FIRST\r\nSECOND\r\n");
  EXPECT_EQ(host.File("TAVELO.dat"), "41\r\n");
}

// After the clear the next report goes into a new, empty log: the log then
// holds exactly what the same forced cycle writes into a log that never
// existed.
TEST_F(LogProgramTest, ClearThenReportsGoToTheNewLog) {
  host::FakeHost freshHost;
  freshHost.SetTime(test::At(1993, 2, 15, 12, 5));
  freshHost.SetFile("TAVELO.dat", "41\r\n");
  freshHost.SetFile("mail.mb", *host.File("mail.mb"));
  freshHost.SetFile("42", *host.File("42"));
  freshHost.AddKeys("\x06");
  freshHost.EndInput();
  Monitor fresh{freshHost};
  ASSERT_EQ(core::Run(fresh, "/O:Log.Txt"), 0);
  const std::string report = freshHost.File("Log.Txt").value_or("");
  ASSERT_NE(report.find("TEXT OF 42"), std::string::npos);

  host.SetFile("Log.Txt", "OLD REPORTS\r\n");
  EXPECT_EQ(RunWithKeys("/O:Log.Txt", "\x0b\x06"), 0);

  EXPECT_EQ(host.File("Log.Txt"), report);
  const std::string freshConsole = freshHost.Console();
  const std::size_t quietEnd = StartLines("LOG.TXT").size() + kQuietCycle.size();
  ASSERT_EQ(freshConsole.substr(0, quietEnd), StartLines("LOG.TXT") + kQuietCycle);
  EXPECT_EQ(host.Console(), freshConsole.substr(0, quietEnd) + "\r\n" + kNoteStart +
                                " [LOG FILE IS CLEARED]" + freshConsole.substr(quietEnd));
  EXPECT_EQ(host.File("TAVELO.dat"), "42\r\n");
}

// With the printer as report device both keys are ordinary keys.
TEST_F(LogProgramTest, PrinterIgnoresLogKeys) {
  host.SetFile("LPT1", "NOT A LOG\r\n");

  EXPECT_EQ(RunWithKeys("", "\x0b\x16"), 0);

  EXPECT_EQ(host.Console(), StartLines("LPT1") + kQuietCycle);
  EXPECT_EQ(host.File("LPT1"), "NOT A LOG\r\n");
  EXPECT_EQ(host.PrinterOutput(), "");
}

// The log is held when the view opens it: the view is given up as a forward
// in progress (the state file keeps 41, the last message reported whole, so
// that 41 is not reported a second time), and the report channel is left
// closed. The next report opens it again: the console shows the start-up
// line and the column header once more, and the reports go into the log.
TEST_F(LogProgramTest, HeldLogAtViewIsOpenedAgainByTheNextReport) {
  host.SetFile("Log.Txt", "OLD\r\n");
  host.Inject({host::Service::kOpenFile, host::Fault::kSharingViolation, "Log.Txt", 1});

  EXPECT_EQ(RunWithKeys("/O:Log.Txt", "\x16\x06"), 0);

  auto renamed = [](std::string text) {
    text.replace(text.find("WEATHER"), 7, "NEW ONE");
    return text;
  };
  const std::string summary42 = renamed(test::SummaryLine(42));
  std::string block42 = renamed(test::ReportBlock(42));
  block42.replace(block42.find("Text of 42"), 10, "TEXT OF 42");
  EXPECT_EQ(host.Console(), StartLines("LOG.TXT") + kQuietCycle + kHeading + kNoteStart +
                                " [FORWARD IN PROGRESS]" + "\r\n   " + kBanner + " [LOG.TXT]\r\n" +
                                test::kColumnHeader + "\r\n" + summary42 + kNoteStart +
                                " [END OF FORCED CYCLE]");
  EXPECT_EQ(host.File("Log.Txt"), "OLD\r\n" + block42);
  EXPECT_EQ(host.File("TAVELO.dat"), "42\r\n");
}

// A report name with "*" or "?" never reaches the log clear: the report
// channel's open refuses it at start-up, and the files it would match stay.
TEST_F(LogProgramTest, WildcardReportNameIsRefusedAtStartUp) {
  for (const char* name : {"*.TXT", "LOG?.TXT"}) {
    SCOPED_TRACE(name);
    host::FakeHost h;
    h.SetTime(test::At(1993, 2, 15, 12, 5));
    h.SetFile("TAVELO.dat", "41\r\n");
    h.SetFile("LOG1.TXT", "ONE\r\n");
    h.SetFile("LOG2.TXT", "TWO\r\n");
    h.AddKeys("\x0b\x0b");
    h.EndInput();
    Monitor mon{h};

    EXPECT_EQ(core::Run(mon, std::string("/O:") + name), 1);

    EXPECT_EQ(h.Console(),
              "\r\n\r\n ERROR:  64 . 102 .12:05z\r\n\r\n Hit any key to return to system...");
    EXPECT_EQ(h.File("LOG1.TXT"), "ONE\r\n");
    EXPECT_EQ(h.File("LOG2.TXT"), "TWO\r\n");
  }
}

// A log written under DOS has its name in capitals; the sysop types
// it in small letters. Both commands reach that file, and the clear leaves
// no copy of it behind under either spelling.
TEST_F(LogProgramTest, CommandsFindTheLogWhateverItsCase) {
  host.SetFile("LOG.TXT", "OLD\r\n");

  EXPECT_EQ(RunWithKeys("/O:log.txt", "\x16x\x0b"), 0);

  EXPECT_NE(host.Console().find(kHeading + "OLD\r\n[END OF LOG.TXT]"), std::string::npos);
  std::vector<std::string> logs;
  for (const std::string& name : host.FileNames()) {
    if (name == "LOG.TXT" || name == "log.txt") logs.push_back(name);
  }
  EXPECT_EQ(logs, std::vector<std::string>{"log.txt"});
  EXPECT_EQ(host.File("log.txt"), "");
}

}  // namespace
}  // namespace tavelo::core
