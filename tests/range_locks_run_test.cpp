// The built program beside another process's lock on part of the message
// base: a lock on the header (where the BBS keeps its hold counter) lets a
// cycle report as usual; a write lock on a record the scan reads gives the
// forward-in-progress note and exit status 75, the state left as it was so
// that the next run repeats the cycle. Runs use TZ=UTC.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/lock_holder.h"
#include "support/monitor_fixture.h"
#include "support/program_run.h"
#include "support/scratch_dir.h"

namespace tavelo::test {
namespace {

using host::LockHolder;
using host::LockKind;

TestMessage Msg(uint16_t number) {
  TestMessage msg;
  msg.number = number;
  return msg;
}

// The text with every report stamp and note stamp replaced by a mark.
std::string Unstamped(const std::string& text) {
  const std::string out = std::regex_replace(text, std::regex("R:[0-9]{6}/[0-9]{4}z"), "<R>");
  return std::regex_replace(out, std::regex("^[0-9]{4}/[0-9]{4}"), "<mmdd/hhmm>");
}

struct Row {
  const char* name;
  LockKind kind;
  int64_t start, length;
  std::vector<int> reported;  // report blocks in the log
  std::string state;          // the state file afterwards
  std::string errors;         // standard error, stamps marked
  int status = 0;             // the exit status
};

void PrintTo(const Row& c, std::ostream* os) { *os << c.name; }

class RangeLockRunTest : public ::testing::TestWithParam<Row> {};

// The state file holds 41, the base 42 and 43 in slots 2 and 3.
TEST_P(RangeLockRunTest, OneShotCycleBesideTheLock) {
  const Row& row = GetParam();
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.Write("TAVELO.dat", "41\r\n"));
  ASSERT_TRUE(dir.Write("mail.mb", MakeBase({Msg(42), Msg(43)})));
  for (int n : {42, 43}) ASSERT_TRUE(dir.Write(std::to_string(n), MessageText(n)));
  LockHolder bbs((dir / "mail.mb").string(), row.kind, row.start, row.length);
  ASSERT_TRUE(bbs.held());

  RunOptions o;
  o.args = {"/S", "/O:log.txt"};
  o.directory = dir.path();
  const RunResult r = RunWithKeys(o, "");

  EXPECT_EQ(r.exitStatus, row.status);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(Unstamped(r.errors), row.errors);
  std::string log;
  for (int n : row.reported) log += ReportBlock(n, "<R>");
  EXPECT_EQ(Unstamped(dir.Read("log.txt").value_or("")), log);
  EXPECT_EQ(dir.Read("TAVELO.dat"), row.state);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, RangeLockRunTest,
    ::testing::Values(
        Row{.name = "LockfOnTheHeader",
            .kind = LockKind::kLockf,
            .start = 0,
            .length = 9,
            .reported = {42, 43},
            .state = "43\r\n",
            .errors = ""},
        Row{.name = "WriteLockOnARecordTheScanReads",
            .kind = LockKind::kOfdWrite,
            .start = 512,
            .length = 512,
            .reported = {},
            .state = "41\r\n",
            .errors = "<mmdd/hhmm> [FORWARD IN PROGRESS]\ntavelo: the message base \"mail.mb\" is "
                      "in use by another program; the next run will try again\n",
            .status = 75}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavelo::test
