/*
 * Pins the fatal error note to its exact bytes, then checks that a raised error carries its number
 * and that what() puts it into words.
 */
#include "textio/errors.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tavelo::textio {
namespace {

// The address is the step in hexadecimal: 683 is 2*256 + 10*16 + 11, hence 02AB. Only the low 16
// bits are kept, so 65535 is the last step shown whole; 65536 would read 0000 again.
TEST(FatalErrorNote, WholeNoteByteForByte) {
  struct Case {
    int16_t number;
    int32_t step;
    const char* note;
  } cases[] = {
      {62, 100, "\r\nError 62 occurred in line 100 of module TAVELO   at address 0000:0064\r\n"},
      // One-digit numbers take a leading zero; the step in hex, four digits.
      {5, 1, "\r\nError 05 occurred in line 1 of module TAVELO   at address 0000:0001\r\n"},
      {53, 683, "\r\nError 53 occurred in line 683 of module TAVELO   at address 0000:02AB\r\n"},
      {76, 0, "\r\nError 76 occurred in line 0 of module TAVELO   at address 0000:0000\r\n"},
      {70, 65535,
       "\r\nError 70 occurred in line 65535 of module TAVELO   at address 0000:FFFF\r\n"},
      // Numbers above 99 are written whole.
      {255, 48879,
       "\r\nError 255 occurred in line 48879 of module TAVELO   at address 0000:BEEF\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FatalErrorNote(c.number, c.step), c.note) << c.number << " at " << c.step;
  }
}

TEST(Raise, ThrowsTheNumberItWasGiven) {
  for (int16_t n : {kInvalidArgument, kFileNotFound, kPermissionDenied, kPathNotFound}) {
    try {
      Raise(n);
      // Reached only if Raise comes back without throwing; otherwise control has already gone to
      // the handler.
      FAIL() << "Raise returned";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), n);
      EXPECT_GT(std::strlen(e.what()), 0u);
    }
  }
}

TEST(ErrorWhat, NamesTheFailure) {
  EXPECT_STREQ(Error(kFileNotFound).what(), "file not found");
  EXPECT_STREQ(Error(kPermissionDenied).what(), "permission denied");
  // 1 has no case in the switch behind what(), so this covers the default branch.
  EXPECT_STREQ(Error(1).what(), "unknown error");
}

}  // namespace
}  // namespace tavelo::textio
