// The monitor in real time (TAVELO_REALTIME=1, no keyboard) beside the
// simulated BBS for half a minute: a message every 0.3 s, so that the board
// is never quiet for S seconds; alone, or among the BBS's busy events (texts
// in edit, forward locks of every kind, read counts rewritten, records
// written before or after their texts). Once the BBS has stopped, every
// message it stored is on the console and in the log, the newest too (in
// the base's last, partly filled slot, with nothing after it), each once and
// in order.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bbs_board.h"
#include "support/child_process.h"

namespace tavelo::reliability {
namespace {

constexpr int kBoundMs = 120000;

// The numbers of the console's summary lines, in the order shown: the
// number in six columns, a blank, and the type letter (a removed note has
// "[" there).
std::vector<long> Shown(const std::string& console) {
  static const std::regex kSummary("^( *[0-9]+) [^ \\[].*");
  std::vector<long> numbers;
  std::istringstream lines(console);
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, match, kSummary) && match.length(1) == 6) {
      numbers.push_back(std::stol(match.str(1)));
    }
  }
  return numbers;
}

// The simulator's options besides its directory, pace and times file.
struct SoakRow {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const SoakRow& row, std::ostream* os) { *os << row.name; }

class RealtimeSoak : public ::testing::TestWithParam<SoakRow> {};

TEST_P(RealtimeSoak, EveryMessageIsReportedOnceTheNewestToo) {
  ScratchDir dir;
  const fs::path bbs = dir / "bbs";
  fs::create_directories(bbs);
  WriteBoard(bbs, Messages(1, 5), 0, false, "5");
  const fs::path times = dir / "times";

  ChildProcess monitor({{ProgramPath(), "/O:REPORT.LOG"},
                        bbs.string(),
                        {"TZ=UTC", "TAVELO_REALTIME=1", "TAVELO_KEYS=none"}});
  ASSERT_TRUE(monitor.WaitForText(" CYCLE]", 20000)) << monitor.Output() << monitor.Errors();

  std::vector<std::string> argv = {SimulatorPath(), "--dir", bbs.string(), "--seconds",   "30",
                                   "--every",       "0.3",   "--times",    times.string()};
  argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
  ChildProcess sim({argv, "", {}, false, false});
  ASSERT_TRUE(sim.Wait(kBoundMs)) << sim.Errors();
  ASSERT_EQ(sim.Describe(), "exit 0") << sim.Errors();

  std::vector<long> stored;
  std::istringstream lines(ReadFile(times));
  for (long n = 0; lines >> n;) {
    stored.push_back(n);
    std::string seconds;
    lines >> seconds;
  }
  ASSERT_GT(stored.size(), 50u);

  ASSERT_TRUE(monitor.WaitForOutput(
      [&](const std::string& out) {
        const std::vector<long> shown = Shown(out);
        return !shown.empty() && shown.back() >= stored.back();
      },
      kBoundMs))
      << monitor.Output() << monitor.Errors();
  monitor.Signal(SIGTERM);
  ASSERT_TRUE(monitor.Wait(20000));
  EXPECT_EQ(monitor.Describe(), "exit 0") << monitor.Errors();
  EXPECT_EQ(monitor.Errors(), "");

  EXPECT_EQ(Shown(monitor.Output()), stored) << monitor.Output();
  std::vector<long> logged;
  for (const LogBlock& block : SplitLog(ReadFile(bbs / "REPORT.LOG"), nullptr)) {
    logged.push_back(block.number);
  }
  EXPECT_EQ(logged, stored);
  EXPECT_EQ(ReadFile(bbs / "TAVELO.dat"), std::to_string(stored.back()) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Boards, RealtimeSoak,
                         ::testing::Values(
                             // Only new messages, each text before its record or after it.
                             SoakRow{"Stores",
                                     {"--gap", "0", "--held", "0", "--rewrite", "0", "--counter",
                                      "0", "--edit", "0", "--lock", "0"}},
                             SoakRow{"StoresAmongBusyEvents",
                                     {"--gap",     "0.2",    "--order", "random",      "--seed",
                                      "27",        "--held", "20",      "--rewrite",   "40",
                                      "--counter", "10",     "--edit",  "10",          "--lock",
                                      "10",        "--busy", "1.5",     "--lock-kind", "random"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavelo::reliability
