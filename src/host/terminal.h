// The terminal seam of the host: console output, standard output and
// standard error, what the sysop's log (the journal) is told of the console's
// lines and beside them, the console's rows, the keyboard, and the wait for
// a key, a change of the board, a request of the web console, a stop, a
// reopen of the log or the time. LinuxTerminal
// (host/linux/terminal.h) gives the real one; FakeTerminal
// (host/fake/terminal.h) captures output and plays scripted keys for the
// tests.
#pragma once

#include <cstdint>
#include <string>

#include "host/board_directory.h"
#include "host/journal.h"
#include "host/web_service.h"

namespace tavelo::host {

// One non-blocking key read.
struct KeyRead {
  enum class Status : uint8_t { kNone, kKey, kEnded };
  Status status = Status::kNone;
  std::string key;  // kKey: one byte, or NUL and a scan code
};

// What a wait watches beside the keyboard: a board watch, and the board
// directory seam that set it (which sorts what came on it).
struct WatchedBoard {
  BoardDirectory& board;
  const BoardWatch& watch;
};

// What ended a wait (Terminal::Wait); when several are true, the first of
// them in this order.
enum class Wake : uint8_t {
  kStop,         // a stop has been asked for
  kReopen,       // the log's reopen has been asked for (not taken yet)
  kBoardChange,  // a change came on the board watch (not taken yet)
  kRequest,      // a request of the web console waits for the monitor (not taken yet)
  kKey,          // a key may be waiting, or the input ended
  kTime,         // the time was up
};

const char* WakeName(Wake wake);

class Terminal {
 public:
  virtual ~Terminal() = default;

  // ---- Output ----
  // Console output, one call per print statement. On a terminal the
  // control bytes the data could drive the terminal with are shown as ".".
  virtual void WriteConsole(const std::string& bytes) = 0;
  // Straight to standard output, unchanged (the fatal error note).
  virtual void WriteStandardOutput(const std::string& bytes) = 0;
  virtual void WriteStandardError(const std::string& bytes) = 0;

  // ---- The sysop's log ----
  // What the console line written next is: its kind, the message it is
  // about, the reason of a failure. It holds for the next console line
  // that begins after this call (the one open now keeps its own), and for
  // that line only. Where the console goes to the journal, each line is an
  // entry of its own with these fields (journal.h), sent when its line end
  // comes, or as it stands before a wait sleeps; anywhere else the console's
  // bytes are as they would be without it.
  virtual void MarkConsoleLine(const LineMark& mark) = 0;
  // A line beside the console. Where the console or standard error goes to
  // the journal, an entry of its own (after the console line open now, sent
  // first as it stands); anywhere else, when `line.standardError` is set,
  // its text and a line end on standard error, unchanged; else nowhere.
  virtual void WriteLogLine(const LogLine& line) = 0;
  // The console terminal's number of rows, 0 when it is unknown (standard
  // output is no terminal, or the terminal does not say).
  virtual int TerminalRows() = 0;

  // ---- Keyboard ----
  virtual KeyRead ReadKey() = 0;  // never blocks
  // Sleeps until a key may be waiting or the time is up, whichever is
  // first; at once when a stop has been asked for.
  virtual void WaitForKey(int milliseconds) = 0;
  // Sleeps until a key may be waiting, a change came on `board` (when
  // given), a request of the web console waits (`web`, when given:
  // WebService::RequestWaiting), a stop or the log's reopen was asked for,
  // or `milliseconds`
  // have passed on the monotonic clock (a step of the wall clock neither
  // ends it early nor makes it late), whichever is first, and says which.
  // It never returns early without cause: what comes on the board's
  // descriptor that is no change of the board is drained and the wait goes
  // on. With the keyboard off it never wakes for a key, and where the
  // console is written as lines (or to the journal) an open line is written
  // out before it sleeps.
  virtual Wake Wait(int milliseconds, const WatchedBoard* board, WebService* web) = 0;
};

}  // namespace tavelo::host
