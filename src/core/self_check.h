// The self-check, `tavelo --check`: run in the board's directory with the
// settings and the command line of a run, it tests everything that run
// needs, one item at a time through the host's seams, and changes nothing
// on the board: no state rewrite, no log created, no job printed, nothing
// started. Each item gives one line on standard output,
//
//   LEVEL ITEM: FINDING[; mend: COMMAND]
//
// LEVEL "ok  " (the item works), "warn" (the run goes on and rides it out,
// or works with less: a lock of the BBS's now, a printer off-line, a CUPS
// queue that holds or rejects jobs, a server that does not answer, no read
// lease, a lock or a watch that does not reach every view), or "FAIL" (the
// run would end, or could never do its work, until the set-up is mended),
// followed by one blank; the command that mends it, where one is known,
// after "; mend: ". Only the items that apply to the run are checked (the
// printer or the log, the board watch in real time, the notification
// command and the web console when they are set). A last line counts
// them. The exit status is 0 when no item fails, else 1.
#pragma once

#include <string>

#include "core/monitor.h"

namespace tavelo::core {

// What main found in the environment, for the items of the settings: the
// lines that refuse a setting ("" when it is understood), as the run would
// refuse it.
struct CheckEnvironment {
  std::string settingsProblem;  // TAVELO_REALTIME, TAVELO_KEYS
  std::string charsetProblem;   // TAVELO_CHARSET
  // The web console (TAVELO_WEB and the variables beside it), when set.
  bool web = false;
  std::string webProblem;
  std::string webAddress;      // where it would listen, in words
  std::string webCertificate;  // the files it reads ("" none)
  std::string webKey;
  std::string webTokenFile;  // "" for the key file beside the state file
};

// The check's command line: "--check" as its first word, the run's command
// line after it in *rest; false for any other line.
bool CheckRequest(const std::string& commandTail, std::string* rest);

// Runs every item of the check for a run with this command line and the
// monitor's settings (m.settings, as main read them when they were
// understood); returns the exit status.
int SelfCheck(Monitor& m, const Text& commandTail, const CheckEnvironment& environment);

}  // namespace tavelo::core
