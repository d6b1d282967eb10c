/*
 * Maps a test's run options to a child process and the child's end to a RunResult. The program
 * starts when a ProgramRun is constructed; keys and waits go to the child, and Finish gathers the
 * result.
 */
#include "support/program_run.h"

#include <signal.h>

#include <utility>

namespace tavelo::test {
namespace {

SpawnOptions SpawnOf(const RunOptions& o) {
  SpawnOptions s;
  s.argv = {o.program};
  s.argv.insert(s.argv.end(), o.args.begin(), o.args.end());
  s.dir = o.directory;
  // TZ=UTC, with the run's entries put over it.
  std::vector<std::string> env = {"TZ=UTC"};
  for (const std::string& entry : o.environment) {
    // The name keeps its "=", so "TZ=CET" removes "TZ=UTC" but not an entry whose name merely
    // starts with TZ. Of two entries with one name, the later wins.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
    env.push_back(entry);
  }
  s.env = std::move(env);
  s.terminal = o.input == RunOptions::Input::kTerminal;
  s.inputFromPipe = !s.terminal;
  s.rows = o.rows;
  s.passBytes = true;
  return s;
}

}  // namespace

ProgramRun::ProgramRun(const RunOptions& options)
    : timeoutMs_(options.timeoutMs), child_(SpawnOf(options)) {}

bool ProgramRun::WaitForOutput(const std::string& text, std::size_t from) {
  return child_.WaitForOutput(
      [&](const std::string& out) {
        return out.size() >= from && out.find(text, from) != std::string::npos;
      },
      timeoutMs_);
}

RunResult ProgramRun::Finish() {
  RunResult result;
  if (!child_.Wait(timeoutMs_)) {
    result.timedOut = true;
    child_.Signal(SIGKILL);
    child_.Wait(timeoutMs_);
  }
  result.output = child_.Output();
  result.errors = child_.Errors();
  // After a timeout exitStatus stays -1 and signal 0, so the SIGKILL sent here is not taken for
  // the program's own end.
  if (!result.timedOut) {
    if (child_.Exited()) result.exitStatus = child_.ExitCode();
    result.signal = child_.TermSignal();
  }
  return result;
}

RunResult RunWithKeys(const RunOptions& options, const std::string& keys) {
  ProgramRun run(options);
  run.Send(keys);
  // Input ends before the wait, or a program reading its pipe to the end would hang until the
  // timeout.
  run.CloseInput();
  return run.Finish();
}

}  // namespace tavelo::test
