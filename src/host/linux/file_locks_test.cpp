#include "host/linux/file_locks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/lock_holder.h"
#include "support/scratch_dir.h"

namespace tavelo::host {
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
      {.kind = LockKind::kOfdWrite, .blocksRead = true, .blocksWrite = true},
      {.kind = LockKind::kOfdRead, .blocksRead = false, .blocksWrite = true},
      {.kind = LockKind::kPosixWrite, .blocksRead = true, .blocksWrite = true},
      {.kind = LockKind::kPosixRead, .blocksRead = false, .blocksWrite = true},
      {.kind = LockKind::kFlockExclusive, .blocksRead = true, .blocksWrite = true},
      {.kind = LockKind::kFlockShared, .blocksRead = false, .blocksWrite = true},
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

// A lock counts as one on the whole file when it runs from offset 0 to
// the end, or from 0 over every byte the file has; for reading only a
// write lock conflicts.
TEST(FcntlCoversWholeFileTest, FromZeroToTheEndOrOverEveryByte) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.Write("mail.mb", std::string(2048, 'm')));
  const std::string path = dir / "mail.mb";
  struct Row {
    const char* what;
    LockKind kind;
    int64_t start, length;
    bool forRead, forWrite;
  };
  const Row kRows[] = {
      {.what = "to the end",
       .kind = LockKind::kOfdWrite,
       .start = 0,
       .length = 0,
       .forRead = true,
       .forWrite = true},
      {.what = "over every byte",
       .kind = LockKind::kPosixWrite,
       .start = 0,
       .length = 2048,
       .forRead = true,
       .forWrite = true},
      {.what = "beyond the end",
       .kind = LockKind::kLockf,
       .start = 0,
       .length = 1 << 20,
       .forRead = true,
       .forWrite = true},
      {.what = "a read lock over every byte",
       .kind = LockKind::kOfdRead,
       .start = 0,
       .length = 0,
       .forRead = false,
       .forWrite = true},
      {.what = "short of the end",
       .kind = LockKind::kOfdWrite,
       .start = 0,
       .length = 2047,
       .forRead = false,
       .forWrite = false},
      {.what = "not from 0",
       .kind = LockKind::kPosixWrite,
       .start = 1,
       .length = 0,
       .forRead = false,
       .forWrite = false},
      {.what = "the header",
       .kind = LockKind::kLockf,
       .start = 0,
       .length = 9,
       .forRead = false,
       .forWrite = false},
      // flock is no fcntl lock: the probe finds it (FlockConflicts).
      {.what = "flock",
       .kind = LockKind::kFlockExclusive,
       .start = 0,
       .length = 0,
       .forRead = false,
       .forWrite = false},
  };
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  for (const Row& r : kRows) {
    LockHolder holder(path, r.kind, r.start, r.length);
    ASSERT_TRUE(holder.held()) << r.what;
    EXPECT_EQ(FcntlCoversWholeFile(fd, false, 2048), r.forRead) << r.what;
    EXPECT_EQ(FcntlCoversWholeFile(fd, true, 2048), r.forWrite) << r.what;
  }
  close(fd);
}

