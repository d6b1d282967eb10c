// Names of the host faults and of what ends a wait, for messages and test
// output.
#include "host/terminal.h"
#include "host/types.h"

#include <cstring>

namespace tavelo::host {

// Turns the host's codes into text for people: an enum value through a switch, a system error
// number through strerror. The two name functions return string literals, so a caller may keep the
// pointer and must not free it, while the error text comes back as a string of its own.
const char* FaultName(Fault f) {
  switch (f) {
    case Fault::kNone: return "none";
    case Fault::kNotFound: return "not found";
    case Fault::kPathNotFound: return "path not found";
    case Fault::kAccessDenied: return "access denied";
    case Fault::kSharingViolation: return "sharing violation";
    case Fault::kLockViolation: return "lock violation";
    case Fault::kDiskFull: return "disk full";
    case Fault::kWriteProtected: return "write-protected";
    case Fault::kTooManyFiles: return "too many files";
    case Fault::kNameTooLong: return "name too long";
    case Fault::kDirectoryFull: return "directory full";
    case Fault::kIo: return "input/output error";
    case Fault::kPaperOut: return "paper out";
    case Fault::kOffLine: return "off-line";
    case Fault::kWriteFault: return "write fault";
    case Fault::kNoDevice: return "no device";
    case Fault::kNotReady: return "not ready";
    case Fault::kUnknownMedia: return "unknown media";
    case Fault::kLinkRefused: return "link refused";
    case Fault::kNotRegular: return "not a regular file";
  }
  // Reached by a value that matches no case, such as a number cast to Fault, so the result is
  // never null.
  return "unknown fault";
}

const char* WakeName(Wake wake) {
  switch (wake) {
    case Wake::kStop: return "stop";
    case Wake::kReopen: return "reopen";
    case Wake::kBoardChange: return "board change";
    case Wake::kRequest: return "web request";
    case Wake::kKey: return "key";
    case Wake::kTime: return "time";
  }
  return "unknown wake";
}

// Zero gives an empty string, not strerror's wording for success. The copy matters, since a later
// strerror call may overwrite its buffer.
std::string SystemErrorText(int code) { return code == 0 ? "" : std::strerror(code); }

}  // namespace tavelo::host
