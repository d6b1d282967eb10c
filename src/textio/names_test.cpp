/*
 * Runs ClassifyName and HasWildcards on fixed names and compares the results with expected values.
 * Plain names sit in a table that one test loops over, while names ending in blanks or dots are
 * parameters, so each of those runs as a test of its own. Both routes compare the kind and the
 * port of the returned ClassifiedName. The calls work on the strings alone: no host or channel is
 * set up, and no case depends on another.
 */
#include "textio/names.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tavelo::textio {
namespace {

// The rows follow the order of checks in ClassifyName. "CONS:anything" is a device because only
// the first five characters are compared. "prn:" has just four, so it passes that check by and
// matches as a reserved name with its colon removed. "LPTX:" is in neither table, and the colon
// left in it then makes it malformed. "/" fails earlier, since nothing follows the leading
// separator.
TEST(ClassifyName, DevicesReservedNamesAndFiles) {
  struct Row {
    const char* name;
    NameKind kind;
    // A row that leaves this out still checks that the port is 0, as it is for every kind but the
    // printers.
    int port = 0;  // the printer's number
  } rows[] = {
      {.name = "CONS:", .kind = NameKind::kConsoleDevice},
      {.name = "cons:", .kind = NameKind::kConsoleDevice},
      {.name = "CONS:anything", .kind = NameKind::kConsoleDevice},
      {.name = "LPT1:", .kind = NameKind::kPrinterDevice, .port = 1},
      {.name = "lpt3:", .kind = NameKind::kPrinterDevice, .port = 3},
      {.name = "KYBD:", .kind = NameKind::kOtherDevice},
      {.name = "Scrn:", .kind = NameKind::kOtherDevice},
      {.name = "COM2:", .kind = NameKind::kOtherDevice},
      {.name = "PIPE:", .kind = NameKind::kPipeDevice},
      // Without the colon these are file names, some of them reserved.
      {.name = "LPT1", .kind = NameKind::kPrinterFile, .port = 1},
      {.name = "lpt2.txt", .kind = NameKind::kPrinterFile, .port = 2},
      {.name = "PRN", .kind = NameKind::kPrinterFile, .port = 1},
      {.name = "prn:", .kind = NameKind::kPrinterFile, .port = 1},
      {.name = "NUL", .kind = NameKind::kNullFile},
      {.name = "nul.log", .kind = NameKind::kNullFile},
      {.name = "logs\\Nul", .kind = NameKind::kNullFile},
      {.name = "CON", .kind = NameKind::kConsoleFile},
      {.name = "AUX", .kind = NameKind::kUnavailable},
      {.name = "com4.dat", .kind = NameKind::kUnavailable},
      {.name = "COM3", .kind = NameKind::kUnavailable},
      {.name = "CONS", .kind = NameKind::kFile},
      {.name = "NULL", .kind = NameKind::kFile},
      {.name = "LPT4", .kind = NameKind::kFile},
      {.name = "COM5", .kind = NameKind::kFile},
      {.name = "NUL\\x", .kind = NameKind::kFile},  // only the last component counts
      {.name = "mail.mb", .kind = NameKind::kFile},
      {.name = "sub/dir\\TAVELO.dat", .kind = NameKind::kFile},
      {.name = "/var/log/tavelo.log", .kind = NameKind::kFile},
      {.name = "\\LOG.TXT", .kind = NameKind::kFile},
      {.name = "C:TAVELO.LOG", .kind = NameKind::kMalformed},
      {.name = "c:\\log", .kind = NameKind::kMalformed},
      {.name = "LPTX:", .kind = NameKind::kMalformed},
      {.name = "a:NUL", .kind = NameKind::kMalformed},
      {.name = "*.LOG", .kind = NameKind::kMalformed},
      {.name = "LOG?", .kind = NameKind::kMalformed},
      {.name = "a\\\\b", .kind = NameKind::kMalformed},
      {.name = "dir/", .kind = NameKind::kMalformed},
      {.name = "/", .kind = NameKind::kMalformed},
  };
  for (const Row& r : rows) {
    const ClassifiedName c = ClassifyName(r.name);
    // EXPECT lets the loop go on after a mismatch, so one run reports each wrong row, told apart
    // by its name.
    EXPECT_EQ(c.kind, r.kind) << r.name;
    EXPECT_EQ(c.port, r.port) << r.name;
  }
}

// Blanks and dots at the end of a name are ignored, as DOS ignores them: a
// reserved device name so written reaches the device, never a file of that
// name. Elsewhere a blank is part of the name.
struct TrailingCase {
  // Becomes the last part of the test's name, so it must be unique here and hold only letters and
  // digits; the given string, with its blanks and dots, could not serve.
  const char* name;  // of the case
  const char* given;
  NameKind kind;
  int port = 0;
};

// GoogleTest finds this through the parameter's namespace, so it must stay beside TrailingCase;
// otherwise a failure would show the struct as raw bytes.
void PrintTo(const TrailingCase& c, std::ostream* os) { *os << c.name; }

class TrailingBlanksAndDotsTest : public ::testing::TestWithParam<TrailingCase> {};

// For "logs/lpt2 . ." the last component is "lpt2 . .", which is cut back to "lpt2" and matches
// LPT2 whatever its case, giving port 2. In "NUL .TXT" the blank goes only after the part from the
// dot on is dropped. Names outside the reserved table, such as "NULL ", remain files.
TEST_P(TrailingBlanksAndDotsTest, ReachTheDeviceNeverAFile) {
  const TrailingCase& c = GetParam();
  const ClassifiedName got = ClassifyName(c.given);
  EXPECT_EQ(got.kind, c.kind);
  EXPECT_EQ(got.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Names, TrailingBlanksAndDotsTest,
    ::testing::Values(
        TrailingCase{.name = "NulBlank", .given = "NUL ", .kind = NameKind::kNullFile},
        TrailingCase{
            .name = "Lpt1BlankDot", .given = "LPT1 .", .kind = NameKind::kPrinterFile, .port = 1},
        TrailingCase{.name = "ConTwoBlanks", .given = "CON  ", .kind = NameKind::kConsoleFile},
        TrailingCase{
            .name = "PrnBlank", .given = "PRN ", .kind = NameKind::kPrinterFile, .port = 1},
        TrailingCase{
            .name = "NulWithExtensionBlankDot", .given = "nul.txt .", .kind = NameKind::kNullFile},
        TrailingCase{.name = "NulDots", .given = "Nul...", .kind = NameKind::kNullFile},
        TrailingCase{
            .name = "BlankBeforeTheExtension", .given = "NUL .TXT", .kind = NameKind::kNullFile},
        TrailingCase{
            .name = "ColonThenBlank", .given = "prn: ", .kind = NameKind::kPrinterFile, .port = 1},
        TrailingCase{.name = "Com1DotBlank", .given = "COM1. ", .kind = NameKind::kUnavailable},
        TrailingCase{.name = "InADirectory",
                     .given = "logs/lpt2 . .",
                     .kind = NameKind::kPrinterFile,
                     .port = 2},
        TrailingCase{.name = "DriveBeforeIt", .given = "C:NUL ", .kind = NameKind::kMalformed},
        // Not a reserved name: the blanks stay part of a file's name.
        TrailingCase{.name = "NullBlank", .given = "NULL ", .kind = NameKind::kFile},
        TrailingCase{.name = "Lpt4Blank", .given = "LPT4 ", .kind = NameKind::kFile},
        TrailingCase{.name = "BlankInside", .given = "NUL X", .kind = NameKind::kFile},
        TrailingCase{.name = "LogBlank", .given = "REPORT.LOG ", .kind = NameKind::kFile}),
    [](const auto& info) { return std::string(info.param.name); });

// A "*" in first place is found at position 0, which must still count as found.
TEST(ClassifyName, WildcardTest) {
  EXPECT_TRUE(HasWildcards("*.LOG"));
  EXPECT_TRUE(HasWildcards("A?"));
  EXPECT_FALSE(HasWildcards("TAVELO.LOG"));
}

}  // namespace
}  // namespace tavelo::textio
