// What reaches a terminal from the console. The control bytes that the
// BBS's data could drive the terminal with are shown as "." one for one, so
// that the columns stay where they are; the bytes 80h-FFh are shown as the
// terminal's character set can show them, and never as a C1 control (in its
// 8-bit form or its UTF-8 form).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tavelo::host {

// The character of one byte from 80h up in a character set of one byte a
// character: its UTF-8 text (one code point), or none.
struct ByteCharacter {
  uint8_t size = 0;        // bytes of utf8; 0: the set has no character for the byte
  bool oneColumn = false;  // a terminal shows it in one column
  std::array<char, 4> utf8{};
  std::string_view Text() const { return {utf8.data(), size}; }
};

// The character set of the board's messages (the TAVELO_CHARSET setting):
// UTF-8, or a set of one byte a character whose bytes below 80h are ASCII,
// given by the characters of its bytes 80h-FFh. The host builds the table
// once (on Linux glibc's iconv gives it); showing a byte is then a look-up.
// A copy shares the table, which never changes: copies may be read from
// several threads.
class BoardCharset {
 public:
  using HighBytes = std::array<ByteCharacter, 128>;  // the bytes 80h-FFh

  // No character from 80h up: every such byte shows as "." on a terminal
  // and as U+FFFD in UTF-8 text. What a host that knows no set gives.
  BoardCharset() = default;
  static BoardCharset Utf8(std::string name = "UTF-8");
  // A set of one byte a character. An entry that is not one whole UTF-8
  // code point, or is a control character (C0, DEL, C1), becomes none:
  // whatever the table says, no control reaches a terminal through it.
  static BoardCharset SingleByte(std::string name, const HighBytes& high);

  bool IsUtf8() const { return set_ != nullptr && set_->utf8; }
  // The name it was made with ("ASCII" for the set without a table).
  std::string_view Name() const;
  // The character of a byte 80h-FFh (none for UTF-8 and for the set
  // without a table).
  const ByteCharacter& High(unsigned char byte) const;

 private:
  struct Set {
    std::string name;
    bool utf8 = false;
    HighBytes high{};
  };
  std::shared_ptr<const Set> set_;
};

// How the console's bytes are shown on the terminal.
struct ConsoleCharset {
  bool utf8Terminal = false;  // the terminal's locale is UTF-8
  BoardCharset board;
};

// True for the control bytes shown as ".": 01h-08h, 0Bh, 0Ch, 0Eh-1Fh (ESC
// among them) and 7Fh. NUL, TAB, LF and CR pass.
bool IsMaskedOnTerminal(unsigned char byte);

// The code point of the one whole UTF-8 sequence that `bytes` is, or -1
// when it is none (empty, invalid, overlong, a surrogate, several code
// points).
int32_t SingleCodePoint(std::string_view bytes);

// The bytes of one print statement as written to a terminal. Below 80h:
// the masked control bytes as ".", the rest unchanged. From 80h up:
// - on a UTF-8 terminal, a set of one byte a character: each byte as its
//   character in UTF-8, and as "." where the set has none or the terminal
//   would not show it in one column (a combining mark); UTF-8: a valid
//   UTF-8 sequence passes, while a C1 code point (U+0080-U+009F), a
//   surrogate, an overlong or otherwise invalid sequence, and a sequence
//   cut off by the end of the statement are shown as "." byte for byte;
// - on any other terminal, 80h-9Fh as "." and A0h-FFh unchanged.
// Each statement is judged as it stands: the core cuts texts to fields by
// bytes, so a sequence left incomplete is not completed by a later one.
std::string FilterForTerminal(std::string_view bytes, const ConsoleCharset& charset);

// A board's text as UTF-8, for programs outside the monitor: each byte
// from 80h up as its character in the set, and as U+FFFD where the set has
// none (a C1 control among them); for UTF-8, valid sequences as they are
// and every other byte from 80h up as U+FFFD. Bytes below 80h pass
// unchanged: what controls the caller keeps is its own choice.
std::string BoardTextToUtf8(std::string_view bytes, const BoardCharset& board);

// True when a locale's codeset (nl_langinfo(CODESET)) is UTF-8.
bool IsUtf8Codeset(std::string_view codeset);

}  // namespace tavelo::host
