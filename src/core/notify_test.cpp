#include "core/notify.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/monitor.h"
#include "host/fake/host.h"
#include "support/charsets.h"
#include "support/monitor_fixture.h"

namespace tavelo::core {
namespace {

using host::BoardCharset;
using host::FakeProgram;
using test::MakeBase;
using test::MessageText;
using test::TestMessage;
using Env = std::vector<std::pair<std::string, std::string>>;

// The time stamp is part of this string, so counting it finds only notes shown in that one minute;
// a test that lets a failure come later than that would count none.
const std::string kFailNote = test::Note(kNotifyFailNote);

TestMessage Msg(uint16_t number) {
  TestMessage msg;
  msg.number = number;
  return msg;
}

// A report block as the command reads it: CR LF made LF, and the NUL the
// summary line prints after the subject left out.
std::string AsInput(std::string block) {
  std::string out;
  for (std::size_t i = 0; i < block.size(); ++i) {
    // Only a CR directly before LF is dropped. A lone CR stays, so a block holding one would not
    // equal the command's input, from which NotifyBlockText removes it. The size check keeps the
    // look ahead inside the string.
    if (block[i] == '\r' && i + 1 < block.size() && block[i + 1] == '\n') continue;
    if (block[i] == '\0') continue;
    out.push_back(block[i]);
  }
  return out;
}

// What SplitLog hands back through `before` is dropped, so text outside the blocks goes unchecked
// here.
std::vector<std::string> Blocks(const std::string& log) {
  std::string before;
  std::vector<std::string> blocks;
  for (const test::LogBlock& b : test::SplitLog(log, &before)) blocks.push_back(b.bytes);
  return blocks;
}

// The search goes on one byte after each hit, so overlapping hits count: "aa" is found twice in
// "aaa". An empty part is found size + 1 times, and the loop still ends.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// ---- The texts the command is given ----

struct FieldRow {
  const char* name;
  std::string raw;
  BoardCharset charset = test::Charset("CP437");
  std::string given;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of a dump of the object.
void PrintTo(const FieldRow& row, std::ostream* os) { *os << row.name; }

class NotifyFieldTextTest : public ::testing::TestWithParam<FieldRow> {};

TEST_P(NotifyFieldTextTest, GivesOnlyText) {
  EXPECT_EQ(NotifyFieldText(GetParam().raw, GetParam().charset), GetParam().given);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, NotifyFieldTextTest,
    ::testing::Values(
        // Shell syntax is only text: nothing evaluates it.
        FieldRow{.name = "CommandSubstitution", .raw = "$(touch x)`id`", .given = "$(touch x)`id`"},
        FieldRow{.name = "CommandSeparator", .raw = "; rm -rf ~", .given = "; rm -rf ~"},
        FieldRow{.name = "Quotes", .raw = "\"it's\" 'x'", .given = "\"it's\" 'x'"},
        FieldRow{.name = "NewlinesInSubject", .raw = "ONE\r\nTWO\nTHREE", .given = "ONETWOTHREE"},
        FieldRow{
            .name = "EscapeSequence", .raw = "\x1b[2J\x1b]0;owned\x07X", .given = "[2J]0;ownedX"},
        FieldRow{.name = "C1InLatin1",
                 .raw = "A\x9b"
                        "31mB\x85",
                 .charset = test::Charset("ISO-8859-1"),
                 .given = "A\ufffd31mB\ufffd"},
        FieldRow{.name = "C1InUtf8",
                 .raw = "A\xc2\x9b"
                        "B",
                 .charset = test::Charset("UTF-8"),
                 .given = "A\xef\xbf\xbd\xef\xbf\xbd"
                          "B"},
        FieldRow{.name = "Cp437Letters",
                 .raw = "\x81"
                        "ber \x9b",
                 .given = "\xc3\xbc"
                          "ber \xc2\xa2"},
        FieldRow{.name = "Latin1Letters",
                 .raw = "\xfc"
                        "ber",
                 .charset = test::Charset("ISO-8859-1"),
                 .given = "\xc3\xbc"
                          "ber"},
        FieldRow{.name = "Utf8Passes",
                 .raw = "\xc3\xbc"
                        "ber \xe2\x82\xac",
                 .charset = test::Charset("UTF-8"),
                 .given = "\xc3\xbc"
                          "ber \xe2\x82\xac"},
        FieldRow{.name = "CutAtNul", .raw = std::string("WX\0YZ", 5), .given = "WX"},
        FieldRow{.name = "TrailingBlanksAndControls", .raw = "HELLO \t \x7f ", .given = "HELLO"},
        FieldRow{.name = "LeadingBlanksKept", .raw = "  HI", .given = "  HI"}));

TEST(NotifyBlockTextTest, KeepsLineEndsAndTabsOnly) {
  EXPECT_EQ(NotifyBlockText("A\tB\r\n\x1b[31mC\x0c\r\nD\rE\x81\r\n", test::Charset("CP437")),
            "A\tB\n[31mC\nDE\xc3\xbc\n");
}

// ---- Runs on the test double ----

class NotifyTest : public test::MonitorTest {
 protected:
  // The uneven blanks are deliberate: the command must split into exactly three arguments, with no
  // empty ones. The working directory is what the command later sees as TAVELO_BOARD.
  NotifyTest() {
    host.SetWorkingDirectory("/srv/bbs");
    host.SetNotifyCommand("  notify-me --flag  x ");
  }

