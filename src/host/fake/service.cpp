#include "host/fake/service.h"

namespace tavelo::host {

void FakeServiceManager::Note(Notice::Kind kind, const std::string& status) {
  if (present_) notices_.push_back(Notice{kind, status, clock_.ElapsedMs()});
}

void FakeServiceManager::Ready(const std::string& status) {
  Note(Notice::Kind::kReady, status);
  ready_ = true;
}

void FakeServiceManager::Status(const std::string& status) { Note(Notice::Kind::kStatus, status); }

// As on Linux: before Ready the start's timeout is extended, after it the
// watchdog is fed where there is one.
void FakeServiceManager::Alive() {
  if (!ready_) {
    Note(Notice::Kind::kExtendStart, "");
  } else if (watchdogMs_ > 0) {
    Note(Notice::Kind::kWatchdog, "");
  }
}

void FakeServiceManager::Stopping(const std::string& status) {
  Note(Notice::Kind::kStopping, status);
}

}  // namespace tavelo::host
