// bench_probe: the measuring side of the benchmark.
//
//   bench_probe run [--in FILE] [--out FILE] [--timeout SEC] -- COMMAND...
//     Runs the command once and prints "wall_s=<seconds> cpu_s=<seconds>
//     maxrss_kb=<kB> status=<exit status | signal:<n> | timeout>" (cpu_s:
//     the child's user and system time). Standard input comes from
//     FILE (default /dev/null), standard output goes to FILE (default
//     /dev/null); standard error is kept.
//
//   bench_probe idle [--seconds N] [--timeout SEC] -- COMMAND...
//     Runs the monitor under a pseudo-terminal, waits for the note that ends
//     its first cycle, lets it wait N seconds (default 60) and reads its CPU
//     time from /proc before and after; then types Ctrl-F and times the
//     answer up to the note that ends the forced cycle, and ends it with
//     Ctrl-E. Prints "idle_cpu_ms=<ms from schedstat> idle_cpu_stat_ms=<ms
//     from stat> wakeups=<voluntary context switches> ctrl_f_ms=<ms>
//     status=<exit status>"; a figure that could not be taken is "-".
//
//   bench_probe cycles [--runs N] [--floor FILE] [--timeout SEC] -- COMMAND...
//     Runs the monitor under a pseudo-terminal on a board with nothing new,
//     waits for the note that ends its first cycle, and then N times (default
//     5), one right after the other: times `cat FILE` (default mail.mb) with
//     its output to /dev/null, as `run` does, then types Ctrl-F and times the
//     answer up to the note that ends the forced cycle. Ends it with Ctrl-E.
//     Prints "forced_s=<s>,<s>,... floor_s=<s>,<s>,... status=<exit
//     status>", the runs in order; a run whose note did not come is "-".
//
//   bench_probe locks COUNT FILE READY
//     Holds COUNT flock locks (LOCK_SH, each through an open of FILE of its
//     own, as a busy server's processes hold theirs), writes READY once they
//     are all held, and keeps them until it is ended by a signal.
//
//   bench_probe flocker FILE PERIOD_US READY
//     Plays a BBS that keeps FILE open and asks for flock(LOCK_EX |
//     LOCK_NB) on it every PERIOD_US microseconds, giving each lock it gets
//     back at once. Writes READY once the file is open; ended by SIGTERM, it
//     prints "attempts=<n> refused=<n>" (refused: EWOULDBLOCK, another
//     program held a lock in that moment).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

[[noreturn]] void Usage() {
  std::fputs(
      "Usage: bench_probe run [--in FILE] [--out FILE] [--timeout SEC] -- COMMAND...\n"
      "       bench_probe locks COUNT FILE READY\n"
      "       bench_probe idle [--seconds N] [--timeout SEC] -- COMMAND...\n"
      "       bench_probe cycles [--runs N] [--floor FILE] [--timeout SEC] -- COMMAND...\n"
      "       bench_probe flocker FILE PERIOD_US READY\n",
      stderr);
  std::exit(2);
}

struct Args {
  std::string in = "/dev/null";
  std::string out = "/dev/null";
  double timeout = 600;
  double seconds = 60;
  int runs = 5;
  std::string floor = "mail.mb";
  std::vector<char*> command;
};

Args ParseArgs(int argc, char** argv) {
  Args a;
  int i = 2;
  for (; i < argc; ++i) {
    std::string k = argv[i];
    if (k == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) Usage();
    const char* v = argv[++i];
    if (k == "--in") {
      a.in = v;
    } else if (k == "--out") {
      a.out = v;
    } else if (k == "--timeout") {
      a.timeout = std::atof(v);
    } else if (k == "--seconds") {
      a.seconds = std::atof(v);
    } else if (k == "--runs") {
      a.runs = std::atoi(v);
    } else if (k == "--floor") {
      a.floor = v;
    } else {
      Usage();
    }
  }
  for (; i < argc; ++i) a.command.push_back(argv[i]);
  if (a.command.empty()) Usage();
  a.command.push_back(nullptr);
  return a;
}

volatile sig_atomic_t alarmed = 0;
void OnAlarm(int) { alarmed = 1; }
volatile sig_atomic_t ended = 0;
void OnEnd(int) { ended = 1; }

void ArmTimeout(double seconds) {
  struct sigaction sa {};
  sa.sa_handler = OnAlarm;  // no SA_RESTART: the wait returns with EINTR
  sigaction(SIGALRM, &sa, nullptr);
  itimerval t{};
  t.it_value.tv_sec = static_cast<time_t>(seconds);
  const double fraction = seconds - static_cast<double>(t.it_value.tv_sec);
  t.it_value.tv_usec = static_cast<suseconds_t>(fraction * 1e6);
  setitimer(ITIMER_REAL, &t, nullptr);
}

