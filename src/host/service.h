// The service-manager seam of the host: what systemd is told of the
// monitor's state, where it runs the monitor as a service (Type=notify):
// that it is ready, a status line, that it is alive (the watchdog), and
// that it is stopping. LinuxServiceManager (host/linux/service.h) speaks
// sd_notify's protocol to NOTIFY_SOCKET; FakeServiceManager
// (host/fake/service.h) records what it was told for the tests. Without a
// service manager every call does nothing.
#pragma once

#include <cstdint>
#include <string>

namespace tavelo::host {

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  // The watchdog's interval (WatchdogSec=) in milliseconds; 0 when no
  // service manager watches the monitor. Alive must be told at least once
  // in each interval, or the service manager ends and restarts it.
  virtual int64_t WatchdogMs() = 0;
  // The monitor has started (its first cycle is done): READY=1, with the
  // status line.
  virtual void Ready(const std::string& status) = 0;
  // The status line (STATUS=), shown by systemctl status.
  virtual void Status(const std::string& status) = 0;
  // The monitor is alive and going on: before Ready the start's timeout is
  // extended (EXTEND_TIMEOUT_USEC=, by kStartExtensionMs), after it the
  // watchdog is fed (WATCHDOG=1, where there is one).
  virtual void Alive() = 0;
  // The monitor is ending (STOPPING=1), with the status line.
  virtual void Stopping(const std::string& status) = 0;
};

// How far one Alive before Ready extends the start's timeout; the monitor
// tells Alive again well within it.
constexpr int64_t kStartExtensionMs = 90'000;

// The seam of a host that has no service manager: every call does nothing.
class NoServiceManager : public ServiceManager {
 public:
  int64_t WatchdogMs() override;
  void Ready(const std::string& status) override;
  void Status(const std::string& status) override;
  void Alive() override;
  void Stopping(const std::string& status) override;
};

// The seam shared by every host bundle made without one.
ServiceManager& NoServiceManagerSeam();

}  // namespace tavelo::host
