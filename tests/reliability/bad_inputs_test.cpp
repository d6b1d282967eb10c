// Damaged, hostile and missing inputs, and failing devices, each run through
// the whole program on the test double: the console bytes, what becomes of
// the state file, the log, and the exit status. No input may crash the
// program or make the state file name a message whose report was not
// written.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bbs_board.h"
#include "core/monitor.h"
#include "host/fake/host.h"
#include "support/monitor_fixture.h"

namespace tavelo::core {
namespace {

using test::At;
using test::kDevice;
using test::kForced;
using test::kForward;
using test::kHourly;
using test::kInEdit;
using test::MakeBase;
using test::MakeRecord;
using test::MonitorTest;
using test::Note;
using test::TestMessage;

using host::FakeHost;
using host::Fault;
using host::FaultRule;
using host::Service;

const std::string kHeader = test::kColumnHeader;
const std::string kHitAnyKey = "\r\n Hit any key to return to system...";
const std::string kStateMissing =
    "\r\n Error: TAVELO.DAT not found!  (See documentation for help).\r\n" + kHitAnyKey;
const std::string kBaseMissing =
    "\r\n Error: MAIL.MB not found!  (See documentation for help).\r\n" + kHitAnyKey;

// The start-up lines: banner with the report name's last 12 characters, two
// empty lines and the column header, left open.
std::string Start(const std::string& reportName) {
  std::string shown =
      reportName.size() > 12 ? reportName.substr(reportName.size() - 12) : reportName;
  return "   " + std::string(kBanner) + " [" + shown + "]\r\n\r\n\r\n" + kHeader;
}

std::string Removed(int number) {
  std::string n = std::to_string(number);
  return std::string(6 - n.size(), ' ') + n + std::string(33, ' ') + "0215/1205" +
         " [* MSG REMOVED BY GM]\r\n";
}

std::string GeneralError(int error, int step) {
  return "\r\n\r\n ERROR:  " + std::to_string(error) + " . " + std::to_string(step) +
         " .12:05z\r\n" + kHitAnyKey;
}

TestMessage Msg(uint16_t number) {
  TestMessage m;
  m.number = number;
  return m;
}

std::string Summary(uint16_t number) {
  return reliability::SummaryLineOf(MakeRecord(Msg(number)), false, false);
}

// The report block of message n at 12:05 on 15 February 1993, with these
// text lines.
std::string Block(uint16_t number, const std::vector<std::string>& lines) {
  std::string b = reliability::ReportBlockOfLines(MakeRecord(Msg(number)), lines, 0, false).bytes;
  const std::string stamp = "R:000000/0000z ";
  return b.replace(b.find(stamp), stamp.size(), "R:930215/1205z ");
}

std::string BaseOfRecords(const std::vector<bbsfiles::MessageRecord>& records) {
  std::string base(bbsfiles::kSlotLength, '\0');
  for (const auto& r : records) {
    std::string slot(r.bytes.begin(), r.bytes.end());
    slot.resize(bbsfiles::kSlotLength, '\0');
    base += slot;
  }
  return base;
}

// A board: the state line, a base of these messages (whole slots, or the
// last one cut to its record) and a text file "Hello" for each.
void Board(FakeHost& host, const std::string& state, const std::vector<uint16_t>& numbers,
           int lastSlot = 512) {
  std::vector<TestMessage> msgs;
  for (uint16_t n : numbers) {
    msgs.push_back(Msg(n));
    host.SetFile(std::to_string(n), "Hello\r\n");
  }
  host.SetFile("mail.mb", MakeBase(msgs, 0, lastSlot));
  host.SetFile("TAVELO.dat", state);
}

using FieldOf = bbsfiles::MessageRecord::Field (bbsfiles::MessageRecord::*)() const;

// Message 42 with one of its fields filled to the last byte, no NUL.
bbsfiles::MessageRecord RecordWithoutNul(FieldOf field) {
  bbsfiles::MessageRecord r = MakeRecord(Msg(42));
  r.SetFieldBytes((r.*field)(), std::string(static_cast<size_t>((r.*field)().width), '9'));
  return r;
}

std::string SummaryWithoutNul(FieldOf field) {
  return reliability::SummaryLineOf(RecordWithoutNul(field), false, false);
}

std::string BlockWithoutNul(FieldOf field) {
  std::string b =
      reliability::ReportBlockOfLines(RecordWithoutNul(field), {"Hello"}, 0, false).bytes;
  const std::string stamp = "R:000000/0000z ";
  return b.replace(b.find(stamp), stamp.size(), "R:930215/1205z ");
}

void BoardWithoutNul(FakeHost& host, FieldOf field) {
  host.SetFile("mail.mb", BaseOfRecords({RecordWithoutNul(field)}));
  host.SetFile("42", "Hello\r\n");
  host.SetFile("TAVELO.dat", "41\r\n");
}

struct BadInput {
  const char* name;
  std::function<void(FakeHost&)> setUp;
  std::string tail;       // the command line
  std::string keys = "";  // typed before the input ends
  std::string console;
  std::optional<std::string> state;  // the state file afterwards; nullopt: none
  int exitStatus;
  std::optional<std::string> log = std::nullopt;  // the log file LOG afterwards, when checked
  std::string errors = "";                        // standard error
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

const std::string kLog = "/O:LOG";
// The log this run created and left empty is gone after an error end.
const std::string kNoLog = "(no log)";

std::vector<BadInput> Cases() {
  const std::string binary = [] {
    std::string b;
    for (int c = 0; c < 256; ++c) b += static_cast<char>(c);
    return b;
  }();
  return {
      // ---- The state file.
      {.name = "StateFileMissing",
       .setUp =
           [](FakeHost& h) {
             Board(h, "", {42});
             h.RemoveFile("TAVELO.dat");
           },
       .tail = kLog,
       .keys = "x",
       .console = Start("LOG") + kStateMissing,
       .state = std::nullopt,
       .exitStatus = 1,
       .log = kNoLog},
      {.name = "StateFileMissingOneShot",
       .setUp =
           [](FakeHost& h) {
             Board(h, "", {42});
             h.RemoveFile("TAVELO.dat");
           },
       .tail = "/S " + kLog,
       .console = "",
       .state = std::nullopt,
       .exitStatus = 1,
       .log = kNoLog,
       .errors = " Error: TAVELO.DAT not found!  (See documentation for help).\n"},
      // The input ends while the program waits for its key: still a failure.
      {.name = "StateFileMissingInputEnds",
       .setUp =
           [](FakeHost& h) {
             Board(h, "", {42});
             h.RemoveFile("TAVELO.dat");
           },
       .tail = kLog,
       .console = Start("LOG") + kStateMissing,
       .state = std::nullopt,
       .exitStatus = 1,
       .log = kNoLog},
      {.name = "StateFileEmpty",
       .setUp = [](FakeHost& h) { Board(h, "", {42}); },
       .tail = kLog,
       .keys = "x",
       .console = Start("LOG") + kStateMissing,
       .state = "",
       .exitStatus = 1,
       .log = kNoLog},
      {.name = "StateFileHeld",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.HoldFile("TAVELO.dat");
           },
       .tail = kLog,
       .keys = "x",
       .console = Start("LOG") + kStateMissing,
       .state = "41\r\n",
       .exitStatus = 1,
       .log = kNoLog},
      // Text that is not a number is refused as a missing state file is:
      // read as 0 it would report the whole base again.
      {.name = "StateFileNotANumberIsRefused",
       .setUp =
           [](FakeHost& h) {
             Board(h, "ABC\r\n", {1, 2});
           },
       .tail = kLog,
       .keys = "x",
       .console = Start("LOG") + kStateMissing,
       .state = "ABC\r\n",
       .exitStatus = 1,
       .log = kNoLog},
      {.name = "StateFileNumberAndWords",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41 ok\r\n", {42, 43});
           },
       .tail = kLog,
       .console = Start("LOG") + "\r\n" + Summary(42) + Summary(43) + kHourly,
       .state = "43\r\n",
       .exitStatus = 0},
      // Nothing found: the line goes back exactly as it was read.
      {.name = "StateFileNumberAndWordsNothingNew",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41 ok\r\n", {40, 41});
           },
       .tail = kLog,
       .console = Start("LOG") + "\r\n" + kHourly,
       .state = "41 ok\r\n",
       .exitStatus = 0,
       .log = ""},
      // A number with an exponent is no whole message number.
      {.name = "StateFileBeyondDoubleRange",
       .setUp = [](FakeHost& h) { Board(h, "1E400\r\n", {42}); },
       .tail = kLog,
       .keys = "x",
       .console = Start("LOG") + kStateMissing,
       .state = "1E400\r\n",
       .exitStatus = 1,
       .log = kNoLog},
      // A negative number: the numbers up to 0, which no message holds, are
      // passed over at once, without a note; from 1 up the numbers below
      // the base's newest count as removed until a real message is met.
      {.name = "StateFileNegative",
       .setUp =
           [](FakeHost& h) {
             Board(h, "-3\r\n", {1, 2}, 471);
           },
       .tail = kLog,
       .console = Start("LOG") + "\r\n" + Summary(1) + kHourly,
       .state = "1\r\n",
       .exitStatus = 0},

