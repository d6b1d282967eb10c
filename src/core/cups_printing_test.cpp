// One-shot cycles whose reports print through a CUPS queue (on the test
// double's scripted server): each cycle's blocks go as one job before the
// state rewrite (several, cut where a block begins, when they pass a job's
// byte limit), a job the queue does not take leaves the state before
// its first block, so that the next run prints every block once, a queue
// that holds its jobs is given them, and a queue that is not there ends
// the run.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/monitor.h"
#include "host/fake/host.h"
#include "support/monitor_fixture.h"

namespace tavelo::core {
namespace {

using test::JobText;

using host::CupsOutcome;
using host::FakeCups;
using test::MessageText;
using test::ReportBlock;
using test::TestMessage;

class CupsPrintingTest : public test::MonitorTest {
 protected:
  CupsPrintingTest() {
    host.UseCupsPrinter(host::PrinterSettingOf("cups:office"));
    host.Cups().AddQueue("office");
    std::vector<TestMessage> messages;
    for (int n = 42; n <= 44; ++n) {
      TestMessage msg;
      msg.number = static_cast<uint16_t>(n);
      messages.push_back(msg);
      host.SetFile(std::to_string(n), MessageText(n));
    }
    host.SetFile("TAVELO.dat", "41\r\n");
    host.SetFile("mail.mb", test::MakeBase(messages));
  }

  // One run of the program in one-shot mode, as cron starts it.
  int RunOnce() {
    Monitor monitor{host};
    return core::Run(monitor, "/S");
  }
  const std::vector<host::FakeCupsJob>& Jobs() { return host.Cups().Jobs(); }
  std::vector<std::string> Documents() {
    std::vector<std::string> out;
    for (const host::FakeCupsJob& j : Jobs()) out.push_back(j.document);
    return out;
  }
  // Jobs of two blocks: the third would pass the limit.
  void TwoBlocksAJob() {
    host.SetCupsJobLimit(2 * static_cast<int64_t>(ReportBlock(42).size()) + 1);
  }
};

TEST_F(CupsPrintingTest, EachCycleIsOneJobOfItsBlocks) {
  EXPECT_EQ(RunOnce(), 0);
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Jobs()[0].queue, "office");
  EXPECT_EQ(Jobs()[0].format, "text/plain");
  EXPECT_EQ(Jobs()[0].document, JobText(ReportBlock(42) + ReportBlock(43) + ReportBlock(44)));
  EXPECT_EQ(host.File("TAVELO.dat"), "44\r\n");
  // A cycle that finds nothing new prints nothing.
  EXPECT_EQ(RunOnce(), 0);
  EXPECT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(host.StandardError(), "");
}

struct RefusalRow {
  const char* name;
  std::function<void(FakeCups&)> fail;
  std::function<void(FakeCups&)> mend;
  const char* why;  // the explaining line's reason, after the error's meaning
};
void PrintTo(const RefusalRow& r, std::ostream* os) { *os << r.name; }

class CupsRefusalTest : public CupsPrintingTest, public testing::WithParamInterface<RefusalRow> {};

// The run gives the cycle up with the device note, tells the batch job why
// (the queue and what CUPS said) and keeps the state; once the queue takes
// jobs again the next run prints all three blocks, once.
TEST_P(CupsRefusalTest, NothingLostNothingDoubled) {
  GetParam().fail(host.Cups());
  EXPECT_EQ(RunOnce(), 75);
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(host.File("TAVELO.dat"), "41\r\n");
  const std::string errors = host.StandardError();
  EXPECT_NE(errors.find("0215/1205 [OUTPUT DEVICE ERROR]\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find(GetParam().why), std::string::npos) << errors;

  GetParam().mend(host.Cups());
  EXPECT_EQ(RunOnce(), 0);
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Jobs()[0].document, JobText(ReportBlock(42) + ReportBlock(43) + ReportBlock(44)));
  EXPECT_EQ(host.File("TAVELO.dat"), "44\r\n");
}

const auto kIdle = [](FakeCups& c) { c.SetQueueState("office", 3, true); };

INSTANTIATE_TEST_SUITE_P(
    Classes, CupsRefusalTest,
    testing::Values(
        RefusalRow{.name = "Rejecting",
                   .fail = [](FakeCups& c) { c.SetQueueState("office", 3, false, {}, "Moving"); },
                   .mend = kIdle,
                   .why = "device timeout (CUPS queue \"office\" is not accepting jobs: Moving)"},
        RefusalRow{
            .name = "RejectingAtTheJob",
            .fail =
                [](FakeCups& c) { c.RefuseJobs(1, CupsOutcome::kNotAccepting, "Rejecting Jobs"); },
            .mend = [](FakeCups&) {},
            .why = "device timeout (CUPS queue \"office\" did not take the job: "
                   "Rejecting Jobs)"},
        RefusalRow{
            .name = "ServerGoneAtTheJob",
            .fail =
                [](FakeCups& c) { c.RefuseJobs(1, CupsOutcome::kNoServer, "Connection refused"); },
            .mend = [](FakeCups&) {},
            .why = "device unavailable (CUPS queue \"office\" did not take the job: "
                   "Connection refused)"},
        RefusalRow{.name = "ServerSilent",
                   .fail = [](FakeCups& c) { c.SetServerSilent(true); },
                   .mend = [](FakeCups& c) { c.SetServerSilent(false); },
                   .why = "device timeout (CUPS queue \"office\": no answer from the CUPS "
                          "server at /fake/cups.sock within 60 seconds)"},
        RefusalRow{.name = "ServerDown",
                   .fail = [](FakeCups& c) { c.SetServerUp(false); },
                   .mend = [](FakeCups& c) { c.SetServerUp(true); },
                   .why = "device unavailable (CUPS queue \"office\": no CUPS server answers at "
                          "/fake/cups.sock (Connection refused))"},
        RefusalRow{.name = "OtherRefusal",
                   .fail = [](FakeCups& c) { c.RefuseJobs(1, CupsOutcome::kRefused, "Forbidden"); },
                   .mend = [](FakeCups&) {},
                   .why = "device fault (CUPS queue \"office\" did not take the job: "
                          "Forbidden)"}),
    [](const testing::TestParamInfo<RefusalRow>& i) { return i.param.name; });

// A queue that is stopped or out of paper takes the job and holds it, as
// CUPS's own commands would give it: the run reports, the state names the
// last block, and standard error says once why the job waits and what
// starts the queue again.
TEST_F(CupsPrintingTest, AQueueThatHoldsItsJobsIsGivenThem) {
  host.Cups().SetQueueState("office", 5, true, {"paused"}, "Paused");
  EXPECT_EQ(RunOnce(), 0);
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Jobs()[0].document, JobText(ReportBlock(42) + ReportBlock(43) + ReportBlock(44)));
  EXPECT_EQ(host.File("TAVELO.dat"), "44\r\n");
  EXPECT_EQ(host.StandardError(),
            "tavelo: warning: CUPS queue \"office\" is stopped (Paused); CUPS holds the job until "
            "the queue is started (cupsenable office)\n");
}

// A queue that is not there (a name mistyped, a queue removed) is no
// printer that may come back: the run ends at once with the error end, as
// a setting that can never work does, instead of retrying for ever; the
// line that explains it names the queue, the server and what lists the
// queues. Nothing is reported and the state stays.
TEST_F(CupsPrintingTest, AQueueThatIsNotThereEndsTheRun) {
  host.Cups().RemoveQueue("office");
  Monitor monitor{host};
  EXPECT_EQ(core::Run(monitor, "/S"), 1);
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(host.File("TAVELO.dat"), "41\r\n");
  EXPECT_EQ(host.StandardError(), " ERROR:  76 . 104 .12:05z\n");
  EXPECT_EQ(monitor.outcome.explanation(),
            "tavelo: cannot open the printer \"LPT1:\": path not found (CUPS queue \"office\": "
            "the CUPS server at /fake/cups.sock has no such queue: The printer or class does not "
            "exist.; lpstat -e lists the queues); error 76 at step 104");
}

// A report cut off in the middle (its text file in edit) never reaches the
// job: the job holds 42 and 43 whole, the state names 43, and the next run
// prints 44 alone.
TEST_F(CupsPrintingTest, ReportCutOffIsLeftOutOfTheJob) {
  host.RemoveFile("44");
  EXPECT_EQ(RunOnce(), 75);
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Jobs()[0].document, JobText(ReportBlock(42) + ReportBlock(43)));
  EXPECT_EQ(host.File("TAVELO.dat"), "43\r\n");
  host.SetFile("44", MessageText(44));
  EXPECT_EQ(RunOnce(), 0);
  ASSERT_EQ(Jobs().size(), 2u);
  EXPECT_EQ(Jobs()[1].document, JobText(ReportBlock(44)));
  EXPECT_EQ(host.File("TAVELO.dat"), "44\r\n");
}

