/*
 * Runs each row's bytes through both WebLine and WebBlock in the row's character set and compares
 * the UTF-8 that comes out. The rows cover letters, masked control bytes, line ends and bytes that
 * have no valid reading. Only the row with line ends expects different results from the two
 * functions.
 */
#include "web/web_text.h"

#include "support/charsets.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelo::web {
namespace {

struct TextCase {
  const char* name;
  BoardCharset charset;
  // A std::string, so that a NUL can stand inside it. The row that has one must pass the length 4,
  // as the literal alone would end after "a".
  std::string bytes;
  std::string line;   // as WebLine shows it
  std::string block;  // as WebBlock shows it
};

// GoogleTest finds this by the type's namespace and shows a row by its name in its messages, so it
// has to stay beside TextCase.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class WebTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(WebTextTest, LineAndBlock) {
  const TextCase& c = GetParam();
  EXPECT_EQ(WebLine(c.bytes, c.charset), c.line);
  EXPECT_EQ(WebBlock(c.bytes, c.charset), c.block);
}

// In "a\r\nb\rc\nd\r\n" WebLine masks byte by byte, so CR LF gives two dots and a lone CR or LF
// one, while WebBlock makes one \n of each line end, the pair included. Bytes from 80h up pass the
// masking and are left to the character set: Latin-1 85h and 9Bh each become U+FFFD. In UTF-8, FFh
// gives one U+FFFD and C2h 85h, well formed but a C1 control, gives two, one for each byte, hence
// three in a row. A new row needs both columns, even where they are equal.
INSTANTIATE_TEST_SUITE_P(Charsets, WebTextTest,
                         testing::Values(TextCase{.name = "cp437 letters",
                                                  .charset = test::Charset("CP437"),
                                                  .bytes = "Gr\x81\xe1\x65 \xdb",
                                                  .line = "Grüße █",
                                                  .block = "Grüße █"},
                                         TextCase{.name = "escape sequence masked",
                                                  .charset = test::Charset("CP437"),
                                                  .bytes = "\x1b[2J\x07",
                                                  .line = ".[2J.",
                                                  .block = ".[2J."},
                                         TextCase{.name = "NUL left out, TAB kept",
                                                  .charset = test::Charset("CP437"),
                                                  .bytes = std::string("a\0\tb", 4),
                                                  .line = "a\tb",
                                                  .block = "a\tb"},
                                         TextCase{.name = "line ends",
                                                  .charset = test::Charset("CP437"),
                                                  .bytes = "a\r\nb\rc\nd\r\n",
                                                  .line = "a..b.c.d..",
                                                  .block = "a\nb\nc\nd\n"},
                                         TextCase{.name = "form feed and DEL",
                                                  .charset = test::Charset("CP437"),
                                                  .bytes = "x\x0c\x7fy",
                                                  .line = "x..y",
                                                  .block = "x..y"},
                                         TextCase{.name = "latin1 letters, C1 as U+FFFD",
                                                  .charset = test::Charset("ISO-8859-1"),
                                                  .bytes = "\xe4\x85\x9b\xfc",
                                                  .line = "ä\ufffd\ufffdü",
                                                  .block = "ä\ufffd\ufffdü"},
                                         TextCase{.name = "utf8 valid",
                                                  .charset = test::Charset("UTF-8"),
                                                  .bytes = "73 \xe2\x82\xac",
                                                  .line = "73 €",
                                                  .block = "73 €"},
                                         TextCase{
                                             .name = "utf8 invalid and C1",
                                             .charset = test::Charset("UTF-8"),
                                             .bytes = "a\xff\xc2\x85z",
                                             .line = "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz",
                                             .block = "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"}));

}  // namespace
}  // namespace tavelo::web
