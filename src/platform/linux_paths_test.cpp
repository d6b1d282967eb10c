#include "platform/linux_paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/scratch_dir.h"

namespace tavelo::platform {
namespace {

// The entries need a file system that tells case apart: otherwise "Twin" and "TWIN", or "Dd" and
// "DD", would be one entry and the ambiguous cases could not arise.
class LinuxPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    // "mail.mb" and "TAVELO.dat" have one spelling each and are found in any case; "Twin" and
    // "exact" come in pairs, so only an exact spelling reaches them. "plain" serves as a file
    // where a directory is wanted.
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
      {"MAIL.MB", Fault::kNone, "mail.mb", true},
      {"mail.mb", Fault::kNone, "mail.mb", true},
      {"tavelo.DAT", Fault::kNone, "TAVELO.dat", true},
      {"Twin", Fault::kNone, "Twin", true},  // exact wins over the other spelling
      {"TWIN", Fault::kNone, "TWIN", true},
      {"twin", Fault::kNone, "twin", false},  // two case variants, none exact: missing
      {"Exact", Fault::kNone, "Exact", false},
      {"new.txt", Fault::kNone, "new.txt", false},  // a new name keeps its spelling
      {"sub\\inner.txt", Fault::kNone, "Sub/Inner.TXT", true},
      {"SUB/INNER.TXT", Fault::kNone, "Sub/Inner.TXT", true},
      {"Sub\\NEW.TXT", Fault::kNone, "Sub/NEW.TXT", false},
      {"sub\\..\\Mail.Mb", Fault::kNone, "Sub/../mail.mb", true},
      {"nosuch\\file", Fault::kPathNotFound, "", false},
      {"plain\\file", Fault::kPathNotFound, "", false},  // a file is no directory
      {"dd\\file", Fault::kPathNotFound, "", false},     // two directories differ only in case
      {"Dd\\file", Fault::kNone, "Dd/file", false},
      {std::string(300, 'n'), Fault::kNameTooLong, "", false},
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

// A relative name must come back relative: the path starts with the first component as spelt on
// the disk, with no "./" or directory before it.
TEST_F(LinuxPathsTest, RelativeNamesStartInTheWorkingDirectory) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // The working directory belongs to the whole process, so the three lookups are made together and
  // the old directory is restored before their results are checked.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  const ResolvedName a = ResolveName("Mail.MB");
  const ResolvedName b = ResolveName("SUB\\inner.txt");
  // An empty name has no components and stands for the working directory itself.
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
      {ENOENT, Fault::kNotFound},          {ENOTDIR, Fault::kPathNotFound},
      {EACCES, Fault::kAccessDenied},      {EPERM, Fault::kAccessDenied},
      {EISDIR, Fault::kAccessDenied},      {ENOSPC, Fault::kDiskFull},
      {EDQUOT, Fault::kDiskFull},          {EROFS, Fault::kWriteProtected},
      {EMFILE, Fault::kTooManyFiles},      {ENFILE, Fault::kTooManyFiles},
      {ENAMETOOLONG, Fault::kNameTooLong}, {EIO, Fault::kIo},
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
      {"process limit", [] { return FaultOfErrno(EMFILE); }, EMFILE, Finding::kProcessFileLimit},
      {"system limit", [] { return FaultOfErrno(ENFILE); }, ENFILE, Finding::kSystemFileLimit},
      {"plain code", [] { return FaultOfErrno(EACCES); }, EACCES, Finding::kNone},
      {"finding alone", [] { return FaultWithFinding(Fault::kNotRegular, Finding::kFifo); }, 0,
       Finding::kFifo},
      {"code after a finding", [] { return FaultWithErrno(Fault::kIo, EIO); }, EIO, Finding::kNone},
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
}  // namespace tavelo::platform
