#include "platform/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tavelo::platform {

namespace {

// Kept for the signal handlers: the settings are written before the
// descriptor, so a handler that sees the descriptor sees the settings.
termios savedSettings;
volatile sig_atomic_t savedFd = -1;
volatile sig_atomic_t stopSignalled = 0;
volatile sig_atomic_t windowChanged = 1;
bool handlersInstalled = false;

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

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

void OnStopSignal(int) {
  PutBack();
  stopSignalled = 1;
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
  return foreground == getpgrp();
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

  // No SA_RESTART: a wait in poll() returns at once on a stop signal.
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = 0;
  for (int sig : kStopSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }

  sa.sa_handler = OnFatalSignal;
  sa.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);

  // SA_RESTART: a resize does not interrupt the program's transfers.
  sa.sa_handler = OnWindowChange;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);

  std::atexit(AtExit);
}

bool StopSignalled() { return stopSignalled != 0; }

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

}  // namespace tavelo::platform
