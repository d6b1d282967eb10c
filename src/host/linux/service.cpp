/*
 * Sends systemd the monitor's start, status, liveness and stop messages. The constructor decides
 * once whether to send: with no socket or no library, later calls do nothing. Until Ready is
 * called, Alive asks for more start time; after that it feeds the watchdog, if one is on.
 */
#include "host/linux/service.h"

#include <cstdlib>

#include "host/journal.h"
#include "host/linux/io.h"
#include "host/linux/libsystemd.h"

namespace tavelo::host {
namespace {

// A status line is one line of text.
std::string StatusField(const std::string& status) { return "STATUS=" + JournalText(status); }

}  // namespace

LinuxServiceManager::LinuxServiceManager(int error) : error_(error) {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (socket == nullptr || *socket == '\0') return;
  std::string problem;
  const SystemdLibrary* lib = LoadSystemd(&problem);
  if (lib == nullptr) {
    const std::string line =
        "tavelo: warning: " + problem + ": systemd is not told that the monitor is ready\n";
    std::size_t done = 0;
    WriteAll(error_, line.data(), line.size(), &done);
    return;
  }
  present_ = true;
  // Positive when the watchdog is on for this process (WATCHDOG_PID names
  // it, or is unset).
  uint64_t usec = 0;
  // Whole milliseconds: 20000000 gives 20000, while anything under 1000 gives 0, which Alive takes
  // as no watchdog.
  if (lib->watchdogEnabled(0, &usec) > 0) watchdogMs_ = static_cast<int64_t>(usec / 1000);
}

void LinuxServiceManager::Send(const std::string& state) {
  if (!present_) return;
  // Needs no null check of its own: present_ is set only after the constructor's load succeeded.
  LoadSystemd(nullptr)->pidNotify(0, 0, state.c_str());
}

void LinuxServiceManager::Ready(const std::string& status) {
  Send("READY=1\n" + StatusField(status));
  // Set even when nothing was sent; it switches Alive from start extensions to watchdog pings.
  ready_ = true;
}

void LinuxServiceManager::Status(const std::string& status) { Send(StatusField(status)); }

void LinuxServiceManager::Alive() {
  if (!ready_) {
    Send("EXTEND_TIMEOUT_USEC=" + std::to_string(kStartExtensionMs * 1000));
  } else if (watchdogMs_ > 0) {
    Send("WATCHDOG=1");
  }
}

void LinuxServiceManager::Stopping(const std::string& status) {
  Send("STOPPING=1\n" + StatusField(status));
}

}  // namespace tavelo::host
