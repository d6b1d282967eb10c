#include "host/linux/stop.h"

#include "host/linux/raw_mode.h"

namespace tavelo::host {

LinuxStopSignals::LinuxStopSignals(bool installHandlers) {
  if (installHandlers) InstallSignalHandlers();
}

bool LinuxStopSignals::StopRequested() { return StopSignalled() || outputGone_; }

}  // namespace tavelo::host
