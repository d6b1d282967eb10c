// The file system seam of the host: files by name (one open for every
// role a file has, the devices reached by name, identities, matches,
// removal, the atomic replace and its check, absolute paths, the kinds of
// file systems) and the open files (transfers, records, lengths, syncs,
// identities and names), and the system error behind the last fault.
// LinuxFileSystem (host/linux/files.h) gives the real one; FakeFileSystem
// (host/fake/files.h) an in-memory one for the tests. Both give the board
// directory (board_directory.h) and the printers (printers.h) too, which
// share their handles.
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

// What a file opened by name may be, and which locks of other processes
// its open meets.
enum class FileRole : uint8_t {
  // Whatever the name reaches: a regular file, or a device or FIFO (opened
  // without waiting for its other end); a directory is kAccessDenied. A
  // conflicting lock another process holds on any of its bytes gives
  // kSharingViolation (the file is read or written as a whole).
  kAny,
  // A regular file shared with the BBS (a message text): anything else
  // there (a FIFO, a device, a directory, a socket) is opened without
  // waiting, or not at all, and refused as kNotFound. Locks count as for
  // kAny; opened for reading, a file that another process holds open for
  // writing, lock or no lock, gives kSharingViolation where the host can
  // tell (a text the BBS is still writing). Opened for reading, the handle
  // reads the file as it stood at the open, whatever is done to it later
  // (the host may read it whole there, and hold nothing of it after the
  // open: its count of names is then the one the open saw); a rewrite
  // after the open is read by the next open.
  kShared,
  // A regular file the program does not share with the BBS (the state
  // file, read at every cycle): anything else there is opened without
  // waiting, or not at all, and refused as kNotRegular, what it is recorded
  // with the fault (SystemError::finding). Locks count as for kAny.
  kUnshared,
  // A regular file shared with the BBS that is read and written in records
  // at known offsets (the message base); anything else is refused as for
  // kShared. Another process's locks count where they lie, as under DOS's
  // deny-none sharing: only a lock on the whole file (flock; a POSIX or
  // open-file-description lock from offset 0 to the end, or one that
  // covers every byte of the file) conflicts with the open
  // (kSharingViolation); a lock on a byte range conflicts only with a
  // transfer on the handle that touches its bytes: ReadAt, WriteAt and
  // WriteRecordAt then give kLockViolation and move nothing. For reading, a
  // write lock conflicts; for writing, any lock. StillOpenAs on the handle
  // makes the open's test again.
  kRecords,
};

// How FileSystem::Open opens a file by name.
struct OpenOptions {
  Access access = Access::kRead;
  FileRole role = FileRole::kAny;
  // A symbolic link as the last component of the name is not followed:
  // refused as a missing file (kNotFound) by the roles of regular files.
  // Links elsewhere, and every link without it, are followed by the rules
  // of every open (a link another user could have planted: kLinkRefused).
  bool noFollow = false;
  // A missing file is created empty with normal attributes, taking the
  // spelling given, and opened (an existing file is left as it is); when
  // the fault returned is the create's, Opened::createFailed says so.
  bool create = false;
};

// The devices reached by a file name that are no printers
// (FileSystem::OpenDevice).
enum class Device : uint8_t {
  kNull,     // "NUL": writes vanish, reads give nothing
  kConsole,  // "CON": writes go to the terminal the file system was made
             // with, as Terminal::WriteConsole writes; reads give nothing
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // ---- Files by name ----
  // Opens the file `name` reaches as `how` says. kNotFound when it is
  // missing and not to be created.
  virtual Fault Open(const std::string& name, const OpenOptions& how, Opened* opened) = 0;
  // Opens a device reached by name: a character device, as a printer is
  // (Printers::OpenPrinter).
  virtual Fault OpenDevice(Device device, Opened* opened) = 0;
  // The identity of the file `name` reaches, links followed (a directory
  // has one too). kNotFound, kPathNotFound when there is none.
  virtual Fault IdentifyName(const std::string& name, FileId* id) = 0;
  // The normal files that match a pattern ("*" and "?" in its last
  // component, matched without regard to case, within the named directory),
  // as names that the other file services accept.
  virtual Fault Match(const std::string& pattern, std::vector<std::string>* names) = 0;
  // Removes the name itself (never what a link leads to). kAccessDenied for
  // a directory or a read-only file.
  virtual Fault Remove(const std::string& name) = 0;
  // Replaces the file's whole contents atomically: a temporary file in the
  // same directory, written, synced and renamed over the name (keeping the
  // existing spelling). The file need not exist. With a `model` (not ""),
  // the file written takes the owner, group and permission bits of the
  // file `model` reaches (by the same rules), as far as the system lets
  // this process (all of them as root), whether a file stood at `name`
  // before or not: a side file of the state file stays the state file's,
  // whoever runs the program; and an old file without write permission
  // (one another user's run left) is replaced all the same, where the
  // directory lets this process. A model that is no regular file that can
  // be reached counts as none.
  virtual Fault ReplaceFile(const std::string& name, const std::string& contents,
                            const std::string& model) = 0;
  // What ReplaceFile(name, ...) without a model would give now, found in a
  // few calls and without changing anything: kNone when it would succeed.
  virtual Fault CheckReplace(const std::string& name) = 0;
  // The absolute path of a name (the board directory is "."), symbolic
  // links on the way and at its end followed: where a file is, whatever
  // name reached it, and what the lines that explain a failure show. The
  // name as given when the host cannot tell.
  virtual std::string AbsolutePath(const std::string& name) = 0;
  // The kind of file system that holds `name` ("ext4", "nfs4"), "" when the
  // host cannot tell.
  virtual std::string FileSystemType(const std::string& name) = 0;

