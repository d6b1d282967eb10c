#include "host/linux/raw_mode.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tavelo::host {

namespace {

// Kept for the signal handlers: the settings are written before the
// descriptor, so a handler that sees the descriptor sees the settings.
termios savedSettings;
volatile sig_atomic_t savedFd = -1;
volatile sig_atomic_t stopSignalled = 0;
volatile sig_atomic_t windowChanged = 1;
// SIGHUP asks for the log's reopen instead of a stop (the keyboard is off).
volatile sig_atomic_t hangUpReopens = 0;
volatile sig_atomic_t reopenSignalled = 0;
bool handlersInstalled = false;

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};
// Every other signal whose default action ends the process (SIGALRM has a
// handler of its own, below; SIGIO is counted as a text's lease break,
// CountLeaseBreaks in file_locks.cpp).
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS,    SIGFPE,  SIGILL,    SIGABRT,
                                 SIGQUIT, SIGTRAP,   SIGSYS,  SIGXCPU,   SIGUSR1,
                                 SIGUSR2, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGPWR};
// Once a stop is asked for, SIGALRM comes this often, so that a call that
// blocks (a write to a pipe nobody reads, a read that no writer serves)
// returns with EINTR soon, also when the stop signal itself arrived just
// before the call began.
constexpr suseconds_t kStopTickUs = 100'000;

// Puts the kept settings back. SIGTTOU is blocked meanwhile, so that a
// process the shell has put into the background is not stopped by it.
void PutBack() {
  const int fd = savedFd;
  if (fd < 0) return;
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  const int saved = errno;
  while (tcsetattr(fd, TCSANOW, &savedSettings) != 0 && errno == EINTR) {
  }
  errno = saved;
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void OnStopSignal(int sig) {
  if (sig == SIGHUP && hangUpReopens != 0) {
    reopenSignalled = 1;
    return;
  }
  PutBack();
  if (stopSignalled == 0) {
    const int saved = errno;
    itimerval tick = {};
    tick.it_interval.tv_usec = kStopTickUs;
    tick.it_value.tv_usec = kStopTickUs;
    setitimer(ITIMER_REAL, &tick, nullptr);
    errno = saved;
  }
  stopSignalled = 1;
}

// The ticks after a stop only interrupt what blocks. A SIGALRM sent before
// any stop ends the process as it would have, with the terminal put back.
void OnAlarm(int sig) {
  if (stopSignalled != 0) return;
  PutBack();
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnFatalSignal(int sig) {
  PutBack();
  // The handler was reset to the default on entry: the signal now ends the
  // process as it would have.
  raise(sig);
}

void OnWindowChange(int) { windowChanged = 1; }

void AtExit() { RestoreTerminal(); }

}  // namespace

termios RawSettings(const termios& cooked) {
  termios raw = cooked;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  return raw;
}

bool MayUseTerminal(int fd) {
  // Not the controlling terminal (or one that has hung up, whose reads
  // tell the end): no job control applies.
  const pid_t foreground = tcgetpgrp(fd);
  if (foreground < 0) return true;
  // The program's own process group, asked once: it never changes it, and
  // after its start nobody else can. A child of a fork asks again.
  static pid_t own = -1;
  static const bool forgetAtFork = pthread_atfork(nullptr, nullptr, [] { own = -1; }) == 0;
  if (own < 0 || !forgetAtFork) own = getpgrp();
  return foreground == own;
}

bool EnterRawMode(int fd, unsigned char* erase) {
  termios cooked;
  if (tcgetattr(fd, &cooked) != 0) return false;
  const termios raw = RawSettings(cooked);
  savedSettings = cooked;
  savedFd = fd;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    savedFd = -1;
    return false;
  }
  *erase = cooked.c_cc[VERASE] == _POSIX_VDISABLE ? 0 : cooked.c_cc[VERASE];
  return true;
}

void RestoreTerminal() {
  PutBack();
  savedFd = -1;
}

void InstallSignalHandlers() {
  if (handlersInstalled) return;
  handlersInstalled = true;
  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);

  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
  // A write past the file-size limit then fails with EFBIG (a full disk)
  // instead of ending the program.
  sigaction(SIGXFSZ, &sa, nullptr);

  // No SA_RESTART: a wait in poll() returns at once on a stop signal.
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = 0;
  for (int sig : kStopSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }

  sa.sa_handler = OnAlarm;
  sa.sa_flags = 0;
  sigaction(SIGALRM, &sa, nullptr);

  // A signal ignored when the program started stays ignored.
  sa.sa_handler = OnFatalSignal;
  sa.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  for (int sig : kFatalSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }

  // SA_RESTART: a resize does not interrupt the program's transfers.
  sa.sa_handler = OnWindowChange;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);

  std::atexit(AtExit);
}

bool StopSignalled() { return stopSignalled != 0; }

void SetHangUpReopens(bool reopens) { hangUpReopens = reopens ? 1 : 0; }

bool ReopenSignalled() { return reopenSignalled != 0; }

bool TakeReopenSignal() {
  if (reopenSignalled == 0) return false;
  reopenSignalled = 0;
  return true;
}

int TerminalRowsOf(int fd) {
  winsize size = {};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

bool TakeWindowChange() {
  if (!handlersInstalled) return true;
  // Cleared before the caller asks the size: a resize after this sets the
  // mark again.
  if (windowChanged == 0) return false;
  windowChanged = 0;
  return true;
}

}  // namespace tavelo::host
