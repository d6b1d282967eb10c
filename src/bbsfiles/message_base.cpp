// The message base's records: little-endian words, text fields, the status
// letters and the naming of message text files.
#include "bbsfiles/message_base.h"

#include <algorithm>
#include <cstring>

namespace tavelo::bbsfiles {

namespace {

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void SetWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

uint16_t BaseHeader::HoldCounter() const { return Word(&bytes[7]); }
void BaseHeader::SetHoldCounter(uint16_t value) { SetWord(&bytes[7], value); }

int16_t MessageRecord::StampNumber() const { return static_cast<int16_t>(Word(&bytes[0])); }
int16_t MessageRecord::ReadCount() const { return static_cast<int16_t>(Word(&bytes[2])); }
uint16_t MessageRecord::MessageNumber() const { return Word(&bytes[4]); }
int16_t MessageRecord::Size() const { return static_cast<int16_t>(Word(&bytes[6])); }

void MessageRecord::SetStampNumber(int16_t v) { SetWord(&bytes[0], static_cast<uint16_t>(v)); }
void MessageRecord::SetReadCount(int16_t v) { SetWord(&bytes[2], static_cast<uint16_t>(v)); }
void MessageRecord::SetMessageNumber(uint16_t v) { SetWord(&bytes[4], v); }
void MessageRecord::SetSize(int16_t v) { SetWord(&bytes[6], static_cast<uint16_t>(v)); }

void MessageRecord::SetField(Field f, const Text& text) {
  // The field is one of this record's own: write through its offset.
  uint8_t* p = &bytes[static_cast<std::size_t>(f.data - bytes.data())];
  std::size_t n = std::min(text.size(), static_cast<std::size_t>(f.width - 1));
  std::copy_n(text.data(), n, p);
  std::memset(p + n, 0, static_cast<std::size_t>(f.width) - n);
}

// The given bytes as they are, cut to the width; a shorter text leaves the
// rest of the field zero.
void MessageRecord::SetFieldBytes(Field f, const Text& text) {
  uint8_t* p = &bytes[static_cast<std::size_t>(f.data - bytes.data())];
  std::size_t n = std::min(text.size(), static_cast<std::size_t>(f.width));
  std::copy_n(text.data(), n, p);
  std::memset(p + n, 0, static_cast<std::size_t>(f.width) - n);
}

int64_t WholeSlotCount(int64_t fileLength) { return fileLength / kSlotLength; }

Text StatusLetters(uint8_t status) {
  // Exact values, not bits: each set of letters is the sum of its letters'
  // values (Y 1, F 2, K 4, I 8, O 32, H 64), written K, Y or F, H, O.
  switch (status) {
    case 1: return "Y";
    case 2: return "F";
    case 4: return "K";
    case 8: return "I";
    case 32: return "O";
    case 64: return "H";
    case 5: return "KY";
    case 6: return "KF";
    case 36: return "KO";
    case 38: return "KFO";
    case 69: return "KYH";
    case 96: return "HO";
    case 100: return "KHO";
    default: return " ";
  }
}

bool IsHeld(uint8_t status) { return status == 64; }

Text MessageFileName(uint16_t messageNumber) { return std::to_string(messageNumber); }

bool IsRoutingLine(const Text& line) {
  return line.size() >= 2 && line[0] == 'R' && line[1] == ':';
}

Text FieldText(MessageRecord::Field f) {
  const uint8_t* end = f.data + f.width;
  const uint8_t* nul = std::find(f.data, end, 0);
  if (nul == end) return Text();
  return Text(reinterpret_cast<const char*>(f.data), static_cast<std::size_t>(nul - f.data));
}

}  // namespace tavelo::bbsfiles
