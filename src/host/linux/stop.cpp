#include "host/linux/stop.h"

#include "host/linux/raw_mode.h"

namespace tavelo::host {

LinuxStopSignals::LinuxStopSignals(bool installHandlers, bool hangUpReopens) {
  // The process's handlers are its owner's: only that host says what
  // SIGHUP does.
  if (!installHandlers) return;
  SetHangUpReopens(hangUpReopens);
  InstallSignalHandlers();
}

bool LinuxStopSignals::StopRequested() { return StopSignalled() || outputGone_; }

bool LinuxStopSignals::TakeReopenRequest() { return TakeReopenSignal(); }

bool LinuxStopSignals::ReopenWaiting() const { return ReopenSignalled(); }

}  // namespace tavelo::host