std::string StatusText(int status) {
  if (WIFEXITED(status)) return std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal:" + std::to_string(WTERMSIG(status));
  return "?";
}

int RunOnce(const Args& a) {
  const int in = open(a.in.c_str(), O_RDONLY);
  const int out = open(a.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) {
    std::perror("bench_probe: redirection");
    return 1;
  }
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    execvp(a.command[0], a.command.data());
    std::perror("bench_probe: exec");
    _exit(127);
  }
  close(in);
  close(out);
  ArmTimeout(a.timeout);
  int status = 0;
  rusage ru{};
  bool timedOut = false;
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      std::perror("bench_probe: wait");
      return 1;
    }
    if (alarmed && !timedOut) {
      timedOut = true;
      kill(pid, SIGKILL);
    }
  }
  const double wall = Now() - start;
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  const double cpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
  std::printf("wall_s=%.6f cpu_s=%.6f maxrss_kb=%ld status=%s\n", wall, cpu, ru.ru_maxrss,
              timedOut ? "timeout" : StatusText(status).c_str());
  return 0;
}

// CPU time of a process: from /proc/<pid>/schedstat (nanoseconds), and from
// /proc/<pid>/stat (user and system time in clock ticks), in milliseconds.
double SchedstatMs(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = -1;
  if (!(f >> ns)) return -1;
  return ns / 1e6;
}

double StatMs(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 1));
  std::string field;
  long utime = 0, stime = 0;
  // Fields after the command name: state is field 3, utime 14, stime 15.
  for (int n = 3; n <= 15 && rest >> field; ++n) {
    if (n == 14) utime = std::atol(field.c_str());
    if (n == 15) stime = std::atol(field.c_str());
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long VoluntarySwitches(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
  }
  return -1;
}

