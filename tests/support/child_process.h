// Runs a program as a child process for the tests that run the built monitor
// (or the BBS simulator) and watch it from outside: its standard input is a
// pipe, /dev/null or a pseudo-terminal; its standard output is a pipe or that
// terminal; standard error is always a pipe. A reader thread collects both
// outputs as they come. A traced child runs under the test's ptrace, system
// call by system call, so that it can be killed at a point of its run that
// is the same on every run.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavelo::test {

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string dir;                // working directory ("" keeps the test's)
  std::vector<std::string> env;   // NAME=VALUE added to the environment
  // Standard output on a pseudo-terminal that is the child's controlling
  // terminal. Standard input is that terminal too unless inputFromPipe.
  bool terminal = false;
  bool inputFromPipe = true;  // without a terminal: false gives /dev/null
  // Terminal only: the window's rows (and 80 columns); 0 leaves the size
  // unset, as a terminal that does not say.
  int rows = 0;
  // Terminal only: the program's bytes pass as they are (no LF to CR LF), so
  // that the output can be compared byte for byte.
  bool passBytes = false;
  // The child stops at its exec under the test's ptrace, for RunTraced. It
  // is stopped only at the system calls named in tracedCalls (SYS_write ...)
  // until a step asks for every call; at every call when none are named.
  bool traced = false;
  std::vector<uint64_t> tracedCalls = {};
};

// A system call a traced child is about to make.
struct SystemCall {
  uint64_t number = 0;  // SYS_write, SYS_renameat ...
  std::array<uint64_t, 6> args{};
};

// What RunTraced does with a system call the child is about to make.
struct TraceStep {
  enum class Kind : uint8_t {
    kGoOn,
    kWatchEveryCall,  // go on, and ask at every call from the next one on
    kKillBefore,      // SIGKILL: the call is never made
    // A write (its byte count the third argument) is made with only `bytes`
    // of its bytes, and the child is killed as it returns: a write cut off
    // by the kill. Where the test cannot change the count, kKillBefore.
    kCutWriteAndKill,
  };
  Kind kind = Kind::kGoOn;
  uint64_t bytes = 0;
};

enum class TraceEnd : uint8_t {
  kEndedByItself,
  kKilled,     // by a TraceStep
  kTimedOut,   // the bound ran out: killed
  kNotTraced,  // the system refused the trace: the child never ran the program
};

class ChildProcess {
 public:
  explicit ChildProcess(const SpawnOptions& options);
  ~ChildProcess();  // a child still running is killed (SIGKILL) and reaped
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Keys for the child: into its input pipe, or typed on its terminal.
  void Write(const std::string& bytes);
  void CloseInput();  // the end of a piped input

  std::string Output();  // standard output so far
  std::size_t OutputSize();
  std::string Errors();  // standard error so far
  // Waits until the standard output satisfies `done` (true) or the child
  // has ended or the time is up (false). A bound, not a measurement.
  bool WaitForOutput(const std::function<bool(const std::string&)>& done, int timeoutMs);
  bool WaitForText(const std::string& text, int timeoutMs) {
    return WaitForOutput([&](const std::string& s) { return s.find(text) != std::string::npos; },
                         timeoutMs);
  }

  // Traced children only: lets the child run, asking `atCall` before each
  // system call it makes that the child stops at, until it ends or a step
  // kills it. Within boundMs (then it is killed). Nothing else of the
  // child's runner may wait for it meanwhile; afterwards it has ended.
  TraceEnd RunTraced(const std::function<TraceStep(const SystemCall&)>& atCall, int boundMs);

  void Signal(int sig);
  // Terminal only: gives the window `rows` rows and 80 columns (the child
  // gets SIGWINCH).
  void Resize(int rows);
  // Waits up to timeoutMs for the child to end; true when it has ended.
  bool Wait(int timeoutMs);
  bool Running();
  bool Exited() const { return ended_ && WIFEXITED(status_); }
  int ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  int TermSignal() const { return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
  std::string Describe() const;  // "exit 0", "signal 9", "running"

  // The settings of the child's terminal, read through the test's own
  // descriptor of it (which stays open after the child ends), and as they
  // were before the child started.
  termios TerminalSettings() const;
  const termios& InitialTerminalSettings() const { return initial_; }

 private:
  void ReadLoop();
  void WakeReader();
  // Once the child has ended: waits (a bound, 5 s) until the reader has
  // taken all the child wrote.
  void Drain(std::unique_lock<std::mutex>& lock);

  pid_t pid_ = -1;
  int input_ = -1;     // pipe to stdin, or the terminal's master side
  int output_ = -1;    // pipe from stdout, or the terminal's master side
  int errors_ = -1;    // pipe from stderr
  int terminal_ = -1;  // the slave side, kept open by the test
  int wake_ = -1;      // an eventfd that wakes the reader
  termios initial_{};
  bool traced_ = false;
  bool everyCallFromStart_ = false;  // no filter: the trace stops at every call
  bool ended_ = false;
  int status_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  bool readerDone_ = false;
  bool drained_ = false;  // the terminal's last output has been taken
  bool stopReader_ = false;
  std::thread reader_;
};

// Waits until `done` is true, looking every few milliseconds; false when the
// bound ran out first. For conditions no descriptor tells of: a file's
// contents, the state of a process.
bool WaitUntil(const std::function<bool()>& done, int boundMs);

// What /proc tells of a running process: the system call it is asleep in
// (nothing while it runs or once it has ended), and whether it has a
// descriptor open on `path`.
std::optional<SystemCall> SleepingInSystemCall(pid_t pid);
bool HasFileOpen(pid_t pid, const std::filesystem::path& path);

// The monitor under test and the BBS simulator: the build's own binaries, or
// those named by TAVELO_TEST_PROGRAM and TAVELO_TEST_SIMULATOR (to run the
// tests against another build). Every test that runs the program names it so.
std::string ProgramPath();
std::string SimulatorPath();

// True when the settings that a program could leave changed are equal.
bool SameTerminalSettings(const termios& a, const termios& b);
std::string DescribeTerminalSettings(const termios& t);

}  // namespace tavelo::test
