// The service manager's contract: the same checks on LinuxServiceManager,
// which speaks sd_notify's protocol to a socket the test listens on as
// NOTIFY_SOCKET, and on FakeServiceManager. What the service manager is
// told is written the same way for both: "ready:<status>",
// "status:<status>", "extend" (the start's timeout), "watchdog",
// "stopping:<status>".
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/fake/service.h"
#include "host/linux/service.h"
#include "support/datagram_socket.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace tavelo::host {
namespace {

using Told = std::vector<std::string>;

class LinuxServiceSide {
 public:
  static constexpr bool kLinux = true;
  // A service manager that waits for word (or none), with a watchdog of
  // `watchdogMs` for this process. The variables stay for the side's life:
  // libsystemd reads NOTIFY_SOCKET at each message, as systemd leaves it
  // set for the whole run.
  void Make(bool present, int64_t watchdogMs) {
    socket_ = std::make_unique<test::DatagramSocket>(dir_.path() + "/notify");
    ASSERT_TRUE(socket_->ok());
    const std::string usec = std::to_string(watchdogMs * 1000);
    const std::string pid = std::to_string(getpid());
    notify_ =
        std::make_unique<ScopedEnv>("NOTIFY_SOCKET", present ? socket_->path().c_str() : nullptr);
    watchdog_ =
        std::make_unique<ScopedEnv>("WATCHDOG_USEC", watchdogMs > 0 ? usec.c_str() : nullptr);
    watchdogPid_ =
        std::make_unique<ScopedEnv>("WATCHDOG_PID", watchdogMs > 0 ? pid.c_str() : nullptr);
    service_ = std::make_unique<LinuxServiceManager>(-1);
  }
  ServiceManager& service() { return *service_; }
  // What came on the socket, each datagram as one or two assignments.
  Told TakeTold() {
    Told told;
    for (const std::string& d : socket_->ReceiveAll()) {
      const auto status = [&d] {
        const std::size_t at = d.find("STATUS=");
        return at == std::string::npos ? std::string("?") : d.substr(at + 7);
      };
      if (d.rfind("READY=1\n", 0) == 0) {
        told.push_back("ready:" + status());
      } else if (d.rfind("STOPPING=1\n", 0) == 0) {
        told.push_back("stopping:" + status());
      } else if (d.rfind("STATUS=", 0) == 0) {
        told.push_back("status:" + status());
      } else if (d == "WATCHDOG=1") {
        told.push_back("watchdog");
      } else if (d == "EXTEND_TIMEOUT_USEC=" + std::to_string(kStartExtensionMs * 1000)) {
        told.push_back("extend");
      } else {
        told.push_back("unknown: " + d);
      }
    }
    return told;
  }

 private:
  test::ScratchDir dir_;
  std::unique_ptr<test::DatagramSocket> socket_;
  std::unique_ptr<ScopedEnv> notify_, watchdog_, watchdogPid_;
  std::unique_ptr<LinuxServiceManager> service_;
};

class FakeServiceSide {
 public:
  static constexpr bool kLinux = false;
  void Make(bool present, int64_t watchdogMs) { service_.SetPresent(present, watchdogMs); }
  ServiceManager& service() { return service_; }
  Told TakeTold() {
    using Kind = FakeServiceManager::Notice::Kind;
    Told told;
    for (std::size_t i = taken_; i < service_.Notices().size(); ++i) {
      const FakeServiceManager::Notice& n = service_.Notices()[i];
      switch (n.kind) {
        case Kind::kReady: told.push_back("ready:" + n.status); break;
        case Kind::kStatus: told.push_back("status:" + n.status); break;
        case Kind::kExtendStart: told.push_back("extend"); break;
        case Kind::kWatchdog: told.push_back("watchdog"); break;
        case Kind::kStopping: told.push_back("stopping:" + n.status); break;
      }
    }
    taken_ = service_.Notices().size();
    return told;
  }

 private:
  FakeClock clock_;
  FakeServiceManager service_{clock_};
  std::size_t taken_ = 0;
};

template <typename Side>
class ServiceManagerContractTest : public ::testing::Test {
 protected:
  Side side;
};

using ServiceSides = ::testing::Types<LinuxServiceSide, FakeServiceSide>;

class ServiceSideNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return T::kLinux ? "LinuxHost" : "FakeHost";
  }
};

TYPED_TEST_SUITE(ServiceManagerContractTest, ServiceSides, ServiceSideNames);

// Each call is told once, in order: before the monitor is ready, "alive"
// extends the start's timeout; after it, it feeds the watchdog.
TYPED_TEST(ServiceManagerContractTest, TellsEachStateInOrderAndTheWatchdogAfterReady) {
  this->side.Make(true, 10'000);
  ServiceManager& s = this->side.service();
  EXPECT_EQ(s.WatchdogMs(), 10'000);
  s.Alive();
  s.Ready("message 4711 reported last");
  s.Status("next hourly cycle 13:00z");
  s.Alive();
  s.Stopping("stopping");
  EXPECT_EQ(this->side.TakeTold(),
            (Told{"extend", "ready:message 4711 reported last", "status:next hourly cycle 13:00z",
                  "watchdog", "stopping:stopping"}));
}

// Without a watchdog, "alive" after the start tells nothing.
TYPED_TEST(ServiceManagerContractTest, WithoutAWatchdogAliveAfterReadyTellsNothing) {
  this->side.Make(true, 0);
  ServiceManager& s = this->side.service();
  EXPECT_EQ(s.WatchdogMs(), 0);
  s.Ready("ready");
  s.Alive();
  EXPECT_EQ(this->side.TakeTold(), (Told{"ready:ready"}));
}

// A run on a terminal or from cron: no service manager waits, nothing is
// told, and there is no watchdog.
TYPED_TEST(ServiceManagerContractTest, WithoutAServiceManagerNothingIsTold) {
  this->side.Make(false, 0);
  ServiceManager& s = this->side.service();
  EXPECT_EQ(s.WatchdogMs(), 0);
  s.Alive();
  s.Ready("ready");
  s.Status("status");
  s.Alive();
  s.Stopping("stopping");
  EXPECT_EQ(this->side.TakeTold(), Told{});
}

}  // namespace
}  // namespace tavelo::host
