/*
 * Checks raw mode and its restoration on pseudo-terminals, so the terminal running the tests is
 * left alone. Signal handlers, the stop flag and exit hooks belong to the whole process, so cases
 * that need them run in a forked child, which reports through its exit status or the signal that
 * ended it. Terminal settings belong to the pty and not to a process, so the parent can compare
 * them after the child is gone.
 */
#include "host/linux/raw_mode.h"

#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace tavelo::host {
namespace {

// A pseudo-terminal whose slave side stands in for the keyboard terminal.
struct Pty {
  // A failed openpty leaves both descriptors at -1: the tests assert on slave, and the destructor
  // skips the closes.
  Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) master = slave = -1;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  termios Settings() const {
    termios t = {};
    tcgetattr(slave, &t);
    return t;
  }
  int master, slave;
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A cooked terminal as a login shell leaves it.
termios Cooked(const Pty& pty) {
  // The settings are read back after being set, so later comparisons use what the terminal really
  // holds. VMIN 1 makes the 0 of raw mode a visible change.
  termios t = pty.Settings();
  t.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
  t.c_iflag |= IXON | ICRNL;
  t.c_oflag |= OPOST | ONLCR;
  t.c_cc[VERASE] = 0x7F;
  t.c_cc[VMIN] = 1;
  tcsetattr(pty.slave, TCSANOW, &t);
  return pty.Settings();
}

TEST(TerminalTest, RawModeSetAndRestored) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  const termios cooked = Cooked(pty);
  unsigned char erase = 0;
  ASSERT_TRUE(EnterRawMode(pty.slave, &erase));
  EXPECT_EQ(erase, 0x7F);
  const termios raw = pty.Settings();
  struct Flag {
    const char* name;
    tcflag_t termios::*field;
    tcflag_t bit;
  };
  const Flag kOff[] = {
      {.name = "ECHO", .field = &termios::c_lflag, .bit = ECHO},
      {.name = "ICANON", .field = &termios::c_lflag, .bit = ICANON},
      {.name = "ISIG", .field = &termios::c_lflag, .bit = ISIG},
      {.name = "IEXTEN", .field = &termios::c_lflag, .bit = IEXTEN},
      {.name = "IXON", .field = &termios::c_iflag, .bit = IXON},
      {.name = "ICRNL", .field = &termios::c_iflag, .bit = ICRNL},
  };
  for (const Flag& f : kOff) EXPECT_EQ(raw.*f.field & f.bit, 0u) << f.name;
  EXPECT_EQ(raw.c_cc[VMIN], 0);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  EXPECT_EQ(raw.c_oflag, cooked.c_oflag);  // output as it was
  RestoreTerminal();
  EXPECT_TRUE(SameSettings(pty.Settings(), cooked));
  RestoreTerminal();  // a second time does nothing
  EXPECT_TRUE(SameSettings(pty.Settings(), cooked));
}

// A pipe fails tcgetattr, so EnterRawMode returns before it keeps any settings.
TEST(TerminalTest, NoTerminalNoRawMode) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  unsigned char erase = 0;
  EXPECT_FALSE(EnterRawMode(fds[0], &erase));
  close(fds[0]);
  close(fds[1]);
}

TEST(TerminalTest, ForegroundOnly) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  EXPECT_TRUE(MayUseTerminal(pty.slave));  // not this process's controlling terminal
  // A child in a new session takes the pty as its controlling terminal;
  // then it is in the foreground, and after moving itself into another
  // process group it is not.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // setsid comes before the child's first MayUseTerminal: it changes the process group, and
    // MayUseTerminal remembers the group it reads.
    if (setsid() < 0 || ioctl(pty.slave, TIOCSCTTY, 0) != 0) _exit(90);
    if (!MayUseTerminal(pty.slave)) _exit(1);
    // The second child only waits, so that its process group exists while it is made the
    // foreground group.
    const pid_t other = fork();
    if (other == 0) {
      pause();
      _exit(0);
    }
    setpgid(other, other);
    signal(SIGTTOU, SIG_IGN);
    if (tcsetpgrp(pty.slave, other) != 0) _exit(91);
    const bool background = !MayUseTerminal(pty.slave);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    // Exit codes tell the failures apart: 1 refused in the foreground, 2 allowed in the
    // background, 90 and 91 a setup step that failed.
    _exit(background ? 0 : 2);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs `body` in a child process that has the handlers and the pty in raw
// mode; returns the child's wait status. `setup` runs before the handlers
// are installed.
int InChild(
    const Pty& pty, const std::function<int()>& body, const std::function<void()>& setup = [] {}) {
  std::fflush(nullptr);  // nothing buffered may be written twice
  const pid_t pid = fork();
  if (pid == 0) {
    // The fatal-signal cases would otherwise be able to leave core files behind.
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // InstallSignalHandlers skips a stop signal that is ignored, and an ignored signal is
    // inherited across fork. The reset makes the result independent of how the tests were started;
    // setup follows it, so its own SIG_IGN survives.
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) signal(sig, SIG_DFL);
    setup();
    InstallSignalHandlers();
    unsigned char erase;
    if (!EnterRawMode(pty.slave, &erase)) _exit(90);
    // _exit skips the atexit hook, so a body that merely returns does not get the terminal
    // restored by it.
    _exit(body());
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

bool IsCooked(int fd) {
  termios t;
  return tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
}

TEST(TerminalTest, StopSignalsRestoreAndAskToStop) {
  // A fresh child for each signal, because the stop flag is never cleared once set.
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    const termios cooked = Cooked(pty);
    const int status = InChild(pty, [&] {
      if (StopSignalled()) return 1;
      // A process with one thread that signals itself has the signal delivered before kill
      // returns, so the flag can be read on the next line.
      kill(getpid(), sig);
      if (!StopSignalled()) return 2;
      return IsCooked(pty.slave) ? 0 : 3;  // restored in the handler already
    });
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0) << sig;
    EXPECT_TRUE(SameSettings(pty.Settings(), cooked)) << sig;
  }
}

TEST(TerminalTest, IgnoredHangupStaysIgnored) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  Cooked(pty);
  const int status = InChild(
      pty,
      [&] {
        kill(getpid(), SIGHUP);
        if (StopSignalled()) return 1;
        RestoreTerminal();
        return 0;
      },
      [] { signal(SIGHUP, SIG_IGN); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TerminalTest, ExitAndFatalSignalsRestore) {
  struct Case {
    const char* what;
    std::function<int()> body;
    int signal;  // 0: ends by exit status 7
  };
  // exit() restores through the atexit hook, the other two through OnFatalSignal, which raises the
  // signal again under its default action. A raise that returned would end the child with 50 or 51
  // and fail the WIFSIGNALED check.
  const Case kCases[] = {
      {"exit()", []() -> int { std::exit(7); }, 0},
      {"abort()", []() -> int { std::abort(); }, SIGABRT},
      {"SIGSEGV", [] { return raise(SIGSEGV) == 0 ? 50 : 51; }, SIGSEGV},
  };
  for (const Case& c : kCases) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    const termios cooked = Cooked(pty);
    const int status = InChild(pty, c.body);
    if (c.signal == 0) {
      ASSERT_TRUE(WIFEXITED(status)) << c.what;
      EXPECT_EQ(WEXITSTATUS(status), 7) << c.what;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << c.what;
      EXPECT_EQ(WTERMSIG(status), c.signal) << c.what;
    }
    EXPECT_TRUE(SameSettings(pty.Settings(), cooked)) << c.what;
  }
}

}  // namespace
}  // namespace tavelo::host
