// Commands started beside the monitor. posix_spawn starts the program (glibc
// uses a vfork-like clone, so a program that cannot be run is told at once
// by its error code); the child's standard input is an anonymous file
// holding the input (a memfd, else an unlinked temporary file), so the
// monitor never writes into a pipe a command might not read. Its standard
// error is a pipe whose read end never blocks: what the command writes
// there is read whenever it is polled, the first 4 KiB kept and the rest
// read and left out, so that a chatty command is never held up for long. In the child,
// every signal goes back to its default and the signal mask is cleared:
// the monitor ignores SIGPIPE and SIGXFSZ (and counts SIGIO), and ignored signals would
// otherwise stay ignored across exec (a curl or sendmail writing into a
// closed pipe would not end as it does from a shell). (glibc keeps its own
// two internal signals, 32 and 33, ignored in the child; a program's C
// library sets them up for itself.)
#include "host/linux/commands.h"
#include "host/linux/console_charset.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

extern char** environ;

namespace tavelo::host {
namespace {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// An anonymous file holding `bytes`, read from its start: a memfd, or a
// temporary file unlinked at once where memfd_create is missing. -1 with
// errno set when neither can be made.
int InputFile(const std::string& bytes) {
  int fd = static_cast<int>(::memfd_create("tavelo-notify", MFD_CLOEXEC));
  if (fd < 0) {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir != '/') dir = "/tmp";
    fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      errno = error;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The variables systemd gives the service's main process alone: the socket
// it tells its state on, its watchdog, and the journal stream its own
// output goes to. A command gets none of them: it cannot tell systemd that
// the monitor is ready or stopping, nor feed its watchdog, and its standard
// error is the monitor's pipe, not the journal.
constexpr const char* kServiceOnly[] = {"NOTIFY_SOCKET", "WATCHDOG_PID", "WATCHDOG_USEC",
                                        "JOURNAL_STREAM"};

// The monitor's environment with `extra` on top: a name given there
// replaces the monitor's variable of that name.
std::vector<std::string> Environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::set<std::string> given;
  for (const auto& [name, value] : extra) given.insert(name);
  for (const char* name : kServiceOnly) given.insert(name);
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    const std::string name =
        eq == nullptr ? std::string(*e) : std::string(*e, static_cast<std::size_t>(eq - *e));
    if (given.count(name) == 0) env.emplace_back(*e);
  }
  for (const auto& [name, value] : extra) {
    if (std::find(std::begin(kServiceOnly), std::end(kServiceOnly), name) ==
        std::end(kServiceOnly)) {
      env.push_back(name);
      env.back() += '=';
      env.back() += value;
    }
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> p;
  p.reserve(words.size() + 1);
  for (std::string& w : words) p.push_back(w.data());
  p.push_back(nullptr);
  return p;
}

// The spawn's settings: every signal at its default, none blocked, a
// process group of its own.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ok_ = ::posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    ok_ = ::posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
          ::posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
          ::posix_spawnattr_setpgroup(&attr_, 0) == 0 &&
          ::posix_spawnattr_setflags(&attr_, static_cast<short>(POSIX_SPAWN_SETSIGDEF |
                                                                POSIX_SPAWN_SETSIGMASK |
                                                                POSIX_SPAWN_SETPGROUP)) == 0;
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// The child's descriptors: the input file as standard input, /dev/null as
// standard output, the pipe's write end as standard error, and nothing else
// of the monitor's.
class SpawnFiles {
 public:
  SpawnFiles(int input, int errors) {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    if (!ok_) return;
    ok_ = ::posix_spawn_file_actions_adddup2(&actions_, input, 0) == 0 &&
          ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
          ::posix_spawn_file_actions_adddup2(&actions_, errors, 2) == 0 &&
          ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
  }
  ~SpawnFiles() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFiles(const SpawnFiles&) = delete;
  SpawnFiles& operator=(const SpawnFiles&) = delete;
  bool ok() const { return ok_; }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

int PidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);  // close-on-exec by itself
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

LinuxCommands::LinuxCommands() {
  if (const char* v = std::getenv("TAVELO_NOTIFY"); v != nullptr) notify_ = SplitCommandLine(v);
  charset_ = BoardCharsetFromEnvironment();
}

LinuxCommands::~LinuxCommands() {
  for (auto& [id, child] : children_) {
    if (child.pidfd >= 0) ::close(child.pidfd);
    if (child.errorsFd >= 0) ::close(child.errorsFd);
  }
}

void LinuxCommands::ReadErrors(Child& child, bool last) {
  if (child.errorsFd < 0) return;
  char buffer[4096];
  // At most 16 reads a look: a command that writes as fast as they read
  // does not keep the monitor here; the rest is read at the next look.
  for (int rounds = 0; rounds < 16; ++rounds) {
    const ssize_t n = ::read(child.errorsFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The end of the pipe: every holder of its write end has closed it.
      // EAGAIN at the command's end: something it started still holds it,
      // and is not waited for.
      if (n == 0 || last) {
        ::close(child.errorsFd);
        child.errorsFd = -1;
      }
      return;
    }
    const auto got = static_cast<std::size_t>(n);
    const std::size_t keep = std::min(got, kCommandErrorsKept - child.errors.size());
    child.errors.append(buffer, keep);
    child.errorsLeftOut += got - keep;
  }
  // The command has ended and what it started writes on: not listened to.
  if (last) {
    ::close(child.errorsFd);
    child.errorsFd = -1;
  }
}

void LinuxCommands::SetNotifyCommand(const std::string& setting) {
  notify_ = SplitCommandLine(setting);
}

// As posix_spawnp looks: each directory of PATH in turn (an empty one is
// the working directory; PATH unset, the system's default), the first
// regular file that may be run; one found that may not be run is told
// when no other is.
int LinuxCommands::FindProgram(const std::string& program, std::string* path) {
  path->clear();
  const auto runnable = [](const std::string& file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EACCES;
    return ::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) == 0 ? 0 : errno;
  };
  if (program.empty()) return ENOENT;
  if (program.find('/') != std::string::npos) {
    *path = program;
    return runnable(program);
  }
  std::string search;
  if (const char* v = std::getenv("PATH"); v != nullptr) {
    search = v;
  } else {
    search.resize(::confstr(_CS_PATH, nullptr, 0));
    if (!search.empty()) ::confstr(_CS_PATH, search.data(), search.size());
    if (!search.empty()) search.pop_back();  // its NUL
  }
  std::string denied;
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = search.find(':', from);
    const std::string dir = search.substr(from, colon == std::string::npos ? colon : colon - from);
    const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + program;
    const int error = runnable(file);
    if (error == 0) {
      *path = file;
      return 0;
    }
    if (error == EACCES && denied.empty()) denied = file;
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  *path = denied.empty() ? search : denied;
  return denied.empty() ? ENOENT : EACCES;
}

CommandStart LinuxCommands::Start(const CommandRun& run) {
  if (run.arguments.empty() || run.arguments[0].empty()) return CommandStart{0, ENOENT};
  const Fd input(InputFile(run.input));
  if (input.get() < 0) return CommandStart{0, errno};
  // Its standard error: a pipe whose read end never blocks the monitor.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return CommandStart{0, errno};
  Fd errorsIn(ends[0]);
  const Fd errorsOut(ends[1]);
  if (::fcntl(errorsIn.get(), F_SETFL, O_NONBLOCK) != 0) return CommandStart{0, errno};
  SpawnAttributes attributes;
  SpawnFiles files(input.get(), errorsOut.get());
  if (!attributes.ok() || !files.ok()) return CommandStart{0, ENOMEM};

  std::vector<std::string> arguments = run.arguments;
  std::vector<std::string> environment = Environment(run.environment);
  const std::vector<char*> argv = Pointers(arguments);
  const std::vector<char*> envp = Pointers(environment);
  pid_t pid = -1;
  const bool searched = run.arguments[0].find('/') == std::string::npos;
  const int error =
      searched
          ? ::posix_spawnp(&pid, argv[0], files.get(), attributes.get(), argv.data(), envp.data())
          : ::posix_spawn(&pid, argv[0], files.get(), attributes.get(), argv.data(), envp.data());
  if (error != 0) return CommandStart{0, error};
  const CommandId id = next_++;
  Child& child = children_[id];
  child.pid = pid;
  child.pidfd = PidFd(pid);
  child.errorsFd = errorsIn.release();
  return CommandStart{id, 0};
}

CommandState LinuxCommands::Poll(CommandId id) {
  const auto it = children_.find(id);
  if (it == children_.end()) return CommandState{CommandState::Status::kExited, 0};
  Child& child = it->second;
  ReadErrors(child, false);
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(child.pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return CommandState{};
  CommandState state{CommandState::Status::kExited, 0};
  if (got == child.pid && WIFSIGNALED(status)) {
    state = CommandState{CommandState::Status::kSignalled, WTERMSIG(status)};
  } else if (got == child.pid && WIFEXITED(status)) {
    state.code = WEXITSTATUS(status);
  } else if (got < 0) {
    // Reaped elsewhere (ECHILD): it is gone, and how it ended is not known.
    state.code = 255;
  }
  ReadErrors(child, true);
  state.errors = std::move(child.errors);
  state.errorsLeftOut = child.errorsLeftOut;
  if (child.pidfd >= 0) ::close(child.pidfd);
  children_.erase(it);
  return state;
}

void LinuxCommands::End(CommandId id, bool kill) {
  const auto it = children_.find(id);
  if (it == children_.end()) return;
  const pid_t pid = it->second.pid;
  // The whole group: what the command started ends with it. A leader that
  // has ended but is not reaped yet still holds the group's number.
  if (kill) {
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
    return;
  }
  if (::kill(-pid, SIGTERM) != 0) ::kill(pid, SIGTERM);
  ::kill(-pid, SIGCONT);
}

void LinuxCommands::WaitForCommands(int milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  std::vector<pollfd> fds;
  bool allHaveFds = !children_.empty();
  for (const auto& [id, child] : children_) {
    if (child.pidfd >= 0) {
      fds.push_back(pollfd{child.pidfd, POLLIN, 0});
    } else {
      allHaveFds = false;
    }
    // What a command writes on its standard error wakes the wait too, so
    // that a pipe that fills never holds the command up for long.
    if (child.errorsFd >= 0) fds.push_back(pollfd{child.errorsFd, POLLIN, 0});
  }
  // Without a pidfd for every child, the wait looks again every 50 ms.
  if (!allHaveFds && milliseconds > 50) milliseconds = 50;
  // A stop signal interrupts the poll (its handler has no SA_RESTART).
  ::poll(fds.data(), fds.size(), milliseconds);
}

}  // namespace tavelo::host
