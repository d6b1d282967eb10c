// What the seams of files, the board directory and the printers share
// (files.h, board_directory.h, printers.h): the faults their services
// report, what the host found behind a fault and the system's own error
// code, and the handle of an open file. The three seams share one space of
// handles: a printer opened by Printers is written with
// FileSystem::WriteAt and closed with FileSystem::Close, and a file watch
// of BoardDirectory is set on a handle FileSystem opened.
#pragma once

#include <cstdint>
#include <string>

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

// Identity of an open or named file, to tell whether two names reach the same
// file (a second opening, or the deletion of an open file).
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

using Handle = int;

// What an open gives (FileSystem::Open and OpenDevice,
// Printers::OpenPrinter): the handle, and what the file opened is, which
// stays so while it is open.
struct Opened {
  Handle handle = -1;
  // Anything but a regular file: a device, a FIFO, a printer. Its
  // transfers take no offset, and it has neither a length nor a sync.
  bool characterDevice = false;
  // A device that keeps its output as jobs (a printer on a CUPS queue): the
  // most bytes one job may hold, which the channel layer keeps to by
  // handing the job over (Printers::HandOverJob) before it would pass
  // them; 0 for every other device and for files.
  int64_t jobLimit = 0;
  // An open that creates a missing file (OpenOptions::create): the fault
  // returned is the create's.
  bool createFailed = false;
};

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

}  // namespace tavelo::host
