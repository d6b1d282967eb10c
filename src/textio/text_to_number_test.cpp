/*
 * Checks TextToNumber against two tables, one of texts that must give a value and one of texts
 * that must raise an Error with a given number. Text that isn't a number belongs in the first
 * table, since it yields 0 or the value read so far; only a value out of range or one that doesn't
 * fit its mark raises.
 */
#include <gtest/gtest.h>

#include "textio/errors.h"
#include "textio/text.h"

namespace tavelo::textio {
namespace {

// Up to 16 bits, hexadecimal and octal wrap as signed: &HFFFF is 65535 - 65536 = -1, while &HFFFF&
// stays 65535.
TEST(TextToNumber, Values) {
  struct Case {
    Text text;
    // Compared exactly, so the scale must be applied in one go: 320 zeros after the point and E320
    // give 1E-321 * 1E320 = 0.1.
    double want;
  } cases[] = {
      {"", 0},
      {"  42", 42},
      {"42X", 42},
      {"-3", -3},
      {"1E2", 100},
      {"1D2", 100},
      {".5", 0.5},
      // Blanks, tabs, LF and CR are skipped anywhere.
      {" 1 2", 12},
      {"\t\r\n7\r\n", 7},
      {"- 1 . 5 e + 1", -15},
      {"1\t000", 1000},
      // Stop at the first byte that cannot continue the number.
      {"12AB", 12},
      {"3.5.1", 3.5},
      {"1E2E3", 100},
      {"1-2", 1},
      {"++1", 0},
      {"5.", 5},
      {"1E", 1},
      {"1E+", 1},
      {"2e-1", 0.2},
      {"1d+3", 1000},
      {"+8", 8},
      {"007", 7},
      {"12,5", 12},
      // No digits at all.
      {"-", 0},
      {"ABC", 0},
      {".", 0},
      {"E5", 0},
      {"%", 0},
      // Marks end the number.
      {"12#", 12},
      {"1.5!", 1.5},
      {"1E2#", 100},
      {"12%", 12},
      {"12 %", 12},
      {"-32768%", -32768},
      {"32767%3", 32767},
      {"40000&", 40000},
      {"-2147483648&", -2147483648.0},
      {"12#5", 12},
      // Whatever ends a number in the state file.
      {"4711\r\n", 4711},
      // Range edges.
      {"1.7976931348623157E308", 1.7976931348623157e308},
      {"1E-400", 0},
      {"0E999999999999", 0},
      {"0.000000000000000000000000000000001E-300", 0},
      {"1" + Text(300, '0'), 1e300},
      {"." + Text(320, '0') + "1E320", 0.1},
      // Hexadecimal and octal.
      {"&H10", 16},
      {"&h1f", 31},
      {"&HFFFF", -1},
      {"&H8000", -32768},
      {"&H7FFF", 32767},
      {"&H0000FFFF", -1},
      {"&H10000", 65536},
      {"&HFFFFFFFF", -1},
      {"&H80000000", -2147483648.0},
      {"&HFFFF&", 65535},
      {"&HFF%", 255},
      {"&HFFFF%", -1},
      {"&O17", 15},
      {"&o177777", -1},
      {"&17", 15},
      {"&18", 1},
      {"&H", 0},
      {"&X1", 0},
      {"&9", 0},
      {" & H 1 F", 31},
      {"&HFG", 15},
      {"-&H10", 0},
  };
  for (const Case& c : cases) {
    // Caught per row, so an unexpected Error fails that row and the later ones still run.
    try {
      EXPECT_EQ(TextToNumber(c.text), c.want) << "'" << c.text << "'";
    } catch (const Error& e) {
      ADD_FAILURE() << "'" << c.text << "' raised " << e.number();
    }
  }
}

// A point or exponent before % or & is a mismatch even when the value is whole, as in 1E2%.
TEST(TextToNumber, Errors) {
  struct Case {
    Text text;
    int want;
  } cases[] = {
      {"1E309", kOverflow},
      {"-1E309", kOverflow},
      {"1.8D308", kOverflow},
      {"1E999999999999", kOverflow},
      {"1" + Text(309, '0'), kOverflow},
      {"&H100000000", kOverflow},
      {"&H1FFFFFFFFFFFFFFFF", kOverflow},
      {"&O40000000000", kOverflow},
      {"32768%", kTypeMismatch},
      {"-32769%", kTypeMismatch},
      {"1.5%", kTypeMismatch},
      {"1.%", kTypeMismatch},
      {"1E2%", kTypeMismatch},
      {"1E%", kTypeMismatch},
      {"2147483648&", kTypeMismatch},
      {"1.0&", kTypeMismatch},
      {"1D1&", kTypeMismatch},
      {"&H10000%", kTypeMismatch},
  };
  for (const Case& c : cases) {
    // Starts at 0 for each row, so a text that raises nothing can't pass on the previous row's
    // number.
    int got = 0;
    try {
      TextToNumber(c.text);
    } catch (const Error& e) {
      got = e.number();
    }
    EXPECT_EQ(got, c.want) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace tavelo::textio
