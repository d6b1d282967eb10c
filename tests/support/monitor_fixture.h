// Test fixture for the core: a Monitor on a FakeHost, with helpers that
// build message bases the way a BBS leaves them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsfiles/message_base.h"
#include "core/monitor.h"
#include "platform/fake_host.h"
#include "support/report_texts.h"

namespace tavelo::test {

// One message of a test base. Text fields are stored NUL-terminated.
struct TestMessage {
  uint16_t number = 0;
  int16_t size = 100;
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
};

bbsfiles::MessageRecord MakeRecord(const TestMessage& msg);

// mail.mb bytes: a 512-byte header slot (hold counter at bytes 7 and 8),
// then one slot per message. With lastSlotLength below 512 the file ends
// that many bytes into the last slot.
std::string MakeBase(const std::vector<TestMessage>& messages, uint16_t holdCounter = 0,
                     int lastSlotLength = 512);

// Expected texts, for messages made from a default TestMessage.
std::string Number6(int n);              // n right-aligned in 6 columns
// The start-up lines: banner line, two empty lines and the header (left open).
std::string StartupLines(const std::string& shown);
// The summary line of a default TestMessage numbered n.
std::string SummaryLine(int n);
// The removed-message note of number n at the stamp "mmdd/hhmm".
std::string RemovedNote(int n, const std::string& stamp = "0215/1205");
// The text file the tests give message n, and its report block with the
// stamp "R:yymmdd/hhmmz" (the fixture's clock by default).
std::string MessageText(int n);
std::string ReportBlock(int n, const std::string& stamp = "R:930215/1205z");

platform::LocalTime At(int year, int month, int day, int hour, int minute, int second = 0,
                       int hundredths = 0);

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest();

  // Reads the options from a command tail and opens the console (CONS:, or
  // NUL with /S) and the report channel as start-up does, without printing
  // anything; then clears the captured output.
  void OpenChannels(const std::string& commandTail);

  // The report log's contents (reportFileName), or "" when it is missing.
  std::string Log() const;

  platform::FakeHost host;
  core::Monitor m{host};
};

}  // namespace tavelo::test
