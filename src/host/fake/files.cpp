// The test double of the seams of files, the board directory and the
// printers. See files.h for what it models.
#include "host/fake/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "host/name_rules.h"

namespace tavelo::host {

namespace {

// As the kernel's own limit of links in one name.
constexpr int kMaxLinks = 40;
// The process's user, and the owner of every file the test makes, unless
// the test says otherwise.
constexpr uint32_t kDefaultUser = 1000;

}  // namespace

struct FakeFileSystem::Impl {
  Impl(FakeTerminal& c, FakeFaults& f, FakeClock& k) : console(c), faults(f), clock(k) {}

  FakeTerminal& console;  // takes what the console device is given
  FakeFaults& faults;
  FakeClock& clock;  // the change times of the files

  struct Entry;
  using Dir = std::map<std::string, std::shared_ptr<Entry>>;
  struct Entry {
    bool isDir = false;
    std::string data;
    bool readOnly = false;
    std::vector<HeldLock> holds;  // other programs' locks on the file
    uint64_t inode = 0;
    uint64_t changes = 0;   // bumped by every change a watch must see
    int64_t changedMs = 0;  // the wall clock at the last such change (the ctime)
    Dir children;
    uint32_t owner = 0;
    bool isLink = false;  // a symbolic link to linkTarget
    std::string linkTarget;
    Finding special = Finding::kNone;    // a FIFO, device or socket
    std::shared_ptr<FakeMount> mounted;  // a directory a file system is mounted on
    bool Regular() const { return !isDir && !isLink && special == Finding::kNone; }
  };
  // One handle's open file, an object of its kind (below).
  struct OpenFile;
  struct RegularFile;
  Entry root;
  uint64_t nextInode = 1;
  uint32_t userId = kDefaultUser;
  FakeMount rootFileSystem;
  Handle nextHandle = 5;

  struct WatchState {
    std::shared_ptr<Entry> file;
    uint64_t changes = 0;
  };
  bool watching = true;
  // The board watches: the directory each watches, and whether a change of
  // a board file came there since the last take.
  struct BoardState {
    const Dir* dir = nullptr;
    bool waiting = false;
  };
  std::map<Watch, BoardState> boards;
  Watch nextBoard = 1;
  std::map<Watch, WatchState> watches;
  Watch nextWatch = 1;
  std::function<void(const std::string&, int64_t)> readHook;
  int64_t fileReads = 0;
  int64_t fileBytesAsked = 0;
  int64_t fileWrites = 0;
  // SetWriteRoom: the bytes the writes to a file (by the name opened) may
  // still put into it.
  std::vector<std::pair<std::string, int64_t>> writeRoom;
  int64_t* WriteRoomOf(const std::string& name) {
    for (auto& [n, bytes] : writeRoom) {
      if (SameIgnoringCase(n, name)) return &bytes;
    }
    return nullptr;
  }

  bool printerPresent = true;
  Fault printerStatus = Fault::kNone;
  std::string printerPath = "/dev/usb/lp0";
  std::string printerVariable;
  int printerOpenError = 0;
  // SetAccess: the answers of CheckAccess, by the name in upper case.
  std::map<std::string, std::pair<Fault, AccessCheck>> access;
  std::string printerOutput;
  int64_t printerReaderTakes = -1;
  // UseCupsPrinter: the ports print through the scripted server.
  bool cupsPorts = false;
  PrinterSetting cupsSetting;
  BoardCharset cupsCharset = DefaultBoardCharset();
  int64_t cupsJobLimit = kCupsJobMostBytes;
  FakeCups cups;

  int directoryHolder = 0;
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
  const FakeMount& FileSystemOf(const std::vector<Entry*>& path) const {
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
    e->changedMs = clock.WallMs();
    return e;
  }

  // A change of the file that a watch must see, at the clock's time.
  void Changed(Entry& e) {
    ++e.changes;
    e.changedMs = clock.WallMs();
  }

  // The name `leaf` of the directory `dir` was made, changed, renamed or
  // removed: a change for the board watches there when it is a board file.
  void Named(const Dir* dir, const std::string& leaf) {
    if (!IsBoardFileName(leaf)) return;
    for (auto& [id, board] : boards) {
      if (board.dir == dir) board.waiting = true;
    }
  }

  void Record(int code, Finding finding) { faults.Record(code, finding); }
  Fault Injected(Service service, const std::string& name) {
    return faults.Injected(service, name);
  }

  // The open of an existing file by name, as `how` says (its create
  // aside). A role of regular files refuses anything else (kNotFound, or
  // for kUnshared kNotRegular, recorded with what it is); `noFollow`: so is
  // a link as the last name; kRecords: only a whole-file lock is met at the
  // open, and the handle's transfers test their bytes.
  Fault OpenByName(const std::string& name, const OpenOptions& how, Opened* opened) {
    const Access access = how.access;
    const bool regular = how.role != FileRole::kAny;
    const bool noFollow = how.noFollow;
    const bool sayWhat = how.role == FileRole::kUnshared;
    const bool records = how.role == FileRole::kRecords;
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
    if (e->special == Finding::kSocket) return Fault::kNoDevice;
    if (e->special != Finding::kNone) {
      Add(std::make_unique<SpecialFile>(*this, name, access, e), opened);
      return Fault::kNone;
    }
    if (HeldAtOpen(*e, writes, records)) return Fault::kSharingViolation;
    auto file =
        std::make_unique<RegularFile>(*this, name, access, e, records, &found.dir(), found.leaf);
    // A message text is read whole at its open: the handle reads it as it
    // stood then, whatever is written to it later.
    if (how.role == FileRole::kShared && !writes) file->snapshot = e->data;
    Add(std::move(file), opened);
    return Fault::kNone;
  }

