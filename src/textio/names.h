// What a name given to an open reaches: one of the channel layer's devices,
// one of the reserved device names of DOS, or a file.
#pragma once

#include "textio/text.h"

namespace tavelo::textio {

enum class NameKind : uint8_t {
  kFile,           // an ordinary file name, handed to the host
  kConsoleDevice,  // "CONS:"
  kPrinterDevice,  // "LPT1:" to "LPT3:" (port in ClassifiedName::port)
  kOtherDevice,    // "KYBD:", "SCRN:", "COM1:", "COM2:": recognised, never a file
  kPipeDevice,     // "PIPE:": refuses everything with 68
  kNullFile,       // "NUL" (any case, with or without an extension)
  kConsoleFile,    // "CON"
  kPrinterFile,    // "PRN", "LPT1" to "LPT3" without the colon (port set)
  kUnavailable,    // "AUX", "COM1" to "COM4": device unavailable (68)
  kMalformed,      // drive prefix, "*" or "?", empty component: 64
};

struct ClassifiedName {
  NameKind kind = NameKind::kFile;
  int port = 0;  // printers: 1 to 3
};

// Classifies a name given to an open. The empty name is the caller's (52).
ClassifiedName ClassifyName(const Text& name);

// True when the name holds "*" or "?".
bool HasWildcards(const Text& name);

}  // namespace tavelo::textio
