// A message whose text file never comes back (a message the BBS killed, a
// file a sysop removed), or that another program keeps open for writing or
// locked for good, would stop every later report: each cycle would meet
// the same text and give up. Such cycles are counted, in a small file
// beside the state file that one-shot runs share too; once the text could
// not be opened in kMissingCycles cycles spanning at least kMissingMinutes
// minutes of real time, the message is reported with kMissingTextLine (or
// kTextInUseLine) in place of its text, and the monitor goes on.
//
// Real time is the time since the machine's boot (Clock::SinceBoot), never
// the wall clock: a change of daylight saving time or a step of the clock
// cannot shorten the hour. The span is summed from the intervals between
// the cycles that met the text away, each measured on that clock: within
// one run always, across runs only when both stamps name the same boot (an
// interval across a reboot, or of a host that cannot tell its boot, is not
// counted, which can only make the wait longer).
//
// The file is the monitor's own: one that cannot be read, written or
// removed (a directory, a planted link, another user's file, another
// program's lock) is a warning on standard error that names it and the
// reason, and the count goes on in this run as if the file were new. It
// never fails a cycle, and never holds back the state of a report that
// was written whole.
#pragma once

#include <cstdint>

#include "host/clock.h"
#include "textio/text.h"

namespace tavelo::core {

struct Monitor;

inline constexpr char kMissingTextFileName[] = "TAVELO.mis";
inline constexpr char kMissingTextLine[] = "[TEXT FILE MISSING]";
inline constexpr char kTextInUseLine[] = "[TEXT FILE IN USE]";
constexpr int kMissingCycles = 3;
constexpr int kMissingMinutes = 60;

struct MissingText {
  bool loaded = false;   // the file was read in this run (or is known to be absent)
  bool dirty = false;    // written or removed at the next state rewrite
  textio::Text number;   // the message whose text could not be opened; "" for none
  int cycles = 0;        // the cycles that could not open it
  int64_t awayMs = 0;    // the real time from the first of them to the latest
  bool stamped = false;  // `last` is the stamp of the latest (a count of the older file has none)
  bool stampedInRun = false;  // `last` was taken in this run
  host::BootStamp last;
  textio::Text warned;  // the latest warning about the file, not repeated
};

// Reads the file, once a run; the report calls it before it opens a text,
// so that a failure of the file never stands in for the text's.
void LoadMissingText(Monitor& m);
// The text file of message `number` could not be opened in this cycle
// (missing, or held by another program): the cycle is counted. True when
// the wait is over and the message is to be reported without its text.
bool CountMissingText(Monitor& m, const textio::Text& number);
// Message `number` was reported: its count is forgotten.
void ForgetMissingText(Monitor& m, const textio::Text& number);
// Writes the count out after the state file (or removes the file when no
// message waits any more). Only a run that counted or forgot does.
void StoreMissingText(Monitor& m);
// How far the count of `number` is, for the line that explains a given-up
// cycle: "not read in 2 cycles over 14 minutes so far: after 3 ..."; "" when
// there is none.
textio::Text MissingTextProgress(const Monitor& m, const textio::Text& number);
// Message `number` is reported without its text (missing, or `inUse` by
// another program): said to the journal, and in one-shot mode on standard
// error, with how long it was waited for.
void TellReportedWithoutText(Monitor& m, const textio::Text& number, bool inUse);

}  // namespace tavelo::core
