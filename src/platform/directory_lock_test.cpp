#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/linux_host.h"
#include "support/scratch_dir.h"

namespace tavelo::platform {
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
    int holder = -1;
    const Fault f = host.files.LockDirectory(dir.path(), &holder);
    return f == Fault::kNone && holder == 0 ? 0 : 1;
  };
  EXPECT_EQ(InChild(lockIn), 0);
  EXPECT_EQ(InChild([&] { return InChild(lockIn); }), 0);
  // This process is no ancestor of itself: a second lock here is refused.
  LinuxHost host(HostStreams{-1, -1, -1, false});
  int holder = -1;
  EXPECT_EQ(host.files.LockDirectory(dir.path(), &holder), Fault::kSharingViolation);
  EXPECT_EQ(holder, getpid());
  close(fd);
  EXPECT_EQ(host.files.LockDirectory(dir.path(), &holder), Fault::kNone);
}

// The lock lives as long as the host: a run that ends gives it back, and
// adds nothing to the board.
TEST(DirectoryLockTest, EndsWithTheHost) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.Write("mail.mb", "base"));
  LinuxHost later(HostStreams{-1, -1, -1, false});
  int holder = -1;
  {
    LinuxHost first(HostStreams{-1, -1, -1, false});
    ASSERT_EQ(first.files.LockDirectory(dir.path(), &holder), Fault::kNone);
    EXPECT_EQ(later.files.LockDirectory(dir.path(), &holder), Fault::kSharingViolation);
  }
  EXPECT_EQ(later.files.LockDirectory(dir.path(), &holder), Fault::kNone);
  EXPECT_EQ(holder, 0);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"mail.mb"});
}

// A directory that cannot be opened takes no lock and says nothing.
TEST(DirectoryLockTest, NoDirectoryNoLock) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.Write("file", "x"));
  LinuxHost host(HostStreams{-1, -1, -1, false});
  for (const std::string& name : {dir.path() + "/missing", dir.path() + "/file"}) {
    int holder = -1;
    EXPECT_EQ(host.files.LockDirectory(name, &holder), Fault::kNone) << name;
    EXPECT_EQ(holder, 0) << name;
  }
}

}  // namespace
}  // namespace tavelo::platform
