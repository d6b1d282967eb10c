/*
 * Exercises the link-following walk against a real directory tree, run as root, in which some
 * files and links belong to another user. SetUp builds that tree anew for each test: the
 * directories and files, then their owners, then symbolic links and second (hard) names with
 * chosen owners. The table test opens names through Through, which turns each outcome into one
 * string to compare with the row's expected text. The second test calls WalkName directly and
 * looks at where the walk ended. Nothing is written through the opened files, so the rows do not
 * depend on one another.
 */
#include "host/linux/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/linux/paths.h"
#include "support/scratch_dir.h"

namespace tavelo::host {
namespace {

constexpr uid_t kBbsUser = 65534;  // the BBS's user (nobody), owner of the board

// The suffix Through appends to a fault's name, so that the two findings behind one "link refused"
// are told apart; other findings add nothing.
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
    // Without root, lchown to another user fails, so the tree could not be built. A skip in SetUp
    // also keeps the test body from running.
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the links must belong to another user";
    ASSERT_TRUE(dir_.ok());
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    for (const char* d : {"board", "rootonly", "bbsdisk", "rootdir"}) ASSERT_TRUE(dir_.MakeDir(d));
    ASSERT_EQ(chmod((dir_ / "rootonly").c_str(), 0700), 0);
    ASSERT_TRUE(dir_.Write("rootonly/passwd", "secret"));
    ASSERT_TRUE(dir_.Write("bbsdisk/mail.mb", "base"));
    ASSERT_TRUE(dir_.Write("rootdir/one", "root's"));
    // Raises the file's link count to 2 with both names in a directory of root's, the one case in
    // which a file with more names may still be written.
    ASSERT_EQ(link((dir_ / "rootdir/one").c_str(), (dir_ / "rootdir/two").c_str()), 0);
    ASSERT_TRUE(dir_.Write("board/twin.mb", "twin"));
    ASSERT_EQ(link((dir_ / "board/twin.mb").c_str(), (dir_ / "bbsdisk/twin.mb").c_str()), 0);
    // Ownership belongs to the inode, not the name: changing board/twin.mb gives bbsdisk/twin.mb
    // the same owner. The directories matter too, since the rules compare a directory's owner with
    // that of the link or file in it.
    for (const char* p : {"board", "bbsdisk", "bbsdisk/mail.mb", "board/twin.mb"}) Own(p, kBbsUser);

    // Refused: the link's owner is 65534, the process is 0, and the file at the end belongs to 0,
    // so neither half of the rule holds.
    Plant("board/TAVELO.dat", "../rootonly/passwd", kBbsUser);
    // Followed although the link is foreign to the process: the link and mail.mb both belong to
    // 65534.
    Plant("board/own.mb", "../bbsdisk/mail.mb", kBbsUser);
    Plant("board/sysop.lnk", "../rootonly/passwd", 0);
    // The pair makes a chain of mixed owners. chain2 is root's and passes by itself, but chain
    // belongs to 65534 and is checked against passwd at the end, which is root's, so the whole
    // name is refused.
    Plant("board/chain2", "../rootonly/passwd", 0);
    Plant("board/chain", "chain2", kBbsUser);
    // An absolute target makes the walk start again at the root, where the other links continue
    // from the directory that holds them.
    Plant("board/ownchain2", (dir_ / "bbsdisk/mail.mb").string(), kBbsUser);
    Plant("board/ownchain", "ownchain2", kBbsUser);
    Plant("board/logs", "../rootonly", kBbsUser);
    Plant("board/bbs", "../bbsdisk", kBbsUser);
    // rootonly/new does not exist, so there is no file whose owner could match the link's; an open
    // with O_CREAT would make it there.
    Plant("board/dangling", "../rootonly/new", kBbsUser);
    // Each pass through the link uses up one of the walker's 40; the 41st ends the walk as a path
    // that is not found.
    Plant("board/loop", "loop", kBbsUser);
    ASSERT_EQ(link((dir_ / "rootonly/passwd").c_str(), (dir_ / "board/hard.dat").c_str()), 0);
    // One of root's own links, given a second name in the board.
    Plant("rootdir/root.lnk", "../rootonly/passwd", 0);
    // On Linux link() does not follow a symbolic link, so the link itself gets the second name and
    // its count becomes 2. Under rootdir the directory and the link are both root's and it is
    // followed; under board the directory is 65534's and it is refused.
    ASSERT_EQ(link((dir_ / "rootdir/root.lnk").c_str(), (dir_ / "board/rootlink").c_str()), 0);
  }

