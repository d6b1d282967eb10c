// For the tests of the Linux seams: pipes, a host whose keyboard, console
// and standard error are pipes of the test, and what a descriptor holds.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <string>

#include "host/linux/host.h"

namespace tavelo::host::piped {

// Everything that can be read from `fd` now.
inline std::string Drain(int fd) {
  std::string s;
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return s;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return s;
    s.append(buf, static_cast<std::size_t>(n));
  }
}

struct Pipe {
  Pipe() {
    if (pipe(fd) != 0) fd[0] = fd[1] = -1;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (fd[0] >= 0) close(fd[0]);
    fd[0] = -1;
  }
  void CloseWrite() {
    if (fd[1] >= 0) close(fd[1]);
    fd[1] = -1;
  }
  int fd[2];
};

// A host whose keyboard, console and standard error are pipes of the test.
struct PipedHost {
  PipedHost() : host(HostStreams{in.fd[0], out.fd[1], err.fd[1], false}) {}
  Pipe in, out, err;
  LinuxHost host;
};

}  // namespace tavelo::host::piped
