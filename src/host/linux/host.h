// The host layer on Linux: the only code of the program that calls the
// operating system. LinuxHost owns the Linux seams (the file system, which
// is also the board directory and the printers, the terminal, the clock,
// the stop signals, the commands, the web service and the service manager)
// and is the bundle the program hands on (host::Host).
#pragma once

#include "host/host.h"
#include "host/linux/clock.h"
#include "host/linux/commands.h"
#include "host/linux/files.h"
#include "host/linux/service.h"
#include "host/linux/stop.h"
#include "host/linux/terminal.h"
#include "host/linux/web_service.h"

namespace tavelo::host {

// Opens each of the standard descriptors 0, 1 and 2 that is closed on
// /dev/null, so that no file the program opens later can take its place
// (a file read as the keyboard, the console written into the log). Called
// first thing at start-up, before anything else is opened.
void OpenClosedStandardDescriptors();

namespace detail {

// The seams themselves, made before the bundle that refers to them (a base
// class is made before the next one): the clock, the stop signals (their
// handlers installed before the terminal enters raw mode), the terminal,
// and the file system whose console device writes to that terminal (one
// object for the seams of files, the board directory and the printers,
// which share its handles).
struct LinuxSeams {
  explicit LinuxSeams(const HostStreams& streams)
      : stopSeam(streams.handleSignals, !streams.keyboard),
        terminalSeam(streams, stopSeam),
        filesSeam(terminalSeam),
        serviceSeam(streams.error) {}

  LinuxClock clockSeam;
  LinuxStopSignals stopSeam;
  LinuxTerminal terminalSeam;
  LinuxFileSystem filesSeam;
  LinuxCommands commandsSeam;
  LinuxWebService webSeam;
  LinuxServiceManager serviceSeam;
};

}  // namespace detail

class LinuxHost : private detail::LinuxSeams, public Host {
 public:
  LinuxHost() : LinuxHost(HostStreams{}) {}
  explicit LinuxHost(const HostStreams& streams)
      : LinuxSeams(streams), Host{filesSeam, filesSeam,    filesSeam, terminalSeam, clockSeam,
                                  stopSeam,  commandsSeam, webSeam,   serviceSeam} {}
  LinuxHost(const LinuxHost&) = delete;
  LinuxHost& operator=(const LinuxHost&) = delete;

  // The terminal with its own settings (the console's character set).
  LinuxTerminal& linuxTerminal() { return terminalSeam; }
  // The command seam with its own settings (the notification command).
  LinuxCommands& linuxCommands() { return commandsSeam; }
  // The web service with its server (its port, for tests).
  LinuxWebService& linuxWeb() { return webSeam; }
};

}  // namespace tavelo::host
