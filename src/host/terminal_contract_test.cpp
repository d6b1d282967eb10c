// The terminal's contract: the same checks on LinuxTerminal, with pipes for
// its standard streams, and on FakeTerminal. The cases of a terminal itself
// (raw mode, escape sequences, the character set shown, the window's rows)
// need a pseudo-terminal and are in host/linux/terminal_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/contract_sides.h"

namespace tavelo::host {
namespace {

using contract::SideNames;
using contract::Sides;

template <typename Side>
class TerminalContractTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(side.ok()); }
  Terminal& terminal() { return side.host().terminal; }

  Side side;
};

TYPED_TEST_SUITE(TerminalContractTest, Sides, SideNames);

// Keys come one byte each, in order; nothing typed yet is no key (and no
// wait); at the end of the input the keys still waiting come first, then
// the end, for good, without waiting.
TYPED_TEST(TerminalContractTest, EndOfInputAfterTheLastKey) {
  EXPECT_EQ(this->terminal().ReadKey().status, KeyRead::Status::kNone);
  const std::string typed = "f\x1b[A\x7f\x05";
  this->side.Type(typed);
  this->side.EndInput();
  std::string keys;
  for (int i = 0; i < 100; ++i) {
    this->terminal().WaitForKey(60'000);
    const KeyRead k = this->terminal().ReadKey();
    if (k.status == KeyRead::Status::kEnded) break;
    ASSERT_EQ(k.status, KeyRead::Status::kKey);
    ASSERT_EQ(k.key.size(), 1u);
    keys += k.key;
  }
  EXPECT_EQ(keys, typed);
  this->terminal().WaitForKey(60'000);
  EXPECT_EQ(this->terminal().ReadKey().status, KeyRead::Status::kEnded);
  EXPECT_EQ(this->terminal().ReadKey().status, KeyRead::Status::kEnded);
}

// Where standard output is no terminal, what is written goes out as it is,
// control bytes and all: the console's statements, the console device's
// writes and the notes in the order they came, and standard error apart.
TYPED_TEST(TerminalContractTest, OutputThatIsNoTerminalIsUnchanged) {
  const std::string bytes = std::string("\x1b[2J\x07x\0\t\r\n", 10);
  this->terminal().WriteConsole(bytes);
  FileSystem& files = this->side.host().files;
  Opened console;
  ASSERT_EQ(files.OpenDevice(Device::kConsole, &console), Fault::kNone);
  EXPECT_TRUE(console.characterDevice);
  const Handle h = console.handle;
  std::size_t done = 0;
  EXPECT_EQ(files.WriteAt(h, 0, "CON\x1b", 4, &done), Fault::kNone);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(this->side.host().printers.PrinterStatus(h), Fault::kNone);
  files.Close(h);
  this->terminal().WriteStandardOutput("\x1bnote\r\n");
  this->terminal().WriteStandardError("err\x1b\n");
  EXPECT_EQ(this->side.Output(), bytes + "CON\x1b" + "\x1bnote\r\n");
  EXPECT_EQ(this->side.Errors(), "err\x1b\n");
  EXPECT_EQ(this->terminal().TerminalRows(), 0);  // no terminal: unknown
  EXPECT_FALSE(this->side.host().stop.StopRequested());
}

// The wait sleeps until a key, a change of the board's files or the time,
// whichever is first, and says which; another program's change of another
// file does not end it, nor does it return before its time without cause.
// (On Linux the other program acts in a child process at once, before or
// during the wait; on the double a second into it.)
TYPED_TEST(TerminalContractTest, TheWaitEndsOnAKeyABoardChangeOrTheTime) {
  using Side = TypeParam;
  struct Row {
    const char* name;
    std::function<void(Side& side)> meanwhile;
    int milliseconds;
    Wake wake;
  };
  const Row kRows[] = {
      {.name = "nothing", .meanwhile = nullptr, .milliseconds = 300, .wake = Wake::kTime},
      {.name = "the base written",
       .meanwhile = [](Side& side) { side.Put("mail.mb", "base and more"); },
       .milliseconds = 600'000,
       .wake = Wake::kBoardChange},
      {.name = "a message text stored",
       .meanwhile = [](Side& side) { side.Put("1050", "text"); },
       .milliseconds = 600'000,
       .wake = Wake::kBoardChange},
      {.name = "a file renamed over the base",
       .meanwhile = [](Side& side) { side.Rename("new.tmp", "mail.mb"); },
       .milliseconds = 600'000,
       .wake = Wake::kBoardChange},
      {.name = "the log written",
       .meanwhile = [](Side& side) { side.Put("REPORT.LOG", "line\r\n"); },
       .milliseconds = 300,
       .wake = Wake::kTime},
      {.name = "the log written, then the base",
       .meanwhile =
           [](Side& side) {
             side.Put("REPORT.LOG", "line\r\n");
             side.Put("mail.mb", "base and more");
           },
       .milliseconds = 600'000,
       .wake = Wake::kBoardChange},
      {.name = "a key typed",
       .meanwhile = [](Side& side) { side.Type("k"); },
       .milliseconds = 600'000,
       .wake = Wake::kKey},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Side side;
    ASSERT_TRUE(side.ok());
    side.Put("mail.mb", "base");
    side.Put("new.tmp", "new base");
    Host& host = side.host();
    BoardWatch watch;
    ASSERT_EQ(host.board.WatchBoard(side.Directory(), &watch), Fault::kNone);
    const WatchedBoard board{host.board, watch};
    if (row.meanwhile) side.InBackground([&] { row.meanwhile(side); });
    const int64_t start = host.clock.MonotonicMs();
    EXPECT_EQ(host.terminal.Wait(row.milliseconds, &board, nullptr), row.wake);
    const int64_t waited = host.clock.MonotonicMs() - start;
    EXPECT_TRUE(side.Settle());
    if (row.wake == Wake::kTime) {
      EXPECT_GE(waited, row.milliseconds);  // not before its time
    }
    EXPECT_LT(waited, 600'000);
    // A change that woke the wait is still there to be taken.
    EXPECT_EQ(host.board.TakeBoardChanges(watch), row.wake == Wake::kBoardChange);
    host.board.EndBoardWatch(watch);
  }
}

// Without a board watch the wait is one for a key or the time; at the end
// of the input it returns at once.
TYPED_TEST(TerminalContractTest, TheWaitWithoutABoardWatch) {
  EXPECT_EQ(this->terminal().Wait(0, nullptr, nullptr), Wake::kTime);
  this->side.Type("x");
  EXPECT_EQ(this->terminal().Wait(600'000, nullptr, nullptr), Wake::kKey);
  EXPECT_EQ(this->terminal().ReadKey().key, "x");
  this->side.EndInput();
  EXPECT_EQ(this->terminal().Wait(600'000, nullptr, nullptr), Wake::kKey);
  EXPECT_EQ(this->terminal().ReadKey().status, KeyRead::Status::kEnded);
}

// With the keyboard off no key is read and no wait wakes for one; the end
// of the input is never reported: only a stop ends the program then.
TYPED_TEST(TerminalContractTest, WithTheKeyboardOffNoKeyAndNoEndOfInput) {
  Terminal& terminal = this->side.KeyboardOffTerminal();
  this->side.Type("keys");
  EXPECT_EQ(terminal.Wait(200, nullptr, nullptr), Wake::kTime);
  EXPECT_EQ(terminal.ReadKey().status, KeyRead::Status::kNone);
  this->side.EndInput();
  EXPECT_EQ(terminal.Wait(200, nullptr, nullptr), Wake::kTime);
  EXPECT_EQ(terminal.ReadKey().status, KeyRead::Status::kNone);
  terminal.WaitForKey(0);
  EXPECT_EQ(terminal.ReadKey().status, KeyRead::Status::kNone);
  EXPECT_EQ(this->side.Unread(), "keys");  // standard input never read
}

// Where no journal takes them, a mark changes nothing of the console's
// bytes, a log line that belongs on standard error is its text and a line
// end there, byte for byte, and any other log line goes nowhere.
TYPED_TEST(TerminalContractTest, WithoutAJournalMarksAndLogLinesLeaveTheStreamsAsTheyAre) {
  const std::string summary = std::string("  4711 BF\x1b HELLO") + '\0' + "\r\n";
  this->terminal().MarkConsoleLine(LineMark{LineKind::kSummary, "4711", ""});
  this->terminal().WriteConsole(summary);
  this->terminal().MarkConsoleLine(LineMark{LineKind::kForward, "4712", "held"});
  this->terminal().WriteConsole("  note");
  this->terminal().WriteLogLine(
      LogLine{LineKind::kForward, "tavelo: message 4712: held\x1b", "4712", "held", true});
  this->terminal().WriteLogLine(LogLine{LineKind::kNotifyOutput, "message 4712: oops", "4712"});
  EXPECT_EQ(this->terminal().Wait(0, nullptr, nullptr), Wake::kTime);
  EXPECT_EQ(this->side.Output(), summary + "  note");
  EXPECT_EQ(this->side.Errors(), "tavelo: message 4712: held\x1b\n");
}

}  // namespace
}  // namespace tavelo::host
