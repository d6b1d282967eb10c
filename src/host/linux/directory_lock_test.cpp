#include "host/linux/directory_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/linux/file_system_kinds.h"
#include "host/linux/host.h"
#include "support/mounts.h"
#include "support/opens.h"
#include "support/scratch_dir.h"

namespace tavelo::host {
namespace {

// Lines as /proc/locks shows them: the holder of a flock lock is found by
// the device and inode of the file, among the other kinds of lock and the
// processes waiting for one.
TEST(FlockHolderInTest, FindsTheHolderByDeviceAndInode) {
  const std::string kLocks =
      "1: POSIX  ADVISORY  WRITE 111 08:01:5678 0 EOF\n"
      "2: FLOCK  ADVISORY  WRITE 222 08:01:5678 0 EOF\n"
      "3: FLOCK  ADVISORY  WRITE 444 00:2d:9999 0 EOF\n"
      "3: -> FLOCK  ADVISORY  WRITE 333 08:01:9999 0 EOF\n"
      "4: OFDLCK ADVISORY  READ  -1 00:2d:77 0 EOF\n"
      "5: FLOCK  ADVISORY  READ  555 fd:10:77 0 EOF\n"
      "6: FLOCK  ADVISORY  WRITE 666 <none>:0 0 EOF\n";
  struct Row {
    const char* what;
    unsigned major, minor;
    unsigned long long inode;
    int holder;
  };
  const Row kRows[] = {
      {.what = "beside a POSIX lock", .major = 8, .minor = 1, .inode = 5678, .holder = 222},
      {.what = "hexadecimal device", .major = 0, .minor = 0x2d, .inode = 9999, .holder = 444},
      {.what = "a waiter only", .major = 8, .minor = 1, .inode = 9999, .holder = 0},
      {.what = "a shared lock", .major = 0xfd, .minor = 0x10, .inode = 77, .holder = 555},
      {.what = "an OFD lock only", .major = 0, .minor = 0x2d, .inode = 77, .holder = 0},
      {.what = "no lock", .major = 8, .minor = 1, .inode = 1, .holder = 0},
  };
  for (const Row& r : kRows) {
    EXPECT_EQ(FlockHolderIn(kLocks, r.major, r.minor, r.inode), r.holder) << r.what;
  }
  EXPECT_EQ(FlockHolderIn("", 8, 1, 5678), 0);
  EXPECT_EQ(FlockHolderIn("2: FLOCK  ADVISORY  WRITE 222 08:01:5678", 8, 1, 5678), 222);
}

// Which monitors meet the lock, by the directory's file system and what was
// taken: on FUSE the file's lock reaches the other views only when the
// kernel handed it on to the server.
TEST(ReachOfLockTest, ByTheFileSystemAndWhatWasTaken) {
  constexpr uint64_t kExt4 = 0xEF53;
  constexpr uint64_t kOverlay = 0x794C7630;
  constexpr uint64_t kNfs = 0x6969;
  struct Row {
    const char* what;
    uint64_t magic;
    bool directory, file, kernelHolds;
    LockReach reach;
  };
  const Row kRows[] = {
      {"ext4", kExt4, true, true, true, LockReach::kEveryView},
      {"ext4, no state file", kExt4, true, false, true, LockReach::kEveryView},
      {"ext4, nothing taken", kExt4, false, false, true, LockReach::kUnknown},
      {"overlayfs", kOverlay, true, true, true, LockReach::kEveryView},
      {"FUSE passing locks on", kFuseMagic, true, true, false, LockReach::kEveryView},
      {"FUSE keeping locks", kFuseMagic, true, true, true, LockReach::kThisView},
      {"FUSE, no state file", kFuseMagic, true, false, true, LockReach::kThisView},
      {"FUSE, nothing taken", kFuseMagic, false, false, true, LockReach::kUnknown},
      {"NFS", kNfs, false, true, false, LockReach::kUnknown},
      {"a kind not known", 0, true, true, true, LockReach::kUnknown},
  };
  for (const Row& r : kRows) {
    EXPECT_EQ(ReachOfLock(r.magic, r.directory, r.file, r.kernelHolds), r.reach) << r.what;
  }
}

// Runs `work` in a child process and gives its exit status (-1 when it did
// not exit).
int InChild(const std::function<int()>& work) {
  const pid_t pid = fork();
  if (pid == 0) _exit(work());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A process that this one runs under holds the lock for it (a wrapper
// such as `flock DIR tavelo /S`): the monitor under it runs, its parent's
// and grandparent's lock alike; beside it, another process does not.
TEST(DirectoryLockTest, ALockHeldByAnAncestorIsHeldForThisProcess) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const auto lockIn = [&] {
    LinuxHost host(HostStreams{-1, -1, -1, false});
    BoardLock lock;
    lock.holder = -1;
    const Fault f = host.board.LockDirectory(dir.path(), "TAVELO.dat", &lock);
    return f == Fault::kNone && lock.holder == 0 ? 0 : 1;
  };
  EXPECT_EQ(InChild(lockIn), 0);
  EXPECT_EQ(InChild([&] { return InChild(lockIn); }), 0);
  // This process is no ancestor of itself: a second lock here is refused.
  LinuxHost host(HostStreams{-1, -1, -1, false});
  BoardLock lock;
  EXPECT_EQ(host.board.LockDirectory(dir.path(), "TAVELO.dat", &lock), Fault::kSharingViolation);
  EXPECT_EQ(lock.holder, getpid());
  close(fd);
  EXPECT_EQ(host.board.LockDirectory(dir.path(), "TAVELO.dat", &lock), Fault::kNone);
}

// The lock lives as long as the host: a run that ends gives it back, and
// adds nothing to the board.
TEST(DirectoryLockTest, EndsWithTheHost) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.Write("mail.mb", "base"));
  LinuxHost later(HostStreams{-1, -1, -1, false});
  BoardLock lock;
  {
    LinuxHost first(HostStreams{-1, -1, -1, false});
    ASSERT_EQ(first.board.LockDirectory(dir.path(), "TAVELO.dat", &lock), Fault::kNone);
    EXPECT_EQ(later.board.LockDirectory(dir.path(), "TAVELO.dat", &lock), Fault::kSharingViolation);
  }
  EXPECT_EQ(later.board.LockDirectory(dir.path(), "TAVELO.dat", &lock), Fault::kNone);
  EXPECT_EQ(lock.holder, 0);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"mail.mb"});
}

