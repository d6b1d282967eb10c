// Test fixture for the core: a Monitor on a FakeHost, and the expected texts
// of the messages of a default TestMessage.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsfiles/message_base.h"
#include "core/monitor.h"
#include "host/fake/host.h"
#include "support/report_texts.h"
#include "support/test_board.h"

namespace tavelo::test {

// Expected texts, for messages made from a default TestMessage.
std::string Number6(int n);  // n right-aligned in 6 columns
// The start-up lines: banner line, two empty lines and the header (left open).
std::string StartupLines(const std::string& shown);
// The summary line of a default TestMessage numbered n.
std::string SummaryLine(int n);
// A note stamped at the fixture's clock (12:05 on 15 February), and the
// notes of the end of a cycle, a file in edit, a forward and a device error.
// Inline, so that they are made before the constants of a test built of them.
inline std::string Note(const std::string& text) {
  return std::string(39, ' ') + "0215/1205" + text;
}
inline const std::string kHourly = Note(" [END OF HOURLY CYCLE]");
inline const std::string kForced = Note(" [END OF FORCED CYCLE]");
inline const std::string kInEdit = Note(" [FILE IN EDIT BY BBS]");
inline const std::string kForward = Note(" [FORWARD IN PROGRESS]");
inline const std::string kDevice = Note(" [OUTPUT DEVICE ERROR]");
// The removed-message note of number n at the stamp "mmdd/hhmm".
std::string RemovedNote(int n, const std::string& stamp = "0215/1205");
// The text file the tests give message n, and its report block with the
// stamp "R:yymmdd/hhmmz" (the fixture's clock by default).
std::string MessageText(int n);
std::string ReportBlock(int n, const std::string& stamp = "R:930215/1205z");

host::LocalTime At(int year, int month, int day, int hour, int minute, int second = 0,
                   int hundredths = 0);

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest();

  // Reads the options from a command tail and opens the console (CONS:, or
  // NUL with /S) and the report channel as start-up does, without printing
  // anything; then clears the captured output.
  void OpenChannels(const std::string& commandTail);

  // Runs the places from `from` as the program's loop does, until the run
  // would end (the end itself is not run); an error a place raises escapes
  // to the caller, and so does a Continue of a deep unit.
  void RunPlaces(core::Next from);

  // The report log's contents (reportFileName), or "" when it is missing.
  std::string Log() const;

  host::FakeHost host;
  core::Monitor m{host};
};

}  // namespace tavelo::test
