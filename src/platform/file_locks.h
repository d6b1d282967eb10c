// Whether another process holds a lock that conflicts with an access. The
// program takes no locks itself; it only looks: with F_OFD_GETLK for POSIX
// and open-file-description locks (takes no lock), and in /proc/locks for
// flock locks, which fcntl does not see.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/host.h"

namespace tavelo::platform {

// True when a process other than this one holds a lock on the file of `fd`
// that conflicts with the access: for reading, a write lock (fcntl write
// lock or flock LOCK_EX); for writing, any lock. `start` and `length` give
// the bytes for the fcntl locks (length 0: to the end of the file); a flock
// lock always covers the whole file.
bool LockedByOther(int fd, bool forWrite, int64_t start = 0, int64_t length = 0);
// The same for a file whose device and inode the caller knows already.
bool LockedByOther(int fd, const FileId& id, bool forWrite, int64_t start = 0,
                   int64_t length = 0);

// Looks through the text of /proc/locks for a held (not waiting) flock lock
// on the file device major:minor, inode, that conflicts with the access.
bool FlockConflicts(std::string_view procLocks, unsigned major, unsigned minor, uint64_t inode,
                    bool forWrite);

}  // namespace tavelo::platform
