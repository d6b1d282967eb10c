// The service manager on Linux beyond its contract: the watchdog is this
// process's only where WATCHDOG_PID names it, and a status line is always
// one line.
#include "host/linux/service.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/datagram_socket.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace tavelo::host {
namespace {

TEST(LinuxServiceManagerTest, AWatchdogOfAnotherProcessIsNotThisOnes) {
  test::ScratchDir dir;
  test::DatagramSocket socket(dir.path() + "/notify");
  ASSERT_TRUE(socket.ok());
  ScopedEnv notify("NOTIFY_SOCKET", socket.path());
  ScopedEnv usec("WATCHDOG_USEC", "20000000");
  {
    ScopedEnv pid("WATCHDOG_PID", std::to_string(getpid() + 1));
    EXPECT_EQ(LinuxServiceManager(-1).WatchdogMs(), 0);
  }
  ScopedEnv pid("WATCHDOG_PID", std::to_string(getpid()));
  EXPECT_EQ(LinuxServiceManager(-1).WatchdogMs(), 20'000);
}

TEST(LinuxServiceManagerTest, AStatusLineIsOneLine) {
  test::ScratchDir dir;
  test::DatagramSocket socket(dir.path() + "/notify");
  ASSERT_TRUE(socket.ok());
  ScopedEnv notify("NOTIFY_SOCKET", socket.path());
  LinuxServiceManager service(-1);
  service.Status("last busy: [FORWARD\nREADY=1\x1b");
  EXPECT_EQ(socket.Receive(5000).value_or(""), "STATUS=last busy: [FORWARD.READY=1.");
}

}  // namespace
}  // namespace tavelo::host
