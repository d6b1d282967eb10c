#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/monitor.h"
#include "host/fake/host.h"
#include "support/monitor_fixture.h"
#include "textio/errors.h"

namespace tavelo::core {
namespace {

using host::Fault;
using host::FaultRule;
using host::Service;
using test::At;
using test::MakeBase;
using test::MessageText;
using test::RemovedNote;
using test::ReportBlock;
using test::SummaryLine;
using test::TestMessage;
using namespace std::string_literals;

const std::string kCrLf = "\r\n";
const std::string kStamp = "0215/1205";  // the fixture's clock: 12:05 on 15 February 1993

std::string EndNote(const std::string& kind) {
  return std::string(39, ' ') + kStamp + " [END OF " + kind + " CYCLE]";
}

TestMessage Msg(uint16_t number, int16_t size = 100) {
  TestMessage msg;
  msg.number = number;
  msg.size = size;
  return msg;
}

// A base shorter than one slot: its probe reads the header as a message
// record, so that its bytes 4 and 5 give the top number.
std::string ShortBase(uint16_t top) {
  std::string base(100, '\0');
  base[4] = static_cast<char>(top & 0xFF);
  base[5] = static_cast<char>(top >> 8);
  return base;
}

class CycleTest : public test::MonitorTest {
 protected:
  void Prepare(const std::string& tail = "/O:LOG.TXT") {
    OpenChannels(tail);
    m.paging = ConsolePaging(3);
  }

