// Runs a program as a child process for the tests that run the built monitor
// (or the BBS simulator) and watch it from outside: its standard input is a
// pipe, /dev/null or a pseudo-terminal; its standard output is a pipe or that
// terminal; standard error is always a pipe. A reader thread collects both
// outputs as they come.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>

#include <condition_variable>
#include <functional>
#include <mutex>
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
  std::string Errors();  // standard error so far
  // Waits until the standard output satisfies `done` (true) or the child
  // has ended or the time is up (false). A bound, not a measurement.
  bool WaitForOutput(const std::function<bool(const std::string&)>& done, int timeoutMs);
  bool WaitForText(const std::string& text, int timeoutMs) {
    return WaitForOutput([&](const std::string& s) { return s.find(text) != std::string::npos; },
                         timeoutMs);
  }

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
  // Once the child has ended: waits (a bound, 5 s) until the reader has
  // taken all the child wrote.
  void Drain(std::unique_lock<std::mutex>& lock);

  pid_t pid_ = -1;
  int input_ = -1;     // pipe to stdin, or the terminal's master side
  int output_ = -1;    // pipe from stdout, or the terminal's master side
  int errors_ = -1;    // pipe from stderr
  int terminal_ = -1;  // the slave side, kept open by the test
  termios initial_{};
  bool ended_ = false;
  int status_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  bool readerDone_ = false;
  long idlePasses_ = 0;  // reader passes that found nothing to read
  bool stopReader_ = false;
  std::thread reader_;
};

// The monitor under test and the BBS simulator: the build's own binaries, or
// those named by TAVELO_TEST_PROGRAM and TAVELO_TEST_SIMULATOR (to run the
// tests against another build). Every test that runs the program names it so.
std::string ProgramPath();
std::string SimulatorPath();

// Sleeps, for pacing keys and kills (never used to decide an outcome).
void SleepMs(int ms);

// True when the settings that a program could leave changed are equal.
bool SameTerminalSettings(const termios& a, const termios& b);
std::string DescribeTerminalSettings(const termios& t);

}  // namespace tavelo::test
