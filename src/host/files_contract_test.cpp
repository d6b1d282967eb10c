// The file system's contract: the same checks run on LinuxFileSystem in a
// temporary directory and on FakeFileSystem, so that the double, on which
// most of the program's tests run, cannot drift from the real file system
// unseen. Each host is reached through a side
// (tests/support/contract_sides.h); the checks themselves only use the
// FileSystem seam.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/contract_sides.h"
#include "support/opens.h"

namespace tavelo::host {
namespace {

using contract::FakeSide;
using contract::FaultChecks;
using contract::Hold;
using contract::LinuxSide;
using contract::SideNames;
using contract::Sides;

// A name replaced: what the check and then the replace give, and the file
// that then holds the new contents ("" none).
struct ReplaceCase {
  std::string name;
  Fault fault;
  std::string file;
};

template <typename Side>
class FileSystemContractTest : public contract::TreeTest<Side> {
 protected:
  using contract::TreeTest<Side>::host;
  using contract::TreeTest<Side>::N;
  using contract::TreeTest<Side>::side;

  // Opens, reads up to 64 bytes and closes; "<fault name>" on a fault.
  std::string ReadThrough(const std::string& name, Access access = Access::kRead) {
    Handle h = -1;
    if (Fault f = test::OpenHandle(host().files, N(name), {.access = access}, &h);
        f != Fault::kNone) {
      return std::string("<") + FaultName(f) + ">";
    }
    char buffer[64];
    std::size_t done = 0;
    Fault f = access == Access::kWrite ? Fault::kNone
                                       : host().files.ReadAt(h, 0, buffer, sizeof buffer, &done);
    host().files.Close(h);
    if (f != Fault::kNone) return std::string("<") + FaultName(f) + ">";
    return std::string(buffer, done);
  }

