// The journal on Linux: which descriptor is the journal's stream, and the
// console and the log lines as entries of the native protocol, sent to a
// socket the test listens on as /run/systemd/journal/socket (in a mount
// namespace of the test's: journal_namespace.h).
#include "host/linux/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/linux/stop.h"
#include "host/linux/terminal.h"
#include "support/journal_namespace.h"
#include "support/piped_host.h"
#include "support/scoped_env.h"

namespace tavelo::host {
namespace {

using test::Fields;

bool write_all(int fd, const std::string& bytes) {
  return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::string StreamOf(int fd) {
  struct stat st = {};
  fstat(fd, &st);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Only the descriptor JOURNAL_STREAM names is the journal's: a program
// whose output the caller sent elsewhere keeps writing there, even where
// the variable was passed on.
TEST(JournalStreamTest, OnlyTheDescriptorItNames) {
  piped::Pipe journal;
  piped::Pipe other;
  {
    ScopedEnv stream("JOURNAL_STREAM", StreamOf(journal.fd[1]));
    EXPECT_TRUE(IsJournalStream(journal.fd[1]));
    EXPECT_FALSE(IsJournalStream(other.fd[1]));
    EXPECT_FALSE(IsJournalStream(-1));
  }
  EXPECT_FALSE(IsJournalStream(journal.fd[1]));
  for (const char* malformed : {"", "12", "12:", ":34", "x:y", "1:2:3"}) {
    ScopedEnv stream("JOURNAL_STREAM", malformed);
    EXPECT_FALSE(IsJournalStream(journal.fd[1])) << malformed;
  }
}

// What the child's terminal did, for the parent's checks: the bytes that
// reached standard output and standard error.
struct Streams {
  std::string output;
  std::string errors;
};

// Runs `write` on a terminal whose standard output (and, with
// `errorsToo`, standard error) is the journal's stream, in the journal's
// namespace; the streams' bytes come back through a pipe.
Streams RunTerminal(test::JournalNamespace& journal, bool errorsToo,
                    const std::function<void(LinuxTerminal&)>& write) {
  piped::Pipe result;
  const int status = journal.Run([&] {
    piped::Pipe in, out, err;
    ScopedEnv stream("JOURNAL_STREAM", StreamOf(out.fd[1]));
    LinuxStopSignals stop(false, false);
    {
      LinuxTerminal terminal(
          HostStreams{in.fd[0], out.fd[1], errorsToo ? out.fd[1] : err.fd[1], false, false}, stop);
      write(terminal);
    }
    out.CloseWrite();
    err.CloseWrite();
    const std::string got = piped::Drain(out.fd[0]) + '\0' + piped::Drain(err.fd[0]);
    return write_all(result.fd[1], got) ? 0 : 1;
  });
  if (status == test::JournalNamespace::kNoNamespace) return Streams{"\x01no namespace", ""};
  EXPECT_EQ(status, 0);
  result.CloseWrite();
  const std::string got = piped::Drain(result.fd[0]);
  const std::size_t cut = got.find('\0');
  return Streams{got.substr(0, cut), cut == std::string::npos ? "" : got.substr(cut + 1)};
}

bool Skipped(const Streams& s) { return s.output == "\x01no namespace"; }

Fields Entry(const std::string& kind, const std::string& id, int priority,
             const std::string& message) {
  return Fields{{"MESSAGE", message},
                {"MESSAGE_ID", id},
                {"PRIORITY", std::to_string(priority)},
                {"SYSLOG_IDENTIFIER", "tavelo"},
                {"TAVELO_NOTE", kind}};
}

// Each console line is an entry as soon as it is complete, with the fields
// of its mark, cleaned of every control byte and of the NUL a subject ends
// in; the open line before a wait is sent as it stands, and its line end
// later sends nothing more; a log line comes after the console line open
// before it. Nothing goes to the streams.
TEST(JournalTerminalTest, ConsoleLinesAndLogLinesAreEntriesAtOnce) {
  test::JournalNamespace journal;
  ASSERT_TRUE(journal.ok());
  const Streams streams = RunTerminal(journal, false, [](LinuxTerminal& t) {
    t.MarkConsoleLine(LineMark{LineKind::kSummary, "4711", ""});
    t.WriteConsole("  4711");
    t.WriteConsole(std::string(" BF   HELLO\x1b[2J") + '\0' + "\r\n");
    t.MarkConsoleLine(LineMark{LineKind::kOutputDevice, "4712", "cannot write the printer"});
    t.WriteConsole(std::string(39, ' ') + "0412/1305 [OUTPUT DEVICE ERROR]");
    t.WriteLogLine(LogLine{LineKind::kOutputDevice,
                           "tavelo: message 4712: cannot write the printer", "4712",
                           "cannot write the printer", true});
    t.WriteConsole("\r\n");
    t.MarkConsoleLine(LineMark{LineKind::kCycleEnd, "", ""});
    t.WriteConsole(std::string(39, ' ') + "0412/1306 [END OF CHANGE CYCLE]");
    t.Wait(0, nullptr, nullptr);
    t.WriteConsole("\r\n");
  });
  if (Skipped(streams)) GTEST_SKIP() << "no mount namespace (root is needed)";
  EXPECT_EQ(streams.output, "");
  EXPECT_EQ(streams.errors, "");

  Fields summary = Entry("summary", "91d6383e92424d89a862c8e357276c1a", 6, "  4711 BF   HELLO.[2J");
  summary["TAVELO_MSG_NUMBER"] = "4711";
  Fields note = Entry("output-device", "97f7437acd954311adfe1c1030396878", 4,
                      std::string(39, ' ') + "0412/1305 [OUTPUT DEVICE ERROR]");
  note["TAVELO_MSG_NUMBER"] = "4712";
  note["TAVELO_REASON"] = "cannot write the printer";
  Fields why = note;
  why["MESSAGE"] = "message 4712: cannot write the printer";
  const Fields end = Entry("cycle-end", "40f713b5562c4ca7918bf8d65beb0190", 6,
                           std::string(39, ' ') + "0412/1306 [END OF CHANGE CYCLE]");
  EXPECT_EQ(journal.Entries(), (std::vector<Fields>{summary, note, why, end}));
}

// Where standard error is the journal's stream and standard output is not
// (StandardOutput=null), the log lines are entries and the console stays
// on its own stream, byte for byte.
TEST(JournalTerminalTest, StandardErrorAloneTakesTheLogLines) {
  test::JournalNamespace journal;
  ASSERT_TRUE(journal.ok());
  piped::Pipe result;
  const int status = journal.Run([&] {
    piped::Pipe in, out, err;
    ScopedEnv stream("JOURNAL_STREAM", StreamOf(err.fd[1]));
    LinuxStopSignals stop(false, false);
    {
      LinuxTerminal terminal(HostStreams{in.fd[0], out.fd[1], err.fd[1], false, true}, stop);
      terminal.MarkConsoleLine(LineMark{LineKind::kSummary, "1", ""});
      terminal.WriteConsole(std::string("  1 A\0\r\n", 8));
      terminal.WriteLogLine(LogLine{LineKind::kWarning, "tavelo: warning: w", "", "", true});
    }
    out.CloseWrite();
    err.CloseWrite();
    const std::string got = piped::Drain(out.fd[0]) + "|" + piped::Drain(err.fd[0]);
    return write_all(result.fd[1], got) ? 0 : 1;
  });
  if (status == test::JournalNamespace::kNoNamespace) GTEST_SKIP() << "no mount namespace";
  ASSERT_EQ(status, 0);
  result.CloseWrite();
  EXPECT_EQ(piped::Drain(result.fd[0]), std::string("  1 A\0\r\n|", 9));
  EXPECT_EQ(
      journal.Entries(),
      (std::vector<Fields>{Entry("warning", "d2a7be41fd4c480c8c50d2b0049085f7", 4, "warning: w")}));
}

// A journal that does not take the entries (its socket is there, but no
// one listens on it): every line still reaches the journal's stream, one
// write for each.
TEST(JournalTerminalTest, LinesTheJournalDoesNotTakeGoToTheStream) {
  test::JournalNamespace journal;
  ASSERT_TRUE(journal.ok());
  const std::string path = journal.run() + "/systemd/journal/socket";
  ASSERT_EQ(unlink(path.c_str()), 0);
  {
    // A socket left behind by a journal that has gone: bound, then closed.
    test::DatagramSocket gone(path);
    ASSERT_TRUE(gone.ok());
    gone.Abandon();
  }
  const Streams streams = RunTerminal(journal, true, [](LinuxTerminal& t) {
    t.WriteConsole("line one\r\nopen");
    t.WriteLogLine(LogLine{LineKind::kWarning, "tavelo: warning: w", "", "", false});
  });
  if (Skipped(streams)) GTEST_SKIP() << "no mount namespace (root is needed)";
  EXPECT_EQ(streams.output, "line one\nopen\ntavelo: warning: w\n");
}

}  // namespace
}  // namespace tavelo::host
