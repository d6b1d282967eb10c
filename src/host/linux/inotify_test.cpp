// Change watches of the Linux host against real files changed the ways a
// BBS (or a sysop) changes them, and names that open as they are spelt.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "host/linux/host.h"
#include "support/mounts.h"
#include "support/opens.h"
#include "support/scratch_dir.h"

namespace tavelo::host {
namespace {

HostStreams QuietStreams() { return HostStreams{-1, -1, -1, false}; }

// Writes bytes at a position through a descriptor of its own, as the BBS does.
bool WriteThrough(const std::string& path, off_t at, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

class LinuxWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(dir_.Write("mail.mb", std::string(4096, 'm')));
    ASSERT_TRUE(dir_.Write("other", "other"));
  }

  Handle Open(const std::string& name, Access access = Access::kRead) {
    Handle h = -1;
    if (test::OpenHandle(host_.files, dir_ / name, {.access = access}, &h) != Fault::kNone)
      return -1;
    return h;
  }

  std::string Read(Handle h, int64_t at, std::size_t count) {
    std::string s(count, '\0');
    std::size_t done = 0;
    EXPECT_EQ(host_.files.ReadAt(h, at, s.data(), count, &done), Fault::kNone);
    s.resize(done);
    return s;
  }

  test::ScratchDir dir_;
  LinuxHost host_{QuietStreams()};
};

// The case that file times cannot tell: the BBS writes the same bytes right
// after the monitor read them. The length stays, and within one tick of the
// clock that stamps file times the times stay too; the watch sees it.
TEST_F(LinuxWatchTest, AWriteRightAfterAReadIsSeen) {
  const std::string path = dir_ / "mail.mb";
  for (int round = 0; round < 20; ++round) {
    const Handle h = Open("mail.mb");
    ASSERT_GE(h, 0);
    const Watch w = host_.board.WatchFile(h);
    ASSERT_NE(w, kNoWatch);
    const std::string slot = Read(h, 512, 471);
    ASSERT_TRUE(WriteThrough(path, 512, slot));
    EXPECT_FALSE(host_.board.Unchanged(w, h)) << "round " << round;
    host_.board.EndWatch(w);
    host_.files.Close(h);
  }
}

TEST_F(LinuxWatchTest, EveryChangeOfTheFileIsSeenAndNothingElse) {
  const std::string path = dir_ / "mail.mb";
  struct Row {
    const char* name;
    std::function<bool()> change;  // false: the change itself failed
    bool unchanged;
  };
  const Row kRows[] = {
      {"Nothing", [] { return true; }, true},
      {"ReadThroughAnotherDescriptor",
       [&] {
         const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
         char buf[512];
         const bool ok = fd >= 0 && read(fd, buf, sizeof buf) == 512;
         return close(fd) == 0 && ok;
       },
       true},
      {"AnotherFileWritten", [&] { return WriteThrough(dir_ / "other", 0, "x"); }, true},
      {"WriteOfTheSameBytes", [&] { return WriteThrough(path, 0, "m"); }, false},
      {"Appended", [&] { return WriteThrough(path, 4096, "more"); }, false},
      {"CutToItsOwnLength", [&] { return truncate(path.c_str(), 4096) == 0; }, false},
      {"Cut", [&] { return truncate(path.c_str(), 1000) == 0; }, false},
      {"Permissions", [&] { return chmod(path.c_str(), 0600) == 0; }, false},
      {"OpenedForWritingAndClosed",
       [&] {
         const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
         return fd >= 0 && close(fd) == 0;
       },
       false},
      {"ReplacedByRename",
       [&] {
         return dir_.Write("new", std::string(4096, 'm')) &&
                rename((dir_ / "new").c_str(), path.c_str()) == 0;
       },
       false},
      {"RenamedAway", [&] { return rename(path.c_str(), (dir_ / "away").c_str()) == 0; }, false},
      {"Removed", [&] { return unlink(path.c_str()) == 0; }, false},
      {"RemovedAndMadeAgain",
       [&] { return unlink(path.c_str()) == 0 && dir_.Write("mail.mb", std::string(4096, 'm')); },
       false},
      {"Linked", [&] { return link(path.c_str(), (dir_ / "second").c_str()) == 0; }, false},
  };
  for (const Row& row : kRows) {
    unlink((dir_ / "second").c_str());
    unlink((dir_ / "away").c_str());
    ASSERT_TRUE(dir_.Write("mail.mb", std::string(4096, 'm')));
    const Handle first = Open("mail.mb");
    ASSERT_GE(first, 0);
    const Watch w = host_.board.WatchFile(first);
    ASSERT_NE(w, kNoWatch) << row.name;
    Read(first, 0, 4096);
    host_.files.Close(first);
    ASSERT_TRUE(row.change()) << row.name;
    // Asked through a handle opened afterwards, as the next scan does.
    const Handle later = Open("mail.mb");
    if (later >= 0) {
      EXPECT_EQ(host_.board.Unchanged(w, later), row.unchanged) << row.name;
      host_.files.Close(later);
    } else {
      EXPECT_FALSE(row.unchanged) << row.name;
    }
    host_.board.EndWatch(w);
  }
}

TEST_F(LinuxWatchTest, WatchesOfOneFileOtherFilesAndDevices) {
  const Handle base = Open("mail.mb");
  const Handle other = Open("other");
  Handle null = -1;
  ASSERT_EQ(test::OpenDeviceHandle(host_.files, Device::kNull, &null), Fault::kNone);
  ASSERT_GE(base, 0);
  ASSERT_GE(other, 0);
  EXPECT_EQ(host_.board.WatchFile(null), kNoWatch);
  EXPECT_FALSE(host_.board.Unchanged(kNoWatch, base));

  const Watch first = host_.board.WatchFile(base);
  const Watch second = host_.board.WatchFile(base);
  ASSERT_NE(first, kNoWatch);
  ASSERT_NE(second, kNoWatch);
  EXPECT_FALSE(host_.board.Unchanged(first, other));  // another file is not the watched one
  EXPECT_FALSE(host_.board.Unchanged(first, null));
  // Ending one watch of a file leaves the other one seeing.
  host_.board.EndWatch(first);
  EXPECT_FALSE(host_.board.Unchanged(first, base));
  EXPECT_TRUE(host_.board.Unchanged(second, base));
  ASSERT_TRUE(WriteThrough(dir_ / "mail.mb", 0, "m"));
  EXPECT_FALSE(host_.board.Unchanged(second, base));
  host_.board.EndWatch(second);
  host_.board.EndWatch(second);  // a watch already ended is passed over
}

// More events than the kernel queues: what was lost may have concerned any
// file, so no watch is unchanged any more.
TEST_F(LinuxWatchTest, AnOverflowedQueueCountsAsAChangeOfEveryFile) {
  ASSERT_TRUE(dir_.Write("third", "third"));
  const Handle base = Open("mail.mb");
  const Handle other = Open("other");
  const Handle third = Open("third");
  const Watch quiet = host_.board.WatchFile(base);
  const Watch a = host_.board.WatchFile(other);
  const Watch b = host_.board.WatchFile(third);
  ASSERT_NE(quiet, kNoWatch);
  ASSERT_NE(b, kNoWatch);
  const int fa = open((dir_ / "other").c_str(), O_WRONLY | O_CLOEXEC);
  const int fb = open((dir_ / "third").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  // Alternating files, so that the kernel cannot fold the events together.
  for (int i = 0; i < 40000; ++i) ASSERT_EQ(pwrite(i % 2 ? fa : fb, "x", 1, 0), 1);
  close(fa);
  close(fb);
  EXPECT_FALSE(host_.board.Unchanged(quiet, base));
  host_.board.EndWatch(quiet);
  host_.board.EndWatch(a);
  host_.board.EndWatch(b);
}

// The length as the open saw it serves the first question only; after that
// every question sees the file as it is, whoever changed it.
TEST_F(LinuxWatchTest, LengthAfterTheOpenAndAfterChanges) {
  const std::string path = dir_ / "mail.mb";
  const Handle h = Open("mail.mb", Access::kReadWrite);
  ASSERT_GE(h, 0);
  int64_t length = 0;
  EXPECT_EQ(host_.files.Length(h, &length), Fault::kNone);
  EXPECT_EQ(length, 4096);
  ASSERT_TRUE(WriteThrough(path, 4096, "abcd"));
  EXPECT_EQ(host_.files.Length(h, &length), Fault::kNone);
  EXPECT_EQ(length, 4100);
  EXPECT_EQ(host_.files.Truncate(h, 10), Fault::kNone);
  EXPECT_EQ(host_.files.Length(h, &length), Fault::kNone);
  EXPECT_EQ(length, 10);
  host_.files.Close(h);

  // A first question after a transfer or a watch is answered afresh too.
  const Handle read = Open("mail.mb");
  const Handle watched = Open("mail.mb");
  ASSERT_TRUE(WriteThrough(path, 10, "efgh"));
  Read(read, 0, 1);
  const Watch w = host_.board.WatchFile(watched);
  for (Handle each : {read, watched}) {
    EXPECT_EQ(host_.files.Length(each, &length), Fault::kNone);
    EXPECT_EQ(length, 14);
  }
  host_.board.EndWatch(w);
  host_.files.Close(read);
  host_.files.Close(watched);
}

// A name that opens as it is spelt needs no lookup; the others still find
// their one case variant, and the same faults come back.
TEST_F(LinuxWatchTest, NamesThatOpenAsSpeltAndNamesThatNeedTheLookup) {
  ASSERT_TRUE(dir_.Write("Twin", "first"));
  ASSERT_TRUE(dir_.Write("TWIN", "second"));
  ASSERT_TRUE(dir_.MakeDir("Sub"));
  struct Row {
    const char* name;
    const char* result;
  };
  const Row kRows[] = {
      {.name = "mail.mb", .result = "mmmm"},
      {.name = "MAIL.MB", .result = "mmmm"},
      {.name = "Twin", .result = "firs"},
      {.name = "TWIN", .result = "seco"},
      {.name = "twin", .result = "<not found>"},
      {.name = "none", .result = "<not found>"},
      {.name = "Sub", .result = "<access denied>"},
      {.name = "sub/../mail.mb", .result = "mmmm"},
      {.name = "mail.mb/x", .result = "<path not found>"},
  };
  for (const Row& row : kRows) {
    Handle h = -1;
    const Fault f = test::OpenHandle(host_.files, dir_ / row.name, {.access = Access::kRead}, &h);
    std::string got = std::string("<") + FaultName(f) + ">";
    if (f == Fault::kNone) {
      got = Read(h, 0, 4);
      host_.files.Close(h);
    }
    EXPECT_EQ(got, row.result) << row.name;
  }
}

// The same changes made through a mount, to a file kept open as the cycle
// keeps the base: on the local file system and on overlayfs (the file lies
// in the lower layer, so that the first write copies it up) the watch set
// before the change sees it, the check of the kept file tells whether the
// name still reaches it, and a kept file that is still the one named reads
// what a new open reads. On bindfs (FUSE) nothing is watched and the kept
// file never stands for a new open: the base is opened again.
class MountedWatchTest : public ::testing::TestWithParam<MountKind> {};

TEST_P(MountedWatchTest, ChangesThroughTheMountAndTheKeptFile) {
  struct Row {
    const char* name;
    std::function<bool(const std::string& dir)> change;
    bool unchanged;
    bool stillNamed;  // the name still reaches the file kept open
  };
  const auto put = [](const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool ok =
        fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return fd >= 0 && close(fd) == 0 && ok;
  };
  const Row kRows[] = {
      {"Nothing", [](const std::string&) { return true; }, true, true},
      {"AnotherFileWritten",
       [&](const std::string& d) { return WriteThrough(d + "/other", 0, "x"); }, true, true},
      {"FirstWriteCopiesUp",
       [&](const std::string& d) { return WriteThrough(d + "/mail.mb", 7, "XY"); }, false, true},
      {"Appended", [&](const std::string& d) { return WriteThrough(d + "/mail.mb", 4096, "more"); },
       false, true},
      {"Cut", [](const std::string& d) { return truncate((d + "/mail.mb").c_str(), 1000) == 0; },
       false, true},
      {"ReplacedByRename",
       [&](const std::string& d) {
         return put(d + "/new", std::string(4096, 'n')) &&
                rename((d + "/new").c_str(), (d + "/mail.mb").c_str()) == 0;
       },
       false, false},
      {"Removed", [](const std::string& d) { return unlink((d + "/mail.mb").c_str()) == 0; }, false,
       false},
      {"RemovedAndMadeAgain",
       [&](const std::string& d) {
         return unlink((d + "/mail.mb").c_str()) == 0 &&
                put(d + "/mail.mb", std::string(4096, 'n'));
       },
       false, false},
  };
  const bool watched = GetParam() != MountKind::kBindfs;
  for (const Row& row : kRows) {
    TestMount mount(GetParam());
    ASSERT_TRUE(put(mount.lower() + "/mail.mb", std::string(4096, 'm')));
    ASSERT_TRUE(put(mount.lower() + "/other", "other"));
    if (!mount.Mount()) GTEST_SKIP() << mount.reason();
    const std::string name = mount.path() + "/mail.mb";
    LinuxHost host(QuietStreams());
    Handle h = -1;
    ASSERT_EQ(test::OpenHandle(host.files, name, {.access = Access::kRead}, &h), Fault::kNone)
        << row.name;
    const Watch w = host.board.WatchFile(h);
    EXPECT_EQ(w != kNoWatch, watched) << row.name;
    std::string seen(4096, '\0');
    std::size_t done = 0;
    ASSERT_EQ(host.files.ReadAt(h, 0, seen.data(), seen.size(), &done), Fault::kNone);

    ASSERT_TRUE(row.change(mount.path())) << row.name;
    if (watched) {
      EXPECT_EQ(host.board.Unchanged(w, h), row.unchanged) << row.name;
    }
    bool same = true;
    EXPECT_EQ(host.files.StillOpenAs(h, name, &same), Fault::kNone) << row.name;
    EXPECT_EQ(same, watched && row.stillNamed) << row.name;
    if (same) {
      // The kept file shows what a new open shows: after a copy-up too.
      const int fresh = open(name.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fresh, 0);
      std::string expected(8192, '\0');
      const ssize_t n = pread(fresh, expected.data(), expected.size(), 0);
      close(fresh);
      ASSERT_GE(n, 0);
      expected.resize(static_cast<std::size_t>(n));
      std::string kept(8192, '\0');
      ASSERT_EQ(host.files.ReadAt(h, 0, kept.data(), kept.size(), &done), Fault::kNone);
      kept.resize(done);
      EXPECT_EQ(kept, expected) << row.name;
      // A watch set now, on the file as it is after the change, sees the
      // next write.
      const Watch again = host.board.WatchFile(h);
      ASSERT_NE(again, kNoWatch) << row.name;
      EXPECT_TRUE(host.board.Unchanged(again, h)) << row.name;
      ASSERT_TRUE(WriteThrough(name, 0, "Z")) << row.name;
      EXPECT_FALSE(host.board.Unchanged(again, h)) << row.name;
      host.board.EndWatch(again);
    }
    host.board.EndWatch(w);
    host.files.Close(h);
  }
}

INSTANTIATE_TEST_SUITE_P(Mounts, MountedWatchTest,
                         ::testing::Values(MountKind::kLocal, MountKind::kOverlay,
                                           MountKind::kBindfs),
                         [](const auto& info) { return std::string(MountKindName(info.param)); });

}  // namespace
}  // namespace tavelo::host
