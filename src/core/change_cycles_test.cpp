#include "core/change_cycles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavelo::core {
namespace {

// One event at a time: a change, a cycle starting, a cycle given up; the
// expected state is asked after each.
struct Event {
  enum Kind { kChange, kCycle, kGiveUp, kAsk } kind;
  int64_t at;
  std::optional<ChangeCycle> due = std::nullopt;  // kAsk: what is due at `at`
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
      case Event::kCycle: c.CycleStarted(e.at); break;
      case Event::kGiveUp: c.GaveUp(e.at); break;
      case Event::kAsk:
        EXPECT_EQ(c.Due(e.at), e.due) << "at " << e.at;
        EXPECT_EQ(c.NextDue(), e.nextDue) << "at " << e.at;
        break;
    }
  }
}

using E = Event;
constexpr auto kSettled = ChangeCycle::kSettled;
constexpr auto kOngoing = ChangeCycle::kOngoing;

INSTANTIATE_TEST_SUITE_P(
    Rules, ChangeCyclesTest,
    ::testing::Values(Row{.name = "OffNeverDue",
                          .seconds = 0,
                          .events = {{E::kChange, 0},
                                     {E::kAsk, 100'000, std::nullopt, std::nullopt}}},
                      Row{.name = "QuietBoardSleeps",
                          .seconds = 2,
                          .events = {{E::kAsk, 5'000, std::nullopt, std::nullopt}}},
                      // Quiet for S seconds after the last change.
                      Row{.name = "SettlesAfterTheLastChange",
                          .seconds = 2,
                          .events = {{E::kChange, 1'000},
                                     {E::kAsk, 2'999, std::nullopt, 3'000},
                                     {E::kChange, 2'500},
                                     {E::kAsk, 4'499, std::nullopt, 4'500},
                                     {E::kAsk, 4'500, kSettled, 4'500},
                                     {E::kCycle, 4'500},
                                     {E::kAsk, 9'000, std::nullopt, std::nullopt}}},
                      // Changes every second for ever: the cycle comes 30 s after the
                      // first, scanned as an hourly cycle; then the next burst begins.
                      Row{.name = "ChangesThatNeverStop",
                          .seconds = 2,
                          .events = {{E::kChange, 0},
                                     {E::kChange, 1'000},
                                     {E::kChange, 29'000},
                                     {E::kAsk, 29'999, std::nullopt, 30'000},
                                     {E::kChange, 30'000},
                                     {E::kAsk, 30'000, kOngoing, 30'000},
                                     {E::kCycle, 30'000},
                                     {E::kChange, 30'500},
                                     {E::kAsk, 31'000, std::nullopt, 32'500}}},
                      // A busy note: tried again at the latest 60 s later, never sooner
                      // than S seconds; a change in between settles as usual.
                      Row{.name = "GivenUpIsRetriedWithinAMinute",
                          .seconds = 5,
                          .events = {{E::kCycle, 10'000},
                                     {E::kGiveUp, 10'000},
                                     {E::kAsk, 11'000, std::nullopt, 70'000},
                                     {E::kAsk, 70'000, kSettled, 70'000}}},
                      Row{.name = "GivenUpIsRetriedAtTheNextChange",
                          .seconds = 5,
                          .events = {{E::kCycle, 10'000},
                                     {E::kGiveUp, 10'000},
                                     {E::kChange, 11'000},
                                     {E::kAsk, 15'999, std::nullopt, 16'000},
                                     {E::kAsk, 16'000, kSettled, 16'000}}},
                      Row{.name = "GivenUpNeverSoonerThanSettled",
                          .seconds = 5,
                          .events = {{E::kChange, 9'000},
                                     {E::kGiveUp, 10'000},
                                     {E::kAsk, 14'000, std::nullopt, 15'000},
                                     {E::kAsk, 15'000, kSettled, 15'000}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavelo::core
