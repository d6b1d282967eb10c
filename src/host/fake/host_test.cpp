#include "host/fake/host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "support/opens.h"

namespace tavelo::host {
namespace {

// The host owns its in-memory state alone: it cannot be copied.
static_assert(!std::is_copy_constructible_v<FakeHost>);
static_assert(!std::is_copy_assignable_v<FakeHost>);

std::string ReadAll(FakeHost& host, Handle h) {
  char buf[256];
  std::size_t done = 0;
  EXPECT_EQ(host.files.ReadAt(h, 0, buf, sizeof buf, &done), Fault::kNone);
  return std::string(buf, done);
}

// Several locks on one file count one by one where each lies; the whole
// file counts as locked only through a lock that covers it alone, and
// ReleaseFile ends them all. A flock lock meets the record writes of a
// handle opened whole, not the transfers of a handle of records.
TEST(FakeHostFiles, SeveralLocksAndTheirKinds) {
  FakeHost host;
  host.SetFile("mail.mb", std::string(2048, 'm'));
  host.HoldFile("mail.mb", HeldLock{.write = true, .start = 0, .length = 1024});
  host.HoldFile("mail.mb", HeldLock{.write = true, .start = 1024, .length = 0});
  Handle records = -1, whole = -1;
  EXPECT_EQ(test::OpenHandle(host.files, "mail.mb",
                             {.access = Access::kRead, .role = FileRole::kRecords}, &records),
            Fault::kNone);
  EXPECT_EQ(test::OpenHandle(host.files, "mail.mb", {.access = Access::kRead}, &whole),
            Fault::kSharingViolation);
  char buffer[8];
  std::size_t done = 0;
  EXPECT_EQ(host.files.ReadAt(records, 1020, buffer, 8, &done), Fault::kLockViolation);
  host.ReleaseFile("MAIL.MB");
  EXPECT_EQ(host.files.ReadAt(records, 1020, buffer, 8, &done), Fault::kNone);
  EXPECT_EQ(done, 8u);
  host.files.Close(records);

  ASSERT_EQ(test::OpenHandle(host.files, "mail.mb",
                             {.access = Access::kReadWrite, .role = FileRole::kRecords}, &records),
            Fault::kNone);
  ASSERT_EQ(test::OpenHandle(host.files, "mail.mb", {.access = Access::kReadWrite}, &whole),
            Fault::kNone);
  host.HoldFile("mail.mb", HeldLock{.write = false, .flock = true});
  EXPECT_EQ(host.files.WriteRecordAt(records, 0, "a", 1, &done), Fault::kNone);
  EXPECT_EQ(host.files.WriteRecordAt(whole, 1, "b", 1, &done), Fault::kLockViolation);
  bool same = false;
  EXPECT_EQ(host.files.StillOpenAs(records, "mail.mb", &same), Fault::kSharingViolation);
  EXPECT_TRUE(same);
  host.files.Close(records);
  host.files.Close(whole);
  EXPECT_EQ(host.File("mail.mb")->substr(0, 3), "amm");
}

TEST(FakeHostFaults, RulesMatchServiceNameSkipAndTimes) {
  FakeHost host;
  host.SetFile("a", "x");
  host.SetFile("dir/b", "y");
  host.Inject({Service::kOpenFile, Fault::kIo, "B", 1, 2});
  Handle h = -1;
  EXPECT_EQ(test::OpenHandle(host.files, "a", {.access = Access::kRead}, &h),
            Fault::kNone);  // other name
  host.files.Close(h);
  EXPECT_EQ(test::OpenHandle(host.files, "dir\\b", {.access = Access::kRead}, &h),
            Fault::kNone);  // skipped
  host.files.Close(h);
  EXPECT_EQ(test::OpenHandle(host.files, "dir\\b", {.access = Access::kRead}, &h), Fault::kIo);
  EXPECT_EQ(test::OpenHandle(host.files, "DIR/B", {.access = Access::kRead}, &h), Fault::kIo);
  EXPECT_EQ(test::OpenHandle(host.files, "dir\\b", {.access = Access::kRead}, &h),
            Fault::kNone);  // used up
  // A handle service matches the name the handle was opened with.
  std::size_t done = 0;
  EXPECT_EQ(host.files.WriteAt(h, 0, "q", 1, &done), Fault::kAccessDenied);  // read-only handle
  host.files.Close(h);
  ASSERT_EQ(test::OpenHandle(host.files, "dir\\b", {.access = Access::kWrite}, &h), Fault::kNone);
  host.Inject({Service::kWriteAt, Fault::kDiskFull, "dir\\b", 0, -1});
  EXPECT_EQ(host.files.WriteAt(h, 0, "q", 1, &done), Fault::kDiskFull);
  EXPECT_EQ(host.files.WriteAt(h, 0, "q", 1, &done), Fault::kDiskFull);
  EXPECT_EQ(host.File("dir/b"), "y");
  host.ClearFaults();
  EXPECT_EQ(host.files.WriteAt(h, 0, "q", 1, &done), Fault::kNone);
  // A failing close still releases the handle.
  host.Inject({Service::kClose, Fault::kIo, ""});
  EXPECT_EQ(host.files.Close(h), Fault::kIo);
  EXPECT_EQ(host.OpenHandleCount(), 0);
}

// The fault sweep: every call that can fail, in any seam, is counted in
// the order it comes, and call n fails with the fault asked for, before
// any rule; calls that cannot fail are not counted.
TEST(FakeHostFaults, TheSweepCountsEveryCallThatCanFail) {
  const auto calls = [](FakeHost& host) {
    std::vector<std::string> got;
    const auto note = [&](Fault f) { got.push_back(FaultName(f)); };
    Handle h = -1;
    note(test::OpenHandle(host.files, "mail.mb", {.access = Access::kRead}, &h));
    char buffer[8];
    std::size_t done = 0;
    note(host.files.ReadAt(h, 0, buffer, sizeof buffer, &done));
    host.terminal.WriteConsole("not counted");
    host.clock.Now();
    BoardWatch watch;
    note(host.board.WatchBoard(".", &watch));
    FileStamp stamp;
    note(host.board.StampOf("mail.mb", &stamp));
    note(host.files.Close(h));
    return got;
  };
  FakeHost counted;
  counted.SetFile("mail.mb", "base");
  EXPECT_EQ(calls(counted), std::vector<std::string>(5, "none"));
  ASSERT_EQ(counted.CallCount(), 5);
  const Service kOrder[] = {Service::kOpenFile, Service::kReadAt, Service::kWatchBoard,
                            Service::kStampOf, Service::kClose};
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(counted.ServiceOfCall(n), kOrder[n - 1]) << n;

  FakeHost failing;
  failing.SetFile("mail.mb", "base");
  failing.FailCall(3, Fault::kTooManyFiles);
  EXPECT_EQ(calls(failing),
            (std::vector<std::string>{"none", "none", "too many files", "none", "none"}));
}

// Every service that can fail says which faults it can give, and has a
// name for the sweep's output.
TEST(FakeHostFaults, EveryServiceHasItsFaultsAndAName) {
  for (int i = 0; i <= static_cast<int>(kLastService); ++i) {
    const auto service = static_cast<Service>(i);
    EXPECT_STRNE(ServiceName(service), "unknown service") << i;
    EXPECT_FALSE(FakeHost::FaultsOf(service).empty()) << ServiceName(service);
    for (Fault f : FakeHost::FaultsOf(service)) {
      EXPECT_NE(f, Fault::kNone) << ServiceName(service);
    }
  }
}

TEST(FakeHostDevices, ConsolePrinterAndNull) {
  FakeHost host;
  Opened console, printer, null;
  ASSERT_EQ(host.files.OpenDevice(Device::kConsole, &console), Fault::kNone);
  ASSERT_EQ(host.printers.OpenPrinter(1, &printer), Fault::kNone);
  ASSERT_EQ(host.files.OpenDevice(Device::kNull, &null), Fault::kNone);
  EXPECT_TRUE(console.characterDevice);
  EXPECT_TRUE(printer.characterDevice);
  EXPECT_TRUE(null.characterDevice);
  EXPECT_EQ(printer.jobLimit, 0);  // a device that sends every byte at once
  const Handle con = console.handle, prn = printer.handle, nul = null.handle;
  std::size_t done = 0;
  host.terminal.WriteConsole("a\x1b");
  EXPECT_EQ(host.files.WriteAt(con, 99, "b", 1, &done), Fault::kNone);
  host.terminal.WriteStandardOutput("!");
  host.terminal.WriteStandardError("e");
  EXPECT_EQ(host.files.WriteAt(prn, 0, "P\r\n", 3, &done), Fault::kNone);
  EXPECT_EQ(host.files.WriteAt(nul, 0, "gone", 4, &done), Fault::kNone);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(host.Console(),
            "a\x1b"
            "b");
  EXPECT_EQ(host.ConsoleWriteCount(), 1);  // the console handle's write is no console statement
  EXPECT_EQ(host.StandardOutput(),
            "a\x1b"
            "b!");
  EXPECT_EQ(host.StandardError(), "e");
  EXPECT_EQ(host.PrinterOutput(), "P\r\n");
  EXPECT_EQ(host.printers.PrinterStatus(prn), Fault::kNone);
  host.SetPrinterStatus(Fault::kPaperOut);
  EXPECT_EQ(host.printers.PrinterStatus(prn), Fault::kPaperOut);
  EXPECT_EQ(host.printers.PrinterStatus(con), Fault::kNone);
  host.SetPrinterPresent(false);
  Handle h = -1;
  EXPECT_EQ(test::OpenPrinterHandle(host.printers, 1, &h), Fault::kNoDevice);
  host.ClearOutput();
  EXPECT_EQ(host.Console(), "");
}

TEST(FakeHostClock, AdvanceCarriesThroughTheCalendar) {
  struct Row {
    LocalTime start;
    int64_t ms;
    LocalTime want;
  } rows[] = {
      {.start = {1999, 12, 31, 23, 59, 59, 99}, .ms = 10, .want = {2000, 1, 1, 0, 0, 0, 0}},
      {.start = {2024, 2, 28, 12, 0, 0, 0}, .ms = 86'400'000, .want = {2024, 2, 29, 12, 0, 0, 0}},
      {.start = {2100, 2, 28, 0, 0, 0, 0}, .ms = 86'400'000, .want = {2100, 3, 1, 0, 0, 0, 0}},
      {.start = {1994, 7, 4, 10, 30, 15, 50},
       .ms = 3'600'000 + 5,
       .want = {1994, 7, 4, 11, 30, 15, 50}},
      {.start = {1994, 7, 4, 10, 30, 15, 50},
       .ms = 365LL * 86'400'000,
       .want = {1995, 7, 4, 10, 30, 15, 50}},
  };
  for (const Row& r : rows) {
    FakeHost host;
    host.SetTime(r.start);
    host.Advance(r.ms);
    LocalTime t = host.clock.Now();
    EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.hundredths}),
              std::vector<int>({r.want.year, r.want.month, r.want.day, r.want.hour, r.want.minute,
                                r.want.second, r.want.hundredths}));
  }
}

