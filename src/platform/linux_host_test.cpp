#include "platform/linux_host.h"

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
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/lock_holder_testing.h"
#include "platform/scoped_env_testing.h"
#include "support/scratch_dir.h"

namespace tavelo::platform {
namespace {

// Everything that can be read from `fd` now.
std::string Drain(int fd) {
  std::string s;
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return s;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return s;
    s.append(buf, static_cast<std::size_t>(n));
  }
}

struct Pipe {
  Pipe() {
    if (pipe(fd) != 0) fd[0] = fd[1] = -1;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (fd[0] >= 0) close(fd[0]);
    fd[0] = -1;
  }
  void CloseWrite() {
    if (fd[1] >= 0) close(fd[1]);
    fd[1] = -1;
  }
  int fd[2];
};

// A host whose keyboard, console and standard error are pipes of the test.
struct PipedHost {
  PipedHost() : host(HostStreams{in.fd[0], out.fd[1], err.fd[1], false}) {}
  Pipe in, out, err;
  LinuxHost host;
};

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
    if (Fault f = p_.host.files.OpenFile(name, Access::kRead, &h); f != Fault::kNone) {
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

TEST_F(LinuxHostFileTest, OpenFindsNamesWithoutRegardToCase) {
  struct Case {
    std::string name;
    std::string result;
  };
  const Case kCases[] = {
      {"MAIL.MB", "base"},
      {"Mail.Mb", "base"},
      {"Twin", "first"},  // the exact spelling wins
      {"TWIN", "second"},
      {"twin", "<not found>"},      // two case variants and no exact one
      {"SUB\\INNER.txt", "inner"},  // backslash paths
      {"sub/inner.TXT", "inner"},
      {"none", "<not found>"},
      {"nosuch\\mail.mb", "<path not found>"},
      {"mail.mb\\x", "<path not found>"},
      {"Sub", "<access denied>"},  // a directory is no file
  };
  for (const Case& c : kCases) EXPECT_EQ(ReadThrough(N(c.name)), c.result) << c.name;
}

TEST_F(LinuxHostFileTest, CreateKeepsTheSpellingGivenAndLeavesExistingFiles) {
  EXPECT_EQ(p_.host.files.CreateFile(N("New.Log")), Fault::kNone);
  EXPECT_EQ(p_.host.files.CreateFile(N("MAIL.MB")), Fault::kNone);
  EXPECT_EQ(p_.host.files.CreateFile(N("sub\\Report.TXT")), Fault::kNone);
  EXPECT_EQ(p_.host.files.CreateFile(N("twin")),
            Fault::kNone);  // missing as named: a third spelling
  EXPECT_EQ(p_.host.files.CreateFile(N("nosuch\\x")), Fault::kPathNotFound);
  EXPECT_EQ(p_.host.files.CreateFile(N("SUB")), Fault::kAccessDenied);
  EXPECT_EQ(Listing(dir_.path()),
            (std::vector<std::string>{"New.Log", "Sub", "TWIN", "Twin", "mail.mb", "twin"}));
  EXPECT_EQ(Listing(dir_ / "Sub"), (std::vector<std::string>{"Inner.TXT", "Report.TXT"}));
  EXPECT_EQ(dir_.Read("mail.mb"), "base");
  EXPECT_EQ(dir_.Read("New.Log"), "");
}

// The open that creates a missing file lets the create rest on its own
// look-up of the name: a case variant is opened and left as it is, a new
// file takes the spelling given, also in a directory reached by a variant.
TEST_F(LinuxHostFileTest, OpenCreatingFileOpensAVariantOrCreatesTheSpellingGiven) {
  struct Case {
    std::string name;
    Fault fault;
    bool createFailed;
    std::string contents;  // what the handle reads
  };
  const Case kCases[] = {
      {"MAIL.MB", Fault::kNone, false, "base"},  // a variant: opened, nothing created
      {"New.Log", Fault::kNone, false, ""},      // missing: created as spelt
      {"SUB\\Report.TXT", Fault::kNone, false, ""},
      {"sub\\inner.txt", Fault::kNone, false, "inner"},
      {"twin", Fault::kNone, false, ""},  // two variants, none exact: a third spelling
      {"nosuch\\x", Fault::kPathNotFound, false, ""},
      {"Sub", Fault::kAccessDenied, false, ""},
  };
  for (const Case& c : kCases) {
    Handle h = -1;
    bool createFailed = true;
    const Fault f = p_.host.files.OpenCreatingFile(N(c.name), Access::kReadWrite, false, false, &h,
                                                   &createFailed);
    EXPECT_EQ(f, c.fault) << c.name;
    EXPECT_EQ(createFailed, c.createFailed) << c.name;
    if (f != Fault::kNone) continue;
    char buf[64];
    std::size_t done = 0;
    EXPECT_EQ(p_.host.files.ReadAt(h, 0, buf, sizeof buf, &done), Fault::kNone);
    EXPECT_EQ(std::string(buf, done), c.contents) << c.name;
    p_.host.files.Close(h);
  }
  EXPECT_EQ(Listing(dir_.path()),
            (std::vector<std::string>{"New.Log", "Sub", "TWIN", "Twin", "mail.mb", "twin"}));
  EXPECT_EQ(Listing(dir_ / "Sub"), (std::vector<std::string>{"Inner.TXT", "Report.TXT"}));
  EXPECT_EQ(dir_.Read("mail.mb"), "base");
}

TEST_F(LinuxHostFileTest, TransfersAtPositions) {
  LinuxHost& host = p_.host;
  Handle h = -1;
  ASSERT_EQ(host.files.OpenFile(N("MAIL.MB"), Access::kReadWrite, &h), Fault::kNone);
  EXPECT_FALSE(host.files.IsCharacterDevice(h));
  std::size_t done = 0;
  EXPECT_EQ(host.files.WriteAt(h, 6, "XY", 2, &done), Fault::kNone);  // past the end: a gap of NUL
  EXPECT_EQ(done, 2u);
  int64_t length = 0;
  EXPECT_EQ(host.files.Length(h, &length), Fault::kNone);
  EXPECT_EQ(length, 8);
  char buf[16];
  EXPECT_EQ(host.files.ReadAt(h, 2, buf, sizeof buf, &done), Fault::kNone);  // short at the end
  EXPECT_EQ(std::string(buf, done), std::string("se\0\0XY", 6));
  EXPECT_EQ(host.files.ReadAt(h, 100, buf, sizeof buf, &done), Fault::kNone);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(host.files.Truncate(h, 3), Fault::kNone);
  EXPECT_EQ(host.files.Sync(h), Fault::kNone);
  FileId byHandle, byName;
  EXPECT_EQ(host.files.Identify(h, &byHandle), Fault::kNone);
  EXPECT_EQ(host.files.IdentifyName(N("mail.MB"), &byName), Fault::kNone);
  EXPECT_EQ(byHandle, byName);
  EXPECT_EQ(host.files.Close(h), Fault::kNone);
  EXPECT_EQ(host.files.Close(h), Fault::kIo);  // gone
  EXPECT_EQ(dir_.Read("mail.mb"), "bas");

  // Access as opened.
  Handle r = -1, w = -1;
  ASSERT_EQ(host.files.OpenFile(N("mail.mb"), Access::kRead, &r), Fault::kNone);
  ASSERT_EQ(host.files.OpenFile(N("mail.mb"), Access::kWrite, &w), Fault::kNone);
  EXPECT_EQ(host.files.WriteAt(r, 0, "z", 1, &done), Fault::kAccessDenied);
  EXPECT_EQ(host.files.ReadAt(w, 0, buf, 1, &done), Fault::kAccessDenied);
  EXPECT_EQ(host.files.Truncate(r, 0), Fault::kAccessDenied);
  host.files.Close(r);
  host.files.Close(w);
  EXPECT_EQ(dir_.Read("mail.mb"), "bas");
  EXPECT_EQ(host.files.IdentifyName(N("none"), &byName), Fault::kNotFound);
  EXPECT_EQ(host.files.IdentifyName(N("none\\x"), &byName), Fault::kPathNotFound);
}

TEST_F(LinuxHostFileTest, MatchFindsNormalFilesWithoutRegardToCase) {
  for (const char* f : {"a.LOG", "b.log", "c.txt", "noext", ".hidden.log", "Sub/x.LOG"}) {
    ASSERT_TRUE(dir_.Write(f, "x"));
  }
  ASSERT_TRUE(dir_.MakeDir("d.log"));
  ASSERT_EQ(symlink("b.log", (dir_ / "link.log").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir_ / "dangling.log").c_str()), 0);
  const std::string d = dir_.path() + "/";
  struct Case {
    std::string pattern;
    Fault fault;
    std::vector<std::string> names;
  };
  const Case kCases[] = {
      {d + "*.log", Fault::kNone, {d + "a.LOG", d + "b.log", d + "link.log"}},
      {d + "?.LOG", Fault::kNone, {d + "a.LOG", d + "b.log"}},
      {d + "*.*",
       Fault::kNone,
       {d + "TWIN", d + "Twin", d + "a.LOG", d + "b.log", d + "c.txt", d + "link.log",
        d + "mail.mb", d + "noext"}},
      {d + ".*", Fault::kNone, {d + ".hidden.log"}},
      {d + "*.xyz", Fault::kNone, {}},
      {d + "SUB\\*.log", Fault::kNone, {d + "SUB\\x.LOG"}},  // the directory as written
      {d + "nosuch\\*", Fault::kPathNotFound, {}},
      {d + "mail.mb\\*", Fault::kPathNotFound, {}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> names = {"stale"};
    EXPECT_EQ(p_.host.files.Match(c.pattern, &names), c.fault) << c.pattern;
    EXPECT_EQ(names, c.names) << c.pattern;
  }
}

TEST_F(LinuxHostFileTest, RemoveByNameWithoutRegardToCase) {
  ASSERT_TRUE(dir_.Write("Report.LOG", "x"));
  EXPECT_EQ(p_.host.files.Remove(N("report.log")), Fault::kNone);
  EXPECT_EQ(p_.host.files.Remove(N("report.log")), Fault::kNotFound);
  EXPECT_EQ(p_.host.files.Remove(N("twin")), Fault::kNotFound);  // ambiguous: removes neither
  EXPECT_EQ(p_.host.files.Remove(N("SUB")), Fault::kAccessDenied);
  EXPECT_EQ(p_.host.files.Remove(N("nosuch\\x")), Fault::kPathNotFound);
  EXPECT_EQ(Listing(dir_.path()), (std::vector<std::string>{"Sub", "TWIN", "Twin", "mail.mb"}));
}

TEST_F(LinuxHostFileTest, ReplaceKeepsTheSpellingAndSwapsTheWholeFile) {
  ASSERT_TRUE(dir_.Write("tavelo.DAT", "41\r\n"));
  ASSERT_EQ(chmod((dir_ / "tavelo.DAT").c_str(), 0640), 0);
  // A reader that has the old file open keeps the old contents: the new
  // file replaced it whole, it was not rewritten in place.
  Handle old = -1;
  ASSERT_EQ(p_.host.files.OpenFile(N("TAVELO.dat"), Access::kRead, &old), Fault::kNone);
  FileId before, after;
  ASSERT_EQ(p_.host.files.IdentifyName(N("TAVELO.dat"), &before), Fault::kNone);

  EXPECT_EQ(p_.host.files.ReplaceFile(N("TAVELO.dat"), "42\r\n"), Fault::kNone);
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

  EXPECT_EQ(p_.host.files.ReplaceFile(N("sub\\State.Dat"), "1\r\n"), Fault::kNone);  // a new file
  EXPECT_EQ(dir_.Read("Sub/State.Dat"), "1\r\n");
  EXPECT_EQ(p_.host.files.ReplaceFile(N("nosuch\\State.Dat"), "1"), Fault::kPathNotFound);
  EXPECT_EQ(p_.host.files.ReplaceFile(N("sub"), "1"), Fault::kAccessDenied);

  // A link stays a link; the file it leads to gets the contents.
  ASSERT_TRUE(dir_.Write("real.dat", "7"));
  ASSERT_EQ(symlink("real.dat", (dir_ / "state.lnk").c_str()), 0);
  EXPECT_EQ(p_.host.files.ReplaceFile(N("STATE.LNK"), "8"), Fault::kNone);
  EXPECT_EQ(dir_.Read("real.dat"), "8");
  ASSERT_EQ(lstat((dir_ / "state.lnk").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // Only the permission bits are copied: never set-user-ID, set-group-ID
  // or sticky.
  for (const mode_t mode : {04775u, 02770u, 01666u, 07755u}) {
    ASSERT_EQ(chmod((dir_ / "tavelo.DAT").c_str(), mode), 0);
    EXPECT_EQ(p_.host.files.ReplaceFile(N("TAVELO.dat"), "43\r\n"), Fault::kNone);
    ASSERT_EQ(stat((dir_ / "tavelo.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode & 0777) << std::oct << mode;
  }
  // As root, the owner and group of the file replaced stay.
  if (geteuid() == 0) {
    ASSERT_EQ(chown((dir_ / "tavelo.DAT").c_str(), 65534, 65534), 0);
    EXPECT_EQ(p_.host.files.ReplaceFile(N("TAVELO.dat"), "44\r\n"), Fault::kNone);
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

// The board's own files are read only when they are regular files; a
// message text file never through a link. Nothing here may block.
TEST_F(LinuxHostFileTest, OpenRegularFileRefusesEverythingElse) {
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
      {"42", true, "text"},
      {"fifo", false, "<not found>"},
      {"written", false, "<not found>"},
      {"sock", false, "<not found>"},
      {"sub", false, "<not found>"},
      {"zero", false, "<not found>"},
      {"link", false, "text"},
      {"link", true, "<not found>"},
      {"zero", true, "<not found>"},
      {"sub\\away", true, "<not found>"},
      {"missing", true, "<not found>"},
  };
  for (const Row& r : rows) {
    Handle h = -1;
    std::string got;
    if (Fault f = p_.host.files.OpenRegularFile(N(r.name), Access::kRead, r.noFollow, &h);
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
  // OpenFile itself still reaches a device through a link.
  EXPECT_EQ(ReadThrough(N("zero")), std::string(64, '\0'));
  close(writer);
  close(sock);
}

// Appending: every write lands at the end as the file stands then, whatever
// offset it names: another writer's lines stay, and a file cut short is
// written from its new end without a gap.
TEST_F(LinuxHostFileTest, AppendWritesAtTheCurrentEnd) {
  ASSERT_TRUE(dir_.Write("log", "old\r\n"));
  Handle h = -1;
  ASSERT_EQ(p_.host.files.OpenFile(N("log"), Access::kAppend, &h), Fault::kNone);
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

TEST_F(LinuxHostFileTest, NullDevice) {
  Handle h = -1;
  ASSERT_EQ(p_.host.files.OpenNull(&h), Fault::kNone);
  EXPECT_TRUE(p_.host.files.IsCharacterDevice(h));
  std::size_t done = 0;
  EXPECT_EQ(p_.host.files.WriteAt(h, 0, "gone", 4, &done), Fault::kNone);
  EXPECT_EQ(done, 4u);
  char buf[4];
  EXPECT_EQ(p_.host.files.ReadAt(h, 0, buf, sizeof buf, &done), Fault::kNone);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(p_.host.files.Sync(h), Fault::kNone);
  EXPECT_EQ(p_.host.files.PrinterStatus(h), Fault::kNone);
  EXPECT_EQ(p_.host.files.Close(h), Fault::kNone);
  EXPECT_EQ(Drain(p_.out.fd[0]), "");
}

// Another process's locks: read access is refused only under a write lock,
// write access under any lock; reads need no test.
TEST_F(LinuxHostFileTest, LocksOfAnotherProcess) {
  ASSERT_TRUE(dir_.Write("mail.mb", std::string(2048, 'm')));
  const std::string path = dir_ / "mail.mb";
  struct Case {
    LockKind kind;
    Fault read, write;
  };
  const Case kCases[] = {
      {LockKind::kOfdWrite, Fault::kSharingViolation, Fault::kSharingViolation},
      {LockKind::kPosixWrite, Fault::kSharingViolation, Fault::kSharingViolation},
      {LockKind::kFlockExclusive, Fault::kSharingViolation, Fault::kSharingViolation},
      {LockKind::kOfdRead, Fault::kNone, Fault::kSharingViolation},
      {LockKind::kPosixRead, Fault::kNone, Fault::kSharingViolation},
      {LockKind::kFlockShared, Fault::kNone, Fault::kSharingViolation},
  };
  for (const Case& c : kCases) {
    LockHolder holder(path, c.kind);
    ASSERT_TRUE(holder.held()) << LockKindName(c.kind);
    for (Access a : {Access::kRead, Access::kWrite, Access::kReadWrite}) {
      Handle h = -1;
      const Fault f = p_.host.files.OpenFile(N("MAIL.MB"), a, &h);
      EXPECT_EQ(f, a == Access::kRead ? c.read : c.write)
          << LockKindName(c.kind) << " access " << static_cast<int>(a);
      if (f == Fault::kNone) p_.host.files.Close(h);
    }
  }
}

// Record writes test the bytes they write; other writes were tested at the
// open and are not refused.
TEST_F(LinuxHostFileTest, WritesToLockedBytes) {
  ASSERT_TRUE(dir_.Write("mail.mb", std::string(2048, 'm')));
  const std::string path = dir_ / "mail.mb";
  Handle h = -1;
  ASSERT_EQ(p_.host.files.OpenFile(N("mail.mb"), Access::kReadWrite, &h), Fault::kNone);
  std::size_t done = 0;
  char buf[16];
  {
    LockHolder holder(path, LockKind::kOfdWrite, 512, 512);  // one slot
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(p_.host.files.WriteRecordAt(h, 1020, "abcdefgh", 8, &done), Fault::kLockViolation);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(p_.host.files.WriteRecordAt(h, 1024, "abcdefgh", 8, &done), Fault::kNone);
    EXPECT_EQ(p_.host.files.ReadAt(h, 600, buf, sizeof buf, &done), Fault::kNone);
    EXPECT_EQ(p_.host.files.WriteAt(h, 1000, "12", 2, &done), Fault::kNone);
  }
  {
    LockHolder holder(path, LockKind::kFlockShared);  // a flock lock covers the whole file
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(p_.host.files.WriteRecordAt(h, 0, "z", 1, &done), Fault::kLockViolation);
  }
  EXPECT_EQ(p_.host.files.WriteRecordAt(h, 1020, "abcdefgh", 8, &done), Fault::kNone);
  p_.host.files.Close(h);
  EXPECT_EQ(dir_.Read("mail.mb").value_or("").substr(996, 40),
            "mmmm12" + std::string(18, 'm') + "abcdefghefghmmmm");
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
  ASSERT_EQ(p_.host.files.OpenRecordFile(N("mail.mb"), Access::kRead, &h), Fault::kNone);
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
      {"open read-only file for writing", Fault::kAccessDenied},
      {"open read-only file for reading", Fault::kNone},
      {"remove read-only file", Fault::kAccessDenied},
      {"replace read-only file", Fault::kAccessDenied},
      {"create in read-only directory", Fault::kAccessDenied},
      // No temporary file can be made there: the file is rewritten in place.
      {"replace in read-only directory", Fault::kNone},
      {"remove in read-only directory", Fault::kAccessDenied},
      {"write a writable file", Fault::kNone},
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
    got[0] = host.files.OpenFile(d + "LOCKED.DAT", Access::kWrite, &h);
    got[1] = host.files.OpenFile(d + "LOCKED.DAT", Access::kRead, &h);
    got[2] = host.files.Remove(d + "locked.dat");
    got[3] = host.files.ReplaceFile(d + "locked.dat", "2");
    got[4] = host.files.CreateFile(d + "RO\\new.dat");
    got[5] = host.files.ReplaceFile(d + "ro\\INSIDE.DAT", "2");
    got[6] = host.files.Remove(d + "ro\\inside.dat");
    got[7] = host.files.ReplaceFile(d + "open.dat", "2");
    unsigned char bytes[kCount];
    for (int i = 0; i < kCount; ++i) bytes[i] = static_cast<unsigned char>(got[i]);
    _exit(write(results.fd[1], bytes, kCount) == kCount ? 0 : 78);
  }
  results.CloseWrite();
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop to user 65534";
  ASSERT_EQ(WEXITSTATUS(status), 0);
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

// Run as root on a board whose directory belongs to the BBS's user (here
// nobody): links that user planted under the names of the state file, the
// log and the base lead into a directory only root may enter. Neither a
// symbolic link nor a second name (a hard link) lets any of the three roles
// read or change a file there; a link and the file it leads to that belong
// to one user are used as ever.
class LinuxHostLinkTest : public ::testing::Test {
 protected:
  static constexpr uid_t kBbsUser = 65534;

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the links must belong to another user";
    ASSERT_TRUE(dir_.ok());
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    for (const char* d : {"board", "rootonly", "bbsdisk"}) ASSERT_TRUE(dir_.MakeDir(d));
    ASSERT_EQ(chmod((dir_ / "rootonly").c_str(), 0700), 0);
    for (const char* f : {"passwd", "authorized_keys", "shadow"}) {
      ASSERT_TRUE(dir_.Write(std::string("rootonly/") + f, std::string(f) + " of root\n"));
    }
    for (const char* f : {"TAVELO.dat", "REPORT.LOG", "mail.mb"}) {
      ASSERT_TRUE(dir_.Write(std::string("bbsdisk/") + f, "bbs's\n"));
      Own(std::string("bbsdisk/") + f);
    }
    Own("board");
    Own("bbsdisk");
  }

  void Own(const std::string& name) {
    ASSERT_EQ(lchown((dir_ / name).c_str(), kBbsUser, kBbsUser), 0) << name;
  }
  // The board's three names made links (symbolic, owned by the BBS's
  // user, or hard) to the files of `target`.
  void Plant(const std::string& target, bool hard) {
    const std::pair<const char*, const char*> names[] = {
        {"TAVELO.dat", "passwd"}, {"REPORT.LOG", "authorized_keys"}, {"mail.mb", "shadow"}};
    for (const auto& [name, file] : names) {
      const std::string at = dir_ / ("board/" + std::string(name));
      unlink(at.c_str());
      const std::string to = target == "rootonly" ? file : name;
      if (hard) {
        ASSERT_EQ(link((dir_ / (target + "/" + to)).c_str(), at.c_str()), 0) << name;
      } else {
        ASSERT_EQ(symlink(("../" + target + "/" + to).c_str(), at.c_str()), 0) << name;
        Own("board/" + std::string(name));
      }
    }
  }
  std::string N(const std::string& name) const { return dir_.path() + "\\board\\" + name; }

  // What each role does with its file: the state file read, checked and
  // rewritten; the log opened for appending (made when missing) and
  // written; the base read, and opened for the hold command's writes.
  std::vector<Fault> Roles() {
    std::vector<Fault> got;
    Handle h = -1;
    const auto open = [&](Fault f) {
      if (f == Fault::kNone) p_.host.files.Close(h);
      got.push_back(f);
    };
    open(p_.host.files.OpenFile(N("TAVELO.DAT"), Access::kRead, &h));
    got.push_back(p_.host.files.CheckReplace(N("TAVELO.DAT")));
    got.push_back(p_.host.files.ReplaceFile(N("TAVELO.DAT"), "1050\r\n"));
    bool createFailed = false;
    Fault f = p_.host.files.OpenCreatingFile(N("REPORT.LOG"), Access::kAppend, false, false, &h,
                                             &createFailed);
    if (f == Fault::kNone) {
      std::size_t done = 0;
      f = p_.host.files.WriteAt(h, 0, "report\r\n", 8, &done);
      p_.host.files.Close(h);
    }
    got.push_back(f);
    open(p_.host.files.OpenRegularFile(N("MAIL.MB"), Access::kRead, false, &h));
    open(p_.host.files.OpenRegularFile(N("MAIL.MB"), Access::kReadWrite, false, &h));
    return got;
  }

  void ExpectRootsFilesAsTheyWere() {
    EXPECT_EQ(Listing(dir_ / "rootonly"),
              (std::vector<std::string>{"authorized_keys", "passwd", "shadow"}));
    for (const char* f : {"passwd", "authorized_keys", "shadow"}) {
      EXPECT_EQ(dir_.Read(std::string("rootonly/") + f), std::string(f) + " of root\n") << f;
    }
  }

  test::ScratchDir dir_;
  PipedHost p_;
};

TEST_F(LinuxHostLinkTest, PlantedSymbolicLinksAreNotFollowed) {
  Plant("rootonly", false);
  const Fault r = Fault::kLinkRefused;
  EXPECT_EQ(Roles(), (std::vector<Fault>{r, r, r, r, r, r}));
  ExpectRootsFilesAsTheyWere();
  EXPECT_EQ(Listing(dir_ / "board"),
            (std::vector<std::string>{"REPORT.LOG", "TAVELO.dat", "mail.mb"}));
}

TEST_F(LinuxHostLinkTest, SecondNamesAreReadButNeverWritten) {
  Plant("rootonly", true);
  const Fault r = Fault::kLinkRefused;
  EXPECT_EQ(Roles(), (std::vector<Fault>{Fault::kNone, r, r, r, Fault::kNone, r}));
  ExpectRootsFilesAsTheyWere();
}

TEST_F(LinuxHostLinkTest, LinksOfTheFilesOwnUserWork) {
  Plant("bbsdisk", false);
  EXPECT_EQ(Roles(), (std::vector<Fault>(6, Fault::kNone)));
  // The files the links lead to took the writes; the links stay links.
  EXPECT_EQ(dir_.Read("bbsdisk/TAVELO.dat"), "1050\r\n");
  EXPECT_EQ(dir_.Read("bbsdisk/REPORT.LOG"), "bbs's\nreport\r\n");
  struct stat st;
  ASSERT_EQ(lstat((dir_ / "board/TAVELO.dat").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat((dir_ / "bbsdisk/TAVELO.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kBbsUser);
  ExpectRootsFilesAsTheyWere();
  EXPECT_EQ(Listing(dir_ / "bbsdisk"),
            (std::vector<std::string>{"REPORT.LOG", "TAVELO.dat", "mail.mb"}));
}

TEST(LinuxHostPrinterTest, FifoAsPrinter) {
  test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string fifo = dir / "printer";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ScopedEnv env("TAVELO_LPT2", fifo);
  PipedHost p;
  Handle h = -1;
  EXPECT_EQ(p.host.files.OpenPrinter(2, &h), Fault::kNoDevice);  // no reader: no hanging either

  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(p.host.files.OpenPrinter(2, &h), Fault::kNone);
  EXPECT_TRUE(p.host.files.IsCharacterDevice(h));
  EXPECT_EQ(p.host.files.PrinterStatus(h), Fault::kNone);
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
  ASSERT_EQ(p.host.files.OpenPrinter(1, &h), Fault::kNone);
  std::size_t done = 0;
  int64_t unread = -1;
  EXPECT_EQ(p.host.files.Drain(h, &unread), Fault::kNone);  // nothing written yet
  EXPECT_EQ(unread, 0);
  ASSERT_EQ(p.host.files.WriteAt(h, 0, "0123456789", 10, &done), Fault::kNone);
  EXPECT_EQ(p.host.files.Unread(h), 10);
  char buf[4];
  ASSERT_EQ(read(reader, buf, 4), 4);
  EXPECT_EQ(p.host.files.Unread(h), 6);
  ASSERT_EQ(read(reader, buf, 4), 4);
  ASSERT_EQ(read(reader, buf, 2), 2);
  EXPECT_EQ(p.host.files.Drain(h, &unread), Fault::kNone);
  EXPECT_EQ(unread, 0);
  ASSERT_EQ(p.host.files.WriteAt(h, 0, "abcdef", 6, &done), Fault::kNone);
  ASSERT_EQ(read(reader, buf, 2), 2);
  close(reader);  // the spooler quits with 4 bytes unread
  EXPECT_EQ(p.host.files.Drain(h, &unread), Fault::kWriteFault);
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
      {dir / "plain", Fault::kNoDevice},
      {dir.path(), Fault::kNoDevice},
      {dir / "missing", Fault::kNoDevice},
      {"/dev/null", Fault::kNone},  // a character device that answers no printer status
  };
  PipedHost p;
  for (const Case& c : kCases) {
    ScopedEnv env("TAVELO_LPT3", c.path);
    Handle h = -1;
    EXPECT_EQ(p.host.files.OpenPrinter(3, &h), c.fault) << c.path;
    if (c.fault == Fault::kNone) {
      EXPECT_EQ(p.host.files.PrinterStatus(h), Fault::kNone);
      p.host.files.Close(h);
    }
  }
  Handle h = -1;
  EXPECT_EQ(p.host.files.OpenPrinter(4, &h), Fault::kNoDevice);
}

TEST(LinuxHostConsoleTest, RedirectedOutputUnchanged) {
  PipedHost p;
  const std::string bytes = std::string("\x1b[2J\x07x\0\t\r\n", 10);
  p.host.terminal.WriteConsole(bytes);
  Handle h = -1;
  ASSERT_EQ(p.host.files.OpenConsole(&h), Fault::kNone);
  EXPECT_TRUE(p.host.files.IsCharacterDevice(h));
  std::size_t done = 0;
  EXPECT_EQ(p.host.files.WriteAt(h, 0, "CON\x1b", 4, &done), Fault::kNone);
  EXPECT_EQ(done, 4u);
  p.host.files.Close(h);
  p.host.terminal.WriteStandardOutput("\x1bnote\r\n");
  p.host.terminal.WriteStandardError("err\x1b\n");
  EXPECT_EQ(Drain(p.out.fd[0]), bytes + "CON\x1b" + "\x1bnote\r\n");
  EXPECT_EQ(Drain(p.err.fd[0]), "err\x1b\n");
  EXPECT_FALSE(p.host.stop.StopRequested());
}

TEST(LinuxHostConsoleTest, TerminalShowsControlBytesAsDots) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios t;
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  cfmakeraw(&t);  // the bytes through as they are written
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
  Pipe in, err;
  {
    LinuxHost host(HostStreams{in.fd[0], slave, err.fd[1], false});
    host.terminal.WriteConsole(std::string("\x1b[31mX\x07\x7f\0\tY\r\n", 12));
    host.terminal.WriteStandardOutput("\x1b[0m");  // the fatal note and the like: unchanged
  }
  // The last output left its line open: the host ends it as it goes, so
  // that the shell's prompt starts a line of its own.
  EXPECT_EQ(Drain(master), std::string(".[31mX..\0\tY\r\n", 12) + "\x1b[0m\r\n");
  close(master);
  close(slave);
}

// A raw pseudo-terminal with the given rows (0: the size unset).
struct RawTerminal {
  explicit RawTerminal(int rows = 0) {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t;
    EXPECT_EQ(tcgetattr(slave, &t), 0);
    cfmakeraw(&t);
    EXPECT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    if (rows > 0) Resize(rows);
  }
  ~RawTerminal() {
    close(master);
    close(slave);
  }
  void Resize(int rows) const {
    winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = 80;
    EXPECT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
  }
  int master = -1;
  int slave = -1;
};

// The board's bytes as the terminal's character set shows them; what goes
// to the terminal is one write per statement, the fatal note unchanged, and
// no line end is added when the last output ended its line.
TEST(LinuxHostConsoleTest, TerminalShowsTheBoardsCharacterSet) {
  struct Case {
    ConsoleCharset charset;
    std::string shown;
  };
  const std::string bytes =
      "Gr\x81\xe1"
      "e \xc2\x9b"
      "2J\r\n";
  const Case kCases[] = {
      {{true, BoardCharset::kCp437}, "Grüße ┬¢2J\r\n"},
      {{true, BoardCharset::kLatin1}, "Gr.áe Â.2J\r\n"},
      {{true, BoardCharset::kUtf8}, "Gr..e ..2J\r\n"},
      {{false, BoardCharset::kCp437},
       "Gr.\xe1"
       "e \xc2."
       "2J\r\n"},
  };
  for (const Case& c : kCases) {
    RawTerminal term;
    Pipe in, err;
    {
      LinuxHost host(HostStreams{in.fd[0], term.slave, err.fd[1], false});
      host.linuxTerminal().SetConsoleCharset(c.charset);
      host.terminal.WriteConsole(bytes);
    }
    EXPECT_EQ(Drain(term.master), c.shown);
  }
}

TEST(LinuxHostConsoleTest, TerminalRowsFollowTheWindow) {
  RawTerminal term(24);
  Pipe in, err;
  LinuxHost host(HostStreams{in.fd[0], term.slave, err.fd[1], false});
  EXPECT_EQ(host.terminal.TerminalRows(), 24);
  term.Resize(40);
  EXPECT_EQ(host.terminal.TerminalRows(), 40);
  // Not a terminal, or a terminal that does not say: unknown.
  RawTerminal unset;
  LinuxHost unsized(HostStreams{in.fd[0], unset.slave, err.fd[1], false});
  EXPECT_EQ(unsized.terminal.TerminalRows(), 0);
  PipedHost piped;
  EXPECT_EQ(piped.host.terminal.TerminalRows(), 0);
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
  EXPECT_EQ(p.host.files.OpenFile(dir.path() + "/FILE\\R.LOG", Access::kWrite, &h),
            Fault::kPathNotFound);
  SystemError e = p.host.files.LastSystemError();
  EXPECT_GT(e.count, before);
  EXPECT_EQ(e.code, ENOTDIR);
  EXPECT_EQ(p.host.files.OpenFile(dir.path() + "/NONE\\R.LOG", Access::kWrite, &h),
            Fault::kPathNotFound);
  EXPECT_EQ(p.host.files.LastSystemError().code, ENOENT);
  EXPECT_EQ(p.host.files.OpenFile(dir.path() + "/MISSING", Access::kRead, &h), Fault::kNotFound);
  EXPECT_EQ(p.host.files.LastSystemError().code, ENOENT);
  EXPECT_EQ(SystemErrorText(ENOTDIR), "Not a directory");
  EXPECT_EQ(SystemErrorText(0), "");
}

TEST(LinuxHostConsoleTest, BrokenOutputPipeAsksToStop) {
  PipedHost p;
  p.out.CloseRead();
  p.host.terminal.WriteConsole("line\r\n");
  EXPECT_TRUE(p.host.stop.StopRequested());
}

TEST(LinuxHostKeyboardTest, RedirectedInputIsOneKeyPerByteThenEnds) {
  PipedHost p;
  EXPECT_EQ(p.host.terminal.ReadKey().status, KeyRead::Status::kNone);  // nothing yet, no waiting
  const std::string typed = "f\x1b[A\x7f\x05";
  ASSERT_EQ(write(p.in.fd[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  p.in.CloseWrite();
  std::string keys;
  for (int i = 0; i < 100; ++i) {
    p.host.terminal.WaitForKey(60'000);  // returns at once: input is waiting, or has ended
    const KeyRead k = p.host.terminal.ReadKey();
    if (k.status == KeyRead::Status::kEnded) break;
    ASSERT_EQ(k.status, KeyRead::Status::kKey);
    ASSERT_EQ(k.key.size(), 1u);
    keys += k.key;
  }
  EXPECT_EQ(keys, typed);
  p.host.terminal.WaitForKey(60'000);  // at the end of input: at once, for good
  EXPECT_EQ(p.host.terminal.ReadKey().status, KeyRead::Status::kEnded);
}

TEST(LinuxHostKeyboardTest, NullInputEndsAtOnce) {
  const int null = open("/dev/null", O_RDWR);
  ASSERT_GE(null, 0);
  {
    LinuxHost host(HostStreams{null, null, null, false});
    host.terminal.WaitForKey(60'000);
    EXPECT_EQ(host.terminal.ReadKey().status, KeyRead::Status::kEnded);
  }
  close(null);
}

// The keyboard on a terminal: raw mode while the host lives, sequences
// decoded, ESC alone after a short wait, the erase character as 08h.
class LinuxHostTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios t;
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    t.c_lflag |= ECHO | ICANON | ISIG;
    t.c_cc[VERASE] = 0x7F;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    ASSERT_EQ(tcgetattr(slave_, &cooked_), 0);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The next key, waiting for it as the monitor's loop does; "<none>"
  // when none comes in a number of waits, "<ended>" at the end of input.
  static std::string NextKey(LinuxHost& host) {
    for (int i = 0; i < 50; ++i) {
      const KeyRead k = host.terminal.ReadKey();
      if (k.status == KeyRead::Status::kKey) return k.key;
      if (k.status == KeyRead::Status::kEnded) return "<ended>";
      host.terminal.WaitForKey(200);
    }
    return "<none>";
  }
  bool Raw() const {
    termios t;
    return tcgetattr(slave_, &t) == 0 && !(t.c_lflag & (ECHO | ICANON | ISIG));
  }
  bool Restored() const {
    termios t;
    return tcgetattr(slave_, &t) == 0 && t.c_lflag == cooked_.c_lflag &&
           t.c_iflag == cooked_.c_iflag && t.c_cc[VMIN] == cooked_.c_cc[VMIN];
  }

  int master_ = -1, slave_ = -1;
  termios cooked_;
  Pipe out_;
};

std::string Scan(int code) { return std::string(1, '\0') + static_cast<char>(code); }

TEST_F(LinuxHostTerminalTest, KeysFromTheTerminal) {
  {
    LinuxHost host(HostStreams{slave_, out_.fd[1], out_.fd[1], false});
    EXPECT_TRUE(Raw());
    EXPECT_EQ(host.terminal.ReadKey().status, KeyRead::Status::kNone);
    Type("\x1b[A\x1bOP\x1b[24~");
    EXPECT_EQ(NextKey(host), Scan(0x48));
    EXPECT_EQ(NextKey(host), Scan(0x3B));
    EXPECT_EQ(NextKey(host), Scan(0x86));
    Type("\x7f\x03\r");  // erase, Ctrl-C and Enter as their bytes
    EXPECT_EQ(NextKey(host), "\x08");
    EXPECT_EQ(NextKey(host), "\x03");
    EXPECT_EQ(NextKey(host), "\r");
    Type("\x1b[99~q");  // an unknown key is dropped
    EXPECT_EQ(NextKey(host), "q");
    Type("\x1b");  // ESC alone: the key 1Bh once the rest fails to come
    EXPECT_EQ(host.terminal.ReadKey().status, KeyRead::Status::kNone);
    EXPECT_EQ(NextKey(host), "\x1b");
    EXPECT_FALSE(host.stop.StopRequested());
    EXPECT_EQ(Drain(master_), "");  // nothing echoed
  }
  EXPECT_TRUE(Restored());
}

TEST_F(LinuxHostTerminalTest, HangUpEndsTheInput) {
  LinuxHost host(HostStreams{slave_, out_.fd[1], out_.fd[1], false});
  Type("k");
  EXPECT_EQ(NextKey(host), "k");
  close(master_);
  master_ = -1;
  EXPECT_EQ(NextKey(host), "<ended>");
}

TEST(LinuxHostSignalTest, StopSignalEndsTheWait) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      for (int s : {SIGTERM, SIGHUP, SIGINT}) signal(s, SIG_DFL);
      Pipe in, out;
      LinuxHost host(HostStreams{in.fd[0], out.fd[1], out.fd[1], true});
      if (host.stop.StopRequested()) _exit(1);
      // A second process sends the signal while the host waits; the wait
      // returns on it (the test would time out otherwise).
      const pid_t self = getpid();
      const pid_t sender = fork();
      if (sender == 0) {
        usleep(100'000);
        kill(self, sig);
        _exit(0);
      }
      host.terminal.WaitForKey(600'000);
      waitpid(sender, nullptr, 0);
      if (!host.stop.StopRequested()) _exit(2);
      host.terminal.WaitForKey(600'000);  // asked to stop: no more waiting
      _exit(host.terminal.ReadKey().status == KeyRead::Status::kNone ? 0 : 3);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0) << sig;
  }
}

// Sets TZ for one test and puts the old zone back.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) : env_("TZ", zone) { tzset(); }
  ~ScopedZone() { tzset(); }

 private:
  ScopedEnv env_;
};

TEST(LinuxHostClockTest, LocalTimeAsTheZoneGivesIt) {
  struct Case {
    const char* zone;
    int offsetHours;  // local = UTC + offset
  };
  const Case kCases[] = {{"UTC", 0}, {"EST5", -5}, {"JST-9", 9}};
  PipedHost p;
  for (const Case& c : kCases) {
    ScopedZone zone(c.zone);
    // The window is read from the clock the host reads (time() may lag it
    // by a tick at a second boundary).
    timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    const LocalTime now = p.host.clock.Now();
    clock_gettime(CLOCK_REALTIME, &after);
    bool matched = false;
    for (time_t t = before.tv_sec; t <= after.tv_sec; ++t) {
      const time_t local = t + c.offsetHours * 3600;
      tm u;
      gmtime_r(&local, &u);
      matched |= now.year == u.tm_year + 1900 && now.month == u.tm_mon + 1 &&
                 now.day == u.tm_mday && now.hour == u.tm_hour && now.minute == u.tm_min &&
                 now.second == u.tm_sec;
    }
    EXPECT_TRUE(matched) << c.zone << " " << now.year << "-" << now.month << "-" << now.day << " "
                         << now.hour << ":" << now.minute << ":" << now.second;
    EXPECT_GE(now.hundredths, 0);
    EXPECT_LE(now.hundredths, 99);
    if (before.tv_sec == after.tv_sec) {  // the hundredths lie in the window too
      EXPECT_GE(now.hundredths, before.tv_nsec / 10'000'000) << c.zone;
      EXPECT_LE(now.hundredths, after.tv_nsec / 10'000'000) << c.zone;
    }
  }
}

}  // namespace
}  // namespace tavelo::platform
