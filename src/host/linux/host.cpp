// The Linux host's start-up helper; the seams live in files.cpp,
// terminal.cpp, clock.cpp, stop.cpp and commands.cpp.
#include "host/linux/host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/linux/io.h"

namespace tavelo::host {

void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is this one: 0, 1 and 2 are filled in order.
    const int opened = OpenRetrying("/dev/null", O_RDWR | O_NOCTTY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace tavelo::host
