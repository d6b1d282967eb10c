#include "host/linux/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "host/linux/paths.h"
#include "host/linux/walk.h"
#include "host/name_rules.h"

namespace tavelo::host {

namespace {

// The fixed names of anonymous temporaries.
constexpr char kFixedTemporaryPrefix[] = ".tavelo-";
constexpr char kFixedTemporarySuffix[] = ".new";

}  // namespace

int ReplaceCalls::OpenAt(int directory, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = openat(directory, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t ReplaceCalls::WriteAt(int fd, const void* bytes, std::size_t count, off_t offset) {
  return pwrite(fd, bytes, count, offset);
}

int ReplaceCalls::Truncate(int fd, off_t length) { return ftruncate(fd, length); }
int ReplaceCalls::Sync(int fd) { return fsync(fd); }
int ReplaceCalls::Close(int fd) { return close(fd); }

int ReplaceCalls::RenameAt(int directory, const char* from, const char* to) {
  return renameat(directory, from, directory, to);
}

int ReplaceCalls::UnlinkAt(int directory, const char* name) { return unlinkat(directory, name, 0); }

// Through the descriptor's name in /proc: a link of an anonymous file by
// its descriptor alone (AT_EMPTY_PATH) needs CAP_DAC_READ_SEARCH.
int ReplaceCalls::LinkAt(int fd, int directory, const char* name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), directory, name, AT_SYMLINK_FOLLOW);
}

std::string FixedTemporaryName(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  const std::string_view leaf = cut == std::string_view::npos ? name : name.substr(cut + 1);
  return kFixedTemporaryPrefix + std::string(leaf) + kFixedTemporarySuffix;
}

namespace {

// The names IsReplaceTemporary (name_rules.h) knows.
constexpr char kTemporaryPrefix[] = ".tavelo-";
constexpr std::size_t kTemporaryLetters = 6;
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// As mkstemp: so many names are tried before the directory counts as full.
constexpr int kTemporaryTries = 100;

// A fresh temporary file in `directory`, made as mkstemp makes one (a new
// name of six letters or digits, O_EXCL, mode 0600). -1 with errno on a
// failure; *name the name made.
int MakeTemporary(ReplaceCalls& calls, int directory, std::string* name) {
  for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
    unsigned char random[kTemporaryLetters];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
      // No entropy yet (early at boot): the clock and the attempt still
      // give names that O_EXCL keeps apart.
      const auto seed = static_cast<unsigned long>(std::time(nullptr)) ^
                        (static_cast<unsigned long>(getpid()) << 8) ^
                        static_cast<unsigned long>(attempt) * 2654435761u;
      for (std::size_t i = 0; i < sizeof random; ++i) {
        random[i] = static_cast<unsigned char>(seed >> (i * 5));
      }
    }
    *name = kTemporaryPrefix;
    for (unsigned char r : random) *name += kLetters[r % (sizeof kLetters - 1)];
    const int fd = calls.OpenAt(directory, name->c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// No temporary file can be made where it must be: no room for a new file,
// or a directory the process may not write in.
bool NoTemporary(int error) {
  return error == ENOSPC || error == EDQUOT || error == EACCES || error == EPERM;
}

// A temporary file made, which cannot take the contents: no room.
bool NoRoom(int error) { return error == ENOSPC || error == EDQUOT; }

// Writes all of `contents` at offset 0; false with errno on a failure.
bool WriteAll(ReplaceCalls& calls, int fd, std::string_view contents) {
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n =
        calls.WriteAt(fd, contents.data() + done, contents.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Gives a new file the owner and group of the file it replaces, as far as
// the system lets this process: both as root, else the group when it is
// one of the process's own. What is not allowed stays as created.
void KeepOwner(int fd, uid_t owner, gid_t group) {
  struct stat st;
  if (fstat(fd, &st) != 0 || (st.st_uid == owner && st.st_gid == group)) return;
  if (fchown(fd, owner, group) == 0 || st.st_gid == group) return;
  if (fchown(fd, static_cast<uid_t>(-1), group) != 0) return;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The checks of the file a rewrite replaces, before anything is made. A
// file without write permission counts as read-only unless `anyMode`.
Fault Replaceable(const WalkEnd& end, bool anyMode = false) {
  if (!end.exists) return Fault::kNone;
  if (S_ISDIR(end.st.st_mode)) return Fault::kAccessDenied;
  if (!S_ISREG(end.st.st_mode)) {
    return FaultWithFinding(Fault::kNotRegular, KindOfFile(end.st.st_mode));
  }
  if (Fault f = CheckSecondNames(end.st, end.directory.get()); f != Fault::kNone) return f;
  // The read-only attribute of DOS is the missing write permission
  // (root passes it, as it passes every permission).
  if (!anyMode && faccessat(end.directory.get(), end.leaf.c_str(), W_OK, AT_EACCESS) != 0 &&
      errno == EACCES) {
    return FaultWithErrno(Fault::kAccessDenied, EACCES);
  }
  return Fault::kNone;
}

// The rewrite in place, where no temporary file can be made: one write of
// the contents at offset 0, the length cut to them, a sync. The file opened
// is checked again as it stands (a regular file, no second names).
Fault RewriteInPlace(ReplaceCalls& calls, const WalkEnd& end, std::string_view contents) {
  const int fd = calls.OpenAt(end.directory.get(), end.leaf.c_str(),
                              O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0);
  if (fd < 0) return FaultOfErrno(errno);
  Fault f = Fault::kNone;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    f = FaultOfErrno(errno);
  } else if (!S_ISREG(st.st_mode)) {
    f = FaultWithFinding(Fault::kNotRegular, KindOfFile(st.st_mode));
  } else {
    f = CheckSecondNames(st, end.directory.get());
  }
  if (f == Fault::kNone && !WriteAll(calls, fd, contents)) f = FaultOfErrno(errno);
  if (f == Fault::kNone && calls.Truncate(fd, static_cast<off_t>(contents.size())) != 0) {
    f = FaultOfErrno(errno);
  }
  if (f == Fault::kNone && calls.Sync(fd) != 0) f = FaultOfErrno(errno);
  if (calls.Close(fd) != 0 && f == Fault::kNone && errno != EINTR) f = FaultOfErrno(errno);
  return f;
}

}  // namespace

Fault ReplaceWalked(const std::string& path, std::string_view contents, ReplaceCalls& calls,
                    CarriedLock* carried, const struct stat* like,
                    const AnonymousTemporary* anonymous) {
  WalkEnd end;
  if (Fault f = WalkName(path, true, &end); f != Fault::kNone) return f;
  // A file written like another gets that one's mode: its own says nothing.
  if (Fault f = Replaceable(end, like != nullptr); f != Fault::kNone) return f;
  const int directory = end.directory.get();
  // An anonymous temporary where no other monitor can make one under the
  // same fixed name.
  bool named = true;
  int fd = -1;
  std::string temp;
  if (anonymous != nullptr) {
    struct stat dir;
    const bool exclusive = fstatat(directory, ".", &dir, 0) == 0 &&
                           std::find(anonymous->directories.begin(), anonymous->directories.end(),
                                     IdOf(dir)) != anonymous->directories.end();
    if (exclusive) fd = calls.OpenAt(directory, ".", O_TMPFILE | O_RDWR | O_NOCTTY, 0600);
    // Without anonymous files there (or without room for one, which the
    // named temporary meets in turn), a temporary of a name of its own.
    if (fd >= 0) {
      named = false;
      temp = anonymous->fixedName;
    }
  }
  if (named) fd = MakeTemporary(calls, directory, &temp);
  if (fd < 0) {
    const int error = errno;
    if (NoTemporary(error) && end.exists) return RewriteInPlace(calls, end, contents);
    return FaultOfErrno(error);
  }
  const auto fail = [&](int error) {
    calls.Close(fd);
    if (named) calls.UnlinkAt(directory, temp.c_str());
    if (NoRoom(error) && end.exists) return RewriteInPlace(calls, end, contents);
    return FaultOfErrno(error);
  };
  const struct stat* owner = like != nullptr ? like : end.exists ? &end.st : nullptr;
  if (owner != nullptr) KeepOwner(fd, owner->st_uid, owner->st_gid);
  // Only the permission bits: never set-user-ID, set-group-ID or sticky.
  if (fchmod(fd, owner != nullptr ? owner->st_mode & 0777 : NewFileMode()) != 0) return fail(errno);
  if (!WriteAll(calls, fd, contents)) return fail(errno);
  // The new contents are on the disk before the name leads to them: a
  // crash after the rename finds the new file whole, never empty.
  if (calls.Sync(fd) != 0) return fail(errno);
  // A lock carried over: the new file is locked before the name leads to
  // it, through a second descriptor that outlives the temporary's close.
  const FileId old = IdOf(end.st);
  int kept = -1;
  if (carried != nullptr && end.exists &&
      std::find(carried->ids.begin(), carried->ids.end(), old) != carried->ids.end()) {
    kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept >= 0 && flock(kept, LOCK_EX | LOCK_NB) != 0) {
      close(kept);
      kept = -1;
    }
  }
  const auto dropKept = [&] {
    if (kept < 0) return;
    flock(kept, LOCK_UN);  // at once, where a FUSE server holds it for this view
    close(kept);
  };
  if (!named) {
    // The anonymous file, whole and synced, takes the fixed name: one a
    // killed rewrite left is replaced. Where it cannot be named so (no
    // /proc to name it through), the rewrite is made with a named
    // temporary instead.
    int linked = calls.LinkAt(fd, directory, temp.c_str());
    if (linked != 0 && errno == EEXIST && calls.UnlinkAt(directory, temp.c_str()) == 0) {
      linked = calls.LinkAt(fd, directory, temp.c_str());
    }
    if (linked != 0) {
      calls.Close(fd);
      dropKept();
      return ReplaceWalked(path, contents, calls, carried, like, nullptr);
    }
  }
  if (calls.Close(fd) != 0 && errno != EINTR) {
    const int error = errno;
    calls.UnlinkAt(directory, temp.c_str());
    dropKept();
    return FaultOfErrno(error);
  }
  if (calls.RenameAt(directory, temp.c_str(), end.leaf.c_str()) != 0) {
    const int error = errno;
    calls.UnlinkAt(directory, temp.c_str());
    dropKept();
    return FaultOfErrno(error);
  }
  struct stat now;
  if (kept >= 0 && fstat(kept, &now) == 0) {
    carried->replaced = old;
    carried->now = IdOf(now);
    carried->fd = kept;
  } else {
    dropKept();
  }
  // The rename itself reaches the disk with the directory.
  const int dirFd = calls.OpenAt(directory, ".", O_RDONLY | O_DIRECTORY, 0);
  if (dirFd >= 0) {
    const bool failed = calls.Sync(dirFd) != 0 && errno == EIO;
    calls.Close(dirFd);
    if (failed) return FaultWithErrno(Fault::kIo, EIO);
  }
  return Fault::kNone;
}

Fault CheckReplaceWalked(const std::string& path) {
  WalkEnd end;
  if (Fault f = WalkName(path, true, &end); f != Fault::kNone) return f;
  if (Fault f = Replaceable(end); f != Fault::kNone) return f;
  const int directory = end.directory.get();
  struct statvfs fs;
  const bool known =
      fstatvfs(directory, &fs) == 0 || (directory == AT_FDCWD && statvfs(".", &fs) == 0);
  if (known && (fs.f_flag & ST_RDONLY) != 0) return FaultWithErrno(Fault::kWriteProtected, EROFS);
  const bool writable = faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) == 0;
  if (!writable && errno == EROFS) return FaultWithErrno(Fault::kWriteProtected, EROFS);
  // Room for a new file: an inode (where the file system counts them) and
  // a block, as this user may take them (root the reserved ones too).
  const bool root = geteuid() == 0;
  const bool room = !known || ((fs.f_files == 0 || (root ? fs.f_ffree : fs.f_favail) > 0) &&
                               (root ? fs.f_bfree : fs.f_bavail) > 0);
  if ((writable && room) || end.exists) return Fault::kNone;
  return writable ? FaultWithErrno(Fault::kDiskFull, ENOSPC)
                  : FaultWithErrno(Fault::kAccessDenied, EACCES);
}

void RemoveReplaceTemporaries(const std::string& path, const std::vector<std::string>& replaced,
                              const std::vector<FileId>& exclusive) {
  WalkEnd end;
  if (WalkName(path, true, &end) != Fault::kNone || !end.exists || !S_ISDIR(end.st.st_mode)) return;
  int fd;
  do {
    fd = openat(end.directory.get(), end.leaf.c_str(),
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  std::vector<std::string> fixed;
  fixed.reserve(replaced.size());
  for (const std::string& name : replaced) fixed.push_back(FixedTemporaryName(name));
  // Where the rewrites make anonymous temporaries, only their fixed names
  // can be left: one unlink each, never a directory.
  if (std::find(exclusive.begin(), exclusive.end(), IdOf(end.st)) != exclusive.end()) {
    const int probe = openat(fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe >= 0) {
      close(probe);
      for (const std::string& name : fixed) unlinkat(fd, name.c_str(), 0);
      close(fd);
      return;
    }
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  while (const dirent* e = readdir(dir)) {
    if (!IsReplaceTemporary(e->d_name) &&
        std::find(fixed.begin(), fixed.end(), e->d_name) == fixed.end()) {
      continue;
    }
    struct stat st;
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) unlinkat(fd, e->d_name, 0);
  }
  closedir(dir);
}

}  // namespace tavelo::host
