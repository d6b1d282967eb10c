// The contract both hosts keep: the same checks run on the Linux host in a
// temporary directory and on the test double, so that the double, on which
// most of the program's tests run, cannot drift from the real host unseen.
// Each host is reached through a small "side" that sets files up, looks at
// them, marks them read-only, holds them as another program would, and
// types keys; the checks themselves only use the Host interface.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/fake_host.h"
#include "platform/linux_host.h"
#include "platform/lock_holder_testing.h"
#include "support/scratch_dir.h"

namespace tavelo::platform {
namespace {

// Checks that end in a list of faults (run where permissions apply).
using FaultChecks = std::function<std::vector<Fault>(Host&)>;

// Something that holds a file for as long as it lives.
class Hold {
 public:
  virtual ~Hold() = default;
  virtual bool held() const = 0;
  virtual int pid() const { return 0; }  // the holding process, where one is known
};

// The lock the test double stands in for a lock of another process on Linux.
HeldLock FakeLockOf(LockKind kind, int64_t start, int64_t length) {
  switch (kind) {
    case LockKind::kFlockExclusive: return {.write = true, .flock = true};
    case LockKind::kFlockShared: return {.write = false, .flock = true};
    case LockKind::kOfdRead:
    case LockKind::kPosixRead: return {.write = false, .start = start, .length = length};
    case LockKind::kOfdWrite:
    case LockKind::kPosixWrite:
    case LockKind::kLockf: break;
  }
  return {.write = true, .start = start, .length = length};
}

class LinuxSide {
 public:
  static constexpr uid_t kOtherUser = 65534;

  LinuxSide() : host_(Streams()) {}
  ~LinuxSide() {
    for (int fd : {input_[0], input_[1], output_[0], output_[1]}) {
      if (fd >= 0) close(fd);
    }
    for (int fd : keep_) {
      if (fd >= 0) close(fd);
    }
    for (const std::string& path : mounts_) umount2(path.c_str(), MNT_DETACH);
  }
  LinuxSide(const LinuxSide&) = delete;
  LinuxSide& operator=(const LinuxSide&) = delete;

  bool ok() const { return dir_.ok() && input_[0] >= 0 && output_[0] >= 0; }
  Host& host() { return host_; }
  // The name handed to the host for a name below the test directory.
  std::string N(const std::string& name) const { return dir_.path() + "\\" + name; }
  // The same as a path the system takes as it is spelt (no look-up).
  std::string Plain(const std::string& name) const { return (dir_ / name).string(); }

