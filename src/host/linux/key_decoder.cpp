#include "host/linux/key_decoder.h"

namespace tavelo::host {

namespace {

constexpr char kEsc = '\x1b';
// A sequence still without its final byte after this many bytes is not one
// a key sends: it is dropped.
constexpr std::size_t kLongestSequence = 32;

bool IsParameter(unsigned char c) { return c >= 0x30 && c <= 0x3F; }
bool IsIntermediate(unsigned char c) { return c >= 0x20 && c <= 0x2F; }
bool IsFinal(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

std::string Scan(unsigned char code) { return std::string(1, '\0') + static_cast<char>(code); }

// Cursor keys and F1-F4 by the final byte of "ESC [" or "ESC O" forms
// (a modifier such as "1;5" in front changes nothing). 0: not known.
unsigned char ScanOfFinal(char final) {
  switch (final) {
    case 'A': return 0x48;  // Up
    case 'B': return 0x50;  // Down
    case 'C': return 0x4D;  // Right
    case 'D': return 0x4B;  // Left
    case 'H': return 0x47;  // Home
    case 'F': return 0x4F;  // End
    case 'P': return 0x3B;  // F1
    case 'Q': return 0x3C;  // F2
    case 'R': return 0x3D;  // F3
    case 'S': return 0x3E;  // F4
    default: return 0;
  }
}

// "ESC [ n ~" forms of VT220, xterm, rxvt and the Linux console.
unsigned char ScanOfTilde(int n) {
  switch (n) {
    case 1:
    case 7: return 0x47;  // Home (Find on a VT220 keyboard)
    case 2: return 0x52;  // Ins
    case 3: return 0x53;  // Del
    case 4:
    case 8: return 0x4F;  // End (Select on a VT220 keyboard)
    case 5: return 0x49;  // PgUp
    case 6: return 0x51;  // PgDn
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return static_cast<unsigned char>(0x3B + n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return static_cast<unsigned char>(0x40 + n - 17);
    case 23: return 0x85;  // F11
    case 24: return 0x86;  // F12
    default: return 0;
  }
}

// The first number of a parameter string ("15;2" gives 15); -1 when none.
int FirstNumber(std::string_view params) {
  int n = -1;
  for (char c : params) {
    if (c < '0' || c > '9') break;
    n = (n < 0 ? 0 : n) * 10 + (c - '0');
    if (n > 1000) return -1;
  }
  return n;
}

}  // namespace

KeyDecoder::Step KeyDecoder::Take(std::size_t length, Step step, std::string* key,
                                  std::string value) {
  pending_.erase(0, length);
  if (step == Step::kKey) *key = std::move(value);
  return step;
}

KeyDecoder::Step KeyDecoder::Next(bool settle, std::string* key) {
  if (pending_.empty()) return Step::kEmpty;
  const auto at = [this](std::size_t i) { return static_cast<unsigned char>(pending_[i]); };
  const std::size_t size = pending_.size();

  if (pending_[0] != kEsc) {
    if (erase_ != 0 && at(0) == erase_) return Take(1, Step::kKey, key, "\x08");
    return Take(1, Step::kKey, key, pending_.substr(0, 1));
  }

  // An incomplete sequence: wait for the rest, or take it once settled.
  const auto incomplete = [&]() {
    if (!settle && size < kLongestSequence) return Step::kIncomplete;
    if (size == 1) return Take(1, Step::kKey, key, "\x1b");
    return Take(size, Step::kDropped, key);
  };

  if (size == 1) return incomplete();
  const unsigned char second = at(1);
  if (second != '[' && second != 'O') {
    // Alt with a printable key sends ESC and the key: not a key of the PC
    // keyboard's plain set. Anything else after ESC means ESC stood alone.
    if (second >= 0x20 && second <= 0x7E) return Take(2, Step::kDropped, key);
    return Take(1, Step::kKey, key, "\x1b");
  }

  // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
  if (second == '[' && size >= 3 && pending_[2] == '[') {
    if (size == 3) return incomplete();
    const char final = pending_[3];
    if (final >= 'A' && final <= 'E') {
      return Take(4, Step::kKey, key, Scan(static_cast<unsigned char>(0x3B + final - 'A')));
    }
    return Take(4, Step::kDropped, key);
  }

  std::size_t i = 2;
  while (i < size && IsParameter(at(i))) ++i;
  while (i < size && IsIntermediate(at(i))) ++i;
  if (i == size) return incomplete();
  if (!IsFinal(at(i))) {
    // Broken off by a byte that cannot belong to it: the beginning is
    // dropped and the byte decoded on its own.
    return Take(i, Step::kDropped, key);
  }
  const char final = pending_[i];
  const std::string_view params(pending_.data() + 2, i - 2);
  unsigned char scan = 0;
  if (final == '~' && second == '[') {
    scan = ScanOfTilde(FirstNumber(params));
  } else if (params.find_first_not_of("0123456789;") == std::string_view::npos) {
    scan = ScanOfFinal(final);
  }
  if (scan == 0) return Take(i + 1, Step::kDropped, key);
  return Take(i + 1, Step::kKey, key, Scan(scan));
}

}  // namespace tavelo::host
