// The stop-signal seam of the host: whether the program has been asked to
// end. LinuxStopSignals (host/linux/stop.h) keeps the handlers of the
// stop signals; FakeStopSignals (host/fake/stop.h) is asked to stop by the
// tests.
#pragma once

namespace tavelo::host {

class StopSignals {
 public:
  virtual ~StopSignals() = default;

  // True once SIGTERM, SIGHUP or SIGINT has asked the program to end, or
  // the console's output has gone for good (a pipe whose reader went).
  virtual bool StopRequested() = 0;
};

}  // namespace tavelo::host
