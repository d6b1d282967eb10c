// BBS directories for the tests that run the built monitor: messages as a
// BBS stores them, the report block the monitor must write for a message,
// the log file cut into its report blocks, and the simulator's write log
// replayed over a base.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbsfiles/message_base.h"
#include "support/scratch_dir.h"

namespace tavelo::reliability {

namespace fs = std::filesystem;

struct Message {
  uint16_t number = 0;
  char type = 'P';
  uint8_t status = 0;
  std::string to = "ALL", from = "ORIGIN", at = "HUB";
  std::string date = "930215", time = "0845";
  std::string subject = "WEATHER";
  std::string refDate = "930213", refTime = "0310";
  std::string bid, hier;
  int16_t stamp = 1234, read = 0;
  std::vector<std::string> lines;  // the text file, CR LF after each line
  std::optional<int16_t> size;     // default: the text file's length
};

bbsfiles::MessageRecord RecordOf(const Message& m);
std::string TextOf(const Message& m);
// mail.mb: the header slot, then one slot per message; the last slot is cut
// to its 471 bytes as a running BBS leaves it, unless fullSlots.
std::string BaseOf(const std::vector<Message>& messages, uint16_t holdCounter, bool fullSlots);
// The record in slot n (from 2) of a base, zeros past its end.
bbsfiles::MessageRecord RecordAt(const std::string& base, long slot);

using test::AppendFile;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// Files a run left in the directory besides the board's, the log and the state.
std::vector<std::string> StrayFiles(const fs::path& dir);

// Writes mail.mb, the text files and TAVELO.dat (the state line and CR LF).
void WriteBoard(const fs::path& dir, const std::vector<Message>& messages, uint16_t holdCounter,
                bool fullSlots, const std::string& stateLine);

// The texts the report is built of.
// The bytes before the first NUL, empty without one (BID, HIER).
std::string FieldBeforeNul(bbsfiles::MessageRecord::Field f);
// The bytes before the first NUL, the whole field without one (To, From,
// at-BBS, date).
std::string FieldUpToNul(bbsfiles::MessageRecord::Field f);
std::string AgeTextOf(const bbsfiles::MessageRecord& r);
// The summary line with its line end: console (subject cut to 30, marker
// from heldOnly) or report block (cut to 31, marker always blank).
std::string SummaryLineOf(const bbsfiles::MessageRecord& r, bool reportBlock, bool heldOnly);

// The report block of a message as written to a log file (no form feed,
// routing lines filtered by the level). Positions the test cannot know are
// marked: the stamp line's date and time digits, and, when the message may
// change while it is watched, its status letters and read count.
struct ExpectedBlock {
  std::string bytes;
  std::string mask;  // per byte: '=' exact, 'd' any digit, '?' any byte
  bool anyReadCount = false;
};
ExpectedBlock ReportBlockOf(const bbsfiles::MessageRecord& r, const std::string& text,
                            int routingLevel, bool variableStatusAndReads);
ExpectedBlock ReportBlockOfLines(const bbsfiles::MessageRecord& r,
                                 const std::vector<std::string>& lines, int routingLevel,
                                 bool variableStatusAndReads);
// A message text file as line input reads it: CR (with an LF after it)
// ends a line, an LF alone and a CR right after it stay in the line, NULs
// are dropped, Ctrl-Z ends the data.
std::vector<std::string> TextLinesOf(const std::string& text);

enum class BlockMatch { kComplete, kPrefix, kDifferent };
BlockMatch MatchBlock(const ExpectedBlock& expected, std::string_view candidate);

// The log cut at each separator line of a report block. A block runs from
// its separator to the next separator or the end of the log.
struct LogBlock {
  size_t offset = 0;
  std::string bytes;
  long number = -1;  // from its summary line, -1 when the block stops before it
};
std::vector<LogBlock> SplitLog(const std::string& log, std::string* beforeFirst);

inline const std::string kSeparator = std::string(78, '-') + "\r\n";

// One mail.mb write of the simulator's log.
struct SimWrite {
  long offset = 0;
  std::string bytes;
  std::string what;  // new-record, rewrite, hold, hold-counter, header-slot
};
struct SimLog {
  std::vector<SimWrite> baseWrites;
  std::vector<uint16_t> newMessages;  // numbers, in the order stored
  int locks = 0, edits = 0, errors = 0;
  std::vector<std::string> lines;
};
SimLog ParseSimLog(const std::string& text);
// The base as the simulator alone would have left it.
std::string Replay(std::string base, const std::vector<SimWrite>& writes);

}  // namespace tavelo::reliability
