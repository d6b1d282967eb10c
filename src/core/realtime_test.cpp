// Real-time reporting in a running monitor on the double: change cycles S
// seconds after a store, on a quiet board and on one that keeps changing,
// bursts, the first cycle, a last slot the BBS is still writing, the retry
// after a busy state, the look at the base's stamp where the board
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
#include "host/fake/host.h"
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

// When the BBS's stores are reported: a change cycle comes S seconds after
// the first change that no cycle has taken, and reads the base's last,
// partly filled slot, where the newest message stands. The BBS stores
// `stores` messages from 43 on, `storeEveryMs` apart, each in the last slot;
// besides, it rewrites a read count every 700 ms from 1 s to `readCountsToMs`
// (0: never), so that the board may never be quiet for S seconds.
struct StoreRow {
  const char* name;
  int seconds;
  int64_t readCountsToMs;
  int64_t storeAtMs;
  int stores;
  int64_t storeEveryMs;
  int64_t reportedAtMs;       // the first cycle that reports, on the fake clock
  std::vector<int> reported;  // how many each cycle reports
};

void PrintTo(const StoreRow& row, std::ostream* os) { *os << row.name; }

class RealtimeStoreTest : public RealtimeTest, public ::testing::WithParamInterface<StoreRow> {};

TEST_P(RealtimeStoreTest, EveryStoreIsReportedSSecondsAfterTheFirstChangeOfItsCycle) {
  const StoreRow& row = GetParam();
  Board(42, row.seconds, 60'000);
  for (int64_t t = 1'000; t <= row.readCountsToMs; t += 700) {
    host.At(t, [this] { host.SetFile("mail.mb", host.File("mail.mb").value_or("")); });
  }
  for (int i = 0; i < row.stores; ++i)
    StoreAt(row.storeAtMs + i * row.storeEveryMs, 41, 43 + i, true);
  const auto [before, after] = RunWithLogAround(row.reportedAtMs);

  // Each cycle's lines and its note; the blocks of the first.
  std::string console = StartupLines("LOG.TXT") + kCrLf + kHourly;
  std::string first;
  int n = 43;
  for (std::size_t cycle = 0; cycle < row.reported.size(); ++cycle) {
    console += kCrLf;
    for (int i = 0; i < row.reported[cycle]; ++i, ++n) {
      console += SummaryLine(n);
      if (cycle == 0) first += ReportBlock(n);
    }
    console += kChange;
  }
  EXPECT_EQ(host.Console(), console);
  EXPECT_EQ(before, "");
  EXPECT_EQ(after, first);
  EXPECT_EQ(host.File("TAVELO.dat"), std::to_string(42 + row.stores) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Stores, RealtimeStoreTest,
    ::testing::Values(StoreRow{.name = "OnAQuietBoard",
                               .seconds = 2,
                               .readCountsToMs = 0,
                               .storeAtMs = 10'000,
                               .stores = 1,
                               .storeEveryMs = 0,
                               .reportedAtMs = 12'000,
                               .reported = {1}},
                      // The read counts never pause for S seconds from 1 s to 27.6 s; the
                      // cycle due at 28.2 s (S after the change at 26.2 s) takes the store
                      // at 27 s, and the board is quiet after it.
                      StoreRow{.name = "WhileTheBoardChangesThenQuiet",
                               .seconds = 2,
                               .readCountsToMs = 28'000,
                               .storeAtMs = 27'000,
                               .stores = 1,
                               .storeEveryMs = 0,
                               .reportedAtMs = 28'200,
                               .reported = {1}},
                      // Cycles at 3 s, 5.1 s, 7.2 s, ... 19.8 s and 21.9 s: the last takes
                      // the store at 20 s.
                      StoreRow{.name = "OnABoardThatNeverStopsChanging",
                               .seconds = 2,
                               .readCountsToMs = 60'000,
                               .storeAtMs = 20'000,
                               .stores = 1,
                               .storeEveryMs = 0,
                               .reportedAtMs = 21'900,
                               .reported = {1}},
                      // Ten stores within S seconds: one cycle.
                      StoreRow{.name = "ABurstShorterThanS",
                               .seconds = 1,
                               .readCountsToMs = 0,
                               .storeAtMs = 10'000,
                               .stores = 10,
                               .storeEveryMs = 90,
                               .reportedAtMs = 11'000,
                               .reported = {10}},
                      // Fifteen stores over 1.26 s: the cycle at 11 s takes the twelve so
                      // far, the one S after the next store (at 11.08 s) the rest.
                      StoreRow{.name = "ABurstLongerThanS",
                               .seconds = 1,
                               .readCountsToMs = 0,
                               .storeAtMs = 10'000,
                               .stores = 15,
                               .storeEveryMs = 90,
                               .reportedAtMs = 11'000,
                               .reported = {12, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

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

// The first cycle of a real-time run reads the last slot too: a message
// stored just before the start is reported at once, not after the next
// store. Without real time it waits, as in every cycle that is not forced.
TEST_F(RealtimeTest, TheFirstCycleOfARealTimeRunReadsTheLastSlot) {
  for (const int seconds : {0, 2}) {
    host::FakeHost board;
    board.SetTime(test::At(1993, 2, 15, 12, 5, 17));
    board.SetFile("TAVELO.dat", "42\r\n");
    for (int n = 41; n <= 43; ++n) board.SetFile(std::to_string(n), MessageText(n));
    board.SetFile("mail.mb", MakeBase(Messages(41, 43), 0, 471));
    board.SetKeyboard(false);
    board.At(5'000, [&board] { board.RequestStop(); });
    Monitor monitor{board};
    monitor.settings.realtimeSeconds = seconds;
    monitor.settings.keyboard = false;
    EXPECT_EQ(core::Run(monitor, "/O:LOG.TXT"), 0) << seconds;
    std::string console = StartupLines("LOG.TXT") + kCrLf;
    if (seconds > 0) console += SummaryLine(43);
    EXPECT_EQ(board.Console(), console + kHourly) << seconds;
    EXPECT_EQ(board.File("TAVELO.dat"), seconds > 0 ? "43\r\n" : "42\r\n") << seconds;
  }
}

// The BBS writes the record of 43 into the last slot at 10 s, and is not done
// when the change cycle reads it at 12 s: the slot ends before the record,
// or the record has no size yet. The cycle leaves it rather than report it
// wrong or pass over it; the BBS ends its write unseen by the watch (through
// a mapping, say), and the cycle that follows S seconds later reports it
// whole. A slot that is never done costs that one cycle more, not a cycle
// every S seconds.
struct WritingRow {
  const char* name;
  std::string writing;  // the base at 10 s
  bool completed;       // the whole record at 12.5 s
};

void PrintTo(const WritingRow& row, std::ostream* os) { *os << row.name; }

class RealtimeWritingTest : public RealtimeTest,
                            public ::testing::WithParamInterface<WritingRow> {};

TEST_P(RealtimeWritingTest, ALastSlotStillBeingWrittenIsLeftToTheCycleThatFollows) {
  const WritingRow& row = GetParam();
  Board(42, 2, 600'000);
  host.At(10'000, [&] {
    host.SetFile("43", MessageText(43));
    host.SetFile("mail.mb", row.writing);
  });
  if (row.completed) {
    host.At(12'500, [this] { host.StoreUnwatched("mail.mb", MakeBase(Messages(41, 43), 0, 471)); });
  }
  const auto [before, after] = RunWithLogAround(14'000);
  EXPECT_EQ(before, "");
  EXPECT_EQ(after, row.completed ? ReportBlock(43) : "");
  EXPECT_EQ(host.Console(), StartupLines("LOG.TXT") + kCrLf + kHourly +
                                (row.completed ? kCrLf + SummaryLine(43) + kChange : ""));
  EXPECT_EQ(host.File("TAVELO.dat"), row.completed ? "43\r\n" : "42\r\n");
  // About one wake-up a minute for the ten minutes.
  EXPECT_LE(host.WakeUps(), 2 * 10 + 5);
}

std::string BaseWith43(int16_t size, int lastSlotLength) {
  std::vector<TestMessage> messages = Messages(41, 43);
  messages.back().size = size;
  return MakeBase(messages, 0, lastSlotLength);
}

INSTANTIATE_TEST_SUITE_P(Writing, RealtimeWritingTest,
                         ::testing::Values(WritingRow{.name = "SlotShorterThanARecord",
                                                      .writing = BaseWith43(100, 200),
                                                      .completed = true},
                                           WritingRow{.name = "RecordWithoutItsSize",
                                                      .writing = BaseWith43(0, 471),
                                                      .completed = true},
                                           WritingRow{.name = "NeverDone",
                                                      .writing = BaseWith43(100, 200),
                                                      .completed = false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The BBS holds the base when the change cycle comes at 12 s: the cycle is
// given up, and tried again S seconds later, then after pauses that double
// while it is given up again; a change meanwhile waits for the retry. The
// lock goes without a change of the board.
struct RetryRow {
  const char* name;
  int64_t releaseAtMs;
  std::optional<int64_t> changeAtMs;  // a change after the busy cycle
  int64_t reportedAtMs;
  int busyNotes;
};

void PrintTo(const RetryRow& row, std::ostream* os) { *os << row.name; }

class RealtimeRetryTest : public RealtimeTest, public ::testing::WithParamInterface<RetryRow> {};

TEST_P(RealtimeRetryTest, ABusyCycleIsTriedAgainSSecondsLaterThenAfterLongerPauses) {
  const RetryRow& row = GetParam();
  Board(42, 2, 120'000);
  StoreAt(10'000, 41, 43);
  host.At(10'000, [this] { host.HoldFile("mail.mb"); });
  host.At(row.releaseAtMs, [this] { host.ReleaseFile("mail.mb"); });
  if (row.changeAtMs) {
    host.At(*row.changeAtMs, [this] { host.SetFile("mail.mb", MakeBase(Messages(41, 43))); });
  }
  const auto [before, after] = RunWithLogAround(row.reportedAtMs);
  EXPECT_EQ(before, "");
  EXPECT_EQ(after, ReportBlock(43));
  std::string busy;
  for (int i = 0; i < row.busyNotes; ++i) busy += kCrLf + kForward;
  EXPECT_EQ(host.Console(),
            StartupLines("LOG.TXT") + kCrLf + kHourly + busy + kCrLf + SummaryLine(43) + kChange);
}

INSTANTIATE_TEST_SUITE_P(
    Retries, RealtimeRetryTest,
    ::testing::Values(RetryRow{.name = "SSecondsLater",
                               .releaseAtMs = 12'500,
                               .changeAtMs = std::nullopt,
                               .reportedAtMs = 14'000,
                               .busyNotes = 1},
                      RetryRow{.name = "AChangeWaitsForTheRetry",
                               .releaseAtMs = 12'500,
                               .changeAtMs = 12'100,
                               .reportedAtMs = 14'000,
                               .busyNotes = 1},
                      // Given up at 12 s, 14 s and 18 s; the lock has gone by 26 s.
                      RetryRow{.name = "PausesDoubleWhileTheLockStays",
                               .releaseAtMs = 20'000,
                               .changeAtMs = std::nullopt,
                               .reportedAtMs = 26'000,
                               .busyNotes = 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the board cannot be watched (NFS, say), the base's stamp is looked
// at every S seconds, and the monitor says so once at start.
TEST_F(RealtimeTest, WhereTheWatchCannotBeTrustedTheBaseIsLookedAtEverySSeconds) {
  host.SetWorkingDirectory("/srv/bbs");
  host.Mount(".", host::FakeMount{.type = "nfs4", .watchable = false});
  host.SetWatching(false);
  Board(42, 2, 20'000);
  StoreAt(10'000, 41, 43, true);
  const auto [before, after] = RunWithLogAround(12'000);
  EXPECT_EQ(host.StandardError(),
            "tavelo: /srv/bbs is on nfs4: changes are looked for every 2 s\n");
  // Seen by the look at 10 s (the looks come at 2, 4, ... s), reported once
  // the look at 12 s found no more change.
  EXPECT_EQ(before, "");
  EXPECT_EQ(after, ReportBlock(43));
}

// An idle monitor sleeps until the next minute, in hourly mode and in real
// time: ten minutes cost about ten wake-ups, not six hundred.
TEST_F(RealtimeTest, AnIdleMonitorWakesAboutOnceAMinute) {
  for (const int seconds : {0, 2}) {
    host::FakeHost idle;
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
    ::testing::Values(
        StepRow{.name = "BackOverTheHour", .stepMs = -3'630'000, .hourlyCycles = 0},
        StepRow{.name = "ForwardOverTheHour", .stepMs = int64_t{59} * 60'000, .hourlyCycles = 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a keyboard, the end of the input ends nothing; a stop does, after
// the state is rewritten. An error end does not wait for a key no one can
// press.
TEST_F(RealtimeTest, WithoutAKeyboardOnlyAStopEndsTheMonitor) {
  Board(42, 0, int64_t{10} * 60'000);
  host.EndInput();
  EXPECT_EQ(core::Run(m, "/O:LOG.TXT"), 0);
  EXPECT_GE(host.Time().minute, 15);
  EXPECT_EQ(host.File("TAVELO.dat"), "42\r\n");

  host::FakeHost missing;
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
    EXPECT_NE(problem.find(row.realtime != nullptr &&
                                   std::string(row.name).find("Keys") == std::string::npos
                               ? "TAVELO_REALTIME="
                               : "TAVELO_KEYS="),
              std::string::npos)
        << problem;
    EXPECT_EQ(problem.find('\x1b'), std::string::npos) << problem;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SettingsTest,
    ::testing::Values(SettingsRow{"Unset", nullptr, nullptr, Settings{}},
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
