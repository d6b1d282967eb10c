// Whether another process holds a lock that conflicts with an access. The
// program keeps no locks: POSIX and open-file-description locks are found
// with F_OFD_GETLK, which takes none; flock locks, which fcntl cannot see,
// with a non-blocking flock of our own that is released at once. Both cost
// the same however many locks the machine holds.
//
// A lock conflicts with an access for reading when it is a write lock (an
// fcntl write lock, flock LOCK_EX), with an access for writing whatever it
// is. A flock lock always covers the whole file; an fcntl lock covers the
// bytes it names.
#pragma once

#include <cstdint>

namespace tavelo::host {

// True when a process other than this one holds a lock on the file of `fd`
// that conflicts with the access, on any of the bytes [start, start +
// length) (length 0: to the end of the file) or, for flock, on the file.
bool LockedByOther(int fd, bool forWrite, int64_t start = 0, int64_t length = 0);

// The fcntl part alone: a POSIX or open-file-description lock of another
// process on some of the bytes [start, start + length) (length 0: to the
// end) that conflicts with the access. One system call; takes no lock.
bool FcntlConflicts(int fd, bool forWrite, int64_t start, int64_t length);

// A conflicting fcntl lock of another process that covers the whole file of
// `size` bytes: one from offset 0 to the end (length 0), or one from 0 that
// reaches at least `size`. The lock tested is the one the system reports
// first among those that conflict anywhere in the file; when another
// process holds a range lock as well, the system may report that one, and
// the whole-file lock is then met by the first transfer instead (every
// transfer touches its bytes). One system call; takes no lock.
bool FcntlCoversWholeFile(int fd, bool forWrite, int64_t size);

// The flock part alone: flock(LOCK_SH or LOCK_EX, LOCK_NB) on `fd`, and
// when it is granted, LOCK_UN right after it. True when it is refused
// because another open file holds a conflicting flock lock. The probe lock
// lives only between the two calls: a program waiting for the file waits
// no longer than that, and only one that asks without waiting in that
// moment is refused. Callers probe only where no cheaper proof exists.
bool FlockConflicts(int fd, bool forWrite);

// Whether a process has the file of `fd` (opened for reading only) open
// for writing at this moment: a writer that takes no lock, such as a BBS
// that rewrites a message text with open(O_TRUNC) and write, and whose text
// read in between would be empty or cut short. The test is a read lease
// (F_SETLEASE F_RDLCK), which the system refuses with EAGAIN while any
// writer has the file open, and which is given up again by the next system
// call. A lease is granted only to the file's owner or a process with
// CAP_LEASE, and only on local file systems: where it is refused for any
// other reason, nothing is known. A writer that opens the file after the
// test is not seen.
//
// A writer's open in the moment the lease is held waits for it: the lease
// is never held over a wait, and its break continues a process that was
// stopped in that moment (TakeReadLease), so that no stop of this process
// holds a writer up. (A debugger's stop or a frozen control group is not
// ended by a signal; that is the one who stopped it to end.)
//
// kNone also proves that no fcntl write lock is held on the file: such a
// lock needs a descriptor open for writing. (A flock lock does not.)
enum class Writers : uint8_t { kNone, kSome, kUnknown };
Writers WritersOf(int fd);

// The two halves of that test. TakeReadLease makes SIGCONT the signal of
// the lease's break (a stopped process is continued by it; a running one
// is not touched) and asks for the lease: true when it is granted, else
// errno says why. GiveBackLease ends it (as the close of the descriptor
// does).
bool TakeReadLease(int fd);
void GiveBackLease(int fd);

// The lease a text is read under, taken on `fd` (opened for reading only)
// and held until the descriptor is closed (or GiveBackLease):
// - kSole: a write lease, which the system grants only while no other
//   descriptor anywhere has the file open. Nobody can be writing it, and
//   nobody holds a lock of any kind on it (every lock needs an open file);
//   until the lease is given back, any other open of the file (and a
//   truncate by name) waits for it.
// - kReaders: other descriptors have the file open, none for writing: a
//   read lease, under which every open for writing waits. No fcntl write
//   lock can be held; a flock lock can.
// - kWriters: a descriptor has the file open for writing (nothing held).
// - kUnknown: no lease here (not the file's owner and no CAP_LEASE, a file
//   system without leases): nothing is known, nothing held.
// The break signal is SIGCONT, as for TakeReadLease. A break that comes
// while the lease is held is counted by LeaseBreaks.
enum class TextLease : uint8_t { kSole, kReaders, kWriters, kUnknown };
TextLease TakeTextLease(int fd);

// How many lease breaks (and any other SIGCONT or SIGIO) this process has
// been told of since it started: a caller that notes the count before it
// takes a lease knows afterwards whether a break came while it held it.
// The handlers that count them are installed by CountLeaseBreaks (the Linux
// file system does that when it is made): SIGIO is counted instead of
// ending the process, and SIGCONT still continues it as always. Both
// restart the calls they interrupt where the system can.
uint64_t LeaseBreaks();
void CountLeaseBreaks();

}  // namespace tavelo::host
