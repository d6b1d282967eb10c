// The file system seam of the host: files by name, their records, locks
// and watches, the devices reached by name (the null device, the console,
// the printers), the board directory's lock, the atomic replace and its
// check, and the system error behind the last fault. LinuxFileSystem
// (linux_files.h) gives the real one; FakeFileSystem (fake_files.h) an
// in-memory one for the tests.
//
// Names handed to the file services are plain file names as the program has
// them: "\" and "/" both separate components; device names, reserved names,
// wildcards and drive prefixes have already been sorted out by the channel
// layer (textio/names.h). Components are matched without regard to case
// (exact match first; two or more case-only matches and no exact one count as
// missing); a new file takes the spelling given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/types.h"

namespace tavelo::host {

// kAppend: read and write, and every write goes to the end of the file as
// it stands at that moment, whatever offset it names (another writer's
// appends are never overwritten; a file cut short meanwhile is written from
// its new end).
enum class Access : uint8_t { kRead, kWrite, kReadWrite, kAppend };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // ---- Files ----
  // Opens an existing file. kNotFound when it is missing (nothing created).
  // A conflicting lock held by another process on any of its bytes gives
  // kSharingViolation (the file is read or written as a whole).
  virtual Fault OpenFile(const std::string& name, Access access, Handle* handle) = 0;
  // As OpenFile, for a regular file only: anything else there (a FIFO, a
  // device, a directory, a socket) is opened without waiting and refused
  // as kNotFound, and with noFollow so is a symbolic link as the last
  // component of the name. Opened for reading, a file that another process
  // holds open for writing, lock or no lock, gives kSharingViolation where
  // the host can tell (a text the BBS is still writing).
  virtual Fault OpenRegularFile(const std::string& name, Access access, bool noFollow,
                                Handle* handle) {
    (void)noFollow;
    const Fault f = OpenFile(name, access, handle);
    if (f != Fault::kNone || !IsCharacterDevice(*handle)) return f;
    Close(*handle);
    return Fault::kNotFound;
  }
  // As OpenFile, for a file the program does not share with the BBS and
  // that must be a regular file (the state file, read at every cycle): a
  // FIFO, a device, a socket or a directory there is opened without
  // waiting (or not at all) and refused as kNotRegular, what it is recorded
  // with the fault (SystemError::finding). A missing file is kNotFound.
  virtual Fault OpenUnsharedRegularFile(const std::string& name, Access access, Handle* handle) {
    const Fault f = OpenFile(name, access, handle);
    if (f != Fault::kNone || !IsCharacterDevice(*handle)) return f;
    Close(*handle);
    return Fault::kNotRegular;
  }
  // A regular file that is read and written in records at known offsets
  // (the message base), opened as OpenRegularFile opens it (links followed
  // by the same rules as every open's; nothing is created). Another
  // process's locks count where they lie, as under DOS's
  // deny-none sharing: only a lock on the whole file (flock; a POSIX or
  // open-file-description lock from offset 0 to the end, or one that
  // covers every byte of the file) conflicts with the open
  // (kSharingViolation); a lock on a byte range conflicts only with a
  // transfer on the handle that touches its bytes: ReadAt, WriteAt and
  // WriteRecordAt then give kLockViolation and move nothing. For reading, a
  // write lock conflicts; for writing, any lock. StillOpenAs on the handle
  // makes the open's test again. A host that cannot tell ranges keeps this
  // default: the open tests every lock.
  virtual Fault OpenRecordFile(const std::string& name, Access access, Handle* handle) {
    return OpenRegularFile(name, access, false, handle);
  }
  // Creates the file empty with normal attributes when it is missing (an
  // existing file is left as it is). Does not open it.
  virtual Fault CreateFile(const std::string& name) = 0;
  // OpenFile (OpenRegularFile when regularOnly is set); when that finds the
  // file missing, CreateFile and the same open again. *createFailed tells
  // whether the fault returned is the create's. A host may let the create
  // rest on the look-up of the name that the failed open made.
  virtual Fault OpenCreatingFile(const std::string& name, Access access, bool regularOnly,
                                 bool noFollow, Handle* handle, bool* createFailed) {
    *createFailed = false;
    const auto open = [&] {
      return regularOnly ? OpenRegularFile(name, access, noFollow, handle)
                         : OpenFile(name, access, handle);
    };
    const Fault f = open();
    if (f != Fault::kNotFound) return f;
    const Fault created = CreateFile(name);
    *createFailed = created != Fault::kNone;
    if (*createFailed) return created;
    return open();
  }
  // The null device: writes vanish, reads give nothing. A character device.
  virtual Fault OpenNull(Handle* handle) = 0;
  // The console reached by a file name ("CON"): writes go to the terminal
  // the file system was made with, as Terminal::WriteConsole writes. A
  // character device.
  virtual Fault OpenConsole(Handle* handle) = 0;
  virtual Fault Close(Handle handle) = 0;

