// The in-memory host used by the tests. See fake_host.h for what it models.
#include "platform/fake_host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>

#include "platform/civil_date.h"
#include "platform/name_rules.h"

namespace tavelo::platform {

namespace {

// A wait loop that never ends would hang the test; past these limits the
// fake throws so that the test fails instead.
constexpr int64_t kMaxWaits = 10'000'000;
constexpr int64_t kMsPerDay = 86'400'000;
constexpr int64_t kMaxWaitedMs = 366 * kMsPerDay;
// As the kernel's own limit of links in one name.
constexpr int kMaxLinks = 40;
// The process's user, and the owner of every file the test makes, unless
// the test says otherwise.
constexpr uint32_t kDefaultUser = 1000;

int64_t ToMs(const LocalTime& t) {
  const int64_t days = DaysFromCivil(t.year, t.month, t.day);
  return ((days * 24 + t.hour) * 60 + t.minute) * 60'000 + t.second * 1000 + t.hundredths * 10;
}

LocalTime FromMs(int64_t ms) {
  int64_t days = ms / kMsPerDay;
  int64_t rest = ms % kMsPerDay;
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  LocalTime t;
  CivilFromDays(days, &t.year, &t.month, &t.day);
  t.hour = static_cast<int>(rest / 3'600'000);
  t.minute = static_cast<int>(rest / 60'000 % 60);
  t.second = static_cast<int>(rest / 1000 % 60);
  t.hundredths = static_cast<int>(rest % 1000 / 10);
  return t;
}

}  // namespace

struct FakeHost::Impl {
  struct Entry;
  using Dir = std::map<std::string, std::shared_ptr<Entry>>;
  struct Entry {
    bool isDir = false;
    std::string data;
    bool readOnly = false;
    std::vector<HeldLock> holds;  // other programs' locks on the file
    uint64_t inode = 0;
    uint64_t changes = 0;  // bumped by every change a watch must see
    Dir children;
    uint32_t owner = 0;
    bool isLink = false;  // a symbolic link to linkTarget
    std::string linkTarget;
    Finding special = Finding::kNone;         // a FIFO, device or socket
    std::shared_ptr<FakeFileSystem> mounted;  // a directory a file system is mounted on
    bool Regular() const { return !isDir && !isLink && special == Finding::kNone; }
  };
  enum class Kind : uint8_t { kFile, kNull, kConsole, kPrinter, kSpecial };
  struct Open {
    Kind kind = Kind::kFile;
    std::shared_ptr<Entry> file;
    std::string name;
    Access access = Access::kRead;
    int port = 0;
    bool records = false;  // opened by OpenRecordFile: transfers test their bytes
  };
  struct Key {
    std::string key;
    int64_t due = 0;
  };

  Entry root;
  uint64_t nextInode = 1;
  uint32_t userId = kDefaultUser;
  FakeFileSystem rootFileSystem;
  std::map<Handle, Open> handles;
  Handle nextHandle = 5;
  std::vector<FaultRule> rules;
  SystemError systemError;  // the code of the last injected fault that had one
  int terminalRows = 0;

  struct WatchState {
    std::shared_ptr<Entry> file;
    uint64_t changes = 0;
  };
  bool watching = true;
  std::map<Watch, WatchState> watches;
  Watch nextWatch = 1;
  std::function<void(const std::string&, int64_t)> readHook;
  int64_t fileReads = 0;
  int64_t fileBytesAsked = 0;

  bool printerPresent = true;
  Fault printerStatus = Fault::kNone;
  std::string printerOutput;
  int64_t printerReaderTakes = -1;

  int64_t clockMs = ToMs(LocalTime{});
  int64_t elapsedMs = 0;  // advanced by Advance and WaitForKey, not by SetTime
  int64_t waitedMs = 0;   // waited since the test last set or moved the clock
  std::deque<Key> keys;
  bool inputEnded = false;
  int64_t waitCount = 0;
  int64_t readKeyCount = 0;

  std::string console, standardOutput, standardError;
  int64_t consoleWrites = 0;
  bool stopRequested = false;
  int directoryHolder = 0;
  std::vector<Service> calls;  // every call that can fail, in order
  int64_t failCall = 0;        // the call the sweep fails (0: none)
  Fault failFault = Fault::kNone;
  std::string workingDirectory = "/board";
  int64_t syncCount = 0;

  // Looks a component up in a directory: exact match first, else the single
  // entry differing only in case.
  static Dir::iterator Find(Dir& dir, const std::string& component) {
    auto it = dir.find(component);
    if (it != dir.end()) return it;
    auto found = dir.end();
    for (auto i = dir.begin(); i != dir.end(); ++i) {
      if (SameIgnoringCase(i->first, component)) {
        if (found != dir.end()) return dir.end();
        found = i;
      }
    }
    return found;
  }

  // Where a name leads: the directories from the working directory down to
  // the one that holds the last name, that name (as spelt there; as given
  // when it is missing) and its entry (null when missing).
  struct Found {
    std::vector<Entry*> path;
    std::string leaf;
    std::shared_ptr<Entry> entry;
    Dir& dir() const { return path.back()->children; }
  };