  // Creates the file empty when it is missing; anything there is left as
  // it is (a link too, as O_EXCL leaves it).
  Fault Create(const std::string& name) {
    if (Fault f = Injected(Service::kCreateFile, name); f != Fault::kNone) return f;
    Found found;
    if (Fault f = Locate(name, false, &found); f != Fault::kNone) return f;
    if (found.entry) return found.entry->isDir ? Fault::kAccessDenied : Fault::kNone;
    if (Fault f = WriteProtected(found); f != Fault::kNone) return f;
    if (Fault f = NoRoomForANewFile(found); f != Fault::kNone) return f;
    found.dir().emplace(found.leaf, NewEntry(false));
    Named(&found.dir(), found.leaf);
    return Fault::kNone;
  }

  // What a replace of the file found would meet before it changes
  // anything; *inPlace when it must rewrite the file in place (no new file
  // fits). A read-only file is refused unless `anyMode`.
  Fault Replaceable(const Found& f, bool* inPlace, bool anyMode = false) {
    *inPlace = false;
    if (f.entry) {
      if (f.entry->isDir) return Fault::kAccessDenied;
      if (!f.entry->Regular()) {
        Record(0, f.entry->special);
        return Fault::kNotRegular;
      }
      if (Fault fault = CheckSecondNames(f); fault != Fault::kNone) return fault;
      if (f.entry->readOnly && !anyMode) return Fault::kAccessDenied;
    }
    if (Fault fault = WriteProtected(f); fault != Fault::kNone) return fault;
    if (FileSystemOf(f.path).full) {
      if (!f.entry) return NoRoomForANewFile(f);
      *inPlace = true;
    }
    return Fault::kNone;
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

  // ---- The open files, by kind ----
  // Each kind has the operations it can do; what it cannot do answers as a
  // device that gives nothing and keeps nothing. The file system's calls
  // count and inject their faults (by the name opened) and test the
  // handle's access before they hand an operation on.
  struct OpenFile {
    OpenFile(Impl& w, std::string n, Access a) : world(w), name(std::move(n)), access(a) {}
    virtual ~OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    virtual Fault Read(int64_t offset, char* bytes, std::size_t count, std::size_t* done) {
      (void)offset;
      (void)bytes;
      (void)count;
      *done = 0;
      return Fault::kNone;
    }
    // Takes all `count` bytes, or none.
    virtual Fault Write(int64_t offset, const char* bytes, std::size_t count) = 0;
    virtual FileId Identity() const = 0;
    virtual Fault Status() { return Fault::kNone; }
    virtual int64_t Unread() { return 0; }
    // A reader that has not taken every byte went away.
    virtual Fault Drain(int64_t* unread) {
      *unread = Unread();
      return *unread > 0 ? Fault::kWriteFault : Fault::kNone;
    }
    virtual Fault HandOver(int64_t keep, int64_t* unread) {
      (void)keep;
      return Drain(unread);
    }
    virtual int64_t TakeBack(int64_t bytes) {
      (void)bytes;
      return 0;
    }
    virtual RegularFile* Regular() { return nullptr; }

    Impl& world;
    const std::string name;  // as opened: what injected faults match
    const Access access;
  };

  // A regular file of the tree: its entry, which a handle keeps whatever
  // becomes of the name (as an unlinked file on Linux), and the name's
  // directory, whose board watches its changes reach.
  struct RegularFile : OpenFile {
    RegularFile(Impl& w, std::string n, Access a, std::shared_ptr<Entry> e, bool r, const Dir* d,
                std::string l)
        : OpenFile(w, std::move(n), a),
          file(std::move(e)),
          records(r),
          dir(d),
          leaf(std::move(l)) {}

    Fault Read(int64_t offset, char* bytes, std::size_t count, std::size_t* done) override {
      *done = 0;
      if (offset < 0) return Fault::kIo;
      // A record transfer meets the write locks on the bytes it reads.
      if (records && count > 0 &&
          HeldOnBytes(*file, false, offset, static_cast<int64_t>(count), false)) {
        return Fault::kLockViolation;
      }
      const std::string& data = snapshot ? *snapshot : file->data;
      if (static_cast<uint64_t>(offset) >= data.size()) return Fault::kNone;
      const std::size_t n = std::min(count, data.size() - static_cast<std::size_t>(offset));
      std::copy_n(data.data() + offset, n, bytes);
      *done = n;
      return Fault::kNone;
    }
    Fault Write(int64_t offset, const char* bytes, std::size_t count) override {
      if (offset < 0) return Fault::kIo;
      // A record transfer meets every lock on the bytes it writes.
      if (records && count > 0 &&
          HeldOnBytes(*file, true, offset, static_cast<int64_t>(count), false)) {
        return Fault::kLockViolation;
      }
      std::string& data = file->data;
      // Appending writes at the end as the file stands, whatever the offset.
      const auto at = access == Access::kAppend ? data.size() : static_cast<std::size_t>(offset);
      if (data.size() < at + count) data.resize(at + count, '\0');
      std::memcpy(data.data() + at, bytes, count);
      Changed();
      return Fault::kNone;
    }
    FileId Identity() const override { return {1, file->inode}; }
    RegularFile* Regular() override { return this; }

    // A record write on a file that is not one of records meets every lock
    // on its bytes, flock included.
    bool RecordWriteMeetsLock(int64_t offset, std::size_t count) const {
      return access != Access::kRead && offset >= 0 && count > 0 &&
             HeldOnBytes(*file, true, offset, static_cast<int64_t>(count), !records);
    }
    Fault Truncate(int64_t length) {
      if (access == Access::kRead) return Fault::kAccessDenied;
      if (length < 0) return Fault::kIo;
      file->data.resize(static_cast<std::size_t>(length), '\0');
      Changed();
      return Fault::kNone;
    }
    // What an open for the handle's access would meet now.
    bool HeldNow() const { return HeldAtOpen(*file, access != Access::kRead, records); }
    void Changed() {
      world.Changed(*file);
      world.Named(dir, leaf);
    }

    // The bytes a message text held at its open, which its reads give.
    std::size_t Size() const { return snapshot ? snapshot->size() : file->data.size(); }

    const std::shared_ptr<Entry> file;
    std::optional<std::string> snapshot;
    const bool records;  // FileRole::kRecords: transfers test their bytes
    const Dir* const dir;
    const std::string leaf;
  };

  // A FIFO or a device of the tree, opened by name: a device reads as
  // /dev/zero does, as many zeros as asked, for ever; a FIFO's writer never
  // writes, so that a read would wait for ever and fails the test instead;
  // writes vanish.
  struct SpecialFile : OpenFile {
    SpecialFile(Impl& w, std::string n, Access a, std::shared_ptr<Entry> e)
        : OpenFile(w, std::move(n), a), file(std::move(e)) {}
    Fault Read(int64_t, char* bytes, std::size_t count, std::size_t* done) override {
      if (file->special == Finding::kFifo) {
        throw std::runtime_error("FakeHost: a read of a FIFO that would wait for ever");
      }
      std::memset(bytes, 0, count);
      *done = count;
      return Fault::kNone;
    }
    Fault Write(int64_t, const char*, std::size_t) override { return Fault::kNone; }
    FileId Identity() const override { return {1, file->inode}; }

    const std::shared_ptr<Entry> file;
  };

  struct NullDevice : OpenFile {
    explicit NullDevice(Impl& w) : OpenFile(w, "NUL", Access::kReadWrite) {}
    Fault Write(int64_t, const char*, std::size_t) override { return Fault::kNone; }
    FileId Identity() const override { return {2, 1}; }
  };

  // Writes go to the fake terminal, as a console device's.
  struct ConsoleDevice : OpenFile {
    explicit ConsoleDevice(Impl& w) : OpenFile(w, "CON", Access::kReadWrite) {}
    Fault Write(int64_t, const char* bytes, std::size_t count) override {
      world.console.WriteConsoleDevice(std::string(bytes, count));
      return Fault::kNone;
    }
    FileId Identity() const override { return {2, 2}; }
  };

  // The scripted printer: its status, its bytes, and a spooler's reader
  // that may take only some of them.
  struct PrinterPort : OpenFile {
    PrinterPort(Impl& w, int p) : OpenFile(w, "LPT" + std::to_string(p), Access::kWrite), port(p) {}
    Fault Write(int64_t, const char* bytes, std::size_t count) override {
      world.printerOutput.append(bytes, count);
      return Fault::kNone;
    }
    FileId Identity() const override { return {2, 10 + static_cast<uint64_t>(port)}; }
    Fault Status() override { return world.printerStatus; }
    int64_t Unread() override {
      if (world.printerReaderTakes < 0) return 0;
      return std::max<int64_t>(
          static_cast<int64_t>(world.printerOutput.size()) - world.printerReaderTakes, 0);
    }

    const int port;
  };

  // A port on a queue of the scripted print server: its job under way, and
  // the server's words recorded with every fault.
  struct CupsJob : OpenFile {
    CupsJob(Impl& w, int p, std::shared_ptr<CupsPrinter> c)
        : OpenFile(w, "LPT" + std::to_string(p), Access::kWrite), port(p), cups(std::move(c)) {}
    Fault Write(int64_t, const char* bytes, std::size_t count) override {
      return Said(cups->Write(bytes, count));
    }
    FileId Identity() const override { return {2, 10 + static_cast<uint64_t>(port)}; }
    Fault Status() override { return Said(cups->Status()); }
    int64_t Unread() override { return cups->Unsent(); }
    Fault Drain(int64_t* unread) override { return Said(cups->Submit(unread)); }
    Fault HandOver(int64_t keep, int64_t* unread) override {
      return Said(cups->Submit(unread, keep));
    }
    int64_t TakeBack(int64_t bytes) override { return cups->TakeBack(bytes); }
    Fault Said(Fault f) {
      if (f != Fault::kNone) world.faults.RecordMessage(cups->Message());
      return f;
    }

    const int port;
    const std::shared_ptr<CupsPrinter> cups;
  };

  std::map<Handle, std::unique_ptr<OpenFile>> handles;

  OpenFile* Get(Handle h) {
    auto it = handles.find(h);
    return it == handles.end() ? nullptr : it->second.get();
  }
  RegularFile* Regular(Handle h) {
    OpenFile* open = Get(h);
    return open == nullptr ? nullptr : open->Regular();
  }
  // Gives the open file a handle: what an open gives.
  void Add(std::unique_ptr<OpenFile> open, Opened* opened) {
    opened->handle = nextHandle++;
    opened->characterDevice = open->Regular() == nullptr;
    handles[opened->handle] = std::move(open);
  }
};

FakeFileSystem::FakeFileSystem(FakeTerminal& console, FakeFaults& faults, FakeClock& clock)
    : impl_(std::make_unique<Impl>(console, faults, clock)) {
  impl_->root.owner = impl_->userId;
}
FakeFileSystem::~FakeFileSystem() = default;

// ---- Test set-up and inspection ----

void FakeFileSystem::SetFile(const std::string& name, const std::string& contents) {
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
  impl_->Changed(*it->second);
  impl_->Named(d, it->first);
}

std::optional<std::string> FakeFileSystem::File(const std::string& name) const {
  auto e = impl_->Lookup(name);
  if (!e || e->isDir) return std::nullopt;
  return e->data;
}

bool FakeFileSystem::Exists(const std::string& name) const {
  auto e = impl_->Lookup(name);
  return e && !e->isDir;
}

void FakeFileSystem::RemoveFile(const std::string& name) {
  Impl::Dir* dir = nullptr;
  std::string leaf;
  if (impl_->Resolve(name, &dir, &leaf, false) != Fault::kNone) return;
  auto it = Impl::Find(*dir, leaf);
  if (it == dir->end()) return;
  impl_->Changed(*it->second);
  impl_->Named(dir, it->first);
  dir->erase(it);
}

void FakeFileSystem::StoreUnwatched(const std::string& name, const std::string& contents) {
  std::shared_ptr<Impl::Entry> e = impl_->Lookup(name);
  if (e && !e->isDir) e->data = contents;  // no change counted: no watch sees it
}

void FakeFileSystem::LinkFile(const std::string& existing, const std::string& name) {
  // The name itself (a link too, as link(2) leaves it), not what it leads to.
  Impl::Found found;
  if (impl_->Locate(existing, false, &found, false) != Fault::kNone) return;
  std::shared_ptr<Impl::Entry> e = found.leaf == "." ? nullptr : found.entry;
  Impl::Dir* dir = nullptr;
  std::string leaf;
  if (!e || impl_->Resolve(name, &dir, &leaf, false) != Fault::kNone) return;
  (*dir)[leaf] = e;
  // Its count of names is an attribute of the file, as link(2) changes it.
  impl_->Changed(*e);
  impl_->Named(dir, leaf);
}

void FakeFileSystem::MakeLink(const std::string& name, const std::string& target, uint32_t owner) {
  Impl::Dir* dir = nullptr;
  std::string leaf;
  if (impl_->Resolve(name, &dir, &leaf, false) != Fault::kNone) return;
  auto e = impl_->NewEntry(false);
  e->isLink = true;
  e->linkTarget = target;
  e->owner = owner;
  (*dir)[leaf] = e;
  impl_->Named(dir, leaf);
}

void FakeFileSystem::SetUserId(uint32_t uid) { impl_->userId = uid; }
uint32_t FakeFileSystem::UserId() const { return impl_->userId; }

void FakeFileSystem::SetOwner(const std::string& name, uint32_t uid) {
  Impl::Found f;
  if (impl_->Locate(name, false, &f, false) == Fault::kNone && f.entry) f.entry->owner = uid;
}

std::optional<uint32_t> FakeFileSystem::OwnerOf(const std::string& name) const {
  Impl::Found f;
  if (impl_->Locate(name, false, &f, false) != Fault::kNone || !f.entry) return std::nullopt;
  return f.entry->owner;
}

void FakeFileSystem::MakeSpecialFile(const std::string& name, Finding kind) {
  Impl::Dir* dir = nullptr;
  std::string leaf;
  if (impl_->Resolve(name, &dir, &leaf, false) != Fault::kNone) return;
  auto e = impl_->NewEntry(false);
  e->special = kind;
  (*dir)[leaf] = e;
  impl_->Named(dir, leaf);
}

void FakeFileSystem::Mount(const std::string& directory, const FakeMount& fs) {
  Impl::Entry* d = &impl_->root;
  if (!directory.empty() && directory != ".") {
    std::shared_ptr<Impl::Entry> e = impl_->Lookup(directory);
    if (!e || !e->isDir) return;
    d = e.get();
  }
  d->mounted = std::make_shared<FakeMount>(fs);
}

void FakeFileSystem::MakeDirectory(const std::string& name) {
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

std::vector<std::string> FakeFileSystem::FileNames() const {
  std::vector<std::string> names;
  impl_->CollectNames(impl_->root.children, "", &names);
  return names;
}

void FakeFileSystem::HoldFile(const std::string& name, bool writeLock) {
  HoldFile(name, HeldLock{.write = writeLock});
}

void FakeFileSystem::HoldFile(const std::string& name, const HeldLock& lock) {
  if (auto e = impl_->Lookup(name)) e->holds.push_back(lock);
}

void FakeFileSystem::ReleaseFile(const std::string& name) {
  if (auto e = impl_->Lookup(name)) e->holds.clear();
}

void FakeFileSystem::SetReadOnly(const std::string& name, bool readOnly) {
  Impl::Found f;
  if (impl_->Locate(name, true, &f, false) != Fault::kNone || !f.entry || f.leaf == ".") return;
  f.entry->readOnly = readOnly;
  impl_->Changed(*f.entry);
  impl_->Named(&f.dir(), f.leaf);
}

void FakeFileSystem::RenameFile(const std::string& from, const std::string& to) {
  Impl::Found source;
  if (impl_->Locate(from, false, &source, false) != Fault::kNone || !source.entry ||
      source.leaf == ".") {
    return;
  }
  Impl::Dir* dir = nullptr;
  std::string leaf;
  if (impl_->Resolve(to, &dir, &leaf, false) != Fault::kNone) return;
  const std::shared_ptr<Impl::Entry> moved = source.entry;
  auto old = Impl::Find(*dir, leaf);
  if (old != dir->end()) {
    if (old->second == moved) return;
    impl_->Changed(*old->second);  // the file renamed over loses its name
    leaf = old->first;
    dir->erase(old);
  }
  source.dir().erase(source.leaf);
  (*dir)[leaf] = moved;
  impl_->Changed(*moved);
  impl_->Named(&source.dir(), source.leaf);
  impl_->Named(dir, leaf);
}

void FakeFileSystem::SetFileAt(int64_t afterMilliseconds, const std::string& name,
                               const std::string& contents) {
  impl_->clock.At(impl_->clock.ElapsedMs() + afterMilliseconds,
                  [this, name, contents] { SetFile(name, contents); });
}

void FakeFileSystem::SetWatching(bool supported) { impl_->watching = supported; }

void FakeFileSystem::SetReadHook(
    std::function<void(const std::string& name, int64_t offset)> hook) {
  impl_->readHook = std::move(hook);
}

int64_t FakeFileSystem::FileReadCount() const { return impl_->fileReads; }
int64_t FakeFileSystem::FileWriteCount() const { return impl_->fileWrites; }

void FakeFileSystem::SetWriteRoom(const std::string& name, int64_t bytes) {
  auto& rooms = impl_->writeRoom;
  rooms.erase(std::remove_if(rooms.begin(), rooms.end(),
                             [&](const auto& r) { return SameIgnoringCase(r.first, name); }),
              rooms.end());
  if (bytes >= 0) rooms.emplace_back(name, bytes);
}
int64_t FakeFileSystem::FileBytesAsked() const { return impl_->fileBytesAsked; }

void FakeFileSystem::SetPrinterPresent(bool present) { impl_->printerPresent = present; }
void FakeFileSystem::SetPrinterStatus(Fault status) { impl_->printerStatus = status; }
const std::string& FakeFileSystem::PrinterOutput() const { return impl_->printerOutput; }
void FakeFileSystem::SetPrinterReaderTakes(int64_t bytes) { impl_->printerReaderTakes = bytes; }
void FakeFileSystem::SetPrinterDevice(const std::string& path, const std::string& variable) {
  impl_->printerPath = path;
  impl_->printerVariable = variable;
}
void FakeFileSystem::SetPrinterOpenError(int error) { impl_->printerOpenError = error; }
void FakeFileSystem::UseCupsPrinter(const PrinterSetting& setting, BoardCharset charset) {
  impl_->cupsPorts = true;
  impl_->cupsSetting = setting;
  impl_->cupsCharset = std::move(charset);
}
FakeCups& FakeFileSystem::Cups() { return impl_->cups; }
void FakeFileSystem::SetCupsJobLimit(int64_t bytes) { impl_->cupsJobLimit = bytes; }

void FakeFileSystem::SetDirectoryHolder(int pid) { impl_->directoryHolder = pid; }
void FakeFileSystem::SetWorkingDirectory(const std::string& path) {
  impl_->workingDirectory = path;
}
int FakeFileSystem::OpenHandleCount() const { return static_cast<int>(impl_->handles.size()); }
int64_t FakeFileSystem::SyncCount() const { return impl_->syncCount; }

// ---- FileSystem: files ----

Fault FakeFileSystem::Open(const std::string& name, const OpenOptions& how, Opened* opened) {
  *opened = Opened{};
  const Fault f = impl_->OpenByName(name, how, opened);
  if (!how.create || f != Fault::kNotFound) return f;
  const Fault created = impl_->Create(name);
  opened->createFailed = created != Fault::kNone;
  if (opened->createFailed) return created;
  return impl_->OpenByName(name, how, opened);
}

// The null device and the console are always there: only an injected
// fault refuses them.
Fault FakeFileSystem::OpenDevice(Device device, Opened* opened) {
  *opened = Opened{};
  const bool null = device == Device::kNull;
  const char* name = null ? "NUL" : "CON";
  if (Fault f = impl_->Injected(null ? Service::kOpenNull : Service::kOpenConsole, name);
      f != Fault::kNone) {
    return f;
  }
  if (null) {
    impl_->Add(std::make_unique<Impl::NullDevice>(*impl_), opened);
  } else {
    impl_->Add(std::make_unique<Impl::ConsoleDevice>(*impl_), opened);
  }
  return Fault::kNone;
}

Fault FakeFileSystem::OpenPrinter(int port, Opened* opened) {
  *opened = Opened{};
  const std::string name = "LPT" + std::to_string(port);
  if (Fault f = impl_->Injected(Service::kOpenPrinter, name); f != Fault::kNone) return f;
  if (port < 1 || port > 3) return Fault::kNoDevice;
  if (impl_->cupsPorts) {
    auto cups = std::make_shared<CupsPrinter>(impl_->cups, impl_->cupsSetting, impl_->cupsCharset,
                                              impl_->console);
    if (const Fault f = cups->Open(); f != Fault::kNone) {
      impl_->faults.RecordMessage(cups->Message());
      return f;
    }
    impl_->Add(std::make_unique<Impl::CupsJob>(*impl_, port, std::move(cups)), opened);
    opened->jobLimit = impl_->cupsJobLimit;
    return Fault::kNone;
  }
  if (!impl_->printerPresent) return Fault::kNoDevice;
  if (impl_->printerOpenError != 0) {
    impl_->Record(impl_->printerOpenError, Finding::kNone);
    return Fault::kAccessDenied;
  }
  impl_->Add(std::make_unique<Impl::PrinterPort>(*impl_, port), opened);
  return Fault::kNone;
}

// As the Linux host: the queue looked up as an open would, the device
// "opened" and asked for its status.
Fault FakeFileSystem::CheckPrinter(int port, PrinterCheck* check) {
  *check = PrinterCheck{};
  if (port < 1 || port > 3) return Fault::kNoDevice;
  if (impl_->cupsPorts) {
    check->setting = impl_->cupsSetting;
    check->variable = "TAVELO_LPT" + std::to_string(port);
    CupsPrinter printer(impl_->cups, impl_->cupsSetting, impl_->cupsCharset, impl_->console);
    const Fault f = printer.Open(&check->state);
    check->queue = printer.queue();
    check->message = printer.Message();
    return f;
  }
  check->setting = PrinterSettingOf(impl_->printerPath);
  check->variable = impl_->printerVariable;
  if (!impl_->printerPresent) {
    check->status = Fault::kNoDevice;
    check->systemError = ENOENT;
    return Fault::kNoDevice;
  }
  check->exists = true;
  check->kind = Finding::kCharacterDevice;
  if (impl_->printerOpenError != 0) {
    check->status = Fault::kAccessDenied;
    check->systemError = impl_->printerOpenError;
    return Fault::kNoDevice;
  }
  check->status = impl_->printerStatus;
  return Fault::kNone;
}

Fault FakeFileSystem::Close(Handle handle) {
  Impl::OpenFile* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  // As on Linux, the handle is released even when the close reports a fault.
  Fault f = impl_->Injected(Service::kClose, open->name);
  impl_->handles.erase(handle);
  return f;
}

Fault FakeFileSystem::ReadAt(Handle handle, int64_t offset, void* buffer, std::size_t count,
                             std::size_t* done) {
  *done = 0;
  Impl::OpenFile* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (Fault f = impl_->Injected(Service::kReadAt, open->name); f != Fault::kNone) return f;
  if (open->access == Access::kWrite) return Fault::kAccessDenied;
  if (open->Regular() != nullptr) {
    ++impl_->fileReads;
    impl_->fileBytesAsked += static_cast<int64_t>(count);
    if (impl_->readHook) {
      // The hook may change the file, even rename another over it: the
      // handle keeps reading the file it opened, as on Linux.
      const std::string name = open->name;
      impl_->readHook(name, offset);
      open = impl_->Get(handle);
      if (!open) return Fault::kIo;
    }
  }
  return open->Read(offset, static_cast<char*>(buffer), count, done);
}

Fault FakeFileSystem::WriteAt(Handle handle, int64_t offset, const void* buffer, std::size_t count,
                              std::size_t* done) {
  *done = 0;
  Impl::OpenFile* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (Fault f = impl_->Injected(Service::kWriteAt, open->name); f != Fault::kNone) return f;
  if (open->access == Access::kRead) return Fault::kAccessDenied;
  if (open->Regular() != nullptr) ++impl_->fileWrites;
  // A disk that fills: what fits goes in, the rest is refused.
  std::size_t fits = count;
  if (int64_t* room = impl_->WriteRoomOf(open->name); room != nullptr && open->Regular()) {
    fits = static_cast<std::size_t>(std::min<int64_t>(*room, static_cast<int64_t>(count)));
    *room -= static_cast<int64_t>(fits);
  }
  if (fits > 0 || count == 0) {
    if (Fault f = open->Write(offset, static_cast<const char*>(buffer), fits); f != Fault::kNone) {
      return f;
    }
  }
  *done = fits;
  if (fits < count) {
    impl_->Record(ENOSPC, Finding::kNone);
    return Fault::kDiskFull;
  }
  return Fault::kNone;
}

Fault FakeFileSystem::WriteRecordAt(Handle handle, int64_t offset, const void* buffer,
                                    std::size_t count, std::size_t* done) {
  *done = 0;
  const Impl::RegularFile* regular = impl_->Regular(handle);
  if (regular != nullptr && regular->RecordWriteMeetsLock(offset, count)) {
    if (Fault f = impl_->Injected(Service::kWriteAt, regular->name); f != Fault::kNone) return f;
    return Fault::kLockViolation;
  }
  return WriteAt(handle, offset, buffer, count, done);
}

Fault FakeFileSystem::Truncate(Handle handle, int64_t length) {
  Impl::OpenFile* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (Fault f = impl_->Injected(Service::kTruncate, open->name); f != Fault::kNone) return f;
  Impl::RegularFile* regular = open->Regular();
  return regular == nullptr ? Fault::kNone : regular->Truncate(length);
}

// The check stands for an open of the name: faults injected into opens
// of that name reach it too, as do held files and the link rule.
Fault FakeFileSystem::StillOpenAs(Handle handle, const std::string& name, bool* same) {
  *same = false;
  const Impl::RegularFile* regular = impl_->Regular(handle);
  if (regular == nullptr) return Fault::kNone;
  if (Fault f = impl_->Injected(Service::kOpenFile, name); f != Fault::kNone) return f;
  Impl::Found found;
  if (impl_->Locate(name, true, &found) != Fault::kNone) return Fault::kNone;
  if (found.entry != regular->file) return Fault::kNone;
  *same = true;
  return regular->HeldNow() ? Fault::kSharingViolation : Fault::kNone;
}

Fault FakeFileSystem::Length(Handle handle, int64_t* length) {
  *length = 0;
  Impl::OpenFile* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (Fault f = impl_->Injected(Service::kLength, open->name); f != Fault::kNone) return f;
  if (const Impl::RegularFile* regular = open->Regular()) {
    *length = static_cast<int64_t>(regular->Size());
  }
  return Fault::kNone;
}

Fault FakeFileSystem::Sync(Handle handle) {
  Impl::OpenFile* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (Fault f = impl_->Injected(Service::kSync, open->name); f != Fault::kNone) return f;
  ++impl_->syncCount;
  return Fault::kNone;
}

Fault FakeFileSystem::Identify(Handle handle, FileId* id, int* names) {
  Impl::OpenFile* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (Fault f = impl_->Injected(Service::kIdentify, open->name); f != Fault::kNone) return f;
  *id = open->Identity();
  if (names != nullptr) {
    const Impl::RegularFile* regular = open->Regular();
    *names = regular != nullptr ? impl_->NameCount(regular->file.get(), impl_->root.children) : 1;
  }
  return Fault::kNone;
}

// ---- Printers ----

Fault FakeFileSystem::PrinterStatus(Handle handle) {
  Impl::OpenFile* open = impl_->Get(handle);
  if (!open) return Fault::kIo;
  if (Fault f = impl_->Injected(Service::kPrinterStatus, open->name); f != Fault::kNone) return f;
  return open->Status();
}

int64_t FakeFileSystem::Unread(Handle handle) {
  Impl::OpenFile* open = impl_->Get(handle);
  return open == nullptr ? 0 : open->Unread();
}

Fault FakeFileSystem::Drain(Handle handle, int64_t* unread) {
  *unread = 0;
  Impl::OpenFile* open = impl_->Get(handle);
  return open == nullptr ? Fault::kNone : open->Drain(unread);
}

Fault FakeFileSystem::HandOverJob(Handle handle, int64_t keep, int64_t* unread) {
  *unread = 0;
  Impl::OpenFile* open = impl_->Get(handle);
  return open == nullptr ? Fault::kNone : open->HandOver(keep, unread);
}

int64_t FakeFileSystem::TakeBack(Handle handle, int64_t bytes) {
  Impl::OpenFile* open = impl_->Get(handle);
  return open == nullptr ? 0 : open->TakeBack(bytes);
}

Fault FakeFileSystem::IdentifyName(const std::string& name, FileId* id) {
  if (Fault f = impl_->Injected(Service::kIdentify, name); f != Fault::kNone) return f;
  return impl_->IdentifyEntry(name, id);
}

Fault FakeFileSystem::Match(const std::string& pattern, std::vector<std::string>* names) {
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

Fault FakeFileSystem::Remove(const std::string& name) {
  if (Fault f = impl_->Injected(Service::kRemove, name); f != Fault::kNone) return f;
  Impl::Found found;
  if (Fault f = impl_->Locate(name, false, &found); f != Fault::kNone) return f;
  if (!found.entry) return Fault::kNotFound;
  if (found.entry->isDir) return Fault::kAccessDenied;
  if (Fault f = impl_->WriteProtected(found); f != Fault::kNone) return f;
  if (found.entry->Regular() && found.entry->readOnly) return Fault::kAccessDenied;
  impl_->Changed(*found.entry);
  impl_->Named(&found.dir(), found.leaf);
  found.dir().erase(found.leaf);  // open handles keep the data, as an unlinked file on Linux
  return Fault::kNone;
}

Fault FakeFileSystem::ReplaceFile(const std::string& name, const std::string& contents,
                                  const std::string& model) {
  if (Fault f = impl_->Injected(Service::kReplaceFile, name); f != Fault::kNone) return f;
  if (model.empty()) return Replace(name, contents, std::nullopt, false);
  Impl::Found like;
  std::optional<uint32_t> owner;
  if (impl_->Locate(model, true, &like) == Fault::kNone && like.entry && like.entry->Regular()) {
    owner = like.entry->owner;
  }
  return Replace(name, contents, owner, true);
}

Fault FakeFileSystem::Replace(const std::string& name, const std::string& contents,
                              std::optional<uint32_t> owner, bool anyMode) {
  Impl::Found found;
  if (Fault f = impl_->Locate(name, true, &found); f != Fault::kNone) return f;
  bool inPlace = false;
  if (Fault f = impl_->Replaceable(found, &inPlace, anyMode); f != Fault::kNone) return f;
  // Rewritten in place, a read-only file refuses the write as on Linux.
  if (inPlace && found.entry->readOnly) return Fault::kAccessDenied;
  if (inPlace) {
    // No new file fits: the old one rewritten, as the Linux host does.
    found.entry->data = contents;
    impl_->Changed(*found.entry);
    impl_->Named(&found.dir(), found.leaf);
    return Fault::kNone;
  }
  // A rename over the old file: a new file under the existing spelling,
  // with the old one's owner.
  auto e = impl_->NewEntry(false);
  e->data = contents;
  if (found.entry) {
    e->owner = found.entry->owner;
    impl_->Changed(*found.entry);  // the old file loses its name
  }
  if (owner) e->owner = *owner;
  found.dir()[found.leaf] = e;
  impl_->Named(&found.dir(), found.leaf);
  return Fault::kNone;
}

// ---- FileSystem: the board directory ----

Fault FakeFileSystem::LockDirectory(const std::string& directory, const std::string& keptFile,
                                    BoardLock* lock) {
  (void)keptFile;
  *lock = BoardLock{};
  lock->holder = std::max(impl_->directoryHolder, 0);
  if (impl_->directoryHolder != 0) return Fault::kSharingViolation;
  Impl::Found found;
  const bool located =
      impl_->Locate(directory.empty() ? "." : directory, true, &found, false) == Fault::kNone;
  const FakeMount& fs = !located                              ? impl_->rootFileSystem
                        : found.entry && found.entry->mounted ? *found.entry->mounted
                                                              : impl_->FileSystemOf(found.path);
  lock->reach = fs.lockReach;
  lock->fileSystem = fs.type;
  return Fault::kNone;
}

// The temporaries ReplaceFile would leave: regular files and links named
// as mkstemp names them, or as the anonymous temporary of a file replaced
// is named.
void FakeFileSystem::RemoveStaleTemporaries(const std::string& directory,
                                            const std::vector<std::string>& replaced) {
  Impl::Dir* dir = &impl_->root.children;
  if (directory != "." && !directory.empty()) {
    std::shared_ptr<Impl::Entry> d = impl_->Lookup(directory);
    if (!d || !d->isDir) return;
    dir = &d->children;
  }
  for (auto it = dir->begin(); it != dir->end();) {
    const bool file = it->second->Regular() || it->second->isLink;
    const bool fixed = std::any_of(replaced.begin(), replaced.end(), [&](const std::string& r) {
      return it->first == ".tavelo-" + r + ".new";
    });
    if (file && (IsReplaceTemporary(it->first) || fixed)) {
      impl_->Changed(*it->second);
      it = dir->erase(it);
    } else {
      ++it;
    }
  }
}

// As the rewrite would go: the name, the link rule, the file's checks, the
// file system.
Fault FakeFileSystem::CheckReplace(const std::string& name) {
  if (Fault f = impl_->Injected(Service::kCheckReplace, name); f != Fault::kNone) return f;
  Impl::Found found;
  if (Fault f = impl_->Locate(name, true, &found); f != Fault::kNone) return f;
  bool inPlace = false;
  return impl_->Replaceable(found, &inPlace);
}

// As realpath: the directories the name leads through, links followed, and
// its last name as it is spelt there.
std::string FakeFileSystem::AbsolutePath(const std::string& name) {
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path == ".") return impl_->workingDirectory;
  if (path[0] == '/') return path;
  Impl::Found found;
  if (impl_->Locate(name, true, &found, false) != Fault::kNone) {
    return impl_->workingDirectory + "/" + path;
  }
  std::string where = impl_->workingDirectory;
  for (std::size_t i = 1; i < found.path.size(); ++i) {
    for (const auto& [entryName, entry] : found.path[i - 1]->children) {
      if (entry.get() == found.path[i]) where += "/" + entryName;
    }
  }
  return found.leaf == "." ? where : where + "/" + found.leaf;
}

std::string FakeFileSystem::FileSystemType(const std::string& name) {
  Impl::Found found;
  if (impl_->Locate(name.empty() ? "." : name, true, &found, false) != Fault::kNone) {
    return impl_->rootFileSystem.type;
  }
  if (found.entry && found.entry->mounted) return found.entry->mounted->type;
  return impl_->FileSystemOf(found.path).type;
}

// ---- FileSystem: change watch ----

Watch FakeFileSystem::WatchFile(Handle handle) {
  const Impl::RegularFile* regular = impl_->Regular(handle);
  if (!impl_->watching || regular == nullptr) return kNoWatch;
  const Watch w = impl_->nextWatch++;
  impl_->watches[w] = {regular->file, regular->file->changes};
  return w;
}

bool FakeFileSystem::Unchanged(Watch watch, Handle handle) {
  const Impl::RegularFile* regular = impl_->Regular(handle);
  auto it = impl_->watches.find(watch);
  if (regular == nullptr || it == impl_->watches.end()) return false;
  return regular->file == it->second.file && it->second.file->changes == it->second.changes;
}

void FakeFileSystem::EndWatch(Watch watch) { impl_->watches.erase(watch); }

namespace {

std::string FakeUserName(uint32_t uid) {
  return uid == 0 ? std::string("root") : "user" + std::to_string(uid);
}

std::string UpperCase(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

}  // namespace

void FakeFileSystem::SetAccess(const std::string& name, Fault fault, const AccessCheck& check) {
  impl_->access[UpperCase(name)] = {fault, check};
}

Fault FakeFileSystem::CheckAccess(const std::string& name, AccessCheck* check) {
  *check = AccessCheck{};
  if (auto it = impl_->access.find(UpperCase(name)); it != impl_->access.end()) {
    *check = it->second.second;
    return it->second.first;
  }
  const uint32_t uid = impl_->userId;
  const bool root = uid == 0;
  check->process = {.user = FakeUserName(uid), .group = "users", .groups = {"users"}, .root = root};
  Impl::Found found;
  if (Fault f = impl_->Locate(name, true, &found); f != Fault::kNone) return f;
  check->path = AbsolutePath(name);
  const std::size_t cut = check->path.find_last_of('/');
  check->directory = cut == 0 ? std::string("/") : check->path.substr(0, cut);
  const Impl::Entry* dir = found.path.back();
  check->directoryOwnership = {.user = FakeUserName(dir->owner), .group = "users", .mode = 0755};
  const FakeMount& fs = impl_->FileSystemOf(found.path);
  check->create = fs.readOnly ? EROFS : fs.full ? ENOSPC : 0;
  const std::shared_ptr<Impl::Entry>& e = found.entry;
  check->exists = e != nullptr;
  if (!e) return Fault::kNone;
  check->kind = e->isDir ? Finding::kDirectory : e->special;
  check->file = {.user = FakeUserName(e->owner),
                 .group = "users",
                 .mode = e->isDir      ? 0755u
                         : e->readOnly ? 0444u
                                       : 0644u};
  check->write = fs.readOnly ? EROFS : e->readOnly && !root ? EACCES : 0;
  if (e->Regular()) check->lease = e->owner == uid || root ? 0 : EACCES;
  return Fault::kNone;
}

// ---- FileSystem: the board watch and stamps ----

Fault FakeFileSystem::WatchBoard(const std::string& directory, BoardWatch* watch) {
  *watch = BoardWatch{};
  const std::string name = directory.empty() ? std::string(".") : directory;
  if (Fault f = impl_->Injected(Service::kWatchBoard, name); f != Fault::kNone) return f;
  Impl::Found found;
  // "." (the working directory, or a directory's own name) or a directory.
  if (impl_->Locate(name, true, &found) != Fault::kNone || !found.entry ||
      (found.leaf != "." && !found.entry->isDir)) {
    return Fault::kPathNotFound;
  }
  const FakeMount& fs =
      found.entry->mounted ? *found.entry->mounted : impl_->FileSystemOf(found.path);
  watch->fileSystem = fs.type;
  if (!impl_->watching) return Fault::kNone;
  watch->id = impl_->nextBoard++;
  watch->trusted = fs.watchable;
  impl_->boards[watch->id] = {&found.entry->children, false};
  return Fault::kNone;
}

bool FakeFileSystem::TakeBoardChanges(const BoardWatch& watch) {
  auto it = impl_->boards.find(watch.id);
  if (it == impl_->boards.end()) return false;
  return std::exchange(it->second.waiting, false);
}

bool FakeFileSystem::BoardChangeWaiting(const BoardWatch& watch) {
  auto it = impl_->boards.find(watch.id);
  return it != impl_->boards.end() && it->second.waiting;
}

void FakeFileSystem::EndBoardWatch(const BoardWatch& watch) { impl_->boards.erase(watch.id); }

Fault FakeFileSystem::StampOf(const std::string& name, FileStamp* stamp) {
  *stamp = FileStamp{};
  if (Fault f = impl_->Injected(Service::kStampOf, name); f != Fault::kNone) return f;
  Impl::Found found;
  if (Fault f = impl_->Locate(name, true, &found); f != Fault::kNone) return f;
  if (!found.entry) return Fault::kNone;
  stamp->exists = true;
  stamp->size = static_cast<int64_t>(found.entry->data.size());
  stamp->changeNs = found.entry->changedMs * 1'000'000;
  return Fault::kNone;
}

SystemError FakeFileSystem::LastSystemError() { return impl_->faults.LastSystemError(); }

}  // namespace tavelo::host
