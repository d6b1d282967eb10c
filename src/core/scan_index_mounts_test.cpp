// The scan index through the Linux host on real file systems: the local one,
// overlayfs (the base first in the lower layer, so that the first change
// copies it up) and bindfs (FUSE), each when it can be mounted. Scans are
// made as the cycle makes them (the base kept open while it is still the
// file of its name, the probe, the scan) and compared with a
// record-by-record scan of the file as a fresh open reads it, over random
// bases changed through the mount between scans and in the middle of them,
// and against writes that queue no watch event (asynchronous I/O, a shared
// mapping).
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bbsfiles/message_base.h"
#include "core/scan_index.h"
#include "host/fake/forwarding_seams.h"
#include "host/linux/host.h"
#include "support/mounts.h"
#include "support/scan_reference.h"
#include "textio/channels.h"

namespace tavelo::core {
namespace {

using bbsfiles::kSlotLength;
using bbsfiles::MessageRecord;
using host::MountKind;

constexpr int kBase = 4;

// The Linux host with a hook at the start of every read of a file.
class HookedHost : public host::LinuxHost {
 public:
  class Hooked : public host::ForwardingFileSystem {
   public:
    explicit Hooked(HookedHost& h) : ForwardingFileSystem(h.files), host_(h) {}
    host::Fault ReadAt(host::Handle handle, int64_t offset, void* buffer, std::size_t count,
                       std::size_t* done) override {
      host_.bytesAsked += static_cast<int64_t>(count);
      if (host_.hook) host_.hook();
      return ForwardingFileSystem::ReadAt(handle, offset, buffer, count, done);
    }

   private:
    HookedHost& host_;
  };

  HookedHost() : LinuxHost(host::HostStreams{-1, -1, -1, false}) {}
  std::function<void()> hook;
  int64_t bytesAsked = 0;
  Hooked hooked{*this};
  host::Host seams{hooked, board, printers, terminal, clock, stop};
};

std::string ReadWhole(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return bytes;
}

bool WriteAt(const std::string& path, off_t at, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

bool Put(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

// A write by Linux asynchronous I/O, through raw system calls (no library),
// on a descriptor the writer keeps open: submitted, then waited for until
// it completes.
bool WriteByAsynchronousIo(int fd, off_t at, const std::string& bytes) {
  aio_context_t context = 0;
  if (syscall(SYS_io_setup, 1, &context) != 0) return false;
  iocb request{};
  request.aio_fildes = static_cast<uint32_t>(fd);
  request.aio_lio_opcode = IOCB_CMD_PWRITE;
  request.aio_buf = reinterpret_cast<uint64_t>(bytes.data());
  request.aio_nbytes = bytes.size();
  request.aio_offset = at;
  iocb* requests[] = {&request};
  io_event done{};
  timespec bound{30, 0};  // a bound on a wait for the completion, not a timing
  const bool ok = syscall(SYS_io_submit, context, 1, requests) == 1 &&
                  syscall(SYS_io_getevents, context, 1, 1, &done, &bound) == 1 &&
                  done.res == static_cast<int64_t>(bytes.size());
  syscall(SYS_io_destroy, context);
  return ok;
}

// Stores through a shared mapping of the file open on `fd`, `length` bytes long.
bool StoreThroughAMapping(int fd, std::size_t length, off_t at, const std::string& bytes) {
  void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return false;
  std::memcpy(static_cast<char*>(map) + at, bytes.data(), bytes.size());
  const bool synced = msync(map, length, MS_SYNC) == 0;
  return munmap(map, length) == 0 && synced;
}

class Boards {
 public:
  explicit Boards(uint32_t seed) : random_(seed) {}
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::string Base(int slots, int last) {
    std::string base(kSlotLength, '\0');
    uint16_t ascending = 1;
    for (int i = 0; i < slots; ++i) {
      std::string slot(kSlotLength, static_cast<char>(Below(256)));
      ascending = static_cast<uint16_t>(ascending + 1 + (Below(30) == 0 ? 1 : 0));
      const uint16_t n = Below(4) == 0 ? static_cast<uint16_t>(Below(slots + 40)) : ascending;
      slot[4] = static_cast<char>(n & 0xFF);
      slot[5] = static_cast<char>(n >> 8);
      base += slot;
    }
    if (slots > 0) base.resize(base.size() - kSlotLength + last);
    return base;
  }

 private:
  std::mt19937 random_;
};

// A change the BBS (or a sysop) makes through the mount.
bool Change(Boards& b, const std::string& path, const std::string& dir) {
  const std::string base = ReadWhole(path);
  const int slots = static_cast<int>(base.size() / kSlotLength);
  const auto slotAt = [&] {
    return static_cast<off_t>((2 + b.Below(std::max(slots - 1, 1)) - 1) * kSlotLength);
  };
  switch (b.Below(6)) {
    case 0: {
      const auto n = static_cast<uint16_t>(b.Below(slots + 40));
      return WriteAt(path, slotAt() + 4,
                     std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)});
    }
    case 1: return WriteAt(path, slotAt() + 9, "\x40");
    case 2: return truncate(path.c_str(), b.Below(static_cast<int>(base.size()) + 1)) == 0;
    case 3:
      return WriteAt(path, static_cast<off_t>(base.size()),
                     b.Base(1 + b.Below(4), 1 + b.Below(512)).substr(kSlotLength));
    case 4:
      return Put(dir + "/new.mb", b.Base(b.Below(200), 1 + b.Below(512))) &&
             rename((dir + "/new.mb").c_str(), path.c_str()) == 0;
    default: return unlink(path.c_str()) == 0 && Put(path, b.Base(b.Below(200), 1 + b.Below(512)));
  }
}

class MountedScanTest : public ::testing::TestWithParam<MountKind> {
 protected:
  void SetUp() override {
    Boards b(99);
    ASSERT_TRUE(Put(mount.lower() + "/mail.mb", b.Base(300, 471)));
    if (!mount.Mount()) GTEST_SKIP() << mount.reason();
    path = mount.path() + "/mail.mb";
  }

