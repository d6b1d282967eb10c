// Texts and numbers: byte strings of 0 to 32767 bytes and the operations the
// monitor builds its lines from. Positions count from 1. An operation that
// fails raises its error number (Raise) and produces nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavelo::textio {

// A text is a byte string; bytes compare as unsigned 8-bit values.
using Text = std::string;

constexpr std::size_t kMaxTextLength = 32767;

// Raises 5 when t is longer than 32767 bytes; otherwise returns t.
const Text& CheckLength(const Text& t);

Text Concat(const Text& a, const Text& b);                    // 5 above 32767
Text Chr(int code);                                           // 5 outside 0..255
int Instr(int start, const Text& text, const Text& pattern);  // 5 for start <= 0
int Instr(const Text& text, const Text& pattern);
Text Left(const Text& t, int n);                        // 5 for n < 0
Text Right(const Text& t, int n);                       // 5 for n < 0
Text Mid(const Text& t, int start, int count = 32767);  // 5 for start < 1 or count < 0
Text Space(int n);                                      // 5 for n < 0
Text StringOf(int n, int code);                         // n copies of code & 0xFF; 5 for n < 0
Text StringOf(int n, const Text& t);                    // n copies of t[0]; 5 for empty t or n < 0
Text LTrim(const Text& t);                              // leading 20h bytes only
Text UpperCase(const Text& t);                          // a..z to A..Z, every other byte kept

// Integer to text: "-" and digits, or one blank and digits; no trailing blank.
Text IntegerToText(int32_t value);
// Real to text: whole values as IntegerToText does (up to 16 significant
// digits); other values in fixed or exponent form (see text.cpp).
Text RealToText(double value);
// Text to number: blanks, tabs, CR and LF skipped; "&H"/"&O"; sign, digits,
// one point, E/D exponent; the scan stops at the first other byte; no digits
// gives 0; the marks "#", "!", "%", "&"; 6 beyond the double range, 13 for a
// mark the number does not satisfy.
double TextToNumber(const Text& t);

Text FieldToText(const uint8_t* field, int n);  // exactly n bytes

int16_t ToInteger(double x);  // nearest, half to even; 6 out of range
int32_t ToLong(double x);     // nearest, half to even; 6 out of range

}  // namespace tavelo::textio
