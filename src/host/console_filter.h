// What reaches a terminal from the console. The control bytes that the
// BBS's data could drive the terminal with are shown as "." one for one, so
// that the columns stay where they are; the bytes 80h-FFh are shown as the
// terminal's character set can show them, and never as a C1 control (in its
// 8-bit form or its UTF-8 form).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::host {

// The character set of the board's messages (the TAVELO_CHARSET setting).
enum class BoardCharset : uint8_t {
  kCp437,   // code page 437, the DOS character set (the default)
  kLatin1,  // ISO 8859-1
  kUtf8,    // UTF-8
};

// How the console's bytes are shown on the terminal.
struct ConsoleCharset {
  bool utf8Terminal = false;  // the terminal's locale is UTF-8
  BoardCharset board = BoardCharset::kCp437;
};

// The board character set by its setting: "cp437", "latin1" or "utf8", in
// any case. Nothing for any other text.
std::optional<BoardCharset> BoardCharsetNamed(std::string_view name);

// True for the control bytes shown as ".": 01h-08h, 0Bh, 0Ch, 0Eh-1Fh (ESC
// among them) and 7Fh. NUL, TAB, LF and CR pass.
bool IsMaskedOnTerminal(unsigned char byte);

// The code page 437 character of a byte 80h-FFh, as a Unicode code point.
char32_t Cp437CodePoint(unsigned char byte);

// The bytes of one print statement as written to a terminal. Below 80h:
// the masked control bytes as ".", the rest unchanged. From 80h up:
// - on a UTF-8 terminal, cp437: each byte as its code page 437 character
//   in UTF-8; latin1: 80h-9Fh (the C1 controls) as ".", A0h-FFh as their
//   characters in UTF-8; utf8: a valid UTF-8 sequence passes, while a C1
//   code point (U+0080-U+009F), a surrogate, an overlong or otherwise
//   invalid sequence, and a sequence cut off by the end of the statement
//   are shown as "." byte for byte;
// - on any other terminal, 80h-9Fh as "." and A0h-FFh unchanged.
// Each statement is judged as it stands: the core cuts texts to fields by
// bytes, so a sequence left incomplete is not completed by a later one.
std::string FilterForTerminal(std::string_view bytes, const ConsoleCharset& charset);

// A board's text as UTF-8, for programs outside the monitor: cp437 bytes
// 80h-FFh as their characters, latin1 A0h-FFh as theirs and its C1
// controls 80h-9Fh left out, utf8 valid sequences as they are and every
// other byte from 80h up (a C1 control among them) as U+FFFD. Bytes below
// 80h pass unchanged: what controls the caller keeps is its own choice.
std::string BoardTextToUtf8(std::string_view bytes, BoardCharset board);

// True when a locale's codeset (nl_langinfo(CODESET)) is UTF-8.
bool IsUtf8Codeset(std::string_view codeset);


}  // namespace tavelo::host
