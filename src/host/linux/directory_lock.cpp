#include "host/linux/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "host/linux/file_system_kinds.h"
#include "host/linux/walk.h"

namespace tavelo::host {

namespace {

int OpenDirectory(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The whole of a file of /proc (its size reads as 0, so it is read to its end).
std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// The parent of process `pid` from /proc/<pid>/stat (the field after the
// state, which follows the command name in parentheses); 0 when unknown.
int ParentOf(int pid) {
  const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  int parent = 0;
  if (!(rest >> state >> parent)) return 0;
  return parent;
}

}  // namespace

int FlockHolderIn(std::string_view procLocks, unsigned major, unsigned minor,
                  unsigned long long inode) {
  std::size_t at = 0;
  while (at < procLocks.size()) {
    std::size_t end = procLocks.find('\n', at);
    if (end == std::string_view::npos) end = procLocks.size();
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
    std::istringstream line{std::string(procLocks.substr(at, end - at))};
    at = end + 1;
    std::string id, type, kind, mode, pid, where;
    if (!(line >> id >> type) || type == "->" || type != "FLOCK") continue;
    if (!(line >> kind >> mode >> pid >> where)) continue;
    unsigned ma = 0, mi = 0;
    unsigned long long ino = 0;
    char tail = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu%c", &ma, &mi, &ino, &tail) != 3) continue;
    if (ma != major || mi != minor || ino != inode) continue;
    const long holder = std::strtol(pid.c_str(), nullptr, 10);
    if (holder > 0) return static_cast<int>(holder);
  }
  return 0;
}

bool IsAncestorProcess(int pid) {
  if (pid <= 0) return false;
  int p = getppid();
  // A bound on the walk: a chain longer than this is no chain of parents.
  for (int depth = 0; depth < 256 && p > 0; ++depth) {
    if (p == pid) return true;
    if (p == 1) return false;
    p = ParentOf(p);
  }
  return false;
}

LockReach ReachOfLock(uint64_t magic, bool directoryLocked, bool fileLocked,
                      bool kernelHoldsFileLock) {
  if (WatchableMagic(magic)) {
    return directoryLocked || fileLocked ? LockReach::kEveryView : LockReach::kUnknown;
  }
  if (magic == kFuseMagic) {
    if (fileLocked && !kernelHoldsFileLock) return LockReach::kEveryView;
    return directoryLocked || fileLocked ? LockReach::kThisView : LockReach::kUnknown;
  }
  return LockReach::kUnknown;
}

namespace {

// Gives a lock up, then its descriptor. Through a FUSE view that passes
// locks on, the unlock is a request the server has answered when it
// returns, while the server hears of a close only some time after it: a
// run that starts right after this one ended must find the board free.
void Release(int fd) {
  if (fd < 0) return;
  flock(fd, LOCK_UN);
  close(fd);
}

}  // namespace

DirectoryLocks::~DirectoryLocks() {
  for (const Held& h : held_) {
    Release(h.fd);
    Release(h.keptFd);
  }
}

namespace {

// flock(LOCK_EX | LOCK_NB); the errno of a refusal, 0 when taken.
int LockExclusive(int fd) {
  int r;
  do {
    r = flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

// The process /proc/locks names as the holder of a flock lock on the file.
int FlockHolderOf(const struct stat& st) {
  return FlockHolderIn(ReadProcFile("/proc/locks"), major(st.st_dev), minor(st.st_dev),
                       static_cast<unsigned long long>(st.st_ino));
}

// The kept file's lock: its descriptor, -1 when none was taken; *holder
// the other process that holds it (0: none, or not known). The name is
// looked at again after the lock: a file replaced between the open and the
// lock is not the one the name reaches, and the new one is locked instead.
int LockKeptFile(const std::string& kept, int* holder, bool* held) {
  *holder = 0;
  *held = false;
  constexpr int kTries = 8;
  for (int attempt = 0; attempt < kTries && !kept.empty(); ++attempt) {
    const WalkedOpen opened = OpenWalking(kept, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, true);
    if (opened.fault != Fault::kNone || opened.fd < 0) return -1;
    struct stat st;
    if (fstat(opened.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(opened.fd);
      return -1;
    }
    if (const int error = LockExclusive(opened.fd); error != 0) {
      close(opened.fd);
      if (error == EWOULDBLOCK) {
        *holder = FlockHolderOf(st);
        *held = true;
      }
      return -1;
    }
    struct stat now;
    if (stat(kept.c_str(), &now) == 0 && IdOf(now) == IdOf(st)) return opened.fd;
    Release(opened.fd);
  }
  return -1;
}

}  // namespace

Fault DirectoryLocks::Take(const std::string& path, const std::string& kept, BoardLock* lock) {
  *lock = BoardLock{};
  const int fd = OpenDirectory(path);
  if (fd < 0) {
    // No directory to lock (one that may not be read): nothing is locked,
    // which the caller is told.
    lock->reach = LockReach::kUnknown;
    lock->fileSystem = FileSystemTypeOf(path);
    return Fault::kNone;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return Fault::kNone;
  }
  const FileId id = IdOf(st);
  for (const Held& h : held_) {
    if (h.id == id) {  // ours already: a second lock would meet the first
      close(fd);
      lock->reach = h.reach;
      lock->fileSystem = h.fileSystem;
      return Fault::kNone;
    }
  }
  // A lock held by a process this one runs under is held for it.
  const auto refused = [&](int pid) {
    if (IsAncestorProcess(pid)) return false;
    lock->holder = pid;
    return true;
  };
  const int error = LockExclusive(fd);
  if (error == EWOULDBLOCK && refused(FlockHolderOf(st))) {
    close(fd);
    return Fault::kSharingViolation;
  }
  // Taken, or held for this process. ENOLCK, EOPNOTSUPP, EBADF (an NFS
  // flock needs a file open for writing)...: the file system cannot lock
  // the directory.
  const bool directoryLocked = error == 0 || error == EWOULDBLOCK;
  int holder = 0;
  bool keptHeld = false;
  const int keptFd = LockKeptFile(kept, &holder, &keptHeld);
  if (keptHeld && refused(holder)) {
    Release(fd);
    return Fault::kSharingViolation;
  }
  struct stat keptSt {};
  if (keptFd >= 0) fstat(keptFd, &keptSt);
  const uint64_t magic = FileSystemMagic(fd);
  // Where the kernel keeps the file's lock itself, it is this mount's alone
  // (a FUSE server that takes no locks); where it handed it on, it keeps
  // no record of it. A /proc/locks that cannot be read tells neither.
  bool kernelHolds = true;
  if (keptFd >= 0 && magic == kFuseMagic) {
    const std::string locks = ReadProcFile("/proc/locks");
    kernelHolds =
        locks.empty() || FlockHolderIn(locks, major(keptSt.st_dev), minor(keptSt.st_dev),
                                       static_cast<unsigned long long>(keptSt.st_ino)) == getpid();
  }
  lock->reach = ReachOfLock(magic, directoryLocked, keptFd >= 0, kernelHolds);
  if (lock->reach != LockReach::kEveryView) lock->fileSystem = FileSystemTypeOf(path);
  const bool own = error == 0;
  if (!own && keptFd < 0) {
    close(fd);
    return Fault::kNone;
  }
  held_.push_back({own ? fd : -1, id, keptFd, keptFd >= 0 ? IdOf(keptSt) : FileId{}, lock->reach,
                   lock->fileSystem});
  if (!own) close(fd);
  return Fault::kNone;
}

bool DirectoryLocks::Keeps(const FileId& id) const {
  for (const Held& h : held_) {
    if (h.keptFd >= 0 && h.keptId == id) return true;
  }
  return false;
}

std::vector<FileId> DirectoryLocks::ExclusiveDirectories() const {
  std::vector<FileId> ids;
  for (const Held& h : held_) {
    if (h.reach == LockReach::kEveryView) ids.push_back(h.id);
  }
  return ids;
}

std::vector<FileId> DirectoryLocks::KeptFiles() const {
  std::vector<FileId> ids;
  for (const Held& h : held_) {
    if (h.keptFd >= 0) ids.push_back(h.keptId);
  }
  return ids;
}

void DirectoryLocks::Carried(const FileId& replaced, int fd, const FileId& now) {
  for (Held& h : held_) {
    if (h.keptFd < 0 || !(h.keptId == replaced)) continue;
    Release(h.keptFd);
    h.keptFd = fd;
    h.keptId = now;
    return;
  }
  Release(fd);
}

}  // namespace tavelo::host
