// The stop-signal seam's test double: a stop, and a reopen of the log, the
// test asks for.
#pragma once

#include "host/stop.h"

namespace tavelo::host {

class FakeStopSignals : public StopSignals {
 public:
  void RequestStop() { requested_ = true; }
  // As SIGHUP does where the keyboard is off.
  void RequestReopen() { reopen_ = true; }
  // A reopen asked for and not taken yet (the terminal's wait ends on it).
  bool ReopenWaiting() const { return reopen_; }

  bool StopRequested() override { return requested_; }
  bool TakeReopenRequest() override {
    const bool asked = reopen_;
    reopen_ = false;
    return asked;
  }

 private:
  bool requested_ = false;
  bool reopen_ = false;
};

}  // namespace tavelo::host
