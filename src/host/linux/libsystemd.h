// libsystemd, loaded at run time (dlopen) the first time the program is
// run by systemd: where standard output or standard error is the journal
// (JOURNAL_STREAM), or systemd waits for the monitor's word (NOTIFY_SOCKET).
// A run on a terminal or from cron never loads it, nor the compression and
// crypto libraries it brings, and a machine without it still runs the
// monitor. Only its header is needed to build (libsystemd-dev).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <string>

namespace tavelo::host {

inline constexpr char kLibSystemdName[] = "libsystemd.so.0";

// The functions of libsystemd the monitor uses.
struct SystemdLibrary {
  int (*journalSendv)(const struct iovec* fields, int count) = nullptr;
  int (*pidNotify)(pid_t pid, int unsetEnvironment, const char* state) = nullptr;
  int (*watchdogEnabled)(int unsetEnvironment, uint64_t* usec) = nullptr;
};

// The library, loaded once for the process; nullptr, with *problem saying
// why, when it cannot be loaded.
const SystemdLibrary* LoadSystemd(std::string* problem);

}  // namespace tavelo::host
