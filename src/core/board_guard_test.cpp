// Whole runs on the test double that could hurt the board or end the monitor
// for good: a report name that reaches one of the board's files, a missing
// message base, and a report channel that a retried failure left closed.
// Every byte of every file of the board is compared before and after.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/monitor.h"
#include "host/fake/forwarding_seams.h"
#include "host/fake/host.h"
#include "support/monitor_fixture.h"

namespace tavelo::core {
namespace {

using host::FakeHost;
using host::Fault;
using host::Service;
using test::kColumnHeader;
using test::kDevice;
using test::kForced;
using test::kForward;
using test::kHourly;
using test::kInEdit;
using test::kPrompt;
using test::MakeBase;
using test::MessageText;
using test::RemovedNote;
using test::ReportBlock;
using test::StartupLines;
using test::SummaryLine;
using test::TestMessage;

const std::string kCrLf = "\r\n";

// The start-up line shown again when the report channel is opened again,
// and the column header that follows it.
std::string Again(const std::string& shown) {
  return "   " + std::string(kBanner) + " [" + shown + "]\r\n" + kColumnHeader + kCrLf;
}

// Calls a hook with each key as the program reads it, before the key does
// anything: a test changes the board between two cycles.
class BoardHost : public FakeHost {
 public:
  class Keys : public host::ForwardingTerminal {
   public:
    explicit Keys(BoardHost& h) : ForwardingTerminal(h.terminal), host_(h) {}
    host::KeyRead ReadKey() override {
      host::KeyRead r = ForwardingTerminal::ReadKey();
      if (r.status == host::KeyRead::Status::kKey && host_.onKey) host_.onKey(host_, r.key);
      return r;
    }

   private:
    BoardHost& host_;
  };

