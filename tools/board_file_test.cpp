/*
 * Follows board descriptions through parsing and rendering to files on disk. The expected bytes
 * are put together by hand at fixed offsets instead of with the record's own setters, so a shifted
 * field shows up as a difference. The other tests check that faults carry the right line, that the
 * demo board keeps its variety, and that an existing base is not overwritten unasked.
 */
#include "board_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace tavelo::tools {
namespace {

// Low byte first: 258 is 0x0102 and gives 02 01, while -2 gives FE FF.
std::string Word(int v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// Puts bytes into a zero-filled run at an offset, for the expected records.
void Put(std::string& at, size_t offset, const std::string& bytes) {
  // Replaces as many bytes as it inserts, so the run keeps its length and later offsets stay valid
  // as long as the bytes fit inside it.
  at.replace(offset, bytes.size(), bytes);
}

// The values are picked to show layout faults: 258 has two different bytes, the read count is
// negative, and message 7 gives no size, so it must be worked out from the text.
const char kTwoMessages[] =
    "# a comment\n"
    "hold-counter 258\n"
    "header ABCDEFG\n"
    "\n"
    "message 7\n"
    "type B\n"
    "status 64\n"
    "to ALL\n"
    "from DK2XY\n"
    "at EU\n"
    "date 930215\n"
    "time 0845\n"
    "subject WEATHER\n"
    "refdate 930213\n"
    "reftime 0310\n"
    "bid 7_DK2XY\n"
    "hier #BAY.DEU.EU\n"
    "read -2\n"
    "stamp 1234\n"
    "text\n"
    "| R:930215/0845z @:HUB\n"
    "|\n"
    "|  two blanks kept after the first\n"
    "message 9\n"
    "type P\n"
    "size 0\n"
    "text\n";

TEST(RenderBoard, WritesTheBytesABbsLeaves) {
  BoardFiles f = RenderBoard(ParseBoard(kTwoMessages));

  std::string header(512, '\0');
  Put(header, 0, "ABCDEFG");
  Put(header, 7, Word(258));
  // With line ends the three lines take 22, 2 and 34 bytes, so the size field below must hold 58.
  // Of the two blanks after the last bar, one is left.
  const std::string text7 = "R:930215/0845z @:HUB\r\n\r\n two blanks kept after the first\r\n";
  std::string slot7(512, '\0');
  Put(slot7, 0, Word(1234));
  Put(slot7, 2, Word(-2));
  Put(slot7, 4, Word(7));
  Put(slot7, 6, Word(static_cast<int>(text7.size())));
  Put(slot7, 8, "B");
  Put(slot7, 9, "\x40");
  Put(slot7, 10, "ALL");
  Put(slot7, 17, "DK2XY");
  Put(slot7, 24, "EU");
  Put(slot7, 31, "930215");
  Put(slot7, 38, "0845");
  Put(slot7, 52, "WEATHER");
  Put(slot7, 133, "930213");
  Put(slot7, 140, "0310");
  Put(slot7, 146, "7_DK2XY");
  Put(slot7, 439, "#BAY.DEU.EU");
  // The last record is written as its 471 bytes only.
  std::string slot9(471, '\0');
  // Fields the description does not name stay zero, as does the size given as 0.
  Put(slot9, 4, Word(9));
  Put(slot9, 8, "P");

  EXPECT_EQ(f.base, header + slot7 + slot9);
  ASSERT_EQ(f.texts.size(), 2u);
  EXPECT_EQ(f.texts[0].first, "7");
  EXPECT_EQ(f.texts[0].second, text7);
  EXPECT_EQ(f.texts[1].first, "9");
  // A "text" key without lines still makes a file, an empty one.
  EXPECT_EQ(f.texts[1].second, "");
  EXPECT_EQ(f.state, "6\r\n");
}

TEST(RenderBoard, EmptyBoardAndGivenStateLine) {
  // The given state line wins over the derived one, which would be 2. Without a text file the
  // message still has its record in the base.
  BoardFiles f = RenderBoard(ParseBoard("state 41 ok\nmessage 3\nno-text-file\n"));
  EXPECT_EQ(f.state, "41 ok\r\n");
  EXPECT_TRUE(f.texts.empty());
  EXPECT_EQ(f.base.size(), 512u + 471u);

  BoardFiles empty = RenderBoard(ParseBoard(""));
  EXPECT_EQ(empty.base, std::string(512, '\0'));
  EXPECT_EQ(empty.state, "0\r\n");
}

TEST(ParseBoard, RejectsFaultyDescriptionsWithTheirLine) {
  struct Row {
    std::string description;
    int line;
    const char* says;
  };
  // Several rows sit just past a limit: 65536 for a message number, 7 characters where 6 fit, 81
  // where 80 fit, 8 header bytes where 7 fit. The repeated 5 shows that equal numbers are refused
  // too, and hold-counter that board settings end at the first message.
  const Row rows[] = {
      {"colour blue\n", 1, "unknown board setting"},
      {"message 5\nmessage 5\n", 2, "ascend"},
      {"message 0\n", 1, "outside"},
      {"message 65536\n", 1, "outside"},
      {"message 5\nto SEVENCH\n", 2, "longer than 6"},
      {"message 5\nsubject " + std::string(81, 'x') + "\n", 2, "longer than 80"},
      {"message 5\ndate 93021\n", 2, "6 digits"},
      {"message 5\ntime 08:45\n", 2, "4 digits"},
      {"message 5\nstatus 256\n", 2, "outside"},
      {"message 5\nread 12x\n", 2, "not a number"},
      {"message 5\ntype PB\n", 2, "one letter"},
      {"message 5\nhold-counter 1\n", 2, "unknown message field"},
      {"header EIGHTBYT\n", 1, "7 bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.description);
    try {
      ParseBoard(row.description);
      // Does not stop the loop, so the remaining rows are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const BoardError& e) {
      EXPECT_EQ(e.line(), row.line);
      EXPECT_NE(std::string(e.what()).find(row.says), std::string::npos) << e.what();
    }
  }
}

// The demo board shows every kind of message the monitor treats differently.
TEST(DemoBoard, HoldsEveryCaseTheDemoShows) {
  std::ifstream in(TAVELO_DEMO_BOARD);
  std::stringstream ss;
  ss << in.rdbuf();
  // If the file cannot be read, the description is empty and parses as an empty board, which then
  // fails the checks below.
  Board board = ParseBoard(ss.str());
  std::set<char> types;
  std::set<int> statuses;
  bool gap = false, routing = false, longSubject = false, emptyText = false;
  int previous = -1;
  for (const BoardMessage& m : board.messages) {
    types.insert(static_cast<char>(m.record.TypeLetter()));
    statuses.insert(m.record.Status());
    int n = m.record.MessageNumber();
    // The first message has no previous one and cannot count as a gap; 5 followed by 7 does.
    if (previous >= 0 && n > previous + 1) gap = true;
    previous = n;
    for (const std::string& l : m.lines) routing |= l.rfind("R:", 0) == 0;
    longSubject |= bbsfiles::FieldText(m.record.Subject()).size() > 31;
    // Needs a size given in the description, since the size worked out for an empty text is 0.
    emptyText |= m.hasTextFile && m.lines.empty() && m.record.Size() > 0;
  }
  // The set must match exactly, so a further type in the demo board fails here, while further
  // statuses are allowed.
  EXPECT_EQ(types, (std::set<char>{'B', 'P', 'T'}));
  EXPECT_TRUE(statuses.count(64) && statuses.count(4));
  EXPECT_TRUE(gap) << "a removed number";
  EXPECT_TRUE(routing);
  EXPECT_TRUE(longSubject);
  EXPECT_TRUE(emptyText);
  EXPECT_EQ(RenderBoard(board).state, "1040\r\n");
}

TEST(WriteBoard, RefusesABbsDirectoryUnlessForced) {
  // mkdtemp writes the final name into this array, so it cannot be a string constant.
  char pattern[] = "/tmp/board_test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::filesystem::path dir = pattern;
  // The upper-case spelling checks that the search ignores case. The temporary stream closes at
  // the end of the statement, so the file is complete before WriteBoard looks.
  std::ofstream(dir / "MAIL.MB") << "the sysop's base";
  BoardFiles f = RenderBoard(ParseBoard("message 1\ntext\n| hi\n"));
  EXPECT_THROW(WriteBoard(f, dir, false), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(dir / "mail.mb"));
  // The refusal must come before the first write, so no text file may be left either.
  EXPECT_FALSE(std::filesystem::exists(dir / "1"));

  // Only the target directory itself is searched, so the base in its parent does not matter.
  WriteBoard(f, dir / "new", false);
  std::ifstream text(dir / "new" / "1", std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(text)), {});
  EXPECT_EQ(got, "hi\r\n");
  EXPECT_EQ(std::filesystem::file_size(dir / "new" / "mail.mb"), 512u + 471u);
  std::ifstream state(dir / "new" / "TAVELO.dat", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(state)), {}), "0\r\n");

  // MAIL.MB is still there, so only the overwrite flag lets this call pass.
  EXPECT_NO_THROW(WriteBoard(f, dir, true));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavelo::tools
