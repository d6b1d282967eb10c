// LinuxFileSystem's own cases, beyond its contract (file_system_contract_test):
// modes and owners kept by the replace, FIFOs and links to devices, another
// process's appends and flock probes, permissions, printers, system error
// codes.
#include "host/linux/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/lock_holder.h"
#include "support/mounts.h"
#include "support/opens.h"
#include "support/piped_host.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace tavelo::host {
namespace {

using piped::Drain;
using piped::Pipe;
using piped::PipedHost;

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class LinuxHostFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(dir_.Write("mail.mb", "base"));
    ASSERT_TRUE(dir_.Write("Twin", "first"));
    ASSERT_TRUE(dir_.Write("TWIN", "second"));
    ASSERT_TRUE(dir_.MakeDir("Sub"));
    ASSERT_TRUE(dir_.Write("Sub/Inner.TXT", "inner"));
  }
  // The name below the test directory, with a backslash after it.
  std::string N(const std::string& name) const { return dir_.path() + "\\" + name; }

  // Opens, reads up to 64 bytes and closes; "<fault name>" on a fault.
  std::string ReadThrough(const std::string& name) {
    Handle h = -1;
    if (Fault f = test::OpenHandle(p_.host.files, name, {.access = Access::kRead}, &h);
        f != Fault::kNone) {
      return std::string("<") + FaultName(f) + ">";
    }
    char buf[64];
    std::size_t done = 0;
    const Fault f = p_.host.files.ReadAt(h, 0, buf, sizeof buf, &done);
    p_.host.files.Close(h);
    if (f != Fault::kNone) return std::string("<") + FaultName(f) + ">";
    return std::string(buf, done);
  }

  test::ScratchDir dir_;
  PipedHost p_;
};