TEST(FakeHostKeys, KeysArriveAtTheirTimeAndWaitsStopThere) {
  FakeHost host;
  host.SetTime({1995, 1, 1, 0, 0, 0, 0});
  host.AddKey("\x06", 1500);
  host.AddKeys("ab");
  EXPECT_EQ(host.terminal.ReadKey().key, "a");
  EXPECT_EQ(host.terminal.ReadKey().key, "b");
  EXPECT_EQ(host.terminal.ReadKey().status, KeyRead::Status::kNone);
  host.terminal.WaitForKey(1000);
  EXPECT_EQ(host.clock.Now().second, 1);
  EXPECT_EQ(host.terminal.ReadKey().status, KeyRead::Status::kNone);
  host.terminal.WaitForKey(1000);  // stops at the key, 500 ms on
  EXPECT_EQ(host.clock.Now().second, 1);
  EXPECT_EQ(host.clock.Now().hundredths, 50);
  KeyRead k = host.terminal.ReadKey();
  EXPECT_EQ(k.status, KeyRead::Status::kKey);
  EXPECT_EQ(k.key, "\x06");
  host.AddKey(std::string("\0\x3b", 2));
  host.EndInput();
  EXPECT_EQ(host.terminal.ReadKey().key, std::string("\0\x3b", 2));
  EXPECT_EQ(host.terminal.ReadKey().status, KeyRead::Status::kEnded);
  EXPECT_EQ(host.WaitCount(), 2);
  EXPECT_EQ(host.ReadKeyCount(), 7);
}

