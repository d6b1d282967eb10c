#include "web/web_text.h"

namespace tavelo::web {

namespace {

// The control bytes below 80h as the page shows them; bytes from 80h up
// are left for the character set's rule.
std::string MaskControls(std::string_view bytes, bool multiline) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0) continue;
    if (multiline && (b == '\r' || b == '\n')) {
      if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      out += '\n';
      continue;
    }
    if (b == '\t') {
      out += '\t';
    } else if (b < 0x20 || b == 0x7F) {
      out += '.';
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

}  // namespace

std::string WebLine(std::string_view bytes, BoardCharset charset) {
  return host::BoardTextToUtf8(MaskControls(bytes, false), charset);
}

std::string WebBlock(std::string_view bytes, BoardCharset charset) {
  return host::BoardTextToUtf8(MaskControls(bytes, true), charset);
}

}  // namespace tavelo::web