  // Walks `parts` from the directories `path` ("." stays, ".." goes up, but
  // not above the working directory); a link on the way, and the last one
  // when followLast is set, is followed. With `checked` a link is followed
  // only by the Linux host's rule (its owner is the process's user or owns
  // the file at the end of its chain); set-up and inspection follow every
  // link. kPathNotFound when a directory on the way is missing, names a
  // file, or the links go round.
  Fault Walk(std::vector<Entry*> path, const std::vector<std::string>& parts, bool followLast,
             bool checked, int* links, Found* out) {
    if (parts.empty()) return Fault::kNotFound;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      if (parts[i] == ".") continue;
      if (parts[i] == "..") {
        if (path.size() == 1) return Fault::kPathNotFound;
        path.pop_back();
        continue;
      }
      auto it = Find(path.back()->children, parts[i]);
      if (it == path.back()->children.end()) return Fault::kPathNotFound;
      std::shared_ptr<Entry> e = it->second;
      if (e->isLink) {
        Found target;
        if (Fault f = FollowLink(path, *e, checked, links, &target); f != Fault::kNone) return f;
        if (!target.entry || !target.entry->isDir) return Fault::kPathNotFound;
        path = std::move(target.path);
        if (target.leaf != ".") path.push_back(target.entry.get());
        continue;
      }
      if (!e->isDir) return Fault::kPathNotFound;
      path.push_back(e.get());
    }
    const std::string& last = parts.back();
    if (last == "." || last == "..") {
      if (last == "..") {
        if (path.size() == 1) return Fault::kPathNotFound;
        path.pop_back();
      }
      // The directory itself, held by the tree (the pointer owns nothing).
      out->entry = std::shared_ptr<Entry>(std::shared_ptr<Entry>(), path.back());
      out->leaf = ".";
      out->path = std::move(path);
      return Fault::kNone;
    }
    auto it = Find(path.back()->children, last);
    if (it == path.back()->children.end()) {
      out->path = std::move(path);
      out->leaf = last;
      out->entry = nullptr;
      return Fault::kNone;
    }
    if (it->second->isLink && followLast) {
      const std::shared_ptr<Entry> link = it->second;
      return FollowLink(std::move(path), *link, checked, links, out);
    }
    out->leaf = it->first;
    out->entry = it->second;
    out->path = std::move(path);
    return Fault::kNone;
  }

  // The link `link`, a name in the directories `path`, followed to the end
  // of its chain.
  Fault FollowLink(std::vector<Entry*> path, const Entry& link, bool checked, int* links,
                   Found* out) {
    if (--*links < 0) return Fault::kPathNotFound;
    // A link with a second name counts as its directory owner's, as on Linux.
    if (checked && NameCount(&link, root.children) > 1 && path.back()->owner != link.owner) {
      Record(0, Finding::kForeignLink);
      return Fault::kLinkRefused;
    }
    if (!link.linkTarget.empty() && IsNameSeparator(link.linkTarget[0])) path.resize(1);
    if (Fault f = Walk(std::move(path), SplitName(link.linkTarget), true, checked, links, out);
        f != Fault::kNone) {
      return f;
    }
    if (checked && link.owner != userId && (!out->entry || out->entry->owner != link.owner)) {
      Record(0, Finding::kForeignLink);
      return Fault::kLinkRefused;
    }
    return Fault::kNone;
  }

  Fault Locate(const std::string& name, bool followLast, Found* out, bool checked = true) {
    int links = kMaxLinks;
    return Walk({&root}, SplitName(name), followLast, checked, &links, out);
  }

  // Resolves a name to its directory and last component (a link on the way
  // followed by the rule; the last one not). kPathNotFound when a directory
  // on the way is missing (or names a file).
  Fault Resolve(const std::string& name, Dir** dir, std::string* leaf, bool checked = true) {
    Found f;
    if (Fault fault = Locate(name, false, &f, checked); fault != Fault::kNone) return fault;
    *dir = &f.dir();
    *leaf = f.leaf;
    return Fault::kNone;
  }

  // The identity of what a name reaches, links followed: a file, or a
  // directory (the working directory has inode 0).
  Fault IdentifyEntry(const std::string& name, FileId* id) {
    Found f;
    if (Fault fault = Locate(name, true, &f, false); fault != Fault::kNone) return fault;
    if (!f.entry) return Fault::kNotFound;
    *id = {1, f.entry->inode};
    return Fault::kNone;
  }

  // Set-up and inspection: what a name leads to, whoever owns the links.
  std::shared_ptr<Entry> Lookup(const std::string& name) {
    Found f;
    if (Locate(name, true, &f, false) != Fault::kNone || f.leaf == ".") return nullptr;
    return f.entry;
  }

  // How many names the tree gives the entry (its hard links).
  int NameCount(const Entry* e, const Dir& dir) const {
    int n = 0;
    for (const auto& [name, child] : dir) {
      if (child.get() == e) ++n;
      if (child->isDir) n += NameCount(e, child->children);
    }
    return n;
  }

  // The file system that holds the directories `path`: the last one mounted
  // on the way, else the working directory's.
  const FakeFileSystem& FileSystemOf(const std::vector<Entry*>& path) const {
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if ((*it)->mounted) return *(*it)->mounted;
    }
    return rootFileSystem;
  }

  // As the Linux host: a file written that has other names is refused
  // unless the process's user owns it and the directory that holds it.
  Fault CheckSecondNames(const Found& f) {
    if (!f.entry || !f.entry->Regular() || NameCount(f.entry.get(), root.children) <= 1) {
      return Fault::kNone;
    }
    if (f.entry->owner == userId && f.path.back()->owner == userId) return Fault::kNone;
    Record(0, Finding::kForeignSecondName);
    return Fault::kLinkRefused;
  }

  // A read-only file system refuses every change (EROFS).
  Fault WriteProtected(const Found& f) {
    if (!FileSystemOf(f.path).readOnly) return Fault::kNone;
    Record(EROFS, Finding::kNone);
    return Fault::kWriteProtected;
  }

  // A full file system takes no new file (ENOSPC).
  Fault NoRoomForANewFile(const Found& f) {
    if (!FileSystemOf(f.path).full) return Fault::kNone;
    Record(ENOSPC, Finding::kNone);
    return Fault::kDiskFull;
  }

  std::shared_ptr<Entry> NewEntry(bool isDir) {
    auto e = std::make_shared<Entry>();
    e->isDir = isDir;
    e->inode = nextInode++;
    e->owner = userId;
    return e;
  }

  // Records the system's code and what the host found behind a fault.
  void Record(int code, Finding finding) {
    ++systemError.count;
    systemError.code = code;
    systemError.finding = finding;
  }

