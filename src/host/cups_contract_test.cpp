// The print server's contract: the same checks on LinuxCups, which reaches
// a cupsd of the test's own through libcups, and on the double's scripted
// server, so that the double cannot drift from what CUPS says: the default
// destination, the state of a queue, a job taken whole or refused, and a
// server that does not answer. How the printer ports use the server is in
// printers_contract_test.cpp; libcups missing or slow, in
// host/linux/cups_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "host/fake/cups.h"
#include "host/linux/cups.h"
#include "support/cups_server.h"
#include "support/scoped_env.h"

namespace tavelo::host {
namespace {

// Each side has the queue "capture", the default destination, idle and
// accepting jobs.
class LinuxCupsSide {
 public:
  LinuxCupsSide() : server_(test::SharedCupsServer()) {
    if (server_.ok()) env_ = std::make_unique<ScopedEnv>("CUPS_SERVER", server_.Socket());
    if (server_.ok()) jobsBefore_ = server_.Jobs().size();
  }
  bool ok() const { return server_.ok(); }
  CupsService& service() { return cups_; }
  std::string Address() const { return server_.Socket(); }
  void Accepts(bool accepts) {
    EXPECT_EQ(server_.Command({accepts ? "cupsaccept" : "cupsreject", "capture"}), "");
  }
  // Stopped with the words given, or started again.
  void Stopped(bool stopped, const std::string& why) {
    EXPECT_EQ(stopped ? server_.Command({"cupsdisable", "-r", why, "capture"})
                      : server_.Command({"cupsenable", "capture"}),
              "");
  }
  void ServerUp(bool up) {
    if (up) {
      EXPECT_TRUE(server_.Start());
    } else {
      server_.Stop();
    }
  }
  // The documents printed since the side was made, once there are `count`.
  std::vector<std::string> Printed(std::size_t count) {
    server_.WaitForJobs(jobsBefore_ + count);
    const std::vector<std::string> jobs = server_.Jobs();
    return {jobs.begin() + static_cast<std::ptrdiff_t>(std::min(jobsBefore_, jobs.size())),
            jobs.end()};
  }

 private:
  test::CupsServer& server_;
  std::unique_ptr<ScopedEnv> env_;
  std::size_t jobsBefore_ = 0;
  LinuxCups cups_;
};

class FakeCupsSide {
 public:
  FakeCupsSide() {
    cups_.AddQueue("capture");
    cups_.SetDefaultQueue("capture");
  }
  bool ok() const { return true; }
  CupsService& service() { return cups_; }
  std::string Address() const { return "/fake/cups.sock"; }
  void Accepts(bool accepts) { cups_.SetQueueState("capture", 3, accepts); }
  void Stopped(bool stopped, const std::string& why) {
    cups_.SetQueueState("capture", stopped ? 5 : 3, true, {}, stopped ? why : "");
  }
  void ServerUp(bool up) { cups_.SetServerUp(up); }
  std::vector<std::string> Printed(std::size_t) {
    std::vector<std::string> documents;
    for (const FakeCupsJob& job : cups_.Jobs()) documents.push_back(job.document);
    return documents;
  }

 private:
  FakeCups cups_;
};

template <typename Side>
class CupsContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!side.ok()) GTEST_SKIP() << "no print server";
  }
  Side side;
};

using CupsSides = ::testing::Types<LinuxCupsSide, FakeCupsSide>;

class CupsSideNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, LinuxCupsSide> ? "LinuxCups" : "FakeCups";
  }
};

TYPED_TEST_SUITE(CupsContractTest, CupsSides, CupsSideNames);