      // ---- The message base.
      // A missing base is never created: at the first cycle the program
      // says so and ends with a failure.
      {.name = "BaseMissing",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.RemoveFile("mail.mb");
           },
       .tail = kLog,
       .keys = "x",
       .console = Start("LOG") + "\r\n" + kBaseMissing,
       .state = "41\r\n",
       .exitStatus = 1,
       .log = kNoLog},
      {.name = "BaseMissingOneShot",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.RemoveFile("mail.mb");
           },
       .tail = "/S " + kLog,
       .console = "",
       .state = "41\r\n",
       .exitStatus = 1,
       .log = kNoLog,
       .errors = " Error: MAIL.MB not found!  (See documentation for help).\n"},
      {.name = "BaseEmpty",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {});
             h.SetFile("mail.mb", "");
           },
       .tail = kLog,
       .console = Start("LOG") + "\r\n" + kHourly,
       .state = "41\r\n",
       .exitStatus = 0,
       .log = ""},
      // Shorter than a slot: the header's bytes 4 and 5 act as the newest number.
      {.name = "BaseShorterThanASlot",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {});
             std::string base(300, '\0');
             base[4] = 44;
             h.SetFile("mail.mb", base);
           },
       .tail = kLog,
       .console = Start("LOG") + "\r\n" + Removed(42) + Removed(43) + kHourly,
       .state = "43\r\n",
       .exitStatus = 0,
       .log = ""},
      // Whole slots only: the newest number reads as 0, so a gap is never
      // taken for a removed message, not even by a forced cycle.
      {.name = "BaseOfWholeSlotsWithAGap",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {43, 44});
           },
       .tail = kLog,
       .keys = "\x06",
       .console = Start("LOG") + "\r\n" + kHourly + "\r\n" + kForced,
       .state = "41\r\n",
       .exitStatus = 0,
       .log = ""},
      // More slots than 16 bits can count: scanned like any other base.
      {.name = "BaseOfMoreThan32767Slots",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {});
             h.SetFile("mail.mb", std::string(size_t{32768} * 512, '\0'));
           },
       .tail = kLog,
       .keys = "\x06",
       .console = Start("LOG") + "\r\n" + kHourly + "\r\n" + kForced,
       .state = "41\r\n",
       .exitStatus = 0,
       .log = ""},

      // ---- Records whose text fields hold no NUL: the whole field is the
      // text, and the message is reported like any other.
      {.name = "RecordToWithoutNul",
       .setUp = [](FakeHost& h) { BoardWithoutNul(h, &bbsfiles::MessageRecord::To); },
       .tail = kLog,
       .console = Start("LOG") + "\r\n" + SummaryWithoutNul(&bbsfiles::MessageRecord::To) + kHourly,
       .state = "42\r\n",
       .exitStatus = 0,
       .log = BlockWithoutNul(&bbsfiles::MessageRecord::To)},
      {.name = "RecordFromWithoutNul",
       .setUp = [](FakeHost& h) { BoardWithoutNul(h, &bbsfiles::MessageRecord::From); },
       .tail = kLog,
       .console =
           Start("LOG") + "\r\n" + SummaryWithoutNul(&bbsfiles::MessageRecord::From) + kHourly,
       .state = "42\r\n",
       .exitStatus = 0,
       .log = BlockWithoutNul(&bbsfiles::MessageRecord::From)},
      {.name = "RecordAtBbsWithoutNul",
       .setUp = [](FakeHost& h) { BoardWithoutNul(h, &bbsfiles::MessageRecord::AtBbs); },
       .tail = kLog,
       .console =
           Start("LOG") + "\r\n" + SummaryWithoutNul(&bbsfiles::MessageRecord::AtBbs) + kHourly,
       .state = "42\r\n",
       .exitStatus = 0,
       .log = BlockWithoutNul(&bbsfiles::MessageRecord::AtBbs)},
      {.name = "RecordDateWithoutNul",
       .setUp = [](FakeHost& h) { BoardWithoutNul(h, &bbsfiles::MessageRecord::Date); },
       .tail = kLog,
       .console =
           Start("LOG") + "\r\n" + SummaryWithoutNul(&bbsfiles::MessageRecord::Date) + kHourly,
       .state = "42\r\n",
       .exitStatus = 0,
       .log = BlockWithoutNul(&bbsfiles::MessageRecord::Date)},
      {.name = "RecordToWithoutNulOneShot",
       .setUp = [](FakeHost& h) { BoardWithoutNul(h, &bbsfiles::MessageRecord::To); },
       .tail = "/S " + kLog,
       .console = "",
       .state = "42\r\n",
       .exitStatus = 0,
       .log = BlockWithoutNul(&bbsfiles::MessageRecord::To)},

      // ---- Message text files. A busy file is tried again by the next
      // cycle; nothing of the message is shown before its file opens.
      {.name = "TextFileMissing",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.RemoveFile("42");
           },
       .tail = kLog,
       .keys = "\x06",
       .console = Start("LOG") + "\r\n" + kInEdit + "\r\n" + kInEdit,
       .state = "41\r\n",
       .exitStatus = 0,
       .log = ""},
      {.name = "TextFileHeld",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.HoldFile("42");
           },
       .tail = kLog,
       .keys = "\x06",
       .console = Start("LOG") + "\r\n" + kForward + "\r\n" + kForward,
       .state = "41\r\n",
       .exitStatus = 0,
       .log = ""},
      {.name = "TextFileEmpty",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.SetFile("42", "");
           },
       .tail = kLog,
       .console = Start("LOG") + "\r\n" + Summary(42) + kHourly,
       .state = "42\r\n",
       .exitStatus = 0,
       .log = Block(42, {})},
      // Every byte value: NUL dropped, an LF alone kept, CR ends the line,
      // Ctrl-Z ends the file.
      {.name = "TextFileBinary",
       .setUp =
           [binary](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.SetFile("42", binary);
           },
       .tail = kLog,
       .console = Start("LOG") + "\r\n" + Summary(42) + kHourly,
       .state = "42\r\n",
       .exitStatus = 0,
       .log = Block(42, {binary.substr(1, 12), binary.substr(14, 12)})},
      {.name = "TextFileLfOnly",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.SetFile("42", "Hello\nWorld\n");
           },
       .tail = kLog,
       .console = Start("LOG") + "\r\n" + Summary(42) + kHourly,
       .state = "42\r\n",
       .exitStatus = 0,
       .log = Block(42, {"Hello\nWorld\n"})},
      {.name = "TextFileCtrlZ",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.SetFile("42", "one\r\n\x1atwo\r\n");
           },
       .tail = kLog,
       .console = Start("LOG") + "\r\n" + Summary(42) + kHourly,
       .state = "42\r\n",
       .exitStatus = 0,
       .log = Block(42, {"one"})},
      // A line longer than the longest text: printed in pieces.
      {.name = "TextFileLineLongerThanAText",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.SetFile("42", std::string(40000, 'A') + "\r\n");
           },
       .tail = kLog,
       .console = Start("LOG") + "\r\n" + Summary(42) + kHourly,
       .state = "42\r\n",
       .exitStatus = 0,
       .log = Block(42, {std::string(32767, 'A'), std::string(40000 - 32767, 'A')})},

      // ---- The log file and the disk.
      {.name = "LogFileReadOnly",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.SetFile("LOG", "old\r\n");
             h.SetReadOnly("LOG");
           },
       .tail = kLog,
       .keys = "x",
       .console = GeneralError(75, 102),
       .state = "41\r\n",
       .exitStatus = 1,
       .log = "old\r\n"},
      // The log's disk is full: the write of the cycle's blocks at its
      // commit fails, and the state file keeps its number. The end of the
      // program meets the same full disk when it writes out what is left:
      // that failure is not shown a second time (one error line, one "Hit
      // any key"); the log is closed and the program ends.
      {.name = "DiskFullOnTheLog",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.Inject(FaultRule{Service::kWriteAt, Fault::kDiskFull, "LOG", 0, -1});
           },
       .tail = kLog,
       .keys = "xx",
       .console = Start("LOG") + "\r\n" + Summary(42) + kHourly + GeneralError(61, 510),
       .state = "41\r\n",
       .exitStatus = 1,
       .log = kNoLog},
      {.name = "DiskFullOnTheLogOneShot",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.Inject(FaultRule{Service::kWriteAt, Fault::kDiskFull, "LOG", 0, -1});
           },
       .tail = "/S " + kLog,
       .console = "",
       .state = "41\r\n",
       .exitStatus = 1,
       .log = kNoLog,
       .errors = " ERROR:  61 . 510 .12:05z\n"},
      {.name = "DiskFullOnTheStateFile",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.Inject(FaultRule{Service::kReplaceFile, Fault::kDiskFull, "", 0, -1});
           },
       .tail = kLog,
       .keys = "x",
       .console = Start("LOG") + "\r\n" + Summary(42) + kHourly + GeneralError(61, 510),
       .state = "41\r\n",
       .exitStatus = 1,
       .log = Block(42, {"Hello"})},

      // ---- The printer.
      // Absent at start-up: the device note; the first report tries to open
      // it again and gives the same note, and the message waits for the
      // next cycle.
      {.name = "PrinterAbsent",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.SetPrinterPresent(false);
           },
       .tail = "",
       .keys = "\x06",
       .console = kDevice + "\r\n" + kDevice + "\r\n" + kDevice,
       .state = "41\r\n",
       .exitStatus = 0},
      {.name = "PrinterOffLine",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.SetPrinterStatus(Fault::kOffLine);
           },
       .tail = "",
       .keys = "\x06",
       .console = Start("LPT1") + "\r\n" + Summary(42) + kDevice + "\r\n" + Summary(42) + kDevice,
       .state = "41\r\n",
       .exitStatus = 0},
      {.name = "PrinterOutOfPaper",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.SetPrinterStatus(Fault::kPaperOut);
           },
       .tail = "",
       .keys = "\x06",
       .console = Start("LPT1") + "\r\n" + Summary(42) + kDevice + "\r\n" + Summary(42) + kDevice,
       .state = "41\r\n",
       .exitStatus = 0},
      // A spooler on a FIFO that quits before it has taken every block: the
      // state names the last message whose block it took whole.
      {.name = "SpoolerTakesOneBlockAndABit",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42, 43, 44});
             h.SetPrinterReaderTakes(static_cast<int64_t>(Block(42, {"Hello"}).size()) + 10);
           },
       .tail = "",
       .console =
           Start("LPT1") + "\r\n" + Summary(42) + Summary(43) + Summary(44) + kHourly + kDevice,
       .state = "42\r\n",
       .exitStatus = 0},
      {.name = "SpoolerTakesPartOfTheFirstBlock",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42, 43});
             h.SetPrinterReaderTakes(100);
           },
       .tail = "",
       .console = Start("LPT1") + "\r\n" + Summary(42) + Summary(43) + kHourly + kDevice,
       .state = "41\r\n",
       .exitStatus = 0},
      // A stop asked for while a text file of millions of NULs is read: the
      // read stops between two transfers (an input/output error), the
      // message is left for the next run, and the program ends.
      {.name = "StopDuringALongTextRead",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42});
             h.SetFile("42", std::string(3 << 20, '\0'));
             h.SetReadHook([&h](const std::string& name, int64_t) {
               if (name == "42") h.RequestStop();
             });
           },
       .tail = kLog,
       .console = Start("LOG") + "\r\n" + Summary(42) + kDevice,
       .state = "41\r\n",
       .exitStatus = 0},
      {.name = "SpoolerTakesEveryBlock",
       .setUp =
           [](FakeHost& h) {
             Board(h, "41\r\n", {42, 43});
             h.SetPrinterReaderTakes(
                 static_cast<int64_t>(Block(42, {"Hello"}).size() + Block(43, {"Hello"}).size()));
           },
       .tail = "",
       .console = Start("LPT1") + "\r\n" + Summary(42) + Summary(43) + kHourly,
       .state = "43\r\n",
       .exitStatus = 0},
  };
}

