#include "core/state_line.h"

#include <gtest/gtest.h>

#include <string>

#include "textio/text.h"

namespace tavelo::core {
namespace {

struct Row {
  const char* line;
  StateLineKind kind;
  double value;  // what the monitor then reads from it (a number only)
};

// The one rule: a number in digits, a remark after it. Every other form of
// number the text-to-number rule knows is refused, whatever its value.
const Row kRows[] = {
    // What stored state files hold: the monitor's own line, a line of
    // echo, a remark, blanks before.
    {"4711\r\n", StateLineKind::kNumber, 4711},
    {"41\n", StateLineKind::kNumber, 41},
    {"41 ok", StateLineKind::kNumber, 41},
    {" 41", StateLineKind::kNumber, 41},
    {"\t41\t", StateLineKind::kNumber, 41},
    {"0", StateLineKind::kNumber, 0},
    {"-5", StateLineKind::kNumber, -5},
    {"+41", StateLineKind::kNumber, 41},
    {"- 41", StateLineKind::kNumber, -41},
    // The rule reads past blanks inside a number; the value is its own.
    {"4 1", StateLineKind::kNumber, 41},
    {"41 DONE", StateLineKind::kNumber, 41},
    {"41E", StateLineKind::kNumber, 41},
    {"41 e-mail", StateLineKind::kNumber, 41},
    {"41-", StateLineKind::kNumber, 41},
    {"41,5", StateLineKind::kNumber, 41},
    // No number at all.
    {"", StateLineKind::kNoNumber, 0},
    {"\r\n", StateLineKind::kNoNumber, 0},
    {"   ", StateLineKind::kNoNumber, 0},
    {"abc", StateLineKind::kNoNumber, 0},
    {"-", StateLineKind::kNoNumber, 0},
    {".", StateLineKind::kNoNumber, 0},
    {"&", StateLineKind::kNoNumber, 0},
    {"&HX", StateLineKind::kNoNumber, 0},
    {"-&H2", StateLineKind::kNoNumber, 0},
    {"ok 41", StateLineKind::kNoNumber, 0},
    // Numbers not written in digits alone, whole or not.
    {"5.7", StateLineKind::kNotWhole, 0},
    {".5", StateLineKind::kNotWhole, 0},
    {"2.", StateLineKind::kNotWhole, 0},
    {"2.0", StateLineKind::kNotWhole, 0},
    {"41 .", StateLineKind::kNotWhole, 0},
    {"2E0", StateLineKind::kNotWhole, 0},
    {"1e3", StateLineKind::kNotWhole, 0},
    {"1 D 2", StateLineKind::kNotWhole, 0},
    {"1E-2", StateLineKind::kNotWhole, 0},
    {"1e3.5", StateLineKind::kNotWhole, 0},
    {"2#", StateLineKind::kNotWhole, 0},
    {"2!", StateLineKind::kNotWhole, 0},
    {"41%", StateLineKind::kNotWhole, 0},
    {"41&", StateLineKind::kNotWhole, 0},
    {"&H2", StateLineKind::kNotWhole, 0},
    {"&HFFFF", StateLineKind::kNotWhole, 0},
    {"&o17", StateLineKind::kNotWhole, 0},
    {"&17", StateLineKind::kNotWhole, 0},
    {"1D400", StateLineKind::kNotWhole, 0},
};

TEST(ClassifyStateLine, TakesANumberInDigitsWithARemark) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string("\"") + row.line + "\"");
    EXPECT_EQ(ClassifyStateLine(row.line), row.kind);
    if (row.kind == StateLineKind::kNumber) {
      EXPECT_EQ(textio::TextToNumber(row.line), row.value);
    }
  }
}

}  // namespace
}  // namespace tavelo::core
