#include "core/state_line.h"

#include <cctype>

namespace tavelo::core {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c, char upper) { return c == upper || c == upper + ('a' - 'A'); }

}  // namespace

StateLineKind ClassifyStateLine(const textio::Text& line) {
  const std::size_t n = line.size();
  // Where the text-to-number rule reads next from `at`: past blanks.
  const auto skip = [&](std::size_t at) {
    while (at < n && IsBlank(line[at])) ++at;
    return at;
  };
  const auto digitAt = [&](std::size_t at) { return at < n && IsDigit(line[at]); };
  std::size_t i = skip(0);
  if (i < n && line[i] == '&') {
    // A hexadecimal or octal number ("&H2A", "&O52", "&52"), not digits;
    // without a digit of its kind it is no number at all.
    const std::size_t at = skip(i + 1);
    const bool hex = at < n && IsLetter(line[at], 'H');
    const bool octal = at < n && IsLetter(line[at], 'O');
    const std::size_t first = hex || octal ? skip(at + 1) : at;
    const bool number = hex ? first < n && std::isxdigit(static_cast<unsigned char>(line[first]))
                            : first < n && line[first] >= '0' && line[first] <= '7';
    return number ? StateLineKind::kNotWhole : StateLineKind::kNoNumber;
  }
  if (i < n && (line[i] == '+' || line[i] == '-')) i = skip(i + 1);
  if (!digitAt(i)) {
    // A fraction without a whole part (".5") is a number, not in digits.
    const bool fraction = i < n && line[i] == '.' && digitAt(skip(i + 1));
    return fraction ? StateLineKind::kNotWhole : StateLineKind::kNoNumber;
  }
  // The digits, with the blanks the text-to-number rule skips inside them.
  while (i < n && (IsDigit(line[i]) || IsBlank(line[i]))) ++i;
  if (i == n) return StateLineKind::kNumber;
  // What would continue the number: a decimal point, a number mark, an
  // exponent (a letter E or D followed by digits, a sign between).
  const char c = line[i];
  if (c == '.' || c == '#' || c == '!' || c == '%' || c == '&') return StateLineKind::kNotWhole;
  if (IsLetter(c, 'E') || IsLetter(c, 'D')) {
    std::size_t at = skip(i + 1);
    if (at < n && (line[at] == '+' || line[at] == '-')) ++at;
    if (digitAt(skip(at))) return StateLineKind::kNotWhole;
  }
  return StateLineKind::kNumber;
}

}  // namespace tavelo::core