TEST(FakeHostKeys, WaitingForeverThrows) {
  FakeHost host;
  EXPECT_THROW(
      {
        for (;;) host.terminal.WaitForKey(1'000'000);  // a year passes first
      },
      std::runtime_error);
  FakeHost quick;
  EXPECT_THROW(
      {
        for (;;) quick.terminal.WaitForKey(0);
      },
      std::runtime_error);
}

// A watch stays unchanged through reads and through opens of other files,
// and is no longer unchanged after any change of the watched file's
// contents, length, attributes or name, whoever makes it.
TEST(FakeHostWatch, EveryChangeOfTheFileIsSeen) {
  struct Row {
    const char* name;
    void (*change)(FakeHost& host, Handle writer);
    bool unchanged;
  };
  const Row kRows[] = {
      {.name = "Nothing", .change = [](FakeHost&, Handle) {}, .unchanged = true},
      {.name = "ReadsAndOtherFiles",
       .change =
           [](FakeHost& host, Handle writer) {
             char buf[4];
             std::size_t done = 0;
             host.files.ReadAt(writer, 0, buf, sizeof buf, &done);
             host.SetFile("other", "x");
             host.HoldFile("mail.mb");
             host.ReleaseFile("mail.mb");
           },
       .unchanged = true},
      {.name = "WriteOfTheSameBytes",
       .change =
           [](FakeHost& host, Handle writer) {
             std::size_t done = 0;
             host.files.WriteAt(writer, 0, "base", 4, &done);
           },
       .unchanged = false},
      {.name = "Truncate",
       .change = [](FakeHost& host, Handle writer) { host.files.Truncate(writer, 4); },
       .unchanged = false},
      {.name = "SetFile",
       .change = [](FakeHost& host, Handle) { host.SetFile("mail.mb", "base"); },
       .unchanged = false},
      {.name = "ReplacedByRename",
       .change = [](FakeHost& host, Handle) { host.files.ReplaceFile("mail.mb", "base", ""); },
       .unchanged = false},
      {.name = "Removed",
       .change = [](FakeHost& host, Handle) { host.files.Remove("mail.mb"); },
       .unchanged = false},
      {.name = "RemovedAndMadeAgain",
       .change =
           [](FakeHost& host, Handle) {
             host.RemoveFile("mail.mb");
             host.SetFile("mail.mb", "base");
           },
       .unchanged = false},
      {.name = "ReadOnly",
       .change = [](FakeHost& host, Handle) { host.SetReadOnly("mail.mb"); },
       .unchanged = false},
      // A store through a mapping or by asynchronous I/O queues no event.
      {.name = "StoreUnwatched",
       .change = [](FakeHost& host, Handle) { host.StoreUnwatched("mail.mb", "BASE!"); },
       .unchanged = true},
  };
  for (const Row& row : kRows) {
    FakeHost host;
    host.SetFile("mail.mb", "base");
    Handle first = -1, writer = -1, later = -1;
    ASSERT_EQ(test::OpenHandle(host.files, "mail.mb", {.access = Access::kRead}, &first),
              Fault::kNone);
    ASSERT_EQ(test::OpenHandle(host.files, "mail.mb", {.access = Access::kReadWrite}, &writer),
              Fault::kNone);
    const Watch w = host.board.WatchFile(first);
    ASSERT_NE(w, kNoWatch);
    host.files.Close(first);
    row.change(host, writer);
    // Asked through a handle opened later, as the next scan does.
    if (test::OpenHandle(host.files, "mail.mb", {.access = Access::kRead}, &later) ==
        Fault::kNone) {
      EXPECT_EQ(host.board.Unchanged(w, later), row.unchanged) << row.name;
    } else {
      EXPECT_FALSE(row.unchanged) << row.name;
    }
    EXPECT_EQ(host.board.Unchanged(w, writer), row.unchanged) << row.name;
    host.board.EndWatch(w);
    EXPECT_FALSE(host.board.Unchanged(w, writer)) << row.name;
  }
}

