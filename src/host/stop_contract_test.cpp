// The stop signals' contract: on Linux each of SIGTERM, SIGHUP and SIGINT,
// on the double a stop request, asks the program to end; the request
// stays, and a wait for a key returns at once from then on. Where the
// keyboard is off, SIGHUP (on the double a reopen request) asks for the
// log's reopen instead, once for each time, and ends the wait it comes in. A signal's stop
// is for good in the process it reaches, so on Linux each case runs in a
// child process with a host of its own that installs the handlers. That a
// signal also ends a wait already under way, and that a broken output pipe
// asks for a stop, need a real process and pipe:
// host/linux/terminal_test.cpp.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>

#include "host/fake/host.h"
#include "host/linux/host.h"
#include "support/piped_host.h"

namespace tavelo::host {
namespace {

// What a case notes: "<step>:<stop requested>" for each step.
using StopChecks = std::function<std::string(Host& host, const std::function<void()>& askToStop)>;

class LinuxStopSide {
 public:
  static constexpr bool kLinux = true;
  // Runs `checks` in a child process whose host handles the stop signals;
  // asking to stop sends `signal` to that process.
  std::string Run(int signal, const StopChecks& checks, bool keyboard = true) {
    piped::Pipe results;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      for (int s : {SIGTERM, SIGHUP, SIGINT}) ::signal(s, SIG_DFL);
      piped::Pipe in, out;
      LinuxHost host(HostStreams{in.fd[0], out.fd[1], out.fd[1], true, keyboard});
      const std::string got = checks(host, [signal] { kill(getpid(), signal); });
      _exit(write(results.fd[1], got.data(), got.size()) == static_cast<ssize_t>(got.size()) ? 0
                                                                                             : 1);
    }
    results.CloseWrite();
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return piped::Drain(results.fd[0]);
  }
  // The same with the keyboard off; asking sends SIGHUP.
  std::string RunReopen(const StopChecks& checks) { return Run(SIGHUP, checks, false); }
};

class FakeStopSide {
 public:
  static constexpr bool kLinux = false;
  std::string Run(int, const StopChecks& checks) {
    FakeHost host;
    return checks(host, [&host] { host.RequestStop(); });
  }
  std::string RunReopen(const StopChecks& checks) {
    FakeHost host;
    host.SetKeyboard(false);
    return checks(host, [&host] { host.RequestReopen(); });
  }
};

template <typename Side>
class StopSignalsContractTest : public ::testing::Test {
 protected:
  Side side;
};

using StopSides = ::testing::Types<LinuxStopSide, FakeStopSide>;

class StopSideNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return T::kLinux ? "LinuxHost" : "FakeHost";
  }
};

TYPED_TEST_SUITE(StopSignalsContractTest, StopSides, StopSideNames);

TYPED_TEST(StopSignalsContractTest, AStopAskedForStaysAndEndsEveryWait) {
  struct Case {
    const char* name;
    int signal;
  };
  const Case kCases[] = {
      {.name = "SIGTERM", .signal = SIGTERM},
      {.name = "SIGHUP", .signal = SIGHUP},
      {.name = "SIGINT", .signal = SIGINT},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string got = this->side.Run(c.signal, [](Host& host, const auto& askToStop) {
      const auto note = [&](const char* step) {
        return std::string(step) + ":" + (host.stop.StopRequested() ? "stop" : "go") + " ";
      };
      std::string steps = note("start");
      askToStop();
      steps += note("asked");
      // A wait of ten minutes returns at once: the test would time out
      // otherwise on Linux, and the double's clock does not move.
      const LocalTime before = host.clock.Now();
      host.terminal.WaitForKey(600'000);
      host.terminal.WaitForKey(600'000);
      steps += note("waited");
      if (host.terminal.Wait(600'000, nullptr, nullptr) != Wake::kStop) steps += "woke otherwise ";
      if (!TypeParam::kLinux && host.clock.Now().minute != before.minute) steps += "clock moved ";
      steps += host.terminal.ReadKey().status == KeyRead::Status::kNone ? "no key" : "a key";
      return steps;
    });
    EXPECT_EQ(got, "start:go asked:stop waited:stop no key");
  }
}

TYPED_TEST(StopSignalsContractTest, AHangUpWithoutTheKeyboardAsksForTheLogsReopen) {
  const std::string got = this->side.RunReopen([](Host& host, const auto& askToReopen) {
    std::string steps = host.stop.TakeReopenRequest() ? "at start " : "none ";
    askToReopen();
    askToReopen();
    // The wait ends on the request, which it leaves to be taken.
    if (host.terminal.Wait(600'000, nullptr, nullptr) == Wake::kReopen) steps += "woke ";
    steps += host.stop.TakeReopenRequest() ? "taken " : "not taken ";
    steps += host.stop.TakeReopenRequest() ? "twice " : "once ";
    steps += host.stop.StopRequested() ? "stop" : "go";
    return steps;
  });
  EXPECT_EQ(got, "none woke taken once go");
}

}  // namespace
}  // namespace tavelo::host
