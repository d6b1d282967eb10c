// The report of one message: its summary line on the console and, unless
// filtered out, its report block on the report channel.
#include "core/monitor.h"

namespace tavelo::core {

void ReportMessage(Monitor& m) { (void)m; }

Text AgeText(const bbsfiles::MessageRecord& r) {
  (void)r;
  return Text();
}

}  // namespace tavelo::core