// What a store no watch sees leaves behind: the new bytes and length, read
// through a handle kept open and through a new one, and an open file that
// is still the one of its name.
TEST(FakeHostWatch, AStoreUnwatchedChangesTheBytesAndTheLength) {
  FakeHost host;
  host.SetFile("mail.mb", "base");
  Handle kept = -1, later = -1;
  ASSERT_EQ(test::OpenHandle(host.files, "mail.mb", {.access = Access::kRead}, &kept),
            Fault::kNone);
  host.StoreUnwatched("MAIL.MB", "bASE and more");
  host.StoreUnwatched("missing", "x");
  EXPECT_FALSE(host.Exists("missing"));
  EXPECT_EQ(host.File("mail.mb"), "bASE and more");
  ASSERT_EQ(test::OpenHandle(host.files, "mail.mb", {.access = Access::kRead}, &later),
            Fault::kNone);
  for (Handle h : {kept, later}) {
    int64_t length = 0;
    ASSERT_EQ(host.files.Length(h, &length), Fault::kNone);
    EXPECT_EQ(length, 13);
    char bytes[13];
    std::size_t done = 0;
    ASSERT_EQ(host.files.ReadAt(h, 0, bytes, sizeof bytes, &done), Fault::kNone);
    EXPECT_EQ(std::string(bytes, done), "bASE and more");
  }
  bool same = false;
  ASSERT_EQ(host.files.StillOpenAs(kept, "mail.mb", &same), Fault::kNone);
  EXPECT_TRUE(same);
}

