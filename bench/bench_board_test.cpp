/*
 * Checks the benchmark board at two levels: as files that the generator program writes to disk,
 * and as the in-memory board that MakeBenchBoard returns. The disk tests run the program through
 * MakeBoard into a scratch directory, look at its exit status, then read the files back and hold
 * them against the rules for slots, numbers, fields and texts. The in-memory tests walk larger
 * boards and count shares. Seeds are fixed, so the ranges allowed for random shares are met or
 * missed the same way on each run.
 */
#include "bench_board.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/scratch_dir.h"
#include "support/test_board.h"

namespace tavelo::bench {
namespace {

using test::ReadFile;
using test::RecordAt;
using test::ScratchDir;

namespace fs = std::filesystem;
using bbsfiles::MessageRecord;

// Gives the program's exit status, or -1 when the shell did not exit normally. The shell splits
// args at blanks, so a directory path with a blank in it would arrive as two arguments.
int MakeBoard(const std::string& args) {
  const std::string command =
      std::string(TAVELO_MAKE_BENCH_BOARD) + " " + args + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Checks one text file: CR LF line ends only, 3 to 30 lines of 20 to 79
// characters, 1 to 4 routing lines at the top and none below them.
void CheckText(const std::string& name, const std::string& text) {
  SCOPED_TRACE("text file " + name);
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Each pass takes one line and steps over its two end bytes. An empty text yields no lines and
  // fails the minimum of 3 below.
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "last line without CR LF";
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_GE(lines.size(), 3u);
  ASSERT_LE(lines.size(), 30u);
  // Counts only the unbroken run at the top; the loop below then fails on a routing line that
  // turns up after it.
  std::size_t routing = 0;
  while (routing < lines.size() && bbsfiles::IsRoutingLine(lines[routing])) ++routing;
  EXPECT_GE(routing, 1u);
  EXPECT_LE(routing, 4u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    EXPECT_GE(l.size(), 20u) << l;
    EXPECT_LE(l.size(), 79u) << l;
    // The explicit length 4 keeps the NUL in the set; without it the literal would end after \x1A.
    // A lone CR or LF inside a line is caught here too.
    EXPECT_EQ(l.find_first_of(std::string("\r\n\x1A\0", 4)), std::string::npos) << l;
    if (i >= routing) {
      EXPECT_FALSE(bbsfiles::IsRoutingLine(l)) << l;
    }
  }
}

struct BoardCase {
  const char* name;
  int slots;
  bool stateNewest = false;  // --state-newest
  // Slots in 1000, so 200 asks for about one in five; 0 leaves the option off the command line.
  int emptySlots = 0;        // --empty-slots
};

// GoogleTest finds this by argument type and shows the case name in messages instead of the
// struct's raw bytes.
void PrintTo(const BoardCase& c, std::ostream* os) { *os << c.name; }

class WrittenBoard : public ::testing::TestWithParam<BoardCase> {};

TEST_P(WrittenBoard, IsAFullBaseAsABbsLeavesIt) {
  const BoardCase c = GetParam();
  ScratchDir dir;
  ASSERT_EQ(MakeBoard("--slots " + std::to_string(c.slots) + " --seed 7" +
                      (c.emptySlots > 0 ? " --empty-slots " + std::to_string(c.emptySlots) : "") +
                      (c.stateNewest ? " --state-newest " : " ") + dir.path()),
            0);

  const std::string base = ReadFile(dir / "mail.mb");
  // The header slot, whole slots, and the last record cut to 471 bytes.
  ASSERT_EQ(base.size(), static_cast<std::size_t>(c.slots - 1) * 512 + 471);
  // The cut last record does not count as whole: 2 slots make 512 + 471 = 983 bytes and a count of
  // 1.
  EXPECT_EQ(bbsfiles::WholeSlotCount(static_cast<int64_t>(base.size())), c.slots - 1);

  std::set<std::string> expectedFiles = {"mail.mb", "TAVELO.dat"};
  uint16_t previous = 0;
  int held = 0;
  int emptied = 0;
  // Slots count from 1 and slot 1 is the header, so slot n starts at byte (n - 1) * 512.
  for (int slot = 2; slot <= c.slots; ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    const MessageRecord r = RecordAt(base, static_cast<std::size_t>(slot));
    // An emptied slot is all zeros, up to the next slot; never the last one.
    if (c.emptySlots > 0 && slot < c.slots &&
        base.substr(static_cast<std::size_t>(slot - 1) * 512, 512) == std::string(512, '\0')) {
      ++emptied;
      continue;
    }
    // True only at the first message: with slots 2 and 3 emptied, slot 4 equals 2 + 2 and must
    // hold number 1. From slot 5 on, the slot is ahead of the sum.
    if (slot == 2 + emptied) {
      EXPECT_EQ(r.MessageNumber(), 1);
    }
    EXPECT_GT(r.MessageNumber(), previous);
    // A step of 2 means one removed number. Emptied slots use up no number, so previous stays as
    // it was across them.
    EXPECT_LE(r.MessageNumber(), previous + 2);
    previous = r.MessageNumber();
    held += bbsfiles::IsHeld(r.Status()) ? 1 : 0;
    for (MessageRecord::Field f : {r.To(), r.From(), r.AtBbs(), r.Date(), r.Time(), r.Subject(),
                                   r.ReferenceDate(), r.ReferenceTime(), r.Bid(), r.Hier()}) {
      // A zero in the last byte means the text ends inside its field, at most width - 1 characters
      // long.
      EXPECT_EQ(f.data[f.width - 1], 0) << "field at offset " << (f.data - r.bytes.data());
    }
    EXPECT_EQ(bbsfiles::FieldText(r.Date()).size(), 6u);
    EXPECT_EQ(bbsfiles::FieldText(r.Time()).size(), 4u);
    const std::string name = bbsfiles::MessageFileName(r.MessageNumber());
    if (r.Size() > 0) {
      expectedFiles.insert(name);
      const std::string text = ReadFile(dir / name);
      EXPECT_EQ(static_cast<std::size_t>(r.Size()), text.size());
      CheckText(name, text);
    } else {
      EXPECT_EQ(r.Size(), 0);
      EXPECT_FALSE(fs::exists(dir / name));
    }
  }
  bbsfiles::BaseHeader header;
  std::copy_n(base.begin(), header.bytes.size(), header.bytes.begin());
  EXPECT_EQ(header.HoldCounter(), held);

  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(dir.path())) files.insert(e.path().filename());
  // Comparing whole sets catches a stray file as well as a missing one.
  EXPECT_EQ(files, expectedFiles);
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"),
            (c.stateNewest ? std::to_string(previous) : std::string("0")) + "\r\n");
  // About the share asked for (none unless asked).
  EXPECT_GE(emptied, (c.slots - 2) * c.emptySlots / 2000);
  // The header and the last slot are never emptied, hence slots - 2. For 300 slots at 200 the
  // bounds are 29 and 119 around an expected 60; at 0 both are 0.
  EXPECT_LE(emptied, (c.slots - 2) * c.emptySlots * 2 / 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WrittenBoard,
    ::testing::Values(BoardCase{.name = "HeaderAndOneRecord", .slots = 2},
                      BoardCase{.name = "Slots300", .slots = 300},
                      BoardCase{.name = "Slots300StateNewest", .slots = 300, .stateNewest = true},
                      BoardCase{.name = "Slots300StateNewestEmptySlots",
                                .slots = 300,
                                .stateNewest = true,
                                .emptySlots = 200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WrittenBoard, SameSeedSameBytesOtherSeedOtherBytes) {
  ScratchDir a, b, c;
  ASSERT_EQ(MakeBoard("--slots 120 --seed 3 " + a.path()), 0);
  ASSERT_EQ(MakeBoard("--slots 120 --seed 3 " + b.path()), 0);
  ASSERT_EQ(MakeBoard("--slots 120 --seed 4 " + c.path()), 0);
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(a.path())) {
    EXPECT_EQ(ReadFile(e.path()), ReadFile(b / e.path().filename())) << e.path().filename();
    ++files;
  }
  // The loop finds files of a that differ in b; equal counts also rule out extra files in b.
  EXPECT_EQ(files, static_cast<std::size_t>(
                       std::distance(fs::directory_iterator(b.path()), fs::directory_iterator())));
  EXPECT_NE(ReadFile(a / "mail.mb"), ReadFile(c / "mail.mb"));
}

TEST(WrittenBoard, RefusesABoardDirectoryWithoutForce) {
  ScratchDir dir;
  ASSERT_EQ(MakeBoard("--slots 20 " + dir.path()), 0);
  const std::string before = ReadFile(dir / "mail.mb");
  EXPECT_NE(MakeBoard("--slots 30 " + dir.path()), 0);
  // The refused run must leave the old base untouched, not just report failure.
  EXPECT_EQ(ReadFile(dir / "mail.mb"), before);
  EXPECT_EQ(MakeBoard("--slots 30 --force " + dir.path()), 0);
  EXPECT_EQ(ReadFile(dir / "mail.mb").size(), 29u * 512 + 471);
}

TEST(WrittenBoard, RejectsBadArguments) {
  ScratchDir dir;
  const std::string d = dir.path();
  // 70000 slots fail here for want of emptied ones. All cases share one directory, so the single
  // check at the end covers them all.
  for (const std::string& args :
       {"--slots 1 " + d, "--slots 70000 " + d, "--slots x " + d, "--seed -1 " + d, "--bogus " + d,
        d + " " + d, std::string(), "--empty-slots 1000 " + d, "--empty-slots -1 " + d,
        "--slots 1000001 --empty-slots 100 " + d}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(MakeBoard(args), 2);
  }
  EXPECT_FALSE(fs::exists(dir / "mail.mb"));
}

// The shares the benchmark relies on: about 3% of the numbers removed, about
// 1% of the records of size 0, some held, some with other statuses.
TEST(BenchBoard, ShareOfRemovedEmptyAndHeldRecordsIsAsAFullBoardHas) {
  const tools::Board board = MakeBenchBoard({.slots = 10000, .seed = 11, .stateNewest = false});
  ASSERT_EQ(board.messages.size(), 9999u);
  const int top = board.messages.back().record.MessageNumber();
  int empty = 0, held = 0, other = 0;
  for (const tools::BoardMessage& m : board.messages) {
    empty += m.hasTextFile ? 0 : 1;
    held += bbsfiles::IsHeld(m.record.Status()) ? 1 : 0;
    // 64 is the held status the generator sets, so held records are not counted twice.
    other += (m.record.Status() != 0 && m.record.Status() != 64) ? 1 : 0;
  }
  // Of the numbers 1 to top, 9999 are present. Steps of 2 in 3% of cases put top near 10299, a
  // share of about 0.029.
  const double removed = static_cast<double>(top - 9999) / top;
  EXPECT_GT(removed, 0.02);
  EXPECT_LT(removed, 0.04);
  EXPECT_GT(empty, 50);
  EXPECT_LT(empty, 150);
  EXPECT_GT(held, 300);
  EXPECT_GT(other, 1000);
}

// A board of more slots than 16-bit message numbers fill: with about one
// slot in ten emptied, 70,000 slots hold ascending numbers, the newest
// message still in the last slot.
TEST(BenchBoard, EmptySlotsLetSeventyThousandSlotsHoldTheirNumbers) {
  // About 63,000 messages remain, and with 3% of numbers skipped the newest is near 64,900, under
  // the limit of 65,535.
  const tools::Board board =
      MakeBenchBoard({.slots = 70000, .seed = 1, .stateNewest = false, .emptySlotsPerMille = 100});
  ASSERT_EQ(board.messages.size(), 69999u);
  int emptied = 0;
  uint16_t previous = 0;
  for (const tools::BoardMessage& m : board.messages) {
    // Must come before the number check, since an emptied slot's number 0 would fail it.
    if (m.record.bytes == MessageRecord().bytes) {
      EXPECT_FALSE(m.hasTextFile);
      ++emptied;
      continue;
    }
    ASSERT_GT(m.record.MessageNumber(), previous);
    previous = m.record.MessageNumber();
  }
  // An emptied last slot would give 0 here and differ from previous.
  EXPECT_EQ(board.messages.back().record.MessageNumber(), previous);
  EXPECT_GT(emptied, 6000);
  EXPECT_LT(emptied, 8000);
}

}  // namespace
}  // namespace tavelo::bench
