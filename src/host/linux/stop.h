// The stop-signal seam on Linux: the handlers of SIGTERM, SIGHUP and
// SIGINT (raw_mode.h), and the console's output gone for good. Where the
// keyboard is off, SIGHUP asks for the log's reopen instead of a stop.
#pragma once

#include "host/stop.h"

namespace tavelo::host {

class LinuxStopSignals : public StopSignals {
 public:
  // With `installHandlers`, installs the handlers of the stop signals (stop
  // request and terminal restore) and of the fatal signals (terminal
  // restore). Only one of a process should do this; without them a stop is
  // still seen when another part of the process installed them. With
  // `hangUpReopens`, SIGHUP asks for the log's reopen.
  LinuxStopSignals(bool installHandlers, bool hangUpReopens);

  bool StopRequested() override;
  bool TakeReopenRequest() override;

  // A reopen asked for and not taken yet (the terminal's wait ends on it).
  bool ReopenWaiting() const;

  // Standard output is a pipe whose reader went: nothing the program
  // writes can be seen any more, so it ends as on a stop signal.
  void NoteOutputGone() { outputGone_ = true; }

 private:
  bool outputGone_ = false;
};

}  // namespace tavelo::host
