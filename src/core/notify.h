// The sysop's notification command (TAVELO_NOTIFY): started once for each
// message whose report block was written, beside the monitor and never in
// its way. The block goes to the log or the printer first and the state
// advances as it would without the command: telling is best effort. At
// most kNotifyAtOnce commands run at once, started in report order; one
// still running after kNotifyLimitMs is asked to end, and killed
// kNotifyKillAfterMs later. The commands waiting to start are bounded in
// number and in the bytes of their input. A command that cannot start,
// fails, is ended or is not run shows kNotifyFailNote once per cycle (and
// in one-shot mode a line on standard error for each). At the end of an
// interactive run the commands not started yet are not run, and those
// running get up to their limit, which the console says; a one-shot run
// runs every command it queued, and says so on standard error.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "bbsfiles/message_base.h"
#include "host/commands.h"
#include "textio/text.h"

namespace tavelo::core {

struct Monitor;

inline constexpr char kNotifyFailNote[] = " [NOTIFY COMMAND FAIL]";
constexpr int kNotifyAtOnce = 4;
constexpr int64_t kNotifyLimitMs = 30'000;
constexpr int64_t kNotifyKillAfterMs = 5'000;
// How often the wait looks at running commands: to start the next one
// soon after one ends, and to reap them.
constexpr int64_t kNotifyPollMs = 100;
// Commands that wait for a free place beyond this are not run (a catch-up
// of thousands of messages must not hold thousands of blocks in memory),
// nor one whose input would take the input of the commands waiting past
// kNotifyMostWaitingBytes.
constexpr std::size_t kNotifyMostWaiting = 1000;
constexpr std::size_t kNotifyMostWaitingBytes = std::size_t{64} << 20;
// The end of a run waits this long for the commands still running without
// a word: a wait that goes on says how long it may last.
constexpr int64_t kNotifyEndQuietMs = 1000;
// A killed command that has not ended this long after its SIGKILL is stuck
// in the kernel: the end of a run leaves it to the system.
constexpr int64_t kNotifyStuckAfterKillMs = 1000;

// A command that has not started yet.
struct NotifyWaiting {
  host::CommandRun run;
  textio::Text number;
};

// A command running.
struct NotifyRunning {
  host::CommandId id = 0;
  textio::Text number;
  int64_t startedMs = 0;
  int64_t endAskedMs = -1;  // SIGTERM sent (the limit was reached), -1 before
  int64_t killedMs = -1;    // SIGKILL sent, -1 before
  bool endedAtEnd = false;  // ended at the end of the run, on the sysop's word: no failure
};

// A command that failed, to be told.
struct NotifyFailure {
  textio::Text number;
  textio::Text why;  // "could not be started: No such file or directory"
};

struct Notifications {
  bool asked = false;  // the setting was asked of the host
  std::vector<std::string> command;
  host::BoardCharset charset;
  std::string board;  // the board directory's absolute path
  std::deque<NotifyWaiting> waiting;
  std::size_t waitingBytes = 0;                            // the input of the commands waiting
  std::size_t mostWaitingBytes = kNotifyMostWaitingBytes;  // (a test gives a smaller one)
  std::vector<NotifyRunning> running;
  std::vector<NotifyFailure> failures;
  // Failures that found no memory to be kept in `failures`: counted only.
  int unlisted = 0;
  // Commands not run, or not started, for want of memory in this run: a
  // one-shot run then ends with the status that asks for another run.
  int outOfMemory = 0;
  bool noted = false;  // the note was shown in this cycle
};

// True when a notification command is set (asked of the host once).
bool NotifyWanted(Monitor& m);
// A cycle begins: the note may be shown again.
void NotifyCycleBegins(Monitor& m);
// The block has ended and gone to the report channel (`block`, its copy,
// which the report keeps while NotifyWanted): the command is queued and
// started when a place is free. Never fails the report.
void NotifyBlockWritten(Monitor& m, const bbsfiles::MessageRecord& record,
                        const textio::Text& number, const textio::Text& block);
// For the wait: reaps what ended, enforces the limit, starts what waits,
// and shows the failures. Never blocks.
void ServiceNotifications(Monitor& m);
// How long the wait may sleep at most before it calls ServiceNotifications
// again, in milliseconds of the monotonic clock; nothing when no command
// runs or waits.
std::optional<int64_t> NotificationDeadlineMs(const Monitor& m);
// At the end of the program (Ctrl-E, the end of redirected input, the end
// of a one-shot run, an error end): in an interactive run the commands not
// started are not run, and the running ones are waited for, each within its
// limit, the console saying how many and how long (another Ctrl-E
// meanwhile ends them at once); a one-shot run runs every command it
// queued, standard error saying how long that may take. After a stop signal they are ended.
// A one-shot run that could not run a command for want of memory ends
// with kExitTryAgain.
void FinishNotifications(Monitor& m);

// The text of a board field for the command's environment: cut at its
// first NUL, converted to UTF-8, every control left out, trailing blanks
// cut.
std::string NotifyFieldText(const textio::Text& raw, const host::BoardCharset& charset);
// A report block as the command's input: UTF-8, LF line ends, no control
// but LF and TAB.
std::string NotifyBlockText(const textio::Text& block, const host::BoardCharset& charset);

}  // namespace tavelo::core
