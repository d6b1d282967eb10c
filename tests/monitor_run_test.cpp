// The built program in a scratch BBS directory: keys from a pipe, keys typed
// on a pseudo-terminal, the one-shot mode and a missing state file. The runs
// use TZ=UTC.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/monitor.h"
#include "support/monitor_fixture.h"
#include "support/program_run.h"
#include "support/scratch_dir.h"

namespace tavelo::test {
namespace {

using test::kColumnHeader;
using test::MakeBase;
using test::MessageText;
using test::Number6;
using test::StartupLines;
using test::SummaryLine;
using test::TestMessage;

std::string Removed(int n) { return test::RemovedNote(n, "<mmdd/hhmm>"); }
std::string Block(int n) { return test::ReportBlock(n, "<R:yymmdd/hhmmz>"); }
using namespace std::string_literals;

const std::string kCrLf = "\r\n";

// Stamps are written as <mmdd/hhmm> and <R:yymmdd/hhmmz>; see Stamped below.
std::string Note(const std::string& text) { return std::string(39, ' ') + "<mmdd/hhmm>" + text; }

// The minutes of a run, to tell its stamps from anything else.
class RunClock {
 public:
  RunClock() : start_(std::time(nullptr)) {}

  // The output with every stamp of a minute of the run (start to now, UTC)
  // replaced by its placeholder. A stamp of another minute stays as it is,
  // and so fails the comparison. The clock's time rounds to the nearest
  // second and its date does not move with it: in the last half second of
  // a day a stamp holds that day's date and the next day's 00:00.
  std::string Stamped(const std::string& text) const {
    std::set<std::string> notes;
    std::set<std::string> reports;
    const auto format = [](std::time_t at, const char* pattern) {
      std::tm tm{};
      gmtime_r(&at, &tm);
      char text[16];
      std::strftime(text, sizeof text, pattern, &tm);
      return std::string(text);
    };
    for (std::time_t t = start_ - 60; t <= std::time(nullptr) + 60; ++t) {
      for (const std::time_t clock : {t, t + 1}) {
        notes.insert(format(t, "%m%d/") + format(clock, "%H%M"));
        reports.insert(format(t, "R:%y%m%d/") + format(clock, "%H%Mz"));
      }
    }
    std::string out = Replace(text, std::regex("R:[0-9]{6}/[0-9]{4}z"), reports, false);
    return Replace(out, std::regex("( {33}| {39})([0-9]{4}/[0-9]{4})"), notes, true);
  }

 private:
  static std::string Replace(const std::string& text, const std::regex& pattern,
                             const std::set<std::string>& known, bool keepBlanks) {
    std::string out;
    std::size_t last = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
      const std::smatch& match = *it;
      const std::string stamp = match[match.size() - 1].str();
      if (known.count(stamp) == 0) continue;
      out += text.substr(last, static_cast<std::size_t>(match.position(0)) - last);
      if (keepBlanks) out += match[1].str();
      out += "<" + std::string(stamp[0] == 'R' ? "R:yymmdd/hhmmz" : "mmdd/hhmm") + ">";
      last = static_cast<std::size_t>(match.position(0) + match.length(0));
    }
    return out + text.substr(last);
  }

  std::time_t start_;
};

TestMessage Msg(uint16_t number) {
  TestMessage msg;
  msg.number = number;
  return msg;
}

class MonitorRunTest : public ::testing::Test {
 protected:
  // The state file holds 41; the base holds 42 and 44, and 45 in its last,
  // partly filled slot, where only a forced cycle looks.
  MonitorRunTest() {
    dir.Write("TAVELO.dat", "41\r\n");
    dir.Write("mail.mb", MakeBase({Msg(42), Msg(44), Msg(45)}, 0, 471));
    for (int n : {42, 44, 45}) dir.Write(std::to_string(n), MessageText(n));
  }

  RunOptions Options(std::vector<std::string> args,
                     RunOptions::Input input = RunOptions::Input::kPipe) const {
    RunOptions o;
    o.program = ProgramPath();
    // The minute 99 never comes: only the first cycle and forced ones run.
    args.insert(args.begin(), "/M:99");
    o.args = std::move(args);
    o.directory = dir.path();
    o.input = input;
    return o;
  }

