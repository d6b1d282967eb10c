// The host layer: the operating-system services the monitor relies on,
// in four seams, each an interface of its own: the file system
// (host_files.h), the terminal (host_terminal.h), the clock (host_clock.h)
// and the stop signals (host_stop.h). They are the only way the rest of the
// program reaches the system. LinuxHost (linux_host.h) owns the real four;
// FakeHost (fake_host.h, tests) owns four doubles that share one test's
// world: an in-memory file system, a clock and keys the test sets,
// captured output and injected faults.
#pragma once

#include "platform/host_clock.h"
#include "platform/host_files.h"
#include "platform/host_stop.h"
#include "platform/host_terminal.h"

namespace tavelo::platform {

// The four seams, handed together to the code that uses more than one of
// them (the core). A call site names the seam it uses: host.files.OpenFile,
// host.terminal.ReadKey, host.clock.Now, host.stop.StopRequested.
struct Host {
  FileSystem& files;
  Terminal& terminal;
  Clock& clock;
  StopSignals& stop;
};

}  // namespace tavelo::platform
