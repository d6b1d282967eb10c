#include "host/console_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/charsets.h"

namespace tavelo::host {
namespace {

const ConsoleCharset kUtf8Cp437{true, test::Charset("CP437")};
const ConsoleCharset kUtf8Latin1{true, test::Charset("ISO-8859-1")};
const ConsoleCharset kUtf8Utf8{true, test::Charset("UTF-8")};
const ConsoleCharset kEightBit{false, test::Charset("CP437")};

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
      {.in = "\xc2\x9b", .charset = {false, test::Charset("UTF-8")}, .shown = "\xc2."},
      {.in = "\x81\xe1", .charset = {false, test::Charset("ISO-8859-1")}, .shown = ".\xe1"},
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
  std::vector<ConsoleCharset> sets = {kUtf8Cp437, kUtf8Latin1, kUtf8Utf8, kEightBit};
  for (const char* name : {"CP850", "CP866", "KOI8-R", "CP1252", "CP1258"}) {
    sets.push_back({true, test::Charset(name)});
  }
  for (const ConsoleCharset& cs : sets) {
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

// The sets iconv gives beyond the three first known: each byte as its
// character, and "." where the set has none (CP1252's 81h) or where the
// character takes no column of its own (CP1258's combining accents at CCh,
// DEh, F2h, ECh), so that the columns stay.
TEST(ConsoleFilterTest, OtherSetsOnUtf8Terminal) {
  struct Case {
    const char* set;
    std::string in, shown;
  };
  const Case kCases[] = {
      {.set = "CP850", .in = Row(0x90), .shown = "ÉæÆôöòûùÿÖÜø£Ø×ƒ"},
      {.set = "CP850", .in = Row(0xD0), .shown = "ðÐÊËÈıÍÎÏ┘┌█▄¦Ì▀"},
      {.set = "CP866", .in = Row(0x80), .shown = "АБВГДЕЖЗИЙКЛМНОП"},
      {.set = "CP866", .in = Row(0xF0), .shown = "ЁёЄєЇїЎў°∙·√№¤■\u00A0"},
      {.set = "KOI8-R", .in = "\xf0\xd2\xc9\xd7\xc5\xd4", .shown = "Привет"},
      {.set = "CP1252", .in = "\x80\x81\x85\x9f", .shown = "€.…Ÿ"},
      {.set = "CP1258", .in = "\xcc\xde\xf2\xec\xd0\xf5", .shown = "....Đơ"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FilterForTerminal(c.in, {true, test::Charset(c.set)}), c.shown) << c.set;
  }
}

// The text for programs outside the monitor: the set's characters, the
// combining accents kept, and U+FFFD for a byte without a character (a C1
// control of ISO-8859-1, a byte CP1252 leaves unmapped, any high byte of
// the set without a table, a byte that is not valid UTF-8).
TEST(ConsoleFilterTest, BoardTextToUtf8BySet) {
  struct Case {
    const char* name;
    BoardCharset set;
    std::string in, text;
  };
  const Case kCases[] = {
      {.name = "cp437",
       .set = test::Charset("CP437"),
       .in = "Gr\x81\xe1"
             "e \xdb\x1b",
       .text = "Grüße █\x1b"},
      {.name = "latin1",
       .set = test::Charset("ISO-8859-1"),
       .in = "\xfc\x85\xe9",
       .text = "ü\ufffdé"},
      {.name = "cp1252", .set = test::Charset("CP1252"), .in = "\x80\x81", .text = "€\ufffd"},
      {.name = "cp1258", .set = test::Charset("CP1258"), .in = "a\xec", .text = "a\u0301"},
      {.name = "utf8",
       .set = test::Charset("UTF-8"),
       .in = "ä\xc2\x9b\xff€",
       .text = "ä\ufffd\ufffd\ufffd€"},
      {.name = "none", .set = BoardCharset(), .in = "a\x81\xe1", .text = "a\ufffd\ufffd"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(BoardTextToUtf8(c.in, c.set), c.text) << c.name;
  }
}

// A table made by hand: whatever it holds, no control character, no C1
// code point and no broken UTF-8 reaches a terminal through it.
TEST(ConsoleFilterTest, SingleByteTableKeepsOnlyWholePrintableCharacters) {
  const auto entry = [](std::string_view utf8, bool oneColumn = true) {
    ByteCharacter c;
    c.size = static_cast<uint8_t>(utf8.size());
    utf8.copy(c.utf8.data(), c.utf8.size());
    c.oneColumn = oneColumn;
    return c;
  };
  BoardCharset::HighBytes high{};
  high[0x00] = entry("\x1b");          // ESC
  high[0x01] = entry("\xc2\x9b");      // CSI, the C1 control
  high[0x02] = entry("\xc3");          // cut off
  high[0x03] = entry("ab");            // two characters
  high[0x04] = entry("\xed\xa0\x80");  // a surrogate
  high[0x05] = entry("\xc3\xa4");      // ä
  high[0x06] = entry("\xcc\x81", false);
  const BoardCharset set = BoardCharset::SingleByte("TEST", high);
  EXPECT_EQ(FilterForTerminal("\x80\x81\x82\x83\x84\x85\x86\x87", {true, set}), ".....ä..");
  EXPECT_EQ(BoardTextToUtf8("\x80\x85\x86", set), "\ufffdä\u0301");
  EXPECT_EQ(set.Name(), "TEST");
  EXPECT_FALSE(set.IsUtf8());
}

// The set without a table: every byte from 80h up as "." on a UTF-8
// terminal; an 8-bit terminal still shows A0h-FFh as they are.
TEST(ConsoleFilterTest, SetWithoutTable) {
  EXPECT_EQ(FilterForTerminal(Row(0x80) + Row(0xF0), {true, BoardCharset()}), std::string(32, '.'));
  EXPECT_EQ(FilterForTerminal(Row(0xF0), {false, BoardCharset()}), Row(0xF0));
  EXPECT_EQ(BoardCharset().Name(), "ASCII");
}

}  // namespace
}  // namespace tavelo::host
