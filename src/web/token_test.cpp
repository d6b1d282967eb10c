/*
 * Checks the token functions with GoogleTest: single tests for making, comparing and placing, and
 * two tables of cases for reading a token file and for judging its mode and owner. Each table row
 * runs as a test of its own through one shared body. No file is touched, since contents, modes and
 * owners are made up in memory.
 */
#include "web/token.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelo::web {
namespace {

// Exactly the shortest length allowed, so a row can drop one character to fall below the bound.
const std::string kToken32 = "0123456789abcdef0123456789abcdef";

TEST(TokenTest, MadeFromRandomBytesAsHex) {
  // 0x0f must keep its leading zero, and 0xa5 must give a before 5, the high half first.
  const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(TokenOfRandomBytes(bytes, sizeof bytes), "000fa5ff");
  uint8_t many[kMadeTokenBytes] = {};
  EXPECT_EQ(TokenOfRandomBytes(many, sizeof many).size(), 64u);
  EXPECT_EQ(KeyFileText("abc"), "abc\n");
}

struct FileCase {
  const char* name;
  std::string contents;
  bool usable;
  std::string token = "";
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes when it shows a parameter.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class TokenInFileTest : public testing::TestWithParam<FileCase> {};

TEST_P(TokenInFileTest, TakesTheFirstLine) {
  const FileCase& c = GetParam();
  std::string problem;
  const std::optional<std::string> token = TokenInFile(c.contents, &problem);
  // ASSERT, not EXPECT: with the outcome wrong, the test stops here, before *token could be read
  // from an empty optional.
  ASSERT_EQ(token.has_value(), c.usable) << problem;
  if (c.usable) {
    EXPECT_EQ(*token, c.token);
  } else {
    EXPECT_FALSE(problem.empty());
    // The problem names what is wrong, never what the file holds.
    EXPECT_EQ(problem.find("0123456789"), std::string::npos) << problem;
  }
}

// The length rows sit on and just past the bounds: substr(1) leaves 31 characters, one short of
// 32, and 513 is one over the longest. The rows with a bad byte have a valid length, so only the
// character check can refuse them: "blank inside" has 16 + 1 + 16 = 33.
INSTANTIATE_TEST_SUITE_P(
    Files, TokenInFileTest,
    testing::Values(
        FileCase{
            .name = "made file", .contents = kToken32 + "\n", .usable = true, .token = kToken32},
        FileCase{.name = "no line end", .contents = kToken32, .usable = true, .token = kToken32},
        FileCase{.name = "CR LF and blanks around",
                 .contents = "  " + kToken32 + "\t\r\nrest",
                 .usable = true,
                 .token = kToken32},
        FileCase{.name = "second line ignored",
                 .contents = kToken32 + "\nanything at all",
                 .usable = true,
                 .token = kToken32},
        FileCase{.name = "longest",
                 .contents = std::string(512, 'x'),
                 .usable = true,
                 .token = std::string(512, 'x')},
        FileCase{.name = "31 characters", .contents = kToken32.substr(1) + "\n", .usable = false},
        FileCase{.name = "513 characters", .contents = std::string(513, 'x'), .usable = false},
        FileCase{.name = "empty file", .contents = "", .usable = false},
        FileCase{.name = "blank inside",
                 .contents = "0123456789abcdef 0123456789abcdef",
                 .usable = false},
        FileCase{.name = "control byte", .contents = kToken32 + "\x01", .usable = false},
        FileCase{.name = "byte from 80h", .contents = kToken32 + "\xc3\xa4", .usable = false}));

struct ModeCase {
  const char* name;
  TokenFileFacts facts;
  uint32_t us;
  bool refused;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class TokenFileProblemTest : public testing::TestWithParam<ModeCase> {};

TEST_P(TokenFileProblemTest, ModeAndOwner) {
  const ModeCase& c = GetParam();
  const std::string problem = TokenFileProblem("/srv/bbs/TAVELO.key", c.facts, c.us);
  EXPECT_EQ(!problem.empty(), c.refused) << problem;
}

// The last three octal digits are owner, group and others. 0601 is refused although others may
// only run the file, since the check takes any bit of 077. The two rows run as root show that a
// foreign owner is accepted but an open mode is not.
INSTANTIATE_TEST_SUITE_P(
    Files, TokenFileProblemTest,
    testing::Values(
        ModeCase{.name = "0600 ours", .facts = {true, 0600, 1000}, .us = 1000, .refused = false},
        ModeCase{.name = "0400 ours", .facts = {true, 0400, 1000}, .us = 1000, .refused = false},
        ModeCase{
            .name = "group may read", .facts = {true, 0640, 1000}, .us = 1000, .refused = true},
        ModeCase{
            .name = "group may write", .facts = {true, 0620, 1000}, .us = 1000, .refused = true},
        ModeCase{
            .name = "others may read", .facts = {true, 0604, 1000}, .us = 1000, .refused = true},
        ModeCase{
            .name = "others may run", .facts = {true, 0601, 1000}, .us = 1000, .refused = true},
        ModeCase{.name = "not a file", .facts = {false, 0600, 1000}, .us = 1000, .refused = true},
        ModeCase{
            .name = "another user's", .facts = {true, 0600, 1001}, .us = 1000, .refused = true},
        ModeCase{.name = "root's", .facts = {true, 0600, 0}, .us = 1000, .refused = false},
        ModeCase{.name = "run as root, the BBS user's",
                 .facts = {true, 0600, 1001},
                 .us = 0,
                 .refused = false},
        ModeCase{.name = "run as root, open to the group",
                 .facts = {true, 0660, 1001},
                 .us = 0,
                 .refused = true}));

TEST(TokenFileProblemTest, SaysWhatToDo) {
  EXPECT_EQ(TokenFileProblem("/srv/bbs/TAVELO.key", {true, 0644, 1000}, 1000),
            "/srv/bbs/TAVELO.key may be read or written by its group or others (mode 0644): "
            "chmod 600 /srv/bbs/TAVELO.key");
}

TEST(TokenTest, KeyFileBesideTheStateFile) {
  EXPECT_EQ(KeyFilePathBeside("TAVELO.dat"), "TAVELO.key");
  EXPECT_EQ(KeyFilePathBeside("/srv/bbs/TAVELO.dat"), "/srv/bbs/TAVELO.key");
  EXPECT_EQ(KeyFilePathBeside("bbs/TAVELO.dat"), "bbs/TAVELO.key");
}

TEST(TokenTest, EqualOnlyWhenWhole) {
  const std::string expected = kToken32;
  EXPECT_TRUE(TokensEqual(expected, expected));
  std::string lastWrong = expected;
  // Only the last byte differs, so a comparison that stopped early would pass it.
  lastWrong.back() = 'X';
  EXPECT_FALSE(TokensEqual(lastWrong, expected));
  EXPECT_FALSE(TokensEqual(expected.substr(0, 31), expected));
  // The extra 0 equals the token's first character, to which the index wraps back, so only the
  // length tells these two apart.
  EXPECT_FALSE(TokensEqual(expected + "0", expected));
  // A given token that repeats the expected one is still not it.
  EXPECT_FALSE(TokensEqual(expected + expected, expected));
  EXPECT_FALSE(TokensEqual("", expected));
  // An empty expected token matches nothing, not even an empty given one.
  EXPECT_FALSE(TokensEqual("", ""));
}

}  // namespace
}  // namespace tavelo::web
