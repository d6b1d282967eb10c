// The keyboard terminal: raw mode while the program runs, and the previous
// settings back on every way out (a normal end, exit(), the stop signals
// SIGTERM, SIGHUP and SIGINT, and the fatal signals).
#pragma once

#include <termios.h>

namespace tavelo::host {

// The settings of raw mode made from the terminal's own: no echo, no line
// editing, no signals from Ctrl-C, Ctrl-Z or Ctrl-\, no flow control, no
// literal-next, CR read as CR, and reads that return at once (VMIN 0,
// VTIME 0). Output settings are kept.
termios RawSettings(const termios& cooked);

// True when this process may use the terminal `fd` as its keyboard now:
// false only while another process group of its session is in the
// foreground (a background job leaves the terminal alone).
bool MayUseTerminal(int fd);

// Puts the terminal `fd` into raw mode and keeps its previous settings for
// RestoreTerminal; *erase receives its erase character (0 when it has
// none). False when `fd` is no terminal or cannot be set. One terminal at
// a time.
bool EnterRawMode(int fd, unsigned char* erase);

// Puts back the settings kept by EnterRawMode; does nothing when none are
// kept. Async-signal-safe.
void RestoreTerminal();

// Installs the handlers once per process: SIGTERM, SIGHUP and SIGINT (each
// unless it is ignored, as under nohup) restore the terminal, set the stop
// flag and start a SIGALRM tick every 100 ms, so that a system call that
// blocks returns (EINTR) and the program can end; every other signal that
// would end the process (SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGUSR1 ...) restores it and then ends the process as the signal would;
// exit() restores it too. SIGPIPE is ignored, so that a printer FIFO whose
// reader went fails its write, and SIGXFSZ, so that a write past the
// file-size limit fails (EFBIG) instead of ending the program.
// SIGWINCH marks the window size as changed (TakeWindowChange).
void InstallSignalHandlers();

// True once a stop signal has arrived.
bool StopSignalled();

// SIGHUP asks for the log's reopen from now on, and no longer for a stop
// (the keyboard is off: there is no terminal to hang up). Async-safe to
// change at any time.
void SetHangUpReopens(bool reopens);
// A reopen asked for and not taken yet; TakeReopenSignal takes it.
bool ReopenSignalled();
bool TakeReopenSignal();

// The number of rows of the terminal `fd` (TIOCGWINSZ), 0 when it is no
// terminal or does not say.
int TerminalRowsOf(int fd);

// True when the window size may have changed (SIGWINCH) since the last
// call, or when no handler watches it (then every call may be a change).
bool TakeWindowChange();

}  // namespace tavelo::host
