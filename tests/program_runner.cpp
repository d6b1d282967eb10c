/*
 * Runs a program as a child process on pipes or a pseudo-terminal and gathers what it writes until
 * it ends. The constructor opens the descriptors and forks. From then on Pump moves bytes from the
 * non-blocking read ends into the two output strings and Reap collects the exit status;
 * WaitForOutput and Finish alternate the two against a deadline. Once Reap has set exited_, the
 * process number is neither signalled nor waited for again.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tavelo::tests {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so call it directly after the failing call, before another one can overwrite it.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) Fail("fcntl");
}

void SetCloseOnExec(int fd) {
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) Fail("fcntl");
}

// The -1 makes a second call harmless and tells Pump that the stream has ended.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The test's environment with the run's entries put over it.
std::vector<std::string> Environment(const std::vector<std::string>& overrides) {
  // TZ=UTC goes first so that a TZ entry of the run, handled later, removes and replaces it.
  std::vector<std::string> entries = {"TZ=UTC"};
  entries.insert(entries.end(), overrides.begin(), overrides.end());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& entry : entries) {
    // The name keeps its '=', so "TZ=" does not match "TZDIR=/x".
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& s) { return s.compare(0, name.size(), name) == 0; });
    env.push_back(entry);
  }
  return env;
}

// A deadline that has passed gives 0, never a negative number, which poll() would take as waiting
// without limit.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

}  // namespace

// ---- ProgramRun ----

ProgramRun::ProgramRun(const RunOptions& options) : options_(options) {
  // A write to the input of a program that has ended must fail, not kill
  // the test.
  signal(SIGPIPE, SIG_IGN);

  int errors[2];
  // Close-on-exec keeps these ends out of the program; the dup2 copies on 0, 1 and 2 do not
  // inherit the flag. If the program held the write end of its own input, CloseInput could not
  // give it an end of file.
  if (pipe2(errors, O_CLOEXEC) < 0) Fail("pipe2");
  int childIn = -1;
  int childOut = -1;
  if (options_.input == RunOptions::Input::kTerminal) {
    int master = -1;
    winsize size = {};
    size.ws_row = static_cast<unsigned short>(options_.rows);
    size.ws_col = options_.rows > 0 ? 80 : 0;
    if (openpty(&master, &slave_, nullptr, nullptr, &size) < 0) Fail("openpty");
    SetCloseOnExec(master);
    SetCloseOnExec(slave_);
    // The terminal passes the program's bytes as they are (no LF to CR LF),
    // so that the output can be compared byte for byte.
    if (tcgetattr(slave_, &initial_) < 0) Fail("tcgetattr");
    initial_.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    if (tcsetattr(slave_, TCSANOW, &initial_) < 0) Fail("tcsetattr");
    // Read back because tcsetattr reports success even when only some of the changes were made;
    // initial_ must hold what the terminal really has.
    if (tcgetattr(slave_, &initial_) < 0) Fail("tcgetattr");
    // Both members now name one descriptor, so the destructor and Pump must take care to close it
    // once.
    input_ = master;
    outputFd_ = master;
    childIn = slave_;
    childOut = slave_;
  } else {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) < 0 || pipe2(out, O_CLOEXEC) < 0) Fail("pipe2");
    input_ = in[1];
    outputFd_ = out[0];
    childIn = in[0];
    childOut = out[1];
  }
  errorsFd_ = errors[0];

  std::vector<std::string> args = {options_.program};
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  // The pointers lead into args, which must not change or go away before execve. All of this is
  // built before the fork because the child may not allocate memory.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = Environment(options_.environment);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    // The child: only async-signal-safe calls from here on.
    if (options_.input == RunOptions::Input::kTerminal) {
      // A new session has no controlling terminal yet, which TIOCSCTTY requires. With the slave as
      // controlling terminal, typed control characters and window changes can raise signals in the
      // program.
      setsid();
      ioctl(childIn, TIOCSCTTY, 0);
    }
    dup2(childIn, 0);
    dup2(childOut, 1);
    dup2(errors[1], 2);
    // A failed chdir shows up as exit status 126 and a failed execve as 127. A relative program
    // path is resolved after this change of directory.
    if (!options_.directory.empty() && chdir(options_.directory.c_str()) < 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }

  // While the parent holds a write end, reading the pipe never reports an end of file.
  close(errors[1]);
  if (options_.input == RunOptions::Input::kPipe) {
    close(childIn);
    close(childOut);
  }
  // On a terminal this descriptor is also the input, so writes in Send become non-blocking too.
  SetNonBlocking(outputFd_);
  SetNonBlocking(errorsFd_);
}

ProgramRun::~ProgramRun() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (input_ != outputFd_) CloseFd(input_);
  CloseFd(outputFd_);
  CloseFd(errorsFd_);
  CloseFd(slave_);
}

void ProgramRun::Send(const std::string& bytes) {
  std::size_t done = 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options_.timeoutMs);
  while (done < bytes.size()) {
    const ssize_t n = write(input_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return;  // the program has ended its input
    }
    // A partial write goes on from where it stopped, and a full terminal queue is tried again
    // until the deadline; what is left then is dropped without an error.
    if (RemainingMs(deadline) == 0) return;
  }
}

void ProgramRun::CloseInput() {
  // On a terminal the same descriptor still has to deliver the output, so nothing is closed.
  if (options_.input == RunOptions::Input::kPipe) CloseFd(input_);
}

std::size_t ProgramRun::Pump(int waitMs) {
  if (outputFd_ < 0 && errorsFd_ < 0) return 0;
  // poll() passes over the entries whose descriptor is -1.
  pollfd fds[2] = {{outputFd_, POLLIN, 0}, {errorsFd_, POLLIN, 0}};
  // An interrupted poll() is no error here: the reads below cannot block and simply find nothing.
  if (poll(fds, 2, waitMs) < 0 && errno != EINTR) Fail("poll");
  std::size_t got = 0;
  for (int i = 0; i < 2; ++i) {
    int& fd = i == 0 ? outputFd_ : errorsFd_;
    std::string& sink = i == 0 ? output_ : errors_;
    while (fd >= 0) {
      char buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        break;
      } else {
        // End of file, or EIO on a terminal whose slave side is gone.
        if (fd == input_) input_ = -1;
        CloseFd(fd);
      }
    }
  }
  return got;
}

bool ProgramRun::Reap(bool block) {
  if (exited_) return true;
  const pid_t r = waitpid(pid_, &status_, block ? 0 : WNOHANG);
  if (r == pid_) exited_ = true;
  return exited_;
}

bool ProgramRun::Found(const std::string& text, std::size_t from) const {
  return output_.size() >= from && output_.find(text, from) != std::string::npos;
}

bool ProgramRun::WaitForOutput(const std::string& text, std::size_t from) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options_.timeoutMs);
  for (;;) {
    if (Found(text, from)) return true;
    if (exited_) {
      // The last output may still lie in the pipe after the exit, so it is drained before the
      // final look.
      while (Pump(0) > 0) {
      }
      return Found(text, from);
    }
    if (RemainingMs(deadline) == 0) return false;
    // Waits 50 ms at most, because the exit of a silent program is noticed only between two steps.
    Pump(std::min(RemainingMs(deadline), 50));
    Reap(false);
  }
}

void ProgramRun::Resize(int rows) {
  winsize size = {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = 80;
  if (ioctl(outputFd_, TIOCSWINSZ, &size) < 0) Fail("TIOCSWINSZ");
}

void ProgramRun::Signal(int signal) {
  if (pid_ > 0 && !exited_) kill(pid_, signal);
}

RunResult ProgramRun::Finish() {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options_.timeoutMs);
  while (!Reap(false)) {
    if (RemainingMs(deadline) == 0) {
      timedOut_ = true;
      kill(pid_, SIGKILL);
      Reap(true);
      break;
    }
    // Reading while waiting is needed: a program blocked on a full pipe would never exit.
    Pump(std::min(RemainingMs(deadline), 50));
  }
  // What the program wrote before it ended. On a terminal the slave side is
  // kept open here, so the master never reports an end: read until nothing
  // is left.
  while (Pump(0) > 0) {
  }
  RunResult result;
  result.output = output_;
  result.errors = errors_;
  result.timedOut = timedOut_;
  // Exit status 7 gives exitStatus 7 and signal 0; death by SIGTERM gives -1 and 15. After a
  // time-out both keep their defaults, so the SIGKILL sent above is not reported as the program's
  // own end.
  if (WIFEXITED(status_) && !timedOut_) result.exitStatus = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_) && !timedOut_) result.signal = WTERMSIG(status_);
  return result;
}

termios ProgramRun::TerminalSettings() const {
  termios now{};
  // Works even after the program has ended, as the slave side stays open here; a run on pipes gets
  // all zeros.
  if (slave_ >= 0 && tcgetattr(slave_, &now) < 0) Fail("tcgetattr");
  return now;
}

RunResult RunWithKeys(const RunOptions& options, const std::string& keys) {
  ProgramRun run(options);
  run.Send(keys);
  run.CloseInput();
  return run.Finish();
}

}  // namespace tavelo::tests