  void Put(const std::string& name, const std::string& contents) {
    EXPECT_TRUE(dir_.Write(name, contents)) << name;
  }
  void MakeDirectory(const std::string& name) { EXPECT_TRUE(dir_.MakeDir(name)) << name; }
  // The contents of the file spelt exactly so; nullopt when there is none.
  std::optional<std::string> Get(const std::string& name) const {
    struct stat st;
    if (lstat((dir_ / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return dir_.Read(name);
  }
  // Every file below the directory, hidden ones too, as "Sub/Name", sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    Collect(dir_.path(), "", &names);
    std::sort(names.begin(), names.end());
    return names;
  }
  void MakeReadOnly(const std::string& name) {
    EXPECT_EQ(chmod((dir_ / name).c_str(), 0444), 0) << name;
  }
  // The name of the directory itself for the host.
  std::string Directory() const { return dir_.path(); }
  // Files of another user (and links of another user) need root.
  bool OtherUsers() const { return geteuid() == 0; }
  // A symbolic link owned by another user (nobody), or by the process's.
  void PlantLink(const std::string& name, const std::string& target, bool foreign) {
    EXPECT_EQ(symlink(target.c_str(), (dir_ / name).c_str()), 0) << name;
    if (foreign) SetOwner(name, kOtherUser);
  }
  void SetOwner(const std::string& name, uid_t uid) {
    EXPECT_EQ(lchown((dir_ / name).c_str(), uid, uid), 0) << name;
  }
  void SecondName(const std::string& existing, const std::string& name) {
    EXPECT_EQ(link((dir_ / existing).c_str(), (dir_ / name).c_str()), 0) << name;
  }
  // What stands there instead of a regular file: a FIFO with a writer that
  // never writes, a device (through a link of the process's own), a
  // socket, a directory.
  void MakeSpecial(const std::string& name, Finding kind) {
    const std::string path = dir_ / name;
    switch (kind) {
      case Finding::kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        keep_.push_back(open(path.c_str(), O_RDWR | O_NONBLOCK));
        break;
      case Finding::kCharacterDevice: ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); break;
      case Finding::kSocket: {
        const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(sock, 0);
        keep_.push_back(sock);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::copy(path.begin(), path.end(), addr.sun_path);
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        break;
      }
      default: MakeDirectory(name); break;
    }
  }
  // A tmpfs mounted on the directory `name` (made here), holding `files`,
  // then made read-only or full (no inode left for a new file). False when
  // no file system can be mounted here (not root).
  bool MountFileSystem(const std::string& name, bool readOnly, bool full,
                       const std::vector<std::string>& files) {
    if (geteuid() != 0) return false;
    MakeDirectory(name);
    const std::string path = dir_ / name;
    const std::string options =
        full ? "size=64k,nr_inodes=" + std::to_string(files.size() + 1) : std::string("size=64k");
    if (mount("tavelo-test", path.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounts_.push_back(path);
    for (const std::string& f : files) Put(name + "/" + f, "mounted");
    return !readOnly || mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  // Another process's lock on the whole file (a write lock, or a read lock).
  std::unique_ptr<Hold> HoldByOther(const std::string& name, bool writeLock) {
    struct LockHold : Hold {
      LockHold(const std::string& path, bool write)
          : holder(path, write ? LockKind::kOfdWrite : LockKind::kOfdRead) {}
      bool held() const override { return holder.held(); }
      LockHolder holder;
    };
    return std::make_unique<LockHold>(dir_ / name, writeLock);
  }
  // Another process's lock of a kind on bytes [start, start + length).
  std::unique_ptr<Hold> HoldByOther(const std::string& name, LockKind kind, int64_t start,
                                    int64_t length) {
    struct LockHold : Hold {
      LockHold(const std::string& path, LockKind k, int64_t s, int64_t l) : holder(path, k, s, l) {}
      bool held() const override { return holder.held(); }
      LockHolder holder;
    };
    return std::make_unique<LockHold>((dir_ / name).string(), kind, start, length);
  }
  // Another monitor's one-monitor lock on a directory: a child process with
  // a host of its own, killed when the hold ends (a killed run).
  std::unique_ptr<Hold> HoldDirectoryByOther(const std::string& name) {
    struct ChildHold : Hold {
      explicit ChildHold(const std::string& directory) {
        int ready[2];
        if (pipe(ready) != 0) return;
        child = fork();
        if (child == 0) {
          close(ready[0]);
          LinuxHost other(HostStreams{-1, -1, -1, false});
          int holder = -1;
          const char ok = other.files.LockDirectory(directory, &holder) == Fault::kNone ? 'y' : 'n';
          if (write(ready[1], &ok, 1) != 1) _exit(2);
          for (;;) pause();
        }
        close(ready[1]);
        char c = 'n';
        taken = child > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
      }
      ~ChildHold() override {
        if (child <= 0) return;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
      }
      bool held() const override { return taken; }
      int pid() const override { return child; }
      pid_t child = -1;
      bool taken = false;
    };
    return std::make_unique<ChildHold>(N(name));
  }
  void Type(const std::string& bytes) {
    EXPECT_EQ(write(input_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void EndInput() {
    close(input_[1]);
    input_[1] = -1;
  }

  // Root passes every permission: there the checks run in a child process
  // that drops to the user nobody (65534), the owner of the directory, so
  // that the system itself would let it remove a read-only file.
  std::optional<std::vector<Fault>> Unprivileged(const FaultChecks& checks) {
    if (geteuid() != 0) return checks(host_);
    if (chmod(dir_.path().c_str(), 0755) != 0 || chown(dir_.path().c_str(), 65534, 65534) != 0) {
      return std::nullopt;
    }
    int results[2];
    if (pipe(results) != 0) return std::nullopt;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(results[0]);
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
      const std::vector<Fault> faults = checks(host_);
      std::string bytes;
      for (Fault f : faults) bytes += static_cast<char>(f);
      _exit(write(results[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())
                ? 0
                : 78);
    }
    close(results[1]);
    std::string bytes;
    char buffer[256];
    ssize_t n;
    while ((n = read(results[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    close(results[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::vector<Fault> faults;
    for (char c : bytes) faults.push_back(static_cast<Fault>(c));
    return faults;
  }

 private:
  HostStreams Streams() {
    if (pipe(input_) != 0) input_[0] = input_[1] = -1;
    if (pipe(output_) != 0) output_[0] = output_[1] = -1;
    return HostStreams{input_[0], output_[1], output_[1], false};
  }
  static void Collect(const std::string& path, const std::string& prefix,
                      std::vector<std::string>* names) {
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return;
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      if (lstat((path + "/" + n).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        Collect(path + "/" + n, prefix + n + "/", names);
      } else {
        names->push_back(prefix + n);
      }
    }
    closedir(d);
  }

  int input_[2] = {-1, -1};
  int output_[2] = {-1, -1};
  std::vector<int> keep_;            // descriptors the special files need
  std::vector<std::string> mounts_;  // unmounted before the directory goes
  test::ScratchDir dir_;
  LinuxHost host_;
};

class FakeSide {
 public:
  static constexpr uint32_t kOtherUser = 65534;
  static constexpr uint32_t kUser = 1000;  // the double's process user

  bool ok() const { return true; }
  Host& host() { return host_; }
  std::string N(const std::string& name) const { return name; }
  std::string Plain(const std::string& name) const { return name; }

  void Put(const std::string& name, const std::string& contents) { host_.SetFile(name, contents); }
  void MakeDirectory(const std::string& name) { host_.MakeDirectory(name); }
  std::optional<std::string> Get(const std::string& name) const {
    // Only the exact spelling counts, as on the disk.
    const std::vector<std::string> names = host_.FileNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) return std::nullopt;
    return host_.File(name);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names = host_.FileNames();
    std::sort(names.begin(), names.end());
    return names;
  }
  void MakeReadOnly(const std::string& name) { host_.SetReadOnly(name); }
  std::string Directory() const { return "."; }
  bool OtherUsers() const { return true; }
  void PlantLink(const std::string& name, const std::string& target, bool foreign) {
    host_.MakeLink(name, target, foreign ? kOtherUser : kUser);
  }
  void SetOwner(const std::string& name, uint32_t uid) { host_.SetOwner(name, uid); }
  void SecondName(const std::string& existing, const std::string& name) {
    host_.LinkFile(existing, name);
  }
  void MakeSpecial(const std::string& name, Finding kind) {
    if (kind == Finding::kDirectory) {
      host_.MakeDirectory(name);
    } else {
      host_.MakeSpecialFile(name, kind);
    }
  }
  bool MountFileSystem(const std::string& name, bool readOnly, bool full,
                       const std::vector<std::string>& files) {
    host_.MakeDirectory(name);
    for (const std::string& f : files) Put(name + "/" + f, "mounted");
    host_.Mount(name, FakeMount{"tmpfs", readOnly, full});
    return true;
  }
  std::unique_ptr<Hold> HoldByOther(const std::string& name, bool writeLock) {
    struct FakeHold : Hold {
      FakeHold(FakeHost& h, const std::string& n, bool write) : host(h), name(n) {
        host.HoldFile(name, write);
      }
      ~FakeHold() override { host.ReleaseFile(name); }
      bool held() const override { return true; }
      FakeHost& host;
      std::string name;
    };
    return std::make_unique<FakeHold>(host_, name, writeLock);
  }
  std::unique_ptr<Hold> HoldByOther(const std::string& name, LockKind kind, int64_t start,
                                    int64_t length) {
    struct FakeHold : Hold {
      FakeHold(FakeHost& h, const std::string& n, const HeldLock& lock) : host(h), name(n) {
        host.HoldFile(name, lock);
      }
      ~FakeHold() override { host.ReleaseFile(name); }
      bool held() const override { return true; }
      FakeHost& host;
      std::string name;
    };
    return std::make_unique<FakeHold>(host_, name, FakeLockOf(kind, start, length));
  }
  std::unique_ptr<Hold> HoldDirectoryByOther(const std::string&) {
    struct FakeHold : Hold {
      explicit FakeHold(FakeHost& h) : host(h) { host.SetDirectoryHolder(4242); }
      ~FakeHold() override { host.SetDirectoryHolder(0); }
      bool held() const override { return true; }
      int pid() const override { return 4242; }
      FakeHost& host;
    };
    return std::make_unique<FakeHold>(host_);
  }
  void Type(const std::string& bytes) { host_.AddKeys(bytes); }
  void EndInput() { host_.EndInput(); }
  std::optional<std::vector<Fault>> Unprivileged(const FaultChecks& checks) {
    return checks(host_);
  }

 private:
  FakeHost host_;
};

// A name replaced: what the check and then the replace give, and the file
// that then holds the new contents ("" none).
struct ReplaceCase {
  std::string name;
  Fault fault;
  std::string file;
};

template <typename Side>
class HostContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(side.ok());
    side.Put("mail.mb", "base");
    side.Put("Twin", "first");
    side.Put("TWIN", "second");
    side.MakeDirectory("Sub");
    side.Put("Sub/Inner.TXT", "inner");
  }

  Host& host() { return side.host(); }
  std::string N(const std::string& name) const { return side.N(name); }

  // Opens, reads up to 64 bytes and closes; "<fault name>" on a fault.
  std::string ReadThrough(const std::string& name, Access access = Access::kRead) {
    Handle h = -1;
    if (Fault f = host().files.OpenFile(N(name), access, &h); f != Fault::kNone) {
      return std::string("<") + FaultName(f) + ">";
    }
    char buffer[64];
    std::size_t done = 0;
    Fault f = access == Access::kWrite ? Fault::kNone
                                       : host().files.ReadAt(h, 0, buffer, sizeof buffer, &done);
    host().files.Close(h);
    if (f != Fault::kNone) return std::string("<") + FaultName(f) + ">";
    return std::string(buffer, done);
  }

  // For each case the check, which changes nothing, foresees the replace.
  void ExpectCheckForeseesReplace(const std::vector<ReplaceCase>& cases) {
    for (const ReplaceCase& c : cases) {
      const Fault check = host().files.CheckReplace(N(c.name));
      EXPECT_EQ(check, c.fault) << c.name;
      EXPECT_EQ(host().files.ReplaceFile(N(c.name), "9\r\n"), check) << c.name;
      if (!c.file.empty()) {
        EXPECT_EQ(side.Get(c.file), "9\r\n") << c.name;
      }
    }
  }

  Side side;
};

using Sides = ::testing::Types<LinuxSide, FakeSide>;

class SideNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, LinuxSide> ? "LinuxHost" : "FakeHost";
  }
};

TYPED_TEST_SUITE(HostContractTest, Sides, SideNames);

// The exact spelling wins; else the one entry that differs only in case;
// two or more such entries and no exact one count as missing.
TYPED_TEST(HostContractTest, OpenFindsNamesWithoutRegardToCase) {
  struct Case {
    std::string name;
    std::string result;
  };
  const Case kCases[] = {
      {"MAIL.MB", "base"},
      {"Mail.Mb", "base"},
      {"Twin", "first"},
      {"TWIN", "second"},
      {"twin", "<not found>"},
      {"SUB\\INNER.txt", "inner"},
      {"sub/inner.TXT", "inner"},
      {"none", "<not found>"},
      {"nosuch\\mail.mb", "<path not found>"},
      {"mail.mb\\x", "<path not found>"},
      {"Sub", "<access denied>"},
      {"sub\\..\\Mail.Mb", "base"},
      {"dd\\file", "<path not found>"},  // two directories differ only in case
      {"Dd\\FILE", "dd"},
  };
  this->side.MakeDirectory("Dd");
  this->side.MakeDirectory("DD");
  this->side.Put("Dd/file", "dd");
  for (const Case& c : kCases) EXPECT_EQ(this->ReadThrough(c.name), c.result) << c.name;

  // A missing name is created with the spelling given: "twin" is a third file.
  EXPECT_EQ(this->host().files.CreateFile(this->N("twin")), Fault::kNone);
  EXPECT_EQ(this->host().files.CreateFile(this->N("MAIL.MB")), Fault::kNone);  // left as it is
  EXPECT_EQ(this->ReadThrough("twin"), "");
  EXPECT_EQ(this->side.Files(), (std::vector<std::string>{"Dd/file", "Sub/Inner.TXT", "TWIN",
                                                          "Twin", "mail.mb", "twin"}));
  EXPECT_EQ(this->side.Get("mail.mb"), "base");
}

// The open that creates a missing output file: a case variant is opened and
// left as it is, a missing name is created with the spelling given (in a
// directory reached by a variant too), and a create that fails says so.
TYPED_TEST(HostContractTest, OpenCreatingFileOpensAVariantOrCreatesTheSpellingGiven) {
  struct Case {
    std::string name;
    std::string result;  // what the handle reads, or "<fault name>"
    bool createFailed;
  };
  const Case kCases[] = {
      {"MAIL.MB", "base", false},
      {"New.Log", "", false},
      {"SUB\\Report.TXT", "", false},
      {"sub\\inner.txt", "inner", false},
      {"twin", "", false},  // two variants and no exact one: a third spelling
      {"nosuch\\x", "<path not found>", false},
      {"Sub", "<access denied>", false},
  };
  for (const Case& c : kCases) {
    Handle h = -1;
    bool createFailed = true;
    const Fault f = this->host().files.OpenCreatingFile(this->N(c.name), Access::kReadWrite, false,
                                                        false, &h, &createFailed);
    std::string got = std::string("<") + FaultName(f) + ">";
    if (f == Fault::kNone) {
      char buffer[64];
      std::size_t done = 0;
      EXPECT_EQ(this->host().files.ReadAt(h, 0, buffer, sizeof buffer, &done), Fault::kNone);
      got.assign(buffer, done);
      this->host().files.Close(h);
    }
    EXPECT_EQ(got, c.result) << c.name;
    EXPECT_EQ(createFailed, c.createFailed) << c.name;
  }
  EXPECT_EQ(this->side.Files(),
            (std::vector<std::string>{"New.Log", "Sub/Inner.TXT", "Sub/Report.TXT", "TWIN", "Twin",
                                      "mail.mb", "twin"}));
  EXPECT_EQ(this->side.Get("mail.mb"), "base");
}

// The program deletes by pattern: Match, then Remove of each name found.
TYPED_TEST(HostContractTest, WildcardDelete) {
  for (const char* f : {"a.LOG", "b.log", "c.txt", "noext", ".hidden.log", "Sub/x.LOG"}) {
    this->side.Put(f, "x");
  }
  this->side.MakeDirectory("d.log");
  const auto N = [this](const std::string& name) { return this->N(name); };
  struct Case {
    std::string pattern;
    Fault fault;
    std::vector<std::string> names;
  };
  const Case kCases[] = {
      {"*.log", Fault::kNone, {N("a.LOG"), N("b.log")}},
      {"?.LOG", Fault::kNone, {N("a.LOG"), N("b.log")}},
      {"*.*",
       Fault::kNone,
       {N("TWIN"), N("Twin"), N("a.LOG"), N("b.log"), N("c.txt"), N("mail.mb"), N("noext")}},
      {"NOEXT.*", Fault::kNone, {N("noext")}},
      {"NOEXT.**", Fault::kNone, {N("noext")}},  // more stars are one star
      {"*",
       Fault::kNone,
       {N("TWIN"), N("Twin"), N("a.LOG"), N("b.log"), N("c.txt"), N("mail.mb"), N("noext")}},
      {".*", Fault::kNone, {N(".hidden.log")}},
      {"*.xyz", Fault::kNone, {}},
      {"SUB\\*.log", Fault::kNone, {N("SUB\\x.LOG")}},  // the directory as written
      {"nosuch\\*", Fault::kPathNotFound, {}},
      {"mail.mb\\*", Fault::kPathNotFound, {}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> names = {"stale"};
    EXPECT_EQ(this->host().files.Match(N(c.pattern), &names), c.fault) << c.pattern;
    EXPECT_EQ(names, c.names) << c.pattern;
  }

  std::vector<std::string> names;
  ASSERT_EQ(this->host().files.Match(N("*.LOG"), &names), Fault::kNone);
  for (const std::string& name : names)
    EXPECT_EQ(this->host().files.Remove(name), Fault::kNone) << name;
  EXPECT_EQ(this->host().files.Remove(N("a.log")), Fault::kNotFound);
  EXPECT_EQ(this->host().files.Remove(N("twin")), Fault::kNotFound);  // ambiguous: neither goes
  EXPECT_EQ(this->host().files.Remove(N("SUB")), Fault::kAccessDenied);
  EXPECT_EQ(this->host().files.Remove(N("nosuch\\x")), Fault::kPathNotFound);
  EXPECT_EQ(this->side.Files(),
            (std::vector<std::string>{".hidden.log", "Sub/Inner.TXT", "Sub/x.LOG", "TWIN", "Twin",
                                      "c.txt", "mail.mb", "noext"}));
}

// The whole contents swapped at once under the spelling already on the
// disk: a reader that has the old file open keeps reading the old one, and
// no temporary file is left.
TYPED_TEST(HostContractTest, ReplaceFileIsAtomicAndKeepsTheSpelling) {
  this->side.Put("tavelo.DAT", "41\r\n");
  Handle old = -1;
  ASSERT_EQ(this->host().files.OpenFile(this->N("TAVELO.dat"), Access::kRead, &old), Fault::kNone);
  FileId before, after;
  ASSERT_EQ(this->host().files.IdentifyName(this->N("TAVELO.dat"), &before), Fault::kNone);

  EXPECT_EQ(this->host().files.ReplaceFile(this->N("TAVELO.dat"), "42\r\n"), Fault::kNone);
  EXPECT_EQ(this->side.Get("tavelo.DAT"), "42\r\n");
  ASSERT_EQ(this->host().files.IdentifyName(this->N("TAVELO.dat"), &after), Fault::kNone);
  EXPECT_NE(before, after);
  char buffer[8];
  std::size_t done = 0;
  EXPECT_EQ(this->host().files.ReadAt(old, 0, buffer, sizeof buffer, &done), Fault::kNone);
  EXPECT_EQ(std::string(buffer, done), "41\r\n");
  EXPECT_EQ(this->host().files.Close(old), Fault::kNone);

  EXPECT_EQ(this->host().files.ReplaceFile(this->N("sub\\State.Dat"), "1\r\n"), Fault::kNone);
  EXPECT_EQ(this->host().files.ReplaceFile(this->N("twin"), "3"),
            Fault::kNone);  // ambiguous: a new one
  EXPECT_EQ(this->host().files.ReplaceFile(this->N("nosuch\\State.Dat"), "1"),
            Fault::kPathNotFound);
  EXPECT_EQ(this->host().files.ReplaceFile(this->N("sub"), "1"), Fault::kAccessDenied);
  EXPECT_EQ(this->side.Files(),
            (std::vector<std::string>{"Sub/Inner.TXT", "Sub/State.Dat", "TWIN", "Twin", "mail.mb",
                                      "tavelo.DAT", "twin"}));
  EXPECT_EQ(this->side.Get("Sub/State.Dat"), "1\r\n");
  EXPECT_EQ(this->side.Get("Twin"), "first");
  EXPECT_EQ(this->side.Get("twin"), "3");
}

// A file without write permission is a read-only file: read, but not
// opened for writing, not deleted and not replaced.
TYPED_TEST(HostContractTest, ReadOnlyFileIsNeitherDeletedNorReplaced) {
  this->side.Put("locked.dat", "1");
  this->side.MakeReadOnly("locked.dat");
  const std::string name = this->N("LOCKED.DAT");
  const std::optional<std::vector<Fault>> faults = this->side.Unprivileged([&name](Host& host) {
    std::vector<Fault> got;
    Handle h = -1;
    got.push_back(host.files.OpenFile(name, Access::kWrite, &h));
    got.push_back(host.files.OpenFile(name, Access::kReadWrite, &h));
    got.push_back(host.files.OpenFile(name, Access::kAppend, &h));
    const Fault read = host.files.OpenFile(name, Access::kRead, &h);
    got.push_back(read);
    if (read == Fault::kNone) host.files.Close(h);
    got.push_back(host.files.Remove(name));
    got.push_back(host.files.ReplaceFile(name, "2"));
    got.push_back(host.files.CreateFile(name));  // there already: left as it is
    return got;
  });
  if (!faults) GTEST_SKIP() << "cannot drop to user 65534";
  std::vector<std::string> names;
  for (Fault f : *faults) names.push_back(FaultName(f));
  EXPECT_EQ(names, (std::vector<std::string>{"access denied", "access denied", "access denied",
                                             "none", "access denied", "access denied", "none"}));
  EXPECT_EQ(this->side.Get("locked.dat"), "1");
}

// Another program's lock: a write lock keeps every open out, a read lock
// keeps out the opens that write; record writes to a file opened before
// the lock are refused while it is held, other writes were tested at the
// open and go through.
TYPED_TEST(HostContractTest, HeldFileGivesASharingViolation) {
  Handle h = -1;
  ASSERT_EQ(this->host().files.OpenFile(this->N("mail.mb"), Access::kReadWrite, &h), Fault::kNone);
  for (const bool writeLock : {true, false}) {
    SCOPED_TRACE(writeLock ? "write lock" : "read lock");
    const std::unique_ptr<Hold> hold = this->side.HoldByOther("mail.mb", writeLock);
    ASSERT_TRUE(hold->held());
    // (the write lock's turn comes first and leaves its "W" at the end)
    EXPECT_EQ(this->ReadThrough("MAIL.MB"), writeLock ? "<sharing violation>" : "basW");
    EXPECT_EQ(this->ReadThrough("MAIL.MB", Access::kWrite), "<sharing violation>");
    EXPECT_EQ(this->ReadThrough("MAIL.MB", Access::kReadWrite), "<sharing violation>");
    EXPECT_EQ(this->ReadThrough("MAIL.MB", Access::kAppend), "<sharing violation>");
    std::size_t done = 1;
    EXPECT_EQ(this->host().files.WriteRecordAt(h, 0, "B", 1, &done), Fault::kLockViolation);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(this->host().files.WriteAt(h, 3, writeLock ? "W" : "R", 1, &done), Fault::kNone);
    EXPECT_EQ(done, 1u);
  }
  // Released: the record write goes through.
  std::size_t done = 0;
  EXPECT_EQ(this->host().files.WriteRecordAt(h, 0, "B", 1, &done), Fault::kNone);
  EXPECT_EQ(this->host().files.Close(h), Fault::kNone);
  EXPECT_EQ(this->ReadThrough("MAIL.MB", Access::kReadWrite), "BasR");
}

// Locks count where they lie. A file of records (the base) meets at its
// open, and at the check that stands in for an open, only a lock on the
// whole file; a lock on a byte range keeps out the transfers that touch its
// bytes (for reading a write lock, for writing any lock). A file read whole
// meets every lock at its open. The base has four slots of 512 bytes; the
// transfers go through handles opened before the lock was taken.
TYPED_TEST(HostContractTest, LocksCountWhereTheyLie) {
  struct Row {
    const char* name;
    LockKind kind;
    int64_t start = 0;
    int64_t length = 0;
    // What each access meets: the record opens for reading and for
    // writing, the open of a file read whole, the check of a handle kept
    // open for reading, the reads of the header and of record 3 through
    // it, and through a handle kept open for writing the record writes of
    // the hold counter (header bytes 7 and 8) and of record 3's status byte.
    std::string expected;
  };
  const std::string kFree = "open:none/none whole:none kept:none read:none/none write:none/none";
  const Row kRows[] = {
      {.name = "write lock on record 3",
       .kind = LockKind::kOfdWrite,
       .start = 1024,
       .length = 512,
       .expected = "open:none/none whole:sharing violation kept:none read:none/lock violation "
                   "write:none/lock violation"},
      {.name = "read lock on record 3",
       .kind = LockKind::kPosixRead,
       .start = 1024,
       .length = 512,
       .expected = "open:none/none whole:none kept:none read:none/none write:none/lock violation"},
      {.name = "lockf on the header",
       .kind = LockKind::kLockf,
       .start = 0,
       .length = 9,
       .expected = "open:none/none whole:sharing violation kept:none read:lock violation/none "
                   "write:lock violation/none"},
      {.name = "write lock from 0 short of the end",
       .kind = LockKind::kOfdWrite,
       .start = 0,
       .length = 2000,
       .expected = "open:none/none whole:sharing violation kept:none read:lock violation/lock "
                   "violation write:lock violation/lock violation"},
      {.name = "write lock from 0 to the end",
       .kind = LockKind::kOfdWrite,
       .expected = "open:sharing violation/sharing violation whole:sharing violation kept:sharing "
                   "violation read:lock violation/lock violation write:lock violation/lock "
                   "violation"},
      {.name = "POSIX write lock over every byte",
       .kind = LockKind::kPosixWrite,
       .start = 0,
       .length = 4096,
       .expected = "open:sharing violation/sharing violation whole:sharing violation kept:sharing "
                   "violation read:lock violation/lock violation write:lock violation/lock "
                   "violation"},
      {.name = "read lock over every byte",
       .kind = LockKind::kOfdRead,
       .start = 0,
       .length = 2048,
       .expected = "open:none/sharing violation whole:none kept:none read:none/none write:lock "
                   "violation/lock violation"},
      // flock, which fcntl cannot see, is met where the whole file is tested.
      {.name = "flock LOCK_EX",
       .kind = LockKind::kFlockExclusive,
       .expected = "open:sharing violation/sharing violation whole:sharing violation kept:sharing "
                   "violation read:none/none write:none/none"},
      {.name = "flock LOCK_SH",
       .kind = LockKind::kFlockShared,
       .expected = "open:none/sharing violation whole:none kept:none read:none/none "
                   "write:none/none"},
  };
  this->side.Put("mail.mb", std::string(2048, 'm'));
  Host& host = this->host();
  const std::string name = this->N("mail.mb");
  // A fault's name; a record open that succeeds is closed again.
  const auto open = [&](Access access, bool records) {
    Handle h = -1;
    const Fault f = records ? host.files.OpenRecordFile(name, access, &h)
                            : host.files.OpenFile(name, access, &h);
    if (f == Fault::kNone) host.files.Close(h);
    return std::string(FaultName(f));
  };
  const auto read = [&](Handle h, int64_t offset, std::size_t count) {
    char buffer[512];
    std::size_t done = 99;
    const Fault f = host.files.ReadAt(h, offset, buffer, count, &done);
    EXPECT_EQ(done, f == Fault::kNone ? count : 0u);
    return std::string(FaultName(f));
  };
  const auto write = [&](Handle h, int64_t offset, std::size_t count) {
    std::size_t done = 99;
    const Fault f = host.files.WriteRecordAt(h, offset, "\0\0", count, &done);
    EXPECT_EQ(done, f == Fault::kNone ? count : 0u);
    return std::string(FaultName(f));
  };
  const auto outcomes = [&](Handle reading, Handle writing) {
    bool same = false;
    const Fault kept = host.files.StillOpenAs(reading, this->side.Plain("mail.mb"), &same);
    EXPECT_TRUE(same);
    return "open:" + open(Access::kRead, true) + "/" + open(Access::kReadWrite, true) +
           " whole:" + open(Access::kRead, false) + " kept:" + FaultName(kept) +
           " read:" + read(reading, 0, 9) + "/" + read(reading, 1024, 471) +
           " write:" + write(writing, 7, 2) + "/" + write(writing, 1024 + 9, 1);
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Handle reading = -1, writing = -1;
    ASSERT_EQ(host.files.OpenRecordFile(name, Access::kRead, &reading), Fault::kNone);
    ASSERT_EQ(host.files.OpenRecordFile(name, Access::kReadWrite, &writing), Fault::kNone);
    {
      const std::unique_ptr<Hold> hold =
          this->side.HoldByOther("mail.mb", row.kind, row.start, row.length);
      ASSERT_TRUE(hold->held());
      EXPECT_EQ(outcomes(reading, writing), row.expected);
    }
    // Released, nothing is in the way any more.
    EXPECT_EQ(outcomes(reading, writing), kFree);
    host.files.Close(reading);
    host.files.Close(writing);
  }
  EXPECT_EQ(this->side.Get("mail.mb").value_or("").size(), 2048u);
}

// The one-monitor lock of a board directory: free, it is taken (and taken
// again by the same host without a conflict); held by another monitor, the
// host names that one's process; a killed holder leaves it free.
TYPED_TEST(HostContractTest, OneMonitorLockOfTheBoardDirectory) {
  Host& host = this->host();
  int holder = -1;
  {
    const std::unique_ptr<Hold> other = this->side.HoldDirectoryByOther("Sub");
    ASSERT_TRUE(other->held());
    EXPECT_EQ(host.files.LockDirectory(this->N("SUB"), &holder), Fault::kSharingViolation);
    EXPECT_EQ(holder, other->pid());
    EXPECT_GT(holder, 0);
  }
  holder = -1;
  EXPECT_EQ(host.files.LockDirectory(this->N("SUB"), &holder), Fault::kNone);
  EXPECT_EQ(holder, 0);
  EXPECT_EQ(host.files.LockDirectory(this->N("Sub"), &holder), Fault::kNone);
  EXPECT_EQ(holder, 0);
  // Nothing new in the board.
  EXPECT_EQ(this->side.Files(),
            (std::vector<std::string>{"Sub/Inner.TXT", "TWIN", "Twin", "mail.mb"}));
}

// Keys come one byte each, in order; nothing typed yet is no key (and no
// wait); at the end of the input the keys still waiting come first, then
// the end, for good, without waiting.
TYPED_TEST(HostContractTest, EndOfInputAfterTheLastKey) {
  EXPECT_EQ(this->host().terminal.ReadKey().status, KeyRead::Status::kNone);
  const std::string typed = "f\x1b[A\x7f\x05";
  this->side.Type(typed);
  this->side.EndInput();
  std::string keys;
  for (int i = 0; i < 100; ++i) {
    this->host().terminal.WaitForKey(60'000);
    const KeyRead k = this->host().terminal.ReadKey();
    if (k.status == KeyRead::Status::kEnded) break;
    ASSERT_EQ(k.status, KeyRead::Status::kKey);
    ASSERT_EQ(k.key.size(), 1u);
    keys += k.key;
  }
  EXPECT_EQ(keys, typed);
  this->host().terminal.WaitForKey(60'000);
  EXPECT_EQ(this->host().terminal.ReadKey().status, KeyRead::Status::kEnded);
  EXPECT_EQ(this->host().terminal.ReadKey().status, KeyRead::Status::kEnded);
}

const char* FindingName(Finding f) {
  switch (f) {
    case Finding::kForeignLink: return "foreign link";
    case Finding::kForeignSecondName: return "foreign second name";
    case Finding::kFifo: return "FIFO";
    case Finding::kCharacterDevice: return "character device";
    case Finding::kBlockDevice: return "block device";
    case Finding::kSocket: return "socket";
    case Finding::kDirectory: return "directory";
    case Finding::kProcessFileLimit: return "process limit";
    case Finding::kSystemFileLimit: return "system limit";
    case Finding::kNone: break;
  }
  return "";
}

// "<fault: what the host found>" for a fault, and the finding only when
// the host recorded one for this call.
std::string Outcome(Host& host, Fault f, uint64_t before) {
  if (f == Fault::kNone) return "";
  const SystemError e = host.files.LastSystemError();
  const std::string found = e.count != before ? FindingName(e.finding) : "";
  return std::string("<") + FaultName(f) + (found.empty() ? "" : ": " + found) + ">";
}

// A file the program must find regular (the state file) is refused without
// waiting when it is anything else, and the host says what it is; the files
// shared with the BBS are refused as missing, as before; an open that takes
// any file opens a FIFO or device as a device.
TYPED_TEST(HostContractTest, OnlyRegularFilesWhereTheyMustBe) {
  this->side.MakeSpecial("fifo", Finding::kFifo);
  this->side.MakeSpecial("zero", Finding::kCharacterDevice);
  this->side.MakeSpecial("sock", Finding::kSocket);
  this->side.MakeSpecial("dir", Finding::kDirectory);
  struct Row {
    const char* name;
    std::string unshared;  // OpenUnsharedRegularFile: what it reads, or its fault
    std::string shared;    // OpenRegularFile
    std::string any;       // OpenFile
  };
  const Row rows[] = {
      {"MAIL.MB", "base", "base", "base"},
      {"fifo", "<not a regular file: FIFO>", "<not found>", "<device>"},
      {"zero", "<not a regular file: character device>", "<not found>", "<device>"},
      {"sock", "<not a regular file: socket>", "<not found>", "<no device>"},
      {"dir", "<not a regular file: directory>", "<not found>", "<access denied>"},
      {"missing", "<not found>", "<not found>", "<not found>"},
  };
  Host& host = this->host();
  for (const Row& r : rows) {
    const auto through = [&](const std::function<Fault(Handle*)>& open) {
      const uint64_t before = host.files.LastSystemError().count;
      Handle h = -1;
      const Fault f = open(&h);
      if (f != Fault::kNone) return Outcome(host, f, before);
      // A device is not read: a FIFO whose writer never writes would wait.
      if (host.files.IsCharacterDevice(h)) {
        host.files.Close(h);
        return std::string("<device>");
      }
      char buffer[8];
      std::size_t done = 0;
      host.files.ReadAt(h, 0, buffer, sizeof buffer, &done);
      host.files.Close(h);
      return std::string(buffer, done);
    };
    const std::string name = this->N(r.name);
    EXPECT_EQ(through([&](Handle* h) {
                return host.files.OpenUnsharedRegularFile(name, Access::kRead, h);
              }),
              r.unshared)
        << r.name;
    EXPECT_EQ(through([&](Handle* h) {
                return host.files.OpenRegularFile(name, Access::kRead, false, h);
              }),
              r.shared)
        << r.name;
    EXPECT_EQ(through([&](Handle* h) { return host.files.OpenFile(name, Access::kRead, h); }),
              r.any)
        << r.name;
  }
}

// The board's own names as links another user planted, leading to files
// that are not theirs: no role reads or changes such a file through a
// symbolic link; through a second name (a hard link) a file is read but
// never written; links of the files' own user work.
TYPED_TEST(HostContractTest, PlantedLinksAreNotFollowed) {
  if (!this->side.OtherUsers()) GTEST_SKIP() << "needs root: files of another user";
  this->side.MakeDirectory("Away");
  this->side.MakeDirectory("Bbs");
  for (const char* f :
       {"Away/state", "Away/log", "Away/base", "Bbs/state", "Bbs/log", "Bbs/base"}) {
    this->side.Put(f, "theirs");
  }
  for (const char* f : {"Bbs", "Bbs/state", "Bbs/log", "Bbs/base"}) {
    this->side.SetOwner(f, TypeParam::kOtherUser);
  }
  Host& host = this->host();
  // The three roles: the state read, checked and rewritten, the log opened
  // for appending and written, the base opened for reading and for writing.
  const auto roles = [&](const std::string& prefix) {
    std::vector<std::string> got;
    const auto note = [&](const std::function<Fault()>& op) {
      const uint64_t before = host.files.LastSystemError().count;
      got.push_back(Outcome(host, op(), before));
    };
    Handle h = -1;
    const auto openClose = [&](Fault f) {
      if (f == Fault::kNone) host.files.Close(h);
      return f;
    };
    note([&] {
      return openClose(host.files.OpenFile(this->N(prefix + "state"), Access::kRead, &h));
    });
    note([&] { return host.files.CheckReplace(this->N(prefix + "state")); });
    note([&] { return host.files.ReplaceFile(this->N(prefix + "state"), "1050\r\n"); });
    note([&] {
      bool createFailed = false;
      Fault f = host.files.OpenCreatingFile(this->N(prefix + "log"), Access::kAppend, false, false,
                                            &h, &createFailed);
      if (f != Fault::kNone) return f;
      std::size_t done = 0;
      f = host.files.WriteAt(h, 0, "report", 6, &done);
      host.files.Close(h);
      return f;
    });
    note([&] {
      return openClose(
          host.files.OpenRegularFile(this->N(prefix + "base"), Access::kRead, false, &h));
    });
    note([&] {
      return openClose(
          host.files.OpenRegularFile(this->N(prefix + "base"), Access::kReadWrite, false, &h));
    });
    return got;
  };
  for (const char* f : {"state", "log", "base"}) {
    this->side.PlantLink(std::string("sym") + f, std::string("Away/") + f, true);
    this->side.SecondName(std::string("Away/") + f, std::string("hard") + f);
    this->side.PlantLink(std::string("own") + f, std::string("Bbs/") + f, true);
  }
  for (const char* f : {"Away/state", "Away/log", "Away/base"}) {
    this->side.SetOwner(f, TypeParam::kOtherUser + 1);
  }
  const std::string link = "<link refused: foreign link>";
  const std::string name = "<link refused: foreign second name>";
  EXPECT_EQ(roles("sym"), (std::vector<std::string>{link, link, link, link, link, link}));
  EXPECT_EQ(roles("hard"), (std::vector<std::string>{"", name, name, name, "", name}));
  EXPECT_EQ(roles("own"), (std::vector<std::string>(6, "")));
  for (const char* f : {"Away/state", "Away/log", "Away/base"}) {
    EXPECT_EQ(this->side.Get(f), "theirs") << f;
  }
  EXPECT_EQ(this->side.Get("Bbs/state"), "1050\r\n");
  EXPECT_EQ(this->side.Get("Bbs/log"), "theirsreport");
}

TYPED_TEST(HostContractTest, CheckReplaceForeseesTheReplace) {
  this->side.Put("state.dat", "1");
  this->side.MakeSpecial("fifo", Finding::kFifo);
  this->side.PlantLink("own.lnk", "Sub/Inner.TXT", false);
  this->ExpectCheckForeseesReplace({{"STATE.DAT", Fault::kNone, "state.dat"},
                                    {"new.dat", Fault::kNone, "new.dat"},
                                    {"own.lnk", Fault::kNone, "Sub/Inner.TXT"},
                                    {"nosuch\\x.dat", Fault::kPathNotFound, ""},
                                    {"Sub", Fault::kAccessDenied, ""},
                                    {"fifo", Fault::kNotRegular, ""}});
  EXPECT_EQ(this->side.Files(),
            (std::vector<std::string>{"Sub/Inner.TXT", "TWIN", "Twin", "fifo", "mail.mb", "new.dat",
                                      "own.lnk", "state.dat"}));
}

TYPED_TEST(HostContractTest, CheckReplaceForeseesTheReplaceOfOtherUsersFiles) {
  if (!this->side.OtherUsers()) GTEST_SKIP() << "needs root: files of another user";
  this->side.Put("theirs.dat", "1");
  this->side.SetOwner("theirs.dat", TypeParam::kOtherUser);
  this->side.SecondName("theirs.dat", "second.dat");
  this->side.PlantLink("foreign.lnk", "mail.mb", true);
  this->ExpectCheckForeseesReplace({{"second.dat", Fault::kLinkRefused, ""},
                                    {"foreign.lnk", Fault::kLinkRefused, ""},
                                    {"theirs.dat", Fault::kLinkRefused, ""}});
  EXPECT_EQ(this->side.Get("theirs.dat"), "1");
  EXPECT_EQ(this->side.Get("mail.mb"), "base");
}

// A full file system: no temporary file fits, an existing file is rewritten
// in place, a new one cannot be made. A read-only one refuses the rewrite.
TYPED_TEST(HostContractTest, CheckReplaceForeseesTheReplaceOnFullAndReadOnlyFileSystems) {
  if (!this->side.MountFileSystem("Full", false, true, {"state.dat"}) ||
      !this->side.MountFileSystem("Ro", true, false, {"state.dat"})) {
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  }
  this->ExpectCheckForeseesReplace({{"Full\\state.dat", Fault::kNone, "Full/state.dat"},
                                    {"Full\\new.dat", Fault::kDiskFull, ""},
                                    {"Ro\\state.dat", Fault::kWriteProtected, ""},
                                    {"Ro\\new.dat", Fault::kWriteProtected, ""}});
  EXPECT_EQ(this->side.Get("Ro/state.dat"), "mounted");
  EXPECT_EQ(this->host().files.FileSystemType(this->N("Ro\\state.dat")), "tmpfs");
}

// What killed rewrites leave behind goes: regular files and links named as
// mkstemp names them, in that directory only; nothing else.
TYPED_TEST(HostContractTest, RemoveStaleTemporaries) {
  for (const char* f : {".tavelo-abc123", ".tavelo-ABCDEF", ".tavelo-abcdefg", ".tavelo-ab",
                        "tavelo-abc123", "Sub/.tavelo-xyz789"}) {
    this->side.Put(f, "x");
  }
  this->side.PlantLink(".tavelo-Link12", "mail.mb", false);
  this->side.MakeSpecial(".tavelo-fifo12", Finding::kFifo);
  this->side.MakeDirectory(".tavelo-dir123");
  this->host().files.RemoveStaleTemporaries(this->side.Directory());
  EXPECT_EQ(this->side.Files(),
            (std::vector<std::string>{".tavelo-ab", ".tavelo-abcdefg", ".tavelo-fifo12",
                                      "Sub/.tavelo-xyz789", "Sub/Inner.TXT", "TWIN", "Twin",
                                      "mail.mb", "tavelo-abc123"}));
  EXPECT_EQ(this->side.Get("mail.mb"), "base");
}

}  // namespace
}  // namespace tavelo::platform
