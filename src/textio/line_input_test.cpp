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

// Reads a file to its end: the lines, the end test before each read, and
// the error of the read after the last line.
struct Reading {
  std::vector<std::string> lines;
  std::vector<bool> atEnd;
  int errorAfter = 0;
};

Reading ReadAll(const std::string& contents, TextEnd end = TextEnd::kFirstCtrlZ) {
  ChannelsTest t;
  t.host.SetFile("TEXT", contents);
  t.channels.Open("TEXT", 3, Mode::kInput);
  t.channels.SetTextEnd(3, end);
  Reading r;
  for (;;) {
    const bool end = t.channels.AtEnd(3);
    r.atEnd.push_back(end);
    if (end) break;
    r.lines.push_back(t.channels.ReadLine(3));
  }
  r.errorAfter = ErrorOf([&] { t.channels.ReadLine(3); });
  t.channels.Close(3);
  return r;
}

TEST(ReadLine, LineEndsNulsAndTheEndOfData) {
  using V = std::vector<std::string>;
  struct Row {
    const char* name;
    std::string contents;
    V lines;
  } rows[] = {
      {"no final line end", "12\r\n34", V{"12", "34"}},
      {"lf-only line ends", "a\nb\nc\n", V{"a\nb\nc\n"}},
      {"ctrl-z after the first line", "one\r\n\x1atwo\r\n", V{"one"}},
      {"ctrl-z inside a line",
       "on\x1a"
       "e\r\n",
       V{"on"}},
      {"nul bytes dropped", std::string("a\0b\0\r\n\0c", 8), V{"ab", "c"}},
      {"cr alone, next byte kept", "a\rb\r", V{"a", "b"}},
      {"cr after a bare lf is kept", "a\n\rb\rc", V{"a\n\rb", "c"}},
      {"empty lines", "\r\n\r\n", V{"", ""}},
      {"cr lf split by a transfer", std::string(511, 'x') + "\r\nz", V{std::string(511, 'x'), "z"}},
      {"line longer than a transfer", std::string(600, 'x') + "\r\ny",
       V{std::string(600, 'x'), "y"}},
      {"empty file", "", V{}},
      {"only ctrl-z", "\x1a", V{}},
  };
  for (const Row& r : rows) {
    const Reading got = ReadAll(r.contents);
    EXPECT_EQ(got.lines, r.lines) << r.name;
    EXPECT_EQ(got.errorAfter, kInputPastEnd) << r.name;
  }
}

// Where only the Ctrl-Z bytes that end the file end its text (the log): a
// Ctrl-Z that other bytes follow is a byte of its line, however far the
// other bytes lie beyond it.
struct FinalCtrlZCase {
  const char* name;
  std::string contents;
  std::vector<std::string> lines;
};

void PrintTo(const FinalCtrlZCase& c, std::ostream* os) { *os << c.name; }

class FinalCtrlZTest : public ::testing::TestWithParam<FinalCtrlZCase> {};

TEST_P(FinalCtrlZTest, OnlyTheCtrlZBytesThatEndTheFileEndTheText) {
  const FinalCtrlZCase& c = GetParam();
  const Reading got = ReadAll(c.contents, TextEnd::kFinalCtrlZ);
  EXPECT_EQ(got.lines, c.lines);
  EXPECT_EQ(got.atEnd.back(), true);
  EXPECT_EQ(got.errorAfter, kInputPastEnd);
}

const std::string kRun(70000, '\x1a');  // longer than a transfer

