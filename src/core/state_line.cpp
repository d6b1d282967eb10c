/*
 * Walks one index over the line, past blanks and a sign, then digits, point and exponent, and lets
 * the first part that settles the kind return it.
 */
#include "core/state_line.h"

#include <cmath>

namespace tavelo::core {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

StateLineKind ClassifyStateLine(const textio::Text& line) {
  std::size_t i = 0;
  const std::size_t n = line.size();
  const auto skipBlanks = [&] {
    while (i < n && IsBlank(line[i])) ++i;
  };
  const auto digitAt = [&](std::size_t at) { return at < n && IsDigit(line[at]); };
  skipBlanks();
  if (i < n && (line[i] == '+' || line[i] == '-')) ++i;
  skipBlanks();
  // ".5" passes this test so that the point check below can call it not whole; "-" or "abc" stops
  // here.
  if (!digitAt(i) && !(i < n && line[i] == '.' && digitAt(i + 1))) {
    // "&H2A" and "&O52" are numbers too, as the text-to-number rule reads them.
    const double value = textio::TextToNumber(line);
    if (i < n && line[i] == '&' && value != 0) {
      return value == std::floor(value) ? StateLineKind::kNumber : StateLineKind::kNotWhole;
    }
    return StateLineKind::kNoNumber;
  }
  // The digits, with the blanks the text-to-number rule skips inside them.
  while (i < n && (IsDigit(line[i]) || IsBlank(line[i]))) ++i;
  // Only a digit after the point makes a fraction, so "41." and "41. ok" stay whole while "5.7"
  // does not.
  if (i < n && line[i] == '.') {
    ++i;
    skipBlanks();
    if (digitAt(i)) return StateLineKind::kNotWhole;
  }
  // A remark may start with one of these letters: in "41 done" no digit follows the "d", so the
  // line still counts as 41.
  if (i < n && (line[i] == 'E' || line[i] == 'e' || line[i] == 'D' || line[i] == 'd')) {
    std::size_t at = i + 1;
    while (at < n && IsBlank(line[at])) ++at;
    if (at < n && (line[at] == '+' || line[at] == '-')) ++at;
    while (at < n && IsBlank(line[at])) ++at;
    if (digitAt(at)) return StateLineKind::kNotWhole;
  }
  return StateLineKind::kNumber;
}

}  // namespace tavelo::core
