// The test double of the seams of files, the board directory and the
// printers, in one object that shares its handles: an in-memory file
// system in one working directory (names matched without regard to case,
// "\\" and "/" as separators, wildcards and hidden files by the Linux
// host's own rules in name_rules.h, subdirectories, "." and ".." allowed),
// a scriptable printer (a device, or a queue of a scripted print server),
// the console device written to the fake terminal, and faults injected
// into any single service (faults.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/board_directory.h"
#include "host/fake/clock.h"
#include "host/fake/cups.h"
#include "host/fake/faults.h"
#include "host/fake/terminal.h"
#include "host/files.h"
#include "host/linux/iconv_charsets.h"
#include "host/printers.h"

namespace tavelo::host {

// Another program's lock on a file (FakeFileSystem::HoldFile): a write lock or a
// read lock on bytes [start, start + length) (length 0: to the end), taken
// by fcntl, or by flock, which always holds the whole file (start and
// length are then not used) and which only a test of the whole file meets.
struct HeldLock {
  bool write = true;
  int64_t start = 0;
  int64_t length = 0;
  bool flock = false;
};

// A file system mounted on a directory of the double (FakeFileSystem::Mount).
struct FakeMount {
  std::string type = "fakefs";  // what FileSystemType gives
  // Every change below it (an open for writing, a create, a replace, a
  // removal) fails with kWriteProtected and the code EROFS.
  bool readOnly = false;
  // No new file fits (the file system has no inode left): a create fails
  // with kDiskFull and the code ENOSPC, and a replace rewrites an existing
  // file in place. Existing files are written as ever.
  bool full = false;
  // Every change reaches a board watch there (a local file system); false
  // for one like NFS or FUSE, where the board watch is not to be trusted.
  bool watchable = true;
  // Which monitors the one-monitor lock of a board directory there meets
  // (LockDirectory): all of them on a local file system; those through
  // this mount only on a FUSE view that keeps locks to itself.
  LockReach lockReach = LockReach::kEveryView;
};

class FakeFileSystem : public FileSystem, public BoardDirectory, public Printers {
 public:
  // The console device ("CON") writes to `console`; every call that can
  // fail is counted and asked of `faults`; `clock` gives the files' change
  // times and runs the changes scheduled for a later time.
  FakeFileSystem(FakeTerminal& console, FakeFaults& faults, FakeClock& clock);
  ~FakeFileSystem() override;
  FakeFileSystem(const FakeFileSystem&) = delete;
  FakeFileSystem& operator=(const FakeFileSystem&) = delete;

  // ---- Test set-up and inspection ----
  // Files of the working directory, by name as stored (case kept).
  void SetFile(const std::string& name, const std::string& contents);
  std::optional<std::string> File(const std::string& name) const;  // case-insensitive lookup
  bool Exists(const std::string& name) const;
  void RemoveFile(const std::string& name);
  void MakeDirectory(const std::string& name);  // its last component as given (case kept)
  // A second name for an existing file (a hard link: one file, one
  // identity, reached by both names); for a link, of the link itself. As
  // on Linux it changes the file (its count of names): a watch set before
  // is no longer unchanged.
  void LinkFile(const std::string& existing, const std::string& name);
  // A symbolic link `name` to `target` (a name from the link's directory,
  // or from the working directory when it starts with a separator), owned
  // by `owner`. The services follow a link by the Linux host's rule: only
  // when its owner is the process's user or owns the file at the end of
  // its chain; else kLinkRefused.
  void MakeLink(const std::string& name, const std::string& target, uint32_t owner);
  // The process's user (1000 unless set), who owns every file made after.
  void SetUserId(uint32_t uid);
  uint32_t UserId() const;
  // The owner of a file, directory or link (the name itself, not followed;
  // "." the working directory).
  void SetOwner(const std::string& name, uint32_t uid);
  // The owner of the name itself (not followed); nullopt when there is none.
  std::optional<uint32_t> OwnerOf(const std::string& name) const;
  // A FIFO, device or socket (Finding kFifo, kCharacterDevice,
  // kBlockDevice, kSocket) under `name`. An open of FileRole::kAny opens it
  // as a device (a device reads zeros; a FIFO has a writer that never
  // writes, so a read would wait for ever and throws instead, failing the
  // test; a socket gives kNoDevice); the opens for regular files refuse it.
  void MakeSpecialFile(const std::string& name, Finding kind);
  // Mounts a file system on the directory `directory` (made by
  // MakeDirectory); "" or "." is the working directory.
  void Mount(const std::string& directory, const FakeMount& fs);
  std::vector<std::string> FileNames() const;
  // Another program's locks on a file, as on Linux; a file may have
  // several. A lock conflicts with reading when it is a write lock, with
  // writing always, and counts where it lies: an open of a file read or
  // written whole (any role but kRecords) meets every conflicting lock on it
  // (kSharingViolation); an open of a file of records (FileRole::kRecords)
  // only one on the whole file (flock, or from 0 to the end, or from 0
  // over every byte the file has), and the handle's transfers (ReadAt,
  // WriteAt, WriteRecordAt) meet the fcntl ones on their bytes
  // (kLockViolation). A record write on any other handle meets every lock
  // on its bytes, flock included; other writes were tested at the open.
  // StillOpenAs tests as the handle's open did. ReleaseFile ends every
  // lock on the file. HoldFile(name, writeLock) holds the whole file by
  // fcntl.
  void HoldFile(const std::string& name, bool writeLock = true);
  void HoldFile(const std::string& name, const HeldLock& lock);
  void ReleaseFile(const std::string& name);
  // Marks a file read-only: opens for writing and removing fail with kAccessDenied.
  void SetReadOnly(const std::string& name, bool readOnly = true);
  // Renames a file (a link: the link itself) to `to`, over a file there
  // (keeping that one's spelling), as another program's rename(2).
  void RenameFile(const std::string& from, const std::string& to);
  // SetFile once the monotonic clock has moved `afterMilliseconds` on from
  // now (a wait of the terminal stops there): the BBS storing a message
  // while the monitor sleeps.
  void SetFileAt(int64_t afterMilliseconds, const std::string& name, const std::string& contents);