TEST(FakeHostWatch, OtherFilesDevicesAndHostsThatCannotWatch) {
  FakeHost host;
  host.SetFile("mail.mb", "base");
  host.SetFile("other", "base");
  Handle base = -1, other = -1, null = -1;
  ASSERT_EQ(test::OpenHandle(host.files, "mail.mb", {.access = Access::kRead}, &base),
            Fault::kNone);
  ASSERT_EQ(test::OpenHandle(host.files, "other", {.access = Access::kRead}, &other), Fault::kNone);
  ASSERT_EQ(test::OpenDeviceHandle(host.files, Device::kNull, &null), Fault::kNone);
  const Watch w = host.board.WatchFile(base);
  EXPECT_TRUE(host.board.Unchanged(w, base));
  EXPECT_FALSE(host.board.Unchanged(w, other));  // another file is not the watched one
  EXPECT_FALSE(host.board.Unchanged(w, null));
  EXPECT_EQ(host.board.WatchFile(null), kNoWatch);
  EXPECT_FALSE(host.board.Unchanged(kNoWatch, base));
  host.SetWatching(false);
  EXPECT_EQ(host.board.WatchFile(base), kNoWatch);
}

// The double follows links as the Linux host's walk does (linux_walk_test
// has the same cases on the disk): chains checked against the file at
// their end, links on the way to a file, a dangling link, a loop.
TEST(FakeHostLinks, FollowedByTheLinuxHostsRule) {
  constexpr uint32_t kBbs = 65534;
  FakeHost host;
  host.SetUserId(0);
  host.SetFile("rootonly/passwd", "secret");
  host.SetFile("bbsdisk/mail.mb", "base");
  host.SetOwner("bbsdisk", kBbs);
  host.SetOwner("bbsdisk/mail.mb", kBbs);
  host.MakeLink("state", "rootonly/passwd", kBbs);
  host.MakeLink("own.mb", "bbsdisk/mail.mb", kBbs);
  host.MakeLink("sysop.lnk", "rootonly/passwd", 0);
  host.MakeLink("chain2", "rootonly/passwd", 0);
  host.MakeLink("chain", "chain2", kBbs);
  host.MakeLink("ownchain2", "/bbsdisk/mail.mb", kBbs);
  host.MakeLink("ownchain", "ownchain2", kBbs);
  host.MakeLink("logs", "rootonly", kBbs);
  host.MakeLink("bbs", "bbsdisk", kBbs);
  host.MakeLink("loop", "loop", kBbs);
  host.SetOwner(".", kBbs);  // the board belongs to the BBS's user
  host.MakeDirectory("rootdir");
  host.SetOwner("rootdir", 0);
  host.MakeLink("rootdir/root.lnk", "../rootonly/passwd", 0);
  host.LinkFile("rootdir/root.lnk", "rootlink");
  struct Row {
    const char* name;
    const char* result;
  } rows[] = {
      {.name = "state", .result = "<link refused>"},
      {.name = "own.mb", .result = "base"},
      {.name = "sysop.lnk", .result = "secret"},
      {.name = "chain", .result = "<link refused>"},
      {.name = "ownchain", .result = "base"},
      {.name = "logs\\passwd", .result = "<link refused>"},
      {.name = "BBS\\MAIL.MB", .result = "base"},
      {.name = "bbs\\..\\bbsdisk\\mail.mb", .result = "base"},
      {.name = "loop", .result = "<path not found>"},
      {.name = "rootlink", .result = "<link refused>"},  // root's link under a second name
      {.name = "rootdir\\root.lnk", .result = "secret"},
  };
  for (const Row& r : rows) {
    Handle h = -1;
    const Fault f = test::OpenHandle(host.files, r.name, {.access = Access::kRead}, &h);
    std::string got = std::string("<") + FaultName(f) + ">";
    if (f == Fault::kNone) {
      got = ReadAll(host, h);
      host.files.Close(h);
    }
    EXPECT_EQ(got, r.result) << r.name;
  }
  // Set-up and inspection follow every link.
  EXPECT_EQ(host.File("state"), "secret");
  EXPECT_EQ(host.OpenHandleCount(), 0);
}

