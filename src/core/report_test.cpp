#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/monitor.h"
#include "support/monitor_fixture.h"
#include "textio/errors.h"

namespace tavelo::core {
namespace {

using test::MakeRecord;
using test::TestMessage;
using namespace std::string_literals;

const std::string kCrLf = "\r\n";
const std::string kSeparator = std::string(78, '-') + kCrLf + kCrLf;
const std::string kHeader = "  Msg# Stat  Size  To    From   @ BBS  Date/Time Subject\r\n";
// The summary line of the default test message (number 1234, size 87).
const std::string kSummary = "  1234 P       87 ALL    ORIGIN HUB    0215/0845 WEATHER\0\r\n"s;
const std::string kStampLine = "R:930215/1205z 1234@TAVELO [ZEPHO REALTIME MSG MONITOR V11.16]\r\n";

TestMessage Message1234() {
  TestMessage msg;
  msg.number = 1234;
  msg.size = 87;
  return msg;
}

// The block of the default message with the given text lines between the
// stamp line and the trailer.
std::string Block(const std::string& textLines, const std::string& summary = kSummary) {
  return kSeparator + kHeader + summary + kCrLf + kStampLine + textLines + kCrLf +
         "BID$: \r\nAGED: 2 DAYS, 5 HOURS\r\nHIER: \r\nREAD: 0  TIMES\r\n" + kCrLf;
}

class ReportTest : public test::MonitorTest {
 protected:
  // Report channel on a log file; the console header not yet due.
  void Prepare(const TestMessage& msg, const std::string& options = "/O:LOG.TXT") {
    OpenChannels(options);
    m.paging = ConsolePaging(3);
    record = MakeRecord(msg);
    number = std::to_string(msg.number);
  }

  // Runs the report and returns the error number it raised (0 when none).
  int Report() {
    try {
      ReportMessage(m, record, number);
    } catch (const textio::Error& e) {
      return e.number();
    }
    return 0;
  }

