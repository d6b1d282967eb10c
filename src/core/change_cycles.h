// The rules of real-time reporting (TAVELO_REALTIME=S): when the changes of
// the board (mail.mb and the message text files) call for a change cycle,
// and until when the wait may sleep for them.
//
// - A change cycle runs S seconds after the first change that no cycle has
//   taken yet; the changes that come meanwhile are gathered into it. So a
//   message is reported S seconds after its store, on a quiet board and on
//   one that never stops changing, and a burst of stores gives one cycle,
//   or two when it lasts longer than S.
// - A cycle takes the changes only when it reads the base's last, partly
//   filled slot, where the newest message stands: a change cycle, a forced
//   cycle and the first cycle of the run do. An hourly cycle leaves them
//   pending for the change cycle that follows.
// - A cycle that left the last slot because the BBS was still writing it
//   keeps the change it took pending: a change cycle follows S seconds after
//   it ended. Only a change taken anew does that, so a slot that stays so
//   costs one more cycle, not one every S seconds.
// - A cycle given up over a busy or device state is tried again S seconds
//   later; while the retries are given up too, the pause doubles, up to a
//   minute. Changes meanwhile are gathered into the retry: it could not
//   report them before the message it was given up on.
// Times are milliseconds of the monotonic clock: a step of the wall clock
// changes none of these rules.
#pragma once

#include <cstdint>
#include <optional>

namespace tavelo::core {

class ChangeCycles {
 public:
  static constexpr int64_t kLongestRetryMs = 60'000;

  // S seconds (1 to 60); 0 leaves real time off, and nothing is ever due.
  explicit ChangeCycles(int seconds = 0) : delayMs_(int64_t{seconds} * 1000) {}

  bool On() const { return delayMs_ > 0; }
  int64_t DelayMs() const { return delayMs_; }

  // The board changed at `now`.
  void Changed(int64_t now);
  // A cycle started at `now`. One that reads the base's last slot
  // (`readsLastSlot`) takes every change so far and the retry of a cycle
  // given up; one that does not takes nothing.
  void CycleStarted(int64_t now, bool readsLastSlot);
  // The cycle started last ended at `now`; `leftLastSlot` when it left the
  // base's last slot to a later cycle because the BBS was still writing it.
  void CycleEnded(int64_t now, bool leftLastSlot);
  // The cycle started last was given up over a busy or device state at `now`.
  void GaveUp(int64_t now);

  // Whether a change cycle is due at `now`.
  bool Due(int64_t now) const;
  // The moment at which a change cycle comes due without another change
  // (the wait may sleep until then); nothing when none can.
  std::optional<int64_t> NextDue() const;

 private:
  int64_t delayMs_;
  std::optional<int64_t> firstChange_;  // the first change no cycle has taken
  bool changedAnew_ = false;            // a change of the board is among them
  bool tookAnew_ = false;               // the running cycle took such a change
  std::optional<int64_t> retryAt_;      // the retry of a cycle given up
  int givenUp_ = 0;                     // cycles given up one after another
};

}  // namespace tavelo::core
