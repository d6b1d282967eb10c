/*
 * Checks the text and number operations by running each one over tables of inputs and comparing
 * the result with the expected text, number or error number. Cases that should succeed store their
 * results while the table is built, whereas cases that should fail are stored as callables and run
 * later through one helper that turns a raised Error into its number. The global allocation
 * functions are replaced for the whole test program, so one shared flag can make heap requests
 * inside the operations fail. That flag must be true only around the operation under test, because
 * the test framework allocates too.
 */
#include "textio/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>

#include "textio/errors.h"

// Allocation can be made to fail on demand, to test that text operations turn
// an exhausted heap into error 14. The replacements pair malloc with free,
// which GCC cannot see through once the call sites are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
// Read by operator new on each call. While it is true no C++ allocation in the program succeeds,
// so it must be false again before an EXPECT builds its message.
bool failAllocations = false;
}

void* operator new(std::size_t n) {
  if (failAllocations) throw std::bad_alloc();
  // malloc(0) may return null, which would look like an exhausted heap, so a request for zero
  // bytes asks for one.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form so that array allocations obey the same flag.
void* operator new[](std::size_t n) { return operator new(n); }
// Memory from the replaced operator new comes from malloc, so this and the other delete forms must
// hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tavelo::textio {
namespace {

// The error number an operation raises, or 0 when it raises none.
int ErrorOf(const std::function<void()>& op) {
  // Only Error is translated. Another exception type, such as a bad_alloc that Building failed to
  // convert, passes through and fails the test instead of looking like an error number.
  try {
    op();
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

// Exactly at the limit, so it is still a valid text and a single further byte makes it too long.
const Text kLong(kMaxTextLength, 'x');

// The operations run while the table is initialised, so an unexpected raise ends the test before
// the first comparison. Texts holding a NUL are given an explicit length, because a plain literal
// would stop at that byte.
TEST(TextParts, LeftRightMid) {
  struct Case {
    const char* what;
    Text got;
    Text want;
  } cases[] = {
      {"left 2 of time", Left("08:15:30", 2), "08"},
      {"left 0", Left("ABC", 0), ""},
      {"left beyond", Left("ABC", 9), "ABC"},
      {"left of empty", Left("", 3), ""},
      {"right 2 of date", Right("12-21-2026", 2), "26"},
      {"right 0", Right("ABC", 0), ""},
      {"right beyond", Right("ABC", 4), "ABC"},
      {"mid 4 for 2", Mid("12-21-2026", 4, 2), "21"},
      {"mid past the end", Mid("ABC", 4, 1), ""},
      {"mid the rest", Mid("ABC", 2, 32767), "BC"},
      {"mid default count", Mid("ABC", 2), "BC"},
      {"mid last byte", Mid("ABC", 3, 1), "C"},
      {"mid count 0", Mid("ABC", 1, 0), ""},
      {"mid of empty", Mid("", 1, 1), ""},
      {"mid keeps NUL", Mid(Text("A\0B", 3), 2, 2), Text("\0B", 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Positions count from 1 in the whole text, not from the start argument: "/M:" is found at offset
// 3, giving 4 for starts 1 and 4, while start 5 begins at offset 4 and misses it. An empty pattern
// matches at the start position as long as that lies within the text, so start 3 in "ABC" gives 3
// and start 4 gives 0.
TEST(TextSearch, Positions) {
  struct Case {
    int start;
    Text text, pattern;
    int want;
  } cases[] = {
      {1, "/F /M:15", "/M:", 4},
      {1, "/F /M:15", "/X", 0},
      {4, "/F /M:15", "/M:", 4},
      {5, "/F /M:15", "/M:", 0},
      {2, "ABAB", "AB", 3},
      {1, "", "A", 0},
      {1, "", "", 0},
      {2, "ABC", "", 2},
      {3, "ABC", "", 3},
      {4, "ABC", "", 0},
      {9, "ABC", "C", 0},
      {2, "ABC", "BCD", 0},  // does not fit in what remains
      {1, "AAB", "AB", 2},   // a failed partial match does not skip a start
      {1, Text("x\0y", 3), Text("\0y", 2), 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Instr(c.start, c.text, c.pattern), c.want)
        << c.start << " '" << c.text << "' '" << c.pattern << "'";
  }
  EXPECT_EQ(Instr("/F /M:15", "/M:"), 4);
}

// The code 0x141 is masked to 0x41, the letter A. The cases at 32767 bytes show that the limit
// itself is accepted.
TEST(TextBuilders, BlanksRepeatsTrimUpper) {
  struct Case {
    const char* what;
    Text got;
    Text want;
  } cases[] = {
      {"space 3", Space(3), "   "},
      {"space 0", Space(0), ""},
      {"string of code 0", StringOf(0, 'A'), ""},
      {"string of code low byte", StringOf(2, 0x141), "AA"},
      {"string of NUL", StringOf(2, 0), Text(2, '\0')},
      {"string of first byte", StringOf(3, "-=x"), "---"},
      {"chr 0", Chr(0), Text(1, '\0')},
      {"chr 255", Chr(255), "\xFF"},
      {"ltrim", LTrim("  12 "), "12 "},
      {"ltrim all blanks", LTrim("   "), ""},
      {"ltrim keeps tab", LTrim(" \t1"), "\t1"},
      {"upper", UpperCase("/o:log.txt az{`@"), "/O:LOG.TXT AZ{`@"},
      {"upper keeps high bytes", UpperCase("\xE4\xFF"), "\xE4\xFF"},
      {"concat", Concat("AB", "CD"), "ABCD"},
      {"concat to the limit", Concat(Text(32766, 'x'), "y"), Text(32766, 'x') + "y"},
      {"space to the limit", Space(32767), Text(32767, ' ')},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Each call is wrapped in a lambda because it must raise inside ErrorOf, not while the table is
// built. An empty source text is refused before the count is looked at, so even zero copies raise.
// 32767.5 lies halfway above an odd number, rounds to 32768 and only then fails the range check.
TEST(TextErrors, EveryRuleRaisesItsNumber) {
  uint8_t field[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    std::function<void()> op;
    int want;
  } cases[] = {
      {"left -1", [] { Left("AB", -1); }, kInvalidArgument},
      {"right -1", [] { Right("AB", -1); }, kInvalidArgument},
      {"mid start 0", [] { Mid("ABC", 0, 1); }, kInvalidArgument},
      {"mid count -1", [] { Mid("ABC", 1, -1); }, kInvalidArgument},
      {"mid start 0 on empty", [] { Mid("", 0); }, kInvalidArgument},
      {"instr start 0", [] { Instr(0, "AB", "A"); }, kInvalidArgument},
      {"instr start 0 on empty", [] { Instr(0, "", ""); }, kInvalidArgument},
      {"instr start -1", [] { Instr(-1, "AB", "A"); }, kInvalidArgument},
      {"space -1", [] { Space(-1); }, kInvalidArgument},
      {"space 32768", [] { Space(32768); }, kInvalidArgument},
      {"string -1", [] { StringOf(-1, 'A'); }, kInvalidArgument},
      {"string of text -1", [] { StringOf(-1, "A"); }, kInvalidArgument},
      {"string of empty text", [] { StringOf(1, ""); }, kInvalidArgument},
      {"string of empty text, count 0", [] { StringOf(0, ""); }, kInvalidArgument},
      {"string 32768", [] { StringOf(32768, 'A'); }, kInvalidArgument},
      {"chr -1", [] { Chr(-1); }, kInvalidArgument},
      {"chr 256", [] { Chr(256); }, kInvalidArgument},
      {"concat above 32767", [] { Concat(kLong, "y"); }, kInvalidArgument},
      {"concat of two halves", [] { Concat(Text(16384, 'a'), Text(16384, 'b')); },
       kInvalidArgument},
      {"check length", [] { CheckLength(kLong + "y"); }, kInvalidArgument},
      {"upper of an over-long text", [] { UpperCase(kLong + "y"); }, kInvalidArgument},
      {"field to text -1", [&] { FieldToText(field, -1); }, kInvalidArgument},
      {"to integer 32768", [] { ToInteger(32768.0); }, kOverflow},
      {"to integer 32767.5 rounds up", [] { ToInteger(32767.5); }, kOverflow},
      {"to integer -32769", [] { ToInteger(-32769.0); }, kOverflow},
      {"to integer NaN", [] { ToInteger(std::nan("")); }, kOverflow},
      {"to long 2^31", [] { ToLong(2147483648.0); }, kOverflow},
      {"to long -2^31-1", [] { ToLong(-2147483649.0); }, kOverflow},
      {"to long infinity", [] { ToLong(HUGE_VAL); }, kOverflow},
      {"real to text infinity", [] { RealToText(HUGE_VAL); }, kOverflow},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.op), c.want) << c.what;
  // A refused field operation writes nothing.
  EXPECT_EQ(field[0], 1);
  EXPECT_EQ(field[3], 4);
  EXPECT_EQ(CheckLength(kLong).size(), kMaxTextLength);
}

// The texts must be long enough to need the heap, since a short string lives inside its object and
// would never reach operator new. The result " 1.25" is short, but SignificantDigits first
// collects 16 digits, one more than the 15 bytes libstdc++ keeps inline.
TEST(TextErrors, NoMemoryIsErrorFourteen) {
  Text source = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";  // longer than the short-string buffer
  struct Case {
    const char* what;
    std::function<void()> op;
  } cases[] = {
      {"concat", [&] { Concat(source, source); }},
      {"left", [&] { Left(source, 30); }},
      {"mid", [&] { Mid(source, 2); }},
      {"space", [] { Space(100); }},
      {"upper", [&] { UpperCase(source); }},
      {"real to text", [] { RealToText(1.25); }},
  };
  for (const Case& c : cases) {
    // Only the operation runs while the flag is set: c.op is passed by reference, so the callable
    // is not copied.
    failAllocations = true;
    int got = ErrorOf(c.op);
    failAllocations = false;
    EXPECT_EQ(got, kOutOfTextSpace) << c.what;
  }
}

// The smallest value is written as a subtraction because 2147483648 does not fit in an int, and
// the minus sign would apply only afterwards.
TEST(NumberText, IntegerForms) {
  struct Case {
    int32_t value;
    const char* want;
  } cases[] = {
      {0, " 0"},
      {7, " 7"},
      {-7, "-7"},
      {32767, " 32767"},
      {-32768, "-32768"},
      {2147483647, " 2147483647"},
      {-2147483647 - 1, "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(IntegerToText(c.value), c.want) << c.value;
}

// The choice of form depends on the exponent of the first digit: 0.0001 has -4 and stays fixed,
// 0.00001 has -5 and becomes " 1D-05", and 1e16 has 16 and becomes " 1D+16". 1234567890123456 is
// below 2^53 and takes the exact integer path, while 9999999999999998 is above it and goes through
// snprintf.
TEST(NumberText, RealForms) {
  struct Case {
    double value;
    const char* want;
  } cases[] = {
      // Whole values: as integers.
      {13, " 13"},
      {0, " 0"},
      {-0.0, " 0"},
      {-42, "-42"},
      {65536, " 65536"},
      {4294967296.0, " 4294967296"},
      {1234567890123456.0, " 1234567890123456"},
      {9999999999999998.0, " 9999999999999998"},
      // Beyond 16 digits: exponent form with D.
      {1e16, " 1D+16"},
      {1e17, " 1D+17"},
      {-12345678901234567.0, "-1.234567890123457D+16"},
      {1.7976931348623157e308, " 1.797693134862316D+308"},
      // Fractions: no leading zero, trailing zeros dropped.
      {2.5, " 2.5"},
      {0.5, " .5"},
      {-0.25, "-.25"},
      {0.1, " .1"},
      {1.0 / 3, " .3333333333333333"},
      {2.0 / 3, " .6666666666666666"},
      {123.456, " 123.456"},
      {0.0001, " .0001"},
      {0.00012, " .00012"},
      {0.00001, " 1D-05"},
      {-1.5e-7, "-1.5D-07"},
      {5e-324, " 4.940656458412465D-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(RealToText(c.value), c.want) << c.value;
}

TEST(NumberText, RealToTextReadsBack) {
  for (double v : {0.5, -0.25, 1.0 / 3, 1e17, -1.5e-7, 123456789012345.6, 1e300}) {
    Text t = RealToText(v);
    // Sixteen digits do not identify every double uniquely, so the comparison allows the few units
    // in the last place that EXPECT_DOUBLE_EQ tolerates.
    EXPECT_DOUBLE_EQ(TextToNumber(t), v) << t;
  }
}

// The length argument alone decides where the text ends; the zero bytes inside the field are
// copied like the others.
TEST(Fields, FieldToTextKeepsEveryByte) {
  const uint8_t raw[7] = {'A', 'B', 0, 'x', 0xFF, 0, 'y'};
  EXPECT_EQ(FieldToText(raw, 7), Text("AB\0x\xFF\0y", 7));
  EXPECT_EQ(FieldToText(raw, 0), "");
}

// Negative halves also go to the even neighbour: -2.5 has floor -3, which is odd, so one is added
// and the result is -2. Likewise -32768.5 has floor -32769 and comes back into range as -32768.
TEST(Numbers, Rounding) {
  struct Round {
    double x;
    int32_t want;
  } rounds[] = {
      {0.5, 0},         {1.5, 2},           {2.5, 2},           {-0.5, 0},  {-1.5, -2},
      {-2.5, -2},       {2.4999, 2},        {2.5001, 3},        {-2.6, -3}, {32767.0, 32767},
      {32767.4, 32767}, {-32768.5, -32768}, {-32768.0, -32768},
  };
  for (const Round& c : rounds) {
    // The values in the table all round into the 16-bit range, so both conversions must agree on
    // them.
    EXPECT_EQ(ToInteger(c.x), c.want) << c.x;
    EXPECT_EQ(ToLong(c.x), c.want) << c.x;
  }
  EXPECT_EQ(ToLong(2147483647.4), 2147483647);
  EXPECT_EQ(ToLong(-2147483648.5), -2147483647 - 1);
  // Beyond the 16-bit range, so only the 32-bit conversion accepts it.
  EXPECT_EQ(ToLong(40000.0), 40000);
}

}  // namespace
}  // namespace tavelo::textio
