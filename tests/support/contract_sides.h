// The two sides of the contract suites (file_system_contract_test and
// the other *_contract_test files): each host is reached through a small
// "side" that sets files up, looks at them, marks them read-only, holds
// them as another program would, types keys and reads what was written;
// the checks themselves only use the seams of the host (side.host()).
// LinuxSide works in a scratch directory with pipes for the standard
// streams; FakeSide on the test double.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "host/cups.h"
#include "host/fake/host.h"
#include "host/linux/host.h"
#include "support/cups_server.h"
#include "support/lock_holder.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace tavelo::host::contract {

// Checks that end in a list of faults, or of numbers (run where
// permissions apply).
using FaultChecks = std::function<std::vector<Fault>(Host&)>;
using CodeChecks = std::function<std::vector<int>(Host&)>;

// Something that holds a file for as long as it lives.
class Hold {
 public:
  virtual ~Hold() = default;
  virtual bool held() const = 0;
  virtual int pid() const { return 0; }  // the holding process, where one is known
};

// The lock the test double stands in for a lock of another process on Linux.
inline HeldLock FakeLockOf(LockKind kind, int64_t start, int64_t length) {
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
    Settle();
    if (reader_ >= 0) close(reader_);
    for (int fd : {input_[0], input_[1], output_[0], output_[1], error_[0], error_[1]}) {
      if (fd >= 0) close(fd);
    }
    for (int fd : keep_) {
      if (fd >= 0) close(fd);
    }
    for (const std::string& path : mounts_) umount2(path.c_str(), MNT_DETACH);
  }
  LinuxSide(const LinuxSide&) = delete;
  LinuxSide& operator=(const LinuxSide&) = delete;

  bool ok() const { return dir_.ok() && input_[0] >= 0 && output_[0] >= 0 && error_[0] >= 0; }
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
  // Another program removes a file, or renames one over another.
  void Remove(const std::string& name) { EXPECT_EQ(unlink((dir_ / name).c_str()), 0) << name; }
  void Rename(const std::string& from, const std::string& to) {
    EXPECT_EQ(rename((dir_ / from).c_str(), (dir_ / to).c_str()), 0) << from;
  }
  // Another program does `action` while the host goes on (here at once, in
  // a child process: before or during whatever the host does next).
  void InBackground(const std::function<void()>& action) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      action();
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    children_.push_back(pid);
  }
  // Waits for what InBackground started; true when it all went well.
  bool Settle() {
    bool ok = true;
    for (pid_t pid : children_) {
      int status = -1;
      ok &= waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    children_.clear();
    return ok;
  }
  // A terminal on the same streams with the keyboard off.
  Terminal& KeyboardOffTerminal() {
    if (!keysOff_) {
      keysOffStop_ = std::make_unique<LinuxStopSignals>(false, false);
      keysOff_ = std::make_unique<LinuxTerminal>(HostStreams{.input = input_[0],
                                                             .output = output_[1],
                                                             .error = error_[1],
                                                             .handleSignals = false,
                                                             .keyboard = false},
                                                 *keysOffStop_);
    }
    return *keysOff_;
  }
  // What is still in standard input: nothing read it.
  std::string Unread() { return Drain(input_[0]); }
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
  // The permission bits of a file.
  void SetMode(const std::string& name, uint32_t mode) {
    EXPECT_EQ(chmod((dir_ / name).c_str(), static_cast<mode_t>(mode)), 0) << name;
  }
  uint32_t Mode(const std::string& name) const {
    struct stat st;
    if (lstat((dir_ / name).c_str(), &st) != 0) return 0;
    return static_cast<uint32_t>(st.st_mode & 07777);
  }
  // The owner of the name itself (a link not followed).
  std::optional<uint32_t> Owner(const std::string& name) const {
    struct stat st;
    if (lstat((dir_ / name).c_str(), &st) != 0) return std::nullopt;
    return st.st_uid;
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
          BoardLock lock;
          const char ok =
              other.board.LockDirectory(directory, "TAVELO.dat", &lock) == Fault::kNone ? 'y' : 'n';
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
  // What reached standard output (the console and the notes, in order) and
  // standard error since the last look.
  std::string Output() { return Drain(output_[0]); }
  std::string Errors() { return Drain(error_[0]); }

  // ---- Printers ----
  // Printer port 1 on a FIFO (a spooler) whose reader takes nothing until
  // TakeFromPrinter; or on a device that is not there.
  void PrinterOnSpooler() {
    const std::string fifo = dir_ / "spooler";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    reader_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader_, 0);
    Port(fifo);
  }
  void PrinterAbsent() { Port(dir_ / "no-printer"); }
  // The spooler's reader takes up to `bytes` bytes: those it took.
  std::string TakeFromPrinter(std::size_t bytes) {
    std::string taken(bytes, '\0');
    const ssize_t n = read(reader_, taken.data(), bytes);
    taken.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return taken;
  }
  // The spooler's reader goes away.
  void PrinterReaderGoes() {
    close(reader_);
    reader_ = -1;
  }
  // Printer port 1 on the queue "capture" of a print server of the test's
  // own (`setting` cups:capture or cups-raw:capture); false when no server
  // can run here.
  bool PrinterOnCupsQueue(const std::string& setting) {
    test::CupsServer& server = test::SharedCupsServer();
    if (!server.ok()) return false;
    Port(setting);
    cupsServer_ = std::make_unique<ScopedEnv>("CUPS_SERVER", server.Socket());
    jobsBefore_ = server.Jobs().size();
    return true;
  }
  // The queue takes no jobs, or takes them again.
  void QueueAccepts(bool accepts) {
    EXPECT_EQ(test::SharedCupsServer().Command({accepts ? "cupsaccept" : "cupsreject", "capture"}),
              "");
  }
  // The documents of the jobs printed since PrinterOnCupsQueue, once there
  // are `count` of them (or the wait for them is given up).
  std::vector<std::string> PrintedJobs(std::size_t count) {
    test::CupsServer& server = test::SharedCupsServer();
    server.WaitForJobs(jobsBefore_ + count);
    const std::vector<std::string> jobs = server.Jobs();
    return {jobs.begin() + static_cast<std::ptrdiff_t>(std::min(jobsBefore_, jobs.size())),
            jobs.end()};
  }

  // Root passes every permission: there the checks run in a child process
  // that drops to the user nobody (65534), the owner of the directory, so
  // that the system itself would let it remove a read-only file.
  std::optional<std::vector<Fault>> Unprivileged(const FaultChecks& checks) {
    const std::optional<std::vector<int>> codes = UnprivilegedCodes([&checks](Host& host) {
      std::vector<int> out;
      for (Fault f : checks(host)) out.push_back(static_cast<int>(f));
      return out;
    });
    if (!codes) return std::nullopt;
    std::vector<Fault> faults;
    for (int c : *codes) faults.push_back(static_cast<Fault>(c));
    return faults;
  }
  // As Unprivileged, for checks that end in numbers (system error codes).
  std::optional<std::vector<int>> UnprivilegedCodes(const CodeChecks& checks) {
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
      const std::vector<int> codes = checks(host_);
      const auto size = static_cast<ssize_t>(codes.size() * sizeof(int));
      _exit(write(results[1], codes.data(), static_cast<std::size_t>(size)) == size ? 0 : 78);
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
    std::vector<int> codes(bytes.size() / sizeof(int));
    std::memcpy(codes.data(), bytes.data(), codes.size() * sizeof(int));
    return codes;
  }

 private:
  // Printer port 1 set to `setting` (the setting before this side's own
  // given back first, so that the first one is what the side's end puts
  // back).
  void Port(const std::string& setting) {
    lpt_.reset();
    lpt_ = std::make_unique<ScopedEnv>("TAVELO_LPT1", setting);
  }
  HostStreams Streams() {
    if (pipe(input_) != 0) input_[0] = input_[1] = -1;
    if (pipe(output_) != 0) output_[0] = output_[1] = -1;
    if (pipe(error_) != 0) error_[0] = error_[1] = -1;
    return HostStreams{input_[0], output_[1], error_[1], false};
  }
  static std::string Drain(int fd) {
    std::string s;
    for (;;) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return s;
      char buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return s;
      s.append(buffer, static_cast<std::size_t>(n));
    }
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
  int error_[2] = {-1, -1};
  std::vector<pid_t> children_;
  std::unique_ptr<LinuxStopSignals> keysOffStop_;
  std::unique_ptr<LinuxTerminal> keysOff_;
  std::vector<int> keep_;            // descriptors the special files need
  std::vector<std::string> mounts_;  // unmounted before the directory goes
  int reader_ = -1;                  // the printer spooler's reader
  std::unique_ptr<ScopedEnv> lpt_;
  std::unique_ptr<ScopedEnv> cupsServer_;
  std::size_t jobsBefore_ = 0;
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
  void Remove(const std::string& name) { host_.RemoveFile(name); }
  void Rename(const std::string& from, const std::string& to) { host_.RenameFile(from, to); }
  // A second on, while the double's clock moves (a wait stops there).
  void InBackground(const std::function<void()>& action) { host_.At(1000, action); }
  bool Settle() { return true; }
  Terminal& KeyboardOffTerminal() {
    host_.SetKeyboard(false);
    return host_.terminal;
  }
  // The keys no ReadKey took.
  std::string Unread() {
    std::string keys;
    host_.SetKeyboard(true);
    for (KeyRead k; (k = host_.terminal.ReadKey()).status == KeyRead::Status::kKey;) keys += k.key;
    return keys;
  }
  std::string Directory() const { return "."; }
  bool OtherUsers() const { return true; }
  void PlantLink(const std::string& name, const std::string& target, bool foreign) {
    host_.MakeLink(name, target, foreign ? kOtherUser : kUser);
  }
  void SetOwner(const std::string& name, uint32_t uid) { host_.SetOwner(name, uid); }
  void SetMode(const std::string& name, uint32_t mode) { host_.fakeWeb().SetMode(name, mode); }
  uint32_t Mode(const std::string& name) const { return host_.fakeWebConst().ModeOf(name); }
  std::optional<uint32_t> Owner(const std::string& name) const { return host_.OwnerOf(name); }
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
  std::string Output() {
    std::string s = host_.StandardOutput().substr(outputSeen_);
    outputSeen_ += s.size();
    return s;
  }
  std::string Errors() {
    std::string s = host_.StandardError().substr(errorsSeen_);
    errorsSeen_ += s.size();
    return s;
  }
  std::optional<std::vector<Fault>> Unprivileged(const FaultChecks& checks) {
    return checks(host_);
  }
  std::optional<std::vector<int>> UnprivilegedCodes(const CodeChecks& checks) {
    return checks(host_);
  }

  // ---- Printers ----
  // The scripted printer's reader takes the bytes the test gives it; what
  // it has not taken when a wait for it comes is lost, as when the reader
  // has gone away.
  void PrinterOnSpooler() {
    host_.SetPrinterPresent(true);
    host_.SetPrinterReaderTakes(0);
  }
  void PrinterAbsent() { host_.SetPrinterPresent(false); }
  std::string TakeFromPrinter(std::size_t bytes) {
    const std::string& out = host_.PrinterOutput();
    const std::string taken = out.substr(taken_, bytes);
    taken_ += taken.size();
    host_.SetPrinterReaderTakes(static_cast<int64_t>(taken_));
    return taken;
  }
  void PrinterReaderGoes() {}
  bool PrinterOnCupsQueue(const std::string& setting) {
    host_.Cups().AddQueue("capture");
    host_.Cups().SetDefaultQueue("capture");
    host_.UseCupsPrinter(PrinterSettingOf(setting));
    return true;
  }
  void QueueAccepts(bool accepts) { host_.Cups().SetQueueState("capture", 3, accepts); }
  std::vector<std::string> PrintedJobs(std::size_t) {
    std::vector<std::string> documents;
    for (const FakeCupsJob& job : host_.Cups().Jobs()) documents.push_back(job.document);
    return documents;
  }

 private:
  FakeHost host_;
  std::size_t taken_ = 0;  // what the printer's reader has taken
  std::size_t outputSeen_ = 0;
  std::size_t errorsSeen_ = 0;
};

using Sides = ::testing::Types<LinuxSide, FakeSide>;

class SideNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, LinuxSide> ? "LinuxHost" : "FakeHost";
  }
};

// The fixture of the file seams' suites: every row starts from the same tree
// on its side (the base, two names that differ only in case, a directory
// with a file in it).
template <typename Side>
class TreeTest : public ::testing::Test {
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

  Side side;
};

}  // namespace tavelo::host::contract
