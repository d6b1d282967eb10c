// The stop-signal seam of the host: whether the program has been asked to
// end, or to open its log again. LinuxStopSignals (host/linux/stop.h) keeps
// the handlers of the signals; FakeStopSignals (host/fake/stop.h) is asked
// by the tests.
#pragma once

namespace tavelo::host {

class StopSignals {
 public:
  virtual ~StopSignals() = default;

  // True once SIGTERM, SIGINT or SIGHUP has asked the program to end, or
  // the console's output has gone for good (a pipe whose reader went).
  // SIGHUP is a stop only where the keyboard is on: a hang-up of the
  // terminal, whose input has ended with it.
  virtual bool StopRequested() = 0;
  // True once for each time the log was asked to be opened again since the
  // last call (SIGHUP where the keyboard is off: a daemon's habit, which
  // logrotate's postrotate uses); several such requests before a call count
  // as one. It never asks for a stop.
  virtual bool TakeReopenRequest() = 0;
};

}  // namespace tavelo::host