class BadInputTest : public MonitorTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTest, GivesItsConsoleStateLogAndStatus) {
  const BadInput& c = GetParam();
  c.setUp(host);
  host.AddKeys(c.keys);
  host.EndInput();

  const int status = core::Run(m, c.tail);

  EXPECT_EQ(host.Console(), c.console);
  EXPECT_EQ(host.File("TAVELO.dat"), c.state);
  EXPECT_EQ(status, c.exitStatus);
  EXPECT_EQ(host.StandardError(), c.errors);
  if (c.log) {
    EXPECT_EQ(host.File("LOG").value_or("(no log)"), *c.log);
  }
  // Whatever happened, nothing is left open.
  EXPECT_EQ(host.OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A base the monitor finds missing is never created, and nothing of the
// board is written; the printer never got a byte while it was off-line.
TEST_F(MonitorTest, MissingBaseIsNotCreatedAndNothingElseIsWritten) {
  Board(host, "41\r\n", {42});
  host.RemoveFile("mail.mb");
  host.EndInput();
  EXPECT_EQ(core::Run(m, kLog), 1);
  EXPECT_FALSE(host.Exists("mail.mb"));
  EXPECT_EQ(host.File("42"), "Hello\r\n");
  EXPECT_EQ(host.File("TAVELO.dat"), "41\r\n");
}

TEST_F(MonitorTest, PrinterOffLineGetsNoByteAndTheMessageIsRepeatedWhenItIsBack) {
  Board(host, "41\r\n", {42});
  host.SetPrinterStatus(Fault::kOffLine);
  host.EndInput();
  EXPECT_EQ(core::Run(m, ""), 0);
  EXPECT_EQ(host.PrinterOutput(), "");
  EXPECT_EQ(host.File("TAVELO.dat"), "41\r\n");

  // The next run, with the printer back, reports 42 whole.
  host::FakeHost again;
  again.SetTime(At(1993, 2, 15, 12, 5));
  Board(again, *host.File("TAVELO.dat"), {42});
  again.EndInput();
  Monitor next(again);
  EXPECT_EQ(core::Run(next, ""), 0);
  EXPECT_EQ(again.File("TAVELO.dat"), "42\r\n");
  EXPECT_NE(again.PrinterOutput().find("Hello\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tavelo::core
