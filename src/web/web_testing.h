// Doubles of the web console's services for its tests: a clock moved by
// hand, random bytes that count up, and a wake that counts.
#pragma once

#include <cstdint>
#include <cstring>

#include "web/services.h"

namespace tavelo::web {

struct TestClock : Clock {
  int64_t now = 1'000'000;
  int64_t NowMs() override { return now; }
};

// Each fill: the number of the fill (from 0) in its first 8 bytes, big
// end first, then the bytes' places (08, 09 ...): never the same twice.
struct CountingRandom : RandomSource {
  uint64_t fills = 0;
  void Fill(uint8_t* bytes, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      bytes[i] = i < 8 ? static_cast<uint8_t>(fills >> (8 * (7 - i))) : static_cast<uint8_t>(i);
    }
    ++fills;
  }
};

struct CountingWake : Wake {
  int raised = 0;
  int cleared = 0;
  void Raise() override { ++raised; }
  void Clear() override { ++cleared; }
};

}  // namespace tavelo::web
