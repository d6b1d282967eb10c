/*
 * Checks the name rules by value: a name or pattern goes in, and the result is compared with the
 * one written beside it. All but the case-folding test loop over a table with EXPECT rather than
 * ASSERT, so a wrong row does not hide the rows after it, and the row's own strings are streamed
 * into the failure to tell which one broke. The functions under test depend only on their
 * arguments, so the tests need no fixture and no order.
 */
#include "host/name_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelo::host {
namespace {

// Splitting drops empty components but resolves nothing: "." and ".." come back as components like
// the others, for the caller to deal with.
TEST(SplitNameTest, BothSeparatorsAndNoEmptyComponents) {
  struct Case {
    const char* name;
    std::vector<std::string> parts;
  };
  // The leading "/" leaves no mark in the parts, so a caller that must tell "/a" from "a" has to
  // look at the name itself.
  const Case kCases[] = {
      {.name = "", .parts = {}},
      {.name = "mail.mb", .parts = {"mail.mb"}},
      {.name = "Sub\\Inner.TXT", .parts = {"Sub", "Inner.TXT"}},
      {.name = "/a//b\\\\c/", .parts = {"a", "b", "c"}},
      {.name = "..\\x/.", .parts = {"..", "x", "."}},
  };
  for (const Case& c : kCases) EXPECT_EQ(SplitName(c.name), c.parts) << c.name;
}

TEST(SameIgnoringCaseTest, OnlyAsciiLettersFold) {
  EXPECT_TRUE(SameIgnoringCase("Mail.MB", "mAIL.mb"));
  // The sizes differ, which settles it before a byte is compared; a common beginning is not
  // enough.
  EXPECT_FALSE(SameIgnoringCase("mail.mb", "mail.mbx"));
  EXPECT_FALSE(SameIgnoringCase("\x81", "\x9a"));  // cp437 u-umlaut and U-umlaut stay apart
  EXPECT_FALSE(SameIgnoringCase("[", "{"));        // 5Bh and 7Bh differ by 20h, but no letters
}

// The names whose changes the board watch tells of: the base in any case,
// and the names of message texts, digits only.
TEST(IsBoardFileNameTest, TheBaseAndTheMessageTexts) {
  struct Case {
    const char* name;
    bool board;
  };
  // The digits are not converted to a number, so a long name cannot overflow and "0" needs no
  // special case. One other byte is enough to refuse a name, as the "-" of "-1" does.
  const Case kCases[] = {
      {.name = "mail.mb", .board = true},
      {.name = "MAIL.MB", .board = true},
      {.name = "Mail.Mb", .board = true},
      {.name = "1050", .board = true},
      {.name = "0", .board = true},
      {.name = "", .board = false},
      {.name = "1050.txt", .board = false},
      {.name = "mail.mbx", .board = false},
      {.name = "REPORT.LOG", .board = false},
      {.name = "TAVELO.dat", .board = false},
      {.name = ".tavelo-123456", .board = false},
      {.name = "-1", .board = false},
  };
  for (const Case& c : kCases) EXPECT_EQ(IsBoardFileName(c.name), c.board) << c.name;
}

TEST(WildcardMatchTest, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // In "a*b*c" on "aXbYbZ" the second star takes "Y", "b" and "Z" in turn looking for "c"; the
  // name ends with "c" still open, so it fails. "NAME.*X" on "name" gets as far as the ".*"
  // allowance, but the "X" after it is no star.
  const Case kCases[] = {
      {.pattern = "*", .name = "anything", .match = true},
      {.pattern = "*.*", .name = "noext", .match = true},
      {.pattern = "*.*", .name = "a.b", .match = true},
      {.pattern = "*.LOG", .name = "report.log", .match = true},
      {.pattern = "*.log", .name = "report.txt", .match = false},
      {.pattern = "R?P*", .name = "rEport", .match = true},
      {.pattern = "r?port", .name = "rport", .match = false},
      {.pattern = "???", .name = "abc", .match = true},
      {.pattern = "???", .name = "abcd", .match = false},
      {.pattern = "NAME.*", .name = "name", .match = true},
      {.pattern = "NAME.*", .name = "name.old", .match = true},
      {.pattern = "NAME.*", .name = "names", .match = false},
      {.pattern = "a*b*c", .name = "aXbYbZc", .match = true},
      {.pattern = "a*b*c", .name = "aXbYbZ", .match = false},
      {.pattern = "*z", .name = "", .match = false},
      {.pattern = "MAIL.MB", .name = "mail.mb", .match = true},
      {.pattern = "mail.mb", .name = "mail.mbx", .match = false},
      // More stars after ".*" are one star: still "no extension" too.
      {.pattern = "NAME.**", .name = "name", .match = true},
      {.pattern = "*.**", .name = "noext", .match = true},
      {.pattern = "NAME.*X", .name = "name", .match = false},
      {.pattern = "*b.*", .name = "abb", .match = true},
      {.pattern = "?.*", .name = "", .match = false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
}

TEST(PatternTakesEntryTest, HiddenFilesOnlyForADotPattern) {
  struct Case {
    const char* pattern;
    const char* entry;
    bool takes;
  };
  // WildcardMatch alone would take "?hidden" on ".hidden", and ".*" on both "." and "..". These
  // rows hold only because the dot checks come before the matcher.
  const Case kCases[] = {
      {.pattern = "*", .entry = "mail.mb", .takes = true},
      {.pattern = "*", .entry = ".hidden", .takes = false},
      {.pattern = "*.*", .entry = ".tavelo-Ab12Cd", .takes = false},
      {.pattern = "?hidden", .entry = ".hidden", .takes = false},
      {.pattern = ".*", .entry = ".hidden", .takes = true},
      {.pattern = ".H*", .entry = ".hidden", .takes = true},
      {.pattern = ".*", .entry = ".", .takes = false},
      {.pattern = ".*", .entry = "..", .takes = false},
      {.pattern = "*", .entry = "..", .takes = false},
      {.pattern = "*.log", .entry = "a.LOG", .takes = true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(PatternTakesEntry(c.pattern, c.entry), c.takes) << c.pattern << " ~ " << c.entry;
  }
}

TEST(SplitPatternTest, DirectoryPartKeptAsWritten) {
  struct Case {
    const char* pattern;
    const char* directory;
    const char* last;
  };
  // The cut falls after the last separator of either kind: in "a/b\\c*" that is the backslash at
  // index 3, so four bytes go to the directory. Directory and last component joined give the
  // pattern back.
  const Case kCases[] = {
      {.pattern = "*.log", .directory = "", .last = "*.log"},
      {.pattern = "logs\\*.LOG", .directory = "logs\\", .last = "*.LOG"},
      {.pattern = "a/b\\c*", .directory = "a/b\\", .last = "c*"},
      {.pattern = "\\*", .directory = "\\", .last = "*"},
  };
  for (const Case& c : kCases) {
    std::string directory, last;
    SplitPattern(c.pattern, &directory, &last);
    EXPECT_EQ(directory, c.directory) << c.pattern;
    EXPECT_EQ(last, c.last) << c.pattern;
  }
}

TEST(IsReplaceTemporaryTest, NamesAsMkstempMakesThem) {
  struct Case {
    const char* name;
    bool temporary;
  };
  // The prefix has 8 bytes, so a name must have 14: "abcde" makes 13 and "abcdefg" 15.
  // "tavelo-abcdefg" does have 14 and fails on the prefix alone, which is compared with regard to
  // case, unlike the wildcards.
  const Case kCases[] = {
      {.name = ".tavelo-aZ09xY", .temporary = true},
      {.name = ".tavelo-ABCDEF", .temporary = true},
      {.name = ".tavelo-abcde", .temporary = false},
      {.name = ".tavelo-abcdefg", .temporary = false},
      {.name = ".tavelo-abc.de", .temporary = false},
      {.name = ".Tavelo-abcdef", .temporary = false},
      {.name = "tavelo-abcdefg", .temporary = false},
      {.name = ".tavelo-", .temporary = false},
      {.name = ".tavelo-ab-def", .temporary = false},
  };
  for (const Case& c : kCases) EXPECT_EQ(IsReplaceTemporary(c.name), c.temporary) << c.name;
}

}  // namespace
}  // namespace tavelo::host
