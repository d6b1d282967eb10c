// The one-monitor lock of a board directory on Linux: flock(LOCK_EX |
// LOCK_NB) on a descriptor of the directory itself. It adds no file to the
// board, dies with the process (a killed run leaves nothing behind), and is
// met only by another flock on the same directory: the BBS's locks on its
// files are locks on other inodes, and fcntl locks are a world apart from
// flock on Linux.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/host_files.h"

namespace tavelo::platform {

class DirectoryLocks {
 public:
  DirectoryLocks() = default;
  ~DirectoryLocks();  // the locks go with their descriptors
  DirectoryLocks(const DirectoryLocks&) = delete;
  DirectoryLocks& operator=(const DirectoryLocks&) = delete;

  // Takes the lock of the directory at `path`. kNone: taken, or held by
  // these locks already, or held by a process this one runs under (a
  // wrapper such as `flock DIR tavelo /S` holds it for it), or the
  // directory cannot be opened or locked (a file system without flock):
  // nothing is said then. kSharingViolation: another process holds it,
  // *holder its process id as /proc/locks shows it (0 when not found).
  Fault Take(const std::string& path, int* holder);

 private:
  struct Held {
    int fd = -1;
    FileId id{};
  };
  std::vector<Held> held_;
};

// The process that holds a flock lock on the file (device major, minor,
// inode), from the text of /proc/locks; 0 when no such line is there. Lines
// of processes waiting for a lock ("->") are passed over.
int FlockHolderIn(std::string_view procLocks, unsigned major, unsigned minor,
                  unsigned long long inode);

// True when `pid` is the parent of this process, or its parent's parent,
// and so on up to the first process.
bool IsAncestorProcess(int pid);

}  // namespace tavelo::platform
