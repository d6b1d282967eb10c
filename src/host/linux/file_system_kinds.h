// What the monitor may assume of the file system a file lives on.
#pragma once

#include <string>

namespace tavelo::host {

// True for the local file systems whose every change passes through this
// kernel and whose reads of a regular file come back short only at its end
// (ext2/3/4, xfs, btrfs, tmpfs, f2fs, FAT and the like). False for network
// and user-space file systems, and when the kind cannot be told.
bool LocalFileSystem(int fd);

// True where every change made on this machine to a file passes through
// this kernel and reaches a watch on it and a descriptor kept open on it:
// the local file systems above and overlayfs (the file system of a
// container), whose merged files keep their inode and their watches when
// a write copies them up from a lower layer. Changes made to the layers
// underneath, bypassing the merged mount, are not seen (overlayfs leaves
// them undefined). False for network and user-space file systems, whose
// files another machine or a user-space server can change unseen, and
// whose reads through a descriptor kept open may come from a cache that a
// new open would have dropped.
bool WatchableFileSystem(int fd);

// The statfs magic number of the file system of `fd` (0 when it cannot be
// told), and whether a file system of that number is one of the above.
uint64_t FileSystemMagic(int fd);
bool WatchableMagic(uint64_t magic);
constexpr uint64_t kFuseMagic = 0x65735546;

// The kind of file system that holds `path` ("ext4", "tmpfs", "nfs4"), as
// /proc/self/mountinfo names the mount it lies on; where that cannot be
// told, by the magic number of statfs; "" when neither says. A path that
// does not exist is taken as its directory.
std::string FileSystemTypeOf(const std::string& path);

}  // namespace tavelo::host