  std::function<void(BoardHost&, const std::string&)> onKey;
  Keys keys{*this};
  host::Host seams{files, board, printers, keys, clock, stop};
};

TestMessage Msg(uint16_t number) {
  TestMessage msg;
  msg.number = number;
  return msg;
}

// The board: the state file holds 41; the base holds 42 and 44, and 45 in its
// last, partly filled slot (only a forced cycle finds it); a subdirectory.
const std::string kBase = MakeBase({Msg(42), Msg(44), Msg(45)}, 0, 471);
void Board(FakeHost& host) {
  host.SetFile("TAVELO.dat", "41\r\n");
  host.SetFile("mail.mb", kBase);
  for (int n : {42, 44, 45}) host.SetFile(std::to_string(n), MessageText(n));
  host.MakeDirectory("sub");
  host.SetFile("sub/keep.txt", "keep\r\n");
}

// Every file with its bytes.
std::map<std::string, std::string> Files(const FakeHost& host) {
  std::map<std::string, std::string> files;
  for (const std::string& name : host.FileNames()) files[name] = *host.File(name);
  return files;
}

// ---- The report name can never be one of the board's files.

struct NameRow {
  const char* name;
  std::string tail;
  std::function<void(FakeHost&)> setUp;  // after the board is made
  std::string shown;                     // the name as the refusal shows it
};

void PrintTo(const NameRow& row, std::ostream* os) { *os << row.name; }

class RefusedNameTest : public test::MonitorTest, public ::testing::WithParamInterface<NameRow> {};

std::string Refusal(const std::string& shown) {
  return " Error: /O:" + shown + " is a file of the board!  (See documentation for help).";
}

TEST_P(RefusedNameTest, EndsBeforeAnythingIsWrittenOrCreated) {
  const NameRow& row = GetParam();
  Board(host);
  row.setUp(host);
  const auto before = Files(host);
  host.AddKeys("x");

  EXPECT_EQ(core::Run(m, row.tail), 1);

  EXPECT_EQ(host.Console(), kCrLf + Refusal(row.shown) + kCrLf + kPrompt);
  EXPECT_EQ(host.StandardError(), "");
  EXPECT_EQ(Files(host), before);
  EXPECT_EQ(host.PrinterOutput(), "");
  EXPECT_EQ(host.OpenHandleCount(), 0);
}

void Nothing(FakeHost&) {}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNameTest,
    ::testing::Values(
        NameRow{"BaseAsSpelt", "/O:mail.mb", Nothing, "MAIL.MB"},
        NameRow{"BaseOtherCase", "/O:MAIL.MB", Nothing, "MAIL.MB"},
        NameRow{"BaseWithDot", "/O:./Mail.Mb", Nothing, "./MAIL.MB"},
        NameRow{"BaseThroughASubdirectory", "/O:sub/../mail.mb", Nothing, "SUB/../MAIL.MB"},
        NameRow{"BaseWithBackslashes", "/O:sub\\..\\mail.mb", Nothing, "SUB\\..\\MAIL.MB"},
        NameRow{"BaseThroughALink", "/O:board.log",
                [](FakeHost& h) { h.LinkFile("mail.mb", "board.log"); }, "BOARD.LOG"},
        NameRow{"BaseLinkedInASubdirectory", "/O:sub/base.log",
                [](FakeHost& h) { h.LinkFile("mail.mb", "sub/base.log"); }, "SUB/BASE.LOG"},
        // Missing, the base is caught by its name: the open would create it.
        NameRow{"MissingBase", "/O:MAIL.MB", [](FakeHost& h) { h.RemoveFile("mail.mb"); },
                "MAIL.MB"},
        NameRow{"StateFile", "/O:tavelo.dat", Nothing, "TAVELO.DAT"},
        NameRow{"StateFileWithAPath", "/O:sub/../TAVELO.DAT", Nothing, "SUB/../TAVELO.DAT"},
        NameRow{"StateFileThroughALink", "/O:state.log",
                [](FakeHost& h) { h.LinkFile("TAVELO.dat", "state.log"); }, "STATE.LOG"},
        // Whole numbers in the working directory: the message text files,
        // those there now and those still to come.
        NameRow{"TextFileThere", "/O:42", Nothing, "42"},
        NameRow{"TextFileToCome", "/O:43", Nothing, "43"},
        // Every digit counts, 9 as well as 0.
        NameRow{"TextFileWithEveryDigit", "/O:1234567890", Nothing, "1234567890"},
        NameRow{"TextFileWithANine", "/O:1049", Nothing, "1049"},
        NameRow{"CountOfAMissingTextFile", "/O:tavelo.mis", Nothing, "TAVELO.MIS"},
        NameRow{"TextFileWithLeadingZeros", "/O:0043", Nothing, "0043"},
        NameRow{"TextFileWithAPath", "/O:.\\sub\\..\\45", Nothing, ".\\SUB\\..\\45"},
        // A second name of a message text, and symbolic links that lead to
        // one: the reports would grow the message's text.
        NameRow{"TextFileThroughALink", "/O:text.log",
                [](FakeHost& h) { h.LinkFile("44", "text.log"); }, "TEXT.LOG"},
        NameRow{"TextFileThroughASymbolicLink", "/O:text.log",
                [](FakeHost& h) { h.MakeLink("text.log", "44", 1000); }, "TEXT.LOG"},
        NameRow{"TextFileThroughASymbolicLinkInASubdirectory", "/O:sub/text.log",
                [](FakeHost& h) { h.MakeLink("sub/text.log", "../42", 1000); }, "SUB/TEXT.LOG"},
        NameRow{"StateFileThroughASymbolicLink", "/O:state.log",
                [](FakeHost& h) { h.MakeLink("state.log", "tavelo.dat", 1000); }, "STATE.LOG"}),
    [](const auto& info) { return std::string(info.param.name); });

// In one-shot mode the line also goes to standard error.
TEST_F(RefusedNameTest, OneShotSaysSoOnStandardError) {
  Board(host);
  const auto before = Files(host);
  EXPECT_EQ(core::Run(m, "/S /O:MAIL.MB"), 1);
  EXPECT_EQ(host.StandardOutput(), "");
  EXPECT_EQ(host.StandardError(), Refusal("MAIL.MB") + "\n");
  EXPECT_EQ(Files(host), before);
}

// A message text that turns out to be the log itself (a second name of the
// log made while the monitor runs, as the text of the next message): its
// report is never written into it. The run ends as at a refused report
// name, with the state naming the last report written whole, so that the
// message is reported once the log is another file.
TEST_F(RefusedNameTest, ATextThatIsTheLogIsRefusedBeforeItsReport) {
  host.SetFile("TAVELO.dat", "41\r\n");
  host.SetFile("mail.mb", MakeBase({Msg(42), Msg(43), Msg(44)}));
  for (int n : {42, 44}) host.SetFile(std::to_string(n), MessageText(n));
  host.SetReadHook([this](const std::string& name, int64_t) {
    if (name == "42" && !host.Exists("43")) host.LinkFile("LOG.TXT", "43");
  });
  EXPECT_EQ(core::Run(m, "/S /O:LOG.TXT"), 1);
  EXPECT_EQ(host.StandardError(), Refusal("LOG.TXT") + "\n");
  EXPECT_EQ(m.outcome.explanation(),
            "tavelo: the report file \"LOG.TXT\" is the text file of message 43 under another "
            "name; nothing was written into it");
  EXPECT_EQ(host.File("LOG.TXT"), ReportBlock(42));
  EXPECT_EQ(host.File("43"), ReportBlock(42));
  EXPECT_EQ(host.File("TAVELO.dat"), "42\r\n");
  EXPECT_EQ(host.OpenHandleCount(), 0);
}

// Names that reach no file of the board stay allowed: devices, a numbered
// file outside the working directory, names that are only like the board's.
struct AllowedRow {
  const char* name;
  std::string tail;
  std::string log;  // the file that gets the reports ("" for a device)
  std::function<void(FakeHost&)> setUp = Nothing;  // after the board is made
  std::string link = "";  // a symbolic link to the log, which shows its bytes
};

void PrintTo(const AllowedRow& row, std::ostream* os) { *os << row.name; }

class AllowedNameTest : public test::MonitorTest,
                        public ::testing::WithParamInterface<AllowedRow> {};

TEST_P(AllowedNameTest, ReportsAsUsual) {
  const AllowedRow& row = GetParam();
  Board(host);
  row.setUp(host);
  auto expected = Files(host);
  expected["TAVELO.dat"] = "44\r\n";
  if (!row.log.empty()) expected[row.log] = ReportBlock(42) + ReportBlock(44);
  if (!row.link.empty()) expected[row.link] = expected[row.log];
  host.EndInput();

  EXPECT_EQ(core::Run(m, row.tail), 0);

  EXPECT_EQ(Files(host), expected);
  EXPECT_EQ(host.StandardError(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Names, AllowedNameTest,
    ::testing::Values(AllowedRow{"Printer", "", ""}, AllowedRow{"NullDevice", "/O:NUL", ""},
                      AllowedRow{"NullDeviceWithExtension", "/O:nul.txt", ""},
                      AllowedRow{"PrinterByName", "/O:PRN", ""},
                      AllowedRow{"NumberInASubdirectory", "/O:sub/42", "sub/42"},
                      AllowedRow{"NumberWithExtension", "/O:42.log", "42.log"},
                      AllowedRow{"BaseNameWithExtension", "/O:mail.mb.log", "mail.mb.log"},
                      AllowedRow{"BaseNameInASubdirectory", "/O:sub/mail.mb", "sub/mail.mb"},
                      // A symbolic link to a log elsewhere: the log is written.
                      AllowedRow{"LinkToALogInASubdirectory", "/O:report.log", "sub/real.log",
                                 [](FakeHost& h) {
                                   h.SetFile("sub/real.log", "");
                                   h.MakeLink("report.log", "sub/real.log", 1000);
                                 },
                                 "report.log"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The monitor never creates the message base.

struct BaseRow {
  const char* name;
  std::string tail;
  std::string keys;
  // Called with each key as it is read: takes the base away or brings it back.
  std::function<void(BoardHost&, const std::string&)> onKey;
  bool baseAtStart;
  bool baseAtEnd;
  std::string console;
  std::string log;
  std::string state;
  std::string errors;
  int exitStatus;
};

void PrintTo(const BaseRow& row, std::ostream* os) { *os << row.name; }

class MissingBaseTest : public ::testing::TestWithParam<BaseRow> {};

const std::string kFirstCycle =
    kCrLf + SummaryLine(42) + RemovedNote(43) + SummaryLine(44) + kHourly;
const std::string kBaseMissingLine = " Error: MAIL.MB not found!  (See documentation for help).";

// Takes the base away at the first key `away`, and puts it back at the
// first key `back` after that.
std::function<void(BoardHost&, const std::string&)> BaseAwayAndBack(const std::string& away,
                                                                    const std::string& back) {
  return [away, back, gone = false](BoardHost& h, const std::string& key) mutable {
    if (!gone && key == away) {
      h.RemoveFile("mail.mb");
      gone = true;
    } else if (gone && key == back && !h.Exists("mail.mb")) {
      h.SetFile("mail.mb", kBase);
    }
  };
}

TEST_P(MissingBaseTest, NeverCreatedAndRetriedOnceItWasSeen) {
  const BaseRow& row = GetParam();
  BoardHost host;
  host.SetTime(test::At(1993, 2, 15, 12, 5));
  Board(host);
  if (!row.baseAtStart) host.RemoveFile("mail.mb");
  host.onKey = row.onKey;
  host.AddKeys(row.keys);
  host.EndInput();
  Monitor m{host.seams};

  EXPECT_EQ(core::Run(m, row.tail), row.exitStatus);

  EXPECT_EQ(host.Console(), row.console);
  EXPECT_EQ(host.StandardError(), row.errors);
  EXPECT_EQ(host.File("LOG.TXT").value_or(""), row.log);
  EXPECT_EQ(host.File("TAVELO.dat"), row.state);
  // The base is there exactly when the test put it there, byte for byte:
  // nothing created, nothing written.
  EXPECT_EQ(host.File("mail.mb"), row.baseAtEnd ? std::optional<std::string>(kBase) : std::nullopt);
  for (int n : {42, 44, 45}) EXPECT_EQ(host.File(std::to_string(n)), MessageText(n));
  EXPECT_EQ(host.OpenHandleCount(), 0);
}

auto NoHook = [](BoardHost&, const std::string&) {};

INSTANTIATE_TEST_SUITE_P(
    Runs, MissingBaseTest,
    ::testing::Values(
        // The first cycle finds no base: the program runs in the wrong
        // directory, says so and ends with a failure.
        BaseRow{"AtTheFirstCycle", "/O:LOG.TXT", "x", NoHook, false, false,
                StartupLines("LOG.TXT") + kCrLf + kCrLf + kBaseMissingLine + kCrLf + kPrompt, "",
                "41\r\n", "", 1},
        BaseRow{"AtTheFirstCycleOneShot", "/S /O:LOG.TXT", "", NoHook, false, false, "", "",
                "41\r\n", kBaseMissingLine + "\n", 1},
        // Gone at a later cycle (the BBS rebuilds it): a busy state; the
        // state keeps 44, the last message reported whole, and the next
        // cycle finds the base again and goes on with 45.
        BaseRow{"AtALaterCycle", "/O:LOG.TXT", "\x06\x06", BaseAwayAndBack("\x06", "\x06"), true,
                true,
                StartupLines("LOG.TXT") + kFirstCycle + kCrLf + kInEdit + kCrLf + SummaryLine(45) +
                    kForced,
                ReportBlock(42) + ReportBlock(44) + ReportBlock(45), "45\r\n", "", 0},
        BaseRow{"AtALaterCycleStillGone", "/O:LOG.TXT", "\x06", BaseAwayAndBack("\x06", ""), true,
                false, StartupLines("LOG.TXT") + kFirstCycle + kCrLf + kInEdit,
                ReportBlock(42) + ReportBlock(44), "44\r\n", "", 0},
        BaseRow{"AtCtrlI", "/O:LOG.TXT", "\t", BaseAwayAndBack("\t", ""), true, false,
                StartupLines("LOG.TXT") + kFirstCycle + kCrLf + kInEdit,
                ReportBlock(42) + ReportBlock(44), "44\r\n", "", 0},
        BaseRow{"AtCtrlH", "/O:LOG.TXT", "\b", BaseAwayAndBack("\b", ""), true, false,
                StartupLines("LOG.TXT") + kFirstCycle + kCrLf + kInEdit,
                ReportBlock(42) + ReportBlock(44), "44\r\n", "", 0},
        // Back by the next cycle, which goes on after the last one reported.
        BaseRow{"AtCtrlIThenBack", "/O:LOG.TXT", "\t\x06", BaseAwayAndBack("\t", "\x06"), true,
                true,
                StartupLines("LOG.TXT") + kFirstCycle + kCrLf + kInEdit + kCrLf + SummaryLine(45) +
                    kForced,
                ReportBlock(42) + ReportBlock(44) + ReportBlock(45), "45\r\n", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A report channel that a retried failure left closed is opened again.

struct ReopenRow {
  const char* name;
  std::string tail;
  std::function<void(FakeHost&)> setUp;  // after the board is made
  std::string keys;
  std::string console;
  std::string report;  // the log LOG.TXT, or what the printer got
  std::string state;
};

void PrintTo(const ReopenRow& row, std::ostream* os) { *os << row.name; }

class ReopenTest : public test::MonitorTest, public ::testing::WithParamInterface<ReopenRow> {};

TEST_P(ReopenTest, ReportsOnceTheChannelOpens) {
  const ReopenRow& row = GetParam();
  Board(host);
  row.setUp(host);
  host.AddKeys(row.keys);
  host.EndInput();

  EXPECT_EQ(core::Run(m, row.tail), 0);

  EXPECT_EQ(host.Console(), row.console);
  EXPECT_EQ(row.tail.empty() ? host.PrinterOutput() : host.File("LOG.TXT").value_or(""),
            row.report);
  EXPECT_EQ(host.File("TAVELO.dat"), row.state);
  EXPECT_EQ(host.OpenHandleCount(), 0);
}

const std::string kClearScreen = [] {
  std::string s;
  for (int i = 0; i < 26; ++i) s += kCrLf;
  return s;
}();
const std::string kViewHeading =
    kClearScreen + "   LOG.TXT --> VIEW LOG FILE OPTION SELECTED...\r\n\r\n";
// The first cycle of a board whose state file holds 44 finds nothing.
std::string QuietStart() { return StartupLines("LOG.TXT") + kCrLf + kHourly; }

INSTANTIATE_TEST_SUITE_P(
    Channels, ReopenTest,
    ::testing::Values(
        // No printer at start-up: every cycle that has a message notes the
        // device error and retries it; the third open finds the printer.
        ReopenRow{"PrinterMissingThenThere", "",
                  [](FakeHost& h) {
                    h.Inject({Service::kOpenPrinter, Fault::kNoDevice, "", 0, 3});
                  },
                  "\x06\x06",
                  kDevice + kCrLf + kDevice + kCrLf + kDevice + kCrLf + Again("LPT1") +
                      SummaryLine(42) + RemovedNote(43) + SummaryLine(44) + SummaryLine(45) +
                      kForced,
                  ReportBlock(42) + ReportBlock(44) + ReportBlock(45), "45\r\n"},
        // The log held when Ctrl-V opens it: the forward note; the next cycle
        // opens the log again and goes on after 44, the last one reported.
        ReopenRow{"LogHeldAtView", "/O:LOG.TXT",
                  [](FakeHost& h) {
                    h.SetFile("LOG.TXT", "OLD\r\n");
                    h.Inject({Service::kOpenFile, Fault::kSharingViolation, "LOG.TXT", 1});
                  },
                  "\x16\x06",
                  StartupLines("LOG.TXT") + kFirstCycle + kViewHeading + kForward + kCrLf +
                      Again("LOG.TXT") + SummaryLine(45) + kForced,
                  "OLD\r\n" + ReportBlock(42) + ReportBlock(44) + ReportBlock(45), "45\r\n"},
        // The view ends, and the log is held when it is opened for appending
        // again: the same.
        ReopenRow{"LogHeldAfterView", "/O:LOG.TXT",
                  [](FakeHost& h) {
                    h.SetFile("TAVELO.dat", "44\r\n");
                    h.SetFile("LOG.TXT", "");
                    h.Inject({Service::kOpenFile, Fault::kSharingViolation, "LOG.TXT", 2});
                  },
                  "\x16k\x06",
                  QuietStart() + kViewHeading + "[END OF LOG.TXT]" + kClearScreen + kForward +
                      kCrLf + Again("LOG.TXT") + SummaryLine(45) + kForced,
                  ReportBlock(45), "45\r\n"},
        // A view cut short by a device error: the handler closes the log it
        // was reading, and the next report opens it for appending again.
        ReopenRow{"ViewCutShort", "/O:LOG.TXT",
                  [](FakeHost& h) {
                    h.SetFile("TAVELO.dat", "44\r\n");
                    h.SetFile("LOG.TXT", "");
                    h.Inject({Service::kReadAt, Fault::kIo, "LOG.TXT", 0, 1});
                  },
                  "\x16\x06",
                  QuietStart() + kViewHeading + kDevice + kCrLf + Again("LOG.TXT") +
                      SummaryLine(45) + kForced,
                  ReportBlock(45), "45\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// With /PH a message that is not held needs no report channel: it gets its
// summary line with "*", and the channel is not opened for it.
TEST_F(ReopenTest, FilteredMessageOpensNothing) {
  Board(host);
  host.SetPrinterPresent(false);
  host.EndInput();
  EXPECT_EQ(core::Run(m, "/PH"), 0);
  std::string starred42 = SummaryLine(42);
  std::string starred44 = SummaryLine(44);
  starred42[6] = starred44[6] = '*';
  EXPECT_EQ(host.Console(), kDevice + kCrLf + starred42 + RemovedNote(43) + starred44 + kHourly);
  EXPECT_EQ(host.File("TAVELO.dat"), "44\r\n");
}

}  // namespace
}  // namespace tavelo::core
