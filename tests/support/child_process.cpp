#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tavelo::test {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void MakePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe");
}

}  // namespace

std::string ProgramPath() {
  const char* p = std::getenv("TAVELO_TEST_PROGRAM");
  if (p && *p) return p;
#ifdef TAVELO_PROGRAM
  return TAVELO_PROGRAM;
#else
  return "tavelo";
#endif
}

std::string SimulatorPath() {
  const char* p = std::getenv("TAVELO_TEST_SIMULATOR");
  if (p && *p) return p;
#ifdef TAVELO_BBS_SIM
  return TAVELO_BBS_SIM;
#else
  return "bbs_sim";
#endif
}

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ChildProcess::ChildProcess(const SpawnOptions& o) {
  // A broken input pipe must not end the test.
  signal(SIGPIPE, SIG_IGN);
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  int master = -1, slave = -1;
  if (o.terminal) {
    winsize size = {};
    size.ws_row = static_cast<unsigned short>(o.rows);
    size.ws_col = o.rows > 0 ? 80 : 0;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) Fail("openpty");
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    if (tcgetattr(slave, &initial_) != 0) Fail("tcgetattr");
    if (o.passBytes) {
      initial_.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
      if (tcsetattr(slave, TCSANOW, &initial_) != 0) Fail("tcsetattr");
      if (tcgetattr(slave, &initial_) != 0) Fail("tcgetattr");
    }
  }
  if (!o.terminal || o.inputFromPipe) MakePipe(in);
  if (!o.terminal) MakePipe(out);
  MakePipe(err);

  std::vector<char*> argv;
  for (const std::string& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The environment is made before the fork: the child may only make
  // async-signal-safe calls, and the test has threads.
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string& add : o.env) {
      replaced |= entry.substr(0, entry.find('=') + 1) == add.substr(0, add.find('=') + 1);
    }
    if (!replaced) envStrings.push_back(entry);
  }
  for (const std::string& add : o.env) envStrings.push_back(add);
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    // The child: only async-signal-safe calls from here on.
    if (o.terminal) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
    }
    int stdinFd = in[0];
    if (o.terminal && !o.inputFromPipe) stdinFd = slave;
    if (!o.terminal && !o.inputFromPipe) stdinFd = devNull;
    dup2(stdinFd, 0);
    dup2(o.terminal ? slave : out[1], 1);
    dup2(err[1], 2);
    if (!o.dir.empty() && chdir(o.dir.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(devNull);
  if (in[0] >= 0) close(in[0]);
  if (out[1] >= 0) close(out[1]);
  close(err[1]);
  if (o.terminal) {
    terminal_ = slave;
    output_ = master;
    input_ = o.inputFromPipe ? in[1] : master;
  } else {
    output_ = out[0];
    input_ = in[1];
  }
  errors_ = err[0];
  reader_ = std::thread([this] { ReadLoop(); });
}

ChildProcess::~ChildProcess() {
  if (!ended_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait(10000);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopReader_ = true;
  }
  if (reader_.joinable()) reader_.join();
  if (input_ >= 0 && input_ != output_) close(input_);
  if (output_ >= 0) close(output_);
  if (errors_ >= 0) close(errors_);
  if (terminal_ >= 0) close(terminal_);
}

void ChildProcess::ReadLoop() {
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[2] = {{outOpen ? output_ : -1, POLLIN, 0}, {errOpen ? errors_ : -1, POLLIN, 0}};
    int n = poll(fds, 2, 50);
    if (n < 0 && errno != EINTR) break;
    bool got = false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(r));
        got = true;
      } else if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
    if (got) changed_.notify_all();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!got) {
      ++idlePasses_;
      changed_.notify_all();
    }
    // The terminal's master never reports an end while the test holds the
    // slave: stop once the child has ended and nothing more came.
    if (stopReader_ && !got) break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  readerDone_ = true;
  changed_.notify_all();
}

void ChildProcess::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = write(input_, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // the child has gone; what it did not read is lost, as keys are
    }
    done += static_cast<size_t>(w);
  }
}

void ChildProcess::CloseInput() {
  if (input_ >= 0 && input_ != output_) {
    close(input_);
    input_ = -1;
  }
}

std::string ChildProcess::Output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string ChildProcess::Errors() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

bool ChildProcess::WaitForOutput(const std::function<bool(const std::string&)>& done,
                                 int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (done(out_)) return true;
    if (readerDone_ || std::chrono::steady_clock::now() >= until) return false;
    changed_.wait_for(lock, std::chrono::milliseconds(20));
    if (!ended_) {
      lock.unlock();
      bool running = Running();
      lock.lock();
      if (!running) {
        // Let the reader take what the child wrote last.
        Drain(lock);
        return done(out_);
      }
    }
  }
}

void ChildProcess::Signal(int sig) {
  if (!ended_ && pid_ > 0) kill(pid_, sig);
}

void ChildProcess::Resize(int rows) {
  winsize size = {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = 80;
  if (ioctl(output_, TIOCSWINSZ, &size) != 0) Fail("TIOCSWINSZ");
}

bool ChildProcess::Running() {
  if (ended_) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    ended_ = true;
    status_ = st;
    return false;
  }
  return true;
}

bool ChildProcess::Wait(int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Running()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    SleepMs(5);
  }
  // The reader drains what is left in the pipes or on the terminal.
  std::unique_lock<std::mutex> lock(mutex_);
  Drain(lock);
  return true;
}

void ChildProcess::Drain(std::unique_lock<std::mutex>& lock) {
  // Pipes end with the child. The terminal's master never ends while the test
  // holds the slave, but a pass of the reader that began after the child had
  // ended and found nothing shows that all it wrote has been read.
  const long passes = idlePasses_;
  changed_.wait_for(lock, std::chrono::seconds(5),
                    [&] { return readerDone_ || (terminal_ >= 0 && idlePasses_ > passes + 1); });
}

std::string ChildProcess::Describe() const {
  if (!ended_) return "running";
  if (WIFEXITED(status_)) return "exit " + std::to_string(WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) return "signal " + std::to_string(WTERMSIG(status_));
  return "status " + std::to_string(status_);
}

termios ChildProcess::TerminalSettings() const {
  termios t{};
  if (terminal_ < 0 || tcgetattr(terminal_, &t) != 0) Fail("tcgetattr");
  return t;
}

bool SameTerminalSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string DescribeTerminalSettings(const termios& t) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "iflag %#o oflag %#o cflag %#o lflag %#o VMIN %d VTIME %d",
                static_cast<unsigned>(t.c_iflag), static_cast<unsigned>(t.c_oflag),
                static_cast<unsigned>(t.c_cflag), static_cast<unsigned>(t.c_lflag), t.c_cc[VMIN],
                t.c_cc[VTIME]);
  return buf;
}

}  // namespace tavelo::test
