// File systems mounted for a test: an overlayfs mount (as a container sees
// its files) and a bindfs (FUSE) mount of a directory. Each needs root and,
// for bindfs, the tool; when a mount cannot be made, reason() says why, and
// the test skips with it. The mount goes when the object does.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "support/scratch_dir.h"

namespace tavelo::host {

// kBindfsLockForwarding: bindfs passing the locks taken through it on to
// the directory beneath (--enable-lock-forwarding, which needs
// --multithreaded).
enum class MountKind { kLocal, kOverlay, kBindfs, kBindfsLockForwarding };

inline const char* MountKindName(MountKind k) {
  switch (k) {
    case MountKind::kLocal: return "Local";
    case MountKind::kOverlay: return "Overlayfs";
    case MountKind::kBindfs: return "Bindfs";
    case MountKind::kBindfsLockForwarding: return "BindfsLockForwarding";
  }
  return "?";
}

// The mount's name in the names of parameterised cases.
inline void PrintTo(MountKind k, std::ostream* os) { *os << MountKindName(k); }

class TestMount {
 public:
  // The files seen through the mount are in path(); files put into
  // lower() before Mount() lie in the overlay's lower layer (for the other
  // kinds lower() is the directory the mount shows).
  explicit TestMount(MountKind kind) : kind_(kind) {
    if (!dir_.ok()) {
      reason_ = "no temporary directory";
      return;
    }
    for (const char* d : {"lower", "upper", "work", "merged"}) mkdir((dir_ / d).c_str(), 0755);
  }
  ~TestMount() {
    if (mounted_) umount2(path().c_str(), MNT_DETACH);
  }
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;

  std::string lower() const { return (dir_ / "lower").string(); }
  std::string path() const {
    return kind_ == MountKind::kLocal ? lower() : (dir_ / "merged").string();
  }

  // Mounts; false with reason() when it cannot.
  bool Mount() {
    if (!reason_.empty()) return false;
    if (kind_ == MountKind::kLocal) return true;
    if (geteuid() != 0) {
      reason_ = std::string(MountKindName(kind_)) + " is mounted only when the tests run as root";
      return false;
    }
    if (kind_ == MountKind::kOverlay) {
      const std::string options = "lowerdir=" + lower() + ",upperdir=" + (dir_ / "upper").string() +
                                  ",workdir=" + (dir_ / "work").string();
      if (mount("overlay", path().c_str(), "overlay", 0, options.c_str()) != 0) {
        reason_ = std::string("overlayfs could not be mounted: ") + std::strerror(errno);
        return false;
      }
      mounted_ = true;
      return true;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      if (kind_ == MountKind::kBindfsLockForwarding) {
        execlp("bindfs", "bindfs", "--multithreaded", "--enable-lock-forwarding", lower().c_str(),
               path().c_str(), static_cast<char*>(nullptr));
      } else {
        execlp("bindfs", "bindfs", lower().c_str(), path().c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      reason_ = WIFEXITED(status) && WEXITSTATUS(status) == 127
                    ? "bindfs is not installed"
                    : "bindfs could not mount (no FUSE here?)";
      return false;
    }
    mounted_ = true;
    return true;
  }

  const std::string& reason() const { return reason_; }

 private:
  MountKind kind_;
  test::ScratchDir dir_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace tavelo::host
