// Whether another process holds a lock that conflicts with an access. The
// program keeps no locks: POSIX and open-file-description locks are found
// with F_OFD_GETLK, which takes none; flock locks, which fcntl cannot see,
// with a non-blocking flock of our own that is released at once. Both cost
// the same however many locks the machine holds.
#pragma once

#include <cstdint>

#include "platform/host.h"

namespace tavelo::platform {

// True when a process other than this one holds a lock on the file of `fd`
// that conflicts with the access: for reading, a write lock (fcntl write
// lock or flock LOCK_EX); for writing, any lock. `start` and `length` give
// the bytes for the fcntl locks (length 0: to the end of the file); a flock
// lock always covers the whole file.
bool LockedByOther(int fd, bool forWrite, int64_t start = 0, int64_t length = 0);

// The flock part alone: flock(LOCK_SH or LOCK_EX, LOCK_NB) on `fd`, and
// when it is granted, LOCK_UN right after it. True when it is refused
// because another open file holds a conflicting flock lock. The probe lock
// lives only between the two calls: a program waiting for the file waits
// no longer than that, and only one that asks without waiting in that
// moment is refused.
bool FlockConflicts(int fd, bool forWrite);

}  // namespace tavelo::platform