  // Every change of a file's contents, length, attributes or name (by the
  // services or by the set-up calls above) counts as a change: a watch set
  // before it is no longer unchanged, and a board watch on its directory
  // has a change waiting when it is a board file (mail.mb, a numbered
  // file). SetWatching(false) makes the host one that cannot watch
  // (WatchFile gives kNoWatch, WatchBoard a board watch without a watch,
  // not trusted).
  void SetWatching(bool supported);
  // Gives the existing file `name` new contents the way a store no watch
  // sees does (a store through a shared mapping, a write by asynchronous
  // I/O): the bytes and the length change, and every watch on the file
  // stays unchanged. A missing name is passed over.
  void StoreUnwatched(const std::string& name, const std::string& contents);
  // Called at the start of every ReadAt on a file, with the file's name as
  // opened and the offset: a test changes the file in the middle of a scan.
  void SetReadHook(std::function<void(const std::string& name, int64_t offset)> hook);
  // How many ReadAt calls reached files, and how many bytes they asked for.
  int64_t FileReadCount() const;
  int64_t FileBytesAsked() const;
  // The disk fills while the file `name` (as opened, without regard to
  // case) is written: its writes from now on put at most `bytes` more into
  // it, the one that reaches the limit only what fits (a short write, the
  // rest refused with kDiskFull and ENOSPC, as Linux gives a write that
  // fills the disk), and every one after it nothing. -1 lifts the limit.
  void SetWriteRoom(const std::string& name, int64_t bytes);
  // How many WriteAt calls wrote to files.
  int64_t FileWriteCount() const;

  // The printer: present or not, its status before each byte, its bytes.
  void SetPrinterPresent(bool present);
  void SetPrinterStatus(Fault status);  // kNone, kPaperOut, kOffLine, kWriteFault
  const std::string& PrinterOutput() const;
  // A spooler's reader that takes only the first `bytes` bytes written to
  // the printer (-1, the default: all of them): the rest stay unread, and
  // waiting for them fails as when the reader goes away.
  void SetPrinterReaderTakes(int64_t bytes);
  // The device the printer ports are (CheckPrinter): its path, and the
  // variable that set it ("" for the default device; "/dev/usb/lp0" and ""
  // unless set).
  void SetPrinterDevice(const std::string& path, const std::string& variable);
  // The printer's device refuses this process's open with this system
  // error code (EACCES), as a device of another group does; 0: it opens.
  void SetPrinterOpenError(int error);
  // From now on the printer ports open on a queue of the scripted print
  // server (Cups()), as TAVELO_LPTn=cups:QUEUE makes them on Linux; the
  // present and status settings above no longer count.
  void UseCupsPrinter(const PrinterSetting& setting, BoardCharset charset = DefaultBoardCharset());
  FakeCups& Cups();
  // The most bytes one CUPS job holds (Opened::jobLimit; kCupsJobMostBytes unless
  // a test gives a smaller one).
  void SetCupsJobLimit(int64_t bytes);

