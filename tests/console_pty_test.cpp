// The built program on a pseudo-terminal as a sysop's terminal sees it: the
// board's letters in the terminal's character set and no control from a
// message, log pages that fit the window, the line that explains an error
// end, and the short forms -h and -V.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/monitor.h"
#include "support/monitor_fixture.h"
#include "support/program_run.h"
#include "support/scratch_dir.h"

namespace tavelo::test {
namespace {

using test::MakeBase;
using test::TestMessage;

// The terminal's locale and the board's character set, whatever the test's
// own environment holds.
std::vector<std::string> Locale(const std::string& lang, const std::string& charset = "") {
  return {"LC_ALL=", "LC_CTYPE=", "LANG=" + lang, "TAVELO_CHARSET=" + charset};
}

// A subject with code page 437 letters ("Grüße", a full block) and the UTF-8
// forms of the C1 controls CSI, OSC and ST, which would clear the screen
// and set the window title on a terminal that honours them.
const std::string kSubject =
    "Gr\x81\xe1"
    "e \xdb \xc2\x9b"
    "2J\xc2\x9d"
    "0;t\xc2\x9c";
const std::string kSummaryStart = "    42 P      100 ALL    ORIGIN HUB    0215/0845 ";

class ConsoleRunTest : public ::testing::Test {
 protected:
  ConsoleRunTest() {
    TestMessage m42;
    m42.number = 42;
    m42.subject = kSubject;
    dir.Write("TAVELO.dat", "41\r\n");
    dir.Write("mail.mb", MakeBase({m42}));
    dir.Write("42", "Text " + kSubject + "\r\n");
  }

  RunOptions Options(std::vector<std::string> args, std::vector<std::string> environment,
                     int rows = 0) const {
    RunOptions o;
    o.program = ProgramPath();
    // The minute 99 never comes: only the first cycle runs.
    args.insert(args.begin(), "/M:99");
    o.args = std::move(args);
    o.directory = dir.path();
    o.input = RunOptions::Input::kTerminal;
    o.environment = std::move(environment);
    o.rows = rows;
    return o;
  }

