// The built program with a notification command: small scripts in the
// scratch BBS directory tell what they were given, and a command that hangs
// shows what a one-shot run and a stop do with it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/monitor_fixture.h"
#include "support/program_run.h"
#include "support/scratch_dir.h"

namespace tavelo::test {
namespace {

class NotifyRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    std::vector<TestMessage> messages;
    for (uint16_t n = 42; n <= 43; ++n) {
      TestMessage msg;
      msg.number = n;
      if (n == 43) msg.subject = "$(touch pwned) \"q\"";
      messages.push_back(msg);
      ASSERT_TRUE(dir.Write(std::to_string(n), MessageText(n)));
    }
    ASSERT_TRUE(dir.Write("mail.mb", MakeBase(messages)));
    ASSERT_TRUE(dir.Write("TAVELO.dat", "41\r\n"));
  }

  void Script(const std::string& name, const std::string& body) {
    ASSERT_TRUE(dir.Write(name, "#!/bin/sh\n" + body));
    ASSERT_EQ(chmod((dir / name).c_str(), 0755), 0);
  }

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
  Script("tell.sh",
         "printf '%s|%s|%s|%s\\n' \"$TAVELO_MSG_NUMBER\" \"$TAVELO_MSG_SUBJECT\" "
         "\"$TAVELO_MSG_HELD\" \"$TAVELO_BOARD\" > \"told.$TAVELO_MSG_NUMBER\"\n"
         "cat > \"input.$TAVELO_MSG_NUMBER\"\n");
  const RunResult result = RunWithKeys(OneShot("./tell.sh"), "");
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(ReadFile(dir / "told.42"), "42|WEATHER|0|" + dir.path() + "\n");
  EXPECT_EQ(ReadFile(dir / "told.43"), "43|$(touch pwned) \"q\"|0|" + dir.path() + "\n");
  EXPECT_FALSE(dir.Read("pwned").has_value());
  const std::string input = ReadFile(dir / "input.42");
  EXPECT_EQ(input.find('\r'), std::string::npos);
  EXPECT_NE(input.find("Text of 42\n"), std::string::npos) << input;
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "43\r\n");
}

TEST_F(NotifyRunTest, ACommandThatFailsIsToldOnStandardError) {
  Script("fail.sh", "exit 7\n");
  const RunResult result = RunWithKeys(OneShot("./fail.sh"), "");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.errors,
            "tavelo: message 42: the notification command \"./fail.sh\" failed with exit status 7\n"
            "tavelo: message 43: the notification command \"./fail.sh\" failed with exit status 7\n");
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "43\r\n");
  EXPECT_NE(ReadFile(dir / "LOG.TXT").find("Text of 43"), std::string::npos);
}

TEST_F(NotifyRunTest, AProgramNotFoundIsNoticedAtTheFirstBlock) {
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
  Script("hang.sh", "echo $$ > \"pid.$TAVELO_MSG_NUMBER\"\nexec sleep 1000\n");
  ProgramRun run(OneShot("./hang.sh"));
  ASSERT_TRUE(WaitForFile("pid.42"));
  ASSERT_TRUE(WaitForFile("pid.43"));
  run.Signal(SIGTERM);
  const RunResult result = run.Finish();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(ReadFile(dir / "TAVELO.dat"), "43\r\n");
  for (const char* n : {"42", "43"}) {
    const std::string pid = ReadFile(dir / (std::string("pid.") + n));
    const std::string stat = ReadFile("/proc/" + pid.substr(0, pid.size() - 1) + "/stat");
    // Gone, or a zombie waiting for the init that took it over.
    const std::size_t paren = stat.rfind(')');
    EXPECT_TRUE(stat.empty() || stat.substr(paren + 2, 1) == "Z") << stat;
  }
}

}  // namespace
}  // namespace tavelo::test
