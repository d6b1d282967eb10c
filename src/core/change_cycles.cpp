/*
 * Turns the caller's reports of changes and cycles into one next moment. At most two deadlines are
 * pending, the first untaken change plus the delay and a retry, and the retry wins. A cycle start
 * that reads the last slot clears both.
 */
#include "core/change_cycles.h"

#include <algorithm>

namespace tavelo::core {

void ChangeCycles::Changed(int64_t now) {
  if (!On()) return;
  if (!firstChange_) firstChange_ = now;
  changedAnew_ = true;
}

void ChangeCycles::CycleStarted(int64_t now, bool readsLastSlot) {
  (void)now;
  tookAnew_ = false;
  if (!readsLastSlot) return;
  tookAnew_ = changedAnew_;
  changedAnew_ = false;
  firstChange_.reset();
  retryAt_.reset();
}

void ChangeCycles::CycleEnded(int64_t now, bool leftLastSlot) {
  if (!On()) return;
  givenUp_ = 0;
  // The change stays pending, as if it came now: the follow-up comes S
  // seconds later, and takes it as no new change.
  if (leftLastSlot && tookAnew_ && !firstChange_) firstChange_ = now;
  tookAnew_ = false;
}

void ChangeCycles::GaveUp(int64_t now) {
  if (!On()) return;
  tookAnew_ = false;
  int64_t pause = delayMs_;
  // With a 5 s delay the pauses are 5, 10, 20, 40 and then 60 s, as the fourth doubling gives 80
  // and is cut.
  for (int i = 0; i < givenUp_ && pause < kLongestRetryMs; ++i) pause *= 2;
  givenUp_ = std::min(givenUp_ + 1, 16);
  retryAt_ = now + std::min(pause, kLongestRetryMs);
}

std::optional<int64_t> ChangeCycles::NextDue() const {
  if (!On()) return std::nullopt;
  if (retryAt_) return retryAt_;
  if (firstChange_) return *firstChange_ + delayMs_;
  return std::nullopt;
}

bool ChangeCycles::Due(int64_t now) const {
  const std::optional<int64_t> at = NextDue();
  return at && now >= *at;
}

}  // namespace tavelo::core
