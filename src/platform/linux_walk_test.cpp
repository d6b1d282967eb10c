#include "platform/linux_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux_paths.h"
#include "support/scratch_dir.h"

namespace tavelo::platform {
namespace {

constexpr uid_t kBbsUser = 65534;  // the BBS's user (nobody), owner of the board

const char* FindingText(Finding f) {
  switch (f) {
    case Finding::kForeignLink: return ": foreign link";
    case Finding::kForeignSecondName: return ": foreign second name";
    default: return "";
  }
}

// A board directory owned by the BBS's user beside a directory only root
// may enter, and links the BBS's user planted, as root meets them. The
// rules are about other users' files: the tests run as root.
class LinuxWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the links must belong to another user";
    ASSERT_TRUE(dir_.ok());
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    for (const char* d : {"board", "rootonly", "bbsdisk", "rootdir"}) ASSERT_TRUE(dir_.MakeDir(d));
    ASSERT_EQ(chmod((dir_ / "rootonly").c_str(), 0700), 0);
    ASSERT_TRUE(dir_.Write("rootonly/passwd", "secret"));
    ASSERT_TRUE(dir_.Write("bbsdisk/mail.mb", "base"));
    ASSERT_TRUE(dir_.Write("rootdir/one", "root's"));
    ASSERT_EQ(link((dir_ / "rootdir/one").c_str(), (dir_ / "rootdir/two").c_str()), 0);
    ASSERT_TRUE(dir_.Write("board/twin.mb", "twin"));
    ASSERT_EQ(link((dir_ / "board/twin.mb").c_str(), (dir_ / "bbsdisk/twin.mb").c_str()), 0);
    for (const char* p : {"board", "bbsdisk", "bbsdisk/mail.mb", "board/twin.mb"}) Own(p, kBbsUser);

    Plant("board/TAVELO.dat", "../rootonly/passwd", kBbsUser);
    Plant("board/own.mb", "../bbsdisk/mail.mb", kBbsUser);
    Plant("board/sysop.lnk", "../rootonly/passwd", 0);
    Plant("board/chain2", "../rootonly/passwd", 0);
    Plant("board/chain", "chain2", kBbsUser);
    Plant("board/ownchain2", (dir_ / "bbsdisk/mail.mb").string(), kBbsUser);
    Plant("board/ownchain", "ownchain2", kBbsUser);
    Plant("board/logs", "../rootonly", kBbsUser);
    Plant("board/bbs", "../bbsdisk", kBbsUser);
    Plant("board/dangling", "../rootonly/new", kBbsUser);
    Plant("board/loop", "loop", kBbsUser);
    ASSERT_EQ(link((dir_ / "rootonly/passwd").c_str(), (dir_ / "board/hard.dat").c_str()), 0);
    // One of root's own links, given a second name in the board.
    Plant("rootdir/root.lnk", "../rootonly/passwd", 0);
    ASSERT_EQ(link((dir_ / "rootdir/root.lnk").c_str(), (dir_ / "board/rootlink").c_str()), 0);
  }

  void Own(const std::string& name, uid_t uid) {
    ASSERT_EQ(lchown((dir_ / name).c_str(), uid, uid), 0) << name;
  }
  void Plant(const std::string& name, const std::string& target, uid_t owner) {
    ASSERT_EQ(symlink(target.c_str(), (dir_ / name).c_str()), 0) << name;
    Own(name, owner);
  }

  // Opens, reads up to 64 bytes (when the open reads) and closes; the fault
  // and what the host found, or the open's errno, in angle brackets.
  std::string Through(const std::string& name, int flags, bool followLast = true) {
    const uint64_t before = RecordedSystemError().count;
    const WalkedOpen w = OpenWalking(dir_ / name, flags | O_NONBLOCK, followLast, 0644);
    if (w.fault != Fault::kNone) {
      const SystemError e = RecordedSystemError();
      return std::string("<") + FaultName(w.fault) +
             (e.count != before ? FindingText(e.finding) : "") + ">";
    }
    if (w.fd < 0) return "<errno " + std::to_string(w.error) + ">";
    char buffer[64];
    const ssize_t n = (flags & O_ACCMODE) == O_WRONLY ? 0 : pread(w.fd, buffer, sizeof buffer, 0);
    close(w.fd);
    return n < 0 ? "<read failed>" : std::string(buffer, static_cast<std::size_t>(n));
  }

