/*
 * Runs the channel layer against a fake host and checks what it raises, what its errors carry, and
 * what it leaves behind. The larger tests are tables: a row holds a set-up for the host or a fault
 * rule, an operation, and the expected result, and the loop below builds a fresh fixture per row,
 * so faults and open channels do not carry over. Faults go into the host and come back out through
 * Channels as an error number, read by ErrorOf, or as a whole Error, read by RaisedBy. Host-side
 * state, such as the count of open handles and the file contents, then shows whether a failure
 * left a trace.
 */
#include "textio/channels.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/channels_fixture.h"

namespace tavelo::textio {
namespace {

using host::Fault;
using host::FaultRule;
using host::Service;

// Every error number through the host, each for a cause of its own. Each
// row starts from the same files; channel 2 holds REPORT.LOG open for
// appending. After a failed open the channel table is as it was and no
// handle is left open.
TEST(ChannelErrors, EachNumberForItsCause) {
  // `setUp` acts on the host after channels 1 and 2 are open, and `op` then works through the
  // channel layer. `error` is the number that `op` must raise.
  struct Row {
    const char* cause;
    std::function<void(host::FakeHost&)> setUp;
    std::function<void(Channels&)> op;
    int error;
  };
  const auto none = [](host::FakeHost&) {};
  // Returns a set-up for the table. The closure captures by value because it runs in the loop,
  // long after this call's parameters are gone.
  const auto inject = [](Service s, Fault f, const std::string& name = "") {
    return [=](host::FakeHost& h) { h.Inject(FaultRule{s, f, name, 0, -1}); };
  };
  // Channel 3 is the default because the loop leaves it free. The row that asks for channel 2
  // finds it taken by REPORT.LOG. The closure keeps the bare pointer, so `name` must be a literal
  // or something else that lives as long.
  const auto openAs = [](const char* name, Mode mode, int ch = 3) {
    return [=](Channels& c) { c.Open(name, ch, mode); };
  };
  // Channel 1 is the printer opened by the loop, so the printer status rows print there. Channel 7
  // lies above kMaxChannel (4) and can never be open.
  const auto printOn = [](int ch) { return [=](Channels& c) { c.Print(ch, "x", true); }; };
  // Output to a disk file is held until a commit, a length, the end of a block or a close. The
  // Close is therefore part of the operation: without it a short line would stay pending and the
  // write fault would not show.
  const auto writeOut = [](const char* name) {
    return [=](Channels& c) {
      c.Open(name, 3, Mode::kOutput);
      c.Print(3, "x", true);
      c.Close(3);
    };
  };
  const Row rows[] = {
      {"slot length -1", none,
       [](Channels& c) { c.Open("F", 3, Mode::kRandom, Access::kDefault, Sharing::kDefault, -1); },
       kInvalidArgument},
      {"width 0", none, [](Channels& c) { c.SetWidth(2, 0); }, kInvalidArgument},
      {"channel 0", none, openAs("F", Mode::kOutput, 0), kBadChannel},
      {"channel 5", none, openAs("F", Mode::kOutput, 5), kBadChannel},
      {"empty name", none, openAs("", Mode::kOutput), kBadChannel},
      {"print on a closed channel", none, printOn(7), kBadChannel},
      {"input of a missing file", none, openAs("MISSING", Mode::kInput), kFileNotFound},
      {"input refused otherwise", inject(Service::kOpenFile, Fault::kDiskFull),
       openAs("TAVELO.DAT", Mode::kInput), kFileNotFound},
      // The limit of open files is no missing file (a text file in edit).
      {"input refused: too many files", inject(Service::kOpenFile, Fault::kTooManyFiles),
       openAs("TAVELO.DAT", Mode::kInput), kTooManyFiles},
      {"random refused: too many files", inject(Service::kOpenFile, Fault::kTooManyFiles),
       [](Channels& c) {
         // Channel 4 with 512-byte slots matches the MAIL.MB made in the loop. The file exists, so
         // the number comes from the injected limit and not from a missing file.
         c.Open("MAIL.MB", 4, Mode::kRandom, Access::kRead, Sharing::kDenyNone, 512);
       },
       kTooManyFiles},
      {"create refused as not found", inject(Service::kCreateFile, Fault::kNotFound),
       openAs("NEW", Mode::kOutput), kFileNotFound},
      // The create's own fault, not that of the opens a refused random open
      // tries next (which find nothing).
      {"create refused, random open", inject(Service::kCreateFile, Fault::kAccessDenied),
       openAs("NEW", Mode::kRandom), kPathAccess},
      {"console for input", none, openAs("CONS:", Mode::kInput), kBadMode},
      {"printer for append", none, openAs("LPT1:", Mode::kAppend), kBadMode},
      {"print on an input channel", none,
       [](Channels& c) {
         // This open succeeds and the Print is what fails, so channel 3 is still open afterwards
         // and the loop has to close it.
         c.Open("TAVELO.DAT", 3, Mode::kInput);
         c.Print(3, "x");
       },
       kBadMode},
      {"channel already open", none, openAs("OTHER.LOG", Mode::kAppend, 2), kAlreadyOpen},
      {"same file for output", none, openAs("report.log", Mode::kOutput), kAlreadyOpen},
      {"write refused on a device", inject(Service::kWriteAt, Fault::kAccessDenied, "CON"),
       [](Channels& c) {
         // A device gets its bytes during the Print, so no Close is needed to bring out the fault.
         // The same refusal on LPT1: in a later row gives kDeviceUnavailable instead of kDeviceIo:
         // the number depends on the kind of device as well as on the fault.
         c.Open("CON", 3, Mode::kOutput);
         c.Print(3, "x");
       },
       kDeviceIo},
      {"io error on a file", inject(Service::kReadAt, Fault::kIo),
       [](Channels& c) {
         // The rule hits reads and not opens, so the channel opens normally and the failure comes
         // from fetching the line.
         c.Open("TAVELO.DAT", 3, Mode::kInput);
         c.ReadLine(3);
       },
       kDeviceIo},
      {"disk full", inject(Service::kWriteAt, Fault::kDiskFull), writeOut("F"), kDiskFull},
      {"read past the end", none,
       [](Channels& c) {
         // The file holds one line, "41" with its line end. The first ReadLine takes it, and the
         // second finds nothing left and raises the error.
         c.Open("TAVELO.DAT", 3, Mode::kInput);
         c.ReadLine(3);
         c.ReadLine(3);
       },
       kInputPastEnd},
      {"drive prefix", none, openAs("C:\\TAVELO.DAT", Mode::kInput), kBadFileName},
      {"wildcard", none, openAs("*.LOG", Mode::kOutput), kBadFileName},
      {"name too long", inject(Service::kOpenFile, Fault::kNameTooLong),
       openAs("TAVELO.DAT", Mode::kInput), kBadFileName},
      {"output refused: too many files", inject(Service::kOpenFile, Fault::kTooManyFiles),
       openAs("TAVELO.DAT", Mode::kOutput), kTooManyFiles},
      {"directory full", inject(Service::kCreateFile, Fault::kDirectoryFull),
       openAs("NEW", Mode::kAppend), kTooManyFiles},
      {"printer absent", [](host::FakeHost& h) { h.SetPrinterPresent(false); },
       openAs("LPT1:", Mode::kOutput), kDeviceUnavailable},
      {"printer file absent", [](host::FakeHost& h) { h.SetPrinterPresent(false); },
       openAs("prn", Mode::kOutput), kDeviceUnavailable},
      {"pipe", none, openAs("PIPE:", Mode::kOutput), kDeviceUnavailable},
      {"com port", none, openAs("COM1", Mode::kOutput), kDeviceUnavailable},
      {"printer write refused", inject(Service::kWriteAt, Fault::kAccessDenied),
       [](Channels& c) {
         c.Open("LPT1:", 3, Mode::kOutput);
         c.Print(3, "x");
       },
       kDeviceUnavailable},
      {"file held at open", [](host::FakeHost& h) { h.HoldFile("TAVELO.DAT"); },
       openAs("TAVELO.DAT", Mode::kInput), kPermissionDenied},
      {"file held, random open", [](host::FakeHost& h) { h.HoldFile("MAIL.MB", false); },
       [](Channels& c) {
         // The channel is closed between the two opens because a second open on a channel in use
         // would raise kAlreadyOpen and hide the lock error this row is about.
         c.Open("MAIL.MB", 4, Mode::kRandom, Access::kRead, Sharing::kDenyNone, 512);
         c.Close(4);
         c.Open("MAIL.MB", 4, Mode::kRandom, Access::kDefault, Sharing::kDenyNone, 512);
       },
       kPermissionDenied},
      // A read-only file system is no file held for a while: refused access.
      {"read-only file system", inject(Service::kWriteAt, Fault::kWriteProtected), writeOut("F"),
       kPathAccess},
      {"disk not ready", inject(Service::kReadAt, Fault::kNotReady),
       [](Channels& c) {
         // The end-of-file test has to read from the file to give its answer, so it can raise a
         // read error just as ReadLine can.
         c.Open("TAVELO.DAT", 3, Mode::kInput);
         c.AtEnd(3);
       },
       kDiskNotReady},
      {"unknown media", inject(Service::kOpenFile, Fault::kUnknownMedia),
       openAs("TAVELO.DAT", Mode::kInput), kDiskMediaError},
      {"read-only for output", [](host::FakeHost& h) { h.SetReadOnly("TAVELO.DAT"); },
       openAs("TAVELO.DAT", Mode::kOutput), kPathAccess},
      {"append possible only for writing",
       [](host::FakeHost& h) {
         // This rule is used up by one refused open, unlike those made by `inject`. A further open
         // tried within the same append can then succeed, and the append must still end in
         // kPathAccess.
         h.Inject({Service::kOpenFile, Fault::kAccessDenied, "TAVELO.DAT", 0, 1});
       },
       openAs("TAVELO.DAT", Mode::kAppend), kPathAccess},
      {"missing directory", none, openAs("NODIR\\F", Mode::kOutput), kPathNotFound},
      {"printer off-line", [](host::FakeHost& h) { h.SetPrinterStatus(Fault::kOffLine); },
       printOn(1), kDeviceTimeout},
      {"printer write fault", [](host::FakeHost& h) { h.SetPrinterStatus(Fault::kWriteFault); },
       printOn(1), kDeviceFault},
      {"printer out of paper", [](host::FakeHost& h) { h.SetPrinterStatus(Fault::kPaperOut); },
       printOn(1), kOutOfPaper},
  };
  for (const Row& r : rows) {
    ChannelsTest t;
    t.host.SetFile("TAVELO.DAT", "41\r\n");
    t.host.SetFile("REPORT.LOG", "");
    // 1024 bytes make two whole slots of the 512 bytes that the random rows use.
    t.host.SetFile("MAIL.MB", std::string(1024, '\0'));
    // Both channels are opened before the row's set-up runs. Several set-ups refuse opens or take
    // the printer away, which would otherwise break the preparation instead of the operation under
    // test.
    t.channels.Open("REPORT.LOG", 2, Mode::kAppend);
    t.channels.Open("LPT1:", 1, Mode::kOutput);
    r.setUp(t.host);
    // The baseline includes the handles of channels 1 and 2, so the later comparison shows just
    // what the row's operation added.
    const int handles = t.host.OpenHandleCount();
    const std::vector<std::string> files = t.host.FileNames();
    EXPECT_EQ(ErrorOf([&] { r.op(t.channels); }), r.error) << r.cause;
    // Some rows with these numbers fail after a successful open, such as the print on an input
    // channel, so channels 3 and 4 are closed before the handles are compared with the baseline.
    if (r.error == kBadChannel || r.error == kBadMode || r.error == kAlreadyOpen ||
        r.error == kBadFileName || r.error == kFileNotFound || r.error == kDeviceUnavailable ||
        r.error == kPathNotFound || r.error == kTooManyFiles || r.error == kPathAccess) {
      // Failed opens and refusals: nothing else changed.
      EXPECT_TRUE(t.channels.IsOpen(2)) << r.cause;
      EXPECT_TRUE(t.channels.IsOpen(1)) << r.cause;
      for (int ch : {3, 4}) {
        // The row's faults are still in force here and the call is not wrapped in ErrorOf, so a
        // close that raised would fail the test.
        if (t.channels.IsOpen(ch)) t.channels.Close(ch);
      }
      EXPECT_EQ(t.host.OpenHandleCount(), handles) << r.cause;
    }
    // Faults and printer status are reset first so that the final close is not hit by them. An
    // absent printer stays absent, though.
    t.host.ClearFaults();
    t.host.SetPrinterStatus(Fault::kNone);
    // The result is ignored on purpose: a row may leave a channel that cannot close without an
    // error. What counts is that the handles are gone either way.
    ErrorOf([&] { t.channels.CloseAllAndFlush(); });
    EXPECT_EQ(t.host.OpenHandleCount(), 0) << r.cause;
  }
}

// The failure an error carries for the explaining line: the operation that
// failed, with the host's fault that ended it, the system's code and what
// the host found; none of them when the channel layer refused by itself, or
// when they belonged to an earlier operation.
TEST(Failure, KeepsTheHostsFaultOfTheFailingOperation) {
  // `rule` is injected before `op` runs. The last three fields are what the raised error's failure
  // must hold.
  struct Row {
    const char* what;
    FaultRule rule;
    std::function<void(Channels&)> op;
    Operation operation;
    Fault fault;
    int systemError;
    host::Finding finding;
  };
  const auto openState = [](Channels& c) { c.Open("TAVELO.DAT", 3, Mode::kInput); };
  // In a rule the sixth value is the system's code and the seventh the finding. They must come
  // back unchanged: EROFS goes in with the first rule and is expected as `systemError`, and kFifo
  // goes in with the second and is expected as `finding`.
  const Row rows[] = {
      {.what = "open refused",
       .rule = {Service::kOpenFile, Fault::kWriteProtected, "TAVELO.DAT", 0, 1, EROFS},
       .op = openState,
       .operation = Operation::kOpen,
       .fault = Fault::kWriteProtected,
       .systemError = EROFS,
       .finding = host::Finding::kNone},
      {.what = "with a finding",
       .rule = {Service::kOpenFile, Fault::kNotRegular, "TAVELO.DAT", 0, 1, 0,
                host::Finding::kFifo},
       .op = openState,
       .operation = Operation::kOpen,
       .fault = Fault::kNotRegular,
       .systemError = 0,
       .finding = host::Finding::kFifo},
      {.what = "close refused",
       .rule = {Service::kClose, Fault::kIo, "TAVELO.DAT", 0, 1, EIO},
       .op =
           [](Channels& c) {
             // The rule names the close service, so this open goes through, and the failure must
             // name the close as its operation although the same channel was opened just before.
             c.Open("TAVELO.DAT", 3, Mode::kInput);
             c.Close(3);
           },
       .operation = Operation::kClose,
       .fault = Fault::kIo,
       .systemError = EIO,
       .finding = host::Finding::kNone},
      // The fault of an earlier operation is not this one's.
      {.what = "refused by the channel layer after a fault",
       .rule = {Service::kOpenFile, Fault::kAccessDenied, "TAVELO.DAT", 0, 1, EACCES},
       .op =
           [](Channels& c) {
             // The first failure is swallowed, which leaves EACCES as the host's latest recorded
             // error. The print on channel 7 is then refused without the host's part. An Attempt
             // notes the host's error state when it starts and takes over only what was recorded
             // since, so the old code must not appear in this failure.
             ErrorOf([&] { c.Open("TAVELO.DAT", 3, Mode::kInput); });
             c.Print(7, "x");
           },
       .operation = Operation::kWrite,
       .fault = Fault::kNone,
       .systemError = 0,
       .finding = host::Finding::kNone},
  };
  for (const Row& r : rows) {
    ChannelsTest t;
    t.host.SetFile("TAVELO.DAT", "41\r\n");
    t.host.Inject(r.rule);
    const Error e = RaisedBy([&] { r.op(t.channels); });
    // A number of 0 would mean that nothing was raised, and the failure fields checked below would
    // then say nothing about the operation.
    EXPECT_NE(e.number(), 0) << r.what;
    const Failure& f = e.failure();
    EXPECT_EQ(f.operation, r.operation) << r.what;
    EXPECT_EQ(f.fault, r.fault) << r.what;
    EXPECT_EQ(f.systemError, r.systemError) << r.what;
    EXPECT_EQ(f.finding, r.finding) << r.what;
  }
}

// A file of the program's own asked to be regular: anything else there is
// refused at once as missing (53), the failure saying what it is; a
// regular file opens as ever, and a missing one is created for output.
TEST(Open, RegularFileOnlyWhereAsked) {
  // An `error` of 0 means that the open must succeed. `finding` tells apart refusals that share
  // one number: a FIFO, a directory and a missing file all raise kFileNotFound.
  struct Row {
    const char* what;
    std::function<void(host::FakeHost&)> setUp;
    Mode mode;
    int error;
    host::Finding finding;
  };
  const Row rows[] = {
      {.what = "regular file",
       .setUp = [](host::FakeHost&) {},
       .mode = Mode::kInput,
       .error = 0,
       .finding = host::Finding::kNone},
      {.what = "FIFO",
       .setUp = [](host::FakeHost& h) { h.MakeSpecialFile("STATE", host::Finding::kFifo); },
       .mode = Mode::kInput,
       .error = kFileNotFound,
       .finding = host::Finding::kFifo},
      {.what = "device",
       .setUp =
           [](host::FakeHost& h) { h.MakeSpecialFile("STATE", host::Finding::kCharacterDevice); },
       .mode = Mode::kInput,
       .error = kFileNotFound,
       .finding = host::Finding::kCharacterDevice},
      {.what = "directory",
       .setUp =
           [](host::FakeHost& h) {
             // The loop has already made STATE a regular file, so it is removed before a directory
             // takes its name.
             h.RemoveFile("STATE");
             h.MakeDirectory("STATE");
           },
       .mode = Mode::kInput,
       .error = kFileNotFound,
       .finding = host::Finding::kDirectory},
      {.what = "missing for input",
       .setUp = [](host::FakeHost& h) { h.RemoveFile("STATE"); },
       .mode = Mode::kInput,
       .error = kFileNotFound,
       .finding = host::Finding::kNone},
      {.what = "missing for output",
       .setUp = [](host::FakeHost& h) { h.RemoveFile("STATE"); },
       .mode = Mode::kOutput,
       .error = 0,
       .finding = host::Finding::kNone},
  };
  for (const Row& r : rows) {
    ChannelsTest t;
    t.host.SetFile("STATE", "41\r\n");
    r.setUp(t.host);
    const Error e = RaisedBy([&] {
      // The name is spelled differently from STATE on purpose: the search that ignores case must
      // also work when a regular file is asked for.
      t.channels.Open("State", 3, r.mode, Access::kDefault, Sharing::kDefault, kDefaultSlotLength,
                      Create::kIfMissing, FileKind::kRegularFile);
    });
    EXPECT_EQ(e.number(), r.error) << r.what;
    EXPECT_EQ(e.failure().finding, r.finding) << r.what;
    EXPECT_EQ(t.channels.IsOpen(3), r.error == 0) << r.what;
    // For a refused row the channel is not open and Close passes over it, so the handle count must
    // be 0 in both cases.
    t.channels.Close(3);
    EXPECT_EQ(t.host.OpenHandleCount(), 0) << r.what;
  }
}

// The check of a replace raises what the replace would raise, and keeps
// the failure as the replace's, changing nothing.
TEST(Replace, CheckRaisesWhatTheReplaceWould) {
  // `error` is expected twice, from the check and then from the replace itself; 0 means that both
  // go through.
  struct Row {
    const char* what;
    std::function<void(host::FakeHost&)> setUp;
    int error;
  };
  const Row rows[] = {
      {"a file that can be rewritten", [](host::FakeHost&) {}, 0},
      {"missing", [](host::FakeHost& h) { h.RemoveFile("STATE"); }, kFileNotFound},
      {"read-only", [](host::FakeHost& h) { h.SetReadOnly("STATE"); }, kPathAccess},
      {"read-only file system",
       [](host::FakeHost& h) {
         // Here the file system refuses the rewrite and not the file's own attribute, yet the
         // number is the same as for a read-only file.
         h.Mount(".", host::FakeMount{"ext4", true, false});
       },
       kPathAccess},
      {"a FIFO",
       [](host::FakeHost& h) {
         h.RemoveFile("STATE");
         h.MakeSpecialFile("STATE", host::Finding::kFifo);
       },
       kFileNotFound},
      {"open on a channel", [](host::FakeHost&) {}, kAlreadyOpen},
  };
  for (const Row& r : rows) {
    ChannelsTest t;
    t.host.SetFile("STATE", "41\r\n");
    r.setUp(t.host);
    // A row's set-up sees the host but not the channels, so the row for an open file is recognised
    // by its expected number and its channel is opened here.
    if (r.error == kAlreadyOpen) t.channels.Open("STATE", 3, Mode::kInput);
    // Taken after the set-up and the open, so that a file the check made or removed would show as
    // a difference.
    const std::vector<std::string> files = t.host.FileNames();
    const Error e = RaisedBy([&] { t.channels.CheckReplace("state"); });
    const int check = e.number();
    EXPECT_EQ(check, r.error) << r.what;
    EXPECT_EQ(t.host.FileNames(), files) << r.what;
    // The check must report itself as a replace, so a caller can explain the failure in the same
    // words. With nothing raised the operation stays kNone.
    EXPECT_EQ(e.failure().operation, r.error == 0 ? Operation::kNone : Operation::kReplace)
        << r.what;
    // The real replace comes last because it changes the file when it succeeds. It is compared
    // with the number the check gave, which ties the two together directly.
    EXPECT_EQ(ErrorOf([&] { t.channels.ReplaceFile("state", "42\r\n"); }), check) << r.what;
  }
}

// A file replaced like another takes that one's owner, made new or not.
TEST(Replace, LikeAnotherFileTakesItsOwner) {
  ChannelsTest t;
  t.host.SetFile("STATE", "41\r\n");
  t.host.SetOwner("STATE", 4321);
  t.host.SetFile("OLD", "1");
  // There is no file "new" yet, so mustExist has to be false; with true the call would raise
  // kFileNotFound.
  t.channels.ReplaceFile("new", "2", false, "state");
  t.channels.ReplaceFile("old", "3", true, "state");
  // The control case: without a model the file must not get 4321, which shows that the owner in
  // the other two came from STATE.
  t.channels.ReplaceFile("plain", "4", false);
  EXPECT_EQ(t.host.File("new"), "2");
  EXPECT_EQ(t.host.File("OLD"), "3");
  EXPECT_EQ(t.host.OwnerOf("new"), 4321u);
  EXPECT_EQ(t.host.OwnerOf("OLD"), 4321u);
  EXPECT_NE(t.host.OwnerOf("plain"), 4321u);
}

// Goes through a refused input open, a refused append open and an append whose first write cannot
// be prepared, checking after each that no file, handle or partial write remains.
TEST(Open, FailedOpensLeaveNothingBehind) {
  ChannelsTest t;
  EXPECT_EQ(ErrorOf([&] { t.channels.Open("MISSING", 3, Mode::kInput); }), kFileNotFound);
  EXPECT_FALSE(t.host.Exists("MISSING"));
  EXPECT_FALSE(t.channels.IsOpen(3));
  // The append open that could only write closed its handle again.
  t.host.SetFile("LOG", "old");
  // The rule refuses one open and is then used up, which is why the same append succeeds further
  // down without the faults being cleared.
  t.host.Inject({Service::kOpenFile, Fault::kAccessDenied, "LOG", 0, 1});
  EXPECT_EQ(ErrorOf([&] { t.channels.Open("LOG", 2, Mode::kAppend); }), kPathAccess);
  EXPECT_EQ(t.host.OpenHandleCount(), 0);
  // The append position is found right before the first write: a failure
  // there leaves the output pending and the file as it was.
  t.channels.Open("LOG", 2, Mode::kAppend);
  t.channels.Print(2, "new", true);
  // The rule hits a read although the channel is only appending: finding where the old text ends
  // takes a read before the first write.
  t.host.Inject({Service::kReadAt, Fault::kIo, "LOG", 0, 1});
  EXPECT_EQ(ErrorOf([&] { t.channels.Commit(2); }), kDeviceIo);
  EXPECT_EQ(t.host.File("LOG"), "old");
  // The read fault is used up, so this close finds the append position and writes the output kept
  // since the failed commit: "old" followed by "new" and its line end.
  t.channels.Close(2);
  EXPECT_EQ(t.host.File("LOG"), "oldnew\r\n");
  EXPECT_EQ(t.host.OpenHandleCount(), 0);
}

// Every mode finds a file whatever the case of its name; output cuts it,
// random access and appending make a missing one under the name as given.
TEST(Open, EveryModeAndNewFiles) {
  ChannelsTest t;
  t.host.SetFile("TAVELO.DAT", "41\r\n");
  t.channels.Open("tavelo.dat", 3, Mode::kInput);
  EXPECT_EQ(t.channels.ReadLine(3), "41");
  t.channels.Close(3);
  t.channels.Open("TAVELO.DAT", 3, Mode::kOutput);
  t.channels.Print(3, "42", true);
  t.channels.Close(3);
  EXPECT_EQ(t.host.File("TAVELO.DAT"), "42\r\n");
  t.channels.Open("Base.Dat", 4, Mode::kRandom, Access::kDefault, Sharing::kDefault, 512);
  // Record 2 starts at byte (2 - 1) * 512 = 512, and one byte at offset 0 of it makes the file 513
  // bytes long. The rest of the slot is not filled up.
  t.channels.PutRecordBytes(4, 2, 0, reinterpret_cast<const uint8_t*>("B"), 1);
  // Nothing is printed here: the open alone must create the file, which the list of names below
  // confirms.
  t.channels.Open("report.LOG", 2, Mode::kAppend);
  t.channels.CloseAllAndFlush();
  EXPECT_EQ(t.host.File("BASE.DAT")->size(), 513u);
  // New files keep the spelling of the open that made them, while TAVELO.DAT keeps its own after
  // being opened in lower case.
  EXPECT_EQ(t.host.FileNames(), (std::vector<std::string>{"Base.Dat", "TAVELO.DAT", "report.LOG"}));
}

// Covers closes with nothing to do, closes whose last write fails, and closes that the host itself
// refuses.
TEST(Close, PassesOverClosedChannelsAndAlwaysFrees) {
  ChannelsTest t;
  t.channels.Close(3);  // not open: nothing happens
  // Channel 0 is not a valid number, so it raises an error, whereas 3 is valid and merely closed.
  EXPECT_EQ(ErrorOf([&] { t.channels.Close(0); }), kBadChannel);

  // A close whose pending output cannot be written still frees the channel
  // and its handle, then raises the error; a second close finds nothing.
  t.channels.Open("LOG", 2, Mode::kAppend);
  t.channels.Print(2, "report", true);
  t.host.Inject({Service::kWriteAt, Fault::kDiskFull, "LOG", 0, -1});
  EXPECT_EQ(ErrorOf([&] { t.channels.Close(2); }), kDiskFull);
  EXPECT_FALSE(t.channels.IsOpen(2));
  EXPECT_EQ(t.host.OpenHandleCount(), 0);
  // The disk-full rule has not been cleared yet, so a return of 0 shows that the failed output is
  // not kept for another try.
  EXPECT_EQ(ErrorOf([&] { t.channels.CloseAllAndFlush(); }), 0);

  // The host's own close failing.
  t.host.ClearFaults();
  t.channels.Open("LOG", 2, Mode::kAppend);
  t.host.Inject({Service::kClose, Fault::kIo, "LOG"});
  EXPECT_EQ(ErrorOf([&] { t.channels.Close(2); }), kDeviceIo);
  EXPECT_FALSE(t.channels.IsOpen(2));
  EXPECT_EQ(t.host.OpenHandleCount(), 0);
}

// The first failure is raised, naming its channel, once every channel is
// closed; a close that fails after it does not take its place.
TEST(Close, AllClosesEveryChannelAndReportsTheFirstError) {
  // Channels 2 and 4 are both made to fail, one at its write and one at its close, with a healthy
  // channel 3 between them to show that closing goes on after a failure.
  ChannelsTest t;
  t.channels.Open("CONS:", 1, Mode::kOutput);
  t.channels.Open("A", 2, Mode::kOutput);
  t.channels.Open("B", 3, Mode::kOutput);
  t.channels.Open("C", 4, Mode::kOutput);
  t.channels.Print(2, "a");
  t.channels.Print(3, "b");
  t.host.Inject({Service::kWriteAt, Fault::kDiskFull, "A"});
  t.host.Inject({Service::kClose, Fault::kIo, "C"});
  const Error e = RaisedBy([&] { t.channels.CloseAllAndFlush(); });
  EXPECT_EQ(e.number(), kDiskFull);
  // The failing step was writing the pending output, so the failure names a write although the
  // caller asked for a close.
  EXPECT_EQ(e.failure().operation, Operation::kWrite);
  EXPECT_EQ(e.failure().channel, 2);
  EXPECT_EQ(e.failure().name, "A");
  EXPECT_EQ(e.failure().fault, Fault::kDiskFull);
  for (int ch : {1, 2, 3, 4}) EXPECT_FALSE(t.channels.IsOpen(ch));
  EXPECT_EQ(t.host.File("B"), "b");
  EXPECT_EQ(t.host.OpenHandleCount(), 0);
}

// Four channels are closed, but just one needs a sync: IN was only read, UNUSED got no output, and
// NUL is a device.
TEST(Close, AllAndFlushSyncsTheFilesWritten) {
  ChannelsTest t;
  t.host.SetFile("IN", "x");
  t.channels.Open("IN", 3, Mode::kInput);
  t.channels.Open("LOG", 2, Mode::kAppend);
  t.channels.Open("UNUSED", 4, Mode::kAppend);
  t.channels.Open("NUL", 1, Mode::kOutput);
  t.channels.Print(2, "line", true);
  t.channels.Print(1, "gone", true);
  t.channels.CloseAllAndFlush();
  EXPECT_EQ(t.host.SyncCount(), 1);
  EXPECT_EQ(t.host.File("LOG"), "line\r\n");
  EXPECT_EQ(t.host.OpenHandleCount(), 0);
}

// Dropping the channel table without a close must free its handles and discard what was still
// pending.
TEST(Channels, DestructorReleasesHandlesWithoutWriting) {
  // The host is declared outside the inner block because Channels keeps references into it and the
  // host is examined after the channels are gone.
  host::FakeHost host;
  {
    Channels channels(host);
    channels.Open("LOG", 2, Mode::kOutput);
    channels.Print(2, "pending");
  }
  EXPECT_EQ(host.OpenHandleCount(), 0);
  EXPECT_EQ(host.File("LOG"), "");
}

}  // namespace
}  // namespace tavelo::textio
