// The seams of files, the board directory and the printers on Linux, in
// one object that shares its handles: files by case-insensitive names
// (paths.h), checked for the locks of other processes (file_locks.h) and
// written with pread/pwrite, the walk that follows no planted link
// (walk.h), the atomic replace (replace.h), the one-monitor lock
// (directory_lock.h), change watches by inotify (inotify.h, board_watch.h),
// the null device, the console device (written to the terminal given), and
// the printer device or FIFO (printer_ports.h), or a CUPS queue (cups.h).
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "host/board_directory.h"
#include "host/files.h"
#include "host/printers.h"
#include "host/terminal.h"

namespace tavelo::host {

struct ResolvedName;

// The longest message text read whole at its open: a longer one (no BBS
// writes one) is read in transfers as any file is, under the test of a
// writer at its open and of a rewrite at each read.
constexpr int64_t kWholeTextMost = 1 << 20;

class LinuxFileSystem : public FileSystem, public BoardDirectory, public Printers {
 public:
  // `console` takes what is written to the console device ("CON").
  explicit LinuxFileSystem(Terminal& console);
  ~LinuxFileSystem() override;
  LinuxFileSystem(const LinuxFileSystem&) = delete;
  LinuxFileSystem& operator=(const LinuxFileSystem&) = delete;

  // ---- FileSystem ----
  // Names are looked up by paths.h and reached by walk.h's rules; each
  // open tests other processes' locks (file_locks.h).
  Fault Open(const std::string& name, const OpenOptions& how, Opened* opened) override;
  Fault OpenDevice(Device device, Opened* opened) override;
  Fault IdentifyName(const std::string& name, FileId* id) override;
  Fault Match(const std::string& pattern, std::vector<std::string>* names) override;
  Fault Remove(const std::string& name) override;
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
  // The system's error codes behind the faults.
  SystemError LastSystemError() override;

  // ---- BoardDirectory ----
  // flock(LOCK_EX | LOCK_NB) on a descriptor of the directory itself, kept
  // until the file system is destroyed; the holder from /proc/locks.
  Fault LockDirectory(const std::string& directory, const std::string& keptFile,
                      BoardLock* lock) override;
  // Where the lock reaches every view of the board and its file system
  // makes anonymous files, the fixed names of the temporaries of the files
  // replaced (replace.h); elsewhere every temporary, by a look through the
  // directory.
  void RemoveStaleTemporaries(const std::string& directory,
                              const std::vector<std::string>& replaced) override;
  // A board watch by an inotify instance of its own (board_watch.h),
  // trusted where the scan index's watch is (file_system_kinds.h); the
  // directory is named as every other name.
  Fault WatchBoard(const std::string& directory, BoardWatch* watch) override;
  bool TakeBoardChanges(const BoardWatch& watch) override;
  bool BoardChangeWaiting(const BoardWatch& watch) override;
  void EndBoardWatch(const BoardWatch& watch) override;
  // stat(2) of the name: st_size and st_ctim.
  Fault StampOf(const std::string& name, FileStamp* stamp) override;
  // Change watches by inotify (inotify.h).
  Watch WatchFile(Handle handle) override;
  bool Unchanged(Watch watch, Handle handle) override;
  void EndWatch(Watch watch) override;
  // faccessat with the effective ids, a read lease tried (access_check.h).
  Fault CheckAccess(const std::string& name, AccessCheck* check) override;

  // ---- Printers ----
  // The device or FIFO of TAVELO_LPTn (printer_ports.h), or a CUPS queue
  // (host/cups.h, cups.h), whose job goes to the server at Drain.
  Fault OpenPrinter(int port, Opened* opened) override;
  Fault PrinterStatus(Handle handle) override;
  int64_t Unread(Handle handle) override;
  Fault Drain(Handle handle, int64_t* unread) override;
  Fault HandOverJob(Handle handle, int64_t keep, int64_t* unread) override;
  int64_t TakeBack(Handle handle, int64_t bytes) override;
  // A character device opened (without waiting) and asked LPGETSTATUS; a
  // FIFO looked at only; a CUPS queue looked up as an open would.
  Fault CheckPrinter(int port, PrinterCheck* check) override;

 private:
  // The open of an existing file as `how` says (its create aside). When
  // the name is looked up component by component, that look-up goes to
  // *lookup.
  Fault OpenExisting(const std::string& name, const OpenOptions& how, Opened* opened,
                     ResolvedName* lookup);
  // The open itself: anything but a regular file refused where
  // regularOnly is set. When the name is looked up component by component,
  // that look-up goes to *lookup. With `records` only whole-file locks are
  // tested at the open and the handle's transfers test the bytes they
  // move. With `writersHold` a file another process has open for writing is
  // held as a locked one.
  Fault OpenChecked(const std::string& name, Access access, bool regularOnly, bool noFollow,
                    Opened* result, ResolvedName* lookup, bool records, bool writersHold);
  // The open of a message text (a shared file for reading, at most
  // kWholeTextMost bytes) on `fd`, which the open found regular with
  // `st`: the lease, the lock tests, the read of all of it and the close.
  Fault OpenText(int fd, const struct stat& st, const FileId& id, bool shortReadIsEnd,
                 Opened* result);
  // The descriptor of a handle open on a regular file; -1 for anything else.
  int RegularFileDescriptor(Handle handle);
  // Whether the last look at the process's watches was the one the check
  // of the file open on `handle` made (StillOpenAs), with no transfer since.
  bool LookedLastAt(Handle handle);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavelo::host
