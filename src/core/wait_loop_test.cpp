/*
 * These tests run the wait for the next cycle and the two key waits against a simulated host,
 * whose clock is set by the test and whose keys arrive at chosen moments. A test calls Prepare
 * first, then queues keys, a stop or the end of input, and then calls Wait or KeyWait, which turn
 * a returned result or a thrown Continue into one short word. Two tables cover when a cycle comes
 * due and what each key does. The remaining tests check what a word alone cannot show: the clock,
 * the number of reads and sleeps, the keys left over and the step number.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/monitor.h"
#include "host/host.h"
#include "support/monitor_fixture.h"
#include "textio/errors.h"

namespace tavelo::core {
namespace {

using host::LocalTime;
using test::At;

const std::string kCrLf26 = [] {
  std::string s;
  for (int i = 0; i < 26; ++i) s += "\r\n";
  return s;
}();

// Words make a failed comparison readable. The switch has no default, so a compiler that warns
// about unhandled enumerators can point out a new place; until it is added, the "?" matches no
// expected outcome.
std::string PlaceName(Place p) {
  switch (p) {
    case Place::kReopenReport: return "reopen";
    case Place::kRunCycle: return "cycle";
    case Place::kRewriteState: return "rewrite";
    case Place::kEndProgram: return "end";
  }
  return "?";
}

std::string KindName(CycleKind k) {
  switch (k) {
    case CycleKind::kFirst: return "first";
    case CycleKind::kHourly: return "hourly";
    case CycleKind::kForced: return "forced";
    case CycleKind::kSingle: return "single";
    case CycleKind::kChange: return "change";
  }
  return "?";
}

// The date is left out, so equal times on different days compare as equal. The hundredths are kept
// because a key can end a wait in the middle of a second.
std::string TimeOf(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", t.hour, t.minute, t.second, t.hundredths);
  return text;
}

class WaitTest : public test::MonitorTest {
 protected:
  // Clearing firstPass matters: otherwise the wait would return "first" before it looked at the
  // hour or a key. A lastHour equal to the hour of `now` means that hour has had its cycle, so a
  // test of keys is not cut short by an hourly one.
  void Prepare(const std::string& tail, const LocalTime& now, const std::string& lastHour) {
    host.SetTime(now);
    OpenChannels(tail);
    m.firstPass = false;
    m.lastHour = lastHour;
  }

  // The kind of cycle the wait returns, else the place it continues at.
  std::string Wait() {
    // Only Continue is caught. A textio::Error passes through to the test, which
    // CommandFailureKeepsTheCommandsStep relies on.
    try {
      const Waited w = WaitForCycle(m);
      // The leave must be looked at first: a result that leaves still carries a kind, kHourly,
      // which means nothing there and would read as a due cycle.
      if (w.leave) {
        note = w.leave->note;
        return PlaceName(w.leave->place);
      }
      clockText = w.clockText;
      return KindName(w.kind);
    } catch (const Continue& c) {
      return PlaceName(c.place);
    }
  }

  std::string clockText;                // the clock text of the wait that returned a cycle
  ReopenNote note = ReopenNote::kNone;  // the note of a wait that left for ReopenReport

  // WaitKey returns nothing when a key came and throws Continue to end the program, so a plain
  // return counts as "key".
  std::string KeyWait() {
    try {
      WaitKey(m);
      return "key";
    } catch (const Continue& c) {
      return PlaceName(c.place);
    }
  }
};

// ---- When a cycle is due ----

struct DueRow {
  // This also becomes the last part of the test's name, so it must be unique in its table and hold
  // only characters that GoogleTest allows there.
  const char* name;
  std::string tail;
  LocalTime start;
  std::string lastHour;
  bool firstPass;
  LocalTime returnsAt;
  std::string clockText;
  std::string kind;
};

// GoogleTest finds this overload through the row's namespace and prints the name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const DueRow& row, std::ostream* os) { *os << row.name; }

class DueTest : public WaitTest, public ::testing::WithParamInterface<DueRow> {};

TEST_P(DueTest, ReturnsWhenTheCycleIsDue) {
  const DueRow& row = GetParam();
  Prepare(row.tail, row.start, row.lastHour);
  // This overrides the false that Prepare has just set, so it has to come after that call.
  m.firstPass = row.firstPass;
  // Any number other than the expected 630 would do; it shows that the wait itself sets the step.
  m.step = 840;
  EXPECT_EQ(Wait(), row.kind);
  EXPECT_EQ(TimeOf(host.Time()), TimeOf(row.returnsAt));
  EXPECT_EQ(clockText, row.clockText);
  EXPECT_FALSE(m.firstPass);
  EXPECT_EQ(m.lastKey, "");
  EXPECT_EQ(m.step, 630);
  // No pass reads the keyboard without sleeping afterwards, and the loop
  // wakes about once a second, not more often.
  EXPECT_LE(host.ReadKeyCount(), host.WaitCount());
  // A pass that finds no key must sleep before the next read, and the pass that returns the cycle
  // reads none, so reads never outnumber sleeps.
  const LocalTime s = row.start;
  const LocalTime e = row.returnsAt;
  // Hundredths are ignored and both times must lie on the same day. From 09:30:00 to 10:00:00 this
  // gives 1800, so at most 1801 sleeps; a row that returns at once gives 0 and allows one.
  const int seconds = ((e.hour - s.hour) * 60 + e.minute - s.minute) * 60 + e.second - s.second;
  EXPECT_LE(host.WaitCount(), seconds + 1);
}

// Rows whose returnsAt equals their start must return on the first pass, without the clock moving.
// In the others the simulated clock has to reach the due minute through the wait's own sleeps.
INSTANTIATE_TEST_SUITE_P(
    HourlyRule, DueTest,
    ::testing::Values(DueRow{.name = "FirstPassAtOnce",
                             .tail = "/O:LOG.TXT",
                             .start = At(1993, 2, 15, 9, 30),
                             .lastHour = "",
                             .firstPass = true,
                             .returnsAt = At(1993, 2, 15, 9, 30),
                             .clockText = "09:30:00",
                             .kind = "first"},
                      DueRow{.name = "NextFullHour",
                             .tail = "/O:LOG.TXT",
                             .start = At(1993, 2, 15, 9, 30),
                             .lastHour = "09",
                             .firstPass = false,
                             .returnsAt = At(1993, 2, 15, 10, 0),
                             .clockText = "10:00:00",
                             .kind = "hourly"},
                      // A forced cycle at 10:20 counts for its hour: the 10:45 cycle is left out.
                      DueRow{.name = "ForcedCycleSuppressesItsHour",
                             .tail = "/M:45 /O:LOG.TXT",
                             .start = At(1993, 2, 15, 10, 20),
                             .lastHour = "10",
                             .firstPass = false,
                             .returnsAt = At(1993, 2, 15, 11, 45),
                             .clockText = "11:45:00",
                             .kind = "hourly"},
                      DueRow{.name = "WaitBeginsInsideTheMinute",
                             .tail = "/M:45 /O:LOG.TXT",
                             .start = At(1993, 2, 15, 10, 45, 30),
                             .lastHour = "09",
                             .firstPass = false,
                             .returnsAt = At(1993, 2, 15, 10, 45, 30),
                             .clockText = "10:45:30",
                             .kind = "hourly"},
                      // The loop sleeps to the next whole second, not a second from now.
                      DueRow{.name = "SleepsToWholeSeconds",
                             .tail = "/O:LOG.TXT",
                             .start = At(1993, 2, 15, 9, 59, 58, 70),
                             .lastHour = "09",
                             .firstPass = false,
                             .returnsAt = At(1993, 2, 15, 10, 0),
                             .clockText = "10:00:00",
                             .kind = "hourly"},
                      DueRow{.name = "SingleCycleAtOnce",
                             .tail = "/S /O:LOG.TXT",
                             .start = At(1993, 2, 15, 9, 30),
                             .lastHour = "09",
                             .firstPass = false,
                             .returnsAt = At(1993, 2, 15, 9, 30),
                             .clockText = "09:30:00",
                             .kind = "single"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaitTest, SingleCycleNeverReadsTheKeyboard) {
  Prepare("/S /O:LOG.TXT", At(1993, 2, 15, 9, 30), "09");
  // Were this Ctrl-E read, the outcome would be "end" instead of "single".
  host.AddKeys("\x05");
  EXPECT_EQ(Wait(), "single");
  EXPECT_EQ(host.ReadKeyCount(), 0);
}

TEST_F(WaitTest, OneCharacterMinuteNeverRunsAnHourlyCycle) {
  Prepare("/M:5 /O:LOG.TXT", At(1993, 2, 15, 9, 30), "08");
  // Three hours from 09:30 take the wait past minute 5 of the hours 10, 11 and 12. Ending at 12:30
  // shows that none of them started a cycle.
  host.AddKey("\x06", int64_t{3} * 3600 * 1000);
  EXPECT_EQ(Wait(), "forced");
  EXPECT_EQ(TimeOf(host.Time()), "12:30:00.00");
  EXPECT_EQ(m.lastKey, "\x06");
}

TEST_F(WaitTest, KeyIsAnsweredWhenItArrives) {
  Prepare("/O:LOG.TXT", At(1993, 2, 15, 9, 30), "09");
  // The key falls between two whole seconds, so the time 09:30:02.50 shows that the key itself
  // woke the wait, not a timer.
  host.AddKey("\x06", 2500);
  EXPECT_EQ(Wait(), "forced");
  EXPECT_EQ(TimeOf(host.Time()), "09:30:02.50");
}

// The due test comes before the key read: a waiting key stays for later.
// The last key read is still the Ctrl-F of the cycle before: the cycle that
// comes due counts as forced.
TEST_F(WaitTest, DueCycleLeavesAWaitingKey) {
  Prepare("/O:LOG.TXT", At(1993, 2, 15, 10, 0), "09");
  // A wait that read this Ctrl-E before testing the hour would end the program and lose the cycle.
  host.AddKeys("\x05");
  m.lastKey = "\x06";
  EXPECT_EQ(Wait(), "forced");
  EXPECT_EQ(host.ReadKeyCount(), 0);
  EXPECT_EQ(m.lastKey, "\x06");
  EXPECT_EQ(host.terminal.ReadKey().key, "\x05");
}

TEST_F(WaitTest, StopRequestEndsTheProgram) {
  Prepare("/O:LOG.TXT", At(1993, 2, 15, 9, 30), "09");
  // If the stop were missed, this key would end the wait as "forced" five seconds later, so the
  // test fails with a clear word.
  host.AddKey("\x06", 5000);
  host.RequestStop();
  EXPECT_EQ(Wait(), "end");
}

TEST_F(WaitTest, EndOfInputEndsTheProgram) {
  Prepare("/O:LOG.TXT", At(1993, 2, 15, 9, 30), "09");
  host.AddKey("a", 5000);
  host.EndInput();
  EXPECT_EQ(Wait(), "end");
  // The end of input is seen on the pass after the "a" and returns before lastKey is assigned, so
  // the last real key stays.
  EXPECT_EQ(m.lastKey, "a");
  EXPECT_EQ(TimeOf(host.Time()), "09:30:05.00");
}

// ---- The keys ----

struct KeyRow {
  const char* name;
  std::string tail;
  std::string key;
  std::string outcome;  // "forced" (a Ctrl-F behind the key, or the key itself), "end", "reopen"
  // The comparison covers the whole console output, so an ignored key must leave it empty.
  std::string console;
};

void PrintTo(const KeyRow& row, std::ostream* os) { *os << row.name; }

class KeyTest : public WaitTest, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(KeyTest, ActsOnTheKey) {
  const KeyRow& row = GetParam();
  // Hour 12 already has its cycle, so nothing but the keys can end this wait.
  Prepare(row.tail, At(1993, 2, 15, 12, 5), "12");
  host.SetFile("mail.mb", test::MakeBase({}));
  host.SetFile("LOG.TXT", "");
  host.AddKey(row.key);
  // In rows that do not open the view, this is an ordinary letter that the wait reads and ignores
  // before it gets to the Ctrl-F.
  host.AddKey("x");     // the view's last key wait
  host.AddKey("\x06");  // ends the wait when the key let it go on
  EXPECT_EQ(Wait(), row.outcome);
  EXPECT_EQ(host.Console(), row.console);
}

// The stamp is month and day, then hour and minute, after 39 blanks: 15 February, 12:05 gives
// 0215/1205. It follows the start time set in ActsOnTheKey, so the two must change together.
const std::string kNote = std::string(39, ' ') + "0215/1205";

// An empty tail means the reports go to the printer, where Ctrl-K and Ctrl-V do nothing and the
// later Ctrl-F decides. The function key is built with an explicit length because its first byte
// is zero, which would otherwise end the string.
INSTANTIATE_TEST_SUITE_P(
    Commands, KeyTest,
    ::testing::Values(
        KeyRow{"CtrlE", "/O:LOG.TXT", "\x05", "end", ""},
        KeyRow{"CtrlF", "/O:LOG.TXT", "\x06", "forced", ""},
        KeyRow{"CtrlH", "/O:LOG.TXT", "\x08", "forced", "\r\n" + kNote + " [RELEASED HELD  MSGS]"},
        KeyRow{"CtrlI", "/O:LOG.TXT", "\x09", "forced", "\r\n" + kNote + " [HOLD COUNTER PLUS 1]"},
        KeyRow{"CtrlKLog", "/O:LOG.TXT", "\x0b", "reopen", ""},
        KeyRow{"CtrlVLog", "/O:LOG.TXT", "\x16", "reopen",
               kCrLf26 + "   LOG.TXT --> VIEW LOG FILE OPTION SELECTED...\r\n\r\n[END OF LOG.TXT]" +
                   kCrLf26},
        KeyRow{"CtrlKPrinter", "", "\x0b", "forced", ""},
        KeyRow{"CtrlVPrinter", "", "\x16", "forced", ""},
        KeyRow{"FunctionKey", "/O:LOG.TXT", std::string("\0\x3b", 2), "forced", ""},
        KeyRow{"CtrlC", "/O:LOG.TXT", "\x03", "forced", ""},
        KeyRow{"Letter", "/O:LOG.TXT", "e", "forced", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaitTest, CtrlKDeletesTheLog) {
  Prepare("/O:LOG.TXT", At(1993, 2, 15, 12, 5), "12");
  host.AddKeys("\x0b");
  EXPECT_EQ(Wait(), "reopen");
  EXPECT_FALSE(host.Exists("LOG.TXT"));
  // Wait fills the note only from a returned result, so this also shows that clearing the log
  // leaves by return and not by a thrown Continue.
  EXPECT_EQ(note, ReopenNote::kLogCleared);
}

TEST_F(WaitTest, CommandFailureKeepsTheCommandsStep) {
  Prepare("/O:LOG.TXT", At(1993, 2, 15, 12, 5), "12");
  host.SetFile("mail.mb", test::MakeBase({}));
  // Holding the message base makes the Ctrl-I command fail while it works on the file.
  host.HoldFile("mail.mb");
  host.AddKeys("\x09");
  try {
    Wait();
    FAIL() << "no error";
  } catch (const textio::Error& e) {
    EXPECT_EQ(e.number(), 70);
  }
  // The error skips the line that sets the step back to the wait, so the step still tells which
  // command failed.
  EXPECT_EQ(m.step, 900);
}

// ---- WaitKey and HitAnyKey ----

TEST_F(WaitTest, WaitKeyTakesAKeyTypedBefore) {
  Prepare("/O:LOG.TXT", At(1993, 2, 15, 12, 5), "12");
  host.AddKeys("q");
  // WaitKey sets a step of its own while it runs; this value must be back once it returns.
  m.step = 610;
  EXPECT_EQ(KeyWait(), "key");
  EXPECT_EQ(host.WaitCount(), 0);
  EXPECT_EQ(m.step, 610);
  // The key that ends the wait is used up and does not reach the next reader.
  EXPECT_EQ(host.terminal.ReadKey().status, host::KeyRead::Status::kNone);
}

TEST_F(WaitTest, WaitKeySleepsUntilTheKey) {
  Prepare("/O:LOG.TXT", At(1993, 2, 15, 12, 5), "12");
  // An extended key is two bytes but one key. Ninety seconds after 12:05:00 is 12:06:30.
  host.AddKey(std::string("\0\x48", 2), int64_t{90} * 1000);
  EXPECT_EQ(KeyWait(), "key");
  EXPECT_EQ(TimeOf(host.Time()), "12:06:30.00");
  // Each read that finds nothing is followed by a sleep, and the last read finds the key, hence
  // one read more than sleeps.
  EXPECT_LE(host.ReadKeyCount(), host.WaitCount() + 1);
}

TEST_F(WaitTest, WaitKeyEndsTheProgramAtEndOfInputOrStop) {
  Prepare("/O:LOG.TXT", At(1993, 2, 15, 12, 5), "12");
  host.EndInput();
  EXPECT_EQ(KeyWait(), "end");
  // WaitKey tests for a stop before it reads, so the "q" queued next does not count as an answer.
  host.RequestStop();
  host.AddKeys("q");
  EXPECT_EQ(KeyWait(), "end");
}

TEST_F(WaitTest, HitAnyKeyPromptsAndTakesOneKey) {
  Prepare("/O:LOG.TXT", At(1993, 2, 15, 12, 5), "12");
  // The second key shows that the prompt takes just one and leaves what was typed after it.
  host.AddKeys("ab");
  HitAnyKey(m);
  EXPECT_EQ(host.Console(), "\r\n Hit any key to return to system...");
  EXPECT_EQ(host.terminal.ReadKey().key, "b");
}

}  // namespace
}  // namespace tavelo::core
