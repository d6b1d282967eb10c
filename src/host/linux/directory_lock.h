// The one-monitor lock of a board directory on Linux: flock(LOCK_EX |
// LOCK_NB) on a descriptor of the directory itself, and on one of its files
// that only monitors use (the state file), whose lock goes over to the new
// file at each replace of it. It adds no file to the board, dies with the
// process (a killed run leaves nothing behind), and is met only by another
// flock on the same directory or file: the BBS's locks on its files are
// locks on other inodes (it never touches the state file), and fcntl locks
// are a world apart from flock on Linux.
//
// The lock on the file is for views of the board: a FUSE mount (bindfs)
// keeps every lock on its directories to itself, and one on its files too
// unless it passes them on to the file system beneath (bindfs
// --enable-lock-forwarding), where the other views, and the board's own
// directory, meet it. A monitor through such a view is told which it has.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/board_directory.h"

namespace tavelo::host {

class DirectoryLocks {
 public:
  DirectoryLocks() = default;
  ~DirectoryLocks();  // the locks go with their descriptors
  DirectoryLocks(const DirectoryLocks&) = delete;
  DirectoryLocks& operator=(const DirectoryLocks&) = delete;

  // Takes the lock of the directory at `path`, and of the file at `kept`
  // ("" for none; a file that is missing or no regular file is passed
  // over). kNone: taken, or held by these locks already, or held by a
  // process this one runs under (a wrapper such as `flock DIR tavelo /S`
  // holds it for it), or nothing could be locked (the directory cannot be
  // opened, the file system cannot lock there: kUnknown); lock->reach
  // says which other monitors meet it, lock->fileSystem names the file
  // system where that is not all of them. kSharingViolation: another
  // process holds the directory's or the file's, lock->holder its process
  // id as /proc/locks shows it (0 when not found; through a FUSE view
  // that passes locks on, the view's server holds them for its clients).
  Fault Take(const std::string& path, const std::string& kept, BoardLock* lock);

  // Whether the file `id` is one these locks hold: the program's own tests
  // for other processes' locks pass over its flock lock.
  bool Keeps(const FileId& id) const;
  // The files whose lock goes over to a new file when it is replaced.
  std::vector<FileId> KeptFiles() const;
  // The directories whose lock every monitor of the board meets: no other
  // monitor works in them while this one runs.
  std::vector<FileId> ExclusiveDirectories() const;
  // The file `replaced` was replaced by `now`, whose descriptor `fd` holds
  // the lock already: the old file's lock is given up. Takes `fd` over.
  void Carried(const FileId& replaced, int fd, const FileId& now);

 private:
  struct Held {
    int fd = -1;
    FileId id{};
    int keptFd = -1;  // the file's lock, -1 for none
    FileId keptId{};
    LockReach reach = LockReach::kEveryView;
    std::string fileSystem;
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

// Which other monitors meet the lock: where the directory lies on a local
// file system or overlayfs, every one; on FUSE, every one when the lock on
// the file was taken and the kernel keeps no lock of its own for it
// (`kernelHoldsFileLock`: it handed the lock to the FUSE server, which
// passes it on), else only those through the mount; anywhere else (NFS,
// CIFS, a kind not known) the host cannot tell. `magic` is the directory's
// file system's statfs magic number.
LockReach ReachOfLock(uint64_t magic, bool directoryLocked, bool fileLocked,
                      bool kernelHoldsFileLock);

}  // namespace tavelo::host