  // The injected fault for this call, if any rule applies.
  Fault Injected(Service service, const std::string& name) {
    calls.push_back(service);
    if (failCall == static_cast<int64_t>(calls.size())) return failFault;
    std::vector<std::string> parts = SplitName(name);
    const std::string last = parts.empty() ? name : parts.back();
    for (FaultRule& r : rules) {
      if (r.service != service || r.times == 0) continue;
      if (!r.name.empty() && !SameIgnoringCase(r.name, name) && !SameIgnoringCase(r.name, last))
        continue;
      if (r.skip > 0) {
        --r.skip;
        continue;
      }
      if (r.times > 0) --r.times;
      if (r.systemError != 0 || r.finding != Finding::kNone) Record(r.systemError, r.finding);
      return r.fault;
    }
    return Fault::kNone;
  }

  // The opens of a file by name. `regular`: anything but a regular file
  // is refused (kNotFound, or with `sayWhat` kNotRegular, recorded with
  // what it is); `noFollow`: so is a link as the last name; `records`
  // (OpenRecordFile): only a whole-file lock is met at the open, and the
  // handle's transfers test their bytes.
  Fault OpenByName(const std::string& name, Access access, bool regular, bool noFollow,
                   bool sayWhat, bool records, Handle* handle) {
    if (Fault f = Injected(Service::kOpenFile, name); f != Fault::kNone) return f;
    Found found;
    if (Fault f = Locate(name, !noFollow, &found); f != Fault::kNone) return f;
    if (!found.entry) return Fault::kNotFound;
    const std::shared_ptr<Entry> e = found.entry;
    if (e->isLink) return regular ? Fault::kNotFound : Fault::kPathNotFound;
    if (regular && !e->Regular()) {
      if (!sayWhat) return Fault::kNotFound;
      Record(0, e->isDir ? Finding::kDirectory : e->special);
      return Fault::kNotRegular;
    }
    if (e->isDir) return Fault::kAccessDenied;
    const bool writes = access != Access::kRead;
    if (writes) {
      if (Fault f = WriteProtected(found); f != Fault::kNone) return f;
      if (e->readOnly) return Fault::kAccessDenied;
      if (Fault f = CheckSecondNames(found); f != Fault::kNone) return f;
    }
    Open open;
    if (e->special == Finding::kSocket) return Fault::kNoDevice;
    if (e->special != Finding::kNone) {
      open.kind = Kind::kSpecial;
    } else {
      if (HeldAtOpen(*e, writes, records)) return Fault::kSharingViolation;
      open.kind = Kind::kFile;
      open.records = records;
    }
    open.file = e;
    open.name = name;
    open.access = access;
    *handle = Add(std::move(open));
    return Fault::kNone;
  }

  // What a replace of the file found would meet before it changes
  // anything; *inPlace when it must rewrite the file in place (no new file
  // fits).
  Fault Replaceable(const Found& f, bool* inPlace) {
    *inPlace = false;
    if (f.entry) {
      if (f.entry->isDir) return Fault::kAccessDenied;
      if (!f.entry->Regular()) {
        Record(0, f.entry->special);
        return Fault::kNotRegular;
      }
      if (Fault fault = CheckSecondNames(f); fault != Fault::kNone) return fault;
      if (f.entry->readOnly) return Fault::kAccessDenied;
    }
    if (Fault fault = WriteProtected(f); fault != Fault::kNone) return fault;
    if (FileSystemOf(f.path).full) {
      if (!f.entry) return NoRoomForANewFile(f);
      *inPlace = true;
    }
    return Fault::kNone;
  }

  Open* Get(Handle h) {
    auto it = handles.find(h);
    return it == handles.end() ? nullptr : &it->second;
  }

  // A lock that conflicts with an access: for reading a write lock, for
  // writing any lock.
  static bool Conflicts(const HeldLock& h, bool forWrite) { return forWrite || h.write; }

  // A conflicting lock on some of the bytes [from, from + count) (count 0:
  // to the end). A flock lock covers every byte; it counts only where
  // `withFlock` (a test of the whole file), as fcntl cannot see it.
  static bool HeldOnBytes(const Entry& e, bool forWrite, int64_t from, int64_t count,
                          bool withFlock) {
    constexpr int64_t kEnd = std::numeric_limits<int64_t>::max();
    const int64_t to = count == 0 ? kEnd : from + count;
    for (const HeldLock& h : e.holds) {
      if (!Conflicts(h, forWrite)) continue;
      if (h.flock) {
        if (withFlock) return true;
        continue;
      }
      const int64_t end = h.length == 0 ? kEnd : h.start + h.length;
      if (h.start < to && from < end) return true;
    }
    return false;
  }

  // A conflicting lock on the whole file: flock, or from 0 to the end, or
  // from 0 over every byte the file has.
  static bool HeldWhole(const Entry& e, bool forWrite) {
    const auto size = static_cast<int64_t>(e.data.size());
    for (const HeldLock& h : e.holds) {
      if (Conflicts(h, forWrite) &&
          (h.flock || (h.start == 0 && (h.length == 0 || h.length >= size)))) {
        return true;
      }
    }
    return false;
  }

  // What an open for `access` meets: every lock on a file read or written
  // whole, only a whole-file lock on a file of records.
  static bool HeldAtOpen(const Entry& e, bool forWrite, bool records) {
    return records ? HeldWhole(e, forWrite) : HeldOnBytes(e, forWrite, 0, 0, true);
  }

  Handle Add(Open open) {
    Handle h = nextHandle++;
    handles[h] = std::move(open);
    return h;
  }

  void CollectNames(const Dir& dir, const std::string& prefix,
                    std::vector<std::string>* out) const {
    for (const auto& [name, e] : dir) {
      if (e->isDir) {
        CollectNames(e->children, prefix + name + "/", out);
      } else {
        out->push_back(prefix + name);
      }
    }
  }
};

