#include "host/linux/console_charset.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

namespace tavelo::host {

std::optional<ConsoleCharset> ConsoleCharsetFromEnvironment(std::string* problem) {
  ConsoleCharset charset;
  const char* setting = std::getenv("TAVELO_CHARSET");
  if (setting != nullptr && *setting != '\0') {
    const std::optional<BoardCharset> board = BoardCharsetNamed(setting);
    if (!board) {
      // The setting is shown with its control bytes as dots: an ESC in it
      // must not reach the terminal.
      std::string shown = setting;
      for (char& c : shown) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = '.';
      }
      *problem =
          "unknown character set TAVELO_CHARSET=\"" + shown + "\" (use cp437, latin1 or utf8)";
      return std::nullopt;
    }
    charset.board = *board;
  }
  // Only the character type is taken from the environment, and only long
  // enough to learn its codeset: the program's own case rules and number
  // texts stay those of the "C" locale.
  if (setlocale(LC_CTYPE, "") != nullptr) {
    charset.utf8Terminal = IsUtf8Codeset(nl_langinfo(CODESET));
    setlocale(LC_CTYPE, "C");
  }
  return charset;
}

}  // namespace tavelo::host