// Special files and mounted file systems of the double.
TEST(FakeHostFiles, SpecialFilesAndFileSystems) {
  FakeHost host;
  host.MakeSpecialFile("zero", Finding::kCharacterDevice);
  host.MakeSpecialFile("fifo", Finding::kFifo);
  Opened zero;
  ASSERT_EQ(host.files.Open("ZERO", {.access = Access::kRead}, &zero), Fault::kNone);
  EXPECT_TRUE(zero.characterDevice);
  Handle h = zero.handle;
  EXPECT_EQ(ReadAll(host, h), std::string(256, '\0'));  // as much as asked, for ever
  host.files.Close(h);
  ASSERT_EQ(test::OpenHandle(host.files, "fifo", {.access = Access::kRead}, &h), Fault::kNone);
  char byte;
  std::size_t done = 0;
  EXPECT_THROW(host.files.ReadAt(h, 0, &byte, 1, &done), std::runtime_error);  // it would wait
  host.files.Close(h);

  host.MakeDirectory("Disk");
  host.SetFile("Disk/TAVELO.dat", "1\r\n");
  host.Mount("Disk", FakeMount{"ext4", false, true});
  EXPECT_EQ(host.files.FileSystemType("disk\\tavelo.dat"), "ext4");
  EXPECT_EQ(host.files.FileSystemType("mail.mb"), "fakefs");
  EXPECT_EQ(test::CreateFile(host.files, "Disk\\new"), Fault::kDiskFull);
  EXPECT_EQ(host.files.LastSystemError().code, ENOSPC);
  FileId before, after;
  ASSERT_EQ(host.files.IdentifyName("Disk\\TAVELO.dat", &before), Fault::kNone);
  EXPECT_EQ(host.files.ReplaceFile("Disk\\TAVELO.dat", "2\r\n", ""), Fault::kNone);
  ASSERT_EQ(host.files.IdentifyName("Disk\\TAVELO.dat", &after), Fault::kNone);
  EXPECT_EQ(before, after);  // rewritten in place
  EXPECT_EQ(host.File("Disk/TAVELO.dat"), "2\r\n");

  host.Mount("Disk", FakeMount{"ext4", true, false});
  EXPECT_EQ(test::OpenHandle(host.files, "Disk\\TAVELO.dat", {.access = Access::kWrite}, &h),
            Fault::kWriteProtected);
  EXPECT_EQ(host.files.LastSystemError().code, EROFS);
  EXPECT_EQ(host.files.Remove("Disk\\TAVELO.dat"), Fault::kWriteProtected);
  EXPECT_EQ(test::OpenHandle(host.files, "Disk\\TAVELO.dat", {.access = Access::kRead}, &h),
            Fault::kNone);
  host.files.Close(h);
  EXPECT_EQ(host.files.AbsolutePath("Disk\\TAVELO.dat"), "/board/Disk/TAVELO.dat");
}

