/*
 * Captures output in strings and replays scripted keys against the fake clock. Both waits pass
 * Guard first and then move the shared clock on, which is what makes later keys due for ReadKey.
 * With the journal on, console bytes also pass through lines_, and a line still open is sent ahead
 * of a log line or a wait, so the entries keep the order of the calls.
 */
#include "host/fake/terminal.h"

#include <algorithm>
#include <stdexcept>

namespace tavelo::host {

namespace {

constexpr int64_t kMaxWaits = 10'000'000;
constexpr int64_t kMaxWaitedMs = 366 * int64_t{86'400'000};

}  // namespace

void FakeTerminal::AddKey(const std::string& key, int64_t afterMilliseconds) {
  // Due times are absolute: a key added at 500 ms with a delay of 200 is due at 700.
  keys_.push_back({key, clock_.ElapsedMs() + afterMilliseconds});
}

void FakeTerminal::AddKeys(const std::string& bytes) {
  for (char c : bytes) AddKey(std::string(1, c));
}

void FakeTerminal::EndInput() { inputEnded_ = true; }

void FakeTerminal::ClearOutput() {
  console_.clear();
  standardOutput_.clear();
  standardError_.clear();
}

void FakeTerminal::WriteConsoleDevice(const std::string& bytes) {
  console_ += bytes;
  standardOutput_ += bytes;
}

void FakeTerminal::WriteConsole(const std::string& bytes) {
  ++consoleWrites_;
  console_ += bytes;
  standardOutput_ += bytes;
  if (!journal_) return;
  for (JournalEntry& e : lines_.Feed(bytes)) entries_.push_back(std::move(e));
}

void FakeTerminal::MarkConsoleLine(const LineMark& mark) { lines_.Mark(mark); }

void FakeTerminal::SendOpenLine() {
  if (!journal_) return;
  if (std::optional<JournalEntry> e = lines_.TakeOpenLine()) entries_.push_back(std::move(*e));
}

void FakeTerminal::WriteLogLine(const LogLine& line) {
  if (journal_) {
    // The open console line goes first, or the log entry would stand before text printed earlier.
    SendOpenLine();
    entries_.push_back(EntryOf(line));
  } else if (line.standardError) {
    standardError_ += line.text + "\n";
  }
}

void FakeTerminal::WriteStandardOutput(const std::string& bytes) { standardOutput_ += bytes; }
void FakeTerminal::WriteStandardError(const std::string& bytes) { standardError_ += bytes; }

// Takes the first due key in the order added, not the earliest due: with keys due at 900 and 300,
// a read at 500 gives the second, a read at 1000 the first.
KeyRead FakeTerminal::ReadKey() {
  ++readKeyCount_;
  if (!keyboard_) return {};
  for (auto it = keys_.begin(); it != keys_.end(); ++it) {
    if (it->due <= clock_.ElapsedMs()) {
      KeyRead r{KeyRead::Status::kKey, it->key};
      keys_.erase(it);
      return r;
    }
  }
  // Keys not yet due hold the end of the input back.
  if (keys_.empty() && inputEnded_) return {KeyRead::Status::kEnded, ""};
  return {};
}

void FakeTerminal::Guard() {
  // The ten-millionth wait still passes; the next one throws.
  if (++waitCount_ > kMaxWaits || clock_.WaitedMs() > kMaxWaitedMs) {
    throw std::runtime_error("FakeHost: waited forever");
  }
}

bool FakeTerminal::KeyDue() const {
  if (!keyboard_) return false;
  // The end of the input counts as a due key, so that Wait returns and ReadKey can report it.
  if (keys_.empty()) return inputEnded_;
  return std::any_of(keys_.begin(), keys_.end(),
                     [&](const Key& k) { return k.due <= clock_.ElapsedMs(); });
}

// The causes are tested before the time, so a key due just as the time runs out gives kKey. With
// 1000 ms, a scheduled change in 200 that wakes nothing and a key in 300, it steps 200, then 100,
// and returns kKey.
Wake FakeTerminal::Wait(int milliseconds, const WatchedBoard* board, WebService* web) {
  Guard();
  ++wakeUps_;
  SendOpenLine();
  int64_t left = std::max(milliseconds, 0);
  for (;;) {
    if (stop_.StopRequested()) return Wake::kStop;
    if (stop_.ReopenWaiting()) return Wake::kReopen;
    if (board != nullptr && board->board.BoardChangeWaiting(board->watch)) {
      return Wake::kBoardChange;
    }
    if (web != nullptr && web->RequestWaiting()) return Wake::kRequest;
    if (KeyDue()) return Wake::kKey;
    if (left <= 0) return Wake::kTime;
    int64_t step = left;
    if (keyboard_) {
      for (const Key& k : keys_) step = std::min(step, k.due - clock_.ElapsedMs());
    }
    if (const std::optional<int64_t> next = clock_.NextDue()) {
      step = std::min(step, *next - clock_.ElapsedMs());
    }
    // A change already overdue would give a negative step, turning the clock back and adding to
    // the time left.
    step = std::max<int64_t>(step, 0);
    clock_.Waited(step);
    left -= step;
  }
}

// Makes a single step and reports no cause; the caller learns from ReadKey whether a key came.
void FakeTerminal::WaitForKey(int milliseconds) {
  Guard();
  SendOpenLine();
  if (stop_.StopRequested()) return;
  int64_t step = std::max(milliseconds, 0);
  for (const Key& k : keys_) {
    step = std::min(step, std::max<int64_t>(k.due - clock_.ElapsedMs(), 0));
  }
  clock_.Waited(step);
}

}  // namespace tavelo::host
