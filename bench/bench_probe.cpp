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
//     status=<exit status>"; a figure that could not be taken is "-". With
//     --calls FILE, strace counts the monitor's system calls over the idle
//     wait (strace -c, its summary in FILE) and the line gains "calls=<n>"
//     (the wait under way at the attach counted once, as its restart); the
//     other figures of such a run count strace's own stops too, and it types
//     no keys (the monitor's keyboard may be off): SIGTERM ends it.
//
//   bench_probe cycles [--runs N] [--floor FILE] [--timeout SEC] -- COMMAND...
//     Runs the monitor under a pseudo-terminal on a board with nothing new,
//     waits for the note that ends its first cycle, and then N times (default
//     5; 0 for none), one right after the other: times `cat FILE` (default
//     mail.mb) with its output to /dev/null, as `run` does, then types
//     Ctrl-F and times the answer up to the note that ends the forced cycle.
//     Ends it with Ctrl-E. Prints "first_s=<s from the start to the end of
//     the first cycle> forced_s=<s>,<s>,... floor_s=<s>,<s>,...
//     status=<exit status>", the runs in order; a run whose note did not
//     come is "-". On a board with every message new, first_s is a catch-up
//     whose summary lines go through the terminal's filter.
//
//   bench_probe realtime [--log FILE] [--times FILE] [--record FILE]
//                        [--linger SEC] [--timeout SEC] --sim COMMAND -- MONITOR...
//     Runs the monitor with its standard output on a pipe (give it
//     TAVELO_KEYS=none and TAVELO_REALTIME in the environment), watches its
//     log FILE (default REPORT.LOG) with inotify, and once its first cycle
//     has ended runs the BBS COMMAND (through /bin/sh -c). Every summary line
//     of the output and every whole report block of the log (its READ: line
//     written) is timed as it arrives, on the monotonic clock. After the
//     command ends it waits until every message number of the times FILE the
//     command wrote ("NUMBER SECONDS" lines) has both, then --linger seconds
//     more (default 3) for anything further, at most --timeout seconds
//     (default 600) in all; then it ends the monitor with SIGTERM. --record
//     FILE gets "NUMBER LINE_S LOG_S" for every number seen ("-" where one
//     did not come). Prints "sim_s=<the command's wall time>
//     cpu_sim_ms=<the monitor's CPU time meanwhile> lines=<n> blocks=<n>
//     repeated=<numbers shown or logged more than once> order=<ok|wrong>
//     notes=<[END OF CHANGE CYCLE] notes> missing=<numbers of the times
//     file without both> out_bytes=<output after the first cycle>
//     log_bytes=<growth of the log after the first cycle> status=<exit
//     status>".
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
#include <sys/inotify.h>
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
#include <map>
#include <set>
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
      "       bench_probe idle [--seconds N] [--timeout SEC] [--calls FILE] -- COMMAND...\n"
      "       bench_probe cycles [--runs N] [--floor FILE] [--timeout SEC] -- COMMAND...\n"
      "       bench_probe flocker FILE PERIOD_US READY\n"
      "       bench_probe realtime [--log FILE] [--times FILE] [--record FILE] [--linger SEC]\n"
      "                            [--timeout SEC] --sim COMMAND -- MONITOR...\n",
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
  std::string log = "REPORT.LOG";
  std::string times;
  std::string record;
  std::string sim;
  std::string calls;
  double linger = 3;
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
    } else if (k == "--log") {
      a.log = v;
    } else if (k == "--times") {
      a.times = v;
    } else if (k == "--record") {
      a.record = v;
    } else if (k == "--sim") {
      a.sim = v;
    } else if (k == "--linger") {
      a.linger = std::atof(v);
    } else if (k == "--calls") {
      a.calls = v;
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

// The monitor started on a terminal of its own (25 rows of 80 columns), and
// what it has shown so far.
struct TerminalRun {
  int master = -1;
  pid_t pid = -1;
  std::string screen;
};

// Starts the command on a new pseudo-terminal; false when it cannot.
bool StartOnTerminal(const Args& a, TerminalRun* run) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  run->pid = forkpty(&run->master, nullptr, nullptr, &ws);
  if (run->pid < 0) {
    std::perror("bench_probe: forkpty");
    return false;
  }
  if (run->pid == 0) {
    execvp(a.command[0], a.command.data());
    std::perror("bench_probe: exec");
    _exit(127);
  }
  return true;
}

