// The seams of files, the board directory and the printers on Linux. See
// files.h; the open files themselves, by kind, are in open_files.h.
#include "host/linux/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>

#include "host/cups.h"
#include "host/linux/access_check.h"
#include "host/linux/board_watch.h"
#include "host/linux/console_charset.h"
#include "host/linux/cups.h"
#include "host/linux/directory_lock.h"
#include "host/linux/file_locks.h"
#include "host/linux/file_system_kinds.h"
#include "host/linux/open_files.h"
#include "host/linux/paths.h"
#include "host/linux/printer_ports.h"
#include "host/linux/replace.h"
#include "host/linux/walk.h"
#include "host/name_rules.h"

namespace tavelo::host {

namespace {

std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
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
  explicit Impl(Terminal& c) : console(c) {}

  Terminal& console;  // takes what the console device is given
  // Each handle's open file, an object of its kind (open_files.h).
  std::map<Handle, std::unique_ptr<LinuxOpenFile>> handles;
  // Whether the file system of each device seen is a local one, asked once
  // per device (a mounted file system keeps its device number).
  std::map<uint64_t, bool> localDevices;
  // Whether a file of each device may be kept open in place of new opens.
  std::map<uint64_t, bool> keptOpenDevices;
  Handle nextHandle = 1;
  // A text's open with O_NOATIME was refused (EPERM): not the owner.
  bool noAtimeRefused = false;
  // The one-monitor locks of the board directories this file system holds.
  DirectoryLocks directoryLocks;
  BoardWatches boardWatches;
  // The print server, made when a port is first opened on a CUPS queue.
  std::unique_ptr<LinuxCups> cups;

  LinuxOpenFile* Get(Handle h) {
    auto it = handles.find(h);
    return it == handles.end() ? nullptr : it->second.get();
  }
  LinuxRegularFile* Regular(Handle h) {
    LinuxOpenFile* open = Get(h);
    return open == nullptr ? nullptr : open->Regular();
  }

