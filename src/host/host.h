// The host layer: the operating-system services the monitor relies on,
// in five seams, each an interface of its own: the file system
// (host_files.h), the terminal (host_terminal.h), the clock (host_clock.h),
// the stop signals (host_stop.h) and the commands it starts
// (host_commands.h). They are the only way the rest of the
// program reaches the system. LinuxHost (linux_host.h) owns the real four;
// FakeHost (fake_host.h, tests) owns four doubles that share one test's
// world: an in-memory file system, a clock and keys the test sets,
// captured output and injected faults.
#pragma once

#include "host/clock.h"
#include "host/commands.h"
#include "host/files.h"
#include "host/stop.h"
#include "host/terminal.h"

namespace tavelo::host {

// The seams, handed together to the code that uses more than one of them
// (the core). A call site names the seam it uses: host.files.OpenFile,
// host.terminal.ReadKey, host.clock.Now, host.stop.StopRequested,
// host.commands.Start. A bundle made of the first four runs no commands.
struct Host {
  Host(FileSystem& f, Terminal& t, Clock& c, StopSignals& s, Commands& cmds)
      : files(f), terminal(t), clock(c), stop(s), commands(cmds) {}
  Host(FileSystem& f, Terminal& t, Clock& c, StopSignals& s) : Host(f, t, c, s, NoCommandsSeam()) {}

  FileSystem& files;
  Terminal& terminal;
  Clock& clock;
  StopSignals& stop;
  Commands& commands;
};

}  // namespace tavelo::host
