// The terminal seam on Linux. See terminal.h.
#include "host/linux/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "host/linux/clock.h"
#include "host/linux/console_charset.h"
#include "host/linux/io.h"
#include "host/linux/journal.h"
#include "host/linux/key_decoder.h"
#include "host/linux/raw_mode.h"

namespace tavelo::host {

namespace {

// ESC with nothing after it within this time is the ESC key itself.
constexpr int64_t kEscapeWaitMs = 50;
// How often a wait of a background job looks whether it is in the foreground.
constexpr int kBackgroundLookMs = 1000;
// How long the terminal's answer whether this job is in the foreground is
// taken as still true: the checks of one wake-up (the key read, the wait
// that follows) share one question to the terminal.
constexpr int64_t kForegroundFreshMs = 100;
constexpr std::size_t kReadChunk = 512;

}  // namespace

struct LinuxTerminal::Impl {
  Impl(const HostStreams& s, LinuxStopSignals& st) : streams(s), stop(st) {}

  HostStreams streams;
  LinuxStopSignals& stop;
  bool keyboard = true;         // standard input is read for keys
  bool lineMode = false;        // no keyboard and no terminal: the console as lines for a log
  std::string openLine;         // line mode: the shown bytes of a line not ended yet
  bool journalConsole = false;  // standard output is the journal's stream
  bool journalErrors = false;   // standard error is the journal's stream
  ConsoleLines journalLines;    // journalConsole: the console cut into entries

  bool outputIsTerminal = false;
  ConsoleCharset charset;  // how the console shows bytes on a terminal
  bool lineOpen = false;   // the last byte sent to the terminal was no line feed
  bool rowsAsked = false;
  int rows = 0;

  bool inputIsTerminal = false;
  bool rawTried = false;
  bool rawEntered = false;
  bool inputEnded = false;
  KeyDecoder decoder;
  int64_t foregroundAskedMs = -1;  // when the terminal was last asked (MayUseTerminal)
  bool foreground = false;
  // When a wait's poll of the keyboard last timed out: for kForegroundFreshMs
  // after it (and until the next wait) nothing is read, as nothing had come;
  // what comes meanwhile wakes the next wait's poll at once.
  int64_t inputQuietAtMs = -1;
  int64_t incompleteSince = -1;  // when the decoder began waiting for the rest of a sequence
  std::string plain;             // bytes of a redirected standard input not yet taken
  std::size_t plainAt = 0;

  void Out(int fd, std::string_view bytes) {
    if (fd == streams.output && !bytes.empty()) lineOpen = bytes.back() != '\n';
    std::size_t done = 0;
    if (!WriteAll(fd, bytes.data(), bytes.size(), &done) && errno == EPIPE &&
        fd == streams.output) {
      stop.NoteOutputGone();
    }
  }

  void Console(std::string_view bytes) {
    if (journalConsole) {
      for (const JournalEntry& e :
           journalLines.Feed(FilterForTerminal(bytes, ConsoleCharset{true, charset.board}))) {
        Send(e, streams.output);
      }
    } else if (lineMode) {
      Lines(FilterForTerminal(bytes, ConsoleCharset{true, charset.board}));
    } else if (outputIsTerminal) {
      Out(streams.output, FilterForTerminal(bytes, charset));
    } else {
      Out(streams.output, bytes);
    }
  }

  // The console as lines for a log (the journal): each line is written
  // when its line end comes, one write for each, without the CR before its
  // line feed (a reader of the log shows a CR as a control byte).
  void Lines(std::string_view shown) {
    openLine.append(shown);
    std::size_t from = 0;
    for (std::size_t end; (end = openLine.find('\n', from)) != std::string::npos; from = end + 1) {
      std::size_t stop = end;
      if (stop > from && openLine[stop - 1] == '\r') --stop;
      std::string line = openLine.substr(from, stop - from);
      line += '\n';
      Out(streams.output, line);
    }
    openLine.erase(0, from);
  }

  // An entry for the journal; where it does not take it, the line goes to
  // `stream` (the journal's stream, or standard error).
  void Send(const JournalEntry& e, int stream) {
    if (SendToJournal(e)) return;
    Out(stream, e.message + "\n");
  }

  // An open line goes out as it stands (before a wait, a note, the end).
  void FlushOpenLine() {
    if (journalConsole) {
      if (std::optional<JournalEntry> e = journalLines.TakeOpenLine()) Send(*e, streams.output);
      return;
    }
    if (!lineMode || openLine.empty()) return;
    Out(streams.output, openLine);
    openLine.clear();
  }

  // Whether this job may read the terminal now (it is in the foreground),
  // asked of the terminal at most once in kForegroundFreshMs.
  bool InForeground() {
    const int64_t now = MonotonicMs();
    if (foregroundAskedMs < 0 || now - foregroundAskedMs >= kForegroundFreshMs) {
      foreground = MayUseTerminal(streams.input);
      foregroundAskedMs = now;
    }
    return foreground;
  }

