// A BBS directory described in a readable text (see tools/demo-board.txt for
// the format) and the files a running BBS would have made of it: mail.mb,
// the message text files and the monitor's state file TAVELO.dat.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bbsfiles/message_base.h"

namespace tavelo::tools {

// A fault in a board description, with the line it was found on.
class BoardError : public std::runtime_error {
 public:
  BoardError(int line, const std::string& what)
      : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

struct BoardMessage {
  bbsfiles::MessageRecord record;
  bool sizeGiven = false;
  bool hasTextFile = true;
  std::vector<std::string> lines;  // the text lines, without line ends
};

struct Board {
  uint16_t holdCounter = 0;
  std::string headerData;            // the BBS's bytes 0 to 6 of the header
  std::optional<std::string> state;  // the line of TAVELO.dat
  std::vector<BoardMessage> messages;
};

// Reads a description; throws BoardError.
Board ParseBoard(const std::string& description);

struct BoardFiles {
  std::string base;                                        // mail.mb
  std::vector<std::pair<std::string, std::string>> texts;  // name, contents
  std::string state;                                       // TAVELO.dat
};

// The bytes of each file: a 512-byte header slot, one 512-byte slot per
// message with the last one cut to the 471 bytes of its record, text files
// with CR LF line ends, and the state line ended by CR LF.
BoardFiles RenderBoard(const Board& board);

// Writes the files into dir (made when missing). Refuses a directory that
// already holds a mail.mb or TAVELO.dat in any spelling unless overwrite
// is set, so that a real BBS directory is never overwritten by mistake.
// Throws std::runtime_error.
void WriteBoard(const BoardFiles& files, const std::filesystem::path& dir, bool overwrite);

}  // namespace tavelo::tools