  void Board(const std::vector<TestMessage>& messages) {
    // The state file names the number before the first message, so every message given counts as
    // new: 42 first gives 41. The list must not be empty and must begin with its lowest number.
    host.SetFile("TAVELO.dat", std::to_string(messages.front().number - 1) + "\r\n");
    host.SetFile("mail.mb", MakeBase(messages));
    for (const TestMessage& msg : messages) {
      host.SetFile(std::to_string(msg.number), MessageText(msg.number));
    }
  }

  // The first cycle, then the wait until Ctrl-E comes `endAfterMs` later.
  void CycleThenWait(int64_t endAfterMs, const std::string& tail = "/O:LOG.TXT") {
    OpenChannels(tail);
    m.paging = ConsolePaging(3);
    host.AddKey("\x05", endAfterMs);
    RunPlaces(Next{Place::kRunCycle});
  }

  host::FakeCommands& commands() { return host.fakeCommands(); }
};

TEST_F(NotifyTest, GivesEachReportedMessageItsCommandAfterItsBlockIsWritten) {
  TestMessage held = Msg(42);
  held.status = 64;
  held.subject = "$(touch x); rm -rf ~";
  held.bid = "1234_HUB";
  Board({held, Msg(43)});
  host.SetProgram("notify-me", FakeProgram{});
  CycleThenWait(1000);

  ASSERT_EQ(commands().Starts().size(), 2u);
  const host::CommandRun& run = commands().Starts()[0].run;
  EXPECT_EQ(run.arguments, (std::vector<std::string>{"notify-me", "--flag", "x"}));
  EXPECT_EQ(run.environment, (Env{{"TAVELO_MSG_NUMBER", "42"},
                                  {"TAVELO_MSG_STATUS", "H"},
                                  {"TAVELO_MSG_SIZE", "100"},
                                  {"TAVELO_MSG_TO", "ALL"},
                                  {"TAVELO_MSG_FROM", "ORIGIN"},
                                  {"TAVELO_MSG_AT", "HUB"},
                                  {"TAVELO_MSG_SUBJECT", "$(touch x); rm -rf ~"},
                                  {"TAVELO_MSG_BID", "1234_HUB"},
                                  {"TAVELO_MSG_HELD", "1"},
                                  {"TAVELO_BOARD", "/srv/bbs"}}));
  // The block as the log got it, with LF line ends.
  const std::vector<std::string> blocks = Blocks(Log());
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(run.input, AsInput(blocks[0]));
  EXPECT_EQ(commands().Starts()[1].run.input, AsInput(blocks[1]));
  EXPECT_EQ(commands().Starts()[1].run.environment[8].second, "0");
  EXPECT_EQ(host.File("TAVELO.dat"), "43\r\n");
  EXPECT_EQ(Count(host.Console(), kFailNote), 0u);
}

TEST_F(NotifyTest, HeldOnlyReportsNotifyHeldMessagesOnly) {
  TestMessage held = Msg(43);
  held.status = 64;
  Board({Msg(42), held, Msg(44)});
  host.SetProgram("notify-me", FakeProgram{});
  CycleThenWait(1000, "/PH /O:LOG.TXT");
  ASSERT_EQ(commands().Starts().size(), 1u);
  EXPECT_EQ(commands().Starts()[0].run.environment[0].second, "43");
}

// A setting of blanks alone counts as unset. Attempts are counted rather than starts, because no
// program is scripted and a wrong try would fail without leaving a start.
TEST_F(NotifyTest, AnUnsetCommandRunsNothing) {
  host.SetNotifyCommand("   ");
  Board({Msg(42)});
  CycleThenWait(1000);
  EXPECT_EQ(commands().StartAttempts(), 0);
  EXPECT_EQ(host.File("TAVELO.dat"), "42\r\n");
}

// Each command runs 2,000 ms, so 42 to 45 start at 0 and fill the four places; 46 and 47 start
// between 2,000 and 2,100, when the wait next looks.
TEST_F(NotifyTest, RunsFourAtOnceInReportOrder) {
  Board({Msg(42), Msg(43), Msg(44), Msg(45), Msg(46), Msg(47)});
  host.SetProgram("notify-me", FakeProgram{.runsMs = 2000});
  CycleThenWait(10'000);
  ASSERT_EQ(commands().Starts().size(), 6u);
  EXPECT_EQ(commands().PeakRunning(), kNotifyAtOnce);
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& started = commands().Starts()[i];
    EXPECT_EQ(started.run.environment[0].second, std::to_string(42 + i));
    // The last two start once the first have ended, within the wait's poll.
    if (i < 4) {
      EXPECT_EQ(started.atMs, 0);
    } else {
      EXPECT_GE(started.atMs, 2000);
      EXPECT_LE(started.atMs, 2000 + kNotifyPollMs);
    }
  }
  EXPECT_EQ(commands().Running(), 0);
}

// ---- Failures ----

struct FailRow {
  const char* name;
  FakeProgram program{};
  bool scripted = true;  // false: no such program
  // The End calls: none, SIGTERM at the limit, or SIGTERM and then SIGKILL.
  std::vector<std::pair<bool, int64_t>> endings{};
  std::string why;  // in the one-shot line
  // Still running a second after the end of a one-shot run: the line that
  // says how long the run may wait for them comes first.
  bool outlastsTheEnd = false;
  int status = 0;  // of the one-shot run
};

void PrintTo(const FailRow& row, std::ostream* os) { *os << row.name; }

// Joins the board and command helpers of NotifyTest with a row parameter, so each kind of failure
// goes through both the interactive and the one-shot test.
class NotifyFailTest : public NotifyTest, public ::testing::WithParamInterface<FailRow> {
 protected:
  void Script() {
    if (GetParam().scripted) host.SetProgram("notify-me", GetParam().program);
  }
};

// Two messages fail in the same cycle: one note; the state advances.
TEST_P(NotifyFailTest, ShowsOneNotePerCycle) {
  Board({Msg(42), Msg(43)});
  Script();
  CycleThenWait(60'000);
  EXPECT_EQ(Count(host.Console(), "\r\n" + kFailNote), 1u) << host.Console();
  // 39 blanks, 9 characters of date and time, and 22 of note text, 70 in all.
  EXPECT_EQ(kFailNote.size(), 39u + 9u + 22u);
  EXPECT_EQ(host.File("TAVELO.dat"), "43\r\n");
  EXPECT_EQ(Blocks(Log()).size(), 2u);
  std::vector<std::pair<bool, int64_t>> endings;
  for (const auto& e : commands().Endings()) {
    // Both commands start together and are ended alike, so only the first one's endings are kept
    // to compare with the row.
    if (e.start == 0) endings.emplace_back(e.kill, e.atMs);
  }
  EXPECT_EQ(endings, GetParam().endings);
  EXPECT_EQ(commands().Running(), 0);
  // Lines on standard error belong to one-shot mode; here the console note is all that is told.
  EXPECT_EQ(host.StandardError(), "");
}

TEST_P(NotifyFailTest, OneShotRunTellsEachOnStandardErrorAndWaits) {
  Board({Msg(42), Msg(43)});
  Script();
  EXPECT_EQ(core::Run(m, "/S /O:LOG.TXT"), GetParam().status);
  const std::string line = "\" " + GetParam().why + "\n";
  EXPECT_EQ(host.StandardError(),
            std::string(GetParam().outlastsTheEnd
                            ? "tavelo: waiting up to 34 seconds for 2 notification commands\n"
                            : "") +
                "tavelo: message 42: the notification command \"notify-me" + line +
                "tavelo: message 43: the notification command \"notify-me" + line);
  EXPECT_EQ(commands().Running(), 0);
  EXPECT_EQ(host.File("TAVELO.dat"), "43\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, NotifyFailTest,
    ::testing::Values(FailRow{.name = "NotFound",
                              .scripted = false,
                              .why = "could not be started: No such file or directory"},
                      FailRow{.name = "NotExecutable",
                              .program = {.startError = EACCES},
                              .why = "could not be started: Permission denied"},
                      FailRow{.name = "ExitsNonZero",
                              .program = {.runsMs = 500, .exitCode = 3},
                              .why = "failed with exit status 3"},
                      // No memory to start it: a one-shot run asks to be run again.
                      FailRow{.name = "NoMemoryToStart",
                              .program = {.startError = ENOMEM},
                              .why = "could not be started: out of memory",
                              .status = kExitTryAgain},
                      FailRow{.name = "Hangs",
                              .program = {.hangs = true},
                              .endings = {{false, kNotifyLimitMs}},
                              .why = "was still running after 30 seconds and was ended",
                              .outlastsTheEnd = true},
                      FailRow{.name = "HangsAndIgnoresTerm",
                              .program = {.hangs = true, .ignoresTerm = true},
                              .endings = {{false, kNotifyLimitMs},
                                          {true, kNotifyLimitMs + kNotifyKillAfterMs}},
                              .why = "was still running after 30 seconds and was ended",
                              .outlastsTheEnd = true}));

TEST_F(NotifyTest, ANoteComesAgainInTheNextCycle) {
  Board({Msg(42)});
  OpenChannels("/O:LOG.TXT");
  m.paging = ConsolePaging(3);
  // A forced cycle with a new message after the first.
  host.SetFileAt(1000, "mail.mb", MakeBase({Msg(42), Msg(43)}));
  host.SetFileAt(1000, "43", MessageText(43));
  host.AddKey("\x06", 2000);
  host.AddKey("\x05", 4000);
  RunPlaces(Next{Place::kRunCycle});
  EXPECT_EQ(commands().StartAttempts(), 2);
  EXPECT_EQ(Count(host.Console(), "\r\n" + kFailNote), 2u) << host.Console();
}

// A one-shot run waits for the commands it started, each within its
// limit; once the wait has lasted a second it says how long it may last.
// A command that ends within that second is waited for without a word.
TEST_F(NotifyTest, OneShotRunWaitsForItsCommands) {
  Board({Msg(42), Msg(43)});
  host.SetProgram("notify-me", FakeProgram{.runsMs = 12'000});
  EXPECT_EQ(core::Run(m, "/S /O:LOG.TXT"), 0);
  EXPECT_EQ(commands().Starts().size(), 2u);
  EXPECT_EQ(commands().Running(), 0);
  EXPECT_GE(host.fakeClock().ElapsedMs(), 12'000);
  EXPECT_LT(host.fakeClock().ElapsedMs(), 12'000 + 2 * kNotifyPollMs);
  EXPECT_TRUE(commands().Endings().empty());
  EXPECT_EQ(host.StandardError(), "tavelo: waiting up to 34 seconds for 2 notification commands\n");
}

TEST_F(NotifyTest, OneShotRunWaitsForAQuickCommandWithoutAWord) {
  Board({Msg(42), Msg(43)});
  host.SetProgram("notify-me", FakeProgram{.runsMs = 900});
  EXPECT_EQ(core::Run(m, "/S /O:LOG.TXT"), 0);
  EXPECT_EQ(commands().Running(), 0);
  EXPECT_GE(host.fakeClock().ElapsedMs(), 900);
  EXPECT_EQ(host.StandardError(), "");
}

TEST_F(NotifyTest, AStopEndsTheRunningCommands) {
  Board({Msg(42), Msg(43), Msg(44), Msg(45), Msg(46)});
  host.SetProgram("notify-me", FakeProgram{.hangs = true, .ignoresTerm = true});
  host.At(3000, [this] { host.RequestStop(); });
  EXPECT_EQ(core::Run(m, "/S /O:LOG.TXT"), 0);
  // Four ran; the fifth, waiting for a place at the run's end, never
  // started (the stop dropped it). Each was asked to end at the stop and
  // killed when it did not.
  EXPECT_EQ(commands().Starts().size(), 4u);
  EXPECT_EQ(commands().Running(), 0);
  ASSERT_EQ(commands().Endings().size(), 8u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(commands().Endings()[i].kill);
    EXPECT_EQ(commands().Endings()[i].atMs, 3000);
    EXPECT_TRUE(commands().Endings()[4 + i].kill);
    EXPECT_EQ(commands().Endings()[4 + i].atMs, 3000 + kNotifyKillAfterMs);
  }
  EXPECT_EQ(host.StandardError(),
            "tavelo: waiting up to 69 seconds for 5 notification commands\n"
            "tavelo: the monitor was stopped: 1 notification command was not run\n");
  EXPECT_EQ(host.File("TAVELO.dat"), "46\r\n");
}

TEST_F(NotifyTest, TheWaitSleepsNoLongerThanTheCommandsNeed) {
  EXPECT_EQ(NotificationDeadlineMs(m), std::nullopt);
  Board({Msg(42)});
  host.SetProgram("notify-me", FakeProgram{.hangs = true});
  OpenChannels("/O:LOG.TXT");
  host.AddKey("\x05", 100'000);
  m.firstPass = true;
  // The cycle, then the wait's passes: polled every kNotifyPollMs while it
  // runs, ended at the limit, idle once it has gone.
  RunPlaces(Next{Place::kRunCycle});
  ASSERT_EQ(commands().Endings().size(), 1u);
  // A wait that slept past the limit would ask later than 30,000 ms and fail this exact
  // comparison. The program obeys SIGTERM, so there is no second ending.
  EXPECT_EQ(commands().Endings()[0].atMs, kNotifyLimitMs);
  EXPECT_EQ(NotificationDeadlineMs(m), std::nullopt);
}

// ---- Bounds ----

// The commands waiting to start hold at most so many bytes of input: the
// blocks that would pass them are not run, and told as failed. The
// one-shot run's end still runs those that were let wait.
TEST_F(NotifyTest, CommandsWaitingAreBoundedInBytes) {
  Board({Msg(42), Msg(43), Msg(44), Msg(45), Msg(46), Msg(47), Msg(48), Msg(49)});
  host.SetProgram("notify-me", FakeProgram{.runsMs = 2000});
  const std::size_t input = AsInput(test::ReportBlock(42)).size();
  m.notify.mostWaitingBytes = 2 * input + input / 2;
  EXPECT_EQ(core::Run(m, "/S /O:LOG.TXT"), 0);
  ASSERT_EQ(commands().Starts().size(), 6u);
  EXPECT_EQ(commands().Starts()[5].run.environment[0].second, "47");
  const std::string over =
      "\" was not run: the input of the commands waiting to start would pass " +
      std::to_string(m.notify.mostWaitingBytes) + " bytes\n";
  EXPECT_EQ(host.StandardError(),
            "tavelo: waiting up to 69 seconds for 6 notification commands\n"
            "tavelo: message 48: the notification command \"notify-me" +
                over + "tavelo: message 49: the notification command \"notify-me" + over);
  EXPECT_EQ(host.File("TAVELO.dat"), "49\r\n");
}

// ---- The end of a run on the console ----

struct EndRow {
  const char* name;
  int messages = 6;
  FakeProgram program{.hangs = true};
  std::function<void(host::FakeHost&)> keys;  // how the run ends, and what comes after
  std::string shown;                          // on the console after the cycle's end note
  std::vector<std::pair<bool, int64_t>> endings{};
  int64_t endsAtMs = 0;  // the fake clock when the end is done
};

void PrintTo(const EndRow& row, std::ostream* os) { *os << row.name; }

class NotifyEndTest : public NotifyTest, public ::testing::WithParamInterface<EndRow> {};

// Ctrl-E, or the end of the input, ends the wait: the commands not started
// are not run, and the console says how many; the running ones are waited
// for up to their limit (which ends them as ever), the console saying how
// long the wait may last; another Ctrl-E ends them at once.
TEST_P(NotifyEndTest, SaysWhatItDoesWithTheCommands) {
  const EndRow& row = GetParam();
  std::vector<TestMessage> messages;
  messages.reserve(static_cast<std::size_t>(row.messages));
  for (int k = 0; k < row.messages; ++k) messages.push_back(Msg(static_cast<uint16_t>(42 + k)));
  Board(messages);
  host.SetProgram("notify-me", row.program);
  OpenChannels("/O:LOG.TXT");
  m.paging = ConsolePaging(3);
  row.keys(host);
  RunPlaces(Next{Place::kRunCycle});
  EndProgram(m);
  const std::string console = host.Console();
  const std::size_t end = console.rfind(test::kHourly);
  ASSERT_NE(end, std::string::npos) << console;
  EXPECT_EQ(console.substr(end + test::kHourly.size()), row.shown);
  std::vector<std::pair<bool, int64_t>> endings;
  for (const auto& e : commands().Endings()) endings.emplace_back(e.kill, e.atMs);
  EXPECT_EQ(endings, row.endings);
  EXPECT_EQ(commands().Running(), 0);
  EXPECT_GE(host.fakeClock().ElapsedMs(), row.endsAtMs);
  EXPECT_LE(host.fakeClock().ElapsedMs(), row.endsAtMs + kNotifyPollMs);
  EXPECT_EQ(host.StandardError(), "");
}

const auto kCtrlEAt = [](int64_t ms) { return [ms](host::FakeHost& h) { h.AddKey("\x05", ms); }; };

INSTANTIATE_TEST_SUITE_P(
    Ends, NotifyEndTest,
    ::testing::Values(
        EndRow{.name = "CtrlE",
               .keys = kCtrlEAt(1000),
               .shown = "\r\n 2 notification commands were not run.\r\n Waiting up to 34 s for 4 "
                        "notification commands; Ctrl-E ends them...\r\n" +
                        kFailNote,
               .endings = {{false, kNotifyLimitMs},
                           {false, kNotifyLimitMs},
                           {false, kNotifyLimitMs},
                           {false, kNotifyLimitMs}},
               .endsAtMs = kNotifyLimitMs},
        EndRow{.name = "SecondCtrlE",
               .keys =
                   [](host::FakeHost& h) {
                     h.AddKey("\x05", 1000);
                     h.AddKey("\x05", 3000);
                   },
               .shown = "\r\n 2 notification commands were not run.\r\n Waiting up to 34 s for 4 "
                        "notification commands; Ctrl-E ends them...",
               .endings = {{true, 3000}, {true, 3000}, {true, 3000}, {true, 3000}},
               .endsAtMs = 3000},
        EndRow{.name = "EndOfInput",
               .keys = [](host::FakeHost& h) { h.EndInput(); },
               .shown = "\r\n 2 notification commands were not run.\r\n Waiting up to 35 s for 4 "
                        "notification commands...\r\n" +
                        kFailNote,
               .endings = {{false, kNotifyLimitMs},
                           {false, kNotifyLimitMs},
                           {false, kNotifyLimitMs},
                           {false, kNotifyLimitMs}},
               .endsAtMs = kNotifyLimitMs},
        // Nothing left waiting: said once the wait has lasted a second.
        EndRow{
            .name = "OneRunning",
            .messages = 1,
            .keys = kCtrlEAt(1000),
            .shown = "\r\n Waiting up to 33 s for 1 notification command; Ctrl-E ends it...\r\n" +
                     kFailNote,
            .endings = {{false, kNotifyLimitMs}},
            .endsAtMs = kNotifyLimitMs},
        // One that ends within that second: not a word.
        EndRow{.name = "EndsWithinASecond",
               .messages = 1,
               .program = {.runsMs = 1800},
               .keys = kCtrlEAt(1000),
               .shown = "",
               .endsAtMs = 1800}),
    [](const ::testing::TestParamInfo<EndRow>& i) { return i.param.name; });

}  // namespace
}  // namespace tavelo::core
