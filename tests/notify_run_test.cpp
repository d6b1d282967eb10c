// The built program with a notification command: small scripts in the
// scratch BBS directory tell what they were given, and a command that hangs
// shows what a one-shot run and a stop do with it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/monitor_fixture.h"
#include "support/program_run.h"
#include "support/scratch_dir.h"

namespace tavelo::test {
namespace {

// Sets up a scratch directory where the state file says 41 and the base holds 42 and 43, so one
// run has exactly two messages to report and gives the command to both. The tests then take 43 in
// the state file as the sign that the run got through both.
class NotifyRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    std::vector<TestMessage> messages;
    for (uint16_t n = 42; n <= 43; ++n) {
      TestMessage msg;
      msg.number = n;
      // Were this subject ever evaluated by a shell, it would leave a file named pwned in the
      // run's directory, which the tests look for. The quotes show whether quoting survives.
      // Message 42 keeps the default subject.
      if (n == 43) msg.subject = "$(touch pwned) \"q\"";
      messages.push_back(msg);
      ASSERT_TRUE(dir.Write(std::to_string(n), MessageText(n)));
    }
    ASSERT_TRUE(dir.Write("mail.mb", MakeBase(messages)));
    ASSERT_TRUE(dir.Write("TAVELO.dat", "41\r\n"));
  }

  // The body follows the interpreter line, and the mode lets the script be started by its path. A
  // failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes on.
  void Script(const std::string& name, const std::string& body) {
    ASSERT_TRUE(dir.Write(name, "#!/bin/sh\n" + body));
    ASSERT_EQ(chmod((dir / name).c_str(), 0755), 0);
  }

  // The command travels in the environment, not among the arguments. Callers may add further
  // entries to the returned options before the run starts.
  RunOptions OneShot(const std::string& notify) {
    RunOptions options;
    options.args = {"/S", "/O:LOG.TXT"};
    options.directory = dir.path();
    options.environment = {"TAVELO_NOTIFY=" + notify};
    return options;
  }

  // Waits until the scratch directory holds `name`, within a bound.
  bool WaitForFile(const std::string& name) {
    return WaitUntil([&] { return dir.Read(name).has_value(); }, 10'000);
  }

  ScratchDir dir;
};

// A one-shot run ends only when its commands have: their files are there
// as soon as it has ended.
TEST_F(NotifyRunTest, OneShotRunGivesEachMessageItsCommandAndWaits) {
  // File names carry the message number, so the two commands never write over each other's
  // results. The doubled backslash leaves \n for the shell's printf to turn into a line end.
  Script("tell.sh",
         "printf '%s|%s|%s|%s\\n' \"$TAVELO_MSG_NUMBER\" \"$TAVELO_MSG_SUBJECT\" "
         "\"$TAVELO_MSG_HELD\" \"$TAVELO_BOARD\" > \"told.$TAVELO_MSG_NUMBER\"\n"
         "cat > \"input.$TAVELO_MSG_NUMBER\"\n");
  const RunResult result = RunWithKeys(OneShot("./tell.sh"), "");
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(ReadFile(dir / "told.42"), "42|WEATHER|0|" + dir.path() + "\n");
  EXPECT_EQ(ReadFile(dir / "told.43"), "43|$(touch pwned) \"q\"|0|" + dir.path() + "\n");
  // The subject reached the script as plain text and nothing on the way ran it.
  EXPECT_FALSE(dir.Read("pwned").has_value());
  const std::string input = ReadFile(dir / "input.42");
  // The command's input has bare LF line ends, without any CR.
  EXPECT_EQ(input.find('\r'), std::string::npos);
  EXPECT_NE(input.find("Text of 42\n"), std::string::npos) << input;
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "43\r\n");
}

// A failing command costs only a line on standard error for each message: the run still exits with
// 0, the state moves on to 43 and the log gets its text.
TEST_F(NotifyRunTest, ACommandThatFailsIsToldOnStandardError) {
  Script("fail.sh", "exit 7\n");
  const RunResult result = RunWithKeys(OneShot("./fail.sh"), "");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(
      result.errors,
      "tavelo: message 42: the notification command \"./fail.sh\" failed with exit status 7\n"
      "tavelo: message 43: the notification command \"./fail.sh\" failed with exit status 7\n");
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "43\r\n");
  EXPECT_NE(ReadFile(dir / "LOG.TXT").find("Text of 43"), std::string::npos);
}

