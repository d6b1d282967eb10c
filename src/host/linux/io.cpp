#include "host/linux/io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "host/linux/raw_mode.h"

namespace tavelo::host {

namespace {

// Once a stop is asked for, a descriptor that cannot take bytes at once is
// given up on: a write of at most PIPE_BUF bytes to a pipe that has room
// does not block.
bool WritableNow(int fd) {
  pollfd p = {fd, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0 && (p.revents & POLLERR) == 0;
}

}  // namespace

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool WriteAll(int fd, const char* bytes, std::size_t count, std::size_t* done, bool stoppable) {
  *done = 0;
  while (*done < count) {
    std::size_t chunk = count - *done;
    if (stoppable && StopSignalled()) {
      if (!WritableNow(fd)) {
        errno = EINTR;
        return false;
      }
      chunk = std::min<std::size_t>(chunk, PIPE_BUF);
    }
    const ssize_t n = write(fd, bytes + *done, chunk);
    if (n > 0) {
      *done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // A descriptor someone left non-blocking: wait until it takes more.
      pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, 1000);
    } else {
      if (n == 0) errno = ENOSPC;
      return false;
    }
  }
  return true;
}

}  // namespace tavelo::host