  // ---- Open files ----
  // Gives the handle back; it is gone even when the close reports a fault.
  virtual Fault Close(Handle handle) = 0;
  // Positioned transfers. On a character device the offset is ignored.
  // A short read at the end of a file is no fault (*done tells how much).
  // On a handle of FileRole::kRecords, bytes that another process has
  // write-locked give kLockViolation, nothing read; on any other handle
  // the test for other processes' locks was made when the file was opened.
  virtual Fault ReadAt(Handle handle, int64_t offset, void* buffer, std::size_t count,
                       std::size_t* done) = 0;
  // Writes. On a handle of FileRole::kRecords, bytes that another process
  // has locked give kLockViolation, nothing written; on any other handle
  // the test for other processes' locks was made when the file was opened.
  // *done < count with kNone is not used: a short write reports kDiskFull.
  virtual Fault WriteAt(Handle handle, int64_t offset, const void* buffer, std::size_t count,
                        std::size_t* done) = 0;
  // A record write (the hold and release commands change the base with
  // these): as WriteAt, and bytes that another process has locked give
  // kLockViolation, nothing written, on any handle (on one that is not of
  // FileRole::kRecords, a flock lock of another process counts too).
  virtual Fault WriteRecordAt(Handle handle, int64_t offset, const void* buffer, std::size_t count,
                              std::size_t* done) = 0;
  // In place of a new open of a file kept open: whether the file open on
  // `handle` is still the one `name` reaches, with the same test for other
  // processes' locks that an open for the handle's access makes. kNone with
  // *same true: it is, and nothing conflicts; kSharingViolation: it is, and
  // another process holds a conflicting lock; kNone with *same false: the
  // name reaches another file, none, or the host cannot tell (the caller
  // opens the name again, which reports what it finds). After it, the
  // length asked before any transfer is the one the check saw. On a handle
  // of FileRole::kRecords only whole-file locks count, as at its open. A
  // host whose test takes a lock of its own for a moment (a probe) may pass
  // over that probe while it can prove that, since a probe on the handle
  // found the file free, no process has opened the file and nothing has
  // changed it: what the handle reads then is what the file held at that
  // moment.
  virtual Fault StillOpenAs(Handle handle, const std::string& name, bool* same) = 0;
  // A file's length may be cut or set; a device has none (kNone, 0).
  virtual Fault Truncate(Handle handle, int64_t length) = 0;
  virtual Fault Length(Handle handle, int64_t* length) = 0;
  // Writes the file's data out to the disk (fsync); nothing for a device.
  virtual Fault Sync(Handle handle) = 0;
  // The identity of the file open on `handle`, which it keeps while it is
  // open, and, where `names` is given, how many names it has now (its hard
  // links; a name made or removed since the open counts, a symbolic link
  // does not): 1 for a device, or when the host cannot tell.
  virtual Fault Identify(Handle handle, FileId* id, int* names) = 0;

  // ---- Faults ----
  // The system's error code behind the last fault that came with one, of
  // this seam, the board directory's or the printers'.
  virtual SystemError LastSystemError() = 0;
};

}  // namespace tavelo::host
