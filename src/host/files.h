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

namespace tavelo::host {

// What a failed service reports. The channel layer turns these into error
// numbers by its tables.
enum class Fault : uint8_t {
  kNone = 0,
  kNotFound,          // the file does not exist
  kPathNotFound,      // a directory in the path is missing
  kAccessDenied,      // refused without a conflicting lock (EACCES, EPERM, a directory)
  kSharingViolation,  // another process holds a conflicting lock (at open)
  kLockViolation,     // a read or write met another process's lock on its bytes
  kDiskFull,          // ENOSPC, EDQUOT
  kWriteProtected,    // EROFS
  kTooManyFiles,      // EMFILE, ENFILE
  kNameTooLong,       // ENAMETOOLONG
  kDirectoryFull,     // cannot create: the directory takes no more entries
  kIo,                // EIO and other transfer failures
  kPaperOut,          // printer: paper out
  kOffLine,           // printer: not selected / not ready
  kWriteFault,        // printer: error, or a FIFO without a reader
  kNoDevice,          // the device does not exist (absent printer)
  kNotReady,          // disk drive not ready
  kUnknownMedia,      // unknown media on a disk drive
  kLinkRefused,       // a link another user could have planted, or a written file with other names
  kNotRegular,        // a file that must be a regular file is a FIFO, device, socket or directory
};

const char* FaultName(Fault f);

// What the host found behind a refusal where the fault alone does not say
// it, for the line that explains the failure.
enum class Finding : uint8_t {
  kNone = 0,
  kForeignLink,        // kLinkRefused: a symbolic link owned by another user, not followed
  kForeignSecondName,  // kLinkRefused: a file to be written has other names, another user's
  kFifo,               // kNotRegular: what is there instead of a regular file
  kCharacterDevice,
  kBlockDevice,
  kSocket,
  kDirectory,
  kProcessFileLimit,  // kTooManyFiles: the process's limit of open files (EMFILE)
  kSystemFileLimit,   // kTooManyFiles: the system's limit of open files (ENFILE)
};

// The system's own text for an error code (strerror), "" for 0.
std::string SystemErrorText(int code);

// kAppend: read and write, and every write goes to the end of the file as
// it stands at that moment, whatever offset it names (another writer's
// appends are never overwritten; a file cut short meanwhile is written from
// its new end).
enum class Access : uint8_t { kRead, kWrite, kReadWrite, kAppend };

// Identity of an open or named file, to tell whether two names reach the same
// file (a second opening, or the deletion of an open file).
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

using Handle = int;

// The system's own error code (errno) behind the most recent fault a service
// reported, or what the host found behind it, and how many such records the
// host has made so far: a caller that notes the count before a call knows
// whether the record belongs to it.
struct SystemError {
  uint64_t count = 0;
  int code = 0;  // 0: the fault came without one
  Finding finding = Finding::kNone;
  // A fault without a code that came with words of its own: what a print
  // server said (the queue by name, and why it did not take the job).
  std::string message;
};

// A change watch on a file (WatchFile); kNoWatch when there is none.
using Watch = int;
constexpr Watch kNoWatch = -1;

// A watch on the board directory (FileSystem::WatchBoard).
struct BoardWatch {
  Watch id = kNoWatch;  // kNoWatch: none could be set
  // Every change of the board's files reaches the watch: a local file
  // system or overlayfs. Not on a network or user-space file system (NFS,
  // CIFS, FUSE), where another machine or a server can change a file
  // unseen: there the size and change time must be looked at (StampOf).
  bool trusted = false;
  std::string fileSystem;  // the kind of file system ("nfs4"), "" when unknown
  // What a wait sleeps on for the watch's changes (Terminal::Wait): on Linux
  // the watch's descriptor, readable when something came; -1 for none.
  int descriptor = -1;
};

// The size and change time of a file by name (FileSystem::StampOf), for
// telling that it changed where no watch can be trusted. A missing file
// has a stamp of its own (exists false, the rest 0).
struct FileStamp {
  bool exists = false;
  int64_t size = 0;
  int64_t changeNs = 0;  // the status change time (ctime), ns since the epoch
  bool operator==(const FileStamp&) const = default;
};

// Which other monitors meet the one-monitor lock of a board directory
// (FileSystem::LockDirectory).
enum class LockReach : uint8_t {
  kEveryView,  // every monitor of the board, by whatever path or mount it reaches it
  kThisView,   // only those through this mount (a FUSE view that keeps locks to itself)
  kUnknown,    // none could be taken, or the host cannot tell (a network file system)
};

struct BoardLock {
  int holder = 0;  // kSharingViolation: the process that holds it, 0 when unknown
  LockReach reach = LockReach::kEveryView;
  std::string fileSystem;  // the kind of file system of the directory ("fuse.bindfs"), or ""
};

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
  // Printer port 1 to 3. kNoDevice when the printer is absent.
  virtual Fault OpenPrinter(int port, Handle* handle) = 0;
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
  // Output to a FIFO (a printer spooler): the bytes written that its reader
  // has not taken yet; 0 for anything else.
  virtual int64_t Unread(Handle handle) {
    (void)handle;
    return 0;
  }
  // Waits, sleeping between looks, until the reader of a FIFO has taken
  // every byte written to it. When the reader goes away with bytes still
  // unread, or a stop signal ends the wait, gives kWriteFault with *unread
  // the bytes left. A printer on a CUPS queue hands its job over here: kNone
  // when the server accepted it, else the fault of the queue's state or of
  // the refusal (kNoDevice, kOffLine, kPaperOut, kWriteFault) with *unread
  // the whole job, which is dropped. Anything else: kNone at once.
  virtual Fault Drain(Handle handle, int64_t* unread) {
    *unread = Unread(handle);
    return *unread > 0 ? Fault::kWriteFault : Fault::kNone;
  }
  // A device that keeps its output as jobs (a printer on a CUPS queue): the
  // most bytes one job may hold, which the channel layer keeps to by
  // handing the job over (HandOverJob) before it would pass them; 0 for
  // every other device and for files.
  virtual int64_t JobLimit(Handle handle) {
    (void)handle;
    return 0;
  }
  // Hands the job over as Drain does, except its last `keep` bytes (a report
  // block under way), which begin the next job. A job that is not accepted
  // is dropped whole, the kept bytes too, and *unread counts them all.
  virtual Fault HandOverJob(Handle handle, int64_t keep, int64_t* unread) {
    (void)keep;
    return Drain(handle, unread);
  }
  // Output a device keeps for a job not handed on yet (a printer on a CUPS
  // queue, whose job goes at Drain): gives back up to the last `bytes`
  // bytes of it, so that a report block cut off is not printed; returns
  // how many it gave back. A device that sends every byte at once keeps
  // them all: 0.
  virtual int64_t TakeBack(Handle handle, int64_t bytes) {
    (void)handle;
    (void)bytes;
    return 0;
  }
  // Printer status before a byte: kNone, kPaperOut, kOffLine or kWriteFault
  // (a printer on a CUPS queue also kNoDevice: no server, or no queue).
  // Devices that do not answer give kNone.
  virtual Fault PrinterStatus(Handle handle) = 0;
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