FakeHost::FakeHost() : impl_(std::make_unique<Impl>()) { impl_->root.owner = impl_->userId; }
FakeHost::~FakeHost() = default;

// ---- Test set-up and inspection ----

void FakeHost::SetFile(const std::string& name, const std::string& contents) {
  std::vector<std::string> parts = SplitName(name);
  if (parts.empty()) return;
  Impl::Dir* d = &impl_->root.children;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto it = Impl::Find(*d, parts[i]);
    if (it == d->end()) it = d->emplace(parts[i], impl_->NewEntry(true)).first;
    d = &it->second->children;
  }
  // The name is stored exactly as given, so that a test can set up files
  // whose names differ only in case.
  auto it = d->find(parts.back());
  if (it == d->end() || it->second->isDir) {
    if (it != d->end()) d->erase(it);
    it = d->emplace(parts.back(), impl_->NewEntry(false)).first;
  }
  it->second->data = contents;
  ++it->second->changes;
}

std::optional<std::string> FakeHost::File(const std::string& name) const {
  auto e = impl_->Lookup(name);
  if (!e || e->isDir) return std::nullopt;
  return e->data;
}

bool FakeHost::Exists(const std::string& name) const {
  auto e = impl_->Lookup(name);
  return e && !e->isDir;
}

void FakeHost::RemoveFile(const std::string& name) {
  Impl::Dir* dir = nullptr;
  std::string leaf;
  if (impl_->Resolve(name, &dir, &leaf, false) != Fault::kNone) return;
  auto it = Impl::Find(*dir, leaf);
  if (it == dir->end()) return;
  ++it->second->changes;
  dir->erase(it);
}

void FakeHost::StoreUnwatched(const std::string& name, const std::string& contents) {
  std::shared_ptr<Impl::Entry> e = impl_->Lookup(name);
  if (e && !e->isDir) e->data = contents;  // no change counted: no watch sees it
}

void FakeHost::LinkFile(const std::string& existing, const std::string& name) {
  // The name itself (a link too, as link(2) leaves it), not what it leads to.
  Impl::Found found;
  if (impl_->Locate(existing, false, &found, false) != Fault::kNone) return;
  std::shared_ptr<Impl::Entry> e = found.leaf == "." ? nullptr : found.entry;
  Impl::Dir* dir = nullptr;
  std::string leaf;
  if (!e || impl_->Resolve(name, &dir, &leaf, false) != Fault::kNone) return;
  (*dir)[leaf] = e;
}

void FakeHost::MakeLink(const std::string& name, const std::string& target, uint32_t owner) {
  Impl::Dir* dir = nullptr;
  std::string leaf;
  if (impl_->Resolve(name, &dir, &leaf, false) != Fault::kNone) return;
  auto e = impl_->NewEntry(false);
  e->isLink = true;
  e->linkTarget = target;
  e->owner = owner;
  (*dir)[leaf] = e;
}

void FakeHost::SetUserId(uint32_t uid) { impl_->userId = uid; }

void FakeHost::SetOwner(const std::string& name, uint32_t uid) {
  Impl::Found f;
  if (impl_->Locate(name, false, &f, false) == Fault::kNone && f.entry) f.entry->owner = uid;
}

void FakeHost::MakeSpecialFile(const std::string& name, Finding kind) {
  Impl::Dir* dir = nullptr;
  std::string leaf;
  if (impl_->Resolve(name, &dir, &leaf, false) != Fault::kNone) return;
  auto e = impl_->NewEntry(false);
  e->special = kind;
  (*dir)[leaf] = e;
}

void FakeHost::Mount(const std::string& directory, const FakeFileSystem& fs) {
  Impl::Entry* d = &impl_->root;
  if (!directory.empty() && directory != ".") {
    std::shared_ptr<Impl::Entry> e = impl_->Lookup(directory);
    if (!e || !e->isDir) return;
    d = e.get();
  }
  d->mounted = std::make_shared<FakeFileSystem>(fs);
}

void FakeHost::MakeDirectory(const std::string& name) {
  const std::vector<std::string> parts = SplitName(name);
  Impl::Dir* d = &impl_->root.children;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The last component is stored exactly as given (as SetFile does), so
    // that a test can set up directories whose names differ only in case.
    auto it = i + 1 == parts.size() ? d->find(parts[i]) : Impl::Find(*d, parts[i]);
    if (it == d->end()) it = d->emplace(parts[i], impl_->NewEntry(true)).first;
    d = &it->second->children;
  }
}

std::vector<std::string> FakeHost::FileNames() const {
  std::vector<std::string> names;
  impl_->CollectNames(impl_->root.children, "", &names);
  return names;
}

void FakeHost::HoldFile(const std::string& name, bool writeLock) {
  HoldFile(name, HeldLock{.write = writeLock});
}

void FakeHost::HoldFile(const std::string& name, const HeldLock& lock) {
  if (auto e = impl_->Lookup(name)) e->holds.push_back(lock);
}

void FakeHost::ReleaseFile(const std::string& name) {
  if (auto e = impl_->Lookup(name)) e->holds.clear();
}

void FakeHost::SetReadOnly(const std::string& name, bool readOnly) {
  if (auto e = impl_->Lookup(name)) {
    e->readOnly = readOnly;
    ++e->changes;
  }
}

void FakeHost::SetWatching(bool supported) { impl_->watching = supported; }

void FakeHost::SetReadHook(std::function<void(const std::string& name, int64_t offset)> hook) {
  impl_->readHook = std::move(hook);
}

int64_t FakeHost::FileReadCount() const { return impl_->fileReads; }
int64_t FakeHost::FileBytesAsked() const { return impl_->fileBytesAsked; }

void FakeHost::Inject(const FaultRule& rule) { impl_->rules.push_back(rule); }
void FakeHost::ClearFaults() { impl_->rules.clear(); }

