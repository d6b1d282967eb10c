// A journal the test listens on: libsystemd sends the journal's entries to
// /run/systemd/journal/socket, a path no setting changes, so the code under
// test runs in a child process with a mount namespace of its own, in which
// a scratch directory is bound over /run. The socket in that directory is
// the test's (DatagramSocket): the entries the child sends arrive there.
// Nothing stays mounted: the namespace ends with the child. Root is needed
// (the mounts); without it, or where namespaces are refused, the test skips.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/datagram_socket.h"
#include "support/scratch_dir.h"

namespace tavelo::test {

// One entry of the native protocol as fields, in the order sent (a field
// given twice keeps the last).
using Fields = std::map<std::string, std::string>;

// The fields of one datagram of the native protocol: "NAME=value" lines,
// or a name, a line end, a 64-bit little-endian length and the value for a
// value that holds a line end.
inline Fields ParseEntry(const std::string& d) {
  Fields fields;
  std::size_t at = 0;
  while (at < d.size()) {
    const std::size_t end = d.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = d.substr(at, end - at);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) {
      fields[line.substr(0, eq)] = line.substr(eq + 1);
      at = end + 1;
      continue;
    }
    uint64_t length = 0;
    for (int i = 7; i >= 0; --i) {
      length = (length << 8) | static_cast<unsigned char>(d[end + 1 + static_cast<std::size_t>(i)]);
    }
    fields[line] = d.substr(end + 9, static_cast<std::size_t>(length));
    at = end + 9 + static_cast<std::size_t>(length) + 1;
  }
  return fields;
}

class JournalNamespace {
 public:
  // The exit status a child gives when it could not make its namespace.
  static constexpr int kNoNamespace = 77;

  JournalNamespace() {
    dir_.MakeDir("systemd");
    dir_.MakeDir("systemd/journal");
    socket_ = std::make_unique<DatagramSocket>(dir_.path() + "/systemd/journal/socket");
  }
  bool ok() const { return socket_->ok(); }
  // The scratch directory that stands in for /run in the child.
  const std::string& run() const { return dir_.path(); }

  // Runs `body` in a child process whose /run is the scratch directory;
  // its exit status is what `body` returns (kNoNamespace when the
  // namespace could not be made).
  int Run(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (!EnterNamespace(run())) _exit(kNoNamespace);
      _exit(body());
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The namespace for this process: a mount namespace of its own, in which
  // `run` is bound over /run. False when the system refuses it.
  static bool EnterNamespace(const std::string& run) {
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return mount(run.c_str(), "/run", nullptr, MS_BIND, nullptr) == 0;
  }

  // The entries that came, each as its fields.
  std::vector<Fields> Entries() {
    std::vector<Fields> entries;
    for (const std::string& d : socket_->ReceiveAll()) entries.push_back(ParseEntry(d));
    return entries;
  }

 private:
  ScratchDir dir_;
  std::unique_ptr<DatagramSocket> socket_;
};

}  // namespace tavelo::test