TEST_F(NotifyRunTest, AProgramNotFoundIsNoticedAtTheFirstBlock) {
  // The errors quote only the first word of the command, the program that was looked for, and
  // leave out its argument --x.
  const RunResult result = RunWithKeys(OneShot("tavelo-no-such-notifier --x"), "");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.errors,
            "tavelo: message 42: the notification command \"tavelo-no-such-notifier\" could not "
            "be started: No such file or directory\n"
            "tavelo: message 43: the notification command \"tavelo-no-such-notifier\" could not "
            "be started: No such file or directory\n");
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "43\r\n");
}

// A stop while the commands run ends them, and the run with them.
TEST_F(NotifyRunTest, AStopEndsTheRunningCommands) {
  // The exec makes sleep take over the shell's process, so the number written from $$ is that of
  // the process that hangs. Without it, sleep would be a child under another number and the check
  // below would miss it.
  Script("hang.sh", "echo $$ > \"pid.$TAVELO_MSG_NUMBER\"\nexec sleep 1000\n");
  ProgramRun run(OneShot("./hang.sh"));
  // Both files must be there before the signal goes out. Otherwise the stop could come before a
  // command has started, and the test would show nothing about ending it.
  ASSERT_TRUE(WaitForFile("pid.42"));
  ASSERT_TRUE(WaitForFile("pid.43"));
  run.Signal(SIGTERM);
  const RunResult result = run.Finish();
  // The commands would sleep for 1000 seconds, so an end within the time limit means that the stop
  // did not wait for them.
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "43\r\n");
  for (const char* n : {"42", "43"}) {
    const std::string pid = ReadFile(dir / (std::string("pid.") + n));
    // The number was written by echo, so its last character is a line end that must go: "1234\n"
    // gives /proc/1234/stat.
    const std::string stat = ReadFile("/proc/" + pid.substr(0, pid.size() - 1) + "/stat");
    // Gone, or a zombie waiting for the init that took it over.
    const std::size_t paren = stat.rfind(')');
    // The state letter stands two places after the parenthesis that closes the process name: in
    // "1234 (sleep) Z 1" that is index 11, and Z is at 13. The search runs from the end because a
    // name may itself hold parentheses. The empty text is tested first, as substr(1) on it would
    // throw.
    EXPECT_TRUE(stat.empty() || stat.substr(paren + 2, 1) == "Z") << stat;
  }
}

