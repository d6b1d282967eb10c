// The hold and release commands against message bases as a BBS leaves them.
// Every byte the commands must not touch holds a non-zero pattern, and each
// case compares the whole base file before and after.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bbsfiles/message_base.h"
#include "core/monitor.h"
#include "platform/fake_host.h"
#include "support/monitor_fixture.h"
#include "textio/errors.h"

namespace tavelo::core {
namespace {

using platform::Fault;
using platform::FaultRule;
using platform::Service;
using test::MonitorTest;

constexpr int kSlot = bbsfiles::kSlotLength;

// A base of a header slot and one message slot per status. All bytes but the
// hold counter and the status bytes follow a pattern without zeros, so a
// stray write of any byte shows. With lastSlotLength below 512 the file ends
// that many bytes into the last slot.
std::string PatternBase(uint16_t holdCounter, const std::vector<uint8_t>& statuses,
                        int lastSlotLength = kSlot) {
  std::string base((1 + statuses.size()) * kSlot, '\0');
  for (std::size_t i = 0; i < base.size(); ++i) {
    base[i] = static_cast<char>(1 + (i * 7 + i / kSlot) % 251);
  }
  base[7] = static_cast<char>(holdCounter & 0xFF);
  base[8] = static_cast<char>(holdCounter >> 8);
  for (std::size_t k = 0; k < statuses.size(); ++k) {
    base[(k + 1) * kSlot + 9] = static_cast<char>(statuses[k]);
  }
  if (!statuses.empty()) base.resize(base.size() - kSlot + lastSlotLength);
  return base;
}

void SetCounter(std::string& base, uint16_t counter) {
  base[7] = static_cast<char>(counter & 0xFF);
  base[8] = static_cast<char>(counter >> 8);
}

enum class Command { kHold, kRelease };

void RunCommand(Monitor& m, Command c) {
  if (c == Command::kHold) {
    HoldCommand(m);
  } else {
    ReleaseCommand(m);
  }
}

const std::string kHoldConsole = "\r\n" + std::string(39, ' ') + "0215/1205 [HOLD COUNTER PLUS 1]";
const std::string kReleaseConsole =
    "\r\n" + std::string(39, ' ') + "0215/1205 [RELEASED HELD  MSGS]";

struct BaseCase {
  const char* name;
  Command command;
  std::optional<std::string> before;  // nullopt: no mail.mb
  std::string after;
};

std::string With(std::string base, const std::function<void(std::string&)>& change) {
  change(base);
  return base;
}

std::vector<BaseCase> BaseCases() {
  std::vector<BaseCase> cases;
  cases.push_back(
      {"HoldRaisesCounter", Command::kHold, PatternBase(3, {64, 0}), PatternBase(4, {64, 0})});
  cases.push_back(
      {"HoldWraps65535To0", Command::kHold, PatternBase(65535, {}), PatternBase(0, {})});
  cases.push_back({"HoldCounterCarriesIntoHighByte", Command::kHold, PatternBase(255, {}),
                   PatternBase(256, {})});
  cases.push_back({"HoldOnShortBaseWritesOnlyNineBytes", Command::kHold,
                   PatternBase(9, {}).substr(0, 5),
                   With(PatternBase(9, {}).substr(0, 9), [](std::string& b) {
                     b[5] = b[6] = '\0';
                     SetCounter(b, 1);
                   })});
  cases.push_back(
      {"ReleaseWraps0To65535", Command::kRelease, PatternBase(0, {64}), PatternBase(65535, {0})});
  cases.push_back({"ReleaseFiveHeldWithCounterThree", Command::kRelease,
                   PatternBase(3, {64, 1, 64, 64, 0, 64, 64}),
                   PatternBase(65534, {0, 1, 0, 0, 0, 0, 0})});
  cases.push_back({"ReleaseLeavesStatusesBesidesExactly64", Command::kRelease,
                   PatternBase(7, {96, 100, 65, 192, 0, 4}),
                   PatternBase(7, {96, 100, 65, 192, 0, 4})});
  // W = 0: no record is walked, not even the header read as a record.
  cases.push_back({"ReleaseOnBaseShorterThanOneSlot", Command::kRelease,
                   With(PatternBase(2, {}).substr(0, 300), [](std::string& b) { b[9] = 64; }),
                   With(PatternBase(2, {}).substr(0, 300), [](std::string& b) { b[9] = 64; })});
  cases.push_back({"ReleaseOnExactMultipleDoesNotGrow", Command::kRelease, PatternBase(2, {0, 64}),
                   PatternBase(1, {0, 0})});
  // The last slot ends inside the record: a held one is written in full,
  // its missing bytes as the zeros they read as.
  cases.push_back(
      {"ReleaseGrowsShortLastSlotToRecordEnd", Command::kRelease, PatternBase(2, {64, 64}, 100),
       With(PatternBase(0, {0, 0}, 100),
            [](std::string& b) { b.resize(2 * kSlot + bbsfiles::kRecordLength, '\0'); })});
  cases.push_back({"ReleaseLeavesShortLastSlotNotHeld", Command::kRelease,
                   PatternBase(2, {64, 0}, 100), PatternBase(1, {0, 0}, 100)});
  // The last slot ends before its status byte, which reads as 0.
  cases.push_back({"ReleaseLastSlotWithoutStatusByte", Command::kRelease,
                   PatternBase(2, {64, 64}, 9), PatternBase(1, {0, 64}, 9)});
  return cases;
}

class BaseCommandTest : public MonitorTest, public ::testing::WithParamInterface<BaseCase> {};

TEST_P(BaseCommandTest, ChangesExactlyTheBytesNamed) {
  const BaseCase& c = GetParam();
  OpenChannels("");
  if (c.before) host.SetFile("mail.mb", *c.before);

  RunCommand(m, c.command);

  const std::optional<std::string> after = host.File("mail.mb");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, c.after);
  EXPECT_EQ(host.Console(), c.command == Command::kHold ? kHoldConsole : kReleaseConsole);
  EXPECT_FALSE(m.channels.IsOpen(kBase));
  EXPECT_EQ(m.consoleLineCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Bases, BaseCommandTest, ::testing::ValuesIn(BaseCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The walk's first record number is 16-bit: 32766 whole slots still walk,
// from the top down to record 2.
TEST_F(MonitorTest, ReleaseWalksTheLargestBase) {
  std::vector<uint8_t> statuses(32765, 0);
  statuses.front() = 64;
  statuses.back() = 64;
  OpenChannels("");
  host.SetFile("mail.mb", PatternBase(2, statuses));

  ReleaseCommand(m);

  statuses.front() = statuses.back() = 0;
  EXPECT_TRUE(host.File("mail.mb") == PatternBase(0, statuses));
}

TEST_F(MonitorTest, ReleaseOfBaseWith32767SlotsOverflowsAtStep800) {
  std::vector<uint8_t> statuses(32766, 64);
  const std::string before = PatternBase(40, statuses);
  OpenChannels("");
  host.SetFile("mail.mb", before);

  try {
    ReleaseCommand(m);
    FAIL() << "no error raised";
  } catch (const textio::Error& e) {
    EXPECT_EQ(e.number(), textio::kOverflow);
  }
  EXPECT_EQ(m.step, 800);
  EXPECT_TRUE(host.File("mail.mb") == before);
  EXPECT_EQ(host.Console(), "\r\n");
}

// The BBS changes the header between two releases (here while record 2 is
// read, after record 3's release is written): the next counter write starts
// from the header as it stands then, and keeps the BBS's other header bytes.
TEST_F(MonitorTest, ReleaseReadsTheHeaderAfreshBeforeEachCounterWrite) {
  OpenChannels("");
  host.SetFile("mail.mb", PatternBase(5, {64, 64}));
  bool changed = false;
  host.SetReadHook([&](const std::string&, int64_t offset) {
    if (changed || offset != kSlot) return;
    changed = true;
    std::string base = *host.File("mail.mb");
    SetCounter(base, 20);
    base[2] = 'B';
    host.SetFile("mail.mb", base);
  });

  ReleaseCommand(m);

  host.SetReadHook(nullptr);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(host.File("mail.mb") ==
              With(PatternBase(19, {0, 0}), [](std::string& b) { b[2] = 'B'; }));
  EXPECT_EQ(host.Console(), kReleaseConsole);
}

// A failure abandons the command with the step number of the failing
// operation; what was written before it stays written, nothing after it.
struct FailureCase {
  const char* name;
  Command command;
  std::string before;
  std::optional<FaultRule> fault;  // nullopt: the BBS holds mail.mb
  int16_t error;
  int32_t step;
  std::string after;
};

std::vector<FailureCase> FailureCases() {
  const std::string oneHeld = PatternBase(5, {0, 64}, 471);
  const std::string twoHeld = PatternBase(5, {64, 64});
  return {
      {"HoldOnHeldBase", Command::kHold, oneHeld, std::nullopt, 70, 900, oneHeld},
      {"HoldHeaderReadFails", Command::kHold, oneHeld,
       FaultRule{Service::kReadAt, Fault::kIo, "mail.mb"}, 57, 910, oneHeld},
      {"HoldHeaderWriteDiskFull", Command::kHold, oneHeld,
       FaultRule{Service::kWriteAt, Fault::kDiskFull, "mail.mb"}, 61, 920, oneHeld},
      {"HoldHeaderWriteMeetsLock", Command::kHold, oneHeld,
       FaultRule{Service::kWriteAt, Fault::kLockViolation, "mail.mb"}, 70, 920, oneHeld},
      {"ReleaseOnHeldBase", Command::kRelease, oneHeld, std::nullopt, 70, 800, oneHeld},
      {"ReleaseLengthFails", Command::kRelease, oneHeld,
       FaultRule{Service::kLength, Fault::kIo, "mail.mb"}, 57, 800, oneHeld},
      {"ReleaseRecordReadFails", Command::kRelease, oneHeld,
       FaultRule{Service::kReadAt, Fault::kIo, "mail.mb"}, 57, 810, oneHeld},
      {"ReleaseRecordWriteDiskFull", Command::kRelease, oneHeld,
       FaultRule{Service::kWriteAt, Fault::kDiskFull, "mail.mb"}, 61, 820, oneHeld},
      // Record 3 is read and its release written; the fault hits the
      // header read that follows.
      {"ReleaseHeaderReadFails", Command::kRelease, oneHeld,
       FaultRule{Service::kReadAt, Fault::kIo, "mail.mb", 1}, 57, 830, PatternBase(5, {0, 0}, 471)},
      // Records 3 and 2 released before the second header write meets a
      // lock: the counter is lowered for the first only.
      {"ReleaseSecondHeaderWriteMeetsLock", Command::kRelease, twoHeld,
       FaultRule{Service::kWriteAt, Fault::kLockViolation, "mail.mb", 3}, 70, 840,
       PatternBase(4, {0, 0})},
  };
}

class CommandFailureTest : public MonitorTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CommandFailureTest, RaisesWithItsStep) {
  const FailureCase& c = GetParam();
  OpenChannels("");
  host.SetFile("mail.mb", c.before);
  if (c.fault) {
    host.Inject(*c.fault);
  } else {
    host.HoldFile("mail.mb", /*writeLock=*/false);
  }

  try {
    RunCommand(m, c.command);
    FAIL() << "no error raised";
  } catch (const textio::Error& e) {
    EXPECT_EQ(e.number(), c.error);
  }
  EXPECT_EQ(m.step, c.step);
  EXPECT_TRUE(host.File("mail.mb") == c.after);
  EXPECT_EQ(host.Console(), "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Failures, CommandFailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Neither command creates a missing base: its open fails with 53 (the BBS
// may be rebuilding it), at the command's own step, and no file appears.
TEST_F(MonitorTest, CommandsNeverCreateTheBase) {
  OpenChannels("");
  for (const auto& [command, step] : {std::pair{Command::kHold, 900}, {Command::kRelease, 800}}) {
    SCOPED_TRACE(step);
    try {
      RunCommand(m, command);
      ADD_FAILURE() << "no error raised";
    } catch (const textio::Error& e) {
      EXPECT_EQ(e.number(), textio::kFileNotFound);
    }
    EXPECT_EQ(m.step, step);
    EXPECT_TRUE(host.FileNames().empty());
    EXPECT_FALSE(m.channels.IsOpen(kBase));
  }
}

// Inside the whole program: the BBS holds the base while it forwards, the
// command is given up with the forward-in-progress note, the state file is
// stored one lower, and the program goes back to the wait.
struct HeldBaseCase {
  const char* name;
  std::string key;  // Tab and Backspace give the command keys
};

class HeldBaseProgramTest : public MonitorTest,
                            public ::testing::WithParamInterface<HeldBaseCase> {};

TEST_P(HeldBaseProgramTest, ForwardInProgressThenBackToTheWait) {
  test::TestMessage m41;
  m41.number = 41;
  m41.status = 64;
  const std::string base = test::MakeBase({m41}, 1);
  host.SetFile("TAVELO.dat", "41\r\n");
  host.SetFile("mail.mb", base);
  // A read lock: the cycle may read the base, the commands may not write it.
  host.HoldFile("mail.mb", /*writeLock=*/false);
  host.AddKeys(GetParam().key);
  host.EndInput();

  EXPECT_EQ(core::Run(m, "/O:LOG"), 0);

  const std::string note = std::string(39, ' ') + "0215/1205";
  const std::string start =
      std::string("   ") + kBanner + " [LOG]\r\n\r\n\r\n" + test::kColumnHeader;
  EXPECT_EQ(host.Console(), start + "\r\n" + note + " [END OF HOURLY CYCLE]" + "\r\n" + note +
                                " [FORWARD IN PROGRESS]");
  EXPECT_TRUE(host.File("mail.mb") == base);
  // The state keeps 41, reported whole: the next cycle does not repeat it.
  EXPECT_EQ(host.File("TAVELO.dat"), "41\r\n");
}

INSTANTIATE_TEST_SUITE_P(Keys, HeldBaseProgramTest,
                         ::testing::Values(HeldBaseCase{"HoldByTab", "\t"},
                                           HeldBaseCase{"ReleaseByBackspace", "\b"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavelo::core
