// The built program's self-check (tavelo --check) in a scratch board: its
// lines as a sysop reads them, a board left exactly as it was, and a
// board set up for the service's user: refused before the set-up, and
// passing once the commands the check names are run, as they are.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/monitor_fixture.h"
#include "support/program_run.h"
#include "support/scratch_dir.h"

namespace tavelo::test {
namespace {

// A board of the messages 42 and 43, the state naming 41.
void MakeBoard(const ScratchDir& dir) {
  std::vector<TestMessage> messages;
  for (uint16_t n : {42, 43}) {
    TestMessage msg;
    msg.number = n;
    messages.push_back(msg);
    ASSERT_TRUE(dir.Write(std::to_string(n), MessageText(n)));
  }
  ASSERT_TRUE(dir.Write("mail.mb", MakeBase(messages)));
  ASSERT_TRUE(dir.Write("TAVELO.dat", "41\r\n"));
}

// What a check could change: each name with its bytes, mode, owner and
// times of change.
std::map<std::string, std::string> Snapshot(const ScratchDir& dir) {
  std::map<std::string, std::string> seen;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    struct stat st;
    const std::string path = e.path().string();
    if (lstat(path.c_str(), &st) != 0) continue;
    std::ostringstream s;
    s << st.st_mode << ' ' << st.st_uid << ':' << st.st_gid << ' ' << st.st_mtim.tv_sec << '.'
      << st.st_mtim.tv_nsec << ' ' << st.st_ctim.tv_sec << '.' << st.st_ctim.tv_nsec << ' '
      << ReadFile(path);
    seen[e.path().filename().string()] = s.str();
  }
  return seen;
}

RunResult Check(const ScratchDir& dir, std::vector<std::string> args,
                std::vector<std::string> env = {}) {
  RunOptions o;
  args.insert(args.begin(), "--check");
  o.args = args;
  o.directory = dir.path();
  o.environment = std::move(env);
  return RunWithKeys(o, "");
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every line of a service's check, the board's path as <DIR>; the user's
// line is whoever runs the test. Nothing of the board changes, not even a
// file's time, and the log the run would make is not made.
TEST(SelfCheckRunTest, LinesOfAServicesCheckAndABoardLeftAsItWas) {
  ScratchDir dir;
  MakeBoard(dir);
  const auto before = Snapshot(dir);
  const RunResult r = Check(dir, {"/O:REPORT.LOG"},
                            {"TAVELO_REALTIME=2", "TAVELO_KEYS=none", "TAVELO_CHARSET=CP850"});
  EXPECT_EQ(r.exitStatus, 0) << r.output << r.errors;
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(Snapshot(dir), before);
  std::vector<std::string> lines =
      LinesOf(std::regex_replace(r.output, std::regex(dir.path()), "<DIR>"));
  ASSERT_EQ(lines.size(), 11u) << r.output;
  // Whoever runs the test: root passes every permission, and is told so.
  const bool root = geteuid() == 0;
  EXPECT_TRUE(std::regex_match(
      lines[3], std::regex(root ? "warn user: runs as root, .*" : "ok   user: runs as .*")))
      << lines[3];
  // The kind of file system the scratch directory is on.
  EXPECT_TRUE(std::regex_match(
      lines[9], std::regex("ok   board watch: every change of the board is seen at once \\(.+\\)")))
      << lines[9];
  EXPECT_EQ(lines[10], root ? "tavelo --check: 10 items pass, 1 with a warning"
                            : "tavelo --check: 10 items pass");
  lines.erase(lines.begin() + 9, lines.end());
  lines.erase(lines.begin() + 3);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "ok   command line: the reports appended to \"REPORT.LOG\", the hourly cycle at "
                "minute 00",
                "ok   settings: a change cycle 2 s after the board changes (TAVELO_REALTIME), no "
                "keyboard (TAVELO_KEYS=none)",
                "ok   character set: the board's texts are CP850",
                "ok   directory lock: no other monitor runs in <DIR>",
                "ok   message base: <DIR>/mail.mb can be read (2 message slots)",
                "ok   state file: <DIR>/TAVELO.dat holds 41 and can be rewritten",
                "ok   report file: <DIR>/REPORT.LOG is made at the first report",
                "ok   read lease: a message text the BBS is still writing is seen (tried on "
                "<DIR>/43)"}));
}

// Settings the run would refuse are items of the check: it goes on, says
// each, and fails.
TEST(SelfCheckRunTest, RefusedSettingsAreItems) {
  ScratchDir dir;
  MakeBoard(dir);
  const RunResult r =
      Check(dir, {"/S", "/O:REPORT.LOG"},
            {"TAVELO_REALTIME=fast", "TAVELO_CHARSET=EBCDIC-US", "TAVELO_WEB=0.0.0.0:80"});
  EXPECT_EQ(r.exitStatus, 1) << r.output;
  EXPECT_NE(r.output.find("\nFAIL settings: TAVELO_REALTIME=\"fast\" is not a number of seconds"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("\nFAIL character set: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\nFAIL web console: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\ntavelo --check: 3 of "), std::string::npos) << r.output;
}

// A board of the BBS's group, as the service's user in that group sees
// it: the state file and the directory are not the group's to write, and
// the check says so with the commands that mend it. Run as the sysop would
// run them, those commands make the check pass (the service's lease is
// given as its unit gives it, CAP_LEASE).
TEST(SelfCheckRunTest, TheCommandsThatMendMakeItPass) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the check runs as another user";
  const group* nogroup = getgrgid(65534);
  if (nogroup == nullptr) GTEST_SKIP() << "no group 65534";
  ScratchDir dir;
  MakeBoard(dir);
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    ASSERT_EQ(chown(e.path().c_str(), 0, 65534), 0);
    ASSERT_EQ(chmod(e.path().c_str(), 0644), 0);
  }
  ASSERT_EQ(chown(dir.path().c_str(), 0, 65534), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const auto asService = [&] {
    RunOptions o;
    o.program = "/usr/bin/setpriv";
    o.args = {"--reuid=65534",         "--regid=65534", "--clear-groups", "--inh-caps=+lease",
              "--ambient-caps=+lease", ProgramPath(),   "--check",        "/O:REPORT.LOG"};
    o.directory = dir.path();
    o.environment = {"TAVELO_KEYS=none"};
    return RunWithKeys(o, "");
  };
  RunResult r = asService();
  EXPECT_EQ(r.exitStatus, 1) << r.output << r.errors;
  std::vector<std::string> mends;
  for (const std::string& line : LinesOf(r.output)) {
    if (line.rfind("FAIL ", 0) != 0) continue;
    const std::size_t at = line.find("; mend: ");
    ASSERT_NE(at, std::string::npos) << line;
    mends.push_back(line.substr(at + 8));
  }
  const std::string& d = dir.path();
  EXPECT_EQ(mends, (std::vector<std::string>{"chmod g+w " + d + "/TAVELO.dat", "chmod g+wx " + d}))
      << r.output;
  for (const std::string& mend : mends) EXPECT_EQ(std::system(mend.c_str()), 0) << mend;
  r = asService();
  EXPECT_EQ(r.exitStatus, 0) << r.output << r.errors;
  EXPECT_EQ(r.output.find("FAIL"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("warn"), std::string::npos) << r.output;
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"42", "43", "TAVELO.dat", "mail.mb"}));
}

}  // namespace
}  // namespace tavelo::test
