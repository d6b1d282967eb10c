/*
 * Pins the text rules for names with literal inputs: splitting, case folding, wildcards, hidden
 * entries and temporary names. Nearly every test walks a table, and since the checks are EXPECTs,
 * a wrong row is reported with its input and the rows after it still run. No test makes a file or
 * shares state with another.
 */
#include "platform/name_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelo::platform {
namespace {

TEST(SplitNameTest, BothSeparatorsAndNoEmptyComponents) {
  struct Case {
    const char* name;
    std::vector<std::string> parts;
  };
  // Leading, doubled and trailing separators add no part, while "." and ".." stay as parts and are
  // not resolved.
  const Case kCases[] = {
      {"", {}},
      {"mail.mb", {"mail.mb"}},
      {"Sub\\Inner.TXT", {"Sub", "Inner.TXT"}},
      {"/a//b\\\\c/", {"a", "b", "c"}},
      {"..\\x/.", {"..", "x", "."}},
  };
  for (const Case& c : kCases) EXPECT_EQ(SplitName(c.name), c.parts) << c.name;
}

TEST(SameIgnoringCaseTest, OnlyAsciiLettersFold) {
  EXPECT_TRUE(SameIgnoringCase("Mail.MB", "mAIL.mb"));
  // A matching prefix is not enough: the lengths must agree too.
  EXPECT_FALSE(SameIgnoringCase("mail.mb", "mail.mbx"));
  EXPECT_FALSE(SameIgnoringCase("\x81", "\x9a"));  // cp437 u-umlaut and U-umlaut stay apart
  EXPECT_FALSE(SameIgnoringCase("[", "{"));        // 5Bh and 7Bh differ by 20h, but no letters
}

TEST(WildcardMatchTest, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // A closing ".*" also matches a name that ends there, so "NAME.*" takes "name" but not "names".
  // In "*b.*" against "abb" the star must first try "a", fail on the second b, then widen to "ab".
  const Case kCases[] = {
      {"*", "anything", true},
      {"*.*", "noext", true},
      {"*.*", "a.b", true},
      {"*.LOG", "report.log", true},
      {"*.log", "report.txt", false},
      {"R?P*", "rEport", true},
      {"r?port", "rport", false},
      {"???", "abc", true},
      {"???", "abcd", false},
      {"NAME.*", "name", true},
      {"NAME.*", "name.old", true},
      {"NAME.*", "names", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*z", "", false},
      {"MAIL.MB", "mail.mb", true},
      {"mail.mb", "mail.mbx", false},
      // More stars after ".*" are one star: still "no extension" too.
      {"NAME.**", "name", true},
      {"*.**", "noext", true},
      {"NAME.*X", "name", false},
      {"*b.*", "abb", true},
      {"?.*", "", false},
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
  // The dot must be written in the pattern: "?hidden" does not reach ".hidden". Even ".*" leaves
  // out "." and "..".
  const Case kCases[] = {
      {"*", "mail.mb", true},
      {"*", ".hidden", false},
      {"*.*", ".tavelo-Ab12Cd", false},
      {"?hidden", ".hidden", false},
      {".*", ".hidden", true},
      {".H*", ".hidden", true},
      {".*", ".", false},
      {".*", "..", false},
      {"*", "..", false},
      {"*.log", "a.LOG", true},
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
  // The cut comes after the last separator of either kind, which stays with the directory, so both
  // parts joined give the pattern back: "a/b\" and "c*".
  const Case kCases[] = {
      {"*.log", "", "*.log"},
      {"logs\\*.LOG", "logs\\", "*.LOG"},
      {"a/b\\c*", "a/b\\", "c*"},
      {"\\*", "\\", "*"},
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
  // The prefix must match in case and be followed by exactly six letters or digits: "abc.de" has
  // the length but holds a dot.
  const Case kCases[] = {
      {".tavelo-aZ09xY", true},   {".tavelo-ABCDEF", true},  {".tavelo-abcde", false},
      {".tavelo-abcdefg", false}, {".tavelo-abc.de", false}, {".Tavelo-abcdef", false},
      {"tavelo-abcdefg", false},  {".tavelo-", false},       {".tavelo-ab-def", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(IsReplaceTemporary(c.name), c.temporary) << c.name;
}

}  // namespace
}  // namespace tavelo::platform
