/*
 * Keeps the moments of the first and last unseen change and of a pending retry, from which Due
 * picks the cycle to run and NextDue the wake-up time; both must apply the same limits, or the
 * wait would oversleep or wake for nothing.
 */
#include "core/change_cycles.h"

#include <algorithm>

namespace tavelo::core {

void ChangeCycles::Changed(int64_t now) {
  if (!On()) return;
  if (!firstChange_) firstChange_ = now;
  lastChange_ = now;
}

void ChangeCycles::CycleStarted(int64_t now) {
  (void)now;
  firstChange_.reset();
  lastChange_.reset();
  retryAt_.reset();
}

void ChangeCycles::GaveUp(int64_t now) {
  if (!On()) return;
  retryAt_ = now + kRetryMs;
  notBefore_ = now + settleMs_;
}

std::optional<int64_t> ChangeCycles::NextDue() const {
  std::optional<int64_t> at;
  const auto earliest = [&](int64_t t) { at = at ? std::min(*at, t) : t; };
  if (lastChange_) {
    earliest(*lastChange_ + settleMs_);
    earliest(*firstChange_ + kCeilingMs);
  }
  if (retryAt_) earliest(*retryAt_);
  // With S = 5, a change at 9000 settles at 14000, but a cycle given up at 10000 holds it back to
  // 15000.
  if (at) at = std::max(*at, notBefore_);
  return at;
}

std::optional<ChangeCycle> ChangeCycles::Due(int64_t now) const {
  if (!On() || now < notBefore_) return std::nullopt;
  if (lastChange_ && now - *lastChange_ >= settleMs_) return ChangeCycle::kSettled;
  if (firstChange_ && now - *firstChange_ >= kCeilingMs) return ChangeCycle::kOngoing;
  // The retry of a given-up cycle with no change since: the base is read
  // as a settled change would read it.
  if (retryAt_ && now >= *retryAt_) return ChangeCycle::kSettled;
  return std::nullopt;
}

}  // namespace tavelo::core
