// The built program printing through a cupsd of the test's own
// (TAVELO_LPT1=cups:QUEUE, CUPS_SERVER at the server's socket): one job per
// cycle with the cycle's blocks as UTF-8 text, and each way the queue can
// refuse, with its note, its explaining line and the state kept, and every
// block printed once when the queue is back; and a server that answers
// too slowly, given up at a stop. Skipped, with the reason, where cupsd
// (or the slow server's python3) cannot run.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/cups_server.h"
#include "support/monitor_fixture.h"
#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/slow_print_server.h"

namespace tavelo::test {
namespace {

const char kStamp[] = "<R:yymmdd/hhmmz>";

TestMessage Msg(uint16_t number) {
  TestMessage msg;
  msg.number = number;
  return msg;
}

std::string Blocks(std::initializer_list<int> numbers) {
  std::string out;
  for (int n : numbers) out += JobText(ReportBlock(n, kStamp));
  return out;
}

// A job's stamps, whatever the minute.
std::string Unstamped(const std::string& job) {
  return std::regex_replace(job, std::regex("R:[0-9]{6}/[0-9]{4}z"), kStamp);
}

class CupsRunTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.problem();
    Board({42, 43, 44});
  }
  void Board(const std::vector<uint16_t>& numbers) {
    std::vector<TestMessage> messages;
    for (uint16_t n : numbers) {
      messages.push_back(Msg(n));
      dir_.Write(std::to_string(n), MessageText(n));
    }
    dir_.Write("mail.mb", MakeBase(messages));
  }
  // One one-shot run, as cron starts it, printing on `printer`.
  RunResult RunOnce(const std::string& printer = "cups:capture") {
    RunOptions o;
    o.args = {"/S"};
    o.directory = dir_.path();
    o.environment = server_.ClientEnvironment();
    o.environment.push_back("TAVELO_LPT1=" + printer);
    return RunWithKeys(o, "");
  }
  std::vector<std::string> Jobs() {
    std::vector<std::string> jobs = server_.Jobs();
    for (std::string& j : jobs) j = Unstamped(j);
    return jobs;
  }

  CupsServer server_;
  ScratchDir dir_;
  bool written_ = dir_.Write("TAVELO.dat", "41\r\n");
};

// Each cycle is one job of its blocks; a cycle that finds nothing sends
// none (the third job holds 46 alone: no empty job came between).
TEST_F(CupsRunTest, OneJobPerCycle) {
  RunResult r = RunOnce();
  EXPECT_EQ(r.exitStatus, 0) << r.errors;
  EXPECT_EQ(r.errors, "");
  ASSERT_TRUE(server_.WaitForJobs(1));
  EXPECT_EQ(dir_.Read("TAVELO.dat"), "44\r\n");

  Board({42, 43, 44, 45});
  EXPECT_EQ(RunOnce().exitStatus, 0);
  ASSERT_TRUE(server_.WaitForJobs(2));
  EXPECT_EQ(RunOnce().exitStatus, 0);
  Board({42, 43, 44, 45, 46});
  EXPECT_EQ(RunOnce().exitStatus, 0);
  ASSERT_TRUE(server_.WaitForJobs(3));
  EXPECT_EQ(Jobs(), (std::vector<std::string>{Blocks({42, 43, 44}), Blocks({45}), Blocks({46})}));
  EXPECT_EQ(dir_.Read("TAVELO.dat"), "46\r\n");
}

struct RefusalRow {
  const char* name;
  std::function<void(CupsServer&)> fail;
  std::function<void(CupsServer&)> mend;
  const char* printer;
  const char* why;  // in the explaining line
};
void PrintTo(const RefusalRow& r, std::ostream* os) { *os << r.name; }

class CupsRefusalRunTest : public CupsRunTest, public testing::WithParamInterface<RefusalRow> {};