// Waits up to 5 s for the run to end, reading what it shows meanwhile, then
// ends it (SIGTERM first when `term` is set, SIGKILL). Gives how it ended:
// "killed", or its exit status.
std::string EndTerminalRun(TerminalRun& run, bool term) {
  int status = 0;
  const double deadline = Now() + 5;
  pid_t done = 0;
  while ((done = waitpid(run.pid, &status, WNOHANG)) == 0 && Now() < deadline) {
    ReadUntil(run.master, run.screen, "", 0, Now() + 0.05);
  }
  if (done == 0) {
    if (term) {
      kill(run.pid, SIGTERM);
      usleep(200000);
    }
    kill(run.pid, SIGKILL);
    waitpid(run.pid, &status, 0);
  }
  close(run.master);
  return done == 0 ? "killed" : StatusText(status);
}

// strace counting the system calls of `pid` into `file` (strace -c); -1
// when it could not be started or did not attach within 10 s. Its standard
// error stays open until it has ended (*said), so that its last words do not
// meet a closed pipe.
pid_t StartCounting(pid_t pid, const std::string& file, int* said) {
  int err[2];
  if (pipe(err) != 0) return -1;
  const std::string target = std::to_string(pid);
  const pid_t tracer = fork();
  if (tracer == 0) {
    close(err[0]);
    dup2(err[1], 2);
    execlp("strace", "strace", "-c", "-o", file.c_str(), "-p", target.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  std::string words;
  const bool attached = tracer > 0 && ReadUntil(err[0], words, "attached", 0, Now() + 10);
  if (!attached) {
    if (tracer > 0) {
      kill(tracer, SIGKILL);
      waitpid(tracer, nullptr, 0);
    }
    close(err[0]);
    return -1;
  }
  *said = err[0];
  return tracer;
}

// Ends the count (strace detaches on SIGINT and writes its summary) and
// gives the calls of the summary: the wait the attach interrupted counts
// once, as the restart it becomes (it ends at the wake-up it was waiting
// for), and the wait under way at the detach not at all; "-" when there is
// no summary.
std::string EndCounting(pid_t tracer, const std::string& file, int said) {
  if (tracer < 0) return "-";
  kill(tracer, SIGINT);
  waitpid(tracer, nullptr, 0);
  close(said);
  std::ifstream in(file);
  if (!in) return "-";
  std::string line;
  // strace, attached and ended by the SIGINT, writes no table when it saw
  // no call.
  long total = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() < 5) continue;
    if (w.back() == "total") total = std::atol(w[3].c_str());
  }
  return std::to_string(total);
}

int Idle(const Args& a) {
  TerminalRun run;
  if (!StartOnTerminal(a, &run)) return 1;
  const int master = run.master;
  const pid_t pid = run.pid;
  std::string& screen = run.screen;
  double cpu0 = -1, cpu1 = -1, stat0 = -1, stat1 = -1, ctrlF = -1;
  long sw0 = -1, sw1 = -1;
  std::string calls = "-";
  if (ReadUntil(master, screen, "CYCLE]", 0, Now() + a.timeout)) {
    cpu0 = SchedstatMs(pid);
    stat0 = StatMs(pid);
    sw0 = VoluntarySwitches(pid);
    int said = -1;
    const pid_t tracer = a.calls.empty() ? -1 : StartCounting(pid, a.calls, &said);
    ReadUntil(master, screen, "", 0, Now() + a.seconds);  // the idle wait: only drains output
    if (!a.calls.empty()) calls = EndCounting(tracer, a.calls, said);
    cpu1 = SchedstatMs(pid);
    stat1 = StatMs(pid);
    sw1 = VoluntarySwitches(pid);
    // A run that counts calls needs no keys (its keyboard may be off): it
    // ends by SIGTERM.
    const std::size_t mark = screen.size();
    const double typed = Now();
    const char ctrlFKey = 6;
    if (a.calls.empty() && write(master, &ctrlFKey, 1) == 1 &&
        ReadUntil(master, screen, "[END OF FORCED CYCLE]", mark, Now() + a.timeout)) {
      ctrlF = (Now() - typed) * 1000.0;
    }
    const char ctrlE = 5;
    if (!a.calls.empty()) {
      kill(pid, SIGTERM);
    } else if (write(master, &ctrlE, 1) != 1) {
      std::perror("bench_probe: write");
    }
  } else {
    std::fprintf(stderr, "bench_probe: no end-of-cycle note; the terminal showed:\n%s\n",
                 screen.c_str());
  }
  const std::string ended = EndTerminalRun(run, true);
  auto diff = [](double x, double y) { return x < 0 || y < 0 ? -1.0 : y - x; };
  std::printf("idle_cpu_ms=%s idle_cpu_stat_ms=%s wakeups=%s ctrl_f_ms=%s %sstatus=%s\n",
              Ms(diff(cpu0, cpu1)).c_str(), Ms(diff(stat0, stat1)).c_str(),
              sw0 < 0 || sw1 < 0 ? "-" : std::to_string(sw1 - sw0).c_str(), Ms(ctrlF).c_str(),
              a.calls.empty() ? "" : ("calls=" + calls + " ").c_str(), ended.c_str());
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
  const double started = Now();
  TerminalRun run;
  if (!StartOnTerminal(a, &run)) return 1;
  const int master = run.master;
  std::string& screen = run.screen;
  std::string forced, floor;
  double first = -1;
  if (ReadUntil(master, screen, "CYCLE]", 0, Now() + a.timeout)) {
    first = Now() - started;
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
  const std::string ended = EndTerminalRun(run, false);
  std::printf("first_s=%s forced_s=%s floor_s=%s status=%s\n", Seconds(first).c_str(),
              forced.empty() ? "-" : forced.c_str(), floor.empty() ? "-" : floor.c_str(),
              ended.c_str());
  return 0;
}

// The message number that leads a summary line ("   207 T      111 ..."), or
// 0 when the line is not one (a heading, a note, a text line).
long LeadingNumber(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  const std::size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == digits || i - digits > 5 || i >= line.size() || line[i] != ' ') return 0;
  return std::atol(line.c_str() + digits);
}

