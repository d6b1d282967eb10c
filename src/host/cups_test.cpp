// The CUPS printer's rules (its setting, queue names, the fault of a
// queue's state, the text of a job) and its job on the scripted server.
#include "host/cups.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/fake/clock.h"
#include "host/fake/cups.h"
#include "host/fake/stop.h"
#include "host/fake/terminal.h"
#include "support/charsets.h"

namespace tavelo::host {
namespace {

// One printer setting and what PrinterSettingOf must make of it. The rows leave no field to a
// default, but the form of a row that is not CUPS is a filler the test does not look at.
struct SettingRow {
  // Becomes part of the test's name through the generator at the end of the suite, so GoogleTest
  // needs it unique and made of letters, digits and underscores.
  const char* name;
  const char* value;
  bool cups;
  CupsForm form;
  const char* target;
};
// GoogleTest finds this by argument-dependent lookup and shows the row's name when a test fails,
// instead of dumping the bytes of the struct.
void PrintTo(const SettingRow& r, std::ostream* os) { *os << r.name; }

class PrinterSettingTest : public testing::TestWithParam<SettingRow> {};

TEST_P(PrinterSettingTest, Parsed) {
  const SettingRow& r = GetParam();
  const PrinterSetting s = PrinterSettingOf(r.value);
  EXPECT_EQ(s.cups, r.cups);
  // A device path has no form, so the value is compared only where the setting names CUPS.
  if (r.cups) {
    EXPECT_EQ(s.form, r.form);
  }
  // Checked for both kinds: "cups:office" leaves "office", "cups:" leaves an empty target that
  // stands for the default destination, and a device keeps the whole setting, as "./cups:x" does.
  EXPECT_EQ(s.target, r.target);
}

INSTANTIATE_TEST_SUITE_P(Values, PrinterSettingTest,
                         testing::Values(SettingRow{.name = "TextQueue",
                                                    .value = "cups:office",
                                                    .cups = true,
                                                    .form = CupsForm::kText,
                                                    .target = "office"},
                                         SettingRow{.name = "TextDefault",
                                                    .value = "cups:",
                                                    .cups = true,
                                                    .form = CupsForm::kText,
                                                    .target = ""},
                                         SettingRow{.name = "RawQueue",
                                                    .value = "cups-raw:lp_dot",
                                                    .cups = true,
                                                    .form = CupsForm::kRaw,
                                                    .target = "lp_dot"},
                                         SettingRow{.name = "RawDefault",
                                                    .value = "cups-raw:",
                                                    .cups = true,
                                                    .form = CupsForm::kRaw,
                                                    .target = ""},
                                         SettingRow{.name = "Device",
                                                    .value = "/dev/usb/lp0",
                                                    .cups = false,
                                                    .form = CupsForm::kText,
                                                    .target = "/dev/usb/lp0"},
                                         // Only the prefix in lower case names CUPS; a device named
                                         // so is reached with its directory.
                                         SettingRow{.name = "UpperCaseIsAPath",
                                                    .value = "CUPS:office",
                                                    .cups = false,
                                                    .form = CupsForm::kText,
                                                    .target = "CUPS:office"},
                                         SettingRow{.name = "DeviceWithDirectory",
                                                    .value = "./cups:x",
                                                    .cups = false,
                                                    .form = CupsForm::kText,
                                                    .target = "./cups:x"}),
                         [](const testing::TestParamInfo<SettingRow>& i) { return i.param.name; });

TEST(CupsQueueNameTest, RefusesWhatCupsRefuses) {
  EXPECT_TRUE(IsCupsQueueName("office"));
  EXPECT_TRUE(IsCupsQueueName("HP_LaserJet-4.2"));
  // The longest name taken: 127 bytes pass here, and 128 fail in the list below.
  EXPECT_TRUE(IsCupsQueueName(std::string(127, 'q')));
  // Besides the empty and the overlong name these hold one forbidden character or more each:
  // blank, tab, DEL, slashes, quotes, "?" and "#". The literal with DEL is split in two because a
  // hex escape takes every hex digit that follows, and would swallow the "b".
  for (const std::string& bad :
       {std::string(), std::string(128, 'q'), std::string("a b"), std::string("a/b"),
        std::string("../admin"), std::string("a\\b"), std::string("a?b"), std::string("a#b"),
        std::string("a'b"), std::string("a\"b"), std::string("a\tb"),
        std::string("a\x7f"
                    "b")}) {
    EXPECT_FALSE(IsCupsQueueName(bad)) << bad;
  }
}

// A queue's state: its fault (only a queue that rejects jobs refuses them)
// and why it holds the jobs it takes.
struct StateRow {
  const char* name;
  // Rows set only the members they are about; the rest keep the defaults of CupsQueueState, which
  // the row "Idle" shows to mean no fault and nothing held.
  CupsQueueState state;
  Fault fault;
  // Empty by default, so a row that does not name it still checks that QueueHolding has nothing to
  // say, as for a queue that merely rejects jobs.
  const char* holding = "";
};
void PrintTo(const StateRow& r, std::ostream* os) { *os << r.name; }

class QueueStateTest : public testing::TestWithParam<StateRow> {};

// The two answers are independent: the fault says whether a job can be handed over, the holding
// why a job handed over would wait. "StoppedAndRejecting" has both, kOffLine and "stopped";
// "Stopped" has a holding but no fault.
TEST_P(QueueStateTest, FaultAndHolding) {
  EXPECT_EQ(FaultOfQueueState(GetParam().state), GetParam().fault);
  EXPECT_EQ(QueueHolding(GetParam().state), GetParam().holding);
}

// A reason may carry a severity at its end, as IPP allows: "media-empty-error" and
// "media-empty-report" count as "media-empty" and are told without the ending. Other endings make
// another reason, so "media-empty-soon" holds nothing. The reason "paused" adds no words either;
// the stop is told from the printer state 5.
INSTANTIATE_TEST_SUITE_P(
    Values, QueueStateTest,
    testing::Values(
        StateRow{.name = "Idle", .state = {}, .fault = Fault::kNone},
        StateRow{.name = "Processing", .state = {.printerState = 4}, .fault = Fault::kNone},
        StateRow{.name = "OtherReasons",
                 .state = {.reasons = {"toner-low-warning", "media-low"}},
                 .fault = Fault::kNone},
        StateRow{.name = "Stopped",
                 .state = {.printerState = 5},
                 .fault = Fault::kNone,
                 .holding = "stopped"},
        StateRow{.name = "Rejecting", .state = {.accepting = false}, .fault = Fault::kOffLine},
        StateRow{.name = "StoppedAndRejecting",
                 .state = {.printerState = 5, .accepting = false},
                 .fault = Fault::kOffLine,
                 .holding = "stopped"},
        StateRow{.name = "MediaEmpty",
                 .state = {.reasons = {"media-empty"}},
                 .fault = Fault::kNone,
                 .holding = "out of paper (media-empty)"},
        StateRow{.name = "MediaEmptyError",
                 .state = {.reasons = {"media-empty-error"}},
                 .fault = Fault::kNone,
                 .holding = "out of paper (media-empty)"},
        // Out of paper is told before the stop it caused.
        StateRow{.name = "StoppedOutOfPaper",
                 .state = {.printerState = 5, .reasons = {"paused", "media-empty-report"}},
                 .fault = Fault::kNone,
                 .holding = "out of paper (media-empty) and stopped"},
        StateRow{.name = "NotMediaEmpty",
                 .state = {.reasons = {"media-empty-soon"}},
                 .fault = Fault::kNone},
        StateRow{.name = "NoServer",
                 .state = {.reach = CupsReach::kNoServer},
                 .fault = Fault::kNoDevice},
        StateRow{
            .name = "NoQueue", .state = {.reach = CupsReach::kNoQueue}, .fault = Fault::kNoDevice},
        StateRow{.name = "NoLibrary",
                 .state = {.reach = CupsReach::kNoLibrary},
                 .fault = Fault::kNoDevice},
        StateRow{.name = "Refused",
                 .state = {.reach = CupsReach::kRefused},
                 .fault = Fault::kWriteFault},
        // No answer in time: a device timeout, retried by the next cycle.
        StateRow{.name = "TimedOut",
                 .state = {.reach = CupsReach::kTimedOut},
                 .fault = Fault::kOffLine}),
    [](const testing::TestParamInfo<StateRow>& i) { return i.param.name; });

// The outcomes of a job follow the same scheme as the reach of a queue above: server, queue or
// library not there is kNoDevice, a plain refusal kWriteFault. A queue not accepting and a server
// too slow share kOffLine.
TEST(CupsOutcomeTest, Fault) {
  EXPECT_EQ(FaultOfOutcome(CupsOutcome::kAccepted), Fault::kNone);
  EXPECT_EQ(FaultOfOutcome(CupsOutcome::kNoServer), Fault::kNoDevice);
  EXPECT_EQ(FaultOfOutcome(CupsOutcome::kNoQueue), Fault::kNoDevice);
  EXPECT_EQ(FaultOfOutcome(CupsOutcome::kNoLibrary), Fault::kNoDevice);
  EXPECT_EQ(FaultOfOutcome(CupsOutcome::kNotAccepting), Fault::kOffLine);
  EXPECT_EQ(FaultOfOutcome(CupsOutcome::kRefused), Fault::kWriteFault);
  EXPECT_EQ(FaultOfOutcome(CupsOutcome::kTimedOut), Fault::kOffLine);
}

struct TextRow {
  const char* name;
  // A std::string and not a pointer, since the bytes may hold a NUL, which would end a C string
  // early.
  std::string bytes;
  BoardCharset charset;
  std::string text;
};
void PrintTo(const TextRow& r, std::ostream* os) { *os << r.name; }

class JobTextTest : public testing::TestWithParam<TextRow> {};

TEST_P(JobTextTest, Converted) {
  EXPECT_EQ(CupsJobText(GetParam().bytes, GetParam().charset), GetParam().text);
}

// CR LF, a lone LF and a lone CR each become one LF, so "a\r\nb\nc\r" gives three line ends. Form
// feed and tab stay, NUL vanishes, and other control bytes become dots: the 12 bytes of
// "ControlBytesAsDots" give 11 characters. What counts as a control depends on the charset: 0x85
// is one in ISO-8859-1. In UTF-8 the dots go by bytes, so C2 85 and the stray FF make three.
INSTANTIATE_TEST_SUITE_P(Values, JobTextTest,
                         testing::Values(TextRow{.name = "LineEnds",
                                                 .bytes = "a\r\nb\nc\r",
                                                 .charset = test::Charset("CP437"),
                                                 .text = "a\nb\nc\n"},
                                         TextRow{.name = "FormFeedAndTabStay",
                                                 .bytes = "READ: 3 TIMES\r\n\f\r\n\tx\r\n",
                                                 .charset = test::Charset("CP437"),
                                                 .text = "READ: 3 TIMES\n\f\n\tx\n"},
                                         TextRow{
                                             .name = "ControlBytesAsDots",
                                             .bytes = std::string("a\x1b[2Jb\x01\x7f\x08z\0y", 12),
                                             .charset = test::Charset("CP437"),
                                             .text = "a.[2Jb...zy"},
                                         TextRow{.name = "Cp437",
                                                 .bytes = "\x81\xe1\xdb\xff",
                                                 .charset = test::Charset("CP437"),
                                                 .text = "\xc3\xbc\xc3\x9f\xe2\x96\x88\xc2\xa0"},
                                         TextRow{.name = "Latin1",
                                                 .bytes = "\xfc\x85\xa0",
                                                 .charset = test::Charset("ISO-8859-1"),
                                                 .text = "\xc3\xbc.\xc2\xa0"},
                                         TextRow{.name = "Utf8",
                                                 .bytes = "\xc3\xbc\xc2\x85\xff",
                                                 .charset = test::Charset("UTF-8"),
                                                 .text = "\xc3\xbc..."}),
                         [](const testing::TestParamInfo<TextRow>& i) { return i.param.name; });

// A printer on the scripted server's queue "office", its warnings on a
// fake terminal's standard error.
struct CupsPrinterTest : testing::Test {
  // The queue starts idle and accepting jobs; tests that need it otherwise change it, before or
  // after the printer is made.
  CupsPrinterTest() { cups.AddQueue("office"); }
  // The printer works on the fixture's own server and terminal, so a later change to the server is
  // seen by a printer already made, and both must outlive it.
  CupsPrinter Printer(const char* setting = "cups:office") {
    return CupsPrinter(cups, PrinterSettingOf(setting), test::Charset("CP437"), terminal);
  }
  FakeCups cups;
  FakeClock clock;
  FakeStopSignals stop;
  // Built from the clock and the stop signals, so it has to stay declared after them: members are
  // initialized in the order of declaration.
  FakeTerminal terminal{clock, stop};
};

TEST_F(CupsPrinterTest, OneJobPerSubmitAndOneStateRequestPerJob) {
  CupsPrinter p = Printer();
  ASSERT_EQ(p.Open(), Fault::kNone);
  // Open may ask the server too, so the count is taken after it and the check below sees only what
  // Status asks.
  const int opened = cups.Queries();
  // Written as a caller with single bytes would do it, asking the status before each. The two
  // parts are ten bytes, so ten calls of Status may cost one request in all; a request for each
  // byte would make printing crawl.
  for (const char* part : {"one\r\n", "two\r\n"}) {
    for (const char* b = part; *b != '\0'; ++b) {
      ASSERT_EQ(p.Status(), Fault::kNone);
      p.Write(b, 1);
    }
  }
  EXPECT_EQ(cups.Queries(), opened + 1);
  // Starts at a value Submit cannot mean, so that the 0 expected below must have been written by
  // the call.
  int64_t unsent = -1;
  EXPECT_EQ(p.Submit(&unsent), Fault::kNone);
  EXPECT_EQ(unsent, 0);
  // Nothing to send: no job, no request.
  EXPECT_EQ(p.Submit(&unsent), Fault::kNone);
  ASSERT_EQ(cups.Jobs().size(), 1u);
  EXPECT_EQ(cups.Jobs()[0].queue, "office");
  EXPECT_EQ(cups.Jobs()[0].format, "text/plain");
  EXPECT_EQ(cups.Jobs()[0].document, "one\ntwo\n");
  // The next byte begins a new job, whose state is asked again.
  const int before = cups.Queries();
  EXPECT_EQ(p.Status(), Fault::kNone);
  EXPECT_EQ(cups.Queries(), before + 1);
}

TEST_F(CupsPrinterTest, RawFormSendsTheBytesUnchanged) {
  CupsPrinter p = Printer("cups-raw:office");
  ASSERT_EQ(p.Open(), Fault::kNone);
  // Bytes the text form would change: ESC would become a dot, 0x81 a two-byte "ü" from CP437, and
  // CR LF a single LF.
  const std::string bytes = "\x1b@\x81\r\n\f";
  p.Write(bytes.data(), bytes.size());
  int64_t unsent = -1;
  EXPECT_EQ(p.Submit(&unsent), Fault::kNone);
  ASSERT_EQ(cups.Jobs().size(), 1u);
  EXPECT_EQ(cups.Jobs()[0].format, "application/vnd.cups-raw");
  EXPECT_EQ(cups.Jobs()[0].document, bytes);
}

TEST_F(CupsPrinterTest, DefaultDestinationResolvedAtOpen) {
  // No name after the prefix, so Open has to ask the server for its default destination. With none
  // set this is a matter of setup, hence path not found and a hint at the command.
  CupsPrinter none = Printer("cups:");
  EXPECT_EQ(none.Open(), Fault::kPathNotFound);
  EXPECT_EQ(none.Message(),
            "the default CUPS destination: the server has no default destination; lpadmin -d "
            "QUEUE sets one");
  cups.SetDefaultQueue("office");
  CupsPrinter p = Printer("cups:");
  EXPECT_EQ(p.Open(), Fault::kNone);
  // The name the server gave, not the empty target of the setting.
  EXPECT_EQ(p.queue(), "office");
}

// A queue that can never be printed on as it is set refuses the open for
// good (path not found: the program ends); a server that does not answer
// is a printer not there now (the next cycle tries again); a queue that is
// stopped or rejects jobs opens, and a stopped one takes the job too.
TEST_F(CupsPrinterTest, OpenNeedsAQueueThatIsThereButNotAReadyOne) {
  // QueryQueue's "no such queue" is kNoDevice by FaultOfQueueState, but at the open it becomes
  // kPathNotFound. The same loss during a job stays kNoDevice, as the row "gone" shows further
  // down.
  CupsPrinter missing = Printer("cups:basement");
  EXPECT_EQ(missing.Open(), Fault::kPathNotFound);
  EXPECT_EQ(missing.Message(),
            "CUPS queue \"basement\": the CUPS server at /fake/cups.sock has no such queue: The "
            "printer or class does not exist.; lpstat -e lists the queues");
  // Refused by the rule for names, so the message has neither a server's address nor the hint to
  // list the queues.
  CupsPrinter bad = Printer("cups:../admin");
  EXPECT_EQ(bad.Open(), Fault::kPathNotFound);
  EXPECT_EQ(bad.Message(), "CUPS queue \"../admin\": not a name CUPS gives a queue");
  cups.SetQueueState("office", 5, true, {}, "Paused by the sysop");
  CupsPrinter stopped = Printer();
  EXPECT_EQ(stopped.Open(), Fault::kNone);
  EXPECT_EQ(stopped.Status(), Fault::kNone);
  cups.SetQueueState("office", 3, false, {}, "Moving");
  CupsPrinter rejecting = Printer();
  // Rejecting does not stop the open; it shows at the first Status, which also sets the message.
  EXPECT_EQ(rejecting.Open(), Fault::kNone);
  EXPECT_EQ(rejecting.Status(), Fault::kOffLine);
  EXPECT_EQ(rejecting.Message(), "CUPS queue \"office\" is not accepting jobs: Moving");
  cups.SetServerUp(false);
  CupsPrinter down = Printer();
  EXPECT_EQ(down.Open(), Fault::kNoDevice);
  EXPECT_EQ(down.Message(),
            "CUPS queue \"office\": no CUPS server answers at /fake/cups.sock (Connection "
            "refused)");
  // The stopped queue above was opened and asked for its status, but no job was submitted to it,
  // so there was nothing to warn about.
  EXPECT_EQ(terminal.StandardError(), "");
}

// A queue that holds its jobs (stopped, out of paper) is given them, as
// CUPS's own commands do, and a warning says why and what mends it: once
// while it holds them, again after it printed or for another reason.
TEST_F(CupsPrinterTest, AQueueThatHoldsItsJobsIsGivenThemWithAWarning) {
  CupsPrinter p = Printer();
  ASSERT_EQ(p.Open(), Fault::kNone);
  // One job in the order callers keep: status, bytes, submit. Each must succeed with nothing
  // unsent, whatever holds the queue.
  const auto job = [&](const char* bytes) {
    EXPECT_EQ(p.Status(), Fault::kNone);
    p.Write(bytes, std::string_view(bytes).size());
    int64_t unsent = -1;
    EXPECT_EQ(p.Submit(&unsent), Fault::kNone);
    EXPECT_EQ(unsent, 0);
  };
  const std::string stopped =
      "tavelo: warning: CUPS queue \"office\" is stopped (jam); CUPS holds the job until the "
      "queue is started (cupsenable office)\n";
  cups.SetQueueState("office", 5, true, {"paused"}, "jam");
  job("one\r\n");
  // The same reason as for the first job, so no second warning.
  job("two\r\n");
  EXPECT_EQ(terminal.StandardError(), stopped);
  // No words of the server this time, so the warning has no text in brackets after "stopped". The
  // reason differs from the last one told, which is enough for a new warning.
  cups.SetQueueState("office", 5, true, {"paused", "media-empty-error"});
  job("three\r\n");
  const std::string paper =
      "tavelo: warning: CUPS queue \"office\" is out of paper (media-empty) and stopped; CUPS "
      "holds the job until the printer has paper and the queue is started (cupsenable "
      "office)\n";
  EXPECT_EQ(terminal.StandardError(), stopped + paper);
  cups.SetQueueState("office", 3, true);
  job("four\r\n");
  // Out of paper counts as holding even while the printer state is 4, processing; the remedy then
  // names the paper alone, as there is no stopped queue to start.
  cups.SetQueueState("office", 4, true, {"media-empty"});
  job("five\r\n");
  EXPECT_EQ(terminal.StandardError(),
            stopped + paper +
                "tavelo: warning: CUPS queue \"office\" is out of paper (media-empty); CUPS "
                "holds the job until the printer has paper\n");
  ASSERT_EQ(cups.Jobs().size(), 5u);
  EXPECT_EQ(cups.Jobs()[4].document, "five\n");
}

// A job not accepted is given up whole: the caller learns how many bytes
// were lost, and the next job starts empty.
TEST_F(CupsPrinterTest, JobNotAcceptedIsDroppedWhole) {
  struct Row {
    const char* name;
    // Run after Status has passed and the bytes are written, so that the failure meets Submit and
    // not an earlier check.
    std::function<void(FakeCups&)> setUp;
    Fault fault;
    const char* message;
  };
  const Row rows[] = {
      {"rejecting", [](FakeCups& c) { c.SetQueueState("office", 3, false, {}, "Rejecting Jobs"); },
       Fault::kOffLine, "CUPS queue \"office\" is not accepting jobs: Rejecting Jobs"},
      {"gone", [](FakeCups& c) { c.RemoveQueue("office"); }, Fault::kNoDevice,
       "CUPS queue \"office\": the CUPS server at /fake/cups.sock has no such queue: The printer "
       "or class does not exist."},
      {"server down", [](FakeCups& c) { c.SetServerUp(false); }, Fault::kNoDevice,
       "CUPS queue \"office\": no CUPS server answers at /fake/cups.sock (Connection refused)"},
      {"silent", [](FakeCups& c) { c.SetServerSilent(true); }, Fault::kOffLine,
       "CUPS queue \"office\": no answer from the CUPS server at /fake/cups.sock within 60 "
       "seconds"},
      {"refused",
       [](FakeCups& c) { c.RefuseJobs(1, CupsOutcome::kRefused, "Unsupported document-format."); },
       Fault::kWriteFault,
       "CUPS queue \"office\" did not take the job: Unsupported document-format."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new server for each row, so that a queue removed or a server silenced by one row does not
    // reach the next.
    FakeCups server;
    server.AddQueue("office");
    CupsPrinter p(server, PrinterSettingOf("cups:office"), test::Charset("CP437"), terminal);
    ASSERT_EQ(p.Open(), Fault::kNone);
    ASSERT_EQ(p.Status(), Fault::kNone);
    p.Write("block\r\n", 7);
    r.setUp(server);
    int64_t unsent = 0;
    EXPECT_EQ(p.Submit(&unsent), r.fault);
    // Counts the bytes as the caller wrote them, 7 with CR and LF, not the 6 of the converted text
    // "block\n".
    EXPECT_EQ(unsent, 7);
    EXPECT_EQ(p.Message(), r.message);
    // Nothing is kept for another try; a caller that wants the lines printed must write them
    // again.
    EXPECT_EQ(p.Unsent(), 0);
    EXPECT_TRUE(server.Jobs().empty());
  }
}

// Without libcups a CUPS port can never print, and says why.
TEST_F(CupsPrinterTest, LibraryMissingRefusesTheOpenForGood) {
  cups.SetLibraryMissing(true);
  CupsPrinter p = Printer();
  EXPECT_EQ(p.Open(), Fault::kPathNotFound);
  EXPECT_EQ(p.Message(),
            "CUPS queue \"office\": libcups.so.2 cannot be loaded (not found); printing through "
            "CUPS needs it: install libcups2");
  // Finding the default destination needs the library as well, so the setting without a name fails
  // in the same way.
  CupsPrinter byDefault = Printer("cups:");
  EXPECT_EQ(byDefault.Open(), Fault::kPathNotFound);
}

// A job handed over but its last bytes: those begin the next job. Not
// accepted, the job is dropped whole, the kept bytes too.
TEST_F(CupsPrinterTest, SubmitKeepsTheLastBytesForTheNextJob) {
  CupsPrinter p = Printer("cups-raw:office");
  ASSERT_EQ(p.Open(), Fault::kNone);
  // Eight bytes, of which the submit below keeps the last three: "one\r\n" goes out and "two"
  // stays as the start of the next job.
  p.Write("one\r\ntwo", 8);
  int64_t unsent = -1;
  EXPECT_EQ(p.Submit(&unsent, 3), Fault::kNone);
  EXPECT_EQ(unsent, 0);
  EXPECT_EQ(p.Unsent(), 3);
  p.Write("\r\n", 2);
  // Refuses one job and no more; the job after it is taken again.
  cups.RefuseJobs(1, CupsOutcome::kRefused, "Forbidden");
  EXPECT_EQ(p.Submit(&unsent, 2), Fault::kWriteFault);
  // The job was "two\r\n". Its last two bytes were to be kept, but they are lost with the rest, so
  // all 5 are reported and not 3.
  EXPECT_EQ(unsent, 5);
  EXPECT_EQ(p.Unsent(), 0);
  p.Write("three\r\n", 7);
  EXPECT_EQ(p.Submit(&unsent), Fault::kNone);
  // The refused job leaves no trace on the server, so "three\r\n" is the second one there.
  ASSERT_EQ(cups.Jobs().size(), 2u);
  EXPECT_EQ(cups.Jobs()[0].document, "one\r\n");
  EXPECT_EQ(cups.Jobs()[1].document, "three\r\n");
}

TEST_F(CupsPrinterTest, TakeBackCutsTheJobsEnd) {
  CupsPrinter p = Printer();
  ASSERT_EQ(p.Open(), Fault::kNone);
  // Ten bytes: taking back 3 leaves 7, a negative count takes nothing, and 100 is cut to the 7
  // still there. The result is the number really taken.
  p.Write("whole\r\ncut", 10);
  EXPECT_EQ(p.TakeBack(3), 3);
  EXPECT_EQ(p.TakeBack(-1), 0);
  EXPECT_EQ(p.TakeBack(100), 7);
  EXPECT_EQ(p.Unsent(), 0);
}

}  // namespace
}  // namespace tavelo::host
