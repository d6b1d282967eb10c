/*
 * Overwrites control bytes in a copy of the text, judging each byte alone.
 */
#include "platform/console_filter.h"

namespace tavelo::platform {

bool IsMaskedOnTerminal(unsigned char byte) {
  if (byte == 0x7F) return true;
  // Unsigned, E4h is 228 and not negative, so high bytes pass here too.
  if (byte >= 0x20) return false;
  return byte != 0x00 && byte != '\t' && byte != '\n' && byte != '\r';
}

std::string FilterForTerminal(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) {
    if (IsMaskedOnTerminal(static_cast<unsigned char>(c))) c = '.';
  }
  return out;
}

}  // namespace tavelo::platform