// Arrival times of one kind of output, by message number, in the order seen.
struct Arrivals {
  std::map<long, double> first;
  std::vector<long> seen;
  long repeated = 0;
  void Add(long number, double t) {
    if (!first.emplace(number, t).second) ++repeated;
    seen.push_back(number);
  }
  bool InOrder() const {
    for (std::size_t i = 1; i < seen.size(); ++i) {
      if (seen[i] <= seen[i - 1]) return false;
    }
    return true;
  }
};

// Splits what arrives into lines; `each` gets every whole line without its
// line end (LF, or CR LF).
struct LineSplitter {
  std::string open;
  template <typename F>
  void Feed(const char* p, std::size_t n, F each) {
    open.append(p, n);
    std::size_t start = 0, nl;
    while ((nl = open.find('\n', start)) != std::string::npos) {
      std::size_t end = nl;
      if (end > start && open[end - 1] == '\r') --end;
      each(open.substr(start, end - start));
      start = nl + 1;
    }
    open.erase(0, start);
  }
};

std::set<long> TimesFileNumbers(const std::string& path) {
  std::set<long> numbers;
  if (path.empty()) return numbers;
  std::ifstream f(path);
  long n = 0;
  double t = 0;
  while (f >> n >> t) numbers.insert(n);
  return numbers;
}

