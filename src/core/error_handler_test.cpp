/*
 * Checks how a failure ends the program or lets it go on, first by calling HandleError directly
 * with a chosen step and error number, then by sending a whole run through core::Run with a fault
 * set up in the fake host. Tables of rows pair those inputs with the exact text and exit status
 * expected. The fixture's host and monitor carry everything between set-up and check, so files,
 * keys and faults must be in place before the call, and the results are read back from the same
 * two objects. The last two tests make the handler itself fail and expect the fatal note instead.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "core/monitor.h"
#include "host/fake/host.h"
#include "support/monitor_fixture.h"
#include "textio/errors.h"

namespace tavelo::core {
namespace {

using host::FakeHost;
using host::Fault;
using host::Service;
using test::At;
using test::kPrompt;
using test::MakeBase;
using test::TestMessage;
using namespace std::string_literals;

// The leading line end is the handler's PrintLine, which leaves the line the console stands on.
// The two blanks before the bracket are the end of the first text and the start of the second,
// printed back to back.
const std::string kMissing = "\r\n Error: TAVELO.DAT not found!  (See documentation for help).\r\n";
// Month and day, then hour and minute: 0215/1205 is 15 February, 12:05, the same time General
// expects. The 39 blanks belong to the console only; standard error gets the stamp without them.
const std::string kStamp = std::string(39, ' ') + "0215/1205";

// A number item prints a sign position before its digits and a blank after them, so error 53 at
// step 810 gives " 53 " "." " 810 " ".". The argument is " 53 . 810"; the last trailing blank and
// the dot are added here.
std::string General(const std::string& numbers) {
  return "\r\n\r\n ERROR: " + numbers + " .12:05z\r\n";
}

// ---- The five classes, in their order ----

struct ClassRow {
  // Becomes the last part of the test's name, so it must be unique in its table and made of
  // characters GoogleTest accepts in a name; a blank or a hyphen is refused.
  const char* name;
  int32_t step;
  int16_t error;
  Place place;
  // The whole console output, compared byte for byte, with the key prompt included where the
  // program ends.
  std::string console;
  int exitStatus;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in its messages;
// without it a failing row would be shown as raw bytes.
void PrintTo(const ClassRow& row, std::ostream* os) { *os << row.name; }

// Also serves the TEST_F tests below, which need only the host and monitor of MonitorTest. Those
// have no row, so they must not call GetParam.
class ClassifyTest : public test::MonitorTest, public ::testing::WithParamInterface<ClassRow> {
 protected:
  // The text and base channels open, as in a report.
  void OpenWorkChannels() {
    // The handler only closes the text channel, so any readable file will do here.
    host.SetFile("TAVELO.dat", "41\r\n");
    host.SetFile("mail.mb", MakeBase({}));
    m.channels.Open("TAVELO.dat", kTextChannel, textio::Mode::kInput);
    m.channels.Open("mail.mb", kBase, textio::Mode::kRandom, textio::Access::kRead,
                    textio::Sharing::kDenyNone, 512);
  }
};

// Calls the handler with the channels already open, so that what it closes and what it leaves open
// can both be seen.
TEST_P(ClassifyTest, HandlesByClass) {
  const ClassRow& row = GetParam();
  OpenChannels("/O:LOG.TXT");
  OpenWorkChannels();
  // Starts the line count at 5, a value other than zero, so that a reset would show as clearly as
  // a line counted by mistake.
  m.paging = ConsolePaging(5);
  m.step = row.step;
  // One key for every row: the classes that end the program take it at the prompt, the busy ones
  // must leave it in the queue.
  host.AddKeys("k");
  EXPECT_EQ(HandleError(m, textio::Error(row.error)), row.place);
  EXPECT_EQ(host.Console(), row.console);
  EXPECT_EQ(m.outcome.status(), row.exitStatus);
  // Closed for all classes, because HandleError does this before it sorts the error.
  EXPECT_FALSE(m.channels.IsOpen(kTextChannel));
  const bool busy = row.place == Place::kRewriteState;
  // Only Busy closes the base, so that the next cycle can open it afresh; the paths that end the
  // program leave it open when they return.
  EXPECT_EQ(m.channels.IsOpen(kBase), !busy);
  EXPECT_TRUE(m.channels.IsOpen(kConsole));
  // The handler drops the unfinished report block but keeps the channel, which later cycles still
  // print to.
  EXPECT_TRUE(m.channels.IsOpen(kReport));
  // Only the stamped notes count as console lines.
  EXPECT_EQ(m.paging.consoleLineCount(), busy ? 6 : 5);
  // The prompt took its key; the busy classes wait for none.
  EXPECT_EQ(host.terminal.ReadKey().status == host::KeyRead::Status::kNone, !busy);
}

// These three are built from kStamp. Strings at namespace scope are initialised from top to bottom
// within a file, so kStamp has to stay above them.
const std::string kDevice = kStamp + " [OUTPUT DEVICE ERROR]";
const std::string kEdit = kStamp + " [FILE IN EDIT BY BBS]";
const std::string kForward = kStamp + " [FORWARD IN PROGRESS]";

// The rows fix the order of the tests in Classify as well as their results. Error 27 is a device
// fault at step 630, but at step 100 the state file class wins; error 70 means a forward at step
// 500, but not at step 100. Errors 23 and 28 lie just outside the device range of 24 to 27 and
// fall through to the general class. Error 53 depends wholly on the step: busy at 110, 800 and
// 900, general at 630 and 810. The busy rows exit with 0 because only a one-shot run is told to
// try again later.
INSTANTIATE_TEST_SUITE_P(
    Classes, ClassifyTest,
    ::testing::Values(
        ClassRow{.name = "StateFileMissing",
                 .step = 100,
                 .error = 53,
                 .place = Place::kEndProgram,
                 .console = kMissing + kPrompt,
                 .exitStatus = 1},
        ClassRow{.name = "StateFileEmpty",
                 .step = 100,
                 .error = 62,
                 .place = Place::kEndProgram,
                 .console = kMissing + kPrompt,
                 .exitStatus = 1},
        ClassRow{.name = "StateFileHeld",
                 .step = 100,
                 .error = 70,
                 .place = Place::kEndProgram,
                 .console = kMissing + kPrompt,
                 .exitStatus = 1},
        ClassRow{.name = "StepTestComesFirst",
                 .step = 100,
                 .error = 27,
                 .place = Place::kEndProgram,
                 .console = kMissing + kPrompt,
                 .exitStatus = 1},
        ClassRow{.name = "DeviceTimeout",
                 .step = 110,
                 .error = 24,
                 .place = Place::kRewriteState,
                 .console = kDevice,
                 .exitStatus = 0},
        ClassRow{.name = "DeviceFault",
                 .step = 104,
                 .error = 25,
                 .place = Place::kRewriteState,
                 .console = kDevice,
                 .exitStatus = 0},
        ClassRow{.name = "Error26",
                 .step = 630,
                 .error = 26,
                 .place = Place::kRewriteState,
                 .console = kDevice,
                 .exitStatus = 0},
        ClassRow{.name = "OutOfPaper",
                 .step = 630,
                 .error = 27,
                 .place = Place::kRewriteState,
                 .console = kDevice,
                 .exitStatus = 0},
        ClassRow{.name = "DeviceIo",
                 .step = 510,
                 .error = 57,
                 .place = Place::kRewriteState,
                 .console = kDevice,
                 .exitStatus = 0},
        ClassRow{.name = "DeviceUnavailable",
                 .step = 104,
                 .error = 68,
                 .place = Place::kRewriteState,
                 .console = kDevice,
                 .exitStatus = 0},
        ClassRow{.name = "DeviceBeforeFileInEdit",
                 .step = 110,
                 .error = 57,
                 .place = Place::kRewriteState,
                 .console = kDevice,
                 .exitStatus = 0},
        ClassRow{.name = "FileInEdit",
                 .step = 110,
                 .error = 53,
                 .place = Place::kRewriteState,
                 .console = kEdit,
                 .exitStatus = 0},
        ClassRow{.name = "ForwardBaseScan",
                 .step = 500,
                 .error = 70,
                 .place = Place::kRewriteState,
                 .console = kForward,
                 .exitStatus = 0},
        ClassRow{.name = "ForwardTextFile",
                 .step = 110,
                 .error = 70,
                 .place = Place::kRewriteState,
                 .console = kForward,
                 .exitStatus = 0},
        ClassRow{.name = "ForwardHold",
                 .step = 900,
                 .error = 70,
                 .place = Place::kRewriteState,
                 .console = kForward,
                 .exitStatus = 0},
        // The base is never created: missing at the first cycle's scan, the
        // program ends; at the hold or the release, the BBS may be
        // rebuilding it.
        ClassRow{.name = "BaseMissingAtTheFirstCycle",
                 .step = 500,
                 .error = 53,
                 .place = Place::kEndProgram,
                 .console = "\r\n Error: MAIL.MB not found!  (See documentation for help).\r\n" +
                            kPrompt,
                 .exitStatus = 1},
        ClassRow{.name = "BaseMissingAtHold",
                 .step = 900,
                 .error = 53,
                 .place = Place::kRewriteState,
                 .console = kEdit,
                 .exitStatus = 0},
        ClassRow{.name = "BaseMissingAtRelease",
                 .step = 800,
                 .error = 53,
                 .place = Place::kRewriteState,
                 .console = kEdit,
                 .exitStatus = 0},
        ClassRow{.name = "MissingFileAtTheReleaseWalk",
                 .step = 810,
                 .error = 53,
                 .place = Place::kEndProgram,
                 .console = General(" 53 . 810") + kPrompt,
                 .exitStatus = 1},
        ClassRow{.name = "MissingFileElsewhere",
                 .step = 630,
                 .error = 53,
                 .place = Place::kEndProgram,
                 .console = General(" 53 . 630") + kPrompt,
                 .exitStatus = 1},
        ClassRow{.name = "Overflow",
                 .step = 500,
                 .error = 6,
                 .place = Place::kEndProgram,
                 .console = General(" 6 . 500") + kPrompt,
                 .exitStatus = 1},
        ClassRow{.name = "Error23",
                 .step = 630,
                 .error = 23,
                 .place = Place::kEndProgram,
                 .console = General(" 23 . 630") + kPrompt,
                 .exitStatus = 1},
        ClassRow{.name = "Error28",
                 .step = 630,
                 .error = 28,
                 .place = Place::kEndProgram,
                 .console = General(" 28 . 630") + kPrompt,
                 .exitStatus = 1},
        ClassRow{.name = "DiskFull",
                 .step = 510,
                 .error = 61,
                 .place = Place::kEndProgram,
                 .console = General(" 61 . 510") + kPrompt,
                 .exitStatus = 1},
        ClassRow{.name = "StepZero",
                 .step = 0,
                 .error = 5,
                 .place = Place::kEndProgram,
                 .console = General(" 5 . 0") + kPrompt,
                 .exitStatus = 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The clock shows hours and minutes only: of 14:05:59 the first five characters are kept, so the
// seconds are cut off, not rounded up to 14:06.
TEST_F(ClassifyTest, GeneralErrorLineAtFourteenOhFive) {
  host.SetTime(At(1993, 12, 25, 14, 5, 59));
  OpenChannels("/O:LOG.TXT");
  m.step = 630;
  host.AddKeys("k");
  HandleError(m, textio::Error(53));
  const std::string line = " ERROR:  53 . 630 .14:05z";
  // Counts the blanks of the expected text itself: 8 for " ERROR: ", 4 for " 53 ", 1 for the dot,
  // 5 for " 630 ", 1 for the dot and 6 for "14:05z" make 25.
  EXPECT_EQ(line.size(), 25u);
  EXPECT_EQ(host.Console(), "\r\n\r\n" + line + "\r\n" + kPrompt);
}

// In one-shot mode nothing shows on the console and no key is waited for;
// the ends with a failure, and the notes of a cycle given up, also go to
// standard error.
struct OneShotRow {
  const char* name;
  int32_t step;
  int16_t error;
  // Lines here end with a bare line feed, unlike the console's carriage return and line feed.
  std::string errors;
  int exitStatus;
};

void PrintTo(const OneShotRow& row, std::ostream* os) { *os << row.name; }

class OneShotHandlerTest : public test::MonitorTest,
                           public ::testing::WithParamInterface<OneShotRow> {};

// No key is queued; a prompt shown by mistake would raise the count of key reads above 0.
TEST_P(OneShotHandlerTest, TellsStandardError) {
  OpenChannels("/S /O:LOG.TXT");
  m.step = GetParam().step;
  HandleError(m, textio::Error(GetParam().error));
  EXPECT_EQ(host.StandardOutput(), "");
  EXPECT_EQ(host.StandardError(), GetParam().errors);
  EXPECT_EQ(host.ReadKeyCount(), 0);
  EXPECT_EQ(m.outcome.status(), GetParam().exitStatus);
}

// An end with a failure gives one line here, since its explanation is kept in m.outcome and not
// written by the handler. A busy note gives two: the stamped note, then the reason. Its status 75
// keeps it apart from both success and the failures that exit with 1.
INSTANTIATE_TEST_SUITE_P(
    Classes, OneShotHandlerTest,
    ::testing::Values(OneShotRow{"StateFileMissing", 100, 53,
                                 " Error: TAVELO.DAT not found!  (See documentation for help).\n",
                                 1},
                      OneShotRow{"General", 630, 5, " ERROR:  5 . 630 .12:05z\n", 1},
                      // With no failing operation known, the reason alone.
                      OneShotRow{"Busy", 110, 53,
                                 "0215/1205 [FILE IN EDIT BY BBS]\n"
                                 "tavelo: file not found; the next run will try again\n",
                                 75}),
    [](const auto& info) { return std::string(info.param.name); });

// The prompt meets the end of input and leaves by throwing Continue, so HandleError does not
// return. The status is still 1 because FileMissing records the failure before it waits for a key;
// with the two steps swapped it would be lost.
TEST_F(ClassifyTest, EndOfInputAtThePromptStillFails) {
  OpenChannels("/O:LOG.TXT");
  host.EndInput();
  m.step = 100;
  try {
    HandleError(m, textio::Error(53));
    FAIL() << "returned";
  } catch (const Continue& c) {
    EXPECT_EQ(c.place, Place::kEndProgram);
  }
  EXPECT_EQ(m.outcome.status(), 1);
}

// Error 53 at step 530 belongs to no busy class, so the general path has to print on the console,
// which is closed. The error this raises must pass through HandleError uncaught, for the program
// loop to deal with.
TEST_F(ClassifyTest, FailureOfItsOwnWorkEscapes) {
  OpenChannels("/O:LOG.TXT");
  m.channels.Close(kConsole);
  m.step = 530;
  EXPECT_THROW(HandleError(m, textio::Error(53)), textio::Error);
}

// ---- Every class reached through a real failure, in a whole run ----

TestMessage Msg(uint16_t number) {
  TestMessage msg;
  msg.number = number;
  return msg;
}

// The heading line has no line end of its own, so the console text of each row begins with the one
// that whatever follows prints first.
std::string Startup(const std::string& shown) {
  return "   TAVELO [ZEPHO REALTIME MSG MONITOR V11.16] [" + shown +
         "]\r\n\r\n\r\n  Msg# Stat  Size  To    From   @ BBS  Date/Time Subject";
}

// The s suffix keeps the NUL after WEATHER and the line end behind it; a plain literal turned into
// a string would stop at the NUL.
const std::string kSummary42 = "    42 P      100 ALL    ORIGIN HUB    0215/0845 WEATHER\0\r\n"s;
// What a report block of message 42 has written before its text file is opened.
const std::string kBlockStart = std::string(78, '-') + "\r\n\r\n" +
                                "  Msg# Stat  Size  To    From   @ BBS  Date/Time Subject\r\n" +
                                kSummary42 + "\r\n";

struct RunRow {
  const char* name;
  // The command tail. When it is empty the report goes to LPT1 and there is no log to compare; a
  // tail with /S makes the run one-shot and its console silent.
  std::string tail;
  // Runs after the standard files are in place, so a row needs to state only what differs from a
  // run without faults.
  std::function<void(FakeHost&)> setUp;
  std::string console;  // after the start-up lines
  // No value means that the file must not exist, which is different from an empty string for a
  // file that exists with nothing in it.
  std::optional<std::string> state;
  std::string log;
  std::string errors;
  // Not to be confused with the error number in the texts: OneShotGeneralError meets error 75 and
  // exits with 1, while OneShotBusy meets a missing file and exits with 75.
  int exitStatus;
  // The line written on standard error once the program has ended.
  std::string explanation = "";
};

void PrintTo(const RunRow& row, std::ostream* os) { *os << row.name; }

class FailureRunTest : public test::MonitorTest, public ::testing::WithParamInterface<RunRow> {};

// The state says 41 and the base holds message 42, so a run without a fault reports 42 and moves
// the state on. A state still at 41 afterwards shows that the message was not taken as reported.
TEST_P(FailureRunTest, RecoversOrEnds) {
  const RunRow& row = GetParam();
  host.SetFile("TAVELO.dat", "41\r\n");
  host.SetFile("mail.mb", MakeBase({Msg(42)}));
  host.SetFile("42", "Text of 42\r\n");
  row.setUp(host);
  // The k answers the prompt of a row that ends with a failure. A busy row has no such prompt and
  // goes on reading keys until the run ends.
  host.AddKeys("k\x05");
  EXPECT_EQ(core::Run(m, row.tail), row.exitStatus);
  const bool silent = row.tail.find("/S") != std::string::npos;
  const std::string shown = row.tail.empty() ? "LPT1" : "LOG.TXT";
  EXPECT_EQ(host.Console(), silent ? "" : Startup(shown) + row.console);
  EXPECT_EQ(host.File("TAVELO.dat"), row.state);
  if (!row.tail.empty()) {
    EXPECT_EQ(Log(), row.log);
  }
  EXPECT_EQ(host.StandardError(), row.errors);
  EXPECT_EQ(m.outcome.explanation(), row.explanation);
  // Every file must be closed again, whichever way the run ended.
  EXPECT_EQ(host.OpenHandleCount(), 0);
}

std::string NoNulInTo() {
  std::string base = MakeBase({Msg(42)});
  // The record of message 42 starts at byte 512 and its To field is the 7 bytes from offset 10, so
  // bytes 522 to 528 are overwritten. The new text has the same length; a longer or shorter one
  // would shift all the fields behind it.
  base.replace(512 + 10, 7, "ABCDEFG");
  return base;
}

// A summary line or report block of message 42 with the To field ABCDEFG.
std::string WithTo(std::string text) {
  // Replaces the first match only, 7 characters for 7, so the columns stay aligned. A text without
  // that field makes replace throw std::out_of_range.
  text.replace(text.find("ALL    "), 7, "ABCDEFG");
  return text;
}

// Expected only where the state file is missing, not where it is empty or held. The doubled
// backslashes stand for single ones in the output, since the user is to type them in a printf
// command.
const std::string kRemedy =
    "; write into it the number of the last message seen, or 0 to report the whole base (printf "
    "'0\\r\\n' > TAVELO.dat)";

// The same two error classes can come from different faults: a held file raises 70 and is busy at
// the base or the text file, but ends the program at the state file. The state stays at 41 in the
// busy rows and moves to 42 only in NoNulInTo, where the report is completed.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailureRunTest,
    ::testing::Values(
        RunRow{"StateFileMissing", "/O:LOG.TXT", [](FakeHost& h) { h.RemoveFile("TAVELO.dat"); },
               kMissing + kPrompt, std::nullopt, "", "", 1,
               "tavelo: cannot open the state file \"TAVELO.dat\" in /board: file not found" +
                   kRemedy + "; error 53 at step 100"},
        RunRow{"StateFileEmpty", "/O:LOG.TXT", [](FakeHost& h) { h.SetFile("TAVELO.dat", ""); },
               kMissing + kPrompt, "", "", "", 1,
               "tavelo: cannot read the state file \"TAVELO.dat\" in /board: input past end; error "
               "62 at step 100"},
        RunRow{"StateFileHeld", "/O:LOG.TXT", [](FakeHost& h) { h.HoldFile("TAVELO.dat"); },
               kMissing + kPrompt, "41\r\n", "", "", 1,
               "tavelo: cannot open the state file \"TAVELO.dat\" in /board: permission denied "
               "(held by another program); error 70 at step 100"},
        // The text file is opened before anything of the report is printed.
        RunRow{"TextFileMissing", "/O:LOG.TXT", [](FakeHost& h) { h.RemoveFile("42"); },
               "\r\n" + kEdit, "41\r\n", "", "", 0},
        RunRow{"TextFileHeld", "/O:LOG.TXT", [](FakeHost& h) { h.HoldFile("42"); },
               "\r\n" + kForward, "41\r\n", "", "", 0},
        // Outside a report the state keeps the last number reported whole:
        // 41 is not reported a second time.
        RunRow{"BaseHeld", "/O:LOG.TXT", [](FakeHost& h) { h.HoldFile("mail.mb"); },
               "\r\n" + kForward, "41\r\n", "", "", 0},
        RunRow{"PrinterOffLine", "", [](FakeHost& h) { h.SetPrinterStatus(Fault::kOffLine); },
               "\r\n" + kSummary42 + kDevice, "41\r\n", "", "", 0},
        RunRow{"PrinterOutOfPaper", "", [](FakeHost& h) { h.SetPrinterStatus(Fault::kPaperOut); },
               "\r\n" + kSummary42 + kDevice, "41\r\n", "", "", 0},
        // A field without a NUL is no failure: its whole width is its text.
        RunRow{"NoNulInTo", "/O:LOG.TXT", [](FakeHost& h) { h.SetFile("mail.mb", NoNulInTo()); },
               "\r\n" + WithTo(kSummary42) + kStamp + " [END OF HOURLY CYCLE]", "42\r\n",
               WithTo(test::ReportBlock(42)), "", 0, ""},
        RunRow{"BaseUnreadable", "/O:LOG.TXT",
               [](FakeHost& h) {
                 // A read that is refused gives error 75, not the 70 of a held file. No class
                 // claims 75, so the run ends as a general error instead of trying again.
                 h.Inject({Service::kReadAt, Fault::kAccessDenied, "mail.mb"});
               },
               "\r\n" + General(" 75 . 500") + kPrompt, "41\r\n", "", "", 1,
               "tavelo: cannot read the message base \"mail.mb\" in /board: path or file access "
               "error; error 75 at step 500"},
        RunRow{"OneShotStateFileMissing", "/S /O:LOG.TXT",
               [](FakeHost& h) { h.RemoveFile("TAVELO.dat"); }, "", std::nullopt, "",
               " Error: TAVELO.DAT not found!  (See documentation for help).\n", 1,
               "tavelo: cannot open the state file \"TAVELO.dat\" in /board: file not found" +
                   kRemedy + "; error 53 at step 100"},
        RunRow{"OneShotGeneralError", "/S /O:LOG.TXT",
               [](FakeHost& h) {
                 // The same fault as in BaseUnreadable, with the same explanation; only the error
                 // line moves from the console to standard error, and no prompt follows.
                 h.Inject({Service::kReadAt, Fault::kAccessDenied, "mail.mb"});
               },
               "", "41\r\n", "", " ERROR:  75 . 500 .12:05z\n", 1,
               "tavelo: cannot read the message base \"mail.mb\" in /board: path or file access "
               "error; error 75 at step 500"},
        // A one-shot cycle given up says "try again later" (EX_TEMPFAIL).
        RunRow{"OneShotBusy", "/S /O:LOG.TXT", [](FakeHost& h) { h.RemoveFile("42"); }, "",
               "41\r\n", "",
               "0215/1205 [FILE IN EDIT BY BBS]\ntavelo: message 42: its text file is missing (the "
               "BBS may be editing it; not read in 1 cycle so far: after 3 cycles over 60 minutes "
               "it is reported without its text); it will be reported by the next run\n",
               75}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Failures inside the handler ----

TEST_F(ClassifyTest, NullDeviceFailureEndsWithTheFatalNote) {
  // Only the state file is needed, as the run fails at opening its console, before any base is
  // read.
  host.SetFile("TAVELO.dat", "41\r\n");
  host.Inject({Service::kOpenNull, Fault::kIo, ""});
  EXPECT_EQ(core::Run(m, "/S /O:LOG.TXT"), 1);
  // The handler's note finds no console: error 52 in the step of the open.
  EXPECT_EQ(host.StandardOutput(),
            "\r\nError 52 occurred in line 520 of module TAVELO   at address 0000:0208\r\n");
  // The fatal note stands alone here because Busy prints its console note before it tells the
  // batch job, so a failure at the console leaves nothing else on standard error. The address is
  // the step in hexadecimal: 520 is 0208.
  EXPECT_EQ(host.StandardError(),
            "Error 52 occurred in line 520 of module TAVELO   at address 0000:0208\n");
  EXPECT_EQ(host.File("TAVELO.dat"), "41\r\n");
  EXPECT_EQ(host.OpenHandleCount(), 0);
}

TEST_F(ClassifyTest, TextChannelThatWillNotCloseEndsWithTheFatalNote) {
  host.SetFile("TAVELO.dat", "41\r\n");
  host.SetFile("mail.mb", MakeBase({Msg(42)}));
  std::string text;
  // Each line is 50 bytes with its line end, so 1400 of them make 70,000, more than the 65,536 at
  // which the log is written out. A much shorter text would not reach the write while the file is
  // open.
  for (int i = 0; i < 1400; ++i) text += "A line of the message text, long enough to fill.\r\n";
  host.SetFile("42", text);
  // The log's pending output reaches 64 KiB while the text file is open, and
  // its write fails; then the text file's close fails.
  host.Inject({Service::kWriteAt, Fault::kIo, "LOG.TXT"});
  host.Inject({Service::kClose, Fault::kIo, "42"});
  host.AddKeys("\x05");
  EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 1);
  EXPECT_EQ(host.StandardOutput(),
            Startup("LOG.TXT") + "\r\n" + kSummary42 +
                "\r\nError 57 occurred in line 110 of module TAVELO   at address 0000:006E\r\n");
  // Without /S the fatal note goes to standard output only.
  EXPECT_EQ(host.StandardError(), "");
  // Message 42 was cut off, so the state must still name 41 and the next run will report 42 from
  // its start.
  EXPECT_EQ(host.File("TAVELO.dat"), "41\r\n");
}

}  // namespace
}  // namespace tavelo::core
