// The command seam on Linux: the notification command started with
// posix_spawn, its input in an anonymous file, its standard error read from
// a pipe without blocking, watched through waitpid without blocking (and a
// pidfd to sleep on where the kernel has them).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/linux/iconv_charsets.h"

namespace tavelo::host {

class LinuxCommands : public Commands {
 public:
  // Reads TAVELO_NOTIFY and TAVELO_CHARSET from the environment.
  LinuxCommands();
  // Forgets the commands still running (they go on as the system's).
  ~LinuxCommands() override;
  LinuxCommands(const LinuxCommands&) = delete;
  LinuxCommands& operator=(const LinuxCommands&) = delete;

  std::vector<std::string> NotifyCommand() override { return notify_; }
  BoardCharset BoardTexts() override { return charset_; }
  int FindProgram(const std::string& program, std::string* path) override;
  CommandStart Start(const CommandRun& run) override;
  CommandState Poll(CommandId id) override;
  void End(CommandId id, bool kill) override;
  void WaitForCommands(int milliseconds) override;

  // For the tests: the settings as the environment would give them.
  void SetNotifyCommand(const std::string& setting);

 private:
  struct Child {
    pid_t pid = -1;
    int pidfd = -1;     // -1 where the kernel gives none
    int errorsFd = -1;  // the read end of its standard error's pipe, -1 once closed
    std::string errors;
    std::size_t errorsLeftOut = 0;
  };
  // Reads what the command wrote on its standard error, without blocking;
  // at its end (`last`) the pipe is closed, whoever still holds it.
  static void ReadErrors(Child& child, bool last);

  std::map<CommandId, Child> children_;
  CommandId next_ = 1;
  std::vector<std::string> notify_;
  BoardCharset charset_ = DefaultBoardCharset();
};

}  // namespace tavelo::host
