// Runs the built program the way a sysop does: in a scratch BBS directory,
// with its keys from a pipe or typed on a pseudo-terminal, and collects what
// it writes and how it ends. Every wait has a time limit, so a program that
// hangs fails its test instead of stopping the test run.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::tests {

struct RunResult {
  std::string output;    // standard output (on a terminal: all the terminal was sent)
  std::string errors;    // standard error
  int exitStatus = -1;   // -1 when the program did not exit by itself
  int signal = 0;        // the signal that ended it, 0 when none
  bool timedOut = false; // the time limit ran out and the program was killed
};

struct RunOptions {
  enum class Input : uint8_t { kPipe, kTerminal };

  std::string program;            // path of the binary
  std::vector<std::string> args;  // the command line after the program name
  std::string directory;          // working directory
  // "NAME=value" entries that replace or add to the test's own environment.
  // TZ=UTC unless given otherwise.
  std::vector<std::string> environment;
  Input input = Input::kPipe;
  // Terminal only: the window's rows (and 80 columns); 0 leaves the size
  // unset, as a terminal that does not say.
  int rows = 0;
  int timeoutMs = 20000;  // for each wait and for the whole run
};

// One running program. Standard input is a pipe or the slave side of a
// pseudo-terminal (standard output then goes to the terminal too); standard
// error is always a pipe of its own.
class ProgramRun {
 public:
  explicit ProgramRun(const RunOptions& options);  // starts the program
  ~ProgramRun();                                   // kills it when still running
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Keys: bytes written to the pipe or typed on the terminal.
  void Send(const std::string& bytes);
  // Pipe only: ends standard input.
  void CloseInput();
  // Waits until the output so far holds `text` at or after byte `from`.
  // False when the time limit ran out or the program ended without it.
  bool WaitForOutput(const std::string& text, std::size_t from = 0);
  const std::string& Output() const { return output_; }
  const std::string& Errors() const { return errors_; }
  void Signal(int signal);
  // Terminal only: gives the window `rows` rows (the program gets SIGWINCH).
  void Resize(int rows);
  // Waits for the program to end (killing it when the time limit runs out)
  // and returns all it wrote and how it ended.
  RunResult Finish();

  // Terminal only: the terminal's settings as they are now, and as they were
  // set before the program started.
  termios TerminalSettings() const;
  const termios& InitialSettings() const { return initial_; }

 private:
  // Reads what is there, after waiting up to `waitMs` for something to
  // come; returns how many bytes it read.
  std::size_t Pump(int waitMs);
  bool Reap(bool block);
  bool Found(const std::string& text, std::size_t from) const;

  RunOptions options_;
  pid_t pid_ = -1;
  int input_ = -1;     // pipe write end, or the terminal's master side
  int outputFd_ = -1;  // pipe read end, or the terminal's master side
  int errorsFd_ = -1;
  int slave_ = -1;     // the terminal's slave side, kept to read its settings
  termios initial_{};
  std::string output_;
  std::string errors_;
  bool exited_ = false;
  int status_ = 0;
  bool timedOut_ = false;
};

// Starts the program, sends `keys`, ends its input (pipe) and waits for it.
RunResult RunWithKeys(const RunOptions& options, const std::string& keys);

}  // namespace tavelo::tests
