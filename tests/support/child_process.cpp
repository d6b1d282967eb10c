#include "support/child_process.h"

#include <elf.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tavelo::test {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void MakePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe");
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The child's status when it could not be put under the trace.
constexpr int kTraceRefused = 125;

// Written through the terminal's slave side once the child has ended: it
// comes out of the master after everything the child wrote. Control bytes
// that no output setting changes and that the program never sends to a
// terminal.
const std::string kDrainMarker = "\x01\x02\x03\x04\x05\x06\x01\x02\x03\x04\x05\x06";

// Sets the third argument of the system call a traced child is stopped at
// (a write's byte count). False where the test does not know the registers.
bool SetThirdArgument(pid_t pid, uint64_t value) {
#if defined(__x86_64__) || defined(__aarch64__)
  user_regs_struct regs{};
  iovec io = {&regs, sizeof regs};
  if (ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &io) != 0) return false;
#if defined(__x86_64__)
  regs.rdx = value;
#else
  regs.regs[2] = value;
#endif
  return ptrace(PTRACE_SETREGSET, pid, NT_PRSTATUS, &io) == 0;
#else
  (void)pid;
  (void)value;
  return false;
#endif
}

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;  // not known here: the trace stops at every call
#endif

// A seccomp filter that lets the tracer stop the child at these calls only
// (SECCOMP_RET_TRACE), which spares it a stop at every other call.
std::vector<sock_filter> TraceFilter(const std::vector<uint64_t>& calls) {
  std::vector<sock_filter> f;
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // A match jumps over the matches after it and the ALLOW, to the TRACE.
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(calls[i]),
                         static_cast<uint8_t>(calls.size() - i), 0));
  }
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
  return f;
}

pid_t WaitForStatus(pid_t pid, int* status) {
  for (;;) {
    const pid_t r = waitpid(pid, status, 0);
    if (r >= 0 || errno != EINTR) return r;
  }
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

bool WaitUntil(const std::function<bool()>& done, int boundMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    SleepMs(2);
  }
  return true;
}

