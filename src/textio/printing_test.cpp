#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/channels_fixture.h"

namespace tavelo::textio {
namespace {

using host::Fault;
using host::Service;

const std::string k30(30, 'T');
const std::string k60(60, 'S');
const std::string k80(80, 'P');
const std::string k100 = std::string(50, 'a') + std::string(50, 'b');

TEST(PrintItems, IntegersTakeASignPositionAndATrailingBlank) {
  ChannelsTest t;
  t.channels.Open("OUT", 3, Mode::kOutput);
  t.channels.Print(3, {Item::Integer(62), "."}, true);
  t.channels.Print(3, {Item::Long(600), "."}, true);
  t.channels.Print(3, {Item::Integer(-5), Item::Integer(0), Item::Integer(-32768)}, true);
  t.channels.Print(3, {Item::Long(INT32_MIN), Item::Long(INT32_MAX)}, true);
  t.channels.Close(3);
  EXPECT_EQ(t.host.File("OUT"),
            " 62 .\r\n"
            " 600 .\r\n"
            "-5  0 -32768 \r\n"
            "-2147483648  2147483647 \r\n");
}

// The fit rule: a line end first when an item would run past the width of
// a line already begun; not on the console, whose width is unlimited.
TEST(PrintItems, FitRuleOnLogFilePrinterAndConsole) {
  ChannelsTest t;
  t.host.SetFile("TAVELO.LOG", "");
  t.channels.Open("CONS:", 1, Mode::kOutput);
  t.channels.Open("TAVELO.LOG", 2, Mode::kAppend);
  t.channels.SetWidth(2, 80);
  t.channels.Open("LPT1:", 4, Mode::kOutput);  // width 80 by default
  for (int ch : {1, 2, 4}) {
    t.channels.Print(ch, k60);
    t.channels.Print(ch, k30, true);
    // A number counts with its trailing blank: 78 + 3 > 80.
    t.channels.Print(ch, std::string(78, 'n'));
    t.channels.Print(ch, Item::Integer(5), true);
    // 77 + 3 fits exactly.
    t.channels.Print(ch, {std::string(77, 'm'), Item::Integer(7)}, true);
  }
  t.channels.SetWidth(1, 10);  // accepted, changes nothing
  t.channels.Print(1, {k30, k30}, true);
  t.channels.CloseAllAndFlush();
  const std::string fitted = k60 + "\r\n" + k30 + "\r\n" + std::string(78, 'n') + "\r\n 5 \r\n" +
                             std::string(77, 'm') + " 7 \r\n";
  EXPECT_EQ(t.host.File("TAVELO.LOG"), fitted);
  // The last line fills the printer's 80 columns: its wrap leaves an empty line.
  EXPECT_EQ(t.host.PrinterOutput(), fitted + "\r\n");
  EXPECT_EQ(t.host.Console(), k60 + k30 + "\r\n" + std::string(78, 'n') + " 5 \r\n" +
                                  std::string(77, 'm') + " 7 \r\n" + k30 + k30 + "\r\n");
}

TEST(PrintItems, LongLinesOnThePrinterAndInAFile) {
  ChannelsTest t;
  t.channels.Open("LPT1:", 2, Mode::kOutput);
  t.channels.Open("MSG.TXT", 3, Mode::kOutput);
  t.channels.SetWidth(3, 80);
  for (int ch : {2, 3}) {
    t.channels.Print(ch, k80, true);
    t.channels.Print(ch, k100, true);
  }
  t.channels.CloseAllAndFlush();
  // 80 printable bytes fill the printer line: its wrap and the line end
  // leave an empty line.
  EXPECT_EQ(t.host.PrinterOutput(),
            k80 + "\r\n\r\n" + k100.substr(0, 80) + "\r\n" + k100.substr(80) + "\r\n");
  EXPECT_EQ(t.host.File("MSG.TXT"), k80 + "\r\n" + k100 + "\r\n");
}

TEST(PrintItems, PrinterByteRules) {
  struct Row {
    const char* name;
    std::string text;
    std::string want;
  } rows[] = {
      // A CR goes out with its LF; the line end's own LF is not sent again.
      {"cr in text", "A\rB", "A\r\nB\r\n"},
      {"cr at the end of the text", "A\r", "A\r\n\r\n"},
      // An LF of the text is printed, also right after a CR of the text:
      // only the line end's LF is held back.
      {"crlf in text", "A\r\n", "A\r\n\n\r\n"},
      {"lf cr lf in text", "x\n\r\ny", "\x78\x0a\x0d\x0a\x0a\x79\x0d\x0a"},
      {"lf alone", "A\nB", "A\nB\r\n"},
      {"lf after a wrap", std::string(80, 'x') + "\n", std::string(80, 'x') + "\r\n\n\r\n"},
      // BS steps back: 79, back to 78, then two more reach 80 and wrap.
      {"backspace", std::string(79, 'x') + "\bXY", std::string(79, 'x') + "\bXY\r\n\r\n"},
      {"backspace at 0", "\b\bA", "\b\bA\r\n"},
      // A BS at column 0 leaves the column at 0: 80 printable bytes after
      // it fill the line and wrap.
      {"backspace at 0, then a full line", "\b" + std::string(80, 'x'),
       "\b" + std::string(80, 'x') + "\r\n\r\n"},
      // Control bytes do not move the column.
      {"controls", std::string(79, 'x') + "\x07\x1a" + "A",
       std::string(79, 'x') + "\x07\x1a"
                              "A\r\n\r\n"},
  };
  // Each row ends at column 0: a line of the whole width follows without a
  // line end first (and wraps).
  for (const Row& r : rows) {
    ChannelsTest t;
    t.channels.Open("LPT1:", 2, Mode::kOutput);
    t.channels.Print(2, r.text, true);
    t.channels.Print(2, k80);
    EXPECT_EQ(t.host.PrinterOutput(), r.want + k80 + "\r\n") << r.name;
  }
}

// The column belongs to the printer, not to the channel: every channel on
// LPT1 prints where the last one left it, also one opened again, and LPT2
// has a column of its own.
TEST(PrintItems, PrinterColumnIsKeptPerPrinter) {
  ChannelsTest t;
  t.channels.Open("LPT1:", 2, Mode::kOutput);
  t.channels.Open("LPT1:", 3, Mode::kOutput);
  t.channels.Open("LPT2:", 4, Mode::kOutput);
  t.channels.Print(2, k60);
  t.channels.Print(4, k30);  // LPT2 stands at 0: no line end first
  t.channels.Print(3, k30);  // 60 + 30 > 80 on LPT1: a line end first
  t.channels.Close(2);
  t.channels.Open("LPT1:", 2, Mode::kOutput);
  t.channels.Print(2, std::string(50, 'y'));  // 30 + 50 fill LPT1's line: it wraps
  EXPECT_EQ(t.host.PrinterOutput(), k60 + k30 + "\r\n" + k30 + std::string(50, 'y') + "\r\n");
}

TEST(PrintItems, ConsoleGetsOneWritePerStatementAndNoFFh) {
  ChannelsTest t;
  t.channels.Open("CONS:", 1, Mode::kOutput);
  t.channels.Print(1, {"ab\xff"
                       "c",
                       Item::Integer(1), "\x1a\x07"});
  EXPECT_EQ(t.host.ConsoleWriteCount(), 1);
  EXPECT_EQ(t.host.Console(), "abc 1 \x1a\x07");  // nothing waits in a buffer
  t.channels.PrintLine(1);
  t.channels.PrintUsing(1, "#####", {1.0, 2.0}, true);
  EXPECT_EQ(t.host.ConsoleWriteCount(), 3);
  EXPECT_EQ(t.host.Console(), "abc 1 \x1a\x07\r\n    1    2\r\n");
}

TEST(PrintItems, CharacterDevicesByFileName) {
  ChannelsTest t;
  t.channels.Open("con", 1, Mode::kOutput);
  t.channels.Open("PRN", 2, Mode::kAppend);  // append is output on a device
  t.channels.Open("nul.txt", 3, Mode::kOutput);
  for (int ch : {1, 2, 3})
    t.channels.Print(ch,
                     "a\x1a"
                     "b",
                     true);  // Ctrl-Z dropped
  // Written byte by byte at once: nothing is pending before the close.
  EXPECT_EQ(t.host.Console(), "ab\r\n");
  EXPECT_EQ(t.host.PrinterOutput(), "ab\r\n");
  EXPECT_EQ(t.channels.LengthOf(3), 1);
  t.channels.CloseAllAndFlush();
  EXPECT_FALSE(t.host.Exists("nul.txt"));
  EXPECT_EQ(t.host.OpenHandleCount(), 0);
}

// File output waits for a commit, gathering report blocks: when the next
// byte would pass 64 KiB, the blocks that have ended go out whole in one
// write; a block that alone fills 64 KiB goes out in writes of 64 KiB as it
// grows. A block copied for a program told of it goes out at its end.
constexpr std::size_t kBlockWrite = std::size_t{64} * 1024;

TEST(PrintItems, FileOutputGoesOutInWholeBlocksOfUpTo64KiB) {
  ChannelsTest t;
  t.host.SetFile("OUT.TXT", "old contents");
  t.channels.Open("out.txt", 3, Mode::kOutput);
  EXPECT_EQ(t.host.File("OUT.TXT"), "old contents");  // cut at the first write
  const std::string a(kBlockWrite / 2, 'a');
  const std::string b(kBlockWrite / 2 - 10, 'b');
  t.channels.Print(3, a);
  t.channels.EndBlock(3);
  t.channels.Print(3, b);
  t.channels.EndBlock(3);
  EXPECT_EQ(t.host.File("OUT.TXT"), "old contents");
  EXPECT_EQ(t.host.FileWriteCount(), 0);
  // The third block passes 64 KiB: the two before it go, the third waits.
  t.channels.Print(3, std::string(20, 'c'));
  EXPECT_EQ(t.host.File("OUT.TXT"), a + b);
  EXPECT_EQ(t.host.FileWriteCount(), 1);
  t.channels.EndBlock(3);
  // A block longer than 64 KiB: the one before it, then 64 KiB of its own.
  const std::string d(kBlockWrite + 5, 'd');
  t.channels.Print(3, d);
  EXPECT_EQ(t.host.File("OUT.TXT"), a + b + std::string(20, 'c') + d.substr(0, kBlockWrite));
  t.channels.EndBlock(3);
  EXPECT_EQ(t.host.SyncCount(), 0);
  t.channels.Print(3, "z", true);
  t.channels.EndBlock(3);
  t.channels.Commit(3);
  const std::string all = a + b + std::string(20, 'c') + d + "z\r\n";
  EXPECT_EQ(t.host.File("OUT.TXT"), all);
  EXPECT_EQ(t.host.FileWriteCount(), 4);
  EXPECT_EQ(t.host.SyncCount(), 1);
  EXPECT_EQ(t.channels.TakeLostBlocks(3), 0);
  // A block copied for a program is in the file at its end; one copied
  // for a viewer waits for the commit as the others do.
  t.channels.BeginBlockCopy(3, Channels::BlockCopy::kCopyOnly);
  t.channels.Print(3, "viewed", true);
  t.channels.EndBlock(3);
  EXPECT_EQ(t.host.File("OUT.TXT"), all);
  EXPECT_EQ(t.channels.TakeBlockCopy(3), "viewed\r\n");
  t.channels.BeginBlockCopy(3, Channels::BlockCopy::kFileFirst);
  t.channels.Print(3, "copied", true);
  t.channels.EndBlock(3);
  EXPECT_EQ(t.host.File("OUT.TXT"), all + "viewed\r\ncopied\r\n");
  t.channels.Print(3, "last", true);
  t.channels.Close(3);
  EXPECT_EQ(t.host.File("OUT.TXT"), all + "viewed\r\ncopied\r\nlast\r\n");
  // The end of a block on a device or on a channel with nothing pending
  // writes nothing more.
  t.channels.Open("NUL", 4, Mode::kOutput);
  t.channels.EndBlock(4);
  EXPECT_EQ(ErrorOf([&] { t.channels.EndBlock(5); }), kBadChannel);

  // Opened for output and closed without output: the file is left empty.
  t.channels.Open("OUT.TXT", 3, Mode::kOutput);
  t.channels.Close(3);
  EXPECT_EQ(t.host.File("OUT.TXT"), "");
}

// A block cut off by a failure never reaches the log in part: what is
// pending of it goes, and what of it was written already (a block longer
// than one write) is cut off the file again. The blocks that ended before
// it stay, and the next block follows them.
TEST(PrintItems, ADroppedBlockLeavesOnlyWholeBlocks) {
  ChannelsTest t;
  t.host.SetFile("LOG", "OLD\r\n");
  t.channels.Open("LOG", 2, Mode::kAppend);
  t.channels.Print(2, "WHOLE", true);
  t.channels.EndBlock(2);
  t.channels.Print(2, "cut", true);
  t.channels.DropBlock(2);
  t.channels.Print(2, "AFTER", true);
  t.channels.EndBlock(2);
  t.channels.Print(2, std::string(kBlockWrite, 'x'));
  t.channels.Print(2, "cut");
  // The blocks before, then the first 64 KiB of the long one are in the file.
  EXPECT_EQ(t.host.File("LOG"), "OLD\r\nWHOLE\r\nAFTER\r\n" + std::string(kBlockWrite, 'x'));
  t.channels.DropBlock(2);
  EXPECT_EQ(t.host.File("LOG"), "OLD\r\nWHOLE\r\nAFTER\r\n");
  t.channels.Print(2, "NEXT", true);
  t.channels.EndBlock(2);
  t.channels.Close(2);
  EXPECT_EQ(t.host.File("LOG"), "OLD\r\nWHOLE\r\nAFTER\r\nNEXT\r\n");
  // Nothing to drop, or a channel that is not open: nothing happens.
  t.channels.DropBlock(2);
  EXPECT_EQ(t.host.File("LOG"), "OLD\r\nWHOLE\r\nAFTER\r\nNEXT\r\n");
  // A block dropped in the middle of a line: the next one begins at the
  // start of a line, as every block does (its first item fits there).
  t.channels.Open("LOG", 3, Mode::kAppend);
  t.channels.SetWidth(3, 80);
  t.channels.Print(3, std::string(40, 'c'));
  t.channels.DropBlock(3);
  t.channels.Print(3, std::string(78, '-'), true);
  t.channels.EndBlock(3);
  t.channels.Close(3);
  EXPECT_EQ(t.host.File("LOG"),
            "OLD\r\nWHOLE\r\nAFTER\r\nNEXT\r\n" + std::string(78, '-') + "\r\n");
}

// A write to the log that fails or comes back short: the blocks it did not
// put into the file whole are counted as lost, for the state to name the
// message before the first of them (the next cycle reports them again);
// what reached the file of that block is cut off again, so that the file
// holds whole blocks only; nothing else of what was pending goes out
// later. A block under way when the write came is dropped with them.
struct LostWriteCase {
  const char* name;
  int64_t room;          // the bytes the disk takes (-1: none; the write fails outright)
  bool atCommit = true;  // the write is the commit's, else that of a full buffer
  int lost;
  std::string log;  // what the log holds after it
};

void PrintTo(const LostWriteCase& c, std::ostream* os) { *os << c.name; }

class LostWriteTest : public ::testing::TestWithParam<LostWriteCase> {};

const std::string kBlocks[] = {"ONE\r\n", "TWO\r\n", "THREE\r\n"};

TEST_P(LostWriteTest, TheBlocksNotWrittenWholeAreLost) {
  const LostWriteCase& c = GetParam();
  ChannelsTest t;
  t.host.SetFile("LOG", "OLD\r\n");
  t.channels.Open("LOG", 2, Mode::kAppend);
  for (const std::string& block : kBlocks) {
    t.channels.Print(2, block);
    t.channels.EndBlock(2);
  }
  if (c.room < 0) {
    t.host.Inject({Service::kWriteAt, Fault::kDiskFull, "LOG", 0, -1});
  } else {
    t.host.SetWriteRoom("log", c.room);
  }
  if (c.atCommit) {
    EXPECT_EQ(ErrorOf([&] { t.channels.Commit(2); }), kDiskFull);
  } else {
    // The block under way fills the buffer: the blocks before it go first.
    EXPECT_EQ(ErrorOf([&] { t.channels.Print(2, std::string(kBlockWrite, 'x')); }), kDiskFull);
  }
  EXPECT_EQ(t.host.File("LOG"), c.log);
  EXPECT_EQ(t.channels.TakeLostBlocks(2), c.lost);
  EXPECT_EQ(t.channels.TakeLostBlocks(2), 0);  // taken once
  t.channels.DropBlock(2);
  EXPECT_EQ(t.host.File("LOG"), c.log);
  // Room again: the next block follows the whole ones, and nothing lost
  // comes after it.
  t.host.ClearFaults();
  t.host.SetWriteRoom("log", -1);
  t.channels.Print(2, "NEXT\r\n");
  t.channels.EndBlock(2);
  t.channels.Commit(2);
  EXPECT_EQ(t.host.File("LOG"), c.log + "NEXT\r\n");
  t.channels.Close(2);
}

// A block longer than a write, written in part as it grew, and its end
// refused at the commit: all of it is cut off again.
TEST(PrintItems, ALongBlockWrittenInPartIsCutOffWhenItsEndIsRefused) {
  ChannelsTest t;
  t.host.SetFile("LOG", "OLD\r\n");
  t.channels.Open("LOG", 2, Mode::kAppend);
  t.channels.Print(2, "ONE\r\n");
  t.channels.EndBlock(2);
  t.channels.Print(2, std::string(kBlockWrite + 100, 'x'));
  EXPECT_EQ(t.host.File("LOG"), "OLD\r\nONE\r\n" + std::string(kBlockWrite, 'x'));
  t.channels.EndBlock(2);
  t.host.SetWriteRoom("log", 2);
  EXPECT_EQ(ErrorOf([&] { t.channels.Commit(2); }), kDiskFull);
  EXPECT_EQ(t.host.File("LOG"), "OLD\r\nONE\r\n");
  EXPECT_EQ(t.channels.TakeLostBlocks(2), 1);
  t.channels.Close(2);
}

// The log's Ctrl-Z end cannot be cut before the first write: the blocks
// ended so far are lost as at a failed write, and none of them comes
// after the next block once the cut works.
TEST(PrintItems, BlocksEndedBeforeAFailedFirstCutAreLost) {
  ChannelsTest t;
  t.host.SetFile("LOG", "OLD\r\n\x1a");
  t.channels.Open("LOG", 2, Mode::kAppend);
  for (const std::string& block : kBlocks) {
    t.channels.Print(2, block);
    t.channels.EndBlock(2);
  }
  t.host.Inject({Service::kTruncate, Fault::kIo, "LOG"});
  EXPECT_NE(ErrorOf([&] { t.channels.Commit(2); }), 0);
  EXPECT_EQ(t.channels.TakeLostBlocks(2), 3);
  t.channels.DropBlock(2);
  EXPECT_EQ(t.host.File("LOG"), "OLD\r\n\x1a");
  t.host.ClearFaults();
  t.channels.Print(2, "NEXT\r\n");
  t.channels.EndBlock(2);
  t.channels.Commit(2);
  EXPECT_EQ(t.host.File("LOG"), "OLD\r\nNEXT\r\n");
  t.channels.Close(2);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, LostWriteTest,
    ::testing::Values(
        LostWriteCase{.name = "FullDiskAtTheCommit", .room = -1, .lost = 3, .log = "OLD\r\n"},
        LostWriteCase{
            .name = "ShortInTheSecondBlock", .room = 7, .lost = 2, .log = "OLD\r\nONE\r\n"},
        LostWriteCase{.name = "ShortAtTheEndOfTheSecondBlock",
                      .room = 10,
                      .lost = 1,
                      .log = "OLD\r\nONE\r\nTWO\r\n"},
        LostWriteCase{.name = "ShortInTheFirstBlock", .room = 2, .lost = 3, .log = "OLD\r\n"},
        LostWriteCase{.name = "ShortWhenTheBufferFills",
                      .room = 12,
                      .atCommit = false,
                      .lost = 1,
                      .log = "OLD\r\nONE\r\nTWO\r\n"},
        LostWriteCase{.name = "FullDiskWhenTheBufferFills",
                      .room = -1,
                      .atCommit = false,
                      .lost = 3,
                      .log = "OLD\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The copy of a report block holds what its statements gave, on a file and
// on the printer (whose own wrap of a full line is not in it), from its
// begin to the end of the block, given once; a block dropped or ended
// without a begin gives nothing.
TEST(PrintItems, ABlockCopyHoldsTheBlockAsItsStatementsGaveIt) {
  ChannelsTest t;
  t.host.SetFile("LOG", "");
  t.channels.Open("LOG", 2, Mode::kAppend);
  t.channels.SetWidth(2, 10);
  t.channels.Print(2, "BEFORE", true);
  t.channels.BeginBlockCopy(2, Channels::BlockCopy::kFileFirst);
  t.channels.Print(2, {"ABCDEFGH", "IJK"});
  t.channels.PrintUsing(2, "###", {7.0}, true);
  EXPECT_EQ(t.channels.TakeBlockCopy(2), "");  // not ended yet
  t.channels.EndBlock(2);
  t.channels.Print(2, "AFTER", true);
  EXPECT_EQ(t.channels.TakeBlockCopy(2), "ABCDEFGH\r\nIJK  7\r\n");
  EXPECT_EQ(t.channels.TakeBlockCopy(2), "");
  EXPECT_EQ(t.host.File("LOG"), "BEFORE\r\nABCDEFGH\r\nIJK  7\r\n");

  t.channels.BeginBlockCopy(2, Channels::BlockCopy::kFileFirst);
  t.channels.Print(2, "CUT", true);
  t.channels.DropBlock(2);
  t.channels.Print(2, "LATER", true);
  t.channels.EndBlock(2);  // the end of a later block that was not copied
  EXPECT_EQ(t.channels.TakeBlockCopy(2), "");
  t.channels.BeginBlockCopy(2, Channels::BlockCopy::kFileFirst);
  t.channels.EndBlock(2);
  EXPECT_EQ(t.channels.TakeBlockCopy(2), "");
  EXPECT_EQ(ErrorOf([&] { t.channels.BeginBlockCopy(3, Channels::BlockCopy::kFileFirst); }),
            kBadChannel);
  EXPECT_EQ(t.channels.TakeBlockCopy(3), "");

  t.channels.Open("LPT1:", 3, Mode::kOutput);
  t.channels.SetWidth(3, 4);
  t.channels.BeginBlockCopy(3, Channels::BlockCopy::kCopyOnly);
  t.channels.Print(3, "ABCDEF", true);
  t.channels.EndBlock(3);
  EXPECT_EQ(t.channels.TakeBlockCopy(3), "ABCDEF\r\n");
  EXPECT_EQ(t.host.PrinterOutput(), "ABCD\r\nEF\r\n");
}

// Statements of every kind of byte on a file: after each, the file holds
// what a buffer written whenever a byte arrives for it full holds, and the
// column counts the printable bytes since the last CR, as the fit rule
// shows: an item that would run past the width of a line already begun gets
// a line end first. The null device takes the same statements and writes
// nothing.
TEST(PrintItems, FileBytesAndColumnStatementByStatement) {
  const char kBytes[] = {'a',    'Z',    ' ',    '~',    '\r',   '\n',   '\t',   '\0',
                         '\x1a', '\x1b', '\x1f', '\x7f', '\x80', '\x9f', '\xff', '\x08'};
  constexpr std::size_t kWidth = 254;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed);
    ChannelsTest t;
    t.channels.Open("OUT.TXT", 3, Mode::kOutput);
    t.channels.Open("NUL", 4, Mode::kOutput);
    t.channels.SetWidth(3, kWidth);
    t.channels.SetWidth(4, kWidth);
    std::string all;
    std::size_t column = 0;
    const auto put = [&](const std::string& bytes) {
      all += bytes;
      for (char c : bytes) {
        if (c == '\r') column = 0;
        if (static_cast<unsigned char>(c) >= 0x20) ++column;
      }
    };
    for (int s = 0; s < 200; ++s) {
      std::string text(std::uniform_int_distribution<int>(0, 700)(random), ' ');
      for (char& c : text) c = kBytes[std::uniform_int_distribution<int>(0, 15)(random)];
      const bool lineEnd = random() % 2 == 0;
      t.channels.Print(3, text, lineEnd);
      t.channels.Print(4, text, lineEnd);
      if (column != 0 && column + text.size() > kWidth) put("\r\n");
      put(text);
      if (lineEnd) put("\r\n");
      const std::size_t written = all.empty() ? 0 : (all.size() - 1) / kBlockWrite * kBlockWrite;
      ASSERT_EQ(t.host.File("OUT.TXT"), all.substr(0, written)) << seed << " " << s;
    }
    t.channels.Close(3);
    t.channels.Close(4);
    EXPECT_EQ(t.host.File("OUT.TXT"), all);
    EXPECT_EQ(t.host.FileNames(), std::vector<std::string>{"OUT.TXT"});
  }
}

// A write that fails in the middle of a statement (the buffer full of the
// block under way): what was pending goes, and the column counts the bytes
// printed all the same: 39 after the last CR and 12 of the 20, so that 29
// more fill a line of 80 and one after them gets a line end first.
TEST(PrintItems, AFailedBufferWriteKeepsTheColumn) {
  ChannelsTest t;
  t.channels.Open("OUT.TXT", 3, Mode::kOutput);
  t.channels.SetWidth(3, 80);
  const std::string before = std::string(kBlockWrite - 52, 'a') + "\r" + std::string(39, 'a');
  t.channels.Print(3, before);
  t.host.Inject({Service::kWriteAt, Fault::kDiskFull, "OUT.TXT"});
  EXPECT_EQ(ErrorOf([&] { t.channels.Print(3, std::string(20, 'b')); }), kDiskFull);
  t.channels.Print(3, std::string(29, 'c'));
  t.channels.Print(3, "d");
  EXPECT_EQ(t.host.File("OUT.TXT"), "");
  t.channels.Close(3);
  EXPECT_EQ(t.host.File("OUT.TXT"), std::string(29, 'c') + "\r\nd");
}

// Only the Ctrl-Z bytes that end the log are an end marker: they are cut off
// right before the first write. A Ctrl-Z with other bytes after it is the
// log's own (a message's field held it) and stays, with all that follows.
struct AppendCase {
  const char* name;
  std::string before;
  std::string after;
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

// The end of a report block whose HIER field held a Ctrl-Z.
const std::string kBlockEnd = "HIER: #BAY\x1a.DEU\r\nREAD: 3  TIMES\r\n\r\n";

class AppendPositionTest : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendPositionTest, OnlyTheCtrlZBytesThatEndTheFileAreCut) {
  const AppendCase& c = GetParam();
  ChannelsTest t;
  t.host.SetFile("TAVELO.LOG", c.before);
  t.channels.Open("tavelo.log", 2, Mode::kAppend);
  t.channels.Print(2, "NEW", true);
  t.channels.Close(2);
  EXPECT_EQ(t.host.File("TAVELO.LOG"), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Logs, AppendPositionTest,
    ::testing::Values(
        AppendCase{.name = "NoCtrlZ", .before = "OLD\r\n", .after = "OLD\r\nNEW\r\n"},
        AppendCase{.name = "OneAtTheEnd", .before = "OLD\r\n\x1a", .after = "OLD\r\nNEW\r\n"},
        AppendCase{.name = "SeveralAtTheEnd",
                   .before = "OLD\x1a\x1a\x1a\x1a\x1a\x1a\x1a",
                   .after = "OLDNEW\r\n"},
        AppendCase{.name = "OneInside",
                   .before = "A\x1a" + std::string(127, 'x'),
                   .after = "A\x1a" + std::string(127, 'x') + "NEW\r\n"},
        AppendCase{.name = "OneInsideAndOneAtTheEnd",
                   .before = "A\x1a"
                             "B\r\n\x1a",
                   .after = "A\x1a"
                            "B\r\nNEW\r\n"},
        AppendCase{
            .name = "InsideAReportBlock", .before = kBlockEnd, .after = kBlockEnd + "NEW\r\n"},
        AppendCase{.name = "InsideLongBeforeTheEnd",
                   .before = "A\x1a" + std::string(200, 'x'),
                   .after = "A\x1a" + std::string(200, 'x') + "NEW\r\n"},
        // A run longer than one piece of the backward read.
        AppendCase{.name = "LongRunAtTheEnd",
                   .before = "OLD\x1a"
                             "B" +
                             std::string(1500, '\x1a'),
                   .after = "OLD\x1a"
                            "BNEW\r\n"},
        AppendCase{.name = "OnlyCtrlZ", .before = std::string(600, '\x1a'), .after = "NEW\r\n"},
        AppendCase{.name = "Empty", .before = "", .after = "NEW\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The end marker is looked for when the first write comes, in the file as
// it stands then; every write then goes to the file's end as it stands, so
// other writers' appends stay and a file cut short meanwhile is written from
// its new end.
TEST(PrintItems, AppendFollowsTheFileAsItStands) {
  {
    ChannelsTest t;
    t.host.SetFile("LOG", "OLD");
    t.channels.Open("LOG", 2, Mode::kAppend);
    t.host.SetFile("LOG", "OLD\x1a");
    t.channels.Print(2, "ONE", true);
    t.channels.EndBlock(2);
    t.channels.Commit(2);
    t.host.SetFile("LOG", *t.host.File("LOG") + "OTHER\r\n");
    t.channels.Print(2, "TWO", true);
    t.channels.EndBlock(2);
    t.channels.Commit(2);
    EXPECT_EQ(t.host.File("LOG"), "OLDONE\r\nOTHER\r\nTWO\r\n");
    t.host.SetFile("LOG", "");
    t.channels.Print(2, "THREE", true);
    t.channels.Close(2);
    EXPECT_EQ(t.host.File("LOG"), "THREE\r\n");
  }
  {
    // Cut short between the length and the look for the end marker: nothing
    // is cut, and the output goes to the end as it stands.
    ChannelsTest t;
    t.host.SetFile("LOG", "OLD\x1a\x1a");
    t.channels.Open("LOG", 2, Mode::kAppend);
    bool cut = false;
    t.host.SetReadHook([&](const std::string&, int64_t) {
      if (!cut) t.host.SetFile("LOG", "OL");
      cut = true;
    });
    t.channels.Print(2, "NEW", true);
    t.channels.Close(2);
    EXPECT_EQ(t.host.File("LOG"), "OLNEW\r\n");
  }
  // A missing log file is created with the spelling given.
  ChannelsTest t;
  t.channels.Open("New.Log", 2, Mode::kAppend);
  t.channels.Close(2);
  EXPECT_EQ(t.host.FileNames(), std::vector<std::string>{"New.Log"});
}

TEST(PrintItems, SelectingAChannel) {
  ChannelsTest t;
  t.host.SetFile("IN", "x");
  t.channels.Open("IN", 3, Mode::kInput);
  t.channels.Open("BASE", 4, Mode::kRandom);
  EXPECT_EQ(ErrorOf([&] { t.channels.Print(3, "a"); }), kBadMode);
  EXPECT_EQ(ErrorOf([&] { t.channels.PrintUsing(3, "#", {1.0}); }), kBadMode);
  EXPECT_EQ(ErrorOf([&] { t.channels.Print(4, "a"); }), kBadMode);
  EXPECT_EQ(ErrorOf([&] { t.channels.Print(5, "a"); }), kBadChannel);
  EXPECT_EQ(ErrorOf([&] { t.channels.PrintLine(0); }), kBadChannel);
  EXPECT_EQ(ErrorOf([&] { t.channels.SetWidth(3, 0); }), kInvalidArgument);
  EXPECT_EQ(ErrorOf([&] { t.channels.SetWidth(3, 256); }), kInvalidArgument);
  EXPECT_EQ(ErrorOf([&] { t.channels.SetWidth(9, 80); }), kBadChannel);
}

}  // namespace
}  // namespace tavelo::textio
