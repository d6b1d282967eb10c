// The hold and release commands against message bases as a BBS leaves them.
// Every byte the commands must not touch holds a non-zero pattern, and each
// case compares the whole base file before and after.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bbsfiles/message_base.h"
#include "core/monitor.h"
#include "host/fake/forwarding_seams.h"
#include "host/fake/host.h"
#include "support/monitor_fixture.h"
#include "textio/errors.h"

namespace tavelo::core {
namespace {

using host::Fault;
using host::FaultRule;
using host::Service;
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
  // The last slot ends inside the record: only its status byte is written,
  // and the file keeps its length.
  cases.push_back({"ReleaseKeepsTheLengthOfAShortLastSlot", Command::kRelease,
                   PatternBase(2, {64, 64}, 100), PatternBase(0, {0, 0}, 100)});
  cases.push_back({"ReleaseStatusByteThatEndsTheFile", Command::kRelease,
                   PatternBase(2, {0, 64}, 10), PatternBase(1, {0, 0}, 10)});
  cases.push_back({"ReleaseLeavesShortLastSlotNotHeld", Command::kRelease,
                   PatternBase(2, {64, 0}, 100), PatternBase(1, {0, 0}, 100)});
  // The last slot ends before its status byte, which reads as 0.
  cases.push_back({"ReleaseLastSlotWithoutStatusByte", Command::kRelease,
                   PatternBase(2, {64, 64}, 9), PatternBase(1, {0, 64}, 9)});
  return cases;
}

void PrintTo(const BaseCase& c, std::ostream* os) { *os << c.name; }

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
  EXPECT_EQ(m.paging.consoleLineCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Bases, BaseCommandTest, ::testing::ValuesIn(BaseCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The walk goes from the top down to record 2 on large bases too.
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

// A base of 32767 whole slots and more: the walk's record number is not
// held in 16 bits, so it does not overflow; every held record is released,
// the first at slot 32767 and the last at slot 2, and the counter, lowered
// 32766 times, wraps below 0.
TEST_F(MonitorTest, ReleaseOfBaseWith32767SlotsReleasesEveryHeldRecord) {
  std::vector<uint8_t> statuses(32766, 64);
  OpenChannels("");
  host.SetFile("mail.mb", PatternBase(40, statuses));

  ReleaseCommand(m);

  EXPECT_TRUE(host.File("mail.mb") ==
              PatternBase(static_cast<uint16_t>(40 - 32766), std::vector<uint8_t>(32766, 0)));
  EXPECT_EQ(host.Console(), kReleaseConsole);
}

// The BBS beside the commands: right before each write of a command it
// stores a new read count (bytes 2 and 3) in every slot, the header's among
// them (where they are the BBS's own header bytes), as a BBS counting reads
// does. Each write is noted: where it went and how many bytes it wrote.
class BbsBesideHost : public host::FakeHost {
 public:
  struct Write {
    int64_t offset;
    std::size_t count;
    bool operator==(const Write&) const = default;
  };

  class Bbs : public host::ForwardingFileSystem {
   public:
    explicit Bbs(BbsBesideHost& h) : ForwardingFileSystem(h.files), host_(h) {}
    Fault WriteRecordAt(host::Handle handle, int64_t offset, const void* buffer, std::size_t count,
                        std::size_t* done) override {
      host_.writes.push_back({offset, count});
      host_.SetFile("mail.mb",
                    WithReadCounts(*host_.File("mail.mb"), static_cast<int>(host_.writes.size())));
      return ForwardingFileSystem::WriteRecordAt(handle, offset, buffer, count, done);
    }

   private:
    BbsBesideHost& host_;
  };

  // The base with the read count of pass k in every slot that holds it.
  static std::string WithReadCounts(std::string base, int k) {
    for (std::size_t at = 0; at + 4 <= base.size(); at += kSlot) {
      base[at + 2] = static_cast<char>(0xA0 + k);
      base[at + 3] = static_cast<char>(0x50 + k);
    }
    return base;
  }

  std::vector<Write> writes;
  Bbs bbs{*this};
  host::Host seams{bbs, board, printers, terminal, clock, stop};
};

struct BbsBesideCase {
  const char* name;
  Command command;
  std::string before;
  std::string after;  // before the BBS's read counts of its last pass
  std::vector<BbsBesideHost::Write> writes;
};

void PrintTo(const BbsBesideCase& c, std::ostream* os) { *os << c.name; }

std::vector<BbsBesideCase> BbsBesideCases() {
  return {
      {.name = "Hold",
       .command = Command::kHold,
       .before = PatternBase(3, {64, 0}),
       .after = PatternBase(4, {64, 0}),
       .writes = {{7, 2}}},
      // Slot 5 lies past the end; slots 4 and 2 are held.
      {.name = "Release",
       .command = Command::kRelease,
       .before = PatternBase(3, {64, 0, 64}),
       .after = PatternBase(1, {0, 0, 0}),
       .writes = {{3 * kSlot + 9, 1}, {7, 2}, {kSlot + 9, 1}, {7, 2}}},
      {.name = "ReleaseNothingHeld",
       .command = Command::kRelease,
       .before = PatternBase(3, {0, 96}),
       .after = PatternBase(3, {0, 96}),
       .writes = {}},
  };
}

class BbsBesideTest : public ::testing::TestWithParam<BbsBesideCase> {
 protected:
  BbsBesideTest() {
    host.SetTime(test::At(1993, 2, 15, 12, 5));
    m.channels.Open("CONS:", kConsole, textio::Mode::kOutput);
  }

  BbsBesideHost host;
  Monitor m{host.seams};
};

// Every byte but the counter and the released status bytes is the BBS's:
// the commands write those bytes alone, so nothing the BBS stored between
// their reads and their writes is undone.
TEST_P(BbsBesideTest, WritesOnlyTheBytesTheyChange) {
  const BbsBesideCase& c = GetParam();
  host.SetFile("mail.mb", c.before);

  RunCommand(m, c.command);

  EXPECT_EQ(host.writes, c.writes);
  const std::string expected =
      c.writes.empty() ? c.after
                       : BbsBesideHost::WithReadCounts(c.after, static_cast<int>(c.writes.size()));
  EXPECT_TRUE(host.File("mail.mb") == expected);
  EXPECT_EQ(host.Console(), c.command == Command::kHold ? kHoldConsole : kReleaseConsole);
}

INSTANTIATE_TEST_SUITE_P(Commands, BbsBesideTest, ::testing::ValuesIn(BbsBesideCases()),
                         [](const auto& info) { return std::string(info.param.name); });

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
      {"ReleaseStatusByteMeetsLock", Command::kRelease, oneHeld,
       FaultRule{Service::kWriteAt, Fault::kLockViolation, "mail.mb"}, 70, 820, oneHeld},
      // Record 3 is released and counted; the write of record 2's status
      // byte fails, and record 2 stays held.
      {"ReleaseSecondStatusWriteDiskFull", Command::kRelease, twoHeld,
       FaultRule{Service::kWriteAt, Fault::kDiskFull, "mail.mb", 2}, 61, 820,
       PatternBase(4, {64, 0})},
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

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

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

void PrintTo(const HeldBaseCase& c, std::ostream* os) { *os << c.name; }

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
