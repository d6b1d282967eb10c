// The board's bytes as the page shows them: UTF-8 by the board's character
// set (TAVELO_CHARSET, the rule the console uses for programs outside the
// monitor), and the control bytes that would drive a terminal shown as "."
// one for one, as the console shows them.
#pragma once

#include <string>
#include <string_view>

#include "host/console_filter.h"

namespace tavelo::web {

using host::BoardCharset;

// One line (a console line, a field of a record): NUL left out as the
// terminal shows nothing for it, TAB kept, every other control byte (CR and
// LF among them) shown as ".".
std::string WebLine(std::string_view bytes, const BoardCharset& charset);

// Text of several lines (a report block, as written to the report channel):
// CR LF, a lone CR and a lone LF each end a line, and lines are joined by
// "\n"; otherwise as WebLine. A form feed is shown as ".".
std::string WebBlock(std::string_view bytes, const BoardCharset& charset);

}  // namespace tavelo::web
