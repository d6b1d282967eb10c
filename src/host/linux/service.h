// The service-manager seam on Linux: sd_notify's protocol through
// libsystemd (sd_pid_notify), to the socket systemd names in NOTIFY_SOCKET,
// and the watchdog's interval it gives (sd_watchdog_enabled). Without
// NOTIFY_SOCKET (a terminal, cron, a unit that is not Type=notify) nothing
// is loaded or sent.
#pragma once

#include <cstdint>
#include <string>

#include "host/service.h"

namespace tavelo::host {

class LinuxServiceManager : public ServiceManager {
 public:
  // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID from the
  // environment; libsystemd is loaded here when systemd waits for word.
  // `error` is where a library that cannot be loaded is told, once.
  explicit LinuxServiceManager(int error);

  int64_t WatchdogMs() override { return watchdogMs_; }
  void Ready(const std::string& status) override;
  void Status(const std::string& status) override;
  void Alive() override;
  void Stopping(const std::string& status) override;

 private:
  void Send(const std::string& state);

  int error_;
  bool present_ = false;
  bool ready_ = false;
  int64_t watchdogMs_ = 0;
};

}  // namespace tavelo::host
