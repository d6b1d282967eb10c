// What the monitor may assume of the file system a file lives on.
#pragma once

namespace tavelo::platform {

// True for the local file systems whose every change passes through this
// kernel and whose reads of a regular file come back short only at its end
// (ext2/3/4, xfs, btrfs, tmpfs, f2fs, FAT and the like). False for network
// and user-space file systems, and when the kind cannot be told.
bool LocalFileSystem(int fd);

}  // namespace tavelo::platform