  // The one-monitor lock of the board directory: held by another process
  // with this id (0: free, the default; negative: held by a process the
  // host cannot name, so LockDirectory gives the holder 0). What it
  // reaches is the directory's file system's (FakeMount::lockReach).
  void SetDirectoryHolder(int pid);
  // The working directory's absolute path (AbsolutePath), "/board" by default.
  void SetWorkingDirectory(const std::string& path);

  int OpenHandleCount() const;
  int64_t SyncCount() const;

  // What CheckAccess gives for `name` (as the check names it, in any case)
  // from now on, in place of what the double works out itself: its own
  // answers know owners (named "root" for 0, else "user" and the number,
  // in the group "users"), read-only files (0444, else 0644; directories
  // 0755), read-only and full file systems, and a lease only for the
  // owner of a file.
  void SetAccess(const std::string& name, Fault fault, const AccessCheck& check);

  // ---- FileSystem ----
  Fault Open(const std::string& name, const OpenOptions& how, Opened* opened) override;
  Fault OpenDevice(Device device, Opened* opened) override;
  Fault IdentifyName(const std::string& name, FileId* id) override;
  Fault Match(const std::string& pattern, std::vector<std::string>* names) override;
  Fault Remove(const std::string& name) override;
  // The double keeps owners but no permission bits: the file written takes
  // a model's owner.
  Fault ReplaceFile(const std::string& name, const std::string& contents,
                    const std::string& model) override;
  Fault CheckReplace(const std::string& name) override;
  std::string AbsolutePath(const std::string& name) override;
  std::string FileSystemType(const std::string& name) override;
  Fault Close(Handle handle) override;
  Fault ReadAt(Handle handle, int64_t offset, void* buffer, std::size_t count,
               std::size_t* done) override;
  Fault WriteAt(Handle handle, int64_t offset, const void* buffer, std::size_t count,
                std::size_t* done) override;
  Fault WriteRecordAt(Handle handle, int64_t offset, const void* buffer, std::size_t count,
                      std::size_t* done) override;
  Fault StillOpenAs(Handle handle, const std::string& name, bool* same) override;
  Fault Truncate(Handle handle, int64_t length) override;
  Fault Length(Handle handle, int64_t* length) override;
  Fault Sync(Handle handle) override;
  Fault Identify(Handle handle, FileId* id, int* names) override;
  SystemError LastSystemError() override;

  // ---- BoardDirectory ----
  Fault LockDirectory(const std::string& directory, const std::string& keptFile,
                      BoardLock* lock) override;
  void RemoveStaleTemporaries(const std::string& directory,
                              const std::vector<std::string>& replaced) override;
  Fault WatchBoard(const std::string& directory, BoardWatch* watch) override;
  bool TakeBoardChanges(const BoardWatch& watch) override;
  bool BoardChangeWaiting(const BoardWatch& watch) override;
  void EndBoardWatch(const BoardWatch& watch) override;
  // The size, and as the change time the fake wall clock's at the file's
  // last change.
  Fault StampOf(const std::string& name, FileStamp* stamp) override;
  Watch WatchFile(Handle handle) override;
  bool Unchanged(Watch watch, Handle handle) override;
  void EndWatch(Watch watch) override;
  Fault CheckAccess(const std::string& name, AccessCheck* check) override;

  // ---- Printers ----
  Fault OpenPrinter(int port, Opened* opened) override;
  Fault PrinterStatus(Handle handle) override;
  int64_t Unread(Handle handle) override;
  Fault Drain(Handle handle, int64_t* unread) override;
  Fault HandOverJob(Handle handle, int64_t keep, int64_t* unread) override;
  int64_t TakeBack(Handle handle, int64_t bytes) override;
  Fault CheckPrinter(int port, PrinterCheck* check) override;

 private:
  // ReplaceFile's work; the file written takes `owner` when one is given,
  // and with `anyMode` a read-only file is replaced too.
  Fault Replace(const std::string& name, const std::string& contents, std::optional<uint32_t> owner,
                bool anyMode);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavelo::host
