// The rule that splits a command setting, and the seam of a host that runs
// no commands.
#include "host/commands.h"

#include <cerrno>

namespace tavelo::host {

std::vector<std::string> SplitCommandLine(std::string_view setting) {
  std::vector<std::string> words;
  std::string word;
  for (char c : setting) {
    if (c == ' ' || c == '\t') {
      // Only a non-empty word is pushed, so leading or repeated blanks add nothing: " a\t b" gives
      // "a" and "b".
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before the next word.
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> NoCommands::NotifyCommand() { return {}; }

BoardCharset NoCommands::BoardTexts() { return BoardCharset(); }

int NoCommands::FindProgram(const std::string&, std::string* path) {
  path->clear();
  return ENOENT;
}

CommandStart NoCommands::Start(const CommandRun&) { return CommandStart{0, ENOENT}; }

// Start never succeeds here, so any id is unknown and a caller's wait ends at its first poll.
CommandState NoCommands::Poll(CommandId) { return CommandState{CommandState::Status::kExited, 0}; }

void NoCommands::End(CommandId, bool) {}

void NoCommands::WaitForCommands(int) {}

Commands& NoCommandsSeam() {
  static NoCommands none;
  return none;
}

}  // namespace tavelo::host
