// The open files of the Linux host, one class for each kind a handle can
// be open on: a regular file, a device or FIFO reached by name, the null
// device, the console device, a printer port on a device or FIFO, and a
// printer port on a CUPS queue. LinuxFileSystem maps each handle to one of
// them and hands every operation on an open file to it; each kind has the
// operations it can do, and what it cannot do answers as a device that
// gives nothing and keeps nothing.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "host/board_directory.h"
#include "host/cups.h"
#include "host/files.h"
#include "host/terminal.h"

namespace tavelo::host {

class LinuxRegularFile;

// The status change time of a file, in nanoseconds since the epoch.
int64_t ChangeNs(const struct stat& st);

class LinuxOpenFile {
 public:
  explicit LinuxOpenFile(Access access) : access_(access) {}
  virtual ~LinuxOpenFile() = default;
  LinuxOpenFile(const LinuxOpenFile&) = delete;
  LinuxOpenFile& operator=(const LinuxOpenFile&) = delete;

  // What the handle was opened for; FileSystem::ReadAt and WriteAt test
  // it before they hand the transfer on.
  Access access() const { return access_; }

  // FileSystem::ReadAt and WriteAt: a device gives nothing to read.
  virtual Fault Read(int64_t offset, char* bytes, std::size_t count, std::size_t* done);
  virtual Fault Write(int64_t offset, const char* bytes, std::size_t count, std::size_t* done) = 0;
  // FileSystem::Identify: a device has one name.
  virtual Fault Identify(FileId* id, int* names) = 0;
  // The printer's services (Printers): a device that does not answer, has
  // no reader to wait for and sends every byte at once.
  virtual Fault Status();
  virtual int64_t Unread();
  virtual Fault Drain(int64_t* unread);
  virtual Fault HandOver(int64_t keep, int64_t* unread);
  virtual int64_t TakeBack(int64_t bytes);
  // The regular file this is, for what only regular files have (a length,
  // a sync, watches, the test of a name kept open); nullptr for the rest.
  virtual LinuxRegularFile* Regular();
  // Gives the descriptor back, if there is one: a close that reports an
  // error (EINTR aside) gives its fault; the descriptor is gone all the same.
  virtual Fault Close();

 private:
  Access access_;
};

// A regular file: positioned transfers with pread and pwrite, the record
// locks of a file of records tested at each transfer, the length the open
// saw, and the proofs that spare StillOpenAs a probe and a look at the
// name, and a text a torn read. A text read whole at its open keeps its
// bytes instead of a descriptor: its reads give them, as the file stood
// then.
class LinuxRegularFile : public LinuxOpenFile {
 public:
  // What the open found: the descriptor and the file's identity, the size
  // it saw, whether a short read means the end (a local file system), and
  // for a text proven free of writers its change time and size then (-1:
  // not proven). A text read whole has no descriptor (-1): its bytes, and
  // its count of names at the open.
  struct Found {
    int fd = -1;
    FileId id{};
    int64_t size = -1;  // -1: none (appending: others may write first)
    bool shortReadIsEnd = false;
    bool records = false;
    int64_t provenChangeNs = -1;
    int64_t provenSize = -1;
    bool copied = false;
    std::string bytes;
    int names = 1;
  };
  LinuxRegularFile(Access access, Found found);

  Fault Read(int64_t offset, char* bytes, std::size_t count, std::size_t* done) override;
  Fault Write(int64_t offset, const char* bytes, std::size_t count, std::size_t* done) override;
  Fault Identify(FileId* id, int* names) override;
  LinuxRegularFile* Regular() override { return this; }
  Fault Close() override;

  // A record write on a file that is not one of records meets every lock
  // another process holds on its bytes, flock included (a file of records
  // tests its fcntl locks at every transfer).
  bool RecordWriteMeetsLock(int64_t offset, std::size_t count) const;
  Fault Truncate(int64_t length);
  Fault Length(int64_t* length);
  Fault Sync();
  // FileSystem::StillOpenAs once the host has found that the file's file
  // system shows every change as soon as a new open would: the name as an
  // open follows it, the identity, and the test of other processes' locks
  // that the open made.
  Fault StillOpenAs(const std::string& name, bool* same);

  int fd() const { return fd_; }
  const FileId& id() const { return id_; }
  // The descriptor for a watch set now, which the size the open saw must
  // not outlive.
  int WatchedDescriptor();

