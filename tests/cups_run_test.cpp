// The built program printing through a cupsd of the test's own
// (TAVELO_LPT1=cups:QUEUE, CUPS_SERVER at the server's socket): one job per
// cycle with the cycle's blocks as UTF-8 text; a stopped queue given the
// job, which it prints once started; each way the queue can refuse, with
// its note, its explaining line and the state kept, and every block
// printed once when the queue is back; a queue that is not there, which
// ends the run; and a server that answers too slowly, given up at a stop.
// Skipped, with the reason, where cupsd (or the slow server's python3)
// cannot run.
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

// A CUPS command against the test's server, which must succeed.
void Admin(CupsServer& s, const std::vector<std::string>& argv) { ASSERT_EQ(s.Command(argv), ""); }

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

INSTANTIATE_TEST_SUITE_P(
    Classes, CupsRefusalRunTest,
    testing::Values(
        RefusalRow{.name = "Rejecting",
                   .fail =
                       [](CupsServer& s) {
                         Admin(s, {"cupsreject", "-r", "moved", "capture"});
                       },
                   .mend =
                       [](CupsServer& s) {
                         Admin(s, {"cupsaccept", "capture"});
                       },
                   .printer = "cups:capture",
                   .why = "device timeout (CUPS queue \"capture\" is not accepting jobs: moved)"},
        RefusalRow{
            .name = "ServerDown",
            .fail = [](CupsServer& s) { s.Stop(); },
            .mend = [](CupsServer& s) { ASSERT_TRUE(s.Start()); },
            .printer = "cups:capture",
            .why = "device unavailable (CUPS queue \"capture\": no CUPS server answers at "}),
    [](const testing::TestParamInfo<RefusalRow>& i) { return i.param.name; });

// A stopped queue (cupsdisable) is given the job, as lp would give it: the
// run ends as at any good end, the state names the last report, and a
// warning says that CUPS holds the job and what starts the queue; once
// started, the queue prints the job.
TEST_F(CupsRunTest, AStoppedQueueIsGivenTheJob) {
  Admin(server_, {"cupsdisable", "-r", "jam", "capture"});
  const RunResult r = RunOnce();
  EXPECT_EQ(r.exitStatus, 0) << r.errors;
  EXPECT_EQ(r.errors,
            "tavelo: warning: CUPS queue \"capture\" is stopped (jam); CUPS holds the job until "
            "the queue is started (cupsenable capture)\n");
  EXPECT_EQ(dir_.Read("TAVELO.dat"), "44\r\n");
  EXPECT_TRUE(Jobs().empty());
  Admin(server_, {"cupsenable", "capture"});
  ASSERT_TRUE(server_.WaitForJobs(1));
  EXPECT_EQ(Jobs(), std::vector<std::string>{Blocks({42, 43, 44})});
}

// A queue that is not there (a name mistyped) ends the run with the error
// end (status 1), not a retry for ever: the line says which queue, on
// which server, and what lists the queues there. Nothing printed, the
// state as it was.
TEST_F(CupsRunTest, AQueueThatIsNotThereEndsTheRun) {
  const RunResult r = RunOnce("cups:capturr");
  EXPECT_EQ(r.exitStatus, 1) << r.errors;
  EXPECT_TRUE(std::regex_search(r.errors, std::regex("^ ERROR:  76 . 104 .[0-9]{2}:[0-9]{2}z\n")))
      << r.errors;
  EXPECT_NE(r.errors.find(
                "tavelo: cannot open the printer \"LPT1:\": path not found (CUPS queue "
                "\"capturr\": the CUPS server at " +
                server_.Socket() +
                " has no such queue: The printer or class does not exist. "
                "(client-error-not-found); lpstat -e lists the queues); error 76 at step 104\n"),
            std::string::npos)
      << r.errors;
  EXPECT_EQ(dir_.Read("TAVELO.dat"), "41\r\n");
}

// tavelo --check asks the queue as CUPS has it, prints nothing, and says
// what a run would meet: a queue that takes jobs, one that holds them, one
// that is not there (the start ends), a server that does not answer.
TEST_F(CupsRunTest, TheCheckSaysHowTheQueueStands) {
  const auto check = [&](const std::string& printer) {
    RunOptions o;
    o.args = {"--check", "/S"};
    o.directory = dir_.path();
    o.environment = server_.ClientEnvironment();
    o.environment.push_back("TAVELO_LPT1=" + printer);
    return RunWithKeys(o, "");
  };
  const auto line = [](const RunResult& r) {
    const std::size_t at = r.output.find("printer: ");
    return at == std::string::npos || at < 5
               ? std::string()
               : r.output.substr(at - 5, r.output.find('\n', at) - (at - 5));
  };
  RunResult r = check("cups:capture");
  EXPECT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(line(r), "ok   printer: CUPS queue \"capture\" takes jobs (UTF-8 text)");
  Admin(server_, {"cupsdisable", "-r", "jam", "capture"});
  r = check("cups:capture");
  EXPECT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(line(r),
            "warn printer: CUPS queue \"capture\" is stopped (jam): CUPS holds the jobs until it "
            "prints; mend: cupsenable capture");
  Admin(server_, {"cupsenable", "capture"});
  r = check("cups:capturr");
  EXPECT_EQ(r.exitStatus, 1) << r.output;
  EXPECT_EQ(line(r), "FAIL printer: CUPS queue \"capturr\": the CUPS server at " +
                         server_.Socket() +
                         " has no such queue: The printer or class does not exist. "
                         "(client-error-not-found); lpstat -e lists the queues; mend: set "
                         "TAVELO_LPT1=cups:QUEUE to a queue lpstat -e lists");
  server_.Stop();
  r = check("cups:capture");
  EXPECT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_TRUE(std::regex_match(
      line(r), std::regex("warn printer: CUPS queue \"capture\": no CUPS server answers at " +
                          server_.Socket() +
                          " \\((No such file or directory|Connection refused)\\): the reports "
                          "wait until it answers; mend: systemctl start cups \\(for a server on "
                          "this machine\\)")))
      << line(r);
  ASSERT_TRUE(server_.Start());
  EXPECT_TRUE(server_.Jobs().empty());
  EXPECT_EQ(dir_.Read("TAVELO.dat"), "41\r\n");
}

// A server that cannot be reached is named by its address, with the
// system's reason for it: the socket's path that is not there, a port
// where nothing listens.
TEST_F(CupsRunTest, AServerNotReachedIsNamedWithTheReason) {
  struct Row {
    std::string server;
    std::string said;
  };
  const Row rows[] = {
      {dir_.path() + "/no.sock", dir_.path() + "/no.sock (No such file or directory)"},
      {"127.0.0.1:9", "127.0.0.1:9 (Connection refused)"},
  };
  for (const Row& row : rows) {
    RunOptions o;
    o.args = {"/S"};
    o.directory = dir_.path();
    o.environment = {"CUPS_SERVER=" + row.server, "HOME=" + dir_.path(),
                     "TAVELO_LPT1=cups:capture"};
    const RunResult r = RunWithKeys(o, "");
    EXPECT_EQ(r.exitStatus, 75) << r.errors;
    EXPECT_NE(r.errors.find("(CUPS queue \"capture\": no CUPS server answers at " + row.said +
                            "); the next run will try again\n"),
              std::string::npos)
        << r.errors;
  }
}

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
