// The Linux host. Files are reached through case-insensitive names
// (linux_paths), checked for the locks of other processes (file_locks) and
// written with pread/pwrite; the console is standard output, filtered on a
// terminal (console_filter); the keyboard is standard input, in raw mode on
// a terminal (terminal) with its escape sequences decoded (key_decoder);
// the printer is a device or FIFO (printer).
#include "platform/linux_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>

#include "platform/console_filter.h"
#include "platform/directory_lock.h"
#include "platform/file_locks.h"
#include "platform/key_decoder.h"
#include "platform/linux_file_systems.h"
#include "platform/linux_paths.h"
#include "platform/linux_replace.h"
#include "platform/linux_walk.h"
#include "platform/linux_watch.h"
#include "platform/name_rules.h"
#include "platform/printer.h"
#include "platform/terminal.h"

namespace tavelo::platform {

namespace {

// ESC with nothing after it within this time is the ESC key itself.
constexpr int64_t kEscapeWaitMs = 50;
constexpr std::size_t kReadChunk = 512;
// Written data is sent on its way to the disk every so many bytes, so that
// the sync the program makes before it rewrites the state file has little
// left to wait for.
constexpr int64_t kWritebackChunk = 1 << 20;

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Once a stop is asked for, a descriptor that cannot take bytes at once is
// given up on: a write of at most PIPE_BUF bytes to a pipe that has room
// does not block.
bool WritableNow(int fd) {
  pollfd p = {fd, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0 && (p.revents & POLLERR) == 0;
}

// Writes all bytes, going on after partial writes and interruptions. On a
// failure returns false with errno set; *done tells how much was written.
// A stoppable write (anything but the program's own regular files) gives
// up with EINTR once a stop signal has come: a pipe nobody reads or a
// stalled device cannot keep the program from ending.
bool WriteAll(int fd, const char* bytes, std::size_t count, std::size_t* done,
              bool stoppable = true) {
  *done = 0;
  while (*done < count) {
    std::size_t chunk = count - *done;
    if (stoppable && StopSignalled()) {
      if (!WritableNow(fd)) {
        errno = EINTR;
        return false;
      }
      chunk = std::min<std::size_t>(chunk, PIPE_BUF);
    }
    const ssize_t n = write(fd, bytes + *done, chunk);
    if (n > 0) {
      *done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // A descriptor someone left non-blocking: wait until it takes more.
      pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, 1000);
    } else {
      if (n == 0) errno = ENOSPC;
      return false;
    }
  }
  return true;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

}  // namespace

void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is this one: 0, 1 and 2 are filled in order.
    const int opened = OpenRetrying("/dev/null", O_RDWR | O_NOCTTY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

struct LinuxHost::Impl {
  enum class Kind : uint8_t { kFile, kNull, kConsole, kPrinter };
  struct Open {
    Kind kind = Kind::kFile;
    int fd = -1;
    Access access = Access::kRead;
    bool regular = false;         // a regular disk file (anything else is a device)
    FileId id{};                  // files: the device and inode, which an open file keeps
    int64_t openedSize = -1;      // files: the size the open saw, until the first transfer
    bool shortReadIsEnd = false;  // regular files: a read that comes back short met the end
    int64_t unsent = 0;           // files: bytes written since the last start of a writeback
    // Files of OpenRecordFile: only whole-file locks were tested at the
    // open; each transfer tests the bytes it moves.
    bool records = false;
    // StillOpenAs's proof that its flock probe need not be made again: a
    // watch, set before a probe that found the file free, that counts any
    // change and any process's open of the file.
    Watch flockProof = kNoWatch;
    bool flockFree = false;  // the last probe under that watch found the file free
  };

  explicit Impl(const HostStreams& s) : streams(s) {}

  HostStreams streams;
  std::map<Handle, Open> handles;
  // Whether the file system of each device seen is a local one, asked once
  // per device (a mounted file system keeps its device number).
  std::map<uint64_t, bool> localDevices;
  // Whether a file of each device may be kept open in place of new opens.
  std::map<uint64_t, bool> keptOpenDevices;
  Handle nextHandle = 1;
  // The one-monitor locks of the board directories this host holds.
  DirectoryLocks directoryLocks;

  bool outputIsTerminal = false;
  bool outputBroken = false;  // standard output is a pipe whose reader went
  ConsoleCharset charset;     // how the console shows bytes on a terminal
  bool lineOpen = false;      // the last byte sent to the terminal was no line feed
  bool rowsAsked = false;
  int rows = 0;

  bool inputIsTerminal = false;
  bool rawTried = false;
  bool rawEntered = false;
  bool inputEnded = false;
  KeyDecoder decoder;
  int64_t incompleteSince = -1;  // when the decoder began waiting for the rest of a sequence
  std::string plain;             // bytes of a redirected standard input not yet taken
  std::size_t plainAt = 0;

  Open* Get(Handle h) {
    auto it = handles.find(h);
    return it == handles.end() ? nullptr : &it->second;
  }

  Handle Add(const Open& open) {
    const Handle h = nextHandle++;
    handles[h] = open;
    return h;
  }

  void Out(int fd, std::string_view bytes) {
    if (fd == streams.output && !bytes.empty()) lineOpen = bytes.back() != '\n';
    std::size_t done = 0;
    if (!WriteAll(fd, bytes.data(), bytes.size(), &done) && errno == EPIPE &&
        fd == streams.output) {
      outputBroken = true;
    }
  }

  void Console(std::string_view bytes) {
    if (outputIsTerminal) {
      Out(streams.output, FilterForTerminal(bytes, charset));
    } else {
      Out(streams.output, bytes);
    }
  }

  // The keyboard terminal, in raw mode, when this process may use it now.
  bool UseTerminal() {
    if (!MayUseTerminal(streams.input)) return false;
    if (!rawTried) {
      rawTried = true;
      unsigned char erase = 0x7F;
      rawEntered = EnterRawMode(streams.input, &erase);
      if (rawEntered) decoder = KeyDecoder(erase);
    }
    return true;
  }

  // Reads what is waiting on standard input without blocking, appending it
  // to *into; sets inputEnded at the end of the input.
  void ReadWaiting(std::string* into, bool terminal) {
    for (int rounds = 0; rounds < 16; ++rounds) {
      pollfd p = {streams.input, POLLIN, 0};
      const int r = poll(&p, 1, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return;
      if (!(p.revents & POLLIN)) {
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) inputEnded = true;
        return;
      }
      char buffer[kReadChunk];
      const ssize_t n = read(streams.input, buffer, sizeof buffer);
      if (n > 0) {
        into->append(buffer, static_cast<std::size_t>(n));
        if (!terminal) return;  // one chunk at a time is enough
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      // A terminal in raw mode reads 0 bytes when nothing is typed; only a
      // hang-up ends it. Anywhere else 0 is the end of the input.
      if (n == 0 && terminal && !(p.revents & POLLHUP)) return;
      inputEnded = true;
      return;
    }
  }

  KeyRead ReadPlainKey() {
    if (plainAt == plain.size() && !inputEnded) {
      plain.clear();
      plainAt = 0;
      ReadWaiting(&plain, false);
    }
    if (plainAt < plain.size()) return {KeyRead::Status::kKey, plain.substr(plainAt++, 1)};
    if (inputEnded) return {KeyRead::Status::kEnded, ""};
    return {};
  }

  KeyRead ReadTerminalKey() {
    if (!UseTerminal()) return {};
    if (!inputEnded) {
      std::string bytes;
      ReadWaiting(&bytes, true);
      decoder.Feed(bytes);
    }
    const bool settle =
        inputEnded || (incompleteSince >= 0 && MonotonicMs() - incompleteSince >= kEscapeWaitMs);
    std::string key;
    switch (decoder.Next(settle, &key)) {
      case KeyDecoder::Step::kKey: incompleteSince = -1; return {KeyRead::Status::kKey, key};
      case KeyDecoder::Step::kDropped: incompleteSince = -1; return {};
      case KeyDecoder::Step::kIncomplete:
        if (incompleteSince < 0) incompleteSince = MonotonicMs();
        return {};
      case KeyDecoder::Step::kEmpty: break;
    }
    return inputEnded ? KeyRead{KeyRead::Status::kEnded, ""} : KeyRead{};
  }

  void Wait(int milliseconds) {
    int timeout = std::max(milliseconds, 0);
    if (inputIsTerminal) {
      if (!MayUseTerminal(streams.input)) {
        poll(nullptr, 0, timeout);  // a background job only sleeps
        return;
      }
      if (decoder.HasBytes()) {
        if (incompleteSince < 0) return;  // a key is waiting
        const int64_t left = kEscapeWaitMs - (MonotonicMs() - incompleteSince);
        if (left <= 0) return;
        timeout = static_cast<int>(std::min<int64_t>(timeout, left));
      }
    } else if (plainAt < plain.size()) {
      return;
    }
    if (inputEnded) return;
    pollfd p = {streams.input, POLLIN, 0};
    poll(&p, 1, timeout);  // returns early on input, its end, or a signal
  }
};

LinuxHost::LinuxHost() : LinuxHost(HostStreams{}) {}

LinuxHost::LinuxHost(const HostStreams& streams) : impl_(new Impl(streams)) {
  tzset();
  // A printer FIFO whose reader went must fail its write, not end the program.
  signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit (ulimit -f) fails with EFBIG, a full
  // disk, instead of ending the program.
  signal(SIGXFSZ, SIG_IGN);
  if (streams.handleSignals) InstallSignalHandlers();
  impl_->outputIsTerminal = isatty(streams.output) == 1;
  std::string ignored;
  impl_->charset = ConsoleCharsetFromEnvironment(&ignored).value_or(ConsoleCharset{});
  impl_->inputIsTerminal = isatty(streams.input) == 1;
  // Raw mode at once, so that keys typed before the first read are neither
  // echoed nor held back for a line end.
  if (impl_->inputIsTerminal) impl_->UseTerminal();
}

LinuxHost::~LinuxHost() {
  // The shell's prompt comes at the start of a line.
  if (impl_->outputIsTerminal && impl_->lineOpen) impl_->Out(impl_->streams.output, "\r\n");
  for (auto& [h, open] : impl_->handles) {
    EndProcessWatch(open.flockProof, open.fd);
    if (open.fd >= 0) close(open.fd);
  }
  if (impl_->rawEntered) RestoreTerminal();
}

// ---- Files ----

Fault LinuxHost::OpenFile(const std::string& name, Access access, Handle* handle) {
  return OpenChecked(name, access, false, false, handle);
}

Fault LinuxHost::OpenRegularFile(const std::string& name, Access access, bool noFollow,
                                 Handle* handle) {
  return OpenChecked(name, access, true, noFollow, handle);
}

// The open for regular files refuses anything else as missing, having
// opened it without waiting or not at all (a socket, a FIFO opened for
// writing without a reader); what stands there is then told by the walk.
Fault LinuxHost::OpenUnsharedRegularFile(const std::string& name, Access access, Handle* handle) {
  const Fault f = OpenChecked(name, access, true, false, handle);
  if (f != Fault::kNotFound) return f;
  const ResolvedName r = ResolveName(name);
  WalkEnd end;
  if (r.fault != Fault::kNone || !r.found || WalkName(r.path, true, &end) != Fault::kNone ||
      !end.exists || S_ISREG(end.st.st_mode)) {
    return f;
  }
  return FaultWithFinding(Fault::kNotRegular, KindOfFile(end.st.st_mode));
}

Fault LinuxHost::OpenRecordFile(const std::string& name, Access access, Handle* handle) {
  return OpenChecked(name, access, true, false, handle, nullptr, true);
}

Fault LinuxHost::OpenChecked(const std::string& name, Access access, bool regularOnly,
                             bool noFollow, Handle* handle, ResolvedName* lookup, bool records) {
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
  if (regular &&
      (records ? FcntlCoversWholeFile(fd, forWrite, st.st_size) || FlockConflicts(fd, forWrite)
               : LockedByOther(fd, forWrite))) {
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
  *handle = impl_->Add(open);
  return Fault::kNone;
}

namespace {

// CreateFile on the look-up of its name.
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

Fault LinuxHost::CreateFile(const std::string& name) { return CreateResolved(ResolveName(name)); }

// The create rests on the look-up that the failed open has just made of the
// same name, rather than scanning the directories for case variants again.
// That is what a fresh look-up would give unless the directory changed in
// the moment between, and such a change could as well have come between a
// fresh look-up and the create: the outcome is one the two look-ups could
// give too.
Fault LinuxHost::OpenCreatingFile(const std::string& name, Access access, bool regularOnly,
                                  bool noFollow, Handle* handle, bool* createFailed) {
  *createFailed = false;
  ResolvedName lookup;
  const Fault f = OpenChecked(name, access, regularOnly, noFollow, handle, &lookup);
  if (f != Fault::kNotFound) return f;
  const bool looked = lookup.fault == Fault::kNone && !lookup.path.empty();
  const Fault created = looked ? CreateResolved(lookup) : CreateFile(name);
  *createFailed = created != Fault::kNone;
  if (*createFailed) return created;
  return OpenChecked(name, access, regularOnly, noFollow, handle);
}

Fault LinuxHost::OpenNull(Handle* handle) {
  *handle = impl_->Add({Impl::Kind::kNull, -1, Access::kReadWrite, false});
  return Fault::kNone;
}

Fault LinuxHost::OpenConsole(Handle* handle) {
  *handle = impl_->Add({Impl::Kind::kConsole, -1, Access::kReadWrite, false});
  return Fault::kNone;
}

Fault LinuxHost::OpenPrinter(int port, Handle* handle) {
  int fd = -1;
  if (Fault f = OpenPrinterDevice(PrinterPath(port), &fd); f != Fault::kNone) return f;
  *handle = impl_->Add({Impl::Kind::kPrinter, fd, Access::kWrite, false});
  return Fault::kNone;
}

Fault LinuxHost::Close(Handle handle) {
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

Fault LinuxHost::ReadAt(Handle handle, int64_t offset, void* buffer, std::size_t count,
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
  return Fault::kNone;
}

Fault LinuxHost::WriteAt(Handle handle, int64_t offset, const void* buffer, std::size_t count,
                         std::size_t* done) {
  *done = 0;
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (open->access == Access::kRead) return Fault::kAccessDenied;
  const char* bytes = static_cast<const char*>(buffer);
  switch (open->kind) {
    case Impl::Kind::kNull: *done = count; return Fault::kNone;
    case Impl::Kind::kConsole:
      impl_->Console(std::string_view(bytes, count));
      *done = count;
      return Fault::kNone;
    case Impl::Kind::kPrinter:
      if (!WriteAll(open->fd, bytes, count, done)) {
        const int error = errno;
        const Fault status = error == EIO ? QueryPrinterStatus(open->fd) : Fault::kNone;
        return FaultOfPrinterWrite(error, status);
      }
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

Fault LinuxHost::WriteRecordAt(Handle handle, int64_t offset, const void* buffer, std::size_t count,
                               std::size_t* done) {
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
Fault LinuxHost::StillOpenAs(Handle handle, const std::string& name, bool* same) {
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

Fault LinuxHost::Truncate(Handle handle, int64_t length) {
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

Fault LinuxHost::Length(Handle handle, int64_t* length) {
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

Fault LinuxHost::Sync(Handle handle) {
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (open->kind != Impl::Kind::kFile || !open->regular) return Fault::kNone;
  if (fsync(open->fd) != 0 && errno != EINVAL) return FaultOfErrno(errno);
  return Fault::kNone;
}

bool LinuxHost::IsCharacterDevice(Handle handle) {
  Impl::Open* open = impl_->Get(handle);
  return open != nullptr && !open->regular;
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

int64_t LinuxHost::Unread(Handle handle) {
  Impl::Open* open = impl_->Get(handle);
  if (open == nullptr || open->regular) return 0;
  return std::max<int64_t>(FifoUnread(open->fd), 0);
}

Fault LinuxHost::Drain(Handle handle, int64_t* unread) {
  *unread = 0;
  Impl::Open* open = impl_->Get(handle);
  if (open == nullptr || open->regular) return Fault::kNone;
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

int LinuxHost::RegularFileDescriptor(Handle handle) {
  Impl::Open* open = impl_->Get(handle);
  if (open == nullptr || open->kind != Impl::Kind::kFile || !open->regular) return -1;
  // A watch set now must not be followed by the size the open saw before it.
  open->openedSize = -1;
  return open->fd;
}

Fault LinuxHost::PrinterStatus(Handle handle) {
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  return open->kind == Impl::Kind::kPrinter ? QueryPrinterStatus(open->fd) : Fault::kNone;
}

Fault LinuxHost::Identify(Handle handle, FileId* id) {
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (open->fd < 0) {
    // The null device and the console have no descriptor of their own.
    *id = {0, open->kind == Impl::Kind::kNull ? 1u : 2u};
    return Fault::kNone;
  }
  if (open->regular) {
    *id = open->id;
    return Fault::kNone;
  }
  struct stat st;
  if (fstat(open->fd, &st) != 0) return FaultOfErrno(errno);
  *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return Fault::kNone;
}

Fault LinuxHost::IdentifyName(const std::string& name, FileId* id) {
  const ResolvedName r = ResolveName(name);
  if (r.fault != Fault::kNone) return r.fault;
  struct stat st;
  if (stat(r.path.c_str(), &st) != 0) return FaultOfErrno(errno);
  *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return Fault::kNone;
}

Fault LinuxHost::Match(const std::string& pattern, std::vector<std::string>* names) {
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
Fault LinuxHost::Remove(const std::string& name) {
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

Fault LinuxHost::ReplaceFile(const std::string& name, const std::string& contents) {
  const ResolvedName r = ResolveName(name);
  if (r.fault != Fault::kNone) return r.fault;
  ReplaceCalls calls;
  return ReplaceWalked(r.path, contents, calls);
}

Fault LinuxHost::CheckReplace(const std::string& name) {
  const ResolvedName r = ResolveName(name);
  if (r.fault != Fault::kNone) return r.fault;
  return CheckReplaceWalked(r.path);
}

void LinuxHost::RemoveStaleTemporaries(const std::string& directory) {
  const ResolvedName r = ResolveName(directory.empty() ? std::string(".") : directory);
  if (r.fault == Fault::kNone && r.found) RemoveReplaceTemporaries(r.path);
}

std::string LinuxHost::AbsolutePath(const std::string& name) { return AbsolutePathOf(name); }

std::string LinuxHost::FileSystemType(const std::string& name) {
  const ResolvedName r = ResolveName(name);
  return FileSystemTypeOf(r.path.empty() ? name : r.path);
}

// ---- The board directory ----

Fault LinuxHost::LockDirectory(const std::string& directory, int* holder) {
  *holder = 0;
  // A name that does not open as it is spelt is looked up without regard
  // to case, as every other name.
  std::string path = directory.empty() ? "." : directory;
  struct stat st;
  if (path.find('\\') != std::string::npos || stat(path.c_str(), &st) != 0) {
    const ResolvedName r = ResolveName(path);
    if (r.fault != Fault::kNone || !r.found) return Fault::kNone;
    path = r.path;
  }
  return impl_->directoryLocks.Take(path, holder);
}

// ---- Standard streams ----

void LinuxHost::WriteConsole(const std::string& bytes) { impl_->Console(bytes); }

void LinuxHost::WriteStandardOutput(const std::string& bytes) {
  impl_->Out(impl_->streams.output, bytes);
}

void LinuxHost::WriteStandardError(const std::string& bytes) {
  impl_->Out(impl_->streams.error, bytes);
}

// ---- Keyboard ----

KeyRead LinuxHost::ReadKey() {
  return impl_->inputIsTerminal ? impl_->ReadTerminalKey() : impl_->ReadPlainKey();
}

void LinuxHost::WaitForKey(int milliseconds) {
  if (StopRequested()) return;
  impl_->Wait(milliseconds);
}

// ---- Clock ----

LocalTime LinuxHost::Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t = {};
  const time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &t);
  LocalTime now;
  now.year = t.tm_year + 1900;
  now.month = t.tm_mon + 1;
  now.day = t.tm_mday;
  now.hour = t.tm_hour;
  now.minute = t.tm_min;
  now.second = t.tm_sec;
  now.hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  return now;
}

// ---- Process ----

bool LinuxHost::StopRequested() { return StopSignalled() || impl_->outputBroken; }

// ---- Console size, fault reasons, character set ----

int LinuxHost::TerminalRows() {
  if (!impl_->outputIsTerminal) return 0;
  // Without the program's own SIGWINCH handler every call asks afresh.
  if (!impl_->rowsAsked || !impl_->streams.handleSignals || TakeWindowChange()) {
    impl_->rowsAsked = true;
    impl_->rows = TerminalRowsOf(impl_->streams.output);
  }
  return impl_->rows;
}

SystemError LinuxHost::LastSystemError() { return RecordedSystemError(); }

void LinuxHost::SetConsoleCharset(const ConsoleCharset& charset) { impl_->charset = charset; }

}  // namespace tavelo::platform
