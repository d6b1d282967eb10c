// The notification command: a queue of commands, each started when a place
// is free, watched without waiting on it, and ended when it runs too long.
// Nothing here ever fails a report or a cycle: a command that cannot be
// started counts as a failed one and is told as one.
#include "core/notify.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>
#include <utility>

#include "core/monitor.h"
#include "host/files.h"
#include "host/journal.h"
#include "textio/channels.h"
#include "textio/text.h"

namespace tavelo::core {
namespace {

using host::CommandState;
using textio::Text;

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

Text Raw(bbsfiles::MessageRecord::Field f) { return textio::FieldToText(f.data, f.width); }

// The command's name as the lines that explain a failure show it.
Text CommandName(const Monitor& m) {
  return m.notify.command.empty()
             ? Text()
             : NotifyFieldText(m.notify.command[0], host::BoardCharset::Utf8());
}

void Fail(Monitor& m, const Text& number, const Text& why) {
  m.notify.failures.push_back(NotifyFailure{number, why});
}

// A command not run, or not started, for want of memory: counted, and told
// as a failure where memory is left to keep it.
void OutOfMemory(Monitor& m, const Text& number, const char* why) {
  ++m.notify.outOfMemory;
  try {
    Fail(m, number, why);
  } catch (const std::bad_alloc&) {
    ++m.notify.unlisted;
  }
}

std::string Many(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

std::string Bytes(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  return bytes % kMiB == 0 && bytes > 0 ? std::to_string(bytes / kMiB) + " MiB"
                                        : Many(bytes, " byte", " bytes");
}

// The command for one message: the setting's words, the message's fields
// as variables, the block as its input.
host::CommandRun CommandFor(Monitor& m, const bbsfiles::MessageRecord& r, const Text& number,
                            const Text& block) {
  const host::BoardCharset cs = m.notify.charset;
  host::CommandRun run;
  run.arguments = m.notify.command;
  const auto field = [&](bbsfiles::MessageRecord::Field f) { return NotifyFieldText(Raw(f), cs); };
  run.environment = {
      {"TAVELO_MSG_NUMBER", NotifyFieldText(number, cs)},
      {"TAVELO_MSG_STATUS", NotifyFieldText(bbsfiles::StatusLetters(r.Status()), cs)},
      {"TAVELO_MSG_SIZE", std::to_string(r.Size())},
      {"TAVELO_MSG_TO", field(r.To())},
      {"TAVELO_MSG_FROM", field(r.From())},
      {"TAVELO_MSG_AT", field(r.AtBbs())},
      {"TAVELO_MSG_SUBJECT", field(r.Subject())},
      {"TAVELO_MSG_BID", field(r.Bid())},
      {"TAVELO_MSG_HELD", bbsfiles::IsHeld(r.Status()) ? "1" : "0"},
      {"TAVELO_BOARD", m.notify.board},
  };
  run.input = NotifyBlockText(block, cs);
  return run;
}

// What a command wrote on its standard error, line by line, each with its
// message's number: to the journal, and in one-shot mode to standard error
// (never a control byte: the command's output may carry any bytes).
void TellErrors(Monitor& m, const Text& number, const CommandState& state) {
  const Text prefix = "tavelo: message " + number + ": ";
  std::size_t at = 0;
  while (at < state.errors.size()) {
    std::size_t end = state.errors.find('\n', at);
    if (end == Text::npos) end = state.errors.size();
    const std::string line = host::JournalText(state.errors.substr(at, end - at));
    at = end + 1;
    if (line.empty()) continue;
    m.host.terminal.WriteLogLine(host::LogLine(host::LineKind::kNotifyOutput, prefix + line, number,
                                               "", m.options.singleCycle));
  }
  if (state.errorsLeftOut > 0) {
    m.host.terminal.WriteLogLine(
        host::LogLine(host::LineKind::kNotifyOutput,
                      prefix + "(" + Many(state.errorsLeftOut, " more byte", " more bytes") +
                          " of the command's standard error left out)",
                      number, "", m.options.singleCycle));
  }
}

// Reaps the commands that ended; the limit for those still running.
void Reap(Monitor& m) {
  const int64_t now = m.host.clock.MonotonicMs();
  std::vector<NotifyRunning>& running = m.notify.running;
  for (auto it = running.begin(); it != running.end();) {
    const CommandState state = m.host.commands.Poll(it->id);
    if (state.status == CommandState::Status::kRunning) {
      if (it->endAskedMs < 0 && now - it->startedMs >= kNotifyLimitMs) {
        m.host.commands.End(it->id, false);
        it->endAskedMs = now;
      } else if (it->endAskedMs >= 0 && it->killedMs < 0 &&
                 now - it->endAskedMs >= kNotifyKillAfterMs) {
        m.host.commands.End(it->id, true);
        it->killedMs = now;
      }
      ++it;
      continue;
    }
    TellErrors(m, it->number, state);
    if (it->endedAtEnd) {
      // Ended on the sysop's word: not a failure of the command.
    } else if (it->endAskedMs >= 0) {
      Fail(m, it->number,
           "was still running after " + std::to_string(kNotifyLimitMs / 1000) +
               " seconds and was ended");
    } else if (state.status == CommandState::Status::kSignalled) {
      Fail(m, it->number, "was ended by signal " + std::to_string(state.code));
    } else if (state.code != 0) {
      Fail(m, it->number, "failed with exit status " + std::to_string(state.code));
    }
    it = running.erase(it);
  }
}

// Starts what waits, in report order, while a place is free.
void StartWaiting(Monitor& m) {
  Notifications& n = m.notify;
  while (!n.waiting.empty() && n.running.size() < static_cast<std::size_t>(kNotifyAtOnce)) {
    NotifyWaiting next = std::move(n.waiting.front());
    n.waiting.pop_front();
    n.waitingBytes -= std::min(n.waitingBytes, next.run.input.size());
    host::CommandStart started;
    try {
      started = m.host.commands.Start(next.run);
    } catch (const std::bad_alloc&) {
      OutOfMemory(m, next.number, "could not be started: out of memory");
      continue;
    }
    if (started.systemError == ENOMEM) {
      OutOfMemory(m, next.number, "could not be started: out of memory");
      continue;
    }
    if (started.systemError != 0) {
      Fail(m, next.number, "could not be started: " + host::SystemErrorText(started.systemError));
      continue;
    }
    n.running.push_back(NotifyRunning{started.id, next.number, m.host.clock.MonotonicMs()});
  }
}

// Reaps, enforces the limit and starts, without a word on the console.
void Advance(Monitor& m) {
  Reap(m);
  StartWaiting(m);
}

// The failures found so far: the note once per cycle on the console, and a
// line for each with its message's number, the command and why: to the
// journal, and in one-shot mode to standard error.
void ShowFailures(Monitor& m) {
  if (m.notify.failures.empty() && m.notify.unlisted == 0) return;
  std::vector<NotifyFailure> failures;
  failures.swap(m.notify.failures);
  const int unlisted = std::exchange(m.notify.unlisted, 0);
  const auto what = [&](const NotifyFailure& f) {
    return "the notification command \"" + CommandName(m) + "\" " + f.why;
  };
  const Text notRun = Many(static_cast<std::size_t>(unlisted), " notification command was not run",
                           " notification commands were not run") +
                      ": out of memory";
  if (!m.notify.noted) {
    m.notify.noted = true;
    StepScope scope(m, kStepNotifyNote);
    m.channels.PrintLine(kConsole);
    const std::size_t more = failures.size() - (failures.empty() ? 0 : 1);
    host::LineMark mark(host::LineKind::kNotifyFail);
    if (!failures.empty()) {
      mark.number = failures.front().number;
      mark.reason = what(failures.front()) +
                    (more > 0 ? "; " + std::to_string(more) + " more failed" : Text());
    } else {
      mark.reason = notRun;
    }
    StampedNote(m, kNotifyFailNote, mark);
  }
  for (const NotifyFailure& f : failures) {
    m.host.terminal.WriteLogLine(host::LogLine(host::LineKind::kNotifyFail,
                                               "tavelo: message " + f.number + ": " + what(f),
                                               f.number, what(f), m.options.singleCycle));
  }
  if (unlisted > 0) {
    m.host.terminal.WriteLogLine(host::LogLine(host::LineKind::kNotifyFail, "tavelo: " + notRun, "",
                                               notRun, m.options.singleCycle));
  }
}

bool Idle(const Monitor& m) { return m.notify.running.empty() && m.notify.waiting.empty(); }

// The commands that have not started yet are dropped; how many.
std::size_t DropWaiting(Notifications& n) {
  const std::size_t count = n.waiting.size();
  std::deque<NotifyWaiting>().swap(n.waiting);
  n.waitingBytes = 0;
  return count;
}

// After a stop: what waits is not started, what runs is asked to end, and
// killed when it has not ended within kNotifyKillAfterMs.
void EndAll(Monitor& m) {
  Notifications& n = m.notify;
  const std::size_t count = DropWaiting(n);
  if (count > 0 && m.options.singleCycle) {
    m.host.terminal.WriteLogLine(host::LogLine(
        host::LineKind::kNotifyFail,
        "tavelo: the monitor was stopped: " +
            Many(count, " notification command was not run", " notification commands were not run"),
        "", "", true));
  }
  const int64_t asked = m.host.clock.MonotonicMs();
  for (NotifyRunning& r : n.running) {
    m.host.commands.End(r.id, false);
    r.endAskedMs = asked;
  }
  bool killed = false;
  for (;;) {
    for (auto it = n.running.begin(); it != n.running.end();) {
      if (m.host.commands.Poll(it->id).status != CommandState::Status::kRunning) {
        it = n.running.erase(it);
      } else {
        ++it;
      }
    }
    if (n.running.empty()) return;
    const int64_t waited = m.host.clock.MonotonicMs() - asked;
    if (!killed && waited >= kNotifyKillAfterMs) {
      for (const NotifyRunning& r : n.running) m.host.commands.End(r.id, true);
      killed = true;
    }
    // A killed command ends at once; one that does not is the system's
    // (a process stuck in the kernel), and is left to it.
    if (killed && waited >= kNotifyKillAfterMs + kNotifyStuckAfterKillMs) return;
    m.host.commands.WaitForCommands(static_cast<int>(kNotifyPollMs));
  }
}

// The longest the end of a run may wait for the running commands: each up
// to its limit and the time to kill it after, in whole seconds.
int64_t LongestEndWaitSeconds(const Monitor& m) {
  const int64_t now = m.host.clock.MonotonicMs();
  int64_t last = now;
  for (const NotifyRunning& r : m.notify.running) {
    const int64_t asked = r.endAskedMs >= 0 ? r.endAskedMs : r.startedMs + kNotifyLimitMs;
    last = std::max(last, asked + kNotifyKillAfterMs);
  }
  return (last - now + 999) / 1000;
}

// Says on the console what the end of the run does with the commands.
void TellEnd(Monitor& m, std::size_t notRun, bool keys) {
  // Those killed already (a Ctrl-E typed ahead) are not waited for.
  const auto running = static_cast<std::size_t>(
      std::count_if(m.notify.running.begin(), m.notify.running.end(),
                    [](const NotifyRunning& r) { return r.killedMs < 0; }));
  const std::string seconds = std::to_string(LongestEndWaitSeconds(m));
  StepScope scope(m, kStepNotifyNote);
  if (notRun > 0) {
    m.channels.PrintLine(kConsole);
    m.channels.Print(kConsole, " " + Many(notRun, " notification command was not run.",
                                          " notification commands were not run."));
  }
  if (running > 0) {
    m.channels.PrintLine(kConsole);
    m.channels.Print(
        kConsole,
        " Waiting up to " + seconds + " s for " +
            Many(running, " notification command", " notification commands") +
            (keys ? (running == 1 ? "; Ctrl-E ends it..." : "; Ctrl-E ends them...") : "..."));
  }
}

// Another Ctrl-E at the end: the running commands are killed at once.
void KillAll(Monitor& m) {
  const int64_t now = m.host.clock.MonotonicMs();
  for (NotifyRunning& r : m.notify.running) {
    if (r.killedMs >= 0) continue;
    m.host.commands.End(r.id, true);
    r.killedMs = now;
    r.endedAtEnd = true;
  }
}

// Every command left has been killed a while ago and is still there: stuck
// in the kernel, it is the system's.
bool OnlyStuckLeft(const Monitor& m) {
  const int64_t now = m.host.clock.MonotonicMs();
  return std::all_of(m.notify.running.begin(), m.notify.running.end(), [&](const NotifyRunning& r) {
    return r.killedMs >= 0 && now - r.killedMs >= kNotifyStuckAfterKillMs;
  });
}

// How long the end's wait sleeps next: until the next command's deadline,
// and until the quiet time is over while the wait is not told yet.
int64_t EndWaitMs(const Monitor& m, bool told, int64_t waited) {
  const int64_t ms = std::min(NotificationDeadlineMs(m).value_or(kNotifyPollMs), kNotifyPollMs);
  return told ? ms : std::clamp<int64_t>(kNotifyEndQuietMs - waited, 0, ms);
}

// The end of a one-shot run: its commands are the only notice of the
// messages it reported (cron starts no second chance for them), so every
// command queued is still run, four at a time and each within its limit;
// a wait that goes on past kNotifyEndQuietMs says on standard error how
// many there are and how long it may take. A stop ends it (EndAll).
void EndOneShotRun(Monitor& m) {
  Notifications& n = m.notify;
  const int64_t endedMs = m.host.clock.MonotonicMs();
  bool told = false;
  for (;;) {
    if (m.host.stop.StopRequested()) {
      EndAll(m);
      return;
    }
    Advance(m);
    if (n.waiting.empty() && (n.running.empty() || OnlyStuckLeft(m))) return;
    const int64_t waited = m.host.clock.MonotonicMs() - endedMs;
    if (!told && waited >= kNotifyEndQuietMs) {
      told = true;
      // Each round of four takes at most the limit and the kill after it.
      const int64_t rounds =
          static_cast<int64_t>((n.waiting.size() + kNotifyAtOnce - 1) / kNotifyAtOnce);
      const int64_t seconds =
          LongestEndWaitSeconds(m) + rounds * ((kNotifyLimitMs + kNotifyKillAfterMs) / 1000);
      m.host.terminal.WriteLogLine(
          host::LogLine(host::LineKind::kConsole,
                        "tavelo: waiting up to " + std::to_string(seconds) + " seconds for " +
                            Many(n.running.size() + n.waiting.size(), " notification command",
                                 " notification commands"),
                        "", "", true));
    }
    m.host.commands.WaitForCommands(static_cast<int>(EndWaitMs(m, told, waited)));
  }
}

// The end of an interactive run without a stop (Ctrl-E, the end of the
// input): what waits is not run, what runs is waited for within its limit
// (the limit still ends it). Commands not run are told at once; a wait that
// goes on past kNotifyEndQuietMs is told then. Keys are read meanwhile
// where they can come: another Ctrl-E ends the running commands at once.
void EndRun(Monitor& m) {
  Notifications& n = m.notify;
  if (m.options.singleCycle) {
    EndOneShotRun(m);
    return;
  }
  Reap(m);
  const std::size_t notRun = DropWaiting(n);
  if (notRun == 0 && n.running.empty()) return;
  bool keys = m.settings.keyboard;
  if (keys) {
    // A key typed before the end (Ctrl-E twice) counts; the end of the
    // input says no key will come.
    const host::KeyRead read = m.host.terminal.ReadKey();
    keys = read.status != host::KeyRead::Status::kEnded;
    if (read.status == host::KeyRead::Status::kKey && read.key == kCtrlE) KillAll(m);
  }
  const int64_t endedMs = m.host.clock.MonotonicMs();
  bool told = notRun > 0;
  if (told) TellEnd(m, notRun, keys);
  for (;;) {
    if (m.host.stop.StopRequested()) {
      EndAll(m);
      return;
    }
    Reap(m);
    if (n.running.empty() || OnlyStuckLeft(m)) return;
    const bool killed = std::all_of(n.running.begin(), n.running.end(),
                                    [](const NotifyRunning& r) { return r.killedMs >= 0; });
    const int64_t waited = m.host.clock.MonotonicMs() - endedMs;
    if (!told && waited >= kNotifyEndQuietMs && !killed) {
      TellEnd(m, 0, keys);
      told = true;
    }
    if (keys) {
      const host::KeyRead read = m.host.terminal.ReadKey();
      if (read.status == host::KeyRead::Status::kEnded) keys = false;
      if (read.status == host::KeyRead::Status::kKey && read.key == kCtrlE) {
        KillAll(m);
        continue;
      }
    }
    const int64_t ms = EndWaitMs(m, told, waited);
    if (keys || !m.settings.keyboard) {
      // The terminal's wait: a key wakes it, and a console written as lines
      // shows the open line before it sleeps.
      m.host.terminal.Wait(static_cast<int>(ms), nullptr, nullptr);
    } else {
      m.host.commands.WaitForCommands(static_cast<int>(ms));
    }
  }
}

}  // namespace

std::string NotifyFieldText(const Text& raw, const host::BoardCharset& charset) {
  const std::size_t nul = raw.find('\0');
  const std::string text =
      host::BoardTextToUtf8(nul == Text::npos ? raw : raw.substr(0, nul), charset);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!IsControl(static_cast<unsigned char>(c))) out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string NotifyBlockText(const Text& block, const host::BoardCharset& charset) {
  const std::string text = host::BoardTextToUtf8(block, charset);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF is LF
    if (c == '\n' || c == '\t' || !IsControl(c)) out.push_back(static_cast<char>(c));
  }
  return out;
}

bool NotifyWanted(Monitor& m) {
  Notifications& n = m.notify;
  if (!n.asked) {
    n.asked = true;
    n.command = m.host.commands.NotifyCommand();
    if (!n.command.empty()) {
      n.charset = m.host.commands.BoardTexts();
      n.board = m.host.files.AbsolutePath(".");
    }
  }
  return !n.command.empty();
}

void NotifyCycleBegins(Monitor& m) { m.notify.noted = false; }

void NotifyBlockWritten(Monitor& m, const bbsfiles::MessageRecord& record, const Text& number,
                        const Text& block) {
  if (!NotifyWanted(m)) return;
  Notifications& n = m.notify;
  try {
    if (n.waiting.size() >= kNotifyMostWaiting) {
      Fail(m, number,
           "was not run: " + std::to_string(kNotifyMostWaiting) + " commands were waiting already");
    } else {
      NotifyWaiting next{CommandFor(m, record, number, block), number};
      if (n.waitingBytes + next.run.input.size() > n.mostWaitingBytes) {
        Fail(m, number,
             "was not run: the input of the commands waiting to start would pass " +
                 Bytes(n.mostWaitingBytes));
      } else {
        n.waitingBytes += next.run.input.size();
        n.waiting.push_back(std::move(next));
      }
    }
    Advance(m);
  } catch (const std::bad_alloc&) {
    OutOfMemory(m, number, "was not run: out of memory");
  }
}

void ServiceNotifications(Monitor& m) {
  if (m.notify.command.empty() && m.notify.failures.empty() && m.notify.unlisted == 0) return;
  try {
    Advance(m);
  } catch (const std::bad_alloc&) {
    // A failure that found no memory to be kept: counted, told below.
    ++m.notify.unlisted;
  }
  ShowFailures(m);
}

std::optional<int64_t> NotificationDeadlineMs(const Monitor& m) {
  if (Idle(m)) return std::nullopt;
  const int64_t now = m.host.clock.MonotonicMs();
  int64_t due = kNotifyPollMs;
  for (const NotifyRunning& r : m.notify.running) {
    const int64_t at =
        r.endAskedMs < 0 ? r.startedMs + kNotifyLimitMs : r.endAskedMs + kNotifyKillAfterMs;
    if (r.killedMs < 0) due = std::min(due, at - now);
  }
  return std::max<int64_t>(due, 0);
}

void FinishNotifications(Monitor& m) {
  Notifications& n = m.notify;
  if (n.command.empty() && n.failures.empty() && n.unlisted == 0) return;
  if (m.host.stop.StopRequested()) {
    EndAll(m);
  } else {
    EndRun(m);
  }
  ShowFailures(m);
  if (m.options.singleCycle && n.outOfMemory > 0) m.outcome.TryAgainLater();
}

}  // namespace tavelo::core