  // Runs the first cycle after start-up (hourly rules), or a forced cycle,
  // until the wait after it meets Ctrl-E. Returns the error raised, or 0.
  int Cycle(bool forced) {
    if (forced) {
      m.firstPass = false;
      m.lastHour = "12";
      host.AddKeys("\x06\x05");
    } else {
      host.AddKeys("\x05");
    }
    try {
      RunPlaces(Next{Place::kRunCycle});
    } catch (const textio::Error& e) {
      return e.number();
    }
    return 0;
  }
};

// ---- Whole cycles ----

struct CycleRow {
  const char* name;
  std::optional<std::string> state;
  std::optional<std::string> base;
  bool forced;
  std::string console;  // between the cycle's opening line end and its end note
  std::vector<int> reported;
  std::string stateAfter;
};

void PrintTo(const CycleRow& row, std::ostream* os) { *os << row.name; }

class CycleTableTest : public CycleTest, public ::testing::WithParamInterface<CycleRow> {};

TEST_P(CycleTableTest, ReportsNewMessagesAndRewritesTheState) {
  const CycleRow& row = GetParam();
  Prepare();
  if (row.state) host.SetFile("TAVELO.dat", *row.state);
  if (row.base) host.SetFile("mail.mb", *row.base);
  for (int n : row.reported) host.SetFile(std::to_string(n), MessageText(n));

  ASSERT_EQ(Cycle(row.forced), 0);
  EXPECT_EQ(host.Console(), kCrLf + row.console + EndNote(row.forced ? "FORCED" : "HOURLY"));
  // The log is read while its channel is still open: the cycle has written
  // it out before it waited.
  std::string log;
  for (int n : row.reported) log += ReportBlock(n);
  EXPECT_EQ(Log(), log);
  EXPECT_EQ(host.File("TAVELO.dat"), row.stateAfter);
  EXPECT_FALSE(m.channels.IsOpen(kBase));
  EXPECT_FALSE(m.channels.IsOpen(kTextChannel));
}

INSTANTIATE_TEST_SUITE_P(
    Cycles, CycleTableTest,
    ::testing::Values(
        // 45 stands in the last, partly filled slot: only a forced cycle sees it.
        CycleRow{"NewerMessagesHourly",
                 "41\r\n",
                 MakeBase({Msg(42), Msg(44), Msg(45)}, 0, 471),
                 false,
                 SummaryLine(42) + RemovedNote(43) + SummaryLine(44),
                 {42, 44},
                 "44\r\n"},
        CycleRow{"NewerMessagesForced",
                 "41\r\n",
                 MakeBase({Msg(42), Msg(44), Msg(45)}, 0, 471),
                 true,
                 SummaryLine(42) + RemovedNote(43) + SummaryLine(44) + SummaryLine(45),
                 {42, 44, 45},
                 "45\r\n"},
        // A forced cycle leaves a last slot the BBS is still writing: one
        // that ends before the record does (read, it would show zeros for
        // the rest), or a record without its size yet (read, it would be
        // passed over for good). The next cycle reads it whole.
        CycleRow{"ForcedLeavesALastSlotShorterThanARecord",
                 "41\r\n",
                 MakeBase({Msg(42), Msg(43)}, 0, 200),
                 true,
                 SummaryLine(42),
                 {42},
                 "42\r\n"},
        CycleRow{"ForcedLeavesALastRecordWithoutItsSize",
                 "41\r\n",
                 MakeBase({Msg(42), Msg(43, 0)}, 0, 471),
                 true,
                 SummaryLine(42),
                 {42},
                 "42\r\n"},
        CycleRow{"RemovedRunBeforeAMessage",
                 "41\r\n",
                 MakeBase({Msg(45), Msg(46)}, 0, 471),
                 false,
                 RemovedNote(42) + RemovedNote(43) + RemovedNote(44) + SummaryLine(45),
                 {45},
                 "45\r\n"},
        CycleRow{"UnorderedBase",
                 "41\r\n",
                 MakeBase({Msg(44), Msg(42), Msg(43)}),
                 false,
                 SummaryLine(42) + SummaryLine(43) + SummaryLine(44),
                 {42, 43, 44},
                 "44\r\n"},
        // Length a multiple of 512: the probe reads past the end (top number 0).
        CycleRow{"ExactMultipleOfASlot",
                 "41\r\n",
                 MakeBase({Msg(42), Msg(44)}),
                 false,
                 SummaryLine(42),
                 {42},
                 "42\r\n"},
        CycleRow{"ExactMultipleHourlyDoesNotReadZeros",
                 "-1\r\n",
                 MakeBase({Msg(42)}),
                 false,
                 "",
                 {},
                 "-1\r\n"},
        // A forced scan begins with the record of zeros behind the end.
        CycleRow{
            "ExactMultipleForcedReadsZeros", "-1\r\n", MakeBase({Msg(42)}), true, "", {}, "0\r\n"},
        CycleRow{"ShorterThanOneSlot",
                 "41\r\n",
                 ShortBase(45),
                 false,
                 RemovedNote(42) + RemovedNote(43) + RemovedNote(44),
                 {},
                 "44\r\n"},
        CycleRow{"EmptyBase", "41\r\n", "", false, "", {}, "41\r\n"},
        // A line that changed is written anew; one that did not, as it was read.
        CycleRow{"TrailingTextKeptWhenNothingFound",
                 "41 ok\r\n",
                 MakeBase({Msg(40), Msg(41)}),
                 false,
                 "",
                 {},
                 "41 ok\r\n"},
        CycleRow{"LeadingBlankKeptWhenNothingFound",
                 " 41",
                 MakeBase({Msg(41)}),
                 false,
                 "",
                 {},
                 " 41\r\n"},
        CycleRow{"TrailingTextReadAsItsNumber",
                 "41 ok\r\n",
                 MakeBase({Msg(42)}),
                 false,
                 SummaryLine(42),
                 {42},
                 "42\r\n"},
        // The highest number a record holds is reported like any other.
        CycleRow{"HighestNumber",
                 "65534\r\n",
                 MakeBase({Msg(65535)}),
                 false,
                 SummaryLine(65535),
                 {65535},
                 "65535\r\n"},
        CycleRow{"OnlyTheFirstLineCounts",
                 "41\r\n99\r\n",
                 MakeBase({Msg(42)}),
                 false,
                 SummaryLine(42),
                 {42},
                 "42\r\n"},
        CycleRow{"SizeZeroPassedOver",
                 "41\r\n",
                 MakeBase({Msg(42, 0), Msg(43)}),
                 false,
                 SummaryLine(43),
                 {43},
                 "43\r\n"},
        CycleRow{
            "NegativeSizePassedOver", "41\r\n", MakeBase({Msg(42, -5)}), false, "", {}, "42\r\n"},
        // The line is written back without line-end bytes or blanks at its
        // end: a file written by echo does not grow a line end per cycle.
        CycleRow{"LineOfEchoWrittenAsOneLine",
                 "41\n",
                 MakeBase({Msg(40), Msg(41)}),
                 false,
                 "",
                 {},
                 "41\r\n"},
        CycleRow{"GrownLineWrittenAsOneLine",
                 "41\n\r\n\r\n",
                 MakeBase({Msg(41)}),
                 false,
                 "",
                 {},
                 "41\r\n"},
        CycleRow{
            "TrailingBlanksDropped", "41   \r\n", MakeBase({Msg(41)}), false, "", {}, "41\r\n"},
        CycleRow{"EchoLineReadAsItsNumber",
                 "41\n",
                 MakeBase({Msg(42)}),
                 false,
                 SummaryLine(42),
                 {42},
                 "42\r\n"},
        // Beyond whole doubles the next number is the same one: nothing is
        // found, and the line is written back unchanged.
        CycleRow{"BeyondWholeDoublesFindsNothing",
                 "9007199254740993\r\n",
                 MakeBase({Msg(42), Msg(44), Msg(45)}, 0, 471),
                 false,
                 "",
                 {},
                 "9007199254740993\r\n"},
        // Numbers below any a record can hold are passed over at once,
        // without a note each; from 0 up the walk notes removed numbers.
        // No message holds 0 or less: none of them is noted as removed.
        CycleRow{"FarBelowTheRecordsPassedOver",
                 "-1000000000\r\n",
                 MakeBase({Msg(1), Msg(2), Msg(3)}, 0, 471),
                 false,
                 SummaryLine(1) + SummaryLine(2),
                 {1, 2},
                 "2\r\n"},
        CycleRow{"BeyondWholeDoublesBelowPassedOver",
                 "-5000000000000000000000000\r\n",
                 MakeBase({Msg(2), Msg(3)}, 0, 471),
                 false,
                 RemovedNote(1) + SummaryLine(2),
                 {2},
                 "2\r\n"},
        CycleRow{"JustBelowZeroPassedOver",
                 "-3\r\n",
                 MakeBase({Msg(0, 0), Msg(1)}),
                 false,
                 SummaryLine(1),
                 {1},
                 "1\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A state line without a whole number ends the program as a missing state
// file does, before anything is reported: read as 0 it would report the
// whole base again. A remark after the number is no such line.
struct RefusedStateRow {
  const char* name;
  std::string state;
  std::string explanation;
};

void PrintTo(const RefusedStateRow& c, std::ostream* os) { *os << c.name; }

class RefusedStateTest : public CycleTest, public ::testing::WithParamInterface<RefusedStateRow> {};

const std::string kNoNumber =
    "tavelo: the state file \"TAVELO.dat\" holds no message number; write the last number seen, "
    "or 0 to report the whole base";
std::string NotWhole(const std::string& shown) {
  return "tavelo: the state file \"TAVELO.dat\" holds \"" + shown +
         "\", which is not a whole message number; write the last number seen, or 0 to report "
         "the whole base";
}

TEST_P(RefusedStateTest, EndsAsAMissingStateFileDoes) {
  const RefusedStateRow& row = GetParam();
  host.SetFile("TAVELO.dat", row.state);
  host.SetFile("mail.mb", MakeBase({Msg(1), Msg(2)}));
  for (int n : {1, 2}) host.SetFile(std::to_string(n), MessageText(n));
  host.AddKeys("k");
  EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 1);
  EXPECT_EQ(host.Console(), test::StartupLines("LOG.TXT") +
                                "\r\n Error: TAVELO.DAT not found!  (See documentation for "
                                "help).\r\n\r\n Hit any key to return to system...");
  EXPECT_EQ(m.outcome.explanation(), row.explanation);
  EXPECT_EQ(host.File("TAVELO.dat"), row.state);
  EXPECT_EQ(host.File("LOG.TXT"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedStateTest,
    ::testing::Values(RefusedStateRow{"Letters", "abc\r\n", kNoNumber},
                      RefusedStateRow{"EmptyLine", "\r\n99\r\n", kNoNumber},
                      RefusedStateRow{"BlanksOnly", "   \r\n", kNoNumber},
                      RefusedStateRow{"SignOnly", "-\r\n", kNoNumber},
                      RefusedStateRow{"Fraction", "5.7\r\n", NotWhole("5.7")},
                      RefusedStateRow{"FractionAlone", ".5\r\n", NotWhole(".5")},
                      RefusedStateRow{"Exponent", "1e3.5\r\n", NotWhole("1e3.5")},
                      RefusedStateRow{"ControlsShownAsDots", "4.2\x1b[2J\r\n",
                                      NotWhole("4.2.[2J")}),
    [](const auto& info) { return std::string(info.param.name); });

// The scan never creates the base: a missing one fails its open with 53.
TEST_F(CycleTest, MissingBaseIsNotCreated) {
  Prepare();
  host.SetFile("TAVELO.dat", "41\r\n");
  EXPECT_EQ(Cycle(false), 53);
  EXPECT_EQ(m.step, 500);
  EXPECT_FALSE(host.Exists("mail.mb"));
  EXPECT_FALSE(m.channels.IsOpen(kBase));
}

TEST_F(CycleTest, QuietHourlyCycleOnChristmasDay) {
  host.SetTime(At(1993, 12, 25, 14, 0));
  Prepare();
  host.SetFile("TAVELO.dat", "41\r\n");
  host.SetFile("mail.mb", MakeBase({Msg(40), Msg(41)}));
  m.firstPass = false;
  m.lastHour = "13";
  host.AddKeys("\x05");
  RunPlaces(Next{Place::kRunCycle});
  EXPECT_EQ(host.Console(), "\r\n" + std::string(39, ' ') + "1225/1400 [END OF HOURLY CYCLE]");
  EXPECT_EQ(m.paging.consoleLineCount(), 4);
  EXPECT_EQ(m.lastHour, "14");
  EXPECT_EQ(m.lastKey, "\x05");
}

TEST_F(CycleTest, LogIsOnTheDiskBeforeTheWait) {
  Prepare();
  host.SetFile("TAVELO.dat", "41\r\n");
  host.SetFile("mail.mb", MakeBase({Msg(42)}));
  host.SetFile("42", MessageText(42));
  const int64_t syncs = host.SyncCount();
  ASSERT_EQ(Cycle(false), 0);
  EXPECT_EQ(Log(), ReportBlock(42));
  EXPECT_GT(host.SyncCount(), syncs);
}

TEST_F(CycleTest, SingleCycleIsSilentAndEnds) {
  Prepare("/S /O:LOG.TXT");
  host.SetFile("TAVELO.dat", "41\r\n");
  host.SetFile("mail.mb", MakeBase({Msg(42)}));
  host.SetFile("42", MessageText(42));
  RunPlaces(Next{Place::kRunCycle});
  EXPECT_EQ(host.StandardOutput(), "");
  EXPECT_EQ(host.ReadKeyCount(), 0);
  EXPECT_EQ(Log(), ReportBlock(42));
  EXPECT_EQ(host.File("TAVELO.dat"), "42\r\n");
}

// A stop signal during a catch-up ends the cycle after the message being
// reported; the state file names the last message whose report is written.
TEST_F(CycleTest, StopDuringCatchUpKeepsWhatWasReported) {
  host.SetFile("TAVELO.dat", "41\r\n");
  host.SetFile("mail.mb", MakeBase({Msg(42), Msg(43), Msg(44)}, 0, 471));
  for (int n : {42, 43, 44}) host.SetFile(std::to_string(n), MessageText(n));
  host.SetReadHook([this](const std::string& name, int64_t) {
    if (name == "43") host.RequestStop();
  });
  EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 0);
  EXPECT_EQ(Log(), ReportBlock(42) + ReportBlock(43));
  EXPECT_EQ(host.File("TAVELO.dat"), "43\r\n");
}

// Bases of more slots than 16 bits can count: the scan start is a 32-bit
// value, as the probe's is, so an hourly cycle starts at the last whole
// slot and a forced one at the slot after it however long the base is.
struct LongBaseRow {
  const char* name;
  int slots;
  bool forced;
};

void PrintTo(const LongBaseRow& row, std::ostream* os) { *os << row.name; }

class LongBaseTest : public CycleTest, public ::testing::WithParamInterface<LongBaseRow> {};

TEST_P(LongBaseTest, IsScannedFromItsEnd) {
  const LongBaseRow& row = GetParam();
  Prepare();
  host.SetFile("TAVELO.dat", "41\r\n");
  std::string base(static_cast<std::size_t>(row.slots) * 512, '\0');
  const bbsfiles::MessageRecord r = test::MakeRecord(Msg(42, 0));
  std::copy(r.bytes.begin(), r.bytes.end(), base.end() - 512);
  host.SetFile("mail.mb", base);
  EXPECT_EQ(Cycle(row.forced), 0);
  EXPECT_EQ(host.Console(), kCrLf + EndNote(row.forced ? "FORCED" : "HOURLY"));
  EXPECT_EQ(host.File("TAVELO.dat"), "42\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, LongBaseTest,
    ::testing::Values(
        LongBaseRow{.name = "HourlyLargestSixteenBitStart", .slots = 32767, .forced = false},
        LongBaseRow{.name = "ForcedPastSixteenBits", .slots = 32767, .forced = true},
        LongBaseRow{.name = "HourlyPastSixteenBits", .slots = 32768, .forced = false},
        LongBaseRow{.name = "Hourly40000Slots", .slots = 40000, .forced = false},
        LongBaseRow{.name = "Forced40000Slots", .slots = 40000, .forced = true}),
    [](const auto& info) { return std::string(info.param.name); });

// A catch-up over a base of 40,000 slots, then a forced cycle: messages in
// slots above 32767 and one the BBS stored low in the base (in slot 100)
// are reported, a removed number is noted, and the newest message, in the
// last partly filled slot, waits for the forced cycle.
TEST_F(CycleTest, CatchUpAndForcedCycleOnA40000SlotBase) {
  Prepare();
  host.SetFile("TAVELO.dat", "39980\r\n");
  std::vector<TestMessage> messages;
  for (int slot = 2; slot <= 40000; ++slot) {
    const int n = slot - 1;
    messages.push_back(Msg(static_cast<uint16_t>(n), n > 39980 ? 100 : 0));
  }
  const auto slotOf = [&](int slot) -> TestMessage& {
    return messages[static_cast<std::size_t>(slot - 2)];
  };
  slotOf(39991) = Msg(0, 0);  // 39990 removed by the BBS
  slotOf(39996) = Msg(0, 0);  // 39995 stands in slot 100 instead
  slotOf(100) = Msg(39995);
  host.SetFile("mail.mb", MakeBase(messages, 0, 471));
  std::string summaries;
  std::string blocks;
  for (int n = 39981; n <= 39999; ++n) {
    if (n == 39990) continue;
    host.SetFile(std::to_string(n), MessageText(n));
    if (n < 39999) {
      summaries += SummaryLine(n);
      blocks += ReportBlock(n);
    }
    if (n == 39989) summaries += RemovedNote(39990);
  }

  ASSERT_EQ(Cycle(false), 0);
  EXPECT_EQ(host.Console(), kCrLf + summaries + EndNote("HOURLY"));
  EXPECT_EQ(Log(), blocks);
  EXPECT_EQ(host.File("TAVELO.dat"), "39998\r\n");

  host.ClearOutput();
  ASSERT_EQ(Cycle(true), 0);
  EXPECT_EQ(host.Console(), kCrLf + SummaryLine(39999) + EndNote("FORCED"));
  EXPECT_EQ(Log(), blocks + ReportBlock(39999));
  EXPECT_EQ(host.File("TAVELO.dat"), "39999\r\n");
}

// Writes no watch sees. A store through a shared mapping (message 44
// written over an empty slot, the length kept) is found by the next cycle,
// which reads the base afresh; an append by asynchronous I/O in the middle
// of a catch-up is found by the same cycle, since the base's length is
// checked before each number.
TEST_F(CycleTest, AStoreThroughAMappingIsReportedByTheNextCycle) {
  Prepare();
  host.SetFile("TAVELO.dat", "43\r\n");
  host.SetFile("mail.mb", MakeBase({Msg(42), Msg(43), Msg(0, 0)}));
  ASSERT_EQ(Cycle(false), 0);
  ASSERT_EQ(Cycle(true), 0);  // this cycle's index rests on a watch
  host.StoreUnwatched("mail.mb", MakeBase({Msg(42), Msg(43), Msg(44)}));
  host.SetFile("44", MessageText(44));
  ASSERT_EQ(Cycle(true), 0);
  EXPECT_EQ(host.Console(), kCrLf + EndNote("HOURLY") + kCrLf + EndNote("FORCED") + kCrLf +
                                SummaryLine(44) + EndNote("FORCED"));
  EXPECT_EQ(Log(), ReportBlock(44));
  EXPECT_EQ(host.File("TAVELO.dat"), "44\r\n");
}

TEST_F(CycleTest, AnAppendNoWatchSeesIsReportedByTheSameCycle) {
  Prepare();
  host.SetFile("TAVELO.dat", "41\r\n");
  host.SetFile("mail.mb", MakeBase({Msg(42), Msg(43), Msg(44)}));
  for (int n : {42, 43, 44, 45}) host.SetFile(std::to_string(n), MessageText(n));
  // The BBS appends 45 while 43 is being reported: the scan for 43 has set
  // the watch, which sees nothing of it.
  host.SetReadHook([this](const std::string& name, int64_t) {
    if (name == "43") {
      host.StoreUnwatched("mail.mb", MakeBase({Msg(42), Msg(43), Msg(44), Msg(45)}));
    }
  });
  ASSERT_EQ(Cycle(true), 0);
  EXPECT_EQ(host.Console(), kCrLf + SummaryLine(42) + SummaryLine(43) + SummaryLine(44) +
                                SummaryLine(45) + EndNote("FORCED"));
  EXPECT_EQ(Log(), ReportBlock(42) + ReportBlock(43) + ReportBlock(44) + ReportBlock(45));
  EXPECT_EQ(host.File("TAVELO.dat"), "45\r\n");
}

// Failures of the cycle's own steps carry its step numbers.
struct CycleFailureRow {
  const char* name;
  FaultRule fault;
  int error;
  int step;
};

void PrintTo(const CycleFailureRow& row, std::ostream* os) { *os << row.name; }

class CycleFailureTest : public CycleTest, public ::testing::WithParamInterface<CycleFailureRow> {};

TEST_P(CycleFailureTest, FailsWithItsStep) {
  Prepare();
  host.SetFile("TAVELO.dat", "41\r\n");
  // Many older messages between 42 and 43: the scan for 42 reads further
  // down than the probe's transfer reaches.
  std::vector<TestMessage> messages = {Msg(42, 0)};
  for (int i = 0; i < 300; ++i) messages.push_back(Msg(static_cast<uint16_t>(1 + i % 40), 0));
  messages.push_back(Msg(43, 0));
  host.SetFile("mail.mb", MakeBase(messages));
  host.Inject(GetParam().fault);
  EXPECT_EQ(Cycle(false), GetParam().error);
  EXPECT_EQ(m.step, GetParam().step);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CycleFailureTest,
    ::testing::Values(
        CycleFailureRow{"StateFileRead", {Service::kReadAt, Fault::kIo, "TAVELO.dat"}, 57, 100},
        CycleFailureRow{
            "BaseOpen", {Service::kOpenFile, Fault::kSharingViolation, "mail.mb"}, 70, 500},
        CycleFailureRow{"BaseLength", {Service::kLength, Fault::kIo, "mail.mb"}, 57, 500},
        CycleFailureRow{"Probe", {Service::kReadAt, Fault::kLockViolation, "mail.mb"}, 70, 500},
        CycleFailureRow{"Scan", {Service::kReadAt, Fault::kLockViolation, "mail.mb", 1}, 70, 510},
        CycleFailureRow{"StateRewrite", {Service::kReplaceFile, Fault::kDiskFull, ""}, 61, 510}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The state rewrite ----

struct RewriteRow {
  const char* name;
  bool stateRead;
  std::optional<std::string> before;
  std::string stateNumber;  // the last message reported whole
  std::optional<FaultRule> fault;
  std::optional<std::string> after;
  int error;
};

void PrintTo(const RewriteRow& row, std::ostream* os) { *os << row.name; }

class RewriteTest : public CycleTest, public ::testing::WithParamInterface<RewriteRow> {};

TEST_P(RewriteTest, RewritesTheStateFile) {
  const RewriteRow& row = GetParam();
  Prepare();
  if (row.before) host.SetFile("TAVELO.dat", *row.before);
  if (row.fault) host.Inject(*row.fault);
  m.stateRead = row.stateRead;
  m.stateNumber = row.stateNumber;
  m.channels.Print(kReport, "report", true);

  int error = 0;
  try {
    EXPECT_EQ(RewriteState(m).place, Place::kRunCycle);
  } catch (const textio::Error& e) {
    error = e.number();
    EXPECT_EQ(m.step, 510);
  }
  EXPECT_EQ(error, row.error);
  EXPECT_EQ(host.File("TAVELO.dat"), row.after);
  if (error == 0) {
    EXPECT_EQ(Log(), "report\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, RewriteTest,
    ::testing::Values(RewriteRow{.name = "Rewrites",
                                 .stateRead = true,
                                 .before = "41\r\n",
                                 .stateNumber = "44",
                                 .fault = std::nullopt,
                                 .after = "44\r\n",
                                 .error = 0},
                      // A cycle given up in the report of 42 stores 41, the last one whole.
                      RewriteRow{.name = "StoresTheLastWholeReport",
                                 .stateRead = true,
                                 .before = "41\r\n",
                                 .stateNumber = "41",
                                 .fault = std::nullopt,
                                 .after = "41\r\n",
                                 .error = 0},
                      RewriteRow{.name = "NothingReadKeepsTheFile",
                                 .stateRead = false,
                                 .before = "41 ok",
                                 .stateNumber = "",
                                 .fault = std::nullopt,
                                 .after = "41 ok",
                                 .error = 0},
                      RewriteRow{.name = "NothingReadCreatesNothing",
                                 .stateRead = false,
                                 .before = std::nullopt,
                                 .stateNumber = "",
                                 .fault = std::nullopt,
                                 .after = std::nullopt,
                                 .error = 0},
                      RewriteRow{.name = "VanishedStateFile",
                                 .stateRead = true,
                                 .before = std::nullopt,
                                 .stateNumber = "44",
                                 .fault = std::nullopt,
                                 .after = std::nullopt,
                                 .error = 53},
                      RewriteRow{.name = "FailedReplaceKeepsTheOldFile",
                                 .stateRead = true,
                                 .before = "41\r\n",
                                 .stateNumber = "44",
                                 .fault = FaultRule{Service::kReplaceFile, Fault::kDiskFull, ""},
                                 .after = "41\r\n",
                                 .error = 61},
                      // The state file never names a report that is not on the disk.
                      RewriteRow{.name = "LogNotWrittenStateKept",
                                 .stateRead = true,
                                 .before = "41\r\n",
                                 .stateNumber = "44",
                                 .fault = FaultRule{Service::kWriteAt, Fault::kDiskFull, "LOG.TXT"},
                                 .after = "41\r\n",
                                 .error = 61},
                      RewriteRow{.name = "LogNotSyncedStateKept",
                                 .stateRead = true,
                                 .before = "41\r\n",
                                 .stateNumber = "44",
                                 .fault = FaultRule{Service::kSync, Fault::kIo, "LOG.TXT"},
                                 .after = "41\r\n",
                                 .error = 57}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CycleTest, RewriteInOneShotModeEndsTheProgram) {
  Prepare("/S /O:LOG.TXT");
  host.SetFile("TAVELO.dat", "41\r\n");
  m.stateRead = true;
  m.stateNumber = "41";
  EXPECT_EQ(RewriteState(m).place, Place::kEndProgram);
}

}  // namespace
}  // namespace tavelo::core
