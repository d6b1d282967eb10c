#include "platform/console_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace tavelo::platform {
namespace {

// Every byte value, in ranges: the first and last byte of each range must
// agree with the whole range, so the boundaries are checked byte by byte.
TEST(ConsoleFilterTest, EveryByteValueByRange) {
  struct Range {
    int first, last;
    bool masked;
  };
  const Range kRanges[] = {
      {0x00, 0x00, false}, {0x01, 0x08, true},  {0x09, 0x0A, false}, {0x0B, 0x0C, true},
      {0x0D, 0x0D, false}, {0x0E, 0x1F, true},  {0x20, 0x7E, false}, {0x7F, 0x7F, true},
      {0x80, 0xFF, false},
  };
  int next = 0;
  for (const Range& r : kRanges) {
    ASSERT_EQ(r.first, next) << "ranges must cover every byte";
    for (int b = r.first; b <= r.last; ++b) {
      EXPECT_EQ(IsMaskedOnTerminal(static_cast<unsigned char>(b)), r.masked) << "byte " << b;
    }
    next = r.last + 1;
  }
  EXPECT_EQ(next, 0x100);
}

TEST(ConsoleFilterTest, ReplacesOneForOneAndKeepsTheRest) {
  struct Case {
    std::string in, out;
  };
  const Case kCases[] = {
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"\x1b[2J\x1b[H", ".[2J.[H"},
      {std::string("a\0b\tc\r\n", 7), std::string("a\0b\tc\r\n", 7)},
      {"\x07\x08\x0b\x0c\x0e\x1a\x7f", "......."},
      {"\xe4\xf6\xfc\x80\xff", "\xe4\xf6\xfc\x80\xff"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FilterForTerminal(c.in), c.out);
  }
}

}  // namespace
}  // namespace tavelo::platform
