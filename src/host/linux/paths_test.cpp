#include "host/linux/paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/scratch_dir.h"

namespace tavelo::host {
namespace {

class LinuxPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    for (const char* f : {"mail.mb", "TAVELO.dat", "Twin", "TWIN", "exact", "EXACT", "plain"}) {
      ASSERT_TRUE(dir_.Write(f, "x"));
    }
    ASSERT_TRUE(dir_.MakeDir("Sub"));
    ASSERT_TRUE(dir_.Write("Sub/Inner.TXT", "x"));
    ASSERT_TRUE(dir_.MakeDir("Dd"));
    ASSERT_TRUE(dir_.MakeDir("DD"));
  }
  test::ScratchDir dir_;
};

TEST_F(LinuxPathsTest, ComponentsFoundWithoutRegardToCase) {
  struct Case {
    std::string name;
    Fault fault;
    std::string path;  // below the directory; "" with a fault
    bool found;
  };
  const Case kCases[] = {
      {.name = "MAIL.MB", .fault = Fault::kNone, .path = "mail.mb", .found = true},
      {.name = "mail.mb", .fault = Fault::kNone, .path = "mail.mb", .found = true},
      {.name = "tavelo.DAT", .fault = Fault::kNone, .path = "TAVELO.dat", .found = true},
      {.name = "Twin",
       .fault = Fault::kNone,
       .path = "Twin",
       .found = true},  // exact wins over the other spelling
      {.name = "TWIN", .fault = Fault::kNone, .path = "TWIN", .found = true},
      {.name = "twin",
       .fault = Fault::kNone,
       .path = "twin",
       .found = false},  // two case variants, none exact: missing
      {.name = "Exact", .fault = Fault::kNone, .path = "Exact", .found = false},
      {.name = "new.txt",
       .fault = Fault::kNone,
       .path = "new.txt",
       .found = false},  // a new name keeps its spelling
      {.name = "sub\\inner.txt", .fault = Fault::kNone, .path = "Sub/Inner.TXT", .found = true},
      {.name = "SUB/INNER.TXT", .fault = Fault::kNone, .path = "Sub/Inner.TXT", .found = true},
      {.name = "Sub\\NEW.TXT", .fault = Fault::kNone, .path = "Sub/NEW.TXT", .found = false},
      {.name = "sub\\..\\Mail.Mb", .fault = Fault::kNone, .path = "Sub/../mail.mb", .found = true},
      {.name = "nosuch\\file", .fault = Fault::kPathNotFound, .path = "", .found = false},
      {.name = "plain\\file",
       .fault = Fault::kPathNotFound,
       .path = "",
       .found = false},  // a file is no directory
      {.name = "dd\\file",
       .fault = Fault::kPathNotFound,
       .path = "",
       .found = false},  // two directories differ only in case
      {.name = "Dd\\file", .fault = Fault::kNone, .path = "Dd/file", .found = false},
      {.name = std::string(300, 'n'), .fault = Fault::kNameTooLong, .path = "", .found = false},
  };
  for (const Case& c : kCases) {
    const ResolvedName r = ResolveName(dir_.path() + "\\" + c.name);
    EXPECT_EQ(r.fault, c.fault) << c.name;
    if (c.fault == Fault::kNone) {
      EXPECT_EQ(r.path, dir_ / c.path) << c.name;
      EXPECT_EQ(r.found, c.found) << c.name;
    }
  }
}

