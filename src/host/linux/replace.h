// The state file's rewrite on Linux. The new contents go to a temporary
// file in the directory of the file they replace, which is written, synced
// and renamed over the old name; then the directory is synced. Where no
// other monitor can work in that directory (its one-monitor lock reaches
// every view of it), the temporary is an anonymous file (O_TMPFILE), given
// a name only once it is whole and synced: one fixed name for each file
// replaced (".tavelo-TAVELO.dat.new"), which a kill between that and the
// rename leaves, and which the next start removes without a look at the
// directory. Elsewhere, or where the file system makes no anonymous files,
// the temporary has a name of its own (".tavelo-XXXXXX"), and the start
// looks through the directory for those left. Where no temporary file can
// be made there (no room for a new file, a directory the process may not
// write in), an existing regular file is rewritten in place instead: one
// write at offset 0, the length cut to it, a sync. Names are reached by the
// rules of walk.h.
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
  // Gives the anonymous file open on `fd` the name `name` in `directory`.
  virtual int LinkAt(int fd, int directory, const char* name);
};

// The fixed name of the anonymous temporary of the file the program names
// `name` (its last component, as the program spells it).
std::string FixedTemporaryName(std::string_view name);

// Where a rewrite may make its temporary anonymous, under a fixed name:
// the file's directory is one of these (no other monitor works there).
struct AnonymousTemporary {
  std::string fixedName;  // FixedTemporaryName of the file replaced
  std::vector<FileId> directories;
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
// With `anonymous`, the temporary is made as it says where it can be.
Fault ReplaceWalked(const std::string& path, std::string_view contents, ReplaceCalls& calls,
                    CarriedLock* carried = nullptr, const struct stat* like = nullptr,
                    const AnonymousTemporary* anonymous = nullptr);

// What ReplaceWalked(path, ...) would give now, found in a few calls and
// changing nothing: the walk and the file's checks, then a file system that
// is not read-only, and a directory the temporary file can be made in (one
// the process may write in, with room for a new file), else an existing
// file that is rewritten in place.
Fault CheckReplaceWalked(const std::string& path);

// Removes, from the directory `path` reaches, the temporary files a killed
// rewrite left: regular files and links (an unlink never follows a link)
// with such a name. Where the directory is one of `exclusive` (no other
// monitor works in it) and its file system makes anonymous files, its
// rewrites leave only the fixed names of the files `replaced` (as the
// program names them): those are removed, one unlink each, and nothing
// else is looked at. Elsewhere the directory is looked through for the
// temporaries of names of their own, and the fixed names go with them.
// Anything else stays.
void RemoveReplaceTemporaries(const std::string& path, const std::vector<std::string>& replaced,
                              const std::vector<FileId>& exclusive);

}  // namespace tavelo::host
