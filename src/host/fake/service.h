// The service-manager seam's test double: a service manager the test
// turns on (with a watchdog's interval), which records what it was told,
// each with the fake monotonic clock at the time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/fake/clock.h"
#include "host/service.h"

namespace tavelo::host {

class FakeServiceManager : public ServiceManager {
 public:
  explicit FakeServiceManager(FakeClock& clock) : clock_(clock) {}

  // What the monitor told, in order.
  struct Notice {
    enum class Kind : uint8_t { kReady, kStatus, kExtendStart, kWatchdog, kStopping };
    Kind kind = Kind::kStatus;
    std::string status;  // kReady, kStatus, kStopping
    int64_t atMs = 0;
  };

  // ---- Script ----
  // A service manager is there (off by default: a run on a terminal, from
  // cron), with a watchdog of this interval (0: none).
  void SetPresent(bool present, int64_t watchdogMs = 0) {
    present_ = present;
    watchdogMs_ = present ? watchdogMs : 0;
  }

  // ---- What happened ----
  const std::vector<Notice>& Notices() const { return notices_; }

  int64_t WatchdogMs() override { return watchdogMs_; }
  void Ready(const std::string& status) override;
  void Status(const std::string& status) override;
  void Alive() override;
  void Stopping(const std::string& status) override;

 private:
  void Note(Notice::Kind kind, const std::string& status);

  FakeClock& clock_;
  bool present_ = false;
  bool ready_ = false;
  int64_t watchdogMs_ = 0;
  std::vector<Notice> notices_;
};

}  // namespace tavelo::host