  // For each case the check, which changes nothing, foresees the replace.
  void ExpectCheckForeseesReplace(const std::vector<ReplaceCase>& cases) {
    for (const ReplaceCase& c : cases) {
      const Fault check = host().files.CheckReplace(N(c.name));
      EXPECT_EQ(check, c.fault) << c.name;
      EXPECT_EQ(host().files.ReplaceFile(N(c.name), "9\r\n", ""), check) << c.name;
      if (!c.file.empty()) {
        EXPECT_EQ(side.Get(c.file), "9\r\n") << c.name;
      }
    }
  }
};

TYPED_TEST_SUITE(FileSystemContractTest, Sides, SideNames);

// The exact spelling wins; else the one entry that differs only in case;
// two or more such entries and no exact one count as missing.
TYPED_TEST(FileSystemContractTest, OpenFindsNamesWithoutRegardToCase) {
  struct Case {
    std::string name;
    std::string result;
  };
  const Case kCases[] = {
      {.name = "MAIL.MB", .result = "base"},
      {.name = "Mail.Mb", .result = "base"},
      {.name = "Twin", .result = "first"},
      {.name = "TWIN", .result = "second"},
      {.name = "twin", .result = "<not found>"},
      {.name = "SUB\\INNER.txt", .result = "inner"},
      {.name = "sub/inner.TXT", .result = "inner"},
      {.name = "none", .result = "<not found>"},
      {.name = "nosuch\\mail.mb", .result = "<path not found>"},
      {.name = "mail.mb\\x", .result = "<path not found>"},
      {.name = "Sub", .result = "<access denied>"},
      {.name = "sub\\..\\Mail.Mb", .result = "base"},
      {.name = "dd\\file", .result = "<path not found>"},  // two directories differ only in case
      {.name = "Dd\\FILE", .result = "dd"},
  };
  this->side.MakeDirectory("Dd");
  this->side.MakeDirectory("DD");
  this->side.Put("Dd/file", "dd");
  for (const Case& c : kCases) EXPECT_EQ(this->ReadThrough(c.name), c.result) << c.name;

  // A missing name is created with the spelling given: "twin" is a third file.
  EXPECT_EQ(test::CreateFile(this->host().files, this->N("twin")), Fault::kNone);
  EXPECT_EQ(test::CreateFile(this->host().files, this->N("MAIL.MB")),
            Fault::kNone);  // left as it is
  EXPECT_EQ(this->ReadThrough("twin"), "");
  EXPECT_EQ(this->side.Files(), (std::vector<std::string>{"Dd/file", "Sub/Inner.TXT", "TWIN",
                                                          "Twin", "mail.mb", "twin"}));
  EXPECT_EQ(this->side.Get("mail.mb"), "base");
}

// The open that creates a missing output file: a case variant is opened and
// left as it is, a missing name is created with the spelling given (in a
// directory reached by a variant too), and a create that fails says so.
TYPED_TEST(FileSystemContractTest, AnOpenThatCreatesOpensAVariantOrCreatesTheSpellingGiven) {
  struct Case {
    std::string name;
    std::string result;  // what the handle reads, or "<fault name>"
    bool createFailed;
  };
  const Case kCases[] = {
      {.name = "MAIL.MB", .result = "base", .createFailed = false},
      {.name = "New.Log", .result = "", .createFailed = false},
      {.name = "SUB\\Report.TXT", .result = "", .createFailed = false},
      {.name = "sub\\inner.txt", .result = "inner", .createFailed = false},
      {.name = "twin",
       .result = "",
       .createFailed = false},  // two variants and no exact one: a third spelling
      {.name = "nosuch\\x", .result = "<path not found>", .createFailed = false},
      {.name = "Sub", .result = "<access denied>", .createFailed = false},
  };
  for (const Case& c : kCases) {
    Opened opened;
    opened.createFailed = true;
    const Fault f = this->host().files.Open(
        this->N(c.name), {.access = Access::kReadWrite, .create = true}, &opened);
    std::string got = std::string("<") + FaultName(f) + ">";
    if (f == Fault::kNone) {
      char buffer[64];
      std::size_t done = 0;
      EXPECT_EQ(this->host().files.ReadAt(opened.handle, 0, buffer, sizeof buffer, &done),
                Fault::kNone);
      got.assign(buffer, done);
      this->host().files.Close(opened.handle);
    }
    EXPECT_EQ(got, c.result) << c.name;
    EXPECT_EQ(opened.createFailed, c.createFailed) << c.name;
  }
  EXPECT_EQ(this->side.Files(),
            (std::vector<std::string>{"New.Log", "Sub/Inner.TXT", "Sub/Report.TXT", "TWIN", "Twin",
                                      "mail.mb", "twin"}));
  EXPECT_EQ(this->side.Get("mail.mb"), "base");
}

// The program deletes by pattern: Match, then Remove of each name found.
TYPED_TEST(FileSystemContractTest, WildcardDelete) {
  for (const char* f : {"a.LOG", "b.log", "c.txt", "noext", ".hidden.log", "Sub/x.LOG"}) {
    this->side.Put(f, "x");
  }
  this->side.MakeDirectory("d.log");
  const auto N = [this](const std::string& name) { return this->N(name); };
  struct Case {
    std::string pattern;
    Fault fault;
    std::vector<std::string> names;
  };
  const Case kCases[] = {
      {.pattern = "*.log", .fault = Fault::kNone, .names = {N("a.LOG"), N("b.log")}},
      {.pattern = "?.LOG", .fault = Fault::kNone, .names = {N("a.LOG"), N("b.log")}},
      {.pattern = "*.*",
       .fault = Fault::kNone,
       .names = {N("TWIN"), N("Twin"), N("a.LOG"), N("b.log"), N("c.txt"), N("mail.mb"),
                 N("noext")}},
      {.pattern = "NOEXT.*", .fault = Fault::kNone, .names = {N("noext")}},
      {.pattern = "NOEXT.**",
       .fault = Fault::kNone,
       .names = {N("noext")}},  // more stars are one star
      {.pattern = "*",
       .fault = Fault::kNone,
       .names = {N("TWIN"), N("Twin"), N("a.LOG"), N("b.log"), N("c.txt"), N("mail.mb"),
                 N("noext")}},
      {.pattern = ".*", .fault = Fault::kNone, .names = {N(".hidden.log")}},
      {.pattern = "*.xyz", .fault = Fault::kNone, .names = {}},
      {.pattern = "SUB\\*.log",
       .fault = Fault::kNone,
       .names = {N("SUB\\x.LOG")}},  // the directory as written
      {.pattern = "nosuch\\*", .fault = Fault::kPathNotFound, .names = {}},
      {.pattern = "mail.mb\\*", .fault = Fault::kPathNotFound, .names = {}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> names = {"stale"};
    EXPECT_EQ(this->host().files.Match(N(c.pattern), &names), c.fault) << c.pattern;
    EXPECT_EQ(names, c.names) << c.pattern;
  }

  std::vector<std::string> names;
  ASSERT_EQ(this->host().files.Match(N("*.LOG"), &names), Fault::kNone);
  for (const std::string& name : names)
    EXPECT_EQ(this->host().files.Remove(name), Fault::kNone) << name;
  EXPECT_EQ(this->host().files.Remove(N("a.log")), Fault::kNotFound);
  EXPECT_EQ(this->host().files.Remove(N("twin")), Fault::kNotFound);  // ambiguous: neither goes
  EXPECT_EQ(this->host().files.Remove(N("SUB")), Fault::kAccessDenied);
  EXPECT_EQ(this->host().files.Remove(N("nosuch\\x")), Fault::kPathNotFound);
  EXPECT_EQ(this->side.Files(),
            (std::vector<std::string>{".hidden.log", "Sub/Inner.TXT", "Sub/x.LOG", "TWIN", "Twin",
                                      "c.txt", "mail.mb", "noext"}));
}

// The whole contents swapped at once under the spelling already on the
// disk: a reader that has the old file open keeps reading the old one, and
// no temporary file is left.
TYPED_TEST(FileSystemContractTest, ReplaceFileIsAtomicAndKeepsTheSpelling) {
  this->side.Put("tavelo.DAT", "41\r\n");
  Handle old = -1;
  ASSERT_EQ(
      test::OpenHandle(this->host().files, this->N("TAVELO.dat"), {.access = Access::kRead}, &old),
      Fault::kNone);
  FileId before, after;
  ASSERT_EQ(this->host().files.IdentifyName(this->N("TAVELO.dat"), &before), Fault::kNone);

  EXPECT_EQ(this->host().files.ReplaceFile(this->N("TAVELO.dat"), "42\r\n", ""), Fault::kNone);
  EXPECT_EQ(this->side.Get("tavelo.DAT"), "42\r\n");
  ASSERT_EQ(this->host().files.IdentifyName(this->N("TAVELO.dat"), &after), Fault::kNone);
  EXPECT_NE(before, after);
  char buffer[8];
  std::size_t done = 0;
  EXPECT_EQ(this->host().files.ReadAt(old, 0, buffer, sizeof buffer, &done), Fault::kNone);
  EXPECT_EQ(std::string(buffer, done), "41\r\n");
  EXPECT_EQ(this->host().files.Close(old), Fault::kNone);

  EXPECT_EQ(this->host().files.ReplaceFile(this->N("sub\\State.Dat"), "1\r\n", ""), Fault::kNone);
  EXPECT_EQ(this->host().files.ReplaceFile(this->N("twin"), "3", ""),
            Fault::kNone);  // ambiguous: a new one
  EXPECT_EQ(this->host().files.ReplaceFile(this->N("nosuch\\State.Dat"), "1", ""),
            Fault::kPathNotFound);
  EXPECT_EQ(this->host().files.ReplaceFile(this->N("sub"), "1", ""), Fault::kAccessDenied);
  EXPECT_EQ(this->side.Files(),
            (std::vector<std::string>{"Sub/Inner.TXT", "Sub/State.Dat", "TWIN", "Twin", "mail.mb",
                                      "tavelo.DAT", "twin"}));
  EXPECT_EQ(this->side.Get("Sub/State.Dat"), "1\r\n");
  EXPECT_EQ(this->side.Get("Twin"), "first");
  EXPECT_EQ(this->side.Get("twin"), "3");
}

// A file written like another takes that one's owner, new or not, and
// nothing of a model that is missing or no regular file; a link of
// another user planted as the model lends no owner either.
TYPED_TEST(FileSystemContractTest, ReplaceLikeAnotherFileTakesItsOwner) {
  if (!this->side.OtherUsers()) GTEST_SKIP() << "needs root: files of another user";
  this->side.Put("tavelo.dat", "41\r\n");
  this->side.SetOwner("tavelo.dat", TypeParam::kOtherUser);
  this->side.Put("old.mis", "1");
  const std::optional<uint32_t> own = this->side.Owner("old.mis");
  this->side.Put("theirs", "2");
  this->side.SetOwner("theirs", TypeParam::kOtherUser + 1);
  this->side.PlantLink("planted", "theirs", true);
  struct Case {
    std::string name, model;
    std::optional<uint32_t> owner;
  };
  const Case kCases[] = {
      {.name = "New.mis", .model = "TAVELO.DAT", .owner = TypeParam::kOtherUser},
      {.name = "old.mis", .model = "TAVELO.DAT", .owner = TypeParam::kOtherUser},
      {.name = "none.mis", .model = "nosuch", .owner = own},
      {.name = "dir.mis", .model = "Sub", .owner = own},
      {.name = "link.mis", .model = "planted", .owner = own},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(this->host().files.ReplaceFile(this->N(c.name), "42\r\n", this->N(c.model)),
              Fault::kNone)
        << c.name;
    EXPECT_EQ(this->side.Get(c.name), "42\r\n") << c.name;
    EXPECT_EQ(this->side.Owner(c.name), c.owner) << c.name;
  }
}

// A file written like another replaces an old one without write
// permission (another user's run left it), where the plain replace
// refuses it as read-only; the new file has the model's permissions.
TYPED_TEST(FileSystemContractTest, ReplaceLikeAnotherFileReplacesAReadOnlyOne) {
  this->side.Put("state.dat", "41\r\n");
  this->side.Put("count.mis", "1");
  this->side.MakeReadOnly("count.mis");
  const std::string name = this->N("COUNT.MIS");
  const std::string model = this->N("STATE.DAT");
  const std::optional<std::vector<Fault>> faults =
      this->side.Unprivileged([&name, &model](Host& host) {
        return std::vector<Fault>{host.files.ReplaceFile(name, "2", ""),
                                  host.files.ReplaceFile(name, "3", model)};
      });
  if (!faults) GTEST_SKIP() << "cannot drop to user 65534";
  std::vector<std::string> names;
  for (Fault f : *faults) names.push_back(FaultName(f));
  EXPECT_EQ(names, (std::vector<std::string>{"access denied", "none"}));
  EXPECT_EQ(this->side.Get("count.mis"), "3");
  EXPECT_EQ(this->host().files.ReplaceFile(name, "4", ""), Fault::kNone);
  EXPECT_EQ(this->side.Get("count.mis"), "4");
}

// A file without write permission is a read-only file: read, but not
// opened for writing, not deleted and not replaced.
TYPED_TEST(FileSystemContractTest, ReadOnlyFileIsNeitherDeletedNorReplaced) {
  this->side.Put("locked.dat", "1");
  this->side.MakeReadOnly("locked.dat");
  const std::string name = this->N("LOCKED.DAT");
  const std::optional<std::vector<Fault>> faults = this->side.Unprivileged([&name](Host& host) {
    std::vector<Fault> got;
    Handle h = -1;
    got.push_back(test::OpenHandle(host.files, name, {.access = Access::kWrite}, &h));
    got.push_back(test::OpenHandle(host.files, name, {.access = Access::kReadWrite}, &h));
    got.push_back(test::OpenHandle(host.files, name, {.access = Access::kAppend}, &h));
    const Fault read = test::OpenHandle(host.files, name, {.access = Access::kRead}, &h);
    got.push_back(read);
    if (read == Fault::kNone) host.files.Close(h);
    got.push_back(host.files.Remove(name));
    got.push_back(host.files.ReplaceFile(name, "2", ""));
    got.push_back(test::CreateFile(host.files, name));  // there already: left as it is
    return got;
  });
  if (!faults) GTEST_SKIP() << "cannot drop to user 65534";
  std::vector<std::string> names;
  for (Fault f : *faults) names.push_back(FaultName(f));
  EXPECT_EQ(names, (std::vector<std::string>{"access denied", "access denied", "access denied",
                                             "none", "access denied", "access denied", "none"}));
  EXPECT_EQ(this->side.Get("locked.dat"), "1");
}

// A missing name is created with the spelling given (in a directory reached
// by a case variant too); an existing file, or one that differs only in
// case, is left as it is.
TYPED_TEST(FileSystemContractTest, CreateKeepsTheSpellingGivenAndLeavesExistingFiles) {
  struct Case {
    std::string name;
    Fault fault;
  };
  const Case kCases[] = {
      {.name = "New.Log", .fault = Fault::kNone},
      {.name = "MAIL.MB", .fault = Fault::kNone},
      {.name = "sub\\Report.TXT", .fault = Fault::kNone},
      {.name = "twin", .fault = Fault::kNone},  // missing as named: a third spelling
      {.name = "nosuch\\x", .fault = Fault::kPathNotFound},
      {.name = "SUB", .fault = Fault::kAccessDenied},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(test::CreateFile(this->host().files, this->N(c.name)), c.fault) << c.name;
  }
  EXPECT_EQ(this->side.Files(),
            (std::vector<std::string>{"New.Log", "Sub/Inner.TXT", "Sub/Report.TXT", "TWIN", "Twin",
                                      "mail.mb", "twin"}));
  EXPECT_EQ(this->side.Get("mail.mb"), "base");
  EXPECT_EQ(this->side.Get("New.Log"), "");
}

// Transfers at positions: a write past the end leaves a gap of NUL bytes, a
// read at the end comes back short, the length and identity follow the
// file; a handle does only what it was opened for, and is gone once closed.
TYPED_TEST(FileSystemContractTest, TransfersAtPositions) {
  FileSystem& files = this->host().files;
  Opened opened;
  ASSERT_EQ(files.Open(this->N("MAIL.MB"), {.access = Access::kReadWrite}, &opened), Fault::kNone);
  EXPECT_FALSE(opened.characterDevice);
  EXPECT_EQ(opened.jobLimit, 0);
  Handle h = opened.handle;
  std::size_t done = 0;
  EXPECT_EQ(files.WriteAt(h, 6, "XY", 2, &done), Fault::kNone);
  EXPECT_EQ(done, 2u);
  int64_t length = 0;
  EXPECT_EQ(files.Length(h, &length), Fault::kNone);
  EXPECT_EQ(length, 8);
  char buf[16];
  EXPECT_EQ(files.ReadAt(h, 2, buf, sizeof buf, &done), Fault::kNone);
  EXPECT_EQ(std::string(buf, done), std::string("se\0\0XY", 6));
  EXPECT_EQ(files.ReadAt(h, 100, buf, sizeof buf, &done), Fault::kNone);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(files.Truncate(h, 3), Fault::kNone);
  EXPECT_EQ(files.Length(h, &length), Fault::kNone);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(files.Sync(h), Fault::kNone);
  FileId byHandle, byName;
  EXPECT_EQ(files.Identify(h, &byHandle, nullptr), Fault::kNone);
  EXPECT_EQ(files.IdentifyName(this->N("mail.MB"), &byName), Fault::kNone);
  EXPECT_EQ(byHandle, byName);
  EXPECT_EQ(files.Close(h), Fault::kNone);
  EXPECT_EQ(files.Close(h), Fault::kIo);  // gone
  EXPECT_EQ(this->side.Get("mail.mb"), "bas");

  // Access as opened.
  Handle r = -1, w = -1;
  ASSERT_EQ(test::OpenHandle(files, this->N("mail.mb"), {.access = Access::kRead}, &r),
            Fault::kNone);
  ASSERT_EQ(test::OpenHandle(files, this->N("mail.mb"), {.access = Access::kWrite}, &w),
            Fault::kNone);
  EXPECT_EQ(files.WriteAt(r, 0, "z", 1, &done), Fault::kAccessDenied);
  EXPECT_EQ(files.ReadAt(w, 0, buf, 1, &done), Fault::kAccessDenied);
  EXPECT_EQ(files.Truncate(r, 0), Fault::kAccessDenied);
  files.Close(r);
  files.Close(w);
  EXPECT_EQ(this->side.Get("mail.mb"), "bas");
  EXPECT_EQ(files.IdentifyName(this->N("none"), &byName), Fault::kNotFound);
  EXPECT_EQ(files.IdentifyName(this->N("none\\x"), &byName), Fault::kPathNotFound);
}

// A message text (a shared file opened for reading) is read as it stood at
// its open: a rewrite, a cut or a removal after the open changes nothing
// of what the handle reads, and the next open reads the file as it is then.
TYPED_TEST(FileSystemContractTest, AMessageTextIsReadAsItStoodAtItsOpen) {
  FileSystem& files = this->host().files;
  struct Row {
    const char* name;
    std::function<void(TypeParam& side)> change;
    const char* after;  // what the next open reads, nullptr: no such file
  };
  const Row kRows[] = {
      {.name = "rewritten",
       .change = [](TypeParam& side) { side.Put("42", "a new text"); },
       .after = "a new text"},
      {.name = "cut", .change = [](TypeParam& side) { side.Put("42", ""); }, .after = ""},
      {.name = "removed", .change = [](TypeParam& side) { side.Remove("42"); }, .after = nullptr},
  };
  const OpenOptions text{.access = Access::kRead, .role = FileRole::kShared, .noFollow = true};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    this->side.Put("42", "text of 42");
    Handle h = -1;
    ASSERT_EQ(test::OpenHandle(files, this->N("42"), text, &h), Fault::kNone);
    row.change(this->side);
    int64_t length = 0;
    EXPECT_EQ(files.Length(h, &length), Fault::kNone);
    EXPECT_EQ(length, 10);
    char buf[32];
    std::size_t done = 0;
    EXPECT_EQ(files.ReadAt(h, 5, buf, sizeof buf, &done), Fault::kNone);
    EXPECT_EQ(std::string(buf, done), "of 42");
    EXPECT_EQ(files.Close(h), Fault::kNone);
    const Fault again = test::OpenHandle(files, this->N("42"), text, &h);
    if (row.after == nullptr) {
      EXPECT_EQ(again, Fault::kNotFound);
      continue;
    }
    ASSERT_EQ(again, Fault::kNone);
    EXPECT_EQ(files.ReadAt(h, 0, buf, sizeof buf, &done), Fault::kNone);
    EXPECT_EQ(std::string(buf, done), row.after);
    files.Close(h);
  }
}

// The null device: writes vanish, reads give nothing, nothing reaches the
// console.
TYPED_TEST(FileSystemContractTest, NullDevice) {
  FileSystem& files = this->host().files;
  Opened null;
  ASSERT_EQ(files.OpenDevice(Device::kNull, &null), Fault::kNone);
  EXPECT_TRUE(null.characterDevice);
  const Handle h = null.handle;
  std::size_t done = 0;
  EXPECT_EQ(files.WriteAt(h, 0, "gone", 4, &done), Fault::kNone);
  EXPECT_EQ(done, 4u);
  char buf[4];
  EXPECT_EQ(files.ReadAt(h, 0, buf, sizeof buf, &done), Fault::kNone);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(files.Sync(h), Fault::kNone);
  EXPECT_EQ(this->host().printers.PrinterStatus(h), Fault::kNone);
  EXPECT_EQ(files.Close(h), Fault::kNone);
  EXPECT_EQ(this->side.Output(), "");
}

// Match takes regular files and the links that lead to one; a dangling
// link, a directory and hidden files stay out.
TYPED_TEST(FileSystemContractTest, MatchTakesLinksToRegularFiles) {
  for (const char* f : {"a.LOG", "b.log", "c.txt", "noext", ".hidden.log", "Sub/x.LOG"}) {
    this->side.Put(f, "x");
  }
  this->side.MakeDirectory("d.log");
  this->side.PlantLink("link.log", "b.log", false);
  this->side.PlantLink("dangling.log", "nowhere", false);
  const auto N = [this](const std::string& name) { return this->N(name); };
  struct Case {
    std::string pattern;
    std::vector<std::string> names;
  };
  const Case kCases[] = {
      {.pattern = "*.log", .names = {N("a.LOG"), N("b.log"), N("link.log")}},
      {.pattern = "?.LOG", .names = {N("a.LOG"), N("b.log")}},
      {.pattern = "*.*",
       .names = {N("TWIN"), N("Twin"), N("a.LOG"), N("b.log"), N("c.txt"), N("link.log"),
                 N("mail.mb"), N("noext")}},
      {.pattern = "LINK.*", .names = {N("link.log")}},
      {.pattern = "dangling.*", .names = {}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> names = {"stale"};
    EXPECT_EQ(this->host().files.Match(N(c.pattern), &names), Fault::kNone) << c.pattern;
    EXPECT_EQ(names, c.names) << c.pattern;
  }
}

// Every name of an open file counts, as it stands: a second name (a hard
// link) made or removed while the file is open shows in its name count at
// once, in another directory too, while its identity stays; a symbolic
// link is no name of the file, and its absolute path is the file's own. A
// device has one name.
TYPED_TEST(FileSystemContractTest, NamesOfAnOpenFile) {
  FileSystem& files = this->host().files;
  FileId first;
  const auto names = [&](Handle h) {
    FileId id;
    int count = 0;
    EXPECT_EQ(files.Identify(h, &id, &count), Fault::kNone);
    EXPECT_EQ(id, first);
    return count;
  };
  this->side.Put("LOG.TXT", "log");
  Handle log = -1;
  ASSERT_EQ(test::OpenHandle(files, this->N("log.txt"), {.access = Access::kAppend}, &log),
            Fault::kNone);
  ASSERT_EQ(files.Identify(log, &first, nullptr), Fault::kNone);
  EXPECT_EQ(names(log), 1);
  this->side.SecondName("LOG.TXT", "1051");
  EXPECT_EQ(names(log), 2);
  this->side.SecondName("LOG.TXT", "Sub/1052");
  EXPECT_EQ(names(log), 3);
  this->side.Remove("Sub/1052");
  EXPECT_EQ(names(log), 2);

  this->side.PlantLink("link.txt", "1051", false);
  Handle viaLink = -1;
  ASSERT_EQ(test::OpenHandle(files, this->N("LINK.TXT"), {.access = Access::kRead}, &viaLink),
            Fault::kNone);
  EXPECT_EQ(names(viaLink), 2);
  EXPECT_EQ(files.AbsolutePath(this->N("link.txt")), files.AbsolutePath(this->N("1051")));
  EXPECT_NE(files.AbsolutePath(this->N("link.txt")), files.AbsolutePath(this->N("LOG.TXT")));
  EXPECT_EQ(files.AbsolutePath(this->N("Sub/inner.txt")),
            files.AbsolutePath(this->side.Directory()) + "/Sub/Inner.TXT");
  files.Close(viaLink);
  files.Close(log);

  Handle null = -1;
  ASSERT_EQ(test::OpenDeviceHandle(files, Device::kNull, &null), Fault::kNone);
  ASSERT_EQ(files.Identify(null, &first, nullptr), Fault::kNone);
  EXPECT_EQ(names(null), 1);
  files.Close(null);
}

// A name is removed through any spelling that reaches it alone.
TYPED_TEST(FileSystemContractTest, RemoveByNameWithoutRegardToCase) {
  FileSystem& files = this->host().files;
  this->side.Put("Report.LOG", "x");
  EXPECT_EQ(files.Remove(this->N("report.log")), Fault::kNone);
  EXPECT_EQ(files.Remove(this->N("report.log")), Fault::kNotFound);
  EXPECT_EQ(files.Remove(this->N("twin")), Fault::kNotFound);  // ambiguous: removes neither
  EXPECT_EQ(files.Remove(this->N("SUB")), Fault::kAccessDenied);
  EXPECT_EQ(files.Remove(this->N("nosuch\\x")), Fault::kPathNotFound);
  EXPECT_EQ(this->side.Files(),
            (std::vector<std::string>{"Sub/Inner.TXT", "TWIN", "Twin", "mail.mb"}));
}

// Every kind of lock another process can hold on the whole of a file read
// or written whole: for reading only a write lock refuses the open, for
// writing any lock.
TYPED_TEST(FileSystemContractTest, EveryLockKindMeetsTheOpenOfAFileReadWhole) {
  this->side.Put("mail.mb", std::string(2048, 'm'));
  struct Case {
    LockKind kind;
    Fault read, write;
  };
  const Case kCases[] = {
      {.kind = LockKind::kOfdWrite,
       .read = Fault::kSharingViolation,
       .write = Fault::kSharingViolation},
      {.kind = LockKind::kPosixWrite,
       .read = Fault::kSharingViolation,
       .write = Fault::kSharingViolation},
      {.kind = LockKind::kFlockExclusive,
       .read = Fault::kSharingViolation,
       .write = Fault::kSharingViolation},
      {.kind = LockKind::kOfdRead, .read = Fault::kNone, .write = Fault::kSharingViolation},
      {.kind = LockKind::kPosixRead, .read = Fault::kNone, .write = Fault::kSharingViolation},
      {.kind = LockKind::kFlockShared, .read = Fault::kNone, .write = Fault::kSharingViolation},
  };
  FileSystem& files = this->host().files;
  for (const Case& c : kCases) {
    SCOPED_TRACE(LockKindName(c.kind));
    const std::unique_ptr<Hold> hold = this->side.HoldByOther("mail.mb", c.kind, 0, 0);
    ASSERT_TRUE(hold->held());
    for (Access a : {Access::kRead, Access::kWrite, Access::kReadWrite}) {
      Handle h = -1;
      const Fault f = test::OpenHandle(files, this->N("MAIL.MB"), {.access = a}, &h);
      EXPECT_EQ(f, a == Access::kRead ? c.read : c.write) << "access " << static_cast<int>(a);
      if (f == Fault::kNone) files.Close(h);
    }
  }
}

// Record writes test the bytes they write, on a handle of a file opened
// whole too, flock locks included; other writes were tested at the open
// and are not refused.
TYPED_TEST(FileSystemContractTest, RecordWritesToLockedBytes) {
  this->side.Put("mail.mb", std::string(2048, 'm'));
  FileSystem& files = this->host().files;
  Handle h = -1;
  ASSERT_EQ(test::OpenHandle(files, this->N("mail.mb"), {.access = Access::kReadWrite}, &h),
            Fault::kNone);
  std::size_t done = 0;
  char buf[16];
  {
    const std::unique_ptr<Hold> slot =
        this->side.HoldByOther("mail.mb", LockKind::kOfdWrite, 512, 512);
    ASSERT_TRUE(slot->held());
    EXPECT_EQ(files.WriteRecordAt(h, 1020, "abcdefgh", 8, &done), Fault::kLockViolation);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(files.WriteRecordAt(h, 1024, "abcdefgh", 8, &done), Fault::kNone);
    EXPECT_EQ(files.ReadAt(h, 600, buf, sizeof buf, &done), Fault::kNone);
    EXPECT_EQ(files.WriteAt(h, 1000, "12", 2, &done), Fault::kNone);
  }
  {
    const std::unique_ptr<Hold> whole =
        this->side.HoldByOther("mail.mb", LockKind::kFlockShared, 0, 0);
    ASSERT_TRUE(whole->held());
    EXPECT_EQ(files.WriteRecordAt(h, 0, "z", 1, &done), Fault::kLockViolation);
  }
  EXPECT_EQ(files.WriteRecordAt(h, 1020, "abcdefgh", 8, &done), Fault::kNone);
  files.Close(h);
  EXPECT_EQ(this->side.Get("mail.mb").value_or("").substr(996, 40),
            "mmmm12" + std::string(18, 'm') + "abcdefghefghmmmm");
}

// Another program's lock: a write lock keeps every open out, a read lock
// keeps out the opens that write; record writes to a file opened before
// the lock are refused while it is held, other writes were tested at the
// open and go through.
TYPED_TEST(FileSystemContractTest, HeldFileGivesASharingViolation) {
  Handle h = -1;
  ASSERT_EQ(
      test::OpenHandle(this->host().files, this->N("mail.mb"), {.access = Access::kReadWrite}, &h),
      Fault::kNone);
  for (const bool writeLock : {true, false}) {
    SCOPED_TRACE(writeLock ? "write lock" : "read lock");
    const std::unique_ptr<Hold> hold = this->side.HoldByOther("mail.mb", writeLock);
    ASSERT_TRUE(hold->held());
    // (the write lock's turn comes first and leaves its "W" at the end)
    EXPECT_EQ(this->ReadThrough("MAIL.MB"), writeLock ? "<sharing violation>" : "basW");
    EXPECT_EQ(this->ReadThrough("MAIL.MB", Access::kWrite), "<sharing violation>");
    EXPECT_EQ(this->ReadThrough("MAIL.MB", Access::kReadWrite), "<sharing violation>");
    EXPECT_EQ(this->ReadThrough("MAIL.MB", Access::kAppend), "<sharing violation>");
    std::size_t done = 1;
    EXPECT_EQ(this->host().files.WriteRecordAt(h, 0, "B", 1, &done), Fault::kLockViolation);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(this->host().files.WriteAt(h, 3, writeLock ? "W" : "R", 1, &done), Fault::kNone);
    EXPECT_EQ(done, 1u);
  }
  // Released: the record write goes through.
  std::size_t done = 0;
  EXPECT_EQ(this->host().files.WriteRecordAt(h, 0, "B", 1, &done), Fault::kNone);
  EXPECT_EQ(this->host().files.Close(h), Fault::kNone);
  EXPECT_EQ(this->ReadThrough("MAIL.MB", Access::kReadWrite), "BasR");
}

// Locks count where they lie. A file of records (the base) meets at its
// open, and at the check that stands in for an open, only a lock on the
// whole file; a lock on a byte range keeps out the transfers that touch its
// bytes (for reading a write lock, for writing any lock). A file read whole
// meets every lock at its open. The base has four slots of 512 bytes; the
// transfers go through handles opened before the lock was taken.
TYPED_TEST(FileSystemContractTest, LocksCountWhereTheyLie) {
  struct Row {
    const char* name;
    LockKind kind;
    int64_t start = 0;
    int64_t length = 0;
    // What each access meets: the record opens for reading and for
    // writing, the open of a file read whole, the check of a handle kept
    // open for reading, the reads of the header and of record 3 through
    // it, and through a handle kept open for writing the record writes of
    // the hold counter (header bytes 7 and 8) and of record 3's status byte.
    std::string expected;
  };
  const std::string kFree = "open:none/none whole:none kept:none read:none/none write:none/none";
  const Row kRows[] = {
      {.name = "write lock on record 3",
       .kind = LockKind::kOfdWrite,
       .start = 1024,
       .length = 512,
       .expected = "open:none/none whole:sharing violation kept:none read:none/lock violation "
                   "write:none/lock violation"},
      {.name = "read lock on record 3",
       .kind = LockKind::kPosixRead,
       .start = 1024,
       .length = 512,
       .expected = "open:none/none whole:none kept:none read:none/none write:none/lock violation"},
      {.name = "lockf on the header",
       .kind = LockKind::kLockf,
       .start = 0,
       .length = 9,
       .expected = "open:none/none whole:sharing violation kept:none read:lock violation/none "
                   "write:lock violation/none"},
      {.name = "write lock from 0 short of the end",
       .kind = LockKind::kOfdWrite,
       .start = 0,
       .length = 2000,
       .expected = "open:none/none whole:sharing violation kept:none read:lock violation/lock "
                   "violation write:lock violation/lock violation"},
      {.name = "write lock from 0 to the end",
       .kind = LockKind::kOfdWrite,
       .expected = "open:sharing violation/sharing violation whole:sharing violation kept:sharing "
                   "violation read:lock violation/lock violation write:lock violation/lock "
                   "violation"},
      {.name = "POSIX write lock over every byte",
       .kind = LockKind::kPosixWrite,
       .start = 0,
       .length = 4096,
       .expected = "open:sharing violation/sharing violation whole:sharing violation kept:sharing "
                   "violation read:lock violation/lock violation write:lock violation/lock "
                   "violation"},
      {.name = "read lock over every byte",
       .kind = LockKind::kOfdRead,
       .start = 0,
       .length = 2048,
       .expected = "open:none/sharing violation whole:none kept:none read:none/none write:lock "
                   "violation/lock violation"},
      // flock, which fcntl cannot see, is met where the whole file is tested.
      {.name = "flock LOCK_EX",
       .kind = LockKind::kFlockExclusive,
       .expected = "open:sharing violation/sharing violation whole:sharing violation kept:sharing "
                   "violation read:none/none write:none/none"},
      {.name = "flock LOCK_SH",
       .kind = LockKind::kFlockShared,
       .expected = "open:none/sharing violation whole:none kept:none read:none/none "
                   "write:none/none"},
  };
  this->side.Put("mail.mb", std::string(2048, 'm'));
  Host& host = this->host();
  const std::string name = this->N("mail.mb");
  // A fault's name; a record open that succeeds is closed again.
  const auto open = [&](Access access, bool records) {
    Handle h = -1;
    const Fault f = records ? test::OpenHandle(host.files, name,
                                               {.access = access, .role = FileRole::kRecords}, &h)
                            : test::OpenHandle(host.files, name, {.access = access}, &h);
    if (f == Fault::kNone) host.files.Close(h);
    return std::string(FaultName(f));
  };
  const auto read = [&](Handle h, int64_t offset, std::size_t count) {
    char buffer[512];
    std::size_t done = 99;
    const Fault f = host.files.ReadAt(h, offset, buffer, count, &done);
    EXPECT_EQ(done, f == Fault::kNone ? count : 0u);
    return std::string(FaultName(f));
  };
  const auto write = [&](Handle h, int64_t offset, std::size_t count) {
    std::size_t done = 99;
    const Fault f = host.files.WriteRecordAt(h, offset, "\0\0", count, &done);
    EXPECT_EQ(done, f == Fault::kNone ? count : 0u);
    return std::string(FaultName(f));
  };
  const auto outcomes = [&](Handle reading, Handle writing) {
    bool same = false;
    const Fault kept = host.files.StillOpenAs(reading, this->side.Plain("mail.mb"), &same);
    EXPECT_TRUE(same);
    return "open:" + open(Access::kRead, true) + "/" + open(Access::kReadWrite, true) +
           " whole:" + open(Access::kRead, false) + " kept:" + FaultName(kept) +
           " read:" + read(reading, 0, 9) + "/" + read(reading, 1024, 471) +
           " write:" + write(writing, 7, 2) + "/" + write(writing, 1024 + 9, 1);
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Handle reading = -1, writing = -1;
    ASSERT_EQ(test::OpenHandle(host.files, name,
                               {.access = Access::kRead, .role = FileRole::kRecords}, &reading),
              Fault::kNone);
    ASSERT_EQ(test::OpenHandle(host.files, name,
                               {.access = Access::kReadWrite, .role = FileRole::kRecords},
                               &writing),
              Fault::kNone);
    {
      const std::unique_ptr<Hold> hold =
          this->side.HoldByOther("mail.mb", row.kind, row.start, row.length);
      ASSERT_TRUE(hold->held());
      EXPECT_EQ(outcomes(reading, writing), row.expected);
    }
    // Released, nothing is in the way any more.
    EXPECT_EQ(outcomes(reading, writing), kFree);
    host.files.Close(reading);
    host.files.Close(writing);
  }
  EXPECT_EQ(this->side.Get("mail.mb").value_or("").size(), 2048u);
}

const char* FindingName(Finding f) {
  switch (f) {
    case Finding::kForeignLink: return "foreign link";
    case Finding::kForeignSecondName: return "foreign second name";
    case Finding::kFifo: return "FIFO";
    case Finding::kCharacterDevice: return "character device";
    case Finding::kBlockDevice: return "block device";
    case Finding::kSocket: return "socket";
    case Finding::kDirectory: return "directory";
    case Finding::kProcessFileLimit: return "process limit";
    case Finding::kSystemFileLimit: return "system limit";
    case Finding::kNone: break;
  }
  return "";
}

// "<fault: what the host found>" for a fault, and the finding only when
// the host recorded one for this call.
std::string Outcome(Host& host, Fault f, uint64_t before) {
  if (f == Fault::kNone) return "";
  const SystemError e = host.files.LastSystemError();
  const std::string found = e.count != before ? FindingName(e.finding) : "";
  return std::string("<") + FaultName(f) + (found.empty() ? "" : ": " + found) + ">";
}

// A file the program must find regular (the state file) is refused without
// waiting when it is anything else, and the host says what it is; the files
// shared with the BBS are refused as missing, as before; an open that takes
// any file opens a FIFO or device as a device.
TYPED_TEST(FileSystemContractTest, OnlyRegularFilesWhereTheyMustBe) {
  this->side.MakeSpecial("fifo", Finding::kFifo);
  this->side.MakeSpecial("zero", Finding::kCharacterDevice);
  this->side.MakeSpecial("sock", Finding::kSocket);
  this->side.MakeSpecial("dir", Finding::kDirectory);
  struct Row {
    const char* name;
    std::string unshared;  // FileRole::kUnshared: what it reads, or its fault
    std::string shared;    // FileRole::kShared
    std::string any;       // FileRole::kAny
  };
  const Row rows[] = {
      {.name = "MAIL.MB", .unshared = "base", .shared = "base", .any = "base"},
      {.name = "fifo",
       .unshared = "<not a regular file: FIFO>",
       .shared = "<not found>",
       .any = "<device>"},
      {.name = "zero",
       .unshared = "<not a regular file: character device>",
       .shared = "<not found>",
       .any = "<device>"},
      {.name = "sock",
       .unshared = "<not a regular file: socket>",
       .shared = "<not found>",
       .any = "<no device>"},
      {.name = "dir",
       .unshared = "<not a regular file: directory>",
       .shared = "<not found>",
       .any = "<access denied>"},
      {.name = "missing", .unshared = "<not found>", .shared = "<not found>", .any = "<not found>"},
  };
  Host& host = this->host();
  for (const Row& r : rows) {
    const std::string name = this->N(r.name);
    const auto through = [&](FileRole role) {
      const uint64_t before = host.files.LastSystemError().count;
      Opened opened;
      const Fault f = host.files.Open(name, {.access = Access::kRead, .role = role}, &opened);
      if (f != Fault::kNone) return Outcome(host, f, before);
      // A device is not read: a FIFO whose writer never writes would wait.
      if (opened.characterDevice) {
        host.files.Close(opened.handle);
        return std::string("<device>");
      }
      char buffer[8];
      std::size_t done = 0;
      host.files.ReadAt(opened.handle, 0, buffer, sizeof buffer, &done);
      host.files.Close(opened.handle);
      return std::string(buffer, done);
    };
    EXPECT_EQ(through(FileRole::kUnshared), r.unshared) << r.name;
    EXPECT_EQ(through(FileRole::kShared), r.shared) << r.name;
    EXPECT_EQ(through(FileRole::kAny), r.any) << r.name;
  }
}

// The board's own names as links another user planted, leading to files
// that are not theirs: no role reads or changes such a file through a
// symbolic link; through a second name (a hard link) a file is read but
// never written; links of the files' own user work.
TYPED_TEST(FileSystemContractTest, PlantedLinksAreNotFollowed) {
  if (!this->side.OtherUsers()) GTEST_SKIP() << "needs root: files of another user";
  this->side.MakeDirectory("Away");
  this->side.MakeDirectory("Bbs");
  for (const char* f :
       {"Away/state", "Away/log", "Away/base", "Bbs/state", "Bbs/log", "Bbs/base"}) {
    this->side.Put(f, "theirs");
  }
  for (const char* f : {"Bbs", "Bbs/state", "Bbs/log", "Bbs/base"}) {
    this->side.SetOwner(f, TypeParam::kOtherUser);
  }
  Host& host = this->host();
  // The three roles: the state read, checked and rewritten, the log opened
  // for appending and written, the base opened for reading and for writing.
  const auto roles = [&](const std::string& prefix) {
    std::vector<std::string> got;
    const auto note = [&](const std::function<Fault()>& op) {
      const uint64_t before = host.files.LastSystemError().count;
      got.push_back(Outcome(host, op(), before));
    };
    Handle h = -1;
    const auto openClose = [&](Fault f) {
      if (f == Fault::kNone) host.files.Close(h);
      return f;
    };
    note([&] {
      return openClose(
          test::OpenHandle(host.files, this->N(prefix + "state"), {.access = Access::kRead}, &h));
    });
    note([&] { return host.files.CheckReplace(this->N(prefix + "state")); });
    note([&] { return host.files.ReplaceFile(this->N(prefix + "state"), "1050\r\n", ""); });
    note([&] {
      Opened log;
      Fault f = host.files.Open(this->N(prefix + "log"),
                                {.access = Access::kAppend, .create = true}, &log);
      if (f != Fault::kNone) return f;
      std::size_t done = 0;
      f = host.files.WriteAt(log.handle, 0, "report", 6, &done);
      host.files.Close(log.handle);
      return f;
    });
    note([&] {
      return openClose(test::OpenHandle(host.files, this->N(prefix + "base"),
                                        {.access = Access::kRead, .role = FileRole::kShared}, &h));
    });
    note([&] {
      return openClose(test::OpenHandle(host.files, this->N(prefix + "base"),
                                        {.access = Access::kReadWrite, .role = FileRole::kShared},
                                        &h));
    });
    return got;
  };
  for (const char* f : {"state", "log", "base"}) {
    this->side.PlantLink(std::string("sym") + f, std::string("Away/") + f, true);
    this->side.SecondName(std::string("Away/") + f, std::string("hard") + f);
    this->side.PlantLink(std::string("own") + f, std::string("Bbs/") + f, true);
  }
  for (const char* f : {"Away/state", "Away/log", "Away/base"}) {
    this->side.SetOwner(f, TypeParam::kOtherUser + 1);
  }
  const std::string link = "<link refused: foreign link>";
  const std::string name = "<link refused: foreign second name>";
  EXPECT_EQ(roles("sym"), (std::vector<std::string>{link, link, link, link, link, link}));
  EXPECT_EQ(roles("hard"), (std::vector<std::string>{"", name, name, name, "", name}));
  EXPECT_EQ(roles("own"), (std::vector<std::string>(6, "")));
  for (const char* f : {"Away/state", "Away/log", "Away/base"}) {
    EXPECT_EQ(this->side.Get(f), "theirs") << f;
  }
  EXPECT_EQ(this->side.Get("Bbs/state"), "1050\r\n");
  EXPECT_EQ(this->side.Get("Bbs/log"), "theirsreport");
}

TYPED_TEST(FileSystemContractTest, CheckReplaceForeseesTheReplace) {
  this->side.Put("state.dat", "1");
  this->side.MakeSpecial("fifo", Finding::kFifo);
  this->side.PlantLink("own.lnk", "Sub/Inner.TXT", false);
  this->ExpectCheckForeseesReplace({{"STATE.DAT", Fault::kNone, "state.dat"},
                                    {"new.dat", Fault::kNone, "new.dat"},
                                    {"own.lnk", Fault::kNone, "Sub/Inner.TXT"},
                                    {"nosuch\\x.dat", Fault::kPathNotFound, ""},
                                    {"Sub", Fault::kAccessDenied, ""},
                                    {"fifo", Fault::kNotRegular, ""}});
  EXPECT_EQ(this->side.Files(),
            (std::vector<std::string>{"Sub/Inner.TXT", "TWIN", "Twin", "fifo", "mail.mb", "new.dat",
                                      "own.lnk", "state.dat"}));
}

TYPED_TEST(FileSystemContractTest, CheckReplaceForeseesTheReplaceOfOtherUsersFiles) {
  if (!this->side.OtherUsers()) GTEST_SKIP() << "needs root: files of another user";
  this->side.Put("theirs.dat", "1");
  this->side.SetOwner("theirs.dat", TypeParam::kOtherUser);
  this->side.SecondName("theirs.dat", "second.dat");
  this->side.PlantLink("foreign.lnk", "mail.mb", true);
  this->ExpectCheckForeseesReplace({{"second.dat", Fault::kLinkRefused, ""},
                                    {"foreign.lnk", Fault::kLinkRefused, ""},
                                    {"theirs.dat", Fault::kLinkRefused, ""}});
  EXPECT_EQ(this->side.Get("theirs.dat"), "1");
  EXPECT_EQ(this->side.Get("mail.mb"), "base");
}

// A full file system: no temporary file fits, an existing file is rewritten
// in place, a new one cannot be made. A read-only one refuses the rewrite.
TYPED_TEST(FileSystemContractTest, CheckReplaceForeseesTheReplaceOnFullAndReadOnlyFileSystems) {
  if (!this->side.MountFileSystem("Full", false, true, {"state.dat"}) ||
      !this->side.MountFileSystem("Ro", true, false, {"state.dat"})) {
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  }
  this->ExpectCheckForeseesReplace({{"Full\\state.dat", Fault::kNone, "Full/state.dat"},
                                    {"Full\\new.dat", Fault::kDiskFull, ""},
                                    {"Ro\\state.dat", Fault::kWriteProtected, ""},
                                    {"Ro\\new.dat", Fault::kWriteProtected, ""}});
  EXPECT_EQ(this->side.Get("Ro/state.dat"), "mounted");
  EXPECT_EQ(this->host().files.FileSystemType(this->N("Ro\\state.dat")), "tmpfs");
}

// An open that creates says whether its fault is the create's: a missing
// file that cannot be made (no room for a new file, a read-only file
// system) fails in the create; an existing file there fails in the open,
// or opens.
TYPED_TEST(FileSystemContractTest, AnOpenThatCreatesSaysWhetherTheCreateFailed) {
  if (!this->side.MountFileSystem("Full", false, true, {"state.dat"}) ||
      !this->side.MountFileSystem("Ro", true, false, {"state.dat"})) {
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  }
  struct Case {
    std::string name;
    Fault fault;
    bool createFailed;
  };
  const Case kCases[] = {
      {.name = "Full\\new.log", .fault = Fault::kDiskFull, .createFailed = true},
      {.name = "Full\\state.dat", .fault = Fault::kNone, .createFailed = false},
      {.name = "Ro\\new.log", .fault = Fault::kWriteProtected, .createFailed = true},
      {.name = "Ro\\state.dat", .fault = Fault::kWriteProtected, .createFailed = false},
  };
  for (const Case& c : kCases) {
    Opened opened;
    EXPECT_EQ(this->host().files.Open(this->N(c.name), {.access = Access::kAppend, .create = true},
                                      &opened),
              c.fault)
        << c.name;
    EXPECT_EQ(opened.createFailed, c.createFailed) << c.name;
    if (c.fault == Fault::kNone) this->host().files.Close(opened.handle);
  }
}

}  // namespace
}  // namespace tavelo::host
