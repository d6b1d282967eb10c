// The self-check on the test double: every item and what it prints, each
// way an item fails or warns with the command that mends it, the exit
// status, the items that apply to a run, and a board left exactly as it
// was.
#include "core/self_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/fake/host.h"
#include "support/monitor_fixture.h"

namespace tavelo::core {
namespace {

using host::AccessCheck;
using host::FakeHost;
using host::Fault;
using host::Finding;
using host::Ownership;
using host::ProcessIdentity;

// The service's user in the BBS's group, as the README sets it up.
const ProcessIdentity kTavelo{.user = "tavelo", .group = "bbs", .groups = {"bbs"}};

// What CheckAccess tells of a file of /srv/bbs owned by bbs:bbs.
AccessCheck Facts(const std::string& name, uint32_t mode, bool exists = true) {
  // Only the facts that every row shares are filled in here. A row then overwrites what it is
  // about: an errno in read, write or create, an owner, a group or a mode. With its own path and
  // process, a row using these facts prints /srv/bbs and tavelo in the item's line, where the fake
  // host's own answers print /board and user1000.
  AccessCheck c;
  c.exists = exists;
  c.path = "/srv/bbs/" + name;
  c.directory = "/srv/bbs";
  c.file = Ownership{.user = "bbs", .group = "bbs", .mode = mode};
  // The directory lets the group bbs make files (2775, with the set-group-ID bit). A row that
  // wants a directory closed to the group must lower this mode to 0755 as well as set create,
  // because the mend is worked out from owner, group and mode.
  c.directoryOwnership = Ownership{.user = "bbs", .group = "bbs", .mode = 02775};
  c.process = kTavelo;
  // A lease can only be tried on a file that exists, so a missing file gets -1 in place of 0.
  c.lease = exists ? 0 : -1;
  return c;
}

// Every test starts from a new fixture, so what one test or row does to the host, the monitor's
// settings or the output never reaches the next. Rows change the board made by the constructor
// instead of building their own.
class SelfCheckTest : public test::MonitorTest {
 protected:
  SelfCheckTest() {
    // The smallest board on which no item fails: a base with one slot (message 42), that message's
    // text as a file named by its number, and a state file one behind it. These values come back
    // in the expected lines as "1 message slot", "holds 41" and "tried on /board/42", so changing
    // one here means changing those lines too.
    test::TestMessage msg;
    msg.number = 42;
    host.SetFile("mail.mb", test::MakeBase({msg}));
    host.SetFile("42", test::MessageText(42));
    host.SetFile("TAVELO.dat", "41\r\n");
  }
  // The check's whole output and its exit status.
  int Check(const std::string& tail, const CheckEnvironment& env = {}) {
    // Clearing first keeps the lines of an earlier call out of this one's output. A test may call
    // this several times, and LineOf then finds only the lines of the latest call.
    host.ClearOutput();
    const int status = SelfCheck(m, tail, env);
    output = host.StandardOutput();
    return status;
  }
  // The line of the item, "" when the check has none.
  std::string LineOf(const std::string& item) const {
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
      // The item's name starts at offset 5, after a level of four characters and one blank: in
      // "FAIL state file: ..." the comparison begins at "state file: ". The colon and blank belong
      // to the match, so asking for "report" does not find "report file: ...". The size test comes
      // first because compare throws when its start lies beyond the end of the line.
      if (line.size() > 5 && line.compare(5, item.size() + 2, item + ": ") == 0) return line;
    }
    return "";
  }
  // Filled by Check and read by LineOf, so Check has to run first. Tests also stream it into their
  // failure messages, to show the whole output when one line differs.
  std::string output;
};

// A board set up well: one line per item that applies, each "ok", the
// count last, status 0; no item of the printer, the watch, the command or
// the web console, which this run does not use.
TEST_F(SelfCheckTest, AWellSetUpBoardPassesEveryItem) {
  // This tail names a log that does not exist yet, which is still a pass: the report file item
  // says it is made at the first report.
  EXPECT_EQ(Check("/O:REPORT.LOG"), 0);
  // Comparing the whole output pins the order of the items, the two blanks after "ok" and the
  // count. Nine item lines stand above the last line, so an item added for such a run changes both
  // the text and the 9.
  EXPECT_EQ(output,
            "ok   command line: the reports appended to \"REPORT.LOG\", the hourly cycle at "
            "minute 00\n"
            "ok   settings: the hourly and the forced cycles, keys from standard input\n"
            "ok   character set: the board's texts are CP437\n"
            "ok   user: runs as user1000, group users\n"
            "ok   directory lock: no other monitor runs in /board\n"
            "ok   message base: /board/mail.mb can be read (1 message slot)\n"
            "ok   state file: /board/TAVELO.dat holds 41 and can be rewritten\n"
            "ok   report file: /board/REPORT.LOG is made at the first report\n"
            "ok   read lease: a message text the BBS is still writing is seen (tried on "
            "/board/42)\n"
            "tavelo --check: 9 items pass\n");
  // The findings must go to standard output and nowhere else, so the two other outputs of the host
  // have to stay empty.
  EXPECT_EQ(host.StandardError(), "");
  EXPECT_EQ(host.Console(), "");
}

// What the check may touch: it reads, it looks, it gives the board's lock
// and watch back; it writes, creates, prints and starts nothing.
TEST_F(SelfCheckTest, NothingOnTheBoardChanges) {
  // The log gets some content so that a truncation or an append would show. Printer, notification
  // command and real-time watch are then all set up, as their items are checked only when the run
  // uses them, and an item that is not checked would prove nothing here.
  host.SetFile("REPORT.LOG", "old report\r\n");
  host.UseCupsPrinter(host::PrinterSettingOf("cups:office"));
  host.Cups().AddQueue("office");
  host.SetNotifyCommand("notify-me");
  host.SetProgram("notify-me", host::FakeProgram{});
  m.settings.realtimeSeconds = 2;
  // Taken after the set-up and before the first check, so any file a check makes, even one left by
  // an earlier pass of the loop, shows as a difference.
  const std::vector<std::string> files = host.FileNames();
  // The three tails take different ways through the check: a log that is there, no log at all and
  // so the CUPS printer, and a log that is not there. The last would add NEW.LOG to the names if
  // the check tried the log by creating it.
  for (const char* tail : {"/O:REPORT.LOG", "", "/O:NEW.LOG /F"}) {
    SCOPED_TRACE(tail);
    Check(tail);
    EXPECT_EQ(host.FileNames(), files);
    EXPECT_EQ(host.File("TAVELO.dat"), "41\r\n");
    EXPECT_EQ(host.File("REPORT.LOG"), "old report\r\n");
    // The expected base is built again from the same message as in the constructor, so this
    // compares every byte of the file and not only its size or its slots.
    EXPECT_EQ(host.File("mail.mb"), test::MakeBase({[] {
                test::TestMessage msg;
                msg.number = 42;
                return msg;
              }()}));
    // Asserted after each pass, as a handle left open by one check could otherwise be hidden by
    // the next. A check that kept a handle could stand in the way of the BBS or of the monitor
    // itself.
    EXPECT_EQ(host.OpenHandleCount(), 0);
    EXPECT_TRUE(host.Cups().Jobs().empty());
    EXPECT_TRUE(host.fakeCommands().Starts().empty());
  }
  // Check replaces the output on each call, so this reads the line from the last pass, "/O:NEW.LOG
  // /F". It also proves that the watch item did run in this test.
  EXPECT_EQ(LineOf("board watch"),
            "ok   board watch: every change of the board is seen at once (fakefs)");
}

// One case of the table. The line is compared whole, mend command included, while the status
// belongs to the entire check: a row that expects 0 also requires that no other item fails under
// its set-up, and a row that expects 1 does not by itself say which item failed; its line does.
struct ItemRow {
  const char* name;
  std::function<void(FakeHost&, Monitor&, CheckEnvironment&)> setUp;
  const char* tail;
  const char* item;
  std::string line;  // the item's whole line
  int status;
};
// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// ItemRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const ItemRow& r, std::ostream* os) { *os << r.name; }

class SelfCheckItemTest : public SelfCheckTest, public testing::WithParamInterface<ItemRow> {};

// The set-up runs after the fixture's constructor, so a row can remove or replace the files of the
// good board. The environment starts empty, with no setting refused and no web console, unless the
// row fills it.
TEST_P(SelfCheckItemTest, PrintsItsLine) {
  const ItemRow& row = GetParam();
  CheckEnvironment env;
  row.setUp(host, m, env);
  // This call must come before LineOf, which reads what it stored. Both expectations are
  // non-fatal, so a wrong status still lets the line be compared and one run shows both
  // differences.
  EXPECT_EQ(Check(row.tail, env), row.status) << output;
  EXPECT_EQ(LineOf(row.item), row.line) << output;
}

// For rows whose result follows from the command line alone, or from the good board as it stands.
const auto kNothing = [](FakeHost&, Monitor&, CheckEnvironment&) {};

// The state file of the issue: 644, the service's user only in its group.
void StateNotWritable(FakeHost& h, Monitor&, CheckEnvironment&) {
  // Two things are set, and both are needed: the file itself refuses writing on the fake host, and
  // the facts give the owner, group and mode from which the mend is chosen. With bbs:bbs 0644 and
  // a user in the group bbs, only the group's write bit is missing, hence "chmod g+w".
  h.SetReadOnly("TAVELO.dat");
  h.SetAccess("TAVELO.dat", Fault::kNone, [] {
    AccessCheck c = Facts("TAVELO.dat", 0644);
    c.write = EACCES;
    return c;
  }());
}

// Rows on the items that come before the board's own files. The generator in the last argument
// names each test after its row, so a name must be unique within its suite and hold only letters
// and digits, as GoogleTest demands of such names.
INSTANTIATE_TEST_SUITE_P(
    CommandLineAndSettings, SelfCheckItemTest,
    testing::Values(
        ItemRow{.name = "NoReportName",
                .setUp = kNothing,
                .tail = "/S /O:",
                .item = "command line",
                .line = "FAIL command line: /O: names no report file; mend: write the name right "
                        "after it and put it last: /O:REPORT.LOG",
                .status = 1},
        ItemRow{.name = "BareWord",
                .setUp = kNothing,
                .tail = "REPORT.LOG",
                .item = "command line",
                .line = "warn command line: \"REPORT.LOG\" is not an option of tavelo and changes "
                        "nothing (did you mean /O:REPORT.LOG?)",
                .status = 0},
        ItemRow{.name = "OptionsAsTheRunReadsThem",
                .setUp = kNothing,
                .tail = "/F /H2 /PH /S /O:log.txt",
                .item = "command line",
                .line = "ok   command line: the reports appended to \"log.txt\", one silent cycle "
                        "(/S), a form feed after each report (/F), the first and last routing "
                        "line (/H2), held messages only (/PH)",
                .status = 0},
        ItemRow{.name = "SettingRefused",
                .setUp =
                    [](FakeHost&, Monitor&, CheckEnvironment& e) {
                      // The text is printed unchanged after "FAIL settings: ". No mend follows,
                      // since the refusal already names the variable and its value.
                      e.settingsProblem = "TAVELO_KEYS=\"no\" is not understood";
                    },
                .tail = "/O:REPORT.LOG",
                .item = "settings",
                .line = "FAIL settings: TAVELO_KEYS=\"no\" is not understood",
                .status = 1},
        ItemRow{.name = "RealTimeService",
                .setUp =
                    [](FakeHost&, Monitor& m, CheckEnvironment&) {
                      // Both settings have to appear in the one line: 2 gives "a change cycle 2 s
                      // after the board changes", in place of the hourly and forced cycles, and
                      // the missing keyboard gives "no keyboard" in place of "keys from standard
                      // input".
                      m.settings.realtimeSeconds = 2;
                      m.settings.keyboard = false;
                    },
                .tail = "/O:REPORT.LOG",
                .item = "settings",
                .line = "ok   settings: a change cycle 2 s after the board changes "
                        "(TAVELO_REALTIME), no keyboard (TAVELO_KEYS=none)",
                .status = 0},
        ItemRow{.name = "CharsetRefused",
                .setUp =
                    [](FakeHost&, Monitor&, CheckEnvironment& e) {
                      // This problem has a field apart from that of the other settings, so a
                      // refused character set fails its own item and leaves the settings item
                      // alone.
                      e.charsetProblem = "TAVELO_CHARSET=\"EBCDIC\" is refused";
                    },
                .tail = "/O:REPORT.LOG",
                .item = "character set",
                .line = "FAIL character set: TAVELO_CHARSET=\"EBCDIC\" is refused",
                .status = 1},
        ItemRow{.name = "RootPassesEveryPermission",
                .setUp = [](FakeHost& h, Monitor&, CheckEnvironment&) { h.SetUserId(0); },
                .tail = "/O:REPORT.LOG",
                .item = "user",
                .line = "warn user: runs as root, whom every permission lets pass: the items "
                        "below do not show what the service's user may do; mend: setpriv "
                        "--reuid=tavelo --regid=users --init-groups --inh-caps=+lease "
                        "--ambient-caps=+lease tavelo --check /O:REPORT.LOG",
                .status = 0},
        ItemRow{.name = "TheServicesUser",
                .setUp =
                    [](FakeHost& h, Monitor&, CheckEnvironment&) {
                      // The user item has no facts of its own in this row: who the process is
                      // comes from the access facts of the state file. The group list holds bbs,
                      // which is already the main group, and lp; the line names bbs once and puts
                      // only lp under "also".
                      AccessCheck c = Facts("TAVELO.dat", 0664);
                      c.process.groups = {"bbs", "lp"};
                      h.SetAccess("TAVELO.dat", Fault::kNone, c);
                    },
                .tail = "/O:REPORT.LOG",
                .item = "user",
                .line = "ok   user: runs as tavelo, group bbs (also lp)",
                .status = 0}),
    [](const testing::TestParamInfo<ItemRow>& i) { return i.param.name; });

// Rows on the lock, the base and the state file. Where a row sets no access facts, the expected
// path is /board and the user user1000; where it uses Facts, they are /srv/bbs and tavelo. A mend
// command must name the same path and user as the finding before it.
INSTANTIATE_TEST_SUITE_P(
    TheBoard, SelfCheckItemTest,
    testing::Values(
        ItemRow{
            .name = "AnotherMonitor",
            .setUp = [](FakeHost& h, Monitor&, CheckEnvironment&) { h.SetDirectoryHolder(4242); },
            .tail = "/O:REPORT.LOG",
            .item = "directory lock",
            .line = "FAIL directory lock: another monitor (process 4242) is running in /board; "
                    "mend: stop it: systemctl stop tavelo@board.service, or kill 4242",
            .status = 1},
        ItemRow{.name = "AnotherMonitorOfAnEscapedPath",
                .setUp =
                    [](FakeHost& h, Monitor&, CheckEnvironment&) {
                      // The unit's name follows systemd's path escaping: the outer slashes go, an
                      // inner slash becomes "-", and a "-" of the path becomes \x2d so that the
                      // two stay apart. So /srv/my-bbs/ gives srv-my\x2dbbs, while the finding
                      // itself keeps the path as it was given.
                      h.SetWorkingDirectory("/srv/my-bbs/");
                      // With -1 the holder's process is not known. The line then leaves out
                      // "(process N)" and also the "or kill N" of the mend, where the row before
                      // has 4242 in both places.
                      h.SetDirectoryHolder(-1);
                    },
                .tail = "/O:REPORT.LOG",
                .item = "directory lock",
                .line = "FAIL directory lock: another monitor is running in /srv/my-bbs/; mend: "
                        "stop it: systemctl stop tavelo@srv-my\\x2dbbs.service",
                .status = 1},
        ItemRow{.name = "LockOfThisViewOnly",
                .setUp =
                    [](FakeHost& h, Monitor&, CheckEnvironment&) {
                      // The lock can be taken on this mount, so the item does not fail. It warns
                      // because the lock would not keep out a monitor that comes through another
                      // view, and the status stays 0.
                      h.Mount(".", host::FakeMount{.type = "fuse.bindfs",
                                                   .lockReach = host::LockReach::kThisView});
                    },
                .tail = "/O:REPORT.LOG",
                .item = "directory lock",
                .line = "warn directory lock: /board is on fuse.bindfs, which keeps the monitor's "
                        "lock to this view of the board: a second monitor through another view "
                        "(the directory itself, another mount) cannot be detected",
                .status = 0},
        ItemRow{.name = "BaseMissing",
                .setUp = [](FakeHost& h, Monitor&, CheckEnvironment&) { h.RemoveFile("mail.mb"); },
                .tail = "/O:REPORT.LOG",
                .item = "message base",
                .line = "FAIL message base: mail.mb is not in /board; mend: run tavelo in the "
                        "BBS's directory (in a unit: WorkingDirectory=)",
                .status = 1},
        ItemRow{.name = "BaseNotReadable",
                .setUp =
                    [](FakeHost& h, Monitor&, CheckEnvironment&) {
                      // The open has to be refused as well as described: the fault makes the base
                      // unreadable, and the facts set below only explain why and lead to the mend.
                      h.Inject({.service = host::Service::kOpenFile,
                                .fault = Fault::kAccessDenied,
                                .name = "mail.mb",
                                .times = -1});
                      // Mode 0600 lets only the owner bbs read. The user tavelo reaches the file
                      // through the group bbs, which is already the right one, so the mend is the
                      // single bit "g+r" and no chgrp.
                      AccessCheck c = Facts("mail.mb", 0600);
                      c.read = EACCES;
                      h.SetAccess("mail.mb", Fault::kNone, c);
                    },
                .tail = "/O:REPORT.LOG",
                .item = "message base",
                .line = "FAIL message base: /srv/bbs/mail.mb cannot be read by tavelo (Permission "
                        "denied); mend: chmod g+r /srv/bbs/mail.mb",
                .status = 1},
        ItemRow{.name = "BaseLockedByTheBbs",
                .setUp = [](FakeHost& h, Monitor&, CheckEnvironment&) { h.HoldFile("mail.mb"); },
                .tail = "/O:REPORT.LOG",
                .item = "message base",
                .line = "warn message base: /board/mail.mb is locked whole by another program "
                        "now: the run waits until it is given back",
                .status = 0},
        ItemRow{
            .name = "BaseNotWritableForTheKeys",
            .setUp =
                [](FakeHost& h, Monitor&, CheckEnvironment&) {
                  // Reading works, so the slot is still counted and the run could do its reports.
                  // Only the keys Ctrl-I and Ctrl-H write to the base, which is why a refused
                  // write is a warning here and not a failure.
                  AccessCheck c = Facts("mail.mb", 0644);
                  c.write = EACCES;
                  h.SetAccess("mail.mb", Fault::kNone, c);
                },
            .tail = "/O:REPORT.LOG",
            .item = "message base",
            .line = "warn message base: /srv/bbs/mail.mb can be read (1 message slot), not written "
                    "by tavelo (Permission denied): Ctrl-I and Ctrl-H would fail; mend: chmod "
                    "g+w /srv/bbs/mail.mb",
            .status = 0},
        ItemRow{.name = "BaseOnlyReadWithoutKeys",
                .setUp =
                    [](FakeHost& h, Monitor& m, CheckEnvironment&) {
                      // The same facts as in the row before, but without a keyboard nobody can
                      // press the keys that write. The missing write permission then no longer
                      // matters, and the line is "ok" without a word about it.
                      m.settings.keyboard = false;
                      AccessCheck c = Facts("mail.mb", 0644);
                      c.write = EACCES;
                      h.SetAccess("mail.mb", Fault::kNone, c);
                    },
                .tail = "/O:REPORT.LOG",
                .item = "message base",
                .line = "ok   message base: /srv/bbs/mail.mb can be read (1 message slot)",
                .status = 0},
        ItemRow{
            .name = "StateMissing",
            .setUp = [](FakeHost& h, Monitor&, CheckEnvironment&) { h.RemoveFile("TAVELO.dat"); },
            .tail = "/O:REPORT.LOG",
            .item = "state file",
            .line = "FAIL state file: TAVELO.dat is not in /board (it names the last message "
                    "reported, and must be there); mend: printf '0\\r\\n' > /board/TAVELO.dat "
                    "&& chgrp users /board/TAVELO.dat && chmod g+w /board/TAVELO.dat (0 "
                    "reports the whole base; write the last message seen to start after it)",
            .status = 1},
        ItemRow{.name = "StateWithoutANumber",
                .setUp = [](FakeHost& h, Monitor&,
                            CheckEnvironment&) { h.SetFile("TAVELO.dat", "last\r\n"); },
                .tail = "/O:REPORT.LOG",
                .item = "state file",
                .line = "FAIL state file: /board/TAVELO.dat holds no message number; mend: printf "
                        "'0\\r\\n' > /board/TAVELO.dat && chgrp users /board/TAVELO.dat && chmod "
                        "g+w /board/TAVELO.dat (0 reports the whole base; write the last message "
                        "seen to start after it)",
                .status = 1},
        ItemRow{.name = "StateNotAWholeNumber",
                .setUp = [](FakeHost& h, Monitor&,
                            CheckEnvironment&) { h.SetFile("TAVELO.dat", "5.7\n"); },
                .tail = "/O:REPORT.LOG",
                .item = "state file",
                .line = "FAIL state file: /board/TAVELO.dat holds \"5.7\", not a whole message "
                        "number; mend: printf '0\\r\\n' > /board/TAVELO.dat && chgrp users "
                        "/board/TAVELO.dat && chmod g+w /board/TAVELO.dat (0 reports the whole "
                        "base; write the last message seen to start after it)",
                .status = 1},
        ItemRow{.name = "StateNotRewritableByTheGroup",
                .setUp = StateNotWritable,
                .tail = "/O:REPORT.LOG",
                .item = "state file",
                .line = "FAIL state file: /srv/bbs/TAVELO.dat holds 41, but cannot be rewritten by "
                        "tavelo (Permission denied); mend: chmod g+w /srv/bbs/TAVELO.dat",
                .status = 1},
        ItemRow{.name = "StateOfAnotherGroup",
                .setUp =
                    [](FakeHost& h, Monitor& m, CheckEnvironment& e) {
                      // This call makes the file itself read-only; the facts it sets are replaced
                      // by the SetAccess below, so only the later ones count. The order matters:
                      // called last, it would bring back the group bbs.
                      StateNotWritable(h, m, e);
                      AccessCheck c = Facts("TAVELO.dat", 0644);
                      c.write = EACCES;
                      // The user is not in the group root, so "chmod g+w" alone would not help.
                      // The mend first gives the file to the group bbs, then sets the bit, joined
                      // by && so that the second step runs only if the first worked.
                      c.file.group = "root";
                      h.SetAccess("TAVELO.dat", Fault::kNone, c);
                    },
                .tail = "/O:REPORT.LOG",
                .item = "state file",
                .line = "FAIL state file: /srv/bbs/TAVELO.dat holds 41, but cannot be rewritten by "
                        "tavelo (Permission denied); mend: chgrp bbs /srv/bbs/TAVELO.dat && chmod "
                        "g+w /srv/bbs/TAVELO.dat",
                .status = 1},
        ItemRow{.name = "StateWithAnAccessList",
                .setUp =
                    [](FakeHost& h, Monitor& m, CheckEnvironment& e) {
                      StateNotWritable(h, m, e);
                      AccessCheck c = Facts("TAVELO.dat", 0644);
                      c.write = EACCES;
                      // With an access list, the group bits of the mode show the list's mask and
                      // not the rights of the group, so a mend worked out from 0644 could miss.
                      // The mend adds an entry for the user by name instead.
                      c.file.accessList = true;
                      h.SetAccess("TAVELO.dat", Fault::kNone, c);
                    },
                .tail = "/O:REPORT.LOG",
                .item = "state file",
                .line = "FAIL state file: /srv/bbs/TAVELO.dat holds 41, but cannot be rewritten by "
                        "tavelo (Permission denied); mend: setfacl -m u:tavelo:w "
                        "/srv/bbs/TAVELO.dat",
                .status = 1},
        ItemRow{.name = "StateOnAReadOnlyFileSystem",
                .setUp = [](FakeHost& h, Monitor&,
                            CheckEnvironment&) { h.Mount(".", host::FakeMount{.readOnly = true}); },
                .tail = "/O:REPORT.LOG",
                .item = "state file",
                .line = "FAIL state file: /board/TAVELO.dat holds 41, but cannot be rewritten by "
                        "user1000 (Read-only file system); mend: mount /board read-write (in a "
                        "unit: ReadWritePaths=/board)",
                .status = 1},
        ItemRow{.name = "StateRewrittenInPlace",
                .setUp =
                    [](FakeHost& h, Monitor&, CheckEnvironment&) {
                      // The file can be written (0664) but its directory takes no new file, so it
                      // cannot be replaced by a finished copy. The rewrite in place still works,
                      // which makes this a warning with status 0, unlike the rows where the file
                      // itself refuses.
                      AccessCheck c = Facts("TAVELO.dat", 0664);
                      c.create = EACCES;
                      // Facts gives the directory 02775, under which the group could make files
                      // and no mend would fit. With 0755 the group lacks writing, and the mend
                      // becomes "chmod g+wx" on the directory, not on the file.
                      c.directoryOwnership.mode = 0755;
                      h.SetAccess("TAVELO.dat", Fault::kNone, c);
                    },
                .tail = "/O:REPORT.LOG",
                .item = "state file",
                .line = "warn state file: /srv/bbs/TAVELO.dat holds 41; it is rewritten in place, "
                        "as /srv/bbs takes no new file from tavelo (Permission denied): a crash "
                        "in the rewrite could leave it cut short; mend: chmod g+wx /srv/bbs",
                .status = 0}),
    [](const testing::TestParamInfo<ItemRow>& i) { return i.param.name; });

// Rows on where the reports go when /O: is given. The item is called "report file" for a file and
// "report" for a device such as NUL or COM1, so the item named in a row has to match the kind of
// target.
INSTANTIATE_TEST_SUITE_P(
    TheReportFile, SelfCheckItemTest,
    testing::Values(
        ItemRow{.name = "DirectoryNotThere",
                .setUp = kNothing,
                .tail = "/O:logs\\Report.log",
                .item = "report file",
                .line = "FAIL report file: the directory of \"logs\\Report.log\" is not there; "
                        "mend: mkdir -p /board/logs",
                .status = 1},
        ItemRow{.name = "DirectoryTakesNoNewFile",
                .setUp =
                    [](FakeHost& h, Monitor&, CheckEnvironment&) {
                      // The log is not there (third argument false), so everything rests on the
                      // directory taking a new file. The same closed directory is only a warning
                      // for the state file, which exists and can be rewritten in place; here there
                      // is nothing to fall back on and the item fails.
                      AccessCheck c = Facts("REPORT.LOG", 0, false);
                      c.create = EACCES;
                      c.directoryOwnership.mode = 0755;
                      h.SetAccess("REPORT.LOG", Fault::kNone, c);
                    },
                .tail = "/O:REPORT.LOG",
                .item = "report file",
                .line = "FAIL report file: /srv/bbs/REPORT.LOG cannot be made: /srv/bbs takes no "
                        "new file from tavelo (Permission denied); mend: chmod g+wx /srv/bbs",
                .status = 1},
        ItemRow{.name = "LogNotWritable",
                .setUp =
                    [](FakeHost& h, Monitor&, CheckEnvironment&) {
                      // The file is made first, as only an existing log tests appending. No facts
                      // are set, so the line speaks of /board and user1000, and the mend is the
                      // owner's bit, "u+w", where the rows of the service's user get the group's.
                      h.SetFile("REPORT.LOG", "");
                      h.SetReadOnly("REPORT.LOG");
                    },
                .tail = "/O:REPORT.LOG",
                .item = "report file",
                .line = "FAIL report file: /board/REPORT.LOG cannot be appended to by user1000 "
                        "(Permission denied); mend: chmod u+w /board/REPORT.LOG",
                .status = 1},
        ItemRow{
            .name = "LogThere",
            .setUp = [](FakeHost& h, Monitor&, CheckEnvironment&) { h.SetFile("REPORT.LOG", "x"); },
            .tail = "/O:report.log",
            .item = "report file",
            .line = "ok   report file: /board/REPORT.LOG can be appended to",
            .status = 0},
        ItemRow{.name = "LogIsABoardFile",
                .setUp = kNothing,
                .tail = "/O:Mail.MB",
                .item = "report file",
                .line = "FAIL report file: \"Mail.MB\" is a file of the board (the base, the state "
                        "file or a message text); mend: name a file of its own: /O:REPORT.LOG",
                .status = 1},
        ItemRow{.name = "LogIsADirectory",
                .setUp = [](FakeHost& h, Monitor&, CheckEnvironment&) { h.MakeDirectory("logs"); },
                .tail = "/O:logs",
                .item = "report file",
                .line = "FAIL report file: /board/logs is a directory; mend: name a file: "
                        "/O:REPORT.LOG",
                .status = 1},
        ItemRow{.name = "NullDevice",
                .setUp = kNothing,
                .tail = "/O:NUL",
                .item = "report",
                .line = "ok   report: NUL: the reports are thrown away",
                .status = 0},
        ItemRow{.name = "UnusableDevice",
                .setUp = kNothing,
                .tail = "/O:COM1",
                .item = "report",
                .line = "FAIL report: COM1 is a device the monitor cannot use (device "
                        "unavailable); mend: name a log file: /O:REPORT.LOG",
                .status = 1}),
    [](const testing::TestParamInfo<ItemRow>& i) { return i.param.name; });

// A device printer of the group lp, which the service's user is not in.
void PrinterOfLp(FakeHost& h, Monitor&, CheckEnvironment&) {
  // Opening the device fails with the same errno that the line turns into "Permission denied". The
  // facts below are needed besides it, to tell why and to choose the mend.
  h.SetPrinterOpenError(EACCES);
  AccessCheck c = Facts("lp0", 0660);
  // Facts puts every name under /srv/bbs, so the path, the kind and the owner are replaced for a
  // device. Its 0660 already lets the group lp write, so the mode needs no change: the mend adds
  // the user to lp, and names SupplementaryGroups= for a service.
  c.path = "/dev/usb/lp0";
  c.kind = Finding::kCharacterDevice;
  c.file = Ownership{.user = "root", .group = "lp", .mode = 0660};
  h.SetAccess("/dev/usb/lp0", Fault::kNone, c);
}

// The queue made is "office" whatever the setting names. That is what lets "cups:ofice" stand for
// a queue that is not there, and "cups-raw:" for a setting that leaves the choice to the server's
// default.
void OnQueue(FakeHost& h, const char* setting) {
  h.UseCupsPrinter(host::PrinterSettingOf(setting));
  h.Cups().AddQueue("office");
}

// Rows on runs that print. A tail without /O: means the printer on LPT1, and "/O:LPT2:" means the
// second port, so neither has a report file item. What may come back by itself (paper, power, the
// CUPS server) warns; what needs the set-up changed fails.
INSTANTIATE_TEST_SUITE_P(
    ThePrinter, SelfCheckItemTest,
    testing::Values(
        ItemRow{.name = "Ready",
                .setUp = kNothing,
                .tail = "/F",
                .item = "printer",
                .line = "ok   printer: /dev/usb/lp0 is ready",
                .status = 0},
        ItemRow{
            .name = "NoneSetUp",
            .setUp = [](FakeHost& h, Monitor&, CheckEnvironment&) { h.SetPrinterPresent(false); },
            .tail = "",
            .item = "printer",
            .line = "FAIL printer: no printer: LPT1 is /dev/usb/lp0, which is not there, and "
                    "TAVELO_LPT1 names no other; mend: set TAVELO_LPT1 to the printer's device "
                    "or to cups:QUEUE, or append the reports to a file: /O:REPORT.LOG",
            .status = 1},
        ItemRow{.name = "NamedButSwitchedOff",
                .setUp =
                    [](FakeHost& h, Monitor&, CheckEnvironment&) {
                      // The device is absent as in the row NoneSetUp, but here TAVELO_LPT1 names
                      // it. A printer named on purpose may just be switched off, so the run waits
                      // and the item warns; with no name given there is nothing to wait for and
                      // the item fails.
                      h.SetPrinterPresent(false);
                      h.SetPrinterDevice("/dev/usb/lp1", "TAVELO_LPT1");
                    },
                .tail = "",
                .item = "printer",
                .line = "warn printer: TAVELO_LPT1 names /dev/usb/lp1, which is not there now (a "
                        "printer switched off or unplugged; tavelo@.service sees it with the "
                        "drop-in printer.conf): the run waits for it",
                .status = 0},
        ItemRow{.name = "SecondPort",
                .setUp = [](FakeHost& h, Monitor&,
                            CheckEnvironment&) { h.SetPrinterDevice("/dev/lp1", ""); },
                .tail = "/O:LPT2:",
                .item = "printer",
                .line = "ok   printer: /dev/lp1 is ready",
                .status = 0},
        ItemRow{.name = "OutOfPaper",
                .setUp = [](FakeHost& h, Monitor&,
                            CheckEnvironment&) { h.SetPrinterStatus(Fault::kPaperOut); },
                .tail = "",
                .item = "printer",
                .line = "warn printer: /dev/usb/lp0 is out of paper: the run waits for it",
                .status = 0},
        ItemRow{.name = "DeviceOfAnotherGroup",
                .setUp = PrinterOfLp,
                .tail = "",
                .item = "printer",
                .line = "FAIL printer: /dev/usb/lp0 cannot be written by tavelo (Permission "
                        "denied); mend: usermod -aG lp tavelo (in a unit: SupplementaryGroups=lp)",
                .status = 1},
        ItemRow{
            .name = "CupsQueue",
            .setUp = [](FakeHost& h, Monitor&, CheckEnvironment&) { OnQueue(h, "cups:office"); },
            .tail = "",
            .item = "printer",
            .line = "ok   printer: CUPS queue \"office\" takes jobs (UTF-8 text)",
            .status = 0},
        ItemRow{.name = "CupsQueueNotThere",
                .setUp = [](FakeHost& h, Monitor&, CheckEnvironment&) { OnQueue(h, "cups:ofice"); },
                .tail = "",
                .item = "printer",
                .line = "FAIL printer: CUPS queue \"ofice\": the CUPS server at /fake/cups.sock "
                        "has no such queue: The printer or class does not exist.; lpstat -e lists "
                        "the queues; mend: set TAVELO_LPT1=cups:QUEUE to a queue lpstat -e lists",
                .status = 1},
        ItemRow{.name = "CupsNoDefault",
                .setUp = [](FakeHost& h, Monitor&, CheckEnvironment&) { OnQueue(h, "cups-raw:"); },
                .tail = "",
                .item = "printer",
                .line = "FAIL printer: the default CUPS destination: the server has no default "
                        "destination; lpadmin -d QUEUE sets one; mend: lpadmin -d QUEUE, with a "
                        "queue lpstat -e lists",
                .status = 1},
        ItemRow{.name = "CupsDefault",
                .setUp =
                    [](FakeHost& h, Monitor&, CheckEnvironment&) {
                      // The setting names no queue, so the server's default has to be looked up.
                      // The line then shows the queue found, "office", and "the bytes unchanged"
                      // for cups-raw, where cups: has "UTF-8 text".
                      OnQueue(h, "cups-raw:");
                      h.Cups().SetDefaultQueue("office");
                    },
                .tail = "",
                .item = "printer",
                .line = "ok   printer: CUPS queue \"office\" takes jobs (the bytes unchanged)",
                .status = 0},
        ItemRow{.name = "CupsStopped",
                .setUp =
                    [](FakeHost& h, Monitor&, CheckEnvironment&) {
                      OnQueue(h, "cups:office");
                      // The queue is stopped but still takes jobs, so nothing is lost: CUPS keeps
                      // them until the queue is enabled. The line quotes the message "jam" and not
                      // the reason "paused".
                      h.Cups().SetQueueState("office", 5, true, {"paused"}, "jam");
                    },
                .tail = "",
                .item = "printer",
                .line = "warn printer: CUPS queue \"office\" is stopped (jam): CUPS holds the jobs "
                        "until it prints; mend: cupsenable office",
                .status = 0},
        ItemRow{.name = "CupsRejecting",
                .setUp =
                    [](FakeHost& h, Monitor&, CheckEnvironment&) {
                      OnQueue(h, "cups:office");
                      // The opposite case: the queue is not stopped but refuses new jobs, so the
                      // reports stay with the run instead of CUPS. The mend differs to match,
                      // cupsaccept here and cupsenable above.
                      h.Cups().SetQueueState("office", 3, false, {}, "moving");
                    },
                .tail = "",
                .item = "printer",
                .line = "warn printer: CUPS queue \"office\" rejects jobs (moving): the run keeps "
                        "the reports until it takes them; mend: cupsaccept office",
                .status = 0},
        ItemRow{.name = "CupsServerDown",
                .setUp =
                    [](FakeHost& h, Monitor&, CheckEnvironment&) {
                      // The queue is set up before the server goes down, so the refused connection
                      // is the only thing wrong. The run can wait for a server, hence a warning;
                      // its mend holds only for a server on the same machine, and the line says
                      // so.
                      OnQueue(h, "cups:office");
                      h.Cups().SetServerUp(false);
                    },
                .tail = "",
                .item = "printer",
                .line = "warn printer: CUPS queue \"office\": no CUPS server answers at "
                        "/fake/cups.sock (Connection refused): the reports wait until it answers; "
                        "mend: systemctl start cups (for a server on this machine)",
                .status = 0},
        ItemRow{.name = "CupsLibraryMissing",
                .setUp =
                    [](FakeHost& h, Monitor&, CheckEnvironment&) {
                      // Setting and queue are both right, yet without the library no job can ever
                      // be sent. Waiting would not change that, so this is a failure, unlike a
                      // server that is down.
                      OnQueue(h, "cups:office");
                      h.Cups().SetLibraryMissing(true);
                    },
                .tail = "",
                .item = "printer",
                .line = "FAIL printer: CUPS queue \"office\": libcups.so.2 cannot be loaded (not "
                        "found); printing through CUPS needs it: install libcups2; mend: apt-get "
                        "install libcups2",
                .status = 1}),
    [](const testing::TestParamInfo<ItemRow>& i) { return i.param.name; });

// Rows on what a run uses besides its reports. They all give a log, so the printer item does not
// take part and cannot turn the status of a row into 1.
INSTANTIATE_TEST_SUITE_P(
    BesideTheReports, SelfCheckItemTest,
    testing::Values(
        ItemRow{.name = "NotifyFound",
                .setUp =
                    [](FakeHost& h, Monitor&, CheckEnvironment&) {
                      // The setting is a command line, and only its first word is the program to
                      // look for. "--all" must not become part of the name, and the line shows the
                      // full path where the program was found, not the word from the setting.
                      h.SetNotifyCommand("notify-me --all");
                      h.SetProgram("notify-me", host::FakeProgram{});
                    },
                .tail = "/O:REPORT.LOG",
                .item = "notification command",
                .line = "ok   notification command: /usr/bin/notify-me is found (it runs for each "
                        "message reported)",
                .status = 0},
        ItemRow{.name = "NotifyNotFound",
                .setUp = [](FakeHost& h, Monitor&,
                            CheckEnvironment&) { h.SetNotifyCommand("notfy-me"); },
                .tail = "/O:REPORT.LOG",
                .item = "notification command",
                .line = "FAIL notification command: \"notfy-me\" is not found in PATH "
                        "(/usr/bin:/bin); mend: install it, or name it by its path in "
                        "TAVELO_NOTIFY",
                .status = 1},
        ItemRow{.name = "NotifyNotRunnable",
                .setUp =
                    [](FakeHost& h, Monitor&, CheckEnvironment&) {
                      // A name with a slash is used as it stands and not looked up in PATH, so the
                      // line gives the path itself; "it" is an argument. The program is there but
                      // may not be run, which calls for another mend than a program that is not
                      // found.
                      h.SetNotifyCommand("/srv/bbs/notify it");
                      h.SetProgram("/srv/bbs/notify", host::FakeProgram{.startError = EACCES});
                    },
                .tail = "/O:REPORT.LOG",
                .item = "notification command",
                .line = "FAIL notification command: /srv/bbs/notify may not be run by user1000 "
                        "(Permission denied); mend: chmod a+rx /srv/bbs/notify",
                .status = 1},
        ItemRow{.name = "LeaseRefused",
                .setUp = [](FakeHost& h, Monitor&, CheckEnvironment&) { h.SetOwner("42", 0); },
                .tail = "/O:REPORT.LOG",
                .item = "read lease",
                .line = "warn read lease: a read lease on /board/42 is refused to user1000, who "
                        "neither owns it (root does) nor has CAP_LEASE: a message text the BBS "
                        "writes without a lock could be reported cut short; mend: give it "
                        "CAP_LEASE (AmbientCapabilities=CAP_LEASE, as tavelo@.service does), or "
                        "run it as root",
                .status = 0},
        ItemRow{.name = "LeaseTriedOnTheNewestText",
                .setUp =
                    [](FakeHost& h, Monitor&, CheckEnvironment&) {
                      // With 42 from the fixture there are four texts, and 1051 is the highest as
                      // a number. Sorted as words, "99" would come last, and 99 is also the file
                      // written last, so neither the order of names nor that of writing gives the
                      // right answer.
                      h.SetFile("7", "old");
                      h.SetFile("1051", "new");
                      h.SetFile("99", "mid");
                    },
                .tail = "/O:REPORT.LOG",
                .item = "read lease",
                .line = "ok   read lease: a message text the BBS is still writing is seen (tried "
                        "on /board/1051)",
                .status = 0},
        ItemRow{.name = "WatchNotTrusted",
                .setUp =
                    [](FakeHost& h, Monitor& m, CheckEnvironment&) {
                      // The 5 is both what turns the watch item on and the pace shown in the line.
                      // The nfs4 mount reports no changes that could be relied on, so the board is
                      // looked at every 5 s instead; that works, only later, and the status stays
                      // 0.
                      m.settings.realtimeSeconds = 5;
                      h.Mount(".", host::FakeMount{.type = "nfs4", .watchable = false});
                    },
                .tail = "/O:REPORT.LOG",
                .item = "board watch",
                .line = "warn board watch: /board is on nfs4: changes are looked for every 5 s",
                .status = 0},
        ItemRow{.name = "WebSettingRefused",
                .setUp =
                    [](FakeHost&, Monitor&, CheckEnvironment& e) {
                      // The flag makes the web console item appear at all; the problem text alone
                      // would not be asked for. The text is printed as it is, and the item ends
                      // there without an address or a token.
                      e.web = true;
                      e.webProblem = "TAVELO_WEB=\"0.0.0.0:80\" needs TLS";
                    },
                .tail = "/O:REPORT.LOG",
                .item = "web console",
                .line = "FAIL web console: TAVELO_WEB=\"0.0.0.0:80\" needs TLS",
                .status = 1},
        ItemRow{.name = "WebTokenMadeAtTheFirstStart",
                .setUp =
                    [](FakeHost&, Monitor&, CheckEnvironment& e) {
                      // The name of the token file is left empty, so the key file beside the state
                      // file is meant. It is not there yet, which is no failure: the run makes it
                      // at its first start, and the check only says so.
                      e.web = true;
                      e.webAddress = "127.0.0.1:8787";
                    },
                .tail = "/O:REPORT.LOG",
                .item = "web console",
                .line = "ok   web console: listens on 127.0.0.1:8787, the token /board/TAVELO.key "
                        "made at the first start",
                .status = 0},
        ItemRow{.name = "WebTokenFileOthersMayRead",
                .setUp =
                    [](FakeHost& h, Monitor&, CheckEnvironment& e) {
                      e.web = true;
                      // A relative name is taken from the board's directory, so the line and the
                      // mend show /board/token. The file's content plays no part in the result:
                      // the failure comes from its mode, which lets more than its owner at it.
                      e.webTokenFile = "token";
                      h.SetFile("token", "0123456789abcdef0123456789abcdef\n");
                    },
                .tail = "/O:REPORT.LOG",
                .item = "web console",
                .line = "FAIL web console: the token file /board/token may be read or written by "
                        "its group or by others, and the token gives every right of the web "
                        "console; mend: chmod 600 /board/token",
                .status = 1},
        ItemRow{.name = "WebCertificateMissing",
                .setUp =
                    [](FakeHost&, Monitor&, CheckEnvironment& e) {
                      // Neither file exists, but one item prints one line, so the certificate,
                      // looked at first, is the one reported. The name stays as it was written in
                      // the setting, in quotes.
                      e.web = true;
                      e.webCertificate = "cert.pem";
                      e.webKey = "key.pem";
                    },
                .tail = "/O:REPORT.LOG",
                .item = "web console",
                .line = "FAIL web console: the certificate \"cert.pem\" is not there",
                .status = 1}),
    [](const testing::TestParamInfo<ItemRow>& i) { return i.param.name; });

// In one-shot mode the board is not watched: no line of the watch.
TEST_F(SelfCheckTest, OneShotRunsHaveNoBoardWatch) {
  // Real time is switched on so that the missing line can only come from /S. With the setting left
  // off, the test would pass without proving anything.
  m.settings.realtimeSeconds = 2;
  EXPECT_EQ(Check("/S /O:REPORT.LOG"), 0);
  EXPECT_EQ(LineOf("board watch"), "");
  // Guards the line above: an empty output, or a LineOf that finds nothing, would also give "" for
  // the watch. A settings line shows that the check ran and can be read.
  EXPECT_NE(LineOf("settings"), "");
}

// The check's own command line: "--check" as the first word, the run's
// line after it.
TEST(CheckRequestTest, TheFirstWordOnly) {
  // A starting value that no call should leave in place, so the next two lines show that the rest
  // is really written, not just empty by chance.
  std::string rest = "unset";
  EXPECT_TRUE(CheckRequest("--check /O:REPORT.LOG", &rest));
  EXPECT_EQ(rest, "/O:REPORT.LOG");
  // Blanks before the word are skipped. With nothing after it the rest becomes "", replacing the
  // "/O:REPORT.LOG" of the call before, and the check then tests a run without options.
  EXPECT_TRUE(CheckRequest("  --check", &rest));
  EXPECT_EQ(rest, "");
  // These three must stay ordinary command lines of a run: a longer word that only begins with
  // --check, the same text as the name of a report file, and the word in second place. What *rest
  // holds after a refusal is not tested, so a caller should not count on it.
  EXPECT_FALSE(CheckRequest("--checked", &rest));
  EXPECT_FALSE(CheckRequest("/O:--check", &rest));
  EXPECT_FALSE(CheckRequest("/S --check", &rest));
}

}  // namespace
}  // namespace tavelo::core
