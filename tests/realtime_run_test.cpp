// The built program in real time (TAVELO_REALTIME=1) without a keyboard
// (TAVELO_KEYS=none), as a service runs it: a message the BBS stores while
// the monitor waits is reported by a change cycle, on a local file system,
// on overlayfs and on a FUSE mount (bindfs), where the watch cannot see
// every change and the base's stamp is looked at instead; SIGTERM ends it
// with the state rewritten. Standard output is a pipe: the console comes
// as lines.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/monitor_fixture.h"
#include "support/mounts.h"
#include "support/program_run.h"
#include "support/report_texts.h"

namespace tavelo::test {
namespace {

using host::MountKind;
using host::TestMount;

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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

class RealtimeRunTest : public ::testing::TestWithParam<MountKind> {};

TEST_P(RealtimeRunTest, AMessageStoredWhileTheMonitorWaitsIsReportedWithinSeconds) {
  TestMount mount(GetParam());
  for (int n = 41; n <= 42; ++n) Write(mount.lower() + "/" + std::to_string(n), MessageText(n));
  Write(mount.lower() + "/TAVELO.dat", "42\r\n");
  Write(mount.lower() + "/mail.mb", MakeBase(Messages(41, 42)));
  if (!mount.Mount()) GTEST_SKIP() << mount.reason();
  const std::string dir = mount.path();

  RunOptions options;
  options.args = {"/O:LOG.TXT"};
  options.directory = dir;
  options.environment = {"TAVELO_REALTIME=1", "TAVELO_KEYS=none"};
  ProgramRun run(options);
  ASSERT_TRUE(run.WaitForOutput("[END OF HOURLY CYCLE]")) << run.Output() << run.Errors();
  // The end of standard input ends nothing without a keyboard.
  run.CloseInput();

  // The BBS stores 43: its text, then its record in the base's last,
  // partly filled slot, which a change cycle reads.
  const std::size_t from = run.Output().size();
  Write(dir + "/43", MessageText(43));
  Write(dir + "/mail.mb", MakeBase(Messages(41, 43), 0, 471));
  ASSERT_TRUE(run.WaitForOutput("[END OF CHANGE CYCLE]", from)) << run.Output() << run.Errors();
  EXPECT_NE(run.Output().find("    43 P", from), std::string::npos) << run.Output();

  run.Signal(SIGTERM);
  const RunResult result = run.Finish();
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(Read(dir + "/TAVELO.dat"), "43\r\n");
  EXPECT_NE(Read(dir + "/LOG.TXT").find(MessageText(43)), std::string::npos);
  // Lines, without the terminal's CR.
  EXPECT_EQ(result.output.find('\r'), std::string::npos);
  if (GetParam() == MountKind::kBindfs) {
    EXPECT_TRUE(std::regex_match(
        result.errors,
        std::regex("tavelo: warning: .* is on fuse[a-z.]*, which keeps the monitor's lock to "
                   "this view of the board: .*\n"
                   "tavelo: .* is on fuse[a-z.]*: changes are looked for every 1 s\n")))
        << result.errors;
  } else {
    EXPECT_EQ(result.errors, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Mounts, RealtimeRunTest,
                         ::testing::Values(MountKind::kLocal, MountKind::kOverlay,
                                           MountKind::kBindfs),
                         [](const auto& info) { return host::MountKindName(info.param); });

// Where a summary line of message n stands in the console's lines, from
// byte `from` on (npos: nowhere).
std::size_t LineOf(const std::string& output, int n, std::size_t from = 0) {
  char start[16];
  std::snprintf(start, sizeof start, "\n%6d ", n);
  return output.find(start, from);
}

// The simulated BBS beside the built program in real time. It stores three
// messages before the monitor starts, the newest in the base's last, partly
// filled slot: the first cycle reports all three. Then it stores three more
// while the monitor waits, and falls quiet: change cycles report them, the
// newest too, which nothing after it comes to push out of the last slot.
// Each message is on the console once and in the log once.
TEST(RealtimeBesideTheSimulator, EveryMessageIsReportedTheNewestToo) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  for (int n = 41; n <= 42; ++n) Write(dir.path() + "/" + std::to_string(n), MessageText(n));
  Write(dir.path() + "/TAVELO.dat", "42\r\n");
  Write(dir.path() + "/mail.mb", MakeBase(Messages(41, 42)));
  const auto simulate = [&](int messages) {
    ChildProcess sim({{SimulatorPath(),
                       "--dir",
                       dir.path(),
                       "--every",
                       "0.2",
                       "--messages",
                       std::to_string(messages),
                       "--seconds",
                       "20",
                       "--gap",
                       "0",
                       "--held",
                       "0",
                       "--rewrite",
                       "0",
                       "--counter",
                       "0",
                       "--edit",
                       "0",
                       "--lock",
                       "0"},
                      "",
                      {},
                      false,
                      false});
    ASSERT_TRUE(sim.Wait(30000)) << sim.Errors();
    ASSERT_EQ(sim.Describe(), "exit 0") << sim.Errors();
  };
  simulate(3);  // 43 to 45

  RunOptions options;
  options.args = {"/O:LOG.TXT"};
  options.directory = dir.path();
  options.environment = {"TAVELO_REALTIME=1", "TAVELO_KEYS=none"};
  ProgramRun run(options);
  ASSERT_TRUE(run.WaitForOutput("[END OF HOURLY CYCLE]")) << run.Output() << run.Errors();
  const std::string first = run.Output();
  EXPECT_NE(LineOf(first, 45), std::string::npos) << first;

  simulate(3);  // 46 to 48
  ASSERT_TRUE(run.WaitForOutput("    48 ", first.size())) << run.Output() << run.Errors();
  run.Signal(SIGTERM);
  const RunResult result = run.Finish();
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(Read(dir.path() + "/TAVELO.dat"), "48\r\n");
  std::vector<long> logged;
  for (const LogBlock& block : SplitLog(Read(dir.path() + "/LOG.TXT"), nullptr)) {
    logged.push_back(block.number);
  }
  EXPECT_EQ(logged, (std::vector<long>{43, 44, 45, 46, 47, 48}));
  for (int n = 43; n <= 48; ++n) {
    const std::size_t at = LineOf(result.output, n);
    EXPECT_NE(at, std::string::npos) << n << "\n" << result.output;
    EXPECT_EQ(LineOf(result.output, n, at + 1), std::string::npos) << n << "\n" << result.output;
  }
}

// A setting the monitor does not understand ends the start with status 1
// and a line that says why; nothing of the board is touched.
TEST(RealtimeSettingsRun, AnUnknownSettingEndsTheStart) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  for (const std::string setting : {"TAVELO_REALTIME=2s", "TAVELO_KEYS=off"}) {
    RunOptions options;
    options.args = {"/O:LOG.TXT"};
    options.directory = dir.path();
    options.environment = {setting};
    const RunResult result = RunWithKeys(options, "");
    EXPECT_EQ(result.exitStatus, 1) << setting;
    EXPECT_EQ(result.output, "") << setting;
    EXPECT_EQ(result.errors.rfind("tavelo: " + setting.substr(0, setting.find('=')) + "=", 0), 0u)
        << result.errors;
  }
  EXPECT_FALSE(std::ifstream(dir.path() + "/LOG.TXT").good());
}

}  // namespace
}  // namespace tavelo::test
