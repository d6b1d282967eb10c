// The stop-signal seam's test double: a stop the test asks for.
#pragma once

#include "platform/host_stop.h"

namespace tavelo::platform {

class FakeStopSignals : public StopSignals {
 public:
  void RequestStop() { requested_ = true; }

  bool StopRequested() override { return requested_; }

 private:
  bool requested_ = false;
};

}  // namespace tavelo::platform