  // ---- The board directory ----
  // Takes the lock that lets one monitor at a time work in `directory`. It
  // is held until the host is destroyed, and dies with the process, so a
  // killed run never leaves one behind. `keptFile`, a name in the
  // directory (the state file, which only monitors use), is locked too
  // when it exists, and its lock goes over to the new file at each
  // ReplaceFile of it: a view of the board that passes locks on files to
  // the file system beneath (a FUSE mount such as bindfs with lock
  // forwarding) passes none on a directory. kNone: taken (or the host
  // cannot lock there; or a process this one runs under, such as a
  // wrapper that serializes cron runs, holds it for it), lock->reach
  // saying which other monitors meet it; kSharingViolation: another
  // process holds it, lock->holder its process id (0 when the host cannot
  // tell).
  virtual Fault LockDirectory(const std::string& directory, const std::string& keptFile,
                              BoardLock* lock) {
    (void)directory;
    (void)keptFile;
    *lock = BoardLock{};
    return Fault::kNone;
  }
  // Removes what a killed run's ReplaceFile left behind in `directory` (its
  // temporaries). Called only while this host holds LockDirectory on it.
  virtual void RemoveStaleTemporaries(const std::string& directory) { (void)directory; }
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

  // ---- Change watch ----
  // Proof that a file has not changed, so that what was read from it may be
  // used again without reading it. WatchFile sets a watch on the file open
  // on `handle` (before the reads it is to cover). Unchanged is true only
  // when the file open on `handle` (which may be another handle, opened
  // later) is the watched file itself and the host can prove that nothing
  // has written it, cut it, changed its attributes, renamed it or removed
  // it since the watch was set. File times are no such proof: a write right
  // after a read can leave them as they were. A host that cannot prove it
  // keeps these defaults: no watch, never unchanged.
  virtual Watch WatchFile(Handle handle) {
    (void)handle;
    return kNoWatch;
  }
  virtual bool Unchanged(Watch watch, Handle handle) {
    (void)watch;
    (void)handle;
    return false;
  }
  // Ends a watch (kNoWatch and a watch already ended are passed over).
  virtual void EndWatch(Watch watch) { (void)watch; }

