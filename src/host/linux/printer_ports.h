// The printer ports on Linux: which device each port is, opening it without
// hanging on a FIFO that has no reader, and what its status and its write
// errors mean.
#pragma once

#include <string>

#include "host/types.h"

namespace tavelo::host {

// The device of port 1 to 3: the path in TAVELO_LPTn when that is set and
// not empty; else for port 1 /dev/usb/lp0 when it exists, else /dev/lp0;
// for ports 2 and 3 /dev/lp1 and /dev/lp2. "" for any other port.
std::string PrinterPath(int port);

// Opens the printer for writing. It exists when the path is a character
// device or a FIFO that opens for writing (a FIFO without a reader does
// not); otherwise kNoDevice.
Fault OpenPrinterDevice(const std::string& path, int* fd);

// The status byte of the LPGETSTATUS ioctl as a fault: paper out, not
// selected (off-line), error; kNone when the printer is ready.
Fault FaultOfLpStatus(int status);

// The status of an open printer; kNone where the device does not answer
// the ioctl (a FIFO, a device of another kind).
Fault QueryPrinterStatus(int fd);

// A failed write to the printer: ENOSPC paper out; EIO off-line when the
// status says so, else an input/output error; EPIPE (a FIFO whose reader
// went) a write fault.
Fault FaultOfPrinterWrite(int error, Fault status);

}  // namespace tavelo::host