  test::ScratchDir dir;
};

// The terminal's settings are back as they were before the program started.
bool SameSettingsAsBefore(const ProgramRun& run) {
  const termios a = run.TerminalSettings();
  const termios& b = run.InitialSettings();
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

// True when a C1 control reaches the terminal: in its 8-bit form when the
// terminal is not UTF-8, in its UTF-8 form (C2 80 to C2 9F) when it is.
bool HasC1(const std::string& out, bool utf8) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (!utf8 && c >= 0x80 && c <= 0x9F) return true;
    if (utf8 && c == 0xC2 && i + 1 < out.size()) {
      const unsigned char next = static_cast<unsigned char>(out[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

struct CharsetRow {
  const char* name;
  std::vector<std::string> environment;
  bool utf8;
  std::string shown;  // the subject as the terminal shows it
};

void PrintTo(const CharsetRow& row, std::ostream* os) { *os << row.name; }

class CharsetRunTest : public ConsoleRunTest, public ::testing::WithParamInterface<CharsetRow> {};

TEST_P(CharsetRunTest, SummaryAndLogViewShowTheLettersAndNoControl) {
  const CharsetRow& row = GetParam();
  ProgramRun run(Options({"/O:Log.Txt"}, row.environment));
  ASSERT_TRUE(run.WaitForOutput(" [END OF HOURLY CYCLE]")) << run.Output();
  // The log view shows the report block, with the text line, on the terminal.
  run.Send("\x16");
  ASSERT_TRUE(run.WaitForOutput("[END OF LOG.TXT]")) << run.Output();
  run.Send(" ");
  ASSERT_TRUE(run.WaitForOutput(" [END  VIEWLOG  CYCLE]")) << run.Output();
  run.Send("\x05");
  const RunResult r = run.Finish();
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.errors, "");
  EXPECT_NE(r.output.find(kSummaryStart + row.shown + std::string(1, '\0') + "\r\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Text " + row.shown + "\r\n"), std::string::npos) << r.output;
  EXPECT_FALSE(HasC1(r.output, row.utf8)) << r.output;
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
  // The log keeps the board's bytes.
  const std::string log = dir.Read("Log.Txt").value_or("");
  EXPECT_NE(log.find(kSummaryStart + kSubject), std::string::npos) << log;
  EXPECT_NE(log.find("Text " + kSubject + "\r\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Locales, CharsetRunTest,
                         ::testing::Values(CharsetRow{.name = "Utf8Cp437",
                                                      .environment = Locale("C.UTF-8"),
                                                      .utf8 = true,
                                                      .shown = "Grüße █ ┬¢2J┬¥0;t┬£"},
                                           CharsetRow{.name = "Utf8Utf8Board",
                                                      .environment = Locale("C.UTF-8", "utf8"),
                                                      .utf8 = true,
                                                      .shown = "Gr..e . ..2J..0;t.."},
                                           CharsetRow{.name = "Utf8Latin1Board",
                                                      .environment = Locale("C.UTF-8", "latin1"),
                                                      .utf8 = true,
                                                      .shown = "Gr.áe Û Â.2JÂ.0;tÂ."},
                                           CharsetRow{.name = "Utf8Cp850Board",
                                                      .environment = Locale("C.UTF-8", "Cp850"),
                                                      .utf8 = true,
                                                      .shown = "Grüße █ ┬ø2J┬Ø0;t┬£"},
                                           CharsetRow{.name = "CLocale",
                                                      .environment = Locale("C"),
                                                      .utf8 = false,
                                                      .shown = "Gr.\xe1"
                                                               "e \xdb \xc2."
                                                               "2J\xc2."
                                                               "0;t\xc2."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleRunTest, CharsetOfSeveralBytesIsRefusedAtStartUp) {
  RunOptions o = Options({"/S"}, Locale("C.UTF-8", "euc-jp"));
  o.input = RunOptions::Input::kPipe;
  const RunResult r = RunWithKeys(o, "");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors,
            "tavelo: TAVELO_CHARSET=\"euc-jp\": it has characters of several bytes; the monitor "
            "reads UTF-8 and sets of one byte a character with ASCII below 80h, such as CP437, "
            "CP850, CP866, ISO-8859-1\n");
  EXPECT_EQ(dir.Read("TAVELO.dat"), "41\r\n");
  EXPECT_EQ(dir.Read("Log.Txt"), std::nullopt);
}

TEST_F(ConsoleRunTest, ShortHelpAndVersion) {
  for (const char* arg : {"-h", "-V"}) {
    RunOptions o;
    o.program = ProgramPath();
    o.args = {arg};
    o.directory = dir.path();
    const RunResult r = RunWithKeys(o, "");
    EXPECT_EQ(r.exitStatus, 0) << arg;
    const std::string first = r.output.substr(0, r.output.find('\n'));
    EXPECT_EQ(first, arg == std::string("-h")
                         ? "Usage: tavelo [/F] [/H | /H2] [/M:mm] [/PH] [/S] [/O:name]"
                         : "tavelo " TAVELO_VERSION)
        << arg;
  }
}

// ---- Log pages on terminals of different sizes ----

std::string LogLine(int k) { return "LOG LINE " + std::to_string(k); }

struct PageRow {
  const char* name;
  int rows;                 // 0: the size unset
  std::vector<int> pauses;  // the log lines after which the view waits
  int resizeTo = 0;         // the window is resized at the first pause
};

void PrintTo(const PageRow& row, std::ostream* os) { *os << row.name; }

class PageRunTest : public ConsoleRunTest, public ::testing::WithParamInterface<PageRow> {};

// The view waits after each page: the last line of the page is there and the
// next one is not, until a key is typed.
TEST_P(PageRunTest, PausesWhenTheScreenIsFull) {
  const PageRow& row = GetParam();
  constexpr int kLines = 80;
  std::string log;
  for (int k = 1; k <= kLines; ++k) log += LogLine(k) + "\r\n";
  dir.Write("Log.Txt", log);
  dir.Write("TAVELO.dat", "42\r\n");  // nothing new: the log stays as written
  ProgramRun run(Options({"/O:Log.Txt"}, Locale("C.UTF-8"), row.rows));
  ASSERT_TRUE(run.WaitForOutput(" [END OF HOURLY CYCLE]")) << run.Output();
  const std::size_t viewStart = run.Output().size();
  run.Send("\x16");
  int line = 0;
  for (std::size_t i = 0; i < row.pauses.size(); ++i) {
    const int pause = row.pauses[i];
    ASSERT_TRUE(run.WaitForOutput(LogLine(pause) + "\r\n", viewStart)) << "pause after " << pause;
    const std::string seen = run.Output().substr(viewStart);
    EXPECT_EQ(seen.find(LogLine(pause + 1) + "\r\n"), std::string::npos)
        << "no pause after line " << pause;
    line = pause;
    if (i == 0 && row.resizeTo > 0) run.Resize(row.resizeTo);
    run.Send(" ");
  }
  ASSERT_GT(kLines, line);
  ASSERT_TRUE(run.WaitForOutput("[END OF LOG.TXT]", viewStart)) << run.Output().substr(viewStart);
  run.Send(" ");
  ASSERT_TRUE(run.WaitForOutput(" [END  VIEWLOG  CYCLE]", viewStart));
  run.Send("\x05");
  const RunResult r = run.Finish();
  EXPECT_EQ(r.exitStatus, 0);
  // The screen clear before the view: one line end more than the rows.
  const int clear = row.rows > 0 ? row.rows + 1 : 26;
  std::string expected;
  for (int i = 0; i < clear; ++i) expected += "\r\n";
  expected += "   LOG.TXT --> VIEW LOG FILE OPTION SELECTED...\r\n\r\n";
  for (int k = 1; k <= kLines; ++k) expected += LogLine(k) + "\r\n";
  expected += "[END OF LOG.TXT]";
  EXPECT_EQ(r.output.substr(viewStart, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, PageRunTest,
    ::testing::Values(PageRow{.name = "Rows20", .rows = 20, .pauses = {17, 36, 55, 74}},
                      PageRow{.name = "Rows24", .rows = 24, .pauses = {21, 44, 67}},
                      PageRow{.name = "Rows25", .rows = 25, .pauses = {22, 46, 70}},
                      PageRow{.name = "Rows40", .rows = 40, .pauses = {37, 76}},
                      PageRow{.name = "SizeUnknown", .rows = 0, .pauses = {22, 46, 70}},
                      // SIGWINCH: the pages after the resize have the new size.
                      PageRow{
                          .name = "Resized24To40", .rows = 24, .pauses = {21, 60}, .resizeTo = 40}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The line that explains an error end ----

// A small file system of its own in the BBS directory (removed with it).
class Mount {
 public:
  Mount(const std::string& path, const char* options, unsigned long flags = 0) : path_(path) {
    mkdir(path.c_str(), 0755);
    ok_ = mount("tavelo-test", path.c_str(), "tmpfs", flags, options) == 0;
    error_ = errno;
  }
  ~Mount() {
    if (ok_) umount(path_.c_str());
  }
  bool ok() const { return ok_; }
  std::string error() const { return std::strerror(error_); }

 private:
  std::string path_;
  bool ok_ = false;
  int error_ = 0;
};

TEST_F(ConsoleRunTest, BadLogPathIsExplained) {
  dir.Write("NOTADIR", "a file");
  RunOptions o = Options({"/O:NotADir\\R.Log"}, Locale("C.UTF-8"));
  ProgramRun run(o);
  ASSERT_TRUE(run.WaitForOutput("Hit any key")) << run.Output();
  run.Send(" ");
  const RunResult r = run.Finish();
  EXPECT_EQ(r.exitStatus, 1);
  // After the console's line, the cursor at the start of a line, then the
  // explanation on standard error.
  const std::string tail = "\r\n Hit any key to return to system...\r\n";
  ASSERT_GE(r.output.size(), tail.size());
  EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
  EXPECT_NE(r.output.find(" ERROR:  76 . 102 ."), std::string::npos);
  EXPECT_EQ(r.errors,
            "tavelo: cannot open the report file \"NotADir\\R.Log\": path not found (Not a "
            "directory); error 76 at step 102\n");
  EXPECT_TRUE(SameSettingsAsBefore(run));
}

TEST_F(ConsoleRunTest, FullDiskIsExplained) {
  Mount disk((dir / "DISK"), "size=16k");
  if (!disk.ok()) GTEST_SKIP() << "no tmpfs mount here: " << disk.error();
  {
    std::ofstream fill((dir / "DISK/FILL"), std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 16 && fill; ++i) fill.write(block.data(), block.size());
  }
  RunOptions o = Options({"/S", "/O:Disk\\R.Log"}, Locale("C"));
  o.input = RunOptions::Input::kPipe;
  const RunResult r = RunWithKeys(o, "");
  EXPECT_EQ(r.exitStatus, 1);
  const std::string explanation =
      "tavelo: cannot write the report file \"Disk\\R.Log\": disk full (No space left on "
      "device); error 61 at step 510\n";
  ASSERT_GE(r.errors.size(), explanation.size()) << r.errors;
  // The cycle's write of its blocks at its commit (step 510) meets the full
  // disk; the end of the program's second try at it is not reported again.
  EXPECT_EQ(r.errors.substr(0, 19), " ERROR:  61 . 510 .") << r.errors;
  EXPECT_EQ(r.errors.find(" ERROR:"), r.errors.rfind(" ERROR:")) << r.errors;
  EXPECT_EQ(r.errors.substr(r.errors.size() - explanation.size()), explanation) << r.errors;
  EXPECT_EQ(dir.Read("TAVELO.dat"), "41\r\n");
}

// A log on a read-only file system: the open is refused access, an error
// end (a read-only file system does not go away by the next run); the line
// on standard error says which file, and names the file system.
TEST_F(ConsoleRunTest, ReadOnlyLogIsExplained) {
  Mount disk((dir / "RO"), "size=16k", MS_RDONLY);
  if (!disk.ok()) GTEST_SKIP() << "no tmpfs mount here: " << disk.error();
  RunOptions o = Options({"/S", "/O:ro\\R.Log"}, Locale("C"));
  o.input = RunOptions::Input::kPipe;
  const RunResult r = RunWithKeys(o, "");
  EXPECT_EQ(r.exitStatus, 1);
  char real[PATH_MAX];
  ASSERT_NE(realpath((dir / "RO").c_str(), real), nullptr);
  const std::string explanation =
      "tavelo: cannot open the report file \"ro\\R.Log\": path or file access error (Read-only "
      "file system: " +
      std::string(real) + " is on a read-only tmpfs file system); error 75 at step 102\n";
  // The general error line, its clock, and the explaining line.
  ASSERT_EQ(r.errors.size(), 26 + explanation.size()) << r.errors;
  EXPECT_EQ(r.errors.substr(0, 19), " ERROR:  75 . 102 .") << r.errors;
  EXPECT_EQ(r.errors.substr(26), explanation) << r.errors;
  EXPECT_EQ(dir.Read("TAVELO.dat"), "41\r\n");
}

}  // namespace
}  // namespace tavelo::test
