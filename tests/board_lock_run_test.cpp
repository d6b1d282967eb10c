// The one-monitor lock of the built program on a board seen through a FUSE
// view (bindfs) as well as in its own directory: with lock forwarding, a
// one-shot run on either side of a running monitor is refused; without it,
// a run through the view is told that a monitor elsewhere cannot be seen.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/monitor_fixture.h"
#include "support/mounts.h"
#include "support/program_run.h"

namespace tavelo::test {
namespace {

using host::MountKind;
using host::TestMount;

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<TestMessage> Messages(int first, int last) {
  std::vector<TestMessage> messages;
  for (int n = first; n <= last; ++n) {
    TestMessage msg;
    msg.number = static_cast<uint16_t>(n);
    messages.push_back(msg);
  }
  return messages;
}

RunOptions OneShotIn(const std::string& directory) {
  RunOptions options;
  options.args = {"/S", "/O:LOG.TXT"};
  options.directory = directory;
  return options;
}

const char kViewWarning[] =
    ", which keeps the monitor's lock to this view of the board: a second monitor through "
    "another view (the directory itself, another mount) cannot be detected\n";

struct LockRunRow {
  MountKind kind;
  bool forwarding;  // the view passes locks on to the board's directory
};

void PrintTo(const LockRunRow& row, std::ostream* os) { *os << MountKindName(row.kind); }

class BoardLockRunTest : public ::testing::TestWithParam<LockRunRow> {};

TEST_P(BoardLockRunTest, ASecondMonitorIsRefusedOrTheViewSaysItCannotTell) {
  const LockRunRow& row = GetParam();
  TestMount mount(row.kind);
  // Nothing new on the board: no run reports anything.
  for (int n = 41; n <= 42; ++n) Write(mount.lower() + "/" + std::to_string(n), MessageText(n));
  Write(mount.lower() + "/TAVELO.dat", "42\r\n");
  Write(mount.lower() + "/mail.mb", MakeBase(Messages(41, 42)));
  if (!mount.Mount()) GTEST_SKIP() << mount.reason();
  const std::string view = mount.path();
  const std::string board = std::filesystem::canonical(mount.lower()).string();
  const std::string viewWarning = "tavelo: warning: " + view + " is on ";

  // Alone, a run through the view says whether its lock reaches the board.
  {
    const RunResult alone = RunWithKeys(OneShotIn(view), "");
    EXPECT_EQ(alone.exitStatus, 0) << alone.errors;
    if (row.forwarding) {
      EXPECT_EQ(alone.errors, "");
    } else {
      EXPECT_EQ(alone.errors.rfind(viewWarning + "fuse", 0), 0u) << alone.errors;
      EXPECT_NE(alone.errors.find(kViewWarning), std::string::npos) << alone.errors;
    }
  }

  // A monitor at work through the view.
  RunOptions options;
  options.args = {"/M:99", "/O:LOG.TXT"};
  options.directory = view;
  ProgramRun monitor(options);
  ASSERT_TRUE(monitor.WaitForOutput("[END OF HOURLY CYCLE]"))
      << monitor.Output() << monitor.Errors();

  // On the board's own directory a one-shot run meets its lock only
  // where the view passes locks on.
  const RunResult direct = RunWithKeys(OneShotIn(mount.lower()), "");
  if (row.forwarding) {
    EXPECT_EQ(direct.exitStatus, 1);
    EXPECT_EQ(direct.errors.rfind("tavelo: another monitor (process ", 0), 0u) << direct.errors;
    const std::string tail = ") is running in " + board + "\n";
    ASSERT_GE(direct.errors.size(), tail.size());
    EXPECT_EQ(direct.errors.substr(direct.errors.size() - tail.size()), tail) << direct.errors;
  } else {
    EXPECT_EQ(direct.exitStatus, 0) << direct.errors;
    EXPECT_EQ(direct.errors, "");
  }
  // Through the same view it always does.
  const RunResult same = RunWithKeys(OneShotIn(view), "");
  EXPECT_EQ(same.exitStatus, 1);
  EXPECT_NE(same.errors.find(" is running in " + view + "\n"), std::string::npos) << same.errors;

  monitor.Send("\x05");  // Ctrl-E
  const RunResult ended = monitor.Finish();
  EXPECT_EQ(ended.exitStatus, 0) << ended.errors;
  std::ifstream state(mount.lower() + "/TAVELO.dat", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(state), {}), "42\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Views, BoardLockRunTest,
    ::testing::Values(LockRunRow{.kind = MountKind::kBindfs, .forwarding = false},
                      LockRunRow{.kind = MountKind::kBindfsLockForwarding, .forwarding = true}),
    [](const auto& info) { return host::MountKindName(info.param.kind); });

}  // namespace
}  // namespace tavelo::test
