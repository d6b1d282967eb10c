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
// CP437), any name glibc's iconv knows (iconv_charsets.h). Nothing for a
// setting that is refused, with *problem saying why.
std::optional<ConsoleCharset> ConsoleCharsetFromEnvironment(std::string* problem);

// The board's character set from TAVELO_CHARSET alone (unset or empty:
// CP437). A setting that is refused (the program refuses to start over it)
// gives the set without characters from 80h up.
BoardCharset BoardCharsetFromEnvironment();

}  // namespace tavelo::host
