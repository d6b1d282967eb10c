// Another program's locks on some bytes of the message base count where
// they lie, as deny-none sharing has it: a cycle, Ctrl-I
// and Ctrl-H open the base whatever range is locked, and only a transfer
// that touches locked bytes fails (70, a forward in progress, tried again
// by the next cycle). For reading a write lock counts, for writing any.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/monitor.h"
#include "host/fake/host.h"
#include "support/monitor_fixture.h"
#include "textio/errors.h"

namespace tavelo::core {
namespace {

using host::HeldLock;
using test::MonitorTest;

constexpr int64_t kSlot = 512;
constexpr int64_t kHeader = 9;  // the BaseHeader's bytes in slot 1

test::TestMessage Msg(uint16_t number, uint8_t status = 0) {
  test::TestMessage msg;
  msg.number = number;
  msg.status = status;
  return msg;
}

// The bytes of slot n (from 1, the header slot).
HeldLock OnSlot(int64_t n, bool write = true) {
  return {.write = write, .start = (n - 1) * kSlot, .length = kSlot};
}

struct CycleRow {
  const char* name;
  HeldLock lock;
  std::vector<int> reported;  // the report blocks in the log
  std::string state;          // the state file afterwards
  std::string errors = "";    // standard error of the one-shot run
  int status = 0;             // the one-shot run's exit status
};

void PrintTo(const CycleRow& c, std::ostream* os) { *os << c.name; }

class CycleRangeLockTest : public MonitorTest, public ::testing::WithParamInterface<CycleRow> {};

// The base holds 42, 43 and 44 in slots 2 to 4; the state file 41.
TEST_P(CycleRangeLockTest, OnlyTheTransfersOverLockedBytesFail) {
  const CycleRow& row = GetParam();
  host.SetFile("TAVELO.dat", "41\r\n");
  host.SetFile("mail.mb", test::MakeBase({Msg(42), Msg(43), Msg(44)}));
  for (int n : {42, 43, 44}) host.SetFile(std::to_string(n), test::MessageText(n));
  host.HoldFile("mail.mb", row.lock);

  EXPECT_EQ(core::Run(m, "/S /O:LOG.TXT"), row.status);

  std::string log;
  for (int n : row.reported) log += test::ReportBlock(n);
  EXPECT_EQ(Log(), log);
  EXPECT_EQ(host.File("TAVELO.dat"), row.state);
  EXPECT_EQ(host.StandardError(), row.errors);
}

const std::string kForwardOneShot =
    "0215/1205 [FORWARD IN PROGRESS]\ntavelo: the message base \"mail.mb\" is in use by another "
    "program; the next run will try again\n";

INSTANTIATE_TEST_SUITE_P(Locks, CycleRangeLockTest,
                         ::testing::Values(
                             // The scan never reads the header of a base of whole slots.
                             CycleRow{.name = "WriteLockOnTheHeader",
                                      .lock = {.write = true, .start = 0, .length = kHeader},
                                      .reported = {42, 43, 44},
                                      .state = "44\r\n"},
                             CycleRow{.name = "ReadLockOnARecordTheScanReads",
                                      .lock = OnSlot(3, false),
                                      .reported = {42, 43, 44},
                                      .state = "44\r\n"},
                             // The first reading of the base takes its top slots in one
                             // transfer: nothing is reported, the state still names the
                             // last message reported whole, and the run ends with 75.
                             CycleRow{.name = "WriteLockOnARecordTheScanReads",
                                      .lock = OnSlot(3),
                                      .reported = {},
                                      .state = "41\r\n",
                                      .errors = kForwardOneShot,
                                      .status = 75},
                             // The slot after the last, where the BBS appends: the probe reads it.
                             CycleRow{.name = "WriteLockWhereTheBbsAppends",
                                      .lock = {.write = true, .start = 4 * kSlot, .length = 0},
                                      .reported = {},
                                      .state = "41\r\n",
                                      .errors = kForwardOneShot,
                                      .status = 75},
                             CycleRow{.name = "WriteLockOnTheWholeBase",
                                      .lock = {.write = true},
                                      .reported = {},
                                      .state = "41\r\n",
                                      .errors = kForwardOneShot,
                                      .status = 75}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CommandRow {
  const char* name;
  bool release;  // Ctrl-H, else Ctrl-I
  HeldLock lock;
  int error = 0;  // 0: the command ends with its note
  int step = 0;   // the step of the failure
  uint16_t counter;
  std::vector<uint8_t> statuses;  // of slots 2 to 4 afterwards
};

void PrintTo(const CommandRow& c, std::ostream* os) { *os << c.name; }

class CommandRangeLockTest : public MonitorTest,
                             public ::testing::WithParamInterface<CommandRow> {};

// The base holds three messages, the first and the last held (status 64),
// and a hold counter of 2.
TEST_P(CommandRangeLockTest, OnlyTheTransfersOverLockedBytesFail) {
  const CommandRow& row = GetParam();
  OpenChannels("");
  host.SetFile("mail.mb", test::MakeBase({Msg(42, 64), Msg(43), Msg(44, 64)}, 2));
  host.HoldFile("mail.mb", row.lock);
  int error = 0;
  try {
    if (row.release) {
      ReleaseCommand(m);
    } else {
      HoldCommand(m);
    }
  } catch (const textio::Error& e) {
    error = e.number();
  }
  EXPECT_EQ(error, row.error);
  if (error != 0) {
    EXPECT_EQ(m.step, row.step);
  }
  const std::string base = host.File("mail.mb").value_or("");
  const std::vector<test::TestMessage> after = {Msg(42, row.statuses[0]), Msg(43, row.statuses[1]),
                                                Msg(44, row.statuses[2])};
  EXPECT_TRUE(base == test::MakeBase(after, row.counter)) << "the base changed otherwise";
}

INSTANTIATE_TEST_SUITE_P(
    Locks, CommandRangeLockTest,
    ::testing::Values(CommandRow{.name = "HoldWithRecord3Locked",
                                 .release = false,
                                 .lock = OnSlot(3),
                                 .counter = 3,
                                 .statuses = {64, 0, 64}},
                      CommandRow{.name = "HoldWithTheHeaderWriteLocked",
                                 .release = false,
                                 .lock = {.write = true, .start = 0, .length = kHeader},
                                 .error = textio::kPermissionDenied,
                                 .step = 910,
                                 .counter = 2,
                                 .statuses = {64, 0, 64}},
                      CommandRow{.name = "HoldWithTheHeaderReadLocked",
                                 .release = false,
                                 .lock = {.write = false, .start = 0, .length = kHeader},
                                 .error = textio::kPermissionDenied,
                                 .step = 920,
                                 .counter = 2,
                                 .statuses = {64, 0, 64}},
                      // A record the walk only reads may be read-locked.
                      CommandRow{.name = "ReleaseWithAnUnheldRecordReadLocked",
                                 .release = true,
                                 .lock = OnSlot(3, false),
                                 .counter = 0,
                                 .statuses = {0, 0, 0}},
                      // The walk goes down from the end: the last record is released and
                      // counted before the lock on another stops it, at the read of a
                      // write-locked record, at the write of a read-locked one.
                      CommandRow{.name = "ReleaseWithAnUnheldRecordWriteLocked",
                                 .release = true,
                                 .lock = OnSlot(3),
                                 .error = textio::kPermissionDenied,
                                 .step = 810,
                                 .counter = 1,
                                 .statuses = {64, 0, 0}},
                      CommandRow{.name = "ReleaseWithAHeldRecordReadLocked",
                                 .release = true,
                                 .lock = OnSlot(2, false),
                                 .error = textio::kPermissionDenied,
                                 .step = 820,
                                 .counter = 1,
                                 .statuses = {64, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavelo::core