int Realtime(const Args& a) {
  if (a.sim.empty()) Usage();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    std::perror("bench_probe: pipe");
    return 1;
  }
  // The log's directory is watched, so that the log may appear after the start.
  const std::size_t slash = a.log.rfind('/');
  const std::string logDir = slash == std::string::npos ? "." : a.log.substr(0, slash);
  const std::string logName = slash == std::string::npos ? a.log : a.log.substr(slash + 1);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, logDir.c_str(), IN_MODIFY | IN_CREATE) < 0) {
    std::perror("bench_probe: inotify");
    return 1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    execvp(a.command[0], a.command.data());
    std::perror("bench_probe: exec");
    _exit(127);
  }
  close(out[1]);
  const double deadline = Now() + a.timeout;

  std::string screen;  // the output after the first cycle
  std::string before;  // the output up to the end of the first cycle
  bool started = false;
  LineSplitter outLines, logLines;
  Arrivals lines, blocks;
  long logNumber = 0;
  bool afterHeading = false;
  int logFd = -1;
  off_t logStart = 0, logAt = 0;
  bool outOpen = true;

  const auto readLog = [&](double t) {
    if (logFd < 0) logFd = open(a.log.c_str(), O_RDONLY | O_CLOEXEC);
    if (logFd < 0) return;
    char buf[65536];
    ssize_t n;
    while ((n = pread(logFd, buf, sizeof buf, logAt)) > 0) {
      logAt += n;
      if (!started) continue;
      logLines.Feed(buf, static_cast<std::size_t>(n), [&](const std::string& line) {
        if (afterHeading) {
          logNumber = LeadingNumber(line);
          afterHeading = false;
        } else if (line.rfind("  Msg# Stat", 0) == 0) {
          afterHeading = true;
        } else if (line.rfind("READ:", 0) == 0 && logNumber > 0) {
          blocks.Add(logNumber, t);
          logNumber = 0;
        }
      });
    }
  };
  // One pass of the wait: output and log changes up to `until`.
  const auto pass = [&](double until) {
    pollfd p[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {watch, POLLIN, 0}};
    const double left = std::min(until, deadline) - Now();
    if (poll(p, 2, left > 0 ? static_cast<int>(left * 1000) + 1 : 0) <= 0) return;
    const double t = Now();
    if (p[0].revents != 0) {
      char buf[65536];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) {
        outOpen = false;
      } else if (!started) {
        before.append(buf, static_cast<std::size_t>(n));
      } else {
        screen.append(buf, static_cast<std::size_t>(n));
        outLines.Feed(buf, static_cast<std::size_t>(n), [&](const std::string& line) {
          if (const long number = LeadingNumber(line)) lines.Add(number, t);
        });
      }
    }
    if (p[1].revents != 0) {
      alignas(inotify_event) char ev[4096];
      bool logChanged = false;
      ssize_t n;
      while ((n = read(watch, ev, sizeof ev)) > 0) {
        for (char* q = ev; q < ev + n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(q);
          if (e->len > 0 && logName == e->name) logChanged = true;
          q += sizeof(inotify_event) + e->len;
        }
      }
      if (logChanged) readLog(t);
    }
  };

  while (!started && outOpen && Now() < deadline) {
    pass(deadline);
    if (before.find("CYCLE]") != std::string::npos) started = true;
  }
  double simWall = -1, cpuSim = -1;
  std::set<long> expected;
  if (started) {
    readLog(Now());  // what the first cycle logged is not counted
    logStart = logAt;
    const double cpu0 = SchedstatMs(pid);
    const double simStart = Now();
    const pid_t sim = fork();
    if (sim == 0) {
      const int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      execl("/bin/sh", "sh", "-c", a.sim.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int simStatus = 0;
    while (Now() < deadline && outOpen) {
      pass(Now() + 0.05);
      if (waitpid(sim, &simStatus, WNOHANG) == sim) break;
    }
    simWall = Now() - simStart;
    const double cpu1 = SchedstatMs(pid);
    cpuSim = cpu0 < 0 || cpu1 < 0 ? -1 : cpu1 - cpu0;
    if (!outOpen || Now() >= deadline) {
      kill(sim, SIGTERM);
      waitpid(sim, &simStatus, 0);
    }
    expected = TimesFileNumbers(a.times);
    const auto allSeen = [&] {
      for (long n : expected) {
        if (!lines.first.count(n) || !blocks.first.count(n)) return false;
      }
      return true;
    };
    while (outOpen && Now() < deadline && !allSeen()) pass(Now() + 0.05);
    const double lingerEnd = Now() + a.linger;
    while (outOpen && Now() < lingerEnd) pass(lingerEnd);
    readLog(Now());
  } else {
    std::fprintf(stderr, "bench_probe: no end-of-cycle note; the monitor wrote:\n%s\n",
                 before.c_str());
  }
  kill(pid, SIGTERM);
  int status = 0;
  pid_t done = 0;
  const double endBy = Now() + 5;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Now() < endBy) pass(Now() + 0.05);
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  close(watch);
  if (logFd >= 0) close(logFd);

  long missing = 0;
  for (long n : expected) missing += !lines.first.count(n) || !blocks.first.count(n);
  long notes = 0;
  for (std::size_t at = 0; (at = screen.find("[END OF CHANGE CYCLE]", at)) != std::string::npos;
       ++at) {
    ++notes;
  }
  if (!a.record.empty()) {
    std::set<long> numbers;
    for (const auto& [n, t] : lines.first) numbers.insert(n);
    for (const auto& [n, t] : blocks.first) numbers.insert(n);
    std::FILE* f = std::fopen(a.record.c_str(), "w");
    if (f == nullptr) {
      std::perror("bench_probe: record");
      return 1;
    }
    for (long n : numbers) {
      const auto l = lines.first.find(n);
      const auto b = blocks.first.find(n);
      std::fprintf(f, "%ld %s %s\n", n, l == lines.first.end() ? "-" : Seconds(l->second).c_str(),
                   b == blocks.first.end() ? "-" : Seconds(b->second).c_str());
    }
    std::fclose(f);
  }
  std::printf(
      "sim_s=%s cpu_sim_ms=%s lines=%zu blocks=%zu repeated=%ld order=%s notes=%ld missing=%ld "
      "out_bytes=%zu log_bytes=%lld status=%s\n",
      Seconds(simWall).c_str(), Ms(cpuSim).c_str(), lines.seen.size(), blocks.seen.size(),
      lines.repeated + blocks.repeated, lines.InOrder() && blocks.InOrder() ? "ok" : "wrong", notes,
      missing, screen.size(), static_cast<long long>(logAt - logStart),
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
  if (what == "realtime") return Realtime(a);
  Usage();
}
