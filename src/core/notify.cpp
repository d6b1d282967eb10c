// The notification command: a queue of commands, each started when a place
// is free, watched without waiting on it, and ended when it runs too long.
// Nothing here ever fails a report or a cycle: a command that cannot be
// started counts as a failed one and is told as one.
#include "core/notify.h"

#include <algorithm>
#include <exception>
#include <new>

#include "core/monitor.h"
#include "platform/host_files.h"
#include "textio/channels.h"
#include "textio/text.h"

namespace tavelo::core {
namespace {

using platform::CommandState;
using textio::Text;

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

Text Raw(bbsfiles::MessageRecord::Field f) { return textio::FieldToText(f.data, f.width); }

// The command's name as the lines that explain a failure show it.
Text CommandName(const Monitor& m) {
  return m.notify.command.empty()
             ? Text()
             : NotifyFieldText(m.notify.command[0], platform::BoardCharset::kUtf8);
}

void Fail(Monitor& m, const Text& number, const Text& why) {
  m.notify.failures.push_back(NotifyFailure{number, why});
}

// The command for one message: the setting's words, the message's fields
// as variables, the block as its input.
platform::CommandRun CommandFor(Monitor& m, const bbsfiles::MessageRecord& r, const Text& number,
                                const Text& block) {
  const platform::BoardCharset cs = m.notify.charset;
  platform::CommandRun run;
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
      } else if (it->endAskedMs >= 0 && !it->killed && now - it->endAskedMs >= kNotifyKillAfterMs) {
        m.host.commands.End(it->id, true);
        it->killed = true;
      }
      ++it;
      continue;
    }
    if (it->endAskedMs >= 0) {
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
    const platform::CommandStart started = m.host.commands.Start(next.run);
    if (started.systemError != 0) {
      Fail(m, next.number,
           "could not be started: " + platform::SystemErrorText(started.systemError));
      continue;
    }
    n.running.push_back(
        NotifyRunning{started.id, next.number, m.host.clock.MonotonicMs(), -1, false});
  }
}

// Reaps, enforces the limit and starts, without a word on the console.
void Advance(Monitor& m) {
  Reap(m);
  StartWaiting(m);
}

// The failures found so far: the note once per cycle on the console, and in
// one-shot mode a line for each on standard error.
void ShowFailures(Monitor& m) {
  if (m.notify.failures.empty()) return;
  std::vector<NotifyFailure> failures;
  failures.swap(m.notify.failures);
  if (m.options.singleCycle) {
    for (const NotifyFailure& f : failures) {
      m.host.terminal.WriteStandardError("tavelo: message " + f.number +
                                         ": the notification command \"" + CommandName(m) + "\" " +
                                         f.why + "\n");
    }
  }
  if (m.notify.noted) return;
  m.notify.noted = true;
  StepScope scope(m, kStepNotifyNote);
  m.channels.PrintLine(kConsole);
  StampedNote(m, kNotifyFailNote);
}

bool Idle(const Monitor& m) { return m.notify.running.empty() && m.notify.waiting.empty(); }

// After a stop: what waits is not started, what runs is asked to end, and
// killed when it has not ended within kNotifyKillAfterMs.
void EndAll(Monitor& m) {
  Notifications& n = m.notify;
  if (!n.waiting.empty() && m.options.singleCycle) {
    const std::size_t count = n.waiting.size();
    m.host.terminal.WriteStandardError("tavelo: the monitor was stopped: " + std::to_string(count) +
                                       (count == 1 ? " notification command was not run\n"
                                                   : " notification commands were not run\n"));
  }
  n.waiting.clear();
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
    if (killed && waited >= kNotifyKillAfterMs + 1000) return;
    m.host.commands.WaitForCommands(static_cast<int>(kNotifyPollMs));
  }
}

}  // namespace

std::string NotifyFieldText(const Text& raw, platform::BoardCharset charset) {
  const std::size_t nul = raw.find('\0');
  const std::string text =
      platform::BoardTextToUtf8(nul == Text::npos ? raw : raw.substr(0, nul), charset);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!IsControl(static_cast<unsigned char>(c))) out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string NotifyBlockText(const Text& block, platform::BoardCharset charset) {
  const std::string text = platform::BoardTextToUtf8(block, charset);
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

void NotifyBlockBegins(Monitor& m) {
  if (NotifyWanted(m)) m.channels.BeginBlockCopy(kReport);
}

void NotifyBlockWritten(Monitor& m, const bbsfiles::MessageRecord& record, const Text& number) {
  if (!NotifyWanted(m)) return;
  try {
    const Text block = m.channels.TakeBlockCopy(kReport);
    if (m.notify.waiting.size() >= kNotifyMostWaiting) {
      Fail(m, number,
           "was not run: " + std::to_string(kNotifyMostWaiting) + " commands were waiting already");
    } else {
      m.notify.waiting.push_back(NotifyWaiting{CommandFor(m, record, number, block), number});
    }
    Advance(m);
  } catch (const std::bad_alloc&) {
    Fail(m, number, "was not run: out of memory");
  }
}

void ServiceNotifications(Monitor& m) {
  if (m.notify.command.empty() && m.notify.failures.empty()) return;
  Advance(m);
  ShowFailures(m);
}

std::optional<int64_t> NotificationDeadlineMs(const Monitor& m) {
  if (Idle(m)) return std::nullopt;
  const int64_t now = m.host.clock.MonotonicMs();
  int64_t due = kNotifyPollMs;
  for (const NotifyRunning& r : m.notify.running) {
    const int64_t at =
        r.endAskedMs < 0 ? r.startedMs + kNotifyLimitMs : r.endAskedMs + kNotifyKillAfterMs;
    if (!r.killed) due = std::min(due, at - now);
  }
  return std::max<int64_t>(due, 0);
}

void FinishNotifications(Monitor& m) {
  if (m.notify.command.empty() && m.notify.failures.empty()) return;
  for (;;) {
    if (m.host.stop.StopRequested()) {
      EndAll(m);
      break;
    }
    Advance(m);
    if (Idle(m)) break;
    const int64_t due = NotificationDeadlineMs(m).value_or(kNotifyPollMs);
    m.host.commands.WaitForCommands(static_cast<int>(std::min(due, kNotifyPollMs)));
  }
  ShowFailures(m);
}

}  // namespace tavelo::core
