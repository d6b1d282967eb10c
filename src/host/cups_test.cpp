// The CUPS printer's rules (its setting, queue names, the fault of a
// queue's state, the text of a job) and its job on the scripted server.
#include "host/cups.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/fake/cups.h"
#include "support/charsets.h"

namespace tavelo::host {
namespace {

struct SettingRow {
  const char* name;
  const char* value;
  bool cups;
  CupsForm form;
  const char* target;
};
void PrintTo(const SettingRow& r, std::ostream* os) { *os << r.name; }

class PrinterSettingTest : public testing::TestWithParam<SettingRow> {};

TEST_P(PrinterSettingTest, Parsed) {
  const SettingRow& r = GetParam();
  const PrinterSetting s = PrinterSettingOf(r.value);
  EXPECT_EQ(s.cups, r.cups);
  if (r.cups) {
    EXPECT_EQ(s.form, r.form);
  }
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
  EXPECT_TRUE(IsCupsQueueName(std::string(127, 'q')));
  for (const std::string& bad :
       {std::string(), std::string(128, 'q'), std::string("a b"), std::string("a/b"),
        std::string("../admin"), std::string("a\\b"), std::string("a?b"), std::string("a#b"),
        std::string("a'b"), std::string("a\"b"), std::string("a\tb"),
        std::string("a\x7f"
                    "b")}) {
    EXPECT_FALSE(IsCupsQueueName(bad)) << bad;
  }
}

struct StateRow {
  const char* name;
  CupsQueueState state;
  Fault fault;
};
void PrintTo(const StateRow& r, std::ostream* os) { *os << r.name; }

class QueueStateTest : public testing::TestWithParam<StateRow> {};

TEST_P(QueueStateTest, Fault) { EXPECT_EQ(FaultOfQueueState(GetParam().state), GetParam().fault); }

INSTANTIATE_TEST_SUITE_P(
    Values, QueueStateTest,
    testing::Values(
        StateRow{.name = "Idle", .state = {}, .fault = Fault::kNone},
        StateRow{.name = "Processing", .state = {.printerState = 4}, .fault = Fault::kNone},
        StateRow{.name = "OtherReasons",
                 .state = {.reasons = {"toner-low-warning", "media-low"}},
                 .fault = Fault::kNone},
        StateRow{.name = "Stopped", .state = {.printerState = 5}, .fault = Fault::kOffLine},
        StateRow{.name = "Rejecting", .state = {.accepting = false}, .fault = Fault::kOffLine},
        StateRow{
            .name = "MediaEmpty", .state = {.reasons = {"media-empty"}}, .fault = Fault::kPaperOut},
        StateRow{.name = "MediaEmptyError",
                 .state = {.reasons = {"media-empty-error"}},
                 .fault = Fault::kPaperOut},
        // Out of paper is told before the stop it caused.
        StateRow{.name = "StoppedOutOfPaper",
                 .state = {.printerState = 5, .reasons = {"paused", "media-empty-report"}},
                 .fault = Fault::kPaperOut},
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
  std::string bytes;
  BoardCharset charset;
  std::string text;
};
void PrintTo(const TextRow& r, std::ostream* os) { *os << r.name; }

class JobTextTest : public testing::TestWithParam<TextRow> {};

TEST_P(JobTextTest, Converted) {
  EXPECT_EQ(CupsJobText(GetParam().bytes, GetParam().charset), GetParam().text);
}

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

// A printer on the scripted server's queue "office".
struct CupsPrinterTest : testing::Test {
  CupsPrinterTest() { cups.AddQueue("office"); }
  CupsPrinter Printer(const char* setting = "cups:office") {
    return CupsPrinter(cups, PrinterSettingOf(setting), test::Charset("CP437"));
  }
  FakeCups cups;
};

TEST_F(CupsPrinterTest, OneJobPerSubmitAndOneStateRequestPerJob) {
  CupsPrinter p = Printer();
  ASSERT_EQ(p.Open(), Fault::kNone);
  const int opened = cups.Queries();
  for (const char* part : {"one\r\n", "two\r\n"}) {
    for (const char* b = part; *b != '\0'; ++b) {
      ASSERT_EQ(p.Status(), Fault::kNone);
      p.Write(b, 1);
    }
  }
  EXPECT_EQ(cups.Queries(), opened + 1);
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
  const std::string bytes = "\x1b@\x81\r\n\f";
  p.Write(bytes.data(), bytes.size());
  int64_t unsent = -1;
  EXPECT_EQ(p.Submit(&unsent), Fault::kNone);
  ASSERT_EQ(cups.Jobs().size(), 1u);
  EXPECT_EQ(cups.Jobs()[0].format, "application/vnd.cups-raw");
  EXPECT_EQ(cups.Jobs()[0].document, bytes);
}

TEST_F(CupsPrinterTest, DefaultDestinationResolvedAtOpen) {
  CupsPrinter none = Printer("cups:");
  EXPECT_EQ(none.Open(), Fault::kNoDevice);
  EXPECT_EQ(none.Message(), "the default CUPS destination: the server has no default destination");
  cups.SetDefaultQueue("office");
  CupsPrinter p = Printer("cups:");
  EXPECT_EQ(p.Open(), Fault::kNone);
  EXPECT_EQ(p.queue(), "office");
}

TEST_F(CupsPrinterTest, OpenNeedsServerAndQueueButNotAReadyOne) {
  CupsPrinter missing = Printer("cups:basement");
  EXPECT_EQ(missing.Open(), Fault::kNoDevice);
  EXPECT_EQ(missing.Message(), "CUPS queue \"basement\": The printer or class does not exist.");
  CupsPrinter bad = Printer("cups:../admin");
  EXPECT_EQ(bad.Open(), Fault::kNoDevice);
  EXPECT_EQ(bad.Message(), "CUPS queue \"../admin\": not a name CUPS gives a queue");
  cups.SetQueueState("office", 5, true, {}, "Paused by the sysop");
  CupsPrinter stopped = Printer();
  EXPECT_EQ(stopped.Open(), Fault::kNone);
  EXPECT_EQ(stopped.Status(), Fault::kOffLine);
  EXPECT_EQ(stopped.Message(), "CUPS queue \"office\" is stopped: Paused by the sysop");
  cups.SetServerUp(false);
  CupsPrinter down = Printer();
  EXPECT_EQ(down.Open(), Fault::kNoDevice);
}

// A job not accepted is given up whole: the caller learns how many bytes
// were lost, and the next job starts empty.
TEST_F(CupsPrinterTest, JobNotAcceptedIsDroppedWhole) {
  struct Row {
    const char* name;
    std::function<void(FakeCups&)> setUp;
    Fault fault;
    const char* message;
  };
  const Row rows[] = {
      {"stopped", [](FakeCups& c) { c.SetQueueState("office", 5, true); }, Fault::kOffLine,
       "CUPS queue \"office\" is stopped"},
      {"rejecting", [](FakeCups& c) { c.SetQueueState("office", 3, false, {}, "Rejecting Jobs"); },
       Fault::kOffLine, "CUPS queue \"office\" is not accepting jobs: Rejecting Jobs"},
      {"paper", [](FakeCups& c) { c.SetQueueState("office", 4, true, {"media-empty-error"}); },
       Fault::kPaperOut, "CUPS queue \"office\" is out of paper (media-empty)"},
      {"gone", [](FakeCups& c) { c.RemoveQueue("office"); }, Fault::kNoDevice,
       "CUPS queue \"office\": The printer or class does not exist."},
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
    FakeCups server;
    server.AddQueue("office");
    CupsPrinter p(server, PrinterSettingOf("cups:office"), test::Charset("CP437"));
    ASSERT_EQ(p.Open(), Fault::kNone);
    ASSERT_EQ(p.Status(), Fault::kNone);
    p.Write("block\r\n", 7);
    r.setUp(server);
    int64_t unsent = 0;
    EXPECT_EQ(p.Submit(&unsent), r.fault);
    EXPECT_EQ(unsent, 7);
    EXPECT_EQ(p.Message(), r.message);
    EXPECT_EQ(p.Unsent(), 0);
    EXPECT_TRUE(server.Jobs().empty());
  }
}

// Without libcups a CUPS port is a printer that is not there, and says why.
TEST_F(CupsPrinterTest, LibraryMissingIsNoDevice) {
  cups.SetLibraryMissing(true);
  CupsPrinter p = Printer();
  EXPECT_EQ(p.Open(), Fault::kNoDevice);
  EXPECT_EQ(p.Message(),
            "CUPS queue \"office\": libcups.so.2 cannot be loaded (not found); printing through "
            "CUPS needs it: install libcups2");
  CupsPrinter byDefault = Printer("cups:");
  EXPECT_EQ(byDefault.Open(), Fault::kNoDevice);
}

// A job handed over but its last bytes: those begin the next job. Not
// accepted, the job is dropped whole, the kept bytes too.
TEST_F(CupsPrinterTest, SubmitKeepsTheLastBytesForTheNextJob) {
  CupsPrinter p = Printer("cups-raw:office");
  ASSERT_EQ(p.Open(), Fault::kNone);
  p.Write("one\r\ntwo", 8);
  int64_t unsent = -1;
  EXPECT_EQ(p.Submit(&unsent, 3), Fault::kNone);
  EXPECT_EQ(unsent, 0);
  EXPECT_EQ(p.Unsent(), 3);
  p.Write("\r\n", 2);
  cups.RefuseJobs(1, CupsOutcome::kRefused, "Forbidden");
  EXPECT_EQ(p.Submit(&unsent, 2), Fault::kWriteFault);
  EXPECT_EQ(unsent, 5);
  EXPECT_EQ(p.Unsent(), 0);
  p.Write("three\r\n", 7);
  EXPECT_EQ(p.Submit(&unsent), Fault::kNone);
  ASSERT_EQ(cups.Jobs().size(), 2u);
  EXPECT_EQ(cups.Jobs()[0].document, "one\r\n");
  EXPECT_EQ(cups.Jobs()[1].document, "three\r\n");
}

TEST_F(CupsPrinterTest, TakeBackCutsTheJobsEnd) {
  CupsPrinter p = Printer();
  ASSERT_EQ(p.Open(), Fault::kNone);
  p.Write("whole\r\ncut", 10);
  EXPECT_EQ(p.TakeBack(3), 3);
  EXPECT_EQ(p.TakeBack(-1), 0);
  EXPECT_EQ(p.TakeBack(100), 7);
  EXPECT_EQ(p.Unsent(), 0);
}

}  // namespace
}  // namespace tavelo::host