  // Gives the open file a handle: what an open gives.
  void Add(std::unique_ptr<LinuxOpenFile> open, Opened* opened) {
    opened->handle = nextHandle++;
    opened->characterDevice = open->Regular() == nullptr;
    handles[opened->handle] = std::move(open);
  }
};

LinuxFileSystem::LinuxFileSystem(Terminal& console) : impl_(new Impl(console)) {
  // A printer FIFO whose reader went must fail its write, not end the program.
  signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit (ulimit -f) fails with EFBIG, a full
  // disk, instead of ending the program.
  signal(SIGXFSZ, SIG_IGN);
  // The lease a text is read under breaks with SIGCONT when another
  // process opens the text meanwhile, or with SIGIO where the signal could
  // not be chosen: counted, so that a read under a lease that broke is
  // checked, and so that SIGIO does not end the program.
  CountLeaseBreaks();
}

LinuxFileSystem::~LinuxFileSystem() {
  for (auto& [h, open] : impl_->handles) open->Close();
}

// ---- Files by name ----

// A file that is missing and to be created is created on the look-up that
// the failed open has just made of the same name, rather than scanning the
// directories for case variants again. That is what a fresh look-up would
// give unless the directory changed in the moment between, and such a
// change could as well have come between a fresh look-up and the create:
// the outcome is one the two look-ups could give too.
Fault LinuxFileSystem::Open(const std::string& name, const OpenOptions& how, Opened* opened) {
  *opened = Opened{};
  if (!how.create) return OpenExisting(name, how, opened, nullptr);
  ResolvedName lookup;
  const Fault f = OpenExisting(name, how, opened, &lookup);
  if (f != Fault::kNotFound) return f;
  const bool looked = lookup.fault == Fault::kNone && !lookup.path.empty();
  const Fault created = CreateResolved(looked ? lookup : ResolveName(name));
  opened->createFailed = created != Fault::kNone;
  if (opened->createFailed) return created;
  return OpenExisting(name, how, opened, nullptr);
}

// A file shared for reading (a message text) that a writer holds open
// without a lock is in the middle of being written, as much as a locked
// one: refused the same way, it is read when the writer has closed it.
// The open for an unshared regular file refuses anything else as missing,
// having opened it without waiting or not at all (a socket, a FIFO opened
// for writing without a reader); what stands there is then told by the
// walk.
Fault LinuxFileSystem::OpenExisting(const std::string& name, const OpenOptions& how, Opened* opened,
                                    ResolvedName* lookup) {
  const Access a = how.access;
  switch (how.role) {
    case FileRole::kAny:
      return OpenChecked(name, a, false, how.noFollow, opened, lookup, false, false);
    case FileRole::kShared:
      return OpenChecked(name, a, true, how.noFollow, opened, lookup, false, a == Access::kRead);
    case FileRole::kRecords:
      return OpenChecked(name, a, true, how.noFollow, opened, lookup, true, false);
    case FileRole::kUnshared: break;
  }
  const Fault f = OpenChecked(name, a, true, how.noFollow, opened, lookup, false, false);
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
  const bool text = regularOnly && writersHold && access == Access::kRead;
  // A text's read leaves its access time alone, where the system lets this
  // process (the file's owner, or CAP_FOWNER): no inode written back for
  // a read. Refused once, it is not asked for again in this run.
  const bool noAtime = text && !impl_->noAtimeRefused;
  const auto open = [&](const std::string& path) {
    WalkedOpen o = OpenWalking(path, noAtime ? flags | O_NOATIME : flags, !noFollow);
    if (noAtime && o.fd < 0 && o.fault == Fault::kNone && o.error == EPERM) {
      impl_->noAtimeRefused = true;
      o = OpenWalking(path, flags, !noFollow);
    }
    return o;
  };
  // A name that opens as it is spelt is its own exact match; only when it
  // does not is it looked up component by component. Either way the open
  // follows no link that another user could have planted (walk.h).
  WalkedOpen opened;
  if (name.find('\\') == std::string::npos) opened = open(name);
  if (opened.fd < 0 && (opened.fault == Fault::kNone || opened.fault == Fault::kPathNotFound)) {
    const ResolvedName r = ResolveName(name);
    if (lookup != nullptr) *lookup = r;
    if (r.fault != Fault::kNone) return r.fault;
    opened = open(r.path);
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
  const FileId id = IdOf(st);
  // Whether a short read has met the end of the file: on a local file
  // system, asked once per device.
  const auto shortReadIsEnd = [&] {
    auto known = impl_->localDevices.find(id.device);
    if (known == impl_->localDevices.end()) {
      known = impl_->localDevices.emplace(id.device, LocalFileSystem(fd)).first;
    }
    return known->second;
  };
  if (regular && text && st.st_size <= kWholeTextMost) {
    return OpenText(fd, st, id, shortReadIsEnd(), result);
  }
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
  if (!regular) {
    impl_->Add(std::make_unique<LinuxStreamFile>(access, fd), result);
    return Fault::kNone;
  }
  // The size seen now is no answer for an appended file, which others may
  // write to before this one asks.
  LinuxRegularFile::Found found;
  found.fd = fd;
  found.id = id;
  found.size = access == Access::kAppend ? -1 : st.st_size;
  found.shortReadIsEnd = shortReadIsEnd();
  found.records = records;
  if (noWriter) {
    found.provenChangeNs = ChangeNs(st);
    found.provenSize = st.st_size;
  }
  impl_->Add(std::make_unique<LinuxRegularFile>(access, std::move(found)), result);
  return Fault::kNone;
}

// A message text, read whole at its open under the lease that keeps every
// writer out (TakeTextLease), and closed at once: the close gives the lease
// back, and the report is printed from the bytes read, however long its
// printing takes. Only a file that no other descriptor has open (kSole)
// needs no more: nobody can hold a lock on it. Where others have it open
// for reading, a flock lock is looked for; where no lease can be had, every
// lock (LockedByOther), and the read is as good as a read made later.
//
// A break of the lease during the read (another process opening the text)
// makes that process wait until the close, unless the lease outlived the
// system's lease-break time (this process was frozen meanwhile): then the
// text's change time and size, asked again, tell whether a writer came;
// such a text is refused as held, and the next cycle reads it whole.
Fault LinuxFileSystem::OpenText(int fd, const struct stat& st, const FileId& id,
                                bool shortReadIsEnd, Opened* result) {
  const uint64_t breaks = LeaseBreaks();
  const TextLease lease = TakeTextLease(fd);
  const bool held = lease == TextLease::kWriters ||
                    (lease == TextLease::kReaders && FlockConflicts(fd, false)) ||
                    (lease == TextLease::kUnknown && LockedByOther(fd, false));
  if (held) {
    close(fd);
    return Fault::kSharingViolation;
  }
  LinuxRegularFile::Found found;
  found.id = id;
  found.size = st.st_size;
  found.shortReadIsEnd = shortReadIsEnd;
  found.copied = true;
  found.names = static_cast<int>(std::min<nlink_t>(st.st_nlink, 1 << 20));
  // One byte more than the file holds, so that a usual text is one read,
  // which comes back short at its end.
  std::string& bytes = found.bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t done = 0;
  for (;;) {
    const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const Fault f = FaultOfErrno(errno);
      close(fd);
      return f;
    }
    done += static_cast<std::size_t>(n);
    if (n == 0 || (shortReadIsEnd && done < bytes.size())) break;
    // Grown since the look at its size (no lease keeps writers out), or a
    // file system that hands out less than it has: read on.
    if (done == bytes.size()) bytes.resize(bytes.size() * 2);
  }
  bytes.resize(done);
  const bool leased = lease == TextLease::kSole || lease == TextLease::kReaders;
  if (leased && LeaseBreaks() != breaks) {
    struct stat now;
    if (fstat(fd, &now) != 0 || ChangeNs(now) != ChangeNs(st) || now.st_size != st.st_size) {
      close(fd);
      return Fault::kSharingViolation;
    }
  }
  // The close gives the lease back; the bytes are read, whatever it says.
  close(fd);
  impl_->Add(std::make_unique<LinuxRegularFile>(Access::kRead, std::move(found)), result);
  return Fault::kNone;
}

bool LinuxFileSystem::LookedLastAt(Handle handle) {
  const LinuxRegularFile* regular = impl_->Regular(handle);
  return regular != nullptr && regular->LookedLast();
}

Fault LinuxFileSystem::OpenDevice(Device device, Opened* opened) {
  *opened = Opened{};
  if (device == Device::kNull) {
    impl_->Add(std::make_unique<LinuxNullDevice>(), opened);
  } else {
    impl_->Add(std::make_unique<LinuxConsoleDevice>(impl_->console), opened);
  }
  return Fault::kNone;
}

// A port set to a CUPS queue prints through the server, in the board's
// character set where the job is text.
Fault LinuxFileSystem::OpenPrinter(int port, Opened* opened) {
  *opened = Opened{};
  const PrinterSetting setting = PrinterSettingOf(PrinterPath(port));
  if (setting.cups) {
    if (!impl_->cups) impl_->cups = std::make_unique<LinuxCups>();
    auto printer = std::make_shared<CupsPrinter>(*impl_->cups, setting,
                                                 BoardCharsetFromEnvironment(), impl_->console);
    if (Fault f = printer->Open(); f != Fault::kNone) {
      return FaultWithMessage(f, printer->Message());
    }
    impl_->Add(std::make_unique<LinuxCupsJob>(std::move(printer), port), opened);
    opened->jobLimit = kCupsJobMostBytes;
    return Fault::kNone;
  }
  int fd = -1;
  if (Fault f = OpenPrinterDevice(setting.target, &fd); f != Fault::kNone) return f;
  impl_->Add(std::make_unique<LinuxPrinterPort>(fd), opened);
  return Fault::kNone;
}

Fault LinuxFileSystem::CheckPrinter(int port, PrinterCheck* check) {
  *check = PrinterCheck{};
  const std::string variable = "TAVELO_LPT" + std::to_string(port);
  if (const char* v = std::getenv(variable.c_str()); v != nullptr && *v != '\0') {
    check->variable = variable;
  }
  check->setting = PrinterSettingOf(PrinterPath(port));
  if (check->setting.cups) {
    if (!impl_->cups) impl_->cups = std::make_unique<LinuxCups>();
    CupsPrinter printer(*impl_->cups, check->setting, BoardCharsetFromEnvironment(),
                        impl_->console);
    const Fault f = printer.Open(&check->state);
    check->queue = printer.queue();
    check->message = printer.Message();
    return f;
  }
  const std::string& path = check->setting.target;
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    check->systemError = path.empty() ? ENOENT : errno;
    check->status = Fault::kNoDevice;
    return Fault::kNoDevice;
  }
  check->exists = true;
  check->kind = KindOfFile(st.st_mode);
  if (S_ISFIFO(st.st_mode)) {
    // Its reader would see the end of its input at the close of a writer:
    // only the permission is looked at.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      check->systemError = errno;
      check->status = Fault::kAccessDenied;
      return Fault::kNoDevice;
    }
    return Fault::kNone;
  }
  if (!S_ISCHR(st.st_mode)) {
    check->status = Fault::kNoDevice;
    return Fault::kNoDevice;
  }
  int fd = -1;
  if (Fault f = OpenPrinterDevice(path, &fd); f != Fault::kNone) {
    check->systemError = RecordedSystemError().code;
    check->status = f;
    return f == Fault::kAccessDenied ? Fault::kNoDevice : f;
  }
  check->status = QueryPrinterStatus(fd);
  close(fd);
  return Fault::kNone;
}

