// The BBS's message base mail.mb: 512-byte slots, the BaseHeader in slot 1
// and a MessageRecord in each further slot; and the message text files.
#pragma once

#include <array>
#include <cstdint>

#include "textio/text.h"

namespace tavelo::bbsfiles {

using textio::Text;

inline constexpr char kBaseFileName[] = "mail.mb";
constexpr int kSlotLength = 512;
constexpr int kHeaderLength = 9;
constexpr int kRecordLength = 471;

// Record 1: only its first 9 bytes are read and written.
struct BaseHeader {
  std::array<uint8_t, kHeaderLength> bytes{};
  uint16_t HoldCounter() const;  // little-endian word at offset 7
  void SetHoldCounter(uint16_t value);
};

// Records 2 and up: the first 471 bytes of the slot.
struct MessageRecord {
  std::array<uint8_t, kRecordLength> bytes{};

  int16_t StampNumber() const;     // offset 0
  int16_t ReadCount() const;       // offset 2
  uint16_t MessageNumber() const;  // offset 4
  int16_t Size() const;            // offset 6
  uint8_t TypeLetter() const { return bytes[8]; }
  uint8_t Status() const { return bytes[9]; }
  void SetStatus(uint8_t s) { bytes[9] = s; }

  // The raw fields (pointer and width) as stored.
  struct Field {
    const uint8_t* data;
    int width;
  };
  Field To() const { return {&bytes[10], 7}; }
  Field From() const { return {&bytes[17], 7}; }
  Field AtBbs() const { return {&bytes[24], 7}; }
  Field Date() const { return {&bytes[31], 7}; }
  Field Time() const { return {&bytes[38], 5}; }
  Field Subject() const { return {&bytes[52], 81}; }
  Field ReferenceDate() const { return {&bytes[133], 7}; }
  Field ReferenceTime() const { return {&bytes[140], 5}; }
  Field Bid() const { return {&bytes[146], 13}; }
  Field Hier() const { return {&bytes[439], 32}; }

  // Writers, for the tools and tests that make bases as a BBS would.
  void SetStampNumber(int16_t v);
  void SetReadCount(int16_t v);
  void SetMessageNumber(uint16_t v);
  void SetSize(int16_t v);
  void SetTypeLetter(uint8_t c) { bytes[8] = c; }
  // Stores the text in the field (one of the fields above), cut to the
  // field's width less one and followed by NULs up to its end.
  void SetField(Field f, const Text& text);
  // Stores exactly the field's width of bytes (no NUL unless given).
  void SetFieldBytes(Field f, const Text& bytes);
};

// Whole-slot count W of a base of the given length in bytes.
int64_t WholeSlotCount(int64_t fileLength);

// Status letters of a status byte: "Y", "KHO", ..., or one blank.
Text StatusLetters(uint8_t status);
// A message is held when its status byte is exactly 64.
bool IsHeld(uint8_t status);

// The text file of a message: its number in decimal digits.
Text MessageFileName(uint16_t messageNumber);

// A routing line begins with "R:" (capital R, compared exactly).
bool IsRoutingLine(const Text& line);

// The bytes before the first NUL; the empty text when the field holds none.
Text FieldText(MessageRecord::Field f);

}  // namespace tavelo::bbsfiles
