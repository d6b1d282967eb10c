// The command seam's contract: the same checks on LinuxCommands (small
// scripts in a scratch directory) and on the double (scripted programs on
// the fake clock), so that the double cannot drift from the real runner:
// how an exit status, a missing program, a hanging one and one that
// ignores SIGTERM are told, and what a command writes on its standard
// error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/fake/commands.h"
#include "host/linux/commands.h"
#include "support/charsets.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace tavelo::host {
namespace {

using Status = CommandState::Status;

// What a program of a case does.
enum class Behaviour : uint8_t { kExits3, kHangs, kIgnoresTerm, kWritesErrors };

// What the program of kWritesErrors writes on its standard error: two
// lines and more than the seam keeps.
std::string ErrorsWritten() { return "first line\nsecond\n" + std::string(5000, 'x'); }

class LinuxCommandSide {
 public:
  Commands& commands() { return commands_; }
  // A seam made where the environment holds these settings (nullptr: unset).
  Commands& WithSettings(const char* notify, const char* charset) {
    const ScopedEnv notifyEnv("TAVELO_NOTIFY", notify);
    const ScopedEnv charsetEnv("TAVELO_CHARSET", charset);
    configured_ = std::make_unique<LinuxCommands>();
    return *configured_;
  }
  // The program's name for a start.
  std::string Program(Behaviour b) {
    const char* body = "exit 3\n";
    if (b == Behaviour::kHangs) body = "exec sleep 1000\n";
    if (b == Behaviour::kIgnoresTerm) {
      body = "trap '' TERM\n: > \"$0.ready\"\nwhile :; do sleep 1; done\n";
    }
    if (b == Behaviour::kWritesErrors) {
      body =
          "printf 'first line\\nsecond\\n' >&2\nhead -c 5000 /dev/zero | tr '\\0' x >&2\n"
          "echo output\nexit 0\n";
    }
    const std::string name = "p" + std::to_string(static_cast<int>(b));
    EXPECT_TRUE(dir_.Write(name, std::string("#!/bin/sh\n") + body));
    EXPECT_EQ(chmod((dir_ / name).c_str(), 0755), 0);
    return (dir_ / name).string();
  }
  // A program found on the search path by its name alone.
  std::string NameOnPath() { return "sh"; }
  // A file there that may not be run (no execute permission).
  std::string NotRunnable() {
    EXPECT_TRUE(dir_.Write("plain", "#!/bin/sh\n"));
    EXPECT_EQ(chmod((dir_ / "plain").c_str(), 0644), 0);
    return (dir_ / "plain").string();
  }
  // Until the program of `b` has set itself up (its trap), within a bound.
  void WaitReady(Behaviour b) {
    const std::string name = "p" + std::to_string(static_cast<int>(b)) + ".ready";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!dir_.Read(name) && std::chrono::steady_clock::now() < until) {
      commands_.WaitForCommands(10);
    }
  }
  // Until the command has ended, within a bound; how it stands then.
  CommandState WaitEnded(CommandId id) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      CommandState s = commands_.Poll(id);
      if (s.status != Status::kRunning || std::chrono::steady_clock::now() > until) return s;
      commands_.WaitForCommands(200);
    }
  }

 private:
  test::ScratchDir dir_;
  LinuxCommands commands_;
  std::unique_ptr<LinuxCommands> configured_;
};

class FakeCommandSide {
 public:
  Commands& commands() { return commands_; }
  Commands& WithSettings(const char* notify, const char* charset) {
    configured_ = std::make_unique<FakeCommands>(clock_);
    configured_->SetNotifyCommand(notify != nullptr ? notify : "");
    if (charset != nullptr) configured_->SetBoardTexts(test::Charset(charset));
    return *configured_;
  }
  std::string Program(Behaviour b) {
    FakeProgram p{.runsMs = 10, .exitCode = 3};
    if (b == Behaviour::kHangs || b == Behaviour::kIgnoresTerm) p = FakeProgram{.hangs = true};
    if (b == Behaviour::kIgnoresTerm) p.ignoresTerm = true;
    if (b == Behaviour::kWritesErrors) p = FakeProgram{.runsMs = 10, .errors = ErrorsWritten()};
    std::string name = "p" + std::to_string(static_cast<int>(b));
    commands_.SetProgram(name, p);
    return name;
  }
  std::string NameOnPath() {
    commands_.SetProgram("sh", FakeProgram{});
    return "sh";
  }
  std::string NotRunnable() {
    commands_.SetProgram("plain", FakeProgram{.startError = EACCES});
    return "plain";
  }
  void WaitReady(Behaviour) {}
  CommandState WaitEnded(CommandId id) {
    for (int i = 0; i < 100; ++i) {
      CommandState s = commands_.Poll(id);
      if (s.status != Status::kRunning) return s;
      commands_.WaitForCommands(200);
    }
    return commands_.Poll(id);
  }

 private:
  FakeClock clock_;
  FakeCommands commands_{clock_};
  std::unique_ptr<FakeCommands> configured_;
};

template <class Side>
class CommandsContractTest : public ::testing::Test {
 protected:
  CommandId Start(Behaviour b) {
    CommandRun run;
    run.arguments = {side.Program(b)};
    const CommandStart started = side.commands().Start(run);
    EXPECT_EQ(started.systemError, 0);
    return started.id;
  }
  Side side;
};