// The handle is gone even when the close reports an error.
Fault LinuxFileSystem::Close(Handle handle) {
  auto it = impl_->handles.find(handle);
  if (it == impl_->handles.end()) return Fault::kIo;
  const std::unique_ptr<LinuxOpenFile> open = std::move(it->second);
  impl_->handles.erase(it);
  return open->Close();
}

Fault LinuxFileSystem::ReadAt(Handle handle, int64_t offset, void* buffer, std::size_t count,
                              std::size_t* done) {
  *done = 0;
  LinuxOpenFile* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (open->access() == Access::kWrite) return Fault::kAccessDenied;
  return open->Read(offset, static_cast<char*>(buffer), count, done);
}

Fault LinuxFileSystem::WriteAt(Handle handle, int64_t offset, const void* buffer, std::size_t count,
                               std::size_t* done) {
  *done = 0;
  LinuxOpenFile* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (open->access() == Access::kRead) return Fault::kAccessDenied;
  return open->Write(offset, static_cast<const char*>(buffer), count, done);
}

// On a file of records WriteAt itself tests the bytes; on another file the
// record write tests them here, flock locks included.
Fault LinuxFileSystem::WriteRecordAt(Handle handle, int64_t offset, const void* buffer,
                                     std::size_t count, std::size_t* done) {
  *done = 0;
  const LinuxRegularFile* regular = impl_->Regular(handle);
  if (regular != nullptr && regular->RecordWriteMeetsLock(offset, count)) {
    return Fault::kLockViolation;
  }
  return WriteAt(handle, offset, buffer, count, done);
}

