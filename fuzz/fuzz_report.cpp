// Fuzz target: the report of one arbitrary 471-byte record with an
// arbitrary message text file, on a Monitor over a FakeHost, under the
// options the input's flags choose. Whatever the record holds, the report
// either fails with an error number or writes a whole summary line and, when
// not filtered out, a whole report block; the text channel is closed again
// when it succeeds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bbsfiles/message_base.h"
#include "core/monitor.h"
#include "fuzz_support.h"
#include "host/fake/host.h"
#include "textio/channels.h"

namespace {

using tavelo::fuzz::Check;
using tavelo::textio::Mode;
namespace flags = tavelo::fuzz::report_flags;

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tavelo::fuzz::InputReader in(data, size);
  const uint8_t f = in.Byte();
  const std::string recordBytes = in.Take(tavelo::bbsfiles::kRecordLength);
  const std::string text = in.Rest();

  tavelo::host::FakeHost host;
  host.SetTime({1993, 2, 16, 14, 5, 30, 0});
  tavelo::core::Monitor m(host);
  m.options.routingLevel = (f & flags::kRoutingMask) % 3;
  m.options.formFeed = (f & flags::kFormFeed) != 0;
  m.options.heldOnly = (f & flags::kHeldOnly) != 0;
  m.paging = tavelo::core::ConsolePaging((f & flags::kHeaderDue) ? 23 : 3);
  tavelo::bbsfiles::MessageRecord record;
  std::copy(recordBytes.begin(), recordBytes.end(), record.bytes.begin());
  const std::string number = tavelo::bbsfiles::MessageFileName(record.MessageNumber());
  if (!(f & flags::kNoTextFile)) host.SetFile(number, text);
  if (f & flags::kTextHeld) host.HoldFile(number);

  const bool toPrinter = (f & flags::kPrinter) != 0;
  tavelo::fuzz::Guard([&] {
    m.channels.Open("CONS:", tavelo::core::kConsole, Mode::kOutput);
    m.channels.SetWidth(tavelo::core::kConsole, 80);
    if (toPrinter) {
      m.options.reportName = m.options.reportFileName = "LPT1";
      m.channels.Open("LPT1:", tavelo::core::kReport, Mode::kOutput);
    } else {
      m.options.reportName = m.options.reportFileName = "LOG";
      m.channels.Open("LOG", tavelo::core::kReport, Mode::kAppend);
    }
    m.channels.SetWidth(tavelo::core::kReport, 80);
  });
  Check(m.channels.IsOpen(tavelo::core::kReport), "the report channel opens");

  const int16_t error =
      tavelo::fuzz::Guard([&] { tavelo::core::ReportMessage(m, record, number); });
  const bool textOpen = m.channels.IsOpen(tavelo::core::kTextChannel);
  tavelo::fuzz::Guard([&] { m.channels.CloseAllAndFlush(); });
  Check(host.OpenHandleCount() == 0, "every handle is closed");
  if (error != 0) return 0;

  Check(!textOpen, "the text channel is closed after a report");
  Check(EndsWith(host.Console(), "\r\n"), "the summary line is ended");
  const bool filtered = m.options.heldOnly && !tavelo::bbsfiles::IsHeld(record.Status());
  const std::string report = toPrinter ? host.PrinterOutput() : host.File("LOG").value_or("");
  if (filtered) {
    Check(report.empty(), "a filtered message has no report block");
  } else {
    Check(EndsWith(report, m.options.formFeed ? " TIMES\r\n\f\r\n" : " TIMES\r\n\r\n"),
          "the report block is whole");
  }
  return 0;
}
