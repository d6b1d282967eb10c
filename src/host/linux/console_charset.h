// The console's character set on Linux: the terminal's from the locale,
// the board's from TAVELO_CHARSET.
#pragma once

#include <optional>
#include <string>

#include "host/console_filter.h"

namespace tavelo::host {

// The console's character set from the environment: the terminal's from the
// locale (LC_ALL, LC_CTYPE, LANG, as setlocale gives it; the program's own
// locale is left "C"), the board's from TAVELO_CHARSET (unset or empty:
// cp437). Nothing for an unknown TAVELO_CHARSET, with *problem saying so.
std::optional<ConsoleCharset> ConsoleCharsetFromEnvironment(std::string* problem);

}  // namespace tavelo::host