  // One scan as the cycle makes it; the base stays open after it.
  Outcome Scan(int32_t start, double wanted) {
    return ScanAsTheCycle(channels, kBase, path, true, index, start, wanted, record, length,
                          probeBytes);
  }

  int32_t Start(Boards& b, const std::string& base) {
    return static_cast<int32_t>(bbsfiles::WholeSlotCount(static_cast<int64_t>(base.size()))) +
           b.Below(2);
  }

  double Wanted(Boards& b, const std::string& base) {
    const int slots = static_cast<int>(base.size() / kSlotLength) + 1;
    if (slots < 2 || b.Below(5) == 0) return b.Below(400);
    return NumberIn(RecordBytes(base, 2 + b.Below(slots - 1)));
  }

  std::string Buffer() const { return std::string(record.bytes.begin(), record.bytes.end()); }

  // A change through the mount. (Changes made on bindfs's own directory,
  // beside the mount, reach readers through it only as the kernel's FUSE
  // caches let them: a new open there still sees the old length for up to
  // a second. No scan through the mount can be exact about those.)
  bool ChangeBase(Boards& b) { return Change(b, path, mount.path()); }

  host::TestMount mount{GetParam()};
  std::string path;
  HookedHost host;
  textio::Channels channels{host.seams};
  ScanIndex index;
  MessageRecord record;
  int32_t length = 0;
  std::string probeBytes;
};

TEST_P(MountedScanTest, ScansChangedBetweenScansFindWhatTheRecordByRecordScanFinds) {
  Boards b(7);
  for (int q = 0; q < 300; ++q) {
    if (b.Below(3) == 0) {
      ASSERT_TRUE(ChangeBase(b)) << "scan " << q;
    }
    const std::string base = ReadWhole(path);
    const int32_t start = Start(b, base);
    const double wanted = Wanted(b, base);
    const std::vector<Outcome> expected =
        ReferencesAcrossChange(base, base, start, wanted, Buffer());
    const Outcome got = Scan(start, wanted);
    EXPECT_EQ(got, expected.front()) << "scan " << q << " start " << start << " wanted " << wanted;
    EXPECT_EQ(length, static_cast<int32_t>(base.size())) << "scan " << q;
    EXPECT_EQ(probeBytes,
              RecordBytes(base, bbsfiles::WholeSlotCount(static_cast<int64_t>(base.size())) + 1))
        << "scan " << q;
  }
}

TEST_P(MountedScanTest, AChangeDuringAScanGivesWhatSomeRecordByRecordScanGives) {
  Boards b(11);
  for (int round = 0; round < 60; ++round) {
    // Some scans first, so that the change meets a kept index as often as
    // a fresh one.
    for (int q = b.Below(3); q > 0; --q) {
      const std::string base = ReadWhole(path);
      Scan(Start(b, base), Wanted(b, base));
    }
    const std::string before = ReadWhole(path);
    const int at = 1 + b.Below(3);
    int reads = 0;
    bool changed = false;
    host.hook = [&] {
      if (++reads == at) changed = ChangeBase(b);
    };
    const int32_t start = Start(b, before);
    const double wanted = Wanted(b, before);
    const std::string buffer = Buffer();
    const Outcome got = Scan(start, wanted);
    host.hook = nullptr;
    if (!changed) {
      ASSERT_TRUE(ChangeBase(b));
    }
    const std::string after = ReadWhole(path);
    bool matches = false;
    for (const Outcome& o :
         ReferencesAcrossChange(before, changed ? after : before, start, wanted, buffer)) {
      matches = matches || o == got;
    }
    EXPECT_TRUE(matches) << "round " << round << " start " << start << " wanted " << wanted;

    // The scan after it sees the changed base whole.
    const int32_t next = Start(b, after);
    const double nextWanted = Wanted(b, after);
    const Outcome expected =
        ReferencesAcrossChange(after, after, next, nextWanted, Buffer()).front();
    EXPECT_EQ(Scan(next, nextWanted), expected) << "round " << round << " next scan";
  }
}

// A catch-up over a base nothing changes: where the host can watch the base
// (local file systems, overlayfs) it is read about twice in all, not once
// per number; on bindfs every number reads it again. The answers are the
// same either way.
TEST_P(MountedScanTest, ACatchUpReadsAnUnchangedBaseOnceWhereItIsWatched) {
  std::string base(kSlotLength, '\0');
  for (int n = 1; n <= 600; ++n) {
    std::string slot(kSlotLength, '\0');
    slot[4] = static_cast<char>(n & 0xFF);
    slot[5] = static_cast<char>(n >> 8);
    base += slot;
  }
  ASSERT_TRUE(Put(path, base));
  const auto slots = static_cast<int32_t>(base.size() / kSlotLength);
  const int64_t before = host.bytesAsked;
  for (int n = 1; n <= 600; ++n) ASSERT_TRUE(Scan(slots, n).found) << n;
  ASSERT_FALSE(Scan(slots, 601).found);
  const int64_t asked = host.bytesAsked - before;
  const auto size = static_cast<int64_t>(base.size());
  if (GetParam() == MountKind::kBindfs) {
    EXPECT_GT(asked, 100 * size);
  } else {
    EXPECT_LT(asked, 4 * size);
  }
}

// A BBS that keeps the base open and writes it in ways that queue no watch
// event: an append by asynchronous I/O (io_submit) and a store through a
// shared mapping. The append moves the base's length, so the next scan of
// the same cycle finds it; the store keeps the length, and the first scan of
// the next cycle finds it. Where nothing is watched, every scan reads afresh.
TEST_P(MountedScanTest, WritesThatQueueNoWatchEventAreFound) {
  struct Row {
    const char* name;
    bool appends;  // else a store over slot 151 (message 150), the length kept
  };
  for (const Row row : {Row{"AppendByAsynchronousIo", true}, Row{"StoreThroughAMapping", false}}) {
    const std::string base = NumberedBase(1, 300);
    ASSERT_TRUE(Put(path, base)) << row.name;
    const auto expectScans = [&](const std::string& context) {
      const std::string now = ReadWhole(path);
      const auto w =
          static_cast<int32_t>(bbsfiles::WholeSlotCount(static_cast<int64_t>(now.size())));
      for (const double wanted : {301.0, 150.0, 2.0}) {
        for (const int32_t start : {w + 1, w}) {
          const Outcome expected = Reference(now, start, wanted, Buffer());
          EXPECT_EQ(Scan(start, wanted), expected)
              << row.name << " " << context << ": wanted " << wanted << " from " << start;
          EXPECT_EQ(length, static_cast<int32_t>(now.size())) << row.name << " " << context;
        }
      }
    };
    // Two cycles, so that the index of the second rests on a watch.
    for (int cycle = 0; cycle < 2; ++cycle) {
      index.NewCycle();
      expectScans("before the write");
    }
    // The BBS's descriptor stays open: its close after writing would be seen.
    const int writer = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0) << row.name;
    const std::string record = NumberedBase(301, 1).substr(kSlotLength);
    if (row.appends) {
      // The last slot completed, and message 301 written behind it.
      const std::string tail = std::string(kSlotLength - bbsfiles::kRecordLength, '\0') + record;
      ASSERT_TRUE(WriteByAsynchronousIo(writer, static_cast<off_t>(base.size()), tail)) << row.name;
      expectScans("within the cycle");
    } else {
      ASSERT_TRUE(StoreThroughAMapping(writer, base.size(), off_t{150} * kSlotLength, record))
          << row.name;
    }
    ASSERT_NE(ReadWhole(path), base) << row.name;
    index.NewCycle();
    expectScans("in the next cycle");
    close(writer);
  }
}

INSTANTIATE_TEST_SUITE_P(Mounts, MountedScanTest,
                         ::testing::Values(MountKind::kLocal, MountKind::kOverlay,
                                           MountKind::kBindfs),
                         [](const auto& info) {
                           return std::string(host::MountKindName(info.param));
                         });

}  // namespace
}  // namespace tavelo::core