using Sides = ::testing::Types<LinuxCommandSide, FakeCommandSide>;
TYPED_TEST_SUITE(CommandsContractTest, Sides);

// The sysop's settings as the seam gives them: the command split at blanks
// and tabs (never through a shell), none when unset or blank; the board's
// character set, cp437 unless set.
TYPED_TEST(CommandsContractTest, TheSettingsOfTheCommandAndTheBoardsTexts) {
  struct Case {
    const char* notify;
    const char* charset;
    std::vector<std::string> words;
    std::string_view texts;  // the set's name
  };
  const Case kCases[] = {
      {.notify = nullptr, .charset = nullptr, .words = {}, .texts = "CP437"},
      {.notify = " \t ", .charset = "latin1", .words = {}, .texts = "LATIN1"},
      {.notify = " notify-send\t-u  low '$MSG' ",
       .charset = "utf8",
       .words = {"notify-send", "-u", "low", "'$MSG'"},
       .texts = "UTF8"},
  };
  for (const Case& c : kCases) {
    Commands& commands = this->side.WithSettings(c.notify, c.charset);
    const std::string what = c.notify != nullptr ? c.notify : "(unset)";
    EXPECT_EQ(commands.NotifyCommand(), c.words) << what;
    EXPECT_EQ(commands.BoardTexts().Name(), c.texts) << what;
  }
}

TYPED_TEST(CommandsContractTest, TellsTheExitStatusOnceAndForgetsTheCommand) {
  const CommandId id = this->Start(Behaviour::kExits3);
  const CommandState end = this->side.WaitEnded(id);
  EXPECT_EQ(end.status, Status::kExited);
  EXPECT_EQ(end.code, 3);
  // Reaped and forgotten: an id no longer known is told as ended.
  const CommandState again = this->side.commands().Poll(id);
  EXPECT_EQ(again.status, Status::kExited);
  EXPECT_EQ(again.code, 0);
}

// A program is found where a start would find it, and nothing is started:
// by its path, or by its name alone on the search path; one that may not
// be run, and one that is nowhere, say so.
TYPED_TEST(CommandsContractTest, FindsTheProgramAsAStartWould) {
  Commands& commands = this->side.commands();
  std::string path;
  const std::string program = this->side.Program(Behaviour::kExits3);
  EXPECT_EQ(commands.FindProgram(program, &path), 0);
  EXPECT_EQ(path.substr(path.size() - program.size()), program);
  EXPECT_EQ(commands.FindProgram(this->side.NameOnPath(), &path), 0);
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(path.substr(path.rfind('/')), "/sh");
  const std::string plain = this->side.NotRunnable();
  EXPECT_EQ(commands.FindProgram(plain, &path), EACCES);
  EXPECT_EQ(commands.FindProgram("tavelo-no-such-program-at-all", &path), ENOENT);
  EXPECT_EQ(commands.FindProgram("", &path), ENOENT);
}

// A command's standard error is given with its end: its first 4 KiB, and
// how much more it wrote; its standard output is not kept.
TYPED_TEST(CommandsContractTest, TheFirstBytesOfTheStandardErrorComeWithTheEnd) {
  const CommandId id = this->Start(Behaviour::kWritesErrors);
  const CommandState end = this->side.WaitEnded(id);
  EXPECT_EQ(end.status, Status::kExited);
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(end.errors, ErrorsWritten().substr(0, kCommandErrorsKept));
  EXPECT_EQ(end.errorsLeftOut, ErrorsWritten().size() - kCommandErrorsKept);
  // A command that wrote nothing there gives nothing.
  const CommandState quiet = this->side.WaitEnded(this->Start(Behaviour::kExits3));
  EXPECT_EQ(quiet.errors, "");
  EXPECT_EQ(quiet.errorsLeftOut, 0u);
}

TYPED_TEST(CommandsContractTest, AMissingProgramDoesNotStart) {
  CommandRun run;
  run.arguments = {"tavelo-no-such-program-at-all"};
  EXPECT_EQ(this->side.commands().Start(run).systemError, ENOENT);
  run.arguments = {};
  EXPECT_EQ(this->side.commands().Start(run).systemError, ENOENT);
}

TYPED_TEST(CommandsContractTest, EndsAHangingCommand) {
  const CommandId id = this->Start(Behaviour::kHangs);
  EXPECT_EQ(this->side.commands().Poll(id).status, Status::kRunning);
  this->side.commands().End(id, false);
  const CommandState end = this->side.WaitEnded(id);
  EXPECT_EQ(end.status, Status::kSignalled);
  EXPECT_EQ(end.code, SIGTERM);
}

TYPED_TEST(CommandsContractTest, KillsACommandThatIgnoresTerm) {
  const CommandId id = this->Start(Behaviour::kIgnoresTerm);
  this->side.WaitReady(Behaviour::kIgnoresTerm);
  this->side.commands().End(id, false);
  this->side.commands().WaitForCommands(100);
  EXPECT_EQ(this->side.commands().Poll(id).status, Status::kRunning);
  this->side.commands().End(id, true);
  const CommandState end = this->side.WaitEnded(id);
  EXPECT_EQ(end.status, Status::kSignalled);
  EXPECT_EQ(end.code, SIGKILL);
}

}  // namespace
}  // namespace tavelo::host