TEST_F(LinuxHostFileTest, ReplaceKeepsTheSpellingAndSwapsTheWholeFile) {
  ASSERT_TRUE(dir_.Write("tavelo.DAT", "41\r\n"));
  ASSERT_EQ(chmod((dir_ / "tavelo.DAT").c_str(), 0640), 0);
  // A reader that has the old file open keeps the old contents: the new
  // file replaced it whole, it was not rewritten in place.
  Handle old = -1;
  ASSERT_EQ(test::OpenHandle(p_.host.files, N("TAVELO.dat"), {.access = Access::kRead}, &old),
            Fault::kNone);
  FileId before, after;
  ASSERT_EQ(p_.host.files.IdentifyName(N("TAVELO.dat"), &before), Fault::kNone);

  EXPECT_EQ(p_.host.files.ReplaceFile(N("TAVELO.dat"), "42\r\n", ""), Fault::kNone);
  EXPECT_EQ(dir_.Read("tavelo.DAT"), "42\r\n");
  ASSERT_EQ(p_.host.files.IdentifyName(N("TAVELO.dat"), &after), Fault::kNone);
  EXPECT_NE(before, after);
  char buf[8];
  std::size_t done = 0;
  EXPECT_EQ(p_.host.files.ReadAt(old, 0, buf, sizeof buf, &done), Fault::kNone);
  EXPECT_EQ(std::string(buf, done), "41\r\n");
  p_.host.files.Close(old);
  struct stat st;
  ASSERT_EQ(stat((dir_ / "tavelo.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  EXPECT_EQ(p_.host.files.ReplaceFile(N("sub\\State.Dat"), "1\r\n", ""),
            Fault::kNone);  // a new file
  EXPECT_EQ(dir_.Read("Sub/State.Dat"), "1\r\n");
  EXPECT_EQ(p_.host.files.ReplaceFile(N("nosuch\\State.Dat"), "1", ""), Fault::kPathNotFound);
  EXPECT_EQ(p_.host.files.ReplaceFile(N("sub"), "1", ""), Fault::kAccessDenied);

  // A link stays a link; the file it leads to gets the contents.
  ASSERT_TRUE(dir_.Write("real.dat", "7"));
  ASSERT_EQ(symlink("real.dat", (dir_ / "state.lnk").c_str()), 0);
  EXPECT_EQ(p_.host.files.ReplaceFile(N("STATE.LNK"), "8", ""), Fault::kNone);
  EXPECT_EQ(dir_.Read("real.dat"), "8");
  ASSERT_EQ(lstat((dir_ / "state.lnk").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // Only the permission bits are copied: never set-user-ID, set-group-ID
  // or sticky.
  for (const mode_t mode : {04775u, 02770u, 01666u, 07755u}) {
    ASSERT_EQ(chmod((dir_ / "tavelo.DAT").c_str(), mode), 0);
    EXPECT_EQ(p_.host.files.ReplaceFile(N("TAVELO.dat"), "43\r\n", ""), Fault::kNone);
    ASSERT_EQ(stat((dir_ / "tavelo.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode & 0777) << std::oct << mode;
  }
  // As root, the owner and group of the file replaced stay.
  if (geteuid() == 0) {
    ASSERT_EQ(chown((dir_ / "tavelo.DAT").c_str(), 65534, 65534), 0);
    EXPECT_EQ(p_.host.files.ReplaceFile(N("TAVELO.dat"), "44\r\n", ""), Fault::kNone);
    ASSERT_EQ(stat((dir_ / "tavelo.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(dir_.Read("tavelo.DAT"), "44\r\n");
  }

  // No temporary file is left anywhere.
  EXPECT_EQ(Listing(dir_.path()),
            (std::vector<std::string>{"Sub", "TWIN", "Twin", "mail.mb", "real.dat", "state.lnk",
                                      "tavelo.DAT"}));
  EXPECT_EQ(Listing(dir_ / "Sub"), (std::vector<std::string>{"Inner.TXT", "State.Dat"}));
}

// A file written like another takes that one's permission bits, and as
// root its owner and group, whether it is new or was there with others;
// a model that is no regular file lends nothing.
TEST_F(LinuxHostFileTest, ReplaceLikeAnotherFileTakesItsModeAndOwner) {
  ASSERT_TRUE(dir_.Write("tavelo.DAT", "41\r\n"));
  ASSERT_EQ(chmod((dir_ / "tavelo.DAT").c_str(), 0604), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir_ / "tavelo.DAT").c_str(), 65534, 65534), 0);
  }
  ASSERT_TRUE(dir_.Write("old.mis", "1"));
  ASSERT_EQ(chmod((dir_ / "old.mis").c_str(), 0666), 0);
  for (const char* name : {"New.mis", "old.mis"}) {
    EXPECT_EQ(p_.host.files.ReplaceFile(N(name), "42 1\r\n", N("TAVELO.dat")), Fault::kNone)
        << name;
    EXPECT_EQ(dir_.Read(name), "42 1\r\n");
    struct stat st;
    ASSERT_EQ(stat((dir_ / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u) << name;
    if (root) {
      EXPECT_EQ(st.st_uid, 65534u) << name;
      EXPECT_EQ(st.st_gid, 65534u) << name;
    }
  }
  const mode_t mask = umask(022);
  EXPECT_EQ(p_.host.files.ReplaceFile(N("other.mis"), "1", N("Sub")), Fault::kNone);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat((dir_ / "other.mis").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, geteuid());
}

// The board's own files are read only when they are regular files; a
// message text file never through a link. Nothing here may block.
TEST_F(LinuxHostFileTest, ASharedOpenRefusesEverythingButARegularFile) {
  ASSERT_TRUE(dir_.Write("42", "text"));
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir_ / "written").c_str(), 0600), 0);
  // A FIFO with a writer that never writes: a read of it would wait for ever.
  const int writer = open((dir_ / "written").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = dir_ / "sock";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(symlink("42", (dir_ / "link").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir_ / "zero").c_str()), 0);
  ASSERT_EQ(symlink("/etc/passwd", (dir_ / "Sub/away").c_str()), 0);

  struct Row {
    const char* name;
    bool noFollow;
    std::string expected;  // what a read gives, or the fault
  } rows[] = {
      {.name = "42", .noFollow = true, .expected = "text"},
      {.name = "fifo", .noFollow = false, .expected = "<not found>"},
      {.name = "written", .noFollow = false, .expected = "<not found>"},
      {.name = "sock", .noFollow = false, .expected = "<not found>"},
      {.name = "sub", .noFollow = false, .expected = "<not found>"},
      {.name = "zero", .noFollow = false, .expected = "<not found>"},
      {.name = "link", .noFollow = false, .expected = "text"},
      {.name = "link", .noFollow = true, .expected = "<not found>"},
      {.name = "zero", .noFollow = true, .expected = "<not found>"},
      {.name = "sub\\away", .noFollow = true, .expected = "<not found>"},
      {.name = "missing", .noFollow = true, .expected = "<not found>"},
  };
  for (const Row& r : rows) {
    Handle h = -1;
    std::string got;
    if (Fault f = test::OpenHandle(
            p_.host.files, N(r.name),
            {.access = Access::kRead, .role = FileRole::kShared, .noFollow = r.noFollow}, &h);
        f != Fault::kNone) {
      got = std::string("<") + FaultName(f) + ">";
    } else {
      char buf[16];
      std::size_t done = 0;
      p_.host.files.ReadAt(h, 0, buf, sizeof buf, &done);
      got = std::string(buf, done);
      p_.host.files.Close(h);
    }
    EXPECT_EQ(got, r.expected) << r.name << (r.noFollow ? " (no link)" : "");
  }
  // An open of any file still reaches a device through a link.
  EXPECT_EQ(ReadThrough(N("zero")), std::string(64, '\0'));
  close(writer);
  close(sock);
}

// A text file a writer holds open without a lock (a BBS rewriting it with
// O_TRUNC and write) is refused as held while the writer has it open, and
// read once it is closed. The base, which a BBS keeps open for writing all
// the time, and the program's own files open as before.
TEST_F(LinuxHostFileTest, ATextOpenForWritingIsHeldUntilTheWriterClosesIt) {
  ASSERT_TRUE(dir_.Write("42", "text"));
  const auto readOpen = [&](const std::string& name) {
    Handle h = -1;
    const Fault f = test::OpenHandle(
        p_.host.files, N(name),
        {.access = Access::kRead, .role = FileRole::kShared, .noFollow = true}, &h);
    if (f == Fault::kNone) p_.host.files.Close(h);
    return std::string(FaultName(f));
  };
  for (const int flags : {O_WRONLY | O_TRUNC, O_RDWR}) {
    const int writer = open((dir_ / "42").c_str(), flags);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(readOpen("42"), FaultName(Fault::kSharingViolation)) << flags;
    Handle base = -1;
    const int baseWriter = open((dir_ / "mail.mb").c_str(), O_RDWR);
    ASSERT_GE(baseWriter, 0);
    EXPECT_EQ(test::OpenHandle(p_.host.files, N("mail.mb"),
                               {.access = Access::kRead, .role = FileRole::kRecords}, &base),
              Fault::kNone);
    p_.host.files.Close(base);
    EXPECT_EQ(ReadThrough(N("mail.mb")), "base");
    close(baseWriter);
    ASSERT_EQ(write(writer, "new text", 8), 8);
    close(writer);
    EXPECT_EQ(readOpen("42"), FaultName(Fault::kNone)) << flags;
  }
  // A reader beside the monitor holds nothing up.
  const int reader = open((dir_ / "42").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(readOpen("42"), FaultName(Fault::kNone));
  close(reader);
}

// A message text is read whole at its open and its descriptor closed at
// once (which gives its lease back): a rewrite after the open changes
// nothing of what the handle reads, and the next open reads the new text
// whole. Right after the open nobody has the file open: a write lease,
// granted only to a file no other descriptor has open, can be had.
TEST_F(LinuxHostFileTest, ATextIsReadWholeAtItsOpen) {
  struct Row {
    const char* name;
    int flags;
    const char* text;
  };
  const Row rows[] = {
      {.name = "longer", .flags = O_WRONLY | O_TRUNC, .text = "rewritten"},
      {.name = "the same length", .flags = O_WRONLY | O_TRUNC, .text = "TEXT"},
      {.name = "shorter", .flags = O_WRONLY | O_TRUNC, .text = "t"},
      {.name = "in place, the same length", .flags = O_WRONLY, .text = "TEXT"},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(dir_.Write("42", "text"));
    Handle h = -1;
    ASSERT_EQ(test::OpenHandle(
                  p_.host.files, N("42"),
                  {.access = Access::kRead, .role = FileRole::kShared, .noFollow = true}, &h),
              Fault::kNone);
    const int other = open((dir_ / "42").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(fcntl(other, F_SETLEASE, F_WRLCK), 0) << row.name << ": " << std::strerror(errno);
    fcntl(other, F_SETLEASE, F_UNLCK);
    close(other);
    const int rewriter = open((dir_ / "42").c_str(), row.flags);
    ASSERT_GE(rewriter, 0);
    const auto length = static_cast<ssize_t>(std::strlen(row.text));
    ASSERT_EQ(write(rewriter, row.text, static_cast<std::size_t>(length)), length);
    close(rewriter);
    char buf[32];
    std::size_t done = 0;
    int64_t size = 0;
    EXPECT_EQ(p_.host.files.Length(h, &size), Fault::kNone);
    EXPECT_EQ(size, 4) << row.name;
    EXPECT_EQ(p_.host.files.ReadAt(h, 0, buf, sizeof buf, &done), Fault::kNone) << row.name;
    EXPECT_EQ(std::string(buf, done), "text") << row.name;
    EXPECT_EQ(p_.host.files.ReadAt(h, 2, buf, sizeof buf, &done), Fault::kNone) << row.name;
    EXPECT_EQ(std::string(buf, done), "xt") << row.name;
    p_.host.files.Close(h);
    EXPECT_EQ(ReadThrough(N("42")), row.text) << row.name;
  }
}

// A BBS that rewrites a text over and over (O_TRUNC, then its bytes in two
// writes) while the monitor opens it: each open either reads one of the
// texts whole, or is refused as held (the writer had it open), never a
// text cut short or mixed. A writer that opens the text while the monitor
// reads it breaks the lease and waits for the monitor's close.
TEST_F(LinuxHostFileTest, ATextRewrittenBesideItsOpensIsNeverReadCut) {
  const std::string a(6000, 'a');
  const std::string b(6000, 'b');
  ASSERT_TRUE(dir_.Write("42", a));
  const std::string path = dir_ / "42";
  piped::Pipe stop;
  std::fflush(nullptr);
  const pid_t writer = fork();
  if (writer == 0) {
    stop.CloseWrite();
    for (int round = 0;; ++round) {
      pollfd p = {stop.fd[0], POLLIN, 0};
      if (poll(&p, 1, 0) != 0) _exit(0);
      const std::string& text = round % 2 == 0 ? b : a;
      const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
      if (fd < 0) _exit(1);
      const std::size_t half = text.size() / 2;
      if (write(fd, text.data(), half) != static_cast<ssize_t>(half) ||
          write(fd, text.data() + half, half) != static_cast<ssize_t>(half)) {
        _exit(1);
      }
      close(fd);
    }
  }
  ASSERT_GT(writer, 0);
  stop.CloseRead();
  int whole = 0;
  for (int i = 0; i < 3000; ++i) {
    Handle h = -1;
    const Fault f = test::OpenHandle(
        p_.host.files, N("42"),
        {.access = Access::kRead, .role = FileRole::kShared, .noFollow = true}, &h);
    if (f == Fault::kSharingViolation) continue;
    ASSERT_EQ(f, Fault::kNone) << FaultName(f);
    std::string text(8192, '\0');
    std::size_t done = 0;
    ASSERT_EQ(p_.host.files.ReadAt(h, 0, text.data(), text.size(), &done), Fault::kNone);
    p_.host.files.Close(h);
    text.resize(done);
    ASSERT_TRUE(text == a || text == b) << "open " << i << " read " << done << " bytes";
    ++whole;
  }
  stop.CloseWrite();
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(whole, 0);
}

// How a child ended: its exit status, or -1 when a signal ended it.
int ExitOf(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A text's open leaves its access time alone where the process may ask
// that (O_NOATIME: the file's owner, or CAP_FOWNER); another user's text is
// read all the same, the open made without it (and its access time then
// kept as the file system keeps it).
TEST(LinuxHostAccessTimeTest, ATextOpenLeavesTheAccessTimeAloneWhereItMay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to read as another user";
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_TRUE(dir.Write("42", "text of 42"));
  const std::string path = dir / "42";
  // An access time a day before the change time: a read that may update
  // it does (relatime), unless the file system never does.
  const auto backdate = [&] {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const timespec times[2] = {{st.st_mtim.tv_sec - 86400, 0}, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const auto accessed = [&] {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_atim.tv_sec : 0;
  };
  backdate();
  const time_t before = accessed();
  {
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char c;
    ASSERT_EQ(read(fd, &c, 1), 1);
    close(fd);
  }
  if (accessed() == before) GTEST_SKIP() << "the file system keeps no access times here";
  backdate();
  const time_t backdated = accessed();
  piped::PipedHost p;
  const auto readText = [](LinuxHost& host, const std::string& name) {
    Handle h = -1;
    if (test::OpenHandle(host.files, name,
                         {.access = Access::kRead, .role = FileRole::kShared, .noFollow = true},
                         &h) != Fault::kNone) {
      return std::string("<not opened>");
    }
    char buf[32];
    std::size_t done = 0;
    host.files.ReadAt(h, 0, buf, sizeof buf, &done);
    host.files.Close(h);
    return std::string(buf, done);
  };
  EXPECT_EQ(readText(p.host, dir.path() + "\\42"), "text of 42");
  EXPECT_EQ(accessed(), backdated);
  // Another user: O_NOATIME is refused; the text is read without it, twice.
  piped::Pipe results;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
    piped::Pipe quiet;
    LinuxHost host(HostStreams{quiet.fd[0], quiet.fd[1], quiet.fd[1], false});
    const std::string got =
        readText(host, dir.path() + "\\42") + "|" + readText(host, dir.path() + "\\42");
    _exit(write(results.fd[1], got.data(), got.size()) == static_cast<ssize_t>(got.size()) ? 0
                                                                                           : 78);
  }
  results.CloseWrite();
  const int ended = ExitOf(pid);
  if (ended == 77) GTEST_SKIP() << "cannot drop to user 65534";
  ASSERT_EQ(ended, 0);
  EXPECT_EQ(Drain(results.fd[0]), "text of 42|text of 42");
  EXPECT_GT(accessed(), backdated);
}

// Appending: every write lands at the end as the file stands then, whatever
// offset it names: another writer's lines stay, and a file cut short is
// written from its new end without a gap.
TEST_F(LinuxHostFileTest, AppendWritesAtTheCurrentEnd) {
  ASSERT_TRUE(dir_.Write("log", "old\r\n"));
  Handle h = -1;
  ASSERT_EQ(test::OpenHandle(p_.host.files, N("log"), {.access = Access::kAppend}, &h),
            Fault::kNone);
  std::size_t done = 0;
  int64_t length = 0;
  EXPECT_EQ(p_.host.files.Length(h, &length), Fault::kNone);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(p_.host.files.WriteAt(h, 5, "one\r\n", 5, &done), Fault::kNone);
  // Another writer appends two lines.
  for (const char* line : {"other\r\n", "more\r\n"}) {
    FILE* f = std::fopen((dir_ / "log").c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs(line, f);
    std::fclose(f);
  }
  EXPECT_EQ(p_.host.files.WriteAt(h, 10, "two\r\n", 5, &done), Fault::kNone);
  EXPECT_EQ(dir_.Read("log"), "old\r\none\r\nother\r\nmore\r\ntwo\r\n");
  ASSERT_EQ(truncate((dir_ / "log").c_str(), 0), 0);
  EXPECT_EQ(p_.host.files.WriteAt(h, 27, "three\r\n", 7, &done), Fault::kNone);
  EXPECT_EQ(dir_.Read("log"), "three\r\n");
  EXPECT_EQ(p_.host.files.Length(h, &length), Fault::kNone);
  EXPECT_EQ(length, 7);
  p_.host.files.Close(h);
}

// The flock probe of the check that stands in for an open takes a lock of
// its own for a moment; it is made again only when the file may have been
// locked since the last probe found it free: after a change of the file or
// an open of it by any process. A program that had the file open before
// and locks it without changing it is not probed for, so it is never
// refused in such a moment; the file holds what it held when it was free.
TEST_F(LinuxHostFileTest, TheFlockProbeWaitsForAChangeOrAnOpen) {
  ASSERT_TRUE(dir_.Write("mail.mb", std::string(2048, 'm')));
  const std::string path = (dir_ / "mail.mb").string();
  StepLocker bbs(path);
  ASSERT_TRUE(bbs.Do('o'));  // the BBS has the base open from before
  Handle h = -1;
  ASSERT_EQ(test::OpenHandle(p_.host.files, N("mail.mb"),
                             {.access = Access::kRead, .role = FileRole::kRecords}, &h),
            Fault::kNone);
  const auto check = [&] {
    bool same = false;
    const Fault f = p_.host.files.StillOpenAs(h, path, &same);
    EXPECT_TRUE(same);
    return std::string(FaultName(f));
  };
  EXPECT_EQ(check(), "none");  // probed: free
  ASSERT_TRUE(bbs.Do('x'));
  EXPECT_EQ(check(), "none");  // nothing opened or changed it: no probe
  ASSERT_TRUE(bbs.Do('u'));
  ASSERT_TRUE(bbs.Do('x'));  // the BBS's own lock attempts all go through
  ASSERT_TRUE(bbs.Do('w'));  // ... and it writes under its lock
  EXPECT_EQ(check(), "sharing violation");
  EXPECT_EQ(check(), "sharing violation");  // still held: probed again
  ASSERT_TRUE(bbs.Do('u'));
  EXPECT_EQ(check(), "none");
  {
    StepLocker other(path);  // another program opens the base and locks it
    ASSERT_TRUE(other.Do('o'));
    ASSERT_TRUE(other.Do('x'));
    EXPECT_EQ(check(), "sharing violation");
  }
  EXPECT_EQ(check(), "none");
  p_.host.files.Close(h);
}

// The check that stands in for an open proves that the base's name still
// reaches the file kept open without a look at the name while the watch on
// the file has seen nothing: a rename over it, a rename of it and its
// removal are all seen, and make the next check look at the name again. A
// name that is a link is looked at every time: its target can change
// without the file's knowing.
TEST_F(LinuxHostFileTest, TheCheckOfTheBaseSeesItsNameReplacedWithoutLookingAtIt) {
  struct Row {
    const char* name;
    bool link;  // mail.mb is a link to data/mail.mb
    std::function<bool(const std::string& dir)> change;
    bool same;
  };
  const auto put = [](const std::string& path, const std::string& bytes) {
    test::WriteFile(path, bytes);
    return true;
  };
  const Row kRows[] = {
      {"nothing", false, [](const std::string&) { return true; }, true},
      {"written", false,
       [&](const std::string& d) {
         const int fd = open((d + "/mail.mb").c_str(), O_WRONLY);
         const bool ok = fd >= 0 && pwrite(fd, "x", 1, 0) == 1;
         if (fd >= 0) close(fd);
         return ok;
       },
       true},
      {"another renamed over it", false,
       [&](const std::string& d) {
         return put(d + "/new", "new base") &&
                rename((d + "/new").c_str(), (d + "/mail.mb").c_str()) == 0;
       },
       false},
      {"renamed away", false,
       [](const std::string& d) {
         return rename((d + "/mail.mb").c_str(), (d + "/old.mb").c_str()) == 0;
       },
       false},
      {"renamed away and back", false,
       [](const std::string& d) {
         return rename((d + "/mail.mb").c_str(), (d + "/old.mb").c_str()) == 0 &&
                rename((d + "/old.mb").c_str(), (d + "/mail.mb").c_str()) == 0;
       },
       true},
      {"removed and made again", false,
       [&](const std::string& d) {
         return unlink((d + "/mail.mb").c_str()) == 0 && put(d + "/mail.mb", "new base");
       },
       false},
      {"its link turned to another file", true,
       [&](const std::string& d) {
         return put(d + "/data/other.mb", "other base") && unlink((d + "/mail.mb").c_str()) == 0 &&
                symlink("data/other.mb", (d + "/mail.mb").c_str()) == 0;
       },
       false},
      {"its link kept", true, [](const std::string&) { return true; }, true},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    test::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.MakeDir("data"));
    if (row.link) {
      ASSERT_TRUE(dir.Write("data/mail.mb", std::string(1024, 'm')));
      ASSERT_EQ(symlink("data/mail.mb", (dir / "mail.mb").c_str()), 0);
    } else {
      ASSERT_TRUE(dir.Write("mail.mb", std::string(1024, 'm')));
    }
    const std::string path = dir / "mail.mb";
    Handle h = -1;
    ASSERT_EQ(test::OpenHandle(p_.host.files, dir.path() + "\\mail.mb",
                               {.access = Access::kRead, .role = FileRole::kRecords}, &h),
              Fault::kNone);
    bool same = false;
    // The first check looks at the name and sets the watch; the second
    // rests on the watch.
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(p_.host.files.StillOpenAs(h, path, &same), Fault::kNone);
      ASSERT_TRUE(same);
    }
    ASSERT_TRUE(row.change(dir.path()));
    EXPECT_EQ(p_.host.files.StillOpenAs(h, path, &same), Fault::kNone);
    EXPECT_EQ(same, row.same);
    if (row.same) {
      // The length the check gives is the file's as it stands.
      int64_t length = 0;
      EXPECT_EQ(p_.host.files.Length(h, &length), Fault::kNone);
      EXPECT_EQ(length, 1024);
      EXPECT_EQ(p_.host.files.StillOpenAs(h, path, &same), Fault::kNone);
      EXPECT_TRUE(same);
    }
    p_.host.files.Close(h);
  }
}

// Permissions: as root they are not checked, so a child drops to the user
// nobody (65534) and reports the faults it gets.
TEST(LinuxHostPermissionTest, ReadOnlyFileAndDirectory) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_TRUE(dir.Write("locked.dat", "1"));
  ASSERT_TRUE(dir.Write("open.dat", "1"));
  ASSERT_TRUE(dir.MakeDir("ro"));
  ASSERT_TRUE(dir.Write("ro/inside.dat", "1"));
  ASSERT_EQ(chmod((dir / "open.dat").c_str(), 0666), 0);
  ASSERT_EQ(chmod((dir / "locked.dat").c_str(), 0444), 0);
  ASSERT_EQ(chmod((dir / "ro/inside.dat").c_str(), 0666), 0);
  ASSERT_EQ(chmod((dir / "ro").c_str(), 0555), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((dir / "open.dat").c_str(), 65534, 65534), 0);
  }

  struct Case {
    const char* what;
    Fault expected;
  };
  const Case kCases[] = {
      {.what = "open read-only file for writing", .expected = Fault::kAccessDenied},
      {.what = "open read-only file for reading", .expected = Fault::kNone},
      {.what = "remove read-only file", .expected = Fault::kAccessDenied},
      {.what = "replace read-only file", .expected = Fault::kAccessDenied},
      {.what = "create in read-only directory", .expected = Fault::kAccessDenied},
      // No temporary file can be made there: the file is rewritten in place.
      {.what = "replace in read-only directory", .expected = Fault::kNone},
      {.what = "remove in read-only directory", .expected = Fault::kAccessDenied},
      {.what = "write a writable file", .expected = Fault::kNone},
  };
  constexpr int kCount = sizeof kCases / sizeof kCases[0];

  Pipe results;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(77);
    }
    Pipe quiet;
    LinuxHost host(HostStreams{quiet.fd[0], quiet.fd[1], quiet.fd[1], false});
    const std::string d = dir.path() + "\\";
    Handle h = -1;
    Fault got[kCount];
    got[0] = test::OpenHandle(host.files, d + "LOCKED.DAT", {.access = Access::kWrite}, &h);
    got[1] = test::OpenHandle(host.files, d + "LOCKED.DAT", {.access = Access::kRead}, &h);
    got[2] = host.files.Remove(d + "locked.dat");
    got[3] = host.files.ReplaceFile(d + "locked.dat", "2", "");
    got[4] = test::CreateFile(host.files, d + "RO\\new.dat");
    got[5] = host.files.ReplaceFile(d + "ro\\INSIDE.DAT", "2", "");
    got[6] = host.files.Remove(d + "ro\\inside.dat");
    got[7] = host.files.ReplaceFile(d + "open.dat", "2", "");
    unsigned char bytes[kCount];
    for (int i = 0; i < kCount; ++i) bytes[i] = static_cast<unsigned char>(got[i]);
    _exit(write(results.fd[1], bytes, kCount) == kCount ? 0 : 78);
  }
  results.CloseWrite();
  const int ended = ExitOf(pid);
  if (ended == 77) GTEST_SKIP() << "cannot drop to user 65534";
  ASSERT_EQ(ended, 0);
  const std::string bytes = Drain(results.fd[0]);
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(static_cast<Fault>(bytes[i]), kCases[i].expected) << kCases[i].what;
  }
  EXPECT_EQ(dir.Read("locked.dat"), "1");
  EXPECT_EQ(dir.Read("ro/inside.dat"), "2");
  EXPECT_EQ(dir.Read("open.dat"), "2");
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"locked.dat", "open.dat", "ro"}));
}

TEST(LinuxHostPrinterTest, FifoAsPrinter) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string fifo = dir / "printer";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ScopedEnv env("TAVELO_LPT2", fifo);
  PipedHost p;
  Handle h = -1;
  EXPECT_EQ(test::OpenPrinterHandle(p.host.printers, 2, &h),
            Fault::kNoDevice);  // no reader: no hanging either

  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Opened port;
  ASSERT_EQ(p.host.printers.OpenPrinter(2, &port), Fault::kNone);
  EXPECT_TRUE(port.characterDevice);
  EXPECT_EQ(port.jobLimit, 0);
  h = port.handle;
  EXPECT_EQ(p.host.printers.PrinterStatus(h), Fault::kNone);
  std::size_t done = 0;
  EXPECT_EQ(p.host.files.WriteAt(h, 0, "line\r\n\x0c", 7, &done), Fault::kNone);
  EXPECT_EQ(done, 7u);
  EXPECT_EQ(Drain(reader), "line\r\n\x0c");
  close(reader);  // the spooler went away
  EXPECT_EQ(p.host.files.WriteAt(h, 0, "x", 1, &done), Fault::kWriteFault);
  EXPECT_EQ(p.host.files.Close(h), Fault::kNone);
}