int64_t FakeHost::CallCount() const { return static_cast<int64_t>(impl_->calls.size()); }

Service FakeHost::ServiceOfCall(int64_t n) const {
  return impl_->calls.at(static_cast<std::size_t>(n - 1));
}

void FakeHost::FailCall(int64_t n, Fault fault) {
  impl_->failCall = n;
  impl_->failFault = fault;
}

const std::vector<Fault>& FakeHost::FaultsOf(Service service) {
  static const std::map<Service, std::vector<Fault>> kFaults = {
      {Service::kOpenFile,
       {Fault::kNotFound, Fault::kPathNotFound, Fault::kAccessDenied, Fault::kSharingViolation,
        Fault::kWriteProtected, Fault::kTooManyFiles, Fault::kNameTooLong, Fault::kIo,
        Fault::kLinkRefused, Fault::kNotRegular}},
      {Service::kCreateFile,
       {Fault::kAccessDenied, Fault::kDiskFull, Fault::kDirectoryFull, Fault::kWriteProtected,
        Fault::kLinkRefused}},
      {Service::kOpenNull, {Fault::kIo, Fault::kTooManyFiles}},
      {Service::kOpenConsole, {Fault::kIo, Fault::kTooManyFiles}},
      {Service::kOpenPrinter, {Fault::kNoDevice, Fault::kAccessDenied, Fault::kTooManyFiles}},
      {Service::kClose, {Fault::kIo, Fault::kDiskFull}},
      {Service::kReadAt, {Fault::kIo, Fault::kLockViolation, Fault::kAccessDenied}},
      {Service::kWriteAt,
       {Fault::kDiskFull, Fault::kIo, Fault::kLockViolation, Fault::kWriteProtected,
        Fault::kPaperOut, Fault::kOffLine, Fault::kWriteFault}},
      {Service::kTruncate, {Fault::kIo, Fault::kAccessDenied}},
      {Service::kLength, {Fault::kIo}},
      {Service::kSync, {Fault::kIo, Fault::kDiskFull}},
      {Service::kIdentify, {Fault::kNotFound, Fault::kIo}},
      {Service::kMatch, {Fault::kPathNotFound, Fault::kIo}},
      {Service::kRemove, {Fault::kNotFound, Fault::kAccessDenied, Fault::kIo}},
      {Service::kReplaceFile,
       {Fault::kAccessDenied, Fault::kDiskFull, Fault::kIo, Fault::kWriteProtected,
        Fault::kLinkRefused}},
      {Service::kPrinterStatus, {Fault::kPaperOut, Fault::kOffLine, Fault::kWriteFault}},
      {Service::kCheckReplace,
       {Fault::kAccessDenied, Fault::kDiskFull, Fault::kWriteProtected, Fault::kLinkRefused}},
  };
  static const std::vector<Fault> kNone;
  auto it = kFaults.find(service);
  return it == kFaults.end() ? kNone : it->second;
}

void FakeHost::SetPrinterPresent(bool present) { impl_->printerPresent = present; }
void FakeHost::SetPrinterStatus(Fault status) { impl_->printerStatus = status; }
const std::string& FakeHost::PrinterOutput() const { return impl_->printerOutput; }
void FakeHost::SetPrinterReaderTakes(int64_t bytes) { impl_->printerReaderTakes = bytes; }

int64_t FakeHost::Unread(Handle handle) {
  Impl::Open* open = impl_->Get(handle);
  if (!open || open->kind != Impl::Kind::kPrinter || impl_->printerReaderTakes < 0) return 0;
  return std::max<int64_t>(
      static_cast<int64_t>(impl_->printerOutput.size()) - impl_->printerReaderTakes, 0);
}

void FakeHost::SetTime(const LocalTime& t) {
  impl_->clockMs = ToMs(t);
  impl_->waitedMs = 0;
}

LocalTime FakeHost::Time() const { return FromMs(impl_->clockMs); }

void FakeHost::Advance(int64_t milliseconds) {
  impl_->clockMs += milliseconds;
  impl_->elapsedMs += milliseconds;
  impl_->waitedMs = 0;
}

void FakeHost::AddKey(const std::string& key, int64_t afterMilliseconds) {
  impl_->keys.push_back({key, impl_->elapsedMs + afterMilliseconds});
}

void FakeHost::AddKeys(const std::string& bytes) {
  for (char c : bytes) AddKey(std::string(1, c));
}

void FakeHost::EndInput() { impl_->inputEnded = true; }
int64_t FakeHost::WaitCount() const { return impl_->waitCount; }
int64_t FakeHost::ReadKeyCount() const { return impl_->readKeyCount; }

const std::string& FakeHost::Console() const { return impl_->console; }
const std::string& FakeHost::StandardOutput() const { return impl_->standardOutput; }
const std::string& FakeHost::StandardError() const { return impl_->standardError; }

void FakeHost::ClearOutput() {
  impl_->console.clear();
  impl_->standardOutput.clear();
  impl_->standardError.clear();
}

int64_t FakeHost::ConsoleWriteCount() const { return impl_->consoleWrites; }

void FakeHost::RequestStop() { impl_->stopRequested = true; }
void FakeHost::SetDirectoryHolder(int pid) { impl_->directoryHolder = pid; }
void FakeHost::SetWorkingDirectory(const std::string& path) { impl_->workingDirectory = path; }
int FakeHost::OpenHandleCount() const { return static_cast<int>(impl_->handles.size()); }
int64_t FakeHost::SyncCount() const { return impl_->syncCount; }

// ---- Host: files ----

Fault FakeHost::OpenFile(const std::string& name, Access access, Handle* handle) {
  return impl_->OpenByName(name, access, false, false, false, false, handle);
}

Fault FakeHost::OpenRegularFile(const std::string& name, Access access, bool noFollow,
                                Handle* handle) {
  return impl_->OpenByName(name, access, true, noFollow, false, false, handle);
}