  test::ScratchDir dir;
  RunClock clock;
};

const std::string kFirstCycle =
    kCrLf + SummaryLine(42) + Removed(43) + SummaryLine(44) + Note(" [END OF HOURLY CYCLE]");

TEST_F(MonitorRunTest, KeysFromAPipeReportForceAndEnd) {
  const RunResult r = RunWithKeys(Options({"/O:Monitor.Log"}), "\x06\x05");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(clock.Stamped(r.output), StartupLines("MONITOR.LOG") + kFirstCycle + kCrLf +
                                         SummaryLine(45) + Note(" [END OF FORCED CYCLE]"));
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(clock.Stamped(dir.Read("Monitor.Log").value_or("")), Block(42) + Block(44) + Block(45));
  EXPECT_EQ(dir.Read("TAVELO.dat"), "45\r\n");
  // The new log takes the spelling typed; nothing else is left behind.
  EXPECT_EQ(dir.Names(),
            (std::vector<std::string>{"42", "44", "45", "Monitor.Log", "TAVELO.dat", "mail.mb"}));
}

TEST_F(MonitorRunTest, EndOfPipedInputEndsTheProgram) {
  const RunResult r = RunWithKeys(Options({"/O:log.txt"}), "");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(clock.Stamped(r.output), StartupLines("LOG.TXT") + kFirstCycle);
  EXPECT_EQ(clock.Stamped(dir.Read("log.txt").value_or("")), Block(42) + Block(44));
  EXPECT_EQ(dir.Read("TAVELO.dat"), "44\r\n");
}

// A BBS that keeps mail.mb open and stores into it through a shared mapping
// queues no change event. Its store of message 46 over the slot of 42, made
// after two cycles (so that the running monitor's scans rest on a change
// watch by then), is reported by the next forced cycle.
TEST_F(MonitorRunTest, AStoreThroughASharedMappingIsReportedByTheNextCycle) {
  dir.Write("46", MessageText(46));
  ProgramRun run(Options({"/O:log.txt"}));
  ASSERT_TRUE(run.WaitForOutput(" [END OF HOURLY CYCLE]"));
  std::size_t mark = run.Output().size();
  run.Send("\x06");
  ASSERT_TRUE(run.WaitForOutput(" [END OF FORCED CYCLE]", mark));

  // The BBS's descriptor stays open until the end: its close after writing
  // would be seen.
  const std::string base = (dir / "mail.mb").string();
  const int bbs = open(base.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(bbs, 0);
  struct stat st {};
  ASSERT_EQ(fstat(bbs, &st), 0);
  const auto length = static_cast<std::size_t>(st.st_size);
  void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, bbs, 0);
  ASSERT_NE(map, MAP_FAILED);
  const bbsfiles::MessageRecord record = test::MakeRecord(Msg(46));
  std::memcpy(static_cast<char*>(map) + 512, record.bytes.data(), record.bytes.size());
  ASSERT_EQ(msync(map, length, MS_SYNC), 0);
  ASSERT_EQ(munmap(map, length), 0);

  mark = run.Output().size();
  run.Send("\x06");
  ASSERT_TRUE(run.WaitForOutput(" [END OF FORCED CYCLE]", mark));
  run.Send("\x05");
  const RunResult r = run.Finish();
  close(bbs);
  EXPECT_EQ(r.exitStatus, 0);
  const std::string forced = Note(" [END OF FORCED CYCLE]");
  EXPECT_EQ(clock.Stamped(r.output), StartupLines("LOG.TXT") + kFirstCycle + kCrLf +
                                         SummaryLine(45) + forced + kCrLf + SummaryLine(46) +
                                         forced);
  EXPECT_EQ(clock.Stamped(dir.Read("log.txt").value_or("")),
            Block(42) + Block(44) + Block(45) + Block(46));
  EXPECT_EQ(dir.Read("TAVELO.dat"), "46\r\n");
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

TEST_F(MonitorRunTest, OnATerminal) {
  ProgramRun run(Options({"/O:log.txt"}, RunOptions::Input::kTerminal));
  ASSERT_TRUE(run.WaitForOutput(" [END OF HOURLY CYCLE]"));
  // While the monitor waits, every key reaches it as its byte.
  const termios raw = run.TerminalSettings();
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  run.Send("\x06");
  ASSERT_TRUE(run.WaitForOutput(" [END OF FORCED CYCLE]"));
  run.Send("\x05");
  const RunResult r = run.Finish();
  EXPECT_EQ(r.exitStatus, 0);
  // The summary line's NUL passes the terminal's filter unchanged. The
  // last note left its line open: a line end at the end puts the shell's
  // prompt at the start of a line (piped output stays as it is, above).
  EXPECT_EQ(clock.Stamped(r.output), StartupLines("LOG.TXT") + kFirstCycle + kCrLf +
                                         SummaryLine(45) + Note(" [END OF FORCED CYCLE]") + kCrLf);
  EXPECT_TRUE(SameSettings(run.TerminalSettings(), run.InitialSettings()));
  EXPECT_EQ(dir.Read("TAVELO.dat"), "45\r\n");
}

TEST_F(MonitorRunTest, TerminateSignalEndsAsNormalAndRestoresTheTerminal) {
  ProgramRun run(Options({"/O:log.txt"}, RunOptions::Input::kTerminal));
  ASSERT_TRUE(run.WaitForOutput(" [END OF HOURLY CYCLE]"));
  run.Signal(SIGTERM);
  const RunResult r = run.Finish();
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.signal, 0);
  EXPECT_TRUE(SameSettings(run.TerminalSettings(), run.InitialSettings()));
  EXPECT_EQ(clock.Stamped(dir.Read("log.txt").value_or("")), Block(42) + Block(44));
  EXPECT_EQ(dir.Read("TAVELO.dat"), "44\r\n");
}

TEST_F(MonitorRunTest, OneShotRunsOneSilentCycle) {
  const RunResult r = RunWithKeys(Options({"/S", "/O:log.txt"}), "\x06");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(clock.Stamped(dir.Read("log.txt").value_or("")), Block(42) + Block(44));
  EXPECT_EQ(dir.Read("TAVELO.dat"), "44\r\n");
}

// The count of a missing message text that cannot be read (here a
// directory in its place) is a warning: the reports are recorded, and the
// next run repeats none of them (and, reporting nothing, does not look at
// the count).
TEST_F(MonitorRunTest, ACountOfMissingTextsThatCannotBeReadIsAWarning) {
  ASSERT_TRUE(dir.MakeDir("TAVELO.mis"));
  const std::string warning =
      "tavelo: warning: cannot open the count of a missing message text \"TAVELO.mis\" in " +
      std::filesystem::canonical(dir.path()).string() +
      ": not a regular file (a directory); missing message texts are counted afresh\n";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const RunResult r = RunWithKeys(Options({"/S", "/O:log.txt"}), "");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.errors, run == 0 ? warning : "");
    EXPECT_EQ(clock.Stamped(dir.Read("log.txt").value_or("")), Block(42) + Block(44));
    EXPECT_EQ(dir.Read("TAVELO.dat"), "44\r\n");
  }
}

