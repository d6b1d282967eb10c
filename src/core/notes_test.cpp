/*
 * Runs the clock stamps and console notes against the fixture's host, whose clock each test sets
 * and whose console output it reads back as one string. The stamp cases check the two parts by
 * themselves; the note cases then compare whole console lines byte for byte. Several also check
 * the paging count and the step, the state that the functions share through the monitor.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/monitor.h"
#include "host/host.h"
#include "support/monitor_fixture.h"

namespace tavelo::core {
namespace {

using test::At;

const std::string kHeader = "  Msg# Stat  Size  To    From   @ BBS  Date/Time Subject\r\n";

struct StampRow {
  const char* name;
  host::LocalTime time;
  std::string datePart;
  std::string timePart;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name when a case fails.
void PrintTo(const StampRow& row, std::ostream* os) { *os << row.name; }

class StampTest : public test::MonitorTest, public ::testing::WithParamInterface<StampRow> {};

TEST_P(StampTest, BuildsStampsFromTheClock) {
  host.SetTime(GetParam().time);
  m.step = 630;
  const TimeStamp stamp = RefreshStamps(m);
  EXPECT_EQ(stamp.datePart, GetParam().datePart);
  EXPECT_EQ(stamp.timePart, GetParam().timePart);
  // The step set before the call must be back after it, since RefreshStamps holds its own only
  // within its StepScope.
  EXPECT_EQ(m.step, 630);
}

// Only the last two digits of the year are kept, so 2000 and 2100 both give "00"; seconds are
// dropped, so 12:05:30 gives "/1205z".
INSTANTIATE_TEST_SUITE_P(
    Clock, StampTest,
    ::testing::Values(
        StampRow{"Christmas", At(1993, 12, 25, 14, 5), "R:931225", "/1405z"},
        StampRow{"February", At(1993, 2, 15, 12, 5, 30), "R:930215", "/1205z"},
        // The time text rounds on the hundredths; the date does not follow.
        StampRow{"RoundedPastMidnight", At(1999, 12, 31, 23, 59, 59, 50), "R:991231", "/0000z"},
        StampRow{"NotRoundedUp", At(1999, 12, 31, 23, 59, 59, 49), "R:991231", "/2359z"},
        StampRow{"NewCentury", At(2000, 1, 1, 0, 0), "R:000101", "/0000z"},
        StampRow{"FourDigitYearAfter2099", At(2100, 3, 4, 5, 6), "R:000304", "/0506z"}),
    [](const auto& info) { return std::string(info.param.name); });

class NotesTest : public test::MonitorTest {
 protected:
  // The fixed clock makes each note read "1225/1405". The log is opened so that a note straying
  // into it would show.
  NotesTest() {
    host.SetTime(At(1993, 12, 25, 14, 5));
    OpenChannels("/O:LOG.TXT");
  }
};

// The stamp stands in columns 40 to 48 and the line stays open.
TEST_F(NotesTest, StampedNoteLeavesItsLineOpen) {
  m.paging = ConsolePaging(5);
  m.step = 510;
  StampedNote(m, " [END OF HOURLY CYCLE]", host::LineMark(host::LineKind::kCycleEnd));
  const TimeStamp stamp =
      StampedNote(m, " [OUTPUT DEVICE ERROR]", host::LineMark(host::LineKind::kOutputDevice));
  const std::string blanks(39, ' ');
  EXPECT_EQ(host.Console(), blanks + "1225/1405 [END OF HOURLY CYCLE]" + blanks +
                                "1225/1405 [OUTPUT DEVICE ERROR]");
  EXPECT_EQ(host.Console().substr(39, 9), "1225/1405");
  // Each note counts as one line even though no line end is printed: 5 becomes 7.
  EXPECT_EQ(m.paging.consoleLineCount(), 7);
  EXPECT_EQ(m.step, 510);
  EXPECT_EQ(stamp.datePart, "R:931225");
}

TEST_F(NotesTest, NumberedNoteEndsItsLine) {
  m.paging = ConsolePaging(5);
  NumberedNote(m, 43, " [* MSG REMOVED BY GM]");
  const std::string line = "    43" + std::string(33, ' ') + "1225/1405 [* MSG REMOVED BY GM]\r\n";
  EXPECT_EQ(host.Console(), line);
  // 6 for the number, 33 blanks, 9 for the stamp and 22 for the note make 70, then CR LF.
  EXPECT_EQ(line.size(), 70u + 2u);
  EXPECT_EQ(m.paging.consoleLineCount(), 6);
}

TEST_F(NotesTest, NumberedNoteGetsTheHeaderWhenDue) {
  m.paging = ConsolePaging(23);
  NumberedNote(m, 123456, " [* MSG REMOVED BY GM]");
  EXPECT_EQ(host.Console(),
            kHeader + "123456" + std::string(33, ' ') + "1225/1405 [* MSG REMOVED BY GM]\r\n");
  // The header restarts the count, so only the note itself is counted.
  EXPECT_EQ(m.paging.consoleLineCount(), 1);
}

TEST_F(NotesTest, ClearScreenPrintsTwentySixLineEnds) {
  m.paging = ConsolePaging(7);
  m.step = 610;
  ClearScreen(m);
  std::string expected;
  for (int i = 0; i < 26; ++i) expected += "\r\n";
  EXPECT_EQ(host.Console(), expected);
  // The line ends go straight to the channel without LineCounted, so the count stays at 7.
  EXPECT_EQ(m.paging.consoleLineCount(), 7);
  EXPECT_EQ(m.step, 610);
}

// On a terminal of known size, one line end more than it has rows.
TEST_F(NotesTest, ClearScreenFitsTheTerminal) {
  for (int rows : {1, 20, 24, 25, 40}) {
    // Console output accumulates, so without this a later size would also see the line ends of the
    // earlier ones.
    host.ClearOutput();
    host.SetTerminalRows(rows);
    ClearScreen(m);
    std::string expected;
    for (int i = 0; i <= rows; ++i) expected += "\r\n";
    EXPECT_EQ(host.Console(), expected) << rows << " rows";
  }
}

TEST_F(NotesTest, NotesGoToTheConsoleOnly) {
  StampedNote(m, " [HOLD COUNTER PLUS 1]", host::LineMark(host::LineKind::kHold));
  NumberedNote(m, 7, " [* MSG REMOVED BY GM]");
  ClearScreen(m);
  // Flushed before the log is read, so that text still buffered cannot be missed.
  m.channels.CloseAllAndFlush();
  EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace tavelo::core
