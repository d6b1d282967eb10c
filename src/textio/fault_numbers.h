// The one table that turns a fault reported by the host into the error
// number the channel layer raises. The same fault means different things
// depending on where it arrives: an open for input, an open for output, a
// transfer on a disk file, a transfer on a character device, the printer
// device, a delete.
#pragma once

#include <cstdint>

#include "host/types.h"

namespace tavelo::textio {

enum class FaultSite : uint8_t {
  kOpenInput,       // opening a file for input
  kOpenOutput,      // opening (or creating) a file for output
  kOpenOther,       // opening (or creating) a file for random or append
  kFileTransfer,    // read, write, length, sync, close or replace of a disk file
  kDeviceTransfer,  // open, read, write or close of a character device reached by file name
  kPrinterDevice,   // open or write of the printer device ("LPT1:")
  kDelete,          // deleting a file, or looking for the files a pattern matches
};

// The error number for `fault` (not Fault::kNone) at `site`.
int16_t ErrorForFault(host::Fault fault, FaultSite site);

// Raises the error number for `fault` at `site` unless it is Fault::kNone;
// the error carries the fault (Error::fault), for the line that explains it.
void RaiseOnFault(host::Fault fault, FaultSite site);

}  // namespace tavelo::textio
