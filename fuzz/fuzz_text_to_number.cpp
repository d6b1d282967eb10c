// Fuzz target: text to number on arbitrary bytes. The only errors it may
// raise are 6 (beyond the double range) and 13 (a mark the number does not
// satisfy); its value is never NaN or infinite; and, because conversion
// stops at the first byte that cannot continue a number, a byte that
// continues none changes nothing when it is appended.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "textio/text.h"

namespace {

struct Outcome {
  double value = 0;
  int16_t error = 0;
};

Outcome Convert(const std::string& t) {
  Outcome o;
  o.error = tavelo::fuzz::Guard([&] { o.value = tavelo::textio::TextToNumber(t); });
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using tavelo::fuzz::Check;
  const std::string t(reinterpret_cast<const char*>(data), size);
  const Outcome a = Convert(t);
  Check(a.error == 0 || a.error == 6 || a.error == 13,
        "text to number raised error " + std::to_string(a.error));
  if (a.error == 0) Check(std::isfinite(a.value), "text to number gave a value that is not finite");

  // "X" is no digit, sign, point, exponent letter, mark or hexadecimal digit.
  // Texts with "&" are left out: the range and form of "&H" and "&O" numbers
  // are the implementation's choice.
  if (t.find('&') != std::string::npos || t.size() >= tavelo::textio::kMaxTextLength) return 0;
  const Outcome b = Convert(t + "X");
  Check(a.error == b.error, "appending X changed the error");
  Check(a.error != 0 || a.value == b.value || (std::isnan(a.value) && std::isnan(b.value)),
        "appending X changed the value");
  return 0;
}
