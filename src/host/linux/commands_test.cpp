// The command seam on Linux: small scripts in a scratch directory tell what
// they were given (arguments, environment, input, descriptors, signals).
// Only the real runner can show these; the core's tests run the double.
#include "host/linux/commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace tavelo::host {
namespace {

using Status = CommandState::Status;

// Polls until the command has ended, within a bound: the pidfd wakes the
// wait as soon as it has.
CommandState WaitEnded(LinuxCommands& commands, CommandId id, int boundMs = 10'000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  for (;;) {
    CommandState state = commands.Poll(id);
    if (state.status != Status::kRunning || std::chrono::steady_clock::now() > until) return state;
    commands.WaitForCommands(200);
  }
}

class LinuxCommandsTest : public ::testing::Test {
 protected:
  // A script of the scratch directory, run by /bin/sh.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = (dir / name).string();
    EXPECT_TRUE(dir.Write(name, "#!/bin/sh\n" + body));
    EXPECT_EQ(chmod(path.c_str(), 0755), 0);
    return path;
  }

  CommandState RunToEnd(const CommandRun& run) {
    const CommandStart started = commands.Start(run);
    EXPECT_EQ(started.systemError, 0);
    if (started.systemError != 0) return CommandState{Status::kExited, -1};
    return WaitEnded(commands, started.id);
  }

  test::ScratchDir dir;
  LinuxCommands commands;
};

TEST_F(LinuxCommandsTest, GivesArgumentsEnvironmentAndInputAsTheyAre) {
  ASSERT_TRUE(dir.ok());
  const std::string out = (dir / "out").string();
  const std::string script = Script("tell",
                                    "out=\"$1\"; shift\n"
                                    "printf '%s|' \"$@\" > \"$out.args\"\n"
                                    "printf '%s' \"$TAVELO_MSG_SUBJECT\" > \"$out.subject\"\n"
                                    "printf '%s' \"$HOME\" > \"$out.home\"\n"
                                    "cat > \"$out.input\"\n");
  CommandRun run;
  run.arguments = {script, out, "$(touch x)", "; rm -rf ~", "\"q'"};
  run.environment = {{"TAVELO_MSG_SUBJECT", "$(touch " + (dir / "y").string() + ") `id` ; x"},
                     {"HOME", "/nowhere"}};
  run.input = "line one\nline two\n";
  const CommandState end = RunToEnd(run);
  EXPECT_EQ(end.status, Status::kExited);
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(test::ReadFile(out + ".args"), "$(touch x)|; rm -rf ~|\"q'|");
  EXPECT_EQ(test::ReadFile(out + ".subject"), "$(touch " + (dir / "y").string() + ") `id` ; x");
  EXPECT_EQ(test::ReadFile(out + ".home"), "/nowhere");
  EXPECT_EQ(test::ReadFile(out + ".input"), "line one\nline two\n");
  EXPECT_FALSE(dir.Read("x").has_value());
  EXPECT_FALSE(dir.Read("y").has_value());
}

TEST_F(LinuxCommandsTest, LeaksNoDescriptorAndResetsEverySignal) {
  ASSERT_TRUE(dir.ok());
  // A descriptor of the monitor's without close-on-exec, an ignored signal
  // and a blocked one: the command must see none of them.
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldPipe;
  struct sigaction oldIo;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &oldPipe), 0);
  ASSERT_EQ(sigaction(SIGIO, &ignore, &oldIo), 0);
  sigset_t block;
  sigset_t oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &block, &oldMask), 0);

  const std::string out = (dir / "out").string();
  // The shell's own descriptors as /proc lists them for a program it runs
  // (ls, whose directory stream is the one more), and its signal masks.
  const std::string script = Script("fds",
                                    "for fd in /proc/self/fd/*; do :; done\n"
                                    "ls -l /proc/self/fd > \"$1.fds\"\n"
                                    "readlink /proc/self/fd/0 > \"$1.in\"\n"
                                    "grep -E '^Sig(Ign|Blk):' /proc/self/status > \"$1.sig\"\n");
  CommandRun run;
  run.arguments = {script, out};
  run.input = "x";
  const CommandState end = RunToEnd(run);
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  sigaction(SIGIO, &oldIo, nullptr);
  close(leaked);
  EXPECT_EQ(end.status, Status::kExited);

  std::vector<std::string> fds;
  const std::string listing = test::ReadFile(out + ".fds");
  std::size_t at = 0;
  while (at < listing.size()) {
    const std::size_t end_ = listing.find('\n', at);
    const std::string line = listing.substr(at, end_ - at);
    at = end_ == std::string::npos ? listing.size() : end_ + 1;
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::size_t name = line.rfind(' ', arrow - 1);
    const std::string target = line.substr(arrow + 4);
    if (target.find("/proc/") == 0) continue;  // ls's own directory stream
    fds.push_back(line.substr(name + 1, arrow - name - 1) + "=" + target);
  }
  ASSERT_EQ(fds.size(), 3u) << listing;
  EXPECT_EQ(fds[0].substr(0, 2), "0=");
  EXPECT_EQ(fds[1], "1=" + (dir / "out.fds").string());
  EXPECT_EQ(fds[2].substr(0, 7), "2=pipe:");  // its standard error, which the seam reads
  EXPECT_NE(test::ReadFile(out + ".in").find("tavelo-notify"), std::string::npos);
  // Every signal at its default: glibc's posix_spawn leaves only its own two
  // internal signals (32 and 33, below SIGRTMIN) ignored, which a program's
  // C library sets up for itself when it uses them.
  const std::string sig = test::ReadFile(out + ".sig");
  ASSERT_EQ(sig.size(), 50u) << sig;
  EXPECT_EQ(sig.substr(0, 25), "SigBlk:\t0000000000000000\n");
  const uint64_t ignored = std::stoull(sig.substr(33, 16), nullptr, 16);
  EXPECT_EQ(ignored & ~uint64_t{0x180000000}, 0u) << sig;
}

