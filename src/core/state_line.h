// What the state file's line holds. It is read by the text-to-number rule:
// blanks first, then the number, and whatever follows the number is a
// remark ("41 ok" reads as 41). A line without a number, or with one that is
// not a whole message number, is refused: read as 0 it would report the
// whole base again (thousands of blocks on the printer over a typo).
#pragma once

#include <cstdint>

#include "textio/text.h"

namespace tavelo::core {

enum class StateLineKind : uint8_t {
  kNumber,    // a whole number, written in digits
  kNoNumber,  // no digit after the leading blanks and an optional sign
  kNotWhole,  // a number with a fraction or an exponent ("5.7", "1e3")
};

StateLineKind ClassifyStateLine(const textio::Text& line);

}  // namespace tavelo::core
