// The open files of the Linux host, by kind. See open_files.h.
#include "host/linux/open_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/linux/file_locks.h"
#include "host/linux/inotify.h"
#include "host/linux/io.h"
#include "host/linux/paths.h"
#include "host/linux/printer_ports.h"
#include "host/linux/raw_mode.h"
#include "host/linux/walk.h"

namespace tavelo::host {

namespace {

// Written data is sent on its way to the disk every so many bytes, so that
// the sync the program makes before it rewrites the state file has little
// left to wait for.
constexpr int64_t kWritebackChunk = 1 << 20;

// How long the wait for a FIFO's reader sleeps between two looks at what
// it has taken; the reader going away wakes it at once.
constexpr int kDrainSleepMs = 100;

// The bytes in a FIFO that its reader has not taken; -1 when `fd` is no FIFO.
int64_t FifoUnread(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return -1;
  return n;
}

// Waits, sleeping between looks, until the reader of the FIFO `fd` has
// taken every byte; anything but a FIFO has nothing to wait for.
Fault DrainFifo(int fd, int64_t* unread) {
  *unread = 0;
  for (;;) {
    const int64_t left = FifoUnread(fd);
    if (left <= 0) return Fault::kNone;
    // With no event asked for, poll still tells POLLERR: no reader is left.
    pollfd p = {fd, 0, 0};
    if ((poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0) || StopSignalled()) {
      *unread = left;
      return Fault::kWriteFault;
    }
    poll(&p, 1, kDrainSleepMs);  // wakes early when the reader goes, or on a signal
  }
}

// The identity of what a descriptor is open on.
Fault IdentityOf(int fd, FileId* id) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FaultOfErrno(errno);
  *id = IdOf(st);
  return Fault::kNone;
}

// The descriptor is gone even when close reports an error; EINTR is no
// failure of the data.
Fault CloseDescriptor(int fd) {
  if (fd >= 0 && close(fd) != 0 && errno != EINTR) return FaultOfErrno(errno);
  return Fault::kNone;
}

}  // namespace

int64_t ChangeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// ---- Every kind ----

Fault LinuxOpenFile::Read(int64_t, char*, std::size_t, std::size_t* done) {
  *done = 0;
  return Fault::kNone;
}

Fault LinuxOpenFile::Status() { return Fault::kNone; }

int64_t LinuxOpenFile::Unread() { return 0; }

Fault LinuxOpenFile::Drain(int64_t* unread) {
  *unread = 0;
  return Fault::kNone;
}

Fault LinuxOpenFile::HandOver(int64_t, int64_t* unread) { return Drain(unread); }

int64_t LinuxOpenFile::TakeBack(int64_t) { return 0; }

LinuxRegularFile* LinuxOpenFile::Regular() { return nullptr; }

Fault LinuxOpenFile::Close() { return Fault::kNone; }

// ---- A regular file ----

LinuxRegularFile::LinuxRegularFile(Access access, Found found)
    : LinuxOpenFile(access),
      fd_(found.fd),
      id_(found.id),
      openedSize_(found.size),
      shortReadIsEnd_(found.shortReadIsEnd),
      records_(found.records),
      provenChangeNs_(found.provenChangeNs),
      provenSize_(found.provenSize),
      copied_(found.copied),
      copy_(std::move(found.bytes)),
      copyNames_(found.names) {}

