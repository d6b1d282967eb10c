/*
 * Plays child processes without starting one: a child is a copy of its script plus the fake
 * clock's time at its start. No event marks an end; Settle works it out from the clock whenever
 * Poll, End or Running asks. Start enters a child, WaitForCommands moves the clock towards the
 * next end, and Poll hands over the end and drops the child.
 */
#include "host/fake/commands.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace tavelo::host {

// Settles a copy, so the count leaves the children as they are. One whose time is up no longer
// counts, even before Poll collects it.
int FakeCommands::Running() const {
  int n = 0;
  for (const auto& [id, child] : children_) {
    Child c = child;
    Settle(c);
    n += c.ended ? 0 : 1;
  }
  return n;
}

int FakeCommands::FindProgram(const std::string& program, std::string* path) {
  const auto it = programs_.find(program);
  if (it == programs_.end()) {
    *path = program.find('/') != std::string::npos ? program : "/usr/bin:/bin";
    return ENOENT;
  }
  *path = program.find('/') != std::string::npos ? program : "/usr/bin/" + program;
  // Only EACCES shows here; another scripted start error is met first in Start.
  return it->second.startError == EACCES ? EACCES : 0;
}

CommandStart FakeCommands::Start(const CommandRun& run) {
  ++attempts_;
  if (run.arguments.empty()) return CommandStart{0, ENOENT};
  const auto it = programs_.find(run.arguments[0]);
  if (it == programs_.end()) return CommandStart{0, ENOENT};
  if (it->second.startError != 0) return CommandStart{0, it->second.startError};
  const CommandId id = next_++;
  // The size is read before the push below, so it is the index of this start's entry: 0 for the
  // first. The script is copied, so a later SetProgram does not change a running child.
  children_[id] = Child{starts_.size(), it->second, clock_.ElapsedMs(), false, CommandState{}};
  starts_.push_back(Started{run, clock_.ElapsedMs()});
  peak_ = std::max(peak_, Running());
  return CommandStart{id, 0};
}

namespace {

// What a command wrote on its standard error, as the host gives it with
// its end.
void GiveErrors(const std::string& written, CommandState* state) {
  state->errors = written.substr(0, kCommandErrorsKept);
  state->errorsLeftOut = written.size() - state->errors.size();
}

}  // namespace

// The end is inclusive: started at 100 with runsMs 50, a child has ended at 150. An end already
// stored stays, so a signal's state is not overwritten by an exit.
void FakeCommands::Settle(Child& child) const {
  if (child.ended || child.program.hangs) return;
  if (clock_.ElapsedMs() >= child.startedMs + child.program.runsMs) {
    child.ended = true;
    child.state = CommandState{CommandState::Status::kExited, child.program.exitCode};
    GiveErrors(child.program.errors, &child.state);
  }
}

// The end is given once. The child is then erased, and its id answers like an unknown one: exited
// with 0.
CommandState FakeCommands::Poll(CommandId id) {
  const auto it = children_.find(id);
  if (it == children_.end()) return CommandState{CommandState::Status::kExited, 0};
  Settle(it->second);
  if (!it->second.ended) return CommandState{};
  CommandState state = it->second.state;
  children_.erase(it);
  return state;
}

void FakeCommands::End(CommandId id, bool kill) {
  const auto it = children_.find(id);
  if (it == children_.end()) return;
  Child& child = it->second;
  endings_.push_back(Ending{child.start, kill, clock_.ElapsedMs()});
  // Settling before the signal lets a program whose time is up keep its exit status instead of
  // SIGTERM or SIGKILL.
  Settle(child);
  if (child.ended) return;
  if (kill || !child.program.ignoresTerm) {
    child.ended = true;
    child.state = CommandState{CommandState::Status::kSignalled, kill ? SIGKILL : SIGTERM};
    GiveErrors(child.program.errors, &child.state);
  }
}

// A stop that came before the wait does not end it early (a signal ends a
// sleep only when it arrives during it).
void FakeCommands::WaitForCommands(int milliseconds) {
  int64_t step = std::max(milliseconds, 0);
  // The wait stops at the nearest end: at clock 100, a child started at 0 with runsMs 300 cuts a
  // wait of 1000 to 200. One overdue but not yet settled gives 0, not a negative step.
  for (const auto& [id, child] : children_) {
    if (child.ended || child.program.hangs) continue;
    step = std::min(
        step, std::max<int64_t>(child.startedMs + child.program.runsMs - clock_.ElapsedMs(), 0));
  }
  clock_.Waited(step);
}

}  // namespace tavelo::host