Fault FakeHost::OpenUnsharedRegularFile(const std::string& name, Access access, Handle* handle) {
  return impl_->OpenByName(name, access, true, false, true, false, handle);
}

Fault FakeHost::OpenRecordFile(const std::string& name, Access access, Handle* handle) {
  return impl_->OpenByName(name, access, true, false, false, true, handle);
}

Fault FakeHost::CreateFile(const std::string& name) {
  if (Fault f = impl_->Injected(Service::kCreateFile, name); f != Fault::kNone) return f;
  Impl::Found found;
  if (Fault f = impl_->Locate(name, false, &found); f != Fault::kNone) return f;
  // Anything there is left as it is (a link too, as O_EXCL leaves it).
  if (found.entry) return found.entry->isDir ? Fault::kAccessDenied : Fault::kNone;
  if (Fault f = impl_->WriteProtected(found); f != Fault::kNone) return f;
  if (Fault f = impl_->NoRoomForANewFile(found); f != Fault::kNone) return f;
  found.dir().emplace(found.leaf, impl_->NewEntry(false));
  return Fault::kNone;
}

Fault FakeHost::OpenNull(Handle* handle) {
  if (Fault f = impl_->Injected(Service::kOpenNull, "NUL"); f != Fault::kNone) return f;
  Impl::Open open;
  open.kind = Impl::Kind::kNull;
  open.name = "NUL";
  open.access = Access::kReadWrite;
  *handle = impl_->Add(std::move(open));
  return Fault::kNone;
}

Fault FakeHost::OpenConsole(Handle* handle) {
  if (Fault f = impl_->Injected(Service::kOpenConsole, "CON"); f != Fault::kNone) return f;
  Impl::Open open;
  open.kind = Impl::Kind::kConsole;
  open.name = "CON";
  open.access = Access::kReadWrite;
  *handle = impl_->Add(std::move(open));
  return Fault::kNone;
}

Fault FakeHost::OpenPrinter(int port, Handle* handle) {
  const std::string name = "LPT" + std::to_string(port);
  if (Fault f = impl_->Injected(Service::kOpenPrinter, name); f != Fault::kNone) return f;
  if (port < 1 || port > 3 || !impl_->printerPresent) return Fault::kNoDevice;
  Impl::Open open;
  open.kind = Impl::Kind::kPrinter;
  open.name = name;
  open.access = Access::kWrite;
  open.port = port;
  *handle = impl_->Add(std::move(open));
  return Fault::kNone;
}

Fault FakeHost::Close(Handle handle) {
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  // As on Linux, the handle is released even when the close reports a fault.
  Fault f = impl_->Injected(Service::kClose, open->name);
  impl_->handles.erase(handle);
  return f;
}

Fault FakeHost::ReadAt(Handle handle, int64_t offset, void* buffer, std::size_t count,
                       std::size_t* done) {
  *done = 0;
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (Fault f = impl_->Injected(Service::kReadAt, open->name); f != Fault::kNone) return f;
  if (open->access == Access::kWrite) return Fault::kAccessDenied;
  if (open->kind == Impl::Kind::kSpecial) {
    // A FIFO whose writer never writes: the read would wait for ever, and
    // the test fails instead.
    if (open->file->special == Finding::kFifo) {
      throw std::runtime_error("FakeHost: a read of a FIFO that would wait for ever");
    }
    // A device reads as /dev/zero does: as many zeros as asked, for ever.
    std::memset(buffer, 0, count);
    *done = count;
    return Fault::kNone;
  }
  if (open->kind != Impl::Kind::kFile) return Fault::kNone;
  ++impl_->fileReads;
  impl_->fileBytesAsked += static_cast<int64_t>(count);
  if (impl_->readHook) {
    // The hook may change the file, even rename another over it: the handle
    // keeps reading the file it opened, as on Linux.
    const std::string name = open->name;
    impl_->readHook(name, offset);
    open = impl_->Get(handle);
    if (!open) return Fault::kIo;
  }
  if (offset < 0) return Fault::kIo;
  // A record transfer meets the write locks on the bytes it reads.
  if (open->records && count > 0 &&
      Impl::HeldOnBytes(*open->file, false, offset, static_cast<int64_t>(count), false)) {
    return Fault::kLockViolation;
  }
  const std::string& data = open->file->data;
  if (static_cast<uint64_t>(offset) >= data.size()) return Fault::kNone;
  const std::size_t n = std::min(count, data.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer, data.data() + offset, n);
  *done = n;
  return Fault::kNone;
}

Fault FakeHost::WriteAt(Handle handle, int64_t offset, const void* buffer, std::size_t count,
                        std::size_t* done) {
  *done = 0;
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (Fault f = impl_->Injected(Service::kWriteAt, open->name); f != Fault::kNone) return f;
  if (open->access == Access::kRead) return Fault::kAccessDenied;
  const char* bytes = static_cast<const char*>(buffer);
  switch (open->kind) {
    case Impl::Kind::kNull: break;
    case Impl::Kind::kConsole:
      impl_->console.append(bytes, count);
      impl_->standardOutput.append(bytes, count);
      break;
    case Impl::Kind::kPrinter: impl_->printerOutput.append(bytes, count); break;
    case Impl::Kind::kSpecial: break;
    case Impl::Kind::kFile: {
      if (offset < 0) return Fault::kIo;
      // A record transfer meets every lock on the bytes it writes.
      if (open->records && count > 0 &&
          Impl::HeldOnBytes(*open->file, true, offset, static_cast<int64_t>(count), false)) {
        return Fault::kLockViolation;
      }
      std::string& data = open->file->data;
      // Appending writes at the end as the file stands, whatever the offset.
      const auto at =
          open->access == Access::kAppend ? data.size() : static_cast<std::size_t>(offset);
      if (data.size() < at + count) data.resize(at + count, '\0');
      std::memcpy(data.data() + at, bytes, count);
      ++open->file->changes;
      break;
    }
  }
  *done = count;
  return Fault::kNone;
}