Fault LinuxRegularFile::Read(int64_t offset, char* bytes, std::size_t count, std::size_t* done) {
  *done = 0;
  openedSize_ = -1;
  lookAt_ = 0;
  if (offset < 0) return Fault::kIo;
  if (copied_) {
    if (static_cast<uint64_t>(offset) >= copy_.size()) return Fault::kNone;
    *done = std::min(count, copy_.size() - static_cast<std::size_t>(offset));
    std::memcpy(bytes, copy_.data() + offset, *done);
    return Fault::kNone;
  }
  // A record transfer meets the write locks on the bytes it reads.
  if (records_ && count > 0 && FcntlConflicts(fd_, false, offset, static_cast<int64_t>(count))) {
    return Fault::kLockViolation;
  }
  while (*done < count) {
    const ssize_t n = pread(fd_, bytes + *done, count - *done,
                            static_cast<off_t>(offset + static_cast<int64_t>(*done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FaultOfErrno(errno);
    if (n == 0) break;  // the end of the file
    *done += static_cast<std::size_t>(n);
    // On a local file system a short read has met the end of the file:
    // asking again would only be told so. Elsewhere (a user-space file
    // system may hand out less than it has) the read goes on.
    if (shortReadIsEnd_) break;
  }
  // A text that had no writer at its open, and that a writer opened and
  // changed since (a rewrite begun after the open's test), may have been
  // read torn: the bytes are refused as a lock on them would be, and the
  // next cycle reads the text whole.
  if (provenChangeNs_ >= 0) {
    struct stat now;
    if (fstat(fd_, &now) == 0 && (ChangeNs(now) != provenChangeNs_ || now.st_size != provenSize_)) {
      *done = 0;
      return Fault::kLockViolation;
    }
  }
  return Fault::kNone;
}

Fault LinuxRegularFile::Write(int64_t offset, const char* bytes, std::size_t count,
                              std::size_t* done) {
  *done = 0;
  if (offset < 0) return Fault::kIo;
  openedSize_ = -1;
  lookAt_ = 0;
  if (count == 0) return Fault::kNone;
  // A record transfer meets every lock on the bytes it writes.
  if (records_ && FcntlConflicts(fd_, true, offset, static_cast<int64_t>(count))) {
    return Fault::kLockViolation;
  }
  while (*done < count) {
    // Opened for appending (O_APPEND), a write goes to the end of the file
    // as it stands; pwrite would do the same on Linux, write says so.
    const ssize_t n = access() == Access::kAppend
                          ? write(fd_, bytes + *done, count - *done)
                          : pwrite(fd_, bytes + *done, count - *done,
                                   static_cast<off_t>(offset + static_cast<int64_t>(*done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FaultOfErrno(errno);
    if (n == 0) return Fault::kDiskFull;
    *done += static_cast<std::size_t>(n);
  }
  unsent_ += static_cast<int64_t>(count);
  if (unsent_ >= kWritebackChunk) {
    // Starts the writeback and does not wait for it; a failure is no fault
    // (the sync reports what matters).
    sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    unsent_ = 0;
  }
  return Fault::kNone;
}

bool LinuxRegularFile::RecordWriteMeetsLock(int64_t offset, std::size_t count) const {
  return !records_ && access() != Access::kRead && offset >= 0 && count > 0 &&
         LockedByOther(fd_, true, offset, static_cast<int64_t>(count));
}

// The names are the file's link count as the system has it now: a name
// made or removed since the open counts.
Fault LinuxRegularFile::Identify(FileId* id, int* names) {
  *id = id_;
  if (copied_) {
    if (names != nullptr && copyNames_ > 1) *names = copyNames_;
    return Fault::kNone;
  }
  struct stat st;
  if (names != nullptr && fstat(fd_, &st) == 0 && st.st_nlink > 1) {
    *names = static_cast<int>(std::min<nlink_t>(st.st_nlink, 1 << 20));
  }
  return Fault::kNone;
}

Fault LinuxRegularFile::Truncate(int64_t length) {
  if (access() == Access::kRead) return Fault::kAccessDenied;
  if (length < 0) return Fault::kIo;
  openedSize_ = -1;
  lookAt_ = 0;
  int r;
  do {
    r = ftruncate(fd_, static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  return r == 0 ? Fault::kNone : FaultOfErrno(errno);
}

// Asked before any transfer, the size is the one the open saw a moment ago.
Fault LinuxRegularFile::Length(int64_t* length) {
  if (copied_) {
    *length = static_cast<int64_t>(copy_.size());
    return Fault::kNone;
  }
  if (openedSize_ >= 0) {
    *length = openedSize_;
    openedSize_ = -1;
    return Fault::kNone;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) return FaultOfErrno(errno);
  *length = static_cast<int64_t>(st.st_size);
  return Fault::kNone;
}

Fault LinuxRegularFile::Sync() {
  if (copied_) return Fault::kNone;
  if (fsync(fd_) != 0 && errno != EINVAL) return FaultOfErrno(errno);
  return Fault::kNone;
}

// The test of an open without one: that the name still reaches the file,
// then the lock test of an open (every lock, or on a file of records only
// the whole-file ones). The size the check knows stands for the length
// until the next transfer, as after an open.
//
// A watch that counts every change of the file and every open of it by
// any process stands in for two of the calls. The flock probe takes a lock
// for a moment, and a program that asks for an exclusive one without
// waiting in that moment is refused; so it is made only where the watch,
// begun before a probe that found the file free, has seen nothing since:
// any program that could have taken a flock lock since had the file open
// then (a program that opens the file and locks it, as a DOS program's
// share mode does, is seen at its open). And the name is looked at (a stat)
// only when the watch has seen something since the last look, or the name
// is a link: a rename over the file, its removal or a rename of it changes
// the file's count of names or its name, which the watch sees. (A mount
// over the name is not seen: the host does not look for one.) The fcntl
// test is made every time: a lock needs no new open. Where no watch can be
// set, the name is looked at and the probe made every time.
Fault LinuxRegularFile::StillOpenAs(const std::string& name, bool* same) {
  *same = false;
  if (copied_) return Fault::kNone;
  const bool forWrite = access() != Access::kRead;
  const uint64_t looksBefore = ProcessWatchLooks();
  const bool quiet = flockFree_ && ProcessWatchUnchanged(flockProof_, id_);
  if (!quiet) {
    // The watch begins before the look at the name and the probe, so that
    // whatever comes after them counts.
    if (flockProof_ == kNoWatch) {
      flockProof_ = AddProcessWatch(fd_, id_, WatchFor::kChangesAndOpens);
    } else {
      RestartProcessWatch(flockProof_);
    }
    flockFree_ = false;
  }
  // A look this check made is the scan's too (LookedLast); one made
  // before it is no proof of this moment.
  lookAt_ = ProcessWatchLooks() != looksBefore ? ProcessWatchLooks() : 0;
  if (!quiet || !nameLooked_ || nameIsLink_) {
    nameLooked_ = false;
    struct stat st;
    // The name as an open follows it (a link included); a link is known
    // as one, and followed.
    if (fstatat(AT_FDCWD, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fault::kNone;
    nameIsLink_ = S_ISLNK(st.st_mode);
    if (nameIsLink_ && stat(name.c_str(), &st) != 0) return Fault::kNone;
    if (static_cast<uint64_t>(st.st_dev) != id_.device ||
        static_cast<uint64_t>(st.st_ino) != id_.inode) {
      return Fault::kNone;
    }
    nameLooked_ = flockProof_ != kNoWatch;
    lookedSize_ = st.st_size;
  }
  *same = true;
  const bool fcntlHeld = records_ ? FcntlCoversWholeFile(fd_, forWrite, lookedSize_)
                                  : FcntlConflicts(fd_, forWrite, 0, 0);
  if (fcntlHeld) return Fault::kSharingViolation;
  if (!quiet) {
    flockFree_ = !FlockConflicts(fd_, forWrite);
    if (!flockFree_) return Fault::kSharingViolation;
  }
  openedSize_ = lookedSize_;
  return Fault::kNone;
}

bool LinuxRegularFile::LookedLast() const { return lookAt_ != 0 && lookAt_ == ProcessWatchLooks(); }

int LinuxRegularFile::WatchedDescriptor() {
  openedSize_ = -1;
  return fd_;
}

Fault LinuxRegularFile::Close() {
  if (copied_) return Fault::kNone;
  EndProcessWatch(flockProof_, fd_);
  return CloseDescriptor(fd_);
}

// ---- A device or FIFO by name ----

Fault LinuxStreamFile::Read(int64_t, char* bytes, std::size_t count, std::size_t* done) {
  *done = 0;
  ssize_t n;
  do {
    n = read(fd_, bytes, count);
    // A read that waits for a writer ends when a stop is asked for.
  } while (n < 0 && errno == EINTR && !StopSignalled());
  if (n < 0) return FaultOfErrno(errno);
  *done = static_cast<std::size_t>(n);
  return Fault::kNone;
}

Fault LinuxStreamFile::Write(int64_t, const char* bytes, std::size_t count, std::size_t* done) {
  *done = 0;
  if (!WriteAll(fd_, bytes, count, done)) return FaultOfErrno(errno);
  return Fault::kNone;
}

Fault LinuxStreamFile::Identify(FileId* id, int*) { return IdentityOf(fd_, id); }

int64_t LinuxStreamFile::Unread() { return std::max<int64_t>(FifoUnread(fd_), 0); }

Fault LinuxStreamFile::Drain(int64_t* unread) { return DrainFifo(fd_, unread); }

Fault LinuxStreamFile::Close() { return CloseDescriptor(fd_); }

// ---- The null device and the console ----
// They have no descriptor of their own: their identities are the host's.

Fault LinuxNullDevice::Write(int64_t, const char*, std::size_t count, std::size_t* done) {
  *done = count;
  return Fault::kNone;
}

Fault LinuxNullDevice::Identify(FileId* id, int*) {
  *id = {0, 1};
  return Fault::kNone;
}

Fault LinuxConsoleDevice::Write(int64_t, const char* bytes, std::size_t count, std::size_t* done) {
  console_.WriteConsole(std::string(bytes, count));
  *done = count;
  return Fault::kNone;
}

Fault LinuxConsoleDevice::Identify(FileId* id, int*) {
  *id = {0, 2};
  return Fault::kNone;
}

// ---- A printer port on a device or FIFO ----

Fault LinuxPrinterPort::Write(int64_t, const char* bytes, std::size_t count, std::size_t* done) {
  *done = 0;
  if (!WriteAll(fd_, bytes, count, done)) {
    const int error = errno;
    const Fault status = error == EIO ? QueryPrinterStatus(fd_) : Fault::kNone;
    return FaultOfPrinterWrite(error, status);
  }
  return Fault::kNone;
}

Fault LinuxPrinterPort::Identify(FileId* id, int*) { return IdentityOf(fd_, id); }

Fault LinuxPrinterPort::Status() { return QueryPrinterStatus(fd_); }

int64_t LinuxPrinterPort::Unread() { return std::max<int64_t>(FifoUnread(fd_), 0); }

Fault LinuxPrinterPort::Drain(int64_t* unread) { return DrainFifo(fd_, unread); }

Fault LinuxPrinterPort::Close() { return CloseDescriptor(fd_); }

// ---- A printer port on a CUPS queue ----

Fault LinuxCupsJob::Write(int64_t, const char* bytes, std::size_t count, std::size_t* done) {
  *done = 0;
  if (const Fault f = printer_->Write(bytes, count); f != Fault::kNone) {
    return FaultWithMessage(f, printer_->Message());
  }
  *done = count;
  return Fault::kNone;
}

// No descriptor of its own: an identity of the host's for each port.
Fault LinuxCupsJob::Identify(FileId* id, int*) {
  *id = {0, 10u + static_cast<uint64_t>(port_)};
  return Fault::kNone;
}

Fault LinuxCupsJob::Status() {
  const Fault f = printer_->Status();
  return f == Fault::kNone ? f : FaultWithMessage(f, printer_->Message());
}

int64_t LinuxCupsJob::Unread() { return printer_->Unsent(); }

Fault LinuxCupsJob::Drain(int64_t* unread) { return HandOver(0, unread); }

Fault LinuxCupsJob::HandOver(int64_t keep, int64_t* unread) {
  const Fault f = printer_->Submit(unread, keep);
  return f == Fault::kNone ? f : FaultWithMessage(f, printer_->Message());
}

int64_t LinuxCupsJob::TakeBack(int64_t bytes) { return printer_->TakeBack(bytes); }

}  // namespace tavelo::host