  // The keyboard terminal, in raw mode, when this process may use it now.
  bool UseTerminal() {
    if (!InForeground()) return false;
    if (!rawTried) {
      rawTried = true;
      unsigned char erase = 0x7F;
      rawEntered = EnterRawMode(streams.input, &erase);
      if (rawEntered) decoder = KeyDecoder(erase);
    }
    return true;
  }

  // Reads what is waiting on standard input without blocking, appending it
  // to *into; sets inputEnded at the end of the input.
  void ReadWaiting(std::string* into, bool terminal) {
    for (int rounds = 0; rounds < 16; ++rounds) {
      pollfd p = {streams.input, POLLIN, 0};
      const int r = poll(&p, 1, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return;
      if (!(p.revents & POLLIN)) {
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) inputEnded = true;
        return;
      }
      char buffer[kReadChunk];
      const ssize_t n = read(streams.input, buffer, sizeof buffer);
      if (n > 0) {
        into->append(buffer, static_cast<std::size_t>(n));
        if (!terminal) return;  // one chunk at a time is enough
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      // A terminal in raw mode reads 0 bytes when nothing is typed; only a
      // hang-up ends it. Anywhere else 0 is the end of the input.
      if (n == 0 && terminal && !(p.revents & POLLHUP)) return;
      inputEnded = true;
      return;
    }
  }

  KeyRead ReadPlainKey() {
    if (plainAt == plain.size() && !inputEnded) {
      plain.clear();
      plainAt = 0;
      ReadWaiting(&plain, false);
    }
    if (plainAt < plain.size()) return {KeyRead::Status::kKey, plain.substr(plainAt++, 1)};
    if (inputEnded) return {KeyRead::Status::kEnded, ""};
    return {};
  }

  KeyRead ReadTerminalKey() {
    if (!UseTerminal()) return {};
    const bool quiet = inputQuietAtMs >= 0 && MonotonicMs() - inputQuietAtMs < kForegroundFreshMs &&
                       !decoder.HasBytes();
    if (!inputEnded && !quiet) {
      std::string bytes;
      ReadWaiting(&bytes, true);
      decoder.Feed(bytes);
    }
    const bool settle =
        inputEnded || (incompleteSince >= 0 && MonotonicMs() - incompleteSince >= kEscapeWaitMs);
    std::string key;
    switch (decoder.Next(settle, &key)) {
      case KeyDecoder::Step::kKey: incompleteSince = -1; return {KeyRead::Status::kKey, key};
      case KeyDecoder::Step::kDropped: incompleteSince = -1; return {};
      case KeyDecoder::Step::kIncomplete:
        if (incompleteSince < 0) incompleteSince = MonotonicMs();
        return {};
      case KeyDecoder::Step::kEmpty: break;
    }
    return inputEnded ? KeyRead{KeyRead::Status::kEnded, ""} : KeyRead{};
  }

  // What the keyboard says before a wait sleeps: true when a key may be
  // waiting (or the input ended); else *pollInput tells whether standard
  // input is to be polled and *timeout is cut to the end of an escape wait.
  bool KeyWaiting(bool* pollInput, int* timeout) {
    *pollInput = false;
    if (!keyboard) return false;
    if (inputIsTerminal) {
      if (!InForeground()) {
        // A background job only sleeps, and looks once a second whether it
        // has been brought to the foreground (fg signals nothing it waits
        // on), so that keys are read again soon after.
        *timeout = std::min(*timeout, kBackgroundLookMs);
        return false;
      }
      if (decoder.HasBytes()) {
        if (incompleteSince < 0) return true;
        const int64_t left = kEscapeWaitMs - (MonotonicMs() - incompleteSince);
        if (left <= 0) return true;
        *timeout = static_cast<int>(std::min<int64_t>(*timeout, left));
      }
    } else if (plainAt < plain.size()) {
      return true;
    }
    if (inputEnded) return true;
    *pollInput = true;
    return false;
  }

  Wake WaitFor(int milliseconds, const WatchedBoard* board, WebService* web) {
    FlushOpenLine();
    inputQuietAtMs = -1;
    const int64_t deadline = MonotonicMs() + std::max(milliseconds, 0);
    for (;;) {
      if (stop.StopRequested()) return Wake::kStop;
      if (stop.ReopenWaiting()) return Wake::kReopen;
      if (board != nullptr && board->board.BoardChangeWaiting(board->watch)) {
        return Wake::kBoardChange;
      }
      if (web != nullptr && web->RequestWaiting()) return Wake::kRequest;
      const int64_t left = deadline - MonotonicMs();
      int timeout = static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
      bool pollInput = false;
      if (KeyWaiting(&pollInput, &timeout)) return Wake::kKey;
      if (left <= 0) return Wake::kTime;
      pollfd fds[3];
      nfds_t n = 0;
      if (pollInput) fds[n++] = {streams.input, POLLIN, 0};
      if (board != nullptr && board->watch.descriptor >= 0) {
        fds[n++] = {board->watch.descriptor, POLLIN, 0};
      }
      if (web != nullptr && web->RequestDescriptor() >= 0) {
        fds[n++] = {web->RequestDescriptor(), POLLIN, 0};
      }
      // Returns early on input or its end, on something on the board's
      // descriptor or the web's (sorted at the top of the loop), or on a
      // signal (a stop signal, and its ticks that come after it).
      const int r = poll(fds, n, timeout);
      if (r > 0 && pollInput && fds[0].revents != 0) return Wake::kKey;
      if (r == 0 && pollInput && inputIsTerminal) inputQuietAtMs = MonotonicMs();
    }
  }

  void Wait(int milliseconds) {
    inputQuietAtMs = -1;  // what comes during this wait is read after it
    int timeout = std::max(milliseconds, 0);
    if (!keyboard) {
      poll(nullptr, 0, timeout);  // no keyboard: only sleeps
      return;
    }
    if (inputIsTerminal) {
      if (!InForeground()) {
        poll(nullptr, 0, timeout);  // a background job only sleeps
        return;
      }
      if (decoder.HasBytes()) {
        if (incompleteSince < 0) return;  // a key is waiting
        const int64_t left = kEscapeWaitMs - (MonotonicMs() - incompleteSince);
        if (left <= 0) return;
        timeout = static_cast<int>(std::min<int64_t>(timeout, left));
      }
    } else if (plainAt < plain.size()) {
      return;
    }
    if (inputEnded) return;
    pollfd p = {streams.input, POLLIN, 0};
    poll(&p, 1, timeout);  // returns early on input, its end, or a signal
  }
};

LinuxTerminal::LinuxTerminal(const HostStreams& streams, LinuxStopSignals& stop)
    : impl_(new Impl(streams, stop)) {
  impl_->keyboard = streams.keyboard;
  impl_->outputIsTerminal = isatty(streams.output) == 1;
  impl_->journalConsole = IsJournalStream(streams.output);
  impl_->journalErrors = IsJournalStream(streams.error);
  impl_->lineMode = !streams.keyboard && !impl_->outputIsTerminal && !impl_->journalConsole;
  std::string ignored;
  impl_->charset = ConsoleCharsetFromEnvironment(&ignored).value_or(ConsoleCharset{});
  // Without the keyboard standard input is never read, nor put in raw mode.
  impl_->inputIsTerminal = streams.keyboard && isatty(streams.input) == 1;
  if (impl_->inputIsTerminal) impl_->UseTerminal();
}

LinuxTerminal::~LinuxTerminal() {
  impl_->FlushOpenLine();
  if (impl_->outputIsTerminal && impl_->lineOpen) impl_->Out(impl_->streams.output, "\r\n");
  if (impl_->rawEntered) RestoreTerminal();
}

// ---- Output ----

void LinuxTerminal::WriteConsole(const std::string& bytes) { impl_->Console(bytes); }

void LinuxTerminal::WriteStandardOutput(const std::string& bytes) {
  impl_->FlushOpenLine();
  impl_->Out(impl_->streams.output, bytes);
}

void LinuxTerminal::WriteStandardError(const std::string& bytes) {
  impl_->Out(impl_->streams.error, bytes);
}

void LinuxTerminal::MarkConsoleLine(const LineMark& mark) {
  // Only the journal reads the marks.
  if (impl_->journalConsole) impl_->journalLines.Mark(mark);
}

void LinuxTerminal::WriteLogLine(const LogLine& line) {
  Impl& t = *impl_;
  if (t.journalConsole || t.journalErrors) {
    t.FlushOpenLine();
    const JournalEntry e = EntryOf(line);
    if (SendToJournal(e)) return;
    // Not taken: to the stream that goes to the journal all the same.
    if (t.journalErrors) {
      t.Out(t.streams.error, line.text + "\n");
    } else {
      t.Out(t.streams.output, e.message + "\n");
    }
  } else if (line.standardError) {
    t.Out(t.streams.error, line.text + "\n");
  }
}

int LinuxTerminal::TerminalRows() {
  if (!impl_->outputIsTerminal) return 0;
  // Without the program's own SIGWINCH handler every call asks afresh.
  if (!impl_->rowsAsked || !impl_->streams.handleSignals || TakeWindowChange()) {
    impl_->rowsAsked = true;
    impl_->rows = TerminalRowsOf(impl_->streams.output);
  }
  return impl_->rows;
}

void LinuxTerminal::SetConsoleCharset(const ConsoleCharset& charset) { impl_->charset = charset; }

// ---- Keyboard ----

KeyRead LinuxTerminal::ReadKey() {
  if (!impl_->keyboard) return {};
  return impl_->inputIsTerminal ? impl_->ReadTerminalKey() : impl_->ReadPlainKey();
}

void LinuxTerminal::WaitForKey(int milliseconds) {
  impl_->FlushOpenLine();
  if (impl_->stop.StopRequested()) return;
  impl_->Wait(milliseconds);
}

Wake LinuxTerminal::Wait(int milliseconds, const WatchedBoard* board, WebService* web) {
  return impl_->WaitFor(milliseconds, board, web);
}

}  // namespace tavelo::host