// Refused: the run ends with "try again" (75), the device note and the
// explaining line on standard error, the state as it was, nothing printed.
// Mended: the next run prints 42 to 44 in one job, once.
TEST_P(CupsRefusalRunTest, NoteStateAndNothingLostOrDoubled) {
  const RefusalRow& row = GetParam();
  row.fail(server_);
  const RunResult r = RunOnce(row.printer);
  EXPECT_EQ(r.exitStatus, 75) << r.errors;
  EXPECT_TRUE(
      std::regex_search(r.errors, std::regex("^[0-9]{4}/[0-9]{4} \\[OUTPUT DEVICE ERROR\\]\n")))
      << r.errors;
  EXPECT_NE(r.errors.find(row.why), std::string::npos) << r.errors;
  EXPECT_EQ(dir_.Read("TAVELO.dat"), "41\r\n");

  row.mend(server_);
  const RunResult again = RunOnce(row.printer);
  EXPECT_EQ(again.exitStatus, 0) << again.errors;
  ASSERT_TRUE(server_.WaitForJobs(1));
  EXPECT_EQ(Jobs(), std::vector<std::string>{Blocks({42, 43, 44})});
  EXPECT_EQ(dir_.Read("TAVELO.dat"), "44\r\n");
}

void Run(CupsServer& s, const std::vector<std::string>& argv) { ASSERT_EQ(s.Command(argv), ""); }

INSTANTIATE_TEST_SUITE_P(
    Classes, CupsRefusalRunTest,
    testing::Values(
        RefusalRow{.name = "Stopped",
                   .fail =
                       [](CupsServer& s) {
                         Run(s, {"cupsdisable", "-r", "jam", "capture"});
                       },
                   .mend =
                       [](CupsServer& s) {
                         Run(s, {"cupsenable", "capture"});
                       },
                   .printer = "cups:capture",
                   .why = "device timeout (CUPS queue \"capture\" is stopped: jam)"},
        RefusalRow{.name = "Rejecting",
                   .fail =
                       [](CupsServer& s) {
                         Run(s, {"cupsreject", "-r", "moved", "capture"});
                       },
                   .mend =
                       [](CupsServer& s) {
                         Run(s, {"cupsaccept", "capture"});
                       },
                   .printer = "cups:capture",
                   .why = "device timeout (CUPS queue \"capture\" is not accepting jobs: moved)"},
        RefusalRow{.name = "MissingQueue",
                   .fail = [](CupsServer&) {},
                   .mend =
                       [](CupsServer& s) {
                         Run(s, {"lpadmin", "-p", "spare", "-v", s.DeviceUri(), "-E"});
                       },
                   .printer = "cups:spare",
                   .why = "device unavailable (CUPS queue \"spare\": "},
        RefusalRow{
            .name = "ServerDown",
            .fail = [](CupsServer& s) { s.Stop(); },
            .mend = [](CupsServer& s) { ASSERT_TRUE(s.Start()); },
            .printer = "cups:capture",
            .why = "device unavailable (CUPS queue \"capture\": no CUPS server answers at "}),
    [](const testing::TestParamInfo<RefusalRow>& i) { return i.param.name; });

// A server that trickles its answer, a header line every 0.3 s, never
// ends it: a stop ends the one-shot run all the same, at once, as a device
// timeout that the next run tries again, in words that say what happened.
TEST(CupsSlowServerRunTest, AStopEndsARequestTheServerTricklesOn) {
  SlowPrintServer server(SlowMode::kTrickle);
  if (!server.ok()) GTEST_SKIP() << server.problem();
  ScratchDir dir;
  TestMessage msg;
  msg.number = 42;
  ASSERT_TRUE(dir.Write("42", MessageText(42)));
  ASSERT_TRUE(dir.Write("mail.mb", MakeBase({msg})));
  ASSERT_TRUE(dir.Write("TAVELO.dat", "41\r\n"));
  ASSERT_TRUE(dir.MakeDir("home"));
  RunOptions o;
  o.args = {"/S"};
  o.directory = dir.path();
  o.environment = {"CUPS_SERVER=" + server.Socket(), "HOME=" + dir.path() + "/home",
                   "TAVELO_LPT1=cups:q1"};
  ProgramRun run(o);
  ASSERT_TRUE(server.WaitForRequests(1));
  run.Signal(SIGTERM);
  const RunResult r = run.Finish();
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 75) << r.errors;
  EXPECT_TRUE(
      std::regex_search(r.errors, std::regex("^[0-9]{4}/[0-9]{4} \\[OUTPUT DEVICE ERROR\\]\n")))
      << r.errors;
  EXPECT_NE(r.errors.find("device timeout (CUPS queue \"q1\": the request to the CUPS server at " +
                          server.Socket() + " was given up at a stop signal)"),
            std::string::npos)
      << r.errors;
  EXPECT_EQ(r.errors.find("Success"), std::string::npos) << r.errors;
  EXPECT_EQ(dir.Read("TAVELO.dat"), "41\r\n");
}

}  // namespace
}  // namespace tavelo::test
