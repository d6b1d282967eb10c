// Error numbers: the exception that carries them and the fatal error note.
#include "textio/errors.h"

#include <cstdio>
#include <new>
#include <utility>

namespace tavelo::textio {

namespace {

// The meaning of each number, for what(): diagnostics outside the monitor's
// own handler (tests, a stray exception reaching main).
const char* Meaning(int16_t number) {
  // The default branch gives a number outside the table a text too, so what() has a string to
  // return for whatever number an Error was built with.
  switch (number) {
    case kInvalidArgument: return "invalid argument";
    case kOverflow: return "overflow";
    case kTypeMismatch: return "type mismatch";
    case kOutOfTextSpace: return "out of text space";
    case kDeviceTimeout: return "device timeout";
    case kDeviceFault: return "device fault";
    case kOutOfPaper: return "out of paper";
    case kBadChannel: return "bad channel or name";
    case kFileNotFound: return "file not found";
    case kBadMode: return "bad channel mode";
    case kAlreadyOpen: return "file already open";
    case kDeviceIo: return "device input/output error";
    case kBadRecordLength: return "bad record length";
    case kDiskFull: return "disk full";
    case kInputPastEnd: return "input past end";
    case kBadRecordNumber: return "bad record number";
    case kBadFileName: return "bad file name";
    case kTooManyFiles: return "too many files";
    case kDeviceUnavailable: return "device unavailable";
    case kPermissionDenied: return "permission denied";
    case kDiskNotReady: return "disk not ready";
    case kDiskMediaError: return "disk media error";
    case kFeatureUnavailable: return "feature unavailable";
    case kPathAccess: return "path or file access error";
    case kPathNotFound: return "path not found";
    default: return "unknown error";
  }
}

}  // namespace

const char* Error::what() const noexcept { return Meaning(number_); }

const Failure& Error::failure() const {
  // One empty Failure serves each error that has none, so the returned reference stays valid. A
  // reference to an attached failure lasts only while some copy of the error still shares it.
  static const Failure kNone;
  return failure_ ? *failure_ : kNone;
}

void Error::Attach(Failure failure) noexcept {
  try {
    failure_ = std::make_shared<const Failure>(std::move(failure));
  } catch (const std::bad_alloc&) {
    // A failure attached earlier is dropped as well, so HasFailure() turns false instead of
    // describing another operation. The number and the fault stay as they were.
    failure_.reset();
  }
}

const char* ErrorMeaning(int16_t number) { return Meaning(number); }

// The fault keeps its default kNone here, which tells a rule's own refusal from an error that
// RaiseOnFault threw.
void Raise(int16_t number) { throw Error(number); }

std::string FatalErrorNote(int16_t number, int32_t step) {
  // The code position is a 16-bit offset: the step number's low 16 bits.
  char line[96];
  std::snprintf(line, sizeof line,
                "\r\nError %02d occurred in line %ld of module TAVELO   at address 0000:%04X\r\n",
                static_cast<int>(number), static_cast<long>(step),
                static_cast<unsigned>(static_cast<uint32_t>(step) & 0xFFFFu));
  return line;
}

}  // namespace tavelo::textio
