#include "host/linux/console_charset.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

#include "host/linux/iconv_charsets.h"

namespace tavelo::host {

namespace {

// The board's set, or nothing with *problem saying why.
std::optional<BoardCharset> BoardSetting(std::string* problem) {
  const char* setting = std::getenv("TAVELO_CHARSET");
  if (setting == nullptr || *setting == '\0') return DefaultBoardCharset();
  std::string why;
  std::optional<BoardCharset> board = BoardCharsetNamed(setting, &why);
  if (!board) {
    // The setting is shown with its control bytes as dots: an ESC in it
    // must not reach the terminal.
    std::string shown = setting;
    for (char& c : shown) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b >= 0x7F) c = '.';
    }
    *problem = "TAVELO_CHARSET=\"" + shown + "\": " + why;
  }
  return board;
}

}  // namespace

std::optional<ConsoleCharset> ConsoleCharsetFromEnvironment(std::string* problem) {
  ConsoleCharset charset;
  std::optional<BoardCharset> board = BoardSetting(problem);
  if (!board) return std::nullopt;
  charset.board = std::move(*board);
  // Only the character type is taken from the environment, and only long
  // enough to learn its codeset: the program's own case rules and number
  // texts stay those of the "C" locale.
  if (setlocale(LC_CTYPE, "") != nullptr) {
    charset.utf8Terminal = IsUtf8Codeset(nl_langinfo(CODESET));
    setlocale(LC_CTYPE, "C");
  }
  return charset;
}

BoardCharset BoardCharsetFromEnvironment() {
  std::string ignored;
  return BoardSetting(&ignored).value_or(BoardCharset());
}

}  // namespace tavelo::host
