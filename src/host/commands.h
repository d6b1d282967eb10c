// The command seam of the host: the sysop's notification command, started
// beside the monitor and watched without ever waiting on it.
// LinuxCommands (host/linux/commands.h) runs real programs; FakeCommands
// (host/fake/commands.h) plays scripted ones on the fake clock for the
// tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/console_filter.h"

namespace tavelo::host {

// One command to start: the program and its arguments (the program looked
// up in PATH when its name has no "/"), the variables given on top of the
// monitor's own environment (a name given here replaces the monitor's), and
// the bytes of its standard input.
struct CommandRun {
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
  std::string input;
};

// A started command, as the seam knows it.
using CommandId = int64_t;

// What a start gave: the command's id, or the system's error code that kept
// it from starting (ENOENT for a program that is not there, EACCES for one
// that may not be run, ...).
struct CommandStart {
  CommandId id = 0;
  int systemError = 0;  // 0: started
};

// How much of a command's standard error is kept: the first 4 KiB.
constexpr std::size_t kCommandErrorsKept = 4096;

// How a command stands.
struct CommandState {
  enum class Status : uint8_t { kRunning, kExited, kSignalled };
  CommandState() = default;
  CommandState(Status s, int c) : status(s), code(c) {}

  Status status = Status::kRunning;
  int code = 0;  // kExited: the exit status; kSignalled: the signal's number
  // Once it has ended: the first kCommandErrorsKept bytes it wrote on its
  // standard error, and how many more it wrote, which were left out.
  std::string errors;
  std::size_t errorsLeftOut = 0;
};

class Commands {
 public:
  virtual ~Commands() = default;

  // The notification command the sysop set (TAVELO_NOTIFY), split at
  // blanks; empty when it is unset or blank. No shell is ever involved.
  virtual std::vector<std::string> NotifyCommand() = 0;
  // The character set of the board's texts (TAVELO_CHARSET; cp437 unless
  // it says another).
  virtual BoardCharset BoardTexts() = 0;
  // Where Start would find the program `program` (in PATH when its name
  // has no "/"), without starting it: 0 with *path the file it would run;
  // else the system's error code (ENOENT: not found, *path the directories
  // looked in; EACCES: found, but this process may not run it, *path the
  // file).
  virtual int FindProgram(const std::string& program, std::string* path) = 0;

  // Starts a command beside the monitor and returns at once: its input is
  // given as a file (never a pipe the monitor would write into), its output
  // goes to /dev/null, its standard error is read by the host (never in the
  // monitor's way: what passes kCommandErrorsKept is read and left out) and
  // given with its end, it inherits no other descriptor of the monitor's,
  // every signal is at its default and none is blocked, and it runs in a
  // process group of its own (so that ending it ends what it started). A
  // program that cannot be run is told here, by its error code.
  virtual CommandStart Start(const CommandRun& run) = 0;
  // How the command stands now, with its standard error once it has ended.
  // An ended command is reaped and forgotten when this says so: its id is
  // not asked of again (an id the seam does not know is told as ended, with
  // status 0). Never blocks.
  virtual CommandState Poll(CommandId id) = 0;
  // Asks the command's process group to end (SIGTERM, and SIGCONT so that a
  // stopped one sees it), or, with `kill`, ends it (SIGKILL). Nothing for a
  // command already ended.
  virtual void End(CommandId id, bool kill) = 0;
  // Sleeps until one of the running commands may have ended, a stop signal
  // came, or `milliseconds` have passed, whichever is first. For the end of
  // a run, where no key is waited for.
  virtual void WaitForCommands(int milliseconds) = 0;
};

// A command setting split into its words at blanks and tabs (a program and
// its arguments); no word is ever quoted, expanded or joined.
std::vector<std::string> SplitCommandLine(std::string_view setting);

// The seam of a host that runs no commands: no notification command is set,
// the board's texts have no character from 80h up (no set is known), and a
// start fails as a missing program does.
class NoCommands : public Commands {
 public:
  std::vector<std::string> NotifyCommand() override;
  BoardCharset BoardTexts() override;
  int FindProgram(const std::string& program, std::string* path) override;
  CommandStart Start(const CommandRun& run) override;
  CommandState Poll(CommandId id) override;
  void End(CommandId id, bool kill) override;
  void WaitForCommands(int milliseconds) override;
};

// The seam shared by every host bundle made without one.
Commands& NoCommandsSeam();

}  // namespace tavelo::host
