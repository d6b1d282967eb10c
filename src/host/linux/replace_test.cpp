#include "host/linux/replace.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/linux/paths.h"
#include "host/name_rules.h"
#include "support/scratch_dir.h"

namespace tavelo::host {
namespace {

// The calls that fail, each with the errno it gives, instead of being made.
using Failing = std::map<std::string, int>;

// The real calls, each written down as it is made ("sync temp", "rename
// temp TAVELO.dat"), but for those that are to fail.
class RecordingCalls : public ReplaceCalls {
 public:
  explicit RecordingCalls(Failing failing) : failing_(std::move(failing)) {}

  int OpenAt(int directory, const char* name, int flags, mode_t mode) override {
    const std::string what = (flags & O_TMPFILE) == O_TMPFILE ? "anonymous" : Name(name);
    if (Fails("open " + what)) return -1;
    const int fd = ReplaceCalls::OpenAt(directory, name, flags, mode);
    if (fd >= 0) names_[fd] = what;
    return fd;
  }
  ssize_t WriteAt(int fd, const void* bytes, std::size_t count, off_t offset) override {
    if (Fails("write " + names_[fd])) return -1;
    return ReplaceCalls::WriteAt(fd, bytes, count, offset);
  }
  int Truncate(int fd, off_t length) override {
    if (Fails("truncate " + names_[fd])) return -1;
    return ReplaceCalls::Truncate(fd, length);
  }
  int Sync(int fd) override {
    if (Fails("sync " + names_[fd])) return -1;
    return ReplaceCalls::Sync(fd);
  }
  int Close(int fd) override {
    const std::string what = names_[fd];
    names_.erase(fd);
    if (Fails("close " + what)) return -1;
    return ReplaceCalls::Close(fd);
  }
  int RenameAt(int directory, const char* from, const char* to) override {
    if (Fails("rename " + Name(from) + " " + Name(to))) return -1;
    return ReplaceCalls::RenameAt(directory, from, to);
  }
  int UnlinkAt(int directory, const char* name) override {
    if (Fails("unlink " + Name(name))) return -1;
    return ReplaceCalls::UnlinkAt(directory, name);
  }
  int LinkAt(int fd, int directory, const char* name) override {
    if (Fails("link " + names_[fd] + " " + Name(name))) return -1;
    const int r = ReplaceCalls::LinkAt(fd, directory, name);
    if (r != 0) log_.back() += " fails";
    return r;
  }

  const std::vector<std::string>& log() const { return log_; }

 private:
  static std::string Name(const char* name) {
    if (IsReplaceTemporary(name)) return "temp";
    if (FixedTemporaryName("TAVELO.dat") == name) return "fixed";
    return std::strcmp(name, ".") == 0 ? "dir" : name;
  }
  // Writes the call down; true when it is the one to fail.
  bool Fails(const std::string& call) {
    const auto it = failing_.find(call);
    log_.push_back(it != failing_.end() ? call + " fails" : call);
    if (it == failing_.end()) return false;
    errno = it->second;
    return true;
  }

