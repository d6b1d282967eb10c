// Printing through CUPS on Linux, against a cupsd of the test's own (never
// the machine's): the job's bytes as the printer gets them in each form,
// the queue's states as printer faults, and the server going away between
// the start of a job and its hand-over. Skipped, with the reason, where
// cupsd cannot run.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "host/linux/cups.h"
#include "support/cups_server.h"
#include "support/piped_host.h"
#include "support/scoped_env.h"
#include "support/slow_print_server.h"

namespace tavelo::host {
namespace {

// One server for the suite: libcups keeps the server it found for the
// rest of the process.
class LinuxCupsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test::CupsServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->ok() && !server_->Start()) GTEST_SKIP() << server_->problem();
    ASSERT_EQ(server_->Command({"cupsenable", "capture"}), "");
    ASSERT_EQ(server_->Command({"cupsaccept", "capture"}), "");
    jobsBefore_ = server_->Jobs().size();
  }

  // A printer port on `setting`, opened; kNone or the open's fault. A port
  // on a queue is a character device whose jobs hold the most bytes a CUPS
  // job may.
  Fault OpenPort(const std::string& setting, Handle* handle) {
    const ScopedEnv lpt("TAVELO_LPT1", setting);
    const ScopedEnv server("CUPS_SERVER", server_->Socket());
    Opened opened;
    const Fault f = printers_.OpenPrinter(1, &opened);
    if (f != Fault::kNone) return f;
    EXPECT_TRUE(opened.characterDevice);
    EXPECT_EQ(opened.jobLimit, kCupsJobMostBytes);
    *handle = opened.handle;
    return f;
  }
  // The bytes through the printer's status test and writes, as the channel
  // layer sends them.
  void Send(Handle h, const std::string& bytes) {
    for (char c : bytes) {
      ASSERT_EQ(printers_.PrinterStatus(h), Fault::kNone);
      std::size_t done = 0;
      ASSERT_EQ(files_.WriteAt(h, 0, &c, 1, &done), Fault::kNone);
    }
  }
  std::string NewJob() {
    EXPECT_TRUE(server_->WaitForJobs(jobsBefore_ + 1));
    const auto jobs = server_->Jobs();
    return jobs.size() > jobsBefore_ ? jobs[jobsBefore_] : std::string();
  }

  static test::CupsServer* server_;
  piped::PipedHost p_;
  FileSystem& files_ = p_.host.files;
  Printers& printers_ = p_.host.printers;
  std::size_t jobsBefore_ = 0;
};

test::CupsServer* LinuxCupsTest::server_ = nullptr;

TEST_F(LinuxCupsTest, TextJobInUtf8WithLineFeeds) {
  const ScopedEnv charset("TAVELO_CHARSET", nullptr);
  Handle h = -1;
  ASSERT_EQ(OpenPort("cups:capture", &h), Fault::kNone);
  Send(h,
       "Gr\x81\xe1"
       "e\r\n\f\r\n");
  EXPECT_EQ(printers_.Unread(h), 10);
  int64_t unread = -1;
  EXPECT_EQ(printers_.Drain(h, &unread), Fault::kNone);
  EXPECT_EQ(unread, 0);
  EXPECT_EQ(NewJob(),
            "Gr\xc3\xbc\xc3\x9f"
            "e\n\f\n");
  EXPECT_EQ(files_.Close(h), Fault::kNone);
}

TEST_F(LinuxCupsTest, RawJobKeepsTheBytesAndTheDefaultDestinationIsFound) {
  Handle h = -1;
  ASSERT_EQ(OpenPort("cups-raw:", &h), Fault::kNone);
  const std::string bytes =
      "\x1b@Gr\x81\xe1"
      "e\r\n\f";
  Send(h, bytes);
  int64_t unread = -1;
  EXPECT_EQ(printers_.Drain(h, &unread), Fault::kNone);
  EXPECT_EQ(NewJob(), bytes);
  files_.Close(h);
}

// A stopped queue takes the job (CUPS holds it, and the warning says
// so); one that rejects jobs is off-line, in CUPS's words, at the job's
// first byte and at its hand-over.
TEST_F(LinuxCupsTest, QueueStatesAreFaultsWithCupsWords) {
  Handle h = -1;
  ASSERT_EQ(OpenPort("cups:capture", &h), Fault::kNone);
  ASSERT_EQ(server_->Command({"cupsdisable", "-r", "paper jam", "capture"}), "");
  EXPECT_EQ(printers_.PrinterStatus(h), Fault::kNone);
  Send(h, "held\r\n");
  int64_t unread = -1;
  EXPECT_EQ(printers_.Drain(h, &unread), Fault::kNone);
  EXPECT_EQ(unread, 0);
  ASSERT_EQ(server_->Command({"cupsenable", "capture"}), "");
  EXPECT_EQ(NewJob(), "held\n");
  ASSERT_EQ(server_->Command({"cupsreject", "-r", "moving", "capture"}), "");
  EXPECT_EQ(printers_.PrinterStatus(h), Fault::kOffLine);
  EXPECT_EQ(files_.LastSystemError().message,
            "CUPS queue \"capture\" is not accepting jobs: moving");
  ASSERT_EQ(server_->Command({"cupsaccept", "capture"}), "");
  EXPECT_EQ(printers_.PrinterStatus(h), Fault::kNone);
  // Rejecting between the job's start and its hand-over.
  Send(h, "x\r\n");
  ASSERT_EQ(server_->Command({"cupsreject", "capture"}), "");
  EXPECT_EQ(printers_.Drain(h, &unread), Fault::kOffLine);
  EXPECT_EQ(unread, 3);
  ASSERT_EQ(server_->Command({"cupsaccept", "capture"}), "");
  files_.Close(h);
  EXPECT_EQ(server_->Jobs().size(), jobsBefore_ + 1);
}

