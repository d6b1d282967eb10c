/*
 * These tests pin which command lines get a text instead of a monitor run, and what the usage text
 * must hold. The first walks a table of command lines, telling usage from version by comparing the
 * whole text returned. The second searches the usage for a list of fragments, then reads it line
 * by line to check its width and characters. Both call UsageRequest directly, so no monitor is
 * needed.
 */
#include "core/usage.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tavelo::core {
namespace {

enum class Want { kMonitor, kUsage, kVersion };

struct Row {
  const char* tail;
  Want want;
};

// "/?" anywhere before "/O:", whose value takes the rest of the line;
// "--help", "-h", "--version" and "-V" only as the whole command line.
// Everything else is a command line for the monitor itself.
const Row kRows[] = {
    {"/?", Want::kUsage},
    {"/O:LOG.TXT /?", Want::kMonitor},
    {"/S /O:LOGS/?X", Want::kMonitor},
    {"/o:logs/?", Want::kMonitor},
    {"/? /O:LOG.TXT", Want::kUsage},
    {"/S/?/O:LOG.TXT", Want::kUsage},
    {"/s/?/h", Want::kUsage},
    {"--help", Want::kUsage},
    {"--help /?", Want::kUsage},
    {"--version", Want::kVersion},
    {"-h", Want::kUsage},
    {"-V", Want::kVersion},
    {"-h /S", Want::kMonitor},
    {"/S -V", Want::kMonitor},
    {"-H", Want::kMonitor},
    {"-v", Want::kMonitor},
    {"-hV", Want::kMonitor},
    {"/O:-h", Want::kMonitor},
    {"", Want::kMonitor},
    {"/S", Want::kMonitor},
    {"/O:report.log", Want::kMonitor},
    {"/?O", Want::kUsage},
    {"?", Want::kMonitor},
    {"/ ?", Want::kMonitor},
    {"--help /S", Want::kMonitor},
    {"/S --help", Want::kMonitor},
    {" --help", Want::kMonitor},
    {"--version ", Want::kMonitor},
    {"--HELP", Want::kMonitor},
    {"/h", Want::kMonitor},
    {"/O:--version", Want::kMonitor},
};

TEST(UsageRequest, DecidesByTheWholeCommandLine) {
  // The text for "/?" is the yardstick for the other usage rows, so "-h" and "--help" must give
  // exactly the same text.
  const std::string usage = UsageRequest("/?").value();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.tail);
    std::optional<std::string> got = UsageRequest(row.tail);
    switch (row.want) {
      case Want::kMonitor: EXPECT_FALSE(got.has_value()); break;
      case Want::kUsage:
        // Dereferencing an empty optional is undefined, so a missing text must end the test here
        // rather than reach the comparison.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, usage);
        break;
      case Want::kVersion:
        ASSERT_TRUE(got.has_value());
        // The literals join at compile time, so TAVELO_VERSION must be a string literal. The
        // banner is spelled out instead of taken from kBanner, so a change to that constant fails
        // here.
        EXPECT_EQ(*got, "tavelo " TAVELO_VERSION "\nTAVELO [ZEPHO REALTIME MSG MONITOR V11.16]\n");
        break;
    }
  }
}

// The usage names every option marker, every command key, every setting of
// the environment and every exit status, and fits an 80-column terminal.
TEST(UsageRequest, UsageCoversOptionsKeysAndExitStatus) {
  const std::string usage = UsageRequest("--help").value();
  // The blank after "/H" and "/S" matters: a bare "/H" would already be found inside "/H2". The
  // exit status entries begin with a line break, which ties them to the start of a line.
  const char* kMentions[] = {"/F",
                             "/H ",
                             "/H2",
                             "/M:mm",
                             "/PH",
                             "/S ",
                             "/O:",
                             "Ctrl-E",
                             "Ctrl-F",
                             "Ctrl-H",
                             "Ctrl-I",
                             "Ctrl-K",
                             "Ctrl-V",
                             "mail.mb",
                             "TAVELO.dat",
                             "TAVELO_LPT1",
                             "TZ",
                             "TAVELO_LPT2",
                             "TAVELO_LPT3",
                             "TAVELO_CHARSET",
                             "TAVELO_REALTIME",
                             "TAVELO_KEYS",
                             "TAVELO_NOTIFY",
                             "--check",
                             "\n  0   a normal end",
                             "\n  1   TAVELO.dat missing",
                             "\n  75  one-shot mode"};
  for (const char* m : kMentions) {
    EXPECT_NE(usage.find(m), std::string::npos) << m;
  }
  ASSERT_FALSE(usage.empty());
  // getline gives the same lines with or without a final line break, so the loop below could not
  // notice a missing one.
  EXPECT_EQ(usage.back(), '\n');
  std::istringstream lines(usage);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 79u) << line;
    // The unsigned type keeps bytes from 0x80 up from turning negative. With printable ASCII only,
    // a line's size is also its width in columns.
    for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
  }
}

}  // namespace
}  // namespace tavelo::core
