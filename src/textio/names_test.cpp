#include "textio/names.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tavelo::textio {
namespace {

TEST(ClassifyName, DevicesReservedNamesAndFiles) {
  struct Row {
    const char* name;
    NameKind kind;
    int port;
  } rows[] = {
      {"CONS:", NameKind::kConsoleDevice, 0},
      {"cons:", NameKind::kConsoleDevice, 0},
      {"CONS:anything", NameKind::kConsoleDevice, 0},
      {"LPT1:", NameKind::kPrinterDevice, 1},
      {"lpt3:", NameKind::kPrinterDevice, 3},
      {"KYBD:", NameKind::kOtherDevice, 0},
      {"Scrn:", NameKind::kOtherDevice, 0},
      {"COM2:", NameKind::kOtherDevice, 0},
      {"PIPE:", NameKind::kPipeDevice, 0},
      // Without the colon these are file names, some of them reserved.
      {"LPT1", NameKind::kPrinterFile, 1},
      {"lpt2.txt", NameKind::kPrinterFile, 2},
      {"PRN", NameKind::kPrinterFile, 1},
      {"prn:", NameKind::kPrinterFile, 1},
      {"NUL", NameKind::kNullFile, 0},
      {"nul.log", NameKind::kNullFile, 0},
      {"logs\\Nul", NameKind::kNullFile, 0},
      {"CON", NameKind::kConsoleFile, 0},
      {"AUX", NameKind::kUnavailable, 0},
      {"com4.dat", NameKind::kUnavailable, 0},
      {"COM3", NameKind::kUnavailable, 0},
      {"CONS", NameKind::kFile, 0},
      {"NULL", NameKind::kFile, 0},
      {"LPT4", NameKind::kFile, 0},
      {"COM5", NameKind::kFile, 0},
      {"NUL\\x", NameKind::kFile, 0},  // only the last component counts
      {"mail.mb", NameKind::kFile, 0},
      {"sub/dir\\TAVELO.dat", NameKind::kFile, 0},
      {"/var/log/tavelo.log", NameKind::kFile, 0},
      {"\\LOG.TXT", NameKind::kFile, 0},
      {"C:TAVELO.LOG", NameKind::kMalformed, 0},
      {"c:\\log", NameKind::kMalformed, 0},
      {"LPTX:", NameKind::kMalformed, 0},
      {"a:NUL", NameKind::kMalformed, 0},
      {"*.LOG", NameKind::kMalformed, 0},
      {"LOG?", NameKind::kMalformed, 0},
      {"a\\\\b", NameKind::kMalformed, 0},
      {"dir/", NameKind::kMalformed, 0},
      {"/", NameKind::kMalformed, 0},
  };
  for (const Row& r : rows) {
    const ClassifiedName c = ClassifyName(r.name);
    EXPECT_EQ(c.kind, r.kind) << r.name;
    EXPECT_EQ(c.port, r.port) << r.name;
  }
}

// Blanks and dots at the end of a name are ignored, as the old system
// ignored them: a reserved device name so written reaches the device, never
// a file of that name. Elsewhere a blank is part of the name.
struct TrailingCase {
  const char* name;  // of the case
  const char* given;
  NameKind kind;
  int port = 0;
};

void PrintTo(const TrailingCase& c, std::ostream* os) { *os << c.name; }

class TrailingBlanksAndDotsTest : public ::testing::TestWithParam<TrailingCase> {};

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

TEST(ClassifyName, WildcardTest) {
  EXPECT_TRUE(HasWildcards("*.LOG"));
  EXPECT_TRUE(HasWildcards("A?"));
  EXPECT_FALSE(HasWildcards("TAVELO.LOG"));
}

}  // namespace
}  // namespace tavelo::textio