// The state letter of a process in /proc ('T' stopped by a signal), '?'
// when it cannot be read.
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  const std::size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// A process stopped in the moment it holds a lease (between the two system
// calls of the writer test, or while it reads a text under one) keeps no
// writer waiting: the writer's open continues it, and it gives the lease
// back. Left stopped, it would hold the writer's open for the kernel's
// lease-break time (45 s), and stay stopped after it.
TEST(WritersOfTest, AWritersOpenContinuesAProcessStoppedWhileItHoldsTheLease) {
  struct Row {
    const char* name;
    bool (*take)(int fd);
  };
  const Row kRows[] = {
      {.name = "the read lease of the writer test", .take = TakeReadLease},
      {.name = "the lease a text is read under",
       .take = [](int fd) { return TakeTextLease(fd) == TextLease::kSole; }},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    test::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.Write("42", "text"));
    const std::string path = dir / "42";
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    if (!row.take(fd)) {
      const int error = errno;
      close(fd);
      GTEST_SKIP() << "no lease on this file system: " << std::strerror(error);
    }
    const pid_t self = getpid();
    std::fflush(nullptr);
    const pid_t writer = fork();
    if (writer == 0) {
      // The writer stops the test's process, waits until it is stopped, and
      // opens the text for writing. Whatever happens, the test's process is
      // continued before the writer ends, within 10 s.
      signal(SIGALRM, [](int) {
        kill(getppid(), SIGCONT);
        _exit(2);
      });
      alarm(10);
      kill(self, SIGSTOP);
      while (ProcessState(self) != 'T') poll(nullptr, 0, 1);
      const int w = open(path.c_str(), O_WRONLY);
      const bool continued = ProcessState(self) != 'T';
      kill(self, SIGCONT);
      _exit(w >= 0 && continued ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    // The test's process holds the lease until a break is under way (it is
    // stopped somewhere in this loop), then gives it back.
    int status = -1;
    bool ended = false;
    while (fcntl(fd, F_GETLEASE) != F_UNLCK) {
      if (waitpid(writer, &status, WNOHANG) == writer) {
        ended = true;
        break;
      }
      poll(nullptr, 0, 1);
    }
    GiveBackLease(fd);
    if (!ended) {
      ASSERT_EQ(waitpid(writer, &status, 0), writer);
    }
    close(fd);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the writer waited for the lease-break time, or the "
                                         "stopped process was not continued; 2: it timed out";
  }
}

// The lease a text is read under says who else has the file open: nobody
// (a write lease), only readers (a read lease), a writer (none). Both
// leases last until the descriptor is closed.
TEST(TextLeaseTest, SaysWhoElseHasTheTextOpen) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.Write("42", "text"));
  const std::string path = dir / "42";
  struct Row {
    const char* name;
    int otherFlags;  // -1: no other descriptor
    TextLease lease;
    int held;  // what F_GETLEASE gives while the descriptor is open
  };
  const Row kRows[] = {
      {.name = "alone", .otherFlags = -1, .lease = TextLease::kSole, .held = F_WRLCK},
      {.name = "beside a reader",
       .otherFlags = O_RDONLY,
       .lease = TextLease::kReaders,
       .held = F_RDLCK},
      {.name = "beside a writer",
       .otherFlags = O_WRONLY,
       .lease = TextLease::kWriters,
       .held = F_UNLCK},
      {.name = "beside a reader and writer",
       .otherFlags = O_RDWR,
       .lease = TextLease::kWriters,
       .held = F_UNLCK},
  };
  for (const Row& row : kRows) {
    const int other = row.otherFlags < 0 ? -1 : open(path.c_str(), row.otherFlags);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const TextLease lease = TakeTextLease(fd);
    if (lease == TextLease::kUnknown) {
      close(fd);
      if (other >= 0) close(other);
      GTEST_SKIP() << "no lease on this file system: " << std::strerror(errno);
    }
    EXPECT_EQ(lease, row.lease) << row.name;
    EXPECT_EQ(fcntl(fd, F_GETLEASE), row.held) << row.name;
    close(fd);
    if (other >= 0) close(other);
  }
}

// Another process's open of a text while its lease is held is counted as a
// break, and waits until the descriptor is closed: what was read under the
// lease is what the file held.
TEST(TextLeaseTest, AnotherOpenBreaksItAndWaitsForTheClose) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.Write("42", "text"));
  const std::string path = dir / "42";
  // The handlers a Linux file system installs.
  CountLeaseBreaks();
  struct Row {
    const char* name;
    int flags;
  };
  for (const Row& row : {Row{"a reader", O_RDONLY}, Row{"a writer", O_WRONLY | O_TRUNC}}) {
    SCOPED_TRACE(row.name);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const uint64_t before = LeaseBreaks();
    if (TakeTextLease(fd) != TextLease::kSole) {
      close(fd);
      GTEST_SKIP() << "no lease on this file system";
    }
    int opened[2];
    ASSERT_EQ(pipe(opened), 0);
    std::fflush(nullptr);
    const pid_t other = fork();
    if (other == 0) {
      // The lease's descriptor is the test process's alone.
      close(fd);
      close(opened[0]);
      const int o = open(path.c_str(), row.flags);
      const char c = o >= 0 ? 'y' : 'n';
      _exit(write(opened[1], &c, 1) == 1 ? 0 : 1);
    }
    ASSERT_GT(other, 0);
    close(opened[1]);
    // The break comes (bounded, not timed), and the other open still waits.
    for (int i = 0; i < 10000 && LeaseBreaks() == before; ++i) poll(nullptr, 0, 1);
    EXPECT_NE(LeaseBreaks(), before);
    pollfd p = {opened[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the other open did not wait for the lease";
    char buf[8];
    EXPECT_EQ(pread(fd, buf, sizeof buf, 0), 4);
    close(fd);
    char c = 0;
    EXPECT_EQ(read(opened[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    close(opened[0]);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
  }
}

}  // namespace
}  // namespace tavelo::host
