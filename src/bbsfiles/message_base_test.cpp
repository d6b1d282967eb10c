/*
 * Checks the byte layout of the base's header and records, and the small helpers that go with
 * them. Getters are fed hand-set bytes and setters are compared with raw bytes, so the same
 * mistake in a getter and its setter cannot cancel out. The helpers run over tables of edge
 * values. The tests share no state and can run in any order.
 */
#include "bbsfiles/message_base.h"

#include <gtest/gtest.h>

#include <map>

namespace tavelo::bbsfiles {
namespace {

// n bytes of the record from offset at, as stored.
Text Bytes(const MessageRecord& r, int at, int n) {
  // The explicit length keeps NULs inside the field; from the pointer alone the text would end at
  // the first one.
  return Text(reinterpret_cast<const char*>(&r.bytes[at]), n);
}

TEST(MessageRecord, WordsAreLittleEndian) {
  MessageRecord r;
  r.bytes[0] = 0xFF, r.bytes[1] = 0xFF;  // stamp -1
  r.bytes[2] = 0x00, r.bytes[3] = 0x80;  // read count -32768
  r.bytes[4] = 0x40, r.bytes[5] = 0x9C;  // message 40000
  r.bytes[6] = 0x34, r.bytes[7] = 0x12;  // size 4660
  EXPECT_EQ(r.StampNumber(), -1);
  EXPECT_EQ(r.ReadCount(), -32768);
  // 0x9C40 is above 32767, so a signed read would give -25536.
  EXPECT_EQ(r.MessageNumber(), 40000);
  EXPECT_EQ(r.Size(), 0x1234);
  EXPECT_EQ(MessageFileName(r.MessageNumber()), "40000");

  MessageRecord w;
  w.SetStampNumber(-2);
  w.SetReadCount(300);
  w.SetMessageNumber(65535);
  w.SetSize(-1);
  w.SetTypeLetter('B');
  w.SetStatus(64);
  // Starts all zero, so comparing the whole array also shows that the setters write nothing past
  // byte 9.
  MessageRecord want;
  const uint8_t head[10] = {0xFE, 0xFF, 0x2C, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 'B', 64};
  std::copy(std::begin(head), std::end(head), want.bytes.begin());
  EXPECT_EQ(w.bytes, want.bytes);
}

TEST(BaseHeader, HoldCounterAtOffsetSevenKeepsTheRest) {
  BaseHeader h;
  for (int i = 0; i < kHeaderLength; ++i) h.bytes[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(h.HoldCounter(), 0xA8A7);
  // 0xA8A7 + 1 is 0xA8A8: byte 7 goes from A7 to A8, while byte 8 was A8 already.
  h.SetHoldCounter(static_cast<uint16_t>(h.HoldCounter() + 1));
  const std::array<uint8_t, kHeaderLength> want = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4,
                                                   0xA5, 0xA6, 0xA8, 0xA8};
  EXPECT_EQ(h.bytes, want);
  // The counter wraps both ways.
  h.SetHoldCounter(65535);
  h.SetHoldCounter(static_cast<uint16_t>(h.HoldCounter() + 1));
  EXPECT_EQ(h.HoldCounter(), 0);
  // 0 - 1 is computed as the int -1; the cast turns it into 65535.
  h.SetHoldCounter(static_cast<uint16_t>(h.HoldCounter() - 1));
  EXPECT_EQ(h.HoldCounter(), 65535);
  EXPECT_EQ(h.bytes[7], 0xFF);
  EXPECT_EQ(h.bytes[8], 0xFF);
}

TEST(MessageRecord, FieldsWriteAndReadTheirOwnBytesOnly) {
  MessageRecord r;
  // A filler that is not zero tells a NUL that was written from a byte that was left alone.
  r.bytes.fill(0xEE);
  r.SetField(r.From(), "ABCDEFGHI");             // cut to 6 and a NUL
  r.SetField(r.To(), "AB");                      // AB and five NULs
  r.SetField(r.Time(), "");                      // all NULs
  r.SetFieldBytes(r.Bid(), "0123456789ABCDEF");  // cut to 13, no NUL
  r.SetFieldBytes(r.Hier(), Text("X\0Y", 3));    // as given, rest zero

  EXPECT_EQ(Bytes(r, 10, 7), Text("AB\0\0\0\0\0", 7));
  EXPECT_EQ(Bytes(r, 17, 7), Text("ABCDEF\0", 7));
  EXPECT_EQ(Bytes(r, 38, 5), Text(5, '\0'));
  EXPECT_EQ(Bytes(r, 146, 13), "0123456789ABC");
  EXPECT_EQ(Bytes(r, 439, 32), Text("X\0Y", 3) + Text(29, '\0'));
  // Neighbours are untouched.
  for (int at : {9, 24, 37, 43, 145, 159, 438}) EXPECT_EQ(r.bytes[at], 0xEE) << at;

  EXPECT_EQ(FieldText(r.To()), "AB");
  EXPECT_EQ(FieldText(r.From()), "ABCDEF");
  EXPECT_EQ(FieldText(r.Time()), "");
  EXPECT_EQ(FieldText(r.Hier()), "X");
  // No NUL in the field: no text.
  EXPECT_EQ(FieldText(r.Bid()), "");
  EXPECT_EQ(FieldText(r.Subject()), "");  // all EE bytes
}

// A partly filled last slot does not count: 2047 is 3 * 512 + 511 and gives 3. The last case gives
// 2^31, one more than a 32-bit signed count can hold.
TEST(MessageBase, WholeSlotCount) {
  struct Case {
    int64_t length, want;
  } cases[] = {
      {0, 0},
      {1, 0},
      {511, 0},
      {512, 1},
      {1536, 3},
      {2047, 3},
      {5LL * 512, 5},
      {5LL * 512 + 471, 5},
      {32768LL * 512, 32768},
      {int64_t{1} << 40, int64_t{1} << 31},
  };
  for (const Case& c : cases) EXPECT_EQ(WholeSlotCount(c.length), c.want) << c.length;
}

TEST(MessageBase, StatusLettersByExactValue) {
  // The letters follow no single bit order (69 is "KYH", 100 is "KHO"), and a value not listed
  // gives a blank even if its bits are known: 3 is not "YF".
  const std::map<int, Text> letters = {
      {1, "Y"},  {2, "F"},   {4, "K"},   {8, "I"},     {32, "O"},   {64, "H"},   {5, "KY"},
      {6, "KF"}, {36, "KO"}, {96, "HO"}, {100, "KHO"}, {38, "KFO"}, {69, "KYH"},
  };
  // The counter is an int because a uint8_t would wrap after 255 and the loop would not end.
  for (int s = 0; s < 256; ++s) {
    auto it = letters.find(s);
    EXPECT_EQ(StatusLetters(static_cast<uint8_t>(s)), it == letters.end() ? " " : it->second) << s;
    // 96 and 100 contain 64 as well, yet do not count as held.
    EXPECT_EQ(IsHeld(static_cast<uint8_t>(s)), s == 64) << s;
  }
}

TEST(MessageBase, FileNamesAndRoutingLines) {
  EXPECT_EQ(MessageFileName(0), "0");
  EXPECT_EQ(MessageFileName(7), "7");
  EXPECT_EQ(MessageFileName(1234), "1234");
  EXPECT_EQ(MessageFileName(65535), "65535");

  struct Case {
    Text line;
    bool routing;
  } cases[] = {
      {"R:260101/1200z @:DB0ABC.#BAY.DEU.EU", true},
      {"R:", true},
      {"r:260101/1200z", false},
      {"R", false},
      {"", false},
      {" R:x", false},
      {"R;x", false},
      {"RR:", false},
      {"Hello", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRoutingLine(c.line), c.routing) << c.line;
}

}  // namespace
}  // namespace tavelo::bbsfiles
