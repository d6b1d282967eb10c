#include "web/web_text.h"

#include <array>

namespace tavelo::web {

namespace {

// The control bytes below 80h as the page shows them; bytes from 80h up
// are left for the character set's rule.
std::string MaskControls(std::string_view bytes, bool multiline) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Printable ASCII and the bytes from 80h up go over in runs.
    static constexpr auto kPlain = [] {
      std::array<bool, 256> plain{};
      for (int c = 0x20; c < 0x100; ++c) plain[c] = c != 0x7F;
      return plain;
    }();
    size_t plain = i;
    while (plain < bytes.size() && kPlain[static_cast<unsigned char>(bytes[plain])]) ++plain;
    if (plain > i) {
      out.append(bytes.substr(i, plain - i));
      i = plain;
      if (i == bytes.size()) break;
    }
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

std::string WebLine(std::string_view bytes, const BoardCharset& charset) {
  return host::BoardTextToUtf8(MaskControls(bytes, false), charset);
}

std::string WebBlock(std::string_view bytes, const BoardCharset& charset) {
  return host::BoardTextToUtf8(MaskControls(bytes, true), charset);
}

}  // namespace tavelo::web