// ---- A cycle longer than a job ----

TEST_F(CupsPrintingTest, ACycleLongerThanAJobGoesAsSeveral) {
  TwoBlocksAJob();
  EXPECT_EQ(RunOnce(), 0);
  EXPECT_EQ(Documents(), (std::vector<std::string>{JobText(ReportBlock(42) + ReportBlock(43)),
                                                   JobText(ReportBlock(44))}));
  EXPECT_EQ(host.File("TAVELO.dat"), "44\r\n");
}

// The cycle's second job refused: the first is printed and the state names
// its last block; the next run prints the rest, once.
TEST_F(CupsPrintingTest, ALaterJobRefusedLeavesTheStateAfterTheAcceptedOne) {
  TwoBlocksAJob();
  host.Cups().RefuseJobs(1, CupsOutcome::kRefused, "Forbidden", 1);
  EXPECT_EQ(RunOnce(), 75);
  EXPECT_EQ(Documents(), std::vector<std::string>{JobText(ReportBlock(42) + ReportBlock(43))});
  EXPECT_EQ(host.File("TAVELO.dat"), "43\r\n");
  EXPECT_EQ(RunOnce(), 0);
  EXPECT_EQ(Documents(), (std::vector<std::string>{JobText(ReportBlock(42) + ReportBlock(43)),
                                                   JobText(ReportBlock(44))}));
  EXPECT_EQ(host.File("TAVELO.dat"), "44\r\n");
}

// The first job refused as the third report begins: the two blocks in it
// are lost and the third is cut off; the next run prints all three, once.
TEST_F(CupsPrintingTest, AJobRefusedInsideAReportLosesNothing) {
  TwoBlocksAJob();
  host.Cups().RefuseJobs(1, CupsOutcome::kRefused, "Forbidden");
  EXPECT_EQ(RunOnce(), 75);
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(host.File("TAVELO.dat"), "41\r\n");
  EXPECT_NE(host.StandardError().find("device fault (CUPS queue \"office\" did not take the job: "
                                      "Forbidden)"),
            std::string::npos)
      << host.StandardError();
  EXPECT_EQ(RunOnce(), 0);
  EXPECT_EQ(Documents(), (std::vector<std::string>{JobText(ReportBlock(42) + ReportBlock(43)),
                                                   JobText(ReportBlock(44))}));
  EXPECT_EQ(host.File("TAVELO.dat"), "44\r\n");
}

}  // namespace
}  // namespace tavelo::core
