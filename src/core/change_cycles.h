// The rules of real-time reporting (TAVELO_REALTIME=S): when the changes of
// the board (mail.mb and the message text files) call for a change cycle,
// and until when the wait may sleep for them.
//
// - Once the board has been quiet for S seconds after a change, a change
//   cycle runs. It scans as a forced cycle does, the base's last, partly
//   filled slot included, so that the newest message is reported.
// - If the changes never stop for S seconds, a cycle runs at the latest 30 s
//   after the first of them. That one scans as an hourly cycle does, because
//   the BBS is still writing.
// - After a cycle given up over a busy or device state, the cycle is tried
//   again at the next change (once it has settled), and at the latest 60 s
//   later; never sooner than S seconds after it was given up.
// Times are milliseconds of the monotonic clock: a step of the wall clock
// changes none of these rules.
#pragma once

#include <cstdint>
#include <optional>

namespace tavelo::core {

enum class ChangeCycle : uint8_t {
  kSettled,  // quiet for S seconds: scanned as a forced cycle
  kOngoing,  // changing for 30 s: scanned as an hourly cycle
};

class ChangeCycles {
 public:
  static constexpr int64_t kCeilingMs = 30'000;
  static constexpr int64_t kRetryMs = 60'000;

  // S seconds (1 to 60); 0 leaves real time off, and nothing is ever due.
  explicit ChangeCycles(int seconds = 0) : settleMs_(int64_t{seconds} * 1000) {}

  bool On() const { return settleMs_ > 0; }
  int64_t SettleMs() const { return settleMs_; }

  // The board changed at `now`.
  void Changed(int64_t now);
  // A cycle of any kind started at `now`: it sees every change so far.
  void CycleStarted(int64_t now);
  // The cycle started last was given up over a busy or device state at `now`.
  void GaveUp(int64_t now);

  // The change cycle due at `now`, if any.
  std::optional<ChangeCycle> Due(int64_t now) const;
  // The moment at which a change cycle can first come due without another
  // change (the wait may sleep until then); nothing when none can.
  std::optional<int64_t> NextDue() const;

 private:
  int64_t settleMs_;
  std::optional<int64_t> firstChange_;  // the first change no cycle has seen
  std::optional<int64_t> lastChange_;
  std::optional<int64_t> retryAt_;  // a given-up cycle's retry, at the latest
  int64_t notBefore_ = 0;           // no retry, and no change cycle, before this
};

}  // namespace tavelo::core
