// Step numbers. Every operation that can fail carries the number of the step
// of the program it stands in; a failure reaches the error handler with it,
// and the handler sorts the failure by it (with the error number) and prints
// it in the general-error line (" ERROR:  53 . 630 .14:05z") and in the line
// that explains an error end. The number is fixed by where an operation
// stands, not by the path that led to it: a shared routine (ConsoleHeader,
// RefreshStamps, WaitKey ...) sets its own with StepScope, wherever it is
// called from. The numbers are part of what the program prints, so they
// never change. Each operation has a name of its own; several names share a
// number where the program prints the same step for them.
#pragma once

#include <cstdint>

namespace tavelo::core {

// Reading the options at start-up (string operations only).
inline constexpr int32_t kStepOptions = 0;

// The state file: opening it, reading its line and closing it.
inline constexpr int32_t kStepReadState = 100;
// The line end that opens a cycle's console lines.
inline constexpr int32_t kStepCycleLineEnd = 100;
// Working out the number a scan looks for.
inline constexpr int32_t kStepWantedNumber = 100;

// Opening the log file for appending as the report channel.
inline constexpr int32_t kStepOpenLog = 102;

// Opening the printer as the report channel, and setting the report width.
inline constexpr int32_t kStepOpenPrinter = 104;
// ReopenReport's console lines: the banner line, the empty lines, the
// column header it forces, and the closing notes of the log commands.
inline constexpr int32_t kStepReopenLines = 104;
// The refusal of a report name that reaches a file of the board.
inline constexpr int32_t kStepReportNameRefused = 104;
// The key waits, WaitKey and HitAnyKey (its prompt included).
inline constexpr int32_t kStepKeyWait = 104;
// ClearScreen.
inline constexpr int32_t kStepClearScreen = 104;
// The report's field-text and age-text routines.
inline constexpr int32_t kStepFieldText = 104;
// The log view's start, up to closing the report channel.
inline constexpr int32_t kStepViewStart = 104;

// The message text file and the rest of the report after it: opening it,
// the stamp line, the text with its routing lines, closing the text channel,
// the BID, age, address and read-count lines and the end of the block.
inline constexpr int32_t kStepMessageText = 110;
// RefreshStamps.
inline constexpr int32_t kStepRefreshStamps = 110;
// The line end the hold command prints first.
inline constexpr int32_t kStepHoldStart = 110;

// Opening the message base for the scan, taking its length, the probe of the
// record after the last whole slot and working out where the scan starts.
inline constexpr int32_t kStepOpenBase = 500;

// The backward scan: reading records and starting the report of each found
// message; closing the base channel; the removed-message and end-of-cycle
// notes.
inline constexpr int32_t kStepScan = 510;
// The state rewrite, and the check at a cycle's start that it can be made.
inline constexpr int32_t kStepRewriteState = 510;
// EndProgram: closing every channel.
inline constexpr int32_t kStepEndProgram = 510;

// Opening "NUL" as the console in one-shot mode.
inline constexpr int32_t kStepOpenNul = 520;

// Opening "CONS:" as the console; setting the console width.
inline constexpr int32_t kStepOpenConsole = 530;
// The test of the report name at the start of opening the report channel.
inline constexpr int32_t kStepReportNameTest = 530;

// The log view: opening the log for reading, and the end-of-file test before
// each line.
inline constexpr int32_t kStepViewOpen = 600;

// The log view: reading a line and all that follows it (showing the line,
// the page pause, closing the report channel, the end line, the last key
// wait and the closing screen clear).
inline constexpr int32_t kStepViewLines = 610;

// The log clear: closing the report channel.
inline constexpr int32_t kStepClearClose = 620;

// The wait with its clock and key reads and the key dispatch.
inline constexpr int32_t kStepWait = 630;
// The note of a failed notification command (shown from the wait, or at
// the end of the program).
inline constexpr int32_t kStepNotifyNote = 630;
// The log clear: deleting the log file (a command of the wait).
inline constexpr int32_t kStepLogDelete = 630;
// ConsoleHeader, and the column header of a report block.
inline constexpr int32_t kStepColumnHeader = 630;
// The report of a message up to the open of its text file: the summary line
// on the console and the report block's separator, column header, summary
// line and empty line.
inline constexpr int32_t kStepSummary = 630;

// The release command: opening the base and taking its length.
inline constexpr int32_t kStepReleaseOpen = 800;

// The release walk: reading a record.
inline constexpr int32_t kStepReleaseRead = 810;

// The release walk: writing a released record's status byte.
inline constexpr int32_t kStepReleaseWrite = 820;

// The release walk: reading the base header afresh.
inline constexpr int32_t kStepReleaseReadHeader = 830;

// The release walk: writing the hold counter; the release's end: closing
// the base and the release note.
inline constexpr int32_t kStepReleaseEnd = 840;
// The cycle's start: calling the wait and recording the hour.
inline constexpr int32_t kStepCycleStart = 840;

// The hold command: opening the message base.
inline constexpr int32_t kStepHoldOpen = 900;

// The hold command: reading the base header.
inline constexpr int32_t kStepHoldRead = 910;

// The hold command: writing the hold counter, closing the base and the hold
// note.
inline constexpr int32_t kStepHoldWrite = 920;
// The line end the release command prints first.
inline constexpr int32_t kStepReleaseStart = 920;

}  // namespace tavelo::core