  // ---- The board watch ----
  // A watch on the directory `directory` ("." the working directory) that
  // tells of every change of the message base ("mail.mb", in any case) and
  // of every file whose name is digits only: created, written (a write, and
  // a close after writing), truncated, its attributes changed, renamed to or
  // from, removed; and of the directory itself going. Changes of other files
  // (the log, the state file, the monitor's own temporaries) are none.
  // *watch says whether the watch can be trusted there and the kind of file
  // system; on one it cannot be trusted the watch is still set where it can
  // be (it sees the changes made through this machine). kNone with
  // watch->id kNoWatch: this file system cannot watch. kPathNotFound: no
  // such directory; kTooManyFiles: the system's limit of watches is
  // reached (no watch). A file system that cannot watch keeps this default.
  virtual Fault WatchBoard(const std::string& directory, BoardWatch* watch) {
    *watch = BoardWatch{};
    watch->fileSystem = FileSystemType(directory.empty() ? std::string(".") : directory);
    return Fault::kNone;
  }
  // Takes what has come on the watch since it was set or last taken: true
  // when a change came. The changes are drained: a later wait does not wake
  // for them again. Never blocks.
  virtual bool TakeBoardChanges(const BoardWatch& watch) {
    (void)watch;
    return false;
  }
  // True when a change has come that is not taken yet, without taking it;
  // what came that is no change is drained. Never blocks. (The wait asks
  // this when the watch's descriptor wakes it.)
  virtual bool BoardChangeWaiting(const BoardWatch& watch) {
    (void)watch;
    return false;
  }
  // Ends a board watch (one without a watch, or ended, is passed over).
  virtual void EndBoardWatch(const BoardWatch& watch) { (void)watch; }
  // The stamp of the file `name` (links followed): its size and change
  // time, or the stamp of a missing file (kNone). kPathNotFound when a
  // directory on the way is missing; kAccessDenied, kIo as the system says.
  virtual Fault StampOf(const std::string& name, FileStamp* stamp) {
    (void)name;
    *stamp = FileStamp{};
    return Fault::kNone;
  }

  // ---- Faults ----
  // The system's error code behind the last fault that came with one. A
  // file system without such codes keeps this default.
  virtual SystemError LastSystemError() { return {}; }
};

}  // namespace tavelo::host
