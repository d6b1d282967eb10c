// The seam of a host without a service manager.
#include "host/service.h"

namespace tavelo::host {

int64_t NoServiceManager::WatchdogMs() { return 0; }
void NoServiceManager::Ready(const std::string&) {}
void NoServiceManager::Status(const std::string&) {}
void NoServiceManager::Alive() {}
void NoServiceManager::Stopping(const std::string&) {}

ServiceManager& NoServiceManagerSeam() {
  static NoServiceManager none;
  return none;
}

}  // namespace tavelo::host