  test::ScratchDir dir_;
};

TEST_F(LinuxWalkTest, FollowsOnlyLinksNoOtherUserCouldHavePlanted) {
  struct Row {
    const char* what;
    const char* name;
    int flags;
    bool followLast;
    std::string result;
  };
  const std::string refused = "<link refused: foreign link>";
  const Row rows[] = {
      {"foreign link, read", "board/TAVELO.dat", O_RDONLY, true, refused},
      {"foreign link, write", "board/TAVELO.dat", O_WRONLY | O_APPEND, true, refused},
      {"foreign link, not followed", "board/TAVELO.dat", O_RDONLY, false,
       "<errno " + std::to_string(ELOOP) + ">"},
      {"link and file of one user", "board/own.mb", O_RDWR, true, "base"},
      {"link of the process's user", "board/sysop.lnk", O_RDONLY, true, "secret"},
      // Each link of a chain against the file at its end.
      {"chain through a root link", "board/chain", O_RDONLY, true, refused},
      {"chain of one user, absolute", "board/ownchain", O_RDONLY, true, "base"},
      {"foreign link on the way", "board/logs/passwd", O_RDONLY, true, refused},
      {"own link on the way", "board/bbs/mail.mb", O_RDONLY, true, "base"},
      {"dot-dot after an own link", "board/bbs/../bbsdisk/mail.mb", O_RDONLY, true, "base"},
      // Following it would make a file where it leads.
      {"dangling foreign link", "board/dangling", O_WRONLY | O_CREAT, true, refused},
      {"link to itself", "board/loop", O_RDONLY, true, "<path not found>"},
      {"root's link under a second name", "board/rootlink", O_RDONLY, true, refused},
      {"root's link in root's directory", "rootdir/root.lnk", O_RDONLY, true, "secret"},
      {"missing name", "board/none", O_RDONLY, true, "<errno " + std::to_string(ENOENT) + ">"},
      {"missing directory", "board/none/x", O_RDONLY, true, "<path not found>"},
      // A second name is read, never written unless the process's user
      // owns the file and its directory.
      {"second name, read", "board/hard.dat", O_RDONLY, true, "secret"},
      {"second name of root's file, board of another user", "board/hard.dat", O_WRONLY, true,
       "<link refused: foreign second name>"},
      {"second name of another user's file", "board/twin.mb", O_RDWR, true,
       "<link refused: foreign second name>"},
      {"second name, root's file and directory", "rootdir/two", O_RDWR, true, "root's"},
  };
  for (const Row& r : rows) EXPECT_EQ(Through(r.name, r.flags, r.followLast), r.result) << r.what;

  // Nothing was made or changed where the links lead.
  EXPECT_EQ(dir_.Read("rootonly/passwd"), "secret");
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"bbsdisk", "board", "rootdir", "rootonly"}));
  struct stat st;
  EXPECT_NE(lstat((dir_ / "rootonly/new").c_str(), &st), 0);
}

// WalkName reaches the file at the end of the links it may follow, and
// with the last one not followed, the link itself.
TEST_F(LinuxWalkTest, WalkNameEndsAtTheFileOrTheLink) {
  WalkEnd end;
  ASSERT_EQ(WalkName(dir_ / "board/own.mb", true, &end), Fault::kNone);
  EXPECT_TRUE(end.exists);
  EXPECT_TRUE(S_ISREG(end.st.st_mode));
  EXPECT_EQ(end.leaf, "mail.mb");
  EXPECT_EQ(end.st.st_uid, kBbsUser);

  WalkEnd link;
  ASSERT_EQ(WalkName(dir_ / "board/TAVELO.dat", false, &link), Fault::kNone);
  EXPECT_TRUE(S_ISLNK(link.st.st_mode));
  EXPECT_EQ(link.leaf, "TAVELO.dat");

  WalkEnd refused;
  EXPECT_EQ(WalkName(dir_ / "board/TAVELO.dat", true, &refused), Fault::kLinkRefused);
  WalkEnd missing;
  ASSERT_EQ(WalkName(dir_ / "board/bbs/none", true, &missing), Fault::kNone);
  EXPECT_FALSE(missing.exists);
  EXPECT_EQ(missing.leaf, "none");
}

}  // namespace
}  // namespace tavelo::platform
