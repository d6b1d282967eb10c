// The console's paging: the lines counted since the column header, which
// bring the header back, and the line end a change cycle holds back. The
// printing is ConsoleHeader, PrintConsoleHeader and CycleLineEnd
// (monitor.h); this object is what they and the units that print counted
// lines keep between two lines.
#pragma once

#include <utility>

namespace tavelo::core {

// The column header comes again before the next summary line or numbered
// note once 23 lines have been counted since it was printed, or once the
// start-up line has been shown again without it. Counted are the summary
// lines and the notes; empty lines, the banner, the line end that opens a
// cycle, the log view's lines and the error lines are not.
class ConsolePaging {
 public:
  // `consoleLineCount` lines counted since the header.
  explicit ConsolePaging(int consoleLineCount = 0) : consoleLineCount_(consoleLineCount) {}

  int consoleLineCount() const { return consoleLineCount_; }
  bool HeaderDue() const { return consoleLineCount_ >= kLinesPerHeader || headerDue_; }

  // One more counted line: a summary line or a note.
  void LineCounted() { ++consoleLineCount_; }
  // The header was printed: the count starts again.
  void HeaderPrinted() {
    consoleLineCount_ = 0;
    headerDue_ = false;
  }
  // The start-up lines are on the console (the start-up line, two empty
  // lines and the header): they count as three, so that the header comes
  // again after 20 more.
  void StartUpLinesPrinted() { consoleLineCount_ = 3; }
  // The start-up line was shown again on its own (a report opened the
  // report channel again): the header follows before the next summary line
  // or numbered note.
  void StartUpLineShownAgain() { headerDue_ = true; }

  // A change cycle holds its opening line end back until the first line it
  // prints, so that one that finds nothing leaves the console as it was;
  // every other cycle prints it at once.
  void HoldCycleLineEnd(bool held) { cycleLineEndDue_ = held; }
  // The held line end, taken: true once, when one was held.
  bool TakeCycleLineEnd() { return std::exchange(cycleLineEndDue_, false); }

 private:
  static constexpr int kLinesPerHeader = 23;

  int consoleLineCount_;
  bool headerDue_ = false;
  bool cycleLineEndDue_ = false;
};

}  // namespace tavelo::core
