// What the state file's line holds. The line is a message number written
// in decimal digits: blanks first (as the text-to-number rule skips them,
// also between the digits), an optional sign, the digits; whatever follows
// them is a remark ("41 ok" reads as 41) when the text-to-number rule
// would not read it as part of the number. A line without digits, or with
// a number that is not written in digits alone (a decimal point, an
// exponent, a number mark, a hexadecimal or octal form), is refused: read
// as 0 it would report the whole base again (thousands of blocks on the
// printer over a typo), and a number such as "&HFFFF" (-1) or "5.7" is
// not the message number it looks like. One rule for every form: "2E0",
// "2.", "2#" and "&H2" are refused alike.
#pragma once

#include <cstdint>

#include "textio/text.h"

namespace tavelo::core {

enum class StateLineKind : uint8_t {
  kNumber,    // a whole number, written in digits
  kNoNumber,  // no digit after the leading blanks and an optional sign
  kNotWhole,  // a number not written in digits alone ("5.7", "1e3", "2#", "&H2")
};

StateLineKind ClassifyStateLine(const textio::Text& line);

}  // namespace tavelo::core
