#include "host/linux/file_locks.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tavelo::host {

namespace {

std::atomic<uint64_t> leaseBreaks{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "counted in a signal handler");

void OnLeaseBreak(int) { leaseBreaks.fetch_add(1, std::memory_order_relaxed); }

// The first lock of another process on [start, start + length) that
// conflicts with the access, into *found; false when there is none (or
// the file system cannot tell).
bool FirstConflict(int fd, bool forWrite, int64_t start, int64_t length, struct flock* found) {
  struct flock fl = {};
  fl.l_type = forWrite ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  fl.l_pid = 0;
  if (fcntl(fd, F_OFD_GETLK, &fl) == 0) {
    *found = fl;
    return fl.l_type != F_UNLCK;
  }
  if (errno != EINVAL) return false;
  // A file system without open-file-description locks: the POSIX test
  // sees the other processes' locks as well.
  fl = {};
  fl.l_type = forWrite ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  if (fcntl(fd, F_GETLK, &fl) == 0) {
    *found = fl;
    return fl.l_type != F_UNLCK;
  }
  return false;
}

}  // namespace

bool FcntlConflicts(int fd, bool forWrite, int64_t start, int64_t length) {
  struct flock found = {};
  return FirstConflict(fd, forWrite, start, length, &found);
}

bool FcntlCoversWholeFile(int fd, bool forWrite, int64_t size) {
  struct flock found = {};
  if (!FirstConflict(fd, forWrite, 0, 0, &found)) return false;
  // The system reports a lock to the end of the file as length 0.
  return found.l_start == 0 && (found.l_len == 0 || found.l_len >= size);
}

bool FlockConflicts(int fd, bool forWrite) {
  const int operation = (forWrite ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int r;
  do {
    r = flock(fd, operation);
  } while (r != 0 && errno == EINTR);
  if (r == 0) {
    // Granted: nobody holds a conflicting lock. Given back at once (an
    // unlock is not interrupted by a signal and cannot wait).
    flock(fd, LOCK_UN);
    return false;
  }
  // EWOULDBLOCK: another open file holds a conflicting lock. Anything
  // else (a file system without flock, ENOLCK) is no sign of one.
  return errno == EWOULDBLOCK;
}

bool LockedByOther(int fd, bool forWrite, int64_t start, int64_t length) {
  return FcntlConflicts(fd, forWrite, start, length) || FlockConflicts(fd, forWrite);
}

bool TakeReadLease(int fd) {
  // The break of the lease is told with SIGCONT in place of SIGIO: a
  // process stopped while it holds the lease (SIGSTOP, SIGTSTP, a stop of
  // its job) is continued by the writer's open and gives the lease back at
  // once, instead of keeping the writer waiting for the kernel's
  // lease-break time. A running process is not touched by it beyond the
  // count of breaks its handler keeps (CountLeaseBreaks): a wait it
  // interrupts (EINTR) looks again.
  fcntl(fd, F_SETSIG, SIGCONT);
  return fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
}

void GiveBackLease(int fd) { fcntl(fd, F_SETLEASE, F_UNLCK); }

TextLease TakeTextLease(int fd) {
  // SIGCONT for the break, as TakeReadLease has it.
  fcntl(fd, F_SETSIG, SIGCONT);
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return TextLease::kSole;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return TextLease::kUnknown;
  // Another descriptor has the file open: a writer, or only readers.
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return TextLease::kReaders;
  return errno == EAGAIN || errno == EWOULDBLOCK ? TextLease::kWriters : TextLease::kUnknown;
}

uint64_t LeaseBreaks() { return leaseBreaks.load(std::memory_order_relaxed); }

void CountLeaseBreaks() {
  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnLeaseBreak;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGCONT, &sa, nullptr);
  sigaction(SIGIO, &sa, nullptr);
}

Writers WritersOf(int fd) {
  if (TakeReadLease(fd)) {
    // Held from one system call to the next and over nothing else: a
    // writer opening the file meanwhile waits only until it is given back
    // here.
    GiveBackLease(fd);
    return Writers::kNone;
  }
  return errno == EAGAIN || errno == EWOULDBLOCK ? Writers::kSome : Writers::kUnknown;
}

}  // namespace tavelo::host
