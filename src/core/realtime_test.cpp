// Real-time reporting in a running monitor on the double: change cycles
// once the board is quiet, the 30 s ceiling while it keeps changing, the
// retry after a busy state, the look at the base's stamp where the board
// cannot be watched, an idle wait that sleeps, the hourly rule under a
// stepped wall clock, and a monitor without a keyboard. Times are the fake
// clocks': nothing here sleeps.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/monitor.h"
#include "core/settings.h"
#include "platform/fake_host.h"
#include "support/monitor_fixture.h"

namespace tavelo::core {
namespace {

using test::kForward;
using test::kHourly;
using test::MakeBase;
using test::MessageText;
using test::Note;
using test::ReportBlock;
using test::StartupLines;
using test::SummaryLine;
using test::TestMessage;

const std::string kCrLf = "\r\n";
const std::string kChange = Note(" [END OF CHANGE CYCLE]");
// The note, and a block, stamped a minute after the fixture's clock.
const std::string kChangeAt1206 = std::string(39, ' ') + "0215/1206 [END OF CHANGE CYCLE]";
std::string BlockAt1206(int n) { return ReportBlock(n, "R:930215/1206z"); }

TestMessage Msg(int n) {
  TestMessage msg;
  msg.number = static_cast<uint16_t>(n);
  return msg;
}

std::vector<TestMessage> Messages(int first, int last) {
  std::vector<TestMessage> messages;
  for (int n = first; n <= last; ++n) messages.push_back(Msg(n));
  return messages;
}

class RealtimeTest : public test::MonitorTest {
 protected:
  // A board of 41..last, state 42, every text there; real time with S
  // seconds, no keyboard, and a stop at `stopAtMs`.
  void Board(int last, int seconds, int64_t stopAtMs) {
    for (int n = 41; n <= last; ++n) host.SetFile(std::to_string(n), MessageText(n));
    host.SetFile("TAVELO.dat", "42\r\n");
    host.SetFile("mail.mb", MakeBase(Messages(41, last)));
    m.settings.realtimeSeconds = seconds;
    m.settings.keyboard = false;
    host.SetKeyboard(false);
    host.At(stopAtMs, [this] { host.RequestStop(); });
  }
  // The BBS stores message n at `atMs`: its text, then its record; in the
  // base's last, partly filled slot when `partlyFilled`.
  void StoreAt(int64_t atMs, int first, int n, bool partlyFilled = false) {
    host.At(atMs, [=, this] {
      host.SetFile(std::to_string(n), MessageText(n));
      host.SetFile("mail.mb", MakeBase(Messages(first, n), 0, partlyFilled ? 471 : 512));
    });
  }
  // What the log holds at `atMs` (its blocks are committed at each cycle's end).
  void LogAt(int64_t atMs, std::string* log) {
    host.At(atMs, [=, this] { *log = host.File("LOG.TXT").value_or(""); });
  }
  // Runs the monitor to its end (status 0) and gives the log 10 ms before
  // and 10 ms after `atMs`.
  std::pair<std::string, std::string> RunWithLogAround(int64_t atMs) {
    std::string before, after;
    LogAt(atMs - 10, &before);
    LogAt(atMs + 10, &after);
    EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 0);
    return {before, after};
  }
};

// 43 is stored at 10 s in the last, partly filled slot (which an hourly
// cycle does not read): the change cycle two seconds later reports it.
TEST_F(RealtimeTest, AChangeCycleReportsTheNewestMessageOnceTheBoardIsQuiet) {
  Board(42, 2, 20'000);
  StoreAt(10'000, 41, 43, true);
  const auto [before, after] = RunWithLogAround(12'000);
  EXPECT_EQ(host.Console(),
            StartupLines("LOG.TXT") + kCrLf + kHourly + kCrLf + SummaryLine(43) + kChange);
  EXPECT_EQ(before, "");
  EXPECT_EQ(after, ReportBlock(43));
  EXPECT_EQ(host.File("TAVELO.dat"), "43\r\n");
}

// A BBS that only rewrites read counts (the base changes, nothing new)
// leaves the console as it was: a change cycle that finds nothing prints
// nothing, not even its line end.
TEST_F(RealtimeTest, AChangeCycleThatFindsNothingPrintsNothing) {
  Board(42, 1, 30'000);
  for (int64_t t = 5'000; t <= 20'000; t += 5'000) {
    host.At(t, [this] { host.SetFile("mail.mb", MakeBase(Messages(41, 42))); });
  }
  EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 0);
  EXPECT_EQ(host.Console(), StartupLines("LOG.TXT") + kCrLf + kHourly);
  EXPECT_EQ(host.File("TAVELO.dat"), "42\r\n");
}

// The base changes every second from 1 s to 60 s. The cycle at 31 s (30 s
// after the first change) scans as an hourly cycle: 43 in a whole slot is
// reported, 44 in the partly filled slot not yet. Once the board is quiet
// (60 s + S) the settled cycle reports 44.
TEST_F(RealtimeTest, ChangesThatNeverPauseGiveAnHourlyScanAfterThirtySeconds) {
  Board(42, 2, 90'000);
  for (int64_t t = 1'000; t <= 60'000; t += 1'000) {
    host.At(t, [this] {
      // Read counts only, until 43 and 44 are stored at 5 s.
      const bool stored = host.File("44").has_value();
      host.SetFile("mail.mb",
                   stored ? MakeBase(Messages(41, 44), 0, 471) : MakeBase(Messages(41, 42)));
    });
  }
  host.At(5'000, [this] {
    host.SetFile("43", MessageText(43));
    host.SetFile("44", MessageText(44));
  });
  std::string at30, at31, at61, at63;
  LogAt(30'990, &at30);
  LogAt(31'010, &at31);
  LogAt(61'990, &at61);
  LogAt(62'010, &at63);
  EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 0);
  EXPECT_EQ(at30, "");
  EXPECT_EQ(at31, ReportBlock(43));
  EXPECT_EQ(at61, ReportBlock(43));
  EXPECT_EQ(at63, ReportBlock(43) + BlockAt1206(44));
  EXPECT_EQ(host.Console(), StartupLines("LOG.TXT") + kCrLf + kHourly + kCrLf + SummaryLine(43) +
                                kChange + kCrLf + SummaryLine(44) + kChangeAt1206);
}

// The BBS holds the base when the change cycle comes: the cycle is given
// up, and tried again a minute later when nothing changes meanwhile, or at
// the next change once it has settled, but never sooner than S seconds.
struct RetryRow {
  const char* name;
  std::optional<int64_t> changeAtMs;  // a change after the busy cycle
  int64_t reportedAfterMs;            // the log still without 43 at this time
  int64_t reportedByMs;               // and with it at this time
};

void PrintTo(const RetryRow& row, std::ostream* os) { *os << row.name; }

class RealtimeRetryTest : public RealtimeTest, public ::testing::WithParamInterface<RetryRow> {};

TEST_P(RealtimeRetryTest, ABusyChangeCycleIsTriedAgainAtTheNextChangeOrAMinuteLater) {
  const RetryRow& row = GetParam();
  Board(42, 2, 120'000);
  StoreAt(10'000, 41, 43);
  host.At(10'000, [this] { host.HoldFile("mail.mb"); });
  // The lock goes without a change of the board.
  host.At(12'500, [this] { host.ReleaseFile("mail.mb"); });
  if (row.changeAtMs) {
    host.At(*row.changeAtMs, [this] { host.SetFile("mail.mb", MakeBase(Messages(41, 43))); });
  }
  std::string before, after;
  LogAt(row.reportedAfterMs, &before);
  LogAt(row.reportedByMs, &after);
  EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 0);
  // Reported within the fixture's minute, or in the next.
  const bool late = row.reportedByMs >= 60'000;
  EXPECT_EQ(before, "");
  EXPECT_EQ(after, late ? BlockAt1206(43) : ReportBlock(43));
  EXPECT_EQ(host.Console(), StartupLines("LOG.TXT") + kCrLf + kHourly + kCrLf + kForward + kCrLf +
                                SummaryLine(43) + (late ? kChangeAt1206 : kChange));
}

INSTANTIATE_TEST_SUITE_P(
    Retries, RealtimeRetryTest,
    ::testing::Values(
        RetryRow{.name = "AMinuteLater", .changeAtMs = std::nullopt, .reportedAfterMs = 71'990, .reportedByMs = 72'010},
        RetryRow{.name = "AtTheNextChange",
                 .changeAtMs = 20'000,
                 .reportedAfterMs = 21'990,
                 .reportedByMs = 22'010},
        // A change right after the given-up cycle is waited on for S seconds.
        RetryRow{.name = "NotSoonerThanTheSettleTime",
                 .changeAtMs = 12'100,
                 .reportedAfterMs = 14'050,
                 .reportedByMs = 14'150}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the board cannot be watched (NFS, say), the base's stamp is looked
// at every S seconds, and the monitor says so once at start.
TEST_F(RealtimeTest, WhereTheWatchCannotBeTrustedTheBaseIsLookedAtEverySSeconds) {
  host.SetWorkingDirectory("/srv/bbs");
  host.Mount(".", platform::FakeMount{.type = "nfs4", .watchable = false});
  host.SetWatching(false);
  Board(42, 2, 20'000);
  StoreAt(10'000, 41, 43, true);
  const auto [before, after] = RunWithLogAround(12'000);
  EXPECT_EQ(host.StandardError(), "tavelo: /srv/bbs is on nfs4: changes are looked for every 2 s\n");
  // Seen by the look at 10 s (the looks come at 2, 4, ... s), reported once
  // the look at 12 s found no more change.
  EXPECT_EQ(before, "");
  EXPECT_EQ(after, ReportBlock(43));
}

// An idle monitor sleeps until the next minute, in hourly mode and in real
// time: ten minutes cost about ten wake-ups, not six hundred.
TEST_F(RealtimeTest, AnIdleMonitorWakesAboutOnceAMinute) {
  for (const int seconds : {0, 2}) {
    platform::FakeHost idle;
    idle.SetTime(test::At(1993, 2, 15, 12, 5, 17));
    idle.SetFile("TAVELO.dat", "42\r\n");
    idle.SetFile("mail.mb", MakeBase(Messages(41, 42)));
    idle.SetKeyboard(false);
    idle.At(600'000, [&idle] { idle.RequestStop(); });
    Monitor monitor{idle};
    monitor.settings.realtimeSeconds = seconds;
    monitor.settings.keyboard = false;
    EXPECT_EQ(core::Run(monitor, "/M:30 /O:LOG.TXT"), 0) << seconds;
    EXPECT_LE(idle.WakeUps(), 2 * 10 + 1) << seconds;
    EXPECT_GE(idle.WakeUps(), 9) << seconds;
  }
}

// The wall clock stepped back over the hour after the hourly cycle (at
// 10:00:15, to 08:59:45) does not run a second one at 09:00; stepped
// forward (to 10:59:15), the 11:00 cycle runs as it would have.
struct StepRow {
  const char* name;
  int64_t stepMs;
  int hourlyCycles;  // in the four minutes after the step
};

void PrintTo(const StepRow& row, std::ostream* os) { *os << row.name; }

class ClockStepTest : public RealtimeTest, public ::testing::WithParamInterface<StepRow> {};

TEST_P(ClockStepTest, TheHourlyRuleRunsOnceInEachHourOfRealTime) {
  const StepRow& row = GetParam();
  host.SetTime(test::At(1993, 2, 15, 9, 59, 30));
  host.SetFile("TAVELO.dat", "42\r\n");
  host.SetFile("mail.mb", MakeBase(Messages(41, 42)));
  m.settings.keyboard = false;
  host.SetKeyboard(false);
  // The first cycle at 09:59:30 counts for hour 09; the hourly one at 10:00.
  host.At(45'000, [&] { host.StepWallClock(row.stepMs); });
  host.At(300'000, [this] { host.RequestStop(); });
  EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 0);
  const std::string console = host.Console();
  int hourly = 0;
  for (std::size_t at = 0; (at = console.find("[END OF HOURLY CYCLE]", at)) != std::string::npos;
       ++at) {
    ++hourly;
  }
  // The first cycle's note, the one at 10:00, and the cycles after the step.
  EXPECT_EQ(hourly, 2 + row.hourlyCycles);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ClockStepTest,
    ::testing::Values(StepRow{.name = "BackOverTheHour", .stepMs = -3'630'000, .hourlyCycles = 0},
                      StepRow{.name = "ForwardOverTheHour", .stepMs = 59 * 60'000, .hourlyCycles = 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a keyboard, the end of the input ends nothing; a stop does, after
// the state is rewritten. An error end does not wait for a key no one can
// press.
TEST_F(RealtimeTest, WithoutAKeyboardOnlyAStopEndsTheMonitor) {
  Board(42, 0, 10 * 60'000);
  host.EndInput();
  EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 0);
  EXPECT_GE(host.Time().minute, 15);
  EXPECT_EQ(host.File("TAVELO.dat"), "42\r\n");

  platform::FakeHost missing;
  missing.SetKeyboard(false);
  missing.SetFile("mail.mb", MakeBase(Messages(41, 42)));
  Monitor monitor{missing};
  monitor.settings.keyboard = false;
  EXPECT_EQ(core::Run(monitor, "/O:LOG.TXT"), 1);
  EXPECT_NE(missing.Console().find(" Error: TAVELO.DAT not found! "), std::string::npos);
  EXPECT_EQ(missing.ReadKeyCount(), 0);
}

// The settings from the environment: off, whole seconds 1 to 60, no
// keyboard; anything else is refused with a line that says why.
struct SettingsRow {
  const char* name;
  const char* realtime;
  const char* keys;
  std::optional<Settings> expected;
};

void PrintTo(const SettingsRow& row, std::ostream* os) { *os << row.name; }

class SettingsTest : public ::testing::TestWithParam<SettingsRow> {};

TEST_P(SettingsTest, ReadsTheEnvironment) {
  const SettingsRow& row = GetParam();
  std::string problem;
  const std::optional<Settings> got = ReadSettings(row.realtime, row.keys, &problem);
  ASSERT_EQ(got.has_value(), row.expected.has_value()) << problem;
  if (got) {
    EXPECT_EQ(got->realtimeSeconds, row.expected->realtimeSeconds);
    EXPECT_EQ(got->keyboard, row.expected->keyboard);
  } else {
    EXPECT_NE(problem.find(row.realtime != nullptr && std::string(row.name).find("Keys") ==
                                   std::string::npos
                               ? "TAVELO_REALTIME="
                               : "TAVELO_KEYS="),
              std::string::npos)
        << problem;
    EXPECT_EQ(problem.find('\x1b'), std::string::npos) << problem;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SettingsTest,
    ::testing::Values(
        SettingsRow{"Unset", nullptr, nullptr, Settings{}},
        SettingsRow{"Empty", "", "", Settings{}},
        SettingsRow{"Zero", "0", nullptr, Settings{.realtimeSeconds = 0}},
        SettingsRow{"One", "1", nullptr, Settings{.realtimeSeconds = 1}},
        SettingsRow{"Sixty", "60", nullptr, Settings{.realtimeSeconds = 60}},
        SettingsRow{"SixtyOne", "61", nullptr, std::nullopt},
        SettingsRow{"Negative", "-1", nullptr, std::nullopt},
        SettingsRow{"Fraction", "1.5", nullptr, std::nullopt},
        SettingsRow{"Unit", "2s", nullptr, std::nullopt},
        SettingsRow{"Blank", " 2", nullptr, std::nullopt},
        SettingsRow{"Escape", "\x1b[2J", nullptr, std::nullopt},
        SettingsRow{"KeysNone", nullptr, "none", Settings{.keyboard = false}},
        SettingsRow{"KeysOther", nullptr, "off", std::nullopt},
        SettingsRow{"KeysEscape", nullptr, "\x1b]0;x\x07", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavelo::core
