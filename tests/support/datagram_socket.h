// A Unix datagram socket a test listens on, bound in a scratch directory:
// the socket systemd's service manager gives a service in NOTIFY_SOCKET,
// or the journal's /run/systemd/journal/socket (journal_namespace.h). It
// takes what a program sends and hands it out one datagram at a time; the
// socket goes with the object.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::test {

class DatagramSocket {
 public:
  explicit DatagramSocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
    // Bigger than any entry a test sends, so that none is cut.
    const int size = 1 << 20;
    if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~DatagramSocket() {
    if (fd_ >= 0) {
      close(fd_);
      unlink(path_.c_str());
    }
  }
  DatagramSocket(const DatagramSocket&) = delete;
  DatagramSocket& operator=(const DatagramSocket&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Closes the socket and leaves its name: what a listener that has gone
  // leaves behind (a send to it is refused).
  void Abandon() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  const std::string& path() const { return path_; }

  // The next datagram, waiting up to `boundMs` for it (a bound, not a
  // measurement); nothing when none came.
  std::optional<std::string> Receive(int boundMs) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, boundMs) <= 0) return std::nullopt;
    std::string bytes(1 << 20, '\0');
    const ssize_t n = recv(fd_, bytes.data(), bytes.size(), 0);
    if (n < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
  }
  // Every datagram waiting now.
  std::vector<std::string> ReceiveAll() {
    std::vector<std::string> all;
    while (std::optional<std::string> d = Receive(0)) all.push_back(std::move(*d));
    return all;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace tavelo::test
