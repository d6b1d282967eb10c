#include "textio/fault_numbers.h"

#include "textio/errors.h"

namespace tavelo::textio {

using host::Fault;

namespace {

bool OnCharacterDevice(FaultSite site) {
  return site == FaultSite::kDeviceTransfer || site == FaultSite::kPrinterDevice;
}

// Device and disk faults, in the order DOS's critical-error report sorts
// them: sharing first, then unit, paper, write fault, readiness, media;
// anything else is a plain input/output error. Returns 0 for faults that
// are refusals rather than device faults.
int16_t DeviceFaultNumber(Fault fault, FaultSite site) {
  switch (fault) {
    case Fault::kSharingViolation:
    case Fault::kLockViolation: return site == FaultSite::kDelete ? kPathAccess : kPermissionDenied;
    case Fault::kNoDevice: return kDeviceUnavailable;
    case Fault::kPaperOut: return kOutOfPaper;
    case Fault::kWriteFault: return kDeviceFault;
    case Fault::kOffLine:
    case Fault::kNotReady: return OnCharacterDevice(site) ? kDeviceTimeout : kDiskNotReady;
    case Fault::kUnknownMedia: return OnCharacterDevice(site) ? kDeviceIo : kDiskMediaError;
    case Fault::kIo: return kDeviceIo;
    default: return 0;
  }
}

}  // namespace

int16_t ErrorForFault(Fault fault, FaultSite site) {
  if (int16_t n = DeviceFaultNumber(fault, site)) return n;
  // Refusals that mean the same wherever they arrive.
  switch (fault) {
    case Fault::kPathNotFound: return kPathNotFound;
    case Fault::kNameTooLong: return kBadFileName;
    // A read-only file system is refused access, never a file the BBS
    // holds for a while: it does not go away by the next cycle, and the
    // program must end and say so rather than retry for ever.
    case Fault::kWriteProtected: return kPathAccess;
    // The process's or the system's limit of open files, wherever an open
    // meets it: never a file that is missing (a message text file in edit).
    case Fault::kTooManyFiles: return kTooManyFiles;
    // A link refused is refused access; a file that must be regular and is
    // not is no such file.
    case Fault::kLinkRefused: return kPathAccess;
    case Fault::kNotRegular: return kFileNotFound;
    case Fault::kDirectoryFull:
      return site == FaultSite::kOpenInput ? kFileNotFound : kTooManyFiles;
    default: break;
  }
  switch (site) {
    case FaultSite::kOpenInput:
      // Access denied without a lock; everything else reads as not found.
      return fault == Fault::kAccessDenied ? kPathAccess : kFileNotFound;
    case FaultSite::kOpenOutput:
      switch (fault) {
        case Fault::kNotFound: return kFileNotFound;
        case Fault::kAccessDenied: return kPathAccess;
        case Fault::kDiskFull: return kDiskFull;
        default: return kTooManyFiles;
      }
    case FaultSite::kOpenOther:
      switch (fault) {
        case Fault::kNotFound: return kFileNotFound;
        case Fault::kDiskFull: return kDiskFull;
        default: return kPathAccess;
      }
    case FaultSite::kFileTransfer: return fault == Fault::kDiskFull ? kDiskFull : kPathAccess;
    case FaultSite::kDeviceTransfer: return kDeviceIo;
    case FaultSite::kPrinterDevice:
      // A full device is the printer's paper; any other refusal means the
      // printer cannot be used.
      return fault == Fault::kDiskFull ? kOutOfPaper : kDeviceUnavailable;
    case FaultSite::kDelete: return fault == Fault::kNotFound ? kFileNotFound : kPathAccess;
  }
  return kDeviceIo;
}

void RaiseOnFault(Fault fault, FaultSite site) {
  if (fault == Fault::kNone) return;
  throw Error(ErrorForFault(fault, site), fault);
}

}  // namespace tavelo::textio