  bbsfiles::MessageRecord record;  // the record the scan found
  std::string number;              // its number as the cycle keeps it
};

TEST_F(ReportTest, ReportsMessageOnConsoleAndLogFile) {
  Prepare(Message1234());
  host.SetFile("1234", "Fine and dry.\r\n73 de ORIGIN\r\n");
  ASSERT_EQ(Report(), 0);
  EXPECT_EQ(m.step, 110);  // the field-text and age steps do not leak out
  EXPECT_FALSE(m.channels.IsOpen(kTextChannel));
  m.channels.CloseAllAndFlush();
  EXPECT_EQ(host.Console(), kSummary);
  EXPECT_EQ(Log(), Block("Fine and dry.\r\n73 de ORIGIN\r\n"));
  EXPECT_EQ(m.paging.consoleLineCount(), 4);
}

TEST_F(ReportTest, ConsoleHeaderComesFirstWhenDue) {
  Prepare(Message1234());
  m.paging = ConsolePaging(23);
  host.SetFile("1234", "");
  ASSERT_EQ(Report(), 0);
  EXPECT_EQ(host.Console(), kHeader + kSummary);
  EXPECT_EQ(m.paging.consoleLineCount(), 1);
}

TEST_F(ReportTest, RoutingLinesFilteredByLevel) {
  struct Row {
    int level;
    std::string text;
    std::string printed;
  };
  const std::vector<Row> rows = {
      // Level 2: first and last line of the first run of routing lines.
      {2, "R:1\r\nR:2\r\nR:3\r\nbody\r\n", "R:1\r\nR:3\r\nbody\r\n"},
      {2, "R:1\r\nbody\r\n", "R:1\r\nR:1\r\nbody\r\n"},
      {2, "R:1\r\nR:2\r\n", "R:1\r\n"},
      {2, "R:1\r\nR:2\r\nbody\r\nR:9\r\nend\r\nR:8\r\n", "R:1\r\nR:2\r\nbody\r\nend\r\n"},
      {2, "pre\r\n\r\nR:1\r\nR:2\r\nbody\r\n", "pre\r\n\r\nR:1\r\nR:2\r\nbody\r\n"},
      {2, "r:1\r\nR\r\nR:2\r\nR:3\r\nx\r\n", "r:1\r\nR\r\nR:2\r\nR:3\r\nx\r\n"},
      // Level 0: every routing line left out; "r:" and "R" are no routing lines.
      {0, "R:1\r\nr:low\r\nR\r\nbody\r\nR:2\r\n", "r:low\r\nR\r\nbody\r\n"},
      // Level 1: everything.
      {1, "R:1\r\nR:2\r\nbody\r\nR:3\r\n", "R:1\r\nR:2\r\nbody\r\nR:3\r\n"},
      // A last line without its line end is still a line.
      {2, "R:1\r\nbody", "R:1\r\nR:1\r\nbody\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    host.RemoveFile("LOG.TXT");
    m.channels.CloseAllAndFlush();
    Prepare(Message1234());
    m.options.routingLevel = row.level;
    host.SetFile("1234", row.text);
    ASSERT_EQ(Report(), 0);
    m.channels.CloseAllAndFlush();
    EXPECT_EQ(Log(), Block(row.printed));
  }
}

TEST_F(ReportTest, AgeText) {
  struct Row {
    std::string date, time, refDate, refTime;
    std::string age;
  };
  const std::vector<Row> rows = {
      {"930215", "0845", "930213", "0310", " 2 DAYS, 5 HOURS"},
      {"930215", "0845", "930215", "1310", " 0 DAYS,-5 HOURS"},
      {"930301", "0000", "930228", "2300", " 3 DAYS, 1 HOURS"},  // every month 31 days
      {"940101", "0000", "931231", "0000", " 1 DAYS, 0 HOURS"},  // across a year end
      {"930215", "", "930213", "0300", " 1 DAYS, 21 HOURS"},     // two NULs read as 0
      {"930213", "0300", "930215", "0845", "-2 DAYS,-5 HOURS"},
      // 35712 hours do not fit in 16 bits: they wrap to -29824.
      {"970101", "0000", "930101", "0000", "-1242 DAYS,-16 HOURS"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.date + " " + row.time + " " + row.refDate + " " + row.refTime);
    TestMessage msg;
    msg.date = row.date;
    msg.time = row.time;
    msg.referenceDate = row.refDate;
    msg.referenceTime = row.refTime;
    EXPECT_EQ(AgeText(MakeRecord(msg)), row.age);
  }
}

TEST_F(ReportTest, SubjectCutOnConsoleAndInBlock) {
  const std::string s30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  const std::string s40 = s30 + "456789abcd";
  struct Row {
    std::string subject;
    bool noNul;
    std::string console;  // after the blank that follows the time
    std::string block;
  };
  const std::vector<Row> rows = {
      {"WEATHER", false, "WEATHER\0"s, "WEATHER\0"s},
      {s30, false, s30, s30 + "\0"s},
      {s40, false, s30, s40.substr(0, 31)},
      {std::string(81, 'X'), true, "", ""},
  };
  const std::string front = "  1234 P       87 ALL    ORIGIN HUB    0215/0845 ";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.subject);
    host.RemoveFile("LOG.TXT");
    m.channels.CloseAllAndFlush();
    Prepare(Message1234());
    if (row.noNul) {
      record.SetFieldBytes(record.Subject(), row.subject);
    } else {
      record.SetField(record.Subject(), row.subject);
    }
    host.SetFile("1234", "");
    ASSERT_EQ(Report(), 0);
    m.channels.CloseAllAndFlush();
    std::string console = front;
    console += row.console;
    std::string block = front;
    block += row.block;
    EXPECT_EQ(host.Console(), console + kCrLf);
    EXPECT_EQ(Log(), Block("", block + kCrLf));
    host.ClearOutput();
  }
}

TEST_F(ReportTest, TypeStatusAndHeldOnlyFilter) {
  struct Row {
    char type;
    uint8_t status;
    bool heldOnly;
    std::string front;  // columns 1 to 12 of the console line
    bool block;
  };
  const std::vector<Row> rows = {
      {'P', 0, false, "  1234 P    ", true},  {'B', 100, false, "  1234 BKHO ", true},
      {'B', 96, false, "  1234 BHO  ", true}, {'P', 64, true, "  1234 PH   ", true},
      {'B', 96, true, "  1234*BHO  ", false}, {'B', 100, true, "  1234*BKHO ", false},
      {'P', 0, true, "  1234*P    ", false},
  };
  const std::string rest = "   87 ALL    ORIGIN HUB    0215/0845 WEATHER\0\r\n"s;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(1, row.type) + " " + std::to_string(row.status));
    host.RemoveFile("LOG.TXT");
    host.RemoveFile("1234");
    m.channels.CloseAllAndFlush();
    TestMessage msg = Message1234();
    msg.type = row.type;
    msg.status = row.status;
    Prepare(msg);
    m.options.heldOnly = row.heldOnly;
    // A filtered message must not open its text file: it is missing then.
    if (row.block) host.SetFile("1234", "");
    ASSERT_EQ(Report(), 0);
    m.channels.CloseAllAndFlush();
    EXPECT_EQ(host.Console(), row.front + rest);
    const std::string blockSummary = "  1234 " + row.front.substr(7) + rest;
    EXPECT_EQ(Log(), row.block ? Block("", blockSummary) : "");
    EXPECT_EQ(m.paging.consoleLineCount(), 4);
    host.ClearOutput();
  }
}