const std::string kMissing = " Error: TAVELO.DAT not found!  (See documentation for help).";
// The line on standard error that explains the end, after everything else:
// it names the directory the state file was looked for in.
std::string MissingExplained(const test::ScratchDir& dir) {
  return "tavelo: cannot open the state file \"TAVELO.dat\" in " +
         std::filesystem::canonical(dir.path()).string() +
         ": file not found (No such file or directory); write into it the number of the last "
         "message seen, or 0 to report the whole base (printf '0\\r\\n' > TAVELO.dat); error 53 "
         "at step 100\n";
}

TEST_F(MonitorRunTest, MissingStateFileInOneShotMode) {
  std::remove((dir / "TAVELO.dat").c_str());
  const RunResult r = RunWithKeys(Options({"/S", "/O:log.txt"}), "");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, kMissing + "\n" + MissingExplained(dir));
  EXPECT_EQ(dir.Read("TAVELO.dat"), std::nullopt);
}

TEST_F(MonitorRunTest, MissingStateFileAtTheConsole) {
  std::remove((dir / "TAVELO.dat").c_str());
  const RunResult r = RunWithKeys(Options({"/O:log.txt"}), "k");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.output, StartupLines("LOG.TXT") + kCrLf + kMissing + kCrLf +
                          "\r\n Hit any key to return to system...");
  EXPECT_EQ(r.errors, MissingExplained(dir));
  EXPECT_EQ(dir.Read("TAVELO.dat"), std::nullopt);
}

// ---- The board's own files are never written or created by mistake.

// Every file of the directory with its bytes (a link is read through).
std::map<std::string, std::optional<std::string>> Snapshot(const test::ScratchDir& dir) {
  std::map<std::string, std::optional<std::string>> files;
  for (const std::string& name : dir.Names()) files[name] = dir.Read(name);
  return files;
}

// A report name that is another name of a file of the board: a symbolic
// link to the message base, a second name of a message text (as
// `ln 44 LOG.TXT` makes it) or a symbolic link to one. Refused before
// anything is written, in one-shot mode also on standard error.
struct LinkedNameRow {
  const char* name;
  const char* target;  // the board file the report name leads to
  bool secondName;     // a hard link, else a symbolic link
};

void PrintTo(const LinkedNameRow& row, std::ostream* os) { *os << row.name; }

