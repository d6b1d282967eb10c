// The texts a report is built of, made independently of the monitor's code:
// the column header, the summary line, the report block of a message as it
// must stand in a log, and the log cut into its report blocks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bbsfiles/message_base.h"

namespace tavelo::test {

// The column header, without its line end, and the separator line that
// starts a report block, with its line end.
inline const std::string kColumnHeader = "  Msg# Stat  Size  To    From   @ BBS  Date/Time Subject";
// The prompt an error end waits at, on a line of its own.
inline const std::string kPrompt = "\r\n Hit any key to return to system...";
inline const std::string kSeparator = std::string(78, '-') + "\r\n";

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
// With a stamp ("R:yymmdd/hhmmz" or any placeholder) the stamp line holds
// it instead of the digits marked as unknown.
ExpectedBlock ReportBlockOf(const bbsfiles::MessageRecord& r, const std::string& text,
                            int routingLevel, bool variableStatusAndReads,
                            const std::string& stamp = "");
ExpectedBlock ReportBlockOfLines(const bbsfiles::MessageRecord& r,
                                 const std::vector<std::string>& lines, int routingLevel,
                                 bool variableStatusAndReads, const std::string& stamp = "");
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

// A report block as a CUPS text job carries it: LF line ends, no NUL bytes
// (a record's fields hold them; a printer prints nothing for them).
std::string JobText(const std::string& block);

}  // namespace tavelo::test
