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
#include "support/child_process.h"
#include "support/report_texts.h"
#include "support/scratch_dir.h"
#include "support/test_board.h"

namespace tavelo::reliability {

namespace fs = std::filesystem;

// The messages and boards of the test support. The messages of these tests
// carry their text (`lines`), and the size of each is the length of its text
// file, as a BBS stores them.
using test::MakeBase;
using test::MakeRecord;
using test::RecordAt;
using test::TestMessage;
using test::TextOf;
inline TestMessage StoredMessage() {
  TestMessage m;
  m.size = std::nullopt;
  return m;
}
// Message n with the subject "Message n", a routing line and one line of
// text; and the messages first to last.
TestMessage Numbered(long n);
std::vector<TestMessage> Messages(long first, long last);

// The runner, the scratch directory and whole files of the test support.
using test::AppendFile;
using test::ChildProcess;
using test::DescribeTerminalSettings;
using test::HasFileOpen;
using test::ProgramPath;
using test::ReadFile;
using test::SameTerminalSettings;
using test::ScratchDir;
using test::SimulatorPath;
using test::SleepingInSystemCall;
using test::SpawnOptions;
using test::SystemCall;
using test::TraceEnd;
using test::TraceStep;
using test::WaitUntil;
using test::WriteFile;

// Files a run left in the directory besides the board's, the log and the state.
std::vector<std::string> StrayFiles(const fs::path& dir);

// Writes mail.mb, the text files and TAVELO.dat (the state line and CR LF).
void WriteBoard(const fs::path& dir, const std::vector<TestMessage>& messages, uint16_t holdCounter,
                bool fullSlots, const std::string& stateLine);

// The report's texts, from the test support.
using test::AgeTextOf;
using test::BlockMatch;
using test::ExpectedBlock;
using test::FieldBeforeNul;
using test::FieldUpToNul;
using test::kSeparator;
using test::LogBlock;
using test::MatchBlock;
using test::ReportBlockOf;
using test::ReportBlockOfLines;
using test::SplitLog;
using test::SummaryLineOf;
using test::TextLinesOf;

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
  int refused = 0;  // locks another process held at that moment, left for later
  std::vector<std::string> lines;
};
SimLog ParseSimLog(const std::string& text);
// The base as the simulator alone would have left it.
std::string Replay(std::string base, const std::vector<SimWrite>& writes);

}  // namespace tavelo::reliability