 private:
  int fd_;
  FileId id_;
  int64_t openedSize_;  // the size the open saw, until the first transfer
  bool shortReadIsEnd_;
  bool records_;        // only whole-file locks were tested at the open
  int64_t unsent_ = 0;  // bytes written since the last start of a writeback
  // StillOpenAs's proof that its flock probe need not be made again: a
  // watch, set before a probe that found the file free, that counts any
  // change and any process's open of the file.
  Watch flockProof_ = kNoWatch;
  bool flockFree_ = false;  // the last probe under that watch found the file free
  // A text proven free of writers at the open (the lease): its size and
  // change time then, which a writer that opened it since changes by
  // truncating or writing it.
  int64_t provenChangeNs_;
  int64_t provenSize_;
  // StillOpenAs's proof that the name still reaches the file without a
  // look at it: the name was looked at since the watch above was last
  // begun (a rename over the file, or of it, counts against the watch: the
  // file's count of names or its name changes), and it is no link (whose
  // target can change without the file's knowing). The size that look saw,
  // which no change since can have moved.
  bool nameLooked_ = false;
  bool nameIsLink_ = false;
  int64_t lookedSize_ = 0;
  // The look at the process's watches that StillOpenAs made last (their
  // count of looks then): the scan's proof asked right after it rests on
  // the same look. Cleared by any transfer.
  uint64_t lookAt_ = 0;
  // A text read whole at its open: its bytes and its names then.
  bool copied_;
  std::string copy_;
  int copyNames_;

 public:
  // Whether the last look at the process's watches is the one StillOpenAs
  // made on this file, with no transfer since.
  bool LookedLast() const;
};

// A device or FIFO reached by a file name: read and written as a stream,
// a FIFO's reader waited for.
class LinuxStreamFile : public LinuxOpenFile {
 public:
  LinuxStreamFile(Access access, int fd) : LinuxOpenFile(access), fd_(fd) {}

  Fault Read(int64_t offset, char* bytes, std::size_t count, std::size_t* done) override;
  Fault Write(int64_t offset, const char* bytes, std::size_t count, std::size_t* done) override;
  Fault Identify(FileId* id, int* names) override;
  int64_t Unread() override;
  Fault Drain(int64_t* unread) override;
  Fault Close() override;

 private:
  int fd_;
};

// The null device: writes vanish.
class LinuxNullDevice : public LinuxOpenFile {
 public:
  LinuxNullDevice() : LinuxOpenFile(Access::kReadWrite) {}
  Fault Write(int64_t offset, const char* bytes, std::size_t count, std::size_t* done) override;
  Fault Identify(FileId* id, int* names) override;
};

// The console device: writes go to the terminal, as its console writes.
class LinuxConsoleDevice : public LinuxOpenFile {
 public:
  explicit LinuxConsoleDevice(Terminal& console)
      : LinuxOpenFile(Access::kReadWrite), console_(console) {}
  Fault Write(int64_t offset, const char* bytes, std::size_t count, std::size_t* done) override;
  Fault Identify(FileId* id, int* names) override;

 private:
  Terminal& console_;
};

// A printer port on a device or a FIFO (a spooler): the printer's status
// from the device, the faults of a printer's write, a FIFO's reader waited
// for.
class LinuxPrinterPort : public LinuxOpenFile {
 public:
  explicit LinuxPrinterPort(int fd) : LinuxOpenFile(Access::kWrite), fd_(fd) {}

  Fault Write(int64_t offset, const char* bytes, std::size_t count, std::size_t* done) override;
  Fault Identify(FileId* id, int* names) override;
  Fault Status() override;
  int64_t Unread() override;
  Fault Drain(int64_t* unread) override;
  Fault Close() override;

 private:
  int fd_;
};

// A printer port on a CUPS queue: its job under way, handed over at a
// drain, and the server's words with every fault.
class LinuxCupsJob : public LinuxOpenFile {
 public:
  LinuxCupsJob(std::shared_ptr<CupsPrinter> printer, int port)
      : LinuxOpenFile(Access::kWrite), printer_(std::move(printer)), port_(port) {}

  Fault Write(int64_t offset, const char* bytes, std::size_t count, std::size_t* done) override;
  Fault Identify(FileId* id, int* names) override;
  Fault Status() override;
  int64_t Unread() override;
  Fault Drain(int64_t* unread) override;
  Fault HandOver(int64_t keep, int64_t* unread) override;
  int64_t TakeBack(int64_t bytes) override;

 private:
  std::shared_ptr<CupsPrinter> printer_;
  int port_;
};

}  // namespace tavelo::host
