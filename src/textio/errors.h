// Error numbers: every failing operation of the text and channel layer raises
// exactly one of these instead of returning a result. The failing operation
// produces nothing: the receiving variable and the channel table keep their
// previous state.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "host/files.h"

namespace tavelo::textio {

enum ErrorNumber : int16_t {
  kInvalidArgument = 5,  // negative count, start below 1, bad code/width/slot, text too long
  kOverflow = 6,         // real into an integer out of range; number beyond the double range
  kTypeMismatch = 13,    // a "%" or "&" number mark the number does not satisfy
  kOutOfTextSpace = 14,  // no memory left for texts
  kDeviceTimeout = 24,   // character device not ready (printer off-line)
  kDeviceFault = 25,     // write fault
  kOutOfPaper = 27,      // printer out of paper
  kBadChannel = 52,      // channel outside 1..255, not open, or empty name
  kFileNotFound = 53,
  kBadMode = 54,  // channel used against its mode
  kAlreadyOpen = 55,
  kDeviceIo = 57,         // other device fault; character device refused a transfer
  kBadRecordLength = 59,  // record buffer longer than the slot
  kDiskFull = 61,
  kInputPastEnd = 62,
  kBadRecordNumber = 63,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,  // sharing or lock violation
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kFeatureUnavailable = 73,
  kPathAccess = 75,  // access denied without a sharing or lock violation; read-only file system
  kPathNotFound = 76,
};

// What a channel operation that failed was doing, for the line that
// explains the error: the operation, the channel (0 for an operation by
// name), the file or device by the name as given, the host's fault that
// ended it (kNone when the channel layer itself refused), the system's own
// error code behind the fault (0 when there was none), what the host found
// behind it, and what it said of it.
enum class Operation : uint8_t { kNone, kOpen, kRead, kWrite, kClose, kDelete, kReplace };
struct Failure {
  Operation operation = Operation::kNone;
  int channel = 0;
  std::string name;
  host::Fault fault = host::Fault::kNone;
  int systemError = 0;
  host::Finding finding = host::Finding::kNone;
  std::string message{};  // the host's own words where the fault came with them (a print server's)
};

// The one error type. Thrown by Raise(); caught only by the monitor's error
// handler (and by tests). An error that leaves a channel operation carries
// that operation's failure; one from elsewhere (a text helper, a number
// conversion) carries none. Copies share the failure and never throw.
class Error : public std::exception {
 public:
  explicit Error(int16_t number, host::Fault fault = host::Fault::kNone)
      : number_(number), fault_(fault) {}
  int16_t number() const { return number_; }
  // The host's fault the error number was given for (RaiseOnFault);
  // kNone when the channel layer or a text rule raised it itself.
  host::Fault fault() const { return fault_; }
  // The failing operation; the empty failure (operation kNone) when the
  // error came from elsewhere.
  const Failure& failure() const;
  bool HasFailure() const { return failure_ != nullptr; }
  // Gives the error the failure of the operation it ended. Without memory
  // for it the error goes on without one.
  void Attach(Failure failure) noexcept;
  const char* what() const noexcept override;

 private:
  int16_t number_;
  host::Fault fault_;
  std::shared_ptr<const Failure> failure_;
};

[[noreturn]] void Raise(int16_t number);

// The meaning of an error number in words ("path not found"), "unknown
// error" for a number that is not in the table.
const char* ErrorMeaning(int16_t number);

// The note for an error raised while the error handler itself runs, written
// straight to standard output: CR LF, "Error 62 occurred in line 100 of
// module TAVELO   at address 0000:0064", CR LF. The code position is "0000:"
// and the step number in four hexadecimal digits.
std::string FatalErrorNote(int16_t number, int32_t step);

}  // namespace tavelo::textio