  Failing failing_;
  std::map<int, std::string> names_;
  std::vector<std::string> log_;
};

struct OrderRow {
  const char* name;
  bool exists;      // the state file is there before the rewrite
  Failing failing;  // the calls that fail
  Fault fault;
  std::vector<std::string> calls;
  std::string contents;  // the state file afterwards ("" none)
  bool sameFile;         // the old file itself holds the contents (in place)
};

void PrintTo(const OrderRow& row, std::ostream* os) { *os << row.name; }

class ReplaceOrderTest : public ::testing::TestWithParam<OrderRow> {};

const std::vector<std::string> kRenamed = {
    "open temp", "write temp", "sync temp", "close temp", "rename temp TAVELO.dat",
    "open dir",  "sync dir",   "close dir"};
const std::vector<std::string> kInPlace = {"open TAVELO.dat", "write TAVELO.dat",
                                           "truncate TAVELO.dat", "sync TAVELO.dat",
                                           "close TAVELO.dat"};

std::vector<std::string> Then(std::vector<std::string> first,
                              const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// The order of a rewrite's system calls: the new file's contents reach the
// disk before its name replaces the old one, and the rename before the
// rewrite counts as done; where no temporary file can be made, the old file
// is written in place (its new line first, then the length cut to it, then
// the sync), so it never stands empty; a failure leaves the old file as it
// was and no temporary behind.
TEST_P(ReplaceOrderTest, CallsInTheirOrder) {
  const OrderRow& row = GetParam();
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  struct stat before {};
  if (row.exists) {
    ASSERT_TRUE(dir.Write("TAVELO.dat", "1041 and the rest\r\n"));
    ASSERT_EQ(stat((dir / "TAVELO.dat").c_str(), &before), 0);
  }

  RecordingCalls calls(row.failing);
  EXPECT_EQ(ReplaceWalked(dir / "TAVELO.dat", "1042\r\n", calls), row.fault);
  EXPECT_EQ(calls.log(), row.calls);
  if (row.contents.empty()) {
    EXPECT_EQ(dir.Names(), std::vector<std::string>{});
  } else {
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"TAVELO.dat"});
    EXPECT_EQ(dir.Read("TAVELO.dat"), row.contents);
    struct stat after;
    ASSERT_EQ(stat((dir / "TAVELO.dat").c_str(), &after), 0);
    if (row.exists) {
      EXPECT_EQ(after.st_ino == before.st_ino, row.sameFile);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, ReplaceOrderTest,
    ::testing::Values(
        OrderRow{.name = "Renamed",
                 .exists = true,
                 .failing = {},
                 .fault = Fault::kNone,
                 .calls = kRenamed,
                 .contents = "1042\r\n",
                 .sameFile = false},
        OrderRow{.name = "NewFile",
                 .exists = false,
                 .failing = {},
                 .fault = Fault::kNone,
                 .calls = kRenamed,
                 .contents = "1042\r\n",
                 .sameFile = false},
        OrderRow{.name = "NoRoomForATemporary",
                 .exists = true,
                 .failing = {{"open temp", ENOSPC}},
                 .fault = Fault::kNone,
                 .calls = Then({"open temp fails"}, kInPlace),
                 .contents = "1042\r\n",
                 .sameFile = true},
        OrderRow{.name = "QuotaReached",
                 .exists = true,
                 .failing = {{"open temp", EDQUOT}},
                 .fault = Fault::kNone,
                 .calls = Then({"open temp fails"}, kInPlace),
                 .contents = "1042\r\n",
                 .sameFile = true},
        OrderRow{.name = "DirectoryNotWritable",
                 .exists = true,
                 .failing = {{"open temp", EACCES}},
                 .fault = Fault::kNone,
                 .calls = Then({"open temp fails"}, kInPlace),
                 .contents = "1042\r\n",
                 .sameFile = true},
        OrderRow{
            .name = "NoRoomForTheTemporarysContents",
            .exists = true,
            .failing = {{"write temp", ENOSPC}},
            .fault = Fault::kNone,
            .calls = Then({"open temp", "write temp fails", "close temp", "unlink temp"}, kInPlace),
            .contents = "1042\r\n",
            .sameFile = true},
        // A file system that allocates at the sync (delayed allocation).
        OrderRow{.name = "NoRoomAtTheTemporarysSync",
                 .exists = true,
                 .failing = {{"sync temp", ENOSPC}},
                 .fault = Fault::kNone,
                 .calls = Then({"open temp", "write temp", "sync temp fails", "close temp",
                                "unlink temp"},
                               kInPlace),
                 .contents = "1042\r\n",
                 .sameFile = true},
        OrderRow{.name = "NoRoomAndNoFile",
                 .exists = false,
                 .failing = {{"open temp", ENOSPC}},
                 .fault = Fault::kDiskFull,
                 .calls = {"open temp fails"},
                 .contents = "",
                 .sameFile = false},
        // A read-only file system cannot be written in place either.
        OrderRow{.name = "ReadOnlyFileSystem",
                 .exists = true,
                 .failing = {{"open temp", EROFS}},
                 .fault = Fault::kWriteProtected,
                 .calls = {"open temp fails"},
                 .contents = "1041 and the rest\r\n",
                 .sameFile = true},
        OrderRow{
            .name = "TemporaryNotSynced",
            .exists = true,
            .failing = {{"sync temp", EIO}},
            .fault = Fault::kIo,
            .calls = {"open temp", "write temp", "sync temp fails", "close temp", "unlink temp"},
            .contents = "1041 and the rest\r\n",
            .sameFile = true},
        OrderRow{.name = "RenameRefused",
                 .exists = true,
                 .failing = {{"rename temp TAVELO.dat", EBUSY}},
                 .fault = Fault::kAccessDenied,
                 .calls = {"open temp", "write temp", "sync temp", "close temp",
                           "rename temp TAVELO.dat fails", "unlink temp"},
                 .contents = "1041 and the rest\r\n",
                 .sameFile = true},
        OrderRow{.name = "DirectoryNotSynced",
                 .exists = true,
                 .failing = {{"sync dir", EIO}},
                 .fault = Fault::kIo,
                 .calls = Then(std::vector<std::string>(kRenamed.begin(), kRenamed.end() - 2),
                               {"sync dir fails", "close dir"}),
                 .contents = "1042\r\n",
                 .sameFile = false},
        OrderRow{.name = "InPlaceSyncFails",
                 .exists = true,
                 .failing = {{"open temp", ENOSPC}, {"sync TAVELO.dat", EIO}},
                 .fault = Fault::kIo,
                 .calls = {"open temp fails", "open TAVELO.dat", "write TAVELO.dat",
                           "truncate TAVELO.dat", "sync TAVELO.dat fails", "close TAVELO.dat"},
                 .contents = "1042\r\n",
                 .sameFile = true}),
    [](const auto& info) { return std::string(info.param.name); });

// The rewrite where no other monitor works in the directory: an anonymous
// temporary, whole and synced before it takes the fixed name, renamed over
// the state file from there. A fixed name a killed rewrite left is
// replaced; a file system without anonymous files, or no way to name one,
// gives a temporary of a name of its own; a failure leaves nothing behind.
struct AnonymousRow {
  const char* name;
  bool leftOver = false;  // a killed rewrite left the fixed name
  bool exclusive = true;  // the directory is the monitor's alone
  Failing failing = {};   // the calls that fail
  Fault fault = Fault::kNone;
  std::vector<std::string> calls = {};
  std::string contents = "1042\r\n";  // the state file afterwards
};

void PrintTo(const AnonymousRow& row, std::ostream* os) { *os << row.name; }

class AnonymousReplaceTest : public ::testing::TestWithParam<AnonymousRow> {};

const std::vector<std::string> kLinked = {
    "open anonymous",  "write anonymous",         "sync anonymous", "link anonymous fixed",
    "close anonymous", "rename fixed TAVELO.dat", "open dir",       "sync dir",
    "close dir"};

TEST_P(AnonymousReplaceTest, CallsInTheirOrder) {
  const AnonymousRow& row = GetParam();
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.Write("TAVELO.dat", "1041\r\n"));
  if (row.leftOver) {
    ASSERT_TRUE(dir.Write(FixedTemporaryName("TAVELO.dat"), "1040\r\n"));
  }
  struct stat d;
  ASSERT_EQ(stat(dir.path().c_str(), &d), 0);
  AnonymousTemporary anonymous{FixedTemporaryName("TAVELO.dat"), {}};
  if (row.exclusive) anonymous.directories.push_back({d.st_dev, d.st_ino});
  RecordingCalls calls(row.failing);
  EXPECT_EQ(ReplaceWalked(dir / "TAVELO.dat", "1042\r\n", calls, nullptr, nullptr, &anonymous),
            row.fault);
  EXPECT_EQ(calls.log(), row.calls);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"TAVELO.dat"});
  EXPECT_EQ(dir.Read("TAVELO.dat"), row.contents);
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, AnonymousReplaceTest,
    ::testing::Values(
        AnonymousRow{.name = "Linked", .calls = kLinked},
        AnonymousRow{.name = "LeftOverFixedName",
                     .leftOver = true,
                     .calls = Then({"open anonymous", "write anonymous", "sync anonymous",
                                    "link anonymous fixed fails", "unlink fixed"},
                                   std::vector<std::string>(kLinked.begin() + 3, kLinked.end()))},
        AnonymousRow{.name = "NotTheMonitorsAlone", .exclusive = false, .calls = kRenamed},
        AnonymousRow{.name = "NoAnonymousFiles",
                     .failing = {{"open anonymous", EOPNOTSUPP}},
                     .calls = Then({"open anonymous fails"}, kRenamed)},
        AnonymousRow{.name = "NoWayToNameIt",
                     .failing = {{"link anonymous fixed", ENOENT}},
                     .calls = Then({"open anonymous", "write anonymous", "sync anonymous",
                                    "link anonymous fixed fails", "close anonymous"},
                                   kRenamed)},
        AnonymousRow{.name = "RenameRefused",
                     .failing = {{"rename fixed TAVELO.dat", EBUSY}},
                     .fault = Fault::kAccessDenied,
                     .calls = {"open anonymous", "write anonymous", "sync anonymous",
                               "link anonymous fixed", "close anonymous",
                               "rename fixed TAVELO.dat fails", "unlink fixed"},
                     .contents = "1041\r\n"},
        AnonymousRow{.name = "NotSynced",
                     .failing = {{"sync anonymous", EIO}},
                     .fault = Fault::kIo,
                     .calls = {"open anonymous", "write anonymous", "sync anonymous fails",
                               "close anonymous"},
                     .contents = "1041\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A rewrite killed between the fixed name and the rename leaves the new
// contents under the fixed name and the state file as it was; the start
// that follows removes that name and nothing else, without looking through
// the directory (where the file system makes anonymous files).
TEST(AnonymousReplace, TheFixedNameAKillLeftIsRemovedAtTheNextStart) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.Write("TAVELO.dat", "1041\r\n"));
  ASSERT_TRUE(dir.Write("TAVELO.mis", "7 1041\r\n"));
  ASSERT_TRUE(dir.Write(".tavelo-abc123", "a named temporary of another build"));
  struct stat d;
  ASSERT_EQ(stat(dir.path().c_str(), &d), 0);
  const std::vector<FileId> exclusive = {{d.st_dev, d.st_ino}};
  // Killed right before the rename.
  class KilledBeforeTheRename : public ReplaceCalls {
    int RenameAt(int, const char*, const char*) override { _exit(0); }
  };
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    KilledBeforeTheRename calls;
    AnonymousTemporary anonymous{FixedTemporaryName("TAVELO.dat"), exclusive};
    ReplaceWalked(dir / "TAVELO.dat", "1042\r\n", calls, nullptr, nullptr, &anonymous);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the rewrite did not reach its rename";
  const std::string fixed = FixedTemporaryName("TAVELO.dat");
  if (!dir.Read(fixed)) GTEST_SKIP() << "no anonymous files on this file system";
  EXPECT_EQ(dir.Read(fixed), "1042\r\n");
  EXPECT_EQ(dir.Read("TAVELO.dat"), "1041\r\n");
  RemoveReplaceTemporaries(dir.path(), {"TAVELO.dat", "TAVELO.mis"}, exclusive);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{".tavelo-abc123", "TAVELO.dat", "TAVELO.mis"}));
  // Where the directory may be another monitor's too, it is looked through.
  ASSERT_TRUE(dir.Write(fixed, "1042\r\n"));
  RemoveReplaceTemporaries(dir.path(), {"TAVELO.dat", "TAVELO.mis"}, {});
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"TAVELO.dat", "TAVELO.mis"}));
}

