// How the run ends: its exit status, and the line that explains an error
// end in words.
#pragma once

#include <utility>

#include "textio/text.h"

namespace tavelo::core {

// Exit statuses: a normal end, an error end, and a one-shot cycle given up
// over a busy or device state (EX_TEMPFAIL: the next run tries again).
constexpr int kExitNormal = 0;
constexpr int kExitError = 1;
constexpr int kExitTryAgain = 75;

// The exit status the run ends with, and the line that explains an error
// end, which main writes on standard error once the host has put the
// terminal back ("" when there is none). Every unit that decides how the
// run ends says so here.
class Outcome {
 public:
  // An error end, with the line that explains it ("tavelo: cannot open the
  // report file ...").
  void ErrorEnd(textio::Text explanation) {
    status_ = kExitError;
    explanation_ = std::move(explanation);
  }
  // A one-shot run that left work for the next run (a cycle given up over a
  // busy state, a command not run for want of memory): a batch job must not
  // take it for a run that did everything. An error end stays one.
  void TryAgainLater() {
    if (status_ == kExitNormal) status_ = kExitTryAgain;
  }

  bool IsErrorEnd() const { return status_ == kExitError; }
  int status() const { return status_; }
  const textio::Text& explanation() const { return explanation_; }

 private:
  int status_ = kExitNormal;
  textio::Text explanation_;
};

}  // namespace tavelo::core