// The double's wait moves the clock to the first of: the time up, a key
// due, a scheduled change of a board file; a scheduled change of another
// file happens on the way without ending it. Each wait is one wake-up, so
// an idle monitor's cost is counted without real time.
TEST(FakeHostWait, StopsAtTheFirstCauseAndCountsItsWakeUps) {
  struct Row {
    const char* name;
    std::function<void(FakeHost& host)> script;
    Wake wake;
    int64_t waitedMs;
  };
  const Row kRows[] = {
      {.name = "nothing", .script = [](FakeHost&) {}, .wake = Wake::kTime, .waitedMs = 60'000},
      {.name = "the base stored",
       .script = [](FakeHost& host) { host.SetFileAt(2'500, "mail.mb", "new"); },
       .wake = Wake::kBoardChange,
       .waitedMs = 2'500},
      {.name = "a message text stored",
       .script = [](FakeHost& host) { host.SetFileAt(7'000, "1050", "text"); },
       .wake = Wake::kBoardChange,
       .waitedMs = 7'000},
      {.name = "the log written, then the base",
       .script =
           [](FakeHost& host) {
             host.SetFileAt(1'000, "REPORT.LOG", "line\r\n");
             host.SetFileAt(9'000, "mail.mb", "new");
           },
       .wake = Wake::kBoardChange,
       .waitedMs = 9'000},
      {.name = "the log written",
       .script = [](FakeHost& host) { host.SetFileAt(1'000, "REPORT.LOG", "line\r\n"); },
       .wake = Wake::kTime,
       .waitedMs = 60'000},
      {.name = "a key",
       .script = [](FakeHost& host) { host.AddKey("k", 4'000); },
       .wake = Wake::kKey,
       .waitedMs = 4'000},
      {.name = "a key, the keyboard off",
       .script =
           [](FakeHost& host) {
             host.SetKeyboard(false);
             host.AddKey("k", 4'000);
           },
       .wake = Wake::kTime,
       .waitedMs = 60'000},
      {.name = "a stop at a time",
       .script = [](FakeHost& host) { host.At(3'000, [&host] { host.RequestStop(); }); },
       .wake = Wake::kStop,
       .waitedMs = 3'000},
      {.name = "the wall clock stepped back an hour",
       .script =
           [](FakeHost& host) { host.At(1'000, [&host] { host.StepWallClock(-3'600'000); }); },
       .wake = Wake::kTime,
       .waitedMs = 60'000},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    FakeHost host;
    host.SetFile("mail.mb", "base");
    BoardWatch watch;
    ASSERT_EQ(host.board.WatchBoard(".", &watch), Fault::kNone);
    const WatchedBoard board{host.board, watch};
    row.script(host);
    const int64_t start = host.clock.MonotonicMs();
    EXPECT_EQ(host.terminal.Wait(60'000, &board, nullptr), row.wake);
    EXPECT_EQ(host.clock.MonotonicMs() - start, row.waitedMs);
    EXPECT_EQ(host.WakeUps(), 1);
  }
}

// A step of the wall clock moves the local time alone; the monotonic
// clock, the keys' times and the changes scheduled stay where they were.
TEST(FakeHostClock, AStepOfTheWallClockMovesTheLocalTimeAlone) {
  FakeHost host;
  host.SetTime({1995, 6, 1, 12, 0, 0, 0});
  host.SetFileAt(5'000, "mail.mb", "new");
  host.StepWallClock(-3'600'000);
  EXPECT_EQ(host.clock.Now().hour, 11);
  EXPECT_EQ(host.clock.MonotonicMs(), 0);
  host.Advance(4'999);
  EXPECT_FALSE(host.Exists("mail.mb"));
  host.Advance(1);
  EXPECT_EQ(host.File("mail.mb"), "new");
  const LocalTime t = host.clock.Now();
  EXPECT_EQ(std::vector<int>({t.hour, t.minute, t.second}), std::vector<int>({11, 0, 5}));
  // The file's change time is the wall clock's at the change.
  FileStamp stamp;
  ASSERT_EQ(host.board.StampOf("MAIL.MB", &stamp), Fault::kNone);
  EXPECT_EQ(stamp.size, 3);
  host.StepWallClock(7'000);
  FileStamp later;
  host.SetFile("mail.mb", "new");
  ASSERT_EQ(host.board.StampOf("mail.mb", &later), Fault::kNone);
  EXPECT_EQ(later.changeNs - stamp.changeNs, 7'000'000'000);
}

// The time since the boot moves with real time alone: a step of the wall
// clock or a new time of day leaves it, a reboot starts it again under
// another boot.
TEST(FakeHostClock, TheTimeSinceTheBootMovesWithRealTimeAlone) {
  FakeHost host;
  const BootStamp start = host.clock.SinceBoot();
  host.StepWallClock(int64_t{65} * 60'000);
  host.SetTime({1995, 10, 29, 2, 30, 0, 0});
  EXPECT_EQ(host.clock.SinceBoot().sinceBootMs, start.sinceBootMs);
  host.Advance(10'000);
  const BootStamp later = host.clock.SinceBoot();
  EXPECT_EQ(later.boot, start.boot);
  EXPECT_EQ(later.sinceBootMs - start.sinceBootMs, 10'000);
  host.Reboot();
  const BootStamp rebooted = host.clock.SinceBoot();
  EXPECT_NE(rebooted.boot, start.boot);
  EXPECT_EQ(rebooted.sinceBootMs, 0);
  EXPECT_EQ(host.clock.MonotonicMs(), 10'000);
}

// Without watching, the board watch is none and not trusted; on a mount
// that cannot be watched it is set and not trusted; the kind of file
// system comes with it either way.
TEST(FakeHostWatch, BoardWatchesThatCannotBeTrusted) {
  FakeHost host;
  host.MakeDirectory("Net");
  host.Mount("Net", FakeMount{.type = "nfs4", .watchable = false});
  BoardWatch watch;
  ASSERT_EQ(host.board.WatchBoard("NET", &watch), Fault::kNone);
  EXPECT_NE(watch.id, kNoWatch);
  EXPECT_FALSE(watch.trusted);
  EXPECT_EQ(watch.fileSystem, "nfs4");
  host.SetFile("Net/mail.mb", "base");
  EXPECT_TRUE(host.board.TakeBoardChanges(watch));
  host.SetWatching(false);
  ASSERT_EQ(host.board.WatchBoard(".", &watch), Fault::kNone);
  EXPECT_EQ(watch.id, kNoWatch);
  EXPECT_FALSE(watch.trusted);
  EXPECT_EQ(watch.fileSystem, "fakefs");
  host.Inject({.service = Service::kWatchBoard, .fault = Fault::kTooManyFiles, .name = ""});
  host.SetWatching(true);
  EXPECT_EQ(host.board.WatchBoard(".", &watch), Fault::kTooManyFiles);
  EXPECT_EQ(watch.id, kNoWatch);
}

TEST(FakeHostProcess, StopRequest) {
  FakeHost host;
  EXPECT_FALSE(host.stop.StopRequested());
  host.RequestStop();
  EXPECT_TRUE(host.stop.StopRequested());
}

}  // namespace
}  // namespace tavelo::host
