// The messages and boards of the tests: one model of a test message, made
// into tools/board_file's Board and rendered by it into the bytes of mail.mb
// and the message text files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bbsfiles/message_base.h"
#include "board_file.h"

namespace tavelo::test {

// One message of a test board. Text fields are stored NUL-terminated.
struct TestMessage {
  uint16_t number = 0;
  // The record's size; nothing gives the length of the text file of `lines`.
  std::optional<int16_t> size = 100;
  char type = 'P';
  uint8_t status = 0;
  std::string to = "ALL";
  std::string from = "ORIGIN";
  std::string atBbs = "HUB";
  std::string date = "930215";  // yymmdd
  std::string time = "0845";
  std::string subject = "WEATHER";
  std::string referenceDate = "930213";
  std::string referenceTime = "0310";
  std::string bid = "";
  std::string hier = "";
  int16_t stampNumber = 1234;
  int16_t readCount = 0;
  std::vector<std::string> lines;  // the text file, CR LF after each line
};

tools::BoardMessage BoardMessageOf(const TestMessage& msg);
tools::Board BoardOf(const std::vector<TestMessage>& messages, uint16_t holdCounter = 0);
bbsfiles::MessageRecord MakeRecord(const TestMessage& msg);
// The text file of `lines`.
std::string TextOf(const TestMessage& msg);

// mail.mb bytes: a 512-byte header slot (hold counter at bytes 7 and 8),
// then one slot per message. With lastSlotLength below 512 the file ends
// that many bytes into the last slot (471: the record's end, as a running
// BBS leaves it).
std::string MakeBase(const std::vector<TestMessage>& messages, uint16_t holdCounter = 0,
                     int lastSlotLength = 512);

// The record in slot n (from 1, the header slot) of a base, zeros past its end.
bbsfiles::MessageRecord RecordAt(const std::string& base, long slot);

}  // namespace tavelo::test