// The wait for a spooler: done once its reader has taken every byte; a
// reader that goes away first leaves the bytes it did not take.
TEST(LinuxHostPrinterTest, DrainWaitsForTheFifosReader) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string fifo = dir / "printer";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ScopedEnv env("TAVELO_LPT1", fifo);
  PipedHost p;
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Handle h = -1;
  ASSERT_EQ(test::OpenPrinterHandle(p.host.printers, 1, &h), Fault::kNone);
  std::size_t done = 0;
  int64_t unread = -1;
  EXPECT_EQ(p.host.printers.Drain(h, &unread), Fault::kNone);  // nothing written yet
  EXPECT_EQ(unread, 0);
  ASSERT_EQ(p.host.files.WriteAt(h, 0, "0123456789", 10, &done), Fault::kNone);
  EXPECT_EQ(p.host.printers.Unread(h), 10);
  char buf[4];
  ASSERT_EQ(read(reader, buf, 4), 4);
  EXPECT_EQ(p.host.printers.Unread(h), 6);
  ASSERT_EQ(read(reader, buf, 4), 4);
  ASSERT_EQ(read(reader, buf, 2), 2);
  EXPECT_EQ(p.host.printers.Drain(h, &unread), Fault::kNone);
  EXPECT_EQ(unread, 0);
  ASSERT_EQ(p.host.files.WriteAt(h, 0, "abcdef", 6, &done), Fault::kNone);
  ASSERT_EQ(read(reader, buf, 2), 2);
  close(reader);  // the spooler quits with 4 bytes unread
  EXPECT_EQ(p.host.printers.Drain(h, &unread), Fault::kWriteFault);
  EXPECT_EQ(unread, 4);
  p.host.files.Close(h);
}

