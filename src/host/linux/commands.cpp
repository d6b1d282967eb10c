// Commands started beside the monitor. posix_spawn starts the program (glibc
// uses a vfork-like clone, so a program that cannot be run is told at once
// by its error code); the child's standard input is an anonymous file
// holding the input (a memfd, else an unlinked temporary file), so the
// monitor never writes into a pipe a command might not read. In the child,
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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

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

// The monitor's environment with `extra` on top: a name given there
// replaces the monitor's variable of that name.
std::vector<std::string> Environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::set<std::string> given;
  for (const auto& [name, value] : extra) given.insert(name);
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    const std::string name =
        eq == nullptr ? std::string(*e) : std::string(*e, static_cast<std::size_t>(eq - *e));
    if (given.count(name) == 0) env.emplace_back(*e);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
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
// standard output and error, and nothing else of the monitor's.
class SpawnFiles {
 public:
  explicit SpawnFiles(int input) {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    if (!ok_) return;
    ok_ = ::posix_spawn_file_actions_adddup2(&actions_, input, 0) == 0 &&
          ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
          ::posix_spawn_file_actions_adddup2(&actions_, 1, 2) == 0 &&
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
  }
}

void LinuxCommands::SetNotifyCommand(const std::string& setting) {
  notify_ = SplitCommandLine(setting);
}

CommandStart LinuxCommands::Start(const CommandRun& run) {
  if (run.arguments.empty() || run.arguments[0].empty()) return CommandStart{0, ENOENT};
  const Fd input(InputFile(run.input));
  if (input.get() < 0) return CommandStart{0, errno};
  SpawnAttributes attributes;
  SpawnFiles files(input.get());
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
  children_[id] = Child{pid, PidFd(pid), false, CommandState{}};
  return CommandStart{id, 0};
}

CommandState LinuxCommands::Poll(CommandId id) {
  const auto it = children_.find(id);
  if (it == children_.end()) return CommandState{CommandState::Status::kExited, 0};
  Child& child = it->second;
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
  }
  // Without a pidfd for every child, the wait looks again every 50 ms.
  if (!allHaveFds && milliseconds > 50) milliseconds = 50;
  // A stop signal interrupts the poll (its handler has no SA_RESTART).
  ::poll(fds.data(), fds.size(), milliseconds);
}

}  // namespace tavelo::host