class LinkedReportNameTest : public MonitorRunTest,
                             public ::testing::WithParamInterface<LinkedNameRow> {};

TEST_P(LinkedReportNameTest, IsRefusedBeforeAnythingIsWritten) {
  const LinkedNameRow& row = GetParam();
  const std::string report = dir / "Report.Log";
  ASSERT_EQ(row.secondName ? link((dir / row.target).c_str(), report.c_str())
                           : symlink(row.target, report.c_str()),
            0);
  const auto before = Snapshot(dir);
  const RunResult r = RunWithKeys(Options({"/S", "/O:Report.Log"}), "");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors,
            " Error: /O:REPORT.LOG is a file of the board!  (See documentation for help).\n"
            "tavelo: the report file \"Report.Log\" is a file of the board (the message base, the "
            "state file or a message text file); nothing was written\n");
  EXPECT_EQ(Snapshot(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkedReportNameTest,
    ::testing::Values(
        LinkedNameRow{.name = "BaseThroughASymbolicLink", .target = "mail.mb", .secondName = false},
        LinkedNameRow{.name = "TextToReportThroughASecondName", .target = "44", .secondName = true},
        LinkedNameRow{
            .name = "TextToReportThroughASymbolicLink", .target = "44", .secondName = false},
        LinkedNameRow{
            .name = "TextNotToReportThroughASecondName", .target = "45", .secondName = true}),
    [](const auto& info) { return std::string(info.param.name); });

// Run in a directory without a base (a cron job in the wrong place): no base
// is created, and the run says so with a failure status.
TEST_F(MonitorRunTest, MissingBaseIsNotCreatedAndTheRunFails) {
  std::remove((dir / "mail.mb").c_str());
  const auto before = Snapshot(dir);
  const RunResult r = RunWithKeys(Options({"/S", "/O:NUL"}), "");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors,
            " Error: MAIL.MB not found!  (See documentation for help).\n"
            "tavelo: cannot open the message base \"mail.mb\" in " +
                std::filesystem::canonical(dir.path()).string() +
                ": file not found (No such file or directory); run tavelo in the BBS's directory; "
                "error 53 at step 500\n");
  EXPECT_EQ(Snapshot(dir), before);
}

// No printer at start-up: the device error is noted at start-up and by the
// first cycle, which keeps its message for the next one. Once the printer
// (a FIFO with a reader) answers, the next cycle prints the reports.
TEST_F(MonitorRunTest, NoPrinterAtStartUpThenThePrinterAnswers) {
  const std::string printer = (dir / "printer");
  const auto boardBefore = Snapshot(dir);
  RunOptions o = Options({});
  o.environment.push_back("TAVELO_LPT1=" + printer);
  ProgramRun run(o);
  const std::string device = Note(" [OUTPUT DEVICE ERROR]");
  // The start-up's note, then the first cycle's.
  ASSERT_TRUE(run.WaitForOutput(" [OUTPUT DEVICE ERROR]"));
  ASSERT_TRUE(run.WaitForOutput(" [OUTPUT DEVICE ERROR]", run.Output().find(" [OUTPUT") + 1));
  EXPECT_EQ(dir.Read("TAVELO.dat"), "41\r\n");

  ASSERT_EQ(mkfifo(printer.c_str(), 0600), 0);
  const int reader = open(printer.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  run.Send("\x06");
  ASSERT_TRUE(run.WaitForOutput(" [END OF FORCED CYCLE]"));
  std::string printed;
  char buffer[4096];
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;)
    printed.append(buffer, static_cast<std::size_t>(n));
  close(reader);
  run.Send("\x05");
  run.CloseInput();
  const RunResult r = run.Finish();

  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(clock.Stamped(r.output), device + kCrLf + device + kCrLf + "   " + core::kBanner +
                                         " [LPT1]\r\n" + kColumnHeader + kCrLf + SummaryLine(42) +
                                         Removed(43) + SummaryLine(44) + SummaryLine(45) +
                                         Note(" [END OF FORCED CYCLE]"));
  EXPECT_EQ(clock.Stamped(printed), Block(42) + Block(44) + Block(45));
  EXPECT_EQ(dir.Read("TAVELO.dat"), "45\r\n");
  // The rest of the board is as it was, byte for byte.
  std::remove(printer.c_str());
  const auto boardAfter = Snapshot(dir);
  auto expected = boardBefore;
  expected["TAVELO.dat"] = "45\r\n";
  EXPECT_EQ(boardAfter, expected);
}

}  // namespace
}  // namespace tavelo::test
