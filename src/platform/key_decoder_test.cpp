/*
 * Checks how KeyDecoder turns raw terminal input into keys: plain bytes come out as themselves,
 * recognised escape sequences as a NUL plus a scan code, and unrecognised ones as a single dropped
 * step. The tables run through Decode, which builds a fresh decoder per call, so no case leaves
 * bytes behind for the next. Its settle flag says whether the wait for more input is over, which
 * decides the fate of a partial sequence. The split-arrival test drives the decoder by hand,
 * because Decode feeds just once.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelo::platform {
namespace {

const std::string kDrop = "<dropped>";
const std::string kMore = "<incomplete>";

// Feeds the bytes and takes keys until none is left: each key as its bytes,
// a dropped sequence as kDrop, and a sequence left waiting as kMore.
std::vector<std::string> Decode(const std::string& bytes, bool settle, unsigned char erase = 0x7F) {
  KeyDecoder decoder(erase);
  decoder.Feed(bytes);
  std::vector<std::string> keys;
  // The breaks leave only the switch, so the loop runs until a return. kIncomplete must return as
  // well: nothing more is fed here, so asking again could not complete the sequence.
  for (;;) {
    std::string key;
    switch (decoder.Next(settle, &key)) {
      case KeyDecoder::Step::kKey: keys.push_back(key); break;
      case KeyDecoder::Step::kDropped: keys.push_back(kDrop); break;
      case KeyDecoder::Step::kIncomplete: keys.push_back(kMore); return keys;
      case KeyDecoder::Step::kEmpty: return keys;
    }
  }
}

// The count-and-character constructor keeps the leading NUL, which a plain "\0" literal would
// lose. Scan(0x3B) is the two bytes 00 3B.
std::string Scan(int code) { return std::string(1, '\0') + static_cast<char>(code); }

struct Case {
  const char* what;
  // A bare literal ends at its first NUL, so a case with NUL in its input must pass the length
  // too.
  std::string bytes;
  std::vector<std::string> keys;
};

// Different encodings of a key must meet at one code: ESC O P, ESC [ 11 ~ and ESC [ [ A all give
// 3Bh. A modifier parameter doesn't change the result, so ESC [ 1;5 A is still 48h.
TEST(KeyDecoderTest, KnownSequencesBecomeScanCodes) {
  const Case kCases[] = {
      {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {Scan(0x3B), Scan(0x3C), Scan(0x3D), Scan(0x3E)}},
      {"VT220 F1-F5",
       "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
       {Scan(0x3B), Scan(0x3C), Scan(0x3D), Scan(0x3E), Scan(0x3F)}},
      {"F6-F10",
       "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       {Scan(0x40), Scan(0x41), Scan(0x42), Scan(0x43), Scan(0x44)}},
      {"F11 F12", "\x1b[23~\x1b[24~", {Scan(0x85), Scan(0x86)}},
      {"Linux console F1-F5",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {Scan(0x3B), Scan(0x3C), Scan(0x3D), Scan(0x3E), Scan(0x3F)}},
      {"cursor keys", "\x1b[A\x1b[B\x1b[C\x1b[D", {Scan(0x48), Scan(0x50), Scan(0x4D), Scan(0x4B)}},
      {"application cursor keys",
       "\x1bOA\x1bOB\x1bOC\x1bOD",
       {Scan(0x48), Scan(0x50), Scan(0x4D), Scan(0x4B)}},
      {"Home End, xterm",
       "\x1b[H\x1b[F\x1bOH\x1bOF",
       {Scan(0x47), Scan(0x4F), Scan(0x47), Scan(0x4F)}},
      {"Home End, VT220 and rxvt",
       "\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {Scan(0x47), Scan(0x4F), Scan(0x47), Scan(0x4F)}},
      {"Ins Del PgUp PgDn",
       "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {Scan(0x52), Scan(0x53), Scan(0x49), Scan(0x51)}},
      {"with modifiers",
       "\x1b[1;5A\x1b[1;2P\x1b[15;5~\x1b[3;3~",
       {Scan(0x48), Scan(0x3B), Scan(0x3F), Scan(0x53)}},
      {"keys between plain bytes", "a\x1b[Ab\x05", {"a", Scan(0x48), "b", "\x05"}},
  };
  for (const Case& c : kCases) EXPECT_EQ(Decode(c.bytes, false), c.keys) << c.what;
}

// A drop takes only the broken sequence: after ESC [ 1 05h, the 05h still arrives as a key. ESC
// followed by another ESC or a control byte is a key itself, not a drop.
TEST(KeyDecoderTest, PlainBytesEraseAndUnknownSequences) {
  const Case kCases[] = {
      {"control keys are their bytes",
       "\x05\x06\x08\x09\x0b\x16\x03\r",
       {"\x05", "\x06", "\x08", "\x09", "\x0b", "\x16", "\x03", "\r"}},
      {"erase character reads as backspace", "x\x7fy", {"x", "\x08", "y"}},
      {"high bytes and NUL", std::string("\xe4\0", 2), {"\xe4", std::string(1, '\0')}},
      {"unknown final byte", "\x1b[Z1", {kDrop, "1"}},
      {"unknown number", "\x1b[99~\x1b[200~x", {kDrop, kDrop, "x"}},
      {"mouse report", "\x1b[<0;10;5M", {kDrop}},
      {"unknown SS3 key", "\x1bOp", {kDrop}},
      {"unknown console key", "\x1b[[Z", {kDrop}},
      {"Alt with a letter",
       "\x1b"
       "f\x05",
       {kDrop, "\x05"}},
      {"two ESC", "\x1b\x1b[A", {"\x1b", Scan(0x48)}},
      {"ESC before a control key", "\x1b\x05", {"\x1b", "\x05"}},
      {"sequence broken by a control byte", "\x1b[1\x05", {kDrop, "\x05"}},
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
  // Once settled, only a lone ESC becomes a key; any longer prefix is dropped whole.
  const Settle kCases[] = {
      {"ESC alone", "\x1b", {kMore}, {"\x1b"}},
      {"key then ESC", "q\x1b", {"q", kMore}, {"q", "\x1b"}},
      {"CSI begun", "\x1b[", {kMore}, {kDrop}},
      {"CSI with a number", "\x1b[1;5", {kMore}, {kDrop}},
      {"SS3 begun", "\x1bO", {kMore}, {kDrop}},
      {"console form begun", "\x1b[[", {kMore}, {kDrop}},
  };
  for (const Settle& c : kCases) {
    EXPECT_EQ(Decode(c.bytes, false), c.waiting) << c.what;
    EXPECT_EQ(Decode(c.bytes, true), c.settled) << c.what;
  }
}

TEST(KeyDecoderTest, RestOfASequenceArrivingLater) {
  KeyDecoder decoder;
  std::string key;
  decoder.Feed("\x1b[1");
  EXPECT_EQ(decoder.Next(false, &key), KeyDecoder::Step::kIncomplete);
  decoder.Feed("5~");
  // The kIncomplete step must have kept ESC [ 1, so that "5~" completes ESC [ 15 ~, which is F5.
  ASSERT_EQ(decoder.Next(false, &key), KeyDecoder::Step::kKey);
  EXPECT_EQ(key, Scan(0x3F));
  EXPECT_EQ(decoder.Next(false, &key), KeyDecoder::Step::kEmpty);
  EXPECT_FALSE(decoder.HasBytes());
}

TEST(KeyDecoderTest, EraseCharacterOfTheTerminal) {
  // A terminal whose erase character is 08h: 7Fh is then an ordinary byte.
  EXPECT_EQ(Decode("\x08\x7f", false, 0x08), (std::vector<std::string>{"\x08", "\x7f"}));
  // No erase character at all: NUL stays NUL.
  EXPECT_EQ(Decode(std::string("\0\x7f", 2), false, 0),
            (std::vector<std::string>{std::string(1, '\0'), "\x7f"}));
}

// With 42 bytes and no final byte, the decoder must give up even though settle is false, and the
// surplus digits must not leak out as keys.
TEST(KeyDecoderTest, EndlessSequenceIsDroppedWithoutWaiting) {
  const std::string endless = "\x1b[" + std::string(40, '1');
  EXPECT_EQ(Decode(endless, false), (std::vector<std::string>{kDrop}));
}

}  // namespace
}  // namespace tavelo::platform