  // Positioned transfers. On a character device the offset is ignored.
  // A short read at the end of a file is no fault (*done tells how much).
  // On a handle of OpenRecordFile, bytes that another process has
  // write-locked give kLockViolation, nothing read; on any other handle
  // the test for other processes' locks was made when the file was opened.
  virtual Fault ReadAt(Handle handle, int64_t offset, void* buffer, std::size_t count,
                       std::size_t* done) = 0;
  // Writes. On a handle of OpenRecordFile, bytes that another process has
  // locked give kLockViolation, nothing written; on any other handle the
  // test for other processes' locks was made when the file was opened.
  // *done < count with kNone is not used: a short write reports kDiskFull.
  virtual Fault WriteAt(Handle handle, int64_t offset, const void* buffer, std::size_t count,
                        std::size_t* done) = 0;
  // A record write (the hold and release commands change the base with
  // these): as WriteAt, and bytes that another process has locked give
  // kLockViolation, nothing written, on any handle (on one that is not of
  // OpenRecordFile, a flock lock of another process counts too).
  virtual Fault WriteRecordAt(Handle handle, int64_t offset, const void* buffer, std::size_t count,
                              std::size_t* done) {
    return WriteAt(handle, offset, buffer, count, done);
  }
  // In place of a new open of a file kept open: whether the file open on
  // `handle` is still the one `name` reaches, with the same test for other
  // processes' locks that an open for the handle's access makes. kNone with
  // *same true: it is, and nothing conflicts; kSharingViolation: it is, and
  // another process holds a conflicting lock; kNone with *same false: the
  // name reaches another file, none, or the host cannot tell (the caller
  // opens the name again, which reports what it finds). After it, the
  // length asked before any transfer is the one the check saw. On a handle
  // of OpenRecordFile only whole-file locks count, as at its open. A host
  // whose test takes a lock of its own for a moment (a probe) may pass over
  // that probe while it can prove that, since a probe on the handle found
  // the file free, no process has opened the file and nothing has changed
  // it: what the handle reads then is what the file held at that moment.
  virtual Fault StillOpenAs(Handle handle, const std::string& name, bool* same) {
    (void)handle;
    (void)name;
    *same = false;
    return Fault::kNone;
  }
  virtual Fault Truncate(Handle handle, int64_t length) = 0;
  virtual Fault Length(Handle handle, int64_t* length) = 0;
  // Writes the file's data out to the disk (fsync).
  virtual Fault Sync(Handle handle) = 0;
  virtual bool IsCharacterDevice(Handle handle) = 0;
  virtual Fault Identify(Handle handle, FileId* id) = 0;
  // How many names the file open on `handle` has now (its hard links; a
  // name made or removed since the open counts, a symbolic link does not);
  // 1 for a device, or when the host cannot tell.
  virtual int NameCount(Handle handle) {
    (void)handle;
    return 1;
  }
  virtual Fault IdentifyName(const std::string& name, FileId* id) = 0;

  // The normal files that match a pattern ("*" and "?" in its last
  // component, matched without regard to case, within the named directory),
  // as names that the other file services accept.
  virtual Fault Match(const std::string& pattern, std::vector<std::string>* names) = 0;
  virtual Fault Remove(const std::string& name) = 0;
  // Replaces the file's whole contents atomically: a temporary file in the
  // same directory, written, synced and renamed over the name (keeping the
  // existing spelling). The file need not exist.
  virtual Fault ReplaceFile(const std::string& name, const std::string& contents) = 0;
  // As ReplaceFile, and the file written takes the owner, group and
  // permission bits of the file `model` reaches (by the same rules), as
  // far as the system lets this process (all of them as root), whether a
  // file stood at `name` before or not: a side file of the state file
  // stays the state file's, whoever runs the program. An old file without
  // write permission (one another user's run left) is replaced all the
  // same, where the directory lets this process. Where `model` is no
  // regular file that can be reached, as ReplaceFile, but for that. A host
  // without owners keeps this default.
  virtual Fault ReplaceFileLike(const std::string& name, const std::string& contents,
                                const std::string& model) {
    (void)model;
    return ReplaceFile(name, contents);
  }

  // What ReplaceFile(name, ...) would give now, found in a few calls and
  // without changing anything: kNone when it would succeed.
  virtual Fault CheckReplace(const std::string& name) {
    (void)name;
    return Fault::kNone;
  }
  // The absolute path of a name (the board directory is "."), symbolic
  // links on the way and at its end followed: where a file is, whatever
  // name reached it, and what the lines that explain a failure show. The
  // name as given when the host cannot tell.
  virtual std::string AbsolutePath(const std::string& name) { return name; }
  // The kind of file system that holds `name` ("ext4", "nfs4"), "" when the
  // host cannot tell.
  virtual std::string FileSystemType(const std::string& name) {
    (void)name;
    return "";
  }

  // ---- Faults ----
  // The system's error code behind the last fault that came with one. A
  // file system without such codes keeps this default.
  virtual SystemError LastSystemError() { return {}; }
};

}  // namespace tavelo::host