std::optional<SystemCall> SleepingInSystemCall(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  // The state is the field after the command's name, which is in brackets
  // and may hold blanks.
  std::ifstream statFile(proc + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  const char state = stat[close + 2];
  if (state != 'S' && state != 'D') return std::nullopt;
  // "running", or the call's number and six arguments (and two addresses).
  std::ifstream syscallFile(proc + "/syscall");
  std::string first;
  if (!(syscallFile >> first) || first == "running") return std::nullopt;
  SystemCall call;
  try {
    const long long number = std::stoll(first);
    if (number < 0) return std::nullopt;  // asleep outside a system call
    call.number = static_cast<uint64_t>(number);
    for (uint64_t& a : call.args) {
      std::string word;
      if (!(syscallFile >> word)) return std::nullopt;
      a = std::stoull(word, nullptr, 16);
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return call;
}

bool HasFileOpen(pid_t pid, const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path wanted = fs::weakly_canonical(path, ec);
  for (const fs::directory_entry& e :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (fs::read_symlink(e.path(), ec) == wanted && !ec) return true;
  }
  return false;
}

ChildProcess::ChildProcess(const SpawnOptions& o) : traced_(o.traced) {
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
  if (o.traced) {
    // LeakSanitizer checks at the end by tracing the process itself, which
    // cannot be done while the test traces it.
    bool found = false;
    for (std::string& e : envStrings) {
      if (e.rfind("ASAN_OPTIONS=", 0) == 0) {
        e += ":detect_leaks=0";
        found = true;
      }
    }
    if (!found) envStrings.push_back("ASAN_OPTIONS=detect_leaks=0");
  }
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  everyCallFromStart_ = o.tracedCalls.empty() || kAuditArch == 0 || o.tracedCalls.size() > 200;
  std::vector<sock_filter> filter;
  if (o.traced && !everyCallFromStart_) filter = TraceFilter(o.tracedCalls);
  sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};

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
    if (o.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kTraceRefused);
    if (!filter.empty() && (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)) {
      _exit(kTraceRefused);
    }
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
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) Fail("eventfd");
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
  WakeReader();
  if (reader_.joinable()) reader_.join();
  if (input_ >= 0 && input_ != output_) close(input_);
  if (output_ >= 0) close(output_);
  if (errors_ >= 0) close(errors_);
  if (terminal_ >= 0) close(terminal_);
  if (wake_ >= 0) close(wake_);
}

void ChildProcess::WakeReader() {
  const uint64_t one = 1;
  if (write(wake_, &one, sizeof one) < 0) {
    // Already woken and not yet awake: the count is as good as written.
  }
}

void ChildProcess::ReadLoop() {
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[3] = {{outOpen ? output_ : -1, POLLIN, 0},
                     {errOpen ? errors_ : -1, POLLIN, 0},
                     {wake_, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) {
      uint64_t count = 0;
      if (read(wake_, &count, sizeof count) < 0) {
        // Taken by an earlier pass.
      }
    }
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
    // The terminal's master never reports an end while the test holds the
    // slave: the runner stops the reader when it goes.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopReader_) break;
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

std::size_t ChildProcess::OutputSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_.size();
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
  // A traced child that stops has not ended.
  if (r == pid_ && !WIFSTOPPED(st)) {
    ended_ = true;
    status_ = st;
    return false;
  }
  return true;
}

TraceEnd ChildProcess::RunTraced(const std::function<TraceStep(const SystemCall&)>& atCall,
                                 int boundMs) {
  if (!traced_ || ended_) throw std::logic_error("RunTraced: no traced child to run");
  // A child that hangs in a system call would hold the test for ever: a
  // watchdog kills it when the bound runs out. It signals through a pidfd,
  // which cannot reach another process once this one has been reaped.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  std::mutex watchMutex;
  std::condition_variable watchChanged;
  bool finished = false, fired = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(watchMutex);
    if (!watchChanged.wait_for(lock, std::chrono::milliseconds(boundMs),
                               [&] { return finished; })) {
      fired = true;
      if (pidfd >= 0) {
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
      } else {
        kill(pid_, SIGKILL);
      }
    }
  });
  bool killed = false;
  const auto end = [&](int st, TraceEnd how) {
    {
      std::lock_guard<std::mutex> lock(watchMutex);
      finished = true;
    }
    watchChanged.notify_all();
    watchdog.join();
    if (pidfd >= 0) close(pidfd);
    ended_ = true;
    status_ = st;
    std::unique_lock<std::mutex> lock(mutex_);
    Drain(lock);
    if (fired && how != TraceEnd::kNotTraced) return TraceEnd::kTimedOut;
    return how;
  };

  int st = 0;
  // The stop at the exec, or the child's end when the trace was refused.
  if (WaitForStatus(pid_, &st) != pid_) Fail("waitpid");
  if (!WIFSTOPPED(st)) {
    return end(st, WIFEXITED(st) && WEXITSTATUS(st) == kTraceRefused ? TraceEnd::kNotTraced
                                                                     : TraceEnd::kEndedByItself);
  }
  long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL;
  if (!everyCallFromStart_) options |= PTRACE_O_TRACESECCOMP;
  ptrace(PTRACE_SETOPTIONS, pid_, nullptr, options);
  bool everyCall = everyCallFromStart_;
  bool killAtReturn = false;
  long deliver = 0;  // a signal for the child, passed on
  const auto killNow = [&] {
    kill(pid_, SIGKILL);
    killed = true;
  };
  const auto ask = [&](const SystemCall& call) {
    const TraceStep step = atCall(call);
    switch (step.kind) {
      case TraceStep::Kind::kGoOn: break;
      case TraceStep::Kind::kWatchEveryCall: everyCall = true; break;
      case TraceStep::Kind::kKillBefore: killNow(); break;
      case TraceStep::Kind::kCutWriteAndKill:
        if (step.bytes <= call.args[2] && SetThirdArgument(pid_, step.bytes)) {
          killAtReturn = true;
        } else {
          killNow();
        }
        break;
    }
  };
  for (;;) {
    // Stepping from call to call where every call is asked about or a call's
    // return is awaited; else on to the next call the filter stops at.
    if (!killed) {
      ptrace(everyCall || killAtReturn ? PTRACE_SYSCALL : PTRACE_CONT, pid_, nullptr, deliver);
    }
    deliver = 0;
    if (WaitForStatus(pid_, &st) != pid_) Fail("waitpid");
    if (WIFEXITED(st) || WIFSIGNALED(st)) {
      return end(st, killed ? TraceEnd::kKilled : TraceEnd::kEndedByItself);
    }
    if (!WIFSTOPPED(st) || killed) continue;
    const bool filterStop = WSTOPSIG(st) == SIGTRAP && (st >> 16) == PTRACE_EVENT_SECCOMP;
    if (!filterStop && WSTOPSIG(st) != (SIGTRAP | 0x80)) {
      if (WSTOPSIG(st) != SIGTRAP) deliver = WSTOPSIG(st);
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0) continue;
    SystemCall call;
    if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      if (killAtReturn) killNow();
    } else if (info.op == PTRACE_SYSCALL_INFO_ENTRY && everyCall) {
      call.number = info.entry.nr;
      std::copy(std::begin(info.entry.args), std::end(info.entry.args), call.args.begin());
      ask(call);
    } else if (info.op == PTRACE_SYSCALL_INFO_SECCOMP && !everyCall) {
      // (With every call asked about, this call was asked about at its entry.)
      call.number = info.seccomp.nr;
      std::copy(std::begin(info.seccomp.args), std::end(info.seccomp.args), call.args.begin());
      ask(call);
    }
  }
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
  // Pipes end with the child.
  if (terminal_ < 0) {
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return readerDone_; });
    return;
  }
  // The terminal's master never ends while the test holds the slave. A
  // marker written through the slave now, after the child has ended, comes
  // out behind all the child wrote: once the marker is read, so is that.
  if (drained_) return;
  lock.unlock();
  const bool written = write(terminal_, kDrainMarker.data(), kDrainMarker.size()) ==
                       static_cast<ssize_t>(kDrainMarker.size());
  lock.lock();
  if (!written) return;
  changed_.wait_for(lock, std::chrono::seconds(5),
                    [&] { return readerDone_ || out_.find(kDrainMarker) != std::string::npos; });
  const std::size_t at = out_.find(kDrainMarker);
  if (at != std::string::npos) out_.erase(at, kDrainMarker.size());
  drained_ = true;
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