INSTANTIATE_TEST_SUITE_P(
    Logs, FinalCtrlZTest,
    ::testing::Values(
        FinalCtrlZCase{.name = "InsideALine",
                       .contents = "HIER: #BAY\x1a.DEU\r\nREAD\r\n",
                       .lines = {"HIER: #BAY\x1a.DEU", "READ"}},
        FinalCtrlZCase{.name = "AtTheEnd", .contents = "A\r\n\x1a", .lines = {"A"}},
        FinalCtrlZCase{
            .name = "RunAtTheEnd", .contents = "A\r\nB\x1a\x1a\x1a", .lines = {"A", "B"}},
        FinalCtrlZCase{.name = "InsideAndAtTheEnd",
                       .contents = "A\x1a\x1a"
                                   "B\r\n\x1a",
                       .lines = {"A\x1a\x1a"
                                 "B"}},
        FinalCtrlZCase{.name = "AfterTheFirstLine",
                       .contents = "one\r\n\x1atwo\r\n",
                       .lines = {"one", "\x1atwo"}},
        FinalCtrlZCase{.name = "OnlyCtrlZ", .contents = "\x1a\x1a", .lines = {}},
        // The other bytes lie past the first transfer: the Ctrl-Z bytes
        // are the line's, in pieces of the longest text.
        FinalCtrlZCase{.name = "LongRunThenText",
                       .contents = "A" + kRun + "B\r\n",
                       .lines = {"A" + kRun.substr(0, 32766), kRun.substr(0, 32767),
                                 kRun.substr(0, 70000 - 32766 - 32767) + "B"}},
        FinalCtrlZCase{.name = "LongRunAtTheEnd", .contents = "A\r\n" + kRun, .lines = {"A"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadLine, TextEndOnlyForInputChannels) {
  ChannelsTest t;
  t.host.SetFile("IN", "x\r\n");
  t.channels.Open("IN", 2, Mode::kInput);
  t.channels.Open("OUT", 3, Mode::kOutput);
  t.channels.Open("BASE", 4, Mode::kRandom);
  EXPECT_EQ(ErrorOf([&] { t.channels.SetTextEnd(2, TextEnd::kFinalCtrlZ); }), 0);
  for (int channel : {3, 4}) {
    EXPECT_EQ(ErrorOf([&] { t.channels.SetTextEnd(channel, TextEnd::kFinalCtrlZ); }), kBadMode)
        << channel;
  }
  EXPECT_EQ(ErrorOf([&] { t.channels.SetTextEnd(5, TextEnd::kFinalCtrlZ); }), kBadChannel);
}

TEST(ReadLine, EndTestReadsAheadWithoutDisturbing) {
  const Reading r = ReadAll("ab\r\ncd");
  EXPECT_EQ(r.lines, (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(r.atEnd, (std::vector<bool>{false, false, true}));
}

// A line longer than the longest text is read in pieces of 32767 bytes, each
// piece a line of its own; the line end after a whole piece ends the line
// without an empty piece, and a bare LF at a piece's end still keeps the CR
// that follows it.
TEST(ReadLine, ALineLongerThanATextComesInPieces) {
  const std::string k(32767, 'x');
  struct Row {
    const char* name;
    std::string contents;
    std::vector<std::string> lines;
  } rows[] = {
      {"the longest text", k, {k}},
      {"the longest text and its line end", k + "\r\nnext\r\n", {k, "next"}},
      {"one byte more", k + "y\r\nnext\r\n", {k, "y", "next"}},
      {"40,000 bytes", std::string(40000, 'z'), {std::string(32767, 'z'), std::string(7233, 'z')}},
      {"three pieces", k + k + "ab", {k, k, "ab"}},
      {"NULs after a whole piece", k + std::string(3, '\0') + "\r\nnext", {k, "next"}},
      {"bare LF at the piece's end",
       std::string(32766, 'x') + "\n\r\r\nnext",
       {std::string(32766, 'x') + "\n", "\r", "next"}},
      {"65,536 bytes",
       std::string(65536, 'w') + "\r\nnext",
       {std::string(32767, 'w'), std::string(32767, 'w'), "ww", "next"}},
      {"across several transfers",
       std::string(200000, 'z') + "\r\n",
       {std::string(32767, 'z'), std::string(32767, 'z'), std::string(32767, 'z'),
        std::string(32767, 'z'), std::string(32767, 'z'), std::string(32767, 'z'),
        std::string(200000 - 6 * 32767, 'z')}},
  };
  for (const Row& r : rows) {
    const Reading got = ReadAll(r.contents);
    EXPECT_EQ(got.lines, r.lines) << r.name;
    EXPECT_EQ(got.errorAfter, kInputPastEnd) << r.name;
  }
}

// A stop asked for while a read has gone more than 1 MiB into a file ends
// it at the next transfer, with an input/output error; a file read no
// further than that is read to its end.
struct StopCase {
  const char* name;
  std::string contents;
  TextEnd end;
  int64_t stopFrom;       // the stop comes with the first transfer from here
  int error;              // of the read that ends the reading (62: the end)
  std::size_t mostBytes;  // taken in lines before it, at most
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopDuringLongReadTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopDuringLongReadTest, EndsAtTheNextTransfer) {
  const StopCase& c = GetParam();
  ChannelsTest t;
  t.host.SetFile("TEXT", c.contents);
  t.host.SetReadHook([&](const std::string&, int64_t offset) {
    if (offset >= c.stopFrom) t.host.RequestStop();
  });
  t.channels.Open("TEXT", 3, Mode::kInput);
  t.channels.SetTextEnd(3, c.end);
  std::size_t bytes = 0;
  int error = 0;
  while (error == 0) {
    error = ErrorOf([&] { bytes += t.channels.ReadLine(3).size(); });
  }
  t.host.SetReadHook(nullptr);
  EXPECT_EQ(error, c.error);
  EXPECT_LE(bytes, c.mostBytes);
}

constexpr int64_t kMiB = 1 << 20;
constexpr std::size_t kTransfer = std::size_t{64} * 1024;

INSTANTIATE_TEST_SUITE_P(Stops, StopDuringLongReadTest,
                         ::testing::Values(StopCase{.name = "LongLine",
                                                    .contents = std::string(3 * kMiB, 'x'),
                                                    .end = TextEnd::kFirstCtrlZ,
                                                    .stopFrom = kMiB,
                                                    .error = kDeviceIo,
                                                    .mostBytes = kMiB + 2 * kTransfer},
                                           StopCase{.name = "MillionsOfNuls",
                                                    .contents = std::string(3 * kMiB, '\0') + "x",
                                                    .end = TextEnd::kFirstCtrlZ,
                                                    .stopFrom = 0,
                                                    .error = kDeviceIo,
                                                    .mostBytes = 0},
                                           // The look past a run of Ctrl-Z for the bytes after it.
                                           StopCase{.name = "LongCtrlZRunInALog",
                                                    .contents = "A" +
                                                                std::string(3 * kMiB, '\x1a') + "B",
                                                    .end = TextEnd::kFinalCtrlZ,
                                                    .stopFrom = 0,
                                                    .error = kDeviceIo,
                                                    .mostBytes = 0},
                                           StopCase{.name = "FileOfLessThan1MiB",
                                                    .contents = std::string(kMiB - kTransfer, 'x'),
                                                    .end = TextEnd::kFirstCtrlZ,
                                                    .stopFrom = 0,
                                                    .error = kInputPastEnd,
                                                    .mostBytes = kMiB - kTransfer}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadLine, InputComesInTransfersOfUpTo64KiB) {
  // The second transfer fails: the lines within the first 64 KiB read, the
  // line that crosses into the second raises the transfer's error.
  ChannelsTest t;
  const std::string a(32765, 'a');
  t.host.SetFile("TEXT", a + "\r\n" + a + "\r\n" + std::string(100, 'b') + "\r\n");
  t.host.Inject({Service::kReadAt, Fault::kIo, "TEXT", 1, 1});
  t.channels.Open("TEXT", 3, Mode::kInput);
  EXPECT_EQ(t.channels.ReadLine(3), a);
  EXPECT_EQ(t.channels.ReadLine(3), a);
  Text line = "kept";
  EXPECT_EQ(ErrorOf([&] { line = t.channels.ReadLine(3); }), kDeviceIo);
  EXPECT_EQ(line, "kept");
  // The next read tries the same line again.
  EXPECT_EQ(t.channels.ReadLine(3), std::string(100, 'b'));
  EXPECT_TRUE(t.channels.AtEnd(3));
}

// A file is read whole in one transfer while it is no longer than 64 KiB
// less a byte (the transfer comes back short: the end), else in transfers
// of 64 KiB; every line arrives whole either way.
TEST(ReadLine, TransfersOfAWholeFile) {
  struct Row {
    std::size_t lines;
    std::size_t width;  // bytes of a line before its CR LF
    int64_t transfers;
  };
  const Row kRows[] = {
      {.lines = 0, .width = 0, .transfers = 1},     {.lines = 1, .width = 10, .transfers = 1},
      {.lines = 12, .width = 78, .transfers = 1},   {.lines = 2, .width = 32765, .transfers = 1},
      {.lines = 2, .width = 32766, .transfers = 2}, {.lines = 3, .width = 30000, .transfers = 2},
      {.lines = 5, .width = 30000, .transfers = 3}};
  for (const Row& row : kRows) {
    ChannelsTest t;
    std::string contents;
    for (std::size_t i = 0; i < row.lines; ++i) {
      contents += std::string(row.width, static_cast<char>('a' + i)) + "\r\n";
    }
    t.host.SetFile("TEXT", contents);
    t.channels.Open("TEXT", 3, Mode::kInput);
    const int64_t before = t.host.FileReadCount();
    for (std::size_t i = 0; i < row.lines; ++i) {
      ASSERT_FALSE(t.channels.AtEnd(3));
      EXPECT_EQ(t.channels.ReadLine(3), std::string(row.width, static_cast<char>('a' + i)));
    }
    EXPECT_TRUE(t.channels.AtEnd(3));
    EXPECT_EQ(t.host.FileReadCount() - before, row.transfers)
        << row.lines << " lines of " << row.width;
  }
}

// The line rules, one byte at a time, for files of random bytes: lines end
// at a CR (an LF right after it belongs to the line end), an LF without a
// CR before it is kept and so is a CR right after such an LF, NULs are
// dropped, and the data ends at the first Ctrl-Z (or, where only the final
// ones count, at the Ctrl-Z bytes that end the file).
std::vector<std::string> LinesByTheRules(const std::string& contents, TextEnd end) {
  std::vector<std::string> lines;
  const std::size_t last = contents.find_last_not_of('\x1a');
  const std::string data = end == TextEnd::kFirstCtrlZ
                               ? contents.substr(0, contents.find('\x1a'))
                               : contents.substr(0, last == std::string::npos ? 0 : last + 1);
  std::size_t i = 0;
  while (i < data.size()) {
    std::string line;
    bool afterBareLf = false;
    while (i < data.size()) {
      const char c = data[i++];
      if (c == '\0') continue;
      if (c == '\r' && !afterBareLf) {
        if (i < data.size() && data[i] == '\n') ++i;
        break;
      }
      line += c;
      afterBareLf = c == '\n';
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(ReadLine, RandomFilesReadByTheRules) {
  // Control bytes that are no line rule's business lie among the plain ones.
  const char kBytes[] = {'a',    'b',    ' ',    '\r',   '\n',   '\0', '\t',
                         '\x19', '\x80', '\x1a', '\x1b', '\xff', 'R',  ':'};
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    std::string contents(std::uniform_int_distribution<int>(0, 2000)(random), ' ');
    const int kinds = seed % 3 == 0 ? 14 : 9;  // now and then a Ctrl-Z
    // Every other file is mostly long runs of plain bytes.
    const bool runs = seed % 2 == 1;
    for (char& c : contents) {
      c = kBytes[std::uniform_int_distribution<int>(0, kinds - 1)(random)];
      if (runs && random() % 16 != 0) c = 'a' + static_cast<char>(random() % 26);
      if (c == '\x1a' && random() % 8 != 0) c = 'x';
    }
    for (const TextEnd end : {TextEnd::kFirstCtrlZ, TextEnd::kFinalCtrlZ}) {
      EXPECT_EQ(ReadAll(contents, end).lines, LinesByTheRules(contents, end))
          << "seed " << seed << (end == TextEnd::kFirstCtrlZ ? "" : ", only final Ctrl-Z");
    }
  }
}

TEST(ReadLine, ChannelModes) {
  ChannelsTest t;
  t.host.SetFile("IN", "x\r\n");
  t.channels.Open("OUT", 2, Mode::kOutput);
  t.channels.Open("APP", 3, Mode::kAppend);
  t.channels.Open("IN", 4, Mode::kRandom);
  struct Row {
    int channel;
    int readLine;
    int atEnd;
  } rows[] = {
      {.channel = 2, .readLine = kInputPastEnd, .atEnd = kBadMode},
      {.channel = 3, .readLine = kInputPastEnd, .atEnd = kBadMode},
      {.channel = 4, .readLine = kBadMode, .atEnd = 0},
      {.channel = 7, .readLine = kBadChannel, .atEnd = kBadChannel},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ErrorOf([&] { t.channels.ReadLine(r.channel); }), r.readLine) << r.channel;
    EXPECT_EQ(ErrorOf([&] { t.channels.AtEnd(r.channel); }), r.atEnd) << r.channel;
  }
}

}  // namespace
}  // namespace tavelo::textio