// Ctrl-E with commands hanging and more waiting: the console says what is
// left and how long the end may wait; a second Ctrl-E ends them at once,
// every process of theirs with them.
TEST_F(NotifyRunTest, ASecondCtrlEEndsTheCommandsAtOnce) {
  std::vector<TestMessage> messages;
  for (uint16_t n = 42; n <= 47; ++n) {
    TestMessage msg;
    msg.number = n;
    messages.push_back(msg);
    ASSERT_TRUE(dir.Write(std::to_string(n), MessageText(n)));
  }
  ASSERT_TRUE(dir.Write("mail.mb", MakeBase(messages)));
  Script("hang.sh", "echo $$ > \"pid.$TAVELO_MSG_NUMBER\"\nexec sleep 1000\n");
  RunOptions options = OneShot("./hang.sh");
  options.args = {"/O:LOG.TXT"};
  ProgramRun run(options);
  for (const char* n : {"42", "43", "44", "45"}) {
    ASSERT_TRUE(WaitForFile(std::string("pid.") + n)) << n;
  }
  run.Send("\x05");
  ASSERT_TRUE(run.WaitForOutput("Ctrl-E ends them...")) << run.Output();
  run.Send("\x05");
  const RunResult result = run.Finish();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_TRUE(std::regex_search(
      result.output, std::regex("\r\n 2 notification commands were not run\\.\r\n Waiting up to "
                                "3[0-5] s for 4 notification commands; Ctrl-E ends them\\.\\.\\.")))
      << result.output;
  EXPECT_FALSE(dir.Read("pid.46").has_value());
  // Killed: each is gone or a zombie within moments (a process the kernel
  // is still taking down shows as running for a little while).
  for (const char* n : {"42", "43", "44", "45"}) {
    const std::string pid = ReadFile(dir / (std::string("pid.") + n));
    const std::string statPath = "/proc/" + pid.substr(0, pid.size() - 1) + "/stat";
    std::string stat;
    EXPECT_TRUE(WaitUntil(
        [&] {
          stat = ReadFile(statPath);
          const std::size_t paren = stat.rfind(')');
          return stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z");
        },
        10'000))
        << stat;
  }
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "47\r\n");
}

// The example scripts of docs/examples, run by the program with stubs in
// place of sendmail, notify-send, logger and curl: each stub keeps its
// arguments (one a line) and its input. The fields come through as text,
// the subject's shell syntax unevaluated.
struct ExampleRow {
  const char* name;
  const char* script;
  // The command name the script calls; the stub is written to bin/ under it.
  const char* stub;
  std::vector<std::string> settings;
  std::string arguments;    // of message 43, one a line
  std::string inputStarts;  // the start of its input
};

// Puts the row's name in GoogleTest's messages, since the instantiation below gives no name
// generator and its tests are numbered.
void PrintTo(const ExampleRow& row, std::ostream* os) { *os << row.name; }

// NotifyRunTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class NotifyExampleTest : public NotifyRunTest, public ::testing::WithParamInterface<ExampleRow> {};

TEST_P(NotifyExampleTest, RunsWithTheFieldsAsText) {
  const ExampleRow& row = GetParam();
  ASSERT_TRUE(dir.MakeDir("bin"));
  Script(std::string("bin/") + row.stub,
         "n=$TAVELO_MSG_NUMBER\n"
         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$PWD/args.$n\"\n"
         "cat > \"$PWD/input.$n\"\n");
  // Started through sh, the example script needs no execute permission of its own.
  RunOptions options = OneShot("sh " + std::string(TAVELO_EXAMPLES_DIR) + "/" + row.script);
  const char* path = std::getenv("PATH");
  // The stub directory comes first, so the stub is found before a real tool of the same name. The
  // rest of the path stays for sh, cat and the like. An unset PATH gives a null pointer, which
  // must not be joined to a string.
  options.environment.push_back("PATH=" + dir.path() + "/bin:" + (path ? path : "/usr/bin:/bin"));
  for (const std::string& s : row.settings) options.environment.push_back(s);
  const RunResult result = RunWithKeys(options, "");
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  // Only message 43 is compared, the one whose subject has shell syntax.
  EXPECT_EQ(ReadFile(dir / "args.43"), row.arguments);
  EXPECT_EQ(ReadFile(dir / "input.43").substr(0, row.inputStarts.size()), row.inputStarts);
  EXPECT_FALSE(dir.Read("pwned").has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Examples, NotifyExampleTest,
    ::testing::Values(
        ExampleRow{.name = "Mail",
                   .script = "notify-mail.sh",
                   .stub = "sendmail",
                   .settings = {"TAVELO_MAIL_TO=sysop@example.org"},
                   .arguments = "-t\n-oi\n",
                   .inputStarts = "To: sysop@example.org\n"
                                  "Subject: [tavelo] message 43 from ORIGIN: $(touch pwned) \"q\"\n"
                                  "MIME-Version: 1.0\n"
                                  "Content-Type: text/plain; charset=UTF-8\n"
                                  "Content-Transfer-Encoding: 8bit\n\n"
                                  "-----"},
        ExampleRow{.name = "Desktop",
                   .script = "notify-desktop.sh",
                   .stub = "notify-send",
                   .settings = {},
                   .arguments = "--app-name=tavelo\n--\nMessage 43 from ORIGIN\n$(touch pwned) "
                                "\"q\"\n",
                   .inputStarts = "-----"},
        ExampleRow{.name = "Journal",
                   .script = "notify-journal.sh",
                   .stub = "logger",
                   .settings = {},
                   .arguments = "-t\ntavelo\n--\nmessage 43 to ALL\nfrom ORIGIN@HUB: "
                                "$(touch pwned) \"q\"\n",
                   .inputStarts = "-----"},
        ExampleRow{.name = "Push",
                   .script = "notify-push.sh",
                   .stub = "curl",
                   .settings = {"TAVELO_PUSH_URL=https://push.example.org/board"},
                   .arguments = "--silent\n--show-error\n--fail\n--max-time\n20\n--data-binary\n@-"
                                "\n--\nhttps://push.example.org/board\n",
                   .inputStarts = "Message 43 to ALL from ORIGIN: $(touch pwned) \"q\"\n"}));

}  // namespace
}  // namespace tavelo::test
