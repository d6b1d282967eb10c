#include "host/linux/printer_ports.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/linux/paths.h"

namespace tavelo::host {

std::string PrinterPath(int port) {
  if (port < 1 || port > 3) return {};
  const std::string var = "TAVELO_LPT" + std::to_string(port);
  if (const char* v = std::getenv(var.c_str()); v != nullptr && *v != '\0') return v;
  if (port == 1) {
    struct stat st;
    if (stat("/dev/usb/lp0", &st) == 0) return "/dev/usb/lp0";
  }
  return "/dev/lp" + std::to_string(port - 1);
}

Fault OpenPrinterDevice(const std::string& path, int* fd) {
  *fd = -1;
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return Fault::kNoDevice;
  if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) return Fault::kNoDevice;
  // Without O_NONBLOCK an open of a FIFO waits for a reader; with it the
  // open fails at once (ENXIO) when there is none.
  int f;
  do {
    f = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  } while (f < 0 && errno == EINTR);
  if (f < 0) {
    const Fault fault = FaultOfErrno(errno);
    return fault == Fault::kNotFound ? Fault::kNoDevice : fault;
  }
  // Bytes go out as the printer takes them: blocking writes from here on.
  const int flags = fcntl(f, F_GETFL);
  if (flags >= 0) fcntl(f, F_SETFL, flags & ~O_NONBLOCK);
  *fd = f;
  return Fault::kNone;
}

Fault FaultOfLpStatus(int status) {
  if (status & LP_POUTPA) return Fault::kPaperOut;
  if (!(status & LP_PSELECD)) return Fault::kOffLine;
  if (!(status & LP_PERRORP)) return Fault::kWriteFault;  // the error line is active low
  return Fault::kNone;
}

Fault QueryPrinterStatus(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return Fault::kNone;
  int status = 0;
  if (ioctl(fd, LPGETSTATUS, &status) != 0) return Fault::kNone;
  return FaultOfLpStatus(status);
}

Fault FaultOfPrinterWrite(int error, Fault status) {
  switch (error) {
    case ENOSPC: return Fault::kPaperOut;
    case EIO: return status == Fault::kOffLine ? Fault::kOffLine : Fault::kIo;
    case EPIPE: return Fault::kWriteFault;
    default: return FaultOfErrno(error);
  }
}

}  // namespace tavelo::host
