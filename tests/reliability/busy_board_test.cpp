// The built program beside a BBS that changes its files under it: what only
// a real process shows. The base renamed away in the middle of the first
// cycle; a second monitor started in the same board.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bbs_board.h"
#include "core/monitor.h"
#include "support/child_process.h"

namespace tavelo::reliability {
namespace {

constexpr int kBoundMs = 20000;

// Reads at least `want` bytes from a non-blocking descriptor, waiting for
// them; false when the writer went away or the bound passed first (npos:
// everything until the writer goes).
bool ReadAtLeast(int fd, std::size_t want, std::string* into) {
  while (into->size() < want) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, kBoundMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
      return false;
    }
  }
  return true;
}

// The base is renamed away while the first cycle prints 42 (its block is
// longer than the printer FIFO holds, so the monitor waits inside it until
// the spooler reads on). A base this run has read is the BBS at work, not a
// wrong directory: the cycle is given up as a file in edit, 42 stays
// reported and is not repeated, and the run says "try again later".
TEST(BusyBoard, BaseRenamedAwayInTheFirstCycle) {
  ScratchDir dir;
  std::vector<TestMessage> board = Messages(42, 43);
  for (int i = 0; i < 2000; ++i) board[0].lines.push_back(std::string(60, 'a' + i % 26));
  WriteBoard(dir.path(), board, 0, true, "41");
  const fs::path fifo = dir / "printer";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ChildProcess run({{ProgramPath(), "/S"}, dir.path(), {"TZ=UTC", "TAVELO_LPT1=" + fifo.string()}});
  std::string printed;
  ASSERT_TRUE(ReadAtLeast(reader, 100, &printed)) << run.Errors();
  fs::rename(dir / "mail.mb", dir / "mail.old");
  // The rest, until the monitor has closed the printer.
  ReadAtLeast(reader, std::string::npos, &printed);
  close(reader);
  ASSERT_TRUE(run.Wait(kBoundMs));
  EXPECT_EQ(run.Describe(), "exit 75") << run.Errors();
  EXPECT_NE(run.Errors().find(" [FILE IN EDIT BY BBS]"), std::string::npos) << run.Errors();
  EXPECT_EQ(run.Errors().find("MAIL.MB not found"), std::string::npos) << run.Errors();
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "42\r\n");
  EXPECT_NE(printed.find("TAVELO [ZEPHO"), std::string::npos);
  EXPECT_EQ(printed.find("    43 "), std::string::npos);
}

// Every file of the directory with its bytes.
std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    files[e.path().filename().string()] = ReadFile(e.path());
  }
  return files;
}

// The numbers of the log's report blocks, each of them whole (-1 for one
// that is not the whole block of its message), and nothing before the first.
std::vector<long> WholeBlockNumbers(const std::string& log) {
  std::string before;
  std::vector<long> numbers;
  for (const LogBlock& b : SplitLog(log, &before)) {
    const TestMessage m = Numbered(b.number);
    const bool whole = MatchBlock(ReportBlockOf(MakeRecord(m), TextOf(m), 0, false), b.bytes) ==
                       BlockMatch::kComplete;
    numbers.push_back(whole ? b.number : -1);
  }
  EXPECT_EQ(before, "");
  return numbers;
}

// A program in the directories of PATH, "" when there is none.
std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const fs::path candidate = fs::path(dirs.substr(at, end - at)) / program;
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return "";
}

struct SecondMonitorRow {
  const char* name;
  // The first monitor runs under `flock -n DIR`, as a cron line that
  // serializes its runs starts it: the lock its parent holds is its own.
  bool wrapped;
};

void PrintTo(const SecondMonitorRow& c, std::ostream* os) { *os << c.name; }

class SecondMonitor : public ::testing::TestWithParam<SecondMonitorRow> {};

// A monitor runs at the console; a one-shot run started in the same board
// directory (a cron job) ends at once with status 1, names the process that
// holds the board, and writes nothing. Once the first has ended, the next
// run works the board as usual.
TEST_P(SecondMonitor, EndsAtOnceAndWritesNothing) {
  ScratchDir dir;
  WriteBoard(dir.path(), Messages(42, 44), 0, true, "41");
  std::vector<std::string> first = {ProgramPath(), "/O:REPORT.LOG"};
  if (GetParam().wrapped) {
    const std::string flock = OnPath("flock");
    if (flock.empty()) GTEST_SKIP() << "no flock(1) on PATH";
    first.insert(first.begin(), {flock, "-n", dir.path()});
  }
  ChildProcess monitor({first, dir.path(), {"TZ=UTC"}});
  ASSERT_TRUE(monitor.WaitForText(core::kBanner, kBoundMs)) << monitor.Errors();
  // The board is left quiet before it is compared: the cycle's reports
  // written, and the state rewritten after its end-of-cycle note.
  ASSERT_TRUE(monitor.WaitForText(" [END OF HOURLY CYCLE]", kBoundMs)) << monitor.Output();
  for (int i = 0; i < 2000 && ReadFile(dir / "TAVELO.dat") != "44\r\n"; ++i) usleep(10000);
  ASSERT_EQ(ReadFile(dir / "TAVELO.dat"), "44\r\n");
  const std::map<std::string, std::string> before = Contents(dir.path());

  ChildProcess second({{ProgramPath(), "/S", "/O:REPORT.LOG"}, dir.path(), {"TZ=UTC"}});
  second.CloseInput();
  ASSERT_TRUE(second.Wait(kBoundMs));
  EXPECT_EQ(second.Describe(), "exit 1");
  EXPECT_EQ(second.Output(), "");
  EXPECT_EQ(second.Errors(), "tavelo: another monitor (process " + std::to_string(monitor.pid()) +
                                 ") is running in " + fs::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(Contents(dir.path()), before);

  monitor.Write("\x05");
  ASSERT_TRUE(monitor.Wait(kBoundMs));
  EXPECT_EQ(monitor.Describe(), "exit 0") << monitor.Errors();
  EXPECT_EQ(monitor.Errors(), "");

  // A new message, and the board to itself: the next run reports it.
  WriteBoard(dir.path(), Messages(42, 45), 0, true, "44");
  ChildProcess third({{ProgramPath(), "/S", "/O:REPORT.LOG"}, dir.path(), {"TZ=UTC"}});
  third.CloseInput();
  ASSERT_TRUE(third.Wait(kBoundMs));
  EXPECT_EQ(third.Describe(), "exit 0") << third.Errors();
  EXPECT_EQ(third.Errors(), "");
  EXPECT_EQ(WholeBlockNumbers(ReadFile(dir / "REPORT.LOG")), (std::vector<long>{42, 43, 44, 45}));
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "45\r\n");
  EXPECT_TRUE(StrayFiles(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Board, SecondMonitor,
                         ::testing::Values(SecondMonitorRow{"BesideAMonitor", false},
                                           SecondMonitorRow{"BesideAMonitorUnderFlock", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavelo::reliability
