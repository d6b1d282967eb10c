// The built program as tavelo@.service runs it (no keyboard, NOTIFY_SOCKET
// set): systemd is told that it is ready after its first cycle and that it
// stops, and SIGHUP opens the log again instead of ending it. The socket is
// the test's own.
#include <signal.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/datagram_socket.h"
#include "support/monitor_fixture.h"
#include "support/program_run.h"
#include "support/scratch_dir.h"
#include "support/test_board.h"

namespace tavelo::test {
namespace {

// The next datagram that holds `part`, within a bound; "" when none came.
std::string ReceiveHolding(DatagramSocket& socket, const std::string& part) {
  for (int i = 0; i < 100; ++i) {
    const std::optional<std::string> d = socket.Receive(10'000);
    if (!d) return "";
    if (d->find(part) != std::string::npos) return *d;
  }
  return "";
}

TEST(ServiceRunTest, ReadyAfterTheFirstCycleTheLogReopenedOnHangUpAndStoppingAtTheEnd) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::vector<TestMessage> messages;
  for (uint16_t n = 42; n <= 43; ++n) {
    TestMessage msg;
    msg.number = n;
    messages.push_back(msg);
    ASSERT_TRUE(dir.Write(std::to_string(n), MessageText(n)));
  }
  ASSERT_TRUE(dir.Write("mail.mb", MakeBase(messages)));
  ASSERT_TRUE(dir.Write("TAVELO.dat", "41\r\n"));
  DatagramSocket notify(dir.path() + "/notify");
  ASSERT_TRUE(notify.ok());

  RunOptions options;
  options.args = {"/O:REPORT.LOG"};
  options.directory = dir.path();
  options.environment = {"TAVELO_KEYS=none", "NOTIFY_SOCKET=" + notify.path()};
  ProgramRun run(options);
  const std::string ready = ReceiveHolding(notify, "READY=1");
  ASSERT_NE(ready, "") << run.Errors();
  EXPECT_NE(ready.find("\nSTATUS=message 43 reported last at "), std::string::npos) << ready;
  EXPECT_EQ(dir.Read("TAVELO.dat"), "43\r\n");

  // logrotate: the log moved away, then SIGHUP.
  ASSERT_EQ(rename((dir / "REPORT.LOG").c_str(), (dir / "REPORT.LOG.1").c_str()), 0);
  run.Signal(SIGHUP);
  ASSERT_TRUE(run.WaitForOutput("[LOG REOPENED ON HUP]")) << run.Output();
  EXPECT_TRUE(dir.Read("REPORT.LOG").has_value());

  run.Signal(SIGTERM);
  EXPECT_NE(ReceiveHolding(notify, "STOPPING=1"), "");
  const RunResult end = run.Finish();
  EXPECT_EQ(end.exitStatus, 0) << end.errors;
  // The old log kept both reports; the new one, made at the reopen, is
  // empty (it is the program's at the next report).
  const std::string old = dir.Read("REPORT.LOG.1").value_or("");
  EXPECT_NE(old.find(MessageText(42)), std::string::npos) << old;
  EXPECT_NE(old.find(MessageText(43)), std::string::npos) << old;
  EXPECT_EQ(dir.Read("REPORT.LOG"), "");
}

}  // namespace
}  // namespace tavelo::test
