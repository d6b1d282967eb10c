// The stop-signal seam's test double: a stop the test asks for.
#pragma once

#include "host/stop.h"

namespace tavelo::host {

class FakeStopSignals : public StopSignals {
 public:
  void RequestStop() { requested_ = true; }

  bool StopRequested() override { return requested_; }

 private:
  bool requested_ = false;
};

}  // namespace tavelo::host
