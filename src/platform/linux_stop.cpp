/*
 * Merges the process-wide stop signals and this object's lost output into one answer.
 */
#include "platform/linux_stop.h"

#include "platform/terminal.h"

namespace tavelo::platform {

LinuxStopSignals::LinuxStopSignals(bool installHandlers) {
  if (installHandlers) InstallSignalHandlers();
}

// Nothing clears outputGone_, so once set the answer stays true.
bool LinuxStopSignals::StopRequested() { return StopSignalled() || outputGone_; }

}  // namespace tavelo::platform