// A name found missing and asked for again: what was made in its directory
// meanwhile is found (a case variant or the exact name), and anything else
// made there leaves it missing.
TEST_F(LinuxPathsTest, ANameMissingIsLookedUpAgainAfterItsDirectoryChanged) {
  struct Row {
    const char* name;
    const char* made;  // made between the two look-ups, nullptr none
    bool found;
  };
  const Row kRows[] = {
      {.name = "nothing made", .made = nullptr, .found = false},
      {.name = "a case variant made", .made = "report.LOG", .found = true},
      {.name = "the name made", .made = "REPORT.LOG", .found = true},
      {.name = "another file made", .made = "1042", .found = false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    test::ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // A directory last changed an hour ago: a change now moves its times
    // on every file system.
    struct stat st;
    ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
    const timespec times[2] = {{st.st_mtim.tv_sec - 3600, 0}, {st.st_mtim.tv_sec - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.path().c_str(), times, 0), 0);
    const std::string name = dir.path() + "/REPORT.LOG";
    EXPECT_FALSE(ResolveName(name).found);
    if (row.made != nullptr) {
      ASSERT_TRUE(dir.Write(row.made, "x"));
    }
    const ResolvedName again = ResolveName(name);
    EXPECT_EQ(again.found, row.found);
    if (row.found) {
      EXPECT_EQ(again.path, dir.path() + "/" + row.made);
    }
    EXPECT_EQ(ResolveName(dir.path() + "/OTHER.LOG").found, false);
  }
}

TEST_F(LinuxPathsTest, RelativeNamesStartInTheWorkingDirectory) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  const ResolvedName a = ResolveName("Mail.MB");
  const ResolvedName b = ResolveName("SUB\\inner.txt");
  const ResolvedName c = ResolveName("");
  ASSERT_EQ(chdir(here), 0);
  EXPECT_EQ(a.path, "mail.mb");
  EXPECT_EQ(b.path, "Sub/Inner.TXT");
  EXPECT_EQ(c.path, ".");
}

// The system's error codes as the faults the channel layer expects of them.
TEST(FaultOfErrnoTest, SystemErrors) {
  struct Case {
    int error;
    Fault fault;
  };
  const Case kCases[] = {
      {.error = ENOENT, .fault = Fault::kNotFound},
      {.error = ENOTDIR, .fault = Fault::kPathNotFound},
      {.error = EACCES, .fault = Fault::kAccessDenied},
      {.error = EPERM, .fault = Fault::kAccessDenied},
      {.error = EISDIR, .fault = Fault::kAccessDenied},
      {.error = ENOSPC, .fault = Fault::kDiskFull},
      {.error = EDQUOT, .fault = Fault::kDiskFull},
      {.error = EROFS, .fault = Fault::kWriteProtected},
      {.error = EMFILE, .fault = Fault::kTooManyFiles},
      {.error = ENFILE, .fault = Fault::kTooManyFiles},
      {.error = ENAMETOOLONG, .fault = Fault::kNameTooLong},
      {.error = EIO, .fault = Fault::kIo},
  };
  for (const Case& c : kCases) EXPECT_EQ(FaultOfErrno(c.error), c.fault) << c.error;
}

// Each record replaces the last whole: the code, and what the host found
// (the limit of open files an EMFILE or ENFILE stands for, a finding of its
// own without a code); a fault without a code makes no record.
TEST(FaultOfErrnoTest, RecordsTheCodeAndWhatTheHostFound) {
  struct Case {
    const char* what;
    Fault (*record)();
    int code;
    Finding finding;
  };
  const Case kCases[] = {
      {.what = "process limit",
       .record = [] { return FaultOfErrno(EMFILE); },
       .code = EMFILE,
       .finding = Finding::kProcessFileLimit},
      {.what = "system limit",
       .record = [] { return FaultOfErrno(ENFILE); },
       .code = ENFILE,
       .finding = Finding::kSystemFileLimit},
      {.what = "plain code",
       .record = [] { return FaultOfErrno(EACCES); },
       .code = EACCES,
       .finding = Finding::kNone},
      {.what = "finding alone",
       .record = [] { return FaultWithFinding(Fault::kNotRegular, Finding::kFifo); },
       .code = 0,
       .finding = Finding::kFifo},
      {.what = "code after a finding",
       .record = [] { return FaultWithErrno(Fault::kIo, EIO); },
       .code = EIO,
       .finding = Finding::kNone},
  };
  for (const Case& c : kCases) {
    const uint64_t before = RecordedSystemError().count;
    c.record();
    const SystemError e = RecordedSystemError();
    EXPECT_EQ(e.count, before + 1) << c.what;
    EXPECT_EQ(e.code, c.code) << c.what;
    EXPECT_EQ(e.finding, c.finding) << c.what;
  }
  const uint64_t before = RecordedSystemError().count;
  FaultWithErrno(Fault::kSharingViolation, 0);
  EXPECT_EQ(RecordedSystemError().count, before);
}

}  // namespace
}  // namespace tavelo::host