// Reads what the monitor writes to the terminal into `screen` until `want`
// appears after position `from`, the time is up, or the monitor ends.
bool ReadUntil(int master, std::string& screen, const std::string& want, std::size_t from,
               double deadline) {
  char buf[4096];
  for (;;) {
    if (!want.empty() && screen.find(want, from) != std::string::npos) return true;
    const double left = deadline - Now();
    if (left <= 0) return want.empty();
    pollfd p{master, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;  // the monitor closed the terminal: it has ended
    screen.append(buf, static_cast<std::size_t>(n));
  }
}

std::string Ms(double v) {
  if (v < 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

int Idle(const Args& a) {
  int master = -1;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    std::perror("bench_probe: forkpty");
    return 1;
  }
  if (pid == 0) {
    execvp(a.command[0], a.command.data());
    std::perror("bench_probe: exec");
    _exit(127);
  }
  std::string screen;
  double cpu0 = -1, cpu1 = -1, stat0 = -1, stat1 = -1, ctrlF = -1;
  long sw0 = -1, sw1 = -1;
  if (ReadUntil(master, screen, "CYCLE]", 0, Now() + a.timeout)) {
    cpu0 = SchedstatMs(pid);
    stat0 = StatMs(pid);
    sw0 = VoluntarySwitches(pid);
    ReadUntil(master, screen, "", 0, Now() + a.seconds);  // the idle wait: only drains output
    cpu1 = SchedstatMs(pid);
    stat1 = StatMs(pid);
    sw1 = VoluntarySwitches(pid);
    const std::size_t mark = screen.size();
    const double typed = Now();
    const char ctrlFKey = 6;
    if (write(master, &ctrlFKey, 1) == 1 &&
        ReadUntil(master, screen, "[END OF FORCED CYCLE]", mark, Now() + a.timeout)) {
      ctrlF = (Now() - typed) * 1000.0;
    }
    const char ctrlE = 5;
    if (write(master, &ctrlE, 1) != 1) std::perror("bench_probe: write");
  } else {
    std::fprintf(stderr, "bench_probe: no end-of-cycle note; the terminal showed:\n%s\n",
                 screen.c_str());
  }
  // Wait up to 5 s for the end, then end it.
  int status = 0;
  const double deadline = Now() + 5;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Now() < deadline) {
    ReadUntil(master, screen, "", 0, Now() + 0.05);
  }
  if (done == 0) {
    kill(pid, SIGTERM);
    usleep(200000);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(master);
  auto diff = [](double x, double y) { return x < 0 || y < 0 ? -1.0 : y - x; };
  std::printf("idle_cpu_ms=%s idle_cpu_stat_ms=%s wakeups=%s ctrl_f_ms=%s status=%s\n",
              Ms(diff(cpu0, cpu1)).c_str(), Ms(diff(stat0, stat1)).c_str(),
              sw0 < 0 || sw1 < 0 ? "-" : std::to_string(sw1 - sw0).c_str(), Ms(ctrlF).c_str(),
              done == 0 ? "killed" : StatusText(status).c_str());
  return 0;
}

// Wall time of `cat file` from fork to its end, its output to /dev/null; -1
// when it fails.
double TimeCat(const std::string& file) {
  const int out = open("/dev/null", O_WRONLY);
  if (out < 0) return -1;
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double wall = Now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? wall : -1;
}

std::string Seconds(double v) {
  if (v < 0) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.6f", v);
  return b;
}

int Cycles(const Args& a) {
  int master = -1;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    std::perror("bench_probe: forkpty");
    return 1;
  }
  if (pid == 0) {
    execvp(a.command[0], a.command.data());
    std::perror("bench_probe: exec");
    _exit(127);
  }
  std::string screen;
  std::string forced, floor;
  if (ReadUntil(master, screen, "CYCLE]", 0, Now() + a.timeout)) {
    for (int i = 0; i < a.runs; ++i) {
      const double cat = TimeCat(a.floor);
      const std::size_t mark = screen.size();
      const double typed = Now();
      const char ctrlFKey = 6;
      double cycle = -1;
      if (write(master, &ctrlFKey, 1) == 1 &&
          ReadUntil(master, screen, "[END OF FORCED CYCLE]", mark, Now() + a.timeout)) {
        cycle = Now() - typed;
      }
      forced += (i > 0 ? "," : "") + Seconds(cycle);
      floor += (i > 0 ? "," : "") + Seconds(cat);
      if (cycle < 0) break;
    }
    const char ctrlE = 5;
    if (write(master, &ctrlE, 1) != 1) std::perror("bench_probe: write");
  } else {
    std::fprintf(stderr, "bench_probe: no end-of-cycle note; the terminal showed:\n%s\n",
                 screen.c_str());
  }
  int status = 0;
  const double deadline = Now() + 5;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Now() < deadline) {
    ReadUntil(master, screen, "", 0, Now() + 0.05);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(master);
  std::printf("forced_s=%s floor_s=%s status=%s\n", forced.empty() ? "-" : forced.c_str(),
              floor.empty() ? "-" : floor.c_str(),
              done == 0 ? "killed" : StatusText(status).c_str());
  return 0;
}

int HoldLocks(int argc, char** argv) {
  if (argc != 5) Usage();
  const long count = std::atol(argv[2]);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const auto wanted = static_cast<rlim_t>(count + 64);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    if (limit.rlim_max < wanted) limit.rlim_max = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      std::perror("bench_probe: setrlimit");
      return 1;
    }
  }
  for (long i = 0; i < count; ++i) {
    const int fd = open(argv[3], O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || flock(fd, LOCK_SH | LOCK_NB) != 0) {
      std::perror("bench_probe: lock");
      return 1;
    }
  }
  const int ready = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (ready < 0 || close(ready) != 0) return 1;
  for (;;) pause();
}

int Flocker(int argc, char** argv) {
  if (argc != 5) Usage();
  const long period = std::atol(argv[3]);
  if (period <= 0) Usage();
  struct sigaction sa {};
  sa.sa_handler = OnEnd;  // no SA_RESTART: the sleep returns at once
  sigaction(SIGTERM, &sa, nullptr);
  const int fd = open(argv[2], O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::perror("bench_probe: flocker");
    return 1;
  }
  const int ready = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (ready < 0 || close(ready) != 0) return 1;
  long attempts = 0, refused = 0;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (!ended) {
    ++attempts;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      flock(fd, LOCK_UN);
    } else if (errno == EWOULDBLOCK) {
      ++refused;
    }
    // The attempts keep their pace whatever an attempt took.
    next.tv_nsec += period * 1000;
    next.tv_sec += next.tv_nsec / 1'000'000'000;
    next.tv_nsec %= 1'000'000'000;
    while (!ended && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
  }
  std::printf("attempts=%ld refused=%ld\n", attempts, refused);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage();
  std::string what = argv[1];
  if (what == "locks") return HoldLocks(argc, argv);
  if (what == "flocker") return Flocker(argc, argv);
  Args a = ParseArgs(argc, argv);
  if (what == "run") return RunOnce(a);
  if (what == "idle") return Idle(a);
  if (what == "cycles") return Cycles(a);
  Usage();
}
