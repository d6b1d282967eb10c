// What the web console's rules ask of the system, as interfaces: the Linux
// server gives the real ones, the tests their doubles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavelo::web {

// A clock that only moves forward (milliseconds since some start).
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowMs() = 0;
};

// Random bytes for tokens and sessions, from the system's random source.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void Fill(uint8_t* bytes, size_t count) = 0;
};

// A signal one thread raises and another waits for (an eventfd polled by
// the waiting side). Raise never blocks; Clear takes back what was raised.
class Wake {
 public:
  virtual ~Wake() = default;
  virtual void Raise() = 0;
  virtual void Clear() = 0;
};

}  // namespace tavelo::web
