// The file system seam on Linux: files by case-insensitive names
// (linux_paths), checked for the locks of other processes (file_locks) and
// written with pread/pwrite, the walk that follows no planted link
// (linux_walk), the atomic replace (linux_replace), change watches by
// inotify (linux_watch), the null device, the console device (written to
// the terminal given), and the printer device or FIFO (printer), or a
// CUPS queue (cups_printer, linux_cups).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/board_directory.h"
#include "host/files.h"
#include "host/printers.h"
#include "host/terminal.h"

namespace tavelo::host {

struct ResolvedName;

class LinuxFileSystem : public FileSystem, public BoardDirectory, public Printers {
 public:
  // `console` takes what is written to the console device ("CON").
  explicit LinuxFileSystem(Terminal& console);
  ~LinuxFileSystem() override;
  LinuxFileSystem(const LinuxFileSystem&) = delete;
  LinuxFileSystem& operator=(const LinuxFileSystem&) = delete;

  Fault OpenFile(const std::string& name, Access access, Handle* handle) override;
  Fault OpenRegularFile(const std::string& name, Access access, bool noFollow,
                        Handle* handle) override;
  Fault OpenUnsharedRegularFile(const std::string& name, Access access, Handle* handle) override;
  Fault OpenRecordFile(const std::string& name, Access access, Handle* handle) override;
  Fault CreateFile(const std::string& name) override;
  Fault OpenCreatingFile(const std::string& name, Access access, bool regularOnly, bool noFollow,
                         Handle* handle, bool* createFailed) override;
  Fault OpenNull(Handle* handle) override;
  Fault OpenConsole(Handle* handle) override;
  Fault OpenPrinter(int port, Handle* handle) override;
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
  bool IsCharacterDevice(Handle handle) override;
  int64_t Unread(Handle handle) override;
  // A printer on a CUPS queue: its job goes to the server here
  // (cups_printer.h).
  Fault Drain(Handle handle, int64_t* unread) override;
  int64_t TakeBack(Handle handle, int64_t bytes) override;
  int64_t JobLimit(Handle handle) override;
  Fault HandOverJob(Handle handle, int64_t keep, int64_t* unread) override;
  Fault PrinterStatus(Handle handle) override;
  Fault Identify(Handle handle, FileId* id) override;
  int NameCount(Handle handle) override;
  Fault IdentifyName(const std::string& name, FileId* id) override;
  Fault Match(const std::string& pattern, std::vector<std::string>* names) override;
  Fault Remove(const std::string& name) override;
  Fault ReplaceFile(const std::string& name, const std::string& contents) override;
  Fault ReplaceFileLike(const std::string& name, const std::string& contents,
                        const std::string& model) override;
  // flock(LOCK_EX | LOCK_NB) on a descriptor of the directory itself, kept
  // until the file system is destroyed; the holder from /proc/locks.
  Fault LockDirectory(const std::string& directory, const std::string& keptFile,
                      BoardLock* lock) override;
  Fault CheckReplace(const std::string& name) override;
  void RemoveStaleTemporaries(const std::string& directory) override;
  std::string AbsolutePath(const std::string& name) override;
  std::string FileSystemType(const std::string& name) override;
  // Change watches by inotify (linux_watch.cpp).
  Watch WatchFile(Handle handle) override;
  bool Unchanged(Watch watch, Handle handle) override;
  void EndWatch(Watch watch) override;
  // A board watch by an inotify instance of its own (linux_board_watch),
  // trusted where the scan index's watch is (linux_file_systems.h); the
  // directory is named as every other name.
  Fault WatchBoard(const std::string& directory, BoardWatch* watch) override;
  bool TakeBoardChanges(const BoardWatch& watch) override;
  bool BoardChangeWaiting(const BoardWatch& watch) override;
  void EndBoardWatch(const BoardWatch& watch) override;
  // stat(2) of the name: st_size and st_ctim.
  Fault StampOf(const std::string& name, FileStamp* stamp) override;
  // The system's error codes behind the faults.
  SystemError LastSystemError() override;

 private:
  // OpenFile, and OpenRegularFile when regularOnly is set. When the name is
  // looked up component by component, that look-up goes to *lookup. With
  // `records` (OpenRecordFile) only whole-file locks are tested at the open
  // and the handle's transfers test the bytes they move. With `writersHold`
  // a file another process has open for writing is held as a locked one.
  Fault OpenChecked(const std::string& name, Access access, bool regularOnly, bool noFollow,
                    Handle* handle, ResolvedName* lookup = nullptr, bool records = false,
                    bool writersHold = false);
  // The descriptor of a handle open on a regular file; -1 for anything else.
  int RegularFileDescriptor(Handle handle);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavelo::host
