// A message whose text file never comes back is reported without its text
// once the file has been missing across three cycles spanning an hour, in
// one run or across one-shot runs; a file that comes back in time is
// reported as always.
#include <gtest/gtest.h>

#include <string>

#include "core/monitor.h"
#include "platform/fake_host.h"
#include "support/monitor_fixture.h"

namespace tavelo::core {
namespace {

using test::At;
using test::MakeBase;
using test::MakeRecord;
using test::MessageText;
using test::ReportBlock;
using test::StartupLines;
using test::SummaryLine;
using test::TestMessage;

std::string NoteAt(const std::string& hhmm, const std::string& text) {
  return std::string(39, ' ') + "0215/" + hhmm + text;
}

// The block of message n with the marked line in place of its text.
std::string MarkedBlock(int n, const std::string& stamp) {
  TestMessage msg;
  msg.number = static_cast<uint16_t>(n);
  return test::ReportBlockOf(MakeRecord(msg), "[TEXT FILE MISSING]\r\n", 0, false, stamp).bytes;
}

class MissingTextTest : public test::MonitorTest {
 protected:
  // 42 has no text file; 43 has its own.
  void Board() {
    TestMessage m42;
    m42.number = 42;
    TestMessage m43;
    m43.number = 43;
    host.SetFile("TAVELO.dat", "41\r\n");
    host.SetFile("mail.mb", MakeBase({m42, m43}));
    host.SetFile("43", MessageText(43));
  }
};

// Misses at 12:05, 12:30 and 13:06: the third spans 61 minutes, and 42 is
// reported with the marked line, then 43 as usual. The count is gone then.
TEST_F(MissingTextTest, ReportedWithoutItsTextAfterThreeCyclesOverAnHour) {
  Board();
  host.AddKey("\x06", 25 * 60'000);
  host.AddKey("\x06", 61 * 60'000);
  host.AddKey("\x05", 62 * 60'000);
  EXPECT_EQ(core::Run(m, "/M:45 /O:LOG.TXT"), 0);
  EXPECT_EQ(host.Console(),
            StartupLines("LOG.TXT") + "\r\n" + NoteAt("1205", " [FILE IN EDIT BY BBS]") + "\r\n" +
                NoteAt("1230", " [FILE IN EDIT BY BBS]") + "\r\n" + SummaryLine(42) +
                SummaryLine(43) + NoteAt("1306", " [END OF FORCED CYCLE]"));
  EXPECT_EQ(Log(), MarkedBlock(42, "R:930215/1306z") + ReportBlock(43, "R:930215/1306z"));
  EXPECT_EQ(host.File("TAVELO.dat"), "43\r\n");
  EXPECT_FALSE(host.Exists("TAVELO.mis"));
}

// Three misses within a few minutes are not enough: the wait is an hour too.
TEST_F(MissingTextTest, ThreeQuickCyclesWaitForTheHour) {
  Board();
  host.AddKey("\x06", 60'000);
  host.AddKey("\x06", 120'000);
  host.AddKey("\x05", 180'000);
  EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 0);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(host.File("TAVELO.dat"), "41\r\n");
  EXPECT_TRUE(host.Exists("TAVELO.mis"));
}

// The file comes back before the wait is over: the message is reported
// with its text, and the count is forgotten.
TEST_F(MissingTextTest, AFileThatComesBackIsReportedAsAlways) {
  Board();
  EXPECT_EQ(core::Run(m, "/S /O:LOG.TXT"), 75);
  EXPECT_TRUE(host.Exists("TAVELO.mis"));
  host.SetFile("42", MessageText(42));
  Monitor again{host};
  EXPECT_EQ(core::Run(again, "/S /O:LOG.TXT"), 0);
  EXPECT_EQ(host.File("LOG.TXT"), ReportBlock(42) + ReportBlock(43));
  EXPECT_EQ(host.File("TAVELO.dat"), "43\r\n");
  EXPECT_FALSE(host.Exists("TAVELO.mis"));
}

// One-shot runs share the count through the file beside the state file: an
// hourly cron job reports the message at its third run.
TEST_F(MissingTextTest, OneShotRunsCountTogether) {
  Board();
  const int hours[] = {12, 13, 14};
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    host.SetTime(At(1993, 2, 15, hours[run], 5));
    Monitor once{host};
    EXPECT_EQ(core::Run(once, "/S /O:LOG.TXT"), run < 2 ? 75 : 0);
  }
  EXPECT_EQ(host.File("LOG.TXT"),
            MarkedBlock(42, "R:930215/1405z") + ReportBlock(43, "R:930215/1405z"));
  EXPECT_EQ(host.File("TAVELO.dat"), "43\r\n");
  EXPECT_FALSE(host.Exists("TAVELO.mis"));
}

// Another message's count, or a damaged file, starts the count afresh.
TEST_F(MissingTextTest, ACountOfAnotherMessageStartsAfresh) {
  for (const char* old : {"17 5 1000\r\n", "garbage\r\n", ""}) {
    SCOPED_TRACE(old);
    platform::FakeHost h;
    h.SetTime(At(1993, 2, 15, 12, 5));
    TestMessage m42;
    m42.number = 42;
    h.SetFile("TAVELO.dat", "41\r\n");
    h.SetFile("mail.mb", MakeBase({m42}));
    h.SetFile("TAVELO.mis", old);
    Monitor once{h};
    EXPECT_EQ(core::Run(once, "/S /O:LOG.TXT"), 75);
    const std::string record = h.File("TAVELO.mis").value_or("");
    EXPECT_EQ(record.substr(0, 5), "42 1 ") << record;
  }
}

}  // namespace
}  // namespace tavelo::core
