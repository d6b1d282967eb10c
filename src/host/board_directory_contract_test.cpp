// The board directory's contract: the same checks run on LinuxFileSystem in
// a temporary directory and on FakeFileSystem, through the sides of
// tests/support/contract_sides.h: the one-monitor lock, the temporaries of
// killed runs, the board watch, the stamps of files, the watches that
// prove a file unchanged, and what this process may do with a file.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/contract_sides.h"
#include "support/opens.h"

namespace tavelo::host {
namespace {

using contract::Hold;
using contract::SideNames;
using contract::Sides;

template <typename Side>
class BoardDirectoryContractTest : public contract::TreeTest<Side> {
 protected:
  using contract::TreeTest<Side>::host;
  using contract::TreeTest<Side>::N;
  using contract::TreeTest<Side>::side;
  // The handle of `name` opened for reading, -1 when it does not open.
  Handle OpenForReading(const std::string& name) {
    Handle h = -1;
    return test::OpenHandle(host().files, N(name), {.access = Access::kRead}, &h) == Fault::kNone
               ? h
               : -1;
  }
};

TYPED_TEST_SUITE(BoardDirectoryContractTest, Sides, SideNames);

// The board watch tells of every change of the base and of the numbered
// message texts in the board directory, by whatever way it comes, and of
// nothing else there; a change taken is taken once.
TYPED_TEST(BoardDirectoryContractTest, TheBoardWatchTellsOfTheBoardsFilesOnly) {
  using Side = TypeParam;
  struct Row {
    const char* name;
    std::function<void(Side& side, FileSystem& files, Handle kept)> change;
    bool seen;
  };
  const Row kRows[] = {
      {.name = "nothing", .change = [](Side&, FileSystem&, Handle) {}, .seen = false},
      {.name = "the base written",
       .change = [](Side& side, FileSystem&, Handle) { side.Put("mail.mb", "base and more"); },
       .seen = true},
      {.name = "a write through a descriptor kept open",
       .change =
           [](Side&, FileSystem& files, Handle kept) {
             std::size_t done = 0;
             EXPECT_EQ(files.WriteAt(kept, 0, "B", 1, &done), Fault::kNone);
           },
       .seen = true},
      {.name = "the base cut short",
       .change = [](Side&, FileSystem& files, Handle kept) { files.Truncate(kept, 2); },
       .seen = true},
      {.name = "the base made read-only",
       .change = [](Side& side, FileSystem&, Handle) { side.MakeReadOnly("mail.mb"); },
       .seen = true},
      {.name = "a file renamed over the base",
       .change = [](Side& side, FileSystem&, Handle) { side.Rename("new.tmp", "mail.mb"); },
       .seen = true},
      {.name = "the base renamed away",
       .change = [](Side& side, FileSystem&, Handle) { side.Rename("mail.mb", "old.mb"); },
       .seen = true},
      {.name = "the base removed",
       .change = [](Side& side, FileSystem&, Handle) { side.Remove("mail.mb"); },
       .seen = true},
      {.name = "the base in another case made",
       .change = [](Side& side, FileSystem&, Handle) { side.Put("MAIL.MB", "x"); },
       .seen = true},
      {.name = "a message text stored",
       .change = [](Side& side, FileSystem&, Handle) { side.Put("1050", "text"); },
       .seen = true},
      {.name = "a message text removed",
       .change = [](Side& side, FileSystem&, Handle) { side.Remove("42"); },
       .seen = true},
      {.name = "the log written",
       .change = [](Side& side, FileSystem&, Handle) { side.Put("REPORT.LOG", "line\r\n"); },
       .seen = false},
      {.name = "the state file replaced",
       .change =
           [](Side& side, FileSystem& files, Handle) {
             side.Put("TAVELO.dat", "1\r\n");
             EXPECT_EQ(files.ReplaceFile(side.N("TAVELO.dat"), "2\r\n", ""), Fault::kNone);
           },
       .seen = false},
      {.name = "a name with digits and more",
       .change = [](Side& side, FileSystem&, Handle) { side.Put("1050.txt", "x"); },
       .seen = false},
      {.name = "a message text in a subdirectory",
       .change = [](Side& side, FileSystem&, Handle) { side.Put("Sub/77", "x"); },
       .seen = false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Side side;
    ASSERT_TRUE(side.ok());
    side.Put("mail.mb", "base");
    side.Put("42", "text");
    side.Put("new.tmp", "new base");
    side.MakeDirectory("Sub");
    FileSystem& files = side.host().files;
    Handle kept = -1;
    ASSERT_EQ(test::OpenHandle(files, side.N("mail.mb"), {.access = Access::kReadWrite}, &kept),
              Fault::kNone);
    BoardWatch watch;
    ASSERT_EQ(side.host().board.WatchBoard(side.Directory(), &watch), Fault::kNone);
    ASSERT_NE(watch.id, kNoWatch);
    EXPECT_TRUE(watch.trusted) << watch.fileSystem;
    EXPECT_FALSE(side.host().board.BoardChangeWaiting(watch));
    row.change(side, files, kept);
    EXPECT_EQ(side.host().board.BoardChangeWaiting(watch), row.seen);  // asked, not taken
    EXPECT_EQ(side.host().board.TakeBoardChanges(watch), row.seen);
    EXPECT_FALSE(side.host().board.TakeBoardChanges(watch));  // taken once
    EXPECT_FALSE(side.host().board.BoardChangeWaiting(watch));
    files.Close(kept);
    side.host().board.EndBoardWatch(watch);
    EXPECT_FALSE(side.host().board.TakeBoardChanges(watch));
  }
}

// No such directory: no watch.
TYPED_TEST(BoardDirectoryContractTest, NoBoardWatchWithoutTheDirectory) {
  BoardWatch watch;
  EXPECT_EQ(this->host().board.WatchBoard(this->N("nosuch"), &watch), Fault::kPathNotFound);
  EXPECT_EQ(watch.id, kNoWatch);
  EXPECT_FALSE(watch.trusted);
}

// The stamp of a file by name (found without regard to case): its size
// and change time; a missing file has a stamp of its own; a change of the
// size is a new stamp.
TYPED_TEST(BoardDirectoryContractTest, StampsOfFiles) {
  BoardDirectory& board = this->host().board;
  FileStamp base, again, missing;
  ASSERT_EQ(board.StampOf(this->N("MAIL.MB"), &base), Fault::kNone);
  EXPECT_TRUE(base.exists);
  EXPECT_EQ(base.size, 4);
  EXPECT_GT(base.changeNs, 0);
  ASSERT_EQ(board.StampOf(this->N("mail.mb"), &again), Fault::kNone);
  EXPECT_EQ(again, base);
  ASSERT_EQ(board.StampOf(this->N("none"), &missing), Fault::kNone);
  EXPECT_EQ(missing, FileStamp{});
  FileStamp stamp;
  EXPECT_EQ(board.StampOf(this->N("nosuch\\x"), &stamp), Fault::kPathNotFound);
  this->side.Put("mail.mb", "base and a message");
  ASSERT_EQ(board.StampOf(this->N("mail.mb"), &again), Fault::kNone);
  EXPECT_EQ(again.size, 18);
  EXPECT_NE(again, base);
  EXPECT_GE(again.changeNs, base.changeNs);
}

// The one-monitor lock of a board directory: free, it is taken (and taken
// again by the same host without a conflict); held by another monitor, the
// host names that one's process; a killed holder leaves it free.
TYPED_TEST(BoardDirectoryContractTest, OneMonitorLockOfTheBoardDirectory) {
  Host& host = this->host();
  BoardLock lock;
  {
    const std::unique_ptr<Hold> other = this->side.HoldDirectoryByOther("Sub");
    ASSERT_TRUE(other->held());
    EXPECT_EQ(host.board.LockDirectory(this->N("SUB"), "TAVELO.dat", &lock),
              Fault::kSharingViolation);
    EXPECT_EQ(lock.holder, other->pid());
    EXPECT_GT(lock.holder, 0);
  }
  lock.holder = -1;
  EXPECT_EQ(host.board.LockDirectory(this->N("SUB"), "TAVELO.dat", &lock), Fault::kNone);
  EXPECT_EQ(lock.holder, 0);
  EXPECT_EQ(lock.reach, LockReach::kEveryView);
  EXPECT_EQ(host.board.LockDirectory(this->N("Sub"), "TAVELO.dat", &lock), Fault::kNone);
  EXPECT_EQ(lock.holder, 0);
  // Nothing new in the board.
  EXPECT_EQ(this->side.Files(),
            (std::vector<std::string>{"Sub/Inner.TXT", "TWIN", "Twin", "mail.mb"}));
}

// What killed rewrites leave behind goes: regular files and links named as
// mkstemp names them, or as the fixed names of the anonymous temporaries
// of the files replaced, in that directory only; nothing else.
TYPED_TEST(BoardDirectoryContractTest, RemoveStaleTemporaries) {
  for (const char* f : {".tavelo-abc123", ".tavelo-ABCDEF", ".tavelo-abcdefg", ".tavelo-ab",
                        "tavelo-abc123", "Sub/.tavelo-xyz789", ".tavelo-TAVELO.dat.new",
                        ".tavelo-TAVELO.mis.new", ".tavelo-OTHER.dat.new"}) {
    this->side.Put(f, "x");
  }
  this->side.PlantLink(".tavelo-Link12", "mail.mb", false);
  this->side.MakeSpecial(".tavelo-fifo12", Finding::kFifo);
  this->side.MakeDirectory(".tavelo-dir123");
  this->host().board.RemoveStaleTemporaries(this->side.Directory(), {"TAVELO.dat", "TAVELO.mis"});
  EXPECT_EQ(this->side.Files(),
            (std::vector<std::string>{".tavelo-OTHER.dat.new", ".tavelo-ab", ".tavelo-abcdefg",
                                      ".tavelo-fifo12", "Sub/.tavelo-xyz789", "Sub/Inner.TXT",
                                      "TWIN", "Twin", "mail.mb", "tavelo-abc123"}));
  EXPECT_EQ(this->side.Get("mail.mb"), "base");
}

// Under the board's lock, the temporaries of fixed names go, and what is
// no temporary stays; a host whose rewrites there make no temporaries of
// names of their own need not look for those.
TYPED_TEST(BoardDirectoryContractTest, RemoveStaleTemporariesUnderTheBoardsLock) {
  BoardLock lock;
  ASSERT_EQ(this->host().board.LockDirectory(this->side.Directory(), "mail.mb", &lock),
            Fault::kNone);
  for (const char* f : {".tavelo-TAVELO.dat.new", "TAVELO.dat"}) this->side.Put(f, "x");
  this->side.PlantLink(".tavelo-TAVELO.mis.new", "mail.mb", false);
  this->host().board.RemoveStaleTemporaries(this->side.Directory(), {"TAVELO.dat", "TAVELO.mis"});
  std::vector<std::string> left;
  for (const std::string& f : this->side.Files()) {
    if (f.rfind(".tavelo-", 0) != 0 || f.find(".new") != std::string::npos) left.push_back(f);
  }
  EXPECT_EQ(left,
            (std::vector<std::string>{"Sub/Inner.TXT", "TAVELO.dat", "TWIN", "Twin", "mail.mb"}));
  EXPECT_EQ(this->side.Get("mail.mb"), "base");
}

// A file watch proves that nothing changed the watched file, asked
// through a handle opened later (as the next scan asks it): a read, or a
// change of another file, is no change; a write (even of the same bytes),
// its mode, a second name, a rename or removal of the name, are. Where the
// file no longer opens by its name there is nothing to ask.
TYPED_TEST(BoardDirectoryContractTest, AFileWatchProvesTheFileUnchanged) {
  using Side = TypeParam;
  struct Row {
    const char* name;
    std::function<void(Side& side, FileSystem& files)> change;
    bool unchanged;
  };
  const Row kRows[] = {
      {.name = "nothing", .change = [](Side&, FileSystem&) {}, .unchanged = true},
      {.name = "read through another handle",
       .change =
           [](Side& side, FileSystem& files) {
             Handle h = -1;
             ASSERT_EQ(test::OpenHandle(files, side.N("mail.mb"), {.access = Access::kRead}, &h),
                       Fault::kNone);
             char buffer[8];
             std::size_t done = 0;
             EXPECT_EQ(files.ReadAt(h, 0, buffer, sizeof buffer, &done), Fault::kNone);
             files.Close(h);
           },
       .unchanged = true},
      {.name = "another file written",
       .change = [](Side& side, FileSystem&) { side.Put("Twin", "changed"); },
       .unchanged = true},
      {.name = "the same bytes written again",
       .change = [](Side& side, FileSystem&) { side.Put("mail.mb", "base"); },
       .unchanged = false},
      {.name = "written through a handle",
       .change =
           [](Side& side, FileSystem& files) {
             Handle h = -1;
             ASSERT_EQ(
                 test::OpenHandle(files, side.N("mail.mb"), {.access = Access::kReadWrite}, &h),
                 Fault::kNone);
             std::size_t done = 0;
             EXPECT_EQ(files.WriteAt(h, 4, "!", 1, &done), Fault::kNone);
             files.Close(h);
           },
       .unchanged = false},
      {.name = "made read-only",
       .change = [](Side& side, FileSystem&) { side.MakeReadOnly("mail.mb"); },
       .unchanged = false},
      {.name = "a second name made",
       .change = [](Side& side, FileSystem&) { side.SecondName("mail.mb", "1051"); },
       .unchanged = false},
      {.name = "another file renamed over it",
       .change = [](Side& side, FileSystem&) { side.Rename("Twin", "mail.mb"); },
       .unchanged = false},
      {.name = "renamed away",
       .change = [](Side& side, FileSystem&) { side.Rename("mail.mb", "old.mb"); },
       .unchanged = false},
      {.name = "removed",
       .change = [](Side& side, FileSystem&) { side.Remove("mail.mb"); },
       .unchanged = false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Side side;
    ASSERT_TRUE(side.ok());
    side.Put("mail.mb", "base");
    side.Put("Twin", "first");
    BoardDirectory& board = side.host().board;
    FileSystem& files = side.host().files;
    Handle first = -1;
    ASSERT_EQ(test::OpenHandle(files, side.N("mail.mb"), {.access = Access::kRead}, &first),
              Fault::kNone);
    const Watch watch = board.WatchFile(first);
    ASSERT_NE(watch, kNoWatch);
    files.Close(first);
    row.change(side, files);
    Handle later = -1;
    if (test::OpenHandle(files, side.N("mail.mb"), {.access = Access::kRead}, &later) ==
        Fault::kNone) {
      EXPECT_EQ(board.Unchanged(watch, later), row.unchanged);
      files.Close(later);
    } else {
      EXPECT_FALSE(row.unchanged);
    }
    board.EndWatch(watch);
  }
}

// A watch is of one file: a device has none, another file is not the
// watched one, and an ended watch proves nothing (ending it again is
// passed over).
TYPED_TEST(BoardDirectoryContractTest, AFileWatchIsOfOneFile) {
  BoardDirectory& board = this->host().board;
  const Handle base = this->OpenForReading("mail.mb");
  const Handle other = this->OpenForReading("Twin");
  ASSERT_GE(base, 0);
  ASSERT_GE(other, 0);
  Handle null = -1;
  ASSERT_EQ(test::OpenDeviceHandle(this->host().files, Device::kNull, &null), Fault::kNone);
  EXPECT_EQ(board.WatchFile(null), kNoWatch);
  EXPECT_FALSE(board.Unchanged(kNoWatch, base));
  const Watch watch = board.WatchFile(base);
  ASSERT_NE(watch, kNoWatch);
  EXPECT_TRUE(board.Unchanged(watch, base));
  EXPECT_FALSE(board.Unchanged(watch, other));
  EXPECT_FALSE(board.Unchanged(watch, null));
  board.EndWatch(watch);
  EXPECT_FALSE(board.Unchanged(watch, base));
  board.EndWatch(watch);
  board.EndWatch(kNoWatch);
  for (Handle h : {base, other, null}) this->host().files.Close(h);
}

// What this process may do with a file, found without changing anything:
// a file and a directory that are there, a name that is not (its
// directory takes it), a directory on the way that is missing; where
// permissions apply, a read-only file and a lease refused to a process
// that neither owns the file nor is privileged; and a file system that is
// read-only, or full.
TYPED_TEST(BoardDirectoryContractTest, CheckAccessTellsWhatThisProcessMayDo) {
  BoardDirectory& board = this->host().board;
  const std::vector<std::string> before = this->side.Files();
  AccessCheck c;
  ASSERT_EQ(board.CheckAccess(this->N("MAIL.MB"), &c), Fault::kNone);
  EXPECT_TRUE(c.exists);
  EXPECT_EQ(c.kind, Finding::kNone);
  EXPECT_EQ(c.read, 0);
  EXPECT_EQ(c.write, 0);
  EXPECT_EQ(c.create, 0);
  EXPECT_EQ(c.lease, 0);
  EXPECT_EQ(c.path, this->host().files.AbsolutePath(this->N("mail.mb")));
  EXPECT_EQ(c.directory, this->host().files.AbsolutePath(this->side.Directory()));
  EXPECT_FALSE(c.process.user.empty());
  EXPECT_EQ(c.file.user, c.process.user);
  ASSERT_FALSE(c.process.groups.empty());
  EXPECT_EQ(c.process.groups[0], c.process.group);
  EXPECT_EQ(c.directoryOwnership.user, c.process.user);

  ASSERT_EQ(board.CheckAccess(this->N("sub"), &c), Fault::kNone);
  EXPECT_TRUE(c.exists);
  EXPECT_EQ(c.kind, Finding::kDirectory);
  ASSERT_EQ(board.CheckAccess(this->N("Sub\\new.log"), &c), Fault::kNone);
  EXPECT_FALSE(c.exists);
  EXPECT_EQ(c.create, 0);
  EXPECT_EQ(c.lease, -1);
  EXPECT_EQ(c.directory, this->host().files.AbsolutePath(this->N("Sub")));
  EXPECT_EQ(board.CheckAccess(this->N("nosuch\\x.log"), &c), Fault::kPathNotFound);
  EXPECT_EQ(this->side.Files(), before);

  if (this->side.OtherUsers()) {
    this->side.Put("locked.dat", "1");
    this->side.MakeReadOnly("locked.dat");
    this->side.SetOwner("mail.mb", 0);
    const std::string locked = this->N("locked.dat");
    const std::string base = this->N("mail.mb");
    const std::optional<std::vector<int>> codes =
        this->side.UnprivilegedCodes([&locked, &base](Host& host) {
          AccessCheck a;
          AccessCheck b;
          host.board.CheckAccess(locked, &a);
          host.board.CheckAccess(base, &b);
          return std::vector<int>{a.read, a.write, b.read, b.lease};
        });
    ASSERT_TRUE(codes) << "cannot drop to user 65534";
    EXPECT_EQ(*codes, (std::vector<int>{0, EACCES, 0, EACCES}));
  }

  if (!this->side.MountFileSystem("Full", false, true, {"state.dat"}) ||
      !this->side.MountFileSystem("Ro", true, false, {"state.dat"})) {
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  }
  ASSERT_EQ(board.CheckAccess(this->N("Full\\state.dat"), &c), Fault::kNone);
  EXPECT_EQ(c.write, 0);
  EXPECT_EQ(c.create, ENOSPC);
  ASSERT_EQ(board.CheckAccess(this->N("Ro\\state.dat"), &c), Fault::kNone);
  EXPECT_EQ(c.write, EROFS);
  EXPECT_EQ(c.create, EROFS);
}

}  // namespace
}  // namespace tavelo::host
