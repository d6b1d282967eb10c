/*
 * Makes a token out of random bytes, reads one back from a file's text, judges that file by its
 * mode and owner, and compares two tokens. Nothing here opens a file or keeps state: callers hand
 * in the bytes, the contents and the facts, and a refused file is explained in text.
 */
#include "web/token.h"

#include <cstdio>

namespace tavelo::web {

std::string TokenOfRandomBytes(const uint8_t* bytes, size_t count) {
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    token += kHex[bytes[i] >> 4];
    token += kHex[bytes[i] & 15];
  }
  return token;
}

std::string KeyFileText(std::string_view token) { return std::string(token) + "\n"; }

std::optional<std::string> TokenInFile(std::string_view contents, std::string* problem) {
  // With no line end, end is npos and substr takes the whole text; empty contents give an empty
  // line, which the length check refuses.
  const size_t end = contents.find_first_of("\r\n");
  std::string_view line = contents.substr(0, end);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  for (char c : line) {
    const auto b = static_cast<unsigned char>(c);
    // The blanks around are gone by now, so a space found here stands inside the line.
    if (b <= 0x20 || b >= 0x7F) {
      *problem =
          "its first line holds a blank, a control character or a non-ASCII byte: a token is "
          "32 to 512 visible ASCII characters";
      return std::nullopt;
    }
  }
  if (line.size() < kShortestToken || line.size() > kLongestToken) {
    *problem = "its first line holds " + std::to_string(line.size()) +
               " characters: a token is 32 to 512 visible ASCII characters";
    return std::nullopt;
  }
  return std::string(line);
}

std::string TokenFileProblem(std::string_view path, const TokenFileFacts& facts, uint32_t ourUser) {
  const std::string name(path);
  if (!facts.regular) return name + " is not a regular file";
  if ((facts.mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(facts.mode & 07777));
    return name + " may be read or written by its group or others (mode " + mode + "): chmod 600 " +
           name;
  }
  // Run as root, another user's file passes, but only after the mode check above.
  if (ourUser != 0 && facts.owner != ourUser && facts.owner != 0) {
    return name + " belongs to another user (" + std::to_string(facts.owner) + ")";
  }
  return "";
}

std::string KeyFilePathBeside(std::string_view stateFilePath) {
  const size_t slash = stateFilePath.find_last_of('/');
  if (slash == std::string_view::npos) return kKeyFileName;
  return std::string(stateFilePath.substr(0, slash + 1)) + kKeyFileName;
}

bool TokensEqual(std::string_view given, std::string_view expected) {
  // Also keeps the modulo below from dividing by zero.
  if (expected.empty()) return false;
  // A wrong length is only noted here and the loop still runs. Its index wraps, so a doubled token
  // matches in every byte and fails by this 1 alone.
  volatile unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i) {
    diff = static_cast<unsigned char>(diff |
                                      (static_cast<unsigned char>(given[i]) ^
                                       static_cast<unsigned char>(expected[i % expected.size()])));
  }
  return diff == 0;
}

}  // namespace tavelo::web
