// The state file's rewrite on Linux. The new contents go to a temporary
// file ".tavelo-XXXXXX" in the directory of the file they replace, which is
// written, synced and renamed over the old name; then the directory is
// synced. Where no temporary file can be made there (no room for a new
// file, a directory the process may not write in), an existing regular
// file is rewritten in place instead: one write at offset 0, the length cut
// to it, a sync. Names are reached by the rules of walk.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/types.h"

namespace tavelo::host {

// The system calls of a rewrite whose order matters, made in one place: the
// host makes the real ones, a test can record their order or make one fail.
class ReplaceCalls {
 public:
  virtual ~ReplaceCalls() = default;
  virtual int OpenAt(int directory, const char* name, int flags, mode_t mode);
  virtual ssize_t WriteAt(int fd, const void* bytes, std::size_t count, off_t offset);
  virtual int Truncate(int fd, off_t length);
  virtual int Sync(int fd);
  virtual int Close(int fd);
  virtual int RenameAt(int directory, const char* from, const char* to);
  virtual int UnlinkAt(int directory, const char* name);
};

// A flock lock that goes over from the file replaced to the new one (the
// one-monitor lock of a board on its state file): the new file is locked
// before the rename, so that the name never reaches a file without it.
struct CarriedLock {
  std::vector<FileId> ids;  // the files whose lock is carried
  // After a replace of one of them: the file replaced, the new one, and a
  // descriptor of the new one that holds its lock (flock LOCK_EX); fd is
  // -1 when nothing was carried (the file rewritten in place keeps its
  // lock, and a replace that failed before its rename changed nothing).
  FileId replaced{};
  FileId now{};
  int fd = -1;
};

// Replaces the contents of the file `path` reaches (each component spelt as
// on the disk; a link leads to the file that is replaced, and stays). The
// new file takes the old one's permission bits (0777 only) and, where the
// system allows it, its owner and group; with `like`, those of that file
// instead, whether an old one stood there or not, and an old one without
// write permission is replaced all the same (as the directory allows). (A
// rewrite in place changes the contents alone.) Faults: those of the walk;
// kAccessDenied for a directory or a read-only file; kNotRegular for a
// FIFO, device or socket (recorded with what it is); kLinkRefused for a
// file with other names that is not the process's own; and the system's.
Fault ReplaceWalked(const std::string& path, std::string_view contents, ReplaceCalls& calls,
                    CarriedLock* carried = nullptr, const struct stat* like = nullptr);

// What ReplaceWalked(path, ...) would give now, found in a few calls and
// changing nothing: the walk and the file's checks, then a file system that
// is not read-only, and a directory the temporary file can be made in (one
// the process may write in, with room for a new file), else an existing
// file that is rewritten in place.
Fault CheckReplaceWalked(const std::string& path);

// Removes, from the directory `path` reaches, the temporary files a killed
// rewrite left: regular files and links (an unlink never follows a link)
// with such a name. Anything else stays.
void RemoveReplaceTemporaries(const std::string& path);

}  // namespace tavelo::host