// A directory that cannot be opened takes no lock, and the caller is told
// that nothing holds the board.
TEST(DirectoryLockTest, NoDirectoryNoLock) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.Write("file", "x"));
  LinuxHost host(HostStreams{-1, -1, -1, false});
  for (const std::string& name : {dir.path() + "/missing", dir.path() + "/file"}) {
    BoardLock lock;
    lock.holder = -1;
    EXPECT_EQ(host.board.LockDirectory(name, "TAVELO.dat", &lock), Fault::kNone) << name;
    EXPECT_EQ(lock.holder, 0) << name;
    EXPECT_EQ(lock.reach, LockReach::kUnknown) << name;
  }
}

// The lock through views of one board: the board's own directory, and a
// FUSE mount of it (bindfs, and bindfs passing locks on). A monitor
// through the view is told which other monitors meet its lock, and a
// monitor on the directory itself is refused exactly where it is told so,
// whichever starts first, and after the state file was replaced through
// the view; a second monitor through the same view always is. The
// monitor's own state file opens as ever under its lock.
std::vector<std::string> Listing(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct ViewRow {
  MountKind kind;
  LockReach reach;
  bool metFromTheDirectory;  // a monitor on the directory itself meets the view's lock
};

void PrintTo(const ViewRow& row, std::ostream* os) { *os << MountKindName(row.kind); }

class DirectoryLockViewTest : public ::testing::TestWithParam<ViewRow> {};

TEST_P(DirectoryLockViewTest, AMonitorThroughAViewIsToldWhoMeetsItsLock) {
  const ViewRow& row = GetParam();
  TestMount mount(row.kind);
  for (const char* d : {"TAVELO.dat", "mail.mb"}) {
    const int fd = open((mount.lower() + "/" + d).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "41\r\n", 4), 4);
    close(fd);
  }
  if (!mount.Mount()) GTEST_SKIP() << mount.reason();
  const std::string view = mount.path();
  const std::string board = mount.lower();
  const auto lockIn = [](LinuxHost& host, const std::string& directory, BoardLock* lock) {
    return host.board.LockDirectory(directory, "TAVELO.dat", lock);
  };
  const Fault kMet = row.metFromTheDirectory ? Fault::kSharingViolation : Fault::kNone;
  {
    LinuxHost viewer(HostStreams{-1, -1, -1, false});
    BoardLock lock;
    ASSERT_EQ(lockIn(viewer, view, &lock), Fault::kNone);
    EXPECT_EQ(lock.reach, row.reach);
    if (row.reach == LockReach::kEveryView) {
      EXPECT_EQ(lock.fileSystem, "");
    } else {
      EXPECT_EQ(lock.fileSystem.rfind("fuse", 0), 0u) << lock.fileSystem;
    }
    for (int replaced = 0; replaced < 3; ++replaced) {
      LinuxHost direct(HostStreams{-1, -1, -1, false});
      EXPECT_EQ(lockIn(direct, board, &lock), kMet) << replaced;
      LinuxHost second(HostStreams{-1, -1, -1, false});
      EXPECT_EQ(lockIn(second, view, &lock), Fault::kSharingViolation) << replaced;
      // The state file opens under the monitor's own lock, and its
      // rewrite keeps the lock on the new file.
      Handle h = -1;
      ASSERT_EQ(test::OpenHandle(viewer.files, view + "/TAVELO.dat",
                                 {.access = Access::kRead, .role = FileRole::kUnshared}, &h),
                Fault::kNone);
      viewer.files.Close(h);
      ASSERT_EQ(viewer.files.ReplaceFile(view + "/TAVELO.dat", std::to_string(42 + replaced), ""),
                Fault::kNone);
    }
  }
  // The other way round: a monitor on the directory itself first.
  LinuxHost direct(HostStreams{-1, -1, -1, false});
  BoardLock lock;
  ASSERT_EQ(lockIn(direct, board, &lock), Fault::kNone);
  EXPECT_EQ(lock.reach, LockReach::kEveryView);
  ASSERT_EQ(direct.files.ReplaceFile(board + "/TAVELO.dat", "45\r\n", ""), Fault::kNone);
  LinuxHost viewer(HostStreams{-1, -1, -1, false});
  EXPECT_EQ(lockIn(viewer, view, &lock), kMet);
  // Nothing new on the board.
  EXPECT_EQ(Listing(board), (std::vector<std::string>{"TAVELO.dat", "mail.mb"}));
}

INSTANTIATE_TEST_SUITE_P(Views, DirectoryLockViewTest,
                         ::testing::Values(ViewRow{.kind = MountKind::kLocal,
                                                   .reach = LockReach::kEveryView,
                                                   .metFromTheDirectory = true},
                                           ViewRow{.kind = MountKind::kBindfs,
                                                   .reach = LockReach::kThisView,
                                                   .metFromTheDirectory = false},
                                           ViewRow{.kind = MountKind::kBindfsLockForwarding,
                                                   .reach = LockReach::kEveryView,
                                                   .metFromTheDirectory = true}),
                         [](const auto& info) { return MountKindName(info.param.kind); });

}  // namespace
}  // namespace tavelo::host
