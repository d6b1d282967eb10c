// The terminal seam on Linux: the console on standard output (filtered on a
// terminal: console_filter; as entries of the journal where standard
// output is the journal's stream: journal.h), standard error, and the
// keyboard on standard input, in raw mode on a terminal (terminal.h) with
// its escape sequences decoded into PC keys (key_decoder).
//
// Where standard output is the journal's stream (JOURNAL_STREAM names it),
// each console line is an entry of its own, sent through the journal's
// native protocol as soon as it is complete (and an open line as it stands
// before a wait sleeps), with the fields of its mark: the board's character
// set shown as on a UTF-8 terminal, no control byte. Where standard output
// or standard error is the journal's stream, each log line is an entry too.
// An entry the journal does not take is written to the stream instead.
#pragma once

#include <memory>

#include "host/console_filter.h"
#include "host/linux/stop.h"
#include "host/terminal.h"

namespace tavelo::host {

// The descriptors the host uses for the keyboard, the console and standard
// error. The program uses the process's own; tests hand in pipes or a
// pseudo-terminal.
struct HostStreams {
  int input = 0;
  int output = 1;
  int error = 2;
  // Installs the handlers of SIGTERM, SIGHUP and SIGINT (stop request and
  // terminal restore) and of the fatal signals (terminal restore). Only one
  // host of a process should do this.
  bool handleSignals = true;
  // The keyboard on standard input. Off (TAVELO_KEYS=none, a monitor run by
  // a service manager): standard input is never read nor put in raw mode,
  // no key and no end of the input is ever reported (only a stop signal
  // ends the program; SIGHUP asks for the log's reopen), and where standard
  // output is no terminal (a file, a pipe) the console is written as lines:
  // the board's character set shown as on a UTF-8 terminal with the
  // controls as dots, one write for each line when its line end comes (its
  // CR left out), an open line as it stands before a wait.
  bool keyboard = true;
};

class LinuxTerminal : public Terminal {
 public:
  // Enters raw mode at once when standard input is a terminal, so that
  // keys typed before the first read are neither echoed nor held back for
  // a line end. `stop` ends the wait for a key, and is told when standard
  // output has gone for good.
  LinuxTerminal(const HostStreams& streams, LinuxStopSignals& stop);
  // Ends an open line on the terminal (the shell's prompt comes at the
  // start of a line) and puts the terminal's settings back.
  ~LinuxTerminal() override;
  LinuxTerminal(const LinuxTerminal&) = delete;
  LinuxTerminal& operator=(const LinuxTerminal&) = delete;

  void WriteConsole(const std::string& bytes) override;
  void WriteStandardOutput(const std::string& bytes) override;
  void WriteStandardError(const std::string& bytes) override;
  void MarkConsoleLine(const LineMark& mark) override;
  void WriteLogLine(const LogLine& line) override;
  // TIOCGWINSZ on standard output, asked again after SIGWINCH.
  int TerminalRows() override;
  KeyRead ReadKey() override;
  void WaitForKey(int milliseconds) override;
  // One poll() on standard input and the board watch's descriptor; a stop
  // signal ends it by the interruption it brings (and the ticks that follow
  // a stop, should it come just before the poll), and so does SIGHUP's
  // reopen.
  Wake Wait(int milliseconds, const WatchedBoard* board, WebService* web) override;

  // How the console shows bytes on a terminal; taken from the environment
  // when the terminal is made (an unknown TAVELO_CHARSET counts as cp437
  // here: the program refuses it before it makes the host).
  void SetConsoleCharset(const ConsoleCharset& charset);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavelo::host