// The default destination by its name; a queue's state as the server
// keeps it (idle and accepting, stopped with its words, which still takes
// jobs, not accepting); a queue that is not there.
TYPED_TEST(CupsContractTest, TheDefaultDestinationAndTheStatesOfQueues) {
  CupsService& cups = this->side.service();
  std::string name;
  CupsReach reach = CupsReach::kReached;
  std::string message;
  ASSERT_TRUE(cups.DefaultQueue(&name, &reach, &message)) << message;
  EXPECT_EQ(name, "capture");
  CupsQueueState state = cups.QueryQueue("capture");
  EXPECT_EQ(state.reach, CupsReach::kReached) << state.message;
  EXPECT_EQ(state.printerState, 3);
  EXPECT_TRUE(state.accepting);

  this->side.Stopped(true, "paper jam");
  state = cups.QueryQueue("capture");
  EXPECT_EQ(state.printerState, 5);
  EXPECT_EQ(state.message, "paper jam");
  EXPECT_TRUE(state.accepting);
  EXPECT_EQ(FaultOfQueueState(state), Fault::kNone);
  EXPECT_EQ(QueueHolding(state), "stopped");
  this->side.Stopped(false, "");
  this->side.Accepts(false);
  state = cups.QueryQueue("capture");
  EXPECT_EQ(state.printerState, 3);
  EXPECT_FALSE(state.accepting);
  this->side.Accepts(true);
  EXPECT_TRUE(cups.QueryQueue("capture").accepting);

  state = cups.QueryQueue("no-such-queue");
  EXPECT_EQ(state.reach, CupsReach::kNoQueue);
  EXPECT_EQ(
      state.message.rfind("the CUPS server at " + this->side.Address() + " has no such queue: ", 0),
      0u)
      << state.message;
}

// A job of one document goes whole, its bytes unchanged in the raw form;
// a queue that is stopped takes it and prints it once it is started; a
// queue that accepts no jobs refuses it, and prints nothing of it.
TYPED_TEST(CupsContractTest, AJobIsTakenWholeOrRefused) {
  CupsService& cups = this->side.service();
  const std::string document = "\x1b@line\r\n\f";
  const CupsSubmitted taken =
      cups.SubmitJob("capture", CupsFormat(CupsForm::kRaw), "TAVELO", document);
  EXPECT_EQ(taken.outcome, CupsOutcome::kAccepted) << taken.message;
  EXPECT_GT(taken.jobId, 0);
  EXPECT_EQ(this->side.Printed(1), (std::vector<std::string>{document}));

  this->side.Stopped(true, "paused");
  const CupsSubmitted held =
      cups.SubmitJob("capture", CupsFormat(CupsForm::kRaw), "TAVELO", "held\r\n");
  EXPECT_EQ(held.outcome, CupsOutcome::kAccepted) << held.message;
  this->side.Stopped(false, "");
  EXPECT_EQ(this->side.Printed(2), (std::vector<std::string>{document, "held\r\n"}));

  this->side.Accepts(false);
  const CupsSubmitted refused =
      cups.SubmitJob("capture", CupsFormat(CupsForm::kRaw), "TAVELO", "refused\r\n");
  this->side.Accepts(true);
  EXPECT_EQ(refused.outcome, CupsOutcome::kNotAccepting);
  EXPECT_FALSE(refused.message.empty());
  EXPECT_EQ(cups.SubmitJob("no-such-queue", CupsFormat(CupsForm::kRaw), "TAVELO", "x").outcome,
            CupsOutcome::kNoQueue);
  EXPECT_EQ(this->side.Printed(2), (std::vector<std::string>{document, "held\r\n"}));
}

// A server that does not answer: no default destination, no state, no job,
// each saying so with the server's address and the system's reason; it
// answers again once it is back.
TYPED_TEST(CupsContractTest, AServerThatDoesNotAnswer) {
  CupsService& cups = this->side.service();
  this->side.ServerUp(false);
  std::string name;
  CupsReach reach = CupsReach::kReached;
  std::string message;
  EXPECT_FALSE(cups.DefaultQueue(&name, &reach, &message));
  EXPECT_EQ(reach, CupsReach::kNoServer);
  const std::string said = "no CUPS server answers at " + this->side.Address() + " (";
  EXPECT_EQ(message.rfind(said, 0), 0u) << message;
  const std::string reason = message.substr(std::min(said.size(), message.size()));
  EXPECT_TRUE(reason == "No such file or directory)" || reason == "Connection refused)") << message;
  const CupsQueueState state = cups.QueryQueue("capture");
  EXPECT_EQ(state.reach, CupsReach::kNoServer);
  EXPECT_EQ(state.message, message);
  EXPECT_EQ(cups.SubmitJob("capture", CupsFormat(CupsForm::kRaw), "TAVELO", "x").outcome,
            CupsOutcome::kNoServer);
  this->side.ServerUp(true);
  EXPECT_EQ(cups.QueryQueue("capture").reach, CupsReach::kReached);
  EXPECT_TRUE(this->side.Printed(0).empty());
}

}  // namespace
}  // namespace tavelo::host
