#include "host/console_filter.h"

#include <gtest/gtest.h>

#include <string>


namespace tavelo::host {
namespace {

constexpr ConsoleCharset kUtf8Cp437{true, BoardCharset::kCp437};
constexpr ConsoleCharset kUtf8Latin1{true, BoardCharset::kLatin1};
constexpr ConsoleCharset kUtf8Utf8{true, BoardCharset::kUtf8};
constexpr ConsoleCharset kEightBit{false, BoardCharset::kCp437};

std::string Row(int first) {
  std::string s;
  for (int b = first; b < first + 16; ++b) s.push_back(static_cast<char>(b));
  return s;
}

// Every byte value, in ranges: the first and last byte of each range must
// agree with the whole range, so the boundaries are checked byte by byte.
TEST(ConsoleFilterTest, ControlBytesMaskedByRange) {
  struct Range {
    int first, last;
    bool masked;
  };
  const Range kRanges[] = {
      {.first = 0x00, .last = 0x00, .masked = false}, {.first = 0x01, .last = 0x08, .masked = true},
      {.first = 0x09, .last = 0x0A, .masked = false}, {.first = 0x0B, .last = 0x0C, .masked = true},
      {.first = 0x0D, .last = 0x0D, .masked = false}, {.first = 0x0E, .last = 0x1F, .masked = true},
      {.first = 0x20, .last = 0x7E, .masked = false}, {.first = 0x7F, .last = 0x7F, .masked = true},
  };
  int next = 0;
  for (const Range& r : kRanges) {
    ASSERT_EQ(r.first, next) << "ranges must cover every byte below 80h";
    for (int b = r.first; b <= r.last; ++b) {
      EXPECT_EQ(IsMaskedOnTerminal(static_cast<unsigned char>(b)), r.masked) << "byte " << b;
      // Below 80h every character set shows the same.
      const std::string in(1, static_cast<char>(b));
      const std::string shown = r.masked ? "." : in;
      for (const ConsoleCharset& cs : {kUtf8Cp437, kUtf8Latin1, kUtf8Utf8, kEightBit}) {
        EXPECT_EQ(FilterForTerminal(in, cs), shown) << "byte " << b;
      }
    }
    next = r.last + 1;
  }
  EXPECT_EQ(next, 0x80);
}

// Each row of 16 bytes as a UTF-8 terminal shows it for a code page 437 board.
TEST(ConsoleFilterTest, Cp437OnUtf8TerminalEveryHighByte) {
  struct Case {
    int first;
    std::string shown;
  };
  const Case kRows[] = {
      {.first = 0x80, .shown = "ÇüéâäàåçêëèïîìÄÅ"},
      {.first = 0x90, .shown = "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"},
      {.first = 0xA0, .shown = "áíóúñÑªº¿⌐¬½¼¡«»"},
      {.first = 0xB0, .shown = "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"},
      {.first = 0xC0, .shown = "└┴┬├─┼╞╟╚╔╩╦╠═╬╧"},
      {.first = 0xD0, .shown = "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"},
      {.first = 0xE0, .shown = "αßΓπΣσµτΦΘΩδ∞φε∩"},
      {.first = 0xF0, .shown = "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0"},
  };
  for (const Case& c : kRows) {
    EXPECT_EQ(FilterForTerminal(Row(c.first), kUtf8Cp437), c.shown)
        << "row " << std::hex << c.first;
  }
  EXPECT_EQ(FilterForTerminal("Gr\x81\xe1"
                              "e \xdb\x1b[2J",
                              kUtf8Cp437),
            "Grüße █.[2J");
}

// Bytes to what each character set and terminal shows: latin1 and the
// 8-bit terminal never pass 80h-9Fh; A0h-FFh are Latin-1 letters.
TEST(ConsoleFilterTest, Latin1AndEightBitTerminal) {
  struct Case {
    std::string in;
    ConsoleCharset charset;
    std::string shown;
  };
  const Case kCases[] = {
      {.in = Row(0x80), .charset = kUtf8Latin1, .shown = std::string(16, '.')},
      {.in = Row(0x90), .charset = kUtf8Latin1, .shown = std::string(16, '.')},
      {.in = Row(0xA0), .charset = kUtf8Latin1, .shown = "\u00A0¡¢£¤¥¦§¨©ª«¬\u00AD®¯"},
      {.in = Row(0xE0), .charset = kUtf8Latin1, .shown = "àáâãäåæçèéêëìíîï"},
      {.in = Row(0xF0), .charset = kUtf8Latin1, .shown = "ðñòóôõö÷øùúûüýþÿ"},
      {.in = "Gr\xfc\xdf"
             "e",
       .charset = kUtf8Latin1,
       .shown = "Grüße"},
      // An 8-bit terminal, whatever the board's character set.
      {.in = Row(0x80), .charset = kEightBit, .shown = std::string(16, '.')},
      {.in = Row(0x90), .charset = kEightBit, .shown = std::string(16, '.')},
      {.in = Row(0xA0), .charset = kEightBit, .shown = Row(0xA0)},
      {.in = Row(0xF0), .charset = kEightBit, .shown = Row(0xF0)},
      {.in = "\xc2\x9b"
             "2J \xc2\x9d"
             "0;t\xc2\x9c",
       .charset = kEightBit,
       .shown = "\xc2."
                "2J \xc2."
                "0;t\xc2."},
      {.in = "\xc2\x9b", .charset = {false, BoardCharset::kUtf8}, .shown = "\xc2."},
      {.in = "\x81\xe1", .charset = {false, BoardCharset::kLatin1}, .shown = ".\xe1"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FilterForTerminal(c.in, c.charset), c.shown) << c.in;
  }
}

// A UTF-8 board on a UTF-8 terminal: valid sequences pass; C1 code points,
// invalid, overlong and surrogate sequences show as "." byte for byte; so
// does a sequence that the end of the statement cuts off.
TEST(ConsoleFilterTest, Utf8BoardOnUtf8Terminal) {
  struct Case {
    std::string in, shown;
  };
  const Case kCases[] = {
      {.in = "Grüße €𝄞", .shown = "Grüße €𝄞"},
      {.in = "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       .shown = "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      // C1 controls: CSI, OSC, ST, and both ends of the range.
      {.in = "\xc2\x9b"
             "2J",
       .shown = "..2J"},
      {.in = "\xc2\x9d"
             "0;title\xc2\x9c",
       .shown = "..0;title.."},
      {.in = "\xc2\x80\xc2\x9f", .shown = "...."},
      // Overlong forms (of "/", of CSI, of a three-byte and a four-byte one).
      {.in = "\xc0\xaf\xc1\x9b", .shown = "...."},
      {.in = "\xe0\x82\x9b", .shown = "..."},
      {.in = "\xe0\x9f\xbf", .shown = "..."},
      {.in = "\xf0\x8f\xbf\xbf", .shown = "...."},
      // Surrogates, beyond U+10FFFF, bytes that never begin a sequence.
      {.in = "\xed\xa0\x80\xed\xbf\xbf", .shown = "......"},
      {.in = "\xf4\x90\x80\x80\xf5\x80\x80\x80", .shown = "........"},
      {.in = "\xf8\xfe\xff", .shown = "..."},
      // Lone continuation bytes; a lead byte whose continuation is missing.
      {.in = "a\x80\xbf"
             "b",
       .shown = "a..b"},
      {.in = "\xc3"
             "A\xe2\x82"
             "B",
       .shown = ".A..B"},
      {.in = "\xe2\x82\xac\xe2\x82\xe2\x82\xac", .shown = "€..€"},
      // Cut off by the end of the statement (a field cut by bytes).
      {.in = "ab\xe2\x82", .shown = "ab.."},
      {.in = "\xf0\x9d\x84", .shown = "..."},
      // The rest of it at the start of the next statement.
      {.in = "\xac"
             "cd",
       .shown = ".cd"},
      // C0 controls and DEL in the middle of UTF-8 text.
      {.in = "\xc3\xa4\x1b[31m\x7f\xc3\xb6", .shown = "ä.[31m.ö"},
      {.in = "\xc3\x1b", .shown = ".."},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FilterForTerminal(c.in, kUtf8Utf8), c.shown) << c.in;
  }
}

// Whatever the bytes, no C0 control but TAB, CR, LF (and NUL), no DEL and no
// C1 control in either form reaches the terminal.
TEST(ConsoleFilterTest, NoControlEverReachesTheTerminal) {
  std::string all;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      all.push_back(static_cast<char>(a));
      all.push_back(static_cast<char>(b));
    }
  }
  for (const ConsoleCharset& cs : {kUtf8Cp437, kUtf8Latin1, kUtf8Utf8, kEightBit}) {
    const std::string out = FilterForTerminal(all, cs);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(out[i]);
      ASSERT_FALSE(c < 0x20 && IsMaskedOnTerminal(c)) << "at " << i;
      ASSERT_NE(c, 0x7F) << "at " << i;
      if (!cs.utf8Terminal) {
        ASSERT_FALSE(c >= 0x80 && c <= 0x9F) << "at " << i;
      } else if (c == 0xC2 && i + 1 < out.size()) {
        const unsigned char next = static_cast<unsigned char>(out[i + 1]);
        ASSERT_FALSE(next >= 0x80 && next <= 0x9F) << "at " << i;
      }
    }
  }
}

TEST(ConsoleFilterTest, CharsetNames) {
  EXPECT_EQ(BoardCharsetNamed("cp437"), BoardCharset::kCp437);
  EXPECT_EQ(BoardCharsetNamed("CP437"), BoardCharset::kCp437);
  EXPECT_EQ(BoardCharsetNamed("latin1"), BoardCharset::kLatin1);
  EXPECT_EQ(BoardCharsetNamed("Utf8"), BoardCharset::kUtf8);
  for (const char* bad : {"", "utf-8", "koi8-r", "cp4370", " cp437", "latin"}) {
    EXPECT_EQ(BoardCharsetNamed(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tavelo::host
