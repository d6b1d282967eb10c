// Runs the built program the way a sysop does, on the child-process runner:
// in a scratch BBS directory, with its keys from a pipe or typed on a
// pseudo-terminal, and collects what it writes and how it ends. Every wait
// has a time limit, so a program that hangs fails its test instead of
// stopping the test run.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace tavelo::test {

struct RunResult {
  std::string output;     // standard output (on a terminal: all the terminal was sent)
  std::string errors;     // standard error
  int exitStatus = -1;    // -1 when the program did not exit by itself
  int signal = 0;         // the signal that ended it, 0 when none
  bool timedOut = false;  // the time limit ran out and the program was killed
};

struct RunOptions {
  enum class Input : uint8_t { kPipe, kTerminal };

  std::string program = ProgramPath();  // path of the binary
  std::vector<std::string> args;        // the command line after the program name
  std::string directory;                // working directory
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
// pseudo-terminal (standard output then goes to the terminal too, which
// passes the bytes as they are); standard error is always a pipe of its own.
class ProgramRun {
 public:
  explicit ProgramRun(const RunOptions& options);  // starts the program
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Keys: bytes written to the pipe or typed on the terminal.
  void Send(const std::string& bytes) { child_.Write(bytes); }
  // Pipe only: ends standard input.
  void CloseInput() { child_.CloseInput(); }
  // Waits until the output so far holds `text` at or after byte `from`.
  // False when the time limit ran out or the program ended without it.
  bool WaitForOutput(const std::string& text, std::size_t from = 0);
  std::string Output() { return child_.Output(); }
  std::string Errors() { return child_.Errors(); }
  void Signal(int signal) { child_.Signal(signal); }
  // Terminal only: gives the window `rows` rows (the program gets SIGWINCH).
  void Resize(int rows) { child_.Resize(rows); }
  // Waits for the program to end (killing it when the time limit runs out)
  // and returns all it wrote and how it ended.
  RunResult Finish();

  // Terminal only: the terminal's settings as they are now, and as they were
  // set before the program started.
  termios TerminalSettings() const { return child_.TerminalSettings(); }
  const termios& InitialSettings() const { return child_.InitialTerminalSettings(); }

 private:
  int timeoutMs_;
  ChildProcess child_;
};

// Starts the program, sends `keys`, ends its input (pipe) and waits for it.
RunResult RunWithKeys(const RunOptions& options, const std::string& keys);

}  // namespace tavelo::test
