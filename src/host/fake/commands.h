// The command seam's test double: programs scripted by name, which start,
// run for a time on the fake clock, end with a status, hang, or cannot be
// started; every start is kept with what it was given.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/commands.h"
#include "host/fake/clock.h"
#include "host/linux/iconv_charsets.h"

namespace tavelo::host {

// What a scripted program does.
struct FakeProgram {
  int64_t runsMs = 0;        // ends this long after its start, on the fake clock
  int exitCode = 0;          // and exits with this status
  bool hangs = false;        // never ends by itself
  bool ignoresTerm = false;  // SIGTERM does not end it; SIGKILL does
  int startError = 0;        // the start fails with this error code (EACCES ...)
  std::string errors{};      // what it writes on its standard error
};

class FakeCommands : public Commands {
 public:
  explicit FakeCommands(FakeClock& clock) : clock_(clock) {}

  // ---- Script ----
  void SetNotifyCommand(const std::string& setting) { notify_ = SplitCommandLine(setting); }
  void SetBoardTexts(BoardCharset charset) { charset_ = std::move(charset); }
  // The program started by this name (the command's first word). A name
  // that has no script is not found (ENOENT).
  void SetProgram(const std::string& name, const FakeProgram& program) {
    programs_[name] = program;
  }

  // ---- What happened ----
  struct Started {
    CommandRun run;
    int64_t atMs = 0;  // the fake monotonic clock at the start
  };
  // Every start that succeeded, in order.
  const std::vector<Started>& Starts() const { return starts_; }
  int StartAttempts() const { return attempts_; }
  int Running() const;
  int PeakRunning() const { return peak_; }
  // The End calls in order: the id's start index (0 for the first start)
  // and whether it was a kill.
  struct Ending {
    std::size_t start = 0;
    bool kill = false;
    int64_t atMs = 0;
  };
  const std::vector<Ending>& Endings() const { return endings_; }

  std::vector<std::string> NotifyCommand() override { return notify_; }
  BoardCharset BoardTexts() override { return charset_; }
  // A scripted program is found as /usr/bin/NAME (a name with "/" as it
  // is); one whose start fails with EACCES may not be run; any other name
  // is not found in "/usr/bin:/bin".
  int FindProgram(const std::string& program, std::string* path) override;
  CommandStart Start(const CommandRun& run) override;
  CommandState Poll(CommandId id) override;
  void End(CommandId id, bool kill) override;
  void WaitForCommands(int milliseconds) override;

 private:
  struct Child {
    std::size_t start = 0;
    FakeProgram program;
    int64_t startedMs = 0;
    bool ended = false;
    CommandState state;
  };
  // Ends what has run its time by now.
  void Settle(Child& child) const;

  FakeClock& clock_;
  std::vector<std::string> notify_;
  BoardCharset charset_ = DefaultBoardCharset();
  std::map<std::string, FakeProgram> programs_;
  std::map<CommandId, Child> children_;
  std::vector<Started> starts_;
  std::vector<Ending> endings_;
  int attempts_ = 0;
  int peak_ = 0;
  CommandId next_ = 1;
};

}  // namespace tavelo::host
