// SIGTERM, SIGHUP and SIGINT sent by kill end the program as its normal end
// does: the channels closed, everything written out, the state file and the
// log whole.
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "bbs_board.h"
#include "support/child_process.h"

namespace tavelo::reliability {
namespace {

// The log holds whole blocks of first, first + 1, ... and nothing else.
long WholeBlocks(const std::string& log, long first) {
  std::string before;
  const std::vector<LogBlock> blocks = SplitLog(log, &before);
  EXPECT_EQ(before, "");
  long n = first;
  for (const LogBlock& b : blocks) {
    const TestMessage m = Numbered(n);
    EXPECT_EQ(b.number, n);
    EXPECT_EQ(MatchBlock(ReportBlockOf(MakeRecord(m), TextOf(m), 0, false), b.bytes),
              BlockMatch::kComplete)
        << b.bytes;
    ++n;
  }
  return n - first;
}

class StopSignal : public ::testing::TestWithParam<int> {};

// While the program waits between cycles.
TEST_P(StopSignal, WhileWaitingEndsAsTheNormalEnd) {
  ScratchDir dir;
  WriteBoard(dir.path(), Messages(42, 44), 0, true, "41");
  ChildProcess monitor({{ProgramPath(), "/O:REPORT.LOG"}, dir.path(), {"TZ=UTC"}});
  ASSERT_TRUE(monitor.WaitForText(" [END OF HOURLY CYCLE]", 20000)) << monitor.Output();
  monitor.Signal(GetParam());
  ASSERT_TRUE(monitor.Wait(20000));
  EXPECT_EQ(monitor.Describe(), "exit 0");
  EXPECT_EQ(monitor.Errors(), "");
  // All that was printed is out, and nothing after the last note.
  const std::string out = monitor.Output();
  const std::string note = " [END OF HOURLY CYCLE]";
  ASSERT_GE(out.size(), note.size());
  EXPECT_EQ(out.substr(out.size() - note.size()), note);
  EXPECT_EQ(WholeBlocks(ReadFile(dir / "REPORT.LOG"), 42), 3);
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "44\r\n");
  EXPECT_TRUE(StrayFiles(dir.path()).empty());
}

// While the log view waits at the end of a page, the log open for reading.
TEST_P(StopSignal, DuringTheLogViewLeavesTheLogAsItWas) {
  ScratchDir dir;
  WriteBoard(dir.path(), Messages(42, 45), 0, true, "41");
  ChildProcess monitor({{ProgramPath(), "/O:REPORT.LOG"}, dir.path(), {"TZ=UTC"}});
  ASSERT_TRUE(monitor.WaitForText(" [END OF HOURLY CYCLE]", 20000)) << monitor.Output();
  // The end-of-cycle note comes before the state rewrite, which follows the
  // log's write-out: the log is whole once the state file names 45.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir / "TAVELO.dat") == "45\r\n"; }, 20000));
  const std::string log = ReadFile(dir / "REPORT.LOG");
  const size_t shown = monitor.Output().size();
  monitor.Write("\x16");
  // The first page: the heading lines and 22 lines of the log.
  ASSERT_TRUE(monitor.WaitForOutput(
      [&](const std::string& s) {
        size_t lines = 0;
        for (size_t i = shown; i < s.size(); ++i) lines += s[i] == '\n';
        return lines >= 26 + 2 + 22;
      },
      20000))
      << monitor.Output();
  monitor.Signal(GetParam());
  ASSERT_TRUE(monitor.Wait(20000));
  EXPECT_EQ(monitor.Describe(), "exit 0");
  EXPECT_EQ(ReadFile(dir / "REPORT.LOG"), log);
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "45\r\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) {
                           switch (info.param) {
                             case SIGTERM: return std::string("Sigterm");
                             case SIGHUP: return std::string("Sighup");
                             default: return std::string("Sigint");
                           }
                         });

// A stop asked for in the middle of a long catch-up ends it after the message
// under way: the state file never names a message whose block is not whole
// in the log.
TEST(StopDuringCatchUp, KeepsTheStateAndTheLogWhole) {
  constexpr long kMessages = 1200;
  ScratchDir dir;
  WriteBoard(dir.path(), Messages(1, kMessages), 0, true, "0");
  std::mt19937 rng(77);
  const long at = std::uniform_int_distribution<long>(100, 900)(rng);
  ChildProcess monitor({{ProgramPath(), "/O:REPORT.LOG"}, dir.path(), {"TZ=UTC"}});
  const std::string summary =
      "\r\n" + std::string(6 - std::to_string(at).size(), ' ') + std::to_string(at) + " P ";
  ASSERT_TRUE(monitor.WaitForText(summary, 60000)) << monitor.Output().substr(0, 2000);
  monitor.Signal(SIGTERM);
  ASSERT_TRUE(monitor.Wait(60000));
  EXPECT_EQ(monitor.Describe(), "exit 0");
  // The cycle ends after the message under way: the state file names a
  // message at or after the one seen, and no message without its block.
  const std::string stateText = ReadFile(dir / "TAVELO.dat");
  ASSERT_TRUE(std::regex_match(stateText, std::regex("[0-9]+\r\n"))) << stateText;
  const long state = std::stol(stateText);
  const long whole = WholeBlocks(ReadFile(dir / "REPORT.LOG"), 1);
  EXPECT_GE(state, at);
  EXPECT_LE(state, kMessages);
  EXPECT_GE(whole, state);
  EXPECT_TRUE(StrayFiles(dir.path()).empty());
  std::printf("SIGTERM at message %ld: %ld blocks written, state file %ld\n", at, whole, state);
}

}  // namespace
}  // namespace tavelo::reliability
