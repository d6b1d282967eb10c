// The built program on a pseudo-terminal, as a sysop uses it: Ctrl-V pages
// through a real log file, Ctrl-K clears it, and the monitor goes on writing
// its reports into the new, empty log.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/monitor.h"
#include "support/monitor_fixture.h"
#include "support/program_run.h"
#include "support/scratch_dir.h"

namespace tavelo::test {
namespace {

using test::MakeBase;
using test::TestMessage;

std::string LineEnds(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\r\n";
  return s;
}

std::string LogLine(int k) { return "LOG LINE " + std::to_string(k); }

// True when `text` at `at` is a stamped note: 39 blanks, mmdd/hhmm and the
// note text.
bool IsStampedNote(const std::string& text, std::size_t at, const std::string& note) {
  const std::string blanks(39, ' ');
  if (text.compare(at, blanks.size(), blanks) != 0) return false;
  at += blanks.size();
  if (text.size() < at + 9) return false;
  for (int i = 0; i < 9; ++i) {
    const char c = text[at + i];
    if (i == 4 ? c != '/' : !std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return text.compare(at + 9, std::string::npos, note) == 0;
}

TEST(LogCommandsOnTerminal, CtrlVPagesTheLogAndCtrlKClearsIt) {
  test::ScratchDir dir;
  dir.Write("TAVELO.dat", "41\r\n");
  TestMessage m41;
  m41.number = 41;
  const std::string base = MakeBase({m41}, 7);
  dir.Write("mail.mb", base);
  std::string log;
  for (int k = 1; k <= 30; ++k) log += LogLine(k) + "\r\n";
  dir.Write("Log.Txt", log);

  RunOptions options;
  options.program = ProgramPath();
  // The minute 99 never comes: no hourly cycle cuts into the commands.
  options.args = {"/M:99", "/O:Log.Txt"};
  options.directory = dir.path();
  options.input = RunOptions::Input::kTerminal;
  ProgramRun run(options);

  ASSERT_TRUE(run.WaitForOutput(" [END OF HOURLY CYCLE]"));
  const std::size_t viewStart = run.Output().size();
  run.Send("\x16");
  ASSERT_TRUE(run.WaitForOutput(LogLine(22) + "\r\n", viewStart));
  // The keys of the pauses are Tab, the hold command's key: had the view
  // taken fewer keys than it pauses, the wait would raise the hold counter.
  run.Send("\t");
  ASSERT_TRUE(run.WaitForOutput("[END OF LOG.TXT]", viewStart));
  run.Send("\t");
  const std::string viewNote = " [END  VIEWLOG  CYCLE]";
  ASSERT_TRUE(run.WaitForOutput(viewNote, viewStart));
  const std::size_t clearStart = run.Output().size();
  run.Send("\x0b");
  const std::string clearNote = " [LOG FILE IS CLEARED]";
  ASSERT_TRUE(run.WaitForOutput(clearNote, clearStart));
  // The log exists again, empty, before any new report.
  EXPECT_EQ(dir.Read("Log.Txt"), "");
  run.Send("\x05");
  const RunResult result = run.Finish();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_FALSE(result.timedOut);

  std::string view = LineEnds(26) + "   LOG.TXT --> VIEW LOG FILE OPTION SELECTED...\r\n\r\n";
  for (int k = 1; k <= 30; ++k) view += LogLine(k) + "\r\n";
  view += "[END OF LOG.TXT]" + LineEnds(26) + "   " + core::kBanner + " [LOG.TXT]\r\n\r\n\r\n" +
          test::kColumnHeader + "\r\n";
  const std::string& out = result.output;
  ASSERT_GE(out.size(), clearStart);
  EXPECT_EQ(out.substr(viewStart, view.size()), view);
  EXPECT_TRUE(IsStampedNote(out.substr(0, clearStart), viewStart + view.size(), viewNote))
      << out.substr(viewStart + view.size());
  EXPECT_EQ(out.substr(clearStart, 2), "\r\n");
  // The program ends with the note's line open: a line end closes it.
  EXPECT_TRUE(IsStampedNote(out, clearStart + 2, clearNote + "\r\n")) << out.substr(clearStart);

  EXPECT_EQ(out.find("HOLD COUNTER"), std::string::npos);
  EXPECT_EQ(dir.Read("mail.mb"), base);
  EXPECT_EQ(dir.Read("Log.Txt"), "");
  EXPECT_EQ(dir.Read("TAVELO.dat"), "41\r\n");
}

}  // namespace
}  // namespace tavelo::test
