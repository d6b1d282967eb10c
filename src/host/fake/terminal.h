// The terminal seam's test double: captured console, standard output and
// standard error, a journal that records its entries when the test turns it
// on, scripted keys, and a wait that moves the fake clock on.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/fake/clock.h"
#include "host/fake/stop.h"
#include "host/terminal.h"

namespace tavelo::host {

class FakeTerminal : public Terminal {
 public:
  // The keys are due by `clock`'s elapsed time, and WaitForKey moves that
  // clock on by the time waited; once `stop` is asked for, a wait returns
  // at once, as on Linux.
  FakeTerminal(FakeClock& clock, FakeStopSignals& stop) : clock_(clock), stop_(stop) {}

  // Keys: each is delivered by one ReadKey, at or after its time (ms from
  // now; 0 = at once). After the last key, ReadKey gives kNone, or kEnded
  // once EndInput() has been called.
  void AddKey(const std::string& key, int64_t afterMilliseconds = 0);
  void AddKeys(const std::string& bytes);  // one key per byte, at once
  void EndInput();
  // The keyboard off (TAVELO_KEYS=none): ReadKey gives no key and never the
  // end of the input, and no wait wakes for a key; the keys added stay.
  void SetKeyboard(bool on) { keyboard_ = on; }
  // How often WaitForKey and Wait, and ReadKey, were called (tests of the
  // wait loop).
  int64_t WaitCount() const { return waitCount_; }
  int64_t ReadKeyCount() const { return readKeyCount_; }
  // How many times Wait returned, and how it last woke: what an idle
  // monitor costs, without real time.
  int64_t WakeUps() const { return wakeUps_; }

  // Everything written to the console, standard output and standard error.
  const std::string& Console() const { return console_; }
  const std::string& StandardOutput() const { return standardOutput_; }  // console, notes
  const std::string& StandardError() const { return standardError_; }
  void ClearOutput();
  // How many WriteConsole calls there were (one per print statement).
  int64_t ConsoleWriteCount() const { return consoleWrites_; }
  // What the console device of the file system is given ("CON"): shown as
  // console output, not counted as a print statement of the console.
  void WriteConsoleDevice(const std::string& bytes);

  // The journal (off by default: standard error and the console as on a
  // terminal or a pipe). On, as where standard output and standard error
  // go to the journal: each console line is an entry, as the Linux host
  // sends it, and so is each log line, which then goes nowhere else. The
  // console's bytes are still captured as they came.
  void SetJournal(bool on) { journal_ = on; }
  const std::vector<JournalEntry>& JournalEntries() const { return entries_; }
  void ClearJournal() { entries_.clear(); }

  // The console terminal's rows (0, the default: unknown).
  void SetTerminalRows(int rows) { rows_ = rows; }

  void WriteConsole(const std::string& bytes) override;
  void WriteStandardOutput(const std::string& bytes) override;
  void WriteStandardError(const std::string& bytes) override;
  void MarkConsoleLine(const LineMark& mark) override;
  void WriteLogLine(const LogLine& line) override;
  int TerminalRows() override { return rows_; }
  KeyRead ReadKey() override;
  // Moves the clock on by the time waited, or to the next scripted key,
  // whichever comes first; not at all once a stop has been asked for. A wait loop that never ends
  // would hang the test: past ten million waits, or a year waited without the test moving the
  // clock, it throws instead.
  void WaitForKey(int milliseconds) override;
  // Moves the clock on, running the scheduled changes on the way, to the
  // first moment one of the wake's causes holds: a stop request, a reopen
  // request, a change waiting on the board watch, a web request waiting, a
  // key due (or the end of the input), the time up. A scheduled change that
  // is no change of the board does not end it. The same guard as
  // WaitForKey's.
  Wake Wait(int milliseconds, const WatchedBoard* board, WebService* web) override;

 private:
  // Counts a wait against the guard; throws past it.
  void Guard();
  bool KeyDue() const;
  // The journal: the console's open line goes out as it stands.
  void SendOpenLine();

  struct Key {
    std::string key;
    int64_t due = 0;
  };

  FakeClock& clock_;
  FakeStopSignals& stop_;
  std::deque<Key> keys_;
  bool inputEnded_ = false;
  bool keyboard_ = true;
  int64_t waitCount_ = 0;
  int64_t wakeUps_ = 0;
  int64_t readKeyCount_ = 0;
  std::string console_, standardOutput_, standardError_;
  int64_t consoleWrites_ = 0;
  int rows_ = 0;
  bool journal_ = false;
  ConsoleLines lines_;
  std::vector<JournalEntry> entries_;
};

}  // namespace tavelo::host
