// The built program in a hostile environment: closed standard descriptors,
// other writers on the log, stop signals while something blocks, a file-size
// limit, a state file owned by someone else, planted links and FIFOs, and a
// printer spooler that quits. Nothing may be lost, nothing leaked.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bbs_board.h"
#include "support/child_process.h"

namespace tavelo::reliability {
namespace {

// Bounds, not measurements: how long a test waits for what must happen.
constexpr int kBoundMs = 20000;

// Waits until the state file holds `line` (the rewrite follows the note
// that ends a cycle).
bool StateBecomes(const fs::path& state, const std::string& line) {
  return WaitUntil([&] { return ReadFile(state) == line; }, kBoundMs);
}

bool IsPoll(uint64_t number) {
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

// The program is asleep in its wait for a key or the next second.
bool AsleepInTheWait(pid_t pid) {
  const std::optional<SystemCall> call = SleepingInSystemCall(pid);
  return call && IsPoll(call->number);
}

// The program is asleep in a write to its standard output: the pipe there
// is full.
bool AsleepWritingTheConsole(pid_t pid) {
  const std::optional<SystemCall> call = SleepingInSystemCall(pid);
  return call && (call->number == SYS_write || call->number == SYS_writev) && call->args[0] == 1;
}

ExpectedBlock BlockOf(const TestMessage& m) {
  return ReportBlockOf(MakeRecord(m), TextOf(m), 0, false);
}

// The whole blocks of `messages` in order at the start of `log`; how many.
// The rest of the log must be the start of the next block (an interrupted
// report), unless `exact`.
size_t WholeBlocksAtStart(const std::string& log, const std::vector<TestMessage>& messages,
                          bool exact) {
  size_t at = 0, n = 0;
  for (; n < messages.size(); ++n) {
    const ExpectedBlock e = BlockOf(messages[n]);
    if (log.size() - at < e.bytes.size() ||
        MatchBlock(e, std::string_view(log).substr(at, e.bytes.size())) != BlockMatch::kComplete) {
      break;
    }
    at += e.bytes.size();
  }
  const std::string_view rest = std::string_view(log).substr(at);
  if (exact) {
    EXPECT_TRUE(rest.empty()) << "after " << n << " blocks: " << rest.substr(0, 300);
  } else if (!rest.empty()) {
    EXPECT_LT(n, messages.size()) << rest.substr(0, 300);
    if (n < messages.size()) {
      EXPECT_EQ(MatchBlock(BlockOf(messages[n]), rest), BlockMatch::kPrefix) << rest.substr(0, 300);
    }
  }
  return n;
}

// Runs the program through the shell, so that the shell's redirections and
// limits apply to it: sh -c '<prefix> exec "$0" "$@" <suffix>' program args.
SpawnOptions ThroughShell(const std::string& prefix, const std::vector<std::string>& args,
                          const std::string& suffix, const fs::path& dir) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", prefix + " exec \"$0\" \"$@\" " + suffix, ProgramPath()};
  for (const std::string& a : args) o.argv.push_back(a);
  o.dir = dir.string();
  o.env = {"TZ=UTC"};
  return o;
}

// ---- Standard descriptors ----

struct ClosedDescriptors {
  const char* name;
  std::string redirections;  // the shell's, e.g. "<&-"
  bool oneShot = false;
  // The cycle finds nothing new and writes nothing: the log, opened first,
  // is still read from its start when the program reads its keys.
  bool nothingNew = false;
};

void PrintTo(const ClosedDescriptors& c, std::ostream* os) { *os << c.name; }

class ClosedStandardDescriptor : public ::testing::TestWithParam<ClosedDescriptors> {};

// A closed descriptor is opened on /dev/null before anything else: no file
// of the board takes its place. The log's old reports, with Tab, Backspace
// and Ctrl-K in their text, are never read as keys (which would raise the
// hold counter, release held messages and clear the log), and no console
// line or note reaches the log.
TEST_P(ClosedStandardDescriptor, NoFileTakesItsPlace) {
  const ClosedDescriptors& c = GetParam();
  ScratchDir dir;
  std::vector<TestMessage> board = Messages(42, 44);
  board[0].status = 64;  // held
  board[0].lines.push_back("Tab\there, Backspace\b, Ctrl-K\x0b, Ctrl-I\x09 and Ctrl-H\x08.");
  board[1].lines.push_back("\x0b\x0b\x08\x08\x09\x09\x16");
  WriteBoard(dir.path(), board, 7, true, c.nothingNew ? "44" : "41");
  const std::string oldReports = "OLD REPORT: Tab\t Backspace\b Ctrl-K\x0b Ctrl-I\x09\r\n";
  WriteFile(dir / "REPORT.LOG", oldReports);
  // Message 44's text file is missing: the in-edit note goes to the console
  // and, in one-shot mode, to standard error.
  fs::remove(dir / "44");
  const std::string base = ReadFile(dir / "mail.mb");
  std::vector<std::string> args = {"/O:REPORT.LOG"};
  if (c.oneShot) args.insert(args.begin(), "/S");
  ChildProcess monitor(ThroughShell("", args, c.redirections, dir.path()));
  monitor.CloseInput();
  ASSERT_TRUE(monitor.Wait(kBoundMs)) << monitor.Output();
  // A one-shot cycle given up over the missing file says "try again later".
  EXPECT_EQ(monitor.Describe(), c.oneShot ? "exit 75" : "exit 0") << monitor.Errors();
  EXPECT_EQ(ReadFile(dir / "mail.mb"), base);
  EXPECT_TRUE(StrayFiles(dir.path()).empty());
  std::string log = ReadFile(dir / "REPORT.LOG");
  ASSERT_EQ(log.substr(0, oldReports.size()), oldReports) << log;
  log.erase(0, oldReports.size());
  if (c.nothingNew) {
    EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "44\r\n");
    EXPECT_EQ(log, "");
    return;
  }
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "43\r\n");
  EXPECT_EQ(WholeBlocksAtStart(log, board, false), 2u);
  if (c.redirections.find("2>&-") == std::string::npos && c.oneShot) {
    EXPECT_NE(monitor.Errors().find(" [FILE IN EDIT BY BBS]"), std::string::npos)
        << monitor.Errors();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClosedStandardDescriptor,
    ::testing::Values(
        ClosedDescriptors{.name = "Input", .redirections = "<&-", .nothingNew = true},
        ClosedDescriptors{.name = "InputNewMessages", .redirections = "<&-"},
        ClosedDescriptors{.name = "Output", .redirections = ">&-"},
        ClosedDescriptors{.name = "Error", .redirections = "2>&-"},
        ClosedDescriptors{.name = "ErrorOneShot", .redirections = "2>&-", .oneShot = true},
        ClosedDescriptors{.name = "OutputOneShot", .redirections = ">&-", .oneShot = true},
        ClosedDescriptors{.name = "All", .redirections = "<&- >&- 2>&-", .nothingNew = true},
        ClosedDescriptors{.name = "AllNewMessages", .redirections = "<&- >&- 2>&-"},
        ClosedDescriptors{.name = "AllOneShot", .redirections = "<&- >&- 2>&-", .oneShot = true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The log's other writers ----

struct LogChange {
  const char* name;
  std::function<void(const fs::path&)> change;  // made between two cycles
  std::string between;  // what the log holds between the two blocks afterwards
  bool firstBlockStays;
};

void PrintTo(const LogChange& c, std::ostream* os) { *os << c.name; }

class LogChangedUnderTheMonitor : public ::testing::TestWithParam<LogChange> {};

// The log is written at its end as it stands at each write: a one-shot run
// that appended to it is not overwritten, and a log emptied under the
// monitor (logrotate's copytruncate) starts again without a gap of NULs.
TEST_P(LogChangedUnderTheMonitor, WritesGoToItsCurrentEnd) {
  const LogChange& c = GetParam();
  ScratchDir dir;
  std::vector<TestMessage> board = Messages(42, 43);
  WriteBoard(dir.path(), {board[0]}, 0, true, "41");
  ChildProcess monitor({{ProgramPath(), "/O:REPORT.LOG"}, dir.path(), {"TZ=UTC"}});
  ASSERT_TRUE(monitor.WaitForText(" [END OF HOURLY CYCLE]", kBoundMs)) << monitor.Output();
  // The note comes before the state rewrite.
  ASSERT_TRUE(StateBecomes(dir / "TAVELO.dat", "42\r\n"));
  c.change(dir / "REPORT.LOG");
  // The BBS stores message 43; a forced cycle reports it.
  WriteFile(dir / "43", TextOf(board[1]));
  WriteFile(dir / "mail.mb", MakeBase(board, 0));
  monitor.Write("\x06");
  ASSERT_TRUE(monitor.WaitForText(" [END OF FORCED CYCLE]", kBoundMs)) << monitor.Output();
  EXPECT_TRUE(StateBecomes(dir / "TAVELO.dat", "43\r\n"));
  monitor.Write("\x05");
  ASSERT_TRUE(monitor.Wait(kBoundMs));
  EXPECT_EQ(monitor.Describe(), "exit 0");
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "43\r\n");

  // No gap: the log is the blocks and the other writer's bytes, nothing else.
  std::string log = ReadFile(dir / "REPORT.LOG");
  const ExpectedBlock first = BlockOf(board[0]), second = BlockOf(board[1]);
  if (c.firstBlockStays) {
    ASSERT_GE(log.size(), first.bytes.size());
    EXPECT_EQ(MatchBlock(first, std::string_view(log).substr(0, first.bytes.size())),
              BlockMatch::kComplete)
        << log;
    log.erase(0, first.bytes.size());
  }
  ASSERT_GE(log.size(), c.between.size());
  EXPECT_EQ(log.substr(0, c.between.size()), c.between);
  log.erase(0, c.between.size());
  EXPECT_EQ(log.size(), second.bytes.size()) << log;
  EXPECT_EQ(MatchBlock(second, log), BlockMatch::kComplete) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogChangedUnderTheMonitor,
    ::testing::Values(
        LogChange{.name = "AppendedByAnotherRun",
                  .change = [](const fs::path& log) { AppendFile(log, "ANOTHER RUN\r\n"); },
                  .between = "ANOTHER RUN\r\n",
                  .firstBlockStays = true},
        LogChange{.name = "EmptiedUnderTheMonitor",
                  .change = [](const fs::path& log) { fs::resize_file(log, 0); },
                  .between = "",
                  .firstBlockStays = false},
        LogChange{.name = "EmptiedAndWrittenByAnother",
                  .change = [](const fs::path& log) { WriteFile(log, "ROTATED\r\n"); },
                  .between = "ROTATED\r\n",
                  .firstBlockStays = false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Stop signals while something blocks ----

// A FIFO whose far end the test holds open and never serves.
class HeldFifo {
 public:
  HeldFifo(const fs::path& path, int flags) {
    if (mkfifo(path.c_str(), 0600) == 0) {
      fd_ = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    }
  }
  ~HeldFifo() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Where SIGTERM finds the program.
enum class Where : uint8_t {
  kInTheWait,          // asleep in its wait, after the trouble's note
  kReadingATextFile,   // in the read of message 42's text file
  kWritingTheConsole,  // asleep in a write to a console pipe nobody reads
};

struct Blocker {
  const char* name;
  // Makes message 42's trouble; gives the console text that shows the
  // program has met it.
  std::function<std::string(const fs::path&, std::vector<std::unique_ptr<HeldFifo>>*)> setUp;
  Where where;
  std::string state;  // the state file afterwards ("": any whole number)
};

void PrintTo(const Blocker& c, std::ostream* os) { *os << c.name; }

class StopWhileBlocked : public ::testing::TestWithParam<Blocker> {};

// SIGTERM ends the program whatever it is doing, with the state file and the
// log as consistent as at any other end: the state never names a message
// whose block is not whole in the log.
TEST_P(StopWhileBlocked, SigtermEndsTheProgram) {
  const Blocker& c = GetParam();
  const bool consoleToFifo = c.where == Where::kWritingTheConsole;
  ScratchDir dir;
  const std::vector<TestMessage> board = Messages(42, consoleToFifo ? 2500 : 43);
  WriteBoard(dir.path(), board, 0, true, "41");
  std::vector<std::unique_ptr<HeldFifo>> held;
  const std::string shows = c.setUp(dir.path(), &held);
  std::unique_ptr<HeldFifo> console;
  std::unique_ptr<ChildProcess> monitor;
  if (consoleToFifo) {
    console = std::make_unique<HeldFifo>(dir / "console", O_RDONLY);
    ASSERT_GE(console->fd(), 0);
    monitor = std::make_unique<ChildProcess>(
        ThroughShell("", {"/O:REPORT.LOG"}, "> console", dir.path()));
    // The catch-up has more console lines than the pipe holds: the program
    // comes to sleep in a write to it, the pipe full.
    ASSERT_TRUE(WaitUntil([&] { return AsleepWritingTheConsole(monitor->pid()); }, kBoundMs))
        << monitor->Describe();
    int inPipe = 0;
    ASSERT_EQ(ioctl(console->fd(), FIONREAD, &inPipe), 0);
    EXPECT_GE(inPipe, 32768);
  } else {
    monitor = std::make_unique<ChildProcess>(
        SpawnOptions{{ProgramPath(), "/O:REPORT.LOG"}, dir.path(), {"TZ=UTC"}});
    ASSERT_TRUE(monitor->WaitForText(shows, kBoundMs)) << monitor->Output();
    if (c.where == Where::kInTheWait) {
      ASSERT_TRUE(WaitUntil([&] { return AsleepInTheWait(monitor->pid()); }, kBoundMs))
          << monitor->Output();
    } else {
      // The summary line is printed once the text file is open; the file
      // is closed when its read ends.
      ASSERT_TRUE(HasFileOpen(monitor->pid(), dir / "42")) << monitor->Output();
    }
  }
  ASSERT_TRUE(monitor->Running());
  monitor->Signal(SIGTERM);
  ASSERT_TRUE(monitor->Wait(kBoundMs)) << "still running after SIGTERM";
  EXPECT_EQ(monitor->Describe(), "exit 0") << monitor->Errors();
  const std::string stateText = ReadFile(dir / "TAVELO.dat");
  ASSERT_TRUE(std::regex_match(stateText, std::regex("[0-9]+\r\n"))) << stateText;
  const long state = std::stol(stateText);
  const size_t whole = WholeBlocksAtStart(ReadFile(dir / "REPORT.LOG"), board, false);
  EXPECT_GE(static_cast<long>(whole), state - 41);
  if (!c.state.empty()) {
    EXPECT_EQ(stateText, c.state);
  }
  if (consoleToFifo) {
    EXPECT_GT(state, 41);
  }
  EXPECT_TRUE(StrayFiles(dir.path()).size() <= (consoleToFifo ? 1u : 0u));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopWhileBlocked,
    ::testing::Values(
        // A FIFO as message text file, with a writer that never writes: it
        // is refused at once (in edit, tried again next cycle).
        Blocker{.name = "FifoTextFile",
                .setUp =
                    [](const fs::path& dir, std::vector<std::unique_ptr<HeldFifo>>* held) {
                      fs::remove(dir / "42");
                      held->push_back(std::make_unique<HeldFifo>(dir / "42", O_RDWR));
                      return std::string(" [FILE IN EDIT BY BBS]");
                    },
                .where = Where::kInTheWait,
                .state = "41\r\n"},
        // A link to /dev/zero: refused the same way, no core spun.
        Blocker{.name = "LinkToDevZero",
                .setUp =
                    [](const fs::path& dir, auto*) {
                      fs::remove(dir / "42");
                      fs::create_symlink("/dev/zero", dir / "42");
                      return std::string(" [FILE IN EDIT BY BBS]");
                    },
                .where = Where::kInTheWait,
                .state = "41\r\n"},
        // A 2 GB sparse text file (NULs, which line input drops): the read
        // stops between transfers; the message is left for the next run.
        Blocker{.name = "SparseTextFile",
                .setUp =
                    [](const fs::path& dir, auto*) {
                      fs::resize_file(dir / "42", 2LL << 30);
                      return SummaryLineOf(MakeRecord(Numbered(42)), false, false);
                    },
                .where = Where::kReadingATextFile,
                .state = "41\r\n"},
        // The console is a pipe nobody reads, full in the middle of a
        // catch-up: the catch-up ends after the message under way.
        Blocker{.name = "ConsolePipeNeverRead",
                .setUp = [](const fs::path&, auto*) { return std::string(); },
                .where = Where::kWritingTheConsole,
                .state = ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A message text file that is a planted link is not followed: the file it
// leads to never reaches the log.
TEST(PlantedLink, TextFileLinkIsRefused) {
  ScratchDir dir;
  WriteBoard(dir.path(), Messages(42, 43), 0, true, "41");
  WriteFile(dir / "secret", "ROOT:SECRET-HASH:19000:0:99999:7:::\r\n");
  fs::remove(dir / "42");
  fs::create_symlink(dir / "secret", dir / "42");
  ChildProcess run({{ProgramPath(), "/S", "/O:REPORT.LOG"}, dir.path(), {"TZ=UTC"}});
  ASSERT_TRUE(run.Wait(kBoundMs));
  EXPECT_EQ(run.Describe(), "exit 75");
  EXPECT_NE(run.Errors().find(" [FILE IN EDIT BY BBS]"), std::string::npos) << run.Errors();
  const std::string log = ReadFile(dir / "REPORT.LOG");
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  EXPECT_EQ(WholeBlocksAtStart(log, Messages(42, 43), false), 0u);
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "41\r\n");
}

// ---- A memory limit ----

// Under a memory limit the program ends with a clean status, never an
// abort: too little to start gives one line and status 1; enough gives the
// cycle. (An address-space limit cannot be set under AddressSanitizer.)
TEST(MemoryLimit, EndsCleanlyWhateverTheLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limits tried";
#else
  for (const int kib : {4000, 4500, 6000, 16000}) {
    SCOPED_TRACE(kib);
    ScratchDir dir;
    WriteBoard(dir.path(), Messages(42, 44), 0, true, "41");
    ChildProcess monitor(ThroughShell("ulimit -v " + std::to_string(kib) + ";",
                                      {"/S", "/O:REPORT.LOG"}, "", dir.path()));
    ASSERT_TRUE(monitor.Wait(kBoundMs));
    const std::string how = monitor.Describe();
    // 127: the loader itself found no room for the C library.
    EXPECT_TRUE(how == "exit 0" || how == "exit 1" || how == "exit 127") << how << monitor.Errors();
    if (how == "exit 1") {
      EXPECT_NE(monitor.Errors().find("error 14"), std::string::npos) << monitor.Errors();
    }
    EXPECT_EQ(monitor.Errors().find("terminate called"), std::string::npos) << monitor.Errors();
  }
#endif
}

// Run as root on a board that belongs to the BBS's user (nobody), the three
// names of the board's own files are links that user planted into a
// directory only root may enter. The run ends with status 1 and says why;
// not a byte of root's files changes.
TEST(PlantedLink, BoardFileLinksOfAnotherUserAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the links must belong to another user";
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const fs::path board = dir / "board";
  const fs::path rootonly = dir / "rootonly";
  fs::create_directory(board);
  fs::create_directory(rootonly);
  ASSERT_EQ(chmod(rootonly.c_str(), 0700), 0);
  const std::map<std::string, std::string> roots = {
      {"passwd", "root:x:0:0:root:/root:/bin/sh\n"},
      {"authorized_keys", "ssh-ed25519 AAAAC3Nza root@host\n"},
      {"shadow", "root:$6$salt$hash:19000:0:99999:7:::\n"}};
  for (const auto& [name, bytes] : roots) WriteFile(rootonly / name, bytes);
  WriteBoard(board, Messages(42, 43), 0, true, "1049");
  const std::pair<const char*, const char*> links[] = {
      {"TAVELO.dat", "../rootonly/passwd"},
      {"REPORT.LOG", "../rootonly/authorized_keys"},
      {"mail.mb", "../rootonly/shadow"}};
  for (const auto& [name, target] : links) {
    fs::remove(board / name);
    fs::create_symlink(target, board / name);
  }
  for (const fs::directory_entry& e : fs::directory_iterator(board)) {
    ASSERT_EQ(lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
  }
  ASSERT_EQ(chown(board.c_str(), 65534, 65534), 0);

  ChildProcess run({{ProgramPath(), "/S", "/O:REPORT.LOG"}, board.string(), {"TZ=UTC"}});
  ASSERT_TRUE(run.Wait(kBoundMs));
  EXPECT_EQ(run.Describe(), "exit 1");
  const std::string explanation =
      "tavelo: cannot open the report file \"REPORT.LOG\": path or file access error (a symbolic "
      "link owned by another user: not followed); error 75 at step 102\n";
  const std::string errors = run.Errors();
  ASSERT_GE(errors.size(), explanation.size()) << errors;
  EXPECT_EQ(errors.substr(errors.size() - explanation.size()), explanation) << errors;
  for (const auto& [name, bytes] : roots) EXPECT_EQ(ReadFile(rootonly / name), bytes) << name;
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(rootonly)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"authorized_keys", "passwd", "shadow"}));
}

// ---- A state file that is no regular file ----

struct NotRegularState {
  const char* name;
  const char* what;  // as the explaining line says it
};

void PrintTo(const NotRegularState& c, std::ostream* os) { *os << c.name; }

class StateFileNotRegular : public ::testing::TestWithParam<NotRegularState> {};

// A FIFO with a writer that never writes would hold a one-shot run up for
// ever, a link to /dev/zero would keep it reading NULs: either is refused at
// once as the state file's error, and the line says what stands there.
TEST_P(StateFileNotRegular, IsRefusedAtOnce) {
  const NotRegularState& c = GetParam();
  ScratchDir dir;
  WriteBoard(dir.path(), Messages(42, 42), 0, true, "41");
  fs::remove(dir / "TAVELO.dat");
  int writer = -1;
  if (std::string(c.name) == "Fifo") {
    ASSERT_EQ(mkfifo((dir / "TAVELO.dat").c_str(), 0600), 0);
    writer = open((dir / "TAVELO.dat").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
  } else {
    fs::create_symlink("/dev/zero", dir / "TAVELO.dat");
  }
  ChildProcess run({{ProgramPath(), "/S", "/O:REPORT.LOG"}, dir.path(), {"TZ=UTC"}});
  ASSERT_TRUE(run.Wait(kBoundMs)) << "the run did not end";
  if (writer >= 0) close(writer);
  EXPECT_EQ(run.Describe(), "exit 1");
  EXPECT_EQ(run.Errors(),
            std::string(" Error: TAVELO.DAT not found!  (See documentation for help).\n") +
                "tavelo: cannot open the state file \"TAVELO.dat\" in " +
                fs::canonical(dir.path()).string() + ": not a regular file (" + c.what +
                "); error 53 at step 100\n");
}

INSTANTIATE_TEST_SUITE_P(Table, StateFileNotRegular,
                         ::testing::Values(NotRegularState{.name = "Fifo", .what = "a FIFO"},
                                           NotRegularState{.name = "DevZero",
                                                           .what = "a character device"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The limit of open files ----

// Under a low `ulimit -n` an open that meets the limit is "too many files"
// (67), an error end that names the limit: never a message text file in
// edit, retried for ever. With room enough the run reports every message.
TEST(OpenFileLimit, IsTooManyFilesNeverAFileInEdit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime opens descriptors of its own (a pipe for each check of "
                  "a dynamic type): under a low limit of open files its checks fail, not the "
                  "program's";
#endif
  int ended67 = 0;
  for (int limit = 4; limit <= 10; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    ScratchDir dir;
    WriteBoard(dir.path(), Messages(42, 43), 0, true, "41");
    ChildProcess run(ThroughShell("ulimit -n " + std::to_string(limit) + ";",
                                  {"/S", "/O:REPORT.LOG"}, "", dir.path()));
    ASSERT_TRUE(run.Wait(kBoundMs));
    const std::string errors = run.Errors();
    // Too low for the program to be loaded at all (descriptors the test's
    // own runner passed on take part of the limit).
    if (errors.find("error while loading shared libraries") != std::string::npos) continue;
    EXPECT_EQ(errors.find("[FILE IN EDIT BY BBS]"), std::string::npos) << errors;
    if (run.Describe() == "exit 0") {
      EXPECT_EQ(errors, "");
      EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "43\r\n");
      continue;
    }
    ++ended67;
    EXPECT_EQ(run.Describe(), "exit 1");
    // The general error line, or the state file's when its open met the
    // limit (any failure there is the state file's), then the explanation.
    EXPECT_TRUE(errors.rfind(" ERROR:  67 .", 0) == 0 ||
                errors.rfind(" Error: TAVELO.DAT not found!", 0) == 0)
        << errors;
    EXPECT_NE(errors.find("too many files (Too many open files: the process's limit of open "
                          "files is reached); error 67 at step "),
              std::string::npos)
        << errors;
    EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "41\r\n");
  }
  EXPECT_GT(ended67, 0) << "no limit was low enough";
}

// ---- A file-size limit ----

class FileSizeLimit : public ::testing::TestWithParam<bool> {};

// Under `ulimit -f` a write past the limit fails as a full disk (61); the
// program is not killed by SIGXFSZ, the terminal comes back, the log keeps
// the whole blocks that fitted and nothing of the one cut off, and the state
// file names the last whole one.
TEST_P(FileSizeLimit, IsAFullDisk) {
  const bool terminal = GetParam();
  ScratchDir dir;
  const std::vector<TestMessage> board = Messages(42, 44);
  WriteBoard(dir.path(), board, 0, true, "41");
  SpawnOptions o = ThroughShell("ulimit -f 1;", {"/O:REPORT.LOG"}, "", dir.path());
  if (terminal) {
    o.terminal = true;
    o.inputFromPipe = false;
  } else {
    o.argv.insert(o.argv.begin() + 4, "/S");
  }
  ChildProcess monitor(o);
  const std::string prompt = " Hit any key to return to system...";
  if (terminal) {
    // The error line and its key wait; the end's second try at the log
    // meets the same limit and is not reported again.
    ASSERT_TRUE(monitor.WaitForText(prompt, kBoundMs)) << monitor.Output();
    monitor.Write("x");
  }
  ASSERT_TRUE(monitor.Wait(kBoundMs)) << monitor.Output();
  EXPECT_EQ(monitor.Describe(), "exit 1");
  const std::string said = terminal ? monitor.Output() : monitor.Errors();
  EXPECT_NE(said.find(" ERROR:  61 ."), std::string::npos) << said;
  EXPECT_EQ(said.find(" ERROR:  61 ."), said.rfind(" ERROR:  61 .")) << said;
  EXPECT_EQ(said.find(prompt), said.rfind(prompt)) << said;
  const std::string log = ReadFile(dir / "REPORT.LOG");
  EXPECT_LE(log.size(), 1024u);
  const size_t whole = WholeBlocksAtStart(log, board, true);
  EXPECT_GT(whole, 0u);
  EXPECT_LT(whole, board.size());
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), std::to_string(41 + whole) + "\r\n");
  if (terminal) {
    EXPECT_TRUE(SameTerminalSettings(monitor.TerminalSettings(), monitor.InitialTerminalSettings()))
        << DescribeTerminalSettings(monitor.TerminalSettings());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FileSizeLimit, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "OnATerminal" : "WithoutATerminal");
                         });

// ---- Other signals ----

struct OtherSignal {
  const char* name;
  int signal;
  bool ends;  // the signal ends the program (as its default action would)
};

void PrintTo(const OtherSignal& c, std::ostream* os) { *os << c.name; }

class OtherSignalOnTheTerminal : public ::testing::TestWithParam<OtherSignal> {};

// Every signal that ends the program puts the terminal back first; those it
// ignores (SIGPIPE, SIGXFSZ) leave it running in raw mode.
TEST_P(OtherSignalOnTheTerminal, LeavesTheTerminalAsItWas) {
  const OtherSignal& c = GetParam();
  ScratchDir dir;
  WriteBoard(dir.path(), Messages(42, 43), 0, true, "41");
  SpawnOptions o = ThroughShell("ulimit -c 0;", {"/O:REPORT.LOG"}, "", dir.path());
  o.terminal = true;
  o.inputFromPipe = false;
  ChildProcess monitor(o);
  ASSERT_TRUE(monitor.WaitForText(" [END OF HOURLY CYCLE]", kBoundMs)) << monitor.Output();
  ASSERT_TRUE(StateBecomes(dir / "TAVELO.dat", "43\r\n"));
  monitor.Signal(c.signal);
  if (c.ends) {
    ASSERT_TRUE(monitor.Wait(kBoundMs));
    EXPECT_EQ(monitor.TermSignal(), c.signal) << monitor.Describe();
  } else {
    // Still running after the signal (which comes before any later key):
    // a forced cycle answers Ctrl-F, the terminal still raw.
    const size_t shown = monitor.Output().size();
    monitor.Write("\x06");
    ASSERT_TRUE(monitor.WaitForOutput(
        [&](const std::string& out) {
          return out.find(" [END OF FORCED CYCLE]", shown) != std::string::npos;
        },
        kBoundMs))
        << monitor.Describe() << "\n"
        << monitor.Output().substr(shown);
    EXPECT_EQ((monitor.TerminalSettings().c_lflag & (ICANON | ECHO)), 0u);
    monitor.Write("\x05");
    ASSERT_TRUE(monitor.Wait(kBoundMs));
    EXPECT_EQ(monitor.Describe(), "exit 0");
  }
  EXPECT_TRUE(SameTerminalSettings(monitor.TerminalSettings(), monitor.InitialTerminalSettings()))
      << DescribeTerminalSettings(monitor.TerminalSettings());
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "43\r\n");
  EXPECT_EQ(WholeBlocksAtStart(ReadFile(dir / "REPORT.LOG"), Messages(42, 43), true), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OtherSignalOnTheTerminal,
    ::testing::Values(OtherSignal{.name = "Sigquit", .signal = SIGQUIT, .ends = true},
                      OtherSignal{.name = "Sigusr1", .signal = SIGUSR1, .ends = true},
                      OtherSignal{.name = "Sigalrm", .signal = SIGALRM, .ends = true},
                      OtherSignal{.name = "Sigpipe", .signal = SIGPIPE, .ends = false},
                      OtherSignal{.name = "Sigxfsz", .signal = SIGXFSZ, .ends = false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The state file's owner and mode ----

struct StateOwnership {
  const char* name;
  uid_t owner;
  gid_t group;
  mode_t mode;
};

void PrintTo(const StateOwnership& c, std::ostream* os) { *os << c.name; }

class StateFileRewrite : public ::testing::TestWithParam<StateOwnership> {};

// Run as root, the rewrite keeps the state file's owner and group, so that
// the board's own user can still rewrite it, and copies only the permission
// bits: never set-user-ID, set-group-ID or sticky.
TEST_P(StateFileRewrite, KeepsOwnerGroupAndOnlyThePermissionBits) {
  const StateOwnership& c = GetParam();
  if (geteuid() != 0 && (c.owner != geteuid() || c.group != getegid())) {
    GTEST_SKIP() << "needs root";
  }
  ScratchDir dir;
  WriteBoard(dir.path(), Messages(42, 42), 0, true, "41");
  ASSERT_EQ(chown((dir / "TAVELO.dat").c_str(), c.owner, c.group), 0);
  ASSERT_EQ(chmod((dir / "TAVELO.dat").c_str(), c.mode), 0);
  ChildProcess run({{ProgramPath(), "/S", "/O:REPORT.LOG"}, dir.path(), {"TZ=UTC"}});
  ASSERT_TRUE(run.Wait(kBoundMs));
  EXPECT_EQ(run.Describe(), "exit 0") << run.Errors();
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "42\r\n");
  struct stat st;
  ASSERT_EQ(stat((dir / "TAVELO.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, c.owner);
  EXPECT_EQ(st.st_gid, c.group);
  EXPECT_EQ(st.st_mode & 07777, c.mode & 0777);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StateFileRewrite,
    ::testing::Values(
        StateOwnership{.name = "OwnedByNobody", .owner = 65534, .group = 65534, .mode = 0664},
        StateOwnership{
            .name = "SetUserIdBit", .owner = geteuid(), .group = getegid(), .mode = 04775},
        StateOwnership{
            .name = "AllSpecialBitsOfNobody", .owner = 65534, .group = 65534, .mode = 07770}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A printer spooler that quits ----

class SpoolerQuits : public ::testing::TestWithParam<int> {};

// A spooler on a FIFO printer takes so many bytes and quits. The state names
// only the last message whose report it took whole, so that nothing is lost,
// and the device note of the retried class is shown.
TEST_P(SpoolerQuits, StateNamesOnlyWhatItTookWhole) {
  ScratchDir dir;
  // Blocks of about 900 bytes: 2000 bytes are two whole blocks and a bit.
  std::vector<TestMessage> board = Messages(42, 46);
  for (TestMessage& m : board) {
    for (int i = 0; i < 10; ++i) m.lines.push_back(std::string(60, static_cast<char>('a' + i)));
  }
  // 0: exactly the first two blocks, and not a byte more.
  const int takes =
      GetParam() != 0
          ? GetParam()
          : static_cast<int>(BlockOf(board[0]).bytes.size() + BlockOf(board[1]).bytes.size());
  WriteBoard(dir.path(), board, 0, true, "41");
  const fs::path fifo = dir / "printer";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The program must not inherit the reader: it would be a reader itself.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // A writer of the test's own: until the program opens the FIFO its reads
  // wait for bytes instead of finding no writer.
  const int keepOpen = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(keepOpen, 0);
  std::string taken;
  std::thread spooler([&] {
    // Until it has its bytes, or the bound is reached (nothing written).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (static_cast<int>(taken.size()) < takes) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p = {reader, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[64];
      const size_t want = std::min(sizeof buf, static_cast<size_t>(takes) - taken.size());
      const ssize_t n = read(reader, buf, want);
      if (n > 0) taken.append(buf, static_cast<size_t>(n));
    }
    close(reader);
  });
  ChildProcess run({{ProgramPath(), "/S"}, dir.path(), {"TZ=UTC", "TAVELO_LPT1=" + fifo.string()}});
  ASSERT_TRUE(run.Wait(kBoundMs));
  spooler.join();
  close(keepOpen);
  EXPECT_EQ(run.Describe(), "exit 75") << run.Errors();
  EXPECT_EQ(static_cast<int>(taken.size()), takes);
  const size_t whole = WholeBlocksAtStart(taken, board, false);
  EXPECT_LT(whole, board.size());
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), std::to_string(41 + whole) + "\r\n");
  EXPECT_NE(run.Errors().find(" [OUTPUT DEVICE ERROR]"), std::string::npos) << run.Errors();
  if (takes >= 2000) {
    EXPECT_GE(whole, 1u);
  }
  // A reader that quits right at a block's end took that block whole.
  if (GetParam() == 0) {
    EXPECT_EQ(whole, 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SpoolerQuits, ::testing::Values(100, 2000, 0),
                         [](const auto& info) {
                           return info.param == 0 ? std::string("TakesTwoBlocksExactly")
                                                  : "Takes" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace tavelo::reliability