// Only where the file open shows every change as soon as a new open
// would: on a network or user-space file system an open may fetch what the
// kept file's cache does not show yet. A name that needs the look-up
// without regard to case is opened again instead.
Fault LinuxFileSystem::StillOpenAs(Handle handle, const std::string& name, bool* same) {
  *same = false;
  LinuxRegularFile* regular = impl_->Regular(handle);
  if (regular == nullptr || name.find('\\') != std::string::npos) return Fault::kNone;
  auto known = impl_->keptOpenDevices.find(regular->id().device);
  if (known == impl_->keptOpenDevices.end()) {
    known = impl_->keptOpenDevices.emplace(regular->id().device, WatchableFileSystem(regular->fd()))
                .first;
  }
  if (!known->second) return Fault::kNone;
  return regular->StillOpenAs(name, same);
}

Fault LinuxFileSystem::Truncate(Handle handle, int64_t length) {
  LinuxOpenFile* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  LinuxRegularFile* regular = open->Regular();
  return regular == nullptr ? Fault::kNone : regular->Truncate(length);
}

Fault LinuxFileSystem::Length(Handle handle, int64_t* length) {
  *length = 0;
  LinuxOpenFile* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  LinuxRegularFile* regular = open->Regular();
  return regular == nullptr ? Fault::kNone : regular->Length(length);
}

