#include "host/console_filter.h"

#include <cctype>
#include <cstdlib>

namespace tavelo::host {

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Code page 437, bytes 80h to FFh.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Every code point here is below U+10000: one to three bytes.
void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The length of the valid UTF-8 sequence that starts at `at`, or 0 when
// none starts there (an invalid lead byte, a missing or wrong continuation
// byte, an overlong form, a surrogate, a code point beyond U+10FFFF, a C1
// control, or the end of the bytes before the sequence is whole).
std::size_t ValidSequence(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return 0;  // a continuation byte, C0, C1 (overlong leads) or F5h-FFh
  }
  if (bytes.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[length]) return 0;           // overlong
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;  // surrogate
  if (cp > 0x10FFFF) return 0;
  if (cp >= 0x80 && cp <= 0x9F) return 0;  // C1 control
  return length;
}

}  // namespace

std::optional<BoardCharset> BoardCharsetNamed(std::string_view name) {
  std::string lower;
  for (char c : name) lower.push_back(Lower(c));
  if (lower == "cp437") return BoardCharset::kCp437;
  if (lower == "latin1") return BoardCharset::kLatin1;
  if (lower == "utf8") return BoardCharset::kUtf8;
  return std::nullopt;
}

bool IsMaskedOnTerminal(unsigned char byte) {
  if (byte == 0x7F) return true;
  if (byte >= 0x20) return false;
  return byte != 0x00 && byte != '\t' && byte != '\n' && byte != '\r';
}

char32_t Cp437CodePoint(unsigned char byte) { return byte < 0x80 ? byte : kCp437High[byte - 0x80]; }

std::string FilterForTerminal(std::string_view bytes, const ConsoleCharset& charset) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(IsMaskedOnTerminal(b) ? '.' : static_cast<char>(b));
      continue;
    }
    if (!charset.utf8Terminal) {
      out.push_back(b <= 0x9F ? '.' : static_cast<char>(b));
      continue;
    }
    switch (charset.board) {
      case BoardCharset::kCp437: AppendUtf8(&out, Cp437CodePoint(b)); break;
      case BoardCharset::kLatin1:
        if (b <= 0x9F) {
          out.push_back('.');
        } else {
          AppendUtf8(&out, b);
        }
        break;
      case BoardCharset::kUtf8:
        if (const std::size_t n = ValidSequence(bytes, i)) {
          out.append(bytes.substr(i, n));
          i += n - 1;
        } else {
          out.push_back('.');
        }
        break;
    }
  }
  return out;
}

std::string BoardTextToUtf8(std::string_view bytes, BoardCharset board) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      continue;
    }
    switch (board) {
      case BoardCharset::kCp437: AppendUtf8(&out, Cp437CodePoint(b)); break;
      case BoardCharset::kLatin1:
        if (b > 0x9F) AppendUtf8(&out, b);
        break;
      case BoardCharset::kUtf8:
        if (const std::size_t n = ValidSequence(bytes, i)) {
          out.append(bytes.substr(i, n));
          i += n - 1;
        } else {
          AppendUtf8(&out, 0xFFFD);
        }
        break;
    }
  }
  return out;
}

bool IsUtf8Codeset(std::string_view codeset) {
  std::string name;
  for (char c : codeset) {
    if (c != '-' && c != '_') name.push_back(Lower(c));
  }
  return name == "utf8";
}

}  // namespace tavelo::host
