// The terminal's contract: the same checks on LinuxTerminal, with pipes for
// its standard streams, and on FakeTerminal. The cases of a terminal itself
// (raw mode, escape sequences, the character set shown, the window's rows)
// need a pseudo-terminal and are in linux_terminal_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "platform/contract_sides_testing.h"

namespace tavelo::platform {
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
  Handle h = -1;
  ASSERT_EQ(files.OpenConsole(&h), Fault::kNone);
  EXPECT_TRUE(files.IsCharacterDevice(h));
  std::size_t done = 0;
  EXPECT_EQ(files.WriteAt(h, 0, "CON\x1b", 4, &done), Fault::kNone);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(files.PrinterStatus(h), Fault::kNone);
  files.Close(h);
  this->terminal().WriteStandardOutput("\x1bnote\r\n");
  this->terminal().WriteStandardError("err\x1b\n");
  EXPECT_EQ(this->side.Output(), bytes + "CON\x1b" + "\x1bnote\r\n");
  EXPECT_EQ(this->side.Errors(), "err\x1b\n");
  EXPECT_EQ(this->terminal().TerminalRows(), 0);  // no terminal: unknown
  EXPECT_FALSE(this->side.host().stop.StopRequested());
}

}  // namespace
}  // namespace tavelo::platform
