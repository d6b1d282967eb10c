// Picture formats for print statements: runs of "#" take a number, a
// "\", blanks and "\" take a text, every other byte of the picture is
// printed as it stands. Each value takes the next field; when the fields
// run out the picture starts again from its beginning.
#pragma once

#include <initializer_list>

#include "textio/channels.h"
#include "textio/text.h"

namespace tavelo::textio {

// A number in a field of `positions` places: rounded to a whole number on
// its decimal digits, half away from zero (2.5 gives 3, -2.5 gives -3),
// right-aligned, "-" right before the first digit. When sign and digits need
// more places than the field, "%" and all of them follow; when they need more
// than four places beyond the field, "%" and the exponent form: up to six
// significant digits with a point after the first, trailing zeros dropped,
// "E", the sign of the exponent and at least two exponent digits
// (1234567890 gives "%1.23457E+09").
Text PictureNumber(double value, int positions);

// A text in a field of `positions` places: left-aligned, cut or filled with blanks.
Text PictureText(const Text& text, int positions);

// The bytes of one statement under `picture`. Raises 5 when values are given
// and the picture has no field, 13 when a value does not suit its field.
// After the last value the picture's literal bytes up to its next field (or
// its end) are written too.
Text FormatWithPicture(const Text& picture, std::initializer_list<PictureValue> values);

}  // namespace tavelo::textio
