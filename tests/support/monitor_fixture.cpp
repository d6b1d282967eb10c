/*
 * Builds the texts a test expects and drives the monitor's steps on a fake host. The expected
 * lines come from the report text helpers applied to a default message that differs only in its
 * number, so they don't pass through the monitor. A test calls OpenChannels first, because the
 * options it reads also decide which file Log returns.
 */
#include "support/monitor_fixture.h"

#include <cstdio>

namespace tavelo::test {

using core::kBanner;
using core::kConsole;
using core::kReport;

std::string Number6(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%6d", n);
  return text;
}

std::string StartupLines(const std::string& shown) {
  return "   " + std::string(kBanner) + " [" + shown + "]\r\n\r\n\r\n" + kColumnHeader;
}

namespace {

// The number wraps at 16 bits, so 65536 would become 0; keep n within 0 to 65535.
TestMessage Numbered(int n) {
  TestMessage msg;
  msg.number = static_cast<uint16_t>(n);
  return msg;
}

}  // namespace

std::string SummaryLine(int n) { return SummaryLineOf(MakeRecord(Numbered(n)), false, false); }

// Six columns of number and 33 spaces put the stamp after column 39, where Note puts it too.
std::string RemovedNote(int n, const std::string& stamp) {
  return Number6(n) + std::string(33, ' ') + stamp + " [* MSG REMOVED BY GM]\r\n";
}

std::string MessageText(int n) { return "Text of " + std::to_string(n) + "\r\n"; }

// Only the bytes are kept: with a stamp given and status and reads fixed, no position needs the
// mask.
std::string ReportBlock(int n, const std::string& stamp) {
  return ReportBlockOf(MakeRecord(Numbered(n)), MessageText(n), 0, false, stamp).bytes;
}

host::LocalTime At(int year, int month, int day, int hour, int minute, int second, int hundredths) {
  return host::LocalTime{year, month, day, hour, minute, second, hundredths};
}

// This clock yields the default stamps, 0215/1205 and R:930215/1205z.
MonitorTest::MonitorTest() { host.SetTime(At(1993, 2, 15, 12, 5)); }

void MonitorTest::OpenChannels(const std::string& commandTail) {
  m.options = core::ReadOptions(commandTail);
  m.channels.Open(m.options.singleCycle ? "NUL" : "CONS:", kConsole, textio::Mode::kOutput);
  m.channels.SetWidth(kConsole, 80);
  if (m.options.ToPrinter()) {
    m.channels.Open("LPT1:", kReport, textio::Mode::kOutput);
  } else {
    m.channels.Open(m.options.reportFileName, kReport, textio::Mode::kAppend);
  }
  m.channels.SetWidth(kReport, 80);
  host.ClearOutput();
}

// Each place returns the next one, and there is no limit on the steps, so a test must arrange for
// the run to end.
void MonitorTest::RunPlaces(core::Next from) {
  core::Next next = from;
  while (next.place != core::Place::kEndProgram) {
    switch (next.place) {
      case core::Place::kReopenReport: next = core::ReopenReport(m, next.note); break;
      case core::Place::kRunCycle: next = core::RunCycle(m); break;
      case core::Place::kRewriteState: next = core::RewriteState(m); break;
      case core::Place::kEndProgram: break;
    }
  }
}

std::string MonitorTest::Log() const { return host.File(m.options.reportFileName).value_or(""); }

}  // namespace tavelo::test