Fault LinuxFileSystem::Sync(Handle handle) {
  LinuxOpenFile* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  LinuxRegularFile* regular = open->Regular();
  return regular == nullptr ? Fault::kNone : regular->Sync();
}

int64_t LinuxFileSystem::Unread(Handle handle) {
  LinuxOpenFile* open = impl_->Get(handle);
  return open == nullptr ? 0 : open->Unread();
}

Fault LinuxFileSystem::Drain(Handle handle, int64_t* unread) {
  *unread = 0;
  LinuxOpenFile* open = impl_->Get(handle);
  return open == nullptr ? Fault::kNone : open->Drain(unread);
}

int LinuxFileSystem::RegularFileDescriptor(Handle handle) {
  LinuxRegularFile* regular = impl_->Regular(handle);
  return regular == nullptr ? -1 : regular->WatchedDescriptor();
}

Fault LinuxFileSystem::HandOverJob(Handle handle, int64_t keep, int64_t* unread) {
  *unread = 0;
  LinuxOpenFile* open = impl_->Get(handle);
  return open == nullptr ? Fault::kNone : open->HandOver(keep, unread);
}

int64_t LinuxFileSystem::TakeBack(Handle handle, int64_t bytes) {
  LinuxOpenFile* open = impl_->Get(handle);
  return open == nullptr ? 0 : open->TakeBack(bytes);
}

Fault LinuxFileSystem::PrinterStatus(Handle handle) {
  LinuxOpenFile* open = impl_->Get(handle);
  return open == nullptr ? Fault::kIo : open->Status();
}

Fault LinuxFileSystem::Identify(Handle handle, FileId* id, int* names) {
  LinuxOpenFile* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (names != nullptr) *names = 1;
  return open->Identify(id, names);
}

Fault LinuxFileSystem::IdentifyName(const std::string& name, FileId* id) {
  const ResolvedName r = ResolveName(name);
  if (r.fault != Fault::kNone) return r.fault;
  struct stat st;
  if (stat(r.path.c_str(), &st) != 0) return FaultOfErrno(errno);
  *id = IdOf(st);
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
  AnonymousTemporary anonymous{FixedTemporaryName(name),
                               impl_->directoryLocks.ExclusiveDirectories()};
  const AnonymousTemporary* temporary = anonymous.directories.empty() ? nullptr : &anonymous;
  if (!model.empty()) {
    const ResolvedName m = ResolveName(model);
    WalkEnd like;
    const bool found = m.fault == Fault::kNone && m.found &&
                       WalkName(m.path, true, &like) == Fault::kNone && like.exists &&
                       S_ISREG(like.st.st_mode);
    return ReplaceWalked(r.path, contents, calls, nullptr, found ? &like.st : nullptr, temporary);
  }
  CarriedLock carried;
  carried.ids = impl_->directoryLocks.KeptFiles();
  const Fault f = ReplaceWalked(r.path, contents, calls, carried.ids.empty() ? nullptr : &carried,
                                nullptr, temporary);
  if (carried.fd >= 0) impl_->directoryLocks.Carried(carried.replaced, carried.fd, carried.now);
  return f;
}

Fault LinuxFileSystem::CheckReplace(const std::string& name) {
  const ResolvedName r = ResolveName(name);
  if (r.fault != Fault::kNone) return r.fault;
  return CheckReplaceWalked(r.path);
}

void LinuxFileSystem::RemoveStaleTemporaries(const std::string& directory,
                                             const std::vector<std::string>& replaced) {
  const ResolvedName r = ResolveName(directory.empty() ? std::string(".") : directory);
  if (r.fault == Fault::kNone && r.found) {
    RemoveReplaceTemporaries(r.path, replaced, impl_->directoryLocks.ExclusiveDirectories());
  }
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

Fault LinuxFileSystem::CheckAccess(const std::string& name, AccessCheck* check) {
  return CheckAccessOf(name, check);
}

SystemError LinuxFileSystem::LastSystemError() { return RecordedSystemError(); }

}  // namespace tavelo::host
