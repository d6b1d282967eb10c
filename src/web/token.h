// The token every request but the login page needs, and the rules of the
// file it is kept in: TAVELO_WEB_TOKEN_FILE, or TAVELO.key beside the state
// file, made at the first start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::web {

inline constexpr char kKeyFileName[] = "TAVELO.key";
// Random bytes in a made token: 256 bits, written as 64 hexadecimal digits.
constexpr size_t kMadeTokenBytes = 32;
// A token file's token: 32 to 512 visible ASCII characters (32 hexadecimal
// digits are 128 bits).
constexpr size_t kShortestToken = 32;
constexpr size_t kLongestToken = 512;
// The permission bits of a made key file.
constexpr uint32_t kKeyFileMode = 0600;

// The token made of random bytes: their hexadecimal digits.
std::string TokenOfRandomBytes(const uint8_t* bytes, size_t count);

// The text a made key file holds: the token and a line end.
std::string KeyFileText(std::string_view token);

// The token a token file holds: its first line without the blanks and
// line end around it. Nothing, with *problem saying why, when that is not
// 32 to 512 visible ASCII characters (a blank inside, a control byte, a
// byte from 80h up). The problem never quotes the file's bytes.
std::optional<std::string> TokenInFile(std::string_view contents, std::string* problem);

// What the system says of a token file, opened.
struct TokenFileFacts {
  bool regular = true;  // a regular file (not a directory, device, FIFO)
  uint32_t mode = 0;    // permission bits
  uint32_t owner = 0;   // user id
};

// Why a token file must not be used, or "" when it may: it must be a
// regular file that neither its group nor others may read or write (the
// token is every right the web console gives, and a board's group is often
// the BBS's), owned by the monitor's user or by root (run as root: anyone).
std::string TokenFileProblem(std::string_view path, const TokenFileFacts& facts, uint32_t ourUser);

// The key file's path beside the state file's (the directory part of the
// state file's path, "" for the working directory).
std::string KeyFilePathBeside(std::string_view stateFilePath);

// True when the given token is the expected one. It takes as long for
// every given token of the same length, however much of it is right, so
// that timing tells an attacker nothing of the expected token.
bool TokensEqual(std::string_view given, std::string_view expected);

}  // namespace tavelo::web
