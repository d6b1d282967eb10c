/*
 * Checks the warning lines as exact text, and then that a run still obeys the line it warns about.
 * The table feeds one command tail per row straight to the warning function, with no host or
 * monitor involved. The closing test makes a whole run on a fake host, so it sees the warning and
 * the effect of the options together.
 */
#include "core/command_line_warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/monitor.h"
#include "host/fake/host.h"
#include "support/monitor_fixture.h"

namespace tavelo::core {
namespace {

struct WarningRow {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string tail;
  // Compared whole, so wording, number and order all count; an empty list means the line must stay
  // silent.
  std::vector<std::string> warnings;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the row's namespace; a
// failure then shows the row's name.
void PrintTo(const WarningRow& row, std::ostream* os) { *os << row.name; }

class WarningTest : public ::testing::TestWithParam<WarningRow> {};

TEST_P(WarningTest, WarnsWithoutChangingTheMeaning) {
  EXPECT_EQ(CommandLineWarnings(GetParam().tail), GetParam().warnings);
}

// Begins with the quote that closes the shown word, so a row puts the opening quote and the word
// directly before it.
const std::string kNotOption = "\" is not an option of tavelo";

// Words are judged by the slash markers in them, whatever the case: /srv/bbs folds to /SRV/BBS and
// so holds /S, while a path with backslashes holds none. Markers are reported in the order of the
// marker table, not of the line, which is why /home/sysop/f.log gives /F before /H and /S. /M:5
// has four characters, one short of the five that a two-digit minute needs. In the last row the
// bytes 1B and 07 each turn into one dot.
INSTANTIATE_TEST_SUITE_P(
    Lines, WarningTest,
    ::testing::Values(
        WarningRow{.name = "Empty", .tail = "", .warnings = {}},
        WarningRow{.name = "Options", .tail = "/f /H2 /m:15 /PH /S /O:REPORT.LOG", .warnings = {}},
        WarningRow{.name = "OptionsWithoutBlanks", .tail = "/F/H2/S", .warnings = {}},
        WarningRow{.name = "ReportNameWithBackslashes",
                   .tail = "/O:\\srv\\bbs\\report.log",
                   .warnings = {}},
        WarningRow{.name = "GnuLongOption",
                   .tail = "--log=REPORT.LOG",
                   .warnings = {"tavelo: warning: \"--log=REPORT.LOG\" is not an option of tavelo "
                                "(its options begin with \"/\": see tavelo --help)"}},
        WarningRow{.name = "DashOptions",
                   .tail = "-s -o x.log",
                   .warnings = {"tavelo: warning: \"-s\" is not an option of tavelo (its options "
                                "begin with \"/\": see tavelo --help)",
                                "tavelo: warning: \"-o\" is not an option of tavelo (its options "
                                "begin with \"/\": see tavelo --help)",
                                "tavelo: warning: \"x.log\" is not an option of tavelo and "
                                "changes nothing (did you mean /O:x.log?)"}},
        WarningRow{.name = "UnknownSlashOption",
                   .tail = "/X /O:LOG",
                   .warnings = {"tavelo: warning: \"/X" + kNotOption}},
        // A path before /O: sets what its markers set.
        WarningRow{.name = "PathBeforeTheReportName",
                   .tail = "/srv/bbs",
                   .warnings = {"tavelo: warning: \"/srv/bbs" + kNotOption +
                                " (it contains \"/S\", which sets one-shot mode)"}},
        WarningRow{.name = "ReportNameWithAPath",
                   .tail = "/O:/srv/bbs2/REPORT.LOG",
                   .warnings = {"tavelo: warning: the /O: value \"/SRV/BBS2/REPORT.LOG\" contains "
                                "\"/S\", which also sets one-shot mode"}},
        WarningRow{.name = "ReportNameWithSeveralMarkers",
                   .tail = "/O:/home/sysop/f.log",
                   .warnings = {"tavelo: warning: the /O: value \"/HOME/SYSOP/F.LOG\" contains "
                                "\"/F\", which also ends each report with a form feed (/F)",
                                "tavelo: warning: the /O: value \"/HOME/SYSOP/F.LOG\" contains "
                                "\"/H\", which also prints every routing line (/H)",
                                "tavelo: warning: the /O: value \"/HOME/SYSOP/F.LOG\" contains "
                                "\"/S\", which also sets one-shot mode"}},
        WarningRow{.name = "HelpWithOtherWords",
                   .tail = "--help /S",
                   .warnings = {"tavelo: warning: \"--help\" is taken only as the whole command "
                                "line; here it is no option"}},
        WarningRow{.name = "OneDigitMinute",
                   .tail = "/M:5",
                   .warnings = {"tavelo: warning: \"/M:5\": the minute of /M: is two digits; no "
                                "hourly cycle runs at \"5\""}},
        // A bare word is likely the log file meant: without /O: the reports
        // go to the printer.
        WarningRow{.name = "BareWord",
                   .tail = "REPORT.LOG",
                   .warnings = {"tavelo: warning: \"REPORT.LOG\" is not an option of tavelo and "
                                "changes nothing (did you mean /O:REPORT.LOG?)"}},
        WarningRow{.name = "BareWordsWithOptions",
                   .tail = "/S my.log",
                   .warnings = {"tavelo: warning: \"my.log\" is not an option of tavelo and "
                                "changes nothing (did you mean /O:my.log?)"}},
        WarningRow{.name = "BareWordBesideAReportName",
                   .tail = "extra /O:REPORT.LOG",
                   .warnings = {"tavelo: warning: \"extra\" is not an option of tavelo and "
                                "changes nothing"}},
        WarningRow{.name = "BareWordShownSafely",
                   .tail = "a\x1b[2Jb",
                   .warnings = {"tavelo: warning: \"a.[2Jb\" is not an option of tavelo and "
                                "changes nothing (did you mean /O:a.[2Jb?)"}},
        WarningRow{.name = "ControlsShownAsDots",
                   .tail = "-\x1b]0;x\x07",
                   .warnings = {"tavelo: warning: \"-.]0;x.\" is not an option of tavelo (its "
                                "options begin with \"/\": see tavelo --help)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The warnings come on standard error before anything else, and the line
// still means what it says: "/O:/srv/bbs2/R.LOG" is a silent one-shot run.
TEST(WarningRunTest, ComeFirstAndChangeNothing) {
  host::FakeHost host;
  host.SetTime(test::At(1993, 2, 15, 12, 5));
  host.SetFile("TAVELO.dat", "41\r\n");
  // A base built from no messages leaves nothing to report, so the results below come from the
  // command line alone.
  host.SetFile("mail.mb", test::MakeBase({}));
  host.MakeDirectory("srv");
  host.MakeDirectory("srv/bbs2");
  Monitor m{host};
  // The path is the only source of one-shot mode here: /S stands at the start of /srv, and no
  // separate /S is given.
  EXPECT_EQ(core::Run(m, "/O:/srv/bbs2/R.LOG"), 0);
  EXPECT_EQ(host.StandardError(),
            "tavelo: warning: the /O: value \"/SRV/BBS2/R.LOG\" contains \"/S\", which also sets "
            "one-shot mode\n");
  EXPECT_EQ(host.Console(), "");
  // Asked for in the case that was typed, although the warning shows the path in capitals: the
  // warning is built from a folded copy.
  EXPECT_TRUE(host.Exists("srv/bbs2/R.LOG"));
}

}  // namespace
}  // namespace tavelo::core
