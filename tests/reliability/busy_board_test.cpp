// The built program beside a BBS that changes its files under it: what only
// a real process shows. The base renamed away in the middle of the first
// cycle; a second monitor started in the same board.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs_board.h"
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

}  // namespace
}  // namespace tavelo::reliability
