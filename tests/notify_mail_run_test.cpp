// The mail example of docs/examples, run by the built program with a stub
// in place of sendmail that reads its input as sendmail does: without -oi
// (or -i) a line of a lone "." ends the mail there. A message whose text
// holds such a line and whose subject is not ASCII reaches the stub whole,
// its subject as encoded words.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/monitor_fixture.h"
#include "support/program_run.h"
#include "support/scratch_dir.h"

namespace tavelo::test {
namespace {

TEST(NotifyMailRunTest, MailsALoneDotLineAndAnUmlautSubjectWhole) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  TestMessage msg;
  msg.number = 42;
  // Code page 437: ü, ß, ö, Ö.
  msg.subject =
      "Gr\x81\xE1"
      "e aus M\x81nchen und K\x94ln: \x99"
      "ffnungszeiten";
  msg.lines = {"first line", ".", "last line"};
  ASSERT_TRUE(dir.Write("mail.mb", MakeBase({msg})));
  ASSERT_TRUE(dir.Write("42", TextOf(msg)));
  ASSERT_TRUE(dir.Write("TAVELO.dat", "41\r\n"));
  ASSERT_TRUE(dir.MakeDir("bin"));
  ASSERT_TRUE(dir.Write("bin/sendmail",
                        "#!/bin/sh\n"
                        "printf '%s\\n' \"$@\" > \"$PWD/args\"\n"
                        "case \" $* \" in\n"
                        "  *\" -oi \"*|*\" -i \"*) cat ;;\n"
                        "  *) sed '/^\\.$/,$d' ;;\n"
                        "esac > \"$PWD/mail\"\n"));
  ASSERT_EQ(chmod((dir / "bin/sendmail").c_str(), 0755), 0);

  RunOptions options;
  options.args = {"/S", "/O:LOG.TXT"};
  options.directory = dir.path();
  const char* path = std::getenv("PATH");
  options.environment = {"TAVELO_NOTIFY=sh " + std::string(TAVELO_EXAMPLES_DIR) + "/notify-mail.sh",
                         "TAVELO_MAIL_TO=sysop@example.org",
                         "PATH=" + dir.path() + "/bin:" + (path ? path : "/usr/bin:/bin")};
  const RunResult result = RunWithKeys(options, "");
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.errors, "");

  EXPECT_EQ(ReadFile(dir / "args"), "-t\n-oi\n");
  const std::string mail = ReadFile(dir / "mail");
  const std::size_t body = mail.find("\n\n");
  ASSERT_NE(body, std::string::npos) << mail;
  // "[tavelo] message 42 from ORIGIN: Grüße aus München und Köln:
  // Öffnungszeiten" in UTF-8, cut between its characters.
  EXPECT_EQ(mail.substr(0, body + 2),
            "To: sysop@example.org\n"
            "Subject: =?UTF-8?B?W3RhdmVsb10gbWVzc2FnZSA0MiBmcm9tIE9SSUdJTjogR3LDvA==?=\n"
            " =?UTF-8?B?w59lIGF1cyBNw7xuY2hlbiB1bmQgS8O2bG46IMOWZmZudW5n?=\n"
            " =?UTF-8?B?c3plaXRlbg==?=\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=UTF-8\n"
            "Content-Transfer-Encoding: 8bit\n\n");
  EXPECT_NE(mail.find("\nfirst line\n.\nlast line\n\nBID$: \n"), std::string::npos) << mail;
  EXPECT_EQ(mail.substr(mail.size() - 16), "READ: 0  TIMES\n\n") << mail;
}

}  // namespace
}  // namespace tavelo::test