TEST(LinuxHostPrinterTest, OnlyDevicesAndFifosArePrinters) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(dir.Write("plain", ""));
  struct Case {
    std::string path;
    Fault fault;
  };
  const Case kCases[] = {
      {.path = dir / "plain", .fault = Fault::kNoDevice},
      {.path = dir.path(), .fault = Fault::kNoDevice},
      {.path = dir / "missing", .fault = Fault::kNoDevice},
      {.path = "/dev/null",
       .fault = Fault::kNone},  // a character device that answers no printer status
  };
  PipedHost p;
  for (const Case& c : kCases) {
    ScopedEnv env("TAVELO_LPT3", c.path);
    Handle h = -1;
    EXPECT_EQ(test::OpenPrinterHandle(p.host.printers, 3, &h), c.fault) << c.path;
    if (c.fault == Fault::kNone) {
      EXPECT_EQ(p.host.printers.PrinterStatus(h), Fault::kNone);
      p.host.files.Close(h);
    }
  }
  Handle h = -1;
  EXPECT_EQ(test::OpenPrinterHandle(p.host.printers, 4, &h), Fault::kNoDevice);
}

// The system's error code stays with the fault: the code of the failing
// service, and a missing directory in the path as "Not a directory" when a
// component is a file.
TEST(LinuxHostFaultTest, KeepsTheSystemErrorCode) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.Write("FILE", "x"));
  PipedHost p;
  Handle h = -1;
  const uint64_t before = p.host.files.LastSystemError().count;
  EXPECT_EQ(
      test::OpenHandle(p.host.files, dir.path() + "/FILE\\R.LOG", {.access = Access::kWrite}, &h),
      Fault::kPathNotFound);
  SystemError e = p.host.files.LastSystemError();
  EXPECT_GT(e.count, before);
  EXPECT_EQ(e.code, ENOTDIR);
  EXPECT_EQ(
      test::OpenHandle(p.host.files, dir.path() + "/NONE\\R.LOG", {.access = Access::kWrite}, &h),
      Fault::kPathNotFound);
  EXPECT_EQ(p.host.files.LastSystemError().code, ENOENT);
  EXPECT_EQ(test::OpenHandle(p.host.files, dir.path() + "/MISSING", {.access = Access::kRead}, &h),
            Fault::kNotFound);
  EXPECT_EQ(p.host.files.LastSystemError().code, ENOENT);
  EXPECT_EQ(SystemErrorText(ENOTDIR), "Not a directory");
  EXPECT_EQ(SystemErrorText(0), "");
}

