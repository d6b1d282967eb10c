#include "host/console_filter.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tavelo::host {

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD in UTF-8

// The code point of the valid UTF-8 sequence that starts at `at` and its
// length, or length 0 when none starts there (an invalid lead byte, a
// missing or wrong continuation byte, an overlong form, a surrogate, a
// code point beyond U+10FFFF, or the end of the bytes before the sequence
// is whole).
std::size_t DecodeAt(std::string_view bytes, std::size_t at, char32_t* codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  char32_t cp;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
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
  *codePoint = cp;
  return length;
}

// The length of the valid UTF-8 sequence from 80h up that starts at `at`
// and is no C1 control, or 0.
std::size_t ValidSequence(std::string_view bytes, std::size_t at) {
  char32_t cp = 0;
  const std::size_t length = DecodeAt(bytes, at, &cp);
  if (length < 2 || (cp >= 0x80 && cp <= 0x9F)) return 0;
  return length;
}

bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

const ByteCharacter kNone{};

// The bytes from `at` on that pass to a terminal as they are: printable
// ASCII (20h-7Eh).
std::size_t PlainRun(std::string_view bytes, std::size_t at) {
  std::size_t end = at;
  while (end < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[end]);
    if (b < 0x20 || b >= 0x7F) break;
    ++end;
  }
  return end - at;
}

}  // namespace

BoardCharset BoardCharset::Utf8(std::string name) {
  auto set = std::make_shared<Set>();
  set->name = std::move(name);
  set->utf8 = true;
  BoardCharset charset;
  charset.set_ = std::move(set);
  return charset;
}

BoardCharset BoardCharset::SingleByte(std::string name, const HighBytes& high) {
  auto set = std::make_shared<Set>();
  set->name = std::move(name);
  for (std::size_t i = 0; i < high.size(); ++i) {
    const ByteCharacter& c = high[i];
    const std::size_t size = std::min<std::size_t>(c.size, c.utf8.size());
    const int32_t cp = SingleCodePoint(std::string_view(c.utf8.data(), size));
    if (cp >= 0 && !IsControl(static_cast<char32_t>(cp))) set->high[i] = c;
  }
  BoardCharset charset;
  charset.set_ = std::move(set);
  return charset;
}

std::string_view BoardCharset::Name() const {
  return set_ != nullptr ? std::string_view(set_->name) : std::string_view("ASCII");
}

const ByteCharacter& BoardCharset::High(unsigned char byte) const {
  if (set_ == nullptr || set_->utf8 || byte < 0x80) return kNone;
  return set_->high[byte - 0x80];
}

int32_t SingleCodePoint(std::string_view bytes) {
  char32_t cp = 0;
  if (bytes.empty() || DecodeAt(bytes, 0, &cp) != bytes.size()) return -1;
  return static_cast<int32_t>(cp);
}

bool IsMaskedOnTerminal(unsigned char byte) {
  if (byte == 0x7F) return true;
  if (byte >= 0x20) return false;
  return byte != 0x00 && byte != '\t' && byte != '\n' && byte != '\r';
}

std::string FilterForTerminal(std::string_view bytes, const ConsoleCharset& charset) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  const bool utf8 = charset.board.IsUtf8();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Printable ASCII, the bulk of every line, goes over in runs.
    const std::size_t run = PlainRun(bytes, i);
    if (run > 0) {
      out.append(bytes.substr(i, run));
      i += run;
      if (i == bytes.size()) break;
    }
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(IsMaskedOnTerminal(b) ? '.' : static_cast<char>(b));
    } else if (!charset.utf8Terminal) {
      out.push_back(b <= 0x9F ? '.' : static_cast<char>(b));
    } else if (!utf8) {
      const ByteCharacter& c = charset.board.High(b);
      if (c.size > 0 && c.oneColumn) {
        out.append(c.Text());
      } else {
        out.push_back('.');
      }
    } else if (const std::size_t n = ValidSequence(bytes, i)) {
      out.append(bytes.substr(i, n));
      i += n - 1;
    } else {
      out.push_back('.');
    }
  }
  return out;
}

std::string BoardTextToUtf8(std::string_view bytes, const BoardCharset& board) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  const bool utf8 = board.IsUtf8();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::size_t ascii = i;
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
    if (ascii > i) {
      out.append(bytes.substr(i, ascii - i));
      i = ascii;
      if (i == bytes.size()) break;
    }
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (!utf8) {
      const ByteCharacter& c = board.High(b);
      out.append(c.size > 0 ? c.Text() : kReplacement);
    } else if (const std::size_t n = ValidSequence(bytes, i)) {
      out.append(bytes.substr(i, n));
      i += n - 1;
    } else {
      out.append(kReplacement);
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
