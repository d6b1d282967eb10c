// The built program on a pseudo-terminal: text that strangers sent over the
// air must not drive the sysop's terminal, yet reach the log file unchanged;
// and the terminal's settings must come back however the program ends.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs_board.h"
#include "support/child_process.h"

namespace tavelo::reliability {
namespace {

// The bytes a terminal console shows as ".".
bool Shown(unsigned char c) {
  return (c >= 0x01 && c <= 0x08) || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) ||
         c == 0x7F;
}

std::string AsOnTerminal(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (Shown(static_cast<unsigned char>(c))) c = '.';
  }
  return out;
}

std::string WithoutLineEnd(std::string s) {
  if (s.size() >= 2 && s.substr(s.size() - 2) == "\r\n") s.resize(s.size() - 2);
  return s;
}

TestMessage Hostile() {
  TestMessage m = StoredMessage();
  m.number = 42;
  m.to = "\x1b[2J";       // clear the screen
  m.from = "\x1b[H\x07";  // cursor home, bell
  m.atBbs =
      "\x1b"
      "c";                                           // reset the terminal
  m.subject = "\x1b]0;owned\x07\x1b[31mRED\x1b[0m";  // window title, colour
  m.bid = "\x1b[5;5H";
  m.hier = "\x1b]2;t\x07";
  m.lines = {"Plain line", "Cursor \x1b[10;10Hmove", "\x1b]0;title\x07 OSC",
             "Colour \x1b[1;31mred\x1b[0m", "Tab\there, DEL\x7f and BS\x08 and \x0e\x0f"};
  return m;
}

TestMessage Plain(uint16_t n) {
  TestMessage m = StoredMessage();
  m.number = n;
  m.lines = {"Body of " + std::to_string(n)};
  return m;
}

bool Raw(const termios& t) { return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0; }

TEST(TerminalSafety, ControlBytesShowAsDotsAndReachTheLogUnchanged) {
  ScratchDir dir;
  const std::vector<TestMessage> board = {Hostile(), Plain(43)};
  WriteBoard(dir.path(), board, 0, true, "41");
  ChildProcess monitor({{ProgramPath(), "/O:REPORT.LOG"}, dir.path(), {"TZ=UTC"}, true, false});
  ASSERT_TRUE(monitor.WaitForText(" [END OF HOURLY CYCLE]", 20000)) << monitor.Output();
  EXPECT_TRUE(Raw(monitor.TerminalSettings()))
      << DescribeTerminalSettings(monitor.TerminalSettings());

  // The log view shows the message's text lines on the terminal as well.
  monitor.Write("\x16  ");
  ASSERT_TRUE(monitor.WaitForText(" [END  VIEWLOG  CYCLE]", 20000)) << monitor.Output();
  monitor.Write("\x05");
  ASSERT_TRUE(monitor.Wait(20000));
  EXPECT_EQ(monitor.Describe(), "exit 0");

  const std::string out = monitor.Output();
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    ASSERT_FALSE(Shown(c) || c == 0xFF)
        << "byte " << static_cast<int>(c) << " reached the terminal at " << i << ": "
        << out.substr(i > 40 ? i - 40 : 0, 80);
  }
  const bbsfiles::MessageRecord hostile = MakeRecord(board[0]);
  const std::string summary = WithoutLineEnd(SummaryLineOf(hostile, false, false));
  EXPECT_NE(out.find(AsOnTerminal(summary)), std::string::npos) << out;
  for (const std::string& line : board[0].lines) {
    EXPECT_NE(out.find(AsOnTerminal(line)), std::string::npos) << AsOnTerminal(line);
  }

  // The log holds every byte as the BBS stored it.
  std::string before;
  const std::vector<LogBlock> blocks = SplitLog(ReadFile(dir / "REPORT.LOG"), &before);
  EXPECT_EQ(before, "");
  ASSERT_EQ(blocks.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const ExpectedBlock e = ReportBlockOf(MakeRecord(board[i]), TextOf(board[i]), 0, false);
    EXPECT_EQ(MatchBlock(e, blocks[i].bytes), BlockMatch::kComplete) << blocks[i].bytes;
  }
  EXPECT_TRUE(SameTerminalSettings(monitor.TerminalSettings(), monitor.InitialTerminalSettings()))
      << DescribeTerminalSettings(monitor.TerminalSettings());
}

// However the program ends, the terminal gets its settings back.
struct Ending {
  const char* name;
  bool brokenRecord = false;   // mail.mb is a directory: the scan fails with a general error
  bool inputFromPipe = false;  // the keys come from a pipe, only the output is the terminal
  int signal = 0;              // sent once the program waits (0: none)
  std::string keys = "";       // typed once the program waits
  int exitStatus = 0;
};

void PrintTo(const Ending& c, std::ostream* os) { *os << c.name; }

class TerminalComesBack : public ::testing::TestWithParam<Ending> {};

TEST_P(TerminalComesBack, AfterTheEnd) {
  const Ending& c = GetParam();
  ScratchDir dir;
  WriteBoard(dir.path(), {Plain(42), Plain(43)}, 0, true, "41");
  if (c.brokenRecord) {
    std::filesystem::remove(dir / "mail.mb");
    std::filesystem::create_directory(dir / "mail.mb");
  }
  ChildProcess monitor(
      {{ProgramPath(), "/O:REPORT.LOG"}, dir.path(), {"TZ=UTC"}, true, c.inputFromPipe});
  const std::string waiting =
      c.brokenRecord ? " Hit any key to return to system..." : " [END OF HOURLY CYCLE]";
  ASSERT_TRUE(monitor.WaitForText(waiting, 20000)) << monitor.Output();
  // Raw while it waits for keys from the terminal; untouched when the keys
  // come from elsewhere.
  if (c.inputFromPipe) {
    EXPECT_TRUE(
        SameTerminalSettings(monitor.TerminalSettings(), monitor.InitialTerminalSettings()));
  } else {
    EXPECT_TRUE(Raw(monitor.TerminalSettings()))
        << DescribeTerminalSettings(monitor.TerminalSettings());
  }
  if (c.signal != 0) monitor.Signal(c.signal);
  if (!c.keys.empty()) monitor.Write(c.keys);
  if (c.inputFromPipe) monitor.CloseInput();
  ASSERT_TRUE(monitor.Wait(20000)) << monitor.Output();
  EXPECT_EQ(monitor.Describe(), "exit " + std::to_string(c.exitStatus)) << monitor.Errors();
  EXPECT_TRUE(SameTerminalSettings(monitor.TerminalSettings(), monitor.InitialTerminalSettings()))
      << "now " << DescribeTerminalSettings(monitor.TerminalSettings()) << ", before "
      << DescribeTerminalSettings(monitor.InitialTerminalSettings());
  // The state file is whole: the reported number, or the old one after the
  // general error.
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), c.brokenRecord ? "41\r\n" : "43\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, TerminalComesBack,
    ::testing::Values(
        Ending{.name = "Sigterm", .signal = SIGTERM}, Ending{.name = "Sighup", .signal = SIGHUP},
        Ending{.name = "SigintByKill", .signal = SIGINT}, Ending{.name = "CtrlE", .keys = "\x05"},
        Ending{.name = "GeneralError", .brokenRecord = true, .keys = "x", .exitStatus = 1},
        Ending{.name = "SigtermDuringTheErrorKeyWait",
               .brokenRecord = true,
               .signal = SIGTERM,
               .exitStatus = 1},
        Ending{.name = "EndOfRedirectedInput", .inputFromPipe = true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavelo::reliability
