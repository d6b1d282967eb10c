// The report channel on a printer that prints through a CUPS queue: the
// blocks between two commits go as one job (several, at the job's byte
// limit), a job the queue does not take raises the queue's error and
// counts its blocks as lost, and a block cut off never reaches a job.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "support/channels_fixture.h"

namespace tavelo::textio {
namespace {

using host::CupsOutcome;
using host::FakeCups;

struct CupsChannelsTest : testing::Test {
  CupsChannelsTest() {
    host.UseCupsPrinter(host::PrinterSettingOf("cups:office"));
    host.Cups().AddQueue("office");
    channels.Open("LPT1:", 2, Mode::kOutput);
  }
  void Block(const std::string& line) {
    channels.Print(2, line, true);
    channels.EndBlock(2);
  }
  const std::vector<host::FakeCupsJob>& Jobs() { return host.Cups().Jobs(); }
  std::vector<std::string> Documents() {
    std::vector<std::string> out;
    for (const host::FakeCupsJob& j : Jobs()) out.push_back(j.document);
    return out;
  }
  // The printer opened again with jobs of at most `bytes` bytes.
  void JobLimit(int64_t bytes) {
    host.SetCupsJobLimit(bytes);
    channels.Close(2);
    channels.Open("LPT1:", 2, Mode::kOutput);
  }

  host::FakeHost host;
  Channels channels{host};
};

TEST_F(CupsChannelsTest, BlocksBetweenCommitsAreOneJob) {
  Block("first");
  Block("second");
  channels.Commit(2);
  channels.Commit(2);  // nothing new: no job
  Block("third");
  channels.Commit(2);
  ASSERT_EQ(Jobs().size(), 2u);
  EXPECT_EQ(Jobs()[0].document, "first\nsecond\n");
  EXPECT_EQ(Jobs()[1].document, "third\n");
  EXPECT_EQ(channels.TakeLostBlocks(2), 0);
}

// The printer's own rules hold in the job: a line of 100 bytes goes on
// over two lines of the page, as on a printer.
TEST_F(CupsChannelsTest, PrinterLinesWrapAtItsWidth) {
  channels.SetWidth(2, 80);
  Block(std::string(100, 'x'));
  channels.Commit(2);
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Jobs()[0].document, std::string(80, 'x') + "\n" + std::string(20, 'x') + "\n");
}

struct RefusalRow {
  const char* name;
  std::function<void(FakeCups&)> setUp;
  int error;
};
void PrintTo(const RefusalRow& r, std::ostream* os) { *os << r.name; }

class CupsRefusalTest : public CupsChannelsTest, public testing::WithParamInterface<RefusalRow> {};

// The commit raises the queue's error; every block of the job is lost, and
// the failure names the queue and what the server said.
TEST_P(CupsRefusalTest, CommitRaisesAndLosesTheJob) {
  Block("first");
  Block("second");
  GetParam().setUp(host.Cups());
  const Error e = RaisedBy([&] { channels.Commit(2); });
  EXPECT_EQ(e.number(), GetParam().error);
  const Failure& f = e.failure();
  EXPECT_EQ(f.operation, Operation::kWrite);
  EXPECT_EQ(f.channel, 2);
  EXPECT_NE(f.message.find("CUPS queue \"office\""), std::string::npos) << f.message;
  EXPECT_EQ(channels.TakeLostBlocks(2), 2);
  EXPECT_TRUE(Jobs().empty());
  // The retried rewrite's commit has nothing left to send.
  channels.Commit(2);
  EXPECT_TRUE(Jobs().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Classes, CupsRefusalTest,
    testing::Values(
        RefusalRow{.name = "Rejecting",
                   .setUp = [](FakeCups& c) { c.SetQueueState("office", 3, false); },
                   .error = kDeviceTimeout},
        RefusalRow{.name = "RejectedAtTheJob",
                   .setUp =
                       [](FakeCups& c) {
                         c.RefuseJobs(1, CupsOutcome::kNotAccepting, "not accepting jobs");
                       },
                   .error = kDeviceTimeout},
        RefusalRow{.name = "QueueGone",
                   .setUp = [](FakeCups& c) { c.RemoveQueue("office"); },
                   .error = kDeviceUnavailable},
        RefusalRow{.name = "ServerGone",
                   .setUp = [](FakeCups& c) { c.SetServerUp(false); },
                   .error = kDeviceUnavailable},
        RefusalRow{
            .name = "OtherRefusal",
            .setUp = [](FakeCups& c) { c.RefuseJobs(1, CupsOutcome::kRefused, "Not authorized"); },
            .error = kDeviceFault}),
    [](const testing::TestParamInfo<RefusalRow>& i) { return i.param.name; });

// A queue that takes no jobs is told at the first byte of a job, before
// anything of the block is kept.
TEST_F(CupsChannelsTest, RejectingQueueFailsTheJobsFirstByte) {
  host.Cups().SetQueueState("office", 3, false);
  EXPECT_EQ(ErrorOf([&] { channels.Print(2, "first", true); }), kDeviceTimeout);
  channels.DropBlock(2);
  host.Cups().SetQueueState("office", 3, true);
  Block("again");
  channels.Commit(2);
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Jobs()[0].document, "again\n");
}

// A block cut off by a failure is given back from the job: the job holds
// whole blocks only, and the printer's column is where the block began (a
// line of the printer's whole width after it needs no line end first).
TEST_F(CupsChannelsTest, BlockCutOffNeverReachesTheJob) {
  Block("whole");
  channels.Print(2, "cut ");
  channels.Print(2, "off");
  channels.DropBlock(2);
  Block(std::string(80, 'y'));
  channels.Commit(2);
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Jobs()[0].document, "whole\n" + std::string(80, 'y') + "\n\n");
  EXPECT_EQ(channels.TakeLostBlocks(2), 0);
}

