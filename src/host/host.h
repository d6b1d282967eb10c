// The host layer: the operating-system services the monitor relies on,
// in eight seams, each an interface of its own: the file system (files.h),
// the board directory (board_directory.h), the printers (printers.h), the
// terminal (terminal.h), the clock (clock.h), the stop signals (stop.h),
// the commands it starts (commands.h), the web console's service
// (web_service.h) and the service manager that runs it (service.h). They
// are the only way the rest
// of the program reaches the system. LinuxHost (host/linux/host.h) owns
// the real ones; FakeHost (host/fake/host.h, tests) owns doubles that
// share one test's world: an in-memory file system, a clock and keys the
// test sets, captured output and injected faults. On each host one object
// gives the three seams of files, the board directory and the printers,
// which share one space of handles.
#pragma once

#include "host/board_directory.h"
#include "host/clock.h"
#include "host/commands.h"
#include "host/files.h"
#include "host/printers.h"
#include "host/service.h"
#include "host/stop.h"
#include "host/terminal.h"
#include "host/web_service.h"

namespace tavelo::host {

// The seams, handed together to the code that uses more than one of them
// (the core). A call site names the seam it uses: host.files.Open,
// host.board.WatchBoard, host.printers.PrinterStatus,
// host.terminal.ReadKey, host.clock.Now, host.stop.StopRequested,
// host.commands.Start, host.web.Serve, host.service.Ready. A bundle made
// without commands runs none; one made without a web service serves no web
// console; one made without a service manager tells none.
struct Host {
  Host(FileSystem& f, BoardDirectory& b, Printers& p, Terminal& t, Clock& c, StopSignals& s,
       Commands& cmds, WebService& w, ServiceManager& svc)
      : files(f),
        board(b),
        printers(p),
        terminal(t),
        clock(c),
        stop(s),
        commands(cmds),
        web(w),
        service(svc) {}
  Host(FileSystem& f, BoardDirectory& b, Printers& p, Terminal& t, Clock& c, StopSignals& s,
       Commands& cmds)
      : Host(f, b, p, t, c, s, cmds, NoWebSeam(), NoServiceManagerSeam()) {}
  Host(FileSystem& f, BoardDirectory& b, Printers& p, Terminal& t, Clock& c, StopSignals& s)
      : Host(f, b, p, t, c, s, NoCommandsSeam()) {}

  FileSystem& files;
  BoardDirectory& board;
  Printers& printers;
  Terminal& terminal;
  Clock& clock;
  StopSignals& stop;
  Commands& commands;
  WebService& web;
  ServiceManager& service;
};

}  // namespace tavelo::host
