/*
 * Turns the tests' message model into records, boards and base images, and reads records back out
 * of an image. BoardMessageOf is the one place where a TestMessage is mapped to a record. BoardOf
 * and MakeRecord go through it, and MakeBase renders the resulting board and then sets the file's
 * length. RecordAt goes the other way, from bytes to a record.
 */
#include "support/test_board.h"

namespace tavelo::test {

tools::BoardMessage BoardMessageOf(const TestMessage& msg) {
  tools::BoardMessage b;
  bbsfiles::MessageRecord& r = b.record;
  r.SetStampNumber(msg.stampNumber);
  r.SetReadCount(msg.readCount);
  r.SetMessageNumber(msg.number);
  r.SetTypeLetter(static_cast<uint8_t>(msg.type));
  r.SetStatus(msg.status);
  r.SetField(r.To(), msg.to);
  r.SetField(r.From(), msg.from);
  r.SetField(r.AtBbs(), msg.atBbs);
  r.SetField(r.Date(), msg.date);
  r.SetField(r.Time(), msg.time);
  r.SetField(r.Subject(), msg.subject);
  r.SetField(r.ReferenceDate(), msg.referenceDate);
  r.SetField(r.ReferenceTime(), msg.referenceTime);
  r.SetField(r.Bid(), msg.bid);
  r.SetField(r.Hier(), msg.hier);
  // Without a size the record gets the length of the text with its line ends: the lines "AB" and
  // "C" give 4 + 3 = 7.
  b.sizeGiven = msg.size.has_value();
  r.SetSize(msg.size.value_or(static_cast<int16_t>(TextOf(msg).size())));
  b.lines = msg.lines;
  return b;
}

tools::Board BoardOf(const std::vector<TestMessage>& messages, uint16_t holdCounter) {
  tools::Board board;
  board.holdCounter = holdCounter;
  for (const TestMessage& msg : messages) board.messages.push_back(BoardMessageOf(msg));
  return board;
}

bbsfiles::MessageRecord MakeRecord(const TestMessage& msg) { return BoardMessageOf(msg).record; }

std::string TextOf(const TestMessage& msg) {
  std::string text;
  for (const std::string& line : msg.lines) text += line + "\r\n";
  return text;
}

std::string MakeBase(const std::vector<TestMessage>& messages, uint16_t holdCounter,
                     int lastSlotLength) {
  // The board's files end with the last record; the slot is filled or cut
  // to the length asked for.
  std::string base = tools::RenderBoard(BoardOf(messages, holdCounter)).base;
  // The header slot and all message slots but the last make messages.size() full slots. Two
  // messages with a last length of 471 give 2 * 512 + 471 = 1495 bytes. A base without messages
  // stays as rendered.
  if (!messages.empty()) {
    base.resize(messages.size() * bbsfiles::kSlotLength + static_cast<size_t>(lastSlotLength),
                '\0');
  }
  return base;
}

bbsfiles::MessageRecord RecordAt(const std::string& base, long slot) {
  bbsfiles::MessageRecord r;
  // Slots count from 1, so the first message, in slot 2, starts at byte 512.
  const size_t from = static_cast<size_t>(slot - 1) * bbsfiles::kSlotLength;
  for (size_t i = 0; i < r.bytes.size() && from + i < base.size(); ++i) {
    r.bytes[i] = static_cast<uint8_t>(base[from + i]);
  }
  return r;
}

}  // namespace tavelo::test
