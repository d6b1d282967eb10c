#include "core/change_cycles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavelo::core {
namespace {

// One event at a time: a change; a cycle that reads the base's last slot
// (a change, forced or first cycle) or one that does not (hourly); its end,
// whole or with the last slot left; a cycle given up. The expected state is
// asked after each.
struct Event {
  enum Kind { kChange, kCycle, kHourly, kEnd, kLeft, kGiveUp, kAsk } kind;
  int64_t at;
  bool due = false;                               // kAsk: whether a cycle is due at `at`
  std::optional<int64_t> nextDue = std::nullopt;  // kAsk: until when the wait may sleep
};

struct Row {
  const char* name;
  int seconds;
  std::vector<Event> events;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class ChangeCyclesTest : public ::testing::TestWithParam<Row> {};

TEST_P(ChangeCyclesTest, ComeDueAsTheRulesSay) {
  ChangeCycles c(GetParam().seconds);
  for (const Event& e : GetParam().events) {
    switch (e.kind) {
      case Event::kChange: c.Changed(e.at); break;
      case Event::kCycle: c.CycleStarted(e.at, true); break;
      case Event::kHourly: c.CycleStarted(e.at, false); break;
      case Event::kEnd: c.CycleEnded(e.at, false); break;
      case Event::kLeft: c.CycleEnded(e.at, true); break;
      case Event::kGiveUp: c.GaveUp(e.at); break;
      case Event::kAsk:
        EXPECT_EQ(c.Due(e.at), e.due) << "at " << e.at;
        EXPECT_EQ(c.NextDue(), e.nextDue) << "at " << e.at;
        break;
    }
  }
}

using E = Event;
constexpr std::nullopt_t kNever = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Rules, ChangeCyclesTest,
    ::testing::Values(
        Row{.name = "OffNeverDue",
            .seconds = 0,
            .events = {{E::kChange, 0}, {E::kGiveUp, 10}, {E::kAsk, 100'000, false, kNever}}},
        Row{.name = "QuietBoardSleeps", .seconds = 2, .events = {{E::kAsk, 5'000, false, kNever}}},
        // S seconds after the first change, whatever comes after it.
        Row{.name = "DueSSecondsAfterTheFirstChange",
            .seconds = 2,
            .events = {{E::kChange, 1'000},
                       {E::kChange, 2'500},
                       {E::kAsk, 2'999, false, 3'000},
                       {E::kAsk, 3'000, true, 3'000},
                       {E::kCycle, 3'000},
                       {E::kEnd, 3'050},
                       {E::kAsk, 9'000, false, kNever}}},
        // A board that never stops changing: each cycle S seconds after the
        // first change it has not taken, with no ceiling to wait for.
        Row{.name = "ChangesThatNeverStop",
            .seconds = 2,
            .events = {{E::kChange, 0},
                       {E::kChange, 1'000},
                       {E::kAsk, 2'000, true, 2'000},
                       {E::kCycle, 2'000},
                       {E::kChange, 2'010},
                       {E::kEnd, 2'050},
                       {E::kChange, 3'000},
                       {E::kAsk, 4'009, false, 4'010},
                       {E::kAsk, 4'010, true, 4'010}}},
        // An hourly cycle does not read the last slot: the change stays
        // pending for the change cycle.
        Row{.name = "AnHourlyCycleTakesNoChange",
            .seconds = 2,
            .events = {{E::kChange, 1'000},
                       {E::kHourly, 1'500},
                       {E::kEnd, 1'600},
                       {E::kAsk, 2'999, false, 3'000},
                       {E::kAsk, 3'000, true, 3'000}}},
        // The last slot left while the BBS writes it: the change stays
        // pending, S seconds from the cycle's end. The follow-up took no
        // change anew: when it leaves the slot too, nothing more follows.
        Row{.name = "ALeftLastSlotIsFollowedUpOnce",
            .seconds = 2,
            .events = {{E::kChange, 1'000},
                       {E::kCycle, 3'000},
                       {E::kLeft, 3'100},
                       {E::kAsk, 5'099, false, 5'100},
                       {E::kAsk, 5'100, true, 5'100},
                       {E::kCycle, 5'100},
                       {E::kLeft, 5'200},
                       {E::kAsk, 600'000, false, kNever}}},
        // A change during the cycle that left the slot is the one pending;
        // a change before the follow-up makes it take a change anew.
        Row{.name = "ALeftLastSlotWithChangesAroundIt",
            .seconds = 2,
            .events = {{E::kChange, 1'000},
                       {E::kCycle, 3'000},
                       {E::kChange, 3'050},
                       {E::kLeft, 3'100},
                       {E::kAsk, 5'049, false, 5'050},
                       {E::kCycle, 5'050},
                       {E::kLeft, 5'100},
                       {E::kAsk, 7'100, true, 7'100}}},
        // Given up: tried again S seconds later, the pause doubling while the
        // retries are given up too, a minute at most; a cycle that ends whole
        // starts the pauses anew.
        Row{.name = "GivenUpIsRetriedWithPausesThatDouble",
            .seconds = 5,
            .events = {{E::kChange, 5'000},
                       {E::kCycle, 10'000},
                       {E::kGiveUp, 10'000},
                       {E::kAsk, 14'999, false, 15'000},
                       {E::kCycle, 15'000},
                       {E::kGiveUp, 15'100},
                       {E::kAsk, 25'100, true, 25'100},
                       {E::kCycle, 25'100},
                       {E::kGiveUp, 25'100},
                       {E::kAsk, 45'000, false, 45'100},
                       {E::kCycle, 45'100},
                       {E::kGiveUp, 45'100},
                       {E::kAsk, 85'100, true, 85'100},
                       {E::kCycle, 85'100},
                       {E::kGiveUp, 85'100},
                       {E::kAsk, 85'100, false, 145'100},
                       {E::kCycle, 145'100},
                       {E::kGiveUp, 145'100},
                       {E::kAsk, 145'100, false, 205'100},
                       {E::kCycle, 205'100},
                       {E::kEnd, 205'200},
                       {E::kAsk, 205'200, false, kNever},
                       {E::kGiveUp, 205'300},
                       {E::kAsk, 205'300, false, 210'300}}},
        // Changes after a cycle given up are gathered into its retry.
        Row{.name = "ChangesAfterAGiveUpWaitForTheRetry",
            .seconds = 2,
            .events = {{E::kCycle, 10'000},
                       {E::kGiveUp, 10'000},
                       {E::kCycle, 12'000},
                       {E::kGiveUp, 12'000},
                       {E::kChange, 12'500},
                       {E::kAsk, 14'500, false, 16'000},
                       {E::kAsk, 16'000, true, 16'000}}},
        // An hourly cycle in between takes neither the retry nor the change.
        Row{.name = "AnHourlyCycleLeavesTheRetry",
            .seconds = 2,
            .events = {{E::kCycle, 10'000},
                       {E::kGiveUp, 10'000},
                       {E::kChange, 10'100},
                       {E::kHourly, 11'000},
                       {E::kEnd, 11'500},
                       {E::kAsk, 11'999, false, 12'000},
                       {E::kAsk, 12'000, true, 12'000}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavelo::core