// A tmpfs of the test's own (root only), removed with the object.
class TestTmpfs {
 public:
  explicit TestTmpfs(const std::string& options) {
    if (geteuid() != 0) {
      reason_ = "a tmpfs is mounted only when the tests run as root";
      return;
    }
    if (mount("tavelo-test", dir_.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      reason_ = std::string("tmpfs could not be mounted: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~TestTmpfs() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  TestTmpfs(const TestTmpfs&) = delete;
  TestTmpfs& operator=(const TestTmpfs&) = delete;

  bool RemountReadOnly() {
    return mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  const std::string& reason() const { return reason_; }
  const test::ScratchDir& dir() const { return dir_; }

 private:
  test::ScratchDir dir_;
  bool mounted_ = false;
  std::string reason_;
};

// A file system with no inode left for a temporary file: the state file is
// rewritten in place, and the check foresaw it; a file that is not there
// cannot be made, and the check says so too.
TEST(ReplaceOnFileSystems, FullFileSystemRewritesInPlace) {
  // The root directory and the state file take both inodes.
  TestTmpfs fs("size=64k,nr_inodes=2");
  if (!fs.reason().empty()) GTEST_SKIP() << fs.reason();
  ASSERT_TRUE(fs.dir().Write("TAVELO.dat", "1041\r\n"));
  const std::string state = fs.dir() / "TAVELO.dat";
  struct stat before, after;
  ASSERT_EQ(stat(state.c_str(), &before), 0);
  EXPECT_EQ(CheckReplaceWalked(state), Fault::kNone);
  ReplaceCalls calls;
  EXPECT_EQ(ReplaceWalked(state, "1042\r\n", calls), Fault::kNone);
  EXPECT_EQ(fs.dir().Read("TAVELO.dat"), "1042\r\n");
  ASSERT_EQ(stat(state.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  const std::string missing = fs.dir() / "NEW.dat";
  EXPECT_EQ(CheckReplaceWalked(missing), Fault::kDiskFull);
  EXPECT_EQ(ReplaceWalked(missing, "1\r\n", calls), Fault::kDiskFull);
  EXPECT_EQ(fs.dir().Names(), std::vector<std::string>{"TAVELO.dat"});
}

TEST(ReplaceOnFileSystems, ReadOnlyFileSystemIsWriteProtected) {
  TestTmpfs fs("size=64k");
  if (!fs.reason().empty()) GTEST_SKIP() << fs.reason();
  ASSERT_TRUE(fs.dir().Write("TAVELO.dat", "1041\r\n"));
  if (!fs.RemountReadOnly()) GTEST_SKIP() << "cannot remount read-only: " << std::strerror(errno);
  const std::string state = fs.dir() / "TAVELO.dat";
  EXPECT_EQ(CheckReplaceWalked(state), Fault::kWriteProtected);
  ReplaceCalls calls;
  const uint64_t before = RecordedSystemError().count;
  EXPECT_EQ(ReplaceWalked(state, "1042\r\n", calls), Fault::kWriteProtected);
  EXPECT_NE(RecordedSystemError().count, before);
  EXPECT_EQ(RecordedSystemError().code, EROFS);
  EXPECT_EQ(fs.dir().Read("TAVELO.dat"), "1041\r\n");
}

}  // namespace
}  // namespace tavelo::host
