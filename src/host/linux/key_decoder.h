// Turns the bytes a terminal sends for the keys into the keys of a PC
// keyboard: a plain byte is one key; the escape sequences of the function,
// cursor and editing keys become NUL and the key's scan code; a sequence
// that is not known is dropped as one key; ESC pressed alone is 1Bh; the
// terminal's erase character (the Backspace key) reads as 08h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavelo::host {

class KeyDecoder {
 public:
  // What one step took from the bytes.
  enum class Step : uint8_t {
    kKey,         // one key, in *key
    kDropped,     // an unknown sequence, taken and thrown away
    kIncomplete,  // the bytes begin a sequence that is not complete yet; nothing taken
    kEmpty,       // no bytes
  };

  // `erase` is the terminal's erase character; 0 when it has none.
  explicit KeyDecoder(unsigned char erase = 0x7F) : erase_(erase) {}

  void Feed(std::string_view bytes) { pending_.append(bytes); }
  bool HasBytes() const { return !pending_.empty(); }

  // Takes the next key. With `settle` (no more bytes came in time, or the
  // input has ended) a sequence that is not complete is taken too: ESC
  // alone as the key 1Bh, a longer beginning as a dropped key.
  Step Next(bool settle, std::string* key);

 private:
  Step Take(std::size_t length, Step step, std::string* key, std::string value = {});

  std::string pending_;
  unsigned char erase_;
};

}  // namespace tavelo::host
