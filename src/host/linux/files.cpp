// The file system seam on Linux. See linux_files.h.
#include "host/linux/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>

#include "host/cups.h"
#include "host/linux/directory_lock.h"
#include "host/linux/file_locks.h"
#include "host/linux/board_watch.h"
#include "host/linux/cups.h"
#include "host/linux/file_system_kinds.h"
#include "host/linux/io.h"
#include "host/linux/paths.h"
#include "host/linux/replace.h"
#include "host/linux/walk.h"
#include "host/linux/inotify.h"
#include "host/name_rules.h"
#include "host/linux/printer_ports.h"
#include "host/linux/raw_mode.h"

namespace tavelo::host {

namespace {

// Written data is sent on its way to the disk every so many bytes, so that
// the sync the program makes before it rewrites the state file has little
// left to wait for.
constexpr int64_t kWritebackChunk = 1 << 20;

std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// The status change time of a file, in nanoseconds since the epoch.
int64_t ChangeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// The create of a missing file, on the look-up of its name.
Fault CreateResolved(const ResolvedName& r) {
  if (r.fault != Fault::kNone) return r.fault;
  if (r.found) {
    struct stat st;
    if (stat(r.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fault::kAccessDenied;
    return Fault::kNone;
  }
  // The directory is reached by the walk's rules: a link on the way that
  // another user planted cannot make the file elsewhere.
  const WalkedOpen created =
      OpenWalking(r.path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, false, 0666);
  if (created.fault != Fault::kNone) return created.fault;
  if (created.fd < 0) {
    if (created.error == EEXIST) return Fault::kNone;
    if (created.error == EMLINK) return Fault::kDirectoryFull;
    return FaultOfErrno(created.error);
  }
  close(created.fd);
  return Fault::kNone;
}

}  // namespace

struct LinuxFileSystem::Impl {
  enum class Kind : uint8_t { kFile, kNull, kConsole, kPrinter, kCupsPrinter };
  struct Open {
    Kind kind = Kind::kFile;
    int fd = -1;
    Access access = Access::kRead;
    bool regular = false;         // a regular disk file (anything else is a device)
    FileId id{};                  // files: the device and inode, which an open file keeps
    int64_t openedSize = -1;      // files: the size the open saw, until the first transfer
    bool shortReadIsEnd = false;  // regular files: a read that comes back short met the end
    int64_t unsent = 0;           // files: bytes written since the last start of a writeback
    // Files of FileRole::kRecords: only whole-file locks were tested at the
    // open; each transfer tests the bytes it moves.
    bool records = false;
    // StillOpenAs's proof that its flock probe need not be made again: a
    // watch, set before a probe that found the file free, that counts any
    // change and any process's open of the file.
    Watch flockProof = kNoWatch;
    bool flockFree = false;  // the last probe under that watch found the file free
    // A text proven free of writers at the open (the lease): its size and
    // change time then, which a writer that opened it since changes by
    // truncating or writing it.
    int64_t provenChangeNs = -1;
    int64_t provenSize = -1;
    // A printer on a CUPS queue: its job under way (no descriptor).
    std::shared_ptr<CupsPrinter> cups{};
    int port = 0;
  };

  explicit Impl(Terminal& c) : console(c) {}

  Terminal& console;  // takes what the console device is given
  std::map<Handle, Open> handles;
  // Whether the file system of each device seen is a local one, asked once
  // per device (a mounted file system keeps its device number).
  std::map<uint64_t, bool> localDevices;
  // Whether a file of each device may be kept open in place of new opens.
  std::map<uint64_t, bool> keptOpenDevices;
  Handle nextHandle = 1;
  // The one-monitor locks of the board directories this file system holds.
  DirectoryLocks directoryLocks;
  BoardWatches boardWatches;
  // The print server, made when a port is first opened on a CUPS queue.
  std::unique_ptr<LinuxCups> cups;

  Open* Get(Handle h) {
    auto it = handles.find(h);
    return it == handles.end() ? nullptr : &it->second;
  }

  Handle Add(const Open& open) {
    const Handle h = nextHandle++;
    handles[h] = open;
    return h;
  }
};

LinuxFileSystem::LinuxFileSystem(Terminal& console) : impl_(new Impl(console)) {
  // A printer FIFO whose reader went must fail its write, not end the program.
  signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit (ulimit -f) fails with EFBIG, a full
  // disk, instead of ending the program.
  signal(SIGXFSZ, SIG_IGN);
  // The lease that tests a text file for a writer (WritersOf) lives from
  // one system call to the next; a writer's open in between breaks it with
  // SIGCONT, or with SIGIO where the signal could not be chosen, which must
  // not end the program.
  signal(SIGIO, SIG_IGN);
}

LinuxFileSystem::~LinuxFileSystem() {
  for (auto& [h, open] : impl_->handles) {
    EndProcessWatch(open.flockProof, open.fd);
    if (open.fd >= 0) close(open.fd);
  }
}

// ---- Files by name ----

// A file that is missing and to be created is created on the look-up that
// the failed open has just made of the same name, rather than scanning the
// directories for case variants again. That is what a fresh look-up would
// give unless the directory changed in the moment between, and such a
// change could as well have come between a fresh look-up and the create:
// the outcome is one the two look-ups could give too.
Fault LinuxFileSystem::Open(const std::string& name, const OpenSpec& spec, Opened* opened) {
  *opened = Opened{};
  if (!spec.create) return OpenExisting(name, spec, opened, nullptr);
  ResolvedName lookup;
  const Fault f = OpenExisting(name, spec, opened, &lookup);
  if (f != Fault::kNotFound) return f;
  const bool looked = lookup.fault == Fault::kNone && !lookup.path.empty();
  const Fault created = CreateResolved(looked ? lookup : ResolveName(name));
  opened->createFailed = created != Fault::kNone;
  if (opened->createFailed) return created;
  return OpenExisting(name, spec, opened, nullptr);
}

// A file shared for reading (a message text) that a writer holds open
// without a lock is in the middle of being written, as much as a locked
// one: refused the same way, it is read when the writer has closed it.
// The open for an unshared regular file refuses anything else as missing,
// having opened it without waiting or not at all (a socket, a FIFO opened
// for writing without a reader); what stands there is then told by the
// walk.
Fault LinuxFileSystem::OpenExisting(const std::string& name, const OpenSpec& spec, Opened* opened,
                                    ResolvedName* lookup) {
  const Access a = spec.access;
  switch (spec.role) {
    case FileRole::kAny:
      return OpenChecked(name, a, false, spec.noFollow, opened, lookup, false, false);
    case FileRole::kShared:
      return OpenChecked(name, a, true, spec.noFollow, opened, lookup, false, a == Access::kRead);
    case FileRole::kRecords:
      return OpenChecked(name, a, true, spec.noFollow, opened, lookup, true, false);
    case FileRole::kUnshared: break;
  }
  const Fault f = OpenChecked(name, a, true, spec.noFollow, opened, lookup, false, false);
  if (f != Fault::kNotFound) return f;
  const ResolvedName r = ResolveName(name);
  WalkEnd end;
  if (r.fault != Fault::kNone || !r.found || WalkName(r.path, true, &end) != Fault::kNone ||
      !end.exists || S_ISREG(end.st.st_mode)) {
    return f;
  }
  return FaultWithFinding(Fault::kNotRegular, KindOfFile(end.st.st_mode));
}

Fault LinuxFileSystem::OpenChecked(const std::string& name, Access access, bool regularOnly,
                                   bool noFollow, Opened* result, ResolvedName* lookup,
                                   bool records, bool writersHold) {
  int flags = access == Access::kRead ? O_RDONLY : access == Access::kWrite ? O_WRONLY : O_RDWR;
  // A link as the last component is not followed (ELOOP): refused below.
  if (noFollow) flags |= O_NOFOLLOW;
  // Appending: the kernel puts every write at the end as the file stands then.
  if (access == Access::kAppend) flags |= O_APPEND;
  // O_NONBLOCK: a FIFO must not hold the open up waiting for its other end.
  flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // A name that opens as it is spelt is its own exact match; only when it
  // does not is it looked up component by component. Either way the open
  // follows no link that another user could have planted (linux_walk.h).
  WalkedOpen opened;
  if (name.find('\\') == std::string::npos) opened = OpenWalking(name, flags, !noFollow);
  if (opened.fd < 0 && (opened.fault == Fault::kNone || opened.fault == Fault::kPathNotFound)) {
    const ResolvedName r = ResolveName(name);
    if (lookup != nullptr) *lookup = r;
    if (r.fault != Fault::kNone) return r.fault;
    opened = OpenWalking(r.path, flags, !noFollow);
    if (opened.fault != Fault::kNone) return opened.fault;
    // A link not followed, a FIFO without a writer or a socket (ENXIO):
    // no regular file to open.
    if (opened.fd < 0 && regularOnly && (opened.error == ELOOP || opened.error == ENXIO)) {
      return Fault::kNotFound;
    }
    if (opened.fd < 0) return FaultOfErrno(opened.error);
  }
  if (opened.fault != Fault::kNone) return opened.fault;
  const int fd = opened.fd;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const Fault f = FaultOfErrno(errno);
    close(fd);
    return f;
  }
  if (regularOnly && !S_ISREG(st.st_mode)) {
    close(fd);
    return Fault::kNotFound;
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    return Fault::kAccessDenied;
  }
  const bool regular = S_ISREG(st.st_mode);
  // O_NONBLOCK changes nothing for a regular file; devices and FIFOs lose it.
  if (!regular) {
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  const FileId id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  // A file read or written as a whole meets every lock on it here; one of
  // records only a lock on the whole file (its transfers meet the others).
  const bool forWrite = access != Access::kRead;
  bool held = false;
  bool noWriter = false;
  if (regular && records) {
    held = FcntlCoversWholeFile(fd, forWrite, st.st_size) || FlockConflicts(fd, forWrite);
  } else if (regular && writersHold && !forWrite) {
    switch (WritersOf(fd)) {
      case Writers::kSome: held = true; break;
      // No writer has it open, so no fcntl write lock is held either: only
      // a flock lock is left to look for.
      case Writers::kNone:
        noWriter = true;
        held = FlockConflicts(fd, false);
        break;
      case Writers::kUnknown: held = LockedByOther(fd, false); break;
    }
  } else if (regular) {
    // The one-monitor lock on the state file is this program's own flock.
    held = impl_->directoryLocks.Keeps(id) ? FcntlConflicts(fd, forWrite, 0, 0)
                                           : LockedByOther(fd, forWrite);
  }
  if (held) {
    close(fd);
    return Fault::kSharingViolation;
  }
  // The size seen now is no answer for an appended file, which others may
  // write to before this one asks.
  Impl::Open open{Impl::Kind::kFile, fd, access,
                  regular,           id, access == Access::kAppend ? -1 : st.st_size};
  if (regular) {
    auto known = impl_->localDevices.find(id.device);
    if (known == impl_->localDevices.end()) {
      known = impl_->localDevices.emplace(id.device, LocalFileSystem(fd)).first;
    }
    open.shortReadIsEnd = known->second;
  }
  open.records = regular && records;
  if (noWriter) {
    open.provenChangeNs = ChangeNs(st);
    open.provenSize = st.st_size;
  }
  result->handle = impl_->Add(open);
  result->characterDevice = !regular;
  return Fault::kNone;
}

Fault LinuxFileSystem::OpenDevice(Device device, Opened* opened) {
  *opened = Opened{};
  const Impl::Kind kind = device == Device::kNull ? Impl::Kind::kNull : Impl::Kind::kConsole;
  opened->handle = impl_->Add({kind, -1, Access::kReadWrite, false});
  opened->characterDevice = true;
  return Fault::kNone;
}

// A port set to a CUPS queue prints through the server, in the board's
// character set where the job is text.
Fault LinuxFileSystem::OpenPrinter(int port, Opened* opened) {
  *opened = Opened{};
  const PrinterSetting setting = PrinterSettingOf(PrinterPath(port));
  if (setting.cups) {
    if (!impl_->cups) impl_->cups = std::make_unique<LinuxCups>();
    const char* charset = std::getenv("TAVELO_CHARSET");
    const BoardCharset board =
        BoardCharsetNamed(charset != nullptr ? charset : "").value_or(BoardCharset::kCp437);
    auto printer = std::make_shared<CupsPrinter>(*impl_->cups, setting, board);
    if (Fault f = printer->Open(); f != Fault::kNone) {
      return FaultWithMessage(f, printer->Message());
    }
    Impl::Open open{Impl::Kind::kCupsPrinter, -1, Access::kWrite, false};
    open.cups = std::move(printer);
    open.port = port;
    opened->handle = impl_->Add(open);
    opened->characterDevice = true;
    opened->jobLimit = kCupsJobMostBytes;
    return Fault::kNone;
  }
  int fd = -1;
  if (Fault f = OpenPrinterDevice(setting.target, &fd); f != Fault::kNone) return f;
  opened->handle = impl_->Add({Impl::Kind::kPrinter, fd, Access::kWrite, false});
  opened->characterDevice = true;
  return Fault::kNone;
}

Fault LinuxFileSystem::Close(Handle handle) {
  auto it = impl_->handles.find(handle);
  if (it == impl_->handles.end()) return Fault::kIo;
  const int fd = it->second.fd;
  EndProcessWatch(it->second.flockProof, fd);
  impl_->handles.erase(it);
  // The descriptor is gone even when close reports an error; EINTR is no
  // failure of the data.
  if (fd >= 0 && close(fd) != 0 && errno != EINTR) return FaultOfErrno(errno);
  return Fault::kNone;
}

Fault LinuxFileSystem::ReadAt(Handle handle, int64_t offset, void* buffer, std::size_t count,
                              std::size_t* done) {
  *done = 0;
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (open->access == Access::kWrite) return Fault::kAccessDenied;
  if (open->kind != Impl::Kind::kFile) return Fault::kNone;
  open->openedSize = -1;
  char* bytes = static_cast<char*>(buffer);
  if (!open->regular) {
    ssize_t n;
    do {
      n = read(open->fd, bytes, count);
      // A read that waits for a writer ends when a stop is asked for.
    } while (n < 0 && errno == EINTR && !StopSignalled());
    if (n < 0) return FaultOfErrno(errno);
    *done = static_cast<std::size_t>(n);
    return Fault::kNone;
  }
  if (offset < 0) return Fault::kIo;
  // A record transfer meets the write locks on the bytes it reads.
  if (open->records && count > 0 &&
      FcntlConflicts(open->fd, false, offset, static_cast<int64_t>(count))) {
    return Fault::kLockViolation;
  }
  while (*done < count) {
    const ssize_t n = pread(open->fd, bytes + *done, count - *done,
                            static_cast<off_t>(offset + static_cast<int64_t>(*done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FaultOfErrno(errno);
    if (n == 0) break;  // the end of the file
    *done += static_cast<std::size_t>(n);
    // On a local file system a short read has met the end of the file:
    // asking again would only be told so. Elsewhere (a user-space file
    // system may hand out less than it has) the read goes on.
    if (open->shortReadIsEnd) break;
  }
  // A text that had no writer at its open, and that a writer opened and
  // changed since (a rewrite begun after the open's test), may have been
  // read torn: the bytes are refused as a lock on them would be, and the
  // next cycle reads the text whole.
  if (open->provenChangeNs >= 0) {
    struct stat now;
    if (fstat(open->fd, &now) == 0 &&
        (ChangeNs(now) != open->provenChangeNs || now.st_size != open->provenSize)) {
      *done = 0;
      return Fault::kLockViolation;
    }
  }
  return Fault::kNone;
}

Fault LinuxFileSystem::WriteAt(Handle handle, int64_t offset, const void* buffer, std::size_t count,
                               std::size_t* done) {
  *done = 0;
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (open->access == Access::kRead) return Fault::kAccessDenied;
  const char* bytes = static_cast<const char*>(buffer);
  switch (open->kind) {
    case Impl::Kind::kNull: *done = count; return Fault::kNone;
    case Impl::Kind::kConsole:
      impl_->console.WriteConsole(std::string(bytes, count));
      *done = count;
      return Fault::kNone;
    case Impl::Kind::kPrinter:
      if (!WriteAll(open->fd, bytes, count, done)) {
        const int error = errno;
        const Fault status = error == EIO ? QueryPrinterStatus(open->fd) : Fault::kNone;
        return FaultOfPrinterWrite(error, status);
      }
      return Fault::kNone;
    case Impl::Kind::kCupsPrinter:
      if (const Fault f = open->cups->Write(bytes, count); f != Fault::kNone) {
        return FaultWithMessage(f, open->cups->Message());
      }
      *done = count;
      return Fault::kNone;
    case Impl::Kind::kFile: break;
  }
  if (!open->regular) {
    if (!WriteAll(open->fd, bytes, count, done)) return FaultOfErrno(errno);
    return Fault::kNone;
  }
  if (offset < 0) return Fault::kIo;
  open->openedSize = -1;
  if (count == 0) return Fault::kNone;
  // A record transfer meets every lock on the bytes it writes.
  if (open->records && FcntlConflicts(open->fd, true, offset, static_cast<int64_t>(count))) {
    return Fault::kLockViolation;
  }
  while (*done < count) {
    // Opened for appending (O_APPEND), a write goes to the end of the file
    // as it stands; pwrite would do the same on Linux, write says so.
    const ssize_t n = open->access == Access::kAppend
                          ? write(open->fd, bytes + *done, count - *done)
                          : pwrite(open->fd, bytes + *done, count - *done,
                                   static_cast<off_t>(offset + static_cast<int64_t>(*done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FaultOfErrno(errno);
    if (n == 0) return Fault::kDiskFull;
    *done += static_cast<std::size_t>(n);
  }
  open->unsent += static_cast<int64_t>(count);
  if (open->unsent >= kWritebackChunk) {
    // Starts the writeback and does not wait for it; a failure is no fault
    // (the sync reports what matters).
    sync_file_range(open->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    open->unsent = 0;
  }
  return Fault::kNone;
}

Fault LinuxFileSystem::WriteRecordAt(Handle handle, int64_t offset, const void* buffer,
                                     std::size_t count, std::size_t* done) {
  *done = 0;
  Impl::Open* open = impl_->Get(handle);
  // On a file of records WriteAt itself tests the bytes; on another file
  // the record write tests them here, flock locks included.
  if (open != nullptr && open->kind == Impl::Kind::kFile && open->regular && !open->records &&
      open->access != Access::kRead && offset >= 0 && count > 0 &&
      LockedByOther(open->fd, true, offset, static_cast<int64_t>(count))) {
    return Fault::kLockViolation;
  }
  return WriteAt(handle, offset, buffer, count, done);
}

namespace {

// The flock part of StillOpenAs's test. The probe takes a lock for a
// moment, and a program that asks for an exclusive one without waiting in
// that moment is refused; so it is made only where no cheaper proof stands
// in for it. The proof is a watch set before a probe that found the file
// free, which counts every change of the file and every open of it by any
// process: while it has seen nothing, the file holds what it held at that
// probe, and any program that could have taken a flock lock since had the
// file open then (a program that opens the file and locks it, as a DOS
// program's share mode does, is seen at its open). Where no watch can be
// set the probe is made every time.
bool FlockHeldSinceProbe(int fd, const FileId& id, bool forWrite, Watch* proof, bool* free) {
  if (*free && ProcessWatchUnchanged(*proof, id)) return false;
  // The watch before the probe: whatever comes after the probe counts.
  if (*proof == kNoWatch) {
    *proof = AddProcessWatch(fd, id, WatchFor::kChangesAndOpens);
  } else {
    RestartProcessWatch(*proof);
  }
  *free = !FlockConflicts(fd, forWrite);
  return !*free;
}

}  // namespace

// One stat of the name as it is spelt (a name that needs the lookup
// without regard to case is opened again instead), then the lock test of an
// open: every lock, or on a file of records only the whole-file ones. The
// size the stat saw stands for the length until the next transfer, as after
// an open.
Fault LinuxFileSystem::StillOpenAs(Handle handle, const std::string& name, bool* same) {
  *same = false;
  Impl::Open* open = impl_->Get(handle);
  if (open == nullptr || open->kind != Impl::Kind::kFile || !open->regular ||
      name.find('\\') != std::string::npos) {
    return Fault::kNone;
  }
  struct stat st;
  // Only where the file open shows every change as soon as a new open
  // would: on a network or user-space file system an open may fetch what
  // the kept file's cache does not show yet.
  auto known = impl_->keptOpenDevices.find(open->id.device);
  if (known == impl_->keptOpenDevices.end()) {
    known = impl_->keptOpenDevices.emplace(open->id.device, WatchableFileSystem(open->fd)).first;
  }
  if (!known->second) return Fault::kNone;
  // The name as an open follows it (a link included).
  if (stat(name.c_str(), &st) != 0) return Fault::kNone;
  if (static_cast<uint64_t>(st.st_dev) != open->id.device ||
      static_cast<uint64_t>(st.st_ino) != open->id.inode) {
    return Fault::kNone;
  }
  *same = true;
  const bool forWrite = open->access != Access::kRead;
  const bool fcntlHeld = open->records ? FcntlCoversWholeFile(open->fd, forWrite, st.st_size)
                                       : FcntlConflicts(open->fd, forWrite, 0, 0);
  if (fcntlHeld ||
      FlockHeldSinceProbe(open->fd, open->id, forWrite, &open->flockProof, &open->flockFree)) {
    return Fault::kSharingViolation;
  }
  open->openedSize = st.st_size;
  return Fault::kNone;
}

Fault LinuxFileSystem::Truncate(Handle handle, int64_t length) {
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (open->kind != Impl::Kind::kFile || !open->regular) return Fault::kNone;
  if (open->access == Access::kRead) return Fault::kAccessDenied;
  if (length < 0) return Fault::kIo;
  open->openedSize = -1;
  int r;
  do {
    r = ftruncate(open->fd, static_cast<off_t>(length));
  } while (r != 0 && errno == EINTR);
  return r == 0 ? Fault::kNone : FaultOfErrno(errno);
}

Fault LinuxFileSystem::Length(Handle handle, int64_t* length) {
  *length = 0;
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (open->kind != Impl::Kind::kFile || !open->regular) return Fault::kNone;
  // Asked before any transfer, the size is the one the open saw a moment ago.
  if (open->openedSize >= 0) {
    *length = open->openedSize;
    open->openedSize = -1;
    return Fault::kNone;
  }
  struct stat st;
  if (fstat(open->fd, &st) != 0) return FaultOfErrno(errno);
  *length = static_cast<int64_t>(st.st_size);
  return Fault::kNone;
}

Fault LinuxFileSystem::Sync(Handle handle) {
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (open->kind != Impl::Kind::kFile || !open->regular) return Fault::kNone;
  if (fsync(open->fd) != 0 && errno != EINVAL) return FaultOfErrno(errno);
  return Fault::kNone;
}

namespace {

// How long the wait for a FIFO's reader sleeps between two looks at what
// it has taken; the reader going away wakes it at once.
constexpr int kDrainSleepMs = 100;

// The bytes in a FIFO that its reader has not taken; -1 when `fd` is no FIFO.
int64_t FifoUnread(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0) return -1;
  return n;
}

}  // namespace

int64_t LinuxFileSystem::Unread(Handle handle) {
  Impl::Open* open = impl_->Get(handle);
  if (open == nullptr || open->regular) return 0;
  if (open->cups) return open->cups->Unsent();
  return std::max<int64_t>(FifoUnread(open->fd), 0);
}

Fault LinuxFileSystem::Drain(Handle handle, int64_t* unread) {
  *unread = 0;
  Impl::Open* open = impl_->Get(handle);
  if (open == nullptr || open->regular) return Fault::kNone;
  if (open->cups) {
    const Fault f = open->cups->Submit(unread);
    return f == Fault::kNone ? f : FaultWithMessage(f, open->cups->Message());
  }
  for (;;) {
    const int64_t left = FifoUnread(open->fd);
    if (left <= 0) return Fault::kNone;
    // With no event asked for, poll still tells POLLERR: no reader is left.
    pollfd p = {open->fd, 0, 0};
    if ((poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0) || StopSignalled()) {
      *unread = left;
      return Fault::kWriteFault;
    }
    poll(&p, 1, kDrainSleepMs);  // wakes early when the reader goes, or on a signal
  }
}

int LinuxFileSystem::RegularFileDescriptor(Handle handle) {
  Impl::Open* open = impl_->Get(handle);
  if (open == nullptr || open->kind != Impl::Kind::kFile || !open->regular) return -1;
  // A watch set now must not be followed by the size the open saw before it.
  open->openedSize = -1;
  return open->fd;
}

Fault LinuxFileSystem::HandOverJob(Handle handle, int64_t keep, int64_t* unread) {
  Impl::Open* open = impl_->Get(handle);
  if (open == nullptr || !open->cups) return Drain(handle, unread);
  const Fault f = open->cups->Submit(unread, keep);
  return f == Fault::kNone ? f : FaultWithMessage(f, open->cups->Message());
}

int64_t LinuxFileSystem::TakeBack(Handle handle, int64_t bytes) {
  Impl::Open* open = impl_->Get(handle);
  return open != nullptr && open->cups ? open->cups->TakeBack(bytes) : 0;
}

Fault LinuxFileSystem::PrinterStatus(Handle handle) {
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (open->cups) {
    const Fault f = open->cups->Status();
    return f == Fault::kNone ? f : FaultWithMessage(f, open->cups->Message());
  }
  return open->kind == Impl::Kind::kPrinter ? QueryPrinterStatus(open->fd) : Fault::kNone;
}

// A regular file's names are its link count as the system has it now: a
// name made or removed since the open counts.
Fault LinuxFileSystem::Identify(Handle handle, FileId* id, int* names) {
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (names != nullptr) *names = 1;
  if (open->fd < 0) {
    // The null device, the console and a printer on a CUPS queue have no
    // descriptor of their own.
    *id = {0, open->kind == Impl::Kind::kNull      ? 1u
              : open->kind == Impl::Kind::kConsole ? 2u
                                                   : 10u + static_cast<uint64_t>(open->port)};
    return Fault::kNone;
  }
  struct stat st;
  if (open->regular) {
    *id = open->id;
    if (names != nullptr && fstat(open->fd, &st) == 0 && st.st_nlink > 1) {
      *names = static_cast<int>(std::min<nlink_t>(st.st_nlink, 1 << 20));
    }
    return Fault::kNone;
  }
  if (fstat(open->fd, &st) != 0) return FaultOfErrno(errno);
  *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return Fault::kNone;
}

Fault LinuxFileSystem::IdentifyName(const std::string& name, FileId* id) {
  const ResolvedName r = ResolveName(name);
  if (r.fault != Fault::kNone) return r.fault;
  struct stat st;
  if (stat(r.path.c_str(), &st) != 0) return FaultOfErrno(errno);
  *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return Fault::kNone;
}

Fault LinuxFileSystem::Match(const std::string& pattern, std::vector<std::string>* names) {
  names->clear();
  std::string directory, last;
  SplitPattern(pattern, &directory, &last);
  std::string dirPath = ".";
  if (!directory.empty()) {
    const ResolvedName r = ResolveName(directory);
    if (r.fault != Fault::kNone) return r.fault;
    struct stat st;
    if (!r.found || stat(r.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Fault::kPathNotFound;
    }
    dirPath = r.path;
  }
  DIR* dir = opendir(dirPath.c_str());
  if (dir == nullptr) return FaultOfErrno(errno);
  while (const dirent* e = readdir(dir)) {
    const std::string entry = e->d_name;
    // Hidden files and "." and ".." stay out (name_rules.h).
    if (!PatternTakesEntry(last, entry)) continue;
    struct stat st;
    if (stat(JoinPath(dirPath, entry).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names->push_back(directory + entry);
  }
  closedir(dir);
  std::sort(names->begin(), names->end());
  return Fault::kNone;
}

// The name itself is removed, never what a link leads to; the directories
// on the way are reached by the walk's rules, so that a planted link cannot
// point the removal elsewhere.
Fault LinuxFileSystem::Remove(const std::string& name) {
  const ResolvedName r = ResolveName(name);
  if (r.fault != Fault::kNone) return r.fault;
  if (!r.found) return Fault::kNotFound;
  WalkEnd end;
  if (Fault f = WalkName(r.path, false, &end); f != Fault::kNone) return f;
  if (!end.exists) return Fault::kNotFound;
  if (S_ISDIR(end.st.st_mode)) return Fault::kAccessDenied;
  if (S_ISREG(end.st.st_mode) &&
      faccessat(end.directory.get(), end.leaf.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
    return Fault::kAccessDenied;
  }
  if (unlinkat(end.directory.get(), end.leaf.c_str(), 0) != 0) return FaultOfErrno(errno);
  return Fault::kNone;
}

// Without a model, the one-monitor lock on the file replaced goes over to
// the new one. A model is reached by the walk's rules, as the file replaced
// is: a link another user planted lends it no owner.
Fault LinuxFileSystem::ReplaceFile(const std::string& name, const std::string& contents,
                                   const std::string& model) {
  const ResolvedName r = ResolveName(name);
  if (r.fault != Fault::kNone) return r.fault;
  ReplaceCalls calls;
  if (!model.empty()) {
    const ResolvedName m = ResolveName(model);
    WalkEnd like;
    const bool found = m.fault == Fault::kNone && m.found &&
                       WalkName(m.path, true, &like) == Fault::kNone && like.exists &&
                       S_ISREG(like.st.st_mode);
    return ReplaceWalked(r.path, contents, calls, nullptr, found ? &like.st : nullptr);
  }
  CarriedLock carried;
  carried.ids = impl_->directoryLocks.KeptFiles();
  const Fault f = ReplaceWalked(r.path, contents, calls, carried.ids.empty() ? nullptr : &carried);
  if (carried.fd >= 0) impl_->directoryLocks.Carried(carried.replaced, carried.fd, carried.now);
  return f;
}

Fault LinuxFileSystem::CheckReplace(const std::string& name) {
  const ResolvedName r = ResolveName(name);
  if (r.fault != Fault::kNone) return r.fault;
  return CheckReplaceWalked(r.path);
}

void LinuxFileSystem::RemoveStaleTemporaries(const std::string& directory) {
  const ResolvedName r = ResolveName(directory.empty() ? std::string(".") : directory);
  if (r.fault == Fault::kNone && r.found) RemoveReplaceTemporaries(r.path);
}

std::string LinuxFileSystem::AbsolutePath(const std::string& name) { return AbsolutePathOf(name); }

std::string LinuxFileSystem::FileSystemType(const std::string& name) {
  const ResolvedName r = ResolveName(name);
  return FileSystemTypeOf(r.path.empty() ? name : r.path);
}

// ---- The board directory ----

Fault LinuxFileSystem::LockDirectory(const std::string& directory, const std::string& keptFile,
                                     BoardLock* lock) {
  *lock = BoardLock{};
  // A name that does not open as it is spelt is looked up without regard
  // to case, as every other name.
  std::string path = directory.empty() ? "." : directory;
  struct stat st;
  if (path.find('\\') != std::string::npos || stat(path.c_str(), &st) != 0) {
    const ResolvedName r = ResolveName(path);
    if (r.fault != Fault::kNone || !r.found) {
      lock->reach = LockReach::kUnknown;  // nothing to lock
      return Fault::kNone;
    }
    path = r.path;
  }
  std::string kept;
  if (!keptFile.empty()) {
    const ResolvedName r = ResolveName(JoinPath(path, keptFile));
    if (r.fault == Fault::kNone && r.found) kept = r.path;
  }
  return impl_->directoryLocks.Take(path, kept, lock);
}

// ---- The board watch and stamps ----

Fault LinuxFileSystem::WatchBoard(const std::string& directory, BoardWatch* watch) {
  *watch = BoardWatch{};
  std::string path = directory.empty() ? "." : directory;
  struct stat st;
  if (path.find('\\') != std::string::npos || stat(path.c_str(), &st) != 0) {
    const ResolvedName r = ResolveName(path);
    if (r.fault != Fault::kNone) return r.fault;
    if (!r.found) return Fault::kPathNotFound;
    path = r.path;
  }
  return impl_->boardWatches.Add(path, watch);
}

bool LinuxFileSystem::TakeBoardChanges(const BoardWatch& watch) {
  return impl_->boardWatches.Take(watch);
}

bool LinuxFileSystem::BoardChangeWaiting(const BoardWatch& watch) {
  return impl_->boardWatches.Waiting(watch);
}

void LinuxFileSystem::EndBoardWatch(const BoardWatch& watch) { impl_->boardWatches.End(watch); }

Fault LinuxFileSystem::StampOf(const std::string& name, FileStamp* stamp) {
  *stamp = FileStamp{};
  const ResolvedName r = ResolveName(name);
  if (r.fault != Fault::kNone) return r.fault;
  if (!r.found) return Fault::kNone;
  struct stat st;
  if (stat(r.path.c_str(), &st) != 0) return errno == ENOENT ? Fault::kNone : FaultOfErrno(errno);
  stamp->exists = true;
  stamp->size = static_cast<int64_t>(st.st_size);
  stamp->changeNs = ChangeNs(st);
  return Fault::kNone;
}

SystemError LinuxFileSystem::LastSystemError() { return RecordedSystemError(); }

}  // namespace tavelo::host