// A queue that is not there, or a name CUPS gives no queue, can never be
// printed on: a path not found, which names the queue and the server.
TEST_F(LinuxCupsTest, MissingQueueIsNotFound) {
  Handle h = -1;
  EXPECT_EQ(OpenPort("cups:basement", &h), Fault::kPathNotFound);
  EXPECT_EQ(files_.LastSystemError().message,
            "CUPS queue \"basement\": the CUPS server at " + server_->Socket() +
                " has no such queue: The printer or class does not exist. "
                "(client-error-not-found); lpstat -e lists the queues");
  EXPECT_EQ(OpenPort("cups:../admin", &h), Fault::kPathNotFound);
}

// The server goes away while a job is under way: the job is lost whole and
// said to be; once the server is back the next job holds only its own
// bytes, and nothing of the lost one.
TEST_F(LinuxCupsTest, ServerGoneMidJobThenBack) {
  Handle h = -1;
  ASSERT_EQ(OpenPort("cups:capture", &h), Fault::kNone);
  Send(h, "lost\r\n");
  server_->Stop();
  int64_t unread = 0;
  {
    const ScopedEnv server("CUPS_SERVER", server_->Socket());
    EXPECT_EQ(printers_.Drain(h, &unread), Fault::kNoDevice);
  }
  EXPECT_EQ(unread, 6);
  EXPECT_NE(files_.LastSystemError().message.find("no CUPS server answers at"), std::string::npos)
      << files_.LastSystemError().message;
  EXPECT_EQ(printers_.PrinterStatus(h), Fault::kNoDevice);
  ASSERT_TRUE(server_->Start());
  Send(h, "kept\r\n");
  EXPECT_EQ(printers_.Drain(h, &unread), Fault::kNone);
  EXPECT_EQ(NewJob(), "kept\n");
  files_.Close(h);
}

}  // namespace
}  // namespace tavelo::host

namespace tavelo::host {
namespace {

// ---- The deadline of every request ----

// A request to a server that never answers in time ends at its deadline,
// whatever the server sends meanwhile, and says what became of it in its
// own words (never errno's "Success"). Each request runs on a thread of
// its own: libcups keeps the server it found per thread, and this one
// must find the slow server that CUPS_SERVER names.
struct SlowRow {
  const char* name;
  test::SlowMode mode;
  bool submit;  // a Print-Job, else a Get-Printer-Attributes
  CupsReach reach;
  std::string before;  // the message: these words, the server's socket,
  std::string after;   // and these
};
void PrintTo(const SlowRow& r, std::ostream* os) { *os << r.name; }

class LinuxCupsDeadlineTest : public testing::TestWithParam<SlowRow> {};

TEST_P(LinuxCupsDeadlineTest, EndsAtTheDeadlineInWords) {
  const SlowRow& row = GetParam();
  test::SlowPrintServer server(row.mode);
  if (!server.ok()) GTEST_SKIP() << server.problem();
  const ScopedEnv env("CUPS_SERVER", server.Socket());
  LinuxCups cups(1000);
  CupsReach reach = CupsReach::kReached;
  std::string message;
  std::thread([&] {
    if (row.submit) {
      const CupsSubmitted done =
          cups.SubmitJob("q1", "text/plain", "TAVELO", std::string(100'000, 'x'));
      reach = done.outcome == CupsOutcome::kTimedOut   ? CupsReach::kTimedOut
              : done.outcome == CupsOutcome::kNoServer ? CupsReach::kNoServer
                                                       : CupsReach::kRefused;
      message = done.message;
    } else {
      const CupsQueueState state = cups.QueryQueue("q1");
      reach = state.reach;
      message = state.message;
    }
  }).join();
  EXPECT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ(static_cast<int>(reach), static_cast<int>(row.reach));
  EXPECT_EQ(message, row.before + server.Socket() + row.after);
}

INSTANTIATE_TEST_SUITE_P(Servers, LinuxCupsDeadlineTest,
                         testing::Values(SlowRow{.name = "TrickleQuery",
                                                 .mode = test::SlowMode::kTrickle,
                                                 .submit = false,
                                                 .reach = CupsReach::kTimedOut,
                                                 .before = "no answer from the CUPS server at ",
                                                 .after = " within 1 second"},
                                         SlowRow{.name = "TrickleSubmit",
                                                 .mode = test::SlowMode::kTrickle,
                                                 .submit = true,
                                                 .reach = CupsReach::kTimedOut,
                                                 .before = "no answer from the CUPS server at ",
                                                 .after = " within 1 second"},
                                         SlowRow{.name = "SilentQuery",
                                                 .mode = test::SlowMode::kSilent,
                                                 .submit = false,
                                                 .reach = CupsReach::kTimedOut,
                                                 .before = "no answer from the CUPS server at ",
                                                 .after = " within 1 second"},
                                         SlowRow{.name = "CloseQuery",
                                                 .mode = test::SlowMode::kClose,
                                                 .submit = false,
                                                 .reach = CupsReach::kNoServer,
                                                 .before = "the connection to the CUPS server at ",
                                                 .after = " failed (Broken pipe)"},
                                         SlowRow{.name = "CloseSubmit",
                                                 .mode = test::SlowMode::kClose,
                                                 .submit = true,
                                                 .reach = CupsReach::kNoServer,
                                                 .before = "the connection to the CUPS server at ",
                                                 .after = " failed (Broken pipe)"}),
                         [](const testing::TestParamInfo<SlowRow>& i) { return i.param.name; });

}  // namespace
}  // namespace tavelo::host