TEST_F(ReportTest, BlockTrailerVariants) {
  struct Row {
    std::string bid, hier;
    int16_t readCount;
    int16_t stampNumber;
    bool formFeed;
    std::string log;
  };
  const std::string mid = kHeader + kSummary + kCrLf;
  const std::string banner = "@TAVELO [ZEPHO REALTIME MSG MONITOR V11.16]\r\n";
  const std::vector<Row> rows = {
      {"12345_ORIGIN", "#NRW.DEU.EU", 3, 1234, false,
       kSeparator + mid + kStampLine + kCrLf +
           "BID$: 12345_ORIGIN\r\nAGED: 2 DAYS, 5 HOURS\r\nHIER: #NRW.DEU.EU\r\n"
           "READ: 3  TIMES\r\n\r\n"},
      {"", "", -2, -5, true,
       mid + "R:930215/1205z -5" + banner + kCrLf +
           "BID$: \r\nAGED: 2 DAYS, 5 HOURS\r\nHIER: \r\nREAD:-2  TIMES\r\n\f\r\n"},
      {"", "", 0, 0, true,
       mid + "R:930215/1205z 0" + banner + kCrLf +
           "BID$: \r\nAGED: 2 DAYS, 5 HOURS\r\nHIER: \r\nREAD: 0  TIMES\r\n\f\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bid);
    host.RemoveFile("LOG.TXT");
    m.channels.CloseAllAndFlush();
    TestMessage msg = Message1234();
    msg.bid = row.bid;
    msg.hier = row.hier;
    msg.readCount = row.readCount;
    msg.stampNumber = row.stampNumber;
    Prepare(msg, row.formFeed ? "/F /O:LOG.TXT" : "/O:LOG.TXT");
    host.SetFile("1234", "");  // empty text: the stamp line runs into the trailer
    ASSERT_EQ(Report(), 0);
    m.channels.CloseAllAndFlush();
    EXPECT_EQ(Log(), row.log);
  }
}

TEST_F(ReportTest, FullWidthSummaryWrapsOnPrinterOnly) {
  const std::string subject = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string line =
      "  1234 P       87 ALL    ORIGIN HUB    0215/0845 " + subject.substr(0, 31);
  ASSERT_EQ(line.size(), 80u);
  const std::string expectedBlock = Block("", line + kCrLf);

  host.SetPrinterPresent(true);
  TestMessage msg = Message1234();
  msg.subject = subject;
  Prepare(msg, "");
  host.SetFile("1234", "");
  ASSERT_EQ(Report(), 0);
  // The printer wraps at column 80, which leaves an empty line after it.
  const std::size_t at = expectedBlock.find(line) + line.size();
  EXPECT_EQ(host.PrinterOutput(), expectedBlock.substr(0, at) + kCrLf + expectedBlock.substr(at));

  m.channels.CloseAllAndFlush();
  Prepare(msg);
  ASSERT_EQ(Report(), 0);
  m.channels.CloseAllAndFlush();
  EXPECT_EQ(Log(), expectedBlock);
}

// A To, From, at-BBS or date field without a NUL is its whole width: the
// message is reported like any other, with the field's own bytes only.
TEST_F(ReportTest, FieldWithoutNulIsItsWholeWidth) {
  struct Row {
    const char* name;
    bbsfiles::MessageRecord::Field (bbsfiles::MessageRecord::*field)() const;
    std::string bytes;
    std::string summary;  // the console's; the block's is the same here
  };
  const std::vector<Row> rows = {
      {"To", &bbsfiles::MessageRecord::To, "ABCDEFG",
       "  1234 P       87 ABCDEFGORIGIN HUB    0215/0845 WEATHER\0\r\n"s},
      {"From", &bbsfiles::MessageRecord::From, "N0CALL7",
       "  1234 P       87 ALL    N0CALL7HUB    0215/0845 WEATHER\0\r\n"s},
      {"at-BBS", &bbsfiles::MessageRecord::AtBbs, "HUBHUBH",
       "  1234 P       87 ALL    ORIGIN HUBHUBH0215/0845 WEATHER\0\r\n"s},
      // The date's last four of its seven bytes.
      {"date", &bbsfiles::MessageRecord::Date, "9302157",
       "  1234 P       87 ALL    ORIGIN HUB    2157/0845 WEATHER\0\r\n"s},
      // Control bytes of a damaged field pass as they are (the terminal
      // shows them as ".").
      {"To of control bytes", &bbsfiles::MessageRecord::To, "\x01\x02\x03\x04\x05\x06\x07",
       "  1234 P       87 \x01\x02\x03\x04\x05\x06\x07ORIGIN HUB    0215/0845 WEATHER\0\r\n"s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host.RemoveFile("LOG.TXT");
    m.channels.CloseAllAndFlush();
    host.ClearOutput();
    Prepare(Message1234());
    record.SetFieldBytes((record.*row.field)(), row.bytes);
    host.SetFile("1234", "text\r\n");
    EXPECT_EQ(Report(), 0);
    m.channels.CloseAllAndFlush();
    EXPECT_EQ(host.Console(), row.summary);
    EXPECT_EQ(Log(), Block("text\r\n", row.summary));
    EXPECT_EQ(m.paging.consoleLineCount(), 4);
  }
}

// A text line longer than the longest text is printed in pieces of 32767
// bytes, each a line of the report.
TEST_F(ReportTest, LineLongerThanATextInPieces) {
  Prepare(Message1234());
  const std::string line(40000, 'w');
  host.SetFile("1234", "first\r\n" + line + "\r\nlast\r\n");
  ASSERT_EQ(Report(), 0);
  m.channels.CloseAllAndFlush();
  EXPECT_EQ(Log(), Block("first\r\n" + line.substr(0, 32767) + "\r\n" + line.substr(32767) +
                         "\r\nlast\r\n"));
}

// The text file is opened before anything of the report is printed: a file
// in edit or held by the BBS gives up the cycle with nothing of the message
// on the console or in the log, so that the next cycle shows it once, whole.
class ReportTextTest : public ReportTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReportTextTest, InEditOrHeldFailsBeforeAnythingIsPrinted) {
  const bool held = GetParam();
  Prepare(Message1234());
  if (held) {
    host.SetFile("1234", "text\r\n");
    host.HoldFile("1234");
  }
  EXPECT_EQ(Report(), held ? 70 : 53);
  EXPECT_EQ(m.step, 110);
  EXPECT_FALSE(m.channels.IsOpen(kTextChannel));
  m.channels.CloseAllAndFlush();
  EXPECT_EQ(host.Console(), "");
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(m.paging.consoleLineCount(), 3);
}

INSTANTIATE_TEST_SUITE_P(TextFile, ReportTextTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Held" : "Missing"; });

}  // namespace
}  // namespace tavelo::core
