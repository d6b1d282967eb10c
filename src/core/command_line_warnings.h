// Warnings of a command line that may not say what was meant. The options
// are found as plain substrings anywhere on the line, so a mistyped word
// runs silently with another meaning: `--log=REPORT.LOG` is no option at
// all, `/O:/srv/bbs2/REPORT.LOG` also contains "/S" and makes a silent
// one-shot run, and a bare `REPORT.LOG` leaves the reports on the printer. The warnings change
// nothing of what the line means; they are written on standard error before anything else.
#pragma once

#include <vector>

#include "textio/text.h"

namespace tavelo::core {

// One line per warning, "tavelo: warning: ...", without a line end.
std::vector<textio::Text> CommandLineWarnings(const textio::Text& commandTail);

}  // namespace tavelo::core