  // lchown changes a link itself and not what it points to, which Plant relies on. A failed ASSERT
  // here returns from this helper only, though the test still counts as failed.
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
    // The count is taken before the open so that a finding left by an earlier call is not reported
    // as this one's.
    const uint64_t before = RecordedSystemError().count;
    const WalkedOpen w = OpenWalking(dir_ / name, flags | O_NONBLOCK, followLast, 0644);
    if (w.fault != Fault::kNone) {
      const SystemError e = RecordedSystemError();
      return std::string("<") + FaultName(w.fault) +
             (e.count != before ? FindingText(e.finding) : "") + ">";
    }
    // No fault of the walk, but the final open failed: the walk's rules let the name pass and the
    // system refused it.
    if (w.fd < 0) return "<errno " + std::to_string(w.error) + ">";
    char buffer[64];
    // A descriptor opened for writing only cannot be read, so such a row would give an empty
    // string on success.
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
  // Each row is one open as root. For example board/own.mb with O_RDWR follows a link of 65534's
  // to a file of 65534's with one name, so both the link rule and the second-name rule pass and
  // the text is "base".
  const Row rows[] = {
      {.what = "foreign link, read",
       .name = "board/TAVELO.dat",
       .flags = O_RDONLY,
       .followLast = true,
       .result = refused},
      {.what = "foreign link, write",
       .name = "board/TAVELO.dat",
       .flags = O_WRONLY | O_APPEND,
       .followLast = true,
       .result = refused},
      {.what = "foreign link, not followed",
       .name = "board/TAVELO.dat",
       .flags = O_RDONLY,
       .followLast = false,
       .result = "<errno " + std::to_string(ELOOP) + ">"},
      {.what = "link and file of one user",
       .name = "board/own.mb",
       .flags = O_RDWR,
       .followLast = true,
       .result = "base"},
      {.what = "link of the process's user",
       .name = "board/sysop.lnk",
       .flags = O_RDONLY,
       .followLast = true,
       .result = "secret"},
      // Each link of a chain against the file at its end.
      {.what = "chain through a root link",
       .name = "board/chain",
       .flags = O_RDONLY,
       .followLast = true,
       .result = refused},
      {.what = "chain of one user, absolute",
       .name = "board/ownchain",
       .flags = O_RDONLY,
       .followLast = true,
       .result = "base"},
      {.what = "foreign link on the way",
       .name = "board/logs/passwd",
       .flags = O_RDONLY,
       .followLast = true,
       .result = refused},
      {.what = "own link on the way",
       .name = "board/bbs/mail.mb",
       .flags = O_RDONLY,
       .followLast = true,
       .result = "base"},
      {.what = "dot-dot after an own link",
       .name = "board/bbs/../bbsdisk/mail.mb",
       .flags = O_RDONLY,
       .followLast = true,
       .result = "base"},
      // Following it would make a file where it leads.
      {.what = "dangling foreign link",
       .name = "board/dangling",
       .flags = O_WRONLY | O_CREAT,
       .followLast = true,
       .result = refused},
      {.what = "link to itself",
       .name = "board/loop",
       .flags = O_RDONLY,
       .followLast = true,
       .result = "<path not found>"},
      {.what = "root's link under a second name",
       .name = "board/rootlink",
       .flags = O_RDONLY,
       .followLast = true,
       .result = refused},
      {.what = "root's link in root's directory",
       .name = "rootdir/root.lnk",
       .flags = O_RDONLY,
       .followLast = true,
       .result = "secret"},
      {.what = "missing name",
       .name = "board/none",
       .flags = O_RDONLY,
       .followLast = true,
       .result = "<errno " + std::to_string(ENOENT) + ">"},
      {.what = "missing directory",
       .name = "board/none/x",
       .flags = O_RDONLY,
       .followLast = true,
       .result = "<path not found>"},
      // A second name is read, never written unless the process's user
      // owns the file and its directory.
      {.what = "second name, read",
       .name = "board/hard.dat",
       .flags = O_RDONLY,
       .followLast = true,
       .result = "secret"},
      {.what = "second name of root's file, board of another user",
       .name = "board/hard.dat",
       .flags = O_WRONLY,
       .followLast = true,
       .result = "<link refused: foreign second name>"},
      {.what = "second name of another user's file",
       .name = "board/twin.mb",
       .flags = O_RDWR,
       .followLast = true,
       .result = "<link refused: foreign second name>"},
      {.what = "second name, root's file and directory",
       .name = "rootdir/two",
       .flags = O_RDWR,
       .followLast = true,
       .result = "root's"},
  };
  for (const Row& r : rows) EXPECT_EQ(Through(r.name, r.flags, r.followLast), r.result) << r.what;

  // Nothing was made or changed where the links lead.
  EXPECT_EQ(dir_.Read("rootonly/passwd"), "secret");
  // The top directory still holds just the four directories SetUp made.
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"bbsdisk", "board", "rootdir", "rootonly"}));
  struct stat st;
  EXPECT_NE(lstat((dir_ / "rootonly/new").c_str(), &st), 0);
}

// WalkName reaches the file at the end of the links it may follow, and
// with the last one not followed, the link itself.
TEST_F(LinuxWalkTest, WalkNameEndsAtTheFileOrTheLink) {
  // The leaf is the name at the end of the chain, "mail.mb", and not the link's name that was
  // asked for.
  WalkEnd end;
  ASSERT_EQ(WalkName(dir_ / "board/own.mb", true, &end), Fault::kNone);
  EXPECT_TRUE(end.exists);
  EXPECT_TRUE(S_ISREG(end.st.st_mode));
  EXPECT_EQ(end.leaf, "mail.mb");
  EXPECT_EQ(end.st.st_uid, kBbsUser);

  // With followLast off, the stat and the leaf describe the link, and its owner is not checked, so
  // even a foreign link gives no fault.
  WalkEnd link;
  ASSERT_EQ(WalkName(dir_ / "board/TAVELO.dat", false, &link), Fault::kNone);
  EXPECT_TRUE(S_ISLNK(link.st.st_mode));
  EXPECT_EQ(link.leaf, "TAVELO.dat");

  WalkEnd refused;
  EXPECT_EQ(WalkName(dir_ / "board/TAVELO.dat", true, &refused), Fault::kLinkRefused);
  // A last name that is missing is an answer, not a fault: the walk passes through the link bbs,
  // and the leaf is the name a caller could create there.
  WalkEnd missing;
  ASSERT_EQ(WalkName(dir_ / "board/bbs/none", true, &missing), Fault::kNone);
  EXPECT_FALSE(missing.exists);
  EXPECT_EQ(missing.leaf, "none");
}

}  // namespace
}  // namespace tavelo::host
