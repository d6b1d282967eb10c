#include "host/linux/console_charset.h"

#include <gtest/gtest.h>

#include <string>

#include "host/linux/iconv_charsets.h"
#include "support/scoped_env.h"

namespace tavelo::host {
namespace {

// Names as a sysop writes them, in any case, the three first known among
// them: each gives its set, told by how a byte or two come out.
TEST(BoardCharsetNamed, TakesAnyNameIconvKnows) {
  struct Row {
    const char* name;
    bool utf8;
    std::string bytes, text;
  };
  const Row kRows[] = {
      {.name = "cp437", .utf8 = false, .bytes = "\x81\xdb", .text = "ü█"},
      {.name = "CP437", .utf8 = false, .bytes = "\x81\xdb", .text = "ü█"},
      {.name = "ibm437", .utf8 = false, .bytes = "\x81\xdb", .text = "ü█"},
      {.name = "Cp850", .utf8 = false, .bytes = "\x9b\xd5", .text = "øı"},
      {.name = "CP866", .utf8 = false, .bytes = "\x80\xef", .text = "Ая"},
      {.name = "latin1", .utf8 = false, .bytes = "\xe4\xff", .text = "äÿ"},
      {.name = "iso-8859-1", .utf8 = false, .bytes = "\xe4\xff", .text = "äÿ"},
      {.name = "ISO-8859-15", .utf8 = false, .bytes = "\xa4", .text = "€"},
      {.name = "koi8-r", .utf8 = false, .bytes = "\xc1", .text = "а"},
      {.name = "windows-1252", .utf8 = false, .bytes = "\x80", .text = "€"},
      {.name = "utf8", .utf8 = true, .bytes = "\xc3\xa4", .text = "ä"},
      {.name = "UTF-8", .utf8 = true, .bytes = "\xc3\xa4", .text = "ä"},
  };
  for (const Row& r : kRows) {
    std::string problem;
    const std::optional<BoardCharset> set = BoardCharsetNamed(r.name, &problem);
    ASSERT_TRUE(set.has_value()) << r.name << ": " << problem;
    EXPECT_EQ(set->IsUtf8(), r.utf8) << r.name;
    EXPECT_EQ(BoardTextToUtf8(r.bytes, *set), r.text) << r.name;
  }
}

// A name iconv does not know, and the sets the console could not show a
// byte at a time, are refused with the reason.
TEST(BoardCharsetNamed, RefusesWithTheReason) {
  const std::string kSupported =
      "the monitor reads UTF-8 and sets of one byte a character with ASCII below 80h, such as "
      "CP437, CP850, CP866, ISO-8859-1";
  struct Row {
    const char* name;
    std::string problem;
  };
  const Row kRows[] = {
      {.name = "", .problem = "no character set named"},
      {.name = "koi9",
       .problem = "glibc's iconv knows no such character set (iconv --list names those it knows)"},
      {.name = "EUC-JP", .problem = "it has characters of several bytes; " + kSupported},
      {.name = "UTF-16", .problem = "it has characters of several bytes; " + kSupported},
      {.name = "SHIFT_JIS", .problem = "it has characters of several bytes; " + kSupported},
      {.name = "UTF-7", .problem = "it has characters of several bytes; " + kSupported},
      {.name = "IBM037", .problem = "its bytes below 80h are not ASCII; " + kSupported},
  };
  for (const Row& r : kRows) {
    std::string problem;
    EXPECT_FALSE(BoardCharsetNamed(r.name, &problem).has_value()) << r.name;
    EXPECT_EQ(problem, r.problem) << r.name;
  }
}

// An unknown setting is named in the line that refuses it, its control
// bytes and bytes from 7Fh up as dots: an ESC or a C1 control in the
// environment never reaches the terminal.
TEST(ConsoleCharsetFromEnvironment, RefusesAnUnknownNameShownSafely) {
  ScopedEnv env("TAVELO_CHARSET", "koi8\x1b]0;x\x07\x9b");
  std::string problem;
  EXPECT_FALSE(ConsoleCharsetFromEnvironment(&problem).has_value());
  EXPECT_EQ(problem,
            "TAVELO_CHARSET=\"koi8.]0;x..\": glibc's iconv knows no such character set (iconv "
            "--list names those it knows)");
  EXPECT_EQ(BoardCharsetFromEnvironment().Name(), "ASCII");
}

// Unset or empty, the board's set is code page 437.
TEST(ConsoleCharsetFromEnvironment, DefaultsToCodePage437) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv env("TAVELO_CHARSET", value);
    std::string problem;
    const std::optional<ConsoleCharset> charset = ConsoleCharsetFromEnvironment(&problem);
    ASSERT_TRUE(charset.has_value()) << problem;
    EXPECT_EQ(BoardTextToUtf8("\x81", charset->board), "ü");
    EXPECT_EQ(BoardTextToUtf8("\x81", BoardCharsetFromEnvironment()), "ü");
  }
}

}  // namespace
}  // namespace tavelo::host
