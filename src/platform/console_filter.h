// What reaches a terminal from the console: the control bytes that the BBS's
// data could drive the terminal with are shown as "." one for one, so that
// the columns stay where they are.
#pragma once

#include <string>
#include <string_view>

namespace tavelo::platform {

// True for the bytes shown as ".": 01h-08h, 0Bh, 0Ch, 0Eh-1Fh (ESC among
// them) and 7Fh. NUL, TAB, LF and CR pass, as do 20h-7Eh and 80h-FFh.
bool IsMaskedOnTerminal(unsigned char byte);

// The bytes as written to a terminal: each masked byte replaced by ".".
std::string FilterForTerminal(std::string_view bytes);

}  // namespace tavelo::platform
