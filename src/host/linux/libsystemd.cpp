/*
 * Loads the library on the first call, looks up three functions by name and keeps the outcome in
 * function-local statics, so a failure is remembered as well and later calls do not try again.
 */
#include "host/linux/libsystemd.h"

#include <dlfcn.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>

#include <memory>
#include <type_traits>

namespace tavelo::host {
namespace {

// The header's declarations, so that a pointer of the wrong type does not
// build.
static_assert(std::is_same_v<decltype(&sd_journal_sendv), decltype(SystemdLibrary{}.journalSendv)>);
static_assert(std::is_same_v<decltype(&sd_pid_notify), decltype(SystemdLibrary{}.pidNotify)>);
static_assert(
    std::is_same_v<decltype(&sd_watchdog_enabled), decltype(SystemdLibrary{}.watchdogEnabled)>);

// Keeps only the first name not found, so a library lacking two functions is reported by the one
// looked up earlier.
template <class F>
bool Find(void* handle, F* f, const char* name, std::string* missing) {
  *f = reinterpret_cast<F>(dlsym(handle, name));
  if (*f == nullptr && missing->empty()) *missing = name;
  return *f != nullptr;
}

}  // namespace

// The library stays loaded for the rest of the process once it is.
const SystemdLibrary* LoadSystemd(std::string* problem) {
  // Declared before the pointer because that one's initializer writes here; static, so that later
  // callers get the same reason.
  static std::string loadProblem;
  static const SystemdLibrary* loaded = [] {
    // RTLD_NOW makes an unresolved function fail here, with a reason, instead of at a later call.
    void* handle = dlopen(kLibSystemdName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      loadProblem = std::string(kLibSystemdName) + " cannot be loaded (" +
                    (why != nullptr ? why : "not found") + ")";
      return static_cast<const SystemdLibrary*>(nullptr);
    }
    auto lib = std::make_unique<SystemdLibrary>();
    std::string missing;
    Find(handle, &lib->journalSendv, "sd_journal_sendv", &missing);
    Find(handle, &lib->pidNotify, "sd_pid_notify", &missing);
    Find(handle, &lib->watchdogEnabled, "sd_watchdog_enabled", &missing);
    if (!missing.empty()) {
      loadProblem = std::string(kLibSystemdName) + " has no " + missing;
      return static_cast<const SystemdLibrary*>(nullptr);
    }
    // The table is never freed, so callers may keep the pointer until the process ends.
    return static_cast<const SystemdLibrary*>(lib.release());
  }();
  if (loaded == nullptr && problem != nullptr) *problem = loadProblem;
  return loaded;
}

}  // namespace tavelo::host
