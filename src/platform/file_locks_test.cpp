#include "platform/file_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/lock_holder_testing.h"
#include "support/scratch_dir.h"

namespace tavelo::platform {
namespace {

// The flock probe takes a lock of its own only for the moment of the test:
// after every test, for reading and for writing, with and without a
// conflicting lock in the way, another process can take every kind of lock
// at once without waiting.
TEST(FlockConflictsTest, TheProbeLeavesNoLockBehind) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.Write("mail.mb", std::string(2048, 'm')));
  const std::string path = dir / "mail.mb";
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const LockKind kKinds[] = {LockKind::kOfdWrite,       LockKind::kOfdRead,
                             LockKind::kPosixWrite,     LockKind::kPosixRead,
                             LockKind::kFlockExclusive, LockKind::kFlockShared};
  for (bool forWrite : {false, true}) {
    EXPECT_FALSE(FlockConflicts(fd, forWrite));
    {
      LockHolder shared(path, LockKind::kFlockShared);
      ASSERT_TRUE(shared.held());
      EXPECT_EQ(FlockConflicts(fd, forWrite), forWrite);
    }
    for (LockKind k : kKinds) {
      LockHolder after(path, k);
      EXPECT_TRUE(after.held()) << LockKindName(k) << " after a probe for "
                                << (forWrite ? "writing" : "reading");
    }
  }
  close(fd);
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