Fault FakeHost::WriteRecordAt(Handle handle, int64_t offset, const void* buffer, std::size_t count,
                              std::size_t* done) {
  *done = 0;
  Impl::Open* open = impl_->Get(handle);
  if (open != nullptr && open->kind == Impl::Kind::kFile && open->access != Access::kRead &&
      offset >= 0 && count > 0 &&
      Impl::HeldOnBytes(*open->file, true, offset, static_cast<int64_t>(count), !open->records)) {
    if (Fault f = impl_->Injected(Service::kWriteAt, open->name); f != Fault::kNone) return f;
    return Fault::kLockViolation;
  }
  return WriteAt(handle, offset, buffer, count, done);
}

Fault FakeHost::Truncate(Handle handle, int64_t length) {
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (Fault f = impl_->Injected(Service::kTruncate, open->name); f != Fault::kNone) return f;
  if (open->kind != Impl::Kind::kFile) return Fault::kNone;
  if (open->access == Access::kRead) return Fault::kAccessDenied;
  if (length < 0) return Fault::kIo;
  open->file->data.resize(static_cast<std::size_t>(length), '\0');
  ++open->file->changes;
  return Fault::kNone;
}

// The check stands for an open of the name: faults injected into opens
// of that name reach it too, as do held files and the link rule.
Fault FakeHost::StillOpenAs(Handle handle, const std::string& name, bool* same) {
  *same = false;
  Impl::Open* open = impl_->Get(handle);
  if (!open || open->kind != Impl::Kind::kFile) return Fault::kNone;
  if (Fault f = impl_->Injected(Service::kOpenFile, name); f != Fault::kNone) return f;
  Impl::Found found;
  if (impl_->Locate(name, true, &found) != Fault::kNone) return Fault::kNone;
  if (found.entry != open->file) return Fault::kNone;
  *same = true;
  if (Impl::HeldAtOpen(*found.entry, open->access != Access::kRead, open->records)) {
    return Fault::kSharingViolation;
  }
  return Fault::kNone;
}

Fault FakeHost::Length(Handle handle, int64_t* length) {
  *length = 0;
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (Fault f = impl_->Injected(Service::kLength, open->name); f != Fault::kNone) return f;
  if (open->kind == Impl::Kind::kFile) *length = static_cast<int64_t>(open->file->data.size());
  return Fault::kNone;
}

Fault FakeHost::Sync(Handle handle) {
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (Fault f = impl_->Injected(Service::kSync, open->name); f != Fault::kNone) return f;
  ++impl_->syncCount;
  return Fault::kNone;
}

bool FakeHost::IsCharacterDevice(Handle handle) {
  Impl::Open* open = impl_->Get(handle);
  return open && open->kind != Impl::Kind::kFile;
}

Fault FakeHost::PrinterStatus(Handle handle) {
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (Fault f = impl_->Injected(Service::kPrinterStatus, open->name); f != Fault::kNone) return f;
  return open->kind == Impl::Kind::kPrinter ? impl_->printerStatus : Fault::kNone;
}

int FakeHost::NameCount(Handle handle) {
  Impl::Open* open = impl_->Get(handle);
  if (!open || open->kind != Impl::Kind::kFile) return 1;
  int names = 0;
  const std::function<void(const Impl::Dir&)> count = [&](const Impl::Dir& dir) {
    for (const auto& [name, e] : dir) {
      if (e == open->file) ++names;
      if (e->isDir) count(e->children);
    }
  };
  count(impl_->root.children);
  return names;
}

Fault FakeHost::Identify(Handle handle, FileId* id) {
  Impl::Open* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (Fault f = impl_->Injected(Service::kIdentify, open->name); f != Fault::kNone) return f;
  switch (open->kind) {
    case Impl::Kind::kFile: *id = {1, open->file->inode}; break;
    case Impl::Kind::kNull: *id = {2, 1}; break;
    case Impl::Kind::kConsole: *id = {2, 2}; break;
    case Impl::Kind::kPrinter: *id = {2, 10 + static_cast<uint64_t>(open->port)}; break;
    case Impl::Kind::kSpecial: *id = {1, open->file->inode}; break;
  }
  return Fault::kNone;
}

Fault FakeHost::IdentifyName(const std::string& name, FileId* id) {
  if (Fault f = impl_->Injected(Service::kIdentify, name); f != Fault::kNone) return f;
  return impl_->IdentifyEntry(name, id);
}

Fault FakeHost::Match(const std::string& pattern, std::vector<std::string>* names) {
  names->clear();
  if (Fault f = impl_->Injected(Service::kMatch, pattern); f != Fault::kNone) return f;
  // The directory part is kept as written, so that the names returned reach
  // the same files through the other services.
  std::string prefix, last;
  SplitPattern(pattern, &prefix, &last);
  Impl::Dir* dir = &impl_->root.children;
  if (!prefix.empty()) {
    std::string leaf;
    if (Fault f = impl_->Resolve(prefix + "x", &dir, &leaf); f != Fault::kNone) return f;
  }
  // Regular files, and links that lead to one, as the Linux host's stat.
  for (const auto& [name, e] : *dir) {
    if (!PatternTakesEntry(last, name)) continue;
    std::shared_ptr<Impl::Entry> file = e;
    if (e->isLink) file = impl_->Lookup(prefix + name);
    if (file && file->Regular()) names->push_back(prefix + name);
  }
  return Fault::kNone;
}

Fault FakeHost::Remove(const std::string& name) {
  if (Fault f = impl_->Injected(Service::kRemove, name); f != Fault::kNone) return f;
  Impl::Found found;
  if (Fault f = impl_->Locate(name, false, &found); f != Fault::kNone) return f;
  if (!found.entry) return Fault::kNotFound;
  if (found.entry->isDir) return Fault::kAccessDenied;
  if (Fault f = impl_->WriteProtected(found); f != Fault::kNone) return f;
  if (found.entry->Regular() && found.entry->readOnly) return Fault::kAccessDenied;
  ++found.entry->changes;
  found.dir().erase(found.leaf);  // open handles keep the data, as an unlinked file on Linux
  return Fault::kNone;
}