// Blocks lost at a commit whose state rewrite was given up are not taken;
// the next cycle reports them again, and the old count must not make its
// own accepted job count as lost.
TEST_F(CupsChannelsTest, UntakenLossIsForgottenAtTheNextBlock) {
  Block("first");
  host.Cups().SetServerUp(false);
  EXPECT_EQ(ErrorOf([&] { channels.Commit(2); }), kDeviceUnavailable);
  host.Cups().SetServerUp(true);
  Block("first");
  Block("second");
  channels.Commit(2);
  EXPECT_EQ(channels.TakeLostBlocks(2), 0);
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Jobs()[0].document, "first\nsecond\n");
}

// ---- The job's byte limit ----

// The blocks of one commit that would pass the job's limit go as several
// jobs, each cut where a block begins (a block here is 10 bytes: 8 and CR
// LF), in order, nothing lost.
TEST_F(CupsChannelsTest, JobsAreCutWhereABlockWouldPassTheLimit) {
  JobLimit(25);
  for (char c : std::string("ABCDE")) Block(std::string(8, c));
  channels.Commit(2);
  EXPECT_EQ(Documents(), (std::vector<std::string>{"AAAAAAAA\nBBBBBBBB\n", "CCCCCCCC\nDDDDDDDD\n",
                                                   "EEEEEEEE\n"}));
  EXPECT_EQ(channels.TakeLostBlocks(2), 0);
}

// A block longer than a job goes on over several, each cut at a line end.
TEST_F(CupsChannelsTest, ABlockLongerThanAJobIsCutAtLineEnds) {
  JobLimit(25);
  for (char c : std::string("12345")) channels.Print(2, std::string(8, c), true);
  channels.EndBlock(2);
  channels.Commit(2);
  EXPECT_EQ(Documents(),
            (std::vector<std::string>{"11111111\n22222222\n33333333\n", "44444444\n55555555\n"}));
}

// A job refused at the limit: its blocks count as lost (the next cycle
// reports them again), the block under way fails with the queue's error,
// and nothing of either prints with a later job.
TEST_F(CupsChannelsTest, AJobRefusedAtTheLimitLosesItsBlocksWhole) {
  JobLimit(25);
  Block("AAAAAAAA");
  Block("BBBBBBBB");
  host.Cups().RefuseJobs(1, CupsOutcome::kRefused, "Forbidden");
  EXPECT_EQ(ErrorOf([&] { channels.Print(2, "CCCCCCCC", true); }), kDeviceFault);
  EXPECT_EQ(channels.TakeLostBlocks(2), 2);
  channels.DropBlock(2);
  channels.Commit(2);
  EXPECT_TRUE(Jobs().empty());
  Block("DDDDDDDD");
  channels.Commit(2);
  EXPECT_EQ(Documents(), std::vector<std::string>{"DDDDDDDD\n"});
}

// A queue that is not there is no printer that may come back: its open
// fails as a path that is not found, which no cycle retries.
TEST_F(CupsChannelsTest, MissingQueueIsAPathNotFound) {
  channels.Close(2);
  host.Cups().RemoveQueue("office");
  const Error e = RaisedBy([&] { channels.Open("LPT1:", 2, Mode::kOutput); });
  EXPECT_EQ(e.number(), kPathNotFound);
  EXPECT_FALSE(channels.IsOpen(2));
  EXPECT_EQ(e.failure().message,
            "CUPS queue \"office\": the CUPS server at /fake/cups.sock has no such queue: The "
            "printer or class does not exist.; lpstat -e lists the queues");
}

}  // namespace
}  // namespace tavelo::textio