// The board watch on the kinds of file system a board can lie on: trusted
// on a local one and on overlayfs; on a user-space one (bindfs, FUSE) it is
// set and sees the changes made through the mount, but is not trusted, and
// says what the file system is.
class BoardWatchMountTest : public ::testing::TestWithParam<MountKind> {};

TEST_P(BoardWatchMountTest, TrustedWhereEveryChangeReachesIt) {
  TestMount mount(GetParam());
  if (!mount.Mount()) GTEST_SKIP() << mount.reason();
  PipedHost p;
  BoardWatch watch;
  ASSERT_EQ(p.host.board.WatchBoard(mount.path(), &watch), Fault::kNone);
  ASSERT_NE(watch.id, kNoWatch);
  const bool userSpace = GetParam() == MountKind::kBindfs;
  EXPECT_EQ(watch.trusted, !userSpace) << watch.fileSystem;
  if (userSpace) {
    EXPECT_EQ(watch.fileSystem.rfind("fuse", 0), 0u) << watch.fileSystem;
  }
  const int fd = open((mount.path() + "/mail.mb").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "base", 4), 4);
  close(fd);
  const WatchedBoard board{p.host.board, watch};
  EXPECT_EQ(p.host.terminal.Wait(60'000, &board, nullptr), Wake::kBoardChange);
  EXPECT_TRUE(p.host.board.TakeBoardChanges(watch));
  p.host.board.EndBoardWatch(watch);
}

INSTANTIATE_TEST_SUITE_P(Mounts, BoardWatchMountTest,
                         ::testing::Values(MountKind::kLocal, MountKind::kOverlay,
                                           MountKind::kBindfs),
                         [](const auto& info) { return std::string(MountKindName(info.param)); });

}  // namespace
}  // namespace tavelo::host