Fault FakeHost::ReplaceFile(const std::string& name, const std::string& contents) {
  if (Fault f = impl_->Injected(Service::kReplaceFile, name); f != Fault::kNone) return f;
  Impl::Found found;
  if (Fault f = impl_->Locate(name, true, &found); f != Fault::kNone) return f;
  bool inPlace = false;
  if (Fault f = impl_->Replaceable(found, &inPlace); f != Fault::kNone) return f;
  if (inPlace) {
    // No new file fits: the old one rewritten, as the Linux host does.
    found.entry->data = contents;
    ++found.entry->changes;
    return Fault::kNone;
  }
  // A rename over the old file: a new file under the existing spelling,
  // with the old one's owner.
  auto e = impl_->NewEntry(false);
  e->data = contents;
  if (found.entry) {
    e->owner = found.entry->owner;
    ++found.entry->changes;  // the old file loses its name
  }
  found.dir()[found.leaf] = e;
  return Fault::kNone;
}

// ---- Host: the board directory ----

Fault FakeHost::LockDirectory(const std::string& directory, int* holder) {
  (void)directory;
  *holder = std::max(impl_->directoryHolder, 0);
  return impl_->directoryHolder != 0 ? Fault::kSharingViolation : Fault::kNone;
}

// The temporaries ReplaceFile would leave: regular files and links named
// as mkstemp names them.
void FakeHost::RemoveStaleTemporaries(const std::string& directory) {
  Impl::Dir* dir = &impl_->root.children;
  if (directory != "." && !directory.empty()) {
    std::shared_ptr<Impl::Entry> d = impl_->Lookup(directory);
    if (!d || !d->isDir) return;
    dir = &d->children;
  }
  for (auto it = dir->begin(); it != dir->end();) {
    const bool file = it->second->Regular() || it->second->isLink;
    if (file && IsReplaceTemporary(it->first)) {
      ++it->second->changes;
      it = dir->erase(it);
    } else {
      ++it;
    }
  }
}

// As the rewrite would go: the name, the link rule, the file's checks, the
// file system.
Fault FakeHost::CheckReplace(const std::string& name) {
  if (Fault f = impl_->Injected(Service::kCheckReplace, name); f != Fault::kNone) return f;
  Impl::Found found;
  if (Fault f = impl_->Locate(name, true, &found); f != Fault::kNone) return f;
  bool inPlace = false;
  return impl_->Replaceable(found, &inPlace);
}

std::string FakeHost::AbsolutePath(const std::string& name) {
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path == ".") return impl_->workingDirectory;
  if (path[0] == '/') return path;
  return impl_->workingDirectory + "/" + path;
}

std::string FakeHost::FileSystemType(const std::string& name) {
  Impl::Found found;
  if (impl_->Locate(name.empty() ? "." : name, true, &found, false) != Fault::kNone) {
    return impl_->rootFileSystem.type;
  }
  if (found.entry && found.entry->mounted) return found.entry->mounted->type;
  return impl_->FileSystemOf(found.path).type;
}

// ---- Host: change watch ----

Watch FakeHost::WatchFile(Handle handle) {
  Impl::Open* open = impl_->Get(handle);
  if (!impl_->watching || !open || open->kind != Impl::Kind::kFile) return kNoWatch;
  const Watch w = impl_->nextWatch++;
  impl_->watches[w] = {open->file, open->file->changes};
  return w;
}

bool FakeHost::Unchanged(Watch watch, Handle handle) {
  Impl::Open* open = impl_->Get(handle);
  auto it = impl_->watches.find(watch);
  if (!open || it == impl_->watches.end()) return false;
  return open->file == it->second.file && it->second.file->changes == it->second.changes;
}

void FakeHost::EndWatch(Watch watch) { impl_->watches.erase(watch); }

// ---- Host: standard streams ----

void FakeHost::WriteConsole(const std::string& bytes) {
  ++impl_->consoleWrites;
  impl_->console += bytes;
  impl_->standardOutput += bytes;
}

void FakeHost::WriteStandardOutput(const std::string& bytes) { impl_->standardOutput += bytes; }
void FakeHost::WriteStandardError(const std::string& bytes) { impl_->standardError += bytes; }

// ---- Host: keyboard and clock ----

KeyRead FakeHost::ReadKey() {
  ++impl_->readKeyCount;
  auto& keys = impl_->keys;
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (it->due <= impl_->elapsedMs) {
      KeyRead r{KeyRead::Status::kKey, it->key};
      keys.erase(it);
      return r;
    }
  }
  if (keys.empty() && impl_->inputEnded) return {KeyRead::Status::kEnded, ""};
  return {};
}

void FakeHost::WaitForKey(int milliseconds) {
  if (++impl_->waitCount > kMaxWaits || impl_->waitedMs > kMaxWaitedMs) {
    throw std::runtime_error("FakeHost: waited forever");
  }
  int64_t step = std::max(milliseconds, 0);
  for (const auto& k : impl_->keys) {
    step = std::min(step, std::max<int64_t>(k.due - impl_->elapsedMs, 0));
  }
  impl_->clockMs += step;
  impl_->elapsedMs += step;
  impl_->waitedMs += step;
}

LocalTime FakeHost::Now() { return FromMs(impl_->clockMs); }
bool FakeHost::StopRequested() { return impl_->stopRequested; }

void FakeHost::SetTerminalRows(int rows) { impl_->terminalRows = rows; }
int FakeHost::TerminalRows() { return impl_->terminalRows; }
SystemError FakeHost::LastSystemError() { return impl_->systemError; }

}  // namespace tavelo::platform