struct StartRow {
  const char* name;
  std::string program;  // "@" stands for the scratch directory
  int error;
};

void PrintTo(const StartRow& row, std::ostream* os) { *os << row.name; }

class LinuxCommandsStartTest : public LinuxCommandsTest,
                               public ::testing::WithParamInterface<StartRow> {};

TEST_P(LinuxCommandsStartTest, TellsWhyAProgramCannotStart) {
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.Write("plain", "not a program\n"));
  std::string program = GetParam().program;
  if (program[0] == '@') program = dir.path() + program.substr(1);
  CommandRun run;
  run.arguments = {program};
  EXPECT_EQ(commands.Start(run).systemError, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, LinuxCommandsStartTest,
    ::testing::Values(StartRow{"NotInPath", "tavelo-no-such-program-here", ENOENT},
                      StartRow{"NoSuchFile", "@/missing", ENOENT},
                      StartRow{"NotExecutable", "@/plain", EACCES}, StartRow{"Empty", "", ENOENT}));

TEST_F(LinuxCommandsTest, TellsTheExitStatus) {
  CommandRun run;
  run.arguments = {"sh", "-c", "exit 3"};
  const CommandState end = RunToEnd(run);
  EXPECT_EQ(end.status, Status::kExited);
  EXPECT_EQ(end.code, 3);
}

TEST_F(LinuxCommandsTest, EndsTheCommandAndWhatItStarted) {
  ASSERT_TRUE(dir.ok());
  const std::string out = (dir / "pid").string();
  // The shell ignores SIGTERM; its child (a sleep) does not. The shell
  // writes the child's number, then waits for it.
  const std::string script = Script("hang",
                                    "trap '' TERM\n"
                                    "sleep 1000 & echo $! > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\n"
                                    "while :; do wait; done\n");
  CommandRun run;
  run.arguments = {script, out};
  const CommandStart started = commands.Start(run);
  ASSERT_EQ(started.systemError, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!dir.Read("pid") && std::chrono::steady_clock::now() < until) {
    commands.WaitForCommands(20);
  }
  ASSERT_TRUE(dir.Read("pid").has_value());
  const pid_t sleeper = static_cast<pid_t>(std::stol(*dir.Read("pid")));

  commands.End(started.id, false);
  EXPECT_EQ(commands.Poll(started.id).status, Status::kRunning);
  commands.End(started.id, true);
  const CommandState end = WaitEnded(commands, started.id);
  EXPECT_EQ(end.status, Status::kSignalled);
  EXPECT_EQ(end.code, SIGKILL);
  // The sleep was in the group: SIGTERM ended it (reaped by init, or
  // nobody: it is gone or a zombie, never running).
  std::string state;
  for (int i = 0; i < 500; ++i) {
    const auto stat = test::ReadFile("/proc/" + std::to_string(sleeper) + "/stat");
    const std::size_t paren = stat.rfind(')');
    state = paren == std::string::npos ? "gone" : stat.substr(paren + 2, 1);
    if (state != "S" && state != "R") break;
    commands.WaitForCommands(10);
  }
  EXPECT_TRUE(state == "gone" || state == "Z") << state;
}

TEST(SplitCommandLineTest, SplitsAtBlanksOnly) {
  EXPECT_EQ(SplitCommandLine("  mail-me  -t\t'a b' \"c\" $HOME "),
            (std::vector<std::string>{"mail-me", "-t", "'a", "b'", "\"c\"", "$HOME"}));
  EXPECT_TRUE(SplitCommandLine(" \t ").empty());
}

}  // namespace
}  // namespace tavelo::host
