// The board's character sets on Linux, by the names glibc's iconv knows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/console_filter.h"

namespace tavelo::host {

// The character set named `name`, in any case: UTF-8 under any of its
// names, or a set of one byte a character whose bytes below 80h are ASCII
// (CP437, CP850, CP866, ISO-8859-1, KOI8-R, ...), its table built by asking
// iconv for every byte once. Nothing, with *problem saying why, for a name
// iconv does not know, a set of several bytes a character other than UTF-8
// (EUC-JP, UTF-16, ...), and a set whose bytes below 80h are not ASCII
// (EBCDIC): the monitor's own texts are ASCII, and a field cut by bytes
// would split such a set's characters.
std::optional<BoardCharset> BoardCharsetNamed(std::string_view name, std::string* problem);

// The set of a board that names none: code page 437, the DOS character
// set. Without it (an iconv without CP437), a set with no character from
// 80h up. Built once.
const BoardCharset& DefaultBoardCharset();

}  // namespace tavelo::host
