/*
 * Feeds byte strings to the key decoder and compares the keys that come out with the expected
 * ones. Decode runs a fresh decoder over one string and turns its steps into a list of strings, so
 * a table row can hold input and result as plain data. The test whose bytes arrive in two parts
 * drives a decoder by hand, since Decode feeds only once.
 */
#include "host/linux/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelo::host {
namespace {

// Both markers are longer than the one or two bytes of a decoded key, so neither can be mistaken
// for one.
const std::string kDrop = "<dropped>";
const std::string kMore = "<incomplete>";

// Feeds the bytes and takes keys until none is left: each key as its bytes,
// a dropped sequence as kDrop, and a sequence left waiting as kMore.
std::vector<std::string> Decode(const std::string& bytes, bool settle, unsigned char erase = 0x7F) {
  KeyDecoder decoder(erase);
  decoder.Feed(bytes);
  std::vector<std::string> keys;
  for (;;) {
    std::string key;
    switch (decoder.Next(settle, &key)) {
      case KeyDecoder::Step::kKey: keys.push_back(key); break;
      case KeyDecoder::Step::kDropped: keys.push_back(kDrop); break;
      // This step takes nothing, so asking again would give it without end; a key or a drop
      // removes at least one byte, so the loop may go on after those.
      case KeyDecoder::Step::kIncomplete: keys.push_back(kMore); return keys;
      case KeyDecoder::Step::kEmpty: return keys;
    }
  }
}

// Built from a count and a character, because a string made from a literal that begins with NUL
// would be empty.
std::string Scan(int code) { return std::string(1, '\0') + static_cast<char>(code); }

struct Case {
  const char* what;
  std::string bytes;
  std::vector<std::string> keys;
};

// Each sequence here carries its final byte, so no row needs settling. Of the parameters only the
// first number before a tilde counts: 15;5 gives 15, and 3Bh + 15 - 11 = 3Fh, which is F5.
TEST(KeyDecoderTest, KnownSequencesBecomeScanCodes) {
  const Case kCases[] = {
      {.what = "xterm F1-F4",
       .bytes = "\x1bOP\x1bOQ\x1bOR\x1bOS",
       .keys = {Scan(0x3B), Scan(0x3C), Scan(0x3D), Scan(0x3E)}},
      {.what = "VT220 F1-F5",
       .bytes = "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
       .keys = {Scan(0x3B), Scan(0x3C), Scan(0x3D), Scan(0x3E), Scan(0x3F)}},
      {.what = "F6-F10",
       .bytes = "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       .keys = {Scan(0x40), Scan(0x41), Scan(0x42), Scan(0x43), Scan(0x44)}},
      {.what = "F11 F12", .bytes = "\x1b[23~\x1b[24~", .keys = {Scan(0x85), Scan(0x86)}},
      {.what = "Linux console F1-F5",
       .bytes = "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       .keys = {Scan(0x3B), Scan(0x3C), Scan(0x3D), Scan(0x3E), Scan(0x3F)}},
      {.what = "cursor keys",
       .bytes = "\x1b[A\x1b[B\x1b[C\x1b[D",
       .keys = {Scan(0x48), Scan(0x50), Scan(0x4D), Scan(0x4B)}},
      {.what = "application cursor keys",
       .bytes = "\x1bOA\x1bOB\x1bOC\x1bOD",
       .keys = {Scan(0x48), Scan(0x50), Scan(0x4D), Scan(0x4B)}},
      {.what = "Home End, xterm",
       .bytes = "\x1b[H\x1b[F\x1bOH\x1bOF",
       .keys = {Scan(0x47), Scan(0x4F), Scan(0x47), Scan(0x4F)}},
      {.what = "Home End, VT220 and rxvt",
       .bytes = "\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       .keys = {Scan(0x47), Scan(0x4F), Scan(0x47), Scan(0x4F)}},
      {.what = "Ins Del PgUp PgDn",
       .bytes = "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       .keys = {Scan(0x52), Scan(0x53), Scan(0x49), Scan(0x51)}},
      {.what = "with modifiers",
       .bytes = "\x1b[1;5A\x1b[1;2P\x1b[15;5~\x1b[3;3~",
       .keys = {Scan(0x48), Scan(0x3B), Scan(0x3F), Scan(0x53)}},
      {.what = "keys between plain bytes",
       .bytes = "a\x1b[Ab\x05",
       .keys = {"a", Scan(0x48), "b", "\x05"}},
  };
  for (const Case& c : kCases) EXPECT_EQ(Decode(c.bytes, false), c.keys) << c.what;
}

// A printable byte after ESC, other than [ or O, is dropped together with it; a control byte or a
// second ESC leaves the first ESC as a key and is decoded next. In the mouse report the < is a
// parameter byte, so everything up to the M is one drop. The Alt row splits its literal because f
// is a hex digit and would be read into the escape before it.
TEST(KeyDecoderTest, PlainBytesEraseAndUnknownSequences) {
  const Case kCases[] = {
      {.what = "control keys are their bytes",
       .bytes = "\x05\x06\x08\x09\x0b\x16\x03\r",
       .keys = {"\x05", "\x06", "\x08", "\x09", "\x0b", "\x16", "\x03", "\r"}},
      {.what = "erase character reads as backspace", .bytes = "x\x7fy", .keys = {"x", "\x08", "y"}},
      {.what = "high bytes and NUL",
       .bytes = std::string("\xe4\0", 2),
       .keys = {"\xe4", std::string(1, '\0')}},
      {.what = "unknown final byte", .bytes = "\x1b[Z1", .keys = {kDrop, "1"}},
      {.what = "unknown number", .bytes = "\x1b[99~\x1b[200~x", .keys = {kDrop, kDrop, "x"}},
      {.what = "mouse report", .bytes = "\x1b[<0;10;5M", .keys = {kDrop}},
      {.what = "unknown SS3 key", .bytes = "\x1bOp", .keys = {kDrop}},
      {.what = "unknown console key", .bytes = "\x1b[[Z", .keys = {kDrop}},
      {.what = "Alt with a letter",
       .bytes = "\x1b"
                "f\x05",
       .keys = {kDrop, "\x05"}},
      {.what = "two ESC", .bytes = "\x1b\x1b[A", .keys = {"\x1b", Scan(0x48)}},
      {.what = "ESC before a control key", .bytes = "\x1b\x05", .keys = {"\x1b", "\x05"}},
      {.what = "sequence broken by a control byte", .bytes = "\x1b[1\x05", .keys = {kDrop, "\x05"}},
  };
  for (const Case& c : kCases) EXPECT_EQ(Decode(c.bytes, false), c.keys) << c.what;
}

TEST(KeyDecoderTest, IncompleteSequencesWaitThenSettle) {
  struct Settle {
    const char* what;
    std::string bytes;
    std::vector<std::string> waiting;  // before the wait is over
    std::vector<std::string> settled;  // after it
  };
  const Settle kCases[] = {
      {.what = "ESC alone", .bytes = "\x1b", .waiting = {kMore}, .settled = {"\x1b"}},
      {.what = "key then ESC", .bytes = "q\x1b", .waiting = {"q", kMore}, .settled = {"q", "\x1b"}},
      {.what = "CSI begun", .bytes = "\x1b[", .waiting = {kMore}, .settled = {kDrop}},
      {.what = "CSI with a number", .bytes = "\x1b[1;5", .waiting = {kMore}, .settled = {kDrop}},
      {.what = "SS3 begun", .bytes = "\x1bO", .waiting = {kMore}, .settled = {kDrop}},
      {.what = "console form begun", .bytes = "\x1b[[", .waiting = {kMore}, .settled = {kDrop}},
  };
  // The two runs use separate decoders, so the settled one starts from the full bytes, not from
  // what the waiting one left.
  for (const Settle& c : kCases) {
    EXPECT_EQ(Decode(c.bytes, false), c.waiting) << c.what;
    EXPECT_EQ(Decode(c.bytes, true), c.settled) << c.what;
  }
}

// The first step must leave its bytes pending: joined with the rest they read ESC [ 15 ~, which is
// F5. Had they been taken, 5 and ~ would come out as two plain keys.
TEST(KeyDecoderTest, RestOfASequenceArrivingLater) {
  KeyDecoder decoder;
  std::string key;
  decoder.Feed("\x1b[1");
  EXPECT_EQ(decoder.Next(false, &key), KeyDecoder::Step::kIncomplete);
  decoder.Feed("5~");
  ASSERT_EQ(decoder.Next(false, &key), KeyDecoder::Step::kKey);
  EXPECT_EQ(key, Scan(0x3F));
  EXPECT_EQ(decoder.Next(false, &key), KeyDecoder::Step::kEmpty);
  EXPECT_FALSE(decoder.HasBytes());
}

// The decoder checks for an erase character of 0 before it compares; otherwise the NUL in the
// second check would come out as 08h.
TEST(KeyDecoderTest, EraseCharacterOfTheTerminal) {
  // A terminal whose erase character is 08h: 7Fh is then an ordinary byte.
  EXPECT_EQ(Decode("\x08\x7f", false, 0x08), (std::vector<std::string>{"\x08", "\x7f"}));
  // No erase character at all: NUL stays NUL.
  EXPECT_EQ(Decode(std::string("\0\x7f", 2), false, 0),
            (std::vector<std::string>{std::string(1, '\0'), "\x7f"}));
}

// The 42 bytes hold no final byte and pass the decoder's limit of 32, so they are dropped in one
// step although settle is false.
TEST(KeyDecoderTest, EndlessSequenceIsDroppedWithoutWaiting) {
  const std::string endless = "\x1b[" + std::string(40, '1');
  EXPECT_EQ(Decode(endless, false), (std::vector<std::string>{kDrop}));
}

}  // namespace
}  // namespace tavelo::host
