#include "platform/file_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/lock_holder_testing.h"
#include "support/scratch_dir.h"

namespace tavelo::platform {
namespace {

// Lines in the kernel's format: held locks, a waiting one ("->"), a lease.
constexpr std::string_view kProcLocks =
    "1: POSIX  ADVISORY  WRITE 4242 fd:01:100 0 EOF\n"
    "2: FLOCK  ADVISORY  WRITE 4243 fd:01:200 0 EOF\n"
    "3: FLOCK  ADVISORY  READ  4244 08:11:300 0 EOF\n"
    "4: -> FLOCK  ADVISORY  WRITE 4245 08:11:300 0 EOF\n"
    "5: OFDLCK ADVISORY  READ  -1 00:2e:400 0 EOF\n"
    "6: LEASE  ACTIVE    READ  4246 fd:01:500 0 EOF\n"
    "7: FLOCK  ADVISORY  WRITE 4247 103:02:600 0 EOF";

TEST(FlockConflictsTest, ProcLocksLines) {
  struct Case {
    unsigned major, minor;
    uint64_t inode;
    bool forWrite;
    bool conflict;
  };
  const Case kCases[] = {
      {0xfd, 0x01, 200, false, true},   // LOCK_EX blocks reading
      {0xfd, 0x01, 200, true, true},
      {0x08, 0x11, 300, false, false},  // LOCK_SH (the waiting LOCK_EX does not count)
      {0x08, 0x11, 300, true, true},    // any lock blocks writing
      {0xfd, 0x01, 100, true, false},   // fcntl locks are not read from here
      {0x00, 0x2e, 400, true, false},
      {0xfd, 0x01, 500, true, false},   // a lease is no lock
      {0x103, 0x02, 600, false, true},  // last line without a line end
      {0xfd, 0x02, 200, true, false},   // another device
      {0xfd, 0x01, 201, true, false},   // another inode
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FlockConflicts(kProcLocks, c.major, c.minor, c.inode, c.forWrite), c.conflict)
        << std::hex << c.major << ":" << c.minor << ":" << std::dec << c.inode << " write "
        << c.forWrite;
  }
}

// Real locks of another process: read access is blocked only by write
// locks, write access by any lock.
TEST(LockedByOtherTest, LocksOfAnotherProcess) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.Write("mail.mb", std::string(2048, 'm')));
  const std::string path = dir / "mail.mb";
  struct Case {
    LockKind kind;
    bool blocksRead, blocksWrite;
  };
  const Case kCases[] = {
      {LockKind::kOfdWrite, true, true},       {LockKind::kOfdRead, false, true},
      {LockKind::kPosixWrite, true, true},     {LockKind::kPosixRead, false, true},
      {LockKind::kFlockExclusive, true, true}, {LockKind::kFlockShared, false, true},
  };
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(LockedByOther(fd, false));
  EXPECT_FALSE(LockedByOther(fd, true));
  for (const Case& c : kCases) {
    LockHolder holder(path, c.kind);
    ASSERT_TRUE(holder.held()) << LockKindName(c.kind);
    EXPECT_EQ(LockedByOther(fd, false), c.blocksRead) << LockKindName(c.kind);
    EXPECT_EQ(LockedByOther(fd, true), c.blocksWrite) << LockKindName(c.kind);
  }
  // The holders are gone: nothing is held any more.
  EXPECT_FALSE(LockedByOther(fd, true));
  close(fd);
}

TEST(LockedByOtherTest, ByteRangesOfFcntlLocks) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.Write("mail.mb", std::string(2048, 'm')));
  const std::string path = dir / "mail.mb";
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  LockHolder holder(path, LockKind::kOfdWrite, 512, 512);  // the second slot only
  ASSERT_TRUE(holder.held());
  EXPECT_FALSE(LockedByOther(fd, true, 0, 512));
  EXPECT_TRUE(LockedByOther(fd, true, 1000, 100));
  EXPECT_FALSE(LockedByOther(fd, true, 1024, 512));
  EXPECT_TRUE(LockedByOther(fd, true, 0, 0));  // the whole file
  close(fd);
}

}  // namespace
}  // namespace tavelo::platform
