// The simulator's forward locks, as another process sees them: each kind of
// lock holds the whole file against a reader for as long as the simulator's
// log says, also while the simulator goes on writing the locked base (a
// POSIX lock would be dropped by closing any other descriptor of the file).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "bbs_board.h"
#include "support/child_process.h"

namespace tavelo::reliability {
namespace {

// Whether a reader of the file meets a conflicting lock (fcntl, OFD or flock).
bool HeldAgainstReaders(const fs::path& p) {
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  bool held = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  if (!held && flock(fd, LOCK_SH | LOCK_NB) != 0) held = errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// Waits until the simulator's log holds `text` after byte `from`; gives its
// position, or npos when the simulator has ended first (or the bound ran out).
size_t WaitForLog(ChildProcess& sim, const fs::path& log, const std::string& text, size_t from) {
  size_t at = std::string::npos;
  WaitUntil(
      [&] {
        const std::string s = ReadFile(log);
        at = s.size() > from ? s.find(text, from) : std::string::npos;
        return at != std::string::npos || !sim.Running();
      },
      60000);
  return at;
}

class SimulatorLock : public ::testing::TestWithParam<const char*> {};

TEST_P(SimulatorLock, HoldsTheBaseWhileItWritesIt) {
  ScratchDir dir;
  const fs::path bbs = dir / "bbs";
  fs::create_directories(bbs);
  TestMessage m = StoredMessage();
  m.number = 10;
  m.lines = {"one"};
  WriteBoard(bbs, {m}, 0, false, "9");
  const fs::path log = dir / "sim.log";
  ChildProcess sim({{SimulatorPath(),
                     "--dir",
                     bbs.string(),
                     "--log",
                     log.string(),
                     "--every",
                     "0.05",
                     "--gap",
                     "0",
                     "--messages",
                     "30",
                     "--seed",
                     "1",
                     "--lock",
                     "100",
                     "--lock-on",
                     "base",
                     "--lock-kind",
                     GetParam(),
                     "--busy",
                     "0.6",
                     "--edit",
                     "0",
                     "--rewrite",
                     "0",
                     "--counter",
                     "0",
                     "--held",
                     "0"},
                    "",
                    {},
                    false,
                    false});
  const std::string locked = std::string("lock mail.mb - - forward ") + GetParam();
  const size_t lockAt = WaitForLog(sim, log, locked, 0);
  ASSERT_NE(lockAt, std::string::npos) << ReadFile(log);
  EXPECT_TRUE(HeldAgainstReaders(bbs / "mail.mb"));
  // The simulator stores another message through the locked base; the lock
  // is still there unless the log has meanwhile said it is gone.
  const size_t writeAt = WaitForLog(sim, log, " new-record ", lockAt);
  ASSERT_NE(writeAt, std::string::npos) << ReadFile(log);
  const bool held = HeldAgainstReaders(bbs / "mail.mb");
  const std::string soFar = ReadFile(log);
  if (soFar.find("unlock mail.mb", lockAt) == std::string::npos) {
    EXPECT_TRUE(held) << soFar.substr(lockAt);
  }
  ASSERT_TRUE(sim.Wait(60000));
  EXPECT_EQ(sim.Describe(), "exit 0") << sim.Errors();
  EXPECT_FALSE(HeldAgainstReaders(bbs / "mail.mb"));
  EXPECT_EQ(ParseSimLog(ReadFile(log)).errors, 0) << ReadFile(log);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SimulatorLock, ::testing::Values("ofd", "posix", "flock"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace tavelo::reliability
