// A message whose text file never comes back (a message the BBS killed, a
// file a sysop removed) would stop every later report for good: each cycle
// would meet the same missing file and give up. Its misses are counted, in
// a small file beside the state file that one-shot runs share too; once the
// file has been missing across kMissingCycles cycles spanning at least
// kMissingMinutes minutes, the message is reported with kMissingTextLine in
// place of its text, and the monitor goes on.
#pragma once

#include <cstdint>

#include "textio/text.h"

namespace tavelo::core {

struct Monitor;

inline constexpr char kMissingTextFileName[] = "TAVELO.mis";
inline constexpr char kMissingTextLine[] = "[TEXT FILE MISSING]";
constexpr int kMissingCycles = 3;
constexpr int kMissingMinutes = 60;

struct MissingText {
  bool loaded = false;      // the file was read in this run (or is known to be absent)
  bool dirty = false;       // written or removed at the next state rewrite
  textio::Text number;      // the message whose text file is missing; "" for none
  int cycles = 0;           // the cycles that found it missing
  int64_t firstMinute = 0;  // the local clock's minute of the first miss (since 1970)
};

// The text file of message `number` is missing at its report: the miss is
// counted. True when the wait is over and the message is to be reported
// without its text.
bool CountMissingText(Monitor& m, const textio::Text& number);
// Message `number` was reported: its misses are forgotten.
void ForgetMissingText(Monitor& m, const textio::Text& number);
// Writes the count out with the state file (or removes the file when no
// message waits any more). Only a run that counted or forgot a miss does.
void StoreMissingText(Monitor& m);
// The misses of `number` so far, for the line that explains a given-up cycle.
textio::Text MissingTextProgress(const Monitor& m, const textio::Text& number);

}  // namespace tavelo::core
